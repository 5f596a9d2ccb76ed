/*
 * Connects mission advances to the approval circuit. A submitted form is checked and converted to
 * local currency by `lire_formulaire_avance`, and that local amount then feeds the ceiling test,
 * the approval dimensions and the budget line's counter. The descriptor's callbacks receive a
 * document header and read the advance again from the session, so they work on the stored row. An
 * advance tied to a budget line is measured against that line, another one against the mission's
 * estimated budget.
 */
#include "missions/avances_mission.h"

#include <cmath>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/devises.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "missions/avance_mission_engine.h"

namespace solvenar {

namespace {

// Amounts in the ceiling messages: no decimals, a comma between groups of three digits.
std::string somme(double v) {
  return entier_groupe(v, ",");
}

// The header's id is the advance's own id, since the circuit's table is `avances_mission`; none
// when the row is gone.
std::optional<AvanceMission> avance_de(db::Session& s, const EnteteDocument& d) {
  return s.find<AvanceMission>(d.id);
}

}  // namespace

// An account without an employee can pass by its role alone; the optional is tested before it is
// read, so two absent employees never count as a match.
bool _peut_gerer_avance(const MissionOrder& mission, const CompteConnecte* compte) {
  if (!compte) return false;
  return (compte->employee_id && *compte->employee_id == mission.employee_id) ||
         compte->role == "admin_validateur" || compte->role == "preparateur";
}

// Follows advance, mission, employee; a missing link at any step gives none rather than an error.
std::optional<std::string> _departement_avance(db::Session& s, const AvanceMission& avance) {
  auto mission = s.find<MissionOrder>(avance.mission_order_id);
  if (!mission) return std::nullopt;
  auto employe = s.find<Employee>(mission->employee_id);
  return employe ? employe->departement : std::nullopt;
}

// A budget line that is found settles the matter alone: its pass returns at once and the mission's
// estimate is not consulted. The line's figure is its stored consumed amount, which `effet_final`
// raises, while the mission's figure is summed afresh from the advances, drafts included.
std::optional<std::string> _verifier_plafond_avance(db::Session& s, const AvanceMission& avance) {
  if (avance.activite_budget_ligne_id)
    if (auto ligne = s.find<ActiviteBudgetLigne>(*avance.activite_budget_ligne_id)) {
      if (verifier_disponibilite_budget(ligne->montant_monnaie_locale, ligne->montant_consomme,
                                        avance.montant_monnaie_locale))
        return std::nullopt;
      return "Plafond dépassé pour la ligne de budget « " + ligne->description +
             " » : " + somme(ligne->montant_consomme) + " déjà engagés + " +
             somme(avance.montant_monnaie_locale) + " demandés > disponible " +
             somme(ligne->montant_monnaie_locale) + ".";
    }
  auto mission = s.find<MissionOrder>(avance.mission_order_id);
  if (!mission || !mission->budget_estime) return std::nullopt;
  std::vector<AvanceEngagee> autres;
  for (auto& a : s.enfants<AvanceMission>("mission_order_id", mission->id))
    autres.push_back({a.id, a.statut, a.montant_monnaie_locale});
  // The mission's advances include the one under test, so its id is left out; otherwise its amount
  // would count twice. With a budget of 1000, another advance of 600 and a request of 500, the
  // message shows 600 engaged plus 500 requested against 1,000.
  double engage = deja_engage_sur_mission(autres, avance.id);
  if (verifier_disponibilite_budget(mission->budget_estime, engage, avance.montant_monnaie_locale))
    return std::nullopt;
  return "Plafond dépassé pour le budget estimé de la mission : " + somme(engage) + " déjà engagés + " +
         somme(avance.montant_monnaie_locale) + " demandés > budget " + somme(*mission->budget_estime) + ".";
}

std::optional<std::string> lire_formulaire_avance(db::Session& s, const MissionOrder& mission,
                                                  const Formulaire& f, AvanceMission& avance) {
  // Unreadable, infinite or not-a-number amounts count as 0, as an empty one does.
  double montant = lire_reel(f.rogne("montant_demande")).value_or(0.0);
  // Finiteness is tested first because a not-a-number value would make `montant <= 0` false and
  // slip through.
  if (!std::isfinite(montant) || montant <= 0) return "Le montant demandé doit être positif.";
  if (montant > MONTANT_MAX_SAISIE) return "Le montant demandé est trop grand.";

  std::optional<std::int64_t> ligne_id;
  if (auto texte = f.rogne("activite_budget_ligne_id"); !texte.empty()) {
    auto id = lire_entier(texte);
    auto ligne = id ? s.find<ActiviteBudgetLigne>(*id) : std::nullopt;
    // The line must belong to the mission's own activity; a mission without activity therefore
    // accepts no line, even an existing one.
    if (!ligne || !mission.activite_id || ligne->activite_id != *mission.activite_id)
      return "Ligne de budget invalide pour cette mission.";
    ligne_id = ligne->id;
  }

  std::optional<std::int64_t> devise_id;
  std::optional<double> taux;
  std::string sens = "multiplication";
  if (auto texte = f.rogne("devise_id"); !texte.empty()) {
    auto id = lire_entier(texte);
    if (!id || !s.find<Currency>(*id)) return "Devise : valeur non reconnue.";
    // The rate is that of the month in which the mission starts, not of the day the form is filled
    // in.
    taux = resoudre_taux_mensuel(s, *id, static_cast<int>(mission.date_debut.year()),
                                 static_cast<int>(static_cast<unsigned>(mission.date_debut.month())));
    if (!taux) return "Aucun taux de change disponible pour cette devise à la date de la mission.";
    devise_id = id;
    sens = resoudre_sens_taux(s, *id);
  }
  double local = calcul_montant_monnaie_locale(montant, taux, sens);
  // The limit is tested again after conversion, since a rate can push an accepted amount over it:
  // at a rate of 600, an entry of one hundredth of the limit becomes six times the limit.
  if (!std::isfinite(local) || local > MONTANT_MAX_SAISIE) return "Le montant demandé est trop grand.";

  // Writing starts once every check has passed, so a refusal leaves `avance` as it was. Currency,
  // rate and line are overwritten even when empty, which clears earlier choices on an edit.
  avance.montant_demande = montant;
  avance.devise_id = devise_id;
  avance.taux_change = taux;
  avance.montant_monnaie_locale = local;
  avance.activite_budget_ligne_id = ligne_id;
  avance.motif = f.rogne_ou_rien("motif");
  return std::nullopt;
}

CircuitDocument circuit_avance_mission() {
  CircuitDocument c;
  c.type_cle = TYPE_AVANCE_MISSION;
  c.table = "avances_mission";
  c.scope_numero = "avance_mission";
  c.expression_proprietaire = SQL_EMPLOYE_AVANCE;
  c.colonne_createur = "";
  c.roles_lecture = {"admin_validateur", "preparateur", "lecture_seule"};
  c.roles_modification = {"admin_validateur", "preparateur"};
  // Same statuses as `STATUTS_ANNULABLES_AVANCE` in the engine header; the two lists have to
  // change together.
  c.statuts_annulables = {"brouillon", "soumis", "approuve", "rejete"};
  c.statuts_historique = {"approuve", "rejete", "decaisse"};
  c.administrateur_decide_toujours = true;
  // One message when the ceiling is exceeded, an empty list when it passes or the advance is not
  // found. Sharing the function keeps both checks on the same rule, and the second one sees
  // amounts engaged since the first.
  auto plafond = [](db::Session& s, const EnteteDocument& d) {
    auto a = avance_de(s, d);
    std::vector<std::string> r;
    if (a)
      if (auto m = _verifier_plafond_avance(s, *a)) r.push_back(*m);
    return r;
  };
  c.controles_forcables = plafond;
  c.controles_approbation_finale = plafond;
  c.code_audit_force = "depassement_plafond_avance_mission_force";
  // The amount is given in local currency, so advances in different currencies compare on one
  // scale. Project, funder and activity type come from the mission's activity and keep their
  // defaults without one.
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& d) {
    MontantDimensions m;
    auto a = avance_de(s, d);
    if (!a) return m;
    m.montant = a->montant_monnaie_locale;
    if (auto mission = s.find<MissionOrder>(a->mission_order_id); mission && mission->activite_id)
      if (auto act = s.find<Activite>(*mission->activite_id)) {
        m.project_id = act->project_id;
        m.funder_id = act->funder_id;
        m.activite_type_id = act->type_id;
      }
    m.departement = _departement_avance(s, *a);
    return m;
  };
  // The line's consumed amount and its DRL's committed amount, raised once by the final approval
  // (the runtime lets one decision of a step through) and given back by a cancellation.
  c.effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte&) {
    // An advance without a line moves no counter: the mission's ceiling is recomputed from the
    // advances' statuses.
    auto a = avance_de(s, d);
    if (a && a->activite_budget_ligne_id)
      ActiviteBudgetLigne::deplacer_consomme(s, *a->activite_budget_ligne_id, a->montant_monnaie_locale,
                                             Plancher::aucun);
  };
  // Gives back the amount the advance holds now, so `montant_monnaie_locale` must not change
  // between the final approval and the cancellation, or the line's counter would drift.
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte&) {
    auto a = avance_de(s, d);
    if (a && a->activite_budget_ligne_id)
      ActiviteBudgetLigne::deplacer_consomme(s, *a->activite_budget_ligne_id, -a->montant_monnaie_locale,
                                             Plancher::zero);
  };
  auto& p = c.phrases;
  p.creee = "Demande d'avance enregistrée en brouillon.";
  p.verrouillee = "Cette avance est verrouillée (soumise ou traitée) : modification impossible.";
  p.mise_a_jour = "Demande d'avance mise à jour.";
  p.deja_soumise = "Cette avance est déjà soumise ou traitée.";
  p.soumise = "Demande d'avance soumise pour approbation.";
  p.pas_en_attente = "Cette avance n'est pas en attente d'approbation.";
  p.approuvee = "Avance {numero} approuvée.";
  p.rejetee = "Avance {numero} rejetée et renvoyée pour correction.";
  p.deja_annulee = "Cette avance ne peut plus être annulée.";
  p.non_annulable = "Cette avance ne peut plus être annulée.";
  p.annulee = "Demande d'avance annulée.";
  return c;  // no e-mail: `courriel` stays empty
}

}  // namespace solvenar
