// The approvals waiting for the signed-in account, by circuit, that every page
// receives as nb_approbations_attente; each area declares the count of its own
// circuits, and the total adds them up.
#pragma once
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace solvenar {
class App;
class Request;

// `type_document`: the routed document type whose pending steps the count reads.
// Such a count runs only when a step or a budget holder's approval of that type
// is pending: one statement for all of them, where most pages have nothing pending.
void declarer_attentes_approbation(std::string circuit, std::function<int(Request&)> compter,
                                   std::string type_document = {});
// Gives `vue` the signed-in account's counts as nb_approbations_attente.
void nb_approbations_attente(Request& rq, nlohmann::json& vue);
void installer_nb_approbations_attente(App& app);

}  // namespace solvenar
