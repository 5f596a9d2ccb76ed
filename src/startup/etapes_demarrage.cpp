// The start-up block of an organisation's database, in its order.
#include "startup/etapes_demarrage.h"

#include <filesystem>
#include <iostream>

#include "application.h"
#include "approvals/projet_validite.h"
#include "core/cle_maitre.h"
#include "core/config.h"
#include "core/db.h"
#include "core/db_evolution.h"
#include "core/db_schema.h"
#include "core/noyau_records.h"
#include "core/sauvegardes.h"
#include "settings/banques_mali.h"
#include "startup/donnees_defaut.h"
#include "startup/evolution_schema.h"
#include "startup/reparations.h"

namespace solvenar {
namespace fs = std::filesystem;

namespace {
// SQLite only, before the schema steps: the settings row is read as it is, never
// created, and a database too old or too new for it gives no second destination.
void sauvegarde_quotidienne() {
  if (!config().database_url.empty()) return;
  // Both stay empty when the settings row is absent or cannot be read. The backup is still called
  // then, with the data folder alone.
  std::optional<std::string> destination, bucket;
  {
    // The inner block ends the session before the backup starts, so the connection used to read
    // the settings is not still held by this function while the database is being saved.
    db::Session s(db::principale());
    try {
      if (auto o = s.find<Organisation>(1LL)) {
        destination = o->sauvegarde_destination_dossier;
        bucket = o->sauvegarde_s3_bucket;
      }
    } catch (const std::exception&) {
      // The error is absorbed here because this read only serves the optional destinations;
      // letting it out would skip the backup just before the schema steps change the database.
      s.rollback();
    }
  }
  sauvegardes::sauvegarder_si_necessaire(config().data_dir, destination, bucket);
}
}  // namespace

namespace {
// A repair on a session of its own, printing on the standard output.
std::function<void()> reparation(void (*f)(db::Session&, std::ostream&)) {
  // Only the function pointer is captured, and the session is opened when the step runs, not when
  // the list is built. Nothing is committed here, so a repair passed in must commit its own
  // changes.
  return [f] {
    db::Session s(db::principale());
    f(s, std::cout);
  };
}
}  // namespace

// Builds the list without running anything; the order of the entries is the order the steps rely
// on. Columns and tables come before the foreign keys and indexes that name them, default data
// comes once the schema is complete, and the repairs follow because they query current columns. A
// new step belongs after whatever creates the columns it reads.
std::vector<EtapeDemarrage> etapes_demarrage() {
  using E = EtapeDemarrage;
  return {
      {"instance", [] { fs::create_directories(config().instance_dir()); }, E::arrete_le_demarrage},
      {"sauvegarde_quotidienne", sauvegarde_quotidienne, E::journalise_et_continue},
      {"_migrer_type_prime_rules_montants",
       [] {
         // On a new database prime_rules does not exist yet and this returns at once; the table is
         // then created in its current form by a later step.
         db::Session s(db::principale());
         _migrer_type_prime_rules_montants(s, std::cout);
       },
       E::arrete_le_demarrage},
      {"_migrer_colonnes_manquantes",
       [] {
         // The column, table and index steps all take tables_du_modele(), so a table declared
         // there is covered by the three of them.
         db::Session s(db::principale());
         db::migrer_colonnes_manquantes(s, tables_du_modele(), std::cout);
       },
       E::arrete_le_demarrage},
      {"creer_tables_manquantes",
       [] {
         db::Session s(db::principale());
         db::creer_tables_manquantes(s, tables_du_modele());
         // Done once the tables exist, and inside a step that stops the start: if it throws,
         // run_seed is not reached and no default data is written.
         verifier_empreinte_cle(s);
       },
       E::arrete_le_demarrage},
      {"_assurer_fk_prime_rules_sur_tables_preexistantes",
       [] {
         // The function already catches and prints the failure of each constraint. Continuing here
         // also covers an error raised before that, while the tables are being listed.
         db::Session s(db::principale());
         _assurer_fk_prime_rules_sur_tables_preexistantes(s, std::cout);
       },
       E::journalise_et_continue},
      {"_creer_index_manquants",
       [] {
         // Comes after the column step because an index can name a column that an older table has
         // only just received.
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
      {"_corriger_reference_legale_ajustement_its_existante",
       reparation(_corriger_reference_legale_ajustement_its_existante), E::arrete_le_demarrage},
      {"_synchroniser_bailleurs_missions_depuis_timesheet",
       reparation(_synchroniser_bailleurs_missions_depuis_timesheet), E::arrete_le_demarrage},
      {"_nettoyer_champs_none_litteral", reparation(_nettoyer_champs_none_litteral), E::arrete_le_demarrage},
      {"_backfiller_montant_exonere_its_historique", reparation(_backfiller_montant_exonere_its_historique),
       E::arrete_le_demarrage},
      {"_backfiller_type_periode_periodes_existantes",
       reparation(_backfiller_type_periode_periodes_existantes), E::arrete_le_demarrage},
      {"_backfiller_montant_monnaie_locale_demande_achat",
       reparation(_backfiller_montant_monnaie_locale_demande_achat), E::arrete_le_demarrage},
      {"_fusionner_banques_doublons", reparation(_fusionner_banques_doublons), E::arrete_le_demarrage},
      {"_renommer_comptes_timesheet_legacy", reparation(_renommer_comptes_timesheet_legacy),
       E::arrete_le_demarrage},
      {"_initialiser_etats_administratifs_projets",
       [] {
         // Never stops the start: the failure is printed and the start goes on.
         try {
           db::Session s(db::principale());
           // A count of 0 prints nothing, so an ordinary start with no project to initialise
           // leaves no line.
           if (int n = projet_validite::initialiser_etats_administratifs(s))
             std::cout << "[migration] etat administratif initialise sur " << n << " projet(s)" << std::endl;
         } catch (const std::exception& e) {
           std::cout << "[migration] initialisation des etats de projet ignoree : " << e.what() << std::endl;
         }
       },
       E::journalise_et_continue},
      {"_lancer_rafraichissement_banques_mali_arriere_plan",
       [] { _lancer_rafraichissement_banques_mali_arriere_plan(); }, E::journalise_et_continue},
  };
}

}  // namespace solvenar
