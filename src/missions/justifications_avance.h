// Justifications of disbursed advances in the approval circuit: their descriptor (owner = the
// mission's employee, at least one expense line, the advance closed as `justifiee` by the final
// approval, no cancelling, no e-mail) and the receipts of their lines.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/circuit_document.h"
#include "core/db.h"
#include "missions/activites_avances_records.h"

namespace solvenar {

inline constexpr const char* TYPE_JUSTIFICATION_AVANCE = "justification_avance";
inline constexpr const char* DOSSIER_PIECES_JUSTIFICATIONS = "justifications_avances_pieces";
inline constexpr std::array<std::string_view, 4> EXTENSIONS_PIECE_JOINTE_AUTORISEES_JUSTIFICATION{
    ".pdf", ".png", ".jpg", ".jpeg"};

// Declared once by the missions area.
CircuitDocument circuit_justification_avance();

// The department of the mission's employee, if any.
std::optional<std::string> _departement_justification(db::Session& s, const JustificationAvance& j);

// The lines' total and the gap with the advance's local amount.
struct ChiffresJustification {
  double total = 0;
  double ecart = 0;
};
ChiffresJustification chiffres_justification(db::Session& s, const JustificationAvance& j);

}  // namespace solvenar
