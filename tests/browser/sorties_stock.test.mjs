// A stock issue through the real pages: an employee drafts a request, adds a line and submits
// it; the supervisor, then an administrator approve it; the article's stock goes out of the
// warehouse; the employee downloads the request's PDF from its page (screenshots kept).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const admin = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-stock');
  const chef = await creerEmploye(admin, serveur.base, 'Moussa Sangaré');
  const awa = await creerEmploye(admin, serveur.base, 'Awa Coulibaly', { superviseur: 'Moussa Sangaré' });

  // The warehouse and the article with 12 in stock (their own pages come later).
  sql("INSERT INTO magasins (code, nom, actif) VALUES ('M001', 'Magasin central', 1)");
  sql("INSERT INTO articles (code, designation, destination_par_defaut, actif, gestion_par_lot) "
    + "VALUES ('ART-0001', 'Ramette de papier A4', 'magasin', 1, 0)");
  const magasin = sql("SELECT id FROM magasins WHERE code = 'M001'");
  const article = sql("SELECT id FROM articles WHERE code = 'ART-0001'");
  sql(`INSERT INTO stock_mouvements (article_id, magasin_id, type_mouvement, quantite_signee, date_mouvement) `
    + `VALUES (${article}, ${magasin}, 'ouverture_stock', 12, '2026-01-01 08:00:00')`);

  const employe = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(employe, serveur.base, awa.identifiant, awa.motDePasse, 'Sikasso-2026-awa');
  await employe.goto(`${serveur.base}/mes-sorties-stock/nouvelle`);
  await employe.selectOption('#creation-sortie select[name="magasin_id"]', magasin);
  await employe.fill('#creation-sortie textarea[name="motif"]', 'Atelier de formation');
  await soumettre(employe, '#creer');
  verifier((await messages(employe)).includes('Demande de sortie de stock enregistrée en brouillon.'), 'draft saved');
  await employe.selectOption('#ajout-ligne select[name="article_id"]', article);
  await employe.fill('#ajout-ligne input[name="quantite"]', '5');
  await soumettre(employe, '#ajouter-ligne');
  verifier((await messages(employe)).includes('Article ajouté.'), 'line added');
  await soumettre(employe, '#soumettre');
  verifier((await messages(employe)).includes('Demande de sortie de stock soumise pour approbation.'), 'submitted');
  await employe.screenshot({ path: join(artefacts, 'sortie-stock-soumise.png'), fullPage: true });
  const numero = sql("SELECT numero FROM demandes_sortie_stock ORDER BY id DESC LIMIT 1");

  // The supervisor, then the administrator, from their approvals page.
  const superviseur = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecter(superviseur, serveur.base, chef.identifiant, chef.motDePasse, 'Kayes-2026-chef');
  await superviseur.goto(`${serveur.base}/sorties-stock/approbations`);
  await superviseur.screenshot({ path: join(artefacts, 'sortie-stock-approbations.png'), fullPage: true });
  await soumettre(superviseur, '#en-attente form.approuver button[type="submit"]');
  verifier((await messages(superviseur)).includes(`Demande de sortie de stock ${numero} approuvée.`), 'supervisor approved');
  verifier(sql(`SELECT statut FROM demandes_sortie_stock WHERE numero = '${numero}'`) === 'soumis', 'one step left');

  await admin.goto(`${serveur.base}/sorties-stock/approbations`);
  await soumettre(admin, '#en-attente form.approuver button[type="submit"]');
  verifier((await messages(admin)).includes(`Demande de sortie de stock ${numero} approuvée.`), 'administrator approved');
  verifier(sql(`SELECT statut FROM demandes_sortie_stock WHERE numero = '${numero}'`) === 'approuve', 'approved');
  verifier(sql(`SELECT SUM(quantite_signee) FROM stock_mouvements WHERE article_id = ${article}`) === '7.0', 'the stock went out');
  await employe.goto(`${serveur.base}/mes-sorties-stock`);
  await employe.screenshot({ path: join(artefacts, 'sortie-stock-approuvee.png'), fullPage: true });

  // The PDF from the request's page: one page, its title, the chain of both decisions.
  await employe.click(`text=${numero}`);
  const [telechargement] = await Promise.all([employe.waitForEvent('download'), employe.click('#pdf')]);
  verifier(telechargement.suggestedFilename() === `${numero}.pdf`, `file name ${telechargement.suggestedFilename()}`);
  const fichier = join(serveur.dataDir, 'sortie.pdf');
  await telechargement.saveAs(fichier);
  const info = execFileSync('pdfinfo', [fichier], { encoding: 'utf8' });
  verifier(/Pages:\s+1\n/.test(info), 'one page');
  verifier(info.includes(`Sortie de stock - ${numero}`), 'the PDF title');
  const texte = execFileSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  for (const attendu of [`DEMANDE DE SORTIE DE STOCK — ${numero}`, 'Awa Coulibaly', 'Ramette de papier A4', '5.00',
    'Atelier de formation', 'Approuvé']) {
    verifier(texte.includes(attendu), `the PDF shows ${attendu}`);
  }
  execFileSync('pdftoppm', ['-r', '80', '-png', '-singlefile', fichier, join(artefacts, 'sortie-stock-pdf')]);
  console.log('browser stock issue test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
