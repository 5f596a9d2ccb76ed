// End of contract through the real pages: a departure simulated then recorded from the
// simulator, the career page's closure recomputing the month's line, the settlement receipt
// downloaded and read back, overtime applied to the line, and the employee taken back
// (screenshots and the receipt's page kept).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre } from './harnais.mjs';

const dataDir = mkdtempSync(join(tmpdir(), 'solvenar-fin-contrat-'));
const base = join(dataDir, 'instance', 'payroll.db');
const sql = (requete) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', base, requete], { encoding: 'utf8' }).trim();

const serveur = await demarrerServeur({ VELMAROSINE_DATA_DIR: dataDir });
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await page.goto(`${serveur.base}/login`);
  await page.fill('input[name="username"]', 'admin');
  await page.fill('input[name="password"]', 'Tuskolev8137?Zw');
  await soumettre(page, 'button[type="submit"]');
  await page.fill('input[name="actuel"]', 'Tuskolev8137?Zw');
  await page.fill('input[name="nouveau"]', 'Bamako-2026-paie');
  await page.fill('input[name="confirmation"]', 'Bamako-2026-paie');
  await soumettre(page, 'form[action="/changer-mdp"] button[type="submit"]');

  await page.goto(`${serveur.base}/employes/nouveau`);
  await page.fill('input[name="prenom_nom"]', 'Moussa Diarra');
  await page.fill('input[name="date_naissance"]', '1980-05-02');
  await page.selectOption('select[name="categorie"]', 'Cat 2');
  await page.selectOption('select[name="type_contrat"]', 'CDI');
  await page.fill('input[name="date_embauche"]', '2018-03-01');
  await page.fill('input[name="salaire_brut_contractuel"]', '400000');
  await soumettre(page, '#enregistrer-employe');
  const emp = sql("SELECT id FROM employees WHERE prenom_nom = 'Moussa Diarra'");
  verifier(emp !== '', 'the employee is saved');
  // The open month with the employee's line, as the pay period's creation leaves it.
  sql("INSERT INTO payroll_periods (date_debut, date_fin, statut, cree_le, type_periode) " +
    "VALUES ('2026-06-01', '2026-06-30', 'brouillon', '2026-06-01 08:00:00', 'mensuelle')");
  const periode = sql("SELECT id FROM payroll_periods WHERE date_debut = '2026-06-01'");
  sql(`INSERT INTO payroll_lines (period_id, employee_id, jours_travailles) VALUES (${periode}, ${emp}, 30)`);

  // The departure priced before anything is recorded.
  await page.goto(`${serveur.base}/calculs-speciaux`);
  await page.selectOption('#simulateur-fin-contrat select[name="employee_id"]', emp);
  await page.selectOption('#simulateur-fin-contrat select[name="motif"]', 'Licenciement');
  await page.fill('#simulateur-fin-contrat input[name="date_fin"]', '2026-06-20');
  await page.fill('#simulateur-fin-contrat input[name="jours_preavis"]', '30');
  await soumettre(page, '#simulateur-fin-contrat button[type="submit"]');
  const total = (await page.textContent('#total-simule')).trim();
  verifier(/^\d{1,3}( \d{3})+$/.test(total), `a simulated total in whole francs: ${total}`);
  verifier((await page.textContent('#droits-simules')).includes('Indemnité de licenciement'), 'the dismissal indemnity');
  await page.screenshot({ path: join(artefacts, 'fin-contrat-simulation.png'), fullPage: true });

  // Sent to the career page: recorded, and the month's line recomputed.
  await soumettre(page, '#envoyer-carriere button[type="submit"]');
  verifier(page.url() === `${serveur.base}/employes/${emp}/carriere`, `career page, got ${page.url()}`);
  const cloture = await messages(page);
  verifier(cloture.includes('Fin de contrat enregistrée. Les droits de fin de contrat sont déjà visibles sur le bulletin de Moussa Diarra pour la période du 01/06/2026 au 30/06/2026'),
    `closure message: ${cloture}`);
  verifier((await page.textContent('#date-fin-contrat')).trim() === '20/06/2026', 'the end date is shown');
  await page.screenshot({ path: join(artefacts, 'fin-contrat-carriere-cloture.png'), fullPage: true });

  // The receipt of that settlement.
  const recu = await page.request.get(`${serveur.base}/periodes/${periode}/solde-tout-compte/${emp}.pdf`);
  verifier(recu.status() === 200, `receipt status ${recu.status()}`);
  verifier((recu.headers()['content-disposition'] || '').includes('_06-2026.pdf'), 'the month in the file name');
  const fichier = join(dataDir, 'recu.pdf');
  writeFileSync(fichier, await recu.body());
  const texte = execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' });
  for (const attendu of ['REÇU POUR SOLDE DE TOUT COMPTE', 'Moussa Diarra', 'Indemnité de licenciement',
    'Indemnité compensatrice de préavis', 'TOTAL BRUT SOLDE DE TOUT COMPTE', '30/06/2026']) {
    verifier(texte.includes(attendu), `the receipt shows ${attendu}`);
  }
  verifier(/Pages:\s+1\n/.test(execFileSync('pdfinfo', [fichier], { encoding: 'utf8' })), 'one page');
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichier, join(artefacts, 'fin-contrat-recu')]);

  // Overtime valued, then copied onto the open line; the salary comes from the employee.
  await page.goto(`${serveur.base}/calculs-speciaux`);
  await page.selectOption('#simulateur-heures-sup select[name="employee_id"]', emp);
  verifier(await page.inputValue('#hs-salaire') !== '', 'the base salary is prefilled');
  await page.fill('#hs-salaire', '173330');
  await page.fill('input[name="heures__ouvrable_jour_41_48"]', '8');
  await soumettre(page, '#formulaire-heures-sup button[type="submit"]');
  verifier((await page.textContent('#total-heures-sup')).trim() === '8 800', 'eight hours at 1 100');
  await page.selectOption('#appliquer-heures-sup select[name="period_id"]', periode);
  await soumettre(page, '#appliquer-heures-sup button[type="submit"]');
  const applique = await messages(page);
  verifier(applique.includes('Heures supplémentaires appliquées sur la période de Moussa Diarra : 0 FCFA remplacé par 8 800 FCFA.'),
    `overtime message: ${applique}`);
  verifier(sql(`SELECT heures_supplementaires FROM payroll_lines WHERE employee_id = ${emp}`) === '8800.0', 'stored on the line');
  await page.screenshot({ path: join(artefacts, 'fin-contrat-heures-sup.png'), fullPage: true });

  // Taken back: the dismissal indemnity was paid, so seniority restarts.
  await page.goto(`${serveur.base}/employes/${emp}/carriere`);
  await page.fill('#activer-carriere input[name="date_activation"]', '2026-07-01');
  await soumettre(page, '#activer-carriere button[type="submit"]');
  const reprise = await messages(page);
  verifier(reprise.includes('Employé réactivé. Ancienneté comptée à partir du 01/07/2026.'), `reactivation: ${reprise}`);
  verifier((await page.$$('#periodes-emploi tbody tr')).length === 2, 'two employment periods');
  await page.screenshot({ path: join(artefacts, 'fin-contrat-carriere-reactivation.png'), fullPage: true });
  console.log('browser end-of-contract test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
  rmSync(dataDir, { recursive: true, force: true });
}
