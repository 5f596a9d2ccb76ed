// One database session per request, opened at its first use and released when
// the request ends; a failed request rolls its work back.
#include <memory>

#include "core/compte.h"
#include "core/db.h"
#include "core/http.h"
#include "core/mesures.h"

namespace solvenar {

namespace {
using SessionRequete = std::shared_ptr<db::Session>;
}

db::Session& Request::db() {
  auto& s = ext<SessionRequete>();
  if (!s) {
    s = std::make_shared<db::Session>(db::principale());
    if (auto* o = observateur_requete(*this)) s->observer(o);
  }
  return *s;
}

bool Request::db_ouverte() {
  auto* s = find_ext<SessionRequete>();
  return s && *s;
}

void installer_session_par_requete(App& app) {
  app.sur_exception([](Request& rq) {
    if (rq.db_ouverte()) rq.db().rollback();
  });
  app.a_la_fin([](Request& rq, bool) { rq.drop_ext<SessionRequete>(); });
}

const CompteConnecte* compte_connecte(Request& rq) {
  return rq.find_ext<CompteConnecte>();
}

}  // namespace solvenar
