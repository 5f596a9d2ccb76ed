// Opens the home page in Chromium, switches the interface to English through the
// header link, and keeps a screenshot of both languages.
import { join } from 'node:path';
import { demarrerServeur, lancerNavigateur, dossierArtefacts, verifier } from './harnais.mjs';

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
try {
  const page = await nav.browser.newPage();
  await page.goto(`${serveur.base}/login`);
  verifier((await page.textContent('h1')) === 'Connexion', 'French page expected first');
  verifier((await page.getAttribute('html', 'lang')) === 'fr', 'lang="fr" expected');
  await page.screenshot({ path: join(dossierArtefacts(), 'accueil-fr.png'), fullPage: true });

  await Promise.all([page.waitForNavigation(), page.click('a[data-langue="en"]')]);
  verifier((await page.textContent('h1')) === 'Sign in', 'English page expected after the switch');
  verifier(page.url() === `${serveur.base}/login`, `back on the referring page, got ${page.url()}`);
  const pied = await page.textContent('footer');
  verifier(pied.includes('Solvenar — data encrypted at rest.'), 'footer in English');
  await page.screenshot({ path: join(dossierArtefacts(), 'accueil-en.png'), fullPage: true });

  await Promise.all([page.waitForNavigation(), page.click('a[data-langue="fr"]')]);
  verifier((await page.textContent('h1')) === 'Connexion', 'French again');
  console.log('browser language test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
