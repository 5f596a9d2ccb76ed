/*
 * Drives the approval sequence from the status text alone, each level's resulting status being the
 * one the next level waits for, and condenses a trip's legs into one route and one period.
 */
#include "missions/mission_engine.h"

#include <algorithm>

#include "core/commun/texte.h"
#include "missions/activite_engine.h"

namespace solvenar::mission {

// The `solvenar::` qualifier matters: inside this namespace the bare name finds this function
// itself.
int duree_jours(Date date_debut, Date date_fin) {
  // Activities and missions count their days the same way.
  return solvenar::duree_jours(date_debut, date_fin);
}

std::optional<int> niveau_attendu(const std::string& statut) {
  if (statut == "soumis") return NIVEAU_SUPERVISEUR;
  if (statut == STATUT_APRES_NIVEAU[NIVEAU_SUPERVISEUR]) return NIVEAU_SECURITE;
  if (statut == STATUT_APRES_NIVEAU[NIVEAU_SECURITE]) return NIVEAU_AUTORITE_FINALE;
  return std::nullopt;
}

std::optional<std::string> statut_apres_approbation(const std::string& statut_actuel) {
  auto n = niveau_attendu(statut_actuel);
  if (!n) return std::nullopt;
  // The index stays within 1 to 3, the values `niveau_attendu` returns. For example,
  // approuve_superviseur expects level 2, which leads to approuve_securite.
  return std::string(STATUT_APRES_NIVEAU[static_cast<std::size_t>(*n)]);
}

ResumeItineraires resume_itineraires(const std::vector<Troncon>& itineraires) {
  ResumeItineraires r;
  if (itineraires.empty()) return r;
  std::vector<const Troncon*> tries;
  for (auto& t : itineraires) tries.push_back(&t);
  std::stable_sort(tries.begin(), tries.end(),
                   [](const Troncon* a, const Troncon* b) { return a->date_debut < b->date_debut; });
  std::string route = tries.front()->origine;
  Date debut = tries.front()->date_debut, fin = tries.front()->date_fin;
  for (auto* t : tries) {
    // Later origins are not shown: A to B followed by C to D reads "A → B → D".
    route += " → " + t->destination;
    debut = std::min(debut, t->date_debut);
    // The leg starting last may end before an earlier one: legs over days 1 to 10 and 3 to 5 end
    // on day 10.
    fin = std::max(fin, t->date_fin);
  }
  // Long place names can make the route longer than the column holds.
  r.route = tronquer_caracteres(route, LONGUEUR_DESTINATION);
  r.date_debut = debut;
  r.date_fin = fin;
  return r;
}

}  // namespace solvenar::mission
