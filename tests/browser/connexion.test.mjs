// Signs in with an initial account, is made to change the password, then sees
// the home page with the menu of its role (screenshots kept).
import { join } from 'node:path';
import { demarrerServeur, lancerNavigateur, dossierArtefacts, verifier } from './harnais.mjs';

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
try {
  const page = await nav.browser.newPage();
  await page.goto(`${serveur.base}/`);
  verifier(page.url().startsWith(`${serveur.base}/login`), `sent to sign in, got ${page.url()}`);
  await page.fill('input[name="username"]', 'officer');
  await page.fill('input[name="password"]', 'Tuskolev8137?Zw');
  await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
  verifier(page.url() === `${serveur.base}/changer-mdp`, `forced to change the password, got ${page.url()}`);
  verifier((await page.textContent('.message')).includes('Vous devez changer votre mot de passe'), 'forced-change message');
  await page.screenshot({ path: join(dossierArtefacts(), 'changement-mdp.png'), fullPage: true });

  await page.fill('input[name="actuel"]', 'Tuskolev8137?Zw');
  await page.fill('input[name="nouveau"]', 'Bamako-2026-paie');
  await page.fill('input[name="confirmation"]', 'Bamako-2026-paie');
  await Promise.all([page.waitForNavigation(), page.click('form[action="/changer-mdp"] button[type="submit"]')]);
  verifier(page.url() === `${serveur.base}/`, `home page after the change, got ${page.url()}`);
  const menu = await page.$$eval('nav.navigation a', (liens) => liens.map((a) => a.textContent.trim()));
  verifier(menu.includes('Tableau de bord') && menu.includes('Aide'), `preparer's menu: ${menu}`);
  verifier(!menu.includes('Utilisateurs') && !menu.includes('Permissions'), `no administration entries: ${menu}`);
  await page.screenshot({ path: join(dossierArtefacts(), 'accueil-preparateur.png'), fullPage: true });
  console.log('browser sign-in test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
