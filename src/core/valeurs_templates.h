// Values and functions every template receives: the account's module levels,
// the designated-approver flag, label functions, month labels, icons, the menu.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace solvenar {
class App;
class Request;

std::string role_libelle(const std::string& role);
std::string statut_periode_libelle(const std::string& statut);
std::string libelle_special_periode(const std::string& code);
std::string libelle_champ_base_prime(const std::string& champ);
// The value of a JSON text the system stored; nothing for an empty text; throws
// on invalid JSON (the page fails).
nlohmann::json from_json(const std::string& texte);

// An entry of the navigation menu, shown when its page exists and the account may open it.
struct EntreeMenu {
  EntreeMenu(std::string libelle_, std::string endpoint_, std::string icone_, std::string module_ = "",
             std::string niveau_min_ = "lecture", std::vector<std::string> roles_ = {})
      : libelle(std::move(libelle_)),
        endpoint(std::move(endpoint_)),
        icone(std::move(icone_)),
        module(std::move(module_)),
        niveau_min(std::move(niveau_min_)),
        roles(std::move(roles_)) {}
  std::string libelle;
  std::string endpoint;
  std::string icone;
  std::string module;  // with niveau_min: the level the account needs
  std::string niveau_min;
  std::vector<std::string> roles;  // or: only these roles
  std::string icone_svg;           // drawn once, when the entry is added
};
void ajouter_entree_menu(EntreeMenu e);

// Template functions (labels, mois_fr, icon, sparkline) and the values of signed-in accounts.
void installer_valeurs_comptes(App& app);
// The values of the signed-in account (mes_rangs_module, designe_approbateur_mission,
// the account and its menu); nothing for an anonymous visitor.
void valeurs_du_compte(Request& rq, nlohmann::json& vue);
// Pending approvals of the account, by circuit; zeros until the circuits exist.
void installer_nb_approbations_attente(App& app);

}  // namespace solvenar
