// Loans through the real pages: a payroll user grants an advance, records an early repayment
// and downloads the schedule; an employee files a request from the self-service pages; an
// approver lowers the amount and approves it (screenshots and the schedule's page kept).
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(page, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-paie');

  const fatoumata = await creerEmploye(page, serveur.base, 'Fatoumata Keita',
    { salaire: '350000', embauche: '2019-02-01', champs: { date_naissance: '1988-04-12' } });
  const emp = sql("SELECT id FROM employees WHERE prenom_nom = 'Fatoumata Keita'");
  verifier(emp !== '', 'the employee is saved');

  // Granted directly: 300 000 over 3 months.
  await page.goto(`${serveur.base}/prets/nouveau`);
  await page.selectOption('#formulaire-pret select[name="employee_id"]', emp);
  await page.fill('#formulaire-pret input[name="montant"]', '300 000');
  await page.fill('#formulaire-pret input[name="duree_mois"]', '3');
  await page.fill('#formulaire-pret input[name="date_octroi"]', '2026-01-05');
  await page.fill('#formulaire-pret input[name="date_premiere_echeance"]', '2026-01-31');
  await soumettre(page, '#formulaire-pret button[type="submit"]');
  verifier(page.url() === `${serveur.base}/prets`, `back on the list, got ${page.url()}`);
  const cree = await messages(page);
  verifier(cree.includes('Prêt / avance enregistré. La déduction sera automatique dès la prochaine période concernée.'),
    `creation message: ${cree}`);
  verifier((await page.textContent('#capital-restant')).trim() === '300 000', 'the principal outstanding');
  await page.screenshot({ path: join(artefacts, 'prets-liste.png'), fullPage: true });

  // An early repayment above the balance is refused, then one of 100 000 is recorded.
  const pret = sql(`SELECT id FROM loans WHERE employee_id = ${emp}`);
  await page.goto(`${serveur.base}/prets/${pret}/paiement-anticipe`);
  await page.fill('#paiement-anticipe input[name="montant"]', '300001');
  await soumettre(page, '#paiement-anticipe button[type="submit"]');
  const refus = await messages(page);
  verifier(refus.includes('Le montant saisi (300 001 FCFA) dépasse le solde restant dû (300 000 FCFA).'), `refusal: ${refus}`);
  await page.fill('#paiement-anticipe input[name="montant"]', '100000');
  await page.fill('#paiement-anticipe input[name="date_paiement"]', '2026-02-10');
  await page.fill('#paiement-anticipe input[name="note"]', 'Versement en espèces');
  await soumettre(page, '#paiement-anticipe button[type="submit"]');
  const paye = await messages(page);
  verifier(paye.includes('Paiement anticipé de 100 000 FCFA enregistré. Nouveau solde restant dû : 200 000 FCFA.'),
    `repayment message: ${paye}`);
  verifier((await page.textContent('#solde-restant')).trim() === '200 000', 'the new balance');
  await page.screenshot({ path: join(artefacts, 'prets-paiement-anticipe.png'), fullPage: true });

  // The schedule the employee signs.
  const pdf = await page.request.get(`${serveur.base}/prets/${pret}/echeancier.pdf`);
  verifier(pdf.status() === 200, `schedule status ${pdf.status()}`);
  verifier((pdf.headers()['content-disposition'] || '').includes('Echeancier_Avance_'), 'the file name');
  const fichier = join(serveur.dataDir, 'echeancier.pdf');
  writeFileSync(fichier, await pdf.body());
  const texte = execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  for (const attendu of ['ÉCHÉANCIER DE AVANCE', 'Fatoumata Keita', 'Versement en espèces', 'Solde restant dû : 200 000 FCFA.']) {
    verifier(texte.includes(attendu), `the schedule shows ${attendu}`);
  }
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichier, join(artefacts, 'prets-echeancier')]);

  // The employee's self-service account, made with the record.
  const contexte = await nav.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const salarie = await contexte.newPage();
  await connecter(salarie, serveur.base, fatoumata.identifiant, fatoumata.motDePasse, 'Kayes-2026-salarie');
  await salarie.goto(`${serveur.base}/mes-avances-pret/demander`);
  await salarie.fill('#demande-pret input[name="montant"]', '150000');
  await salarie.fill('#demande-pret input[name="duree_mois"]', '5');
  await salarie.fill('#demande-pret input[name="date_octroi"]', '2026-03-01');
  await salarie.fill('#demande-pret input[name="date_premiere_echeance"]', '2026-03-31');
  await salarie.fill('#demande-pret textarea[name="motif"]', 'Rentrée scolaire');
  await soumettre(salarie, '#demande-pret button[type="submit"]');
  const demande = await messages(salarie);
  verifier(demande.includes('Demande soumise pour approbation.'), `request message: ${demande}`);
  verifier((await salarie.$$('#mes-prets tbody tr[data-id]')).length === 2, 'both loans listed');
  await salarie.screenshot({ path: join(artefacts, 'prets-mes-avances.png'), fullPage: true });

  // The approver: a raise is refused, a lower amount over 3 months is approved.
  const requete = sql("SELECT id FROM loans WHERE statut = 'demande'");
  await page.goto(`${serveur.base}/avances-pret/approbations`);
  verifier((await page.$$(`#en-attente tr[data-id="${requete}"]`)).length === 1, 'the request waits in the inbox');
  await page.goto(`${serveur.base}/avances-pret/${requete}/approuver`);
  await page.fill('#approbation-pret input[name="montant"]', '200000');
  await soumettre(page, '#approuver');
  const hausse = await messages(page);
  verifier(hausse.includes('Le montant approuvé ne peut pas dépasser le montant demandé (150 000 FCFA).'), `raise: ${hausse}`);
  await page.fill('#approbation-pret input[name="montant"]', '90000');
  await page.fill('#approbation-pret input[name="duree_mois"]', '3');
  await page.screenshot({ path: join(artefacts, 'prets-approbation.png'), fullPage: true });
  await soumettre(page, '#approuver');
  const approuve = await messages(page);
  verifier(approuve.includes('Demande approuvée.'), `approval: ${approuve}`);
  verifier(sql(`SELECT statut || '|' || duree_mois FROM loans WHERE id = ${requete}`) === 'En cours|3', 'running over 3 months');
  await page.screenshot({ path: join(artefacts, 'prets-approbations-historique.png'), fullPage: true });
  await contexte.close();
  console.log('browser loans test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
