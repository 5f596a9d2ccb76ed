// The traceability tree through the real pages: over an activity's chain (seeded, as its pages are
// other parts'), an administrator opens the tree of a payment request, sees the chain from the
// activity down with the requested document marked, and follows the order's node to its page
// (screenshots kept).
import { join } from 'node:path';
import {
  demarrerServeur, lancerNavigateur, dossierArtefacts, verifier, connecterAdministrateur, creerEmploye, sqlite,
} from './harnais.mjs';

const serveur = await demarrerServeur();
const sql = sqlite(serveur);
const nav = await lancerNavigateur();
const artefacts = dossierArtefacts();
try {
  const admin = await nav.browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await connecterAdministrateur(admin, serveur.base);
  await creerEmploye(admin, serveur.base, 'Fatoumata Keïta');
  const emp = "(SELECT id FROM employees WHERE prenom_nom = 'Fatoumata Keïta')";

  sql("INSERT INTO activite_types (code, libelle, actif, ordre) VALUES ('ATL', 'Atelier', 1, 0)");
  sql("INSERT INTO activites (numero, type_id, titre, date_debut, date_fin, responsable_id, statut, "
    + "workflow_cycle_actuel) VALUES ('ACT-2026-0001', (SELECT id FROM activite_types WHERE code = 'ATL'), "
    + `'Atelier régional de Ségou', '2026-03-02', '2026-03-06', ${emp}, 'approuve', 1)`);
  const act = "(SELECT id FROM activites WHERE numero = 'ACT-2026-0001')";
  sql("INSERT INTO mission_orders (employee_id, destination, motif, date_debut, date_fin, statut, activite_id) "
    + `VALUES (${emp}, 'Ségou', 'Animation de l''atelier', '2026-03-01', '2026-03-07', 'approuve_autorite', ${act})`);
  sql("INSERT INTO avances_mission (numero, mission_order_id, montant_demande, montant_monnaie_locale, statut, "
    + "workflow_cycle_actuel) VALUES ('AVM-2026-0001', (SELECT id FROM mission_orders), 1250000, 1250000, "
    + "'decaisse', 1)");
  sql("INSERT INTO fournisseurs (nom, statut, actif, date_reference_paiement, date_creation) "
    + "VALUES ('Imprimerie du Niger SARL', 'actif', 1, 'date_facture', date('now'))");
  sql("INSERT INTO demandes_achat (numero, demandeur_id, date_demande, priorite, statut, workflow_cycle_actuel, "
    + `activite_id, justification) VALUES ('DA-2026-0001', ${emp}, '2026-02-20', 'Normale', 'approuve', 1, ${act}, `
    + "'Supports de l''atelier')");
  sql("INSERT INTO bons_commande (numero, demande_achat_id, fournisseur_id, date_commande, statut, "
    + "workflow_cycle_actuel, cloture_avec_reliquat, receptionne_complet) VALUES ('BC-2026-0001', "
    + "(SELECT id FROM demandes_achat), (SELECT id FROM fournisseurs), '2026-02-24', 'approuve', 1, 0, 1)");
  sql("INSERT INTO receptions (numero, bon_commande_id, date_reception, statut, workflow_cycle_actuel) "
    + "VALUES ('BR-2026-0001', (SELECT id FROM bons_commande), '2026-02-27', 'approuve', 1)");
  sql("INSERT INTO factures (numero, numero_facture_fournisseur, bon_commande_id, date_facture, "
    + "date_reception_facture, montant, montant_engage, statut) VALUES ('FAC-2026-0001', 'IN-118', "
    + "(SELECT id FROM bons_commande), '2026-02-28', '2026-03-01', 999.6, 0, 'enregistree')");
  sql("INSERT INTO demandes_paiement (numero, facture_id, demandeur_id, montant_demande, date_demande, "
    + "checklist_bc_conforme, checklist_reception_conforme, checklist_facture_verifiee, "
    + "checklist_montants_concordants, checklist_aucun_doublon, declaration_signee, statut, workflow_cycle_actuel) "
    + `VALUES ('DP-2026-0001', (SELECT id FROM factures), ${emp}, 999.6, '2026-03-02', 1, 1, 1, 1, 1, 1, 'soumis', 1)`);
  const dp = sql('SELECT id FROM demandes_paiement');
  const bc = sql('SELECT id FROM bons_commande');

  const reponse = await admin.goto(`${serveur.base}/tracabilite/demande_paiement/${dp}`);
  verifier(reponse.status() === 200, `tree page: ${reponse.status()}`);
  const types = await admin.$$eval('#arbre li.noeud-tracabilite', (l) => l.map((n) => n.dataset.type));
  verifier(JSON.stringify(types) === JSON.stringify(['activite', 'mission', 'avance_mission', 'demande_achat',
    'bon_commande', 'reception', 'facture', 'demande_paiement']), `nodes in chain order: ${types}`);
  verifier((await admin.textContent('#arbre')).includes('1 250 000'), 'the advance in grouped whole units');
  verifier((await admin.textContent('#arbre')).includes('Ségou (01/03/2026)'), 'the mission and its start');
  const courant = await admin.textContent('li.noeud-tracabilite.courant > .carte-tracabilite');
  verifier(courant.includes('DP-2026-0001') && courant.includes('1 000'), `requested node marked: ${courant}`);
  // The order's node sits two levels under the activity.
  const profondeur = await admin.$eval('li[data-type="bon_commande"]', (n) => {
    let p = 0;
    for (let e = n.parentElement; e && e.id !== 'arbre'; e = e.parentElement) if (e.tagName === 'UL') p += 1;
    return p;
  });
  verifier(profondeur === 2, `order nested under its request: ${profondeur}`);
  await admin.screenshot({ path: join(artefacts, 'tracabilite-demande-paiement.png'), fullPage: true });

  await Promise.all([admin.waitForNavigation(), admin.click('li[data-type="bon_commande"] > .carte-tracabilite a')]);
  verifier(admin.url() === `${serveur.base}/bons-commande/bon-commande/${bc}`, `order page: ${admin.url()}`);
  verifier((await admin.textContent('h1')).includes('BC-2026-0001'), 'the order page shows its number');
  await admin.screenshot({ path: join(artefacts, 'tracabilite-bon-commande.png'), fullPage: true });
} finally {
  await nav.fermer();
  serveur.arreter();
}
