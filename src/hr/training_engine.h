// The fixed three-level circuit of training requests: which level a status
// waits for, and the status its approval reaches. Pure: no database, no clock.
#pragma once
#include <array>
#include <optional>
#include <string>

namespace solvenar::training {

inline constexpr int NIVEAU_SUPERVISEUR = 1;
inline constexpr int NIVEAU_RESPONSABLE_FORMATION = 2;
inline constexpr int NIVEAU_AUTORITE_FINALE = 3;

// Status reached by each level's approval, by level (index 0 unused).
inline constexpr std::array<const char*, 4> STATUT_APRES_NIVEAU = {"", "approuve_superviseur",
                                                                   "approuve_responsable_formation", "approuve"};
// Untranslated labels, by level (index 0 unused); shown through the translation.
inline constexpr std::array<const char*, 4> LIBELLE_NIVEAU = {"", "Superviseur", "Responsable Formation",
                                                              "Autorité finale (DG/CD/PDG)"};

// soumis -> 1, approuve_superviseur -> 2, approuve_responsable_formation -> 3; else none.
std::optional<int> niveau_attendu(const std::string& statut);
// The status after the expected level approves; none when no level is expected.
std::optional<std::string> statut_apres_approbation(const std::string& statut_actuel);

}  // namespace solvenar::training
