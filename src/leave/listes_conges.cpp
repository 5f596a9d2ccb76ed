/*
 * Reads and changes leave types, their policies and public holidays through the caller's session.
 * A type's default policy is the one whose category is null or empty: it is created with the type,
 * edited with it and deleted with it. supprimer_type_conge checks nothing itself, so
 * refus_suppression_type_conge has to be asked first.
 */
#include "leave/listes_conges.h"

#include "core/audit.h"
#include "core/dates.h"
#include "core/listes_reference.h"

namespace solvenar {

std::set<std::int64_t> types_conges_utilises(db::Session& s) {
  return listes::ids(s, "SELECT DISTINCT leave_type_id FROM leave_requests");
}

std::optional<LeavePolicy> politique_defaut(db::Session& s, std::int64_t leave_type_id) {
  // Null and empty both mean no category. If several rows match, the lowest id wins.
  return s.query<LeavePolicy>()
      .where("leave_type_id = ? AND (categorie IS NULL OR categorie = '')", {leave_type_id})
      .order_by("id")
      .first();
}

bool ajouter_type_conge(db::Session& s, LeaveType& t) {
  if (s.query<LeaveType>().where("code = ?", {t.code}).count()) return false;
  t.ordre = listes::ordre_suivant(s, "leave_types");
  s.insert(t);
  LeavePolicy p;
  // Inserting the type first gives it the id that the policy refers to.
  p.leave_type_id = t.id;
  s.insert(p);
  log_action(s, "creation_type_conge", "leave_type", t.code);
  return true;
}

void maj_type_conge(db::Session& s, const LeaveType& t, LeavePolicy& politique, bool politique_stockee) {
  // Set before either write, so a new policy is attached to this type.
  politique.leave_type_id = t.id;
  s.update(t);
  if (politique_stockee)
    s.update(politique);
  else
    s.insert(politique);
  log_action(s, "maj_type_conge", "leave_type", t.code);
}

RefusSuppressionTypeConge refus_suppression_type_conge(db::Session& s, const LeaveType& t) {
  // Requests are tested first, so a type with both obstacles reports demandes.
  if (s.query<LeaveRequest>().where("leave_type_id = ?", {t.id}).count())
    return RefusSuppressionTypeConge::demandes;
  if (s.query<LeavePolicy>()
          .where("leave_type_id = ? AND categorie IS NOT NULL AND categorie <> ''", {t.id})
          .count())
    return RefusSuppressionTypeConge::politiques_categorie;
  return RefusSuppressionTypeConge::aucun;
}

void supprimer_type_conge(db::Session& s, const LeaveType& t) {
  // Policies refer to the type, so they go before it.
  s.execute("DELETE FROM leave_policies WHERE leave_type_id = ?", {t.id});
  s.remove(t);
}

bool ajouter_jour_ferie(db::Session& s, Holiday& h) {
  if (s.query<Holiday>().where("date = ?", {h.date}).count()) return false;
  s.insert(h);
  log_action(s, "creation_jour_ferie", "holiday", date_iso(h.date));
  return true;
}

void maj_jour_ferie(db::Session& s, const Holiday& h) {
  s.update(h);
  log_action(s, "maj_jour_ferie", "holiday", date_iso(h.date));
}

}  // namespace solvenar
