#include "accounts/barrieres_comptes.h"

#include <algorithm>
#include <array>

#include "core/compte.h"

namespace solvenar {

namespace {
// The five account endpoints that a read-only account may post to, and that an
// account which must change its password may still reach.
constexpr std::array<std::string_view, 5> SANS_CHANGEMENT_MDP = {"logout", "static", "healthz", "changer_mdp",
                                                                 "changer_langue"};

bool sans_changement_mdp(const std::string& endpoint) {
  return std::find(SANS_CHANGEMENT_MDP.begin(), SANS_CHANGEMENT_MDP.end(), endpoint) !=
         SANS_CHANGEMENT_MDP.end();
}
}  // namespace

std::optional<Response> avertir(Request& rq, const char* message, const std::string& endpoint) {
  rq.flash("warning", rq.t(message));
  return redirect(url_for(endpoint));
}

void installer_barrieres_comptes(App& app) {
  app.confiner_role("employe_timesheet");
  // The core's pages that the confined roles keep.
  for (const char* role : {"employe_timesheet", "gestionnaire_stocks"})
    app.ouvrir_au_role(role, {"static", "changer_langue"});

  app.installer(etapes::restreindre_employe_timesheet, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || c->role != "employe_timesheet" || rq.endpoint.empty() ||
        solvenar::app().endpoint_ouvert_au_role(c->role, rq.endpoint))
      return std::nullopt;
    return avertir(rq, "Ce compte n'a accès qu'à l'espace Timesheet.", "mon_timesheet");
  });
  app.installer(etapes::bloquer_ecriture_super_view, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || c->role != "super_view") return std::nullopt;
    if (rq.method == "GET" || rq.method == "HEAD" || rq.method == "OPTIONS") return std::nullopt;
    // Unknown addresses too: this barrier alone keeps the role from writing.
    if (!rq.endpoint.empty() && sans_changement_mdp(rq.endpoint)) return std::nullopt;
    return avertir(rq, "Ce compte est en lecture seule : aucune action de modification n'est autorisée.",
                   "dashboard");
  });
  app.installer(etapes::forcer_changement_mdp, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || !c->doit_changer_mdp || rq.endpoint.empty() || sans_changement_mdp(rq.endpoint))
      return std::nullopt;
    return avertir(rq, "Vous devez changer votre mot de passe avant de continuer.", "changer_mdp");
  });
}

}  // namespace solvenar
