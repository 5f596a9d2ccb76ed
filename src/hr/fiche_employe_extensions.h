// What the areas above hr add to the employee page and its export: each
// registers from its zone, so that the personnel file names none of them
// (payroll: recurring pay lines, payslips, loans; leave: requests, timesheets).
#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/formulaire.h"

namespace solvenar {
class Request;
struct Employee;
struct FormulaireEmploye;
namespace db {
class Session;
}

namespace fiche_employe {

// Messages of a saved part, shown once the save is committed: `avant` before the
// page's own "saved" line, `apres` after it; (category, text already translated).
struct Annonces {
  std::vector<std::pair<std::string, std::string>> avant, apres;
};

struct Extension {
  // The posted fields sent several times (the parallel lists of a part's rows):
  // the page keeps each one's values, in order, in `FormulaireEmploye::listes`.
  std::vector<std::string> listes;
  // The page's values: the form's (choices, what was typed before a refusal:
  // `saisie`) for a new or saved employee, and the dossier of a saved one
  // (`enregistre`). Lists of the dossier are set, empty when there is nothing.
  std::function<void(Request&, db::Session&, const Employee* enregistre, const FormulaireEmploye* saisie,
                     nlohmann::json& vue)>
      vue;
  // The posted part checked after the page's own checks (rows it names read); nothing written.
  std::function<std::optional<RefusChamp>(db::Session&, const FormulaireEmploye&)> verifier;
  // The posted part written once the employee is, in the save's transaction.
  std::function<Annonces(Request&, db::Session&, const FormulaireEmploye&, const Employee&)> enregistrer;
};

void ajouter(Extension e);
const std::vector<Extension>& extensions();

// The gross of each employee's line in the latest closed pay period (employees
// with none absent), for the export's salary column; given by the payroll area.
using DerniersBruts = std::function<std::unordered_map<std::int64_t, double>(db::Session&)>;
void fournir_derniers_bruts(DerniersBruts f);
std::unordered_map<std::int64_t, double> derniers_bruts(db::Session& s);

}  // namespace fiche_employe
}  // namespace solvenar
