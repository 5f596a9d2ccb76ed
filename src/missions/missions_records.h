// Mission orders with their three-level approval and legs, the mission funder
// list, and the small vocabularies of the administrative platform (regions,
// cercles, activity types, natures of expense).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar {

// ---------------------------------------------------------------- missions
#define SOLVENAR_MISSION_ORDER(COL)                                   \
  COL(std::int64_t, id, db::pk())                                     \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())       \
  COL(std::string, destination, db::texte(200).non_nul())             \
  COL(std::string, motif, db::texte_long().non_nul())                 \
  COL(Date, date_debut, db::date().non_nul())                         \
  COL(Date, date_fin, db::date().non_nul())                           \
  COL(std::optional<std::string>, moyen_transport, db::texte(100))    \
  COL(std::optional<double>, budget_estime, db::flottant())           \
  COL(std::string, statut, db::texte(30).defaut("brouillon").index()) \
  COL(std::optional<Horodatage>, soumis_le, db::horodatage())         \
  COL(std::optional<Horodatage>, decide_le, db::horodatage())         \
  COL(std::optional<std::int64_t>, activite_id, db::fk("activites"))

struct MissionItinerary;

// A mission request, a mission order once its three levels have approved it.
struct MissionOrder {
  SOLVENAR_COLONNES(MissionOrder, SOLVENAR_MISSION_ORDER)

  // The level expected to decide, from the status alone: 1 supervisor,
  // 2 security officer, 3 final authority; none in any other status.
  std::optional<int> niveau_attendu() const;
  // The status an approval at the expected level leads to.
  std::optional<std::string> statut_apres_approbation() const;
  // Destination and dates derived from the legs: legs sorted by start date
  // (equal starts keep their order), the first origin then every destination
  // joined by " → ", the earliest start and the latest end. Without legs the
  // mission keeps what it has.
  void resumer_itineraires(const std::vector<MissionItinerary>& legs);
  // The same from the mission's stored legs (not saved).
  void resumer_itineraires(db::Session& s);
};

#define SOLVENAR_MISSION_APPROVAL(COL)                                    \
  COL(std::int64_t, id, db::pk())                                         \
  COL(std::int64_t, mission_order_id, db::fk("mission_orders").non_nul()) \
  COL(int, niveau, db::entier().non_nul())                                \
  COL(std::int64_t, approbateur_id, db::fk("users").non_nul())            \
  COL(std::string, decision, db::texte(20).non_nul())                     \
  COL(std::optional<std::string>, commentaire, db::texte_long())          \
  COL(Horodatage, decide_le, db::horodatage().defaut_maintenant())
// One decision at one level of a mission's approval (a history).
struct MissionApproval {
  SOLVENAR_COLONNES(MissionApproval, SOLVENAR_MISSION_APPROVAL)
};

#define SOLVENAR_FUNDER(COL)                               \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(20).non_nul().unique()) \
  COL(std::optional<std::string>, nom, db::texte(200))     \
  COL(bool, actif, db::booleen().defaut(true))
// A funder as offered to mission legs, mirroring the funder of the same code.
struct Funder {
  SOLVENAR_COLONNES(Funder, SOLVENAR_FUNDER)
};

#define SOLVENAR_MISSION_ITINERARY(COL)                                                \
  COL(std::int64_t, id, db::pk())                                                      \
  COL(std::int64_t, mission_order_id, db::fk("mission_orders").non_nul())              \
  COL(int, ordre, db::entier().non_nul().defaut(1))                                    \
  COL(std::string, origine, db::texte(120).non_nul())                                  \
  COL(std::string, destination, db::texte(120).non_nul())                              \
  COL(Date, date_debut, db::date().non_nul())                                          \
  COL(Date, date_fin, db::date().non_nul())                                            \
  COL(std::optional<std::int64_t>, funder_id, db::fk("funders"))                       \
  COL(std::int64_t, project_id, db::fk("timesheet_projects").non_nul())                \
  COL(std::optional<std::int64_t>, project_code_id, db::fk("timesheet_project_codes")) \
  COL(std::optional<std::int64_t>, budget_line_id, db::fk("timesheet_budget_lines"))
// One leg of a mission. `project_id` is the leg's funder; its project is in
// `project_code_id`.
struct MissionItinerary {
  SOLVENAR_COLONNES(MissionItinerary, SOLVENAR_MISSION_ITINERARY)

  // Position of a new leg: the mission's highest plus 1, 1 for the first.
  static int prochain_ordre(db::Session& s, std::int64_t mission_order_id);
};

// ---------------------------------------------------------------- vocabularies
#define SOLVENAR_REGION(COL)                              \
  COL(std::int64_t, id, db::pk())                         \
  COL(std::string, nom, db::texte(80).non_nul().unique()) \
  COL(bool, actif, db::booleen().defaut(true))
struct Region {
  SOLVENAR_COLONNES(Region, SOLVENAR_REGION)
};

#define SOLVENAR_CERCLE(COL)                                \
  COL(std::int64_t, id, db::pk())                           \
  COL(std::int64_t, region_id, db::fk("regions").non_nul()) \
  COL(std::string, nom, db::texte(80).non_nul())            \
  COL(bool, actif, db::booleen().defaut(true))
struct Cercle {
  SOLVENAR_COLONNES(Cercle, SOLVENAR_CERCLE)
};

#define SOLVENAR_ACTIVITE_TYPE(COL)                        \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(20).non_nul().unique()) \
  COL(std::string, libelle, db::texte(100).non_nul())      \
  COL(bool, actif, db::booleen().defaut(true))             \
  COL(int, ordre, db::entier().defaut(0))
struct ActiviteType {
  SOLVENAR_COLONNES(ActiviteType, SOLVENAR_ACTIVITE_TYPE)
};

#define SOLVENAR_NATURE_DEPENSE(COL)                           \
  COL(std::int64_t, id, db::pk())                              \
  COL(std::string, libelle, db::texte(100).non_nul().unique()) \
  COL(bool, actif, db::booleen().defaut(true))                 \
  COL(int, ordre, db::entier().defaut(0))
struct NatureDepense {
  SOLVENAR_COLONNES(NatureDepense, SOLVENAR_NATURE_DEPENSE)
};

}  // namespace solvenar
