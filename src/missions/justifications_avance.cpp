/*
 * Puts the justification of an advance through the approval circuit. The expense lines are summed
 * on demand into a total and a gap, and the total is the amount the circuit sees. Owner,
 * department and activity are all reached through the advance and then its mission, and the final
 * approval writes back to that advance.
 */
#include "missions/justifications_avance.h"

#include "missions/avances_mission.h"
#include "missions/justification_avance_engine.h"

namespace solvenar {

namespace {
// None when either the advance or its mission is missing, so callers need one test for both.
std::optional<MissionOrder> mission_de(db::Session& s, const JustificationAvance& j) {
  auto a = s.find<AvanceMission>(j.avance_mission_id);
  return a ? s.find<MissionOrder>(a->mission_order_id) : std::nullopt;
}
}  // namespace

std::optional<std::string> _departement_justification(db::Session& s, const JustificationAvance& j) {
  auto a = s.find<AvanceMission>(j.avance_mission_id);
  return a ? _departement_avance(s, *a) : std::nullopt;
}

// Computed from the current lines at each call, so adding or removing a line needs no stored total
// to be updated. If the advance is missing, it counts as 0 and the gap equals the total.
ChiffresJustification chiffres_justification(db::Session& s, const JustificationAvance& j) {
  std::vector<double> montants;
  for (auto& l : s.enfants<JustificationLigne>("justification_id", j.id)) montants.push_back(l.montant);
  auto a = s.find<AvanceMission>(j.avance_mission_id);
  ChiffresJustification c;
  c.total = montant_total_justifie(montants);
  c.ecart = calcul_ecart(c.total, a ? a->montant_monnaie_locale : 0.0);
  return c;
}

CircuitDocument circuit_justification_avance() {
  CircuitDocument c;
  c.type_cle = TYPE_JUSTIFICATION_AVANCE;
  c.table = "justifications_avance";
  c.scope_numero = "justification_avance";
  // `d` names the justification's row here, while in `SQL_EMPLOYE_AVANCE` it names the advance's;
  // hence the extra join through `avances_mission`.
  c.expression_proprietaire =
      "SELECT m.employee_id FROM avances_mission a JOIN mission_orders m ON m.id = a.mission_order_id "
      "WHERE a.id = d.avance_mission_id";
  c.colonne_createur = "";
  c.roles_lecture = {"admin_validateur", "preparateur", "lecture_seule"};
  c.roles_modification = {"admin_validateur", "preparateur"};
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<JustificationLigne>().where("justification_id = ?", {d.id}).count();
  };
  // The amount is what the lines justify, not what was advanced: lines totalling 450 on an advance
  // of 500 give 450. A missing activity leaves the project, funder and type at their defaults.
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& d) {
    MontantDimensions m;
    auto j = s.find<JustificationAvance>(d.id);
    if (!j) return m;
    m.montant = chiffres_justification(s, *j).total;
    if (auto mission = mission_de(s, *j); mission && mission->activite_id)
      if (auto act = s.find<Activite>(*mission->activite_id)) {
        m.project_id = act->project_id;
        m.funder_id = act->funder_id;
        m.activite_type_id = act->type_id;
      }
    m.departement = _departement_justification(s, *j);
    return m;
  };
  // The approved justification closes its advance.
  c.effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte&) {
    // `d.id` is the justification's id, so the subquery turns it into the advance's. The new
    // status `justifiee` is among `STATUTS_ACTIFS`, so the closed advance goes on counting against
    // the mission's estimated budget, at its full local amount whatever the gap.
    s.execute(
        "UPDATE avances_mission SET statut = ? WHERE id = (SELECT avance_mission_id FROM "
        "justifications_avance WHERE id = ?)",
        {std::string("justifiee"), d.id});
  };
  auto& p = c.phrases;
  p.creee = "Justification créée en brouillon — ajoutez vos lignes de dépenses.";
  p.verrouillee = "Cette justification est verrouillée (soumise ou traitée).";
  p.verrouillee_lignes = "Cette justification est verrouillée : impossible d'ajouter une dépense.";
  p.verrouillee_suppression = "Cette justification est verrouillée : impossible de supprimer une dépense.";
  p.mise_a_jour = "Justification mise à jour.";
  p.ligne_ajoutee = "Dépense ajoutée.";
  p.ligne_supprimee = "Dépense supprimée.";
  p.deja_soumise = "Cette justification est déjà soumise ou traitée.";
  p.sans_ligne = "Ajoutez au moins une dépense avant de soumettre la justification.";
  p.soumise = "Justification soumise pour approbation.";
  p.pas_en_attente = "Cette justification n'est pas en attente d'approbation.";
  p.approuvee = "Justification {numero} approuvée.";
  p.rejetee = "Justification {numero} rejetée et renvoyée pour correction.";
  p.pdf_brouillon = "L'état de justification n'est disponible qu'une fois la justification soumise.";
  return c;  // no e-mail, no cancelling
}

}  // namespace solvenar
