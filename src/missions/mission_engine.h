// The mission orders' fixed three-level circuit and the figures of their legs:
// which level a status waits for, the status its approval reaches, a trip's
// day count and the route summary of its legs. Pure: no database, no clock.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"

namespace solvenar::mission {

inline constexpr int NIVEAU_SUPERVISEUR = 1;
inline constexpr int NIVEAU_SECURITE = 2;
inline constexpr int NIVEAU_AUTORITE_FINALE = 3;

// Status reached by each level's approval, by level (index 0 unused).
inline constexpr std::array<const char*, 4> STATUT_APRES_NIVEAU = {"", "approuve_superviseur",
                                                                   "approuve_securite", "approuve"};
// Untranslated labels, by level (index 0 unused); shown through the translation.
inline constexpr std::array<const char*, 4> LIBELLE_NIVEAU = {"", "Superviseur", "Chargé de sécurité",
                                                              "Autorité finale (DG/CD/PDG)"};

// The destination column's width: a route summary is cut to it.
inline constexpr std::size_t LONGUEUR_DESTINATION = 200;

// Calendar days from start to end, both included (weekends count); 0 when the end comes first.
int duree_jours(Date date_debut, Date date_fin);
// soumis -> 1, approuve_superviseur -> 2, approuve_securite -> 3; else none.
std::optional<int> niveau_attendu(const std::string& statut);
// The status after the expected level approves; none when no level is expected.
std::optional<std::string> statut_apres_approbation(const std::string& statut_actuel);

struct Troncon {
  std::string origine;
  std::string destination;
  Date date_debut;
  Date date_fin;
};
struct ResumeItineraires {
  std::string route;  // empty without legs
  std::optional<Date> date_debut;
  std::optional<Date> date_fin;
};
// Legs sorted by start date (equal starts keep their order): the first origin
// then every destination joined by " → ", cut to the destination's width; the
// earliest start and the latest end. Three empty values without legs.
ResumeItineraires resume_itineraires(const std::vector<Troncon>& itineraires);

}  // namespace solvenar::mission
