// Every page of the menu in the frame, as an administrator on a 1366 x 768 laptop and as
// an employee on a 390 x 844 phone: each answers 200, never scrolls sideways, logs no
// console error and has no critical or serious accessibility fault (axe-core). A
// screenshot of each page is kept in the artefacts.
import { join } from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, connecter, connecterAdministrateur, creerEmploye,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const fautes = [];

// The addresses of the menu the page shows, in its order, each once.
async function entreesDuMenu(page) {
  const liens = await page.$$eval('nav.navigation a', (as) => as.map((a) => a.getAttribute('href')));
  return [...new Set(liens)];
}

function nomDeFichier(prefixe, adresse) {
  return `${prefixe}${adresse.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '') || 'accueil'}.png`;
}

// Opens each address and records what is wrong with it, two pages of the same
// session at a time.
async function verifierPages(contexte, adresses, prefixe) {
  const file = [...adresses];
  const ouvrir = async () => {
    const page = await contexte.newPage();
    const erreurs = [];
    page.on('console', (m) => { if (m.type() === 'error') erreurs.push(m.text()); });
    page.on('pageerror', (e) => erreurs.push(e.message));
    for (let adresse = file.shift(); adresse !== undefined; adresse = file.shift()) {
      erreurs.length = 0;
      const reponse = await page.goto(`${serveur.base}${adresse}`, { waitUntil: 'load' });
      const ici = `${prefixe} ${adresse}`;
      if (reponse.status() !== 200) fautes.push(`${ici}: answer ${reponse.status()}`);
      const debord = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      if (debord > 0) fautes.push(`${ici}: scrolls sideways by ${debord} px`);
      const axe = await new AxeBuilder({ page }).setLegacyMode(true).withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']).analyze();
      for (const v of axe.violations.filter((x) => x.impact === 'critical' || x.impact === 'serious')) {
        fautes.push(`${ici}: ${v.id} (${v.impact}) on ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
      }
      if (erreurs.length) fautes.push(`${ici}: console ${erreurs.join(' | ')}`);
      await page.screenshot({ path: join(dossierArtefacts(), nomDeFichier(`cadre-${prefixe}-`, adresse)), fullPage: true });
    }
    await page.close();
  };
  await Promise.all([ouvrir(), ouvrir()]);
}

try {
  const bureau = await (await nav.browser.newContext({ viewport: { width: 1366, height: 768 } })).newPage();
  await connecterAdministrateur(bureau, serveur.base);
  const { identifiant, motDePasse } = await creerEmploye(bureau, serveur.base, 'Awa Diarra');
  await bureau.goto(`${serveur.base}/`);
  const menuAdmin = await entreesDuMenu(bureau);
  verifier(menuAdmin.length > 20, `the administrator's menu: ${menuAdmin}`);
  const groupes = await bureau.$$eval('nav.navigation details > summary', (s) => s.map((x) => x.textContent.trim()));
  for (const g of ['Paie', 'Personnel', 'Paramètres', 'Administration']) verifier(groupes.includes(g), `group ${g} in ${groupes}`);
  await verifierPages(bureau.context(), menuAdmin, 'admin');
  // A child page names its parent entry in the trail.
  await bureau.goto(`${serveur.base}/employes/nouveau`);
  verifier((await bureau.textContent('.fil-ariane')).includes('Employés'), 'the trail leads back to the list');
  verifier(await bureau.isVisible('nav.navigation a.parent'), 'the parent entry is marked');

  const telephone = await (await nav.browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true })).newPage();
  await connecter(telephone, serveur.base, identifiant, motDePasse, 'Sikasso-2026-moi');
  const menuEmploye = await entreesDuMenu(telephone);
  for (const a of ['/mes-conges', '/mon-timesheet']) verifier(menuEmploye.includes(a), `the employee's menu holds ${a}: ${menuEmploye}`);
  verifier(!(await telephone.isVisible('nav.navigation')), 'the menu waits behind its button on a phone');
  await telephone.click('.bascule-menu');
  verifier(await telephone.isVisible('nav.navigation'), 'the button opens the menu');
  await telephone.screenshot({ path: join(dossierArtefacts(), 'cadre-employe-menu-ouvert.png') });
  await telephone.keyboard.press('Escape');
  verifier(!(await telephone.isVisible('nav.navigation')), 'Escape closes it');
  await verifierPages(telephone.context(), menuEmploye, 'employe');

  verifier(fautes.length === 0, `pages at fault:\n${fautes.join('\n')}`);
  console.log(`frame test passed: ${menuAdmin.length} administrator pages, ${menuEmploye.length} employee pages`);
} finally {
  await nav.fermer();
  serveur.arreter();
}
