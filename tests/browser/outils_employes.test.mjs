// The employee tools through the real pages: a net-pay target simulated and
// applied, the import template downloaded, filled and imported with its
// credentials shown once, the organisation chart searched, folded, opened in
// its side panel and exported as the visual PDF, and a bulk assignment
// (screenshots kept).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecterAdministrateur,
  creerEmploye,
} from './harnais.mjs';

// Adds rows to the first sheet of a workbook as inline strings (the template is
// the program's own; Python's standard library rewrites the archive).
function remplirModele(chemin, lignes) {
  const script = `
import sys, json, zipfile, shutil
from xml.sax.saxutils import escape
src, lignes = sys.argv[1], json.loads(sys.argv[2])
dst = src + '.rempli.xlsx'
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == 'xl/worksheets/sheet1.xml':
            xml = data.decode()
            rows = ''
            for i, ligne in enumerate(lignes):
                r = 3 + i
                cells = ''.join('<c r="%s%d" t="inlineStr"><is><t>%s</t></is></c>' % (col, r, escape(v)) for col, v in ligne)
                rows += '<row r="%d">%s</row>' % (r, cells)
            xml = xml.replace('</sheetData>', rows + '</sheetData>')
            data = xml.encode()
        zout.writestr(item, data)
print(dst)
`;
  return execFileSync('python3', ['-c', script, chemin, JSON.stringify(lignes)]).toString().trim();
}

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1400, height: 900 }, acceptDownloads: true });
  await connecterAdministrateur(page, serveur.base);
  await creerEmploye(page, serveur.base, 'Fatoumata Cissé');

  // Net-pay target: simulate, then apply.
  await page.goto(`${serveur.base}/employes`);
  await soumettre(page, 'table#employes a:has-text("Fatoumata Cissé")');
  await soumettre(page, '#lien-simulation-net');
  await page.fill('input[name="net_vise"]', '400 000');
  await soumettre(page, '#simulation-net button[value="simuler"]');
  const brut = (await page.textContent('#brut-propose')).trim();
  verifier(/^\d[\d ]* FCFA$/.test(brut), `a proposed gross: ${brut}`);
  await page.screenshot({ path: join(artefacts, 'simulation-net.png'), fullPage: true });
  await soumettre(page, '#appliquer-simulation');
  verifier(page.url().endsWith('/modifier'), `back to the employee form: ${page.url()}`);
  verifier((await messages(page)).includes('Salaire brut contractuel de Fatoumata Cissé mis à jour à'), await messages(page));

  // Template: download, fill, import; the credentials are shown once.
  await page.goto(`${serveur.base}/employes`);
  await page.click('#import-employes summary');
  const [telechargement] = await Promise.all([page.waitForEvent('download'), page.click('#modele-import')]);
  verifier(telechargement.suggestedFilename() === 'Modele_import_employes.xlsx', telechargement.suggestedFilename());
  const modele = join(artefacts, 'Modele_import_employes.xlsx');
  await telechargement.saveAs(modele);
  const rempli = remplirModele(modele, [
    [['B', 'Bakary Sidibé'], ['C', 'Logisticien'], ['D', 'Programme'], ['F', '15/01/2024'], ['K', 'cat 2'], ['AE', 'Oui']],
    [['B', 'Sans Date'], ['K', 'Cat 2']],
  ]);
  await page.setInputFiles('#import-employes input[type="file"]', rempli);
  await soumettre(page, '#import-employes button[type="submit"]');
  verifier(page.url() === `${serveur.base}/employes/import/resultat`, `result page: ${page.url()}`);
  const texte = await page.textContent('#identifiants-generes');
  verifier(texte.includes('Bakary Sidibé') && texte.includes('b.sidibe'), `credentials shown: ${texte}`);
  verifier((await messages(page)).includes('Ligne 4 (Sans Date) : date d\'embauche manquante ou invalide'), await messages(page));
  await page.screenshot({ path: join(artefacts, 'import-identifiants.png'), fullPage: true });
  await page.goto(`${serveur.base}/employes/import/resultat`);
  verifier((await messages(page)).includes('Aucun résultat à afficher'), 'shown once');

  // Bulk assignment: the imported employee under the first one.
  await page.goto(`${serveur.base}/organigramme/rattachements`);
  const choix = await page.$eval('tr:has-text("Bakary Sidibé") select',
    (s) => [...s.options].find((o) => o.textContent.startsWith('Fatoumata Cissé')).value);
  await page.selectOption('tr:has-text("Bakary Sidibé") select', choix);
  await soumettre(page, '#rattachements button[type="submit"]');
  verifier((await messages(page)).includes('1 rattachement(s) enregistré(s).'), await messages(page));

  // The chart: search, fold, side panel, visual PDF.
  await page.goto(`${serveur.base}/employes/organigramme`);
  await page.fill('#org-recherche', 'sidibe');
  verifier(await page.locator('.carte-org.trouvee').count() === 1, 'one card found');
  await page.fill('#org-recherche', '');
  await page.click('li:has(> .carte-org:has-text("Fatoumata Cissé")) > .carte-org .plier');
  verifier(await page.locator('li.replie').count() === 1, 'a branch folded');
  verifier(!(await page.isVisible('.carte-org:has-text("Bakary Sidibé")')), 'its subordinate hidden');
  await page.click('#org-tout-deplier');
  await page.click('.carte-org:has-text("Bakary Sidibé") .nom');
  await page.waitForSelector('#panneau.ouvert');
  verifier((await page.textContent('#panneau-nom')).includes('Bakary Sidibé'), 'the side panel');
  await page.screenshot({ path: join(artefacts, 'organigramme.png'), fullPage: true });
  const [pdf] = await Promise.all([page.waitForEvent('download'), page.click('#org-export-visuel')]);
  verifier(/^Organigramme_\d{4}-\d{2}-\d{2}\.pdf$/.test(pdf.suggestedFilename()), pdf.suggestedFilename());
  const chemin = join(artefacts, 'organigramme-visuel.pdf');
  await pdf.saveAs(chemin);
  verifier(readFileSync(chemin).subarray(0, 5).toString() === '%PDF-', 'a PDF');
  const texteRendu = execFileSync('pdftotext', [chemin, '-']).toString();
  verifier(texteRendu.includes('Bakary Sidibé') && texteRendu.includes('Fatoumata Cissé'), texteRendu);
  console.log('browser employee tools test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
