// Codes drawn as a prefix and the next number ("F0001", "M001", "ART-0001").
#pragma once
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar {

// The prefix followed by the highest number among `existants` of the form
// prefix + digits, plus 1, zero-padded to `chiffres` digits. Codes of any other
// form are ignored.
std::string code_suivant(const std::vector<std::string>& existants, const std::string& prefixe, int chiffres);

// The same over the values of one code column of one table.
std::string code_suivant(db::Session& s, const std::string& table, const std::string& prefixe, int chiffres);

}  // namespace solvenar
