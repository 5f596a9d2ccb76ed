#pragma once
#include <cstddef>
#include <string>

#include "core/http.h"

namespace solvenar {
namespace db {
struct Observateur;
}

bool plateforme_administrative_active();
bool _endpoint_appartient_plateforme_administrative(const std::string& endpoint);
std::size_t taille_ensemble_employe_timesheet();
// Whether the barriers let an account of this role reach the endpoint.
bool endpoint_permis_au_role(const std::string& role, const std::string& endpoint);
std::size_t taille_ensemble_gestionnaire_stocks();

// Self-service, read-only, forced password change and platform barriers, and
// the template value plateforme_administrative_active.
void installer_barrieres(App& app);
// Installed by the stock manager's access module, after the daily jobs.
void installer_barriere_gestionnaire_stocks(App& app);

// Optional diagnostics, decided once at load.
bool perf_actif();
long long _entier_env(const char* nom, long long defaut);
void installer_compte_sql(App& app);
void init_perf_metrics(App& app);
// The request's statement observer, if counting or timing is on.
db::Observateur* observateur_requete(Request& rq);

}  // namespace solvenar
