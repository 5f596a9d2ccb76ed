#include "settings/banques_mali_routes.h"

#include "accounts/auth.h"
#include "core/http.h"
#include "core/noyau_records.h"
#include "settings/banques_mali.h"

namespace solvenar {
namespace {

// Runs in the request, whatever the day. The message is the status of the last
// finished attempt: when another refresh held the lock, that is the previous one.
// Its category follows the outcome, so that a failure does not read as a success.
Response banques_mali_rafraichir(Request& rq) {
  ResultatBanquesMali r = _rafraichir_banques_mali(true);
  Organisation org = Organisation::get(rq.db());
  std::string statut = org.banques_mali_dernier_statut.value_or("");
  rq.flash(categorie_message_banques_mali(r.issue),
           statut.empty() ? rq.t("Vérification effectuée.") : statut);
  return redirect("/listes");
}

}  // namespace

void enregistrer_routes_banques_mali(App& app) {
  auto m = app.module("routes_config");
  m.post("/listes/banques/rafraichir", EP(banques_mali_rafraichir),
         {login_required(), module_required("parametres", "administration")});
}

}  // namespace solvenar
