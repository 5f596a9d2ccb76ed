// The comparison key of bank names: every duplicate test on banks (the list
// page, the default data, the refresh from the central bank's page, the merge at
// start) compares names through it. Never stored, never shown.
#pragma once
#include <string>
#include <string_view>

namespace solvenar {

// Compatibility decomposition, everything outside ASCII dropped (accents, curly
// apostrophes, U+FFFD), apostrophes removed, hyphens as spaces, trimmed, upper
// case, white-space runs collapsed.
std::string _normaliser_nom_banque(std::string_view nom);

}  // namespace solvenar
