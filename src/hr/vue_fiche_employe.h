// The view model of "employee_form.html": the form's values and choices, and
// for a saved employee the dossier (documents, reviews, trainings, children,
// suspensions, audit trail), with the parts the areas above add (pay lines,
// leave, timesheets, loans: fiche_employe_extensions.h).
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/dates.h"

namespace solvenar {
class Request;
struct Employee;
struct FormulaireEmploye;
namespace db {
class Session;
}

// `enregistre`: the saved employee (none for a new one); `affiche`: the record
// whose values fill the form; `saisie`: what was posted, shown again exactly as
// typed after a refusal; `champ_erreur`: the refused field.
nlohmann::json vue_fiche_employe(Request& rq, db::Session& s, const Employee* enregistre,
                                 const Employee& affiche, const FormulaireEmploye* saisie = nullptr,
                                 const std::string& champ_erreur = "",
                                 const std::optional<std::string>& matricule_propose = std::nullopt);

// Shared formatting of the employee pages.
std::string date_ou_vide(const std::optional<Date>& d);  // DD/MM/YYYY or empty
std::string nombre_saisie(double v);                     // 250000 / 2.5: as a form field shows it
std::string statut_libelle(const std::string& statut);   // "Approuvé" for approuve, translated

}  // namespace solvenar
