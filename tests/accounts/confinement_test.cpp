// The pages a confined role may reach and the pages of the administrative
// platform, as every area declares them where it registers its routes: for each
// page of the assembled application, the declaration agrees with the fixed
// lists. A page added later without its declaration fails here; every menu
// icon is one the interface draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "application.h"
#include "core/http.h"
#include "core/noyau.h"
#include "core/valeurs_templates.h"

using namespace solvenar;

namespace {
// Endpoint names, not URLs, compared letter for letter. The agreement is checked both ways: a
// listed page must be declared open to employe_timesheet, and a page that is not listed must be
// closed to it. Renaming a route therefore means renaming its entry here, or the new name is
// expected closed while its declaration says open. The order has no effect on the tests, which
// search the list from start to end.
const std::vector<std::string> EMPLOYE_TIMESHEET = {
    "activite_annuler",
    "activite_approuver",
    "activite_budget_holder_approuver",
    "activite_budget_holder_rejeter",
    "activite_budget_ligne_ajouter",
    "activite_budget_ligne_dupliquer",
    "activite_budget_ligne_modifier",
    "activite_budget_ligne_supprimer",
    "activite_budget_pdf",
    "activite_creer",
    "activite_detail",
    "activite_enregistrer",
    "activite_nouvelle",
    "activite_participant_ajouter",
    "activite_participant_externe_ajouter",
    "activite_participant_externe_supprimer",
    "activite_participant_supprimer",
    "activite_piece_jointe_ajouter",
    "activite_piece_jointe_telecharger",
    "activite_rejeter",
    "activite_soumettre",
    "activite_tdr_pdf",
    "activites_approbations",
    "aide_view",
    "analyse_offre_approuver",
    "analyse_offre_creer",
    "analyse_offre_detail",
    "analyse_offre_pv_pdf",
    "analyse_offre_rejeter",
    "analyse_offre_soumettre",
    "analyses_offres_approbations",
    "avance_mission_annuler",
    "avance_mission_approuver",
    "avance_mission_creer",
    "avance_mission_detail",
    "avance_mission_enregistrer",
    "avance_mission_nouvelle",
    "avance_mission_recu_pdf",
    "avance_mission_rejeter",
    "avance_mission_soumettre",
    "avance_pret_approuver",
    "avance_pret_demander",
    "avance_pret_rejeter",
    "avances_mission_approbations",
    "avances_pret_approbations",
    "bon_commande_amender",
    "bon_commande_annuler",
    "bon_commande_approuver",
    "bon_commande_cloturer",
    "bon_commande_creer",
    "bon_commande_detail",
    "bon_commande_enregistrer",
    "bon_commande_ligne_ajouter",
    "bon_commande_ligne_supprimer",
    "bon_commande_pdf",
    "bon_commande_rejeter",
    "bon_commande_soumettre",
    "bons_commande_approbations",
    "changer_langue",
    "changer_mdp",
    "conge_annulation_approuver",
    "conge_annulation_rejeter",
    "conge_approuver",
    "conge_delegation_creer",
    "conge_delegation_desactiver",
    "conge_demande_annuler",
    "conge_demande_creer",
    "conge_demande_detail",
    "conge_demande_enregistrer",
    "conge_demande_nouvelle",
    "conge_demande_soumettre",
    "conge_justificatif_ajouter",
    "conge_justificatif_telecharger",
    "conge_rejeter",
    "conges_approbations",
    "conges_calendrier",
    "conges_delegations",
    "demande_achat_annuler",
    "demande_achat_approuver",
    "demande_achat_budget_holder_approuver",
    "demande_achat_budget_holder_rejeter",
    "demande_achat_creer",
    "demande_achat_detail",
    "demande_achat_enregistrer",
    "demande_achat_ligne_ajouter",
    "demande_achat_ligne_imputation_ajouter",
    "demande_achat_ligne_imputation_supprimer",
    "demande_achat_ligne_modifier",
    "demande_achat_ligne_supprimer",
    "demande_achat_nouvelle",
    "demande_achat_pdf",
    "demande_achat_pdf_officiel",
    "demande_achat_piece_jointe_ajouter",
    "demande_achat_piece_jointe_telecharger",
    "demande_achat_rejeter",
    "demande_achat_soumettre",
    "demande_paiement_annuler",
    "demande_paiement_approuver",
    "demande_paiement_creer",
    "demande_paiement_detail",
    "demande_paiement_enregistrer",
    "demande_paiement_pdf",
    "demande_paiement_rejeter",
    "demande_paiement_soumettre",
    "demandes_achat_approbations",
    "demandes_paiement_approbations",
    "evaluation_detail",
    "evaluation_enregistrer",
    "evaluation_objectif_ajouter",
    "evaluation_objectif_resultat",
    "evaluation_objectif_supprimer",
    "evaluation_renvoyer",
    "evaluation_soumettre",
    "evaluation_valider",
    "facture_annuler",
    "facture_creer",
    "facture_detail",
    "facture_pdf",
    "formation_annuler",
    "formation_approuver",
    "formation_creer",
    "formation_detail",
    "formation_enregistrer",
    "formation_evaluer",
    "formation_nouvelle",
    "formation_programme_telecharger",
    "formation_rejeter",
    "formation_soumettre",
    "formations_approbations",
    "inventaire_annuler",
    "inventaire_approuver",
    "inventaire_creer",
    "inventaire_detail",
    "inventaire_enregistrer",
    "inventaire_ligne_ajouter",
    "inventaire_ligne_compter",
    "inventaire_ligne_supprimer",
    "inventaire_ligne_verifier",
    "inventaire_nouveau",
    "inventaire_pdf",
    "inventaire_rejeter",
    "inventaire_soumettre",
    "inventaires_approbations",
    "justification_avance_approuver",
    "justification_avance_creer",
    "justification_avance_detail",
    "justification_avance_enregistrer",
    "justification_avance_etat_pdf",
    "justification_avance_rejeter",
    "justification_avance_soumettre",
    "justification_ligne_ajouter",
    "justification_ligne_piece_jointe",
    "justification_ligne_supprimer",
    "justifications_avance_approbations",
    "logout",
    "mes_activites",
    "mes_avances_mission",
    "mes_avances_pret",
    "mes_bulletins",
    "mes_conges",
    "mes_demandes_achat",
    "mes_evaluations",
    "mes_formations",
    "mes_inventaires",
    "mes_missions",
    "mes_releve_its_view",
    "mes_sorties_stock",
    "mes_transferts_stock",
    "mission_annuler",
    "mission_approuver",
    "mission_creer",
    "mission_detail",
    "mission_enregistrer",
    "mission_generer_depuis_activite",
    "mission_generer_depuis_activite_creer",
    "mission_itineraire_ajouter",
    "mission_itineraire_supprimer",
    "mission_nouvelle",
    "mission_ordre_pdf",
    "mission_rejeter",
    "mission_soumettre",
    "missions_approbations",
    "mon_bulletin_pdf",
    "mon_releve_inps_pdf",
    "mon_releve_its_pdf",
    "mon_timesheet",
    "offre_fournisseur_ajouter",
    "offre_fournisseur_devis_telecharger",
    "offre_fournisseur_noter",
    "offre_fournisseur_supprimer",
    "organigramme_donnees",
    "organigramme_employe_detail",
    "organigramme_equipe",
    "organigramme_export_pdf",
    "organigramme_export_pdf_visuel",
    "organigramme_export_xlsx",
    "organigramme_photo",
    "organigramme_view",
    "performance_approbations",
    "reception_annuler",
    "reception_approuver",
    "reception_creer",
    "reception_detail",
    "reception_enregistrer",
    "reception_ligne_ajouter",
    "reception_ligne_checklist",
    "reception_ligne_confirmer_beneficiaire",
    "reception_ligne_supprimer",
    "reception_pdf",
    "reception_rejeter",
    "reception_soumettre",
    "receptions_approbations",
    "sortie_stock_annuler",
    "sortie_stock_approuver",
    "sortie_stock_creer",
    "sortie_stock_detail",
    "sortie_stock_enregistrer",
    "sortie_stock_ligne_ajouter",
    "sortie_stock_ligne_supprimer",
    "sortie_stock_nouvelle",
    "sortie_stock_pdf",
    "sortie_stock_rejeter",
    "sortie_stock_soumettre",
    "sorties_stock_approbations",
    "static",
    "timesheet_approbation_detail",
    "timesheet_approbations",
    "timesheet_approuver",
    "timesheet_enregistrer",
    "timesheet_ligne_ajouter",
    "timesheet_ligne_supprimer",
    "timesheet_rejeter",
    "timesheet_soumettre",
    "tracabilite",
    "transfert_stock_annuler",
    "transfert_stock_approuver",
    "transfert_stock_avancer_logistique",
    "transfert_stock_creer",
    "transfert_stock_detail",
    "transfert_stock_enregistrer",
    "transfert_stock_ligne_ajouter",
    "transfert_stock_ligne_supprimer",
    "transfert_stock_nouveau",
    "transfert_stock_pdf",
    "transfert_stock_rejeter",
    "transfert_stock_soumettre",
    "transferts_stock_approbations",
};

// Kept apart from the list above even where the two overlap: a page open to both roles, such as
// inventaire_pdf, must appear in each. Transfers, stock issues and inventories include their
// approval and rejection pages. Receptions do not: this role can create, fill in, submit and
// cancel one, but reception_approuver, reception_rejeter and receptions_approbations are absent.
// Of the purchase order pages only bon_commande_detail is open.
const std::vector<std::string> GESTIONNAIRE_STOCKS = {
    "aide_view",
    "ajustements_stock",
    "article_modifier",
    "article_supprimer",
    "articles_import",
    "articles_import_modele",
    "bon_commande_detail",
    "catalogue_stocks_gestionnaire",
    "changer_langue",
    "changer_mdp",
    "inventaire_annuler",
    "inventaire_approuver",
    "inventaire_creer",
    "inventaire_detail",
    "inventaire_enregistrer",
    "inventaire_ligne_ajouter",
    "inventaire_ligne_compter",
    "inventaire_ligne_supprimer",
    "inventaire_ligne_verifier",
    "inventaire_nouveau",
    "inventaire_pdf",
    "inventaire_rejeter",
    "inventaire_soumettre",
    "inventaires_approbations",
    "logout",
    "mes_inventaires",
    "mes_sorties_stock",
    "mes_transferts_stock",
    "rapport_alertes_stock",
    "rapport_peremption_stocks",
    "rapport_reconciliation_stock",
    "reception_annuler",
    "reception_creer",
    "reception_detail",
    "reception_enregistrer",
    "reception_ligne_ajouter",
    "reception_ligne_checklist",
    "reception_ligne_confirmer_beneficiaire",
    "reception_ligne_supprimer",
    "reception_pdf",
    "reception_soumettre",
    "sortie_stock_annuler",
    "sortie_stock_approuver",
    "sortie_stock_creer",
    "sortie_stock_detail",
    "sortie_stock_enregistrer",
    "sortie_stock_ligne_ajouter",
    "sortie_stock_ligne_supprimer",
    "sortie_stock_nouvelle",
    "sortie_stock_pdf",
    "sortie_stock_rejeter",
    "sortie_stock_soumettre",
    "sorties_stock_approbations",
    "static",
    "tableau_de_bord_stocks_gestionnaire",
    "transfert_stock_annuler",
    "transfert_stock_approuver",
    "transfert_stock_avancer_logistique",
    "transfert_stock_creer",
    "transfert_stock_detail",
    "transfert_stock_enregistrer",
    "transfert_stock_ligne_ajouter",
    "transfert_stock_ligne_supprimer",
    "transfert_stock_nouveau",
    "transfert_stock_pdf",
    "transfert_stock_rejeter",
    "transfert_stock_soumettre",
    "transferts_stock_approbations",
};
// The page modules of the administrative platform, and its two pages registered by another module.
const std::vector<std::string> MODULES_PLATEFORME = {
    "routes_activites",           "routes_workflow",
    "routes_avances_mission",     "routes_justification_avance",
    "routes_demandes_achat",      "routes_analyse_offre",
    "routes_fournisseurs",        "routes_bon_commande",
    "routes_reception",           "routes_factures",
    "routes_demandes_paiement",   "routes_achats_suivi",
    "routes_tracabilite",         "routes_dashboards_administratifs",
    "routes_stocks_referentiels", "routes_demande_sortie_stock",
    "routes_transfert_stock",     "routes_inventaire",
    "routes_rapports_stocks",     "routes_gestionnaire_stocks_acces"};
// Matched by endpoint, because the module that registers them is not in the list above and its
// other pages must not count as part of the platform. Both names also appear in the
// employe_timesheet list, which is a separate question: one says who may reach a page, the other
// which platform it belongs to.
const std::vector<std::string> PAGES_PLATEFORME_HORS_MODULES = {"mission_generer_depuis_activite",
                                                                "mission_generer_depuis_activite_creer"};

// Assembles the application as a whole, with the core's routes and those of each zone, but starts
// no server and sends no request. The tests only inspect what was registered. They share this one
// instance, so none of them should change it.
App& application_assemblee() {
  static App a;
  static bool faite = false;
  // Registration adds to the App and to the menu's shared lists, so it must run once per process;
  // later calls get the instance already filled.
  if (!faite) {
    faite = true;
    // The result is dropped, so the call is made for its effects, ahead of any route. In the
    // supplier zone, for instance, the function that adds the tables also declares the module and
    // its approval circuit.
    tables_du_modele();
    enregistrer_routes_noyau(a);
    // The core's routes come first, then the zones in the order of zones(). A zone may have no
    // installer, and calling an empty one would fail, hence the test.
    for (auto& z : zones())
      if (z.installer) z.installer(a);
  }
  return a;
}

// Exact, case-sensitive comparison over the whole list; the lists are short enough for a linear
// search.
bool dans(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
}  // namespace

// Guards the lists themselves, since a repeated name would not disturb the membership checks
// below. The vector's size counts every entry and the set's size only distinct ones. Pasting a
// name twice gives 248 against 247 and fails. Adding a page on purpose means raising both numbers
// for that role.
TEST(Confinement, ListesSansDoublon) {
  EXPECT_EQ(EMPLOYE_TIMESHEET.size(), 247u);
  EXPECT_EQ(std::set<std::string>(EMPLOYE_TIMESHEET.begin(), EMPLOYE_TIMESHEET.end()).size(), 247u);
  EXPECT_EQ(GESTIONNAIRE_STOCKS.size(), 68u);
  EXPECT_EQ(std::set<std::string>(GESTIONNAIRE_STOCKS.begin(), GESTIONNAIRE_STOCKS.end()).size(), 68u);
}

TEST(Confinement, ChaquePageDeclareLesRolesConfinesQuiLAtteignent) {
  App& a = application_assemblee();
  // Stops the test if the declarations are refused as a whole, before single pages are compared.
  ASSERT_NO_THROW(a.verifier_declarations());
  // Both roles must be known as confined first, since comparing pages says something only for a
  // role that is restricted to declared pages.
  ASSERT_TRUE(a.role_confine("employe_timesheet"));
  ASSERT_TRUE(a.role_confine("gestionnaire_stocks"));
  // The counter-example: an ordinary role must not be confined, which shows that the two checks
  // above do not pass for just any name.
  EXPECT_FALSE(a.role_confine("super_view"));
  // Points at the lists instead of copying them. A further confined role needs its own list and a
  // pair here.
  const std::pair<const char*, const std::vector<std::string>*> roles[] = {
      {"employe_timesheet", &EMPLOYE_TIMESHEET}, {"gestionnaire_stocks", &GESTIONNAIRE_STOCKS}};
  // Goes from the routes to the lists, so a page added anywhere in the application is checked
  // without being mentioned here. Each route is tested once per role.
  for (auto& route : a.router.routes())
    for (auto& [role, liste] : roles) {
      // Three outcomes are possible. inventaire_pdf is expected open to both roles, mes_bulletins
      // to employe_timesheet only, and fournisseurs_liste, which neither list has, must be closed
      // to both.
      bool attendu = dans(*liste, route->endpoint);
      // EXPECT lets the loop continue, so one run names every page that disagrees, with the role
      // concerned.
      EXPECT_EQ(a.endpoint_ouvert_au_role(role, route->endpoint), attendu) << role << " " << route->endpoint;
    }
}

// Compares each page's own declaration with the module that registered it. A page added to a
// listed module without the declaration fails, and so does a page elsewhere that claims to belong
// to the platform.
TEST(Plateforme, ChaquePageDeLaPlateformeLeDeclare) {
  App& a = application_assemblee();
  for (auto& route : a.router.routes()) {
    // Either condition is enough: the module covers nearly all platform pages, and the endpoint
    // covers the two exceptions. mission_generer_depuis_activite, for example, is expected true
    // through the second test alone.
    bool attendu =
        dans(MODULES_PLATEFORME, route->module) || dans(PAGES_PLATEFORME_HORS_MODULES, route->endpoint);
    // The message gives the module as well as the endpoint, since the expected value usually
    // follows from the module.
    EXPECT_EQ(a.endpoint_de_la_plateforme(route->endpoint), attendu)
        << route->module << " " << route->endpoint;
  }
}

// An icon name the embedded set lacks draws nothing and leaves a gap in the menu.
TEST(Menu, ChaqueIconeDuMenuEstDessinee) {
  // Called for its effect, because the zones declare their menu groups while their installers run.
  // Without it, this test run on its own would find no zone's groups to examine and would pass
  // without checking them.
  application_assemblee();
  // A group may have no icon, so an empty name is skipped. A name with an empty drawing is the
  // failure looked for, and the message gives the group's key and the name to correct.
  for (const auto& g : groupes_menu())
    if (!g.icone.empty()) { EXPECT_FALSE(g.icone_svg.empty()) << g.cle << " " << g.icone; }
  // Entries carry icons of their own, separate from their group's, so they get the same check;
  // here the endpoint identifies the entry.
  for (const auto& e : entrees_menu())
    if (!e.icone.empty()) { EXPECT_FALSE(e.icone_svg.empty()) << e.endpoint << " " << e.icone; }
}
