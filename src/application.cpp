#include "application.h"

#include <malloc.h>

#include <filesystem>

#include "accounts/zone.h"
#include "approvals/zone.h"
#include "core/barrieres.h"
#include "core/cle_maitre.h"
#include "core/config.h"
#include "core/db.h"
#include "core/http.h"
#include "core/log.h"
#include "core/mesures.h"
#include "core/noyau.h"
#include "core/noyau_records.h"
#include "core/surveillance.h"
#include "core/taches_quotidiennes.h"
#include "funding/zone.h"
#include "hr/zone.h"
#include "leave/zone.h"
#include "missions/zone.h"
#include "payroll/zone.h"
#include "payroll_outputs/zone.h"
#include "procurement/zone.h"
#include "settings/zone.h"
#include "startup/etapes_demarrage.h"
#include "stock/zone.h"
#include "supervision/zone.h"
#include "suppliers/zone.h"

namespace solvenar {
namespace fs = std::filesystem;

const std::vector<Zone>& zones() {
  // The routed document types are declared in this order, which is the order of their keys.
  static const std::vector<Zone> z = {
      zone_comptes(),     zone_approbations(), zone_parametres(),  zone_rh(),           zone_conges(),
      zone_financement(), zone_missions(),     zone_achats(),      zone_fournisseurs(), zone_stocks(),
      zone_paie(),        zone_sorties_paie(), zone_supervision(),
  };
  return z;
}

const std::vector<const db::Table*>& tables_du_modele() {
  static const std::vector<const db::Table*> tables = [] {
    std::vector<const db::Table*> t;
    tables_noyau(t);
    for (auto& z : zones())
      if (z.declarer) z.declarer(t);
    db::registre() = t;
    return t;
  }();
  return tables;
}

std::string adresse_base() {
  if (!config().database_url.empty()) return config().database_url;
  return (config().instance_dir() / "payroll.db").string();
}

App& creer_application() {
  // The server's workers are many threads: an allocator arena each would keep
  // what their heavy documents freed (tens of MB per thread, for good). A few
  // shared arenas give it back.
  mallopt(M_ARENA_MAX, 4);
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

  surveiller_dossiers({config().templates_dir(), config().static_dir()});
  App& a = app();
  installer_session_par_requete(a);
  installer_csrf(a);
  installer_en_tetes_securite(a);
  installer_compte_sql(a);
  init_perf_metrics(a);
  installer_valeurs_templates(a);
  enregistrer_routes_noyau(a);
  installer_barriere_plateforme(a);
  installer_taches_quotidiennes(a);

  for (auto& z : zones())
    if (z.installer) z.installer(a);
  a.verifier_declarations();

  executer_bloc_demarrage(etapes_demarrage());
  return a;
}

}  // namespace solvenar
