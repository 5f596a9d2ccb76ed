// Payment requests on the approval circuit: the checklist, the remaining amount of the invoice,
// the triangulation of the invoice against what its order received and ordered, and the
// invoice's reservation moved by the final approval and by the cancellation of an approved
// request.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/db.h"
#include "procurement/commandes_receptions_records.h"

namespace solvenar {

inline constexpr const char* TYPE_DEMANDE_PAIEMENT = "demande_paiement";

struct ChampChecklist {
  const char* champ;
  const char* libelle;
  bool DemandePaiement::*membre;
};
// The five items and the declaration, in their order, with the labels the PDF prints.
const std::array<ChampChecklist, 6>& CHAMPS_CHECKLIST();

// Amounts as the request's messages write them: no decimals, groups of three digits separated
// by a space.
std::string montant_message(double v);

// The triangulation of one invoice with the organisation's tolerance (empty: 0 %): the messages
// of the failing legs, empty when both pass.
std::vector<std::string> _verifier_triangulation(db::Session& s, const Facture& f,
                                                 std::optional<double> tolerance_pourcentage);

CircuitDocument circuit_demande_paiement();

}  // namespace solvenar
