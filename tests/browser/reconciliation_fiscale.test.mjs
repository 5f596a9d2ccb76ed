// The tax and social reconciliation through the real pages: a month created and
// closed, its ITS declared with a PDF proof, paid and receipted ("Conforme"), a
// due date set, the reconciliation submitted and approved by a second account,
// the PDF report read back and the alert list (screenshots kept).
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  connecter, creerEmploye, demarrerServeur, dossierArtefacts, lancerNavigateur, messages, soumettre, sqlite, verifier,
} from './harnais.mjs';

const PREUVE = Buffer.from('%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n');

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(page, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-fisc');

  await creerEmploye(page, serveur.base, 'Awa Traoré', { salaire: '450000', champs: {} });

  // The month through the pay-period pages; its close has no page yet, so it is closed in the database.
  await page.goto(`${serveur.base}/periodes`);
  await soumettre(page, '#nouvelle-periode');
  await page.fill('input[name="mois"]', '2026-10');
  await soumettre(page, '#form-periode button[type="submit"]');
  const periode = sql("SELECT id FROM payroll_periods WHERE date_debut = '2026-10-01'");
  verifier(periode !== '', 'the month exists');
  sql(`UPDATE payroll_periods SET statut = 'cloture' WHERE id = ${periode}`);

  // The checker, a second account.
  await page.goto(`${serveur.base}/utilisateurs/nouveau`);
  await page.fill('input[name="username"]', 'verificateur');
  await page.fill('input[name="nom_complet"]', 'Oumar Sangaré');
  await page.fill('input[name="password"]', 'Segou-2026-verif');
  await page.selectOption('select[name="role"]', 'admin_validateur');
  await soumettre(page, 'form button[type="submit"]');

  await page.goto(`${serveur.base}/fiscal-social/periodes`);
  const ligne = page.locator(`tr[data-period="${periode}"]`);
  verifier((await ligne.count()) === 1, 'the closed month is on the dashboard');
  verifier((await ligne.textContent()).includes('Déclaration manquante'), 'nothing declared yet');
  await page.screenshot({ path: join(artefacts, 'fiscal-tableau-de-bord.png'), fullPage: true });
  await soumettre(page, `tr[data-period="${periode}"] a`);
  verifier(page.url().endsWith(`/fiscal-social/periode/${periode}`), `period page: ${page.url()}`);

  const du = sql(`SELECT montant_du FROM obligations_fiscales_sociales WHERE period_id = ${periode} AND type_impot_cotisation = 'its'`);
  verifier(Number(du) > 0, `ITS due from the pay line: ${du}`);
  const its = page.locator('#obligation-its');

  // Declaration with its proof.
  await its.locator('summary:has-text("Enregistrer une déclaration")').click();
  const decl = its.locator('form.form-declaration');
  await decl.locator('select[name="type_declaration"]').selectOption('initiale');
  await decl.locator('input[name="montant_declare"]').fill(du);
  await decl.locator('input[name="date_declaration"]').fill('2026-11-10');
  await decl.locator('input[name="reference"]').fill('DGI-2026-10');
  await decl.locator('input[name="document"]').setInputFiles({ name: 'declaration-its.pdf', mimeType: 'application/pdf', buffer: PREUVE });
  await Promise.all([page.waitForNavigation(), decl.locator('button[type="submit"]').click()]);
  let m = await messages(page);
  verifier(m.includes('Déclaration enregistrée.'), `declaration: ${m}`);
  verifier((await page.textContent('#obligation-its .declarations')).includes('declaration-its.pdf'), 'the proof is listed');

  // A click on a deposit button disables it, so a double click records nothing twice.
  await page.evaluate(() => {
    document.querySelector('#obligation-its form.form-paiement').addEventListener('submit', (e) => e.preventDefault());
  });
  await page.locator('#obligation-its summary:has-text("Enregistrer un paiement")').click();
  const paie = page.locator('#obligation-its form.form-paiement');
  await paie.locator('input[name="montant"]').fill(du);
  await paie.locator('input[name="date_paiement"]').fill('2026-11-12');
  await paie.locator('button[type="submit"]').click();
  verifier(await paie.locator('button[type="submit"]').isDisabled(), 'the button is disabled once clicked');

  await page.reload();
  await page.locator('#obligation-its summary:has-text("Enregistrer un paiement")').click();
  await paie.locator('input[name="montant"]').fill(du);
  await paie.locator('input[name="date_paiement"]').fill('2026-11-12');
  await paie.locator('select[name="moyen_paiement"]').selectOption('virement');
  await Promise.all([page.waitForNavigation(), paie.locator('button[type="submit"]').click()]);
  m = await messages(page);
  verifier(m.includes('Paiement enregistré.'), `payment: ${m}`);
  verifier(sql(`SELECT COUNT(*) FROM paiements_fiscaux`) === '1', 'one payment');

  await page.locator('#obligation-its summary:has-text("Enregistrer un reçu")').click();
  const recu = page.locator('#obligation-its form.form-recu');
  await recu.locator('input[name="numero"]').fill('Q-2026-0042');
  await recu.locator('input[name="montant"]').fill(du);
  await recu.locator('input[name="date_recu"]').fill('2026-11-14');
  await recu.locator('select[name="paiement_id"]').selectOption({ index: 1 });
  await Promise.all([page.waitForNavigation(), recu.locator('button[type="submit"]').click()]);
  m = await messages(page);
  verifier(m.includes('Reçu enregistré.'), `receipt: ${m}`);
  const statutIts = await page.textContent('#obligations tr[data-type="its"] td.statut');
  verifier(statutIts.includes('Conforme'), `ITS reconciled: ${statutIts}`);

  // INPS falls due before today and stays unpaid.
  await page.locator('#obligation-inps summary:has-text("Définir l\'échéance")').click();
  await page.fill('#obligation-inps form.form-echeance input[name="date_echeance"]', '2026-11-15');
  await Promise.all([page.waitForNavigation(), page.click('#obligation-inps form.form-echeance button[type="submit"]')]);
  m = await messages(page);
  verifier(m.includes('Échéance enregistrée.'), `due date: ${m}`);

  await soumettre(page, '#form-soumettre button[type="submit"]');
  m = await messages(page);
  verifier(m.includes('Réconciliation soumise pour vérification.'), `submission: ${m}`);
  verifier((await page.$$('#form-approuver')).length === 0, 'the submitter is offered no decision');
  verifier((await page.$$('#obligation-its form.form-paiement')).length === 0, 'no deposit while under review');
  await page.screenshot({ path: join(artefacts, 'fiscal-periode-soumise.png'), fullPage: true });

  const contexte = await nav.browser.newContext({ viewport: { width: 1280, height: 1000 } });
  const verif = await contexte.newPage();
  await connecter(verif, serveur.base, 'verificateur', 'Segou-2026-verif', 'Kayes-2026-verif');
  await verif.goto(`${serveur.base}/fiscal-social/periode/${periode}`);
  await verif.fill('#form-approuver input[name="commentaire"]', 'Conforme aux relevés');
  await soumettre(verif, '#form-approuver button[type="submit"]');
  m = await messages(verif);
  verifier(m.includes('Réconciliation clôturée.'), `approval: ${m}`);
  verifier((await verif.textContent('#statut-circuit')).includes('Clôturé'), 'the circuit is closed');
  await verif.screenshot({ path: join(artefacts, 'fiscal-periode-cloturee.png'), fullPage: true });

  const pdf = await page.request.get(`${serveur.base}/fiscal-social/periode/${periode}/export.pdf`);
  verifier(pdf.status() === 200, `report status ${pdf.status()}`);
  verifier((pdf.headers()['content-disposition'] || '').includes('Reconciliation_fiscale_10-2026.pdf'), 'the start month in the name');
  const fichier = join(serveur.dataDir, 'reconciliation.pdf');
  writeFileSync(fichier, await pdf.body());
  const texte = execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' });
  for (const attendu of ['RÉCONCILIATION FISCALE ET SOCIALE — 10/2026', 'Conforme', 'Clôturé', 'TOTAL', '15/11/2026']) {
    verifier(texte.includes(attendu), `the report shows ${attendu}`);
  }
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichier, join(artefacts, 'fiscal-rapport')]);

  await page.goto(`${serveur.base}/fiscal-social/alertes`);
  const alertes = await page.textContent('#alertes');
  verifier(alertes.includes('En retard') && alertes.includes('INPS'), `INPS late on the alert list: ${alertes}`);
  verifier(!alertes.includes('ITS'), 'a reconciled obligation is never listed');
  await page.screenshot({ path: join(artefacts, 'fiscal-alertes.png'), fullPage: true });
} finally {
  await nav.fermer();
  serveur.arreter();
}
