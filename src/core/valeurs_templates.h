// Functions every template receives (month labels, icons, sparklines), the
// labels that areas add, and the navigation menu that areas fill.
#pragma once
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/rangs.h"

namespace solvenar {

class Request;

// The value of a JSON text the system stored; nothing for an empty text; throws
// on invalid JSON (the page fails).
nlohmann::json from_json(const std::string& texte);

// The label of a code in a table of labels; the code itself when it has none.
std::string libelle_dans_table(const std::map<std::string, std::string>& t, const std::string& code);
// A template function {{#nom}}code{{/nom}} showing the label of the code.
void ajouter_libelle_template(const std::string& nom, std::string (*libelle)(const std::string&));

// A group of the navigation menu (Paie, Personnel ...), declared by the area that
// owns it; groups are shown by `ordre`, a group without a visible entry not at all.
struct GroupeMenu {
  std::string cle;
  std::string libelle;
  std::string icone;
  int ordre = 0;
  std::string icone_svg;  // drawn once, when the group is declared
};
void declarer_groupe_menu(GroupeMenu g);
const std::vector<GroupeMenu>& groupes_menu();

// An entry of the navigation menu, shown when its page exists and the account
// may open it. `groupe` names a declared group ("" puts the entry above every
// group); `ordre` places it within its group, then in the order entries were added.
struct EntreeMenu {
  EntreeMenu(std::string groupe_, std::string libelle_, std::string endpoint_, std::string icone_,
             std::string module_ = "", std::string niveau_min_ = "lecture",
             std::vector<std::string> roles_ = {}, int ordre_ = 0)
      : groupe(std::move(groupe_)),
        libelle(std::move(libelle_)),
        endpoint(std::move(endpoint_)),
        icone(std::move(icone_)),
        module(std::move(module_)),
        niveau_min(std::move(niveau_min_)),
        roles(std::move(roles_)),
        ordre(ordre_) {}
  std::string groupe;
  std::string libelle;
  std::string endpoint;
  std::string icone;
  std::string module;  // with niveau_min: the level the account needs
  std::string niveau_min;
  std::vector<std::string> roles;  // or: only these roles
  int ordre;
  // A further condition on the signed-in request (none: always).
  std::function<bool(Request&)> visible;
  std::string icone_svg;  // drawn once, when the entry is added
};
void ajouter_entree_menu(EntreeMenu e);
const std::vector<EntreeMenu>& entrees_menu();

// mois_fr, icon and sparkline.
void installer_fonctions_templates();

}  // namespace solvenar
