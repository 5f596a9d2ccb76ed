// A mission advance through the real pages: an employee asks for an advance in euros on a line of
// his mission's activity; his supervisor and the administrator approve it from their inboxes; a
// preparer disburses it and prints its receipt; the employee justifies it with two expenses, one
// with a scanned receipt; the justification is approved and its statement downloaded
// (screenshots kept).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const texteDe = (fichier) => execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' })
  .replace(/\s+/g, ' ');
try {
  const admin = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-avance');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const awa = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });
  const caissier = await creerEmploye(admin, serveur.base, 'Ibrahim Keïta');
  sql(`UPDATE users SET role = 'preparateur' WHERE username = '${caissier.identifiant}'`);
  const employe = sql("SELECT id FROM employees WHERE prenom_nom = 'Awa Coulibaly'");
  sql("INSERT INTO activites (numero, type_id, titre, date_debut, date_fin, responsable_id, statut, "
    + `workflow_cycle_actuel) VALUES ('ACT-2031-0001', (SELECT MIN(id) FROM activite_types), 'Atelier de Mopti', `
    + `'2031-03-03', '2031-03-06', ${employe}, 'approuve', 1)`);
  const activite = sql('SELECT MAX(id) FROM activites');
  sql('INSERT INTO activite_budget_lignes (activite_id, nature_depense_id, description, quantite, nb_jours, '
    + 'cout_unitaire, montant, montant_monnaie_locale, montant_consomme) VALUES '
    + `(${activite}, (SELECT MIN(id) FROM natures_depense), 'Carburant mission', 1, 1, 1000000, 1000000, 1000000, 0)`);
  const ligne = sql('SELECT MAX(id) FROM activite_budget_lignes');
  sql('INSERT INTO mission_orders (employee_id, destination, motif, date_debut, date_fin, statut, activite_id) '
    + `VALUES (${employe}, 'Mopti', 'Atelier de restitution', '2031-03-03', '2031-03-06', 'approuve', ${activite})`);
  const mission = sql('SELECT MAX(id) FROM mission_orders');

  // The employee's request in euros on the activity line, then its submission.
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(page, serveur.base, awa.identifiant, awa.motDePasse, 'Sikasso-2026-awa');
  await page.goto(`${serveur.base}/mes-missions/mission/${mission}/avance/nouvelle`);
  await page.fill('#creation-avance input[name="montant_demande"]', '500');
  await page.selectOption('#creation-avance select[name="devise_id"]', { label: 'EUR' });
  await page.selectOption('#creation-avance select[name="activite_budget_ligne_id"]', ligne);
  await page.fill('#creation-avance textarea[name="motif"]', 'Carburant et per diem');
  await page.screenshot({ path: join(artefacts, 'avance-formulaire.png'), fullPage: true });
  await soumettre(page, '#creer');
  verifier((await messages(page)).includes('Demande d\'avance enregistrée en brouillon.'), 'draft saved');
  const id = sql('SELECT MAX(id) FROM avances_mission');
  const numero = sql(`SELECT numero FROM avances_mission WHERE id = ${id}`);
  verifier(numero === 'AVM-2031-0001', `number of the mission's year: ${numero}`);
  verifier(sql(`SELECT montant_monnaie_locale FROM avances_mission WHERE id = ${id}`).startsWith('327978.5'),
    'converted at the euro rate');
  await soumettre(page, '#soumettre');
  verifier((await messages(page)).includes('Demande d\'avance soumise pour approbation.'), 'submitted');

  // The supervisor, then the administrator, each from the inbox.
  const decideur = async (personne, nouveau) => {
    const p = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
    await connecter(p, serveur.base, personne.identifiant, personne.motDePasse, nouveau);
    return p;
  };
  const moussa = await decideur(chef, 'Kayes-2026-chef');
  for (const [p, nom] of [[moussa, 'superviseur'], [admin, 'administrateur']]) {
    await p.goto(`${serveur.base}/avances-mission/approbations`);
    await p.screenshot({ path: join(artefacts, `avance-boite-${nom}.png`), fullPage: true });
    await soumettre(p, `#en-attente tr[data-id="${id}"] form.approuver button[type="submit"]`);
    verifier((await messages(p)).includes(`Avance ${numero} approuvée.`), `${nom} approved`);
  }
  verifier(sql(`SELECT statut FROM avances_mission WHERE id = ${id}`) === 'approuve', 'approved');
  verifier(sql(`SELECT montant_consomme FROM activite_budget_lignes WHERE id = ${ligne}`).startsWith('327978.5'),
    'the line consumes the advance');

  // The preparer disburses and prints the receipt.
  const prep = await decideur(caissier, 'Gao-2026-caisse');
  await prep.goto(`${serveur.base}/mes-avances-mission/avance/${id}`);
  await prep.fill('#decaissement input[name="mode_decaissement"]', 'Espèces');
  await prep.fill('#decaissement input[name="reference_decaissement"]', 'PC-0042');
  await soumettre(prep, '#decaisser');
  verifier((await messages(prep)).includes(`Avance ${numero} marquée comme décaissée.`), 'disbursed');
  await prep.screenshot({ path: join(artefacts, 'avance-decaissee.png'), fullPage: true });
  const [recu] = await Promise.all([prep.waitForEvent('download'), prep.click('#recu')]);
  verifier(recu.suggestedFilename() === `Recu_${numero}.pdf`, `receipt name ${recu.suggestedFilename()}`);
  const fichierRecu = join(serveur.dataDir, 'recu.pdf');
  await recu.saveAs(fichierRecu);
  verifier(/Pages:\s+1\n/.test(execFileSync('pdfinfo', [fichierRecu], { encoding: 'utf8' })), 'one-page receipt');
  const texteRecu = texteDe(fichierRecu);
  for (const attendu of [`REÇU D'AVANCE DE MISSION — ${numero}`, 'Montant demandé 500 EUR', 'PC-0042',
    'Signature du bénéficiaire']) {
    verifier(texteRecu.includes(attendu), `the receipt shows ${attendu}`);
  }
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichierRecu, join(artefacts, 'avance-recu-pdf')]);

  // The employee justifies it: two expenses, one with its scanned receipt.
  await page.goto(`${serveur.base}/mes-avances-mission/avance/${id}`);
  await soumettre(page, '#justifier');
  verifier((await messages(page)).includes('Justification créée en brouillon — ajoutez vos lignes de dépenses.'),
    'justification created');
  const depense = async (date, description, montant, fichier) => {
    await page.fill('#ajout-ligne input[name="date_depense"]', date);
    await page.selectOption('#ajout-ligne select[name="nature_depense_id"]', { index: 1 });
    await page.fill('#ajout-ligne input[name="description"]', description);
    await page.fill('#ajout-ligne input[name="montant"]', montant);
    if (fichier) await page.setInputFiles('#ajout-ligne input[name="piece_jointe"]', fichier);
    await soumettre(page, '#ajouter-ligne');
    verifier((await messages(page)).includes('Dépense ajoutée.'), `expense ${description}`);
  };
  await depense('2031-03-04', 'Carburant Bamako-Mopti', '200000', {
    name: 'recu-carburant.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n% reçu scanné\n'),
  });
  await depense('2031-03-05', 'Hébergement', '100000');
  await page.screenshot({ path: join(artefacts, 'justification-lignes.png'), fullPage: true });
  await soumettre(page, '#soumettre');
  verifier((await messages(page)).includes('Justification soumise pour approbation.'), 'justification submitted');
  const jid = sql('SELECT MAX(id) FROM justifications_avance');
  const jnumero = sql(`SELECT numero FROM justifications_avance WHERE id = ${jid}`);
  for (const [p, nom] of [[moussa, 'superviseur'], [admin, 'administrateur']]) {
    await p.goto(`${serveur.base}/justifications-avance/approbations`);
    await soumettre(p, `#en-attente tr[data-id="${jid}"] form.approuver button[type="submit"]`);
    verifier((await messages(p)).includes(`Justification ${jnumero} approuvée.`), `${nom} approved the justification`);
  }
  verifier(sql(`SELECT statut FROM avances_mission WHERE id = ${id}`) === 'justifiee', 'the advance is justified');

  // The statement, from the justification's page.
  await page.goto(`${serveur.base}/mes-avances-mission/justification/${jid}`);
  await page.screenshot({ path: join(artefacts, 'justification-approuvee.png'), fullPage: true });
  const [etat] = await Promise.all([page.waitForEvent('download'), page.click('#pdf')]);
  verifier(etat.suggestedFilename() === `${jnumero}.pdf`, `statement name ${etat.suggestedFilename()}`);
  const fichierEtat = join(serveur.dataDir, 'etat.pdf');
  await etat.saveAs(fichierEtat);
  const texteEtat = texteDe(fichierEtat);
  for (const attendu of [`ÉTAT DE JUSTIFICATION — ${jnumero}`, 'Carburant Bamako-Mopti', 'Montant justifié 300 000',
    'Reliquat à rembourser par l\'employé', 'Chaîne d\'approbation']) {
    verifier(texteEtat.includes(attendu), `the statement shows ${attendu}`);
  }
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichierEtat, join(artefacts, 'justification-etat-pdf')]);
  console.log('browser mission advance test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
