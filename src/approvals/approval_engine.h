// Choice of a document's approval chain: the most specific active rule of its
// type and that rule's ordered steps. Plain values in and out; the approval
// runtime loads the rules and stores the chosen steps.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvenar {

// The step strategies, in the order the rules page offers them.
inline constexpr std::array<std::string_view, 4> STRATEGIES_ETAPE{"superviseur_direct", "approval_role",
                                                                  "utilisateur_fixe", "admin_validateur"};

// The single step of a document that no rule routes, decided by any administrator.
inline constexpr std::string_view LIBELLE_ETAPE_SANS_REGLE = "Approbation (aucune règle configurée)";
inline constexpr std::string_view STRATEGIE_ETAPE_SANS_REGLE = "admin_validateur";

struct EtapeRegle {
  std::int64_t id = 0;
  int ordre = 0;
  std::optional<std::string> libelle_etape;
  std::string strategie;
  std::optional<std::int64_t> approval_role_id;
  std::optional<std::int64_t> utilisateur_fixe_id;
};

// A routing rule; every criterion left empty matches any document. The amount
// band is [montant_min, montant_max).
struct RegleApprobation {
  std::int64_t id = 0;
  std::optional<double> montant_min;
  std::optional<double> montant_max;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> funder_id;
  std::optional<std::string> departement;  // exact, case-sensitive
  std::optional<std::int64_t> activite_type_id;
  int ordre_priorite = 0;
  bool actif = true;
  std::vector<EtapeRegle> etapes;
};

// None when the rule does not match the document, otherwise the number of
// criteria it matched (0 to 5, the amount band counting once).
std::optional<int> score_specificite(const RegleApprobation& regle, double montant,
                                     std::optional<std::int64_t> project_id = std::nullopt,
                                     std::optional<std::int64_t> funder_id = std::nullopt,
                                     const std::optional<std::string>& departement = std::nullopt,
                                     std::optional<std::int64_t> activite_type_id = std::nullopt);

// The active matching rule with the highest score, then the highest priority,
// then the lowest id; null when none matches. Points into `regles`.
const RegleApprobation* meilleure_regle(const std::vector<RegleApprobation>& regles, double montant,
                                        std::optional<std::int64_t> project_id = std::nullopt,
                                        std::optional<std::int64_t> funder_id = std::nullopt,
                                        const std::optional<std::string>& departement = std::nullopt,
                                        std::optional<std::int64_t> activite_type_id = std::nullopt);

// The rule's steps in ascending `ordre` (gaps left by removed steps are kept).
std::vector<EtapeRegle> construire_etapes(const RegleApprobation& regle);

}  // namespace solvenar
