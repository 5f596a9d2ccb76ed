// The pay-period cycle through the real pages: two employees, the month created
// and precomputed, one line corrected, a free line and a recurring line added, a
// 13th-month payslip run, then recompute-all (screenshots of the list, the
// detail and the recurring lines page kept).
import { join } from 'node:path';
import { demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre } from './harnais.mjs';

async function texteLigne(page, nom) {
  return page.textContent(`table#lignes tr:has-text("${nom}")`);
}

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on('dialog', (d) => d.accept());
  await page.goto(`${serveur.base}/login`);
  await page.fill('input[name="username"]', 'admin');
  await page.fill('input[name="password"]', 'Tuskolev8137?Zw');
  await soumettre(page, 'button[type="submit"]');
  await page.fill('input[name="actuel"]', 'Tuskolev8137?Zw');
  await page.fill('input[name="nouveau"]', 'Bamako-2026-paie');
  await page.fill('input[name="confirmation"]', 'Bamako-2026-paie');
  await soumettre(page, 'form[action="/changer-mdp"] button[type="submit"]');

  for (const [nom, brut] of [['Awa Traoré', '350000'], ['Moussa Diarra', '420000']]) {
    await page.goto(`${serveur.base}/employes/nouveau`);
    await page.fill('input[name="prenom_nom"]', nom);
    await page.selectOption('select[name="categorie"]', 'Cat 2');
    await page.selectOption('select[name="type_contrat"]', 'CDI');
    await page.fill('input[name="date_embauche"]', '2024-01-08');
    await page.fill('input[name="salaire_brut_contractuel"]', brut);
    await page.check('input[name="eligible_transport"]');
    await soumettre(page, '#enregistrer-employe');
  }

  // The month, created and precomputed for both.
  await page.goto(`${serveur.base}/periodes`);
  await soumettre(page, '#nouvelle-periode');
  await page.fill('input[name="mois"]', '2027-01');
  await soumettre(page, '#form-periode button[type="submit"]');
  let m = await messages(page);
  verifier(m.includes('Période créée et pré-calculée pour 2 employé(s).'), `month created: ${m}`);
  const detail = page.url();
  verifier(/\/periodes\/\d+$/.test(detail), `on the detail page: ${detail}`);
  const avant = await texteLigne(page, 'Awa Traoré');

  // One line corrected: an exceptional bonus.
  const ligne = page.locator('table#lignes tr:has-text("Awa Traoré")');
  await ligne.locator('summary').click();
  await ligne.locator('input[name="prime_exceptionnelle"]').fill('50000');
  await Promise.all([page.waitForNavigation(), ligne.locator('.form-ligne button[type="submit"]').click()]);
  m = await messages(page);
  verifier(m.includes('Ligne recalculée pour Awa Traoré.'), `line recomputed: ${m}`);
  verifier((await texteLigne(page, 'Awa Traoré')) !== avant, 'the figures changed');

  // A free deduction on the same line.
  const ligne2 = page.locator('table#lignes tr:has-text("Awa Traoré")');
  await ligne2.locator('summary').click();
  await ligne2.locator('input[name="libelle_ligne_libre"]').fill('Cotisation mutuelle');
  await ligne2.locator('input[name="montant_ligne_libre"]').fill('5000');
  await ligne2.locator('select[name="sens_ligne_libre"]').selectOption('retenue');
  await Promise.all([page.waitForNavigation(), ligne2.locator('.form-ligne-libre button[type="submit"]').click()]);
  m = await messages(page);
  verifier(m.includes('Ligne libre « Cotisation mutuelle » ajoutée pour Awa Traoré.'), `free line: ${m}`);
  verifier((await page.textContent('table#lignes')).includes('-5 000'), 'the deduction is listed');

  // A recurring line: applied at once to the open month.
  await page.goto(`${serveur.base}/lignes-recurrentes`);
  const moussa = await page.$eval('#form-recurrente select[name="employee_id"]',
    (s) => [...s.options].find((o) => o.textContent.includes('Moussa Diarra')).value);
  await page.selectOption('#form-recurrente select[name="employee_id"]', moussa);
  await page.selectOption('#form-recurrente select[name="rubrique_id"]', { index: 1 });
  await page.fill('#form-recurrente input[name="libelle"]', 'Prime de logement');
  await page.fill('#form-recurrente input[name="montant"]', '25000');
  await soumettre(page, '#form-recurrente button[type="submit"]');
  m = await messages(page);
  verifier(m.includes('Ligne récurrente « Prime de logement » créée pour Moussa Diarra'), `recurring line: ${m}`);
  verifier((await page.textContent('table#recurrentes')).includes('25 000'), 'the recurring line is listed');
  await page.screenshot({ path: join(artefacts, 'paie-lignes-recurrentes.png'), fullPage: true });
  await page.goto(detail);
  verifier((await page.textContent('table#lignes')).includes('Prime de logement'), 'copied onto the open month');

  // A 13th-month run for one employee.
  await page.goto(`${serveur.base}/periodes/speciales/nouvelle`);
  await page.selectOption('select[name="libelle_special"]', '13e_mois');
  await page.fill('input[name="date_reference"]', '2027-01-25');
  await page.check('label:has-text("Awa Traoré") input[name="employee_ids"]');
  await soumettre(page, '#form-speciale button[type="submit"]');
  m = await messages(page);
  verifier(m.includes('Bulletin spécial créé pour 1 employé(s).'), `special run: ${m}`);
  verifier((await page.textContent('table#lignes')).includes('Awa Traoré'), 'the chosen employee has a line');

  // Recompute-all of the month.
  await page.goto(detail);
  await soumettre(page, '#form-recalculer button[type="submit"]');
  m = await messages(page);
  verifier(m.includes('2 bulletin(s) recalculé(s) pour l\'ensemble du mois.'), `recompute all: ${m}`);
  verifier((await page.textContent('#totaux')).length > 0, 'the totals are shown');
  await page.screenshot({ path: join(artefacts, 'paie-periode-detail.png'), fullPage: true });

  await page.goto(`${serveur.base}/periodes`);
  const liste = await page.textContent('table#periodes');
  verifier(liste.includes('Janv. 27') && liste.includes('13e mois'), `both periods listed: ${liste}`);
  await page.screenshot({ path: join(artefacts, 'paie-periodes.png'), fullPage: true });
} finally {
  await nav.fermer();
  serveur.arreter();
}
