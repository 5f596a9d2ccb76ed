// The supplier register through the real pages: an administrator creates a supplier, adds a
// contract and proposes bank details; a second administrator approves them from his approvals
// page; a CSV file is imported with one conflict ticked (screenshots kept).
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const admin = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-fourn');
  const second = await creerEmploye(admin, serveur.base, 'Mariam Diarra');
  sql(`UPDATE users SET role = 'admin_validateur' WHERE username = '${second.identifiant}'`);

  // A supplier through the closed creation form.
  await admin.goto(`${serveur.base}/fournisseurs`);
  await admin.click('#creation summary');
  await admin.fill('#creation-fournisseur input[name="nom"]', 'Électro Sahel SARL');
  await admin.fill('#creation-fournisseur input[name="numero_rccm"]', 'MA-BKO-2026-B-0042');
  await admin.fill('#creation-fournisseur input[name="ville"]', 'Bamako');
  await soumettre(admin, '#creation-fournisseur button[type="submit"]');
  verifier((await messages(admin)).includes('Fournisseur « Électro Sahel SARL » créé.'), 'supplier created');
  const fiche = admin.url();

  // A contract ending in 20 days: its alert shows.
  const fin = new Date(Date.now() + 20 * 86400000).toISOString().slice(0, 10);
  await admin.fill('#ajout-contrat input[name="numero"]', 'CT-2026-01');
  await admin.fill('#ajout-contrat input[name="date_debut"]', '2026-01-01');
  await admin.fill('#ajout-contrat input[name="date_fin"]', fin);
  await admin.fill('#ajout-contrat input[name="montant"]', '2 500 000');
  await soumettre(admin, '#ajout-contrat button[type="submit"]');
  verifier((await messages(admin)).includes('Contrat ajouté.'), 'contract added');
  verifier((await admin.textContent('#contrats')).includes('Expire bientôt'), 'contract about to end');

  // Bank details proposed by the first administrator ...
  await admin.fill('#proposition-compte input[name="banque"]', 'Banque de Développement du Mali');
  await admin.fill('#proposition-compte input[name="numero_compte"]', '012345678901');
  await admin.fill('#proposition-compte input[name="iban"]', 'ML13ML0160120102600100668497');
  await admin.check('#proposition-compte input[name="principal"]');
  await soumettre(admin, '#proposition-compte button[type="submit"]');
  verifier((await messages(admin)).includes('Compte bancaire proposé, en attente d\'approbation.'), 'proposed');
  verifier(!(await admin.content()).includes('ML13ML0160120102600100668497'), 'the IBAN shown masked');
  await admin.screenshot({ path: join(artefacts, 'fournisseur-fiche.png'), fullPage: true });
  await admin.goto(`${serveur.base}/fournisseurs/comptes-bancaires/approbations`);
  verifier((await admin.$$('#en-attente form.approuver')).length === 0, 'its author does not decide it');

  // ... approved by the second.
  const mariam = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(mariam, serveur.base, second.identifiant, second.motDePasse, 'Segou-2026-mariam');
  await mariam.goto(`${serveur.base}/fournisseurs/comptes-bancaires/approbations`);
  await mariam.screenshot({ path: join(artefacts, 'fournisseur-comptes-approbations.png'), fullPage: true });
  await soumettre(mariam, '#en-attente form.approuver button[type="submit"]');
  verifier((await messages(mariam)).includes('Compte bancaire approuvé.'), 'approved');
  verifier(sql("SELECT statut FROM fournisseur_comptes_bancaires") === 'approuve', 'the version approved');
  await admin.goto(fiche);
  verifier(await admin.isVisible('#alerte-compte-recent'), 'recent change pointed out');

  // A CSV import: one new supplier, one conflict ticked.
  const csv = '\ufeffRaison sociale;N° RCCM;Ville;Statut\r\n'
    + 'Électro Sahel SARL;MA-BKO-2026-B-0042;Ségou;Actif\r\n'
    + 'Quincaillerie du Fleuve;;Mopti;Actif\r\n'
    + 'Papeterie Inconnue;;Kayes;Archive\r\n';
  const fichier = join(serveur.dataDir, 'fournisseurs.csv');
  writeFileSync(fichier, csv);
  await admin.goto(`${serveur.base}/fournisseurs/import`);
  await admin.setInputFiles('#formulaire-import input[name="fichier"]', fichier);
  await soumettre(admin, '#formulaire-import button[type="submit"]');
  verifier(admin.url().endsWith('/apercu'), `preview: ${admin.url()} ${await messages(admin)}`);
  await admin.check('#lignes tr[data-statut="conflit"] input[name="remplacer"]');
  await admin.screenshot({ path: join(artefacts, 'fournisseurs-import-apercu.png'), fullPage: true });
  await soumettre(admin, '#formulaire-confirmer button[type="submit"]');
  verifier((await messages(admin)).includes('1 créé(s), 1 mis à jour, 0 doublon(s) ignoré(s).'), await messages(admin));
  verifier(sql("SELECT ville FROM fournisseurs WHERE numero_rccm = 'MA-BKO-2026-B-0042'") === 'Ségou', 'replaced');
  await admin.goto(`${serveur.base}/fournisseurs`);
  await admin.screenshot({ path: join(artefacts, 'fournisseurs-liste.png'), fullPage: true });
  console.log('browser supplier register test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
