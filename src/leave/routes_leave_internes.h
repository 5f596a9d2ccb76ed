// What the leave pages share: the decision right, the holiday set, the labels
// and the closed-period test.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/compte.h"
#include "core/db.h"
#include "core/http.h"
#include "leave/conges_timesheet_records.h"
#include "leave/leave_engine.h"

namespace solvenar {

// admin_validateur, or the supervisor of the request's employee, or his delegate in force today.
bool _superviseur_ou_delegue_autorise(db::Session& s, const LeaveRequest& demande, const CompteConnecte* c);
leave::JoursFeries _jours_feries_set(db::Session& s);
bool _periode_cloturee_couvre_demande(db::Session& s, const LeaveRequest& demande);
bool compte_a_role(const CompteConnecte* c, std::initializer_list<const char*> roles);
// Reads `annee` and `mois` of the query (today's when absent); none, with the
// message already flashed, when one is not a whole number or the month is outside 1-12.
struct MoisConges {
  int annee;
  int mois;  // 0: none given (days-taken report over a year)
};
std::optional<MoisConges> lire_mois_conges(Request& rq, bool mois_facultatif);
// The same from the query or a form, a missing field taking `defaut`'s.
std::optional<MoisConges> lire_mois_de(Request& rq, const Params& source, bool mois_facultatif, MoisConges defaut);

void enregistrer_routes_leave_rapports(Module& m);

}  // namespace solvenar
