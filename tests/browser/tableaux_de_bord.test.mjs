// The administrative dashboards through the real pages: the stock manager sets up an article with
// its alert threshold and an opening stock under it; an administrator opens the supervision page
// from the menu and finds the pair under its threshold and a forced check; the stock manager opens
// its own stock page from the menu and is kept out of the supervision page (screenshots kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const nouvellePage = () => nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });

// Follows the menu's link to a page, as a reader would.
async function parLeMenu(page, chemin) {
  const lien = page.locator(`nav a[href="${chemin}"]`).first();
  verifier((await lien.count()) === 1, `the menu offers ${chemin}`);
  await page.goto(`${serveur.base}${await lien.getAttribute('href')}`);
}

try {
  const admin = await nouvellePage();
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-tableaux');
  await admin.goto(`${serveur.base}/parametres/stocks-referentiels`);
  await admin.fill('#nouveau-magasin input[name="nom"]', 'Magasin de Kayes');
  await soumettre(admin, '#creer-magasin');
  const magasin = sql("SELECT id FROM magasins WHERE nom = 'Magasin de Kayes'");
  verifier(magasin !== '', `warehouse created: ${await messages(admin)}`);
  await admin.goto(`${serveur.base}/utilisateurs/nouveau`);
  await admin.fill('input[name="username"]', 'magasinier');
  await admin.fill('input[name="nom_complet"]', 'Fatoumata Diarra');
  await admin.fill('input[name="password"]', 'Mopti-2026-depart');
  await admin.selectOption('select[name="role"]', 'gestionnaire_stocks');
  await soumettre(admin, 'form button[type="submit"]');

  // The stock manager: an article with a threshold of 10, and 4 of them in the warehouse.
  const gs = await nouvellePage();
  await connecter(gs, serveur.base, 'magasinier', 'Mopti-2026-depart', 'Mopti-2026-tableaux');
  await gs.goto(`${serveur.base}/mon-espace-stocks/catalogue`);
  await gs.fill('#nouvelle-categorie input[name="code"]', 'PAP');
  await gs.fill('#nouvelle-categorie input[name="libelle"]', 'Papeterie');
  await soumettre(gs, '#nouvelle-categorie button[type="submit"]');
  const categorie = sql("SELECT id FROM article_categories WHERE code = 'PAP'");
  await gs.fill('#nouvel-article input[name="designation"]', 'Rame de papier A4');
  await gs.selectOption('#nouvel-article select[name="categorie_id"]', categorie);
  await gs.fill('#nouvel-article input[name="seuil_alerte"]', '10');
  await gs.fill('#nouvel-article input[name="unite_mesure"]', 'rame');
  await soumettre(gs, '#creer-article');
  const article = sql("SELECT id FROM articles WHERE designation = 'Rame de papier A4'");
  verifier(article !== '', `article created: ${await messages(gs)}`);
  await gs.goto(`${serveur.base}/mon-espace-stocks/ajustements`);
  await gs.selectOption('#ajustement select[name="action"]', 'ouverture');
  await gs.selectOption('#ajustement select[name="article_id"]', article);
  await gs.selectOption('#ajustement select[name="magasin_id"]', magasin);
  await gs.fill('#ajustement input[name="quantite"]', '4');
  await gs.fill('#ajustement input[name="motif"]', 'Inventaire de départ');
  await soumettre(gs, '#enregistrer-ajustement');
  verifier((await messages(gs)).includes('Solde initial enregistré.'), `opening stock: ${await messages(gs)}`);

  // A forced check of yesterday, as the invoice pages write it.
  sql("INSERT INTO audit_log (horodatage, username, action, entite, entite_id, details) VALUES "
    + "(strftime('%Y-%m-%d %H:%M:%S', 'now', '-1 day'), 'admin', 'doublon_facture_force', 'facture', '12', "
    + "'Doublon accepté : INV-2026-044')");

  // The administrator's supervision page.
  await admin.goto(`${serveur.base}/`);
  await parLeMenu(admin, '/tableaux-de-bord');
  verifier((await admin.textContent('h1')).includes('Tableaux de bord administratifs'), 'the supervision page');
  for (const section of ['#chiffres-activites', '#chiffres-achats', '#chiffres-stocks', '#chiffres-paiements',
    '#chiffres-audit']) {
    verifier((await admin.locator(section).count()) === 1, `section ${section}`);
  }
  const ligne = admin.locator('#articles-sous-seuil tbody tr', { hasText: 'Rame de papier A4' });
  verifier((await ligne.count()) === 1, 'the pair under its threshold');
  const cellules = (await ligne.locator('td').allTextContents()).map((c) => c.trim());
  verifier(cellules.join('|') === 'Rame de papier A4|Magasin de Kayes|4.00|10.00', `its row: ${cellules.join(' | ')}`);
  verifier((await admin.textContent('#nb-contournements')).trim() === '1', 'one forced check in 90 days');
  verifier((await admin.textContent('#contournements')).includes('Doublon accepté : INV-2026-044'),
    'the forced check is listed');
  verifier((await admin.textContent('#mouvements-recents')).trim() === '1', 'one recent movement');
  await admin.screenshot({ path: join(artefacts, 'tableaux-de-bord-supervision.png'), fullPage: true });

  // The stock manager's own page, and the supervision page out of its reach.
  await gs.goto(`${serveur.base}/mes-sorties-stock`);
  verifier((await gs.locator('nav a[href="/tableaux-de-bord"]').count()) === 0, 'no supervision entry for it');
  await parLeMenu(gs, '/mon-espace-stocks/tableau-de-bord');
  verifier((await gs.locator('#articles-sous-seuil tbody tr', { hasText: 'Rame de papier A4' }).count()) === 1,
    'its page lists the pair');
  verifier((await gs.locator('#chiffres-achats').count()) === 0, 'the stock section only');
  await gs.screenshot({ path: join(artefacts, 'tableaux-de-bord-stocks.png'), fullPage: true });
  await gs.goto(`${serveur.base}/tableaux-de-bord`);
  verifier(gs.url() === `${serveur.base}/mes-sorties-stock`, `sent back to its space: ${gs.url()}`);
  verifier((await messages(gs)).includes('Ce compte n’a accès qu’à l’espace Stocks.')
    || (await messages(gs)).includes("Ce compte n'a accès qu'à l'espace Stocks."), `its message: ${await messages(gs)}`);
  console.log('browser dashboards test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
