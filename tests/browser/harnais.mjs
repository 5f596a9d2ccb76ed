// Shared set-up of the browser tests: the real server on a free port with a
// fresh data folder, and headless Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

function portLibre() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function demarrerServeur(env = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'solvenar-browser-'));
  const port = await portLibre();
  const proc = spawn(process.env.SOLVENAR_SERVER_BIN, [], {
    env: {
      ...process.env,
      VELMAROSINE_DATA_DIR: dataDir,
      VELMAROSINE_BASE_DIR: join(process.env.SOLVENAR_SOURCE_DIR, 'resources'),
      SOLVENAR_PORT: String(port),
      ...env,
    },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 300; i++) {
    try {
      const r = await fetch(`${base}/healthz`);
      if (r.ok) break;
    } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base,
    arreter() {
      proc.kill('SIGKILL');
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Playwright gives each launch a new, empty profile of its own.
export async function lancerNavigateur() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    browser,
    async fermer() {
      await browser.close();
    },
  };
}

export function dossierArtefacts() {
  const d = process.env.SOLVENAR_ARTEFACTS || join(tmpdir(), 'solvenar-artefacts');
  mkdirSync(d, { recursive: true });
  return d;
}

export function verifier(condition, message) {
  if (!condition) throw new Error(message);
}

// The one-shot messages the page shows, joined.
export async function messages(page) {
  return (await page.$$eval('.message', (m) => m.map((x) => x.textContent.trim()))).join(' | ');
}

// Clicks and waits for the page the form leads to.
export async function soumettre(page, selecteur) {
  await Promise.all([page.waitForNavigation(), page.click(selecteur)]);
}

// Signs the initial administrator in and makes its forced password change.
export async function connecterAdministrateur(page, base) {
  await page.goto(`${base}/login`);
  await page.fill('input[name="username"]', 'admin');
  await page.fill('input[name="password"]', 'Tuskolev8137?Zw');
  await soumettre(page, 'button[type="submit"]');
  await page.fill('input[name="actuel"]', 'Tuskolev8137?Zw');
  await page.fill('input[name="nouveau"]', 'Bamako-2026-rh');
  await page.fill('input[name="confirmation"]', 'Bamako-2026-rh');
  await soumettre(page, 'form[action="/changer-mdp"] button[type="submit"]');
}
