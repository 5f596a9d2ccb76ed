// A purchase order through the real pages: on an approved purchase request (seeded, as its pages
// are another part's), the requester creates the order, adds a line and submits it; the
// supervisor then an administrator approve it; its PDF is downloaded and its public verification
// page opened signed out. A goods receipt is checked and approved by the technical expert and the
// administrator and the order read on the tracking board; the order is amended, then closed with
// its remainder released; the report is read and its XLSX downloaded (screenshots and documents kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur({ SOLVENAR_URL_PUBLIQUE: 'https://achats.exemple.ml' });
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const page = () => nav.browser.newPage({ viewport: { width: 1280, height: 1100 }, acceptDownloads: true });
const capture = (p, nom) => p.screenshot({ path: join(artefacts, `${nom}.png`), fullPage: true });
try {
  const admin = await page();
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-bc');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const dem = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });
  const exp = await creerEmploye(admin, serveur.base, 'Kadiatou Diarra');
  sql("UPDATE approval_roles SET user_id = (SELECT id FROM users WHERE employee_id = "
    + "(SELECT id FROM employees WHERE prenom_nom = 'Kadiatou Diarra')) WHERE code = 'expert_technique'");

  // The supplier, the warehouse, the article, a budget line, and Awa's approved request for 20 reams.
  sql("INSERT INTO fournisseurs (nom, statut, actif, date_reference_paiement, date_creation) "
    + "VALUES ('Librairie du Fleuve', 'actif', 1, 'date_facture', date('now'))");
  sql("INSERT INTO magasins (code, nom, actif) VALUES ('M001', 'Magasin central', 1)");
  sql("INSERT INTO articles (code, designation, destination_par_defaut, actif, gestion_par_lot) "
    + "VALUES ('ART-0001', 'Ramette de papier A4', 'magasin', 1, 0)");
  sql("INSERT INTO timesheet_budget_lines (code, nom, actif, ordre, montant_engage) "
    + "VALUES ('DRL-FOURN', 'Fournitures de bureau', 1, 0, 0)");
  sql("INSERT INTO demandes_achat (numero, demandeur_id, date_demande, priorite, statut, workflow_cycle_actuel) "
    + "VALUES ('DA-2026-0001', (SELECT id FROM employees WHERE prenom_nom = 'Awa Coulibaly'), date('now'), "
    + "'Normale', 'approuve', 1)");
  sql("INSERT INTO demande_achat_lignes (demande_achat_id, article_service, quantite, prix_estime, budget_estime, "
    + "montant_monnaie_locale, quantite_commandee, article_id, budget_line_id) VALUES ((SELECT id FROM demandes_achat), "
    + "'Ramette de papier A4', 20, 3500, 70000, 70000, 0, (SELECT id FROM articles), "
    + "(SELECT id FROM timesheet_budget_lines))");
  const demande = sql('SELECT id FROM demandes_achat');
  const ligneDemande = sql('SELECT id FROM demande_achat_lignes');
  const engage = () => Number(sql('SELECT montant_engage FROM timesheet_budget_lines'));
  const commandee = () => Number(sql('SELECT quantite_commandee FROM demande_achat_lignes'));

  // The order, from the request's page.
  const employe = await page();
  await connecter(employe, serveur.base, dem.identifiant, dem.motDePasse, 'Sikasso-2026-awa');
  await employe.goto(`${serveur.base}/mes-demandes-achat/demande/${demande}`);
  await employe.selectOption('#creer-bon-commande select[name="fournisseur_id"]', { label: 'Librairie du Fleuve' });
  await soumettre(employe, '#creer-bc');
  verifier((await messages(employe)).includes('Bon de commande créé.'), `order created: ${await messages(employe)}`);
  const bc = sql('SELECT id FROM bons_commande');
  const numero = sql('SELECT numero FROM bons_commande');
  const urlBc = `${serveur.base}/bons-commande/bon-commande/${bc}`;
  verifier(employe.url() === urlBc, `the order's page: ${employe.url()}`);
  await employe.fill('#entete input[name="lieu_livraison"]', 'Bureau de Bamako');
  await employe.fill('#entete input[name="date_livraison_attendue"]', '2026-12-28');
  await soumettre(employe, '#enregistrer');
  verifier((await messages(employe)).includes('Bon de commande mis à jour.'), 'header saved');
  await employe.selectOption('#ajout-ligne select[name="demande_achat_ligne_id"]', ligneDemande);
  await employe.fill('#ajout-ligne input[name="quantite"]', '20');
  await employe.fill('#ajout-ligne input[name="prix_unitaire"]', '3500');
  await employe.selectOption('#ajout-ligne select[name="magasin_id"]', { label: 'Magasin central' });
  await soumettre(employe, '#ajouter-ligne');
  verifier((await messages(employe)).includes('Ligne ajoutée.'), `line added: ${await messages(employe)}`);
  verifier((await employe.textContent('#total-bc')).includes('70 000'), 'the total');
  await capture(employe, 'bon-commande-brouillon');
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Bon de commande soumis pour approbation.'),
    `submitted: ${await messages(employe)}`);

  // Approved by the supervisor, then by the administrator: never by the requester.
  const superviseur = await page();
  await connecter(superviseur, serveur.base, chef.identifiant, chef.motDePasse, 'Kayes-2026-chef');
  await superviseur.goto(`${serveur.base}/bons-commande/approbations`);
  await capture(superviseur, 'bons-commande-approbations');
  await superviseur.click(`#en-attente a:text("${numero}")`);
  await soumettre(superviseur, '#approuver');
  verifier((await messages(superviseur)).includes(`Bon de commande ${numero} approuvé.`), 'first step');
  await admin.goto(urlBc);
  await soumettre(admin, '#approuver');
  verifier((await messages(admin)).includes(`Bon de commande ${numero} approuvé.`), 'last step');
  verifier(sql('SELECT statut FROM bons_commande') === 'approuve', 'approved');
  verifier(engage() === 70000 && commandee() === 20, `committed: ${engage()} ${commandee()}`);

  await employe.goto(urlBc);
  verifier((await employe.textContent('#statut')).includes('Approuvé'), 'status shown');
  await capture(employe, 'bon-commande-approuve');
  const [document] = await Promise.all([employe.waitForEvent('download'), employe.click('#pdf')]);
  verifier(document.suggestedFilename() === `${numero}.pdf`, `PDF name: ${document.suggestedFilename()}`);
  await document.saveAs(join(artefacts, 'bon-commande-approuve.pdf'));

  // The public page, in a browser signed in to nothing.
  const jeton = sql('SELECT token_verification FROM bons_commande');
  const anonyme = await page();
  await anonyme.goto(`${serveur.base}/verification-bc/${jeton}`);
  verifier((await anonyme.textContent('#numero')).trim() === numero, 'the public page shows the order');
  verifier((await anonyme.textContent('#verification-bc')).includes('70 000'), 'and its total');
  verifier(!(await anonyme.content()).includes('Ramette'), 'never its lines');
  await capture(anonyme, 'verification-bon-commande');

  // A receipt of 12 reams, checked, submitted, approved by the expert then the administrator.
  await soumettre(employe, '#nouvelle-reception');
  verifier((await messages(employe)).includes('Réception créée.'), `receipt created: ${await messages(employe)}`);
  const reception = sql('SELECT id FROM receptions');
  await employe.selectOption('#ajout-ligne select[name="bon_commande_ligne_id"]', sql('SELECT id FROM bon_commande_lignes'));
  await employe.fill('#ajout-ligne input[name="quantite_recue"]', '12');
  await soumettre(employe, '#ajouter-ligne');
  verifier((await messages(employe)).includes('Ligne ajoutée.'), `receipt line: ${await messages(employe)}`);
  for (const champ of ['conforme_quantite', 'conforme_qualite', 'conforme_emballage', 'conforme_documents'])
    await employe.selectOption(`form.checklist select[name="${champ}"]`, 'oui');
  await soumettre(employe, 'form.checklist button[type="submit"]');
  verifier((await messages(employe)).includes('Check-list de conformité enregistrée.'), 'checklist saved');
  await capture(employe, 'reception-checklist');
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Réception soumise pour validation.'), `receipt submitted: ${await messages(employe)}`);
  const expert = await page();
  await connecter(expert, serveur.base, exp.identifiant, exp.motDePasse, 'Segou-2026-expert');
  await expert.goto(`${serveur.base}/receptions/approbations`);
  await soumettre(expert, '#en-attente form.approuver button');
  verifier((await messages(expert)).includes('approuvée'), `expert's step: ${await messages(expert)}`);
  await admin.goto(`${serveur.base}/receptions/reception/${reception}`);
  await soumettre(admin, '#approuver');
  verifier(sql(`SELECT statut FROM receptions WHERE id = ${reception}`) === 'approuve', 'receipt approved');
  verifier(Number(sql('SELECT quantite_recue FROM bon_commande_lignes')) === 12, '12 received');

  // The tracking board shows the approved order with its receipt.
  await admin.goto(`${serveur.base}/achats/triangulation`);
  verifier((await admin.content()).includes(numero), 'the order on the board');
  await capture(admin, 'triangulation-achats');

  // An amendment: 16 reams instead of 20 at a new price, and a new place.
  const ligneBc = sql('SELECT id FROM bon_commande_lignes');
  await employe.goto(urlBc);
  await employe.fill('#amender-bc textarea[name="motif_amendement"]', 'Quantité ajustée au besoin réel');
  await employe.fill('#amender-bc input[name="lieu_livraison"]', 'Entrepôt de Kati');
  await employe.fill(`#amender-bc input[name="ligne_${ligneBc}_quantite"]`, '16');
  await employe.fill(`#amender-bc input[name="ligne_${ligneBc}_prix_unitaire"]`, '3600');
  await soumettre(employe, '#amender');
  verifier((await messages(employe)).includes('Bon de commande amendé.'), `amended: ${await messages(employe)}`);
  verifier((await employe.textContent('#amendements')).includes('Entrepôt de Kati'), 'the amendment listed');
  verifier(engage() === 57600 && commandee() === 16, `moved by the differences: ${engage()} ${commandee()}`);
  await capture(employe, 'bon-commande-amende');

  // The closing with the remainder released: 4 reams at 3 600 come back on the budget line.
  await employe.fill('#cloturer-bc input[name="motif_cloture"]', 'Solde fournisseur, reliquat abandonné');
  await employe.check('#cloturer-bc input[name="cloture_avec_reliquat"]');
  await soumettre(employe, '#cloturer');
  verifier((await messages(employe)).includes('Bon de commande clôturé.'), `closed: ${await messages(employe)}`);
  verifier((await employe.textContent('#statut')).includes('Clôturé'), 'closed status shown');
  verifier((await employe.textContent('#livraison')).includes('14 400'), 'the released remainder shown');
  verifier(engage() === 43200 && commandee() === 16, `released: ${engage()} ${commandee()}`);
  await capture(employe, 'bon-commande-cloture');
  await anonyme.reload();
  verifier((await anonyme.textContent('#statut')).trim() !== '', 'the public page still answers');

  // The report, with its XLSX.
  await admin.goto(`${serveur.base}/bons-commande/rapport`);
  verifier((await admin.textContent('#rapport')).includes(numero), 'the order in the report');
  await capture(admin, 'rapport-bons-commande');
  const [classeur] = await Promise.all([admin.waitForEvent('download'), admin.click('#export-xlsx')]);
  verifier(classeur.suggestedFilename() === 'Rapport_bons_commande.xlsx', `XLSX name: ${classeur.suggestedFilename()}`);
  await classeur.saveAs(join(artefacts, 'Rapport_bons_commande.xlsx'));
} finally {
  await nav.fermer();
  serveur.arreter();
}
