#include "missions/missions_records.h"

#include <algorithm>

#include "core/audit.h"

namespace solvenar {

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
  if (statut == "soumis") return 1;
  if (statut == "approuve_superviseur") return 2;
  if (statut == "approuve_securite") return 3;
  return std::nullopt;
}

std::optional<std::string> MissionOrder::statut_apres_approbation() const {
  switch (niveau_attendu().value_or(0)) {
    case 1:
      return "approuve_superviseur";
    case 2:
      return "approuve_securite";
    case 3:
      return "approuve";
    default:
      return std::nullopt;
  }
}

void MissionOrder::resumer_itineraires(const std::vector<MissionItinerary>& legs) {
  if (legs.empty()) return;
  std::vector<const MissionItinerary*> tries;
  for (auto& l : legs) tries.push_back(&l);
  std::stable_sort(tries.begin(), tries.end(), [](const MissionItinerary* a, const MissionItinerary* b) {
    return a->date_debut < b->date_debut;
  });
  std::string route = tries.front()->origine;
  Date debut = tries.front()->date_debut, fin = tries.front()->date_fin;
  for (auto* l : tries) {
    route += " → " + l->destination;
    debut = std::min(debut, l->date_debut);
    fin = std::max(fin, l->date_fin);
  }
  // Long place names can make the route longer than the column holds.
  destination = tronquer_caracteres(route, 200);
  date_debut = debut;
  date_fin = fin;
}

void MissionOrder::resumer_itineraires(db::Session& s) {
  resumer_itineraires(s.enfants<MissionItinerary>("mission_order_id", id, "ordre, id"));
}

int MissionItinerary::prochain_ordre(db::Session& s, std::int64_t mission_order_id) {
  int max = 0;
  for (auto& l : s.enfants<MissionItinerary>("mission_order_id", mission_order_id))
    max = std::max(max, l.ordre);
  return max + 1;
}

}  // namespace solvenar
