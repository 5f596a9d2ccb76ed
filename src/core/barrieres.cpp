/*
 * Answers 404 for endpoints of the administrative platform while its switch is off, and gives
 * templates the state of that switch.
 */
#include "core/barrieres.h"

#include "core/config.h"
#include "core/http.h"

namespace solvenar {

bool plateforme_administrative_active() {
  return config().plateforme_administrative_active;
}

bool _endpoint_appartient_plateforme_administrative(const std::string& endpoint) {
  return app().endpoint_de_la_plateforme(endpoint);
}

void installer_barriere_plateforme(App& app) {
  app.installer(etapes::bloquer_plateforme, [](Request& rq) -> std::optional<Response> {
    // An empty result lets the request go on; without an endpoint there is nothing to test.
    if (plateforme_administrative_active() || rq.endpoint.empty()) return std::nullopt;
    if (_endpoint_appartient_plateforme_administrative(rq.endpoint)) return not_found();
    return std::nullopt;
  });
  app.fournisseur_contexte([](Request&, json& vue) {
    // A value already in the view is kept.
    if (!vue.contains("plateforme_administrative_active"))
      vue["plateforme_administrative_active"] = plateforme_administrative_active();
  });
}

}  // namespace solvenar
