// An activity through the real pages: its responsible employee drafts it with budget lines on two
// projects (one of them in euros), a participant and an attachment, and submits it; the
// supervisor approves the first step, each project's budget holder approves its row from the
// activity's page, then an administrator approves the last step; the terms of reference and the
// detailed budget are downloaded (screenshots and documents kept).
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
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-act');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const resp = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });
  const ta = await creerEmploye(admin, serveur.base, 'Fanta Keïta');
  const tb = await creerEmploye(admin, serveur.base, 'Ibrahim Touré');

  // The funder and its two projects, each with its budget holder (their own pages come later).
  sql("INSERT INTO timesheet_projects (code, nom, actif, ordre) VALUES ('USAID', 'USAID Mali', 1, 0)");
  const bailleur = sql("SELECT id FROM timesheet_projects WHERE code = 'USAID'");
  for (const [code, titulaire] of [['SANTE-01', 'Fanta Keïta'], ['EDUC-02', 'Ibrahim Touré']]) {
    sql(`INSERT INTO timesheet_project_codes (funder_id, code, nom, actif, ordre, budget_holder_id, etat_administratif) `
      + `VALUES (${bailleur}, '${code}', 'Projet ${code}', 1, 0, `
      + `(SELECT id FROM employees WHERE prenom_nom = '${titulaire}'), 'ACTIF')`);
  }
  const projet = (code) => sql(`SELECT id FROM timesheet_project_codes WHERE code = '${code}'`);

  const employe = await page();
  await connecter(employe, serveur.base, resp.identifiant, resp.motDePasse, 'Sikasso-2026-awa');
  await employe.goto(`${serveur.base}/mes-activites/nouvelle`);
  await employe.fill('#entete input[name="titre"]', 'Atelier de restitution');
  await employe.selectOption('#entete select[name="type_id"]', { index: 1 });
  await employe.fill('#entete input[name="date_debut"]', '2026-03-09');
  await employe.fill('#entete input[name="date_fin"]', '2026-03-11');
  await employe.selectOption('#entete select[name="funder_id"]', bailleur);
  await soumettre(employe, '#enregistrer');
  verifier((await messages(employe)).includes('Activité enregistrée en brouillon.'), 'draft saved');
  for (const [code, cout] of [['SANTE-01', '25000'], ['EDUC-02', '15000']]) {
    await employe.selectOption('#ajout-ligne select[name="nature_depense_id"]', { index: 1 });
    await employe.fill('#ajout-ligne input[name="description"]', `Per diem ${code}`);
    await employe.fill('#ajout-ligne input[name="quantite"]', '4');
    await employe.fill('#ajout-ligne input[name="cout_unitaire"]', cout);
    await employe.selectOption('#ajout-ligne select[name="project_id"]', projet(code));
    await soumettre(employe, '#ajouter-ligne');
    verifier((await messages(employe)).includes('Ligne de budget ajoutée.'), `line on ${code}`);
  }
  // A line in euros, converted at the rate of the start month.
  await employe.selectOption('#ajout-ligne select[name="nature_depense_id"]', { index: 1 });
  await employe.fill('#ajout-ligne input[name="description"]', 'Billets Paris');
  await employe.fill('#ajout-ligne input[name="quantite"]', '2');
  await employe.fill('#ajout-ligne input[name="cout_unitaire"]', '100');
  await employe.selectOption('#ajout-ligne select[name="devise_id"]', { label: 'EUR' });
  await employe.selectOption('#ajout-ligne select[name="project_id"]', projet('SANTE-01'));
  await soumettre(employe, '#ajouter-ligne');
  verifier((await messages(employe)).includes('Ligne de budget ajoutée.'), 'line in euros');
  const id = sql('SELECT id FROM activites ORDER BY id DESC LIMIT 1');
  const euros = Number(sql(`SELECT montant_monnaie_locale FROM activite_budget_lignes WHERE activite_id = ${id} `
    + "AND description = 'Billets Paris'"));
  verifier(Math.abs(euros - 131191.4) < 1e-6, `200 euros in the bookkeeping currency: ${euros}`);

  await employe.selectOption('#ajout-participant select[name="employee_id"]', { label: 'Fanta Keïta' });
  await employe.fill('#ajout-participant input[name="fonction"]', 'Facilitatrice');
  await soumettre(employe, '#ajouter-participant');
  verifier((await messages(employe)).includes('Participant ajouté.'), 'participant added');
  await employe.setInputFiles('#ajout-piece-jointe input[name="fichier"]',
    { name: 'Programme atelier.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 programme') });
  await soumettre(employe, '#ajouter-piece-jointe');
  verifier((await messages(employe)).includes('Pièce jointe ajoutée.'), 'attachment added');
  verifier((await employe.textContent('#pieces-jointes')).includes('Programme_atelier.pdf'), 'attachment listed');

  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Activité soumise pour approbation.'), 'submitted');
  verifier(employe.url().endsWith('/mes-activites'), 'back to the list');
  await employe.goto(`${serveur.base}/mes-activites/activite/${id}`);
  await employe.screenshot({ path: join(artefacts, 'activite-soumise.png'), fullPage: true });
  const numero = sql('SELECT numero FROM activites ORDER BY id DESC LIMIT 1');
  const statut = () => sql(`SELECT statut FROM activites WHERE id = ${id}`);

  const superviseur = await page();
  await connecter(superviseur, serveur.base, chef.identifiant, chef.motDePasse, 'Kayes-2026-chef');
  await superviseur.goto(`${serveur.base}/activites/approbations`);
  await soumettre(superviseur, '#en-attente form.approuver button[type="submit"]');
  verifier((await messages(superviseur)).includes(`Activité ${numero} approuvée.`), 'supervisor approved');

  // Each budget holder approves its project's row from the activity's page.
  for (const [titulaire, code, mdp] of [[ta, 'SANTE-01', 'Segou-2026-fanta'], [tb, 'EDUC-02', 'Mopti-2026-ibra']]) {
    const p = await page();
    await connecter(p, serveur.base, titulaire.identifiant, titulaire.motDePasse, mdp);
    await p.goto(`${serveur.base}/activites/approbations`);
    await p.click(`#en-attente a:text("${numero}")`);
    await p.screenshot({ path: join(artefacts, `activite-budget-holder-${code}.png`), fullPage: true });
    await soumettre(p, `#budget-holders tr[data-projet="${code}"] form.approuver-budget-holder button[type="submit"]`);
    verifier((await messages(p)).includes(`Approbation budgétaire du projet ${code} enregistrée.`), `row ${code}`);
    verifier(statut() === 'soumis', 'the administrator still to decide');
  }

  await admin.goto(`${serveur.base}/activites/approbations`);
  await soumettre(admin, '#en-attente form.approuver button[type="submit"]');
  verifier((await messages(admin)).includes(`Activité ${numero} approuvée.`), 'administrator approved');
  verifier(statut() === 'approuve', 'approved');
  await employe.goto(`${serveur.base}/mes-activites/activite/${id}`);
  verifier((await employe.textContent('#budget-holders-statut')).includes('Approbation budgétaire complète'), 'phase complete');
  await employe.screenshot({ path: join(artefacts, 'activite-approuvee.png'), fullPage: true });
  for (const [lien, nom] of [['#telecharger-tdr', `TDR_${numero}.pdf`], ['#telecharger-budget', `Budget_${numero}.pdf`]]) {
    const [telechargement] = await Promise.all([employe.waitForEvent('download'), employe.click(lien)]);
    verifier(telechargement.suggestedFilename() === nom, `downloaded as ${nom}`);
    await telechargement.saveAs(join(artefacts, nom.replace(numero, 'activite')));
  }
  console.log('browser activity test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
