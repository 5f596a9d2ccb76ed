/*
 * Takes a monthly timesheet from its lines and typed hours through submission to approval or
 * rejection. Editing and submission work on the sheet given by _get_or_create_timesheet and stop
 * unless timesheet_modifiable accepts its status. Decisions go through feuille_a_decider for the
 * right to act, then require a submitted sheet. Status changes repeat the expected status in their
 * WHERE clause and count the changed rows, so two simultaneous requests cannot both succeed.
 * Business refusals come back as a reason in the result, not as exceptions.
 */
#include "leave/timesheet_feuille.h"

#include <algorithm>
#include <set>

#include "accounts/auth.h"
#include "approvals/projet_validite.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "leave/resultat_service.h"
#include "leave/timesheets.h"

namespace solvenar {

namespace {

using timesheet::Mois;

std::string details_mois(const Timesheet& ts) {
  return std::to_string(ts.mois) + "/" + std::to_string(ts.annee);
}

// The funder's code of a line, its number without one.
std::string code_bailleur(const CodesLignesTimesheet& codes, const TimesheetRow& row) {
  auto b = codes.bailleurs.find(row.project_id);
  return b != codes.bailleurs.end() ? b->second : "#" + std::to_string(row.id);
}

// One accepted cell of the grid. Zero hours are kept here, because that is how an emptied cell
// reaches ecrire_cellules.
struct Cellule {
  std::int64_t row_id;
  Date jour;
  double heures;
};

// Writes the cells that differ from the stored ones, a few statements for the whole grid.
void ecrire_cellules(db::Session& s, const Timesheet& ts, bool avec_lignes,
                     const std::vector<Cellule>& cellules) {
  struct Existante {
    std::int64_t id;
    double heures;
  };
  std::map<std::pair<std::int64_t, Date>, Existante> existantes;
  // Descending ids make the lowest id the last one stored in the map: if entries 12 and 7 share a
  // line and day, 7 is the one compared and updated. Without lines the query is skipped and the
  // map stays empty.
  if (avec_lignes)
    for (auto& e : s.query<TimesheetEntry>()
                       .where("row_id IN (SELECT id FROM timesheet_rows WHERE timesheet_id = ?)", {ts.id})
                       .order_by("id DESC")
                       .all())
      existantes[{e.row_id, e.jour}] = {e.id, e.heures};
  std::vector<std::pair<std::int64_t, double>> a_modifier;
  // Points into cellules, which must stay unchanged until the inserts are done.
  std::vector<const Cellule*> a_ajouter;
  for (auto& cel : cellules) {
    auto it = existantes.find({cel.row_id, cel.jour});
    if (it != existantes.end()) {
      // An equal value costs no write. A stored cell typed as empty is updated to 0, not deleted,
      // while a zero with no stored entry creates nothing.
      if (it->second.heures != cel.heures) a_modifier.emplace_back(it->second.id, cel.heures);
    } else if (cel.heures != 0.0) {
      a_ajouter.push_back(&cel);
    }
  }
  // Limits the size of each statement: 250 changed cells give three updates of 100, 100 and 50,
  // with at most 300 parameters each.
  const std::size_t PAQUET = 100;
  for (std::size_t debut = 0; debut < a_modifier.size(); debut += PAQUET) {
    std::string cas, ids;
    std::vector<db::Param> params, params_ids;
    for (std::size_t i = debut; i < std::min(a_modifier.size(), debut + PAQUET); ++i) {
      cas += " WHEN ? THEN CAST(? AS DOUBLE PRECISION)";
      params.push_back(a_modifier[i].first);
      params.push_back(a_modifier[i].second);
      ids += ids.empty() ? "?" : ", ?";
      params_ids.push_back(a_modifier[i].first);
    }
    // Parameters must follow the placeholders: first the id and hours pairs of the CASE, then the
    // ids of the IN list. For entries 7 and 9 the order is 7, hours, 9, hours, 7, 9.
    params.insert(params.end(), params_ids.begin(), params_ids.end());
    // The CASE has no ELSE, so the WHERE is essential: without it, entries not listed would get
    // NULL hours.
    s.execute("UPDATE timesheet_entries SET heures = CASE id" + cas + " END WHERE id IN (" + ids + ")",
              params);
  }
  for (std::size_t debut = 0; debut < a_ajouter.size(); debut += PAQUET) {
    std::string valeurs;
    std::vector<db::Param> params;
    for (std::size_t i = debut; i < std::min(a_ajouter.size(), debut + PAQUET); ++i) {
      valeurs += valeurs.empty() ? "(?, ?, ?)" : ", (?, ?, ?)";
      params.push_back(a_ajouter[i]->row_id);
      params.push_back(a_ajouter[i]->jour);
      params.push_back(a_ajouter[i]->heures);
    }
    s.execute("INSERT INTO timesheet_entries (row_id, jour, heures) VALUES " + valeurs, params);
  }
}

}  // namespace

bool timesheet_modifiable(const Timesheet& ts) {
  // A rejected sheet opens again for correction, while a submitted or approved one stays locked.
  // Adding a line, deleting one and saving the grid all rely on this test.
  return ts.statut == statut_timesheet::brouillon || ts.statut == statut_timesheet::rejete;
}

// ---------------------------------------------------------------- lines
ResultatLigneTimesheet ajouter_ligne_timesheet(db::Session& s, std::int64_t employee_id, Mois mois,
                                               const std::string& project_id,
                                               const std::string& budget_line_id) {
  ResultatLigneTimesheet r;
  // Set before the first refusal, so that every result carries the month.
  r.mois = mois;
  Timesheet ts = _get_or_create_timesheet(s, employee_id, mois.annee, mois.mois);
  if (!timesheet_modifiable(ts)) return refuser(r, ResultatLigneTimesheet::verrouillee);
  const FormeNombre forme{.plus = false, .moins = false};
  const std::string texte_bailleur = rogner(project_id);
  const std::string texte_ligne = rogner(budget_line_id);
  std::optional<TimesheetProject> bailleur;
  if (auto id = lire_entier(texte_bailleur, forme)) bailleur = s.find<TimesheetProject>(*id);
  // Text that cannot be read as a number and an id without a record both end here.
  if (!bailleur) return refuser(r, ResultatLigneTimesheet::bailleur_manquant);
  if (texte_ligne.empty()) {
    // The count only chooses the refusal: with no active budget line under an active project code
    // of this funder there was nothing to pick, otherwise the user left the choice empty.
    auto n = s.scalaire(
        "SELECT COUNT(*) FROM timesheet_budget_lines b JOIN timesheet_project_codes p ON p.id = b.project_id "
        "WHERE p.funder_id = ? AND p.actif = ? AND b.actif = ?",
        {bailleur->id, true, true});
    return refuser(r, !n || n->en_entier() == 0 ? ResultatLigneTimesheet::bailleur_sans_projet
                                                : ResultatLigneTimesheet::projet_manquant);
  }
  std::optional<TimesheetBudgetLine> ligne;
  if (auto id = lire_entier(texte_ligne, forme)) ligne = s.find<TimesheetBudgetLine>(*id);
  std::optional<TimesheetProjectCode> projet;
  if (ligne && ligne->project_id) projet = s.find<TimesheetProjectCode>(*ligne->project_id);
  // The budget line must lead through its project code back to the chosen funder, which stops a
  // posted pair that does not belong together. An unreadable or unknown line, or one without a
  // project, leaves projet empty and gets the same refusal.
  if (!projet || projet->funder_id != bailleur->id)
    return refuser(r, ResultatLigneTimesheet::projet_hors_bailleur);
  const auto jours = timesheet::_mois_jours(mois.annee, mois.mois);
  // The check covers the whole month, from its first day to its last, since the line will accept
  // hours on any working day of it.
  if (!projet_validite::imputation_periode_autorisee(&*projet, jours.front(), jours.back())) {
    r.code_projet = projet->code;
    r.motif = projet_validite::motif_indisponibilite(&*projet, jours.front());
    return refuser(r, ResultatLigneTimesheet::imputation_refusee);
  }
  TimesheetRow row;
  row.timesheet_id = ts.id;
  row.project_id = bailleur->id;
  row.budget_line_id = ligne->id;
  s.insert(row);
  s.commit();
  return r;
}

ResultatLigneTimesheet supprimer_ligne_timesheet(db::Session& s, const CompteConnecte* c,
                                                 std::int64_t row_id) {
  ResultatLigneTimesheet r;
  auto row = s.find<TimesheetRow>(row_id);
  if (!row) return refuser(r, ResultatLigneTimesheet::introuvable);
  // Only the account linked to the sheet's own employee may delete a line. The month is filled in
  // after this check, so the introuvable and interdit refusals do not carry it.
  auto ts = s.find<Timesheet>(row->timesheet_id);
  if (!ts || !c || !c->employee_id || *c->employee_id != ts->employee_id)
    return refuser(r, ResultatLigneTimesheet::interdit);
  r.mois = {ts->annee, ts->mois};
  if (!timesheet_modifiable(*ts)) return refuser(r, ResultatLigneTimesheet::verrouillee);
  // Entries go before the line they point to; the reverse order could break a foreign key or leave
  // entries without a line. One commit covers both deletions.
  s.execute("DELETE FROM timesheet_entries WHERE row_id = ?", {row->id});
  s.execute("DELETE FROM timesheet_rows WHERE id = ?", {row->id});
  s.commit();
  return r;
}

// ---------------------------------------------------------------- grid
std::string nom_cellule(std::int64_t row_id, Date jour) {
  return "h_" + std::to_string(row_id) + "_" + date_iso(jour);
}

// Saves the grid and, when soumettre is true, goes on to submit it. Hours are written before the
// submission checks, and the refusals for missing projects or weekly totals still commit them, so
// the user does not have to type them again.
ResultatGrille sauvegarder_grille_timesheet(db::Session& s, std::int64_t employee_id, Mois mois,
                                            const CellulesSaisies& cellules, bool soumettre) {
  ResultatGrille r;
  Timesheet ts = _get_or_create_timesheet(s, employee_id, mois.annee, mois.mois);
  r.feuille = ts;
  if (!timesheet_modifiable(ts)) return refuser(r, ResultatGrille::verrouillee);
  const auto jours = timesheet::_mois_jours(mois.annee, mois.mois);
  const auto conge = _jours_conge_approuves(s, ts.employee_id, jours);
  const auto rows = s.query<TimesheetRow>().where("timesheet_id = ?", {ts.id}).order_by("id").all();
  const CodesLignesTimesheet codes = codes_lignes_timesheet(s);

  std::vector<Cellule> lues;
  for (auto& row : rows)
    for (Date d : jours) {
      // Weekend and approved-leave cells are neither read nor written: a value posted there is
      // ignored, and hours already stored there stay as they are.
      if (timesheet::est_weekend(d) || conge.count(d)) continue;
      auto it = cellules.find(nom_cellule(row.id, d));
      // A cell missing from the post counts as empty and therefore as 0, so a partial post clears
      // the stored hours of the working days it omits.
      const std::string saisie = rogner(it == cellules.end() ? "" : it->second);
      auto h = timesheet::lire_heures(saisie);
      if (!h) {
        // Refusals are collected so that the user sees all the bad cells at once, each with funder
        // code, day and text, such as "03/08 : « 25 »" after the code.
        r.cellules_refusees.push_back(code_bailleur(codes, row) + " " + timesheet::jour_mois(d) + " : « " +
                                      timesheet::heures_normalisees(saisie) + " »");
        continue;
      }
      lues.push_back({row.id, d, *h});
    }
  // One bad cell is enough to keep the whole grid from being written.
  if (!r.cellules_refusees.empty()) return refuser(r, ResultatGrille::cellules_invalides);
  ecrire_cellules(s, ts, !rows.empty(), lues);

  const std::string details = details_mois(ts);
  // A plain save ends here, without the checks on projects or on the 40-hour week.
  if (!soumettre) {
    log_action(s, "enregistrement_timesheet", "timesheet", std::to_string(ts.id), details);
    s.commit();
    return r;
  }
  // Without a line no cell was read or written, so this rollback loses no hours.
  if (rows.empty()) {
    s.rollback();
    return refuser(r, ResultatGrille::sans_ligne);
  }
  // The set names a funder once, however many of its lines lack a budget line, and sorts the
  // names.
  std::set<std::string> manquants;
  for (auto& row : rows)
    if (!row.budget_line_id) manquants.insert(code_bailleur(codes, row));
  if (!manquants.empty()) {
    s.commit();
    r.bailleurs_sans_projet.assign(manquants.begin(), manquants.end());
    return refuser(r, ResultatGrille::projets_manquants);
  }
  // The totals are asked of the session, not computed from lues, so this must come after
  // ecrire_cellules for the new hours to count.
  const auto tot = _timesheet_totaux(s, ts, jours);
  // Five days of 7.5 hours make 37.5 and block the submission. A week cut by the start or end of
  // the month, or containing approved leave, is not held to the rule.
  r.semaines = timesheet::semaines_hors_regle(timesheet::_semaines_recap(jours, tot.total_par_jour), conge);
  if (!r.semaines.empty()) {
    s.commit();
    return refuser(r, ResultatGrille::semaines_hors_regle);
  }
  // Read once, so that an automatic approval has the same submission and approval time.
  const Horodatage maintenant = maintenant_utc();
  auto emp = s.find<Employee>(ts.employee_id);
  // The sheet of an employee with this flag goes straight to approved, with no approver recorded.
  // A missing employee record falls back to ordinary submission.
  const bool premier = emp && emp->premier_responsable_organisation;
  // Conditional on the status read above: a second submission at once changes nothing.
  const std::size_t n =
      premier
          ? s.execute(
                "UPDATE timesheets SET statut = ?, soumis_le = ?, approuve_le = ?, approuve_par_id = NULL, "
                "commentaire_rejet = NULL WHERE id = ? AND statut IN (?, ?)",
                {statut_timesheet::approuve, maintenant, maintenant, ts.id, statut_timesheet::brouillon,
                 statut_timesheet::rejete})
          : s.execute(
                "UPDATE timesheets SET statut = ?, soumis_le = ?, commentaire_rejet = NULL WHERE id = ? "
                "AND statut IN (?, ?)",
                {statut_timesheet::soumis, maintenant, ts.id, statut_timesheet::brouillon,
                 statut_timesheet::rejete});
  // Zero rows means the sheet left the editable statuses in the meantime. The rollback also drops
  // the hours written by this call, which would otherwise alter a locked sheet.
  if (n != 1) {
    s.rollback();
    return refuser(r, ResultatGrille::verrouillee);
  }
  // Logged before the commit, through the same session as the status change.
  log_action(
      s, "soumission_timesheet", "timesheet", std::to_string(ts.id),
      premier ? details + " - approbation automatique (premier responsable de l'organisation)" : details);
  s.commit();
  r.issue = premier ? ResultatGrille::approuvee_automatiquement : ResultatGrille::soumise;
  return r;
}

void notifier_soumission_timesheet(db::Session& s, const Timesheet& ts) {
  // The notice is optional: no supervisor, no address or mail not ready ends it silently, and an
  // exception is only logged, so the caller never sees a failure as one of the submission.
  try {
    auto e = s.find<Employee>(ts.employee_id);
    if (!e || !e->superviseur_id) return;
    auto sup = s.find<Employee>(*e->superviseur_id);
    if (!sup || sup->email.vide()) return;
    Organisation org = Organisation::get(s);
    if (!_email_pret(org)) return;
    const std::string mois = details_mois(ts);
    _envoyer_email_simple(org, sup->email.texte(),
                          "Timesheet à approuver — " + e->prenom_nom + " (" + mois + ")",
                          "Bonjour " + sup->prenom_nom + ",\n\n" + e->prenom_nom +
                              " vient de soumettre son timesheet du mois " + mois +
                              " pour approbation.\n\nConnectez-vous à Solvenar (onglet Approbations) pour le "
                              "consulter.\n\nSolvenar");
  } catch (const std::exception& ex) {
    journal::app().warn("Avis de timesheet non envoyé : {}", ex.what());
  }
}

// ---------------------------------------------------------------- decisions
FeuilleADecider feuille_a_decider(db::Session& s, const CompteConnecte* c, std::int64_t ts_id) {
  FeuilleADecider r;
  auto ts = s.find<Timesheet>(ts_id);
  if (!ts) return refuser(r, FeuilleADecider::introuvable);
  // Comes before the role test, so even an admin_validateur cannot decide on their own sheet. An
  // account with no employee attached passes here and is judged by the next test.
  if (!c || (c->employee_id && *c->employee_id == ts->employee_id))
    return refuser(r, FeuilleADecider::interdit);
  // This role may decide on other employees' sheets; any other account must be the employee's
  // supervisor or a delegate.
  if (c->role != "admin_validateur") {
    auto e = s.find<Employee>(ts->employee_id);
    if (!e || !superviseur_ou_delegue(s, e->superviseur_id, c)) return refuser(r, FeuilleADecider::interdit);
  }
  // The status is not checked here, so callers must check that the sheet is still awaiting a
  // decision.
  r.feuille = *ts;
  return r;
}

ResultatDecisionTimesheet approuver_timesheet(db::Session& s, const CompteConnecte* c, std::int64_t ts_id) {
  ResultatDecisionTimesheet r;
  auto f = feuille_a_decider(s, c, ts_id);
  if (f.refus == FeuilleADecider::introuvable) return refuser(r, ResultatDecisionTimesheet::introuvable);
  if (f.refus == FeuilleADecider::interdit) return refuser(r, ResultatDecisionTimesheet::interdit);
  const Timesheet& ts = f.feuille;
  // The first test avoids a pointless update; the second settles a race. If two approvers both
  // read a submitted sheet, the first update changes one row and the second changes none, so the
  // latter gets pas_en_attente.
  if (ts.statut != statut_timesheet::soumis || s.execute("UPDATE timesheets SET statut = ?, approuve_par_id "
                                                         "= ?, approuve_le = ? WHERE id = ? AND statut = ?",
                                                         {statut_timesheet::approuve, c->id, maintenant_utc(),
                                                          ts.id, statut_timesheet::soumis}) != 1) {
    s.rollback();
    return refuser(r, ResultatDecisionTimesheet::pas_en_attente);
  }
  log_action(s, "approbation_timesheet", "timesheet", std::to_string(ts.id), details_mois(ts));
  s.commit();
  r.employe = nom_employe(s, ts.employee_id);
  return r;
}

ResultatDecisionTimesheet rejeter_timesheet(db::Session& s, const CompteConnecte* c, std::int64_t ts_id,
                                            const std::string& commentaire) {
  ResultatDecisionTimesheet r;
  auto f = feuille_a_decider(s, c, ts_id);
  if (f.refus == FeuilleADecider::introuvable) return refuser(r, ResultatDecisionTimesheet::introuvable);
  if (f.refus == FeuilleADecider::interdit) return refuser(r, ResultatDecisionTimesheet::interdit);
  const Timesheet& ts = f.feuille;
  // Tested before the comment, so a sheet already decided is reported as such even when the
  // comment is blank.
  if (ts.statut != statut_timesheet::soumis) return refuser(r, ResultatDecisionTimesheet::pas_en_attente);
  const std::string motif = rogner(commentaire);
  // The comment is trimmed first, so one made only of spaces is refused too.
  if (motif.empty()) return refuser(r, ResultatDecisionTimesheet::commentaire_requis);
  // The approuve_ columns also record who rejected the sheet and when. The new status makes the
  // sheet editable again, and the reason stays on it until the next submission clears it.
  if (s.execute(
          "UPDATE timesheets SET statut = ?, commentaire_rejet = ?, approuve_par_id = ?, approuve_le = ? "
          "WHERE id = ? AND statut = ?",
          {statut_timesheet::rejete, motif, c->id, maintenant_utc(), ts.id, statut_timesheet::soumis}) != 1) {
    s.rollback();
    return refuser(r, ResultatDecisionTimesheet::pas_en_attente);
  }
  log_action(s, "rejet_timesheet", "timesheet", std::to_string(ts.id), details_mois(ts));
  s.commit();
  // Looked up once the decision is committed, so a refused result carries no name.
  r.employe = nom_employe(s, ts.employee_id);
  return r;
}

}  // namespace solvenar
