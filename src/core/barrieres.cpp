// The barriers of the request chain that confine some accounts to their own
// pages, the forced password change, the administrative-platform switch, and
// the optional SQL statement count and request timing.
#include "core/barrieres.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <unordered_set>

#include "core/auth.h"
#include "core/config.h"
#include "core/db.h"
#include "core/i18n.h"
#include "core/log.h"

namespace solvenar {

namespace {
using Ensemble = std::unordered_set<std::string>;

const Ensemble& sans_changement_mdp() {
  static const Ensemble e = {"logout", "static", "healthz", "changer_mdp", "changer_langue"};
  return e;
}

const Ensemble& employe_timesheet() {
  static const Ensemble e = {
      "activite_annuler", "activite_approuver", "activite_budget_holder_approuver",
      "activite_budget_holder_rejeter", "activite_budget_ligne_ajouter", "activite_budget_ligne_dupliquer",
      "activite_budget_ligne_modifier", "activite_budget_ligne_supprimer", "activite_budget_pdf",
      "activite_creer", "activite_detail", "activite_enregistrer", "activite_nouvelle",
      "activite_participant_ajouter", "activite_participant_externe_ajouter",
      "activite_participant_externe_supprimer", "activite_participant_supprimer",
      "activite_piece_jointe_ajouter", "activite_piece_jointe_telecharger", "activite_rejeter",
      "activite_soumettre", "activite_tdr_pdf", "activites_approbations", "aide_view",
      "analyse_offre_approuver", "analyse_offre_creer", "analyse_offre_detail", "analyse_offre_pv_pdf",
      "analyse_offre_rejeter", "analyse_offre_soumettre", "analyses_offres_approbations",
      "avance_mission_annuler", "avance_mission_approuver", "avance_mission_creer", "avance_mission_detail",
      "avance_mission_enregistrer", "avance_mission_nouvelle", "avance_mission_recu_pdf",
      "avance_mission_rejeter", "avance_mission_soumettre", "avance_pret_approuver", "avance_pret_demander",
      "avance_pret_rejeter", "avances_mission_approbations", "avances_pret_approbations",
      "bon_commande_amender", "bon_commande_annuler", "bon_commande_approuver", "bon_commande_cloturer",
      "bon_commande_creer", "bon_commande_detail", "bon_commande_enregistrer", "bon_commande_ligne_ajouter",
      "bon_commande_ligne_supprimer", "bon_commande_pdf", "bon_commande_rejeter", "bon_commande_soumettre",
      "bons_commande_approbations", "changer_langue", "changer_mdp", "conge_annulation_approuver",
      "conge_annulation_rejeter", "conge_approuver", "conge_delegation_creer",
      "conge_delegation_desactiver", "conge_demande_annuler", "conge_demande_creer", "conge_demande_detail",
      "conge_demande_enregistrer", "conge_demande_nouvelle", "conge_demande_soumettre",
      "conge_justificatif_ajouter", "conge_justificatif_telecharger", "conge_rejeter",
      "conges_approbations", "conges_calendrier", "conges_delegations", "demande_achat_annuler",
      "demande_achat_approuver", "demande_achat_budget_holder_approuver",
      "demande_achat_budget_holder_rejeter", "demande_achat_creer", "demande_achat_detail",
      "demande_achat_enregistrer", "demande_achat_ligne_ajouter", "demande_achat_ligne_imputation_ajouter",
      "demande_achat_ligne_imputation_supprimer", "demande_achat_ligne_modifier",
      "demande_achat_ligne_supprimer", "demande_achat_nouvelle", "demande_achat_pdf",
      "demande_achat_pdf_officiel", "demande_achat_piece_jointe_ajouter",
      "demande_achat_piece_jointe_telecharger", "demande_achat_rejeter", "demande_achat_soumettre",
      "demande_paiement_annuler", "demande_paiement_approuver", "demande_paiement_creer",
      "demande_paiement_detail", "demande_paiement_enregistrer", "demande_paiement_pdf",
      "demande_paiement_rejeter", "demande_paiement_soumettre", "demandes_achat_approbations",
      "demandes_paiement_approbations", "evaluation_detail", "evaluation_enregistrer",
      "evaluation_objectif_ajouter", "evaluation_objectif_resultat", "evaluation_objectif_supprimer",
      "evaluation_renvoyer", "evaluation_soumettre", "evaluation_valider", "facture_annuler",
      "facture_creer", "facture_detail", "facture_pdf", "formation_annuler", "formation_approuver",
      "formation_creer", "formation_detail", "formation_enregistrer", "formation_evaluer",
      "formation_nouvelle", "formation_programme_telecharger", "formation_rejeter", "formation_soumettre",
      "formations_approbations", "inventaire_annuler", "inventaire_approuver", "inventaire_creer",
      "inventaire_detail", "inventaire_enregistrer", "inventaire_ligne_ajouter", "inventaire_ligne_compter",
      "inventaire_ligne_supprimer", "inventaire_ligne_verifier", "inventaire_nouveau", "inventaire_pdf",
      "inventaire_rejeter", "inventaire_soumettre", "inventaires_approbations",
      "justification_avance_approuver", "justification_avance_creer", "justification_avance_detail",
      "justification_avance_enregistrer", "justification_avance_etat_pdf", "justification_avance_rejeter",
      "justification_avance_soumettre", "justification_ligne_ajouter", "justification_ligne_piece_jointe",
      "justification_ligne_supprimer", "justifications_avance_approbations", "logout", "mes_activites",
      "mes_avances_mission", "mes_avances_pret", "mes_bulletins", "mes_conges", "mes_demandes_achat",
      "mes_evaluations", "mes_formations", "mes_inventaires", "mes_missions", "mes_releve_its_view",
      "mes_sorties_stock", "mes_transferts_stock", "mission_annuler", "mission_approuver", "mission_creer",
      "mission_detail", "mission_enregistrer", "mission_generer_depuis_activite",
      "mission_generer_depuis_activite_creer", "mission_itineraire_ajouter", "mission_itineraire_supprimer",
      "mission_nouvelle", "mission_ordre_pdf", "mission_rejeter", "mission_soumettre",
      "missions_approbations", "mon_bulletin_pdf", "mon_releve_inps_pdf", "mon_releve_its_pdf",
      "mon_timesheet", "offre_fournisseur_ajouter", "offre_fournisseur_devis_telecharger",
      "offre_fournisseur_noter", "offre_fournisseur_supprimer", "organigramme_donnees",
      "organigramme_employe_detail", "organigramme_equipe", "organigramme_export_pdf",
      "organigramme_export_pdf_visuel", "organigramme_export_xlsx", "organigramme_photo",
      "organigramme_view", "performance_approbations", "reception_annuler", "reception_approuver",
      "reception_creer", "reception_detail", "reception_enregistrer", "reception_ligne_ajouter",
      "reception_ligne_checklist", "reception_ligne_confirmer_beneficiaire", "reception_ligne_supprimer",
      "reception_pdf", "reception_rejeter", "reception_soumettre", "receptions_approbations",
      "sortie_stock_annuler", "sortie_stock_approuver", "sortie_stock_creer", "sortie_stock_detail",
      "sortie_stock_enregistrer", "sortie_stock_ligne_ajouter", "sortie_stock_ligne_supprimer",
      "sortie_stock_nouvelle", "sortie_stock_pdf", "sortie_stock_rejeter", "sortie_stock_soumettre",
      "sorties_stock_approbations", "static", "timesheet_approbation_detail", "timesheet_approbations",
      "timesheet_approuver", "timesheet_enregistrer", "timesheet_ligne_ajouter",
      "timesheet_ligne_supprimer", "timesheet_rejeter", "timesheet_soumettre", "tracabilite",
      "transfert_stock_annuler", "transfert_stock_approuver", "transfert_stock_avancer_logistique",
      "transfert_stock_creer", "transfert_stock_detail", "transfert_stock_enregistrer",
      "transfert_stock_ligne_ajouter", "transfert_stock_ligne_supprimer", "transfert_stock_nouveau",
      "transfert_stock_pdf", "transfert_stock_rejeter", "transfert_stock_soumettre",
      "transferts_stock_approbations",  };
  return e;
}

const Ensemble& gestionnaire_stocks() {
  static const Ensemble e = {
      "aide_view", "ajustements_stock", "article_modifier", "article_supprimer", "articles_import",
      "articles_import_modele", "bon_commande_detail", "catalogue_stocks_gestionnaire", "changer_langue",
      "changer_mdp", "inventaire_annuler", "inventaire_approuver", "inventaire_creer", "inventaire_detail",
      "inventaire_enregistrer", "inventaire_ligne_ajouter", "inventaire_ligne_compter",
      "inventaire_ligne_supprimer", "inventaire_ligne_verifier", "inventaire_nouveau", "inventaire_pdf",
      "inventaire_rejeter", "inventaire_soumettre", "inventaires_approbations", "logout", "mes_inventaires",
      "mes_sorties_stock", "mes_transferts_stock", "rapport_alertes_stock", "rapport_peremption_stocks",
      "rapport_reconciliation_stock", "reception_annuler", "reception_creer", "reception_detail",
      "reception_enregistrer", "reception_ligne_ajouter", "reception_ligne_checklist",
      "reception_ligne_confirmer_beneficiaire", "reception_ligne_supprimer", "reception_pdf",
      "reception_soumettre", "sortie_stock_annuler", "sortie_stock_approuver", "sortie_stock_creer",
      "sortie_stock_detail", "sortie_stock_enregistrer", "sortie_stock_ligne_ajouter",
      "sortie_stock_ligne_supprimer", "sortie_stock_nouvelle", "sortie_stock_pdf", "sortie_stock_rejeter",
      "sortie_stock_soumettre", "sorties_stock_approbations", "static",
      "tableau_de_bord_stocks_gestionnaire", "transfert_stock_annuler", "transfert_stock_approuver",
      "transfert_stock_avancer_logistique", "transfert_stock_creer", "transfert_stock_detail",
      "transfert_stock_enregistrer", "transfert_stock_ligne_ajouter", "transfert_stock_ligne_supprimer",
      "transfert_stock_nouveau", "transfert_stock_pdf", "transfert_stock_rejeter",
      "transfert_stock_soumettre", "transferts_stock_approbations",  };
  return e;
}

const Ensemble& modules_plateforme() {
  static const Ensemble e = {
      "routes_activites",          "routes_workflow",         "routes_avances_mission",
      "routes_justification_avance", "routes_demandes_achat", "routes_analyse_offre",
      "routes_fournisseurs",       "routes_bon_commande",     "routes_reception",
      "routes_factures",           "routes_demandes_paiement", "routes_achats_suivi",
      "routes_tracabilite",        "routes_dashboards_administratifs", "routes_stocks_referentiels",
      "routes_demande_sortie_stock", "routes_transfert_stock", "routes_inventaire",
      "routes_rapports_stocks",    "routes_gestionnaire_stocks_acces"};
  return e;
}

const Ensemble& endpoints_plateforme_supplementaires() {
  static const Ensemble e = {"mission_generer_depuis_activite", "mission_generer_depuis_activite_creer"};
  return e;
}

bool dans(const Ensemble& e, const std::string& endpoint) { return e.count(endpoint) > 0; }

std::optional<Response> avertir(Request& rq, const char* message, const std::string& endpoint) {
  rq.flash("warning", rq.t(message));
  return redirect(url_for(endpoint));
}
}  // namespace

bool plateforme_administrative_active() { return config().plateforme_administrative_active; }

bool _endpoint_appartient_plateforme_administrative(const std::string& endpoint) {
  if (dans(endpoints_plateforme_supplementaires(), endpoint)) return true;
  const Route* r = app().router.par_endpoint(endpoint);
  return r && dans(modules_plateforme(), r->module);
}

bool endpoint_permis_au_role(const std::string& role, const std::string& endpoint) {
  if (role == "employe_timesheet") return dans(employe_timesheet(), endpoint);
  if (role == "gestionnaire_stocks") return dans(gestionnaire_stocks(), endpoint);
  return true;
}

std::size_t taille_ensemble_employe_timesheet() { return employe_timesheet().size(); }
std::size_t taille_ensemble_gestionnaire_stocks() { return gestionnaire_stocks().size(); }

void installer_barrieres(App& app) {
  app.installer(Etape::restreindre_employe_timesheet, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || c->role != "employe_timesheet" || rq.endpoint.empty() || dans(employe_timesheet(), rq.endpoint))
      return std::nullopt;
    return avertir(rq, "Ce compte n'a accès qu'à l'espace Timesheet.", "mon_timesheet");
  });
  app.installer(Etape::bloquer_ecriture_super_view, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || c->role != "super_view") return std::nullopt;
    if (rq.method == "GET" || rq.method == "HEAD" || rq.method == "OPTIONS") return std::nullopt;
    // Unknown addresses too: this barrier alone keeps the role from writing.
    if (!rq.endpoint.empty() && dans(sans_changement_mdp(), rq.endpoint)) return std::nullopt;
    return avertir(rq, "Ce compte est en lecture seule : aucune action de modification n'est autorisée.",
                   "dashboard");
  });
  app.installer(Etape::forcer_changement_mdp, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || !c->doit_changer_mdp || rq.endpoint.empty() || dans(sans_changement_mdp(), rq.endpoint))
      return std::nullopt;
    return avertir(rq, "Vous devez changer votre mot de passe avant de continuer.", "changer_mdp");
  });
  app.installer(Etape::bloquer_plateforme, [](Request& rq) -> std::optional<Response> {
    if (plateforme_administrative_active() || rq.endpoint.empty()) return std::nullopt;
    if (_endpoint_appartient_plateforme_administrative(rq.endpoint)) return not_found();
    return std::nullopt;
  });
  app.fournisseur_contexte([](Request&, json& vue) {
    if (!vue.contains("plateforme_administrative_active"))
      vue["plateforme_administrative_active"] = plateforme_administrative_active();
  });
}

void installer_barriere_gestionnaire_stocks(App& app) {
  app.installer(Etape::restreindre_gestionnaire_stocks, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || c->role != "gestionnaire_stocks" || rq.endpoint.empty() || dans(gestionnaire_stocks(), rq.endpoint))
      return std::nullopt;
    if (!plateforme_administrative_active())
      return avertir(rq, "Le module Stocks n'est pas actif actuellement — contactez votre administrateur.", "logout");
    return avertir(rq, "Ce compte n'a accès qu'à l'espace Stocks.", "mes_sorties_stock");
  });
}

// ---------------------------------------------------------------- SQL count and timing
namespace {
using Horloge = std::chrono::steady_clock;

struct MesuresRequete : db::Observateur {
  bool compter = false;
  bool chronometrer = false;
  long long nb_sql = 0;
  // timing record
  long long nb_sql_perf = 0;
  double duree_sql_ms = 0;
  std::vector<std::pair<double, std::string>> lentes;
  Horloge::time_point debut;
  bool journalise = false;
  std::vector<Horloge::time_point> pile;
  long long seuil_sql_ms = 500;

  void avant(std::string_view) override {
    if (compter) ++nb_sql;
    if (chronometrer) pile.push_back(Horloge::now());
  }
  void apres(std::string_view sql) override {
    if (!chronometrer || pile.empty()) return;
    double ms = std::chrono::duration<double, std::milli>(Horloge::now() - pile.back()).count();
    pile.pop_back();
    ++nb_sql_perf;
    duree_sql_ms += ms;
    if (ms >= static_cast<double>(seuil_sql_ms)) {
      std::string texte;
      bool blanc = false;
      for (char ch : sql) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
          blanc = true;
          continue;
        }
        if (blanc && !texte.empty()) texte.push_back(' ');
        blanc = false;
        texte.push_back(ch);
      }
      if (texte.size() > 300) texte.resize(300);
      lentes.emplace_back(std::round(ms * 10) / 10, texte);
    }
  }
};

struct Seuils {
  long long sql_ms = 500;
  long long route_ms = 0;
};
Seuils seuils_perf;
bool perf_installee = false;

MesuresRequete& mesures(Request& rq) {
  auto& p = rq.ext<std::shared_ptr<MesuresRequete>>();
  if (!p) p = std::make_shared<MesuresRequete>();
  return *p;
}

void journaliser_perf(Request& rq, const std::string& statut) {
  auto* p = rq.find_ext<std::shared_ptr<MesuresRequete>>();
  if (!p || !*p || !(*p)->chronometrer || (*p)->journalise) return;
  MesuresRequete& m = **p;
  m.journalise = true;
  double total = std::chrono::duration<double, std::milli>(Horloge::now() - m.debut).count();
  if (total < static_cast<double>(seuils_perf.route_ms)) return;
  auto l = journal::logger("solvenar.perf");
  l->warn("PERF {} {} -> {} | total={:.1f}ms | sql={} requete(s) en {:.1f}ms", rq.method, rq.path, statut, total,
          m.nb_sql_perf, m.duree_sql_ms);
  for (auto& [ms, texte] : m.lentes) l->warn("PERF SQL-LENTE {:.1f}ms | {}", ms, texte);
}
}  // namespace

db::Observateur* observateur_requete(Request& rq) {
  auto* p = rq.find_ext<std::shared_ptr<MesuresRequete>>();
  return p && *p ? p->get() : nullptr;
}

bool perf_actif() {
  const char* v = std::getenv("VELMAROSINE_PERF");
  return v && std::string(v) == "1";
}

long long _entier_env(const char* nom, long long defaut) {
  const char* v = std::getenv(nom);
  if (!v || !*v) return defaut;
  std::string s = v;
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  std::size_t j = s.size();
  while (j > i && std::isspace(static_cast<unsigned char>(s[j - 1]))) --j;
  std::string t = s.substr(i, j - i);
  std::size_t k = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  bool entier = k < t.size() && std::all_of(t.begin() + static_cast<long>(k), t.end(), [](unsigned char c) {
    return std::isdigit(c);
  });
  if (!entier) {
    journal::logger("solvenar.perf")->warn("PERF {}='{}' ignoree (entier attendu), defaut {} retenu.", nom, s, defaut);
    return defaut;
  }
  long long n = std::stoll(t);
  return n < 0 ? 0 : n;
}

void installer_compte_sql(App& app) {
  if (!config().trace_sql) return;
  app.installer(Etape::perf_debut, [](Request& rq) -> std::optional<Response> {
    mesures(rq).compter = true;
    return std::nullopt;
  });
  app.installer(EtapeApres::alerter_n_plus_un, [](Request& rq, Response&) {
    auto* p = rq.find_ext<std::shared_ptr<MesuresRequete>>();
    if (p && *p && (*p)->nb_sql > 50)
      journal::app().warn("Route {} : {} requêtes SQL (N+1 probable)", rq.path, (*p)->nb_sql);
  });
}

void init_perf_metrics(App& app) {
  if (!perf_actif() || perf_installee) return;
  perf_installee = true;
  seuils_perf.sql_ms = _entier_env("VELMAROSINE_PERF_SLOW_MS", 500);
  seuils_perf.route_ms = _entier_env("VELMAROSINE_PERF_MIN_MS", 0);
  journal::logger("solvenar.perf")
      ->warn("PERF instrumentation active (seuil SQL {} ms, seuil route {} ms) - a n'utiliser qu'en preproduction.",
             seuils_perf.sql_ms, seuils_perf.route_ms);
  bool compter = config().trace_sql;
  app.installer(Etape::perf_debut, [compter](Request& rq) -> std::optional<Response> {
    MesuresRequete& m = mesures(rq);
    m.compter = compter;
    m.chronometrer = true;
    m.seuil_sql_ms = seuils_perf.sql_ms;
    m.debut = Horloge::now();
    return std::nullopt;
  });
  app.installer(EtapeApres::perf_fin, [](Request& rq, Response& r) { journaliser_perf(rq, std::to_string(r.status)); });
  app.a_la_fin([](Request& rq, bool exception) {
    if (exception) journaliser_perf(rq, "exception");
  });
}

}  // namespace solvenar
