// Appraisals and training through the real pages: HR creates and opens a cycle;
// the employee adds two objectives and submits; the supervisor enters the
// results and validates; HR imports a CSV through its preview and confirmation;
// a training request passes its three levels and gets its feedback
// (screenshots of each page kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const page = async () => (await nav.browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
const choisir = async (p, select, debut) => {
  const valeur = await p.$eval(select, (s, n) => [...s.options].find((o) => o.textContent.startsWith(n)).value, debut);
  await p.selectOption(select, valeur);
};
try {
  const admin = await page();
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-rh');
  const chef = await creerEmploye(admin, serveur.base, 'Ousmane Diallo');
  const awa = await creerEmploye(admin, serveur.base, 'Awa Traoré', { superviseur: 'Ousmane Diallo' });

  // HR: a cycle for the department, then its opening.
  await admin.goto(`${serveur.base}/performance/cycles`);
  await admin.fill('#formulaire-cycle input[name="libelle"]', 'Campagne annuelle 2026');
  await admin.fill('#formulaire-cycle input[name="type_cycle"]', 'annuel');
  await admin.fill('#formulaire-cycle input[name="date_debut"]', '2026-01-05');
  await admin.fill('#formulaire-cycle input[name="date_limite"]', '2026-02-27');
  await admin.selectOption('#formulaire-cycle select[name="departement"]', 'Programme');
  await soumettre(admin, '#formulaire-cycle button[type="submit"]');
  verifier((await messages(admin)).includes('Cycle « Campagne annuelle 2026 » créé.'), `cycle: ${await messages(admin)}`);
  await soumettre(admin, '#formulaire-ouvrir button[type="submit"]');
  verifier((await messages(admin)).includes('Cycle ouvert — 2 évaluation(s) générée(s).'), `opened: ${await messages(admin)}`);
  const matricule = (await admin.textContent('#employes tbody tr:has-text("Awa Traoré") td')).trim();
  await admin.screenshot({ path: join(artefacts, 'performance-cycle.png'), fullPage: true });

  // The employee: two objectives, then the submission.
  const pAwa = await page();
  await connecter(pAwa, serveur.base, awa.identifiant, awa.motDePasse, 'Awa-Bamako-2026');
  await pAwa.goto(`${serveur.base}/mon-evaluation`);
  await soumettre(pAwa, '#evaluations a');
  const evaluation = pAwa.url();
  for (const [objectif, cible, poids] of [['Clôturer les comptes mensuels', '10', '30'], ['Former deux collègues', '2', '70']]) {
    await pAwa.fill('#formulaire-objectif input[name="objectif"]', objectif);
    await pAwa.fill('#formulaire-objectif input[name="valeur_cible"]', cible);
    await pAwa.fill('#formulaire-objectif input[name="poids"]', poids);
    await soumettre(pAwa, '#formulaire-objectif button[type="submit"]');
    verifier((await messages(pAwa)).includes('Objectif ajouté.'), `objective: ${await messages(pAwa)}`);
  }
  await pAwa.screenshot({ path: join(artefacts, 'evaluation-objectifs.png'), fullPage: true });
  await soumettre(pAwa, '#formulaire-soumettre button[type="submit"]');
  verifier((await messages(pAwa)).includes('Évaluation soumise pour validation.'), `submitted: ${await messages(pAwa)}`);

  // The supervisor: results, then the validation.
  const pChef = await page();
  await connecter(pChef, serveur.base, chef.identifiant, chef.motDePasse, 'Chef-Bamako-2026');
  await pChef.goto(`${serveur.base}/performance/approbations`);
  verifier((await pChef.textContent('#en-attente')).includes('Awa Traoré'), 'the review waits for the supervisor');
  await soumettre(pChef, '#en-attente a');
  for (const [i, valeur] of [[0, '12'], [1, '1']]) {
    await pChef.fill(`#objectifs tbody tr:nth-child(${i + 1}) input[name="valeur_realisee"]`, valeur);
    await soumettre(pChef, `#objectifs tbody tr:nth-child(${i + 1}) form.resultat button`);
  }
  verifier((await pChef.textContent('#score-total')).trim() === '65', `score: ${await pChef.textContent('#score-total')}`);
  await pChef.screenshot({ path: join(artefacts, 'evaluation-resultats.png'), fullPage: true });
  await pChef.fill('#formulaire-valider textarea[name="commentaire_manager"]', 'Bonne année, objectifs tenus.');
  await soumettre(pChef, '#formulaire-valider button[type="submit"]');
  verifier((await messages(pChef)).includes('Évaluation de Awa Traoré validée.'), `validated: ${await messages(pChef)}`);
  await pAwa.goto(evaluation);
  verifier((await pAwa.textContent('#statut')).trim() === 'Validée', 'the employee sees it validated');

  // HR: an outside review through the import's preview and confirmation.
  await admin.goto(`${serveur.base}/performance/import`);
  const csv = `\uFEFFMatricule;Date entretien;Évaluateur;Appréciation;Commentaire\nEXEMPLE 0001;01/06/2026;Chef Service;Très satisfaisant;À supprimer\n${matricule};15/06/2026;Cabinet externe;Très satisfaisant;Entretien annuel\n`;
  await admin.setInputFiles('#formulaire-import input[name="fichier"]',
    { name: 'entretiens.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
  await soumettre(admin, '#formulaire-import button[type="submit"]');
  verifier(admin.url().endsWith('/apercu'), `preview: ${admin.url()} ${await messages(admin)}`);
  verifier((await admin.textContent('#nb-ok')).trim() === '1', 'one line ready');
  await admin.screenshot({ path: join(artefacts, 'import-evaluations-apercu.png'), fullPage: true });
  await soumettre(admin, '#formulaire-confirmer button[type="submit"]');
  verifier((await messages(admin)).includes('1 évaluation(s) importée(s).'), `imported: ${await messages(admin)}`);

  // Designations: the supervisor is also the training manager, HR the final authority.
  await admin.goto(`${serveur.base}/config`);
  await choisir(admin, 'select[name="responsable_formation_user_id"]', 'Ousmane Diallo');
  await soumettre(admin, 'form:has(select[name="responsable_formation_user_id"]) button[type="submit"]');
  const nomAdmin = await admin.$eval('select[name="autorite_finale_user_id"]',
    (s) => [...s.options].find((o) => o.value && !o.textContent.startsWith('Ousmane') && !o.textContent.startsWith('Awa')).textContent);
  await choisir(admin, 'select[name="autorite_finale_user_id"]', nomAdmin);
  await soumettre(admin, 'form:has(select[name="autorite_finale_user_id"]) button[type="submit"]');

  // The training request, its three levels, the feedback.
  await pAwa.goto(`${serveur.base}/mes-formations`);
  await soumettre(pAwa, '#lien-nouvelle');
  await pAwa.fill('#formulaire-demande input[name="intitule"]', 'Excel avancé');
  await pAwa.fill('#formulaire-demande input[name="organisme"]', 'CESAG');
  await pAwa.fill('#formulaire-demande input[name="date_prevue"]', '2026-09-14');
  await pAwa.fill('#formulaire-demande input[name="duree_libelle"]', '3 jours');
  await pAwa.fill('#formulaire-demande input[name="cout_estime"]', '150000');
  await pAwa.setInputFiles('#formulaire-demande input[name="programme"]',
    { name: 'Plan de cours.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') });
  await soumettre(pAwa, '#formulaire-demande button[type="submit"]');
  verifier((await messages(pAwa)).includes('Demande de formation enregistrée en brouillon.'), `draft: ${await messages(pAwa)}`);
  verifier((await pAwa.textContent('#lien-programme')).trim() === 'Plan_de_cours.pdf', 'the programme file is listed');
  await soumettre(pAwa, '#formulaire-soumettre button[type="submit"]');
  verifier((await messages(pAwa)).includes('Demande de formation soumise pour approbation.'), `submitted: ${await messages(pAwa)}`);

  const approuver = async (p, niveau) => {
    await p.goto(`${serveur.base}/formations/approbations`);
    verifier((await p.textContent('#en-attente')).includes('Excel avancé'), `waiting at ${niveau}`);
    await soumettre(p, '#en-attente button[type="submit"]');
    verifier((await messages(p)).includes(`Demande de formation de Awa Traoré approuvée (${niveau}).`), `${niveau}: ${await messages(p)}`);
  };
  await approuver(pChef, 'Superviseur');
  await approuver(pChef, 'Responsable Formation');
  await admin.goto(`${serveur.base}/formations/approbations`);
  await admin.screenshot({ path: join(artefacts, 'formations-approbations.png'), fullPage: true });
  await approuver(admin, 'Autorité finale (DG/CD/PDG)');

  await pAwa.goto(`${serveur.base}/mes-formations`);
  verifier((await pAwa.textContent('#demandes')).includes('Approuvée'), 'the request is approved');
  await pAwa.check('.formation input[name="confirmation_suivie"]');
  await pAwa.fill('.formation input[name="utilite"]', 'Très utile');
  await pAwa.fill('.formation textarea[name="competences_acquises"]', 'Tableaux croisés dynamiques');
  await soumettre(pAwa, '.formation button[type="submit"]');
  verifier((await messages(pAwa)).includes('Évaluation de la formation enregistrée. Merci !'), `feedback: ${await messages(pAwa)}`);
  verifier(await pAwa.inputValue('.formation input[name="utilite"]') === 'Très utile', 'the feedback is shown again');
  await pAwa.screenshot({ path: join(artefacts, 'mes-formations.png'), fullPage: true });
  console.log('browser appraisal and training test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
