/*
 * Brings purchasing into the program through a single Zone value that carries a name and two
 * functions. declarer adds the tables to the list it is given and declares what describes the
 * documents: modules, approval types, circuits, number prefixes and reference labels. installer
 * registers the menu group and the routes on the App.
 */
#include "procurement/zone.h"

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "core/db.h"
#include "core/listes_reference.h"
#include "core/numerotation.h"
#include "core/valeurs_templates.h"
#include "procurement/achats_records.h"
#include "procurement/analyses_offres.h"
#include "procurement/bons_commande.h"
#include "procurement/commandes_receptions_records.h"
#include "procurement/demandes_achat.h"
#include "procurement/demandes_paiement.h"
#include "procurement/receptions.h"
#include "procurement/routes_analyse_offre.h"
#include "procurement/routes_bons_commande.h"
#include "procurement/routes_demandes_achat.h"
#include "procurement/routes_demandes_paiement.h"
#include "procurement/routes_factures.h"
#include "procurement/routes_grilles_evaluation.h"
#include "procurement/routes_reception.h"
#include "procurement/routes_suivi_achats.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  // Appends to the list received, so tables already in it stay.
  t.insert(t.end(),
           {&DemandeAchat::table(), &DemandeAchatLigne::table(), &DemandeAchatLigneImputation::table(),
            &DemandeAchatPieceJointe::table(), &CritereEvaluation::table(), &GrilleEvaluation::table(),
            &GrilleEvaluationCritere::table(), &AnalyseOffre::table(), &OffreFournisseur::table(),
            &NoteCritereOffre::table()});
  t.insert(t.end(),
           {&BonCommande::table(), &BonCommandeAmendement::table(), &BonCommandeLigne::table(),
            &Reception::table(), &ReceptionLigne::table(), &Facture::table(), &DemandePaiement::table()});
  declarer_module(rangs::modules::achats, "achats", "Achats (demandes d'achat)");
  declarer_module(rangs::modules::paiements, "paiements", "Paiements fournisseurs");
  // Each of the five approval types gives its key, its table, and the same statuses and columns.
  // These are plain texts, so renaming a column or a status means changing them here too.
  declarer_type_document_approbation(
      {"demande_achat", "demandes_achat", "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_type_document_approbation(
      {"analyse_offre", "analyses_offres", "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_type_document_approbation(
      {"bon_commande", "bons_commande", "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_type_document_approbation(
      {"reception", "receptions", "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_type_document_approbation({"demande_paiement", "demandes_paiement", "soumis", "approuve",
                                      "decide_le", "decide_le", "cree_par_id"});
  // The archiving function is handed in as an argument, so this is where it is joined to the
  // circuit.
  declarer_circuit_document(circuit_demande_achat(archiver_pdf_officiel_demande));
  declarer_circuit_document(circuit_demande_paiement());
  // Six prefixes for five approval types: an invoice is numbered but has no approval type among
  // those above.
  declarer_prefixe_numero("demande_achat", "DA");
  declarer_prefixe_numero("analyse_offre", "ANA");
  declarer_prefixe_numero("bon_commande", "BC");
  declarer_prefixe_numero("reception", "BR");
  declarer_prefixe_numero("facture", "FAC");
  declarer_prefixe_numero("demande_paiement", "DP");
  declarer_libelle_references("demandes_achat", "des demandes d'achat");
  declarer_libelle_references("demande_achat_lignes", "des lignes de demande d'achat");
  declarer_libelle_references("demande_achat_ligne_imputations",
                              "des imputations de lignes de demande d'achat");
  // With the two circuits declared above, each of the five approval types has one.
  declarer_circuit_document(circuit_bon_commande());
  declarer_circuit_document(circuit_reception());
  declarer_circuit_document(circuit_analyse_offre());
}

void installer(App& app) {
  // Declared ahead of the routes, since enregistrer_routes_suivi_achats adds menu entries under
  // the key achats.
  declarer_groupe_menu({"achats", "Achats", "shopping-cart", 66, {}});
  enregistrer_routes_demandes_achat(app);
  enregistrer_routes_grilles_evaluation(app);
  enregistrer_routes_factures(app);
  enregistrer_routes_demandes_paiement(app);
  enregistrer_routes_bons_commande(app);
  enregistrer_routes_reception(app);
  enregistrer_routes_suivi_achats(app);
  enregistrer_routes_analyse_offre(app);
}
}  // namespace

// Passes the two functions without calling them; whoever holds the Zone decides when they run.
Zone zone_achats() {
  return {"procurement", declarer, installer};
}

}  // namespace solvenar
