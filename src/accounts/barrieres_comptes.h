// The barriers of the request chain that belong to accounts: the self-service
// role confined to its pages, the read-only role that may not write, and the
// forced password change.
#pragma once
#include "core/http.h"

namespace solvenar {

namespace etapes {
inline constexpr Etape charger_compte{"charger_compte", rangs::etapes::charger_compte};
inline constexpr Etape restreindre_employe_timesheet{"restreindre_employe_timesheet",
                                                     rangs::etapes::restreindre_employe_timesheet};
inline constexpr Etape bloquer_ecriture_super_view{"bloquer_ecriture_super_view",
                                                   rangs::etapes::bloquer_ecriture_super_view};
inline constexpr Etape forcer_changement_mdp{"forcer_changement_mdp", rangs::etapes::forcer_changement_mdp};
}  // namespace etapes

// The redirect of a barrier: a warning in the session's language, then the page.
std::optional<Response> avertir(Request& rq, const char* message, const std::string& endpoint);

void installer_barrieres_comptes(App& app);

}  // namespace solvenar
