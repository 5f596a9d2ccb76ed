#include "application.h"

#include <filesystem>
#include <iostream>

#include "core/auth.h"
#include "core/barrieres.h"
#include "core/cle_maitre.h"
#include "core/config.h"
#include "core/db.h"
#include "core/db_evolution.h"
#include "core/db_schema.h"
#include "core/http.h"
#include "core/log.h"
#include "core/noyau.h"
#include "core/routes_auth.h"
#include "core/routes_permissions.h"
#include "core/routes_sauvegardes.h"
#include "core/sauvegardes.h"
#include "core/routes_users.h"
#include "core/surveillance.h"
#include "core/valeurs_templates.h"
#include "hr/rappels_auto.h"
#include "hr/routes_employees.h"
#include "hr/routes_organigramme.h"
#include "hr/routes_timesheet.h"
#include "model/donnees_defaut.h"
#include "model/noyau.h"
#include "model/evolution_schema.h"
#include "model/registre.h"
#include "model/projet_validite.h"
#include "model/reparations.h"
#include "payroll/routes_dashboard.h"
#include "settings/banques_mali.h"
#include "settings/banques_mali_routes.h"
#include "stock/routes_demande_sortie_stock.h"

namespace solvenar {
namespace fs = std::filesystem;

namespace {
// SQLite only, before the schema steps: the settings row is read as it is, never
// created, and a database too old or too new for it gives no second destination.
void sauvegarde_quotidienne() {
  if (!config().database_url.empty()) return;
  std::optional<std::string> destination, bucket;
  {
    db::Session s(db::principale());
    try {
      if (auto o = s.find<Organisation>(1LL)) {
        destination = o->sauvegarde_destination_dossier;
        bucket = o->sauvegarde_s3_bucket;
      }
    } catch (const std::exception&) {
      s.rollback();
    }
  }
  sauvegardes::sauvegarder_si_necessaire(config().data_dir, destination, bucket);
}
}  // namespace

namespace {
// A repair on a session of its own, printing on the standard output.
std::function<void()> reparation(void (*f)(db::Session&, std::ostream&)) {
  return [f] {
    db::Session s(db::principale());
    f(s, std::cout);
  };
}
}  // namespace

std::vector<EtapeDemarrage> etapes_demarrage() {
  using E = EtapeDemarrage;
  return {
      {"instance", [] { fs::create_directories(config().instance_dir()); }, E::arrete_le_demarrage},
      {"sauvegarde_quotidienne", sauvegarde_quotidienne, E::journalise_et_continue},
      {"_migrer_type_prime_rules_montants",
       [] {
         db::Session s(db::principale());
         _migrer_type_prime_rules_montants(s, std::cout);
       },
       E::arrete_le_demarrage},
      {"_migrer_colonnes_manquantes",
       [] {
         db::Session s(db::principale());
         db::migrer_colonnes_manquantes(s, tables_du_modele(), std::cout);
       },
       E::arrete_le_demarrage},
      {"creer_tables_manquantes",
       [] {
         db::Session s(db::principale());
         db::creer_tables_manquantes(s, tables_du_modele());
         verifier_empreinte_cle(s);
       },
       E::arrete_le_demarrage},
      {"_assurer_fk_prime_rules_sur_tables_preexistantes",
       [] {
         db::Session s(db::principale());
         _assurer_fk_prime_rules_sur_tables_preexistantes(s, std::cout);
       },
       E::journalise_et_continue},
      {"_creer_index_manquants",
       [] {
         db::Session s(db::principale());
         db::creer_index_manquants(s, tables_du_modele(), std::cout);
       },
       E::arrete_le_demarrage},
      {"run_seed",
       [] {
         db::Session s(db::principale());
         run_seed(s);
       },
       E::arrete_le_demarrage},
      {"_corriger_reference_legale_ajustement_its_existante", reparation(_corriger_reference_legale_ajustement_its_existante), E::arrete_le_demarrage},
      {"_synchroniser_bailleurs_missions_depuis_timesheet", reparation(_synchroniser_bailleurs_missions_depuis_timesheet), E::arrete_le_demarrage},
      {"_nettoyer_champs_none_litteral", reparation(_nettoyer_champs_none_litteral), E::arrete_le_demarrage},
      {"_backfiller_montant_exonere_its_historique", reparation(_backfiller_montant_exonere_its_historique), E::arrete_le_demarrage},
      {"_backfiller_type_periode_periodes_existantes", reparation(_backfiller_type_periode_periodes_existantes), E::arrete_le_demarrage},
      {"_backfiller_montant_monnaie_locale_demande_achat", reparation(_backfiller_montant_monnaie_locale_demande_achat), E::arrete_le_demarrage},
      {"_fusionner_banques_doublons", reparation(_fusionner_banques_doublons), E::arrete_le_demarrage},
      {"_renommer_comptes_timesheet_legacy", reparation(_renommer_comptes_timesheet_legacy), E::arrete_le_demarrage},
      {"_initialiser_etats_administratifs_projets",
       [] {
         // Never stops the start: the failure is printed and the start goes on.
         try {
           db::Session s(db::principale());
           if (int n = projet_validite::initialiser_etats_administratifs(s))
             std::cout << "[migration] etat administratif initialise sur " << n << " projet(s)" << std::endl;
         } catch (const std::exception& e) {
           std::cout << "[migration] initialisation des etats de projet ignoree : " << e.what() << std::endl;
         }
       },
       E::journalise_et_continue},
      {"_lancer_rafraichissement_banques_mali_arriere_plan", [] { _lancer_rafraichissement_banques_mali_arriere_plan(); },
       E::journalise_et_continue},
  };
}

std::string adresse_base() {
  if (!config().database_url.empty()) return config().database_url;
  return (config().instance_dir() / "payroll.db").string();
}

App& creer_application() {
  // Configuration first: the data folder and the session key.
  definir_config(charger_config());
  journal::app();
  tables_du_modele();

  // The database, then the master key, before any record is read.
  fs::create_directories(config().instance_dir());
  db::ouvrir_principale(adresse_base());
  charger_cle_maitre(config().data_dir, [] {
    db::Session s(db::principale());
    return base_deja_chiffree(s);
  });

  surveiller_dossiers({config().templates_dir(), config().templates_dir() / "partials", config().static_dir()});
  App& a = app();
  installer_session_par_requete(a);
  installer_chargement_compte(a);
  installer_csrf(a);
  installer_en_tetes_securite(a);
  installer_compte_sql(a);
  init_perf_metrics(a);
  installer_valeurs_templates(a);
  enregistrer_routes_noyau(a);
  installer_barrieres(a);
  installer_rappels_auto(a);
  installer_valeurs_comptes(a);

  // Pages of every area, in their fixed order.
  enregistrer_routes_auth(a);
  apres_connexion([] { _lancer_rafraichissement_banques_mali_arriere_plan(); });
  enregistrer_routes_dashboard(a);
  enregistrer_routes_employees(a);
  enregistrer_routes_organigramme(a);
  enregistrer_routes_banques_mali(a);
  enregistrer_routes_sauvegardes(a);
  enregistrer_routes_timesheet(a);
  enregistrer_routes_users(a);
  installer_nb_approbations_attente(a);
  enregistrer_routes_permissions(a);
  enregistrer_routes_demande_sortie_stock(a);
  enregistrer_routes_gestionnaire_stocks_acces(a);

  executer_bloc_demarrage(etapes_demarrage());
  return a;
}

}  // namespace solvenar
