// Mission advances in the approval circuit: their descriptor (owner = the mission's employee, the
// ceiling at submission and again at the final approval, the counters moved by the final approval
// and given back by a cancellation), the rights of their pages and the reading of their form.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "approvals/circuit_document.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"

namespace solvenar {

inline constexpr const char* TYPE_AVANCE_MISSION = "avance_mission";

// Declared once by the missions area.
CircuitDocument circuit_avance_mission();

// The owner employee of an advance, as SQL over its row named d.
inline constexpr const char* SQL_EMPLOYE_AVANCE =
    "SELECT m.employee_id FROM mission_orders m WHERE m.id = d.mission_order_id";

// Create, edit, submit and cancel the mission's advances (and their justification): the mission's
// employee, `admin_validateur` or `preparateur`.
bool _peut_gerer_avance(const MissionOrder& mission, const CompteConnecte* compte);
// The department of the mission's employee, if any.
std::optional<std::string> _departement_avance(db::Session& s, const AvanceMission& avance);

// The ceiling that applies to the advance, on the figures of the moment: the refusal message
// (amounts without decimals, commas between groups), none when it passes or none applies.
std::optional<std::string> _verifier_plafond_avance(db::Session& s, const AvanceMission& avance);

// The form's amount, budget line, currency with its monthly rate and motif, written onto `avance`;
// the refusal is its message in French (a translation key).
std::optional<std::string> lire_formulaire_avance(db::Session& s, const MissionOrder& mission,
                                                  const Formulaire& f, AvanceMission& avance);

}  // namespace solvenar
