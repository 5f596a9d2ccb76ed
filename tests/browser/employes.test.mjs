// The employee file through the real pages: a fixed-term contract refused and
// corrected without retyping, the first credentials handed over once, a child
// and a document added to the dossier, and the employee found by search
// (screenshots of the form and the list kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecterAdministrateur,
} from './harnais.mjs';

const PDF = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n');

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 900 } });
  await connecterAdministrateur(page, serveur.base);

  await page.goto(`${serveur.base}/employes`);
  await soumettre(page, '#nouvel-employe');
  verifier(page.url() === `${serveur.base}/employes/nouveau`, `new-employee page, got ${page.url()}`);

  // A fixed-term contract without its end date is refused; what was typed stays.
  await page.fill('input[name="prenom_nom"]', 'Aminata Koné');
  await page.fill('input[name="date_naissance"]', '1994-03-12');
  await page.fill('input[name="fonction"]', 'Comptable');
  await page.fill('input[name="departement"]', 'Finance');
  await page.selectOption('select[name="categorie"]', 'Cat 2');
  await page.selectOption('select[name="type_contrat"]', 'CDD');
  await page.fill('input[name="date_embauche"]', '2026-01-05');
  await page.fill('input[name="salaire_brut_contractuel"]', '350000');
  await page.check('input[name="eligible_transport"]');
  await soumettre(page, '#enregistrer-employe');
  const refus = await messages(page);
  verifier(refus.includes('Un contrat à durée déterminée (CDD) doit avoir une date de fin de contrat renseignée.'),
    `the contract rule refuses: ${refus}`);
  verifier(await page.inputValue('input[name="prenom_nom"]') === 'Aminata Koné', 'the name is kept');
  verifier(await page.inputValue('input[name="salaire_brut_contractuel"]') === '350000', 'the amount is kept');
  verifier(await page.inputValue('select[name="type_contrat"]') === 'CDD', 'the contract type is kept');
  verifier(await page.isChecked('input[name="eligible_transport"]'), 'the box is kept');
  verifier(await page.$eval('input[name="date_fin_contrat"]', (e) => e.classList.contains('champ-erreur')
    && e.getAttribute('aria-invalid') === 'true'), 'the end date is pointed out');
  await page.screenshot({ path: join(artefacts, 'employe-formulaire-refus.png'), fullPage: true });

  await page.fill('input[name="date_fin_contrat"]', '2027-01-04');
  await soumettre(page, '#enregistrer-employe');
  verifier(page.url() === `${serveur.base}/identifiants-generes`, `credentials page, got ${page.url()}`);
  verifier((await page.textContent('h1')).includes('Compte Timesheet créé pour Aminata Koné'), 'credentials title');
  verifier((await page.textContent('dl.identifiants')).includes('a.kone'), 'the sign-in name is shown');
  await soumettre(page, 'a.bouton');
  verifier(page.url() === `${serveur.base}/employes`, `back to the list, got ${page.url()}`);
  await page.goto(`${serveur.base}/identifiants-generes`);
  verifier(page.url() === `${serveur.base}/`, 'the credentials are shown once');

  // The dossier: a child, then a document.
  await page.goto(`${serveur.base}/employes`);
  await soumettre(page, 'table#employes a:has-text("Aminata Koné")');
  const fiche = page.url();
  await page.fill('#ajout-enfant input[name="nom_prenom"]', 'Oumar Koné');
  await page.fill('#ajout-enfant input[name="date_naissance"]', '2019-09-01');
  await soumettre(page, '#ajout-enfant button[type="submit"]');
  verifier((await messages(page)).includes('Enfant ajouté.'), `child added: ${await messages(page)}`);
  verifier(await page.isVisible('tr[data-enfant="Oumar Koné"]'), 'the child is listed');
  verifier(await page.inputValue('input[name="nombre_enfants_a_charge"]') === '1', 'the counter follows the child');

  await page.selectOption('#ajout-document select[name="type_document"]', 'Contrat signé');
  await page.fill('#ajout-document input[name="libelle"]', 'CDD 2026');
  await page.setInputFiles('#ajout-document input[name="fichier"]',
    { name: 'Contrat Koné.pdf', mimeType: 'application/pdf', buffer: PDF });
  await soumettre(page, '#ajout-document button[type="submit"]');
  verifier((await messages(page)).includes('Document ajouté.'), `document added: ${await messages(page)}`);
  const lien = page.locator('table#documents a', { hasText: 'Contrat_Kone.pdf' });
  verifier(await lien.count() === 1, 'the document is listed under its safe name');
  const [telechargement] = await Promise.all([page.waitForEvent('download'), lien.click()]);
  verifier(telechargement.suggestedFilename() === 'Contrat_Kone.pdf', `download name ${telechargement.suggestedFilename()}`);
  await page.goto(fiche);
  await page.screenshot({ path: join(artefacts, 'employe-fiche.png'), fullPage: true });

  // Found by a search of first name and initial, accents and spaces aside.
  await page.goto(`${serveur.base}/employes`);
  await page.fill('#filtres input[name="q"]', 'aminata k');
  await soumettre(page, '#filtres button[type="submit"]');
  const noms = await page.$$eval('table#employes tbody tr td:nth-child(2)', (l) => l.map((x) => x.textContent.trim()));
  verifier(noms.length === 1 && noms[0] === 'Aminata Koné', `search result: ${noms}`);
  await page.screenshot({ path: join(artefacts, 'employes-liste.png'), fullPage: true });

  // The row actions: a suspension refused without its reason opens again with
  // the detail typed, then goes through; the reactivation follows.
  await page.click('table#employes button[data-action="suspendre"]');
  await page.fill('#formulaire-suspension input[name="motif_suspension_detail"]', 'arrêt de chantier');
  await soumettre(page, '#formulaire-suspension button[type="submit"]');
  verifier((await messages(page)).includes('Choisissez un motif de suspension avant de confirmer.'), 'reason required');
  verifier(await page.isVisible('dialog#suspension'), 'the dialog opens again');
  verifier(await page.inputValue('#formulaire-suspension input[name="motif_suspension_detail"]') === 'arrêt de chantier',
    'the detail is kept');
  verifier(await page.$eval('#formulaire-suspension select[name="categorie_suspension"]',
    (e) => e.classList.contains('champ-erreur')), 'the reason is pointed out');
  await page.selectOption('#formulaire-suspension select[name="categorie_suspension"]', 'Autre');
  await soumettre(page, '#formulaire-suspension button[type="submit"]');
  verifier((await messages(page)).includes('Aminata Koné est suspendu(e) du calcul de paie.'), await messages(page));
  await soumettre(page, 'table#employes tr:has-text("Aminata Koné") button[data-action="reactiver"]');
  verifier((await messages(page)).includes('Aminata Koné est réintégré(e) dans le calcul de paie'), await messages(page));
  console.log('browser employee file test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
