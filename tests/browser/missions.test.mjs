// A mission order through the real pages: an employee drafts a mission, adds two legs on a
// funder and submits it; his supervisor, the security officer and the final authority approve
// it from their inboxes; the employee downloads the mission order (screenshots kept).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const admin = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-mission');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const awa = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });
  const securite = await creerEmploye(admin, serveur.base, 'Ibrahim Keïta');
  const autorite = await creerEmploye(admin, serveur.base, 'Fatoumata Diarra');
  const compte = (c) => sql(`SELECT id FROM users WHERE username = '${c.identifiant}'`);
  sql(`UPDATE organisation SET chef_securite_user_id = ${compte(securite)}, `
    + `autorite_finale_user_id = ${compte(autorite)} WHERE id = 1`);
  sql("INSERT INTO timesheet_projects (code, nom, actif, ordre) VALUES ('USAID', 'USAID Santé', 1, 0)");

  const employe = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(employe, serveur.base, awa.identifiant, awa.motDePasse, 'Sikasso-2026-awa');
  await employe.goto(`${serveur.base}/mes-missions`);
  await employe.click('#lien-nouvelle');
  await employe.fill('#formulaire-mission input[name="destination"]', 'Mopti');
  await employe.fill('#formulaire-mission input[name="date_debut"]', '2031-03-03');
  await employe.fill('#formulaire-mission input[name="date_fin"]', '2031-03-06');
  await employe.fill('#formulaire-mission textarea[name="motif"]', 'Supervision des relais communautaires');
  await employe.fill('#formulaire-mission input[name="moyen_transport"]', 'Véhicule de service');
  await soumettre(employe, '#formulaire-mission button[type="submit"]');
  verifier((await messages(employe)).includes('Demande de mission enregistrée en brouillon.'), 'draft saved');
  const troncon = async (de, a, debut, fin) => {
    await employe.fill('#formulaire-troncon input[name="origine"]', de);
    await employe.fill('#formulaire-troncon input[name="destination_troncon"]', a);
    await employe.fill('#formulaire-troncon input[name="date_debut_troncon"]', debut);
    await employe.fill('#formulaire-troncon input[name="date_fin_troncon"]', fin);
    await employe.selectOption('#choix-bailleur', { label: 'USAID — USAID Santé' });
    await soumettre(employe, '#ajouter-troncon');
    verifier((await messages(employe)).includes('Tronçon ajouté à la mission.'), `leg ${de} → ${a}`);
  };
  await troncon('Bamako', 'Ségou', '2031-03-03', '2031-03-04');
  await troncon('Ségou', 'Mopti', '2031-03-05', '2031-03-06');
  verifier((await employe.textContent('#destination')) === 'Bamako → Ségou → Mopti', 'the route from the legs');
  await employe.screenshot({ path: join(artefacts, 'mission-troncons.png'), fullPage: true });
  await soumettre(employe, '#formulaire-soumettre button');
  verifier((await messages(employe)).includes('Demande de mission soumise pour approbation.'), 'submitted');
  const id = sql('SELECT id FROM mission_orders ORDER BY id DESC LIMIT 1');

  // The three levels, each from its own inbox.
  const niveaux = [
    [chef, 'Kayes-2026-chef', 'Superviseur', 'approuve_superviseur'],
    [securite, 'Gao-2026-securite', 'Chargé de sécurité', 'approuve_securite'],
    [autorite, 'Tombouctou-2026-dg', 'Autorité finale (DG/CD/PDG)', 'approuve'],
  ];
  for (const [personne, nouveau, libelle, statut] of niveaux) {
    const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
    await connecter(page, serveur.base, personne.identifiant, personne.motDePasse, nouveau);
    await page.goto(`${serveur.base}/missions/approbations`);
    await page.screenshot({ path: join(artefacts, `mission-boite-${statut}.png`), fullPage: true });
    await soumettre(page, `#en-attente tr[data-id="${id}"] form button[type="submit"]`);
    verifier((await messages(page)).includes(`Mission de Awa Coulibaly approuvée (${libelle}).`), `${libelle} approved`);
    verifier(sql(`SELECT statut FROM mission_orders WHERE id = ${id}`) === statut, `status ${statut}`);
    await page.close();
  }
  verifier(sql(`SELECT COUNT(*) FROM timesheet_entries`) === '4', 'four weekdays spilled');

  // The order from the mission's page: one page, its title, the route and the three deciders.
  await employe.goto(`${serveur.base}/mes-missions/mission/${id}`);
  await employe.screenshot({ path: join(artefacts, 'mission-approuvee.png'), fullPage: true });
  const [telechargement] = await Promise.all([employe.waitForEvent('download'), employe.click('#lien-ordre-mission')]);
  const matricule = sql(`SELECT matricule FROM employees WHERE prenom_nom = 'Awa Coulibaly'`);
  verifier(telechargement.suggestedFilename() === `OrdreMission_${matricule}_${id}.pdf`,
    `file name ${telechargement.suggestedFilename()}`);
  const fichier = join(serveur.dataDir, 'ordre.pdf');
  await telechargement.saveAs(fichier);
  const info = execFileSync('pdfinfo', [fichier], { encoding: 'utf8' });
  verifier(/Pages:\s+1\n/.test(info), 'one page');
  verifier(info.includes('Ordre de mission - Awa Coulibaly'), 'the PDF title');
  const texte = execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  for (const attendu of ['ORDRE DE MISSION', 'Bamako → Ségou → Mopti', 'Supervision des relais communautaires',
    'USAID', 'Superviseur', 'Chargé de sécurité', 'Autorité finale (DG/CD/PDG)']) {
    verifier(texte.includes(attendu), `the PDF shows ${attendu}`);
  }
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichier, join(artefacts, 'ordre-mission-pdf')]);
  console.log('browser mission order test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
