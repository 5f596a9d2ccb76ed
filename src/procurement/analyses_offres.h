// Bid analyses in the approval circuit: their descriptor (owner the purchase request's requester,
// offers as lines, the retained offer's amount and the request's dimensions for the rule, no
// cancellation, approval changing nothing but the status), and what a submission checks and
// writes before the circuit routes it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/db.h"
#include "procurement/achats_records.h"

namespace solvenar {

inline constexpr const char* TYPE_ANALYSE_OFFRE = "analyse_offre";
inline constexpr const char* DOSSIER_DEVIS_ANALYSES_OFFRES = "analyses_offres_devis";
const std::vector<std::string>& extensions_devis_autorisees();  // .pdf .png .jpg .jpeg .xlsx .docx

// Declared once by the procurement area.
CircuitDocument circuit_analyse_offre();

// The analysis's offers in reading (creation) order.
std::vector<OffreFournisseur> offres_analyse(db::Session& s, std::int64_t analyse_id);

// What the submission form gives: the waiver reason, the retained supplier (empty: the best
// offer's) and the justification.
struct SaisieSoumissionAnalyse {
  std::string motif_derogation;
  std::string fournisseur_retenu;
  std::string justification;
};
// A refusal: its French message and the values of its placeholders {fournisseur} and {criteres}.
struct RefusAnalyse {
  std::string message;
  std::string fournisseur, criteres;
};
// The submission's own checks, in their order (notes complete, waiver below the minimum of
// offers, retained supplier among the offers, justification when it is not the best score),
// writing the reason, the frozen scores, the retained supplier and the justification as they
// pass; the caller rolls back on a refusal and routes the analysis otherwise.
std::optional<RefusAnalyse> preparer_soumission_analyse(db::Session& s, AnalyseOffre& a,
                                                        const SaisieSoumissionAnalyse& saisie);

}  // namespace solvenar
