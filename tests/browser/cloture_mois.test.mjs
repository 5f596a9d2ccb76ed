// Closing a month through the real pages: the variable items template downloaded,
// filled in and sent back, the preparer's validation and the close, then the next month
// compared with it (page, workbook and PDF), the provisions page and the home
// dashboard (screenshots kept).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre,
  connecterAdministrateur, creerEmploye } from './harnais.mjs';

// Fills the template's first two rows (the standard library's zip, no spreadsheet
// tool): absence days and a one-off bonus on the first, overtime on the second.
function remplirModele(entree, sortie) {
  execFileSync('python3', ['-c', `
import re, sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
valeurs = {"C2": "2", "F2": "50000", "E3": "4"}
def remplir(m):
    return m.group(1) + "<v>" + valeurs[m.group(2)] + "</v>"
with zipfile.ZipFile(src) as z, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as w:
    for i in z.infolist():
        data = z.read(i.filename)
        if i.filename.startswith("xl/worksheets/sheet"):
            texte, n = re.subn(r'(<c r="(C2|F2|E3)"[^>]*>)<v>[^<]*</v>', remplir, data.decode())
            assert n == 3, n
            data = texte.encode()
        w.writestr(i, data)
`, entree, sortie]);
}

// The number stored in a cell of a downloaded template.
function valeurCellule(fichier, cellule) {
  return execFileSync('python3', ['-c', `
import re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    feuille = [n for n in z.namelist() if n.startswith("xl/worksheets/sheet")][0]
    m = re.search(r'<c r="' + sys.argv[2] + r'"[^>]*><v>([^<]*)</v>', z.read(feuille).decode())
    print(m.group(1) if m else "")
`, fichier, cellule]).toString().trim();
}

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  page.on('dialog', (d) => d.accept());
  await connecterAdministrateur(page, serveur.base);

  for (const [nom, salaire] of [['Fanta Keita', '300000'], ['Ibrahim Coulibaly', '450000']]) {
    await creerEmploye(page, serveur.base, nom, { salaire, champs: {} });
  }
  await page.goto(`${serveur.base}/periodes/nouvelle`);
  await page.fill('input[name="mois"]', '2027-01');
  await soumettre(page, '#form-periode button[type="submit"]');
  const detail = page.url();
  verifier(/\/periodes\/\d+$/.test(detail), `on the detail page: ${detail}`);

  // The template, downloaded, filled in and sent back; downloaded again, it
  // carries the values entered.
  const [telechargement] = await Promise.all([page.waitForEvent('download'), page.click('#modele-variables')]);
  verifier(telechargement.suggestedFilename() === 'Modele_variables_01-2027.xlsx',
    `template name: ${telechargement.suggestedFilename()}`);
  const modele = join(artefacts, 'Modele_variables_01-2027.xlsx');
  await telechargement.saveAs(modele);
  const rempli = join(artefacts, 'Modele_variables_01-2027_rempli.xlsx');
  remplirModele(modele, rempli);
  await page.setInputFiles('#form-import-variables input[name="fichier"]', rempli);
  await soumettre(page, '#form-import-variables button[type="submit"]');
  let m = await messages(page);
  verifier(m.includes('2 ligne(s) mise(s) à jour depuis le fichier importé'), `import: ${m}`);
  const [relu] = await Promise.all([page.waitForEvent('download'), page.click('#modele-variables')]);
  const apres = join(artefacts, 'Modele_variables_01-2027_apres_import.xlsx');
  await relu.saveAs(apres);
  for (const [cellule, attendu] of [['C2', '2'], ['F2', '50000'], ['E3', '4']])
    verifier(valeurCellule(apres, cellule) === attendu, `${cellule} after the import: ${valeurCellule(apres, cellule)}`);

  // Validation, then the close.
  await soumettre(page, '#form-valider-preparateur button[type="submit"]');
  m = await messages(page);
  verifier(m.includes('Période validée par le préparateur. En attente de validation finale.'), `validation: ${m}`);
  await soumettre(page, '#form-cloturer button[type="submit"]');
  m = await messages(page);
  verifier(m.includes('Période clôturée et archivée.'), `close: ${m}`);
  await page.screenshot({ path: join(artefacts, 'cloture-periode.png'), fullPage: true });

  // February, compared with January.
  await page.goto(`${serveur.base}/periodes/nouvelle`);
  await page.fill('input[name="mois"]', '2027-02');
  await soumettre(page, '#form-periode button[type="submit"]');
  await page.click('#lien-variance');
  await page.waitForSelector('#variance-detail');
  const variance = await page.textContent('#variance-detail');
  verifier(variance.includes('Fanta Keita') && variance.includes('Ibrahim Coulibaly'), `variance: ${variance}`);
  await page.screenshot({ path: join(artefacts, 'variance.png'), fullPage: true });
  for (const [id, type, nom] of [['#export-variance-excel', 'spreadsheetml', 'Controle_variation_01-2027_vs_02-2027.xlsx'],
    ['#export-variance-pdf', 'application/pdf', 'Controle_variation_01-2027_vs_02-2027.pdf']]) {
    const url = await page.getAttribute(id, 'href');
    const r = await page.request.get(`${serveur.base}${url}`);
    verifier(r.status() === 200, `${id}: ${r.status()}`);
    verifier((r.headers()['content-type'] || '').includes(type), `${id}: ${r.headers()['content-type']}`);
    writeFileSync(join(artefacts, nom), await r.body());
  }

  // Provisions: February previewed, January stored.
  await page.goto(`${serveur.base}/provisions`);
  verifier(await page.isVisible('#apercu'), 'the open month is previewed');
  await page.screenshot({ path: join(artefacts, 'provisions-apercu.png'), fullPage: true });
  await page.goto(`${serveur.base}/provisions?annee=2027&mois=1`);
  const stockees = await page.textContent('#provisions');
  verifier(stockees.includes('Départ à la retraite') && !(await page.isVisible('#apercu')), `stored rows: ${stockees}`);
  await page.screenshot({ path: join(artefacts, 'provisions.png'), fullPage: true });

  await page.goto(`${serveur.base}/`);
  verifier((await page.textContent('#nb-employes')).trim() === '2', 'two active employees');
  verifier(await page.isVisible('#chiffres-paie'), 'payroll figures for the administrator');
  await page.screenshot({ path: join(artefacts, 'tableau-de-bord.png'), fullPage: true });
} finally {
  await nav.fermer();
  serveur.arreter();
}
