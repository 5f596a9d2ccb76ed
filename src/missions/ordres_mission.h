// Mission orders' fixed circuit: who may see an order and decide each of its
// three levels, who is expected next and his notice, the route summary kept
// from the legs, the legs' hours spilled into the timesheets at the final
// approval, and the yearly count of travel days. Writes go into the caller's
// transaction and never commit.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "hr/formations.h"
#include "missions/missions_records.h"

namespace solvenar {

// The organisation's security officer and final authority (accounts).
struct DesignationsMission {
  std::optional<std::int64_t> chef_securite;
  std::optional<std::int64_t> autorite_finale;
};
DesignationsMission designations_mission(db::Session& s);

// The signed-in account is linked to the mission's employee.
bool est_employe_de_mission(const CompteConnecte* c, const MissionOrder& m);

// Level 1: the employee's supervisor or his delegate of the day, any
// admin_validateur when the employee has none; level 2 the security officer,
// level 3 the final authority, nobody without a designation. Never the
// mission's own employee.
bool _utilisateur_peut_decider_niveau(db::Session& s, const MissionOrder& mission, const CompteConnecte* c,
                                      int niveau);
// The employee, the HR and read-only roles, and whoever could decide one of the levels.
bool _peut_voir_mission(db::Session& s, const MissionOrder& mission, const CompteConnecte* c);

// Level 1 the employee's supervisor (never his delegate), level 2 the security
// officer's account, level 3 the final authority's; none when no level is
// expected or nobody holds it.
std::optional<DestinataireEtape> _destinataire_prochaine_etape(db::Session& s, const MissionOrder& mission);
// After the commit: e-mails whoever is expected next when e-mail is ready; a
// failure is only logged.
void _notifier_prochaine_etape_mission(db::Session& s, const MissionOrder& mission);

// Destination and dates from the mission's legs, when it has some (not saved).
void _recalculer_resume_mission(db::Session& s, MissionOrder& mission);

// Every weekday of every leg gets 8 hours on the employee's timesheet row of the
// leg's funder and budget line; missing timesheets, rows and entries are added,
// a touched month not in draft goes back to draft with its submission and
// approval emptied.
void _deverser_itineraires_timesheet(db::Session& s, const MissionOrder& mission);

// One row of the yearly travel days: every active employee, by name.
struct JoursVoyageEmploye {
  std::string matricule;
  std::string nom;
  std::optional<std::string> departement;
  int jours = 0;
};
// The calendar days of the approved missions inside the year, summed per employee.
std::vector<JoursVoyageEmploye> jours_voyage(db::Session& s, int annee);

}  // namespace solvenar
