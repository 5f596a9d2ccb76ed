// The values every page of a signed-in account receives: its module levels,
// whether it is a designated approver of the mission circuits, the account
// itself and its menu; and the role labels.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace solvenar {
class App;
class Request;

std::string role_libelle(const std::string& role);

// The template function role_libelle and the values of signed-in accounts.
void installer_valeurs_comptes(App& app);
// Nothing for an anonymous visitor.
void valeurs_du_compte(Request& rq, nlohmann::json& vue);

}  // namespace solvenar
