// A salary budget through the real pages: a version is created, positions are
// generated from staff, a raise hypothesis and a 60/40 funding split are added,
// the multi-year grid, a synthesis and the dashboard are opened, the downloaded
// template is filled in and imported, and the workbook is exported (screenshots
// of each page and the two workbooks kept).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

// Fills the template's example row in as a real position (the standard library's zip, no spreadsheet tool).
function remplirModele(entree, sortie) {
  execFileSync('python3', ['-c', `
import sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(src) as z, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as w:
    for i in z.infolist():
        data = z.read(i.filename)
        if i.filename == "xl/sharedStrings.xml":
            data = data.replace("EXEMPLE Chargé de programme (à supprimer)".encode(), "Chargé de suivi".encode())
        w.writestr(i, data)
`, entree, sortie]);
}

const serveur = await demarrerServeur();
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const page = await nav.browser.newPage({ viewport: { width: 1400, height: 1000 }, acceptDownloads: true });
  await connecter(page, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-budget');
  await creerEmploye(page, serveur.base, 'Mariam Sangaré');
  sqlite(serveur)(`
    INSERT INTO timesheet_projects (code, nom, actif, ordre) VALUES ('UE', 'Union européenne', 1, 1), ('GIZ', 'GIZ', 1, 2);
    INSERT INTO timesheet_project_codes (funder_id, code, nom, actif, ordre, etat_administratif)
      SELECT id, 'EDUC', 'Éducation', 1, 1, 'ACTIF' FROM timesheet_projects WHERE code = 'UE';`);

  // A three-year budget from July 2027.
  await page.goto(`${serveur.base}/budget-salarial/nouveau`);
  await page.fill('#formulaire-budget input[name="nom"]', 'Budget 2027-2030');
  await page.fill('#formulaire-budget input[name="date_debut"]', '2027-07');
  await page.fill('#formulaire-budget input[name="duree_annees"]', '3');
  await soumettre(page, '#formulaire-budget button[type="submit"]');
  verifier((await messages(page)).includes('Budget « Budget 2027-2030 » créé.'), `creation: ${await messages(page)}`);
  const detail = page.url();

  await soumettre(page, '#generer');
  const generes = await messages(page);
  verifier(/\d+ poste\(s\) généré\(s\) depuis les employés actifs\./.test(generes), `generation: ${generes}`);
  verifier((await page.textContent('#postes')).includes('Chargé de programme'), 'the generated position is listed');
  await page.screenshot({ path: join(artefacts, 'budget-detail.png'), fullPage: true });

  // A 4 % raise for every employee in year 1.
  await soumettre(page, '#lien-hypotheses');
  await page.selectOption('#formulaire-hypothese select[name="annee_index"]', '1');
  await page.fill('#formulaire-hypothese input[name="taux_pourcent"]', '4');
  await soumettre(page, '#enregistrer-hypothese');
  verifier((await messages(page)).includes('Hypothèse enregistrée.'), `hypothesis: ${await messages(page)}`);
  verifier((await page.textContent('#apercu')).includes('4.0 %'), 'the preview shows 4 %');
  await page.screenshot({ path: join(artefacts, 'budget-hypotheses.png'), fullPage: true });

  // 60 % to UE (its project narrowed in the list), 40 % to GIZ, for year 1.
  await page.goto(detail);
  await soumettre(page, '#postes .lien-allocations');
  await page.selectOption('#choix-bailleur', { label: 'UE — Union européenne' });
  await page.selectOption('#choix-projet', { label: 'EDUC — Éducation' });
  await page.fill('#formulaire-allocation input[name="pourcentage"]', '60');
  await soumettre(page, '#ajouter-allocation');
  verifier((await page.textContent('body')).includes('non valide'), 'a 60 % year is not valid yet');
  await page.selectOption('#choix-bailleur', { label: 'GIZ — GIZ' });
  const projets = await page.$$eval('#choix-projet option', (o) => o.map((x) => x.textContent).filter((t) => t));
  verifier(projets.length === 0, `GIZ has no project: ${projets}`);
  await page.fill('#formulaire-allocation input[name="pourcentage"]', '40');
  await soumettre(page, '#ajouter-allocation');
  verifier((await page.textContent('body')).includes('100 %'), 'the year totals 100 %');
  await page.screenshot({ path: join(artefacts, 'budget-allocations.png'), fullPage: true });

  // The figures: grid, synthesis by department, dashboard; the totals agree.
  await page.goto(detail);
  await soumettre(page, '#lien-vue');
  const totalGrille = (await page.textContent('#total-general')).trim();
  verifier(totalGrille !== '0', `the grid has a total: ${totalGrille}`);
  await page.screenshot({ path: join(artefacts, 'budget-vue-pluriannuelle.png'), fullPage: true });
  await page.goto(detail);
  await soumettre(page, '#lien-synthese');
  verifier((await page.textContent('body')).includes('Programme'), 'the synthesis groups by department');
  await page.screenshot({ path: join(artefacts, 'budget-synthese.png'), fullPage: true });
  await page.goto(detail);
  await soumettre(page, '#lien-dashboard');
  verifier((await page.textContent('#cout-total')).trim() === totalGrille, 'dashboard and grid agree');
  verifier((await page.textContent('#par-bailleur')).includes('GIZ'), 'the cost by funder lists GIZ');
  verifier((await page.textContent('#alertes')).includes("Aucune hypothèse d'augmentation définie pour l'année 2"),
    'year 2 has no hypothesis');
  await page.screenshot({ path: join(artefacts, 'budget-dashboard.png'), fullPage: true });

  // The template, filled in and imported.
  await page.goto(detail);
  const [modele] = await Promise.all([page.waitForEvent('download'), page.click('#lien-modele')]);
  verifier(modele.suggestedFilename() === 'Modele_import_postes_budget.xlsx', `template: ${modele.suggestedFilename()}`);
  const brut = join(artefacts, 'Modele_import_postes_budget.xlsx');
  const rempli = join(artefacts, 'budget-import-rempli.xlsx');
  await modele.saveAs(brut);
  remplirModele(brut, rempli);
  await page.setInputFiles('#formulaire-import input[name="fichier"]', rempli);
  await soumettre(page, '#importer');
  verifier((await messages(page)).includes('1 poste(s) importé(s) avec succès.'), `import: ${await messages(page)}`);
  verifier((await page.textContent('#postes')).includes('Chargé de suivi'), 'the imported position is listed');

  const [fichier] = await Promise.all([page.waitForEvent('download'), page.click('#lien-export')]);
  verifier(fichier.suggestedFilename() === 'Budget_salarial_Budget 2027-2030.xlsx', `export: ${fichier.suggestedFilename()}`);
  await fichier.saveAs(join(artefacts, 'Budget_salarial_Budget 2027-2030.xlsx'));
  console.log('browser salary budget test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
