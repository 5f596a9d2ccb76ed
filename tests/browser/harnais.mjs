// Shared set-up of the browser tests: the real server on a free port with a
// fresh data folder, and headless Chromium.
import { execFileSync, spawn } from 'node:child_process';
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
    dataDir,
    arreter() {
      proc.kill('SIGKILL');
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Runs SQL on the server's database (waiting for its locks) and returns what sqlite3 prints.
export function sqlite(serveur) {
  const base = join(serveur.dataDir, 'instance', 'payroll.db');
  return (requete) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', base, requete], { encoding: 'utf8' }).trim();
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

// Signs in, and changes the password when the account must.
export async function connecter(page, base, identifiant, motDePasse, nouveau) {
  await page.goto(`${base}/login`);
  await page.fill('input[name="username"]', identifiant);
  await page.fill('input[name="password"]', motDePasse);
  await soumettre(page, 'button[type="submit"]');
  if (page.url().includes('changer-mdp')) {
    await page.fill('input[name="actuel"]', motDePasse);
    await page.fill('input[name="nouveau"]', nouveau);
    await page.fill('input[name="confirmation"]', nouveau);
    await soumettre(page, 'form[action="/changer-mdp"] button[type="submit"]');
  }
}

// Creates an employee through the form; returns the credentials shown once. The function and
// department are filled in unless `champs` names the extra fields itself.
export async function creerEmploye(page, base, nom, {
  superviseur, salaire = '300000', embauche = '2024-01-08',
  champs = { fonction: 'Chargé de programme', departement: 'Programme' },
} = {}) {
  await page.goto(`${base}/employes/nouveau`);
  await page.fill('input[name="prenom_nom"]', nom);
  for (const [champ, valeur] of Object.entries(champs)) await page.fill(`input[name="${champ}"]`, valeur);
  await page.selectOption('select[name="categorie"]', 'Cat 2');
  await page.selectOption('select[name="type_contrat"]', 'CDI');
  await page.fill('input[name="date_embauche"]', embauche);
  await page.fill('input[name="salaire_brut_contractuel"]', salaire);
  if (superviseur) {
    const valeur = await page.$eval('select[name="superviseur_id"]',
      (s, n) => [...s.options].find((o) => o.textContent.startsWith(n)).value, superviseur);
    await page.selectOption('select[name="superviseur_id"]', valeur);
  }
  await soumettre(page, '#enregistrer-employe');
  verifier(page.url() === `${base}/identifiants-generes`, `credentials of ${nom}: ${page.url()} ${await messages(page)}`);
  const identifiant = (await page.textContent('dl.identifiants dd')).trim();
  const motDePasse = await page.inputValue('#mdp-temporaire');
  return { identifiant, motDePasse };
}

// Signs the initial administrator in and makes its forced password change.
export async function connecterAdministrateur(page, base) {
  await connecter(page, base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-rh');
}
