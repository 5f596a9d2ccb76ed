// Optional diagnostics of the request chain, decided once at load: the SQL
// statement count (a warning past 50 statements) and the per-request timing.
#pragma once

namespace solvenar {
class App;
class Request;
namespace db {
struct Observateur;
}

bool perf_actif();
long long _entier_env(const char* nom, long long defaut);
void installer_compte_sql(App& app);
void init_perf_metrics(App& app);
// The request's statement observer, if counting or timing is on.
db::Observateur* observateur_requete(Request& rq);

}  // namespace solvenar
