// The rows of the annual salary statement (Article 29) of a year, from the
// stored pay lines of every period ending in that year.
#pragma once
#include <vector>

#include "core/db.h"
#include "payroll_outputs/pdf_declaration_art29.h"

namespace solvenar {

// "M" for exactly "Marié", else "C".
std::string _sit_fam_code(const std::string& situation_matrimoniale);

// (first word, the other words joined by single blanks).
std::pair<std::string, std::string> nom_et_prenoms(const std::string& prenom_nom);

std::vector<LigneArt29> lignes_declaration_art29(db::Session& s, int annee);

}  // namespace solvenar
