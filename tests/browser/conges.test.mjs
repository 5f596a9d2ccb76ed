// A leave request through the real pages: the employee creates a paid-leave
// request, attaches a PDF and submits it; the supervisor approves it with a
// justification (the balance is empty); the calendar shows the days; a
// cancellation is asked and approved (screenshots of each page kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye,
} from './harnais.mjs';

const PDF = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n');

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const admin = await nav.browser.newPage({ viewport: { width: 1280, height: 900 } });
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-rh');
  const chef = await creerEmploye(admin, serveur.base, 'Ousmane Diallo');
  const awa = await creerEmploye(admin, serveur.base, 'Awa Traoré', { superviseur: 'Ousmane Diallo' });

  // The employee: a paid-leave draft, a PDF, the submission.
  const ctxAwa = await nav.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const pAwa = await ctxAwa.newPage();
  await connecter(pAwa, serveur.base, awa.identifiant, awa.motDePasse, 'Awa-Bamako-2026');
  await pAwa.goto(`${serveur.base}/mes-conges`);
  await soumettre(pAwa, '#nouvelle-demande');
  await pAwa.selectOption('select[name="leave_type_id"]', { label: 'Congé payé annuel' });
  await pAwa.fill('input[name="date_debut"]', '2027-03-01');
  await pAwa.fill('input[name="date_fin"]', '2027-03-05');
  await pAwa.fill('textarea[name="motif"]', 'Congé familial');
  await soumettre(pAwa, '#formulaire-demande button[type="submit"]');
  verifier((await messages(pAwa)).includes('Demande enregistrée en brouillon.'), `draft: ${await messages(pAwa)}`);
  verifier((await pAwa.textContent('#jours')).trim() === '5', 'five working days');
  await pAwa.setInputFiles('#formulaire-justificatif input[name="justificatif"]',
    { name: 'Billet avion.pdf', mimeType: 'application/pdf', buffer: PDF });
  await soumettre(pAwa, '#formulaire-justificatif button[type="submit"]');
  verifier((await messages(pAwa)).includes('Justificatif ajouté.'), `document: ${await messages(pAwa)}`);
  verifier((await pAwa.textContent('#justificatifs')).includes('Billet_avion.pdf'), 'the document is listed');
  await pAwa.screenshot({ path: join(artefacts, 'conge-brouillon.png'), fullPage: true });
  const demande = pAwa.url();
  await soumettre(pAwa, '#formulaire-soumettre button[type="submit"]');
  const soumission = await messages(pAwa);
  verifier(soumission.includes('Solde insuffisant : 0 j disponibles, 5 j demandés.'), `warning: ${soumission}`);
  verifier(soumission.includes('Demande soumise pour approbation.'), `submitted: ${soumission}`);
  await pAwa.screenshot({ path: join(artefacts, 'mes-conges.png'), fullPage: true });

  // The supervisor: a justification is required, then the approval goes through.
  const ctxChef = await nav.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const pChef = await ctxChef.newPage();
  await connecter(pChef, serveur.base, chef.identifiant, chef.motDePasse, 'Chef-Bamako-2026');
  await pChef.goto(`${serveur.base}/conges/approbations`);
  verifier((await pChef.textContent('#en-attente')).includes('Awa Traoré'), 'the request waits for the supervisor');
  await pChef.screenshot({ path: join(artefacts, 'conges-approbations.png'), fullPage: true });
  await soumettre(pChef, '#en-attente button[type="submit"]');
  verifier((await messages(pChef)).includes('une justification est obligatoire'), `refused: ${await messages(pChef)}`);
  await pChef.fill('#formulaire-approuver textarea[name="justification_solde"]', 'Anticipation accordée par la direction');
  await soumettre(pChef, '#formulaire-approuver button[type="submit"]');
  verifier((await messages(pChef)).includes('Demande de Awa Traoré approuvée.'), `approved: ${await messages(pChef)}`);

  // The calendar of March 2027 shows CP on the five days.
  await pChef.goto(`${serveur.base}/conges/calendrier?annee=2027&mois=3`);
  const cellules = await pChef.$$eval('#calendrier tbody tr:has-text("Awa Traoré") td.conge', (l) => l.map((x) => x.textContent));
  verifier(cellules.length === 5 && cellules.every((c) => c === 'CP'), `calendar cells: ${cellules}`);
  await pChef.screenshot({ path: join(artefacts, 'conges-calendrier.png'), fullPage: true });

  // The employee asks to cancel; the supervisor approves the cancellation.
  await pAwa.goto(demande);
  await pAwa.fill('#formulaire-annuler textarea[name="motif_annulation"]', 'Voyage reporté');
  await soumettre(pAwa, '#formulaire-annuler button[type="submit"]');
  verifier((await messages(pAwa)).includes('Demande d\'annulation envoyée'), `cancellation asked: ${await messages(pAwa)}`);
  await pChef.goto(`${serveur.base}/conges/approbations`);
  verifier((await pChef.textContent('#annulations')).includes('Voyage reporté'), 'the cancellation waits');
  await soumettre(pChef, '#annulations button[type="submit"]');
  verifier((await messages(pChef)).includes('le solde est recrédité'), `cancellation approved: ${await messages(pChef)}`);
  await pChef.goto(`${serveur.base}/conges/calendrier?annee=2027&mois=3`);
  verifier(await pChef.locator('#calendrier td.conge').count() === 0, 'the days leave the calendar');
  await pAwa.goto(demande);
  verifier((await pAwa.textContent('#statut')).trim() === 'Annulée', 'the request is cancelled');
  await pAwa.screenshot({ path: join(artefacts, 'conge-annulee.png'), fullPage: true });
  console.log('browser leave test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
