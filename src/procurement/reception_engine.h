// Pure rules of a goods receipt line: its four-item conformity checklist and
// the over-receipt check against the order line. Plain values in, plain
// values out: no database, no clock.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace solvenar {

// The checklist fields of a receipt line, in their order: quantity, quality, packaging, documents.
inline constexpr std::array<const char*, 4> CHAMPS_CHECKLIST = {"conforme_quantite", "conforme_qualite",
                                                                "conforme_emballage", "conforme_documents"};

// The four answers in the order of CHAMPS_CHECKLIST: true conform, false not conform, none
// not yet answered.
using ReponsesChecklist = std::array<std::optional<bool>, 4>;

// No item left unanswered.
bool checklist_est_complete(const ReponsesChecklist& r);
// At least one item answered "not conform": the line then needs a conformity comment.
bool checklist_necessite_commentaire(const ReponsesChecklist& r);
// A posted answer: "oui" true, "non" false, anything else unanswered.
std::optional<bool> lire_reponse_checklist(std::string_view saisie);

// The over-receipt check of one receipt line: `deja_recue` (approved receipts only) plus
// `quantite` must stay within the ordered quantity raised by the tolerance (a percentage, none
// counting 0); reaching the ceiling exactly passes. The refusal's message names the order
// line's text, the declared quantity and what is still available, both with two decimals.
std::optional<std::string> depassement_reception(std::string_view article, double quantite_commandee,
                                                 double deja_recue, double quantite,
                                                 std::optional<double> tolerance_pourcentage);

}  // namespace solvenar
