// A month of timesheet through the real pages: the employee adds a line through
// the linked drop-downs, types "7,5" and other hours, saves and submits a
// 40-hour month; the supervisor opens the detail and approves; HR opens the
// dashboard and downloads the export (screenshots of each page kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const admin = await nav.browser.newPage({ viewport: { width: 1400, height: 900 } });
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-rh');
  const chef = await creerEmploye(admin, serveur.base, 'Ousmane Diallo');
  const awa = await creerEmploye(admin, serveur.base, 'Awa Traoré', { superviseur: 'Ousmane Diallo' });

  // The funding lists have no page yet: a funder, its project and a budget line.
  sqlite(serveur)(`
    INSERT INTO timesheet_projects (code, nom, actif, ordre) VALUES ('USAID', 'USAID <Mali>', 1, 1);
    INSERT INTO timesheet_project_codes (funder_id, code, nom, actif, ordre, date_debut, date_fin, etat_administratif)
      SELECT id, 'SANTE', 'Santé & nutrition', 1, 1, '2020-01-01', '2030-12-31', 'ACTIF' FROM timesheet_projects WHERE code = 'USAID';
    INSERT INTO timesheet_budget_lines (project_id, code, nom, actif, ordre, montant_engage)
      SELECT id, 'DRL-01', 'Personnel', 1, 1, 0 FROM timesheet_project_codes WHERE code = 'SANTE';`);

  // The employee: June 2026 runs from a Monday to a Tuesday.
  const ctxAwa = await nav.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const pAwa = await ctxAwa.newPage();
  await connecter(pAwa, serveur.base, awa.identifiant, awa.motDePasse, 'Awa-Bamako-2026');
  await pAwa.goto(`${serveur.base}/mon-timesheet?annee=2026&mois=6`);
  const bailleur = await pAwa.$eval('#choix-bailleur', (s) => [...s.options].find((o) => o.textContent.startsWith('USAID')).value);
  await pAwa.selectOption('#choix-bailleur', bailleur);
  await pAwa.selectOption('#choix-projet', { label: 'SANTE — Santé & nutrition' });
  await pAwa.selectOption('#choix-drl', { label: 'DRL-01 — Personnel' });
  await soumettre(pAwa, '#ajout-ligne button[type="submit"]');
  verifier((await messages(pAwa)).includes('Ligne ajoutée.'), `line: ${await messages(pAwa)}`);

  const champs = await pAwa.$$eval('#grille-timesheet input[name^="h_"]', (l) => l.map((x) => x.name));
  verifier(champs.length === 22, `22 working days in June 2026: ${champs.length}`);
  for (const nom of champs) {
    let valeur = '8';
    if (nom.endsWith('2026-06-01')) valeur = '7,5';
    if (nom.endsWith('2026-06-02')) valeur = '8,5';
    await pAwa.fill(`input[name="${nom}"]`, valeur);
  }
  await soumettre(pAwa, '#enregistrer');
  verifier((await messages(pAwa)).includes('Timesheet enregistré (brouillon).'), `saved: ${await messages(pAwa)}`);
  verifier((await pAwa.textContent('#total-general')).trim() === '176', 'the month totals 176 hours');
  verifier(await pAwa.inputValue('input[name$="_2026-06-01"]') === '7.5', 'the comma is read as a point');
  await pAwa.screenshot({ path: join(artefacts, 'timesheet-grille.png'), fullPage: true });
  await soumettre(pAwa, '#soumettre');
  verifier((await messages(pAwa)).includes('Timesheet soumis pour approbation.'), `submitted: ${await messages(pAwa)}`);
  verifier((await pAwa.getAttribute('#statut', 'data-statut')) === 'soumis', 'the sheet is submitted');

  // The supervisor: the badge, the list, the detail, the approval.
  const ctxChef = await nav.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const pChef = await ctxChef.newPage();
  await connecter(pChef, serveur.base, chef.identifiant, chef.motDePasse, 'Chef-Bamako-2026');
  await pChef.goto(`${serveur.base}/timesheet/approbations`);
  verifier((await pChef.getAttribute('#attentes', 'data-timesheet')) === '1', 'one sheet waits in the badge');
  verifier((await pChef.textContent('#en-attente')).includes('Awa Traoré'), 'the sheet waits for the supervisor');
  await soumettre(pChef, '#en-attente a');
  verifier((await pChef.textContent('#total-general')).trim() === '176', 'the detail shows the hours');
  await pChef.screenshot({ path: join(artefacts, 'timesheet-detail.png'), fullPage: true });
  await soumettre(pChef, '#approuver button[type="submit"]');
  verifier((await messages(pChef)).includes('Timesheet de Awa Traoré approuvé.'), `approved: ${await messages(pChef)}`);

  // HR: the dashboard of June, then the workbook.
  await admin.goto(`${serveur.base}/timesheet-dashboard?annee=2026&mois=6`);
  verifier((await admin.textContent('#nb-approuve')).trim() === '1', 'one approved sheet');
  await admin.screenshot({ path: join(artefacts, 'timesheet-dashboard.png'), fullPage: true });
  await soumettre(admin, '#lien-export');
  await admin.screenshot({ path: join(artefacts, 'timesheet-export.png'), fullPage: true });
  const [telechargement] = await Promise.all([admin.waitForEvent('download'), admin.click('#telecharger')]);
  verifier(telechargement.suggestedFilename() === 'Timesheets_06-2026.xlsx', `file: ${telechargement.suggestedFilename()}`);
  await telechargement.saveAs(join(artefacts, 'Timesheets_06-2026.xlsx'));
  console.log('browser timesheet test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
