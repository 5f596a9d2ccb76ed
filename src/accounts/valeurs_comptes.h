// The values every page of a signed-in account receives: its module levels,
// whether it is a designated approver of the mission circuits, the account
// itself and its menu; and the role labels.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace solvenar {
class App;
class Request;
struct CompteConnecte;

std::string role_libelle(const std::string& role);

// The template function role_libelle and the values of signed-in accounts.
void installer_valeurs_comptes(App& app);
// The menu the account may see: the entries above the groups (`tete`), the groups
// with their entries (`groupes`, the one holding the page `ouvert`) and, for a page
// under an entry, that entry and its group (`parent`).
nlohmann::json menu_du_compte(Request& rq, const CompteConnecte& c, const nlohmann::json& rangs_module);
// Nothing for an anonymous visitor.
void valeurs_du_compte(Request& rq, nlohmann::json& vue);

}  // namespace solvenar
