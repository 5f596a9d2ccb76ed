// Bank transfer files and statements through the real pages: an administrator builds a format
// (columns added, moved and deleted), previews and generates a period's file; the reports page
// opens; an employee downloads their own statements from the self-service pages (screenshots kept).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 }, acceptDownloads: true });
  await connecter(page, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-virement');

  const awa = await creerEmploye(page, serveur.base, 'Awa Traoré',
    { salaire: '350000', champs: { numero_compte_bancaire: 'ML-0001' } });
  await creerEmploye(page, serveur.base, 'Moussa Diarra', { salaire: '420000', champs: {} });
  await page.goto(`${serveur.base}/periodes`);
  await soumettre(page, '#nouvelle-periode');
  await page.fill('input[name="mois"]', '2026-08');
  await soumettre(page, '#form-periode button[type="submit"]');
  const detail = page.url();
  verifier(/\/periodes\/\d+$/.test(detail), `on the period page: ${detail}`);

  // A format: created with its three columns, one added, one moved, one deleted.
  await page.goto(`${serveur.base}/parametres/virement-bancaire`);
  await page.fill('#form-creer-format input[name="nom"]', 'Format Banque 1');
  await page.fill('#form-creer-format input[name="nb_decimales_montant"]', '2');
  await soumettre(page, '#form-creer-format button[type="submit"]');
  let m = await messages(page);
  verifier(m.includes('Format « Format Banque 1 » créé avec les 3 colonnes de départ'), `created: ${m}`);
  await page.selectOption('#form-ajouter-colonne select[name="champ"]', 'reference');
  await page.fill('#form-ajouter-colonne input[name="libelle_entete"]', 'Référence');
  await soumettre(page, '#form-ajouter-colonne button[type="submit"]');
  await page.locator('#colonnes tr[data-champ="reference"] input[name="ordre"]').fill('0');
  await soumettre(page, '#colonnes tr[data-champ="reference"] .form-ordre button');
  await soumettre(page, '#colonnes tr[data-champ="numero_compte_bancaire"] .form-supprimer-colonne button');
  const champs = await page.$$eval('#colonnes tbody tr[data-champ]', (l) => l.map((x) => x.dataset.champ));
  verifier(champs.join(',') === 'reference,prenom_nom,montant_net', `columns in order: ${champs}`);
  await page.screenshot({ path: join(artefacts, 'virement-format.png'), fullPage: true });

  // The preview and the file.
  await page.goto(detail);
  await soumettre(page, '#lien-virement-fichier');
  const exclus = await page.textContent('#lignes-exclues');
  verifier(exclus.includes('Numéro de compte bancaire manquant'), `Moussa is excluded: ${exclus}`);
  await page.screenshot({ path: join(artefacts, 'virement-apercu.png'), fullPage: true });
  const [telechargement] = await Promise.all([page.waitForEvent('download'), page.click('#form-generer button')]);
  verifier(telechargement.suggestedFilename() === 'Virement_Format_Banque_1_08-2026.csv', `file name ${telechargement.suggestedFilename()}`);
  const contenu = readFileSync(await telechargement.path());
  verifier(contenu.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'utf-8-sig starts with the byte-order mark');
  const texte = contenu.subarray(3).toString('utf8');
  verifier(texte.startsWith('Référence;Nom et prénoms;Montant net\r\n'), `header: ${texte}`);
  verifier(/^PAIE-082026-\S+;Awa Traoré;\d+,\d\d\r\n$/m.test(texte.split('\r\n')[1] + '\r\n'), `record: ${texte}`);
  verifier(sql('SELECT nb_lignes || \'|\' || nb_exclus FROM bank_file_generations') === '1|1', 'the history row');
  await page.goto(`${serveur.base}/parametres/virement-bancaire`);
  verifier((await page.textContent('#historique')).includes('Virement_Format_Banque_1_08-2026.csv'), 'listed in the history');

  await page.goto(`${serveur.base}/rapports-periodiques`);
  verifier((await page.$$('#periodes tbody tr[data-id]')).length === 1, 'the period on the reports page');
  await page.screenshot({ path: join(artefacts, 'rapports-periodiques.png'), fullPage: true });

  // The employee's own statements, through the account made with the record.
  const contexte = await nav.browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const salarie = await contexte.newPage();
  await connecter(salarie, serveur.base, awa.identifiant, awa.motDePasse, 'Kayes-2026-releve');
  await salarie.goto(`${serveur.base}/mon-releve-its`);
  await salarie.screenshot({ path: join(artefacts, 'mon-releve-its.png'), fullPage: true });
  for (const [lien, nom] of [['#mon-releve-inps', 'Releve_INPS_'], ['#annees a >> text=2026', 'Releve_ITS_']]) {
    const [pdf] = await Promise.all([salarie.waitForEvent('download'), salarie.click(lien)]);
    verifier(pdf.suggestedFilename().startsWith(nom), `statement ${pdf.suggestedFilename()}`);
    const fichier = join(serveur.dataDir, pdf.suggestedFilename());
    writeFileSync(fichier, readFileSync(await pdf.path()));
    const lu = execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' });
    verifier(lu.includes('Awa Traoré'), `the statement names the employee: ${nom}`);
    execFileSync('pdftoppm', ['-r', '60', '-png', '-singlefile', fichier, join(artefacts, `libre-service-${nom}`)]);
  }
  await contexte.close();
  console.log('browser bank transfer test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
