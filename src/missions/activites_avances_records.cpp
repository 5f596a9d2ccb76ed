/*
 * Ties the activity and advance records to their tables and computes the figures that depend on
 * other rows. Budgets, totals and remaining room are read afresh from the child rows at each call,
 * while the consumed amount of a budget line is a stored counter. deplacer_consomme moves that
 * counter, and reste_sous_plafond later sees the effect through the line's available amount.
 */
#include "missions/activites_avances_records.h"

#include "funding/financement_records.h"
#include "missions/avance_mission_engine.h"
#include "missions/missions_records.h"

namespace solvenar {

// The check lets an activity start and end on the same day. Each relation names the child table
// and the column in it that points back here, so renaming either means changing it here too.
SOLVENAR_TABLE(Activite, "activites", SOLVENAR_ACTIVITE,
               db::contrainte_check("ck_activite_dates", "date_fin >= date_debut"),
               db::relation("participants", "activite_participants", "activite_id"),
               db::relation("participants_externes", "activite_participants_externes", "activite_id"),
               db::relation("budget_lignes", "activite_budget_lignes", "activite_id"),
               db::relation("pieces_jointes", "activite_pieces_jointes", "activite_id"),
               db::relation("demandes_achat", "demandes_achat", "activite_id"))
SOLVENAR_TABLE(ActiviteParticipant, "activite_participants", SOLVENAR_ACTIVITE_PARTICIPANT,
               db::contrainte_unique("uq_activite_participant", {"activite_id", "employee_id"}))
SOLVENAR_TABLE(ActiviteParticipantExterne, "activite_participants_externes",
               SOLVENAR_ACTIVITE_PARTICIPANT_EXTERNE)
SOLVENAR_TABLE(ActiviteBudgetLigne, "activite_budget_lignes", SOLVENAR_ACTIVITE_BUDGET_LIGNE)
SOLVENAR_TABLE(ActivitePieceJointe, "activite_pieces_jointes", SOLVENAR_ACTIVITE_PIECE_JOINTE)
SOLVENAR_TABLE(AvanceMission, "avances_mission", SOLVENAR_AVANCE_MISSION,
               db::relation("justification", "justifications_avance", "avance_mission_id"))
SOLVENAR_TABLE(JustificationAvance, "justifications_avance", SOLVENAR_JUSTIFICATION_AVANCE,
               db::relation("lignes", "justification_lignes", "justification_id"))
SOLVENAR_TABLE(JustificationLigne, "justification_lignes", SOLVENAR_JUSTIFICATION_LIGNE)

BudgetActivite Activite::budget(db::Session& s) const {
  // The activity's status goes along with the amounts, because the approved and available figures
  // depend on it.
  std::vector<LigneAgregee> lignes;
  for (auto& l : s.enfants<ActiviteBudgetLigne>("activite_id", id))
    lignes.push_back({l.montant_monnaie_locale, l.montant_consomme});
  return agrege_budget(lignes, statut);
}

bool ActiviteBudgetLigne::deplacer_consomme(db::Session& s, std::int64_t id, double delta,
                                            Plancher plancher) {
  // The line is read first to learn its DRL and to report a missing line before any counter moves.
  auto ligne = s.find<ActiviteBudgetLigne>(id);
  if (!ligne) return false;
  deplacer_compteur(s, "activite_budget_lignes", "montant_consomme", id, delta, plancher);
  // Both counters take the same delta: reserving 250 adds 250 to each, and -250 gives it back.
  // They are moved by two calls, so run them in one transaction to keep them in step. A line with
  // no DRL of its own moves only the first.
  if (ligne->budget_line_id) TimesheetBudgetLine::deplacer_engage(s, *ligne->budget_line_id, delta, plancher);
  return true;
}

std::optional<double> AvanceMission::reste_sous_plafond(db::Session& s) const {
  // When the named line is found its available amount is the whole answer, and the mission's
  // budget is not looked at. If the line is gone, the mission's rule applies instead.
  if (activite_budget_ligne_id)
    if (auto ligne = s.find<ActiviteBudgetLigne>(*activite_budget_ligne_id)) return ligne->disponible();
  auto mission = s.find<MissionOrder>(mission_order_id);
  // No value means that no ceiling applies, which a caller must not confuse with 0, meaning no
  // room left.
  if (!mission || !mission->budget_estime) return std::nullopt;
  std::vector<AvanceEngagee> autres;
  for (auto& a : s.enfants<AvanceMission>("mission_order_id", mission_order_id))
    autres.push_back({a.id, a.statut, a.montant_monnaie_locale});
  // This advance's own id is passed so that it does not count against itself. With a budget of
  // 1,000 and 600 held by the others, 400 is left; the result is negative when they already exceed
  // the budget.
  return *mission->budget_estime - deja_engage_sur_mission(autres, id);
}

// Gives 0 when there is no line yet. The lines have no currency column, so their amounts are added
// as they stand.
double JustificationAvance::total_justifie(db::Session& s) const {
  double total = 0;
  for (auto& l : s.enfants<JustificationLigne>("justification_id", id)) total += l.montant;
  return total;
}

double JustificationAvance::ecart(db::Session& s) const {
  auto avance = s.find<AvanceMission>(avance_mission_id);
  // Negative when less was justified than advanced: 900 against 1,000 gives -100. If the advance
  // is not found it counts as 0, and the gap equals the justified total.
  return total_justifie(s) - (avance ? avance->montant_monnaie_locale : 0.0);
}

}  // namespace solvenar
