// The stock manager's side through the real pages: the manager creates a category and an article
// with its alert threshold and posts its opening stock; an employee asks for part of it, the
// supervisor then an administrator approve; the employee downloads the PDF; the alert report
// then shows the article in its warehouse below its threshold (screenshots kept).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const nouvellePage = () => nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
try {
  const admin = await nouvellePage();
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-stocks');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const awa = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });

  // The warehouse, kept by the administrator; the stock manager's account.
  await admin.goto(`${serveur.base}/parametres/stocks-referentiels`);
  await admin.fill('#nouveau-magasin input[name="nom"]', 'Magasin de Ségou');
  await soumettre(admin, '#creer-magasin');
  const magasin = sql("SELECT id FROM magasins WHERE nom = 'Magasin de Ségou'");
  verifier(magasin !== '', `warehouse created: ${await messages(admin)}`);
  await admin.goto(`${serveur.base}/utilisateurs/nouveau`);
  await admin.fill('input[name="username"]', 'magasinier');
  await admin.fill('input[name="nom_complet"]', 'Fatoumata Diarra');
  await admin.fill('input[name="password"]', 'Mopti-2026-depart');
  await admin.selectOption('select[name="role"]', 'gestionnaire_stocks');
  await soumettre(admin, 'form button[type="submit"]');
  verifier(sql("SELECT role FROM users WHERE username = 'magasinier'") === 'gestionnaire_stocks', 'stock manager account');

  // The stock manager: a category, then the article with an alert threshold of 10.
  const gs = await nouvellePage();
  await connecter(gs, serveur.base, 'magasinier', 'Mopti-2026-depart', 'Mopti-2026-stocks');
  await gs.goto(`${serveur.base}/mon-espace-stocks/catalogue`);
  await gs.fill('#nouvelle-categorie input[name="code"]', 'FOURN');
  await gs.fill('#nouvelle-categorie input[name="libelle"]', 'Fournitures');
  await soumettre(gs, '#nouvelle-categorie button[type="submit"]');
  const categorie = sql("SELECT id FROM article_categories WHERE code = 'FOURN'");
  verifier(categorie !== '', `category created: ${await messages(gs)}`);
  await gs.fill('#nouvel-article input[name="designation"]', 'Cartouche d’encre noire');
  await gs.selectOption('#nouvel-article select[name="categorie_id"]', categorie);
  await gs.fill('#nouvel-article input[name="seuil_alerte"]', '10');
  await gs.fill('#nouvel-article input[name="unite_mesure"]', 'pièce');
  await soumettre(gs, '#creer-article');
  const article = sql("SELECT id FROM articles WHERE designation = 'Cartouche d’encre noire'");
  verifier(article !== '', `article created: ${await messages(gs)}`);
  verifier((await gs.locator('#liste-articles tbody tr', { hasText: 'Cartouche d’encre noire' }).count()) === 1,
    'the article is listed');
  await gs.screenshot({ path: join(artefacts, 'stocks-catalogue.png'), fullPage: true });

  // Its opening stock: 12 in the warehouse.
  await gs.goto(`${serveur.base}/mon-espace-stocks/ajustements`);
  await gs.selectOption('#ajustement select[name="action"]', 'ouverture');
  await gs.selectOption('#ajustement select[name="article_id"]', article);
  await gs.selectOption('#ajustement select[name="magasin_id"]', magasin);
  await gs.fill('#ajustement input[name="quantite"]', '12');
  await gs.fill('#ajustement input[name="motif"]', 'Inventaire de départ');
  await soumettre(gs, '#enregistrer-ajustement');
  verifier((await messages(gs)).includes('Solde initial enregistré.'), `opening stock: ${await messages(gs)}`);
  verifier((await gs.textContent('#historique-ajustements')).includes('Inventaire de départ'), 'the post is listed');
  await gs.screenshot({ path: join(artefacts, 'stocks-solde-initial.png'), fullPage: true });

  // Before any issue the pair is above its threshold: no alert for it.
  await gs.goto(`${serveur.base}/rapports/stocks/alertes`);
  verifier(!(await gs.textContent('#alertes')).includes('Cartouche'), 'no alert at 12');

  // The employee asks for 5 of them.
  const employe = await nouvellePage();
  await connecter(employe, serveur.base, awa.identifiant, awa.motDePasse, 'Sikasso-2026-awa');
  await employe.goto(`${serveur.base}/mes-sorties-stock/nouvelle`);
  await employe.selectOption('#creation-sortie select[name="magasin_id"]', magasin);
  await employe.fill('#creation-sortie textarea[name="motif"]', 'Imprimante du service paie');
  await soumettre(employe, '#creer');
  await employe.selectOption('#ajout-ligne select[name="article_id"]', article);
  await employe.fill('#ajout-ligne input[name="quantite"]', '5');
  await soumettre(employe, '#ajouter-ligne');
  verifier((await messages(employe)).includes('Article ajouté.'), `line added: ${await messages(employe)}`);
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Demande de sortie de stock soumise pour approbation.'), 'submitted');
  const numero = sql('SELECT numero FROM demandes_sortie_stock ORDER BY id DESC LIMIT 1');

  // Two approvers decide: the supervisor, then the administrator.
  const superviseur = await nouvellePage();
  await connecter(superviseur, serveur.base, chef.identifiant, chef.motDePasse, 'Kayes-2026-chef');
  for (const [page, qui] of [[superviseur, 'supervisor'], [admin, 'administrator']]) {
    await page.goto(`${serveur.base}/sorties-stock/approbations`);
    await soumettre(page, '#en-attente form.approuver button[type="submit"]');
    verifier((await messages(page)).includes(`Demande de sortie de stock ${numero} approuvée.`), `${qui} approved`);
  }
  verifier(sql(`SELECT statut FROM demandes_sortie_stock WHERE numero = '${numero}'`) === 'approuve', 'approved');

  // The PDF from the request's page.
  await employe.goto(`${serveur.base}/mes-sorties-stock`);
  await employe.click(`text=${numero}`);
  const [telechargement] = await Promise.all([employe.waitForEvent('download'), employe.click('#pdf')]);
  verifier(telechargement.suggestedFilename() === `${numero}.pdf`, `file name ${telechargement.suggestedFilename()}`);
  const fichier = join(serveur.dataDir, 'sortie.pdf');
  await telechargement.saveAs(fichier);
  verifier(/Pages:\s+1\n/.test(execFileSync('pdfinfo', [fichier], { encoding: 'utf8' })), 'one page');
  const texte = execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  for (const attendu of [numero, 'Cartouche d’encre noire', 'Magasin de Ségou', '5.00', 'Imprimante du service paie']) {
    verifier(texte.includes(attendu), `the PDF shows ${attendu}`);
  }
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichier, join(artefacts, 'stocks-sortie-pdf')]);

  // 7 left, under the threshold of 10: the alert report shows the pair.
  await gs.goto(`${serveur.base}/rapports/stocks/alertes`);
  const ligne = gs.locator('#alertes tbody tr', { hasText: 'Cartouche d’encre noire' });
  verifier((await ligne.count()) === 1, 'one alert row for the article');
  const cellules = (await ligne.locator('td').allTextContents()).map((c) => c.trim());
  verifier(cellules[1].includes('Magasin de Ségou'), `its warehouse: ${cellules[1]}`);
  verifier(cellules[2] === '7.00' && Number(cellules[3]) === 10, `balance and threshold: ${cellules.join(' | ')}`);
  verifier((await ligne.locator('[data-code="sous_stock"]').count()) === 1, `under its threshold: ${cellules[6]}`);
  await gs.screenshot({ path: join(artefacts, 'stocks-alertes.png'), fullPage: true });
  console.log('browser stock manager test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
