// The leave types and public holidays of the reference lists: which types a
// request uses, each type's default policy (the one of no category), creation,
// change and deletion. A write adds its rows and its audit row to the session
// and never commits; a refusal writes nothing. The page (routes_listes_conges)
// turns refusals into messages.
#pragma once
#include <cstdint>
#include <optional>
#include <set>

#include "core/db.h"
#include "leave/conges_timesheet_records.h"

namespace solvenar {

// Types some leave request uses.
std::set<std::int64_t> types_conges_utilises(db::Session& s);
// The type's policy of no category, none when it has none.
std::optional<LeavePolicy> politique_defaut(db::Session& s, std::int64_t leave_type_id);

// False when a type already has the code; else the type, at the next rank,
// and its default policy, figures at their defaults.
bool ajouter_type_conge(db::Session& s, LeaveType& t);
// The type and its default policy as edited (`politique` stored or new).
void maj_type_conge(db::Session& s, const LeaveType& t, LeavePolicy& politique, bool politique_stockee);

// What keeps a type from being deleted, before the shared rule's references:
// a request, or a category's policy (only the default policy goes with it).
enum class RefusSuppressionTypeConge { aucun, demandes, politiques_categorie };
RefusSuppressionTypeConge refus_suppression_type_conge(db::Session& s, const LeaveType& t);
// The type and its default policy.
void supprimer_type_conge(db::Session& s, const LeaveType& t);

// False when a holiday already falls on the date.
bool ajouter_jour_ferie(db::Session& s, Holiday& h);
void maj_jour_ferie(db::Session& s, const Holiday& h);

}  // namespace solvenar
