// Stock transfers and inventories through the real pages: a stock manager moves paper from one
// warehouse to another, an administrator approves, the stock manager follows the shipment to
// "Clôturé"; then the stock manager counts a warehouse, justifies a gap, a second person verifies
// it and the administrator approves, the ledger ending at what was counted (screenshots kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, messages, soumettre, connecter, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
const vue = { viewport: { width: 1280, height: 1000 } };
try {
  const admin = await nav.browser.newPage(vue);
  await connecter(admin, serveur.base, 'admin', 'Tuskolev8137?Zw', 'Bamako-2026-stock');
  const fatou = await creerEmploye(admin, serveur.base, 'Fatou Diarra');
  sql(`UPDATE users SET role = 'gestionnaire_stocks' WHERE username = '${fatou.identifiant}'`);

  // Two warehouses and an article with 20 in the first (their own pages come later).
  sql("INSERT INTO magasins (code, nom, actif) VALUES ('M001', 'Magasin central', 1)");
  sql("INSERT INTO magasins (code, nom, actif) VALUES ('M002', 'Dépôt de Ségou', 1)");
  sql("INSERT INTO articles (code, designation, destination_par_defaut, actif, gestion_par_lot) "
    + "VALUES ('ART-0001', 'Ramette de papier A4', 'magasin', 1, 0)");
  const central = sql("SELECT id FROM magasins WHERE code = 'M001'");
  const segou = sql("SELECT id FROM magasins WHERE code = 'M002'");
  const article = sql("SELECT id FROM articles WHERE code = 'ART-0001'");
  sql(`INSERT INTO stock_mouvements (article_id, magasin_id, type_mouvement, quantite_signee, date_mouvement) `
    + `VALUES (${article}, ${central}, 'ouverture_stock', 20, '2026-01-01 08:00:00')`);
  const solde = (magasin) => sql(
    `SELECT SUM(quantite_signee) FROM stock_mouvements WHERE article_id = ${article} AND magasin_id = ${magasin}`);

  // The stock manager drafts the transfer, adds a line and submits it.
  const gestion = await nav.browser.newPage(vue);
  await connecter(gestion, serveur.base, fatou.identifiant, fatou.motDePasse, 'Segou-2026-fatou');
  await gestion.goto(`${serveur.base}/mes-transferts-stock/nouveau`);
  await gestion.selectOption('#creation-transfert select[name="magasin_source_id"]', central);
  await gestion.selectOption('#creation-transfert select[name="magasin_destination_id"]', segou);
  await gestion.fill('#creation-transfert textarea[name="motif"]', 'Rentrée du bureau de Ségou');
  await soumettre(gestion, '#creer');
  verifier((await messages(gestion)).includes('Transfert de stock enregistré en brouillon.'), 'transfer drafted');
  await gestion.selectOption('#ajout-ligne select[name="article_id"]', article);
  await gestion.fill('#ajout-ligne input[name="quantite"]', '8');
  await soumettre(gestion, '#ajouter-ligne');
  verifier((await messages(gestion)).includes('Article ajouté.'), 'line added');
  await soumettre(gestion, '#soumettre');
  verifier((await messages(gestion)).includes('Transfert de stock soumis pour approbation.'), 'transfer submitted');
  await gestion.screenshot({ path: join(artefacts, 'transfert-stock-soumis.png'), fullPage: true });
  const numero = sql('SELECT numero FROM transferts_stock ORDER BY id DESC LIMIT 1');

  await admin.goto(`${serveur.base}/transferts-stock/approbations`);
  await admin.screenshot({ path: join(artefacts, 'transfert-stock-approbations.png'), fullPage: true });
  await soumettre(admin, '#en-attente form.approuver button[type="submit"]');
  verifier((await messages(admin)).includes(`Transfert de stock ${numero} approuvé.`), 'transfer approved');
  verifier(solde(central) === '12.0' && solde(segou) === '8.0', `the stock moved: ${solde(central)} ${solde(segou)}`);

  // The shipment followed step by step from the transfer's page.
  await gestion.goto(`${serveur.base}/mes-transferts-stock`);
  await gestion.click(`text=${numero}`);
  for (const etape of ['Expédié', 'En transit', 'Reçu', 'Clôturé']) {
    await soumettre(gestion, '#avancer');
    verifier((await messages(gestion)).includes('Statut logistique mis à jour.'), `moved to ${etape}`);
    verifier((await gestion.textContent('#logistique')).trim() === etape, `logistics shows ${etape}`);
  }
  verifier(await gestion.$('#avancer') === null, 'no step after the last one');
  await gestion.screenshot({ path: join(artefacts, 'transfert-stock-cloture.png'), fullPage: true });

  // The stock manager counts the central warehouse: 11 found where the ledger says 12.
  await gestion.goto(`${serveur.base}/mes-inventaires/nouveau`);
  await gestion.selectOption('#creation-inventaire select[name="magasin_id"]', central);
  await soumettre(gestion, '#creer');
  verifier((await messages(gestion)).includes('Inventaire enregistré en brouillon.'), 'inventory drafted');
  await gestion.selectOption('#ajout-ligne select[name="article_id"]', article);
  await soumettre(gestion, '#ajouter-ligne');
  await gestion.fill('#lignes form.compter input[name="quantite_comptee"]', '11');
  await soumettre(gestion, '#lignes form.compter button[type="submit"]');
  verifier((await messages(gestion)).includes('Comptage enregistré.'), 'count saved');
  await soumettre(gestion, '#soumettre');
  verifier((await messages(gestion)).includes("L'écart constaté sur « Ramette de papier A4 » doit être justifié avant soumission."),
    'a gap must be justified first');
  await gestion.fill('#lignes form.compter input[name="justification_ecart"]', 'Ramette abîmée par l’humidité');
  await soumettre(gestion, '#lignes form.compter button[type="submit"]');
  verifier(await gestion.$('#lignes form.verifier') === null, 'the preparer is offered no verification');
  const inventaire = sql('SELECT id FROM inventaires ORDER BY id DESC LIMIT 1');
  const numeroInventaire = sql(`SELECT numero FROM inventaires WHERE id = ${inventaire}`);

  // The administrator, a second person, verifies the gap; the preparer submits; the administrator approves.
  await admin.goto(`${serveur.base}/mes-inventaires/inventaire/${inventaire}`);
  await soumettre(admin, '#lignes form.verifier button[type="submit"]');
  verifier((await messages(admin)).includes('Comptage vérifié.'), 'count verified');
  await admin.screenshot({ path: join(artefacts, 'inventaire-verifie.png'), fullPage: true });
  await gestion.goto(`${serveur.base}/mes-inventaires/inventaire/${inventaire}`);
  await soumettre(gestion, '#soumettre');
  verifier((await messages(gestion)).includes('Inventaire soumis pour validation.'), 'inventory submitted');
  await admin.goto(`${serveur.base}/inventaires/approbations`);
  await soumettre(admin, '#en-attente form.approuver button[type="submit"]');
  verifier((await messages(admin)).includes(`Inventaire ${numeroInventaire} approuvé.`), 'inventory approved');
  verifier(solde(central) === '11.0', `the warehouse holds what was counted: ${solde(central)}`);
  await admin.goto(`${serveur.base}/mes-inventaires/inventaire/${inventaire}`);
  await admin.screenshot({ path: join(artefacts, 'inventaire-approuve.png'), fullPage: true });
  console.log('browser stock transfer and inventory test passed');
} finally {
  await nav.fermer();
  serveur.arreter();
}
