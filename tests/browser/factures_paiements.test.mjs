// A supplier invoice and its payment through the real pages: on an approved order (seeded, as its
// pages are another part's), the requester registers the invoice with its scan, creates a
// payment request from the invoice's page, ticks the checklist and submits it; the supervisor
// and an administrator approve it from the approvals page, and a third account marks it paid;
// the registration sheet and the request's PDF are downloaded (screenshots and documents kept).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const page = () => nav.browser.newPage({ viewport: { width: 1280, height: 1100 }, acceptDownloads: true });
try {
  const admin = await page();
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-fact');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const dem = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });
  const caisse = await creerEmploye(admin, serveur.base, 'Kadiatou Diarra');
  sql("UPDATE users SET role = 'admin_validateur' WHERE employee_id = (SELECT id FROM employees WHERE prenom_nom = 'Kadiatou Diarra')");

  // The approved order of Awa's approved purchase request, fully received.
  sql("INSERT INTO fournisseurs (nom, statut, actif, date_reference_paiement, date_creation) "
    + "VALUES ('Librairie du Fleuve', 'actif', 1, 'date_facture', date('now'))");
  sql("INSERT INTO demandes_achat (numero, demandeur_id, date_demande, priorite, statut, workflow_cycle_actuel) "
    + "VALUES ('DA-2026-0001', (SELECT id FROM employees WHERE prenom_nom = 'Awa Coulibaly'), date('now'), "
    + "'Normale', 'approuve', 1)");
  sql("INSERT INTO demande_achat_lignes (demande_achat_id, article_service, quantite, prix_estime, budget_estime, "
    + "montant_monnaie_locale, quantite_commandee) VALUES ((SELECT id FROM demandes_achat), 'Ramettes A4', 100, 3500, "
    + "350000, 350000, 100)");
  sql("INSERT INTO bons_commande (numero, demande_achat_id, fournisseur_id, date_commande, statut, "
    + "workflow_cycle_actuel, decide_le, cloture_avec_reliquat, receptionne_complet) VALUES ('BC-2026-0001', "
    + "(SELECT id FROM demandes_achat), (SELECT id FROM fournisseurs), date('now'), 'approuve', 1, "
    + "datetime('now'), 0, 0)");
  sql("INSERT INTO bon_commande_lignes (bon_commande_id, demande_achat_ligne_id, article_service, quantite, "
    + "prix_unitaire, montant, destination, quantite_recue) VALUES ((SELECT id FROM bons_commande), "
    + "(SELECT id FROM demande_achat_lignes), 'Ramettes A4', 100, 3500, 350000, 'magasin', 100)");
  const bc = sql('SELECT id FROM bons_commande');

  // The order's page hosts the registration form; the form is written here as it posts.
  const employe = await page();
  await connecter(employe, serveur.base, dem.identifiant, dem.motDePasse, 'Sikasso-2026-awa');
  await employe.goto(`${serveur.base}/demandes-paiement/approbations`);
  await employe.evaluate((action) => {
    const jeton = document.querySelector('meta[name="csrf-token"]').content;
    const f = document.createElement('form');
    f.method = 'post';
    f.action = action;
    f.enctype = 'multipart/form-data';
    f.id = 'enregistrer-facture';
    f.innerHTML = `<input type="hidden" name="csrf_token" value="${jeton}">`
      + '<label>N° <input name="numero_facture_fournisseur" value="LF-2026/118"></label>'
      + '<label>Date <input type="date" name="date_facture" value="2026-03-02"></label>'
      + '<label>Montant <input name="montant" value="350000"></label>'
      + '<label>Scan <input type="file" name="document"></label><button type="submit" id="enregistrer">OK</button>';
    document.body.appendChild(f);
  }, `/bons-commande/bon-commande/${bc}/facture/creer`);
  const scan = join(serveur.dataDir, 'facture-LF-118.pdf');
  writeFileSync(scan, '%PDF-1.4\n% facture fournisseur\n');
  await employe.setInputFiles('#enregistrer-facture input[name="document"]', scan);
  await soumettre(employe, '#enregistrer');
  verifier((await messages(employe)).includes('Facture enregistrée.'), `invoice registered: ${await messages(employe)}`);
  verifier(employe.url().includes('/factures/facture/'), `invoice page: ${employe.url()}`);
  verifier((await employe.textContent('#date-echeance')).trim() === '02/03/2026', 'due on the invoice date');
  verifier((await employe.textContent('#three-way-match')).includes('350 000'), 'three-way figures');
  verifier((await employe.textContent('#document')).includes('facture-LF-118.pdf'), 'scan attached');
  await employe.screenshot({ path: join(artefacts, 'facture-enregistree.png'), fullPage: true });
  const [fiche] = await Promise.all([employe.waitForEvent('download'), employe.click('#pdf')]);
  await fiche.saveAs(join(artefacts, 'fiche-facture.pdf'));

  await soumettre(employe, '#creer-demande');
  verifier((await messages(employe)).includes('Demande de paiement créée.'), 'request created');
  verifier((await employe.inputValue('input[name="montant_demande"]')) === '350000.00', 'the whole remainder');
  await employe.check('#checklist_bc_conforme');
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Tous les éléments de la check-list'), 'checklist required');
  for (const champ of ['checklist_bc_conforme', 'checklist_reception_conforme', 'checklist_facture_verifiee',
    'checklist_montants_concordants', 'checklist_aucun_doublon', 'declaration_signee']) await employe.check(`#${champ}`);
  await employe.screenshot({ path: join(artefacts, 'demande-paiement-checklist.png'), fullPage: true });
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Demande de paiement soumise pour approbation.'), 'submitted');
  const numero = sql('SELECT numero FROM demandes_paiement');

  const superviseur = await page();
  await connecter(superviseur, serveur.base, chef.identifiant, chef.motDePasse, 'Kayes-2026-chef');
  await superviseur.goto(`${serveur.base}/demandes-paiement/approbations`);
  await superviseur.screenshot({ path: join(artefacts, 'demandes-paiement-approbations.png'), fullPage: true });
  await soumettre(superviseur, '#en-attente form.approuver button');
  verifier((await messages(superviseur)).includes(`Demande de paiement ${numero} approuvée.`), 'first step');

  await admin.goto(`${serveur.base}/demandes-paiement/approbations`);
  await soumettre(admin, '#en-attente form.approuver button');
  verifier((await messages(admin)).includes(`Demande de paiement ${numero} approuvée.`), 'last step');
  verifier(sql('SELECT statut FROM demandes_paiement') === 'approuve', 'approved');
  verifier(sql('SELECT montant_engage FROM factures') === '350000.0', 'reserved on the invoice');

  await employe.reload();
  verifier((await employe.$('#payer-demande')) === null, 'the requester is offered no payment');
  const caissier = await page();
  await connecter(caissier, serveur.base, caisse.identifiant, caisse.motDePasse, 'Segou-2026-caisse');
  const id = sql('SELECT id FROM demandes_paiement');
  await caissier.goto(`${serveur.base}/mes-demandes-paiement/demande/${id}`);
  await caissier.fill('#payer-demande input[name="mode_paiement"]', 'Virement');
  await caissier.fill('#payer-demande input[name="reference_paiement"]', 'VIR-0042');
  await soumettre(caissier, '#payer');
  verifier((await messages(caissier)).includes(`Demande de paiement ${numero} marquée comme payée.`), 'paid');
  verifier((await caissier.textContent('#statut')).includes('Payée'), 'status shown');
  await caissier.screenshot({ path: join(artefacts, 'demande-paiement-payee.png'), fullPage: true });
  const [document] = await Promise.all([caissier.waitForEvent('download'), caissier.click('#pdf')]);
  verifier(document.suggestedFilename() === `${numero}.pdf`, 'PDF name');
  await document.saveAs(join(artefacts, 'demande-paiement-payee.pdf'));
} finally {
  await nav.fermer();
  serveur.arreter();
}
