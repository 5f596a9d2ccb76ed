// Bank transfer files and statements through the real pages: an administrator builds a format
// (columns added, moved and deleted), previews and generates a period's file; the reports page
// opens; an employee downloads their own statements from the self-service pages (screenshots kept).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter } from './harnais.mjs';

const dataDir = mkdtempSync(join(tmpdir(), 'solvenar-virement-'));
const base = join(dataDir, 'instance', 'payroll.db');
const sql = (requete) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', base, requete], { encoding: 'utf8' }).trim();

const serveur = await demarrerServeur({ VELMAROSINE_DATA_DIR: dataDir });
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 }, acceptDownloads: true });
  await connecter(page, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-virement');

  for (const [nom, brut, compte] of [['Awa Traoré', '350000', 'ML-0001'], ['Moussa Diarra', '420000', '']]) {
    await page.goto(`${serveur.base}/employes/nouveau`);
    await page.fill('input[name="prenom_nom"]', nom);
    await page.selectOption('select[name="categorie"]', 'Cat 2');
    await page.selectOption('select[name="type_contrat"]', 'CDI');
    await page.fill('input[name="date_embauche"]', '2024-01-08');
    await page.fill('input[name="salaire_brut_contractuel"]', brut);
    await page.fill('input[name="numero_compte_bancaire"]', compte);
    await soumettre(page, '#enregistrer-employe');
  }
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

  // The employee's own statements.
  const emp = sql("SELECT id FROM employees WHERE prenom_nom = 'Awa Traoré'");
  await page.goto(`${serveur.base}/utilisateurs/nouveau`);
  await page.fill('input[name="username"]', 'atraore');
  await page.fill('input[name="nom_complet"]', 'Awa Traoré');
  await page.fill('input[name="password"]', 'Sikasso-2026-releve');
  await page.selectOption('select[name="role"]', 'employe_timesheet');
  await soumettre(page, 'form button[type="submit"]');
  sql(`UPDATE users SET employee_id = NULL WHERE employee_id = ${emp}`);
  sql(`UPDATE users SET employee_id = ${emp} WHERE username = 'atraore'`);
  const contexte = await nav.browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const salarie = await contexte.newPage();
  await connecter(salarie, serveur.base, 'atraore', 'Sikasso-2026-releve', 'Kayes-2026-releve');
  await salarie.goto(`${serveur.base}/mon-releve-its`);
  await salarie.screenshot({ path: join(artefacts, 'mon-releve-its.png'), fullPage: true });
  for (const [lien, nom] of [['#mon-releve-inps', 'Releve_INPS_'], ['#annees a >> text=2026', 'Releve_ITS_']]) {
    const [pdf] = await Promise.all([salarie.waitForEvent('download'), salarie.click(lien)]);
    verifier(pdf.suggestedFilename().startsWith(nom), `statement ${pdf.suggestedFilename()}`);
    const fichier = join(dataDir, pdf.suggestedFilename());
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
  rmSync(dataDir, { recursive: true, force: true });
}
