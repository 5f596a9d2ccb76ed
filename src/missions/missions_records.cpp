/*
 * Declares the tables of the mission area and gives the records their behaviour. Status questions
 * are passed on to the pure mission engine, and legs are converted to its own type before being
 * summarised, so the engine needs no record types.
 */
#include "missions/missions_records.h"

#include <algorithm>

#include "core/audit.h"
#include "missions/mission_engine.h"

namespace solvenar {

// Of these relations, the legs alone carry `supprime_avec_parent`; approvals, advances and
// purchase requests are declared without it.
SOLVENAR_TABLE(MissionOrder, "mission_orders", SOLVENAR_MISSION_ORDER,
               db::contrainte_check("ck_mission_dates", "date_fin >= date_debut"),
               db::relation("approvals", "mission_approvals", "mission_order_id"),
               db::relation("itineraries", "mission_itineraries", "mission_order_id",
                            db::supprime_avec_parent, "ordre, id"),
               db::relation("avances", "avances_mission", "mission_order_id"),
               db::relation("demandes_achat", "demandes_achat", "mission_order_id"))
SOLVENAR_TABLE(MissionApproval, "mission_approvals", SOLVENAR_MISSION_APPROVAL)
SOLVENAR_TABLE(Funder, "funders", SOLVENAR_FUNDER)
SOLVENAR_TABLE(MissionItinerary, "mission_itineraries", SOLVENAR_MISSION_ITINERARY,
               db::contrainte_check("ck_mission_itinerary_dates", "date_fin >= date_debut"))
SOLVENAR_TABLE(Region, "regions", SOLVENAR_REGION, db::relation("cercles", "cercles", "region_id"))
SOLVENAR_TABLE(Cercle, "cercles", SOLVENAR_CERCLE,
               db::contrainte_unique("uq_cercle_region_nom", {"region_id", "nom"}))
SOLVENAR_TABLE(ActiviteType, "activite_types", SOLVENAR_ACTIVITE_TYPE)
SOLVENAR_TABLE(NatureDepense, "natures_depense", SOLVENAR_NATURE_DEPENSE)

std::optional<int> MissionOrder::niveau_attendu() const {
  return mission::niveau_attendu(statut);
}

std::optional<std::string> MissionOrder::statut_apres_approbation() const {
  return mission::statut_apres_approbation(statut);
}

void MissionOrder::resumer_itineraires(const std::vector<MissionItinerary>& legs) {
  std::vector<mission::Troncon> troncons;
  for (auto& l : legs) troncons.push_back({l.origine, l.destination, l.date_debut, l.date_fin});
  auto r = mission::resume_itineraires(troncons);
  // Without legs the order keeps its own destination and dates. Otherwise all three are replaced
  // in memory, and saving them is left to the caller.
  if (!r.date_debut) return;
  destination = r.route;
  date_debut = *r.date_debut;
  date_fin = *r.date_fin;
}

void MissionOrder::resumer_itineraires(db::Session& s) {
  // The reading order decides ties: the summary's sort is stable, so legs starting the same day
  // appear in the route by `ordre`, then id.
  resumer_itineraires(s.enfants<MissionItinerary>("mission_order_id", id, "ordre, id"));
}

// Uses the highest number rather than the count: if legs 1 and 3 remain after a deletion, the next
// is 4, where the count would give 3 again. The first leg gets 1.
int MissionItinerary::prochain_ordre(db::Session& s, std::int64_t mission_order_id) {
  int max = 0;
  for (auto& l : s.enfants<MissionItinerary>("mission_order_id", mission_order_id))
    max = std::max(max, l.ordre);
  return max + 1;
}

}  // namespace solvenar
