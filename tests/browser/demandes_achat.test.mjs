// A purchase request through the real pages: its requester drafts it with a line on one project
// and a line split over two projects, and submits it; the supervisor approves the first step,
// each project's budget holder approves its row from the request's page, then an administrator
// approves the last step; the live and the official PDFs are downloaded. Then the bid analysis
// of the approved request: offers of three suppliers scored on a grid, submitted, approved, the
// minutes downloaded (screenshots and documents kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const page = () => nav.browser.newPage({ viewport: { width: 1280, height: 1100 } });
try {
  const admin = await page();
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-achat');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const dem = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });
  const ta = await creerEmploye(admin, serveur.base, 'Fanta Keïta');
  const tb = await creerEmploye(admin, serveur.base, 'Ibrahim Touré');

  // The funder, its two projects with their budget holders and a budget line each.
  sql("INSERT INTO timesheet_projects (code, nom, actif, ordre) VALUES ('USAID', 'USAID Mali', 1, 0)");
  const bailleur = sql("SELECT id FROM timesheet_projects WHERE code = 'USAID'");
  for (const [code, titulaire] of [['SANTE-01', 'Fanta Keïta'], ['EDUC-02', 'Ibrahim Touré']]) {
    sql(`INSERT INTO timesheet_project_codes (funder_id, code, nom, actif, ordre, budget_holder_id, etat_administratif) `
      + `VALUES (${bailleur}, '${code}', 'Projet ${code}', 1, 0, `
      + `(SELECT id FROM employees WHERE prenom_nom = '${titulaire}'), 'ACTIF')`);
    sql(`INSERT INTO timesheet_budget_lines (project_id, code, nom, actif, ordre) VALUES `
      + `((SELECT id FROM timesheet_project_codes WHERE code = '${code}'), 'DRL-${code}', 'Fournitures ${code}', 1, 0)`);
  }
  const projet = (code) => sql(`SELECT id FROM timesheet_project_codes WHERE code = '${code}'`);
  const drl = (code) => sql(`SELECT id FROM timesheet_budget_lines WHERE code = 'DRL-${code}'`);

  const employe = await page();
  await connecter(employe, serveur.base, dem.identifiant, dem.motDePasse, 'Sikasso-2026-awa');
  await employe.goto(`${serveur.base}/mes-demandes-achat/nouvelle`);
  await employe.selectOption('#entete select[name="priorite"]', 'Urgente');
  await employe.fill('#entete textarea[name="justification"]', 'Fournitures de l\'atelier de restitution');
  await soumettre(employe, '#enregistrer');
  verifier((await messages(employe)).includes('Demande d\'achat enregistrée en brouillon.'), 'draft saved');
  const id = sql('SELECT id FROM demandes_achat ORDER BY id DESC LIMIT 1');

  await employe.fill('#ajout-ligne input[name="article_service"]', 'Ramettes A4');
  await employe.fill('#ajout-ligne input[name="quantite"]', '10');
  await employe.fill('#ajout-ligne input[name="prix_estime"]', '3500');
  await employe.selectOption('#ajout-ligne select[name="project_id"]', projet('SANTE-01'));
  await employe.selectOption('#ajout-ligne select[name="budget_line_id"]', drl('SANTE-01'));
  await soumettre(employe, '#ajouter-ligne');
  verifier((await messages(employe)).includes('Article/service ajouté.'), 'line on one project');
  await employe.fill('#ajout-ligne input[name="article_service"]', 'Vidéoprojecteur');
  await employe.fill('#ajout-ligne input[name="prix_estime"]', '450000');
  await soumettre(employe, '#ajouter-ligne');
  verifier((await messages(employe)).includes('Article/service ajouté.'), 'line to split');
  // The second line split 60/40 over both projects.
  for (const [code, pourcentage] of [['SANTE-01', '60'], ['EDUC-02', '40']]) {
    const ligne = '#lignes tbody tr:nth-child(2)';
    await employe.click(`${ligne} details.imputation-ligne summary`);
    await employe.fill(`${ligne} form.ajout-imputation input[name="pourcentage"]`, pourcentage);
    await employe.selectOption(`${ligne} form.ajout-imputation select[name="project_id"]`, projet(code));
    await employe.selectOption(`${ligne} form.ajout-imputation select[name="budget_line_id"]`, drl(code));
    await soumettre(employe, `${ligne} form.ajout-imputation button[type="submit"]`);
    verifier((await messages(employe)).includes('Imputation ajoutée.'), `share on ${code}`);
  }
  verifier((await employe.textContent('#recap-projets')).includes('EDUC-02'), 'recap by project');
  await employe.screenshot({ path: join(artefacts, 'demande-achat-brouillon.png'), fullPage: true });
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Demande d\'achat soumise pour approbation.'), 'submitted');
  verifier(employe.url().endsWith('/mes-demandes-achat'), 'back to the list');
  verifier((await employe.textContent('#demandes')).includes('En attente Superviseur'), 'extended status');
  const numero = sql(`SELECT numero FROM demandes_achat WHERE id = ${id}`);
  const statut = () => sql(`SELECT statut FROM demandes_achat WHERE id = ${id}`);

  const superviseur = await page();
  await connecter(superviseur, serveur.base, chef.identifiant, chef.motDePasse, 'Kayes-2026-chef');
  await superviseur.goto(`${serveur.base}/achats/approbations`);
  await superviseur.click(`#en-attente a:text("${numero}")`);
  await soumettre(superviseur, '#approuver');
  verifier((await messages(superviseur)).includes(`Demande d'achat ${numero} approuvée.`), 'supervisor approved');

  for (const [titulaire, code, mdp] of [[ta, 'SANTE-01', 'Segou-2026-fanta'], [tb, 'EDUC-02', 'Mopti-2026-ibra']]) {
    const p = await page();
    await connecter(p, serveur.base, titulaire.identifiant, titulaire.motDePasse, mdp);
    await p.goto(`${serveur.base}/achats/approbations`);
    await p.click(`#en-attente a:text("${numero}")`);
    await p.screenshot({ path: join(artefacts, `demande-achat-budget-holder-${code}.png`), fullPage: true });
    await soumettre(p, `#budget-holders tr[data-projet="${code}"] form.approuver-budget-holder button[type="submit"]`);
    verifier((await messages(p)).includes(`Approbation budgétaire du projet ${code} enregistrée.`), `row ${code}`);
    verifier(statut() === 'soumis', 'the administrator still to decide');
  }

  await admin.goto(`${serveur.base}/mes-demandes-achat/demande/${id}`);
  await soumettre(admin, '#approuver');
  verifier((await messages(admin)).includes(`Demande d'achat ${numero} approuvée.`), 'administrator approved');
  verifier(statut() === 'approuve', 'approved');
  await employe.goto(`${serveur.base}/mes-demandes-achat/demande/${id}`);
  verifier((await employe.textContent('#statut')).includes('Transmis aux Achats'), 'sent to purchasing');
  await employe.screenshot({ path: join(artefacts, 'demande-achat-approuvee.png'), fullPage: true });
  for (const [lien, nom] of [['#telecharger-pdf', `${numero}.pdf`], ['#telecharger-officiel', `${numero}_officiel.pdf`]]) {
    const [telechargement] = await Promise.all([employe.waitForEvent('download'), employe.click(lien)]);
    verifier(telechargement.suggestedFilename() === nom, `downloaded as ${nom}`);
    await telechargement.saveAs(join(artefacts, nom.replace(numero, 'demande-achat')));
  }

  // The bid analysis of the approved request: three suppliers' offers scored on a named grid,
  // submitted, approved by the supervisor then an administrator, the minutes downloaded.
  sql("INSERT INTO criteres_evaluation (libelle, poids_defaut, actif, ordre) VALUES ('Coût global', 1, 1, 1), ('Délai annoncé', 1, 1, 2)");
  sql("INSERT INTO grilles_evaluation (nom, actif) VALUES ('Fournitures de bureau', 1)");
  const grille = sql("SELECT id FROM grilles_evaluation WHERE nom = 'Fournitures de bureau'");
  const critere = (libelle) => sql(`SELECT id FROM criteres_evaluation WHERE libelle = '${libelle}'`);
  sql(`INSERT INTO grille_evaluation_criteres (grille_id, critere_id, poids) VALUES (${grille}, ${critere('Coût global')}, 70), `
    + `(${grille}, ${critere('Délai annoncé')}, 30)`);
  const fournisseurs = ['Sahel Bureautique', 'Niger Fournitures', 'Kati Papeterie'];
  for (const nom of fournisseurs) sql(`INSERT INTO fournisseurs (nom, statut, actif) VALUES ('${nom}', 'actif', 1)`);
  await employe.goto(`${serveur.base}/mes-demandes-achat/demande/${id}`);
  await employe.selectOption('#creer-analyse select[name="grille_id"]', grille);
  await soumettre(employe, '#lancer-analyse');
  verifier((await messages(employe)).includes('Analyse des offres créée.'), 'analysis created');
  const analyse = sql(`SELECT numero FROM analyses_offres WHERE demande_achat_id = ${id}`);
  for (const [nom, montant, delai] of [[fournisseurs[0], '305000', '10'], [fournisseurs[1], '290000', '20'],
    [fournisseurs[2], '330000', '5']]) {
    await employe.selectOption('#ajout-offre select[name="fournisseur_id"]', { label: nom });
    await employe.fill('#ajout-offre input[name="montant_propose"]', montant);
    await employe.fill('#ajout-offre input[name="delai_livraison_jours"]', delai);
    await soumettre(employe, '#ajouter-offre');
    verifier((await messages(employe)).includes('Offre ajoutée.'), `offer of ${nom}`);
  }
  for (const [rang, prix, delai] of [[1, '8', '7'], [2, '9', '6'], [3, '6', '10']]) {
    const ligne = `#offres tbody tr:nth-child(${rang})`;
    await employe.click(`${ligne} details.noter-offre summary`);
    await employe.fill(`${ligne} form.noter input[name="note_${critere('Coût global')}"]`, prix);
    await employe.fill(`${ligne} form.noter input[name="note_${critere('Délai annoncé')}"]`, delai);
    await soumettre(employe, `${ligne} form.noter button[type="submit"]`);
    verifier((await messages(employe)).includes('Notation enregistrée.'), `offer ${rang} scored`);
  }
  await employe.screenshot({ path: join(artefacts, 'analyse-offres-notee.png'), fullPage: true });
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Analyse des offres soumise pour approbation.'), 'analysis submitted');
  // 9 × 70 + 6 × 30 = 8.1 leads: the second supplier is retained without justification.
  verifier((await employe.textContent('#fournisseur-retenu')).includes(fournisseurs[1]), 'best score retained');
  await superviseur.goto(`${serveur.base}/analyses-offres/approbations`);
  await superviseur.click(`#en-attente a:text("${analyse}")`);
  await soumettre(superviseur, '#approuver');
  verifier((await messages(superviseur)).includes(`Analyse des offres ${analyse} approuvée.`), 'supervisor approved the analysis');
  await admin.goto(`${serveur.base}/analyses-offres/approbations`);
  await admin.click(`#en-attente a:text("${analyse}")`);
  await soumettre(admin, '#approuver');
  verifier(sql(`SELECT statut FROM analyses_offres WHERE numero = '${analyse}'`) === 'approuve', 'analysis approved');
  await employe.goto(`${serveur.base}/mes-demandes-achat/demande/${id}`);
  await employe.click('#analyse-offre a');
  await employe.screenshot({ path: join(artefacts, 'analyse-offres-approuvee.png'), fullPage: true });
  const [pv] = await Promise.all([employe.waitForEvent('download'), employe.click('#telecharger-pv')]);
  verifier(pv.suggestedFilename() === `${analyse}.pdf`, 'minutes downloaded');
  await pv.saveAs(join(artefacts, 'analyse-offres-pv.pdf'));
  console.log('browser purchase request test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
