// The monthly timesheet: the employee's grid (lines, save, submission under the
// 40-hour week rule), the decisions of the supervisor or his delegate, and HR's
// follow-up (dashboard, reminders, export). The rules and their changes are the
// services' of timesheet_feuille and timesheets.
#include "leave/routes_timesheet.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "accounts/auth.h"
#include "approvals/attentes_approbation.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/taches_quotidiennes.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "hr/personnel_records.h"
#include "leave/routes_leave_internes.h"
#include "leave/timesheet_feuille.h"
#include "leave/timesheets.h"

namespace solvenar {

namespace {

using namespace std::chrono;
using timesheet::_mois_jours;
using timesheet::Mois;

const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";
const char* const MESSAGE_PAS_EN_ATTENTE = "Ce timesheet n'est pas en attente d'approbation.";
// Used when a save or a submission meets a locked sheet. Adding or deleting a line has its own
// wording, which names the action refused.
const char* const MESSAGE_VERROUILLE = "Ce timesheet est verrouillé (soumis ou approuvé).";
// The dashboard's states of an expected employee: without a submitted sheet
// (the workbook's too), waiting for a decision.
const char* const NON_SOUMIS = "non_soumis";
const char* const EN_ATTENTE = "en_attente";

std::string libelle_statut(Request& rq, const std::string& statut) {
  // Built once and kept, so it holds the French texts and not translations: rq.t() is applied at
  // the return, per request.
  static const std::map<std::string, std::string> libelles = {{statut_timesheet::brouillon, "Brouillon"},
                                                              {statut_timesheet::soumis, "Soumis"},
                                                              {statut_timesheet::approuve, "Approuvé"},
                                                              {statut_timesheet::rejete, "Rejeté"},
                                                              {NON_SOUMIS, "Non soumis"}};
  auto it = libelles.find(statut);
  // An unknown status is shown as it is stored, so a missing label does not hide the sheet's
  // state.
  return it == libelles.end() ? statut : rq.t(it->second);
}

Mois mois_du_jour() {
  const Date t = aujourdhui();
  return {static_cast<int>(t.year()), static_cast<int>(static_cast<unsigned>(t.month()))};
}

// `annee` and `mois` of the query or of the form: none, with the French message
// flashed, when one is not a whole number or the month lies outside 1-12.
// The first year a timesheet may cover.
constexpr int ANNEE_MIN_FEUILLE = 2000;

// Narrows lire_mois_de to the Mois of the timesheets: the month is never optional here, and a
// field left out takes the one of defaut. POST handlers read the form and pages read the query.
// Years from 1 to 9999 pass, and mon_timesheet sets its own tighter limits.
std::optional<Mois> lire_mois(Request& rq, bool du_formulaire, Mois defaut) {
  auto m = lire_mois_de(rq, du_formulaire ? rq.form : rq.args, false, {defaut.annee, defaut.mois});
  if (!m) return std::nullopt;
  return Mois{m->annee, m->mois};
}

// Handlers return through this address so that the user lands on the month being worked on and not
// on the current one.
std::string url_grille(Mois m) {
  return url_for("mon_timesheet", {{"annee", std::to_string(m.annee)}, {"mois", std::to_string(m.mois)}});
}
std::string url_approbations() {
  return url_for("timesheet_approbations");
}
std::string url_detail(std::int64_t id) {
  return url_for("timesheet_approbation_detail", {{"ts_id", std::to_string(id)}});
}

// JSON inside a <script> element: no "</script>" or entity can close or change it.
std::string json_dans_script(const json& v) {
  std::string r;
  // In JSON these three characters can occur only inside strings, never in its structure, so
  // replacing them in the dumped text is enough. The script reads each escape back as the original
  // character.
  for (char c : v.dump()) {
    if (c == '<')
      r += "\\u003c";
    else if (c == '>')
      r += "\\u003e";
    else if (c == '&')
      r += "\\u0026";
    else
      r += c;
  }
  return r;
}

// Zero shows as blank, so a day without an entry and a day stored as 0 look the same in the grid.
std::string heures_affichees(double h) {
  return h == 0.0 ? "" : nombre_court(h);
}

// Describes the column headings, one per day. ferme covers weekends and approved leave but not
// public holidays: these are only marked, and their cells stay open for entry.
json vue_jours(const std::vector<Date>& jours, const std::set<Date>& conge, const std::set<Date>& feries) {
  json r = json::array();
  for (Date d : jours) {
    const bool we = timesheet::est_weekend(d);
    const unsigned iso = weekday{sys_days{d}}.iso_encoding();
    r.push_back({{"iso", date_iso(d)},
                 {"jour", static_cast<unsigned>(d.day())},
                 {"abbr", JOURS_FR_ABBR[iso - 1]},
                 {"weekend", we},
                 {"conge", conge.count(d) > 0},
                 {"ferie", feries.count(d) > 0},
                 {"ferme", we || conge.count(d) > 0}});
  }
  return r;
}

// A missing id and an id without a known code both give a dash, so a line whose reference cannot
// be resolved is still displayed.
std::string code_ou_tiret(const std::map<std::int64_t, std::string>& m, std::optional<std::int64_t> id) {
  if (!id) return "—";
  auto it = m.find(*id);
  return it == m.end() ? "—" : it->second;
}

// Builds one row per sheet line, with its cells in the order of jours so that they fall under the
// headings of vue_jours. With saisie false the cells are closed whatever the day, as on the
// supervisor's page.
json vue_lignes(const TotauxTimesheet& tot, const std::vector<Date>& jours, const std::set<Date>& conge,
                const CodesLignesTimesheet& codes, bool saisie) {
  json r = json::array();
  for (auto& l : tot.lignes) {
    json cellules = json::array();
    for (Date d : jours) {
      auto it = l.heures.find(d);
      const double h = it == l.heures.end() ? 0.0 : it->second;
      // nom_cellule gives the field its name from the line and the day. The save handler keeps
      // only fields starting with "h_", so a change of naming has to be made on both sides.
      cellules.push_back({{"nom", nom_cellule(l.row.id, d)},
                          {"date", date_fr(d)},
                          {"valeur", heures_affichees(h)},
                          {"ferme", !saisie || timesheet::est_weekend(d) || conge.count(d) > 0}});
    }
    // The line stores no project of its own: it is found through the budget line. Without one, or
    // when that line has no project, the column shows a dash.
    std::optional<std::int64_t> projet;
    if (l.row.budget_line_id)
      if (auto p = codes.projet_de_ligne.find(*l.row.budget_line_id); p != codes.projet_de_ligne.end())
        projet = p->second;
    // Mind the names: row.project_id is looked up among the bailleurs, while the projet column
    // comes from the value derived above.
    r.push_back(
        {{"id", l.row.id},
         {"bailleur", code_ou_tiret(codes.bailleurs, l.row.project_id)},
         {"projet", code_ou_tiret(codes.projets, projet)},
         {"drl", code_ou_tiret(codes.lignes_budget, l.row.budget_line_id)},
         {"cellules", cellules},
         {"total", nombre_court(l.total)},
         {"url_supprimer", url_for("timesheet_ligne_supprimer", {{"row_id", std::to_string(l.row.id)}})}});
  }
  return r;
}

// The dates are dropped, so the page can match a total to its column by position alone.
// total_par_jour must therefore follow the same days in the same order as the headings.
json vue_totaux_jour(const TotauxTimesheet& tot) {
  json r = json::array();
  for (auto& [d, h] : tot.total_par_jour) r.push_back(heures_affichees(h));
  return r;
}

// The part common to the grid, the approval pages and the dashboard; callers add their own keys.
// An absent rejection comment is null and an absent submission date is an empty text. floor<days>
// cuts the time of day, so 14:30 on 3 March shows as 3 March.
json vue_timesheet(Request& rq, const Timesheet& ts) {
  return {{"id", ts.id},
          {"annee", ts.annee},
          {"mois", ts.mois},
          {"statut", ts.statut},
          {"libelle_statut", libelle_statut(rq, ts.statut)},
          {"commentaire_rejet", ts.commentaire_rejet ? json(*ts.commentaire_rejet) : json()},
          {"soumis_le", ts.soumis_le ? date_fr(Date{floor<days>(*ts.soumis_le)}) : ""}};
}

json abbr_jours() {
  json r = json::array();
  for (auto a : JOURS_FR_ABBR) r.push_back(a);
  return r;
}

// ---------------------------------------------------------------- grid
Response mon_timesheet(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // Without an employee record there is no sheet to open. The null test comes first because the
  // second condition reads through c.
  if (!c || !c->employee_id) {
    // A role confined to its own pages is sent back here from the dashboard: it
    // reads the message on this page instead of going round in circles.
    if (c && app().role_confine(c->role)) {
      rq.flash("danger", rq.t(MESSAGE_SANS_FICHE));
      return rq.render("leave/mon_timesheet.html", {{"titre", rq.t("Mon Timesheet")}, {"sans_fiche", true}});
    }
    return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  }
  auto choisi = lire_mois(rq, false, mois_du_jour());
  // The address names the current month in full, so the second attempt reads valid values and the
  // redirect ends there.
  if (!choisi) return redirect(url_grille(mois_du_jour()));
  // Opening a month makes its sheet: only months people can work in, never one
  // a typed address names in 1900 or 9999.
  const int annee_max = mois_du_jour().annee + 1;
  // Both ends are accepted: during 2026 the range is 2000 to 2027. The test must stay ahead of
  // _get_or_create_timesheet, and it also catches the previous and next links when they step
  // outside.
  if (choisi->annee < ANNEE_MIN_FEUILLE || choisi->annee > annee_max)
    return rq.refuse("danger",
                     remplir(rq.t("Année hors des feuilles de temps : de {min} à {max}."),
                             {{"min", std::to_string(ANNEE_MIN_FEUILLE)}, {"max", std::to_string(annee_max)}}),
                     url_grille(mois_du_jour()));
  db::Session& s = rq.db();
  // The account may name an employee who can no longer be found, which ends as a 404 before a
  // sheet is made.
  auto emp = s.find<Employee>(*c->employee_id);
  if (!emp) return not_found();
  Timesheet ts = _get_or_create_timesheet(s, emp->id, choisi->annee, choisi->mois);
  const auto jours = _mois_jours(choisi->annee, choisi->mois);

  const auto choix = choix_financement(s, jours);
  // The names are shifted against the service's: projects carries the bailleurs and project_codes
  // the projets. Each projet keeps its funder_id and each budget line its project_id, null when
  // unset, so that the page can relate the three lists.
  json projects = json::array();
  for (auto& f : choix.bailleurs) projects.push_back({{"id", f.id}, {"code", f.code}, {"nom", f.nom}});
  json project_codes = json::array(), budget_lines = json::array();
  for (auto& p : choix.projets) {
    json v = {{"id", p.id},
              {"code", p.code},
              {"nom", p.nom},
              {"funder_id", p.funder_id ? json(*p.funder_id) : json()}};
    project_codes.push_back(v);
  }
  for (auto& b : choix.lignes_budget) {
    json v = {{"id", b.id},
              {"code", b.code},
              {"nom", b.nom},
              {"project_id", b.project_id ? json(*b.project_id) : json()}};
    budget_lines.push_back(v);
  }
  const auto tot = _timesheet_totaux(s, ts, jours);
  // The weekly summary is derived from the same daily totals as the grid, so both tell the same
  // hours. complete marks the weeks that the submission message speaks of.
  const auto recap = timesheet::_semaines_recap(jours, tot.total_par_jour);
  const auto conge = _jours_conge_approuves(s, emp->id, jours);
  const auto feries = _jours_feries_du_mois(s, jours);
  json semaines = json::array();
  for (auto& w : recap)
    semaines.push_back({{"debut", timesheet::jour_mois(w.debut)},
                        {"fin", timesheet::jour_mois(w.fin)},
                        {"total", nombre_court(w.total)},
                        {"complete", w.complete}});
  json conges = json::array(), feries_v = json::array();
  for (Date d : conge) conges.push_back(date_iso(d));
  for (Date d : feries) feries_v.push_back(date_iso(d));
  // The neighbouring months come from the timesheet helpers, which return year and month together;
  // both are needed for the links when the year turns.
  const Mois prec = timesheet::mois_precedent(*choisi), suiv = timesheet::mois_suivant(*choisi);
  // One flag decides both whether the cells accept hours and what the page learns through
  // modifiable, so the two cannot disagree.
  const bool ouvert = timesheet_modifiable(ts);
  // project_codes and budget_lines are sent twice, as lists for the template and as escaped text
  // for a script element. jours.front() can be read because a month has at least 28 days.
  return rq.render(
      "leave/mon_timesheet.html",
      {{"titre", rq.t("Mon Timesheet")},
       {"emp", {{"id", emp->id}, {"prenom_nom", emp->prenom_nom}, {"matricule", emp->matricule}}},
       {"ts", vue_timesheet(rq, ts)},
       {"annee", choisi->annee},
       {"mois", choisi->mois},
       {"libelle_mois", libelle_mois_fr(jours.front())},
       {"jours", vue_jours(jours, conge, feries)},
       {"projects", projects},
       {"project_codes", project_codes},
       {"project_codes_json", json_dans_script(project_codes)},
       {"budget_lines", budget_lines},
       {"budget_lines_json", json_dans_script(budget_lines)},
       {"lignes", vue_lignes(tot, jours, conge, codes_lignes_timesheet(s), ouvert)},
       {"total_par_jour", vue_totaux_jour(tot)},
       {"total_general", nombre_court(tot.total_general)},
       {"semaines_recap", semaines},
       {"modifiable", ouvert},
       {"jours_conge", conges},
       {"jours_feries", feries_v},
       {"mois_prec", prec.mois},
       {"annee_prec", prec.annee},
       {"mois_suiv", suiv.mois},
       {"annee_suiv", suiv.annee},
       {"url_prec", url_grille(prec)},
       {"url_suiv", url_grille(suiv)},
       {"JOURS_FR_ABBR", abbr_jours()}});
}

Response timesheet_ligne_ajouter(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // The employee comes from the session and not from the form, so the line goes to the account's
  // own sheet whatever the request contains.
  if (!c || !c->employee_id) return forbidden();
  auto choisi = lire_mois(rq, true, mois_du_jour());
  if (!choisi) return redirect(url_grille(mois_du_jour()));
  auto r = ajouter_ligne_timesheet(rq.db(), *c->employee_id, *choisi, rq.form.get("project_id"),
                                   rq.form.get("budget_line_id"));
  const std::string retour = url_grille(*choisi);
  // No default branch: aucun breaks out to the success message, and so would a refusal value
  // without a case. Add the case together with the enum value.
  switch (r.refus) {
    case ResultatLigneTimesheet::introuvable:
      return not_found();
    case ResultatLigneTimesheet::interdit:
      return forbidden();
    case ResultatLigneTimesheet::verrouillee:
      return rq.refuse(
          "danger",
          rq.t("Ce timesheet est verrouillé (soumis ou approuvé) : impossible d'ajouter une ligne."), retour);
    case ResultatLigneTimesheet::bailleur_manquant:
      return rq.refuse("danger", rq.t("Sélectionnez un bailleur avant d'ajouter une ligne."), retour);
    case ResultatLigneTimesheet::bailleur_sans_projet:
      return rq.refuse(
          "danger",
          rq.t("Ce bailleur n'a aucun projet configuré. Contactez votre administrateur (page Listes) "
               "avant de pouvoir l'utiliser."),
          retour);
    case ResultatLigneTimesheet::projet_manquant:
      return rq.refuse("danger", rq.t("Sélectionnez un projet avant d'ajouter cette ligne."), retour);
    case ResultatLigneTimesheet::projet_hors_bailleur:
      return rq.refuse("danger", rq.t("Ce projet n'appartient pas au bailleur sélectionné."), retour);
    // The one refusal here that carries details: code_projet and motif come back from the service
    // and are placed in the message beside the requested month.
    case ResultatLigneTimesheet::imputation_refusee:
      return rq.refuse(
          "danger",
          remplir(rq.t("Imputation refusée sur le projet « {code} » pour {mois}/{annee} : {motif}."),
                  {{"code", r.code_projet},
                   {"mois", std::to_string(choisi->mois)},
                   {"annee", std::to_string(choisi->annee)},
                   {"motif", r.motif}}),
          retour);
    case ResultatLigneTimesheet::aucun:
      break;
  }
  rq.flash("success", rq.t("Ligne ajoutée."));
  return redirect(retour);
}

Response timesheet_ligne_supprimer(Request& rq, std::int64_t row_id) {
  // The request names only the line, so the account is passed along for the service to decide
  // whether it may be touched.
  auto r = supprimer_ligne_timesheet(rq.db(), compte_connecte(rq), row_id);
  if (r.refus == ResultatLigneTimesheet::introuvable) return not_found();
  if (r.refus == ResultatLigneTimesheet::interdit) return forbidden();
  // The month comes from the result because the form does not supply it. It is read after the two
  // tests above, since a line not found or forbidden has no month to return to.
  const std::string retour = url_grille(r.mois);
  if (r.refus == ResultatLigneTimesheet::verrouillee)
    return rq.refuse("danger", rq.t("Ce timesheet est verrouillé : impossible de supprimer une ligne."),
                     retour);
  rq.flash("success", rq.t("Ligne supprimée."));
  return redirect(retour);
}

// Save, and with `soumettre` the submission checks in their order.
Response _timesheet_sauvegarder_grille(Request& rq, bool soumettre) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  auto choisi = lire_mois(rq, true, mois_du_jour());
  if (!choisi) return redirect(url_grille(mois_du_jour()));
  db::Session& s = rq.db();
  const std::string retour = url_grille(*choisi);
  CellulesSaisies cellules;
  // Picks the hour cells out of the form and leaves out the other fields, such as annee and mois.
  // The values stay as raw text: the service parses them and reports the bad ones.
  for (auto& [nom, valeur] : rq.form.items)
    if (nom.starts_with("h_")) cellules.emplace(nom, valeur);
  // Saving and submitting go through the same call, so the hours submitted are those just typed.
  // The result has two parts: refus, and issue, which is read below only once refus is aucun.
  auto r = sauvegarder_grille_timesheet(s, *c->employee_id, *choisi, cellules, soumettre);
  switch (r.refus) {
    case ResultatGrille::verrouillee:
      return rq.refuse("danger", rq.t(MESSAGE_VERROUILLE), retour);
    case ResultatGrille::cellules_invalides:
      // One bad cell refuses the whole save, and the message says so. With two refused cells it
      // shows their count and both details, separated by a semicolon.
      return rq.refuse(
          "danger",
          remplir(rq.t("Valeur invalide pour {n} cellule(s) - un nombre décimal entre 0 et 24 est attendu : "
                       "{details}. Aucune modification n'a été enregistrée."),
                  {{"n", std::to_string(r.cellules_refusees.size())},
                   {"details", joindre(r.cellules_refusees, " ; ")}}),
          retour);
    case ResultatGrille::sans_ligne:
      return rq.refuse("danger", rq.t("Ajoutez au moins une ligne (bailleur) avant de soumettre."), retour);
    case ResultatGrille::projets_manquants:
      // A line cannot be given its project afterwards from this message's point of view: the user
      // is told to delete it and create it again, so the codes listed are those of the bailleurs
      // concerned.
      return rq.refuse(
          "danger",
          remplir(rq.t("Sélectionnez un projet pour chaque bailleur avant de soumettre (manquant : "
                       "{codes}). Supprimez la ligne concernée et recréez-la en choisissant un projet."),
                  {{"codes", joindre(r.bailleurs_sans_projet, ", ")}}),
          retour);
    // The braces are required: items is declared inside the case, and the jump to a later label
    // may not cross its initialisation. A week of 38 hours is listed with its first and last day,
    // its total and the expected 40h.
    case ResultatGrille::semaines_hors_regle: {
      std::vector<std::string> items;
      for (auto& w : r.semaines)
        items.push_back(timesheet::jour_mois(w.debut) + "–" + timesheet::jour_mois(w.fin) + " : " +
                        nombre_court(w.total) + "h (" + rq.t("attendu 40h") + ")");
      return rq.refuse(
          "danger",
          remplir(rq.t("Chaque semaine complète doit totaliser exactement 40 heures avant soumission. "
                       "Écart constaté : {details}."),
                  {{"details", joindre(items, " ; ")}}),
          retour);
    }
    case ResultatGrille::aucun:
      break;
  }
  // Reached only when nothing was refused. The three outcomes differ by message, and only soumise
  // has a supervisor to alert: a draft is not ready for a decision, and an automatic approval no
  // longer needs one.
  switch (r.issue) {
    case ResultatGrille::enregistree:
      rq.flash("success", rq.t("Timesheet enregistré (brouillon)."));
      break;
    case ResultatGrille::approuvee_automatiquement:
      rq.flash("success",
               rq.t("Timesheet soumis et approuvé automatiquement (premier responsable de l'organisation)."));
      break;
    case ResultatGrille::soumise:
      rq.flash("success", rq.t("Timesheet soumis pour approbation."));
      // Works on the sheet returned by the service, so it has to follow the save.
      notifier_soumission_timesheet(s, r.feuille);
      break;
  }
  return redirect(retour);
}

// Draft and submission differ by this flag alone, so the reading of the form and the refusal
// messages stay common to both.
Response timesheet_enregistrer(Request& rq) {
  return _timesheet_sauvegarder_grille(rq, false);
}
Response timesheet_soumettre(Request& rq) {
  return _timesheet_sauvegarder_grille(rq, true);
}

// ---------------------------------------------------------------- decisions
json vue_liste(Request& rq, const std::vector<Timesheet>& liste,
               const std::map<std::int64_t, std::pair<std::string, std::string>>& noms) {
  // noms goes from employee id to name and matricule, in that order. A sheet whose employee is not
  // in the map stays in the list with blank texts, so it can still be opened and decided.
  json r = json::array();
  for (auto& ts : liste) {
    json v = vue_timesheet(rq, ts);
    auto nom = noms.find(ts.employee_id);
    v["employe"] = nom == noms.end() ? "" : nom->second.first;
    v["matricule"] = nom == noms.end() ? "" : nom->second.second;
    v["url"] = url_detail(ts.id);
    v["approuve_le"] = ts.approuve_le ? date_fr(Date{floor<days>(*ts.approuve_le)}) : "";
    r.push_back(v);
  }
  return r;
}

Response timesheet_approbations(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // Decisions are made as an employee, so an account without a record is turned away before the
  // service is asked.
  if (!c || !c->employee_id) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  auto f = feuilles_a_decider(rq.db(), c);
  return rq.render("leave/timesheet_approbations.html",
                   {{"titre", rq.t("Approbations de timesheets")},
                    {"en_attente", vue_liste(rq, f.en_attente, f.employes)},
                    {"historique", vue_liste(rq, f.historique, f.employes)}});
}

Response timesheet_approbation_detail(Request& rq, std::int64_t ts_id) {
  db::Session& s = rq.db();
  auto f = feuille_a_decider(s, compte_connecte(rq), ts_id);
  if (f.refus == FeuilleADecider::introuvable) return not_found();
  if (f.refus == FeuilleADecider::interdit) return forbidden();
  // A reference into f, which must live as long as ts is used. The sheet is read only after both
  // refusals have been ruled out.
  const Timesheet& ts = f.feuille;
  const auto jours = _mois_jours(ts.annee, ts.mois);
  const auto tot = _timesheet_totaux(s, ts, jours);
  json vts = vue_timesheet(rq, ts);
  vts["employe"] = nom_employe(s, ts.employee_id);
  vts["url_approuver"] = url_for("timesheet_approuver", {{"ts_id", std::to_string(ts.id)}});
  vts["url_rejeter"] = url_for("timesheet_rejeter", {{"ts_id", std::to_string(ts.id)}});
  // The two empty sets mean that neither leave nor public holidays are marked here, only weekends.
  // saisie is false, so the hours cannot be edited. en_attente holds for a sheet still in the
  // soumis state, which lets the page tell a pending sheet from one already decided.
  return rq.render("leave/timesheet_approbation_detail.html",
                   {{"titre", rq.t("Timesheet à approuver")},
                    {"ts", vts},
                    {"en_attente", ts.statut == statut_timesheet::soumis},
                    {"jours", vue_jours(jours, {}, {})},
                    {"lignes", vue_lignes(tot, jours, {}, codes_lignes_timesheet(s), false)},
                    {"total_par_jour", vue_totaux_jour(tot)},
                    {"total_general", nombre_court(tot.total_general)},
                    {"JOURS_FR_ABBR", abbr_jours()}});
}

Response timesheet_approuver(Request& rq, std::int64_t ts_id) {
  auto r = approuver_timesheet(rq.db(), compte_connecte(rq), ts_id);
  switch (r.refus) {
    case ResultatDecisionTimesheet::introuvable:
      return not_found();
    case ResultatDecisionTimesheet::interdit:
      return forbidden();
    case ResultatDecisionTimesheet::aucun:
      break;
    // Remaining refusals are reported as a sheet that is not pending, for instance one decided in
    // the meantime from another page.
    default:
      return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  rq.flash("success", remplir(rq.t("Timesheet de {nom} approuvé."), {{"nom", r.employe}}));
  return redirect(url_approbations());
}

Response timesheet_rejeter(Request& rq, std::int64_t ts_id) {
  // The comment is passed as typed, and the service judges whether it is sufficient.
  auto r = rejeter_timesheet(rq.db(), compte_connecte(rq), ts_id, rq.form.get("commentaire"));
  switch (r.refus) {
    case ResultatDecisionTimesheet::introuvable:
      return not_found();
    case ResultatDecisionTimesheet::interdit:
      return forbidden();
    case ResultatDecisionTimesheet::pas_en_attente:
      return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
    case ResultatDecisionTimesheet::commentaire_requis:
      // Goes back to the sheet and not to the list, so that the supervisor can enter the reason
      // and try again.
      return rq.refuse("danger",
                       rq.t("Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit "
                            "savoir quoi corriger)."),
                       url_detail(ts_id));
    case ResultatDecisionTimesheet::aucun:
      break;
  }
  rq.flash("warning",
           remplir(rq.t("Timesheet de {nom} rejeté et renvoyé pour correction."), {{"nom", r.employe}}));
  return redirect(url_approbations());
}

// ---------------------------------------------------------------- follow-up
Response timesheet_dashboard(Request& rq) {
  db::Session& s = rq.db();
  // The default is the follow-up month chosen by the service, which need not be the current one.
  // The same choice applies after an unreadable month, since the redirect below carries no
  // parameters.
  auto choisi = lire_mois(rq, false, mois_suivi_par_defaut(s));
  if (!choisi) return redirect(url_for("timesheet_dashboard"));
  // The dashboard starts from the expected employees and not from the sheets: someone who has none
  // still gets a row, and a sheet of someone not expected is left out of the counts.
  auto attendus = _employes_attendus_timesheet(s);
  const auto feuilles = feuilles_du_mois(s, choisi->annee, choisi->mois);
  std::map<std::string, std::vector<json>> par_statut;
  int nb_non_soumis = 0, nb_en_attente = 0, nb_approuve = 0;
  for (auto& e : attendus) {
    auto f = feuilles.find(e.id);
    // Only two states move a row out of this group. A missing sheet, a draft and a rejected one
    // all count as not submitted, since the employee still has to act.
    std::string statut = NON_SOUMIS;
    if (f != feuilles.end() && f->second.statut == statut_timesheet::soumis) statut = EN_ATTENTE;
    if (f != feuilles.end() && f->second.statut == statut_timesheet::approuve)
      statut = statut_timesheet::approuve;
    (statut == NON_SOUMIS ? nb_non_soumis : statut == EN_ATTENTE ? nb_en_attente : nb_approuve)++;
    // ts keeps the stored status beside the dashboard's own: a rejected sheet is listed under
    // non_soumis while its ts still says rejected. Without a sheet ts is null.
    json ligne = {{"employe", {{"id", e.id}, {"prenom_nom", e.prenom_nom}, {"matricule", e.matricule}}},
                  {"ts", f != feuilles.end() ? vue_timesheet(rq, f->second) : json()},
                  {"statut", statut}};
    par_statut[statut].push_back(ligne);
  }
  json lignes = json::array();
  // Puts those still to submit first, then the sheets waiting for a decision, then the approved
  // ones. Within a group the order of attendus is kept. A state nobody is in yields an empty list.
  for (const char* st : {NON_SOUMIS, EN_ATTENTE, statut_timesheet::approuve})
    for (auto& l : par_statut[st]) lignes.push_back(l);
  const Mois prec = timesheet::mois_precedent(*choisi), suiv = timesheet::mois_suivant(*choisi);
  auto url_mois = [](const char* ep, Mois m) {
    return url_for(ep, {{"annee", std::to_string(m.annee)}, {"mois", std::to_string(m.mois)}});
  };
  // The three counts add up to nb_attendu, each employee being counted once. With 10 expected, 3
  // not submitted, 2 waiting and 5 approved, nb_soumis is 7: approved sheets count as submitted.
  return rq.render("leave/timesheet_dashboard.html", {{"titre", rq.t("Suivi des timesheets")},
                                                      {"annee", choisi->annee},
                                                      {"mois", choisi->mois},
                                                      {"lignes", lignes},
                                                      {"nb_attendu", static_cast<int>(attendus.size())},
                                                      {"nb_non_soumis", nb_non_soumis},
                                                      {"nb_en_attente", nb_en_attente},
                                                      {"nb_approuve", nb_approuve},
                                                      {"nb_soumis", nb_en_attente + nb_approuve},
                                                      {"mois_prec", prec.mois},
                                                      {"annee_prec", prec.annee},
                                                      {"mois_suiv", suiv.mois},
                                                      {"annee_suiv", suiv.annee},
                                                      {"url_prec", url_mois("timesheet_dashboard", prec)},
                                                      {"url_suiv", url_mois("timesheet_dashboard", suiv)},
                                                      {"url_export", url_mois("timesheet_export", *choisi)}});
}

Response timesheet_envoyer_rappels(Request& rq) {
  auto choisi = lire_mois(rq, true, mois_du_jour());
  if (!choisi) return redirect(url_for("timesheet_dashboard"));
  db::Session& s = rq.db();
  // The daily task registered at the end calls the same function with the session alone; here the
  // month comes from the form and the last argument is set to true. The two numbers returned are
  // the reminders for submission and those for approval.
  auto [ns, na] = _verifier_rappels_timesheet(s, *choisi, true);
  // The audit entry records the month and both counts, and is committed before success is
  // announced.
  log_action(s, "envoi_rappels_timesheet", "timesheet",
             std::to_string(choisi->mois) + "/" + std::to_string(choisi->annee),
             "soumission=" + std::to_string(ns) + " approbation=" + std::to_string(na));
  s.commit();
  rq.flash("success",
           remplir(rq.t("Rappels envoyés : {ns} rappel(s) de soumission, {na} rappel(s) d'approbation."),
                   {{"ns", std::to_string(ns)}, {"na", std::to_string(na)}}));
  return redirect(url_for("timesheet_dashboard", {{"annee", std::to_string(choisi->annee)},
                                                  {"mois", std::to_string(choisi->mois)}}));
}

// The requested month held to the export limit (the warning flashed), with the flag.
std::optional<std::pair<Mois, bool>> _mois_export_timesheet_demande(Request& rq, db::Session& s) {
  auto choisi = lire_mois(rq, false, mois_du_jour());
  if (!choisi) return std::nullopt;
  const Mois max = _mois_export_timesheet_max(s);
  // The limit itself is allowed. With a limit of 3/2026, a request for 2/2026 comes back unchanged
  // with false, while one for 5/2026 gives 3/2026 with true and the warning. An empty result means
  // only that the month could not be read.
  if (*choisi <= max) return std::make_pair(*choisi, false);
  // The month named is the limit and not the one requested, because its sheets are what holds the
  // next month back. The helper takes a date, hence the first of that month.
  rq.flash(
      "warning",
      remplir(rq.t("Période non ouverte : les timesheets de {mois} doivent d'abord être tous approuvés avant "
                   "d'accéder au mois suivant."),
              {{"mois", libelle_mois_fr(year{max.annee} / month{static_cast<unsigned>(max.mois)} / 1)}}));
  return std::make_pair(max, true);
}

Response timesheet_export(Request& rq) {
  db::Session& s = rq.db();
  // The flag is ignored on this page: a month beyond the limit simply shows the limit's month,
  // with the warning already flashed.
  auto d = _mois_export_timesheet_demande(rq, s);
  if (!d) return redirect(url_for("timesheet_dashboard"));
  const Mois m = d->first, prec = timesheet::mois_precedent(m), suiv = timesheet::mois_suivant(m);
  // Needed for mois_suivant_autorise, which is strict: on the limit's month itself the next one is
  // not yet open.
  const Mois max = _mois_export_timesheet_max(s);
  auto q = [](Mois x) {
    return std::vector<std::pair<std::string, std::string>>{{"annee", std::to_string(x.annee)},
                                                            {"mois", std::to_string(x.mois)}};
  };
  return rq.render("leave/timesheet_export.html", {{"titre", rq.t("Export des timesheets")},
                                                   {"annee", m.annee},
                                                   {"mois", m.mois},
                                                   {"mois_prec", prec.mois},
                                                   {"annee_prec", prec.annee},
                                                   {"mois_suiv", suiv.mois},
                                                   {"annee_suiv", suiv.annee},
                                                   {"mois_suivant_autorise", m < max},
                                                   {"url_prec", url_for("timesheet_export", q(prec))},
                                                   {"url_suiv", url_for("timesheet_export", q(suiv))},
                                                   {"url_fichier", url_for("timesheet_export_xlsx", q(m))}});
}

std::string _construire_export_timesheets_xlsx(Request& rq, db::Session& s, int annee, int mois) {
  // Holds a key such as "03-2026", seven characters and the terminator. The hyphen matters, as
  // Excel does not accept a slash in a sheet name.
  char cle[16];
  std::snprintf(cle, sizeof cle, "%02d-%d", mois, annee);
  const auto jours = _mois_jours(annee, mois);
  xlsx::Classeur c;
  auto& f = c.feuille(std::string("Timesheets ") + cle);
  const auto entete = c.style(xlsx::style_entete_rh());
  const auto cellule = c.style(xlsx::style_cellule_rh());
  // A copy of the ordinary cell style with another background, used for the matricule and the name
  // so that they stand out from the rest of the line.
  auto d_nom = xlsx::style_cellule_rh();
  d_nom.fond = 0xF0F0F0;
  const auto nom = c.style(d_nom);
  // The six headings and the six widths run in parallel. Their number is repeated below as the
  // frozen columns, as the first day column and as the end of the dashes, so adding a column means
  // changing those places too.
  const std::vector<std::string> tetes = {"Matricule", "Employé", "Statut", "Bailleur", "Projet", "DRL"};
  const std::vector<double> largeurs = {12, 26, 12, 14, 16, 14};
  int col = 0;
  for (std::size_t i = 0; i < tetes.size(); ++i, ++col) {
    f.texte(0, col, rq.t(tetes[i]), entete);
    f.largeur(col, largeurs[i]);
  }
  // col carries on from the fixed headings, so the first day lands in column 6. Day 5 is headed
  // "05" and the abbreviation of its weekday.
  for (Date d : jours) {
    char t[8];
    std::snprintf(t, sizeof t, "%02u ", static_cast<unsigned>(d.day()));
    f.texte(0, col, t + std::string(JOURS_FR_ABBR[weekday{sys_days{d}}.iso_encoding() - 1]), entete);
    f.largeur(col++, 6);
  }
  // The total comes right after the last day: column 37 in a month of 31 days, 34 in one of 28.
  // The rows below compute the same place as 6 plus the number of days.
  f.texte(0, col, rq.t("Total"), entete);
  f.largeur(col, 10);
  f.figer(1, 6);

  // The codes, sheets and totals are loaded once for the month, so the loop over employees only
  // looks them up in memory.
  const CodesLignesTimesheet codes = codes_lignes_timesheet(s);
  const auto feuilles = feuilles_du_mois(s, annee, mois);
  const auto totaux = lignes_du_mois(s, annee, mois);
  int ligne = 1;
  for (auto& e : _employes_attendus_timesheet(s)) {
    auto ft = feuilles.find(e.id);
    // Shows the sheet's real status, so a rejected sheet reads "Rejeté" here although the
    // dashboard groups it with those not submitted. Without a sheet the label is that of
    // non_soumis.
    const std::string statut = libelle_statut(rq, ft != feuilles.end() ? ft->second.statut : NON_SOUMIS);
    // Writes the identity columns of a line. They are repeated on each line of an employee, so a
    // row still tells whose it is after sorting or filtering.
    auto debut = [&](int l) {
      f.texte(l, 0, e.matricule, nom);
      f.texte(l, 1, e.prenom_nom, nom);
      f.texte(l, 2, statut, cellule);
    };
    // Found in two steps, because feuilles is keyed by employee and totaux by sheet. It stays null
    // when either is missing.
    const TotauxTimesheet* tot = nullptr;
    if (ft != feuilles.end())
      if (auto it = totaux.find(ft->second.id); it != totaux.end()) tot = &it->second;
    // An expected employee without a line still gets one row, with dashes, blank days and a total
    // of 0, so nobody expected is absent from the workbook.
    if (!tot || tot->lignes.empty()) {
      debut(ligne);
      for (int k = 3; k < 6; ++k) f.texte(ligne, k, "—", cellule);
      for (std::size_t j = 0; j < jours.size(); ++j) f.vide(ligne, 6 + static_cast<int>(j), cellule);
      f.nombre(ligne, 6 + static_cast<int>(jours.size()), 0, cellule);
      ++ligne;
      continue;
    }
    // One row per funding line. The total at its end is that of the line, not of the employee's
    // month.
    for (auto& l : tot->lignes) {
      debut(ligne);
      // Same path as in vue_lignes: the project is reached through the budget line, and the
      // Bailleur column uses row.project_id.
      std::optional<std::int64_t> projet;
      if (l.row.budget_line_id)
        if (auto p = codes.projet_de_ligne.find(*l.row.budget_line_id); p != codes.projet_de_ligne.end())
          projet = p->second;
      f.texte(ligne, 3, code_ou_tiret(codes.bailleurs, l.row.project_id), cellule);
      f.texte(ligne, 4, code_ou_tiret(codes.projets, projet), cellule);
      f.texte(ligne, 5, code_ou_tiret(codes.lignes_budget, l.row.budget_line_id), cellule);
      for (std::size_t j = 0; j < jours.size(); ++j) {
        auto h = l.heures.find(jours[j]);
        // Days at zero are left blank like days without an entry, while the line's total is
        // written even when it is 0.
        if (h == l.heures.end() || h->second == 0.0)
          f.vide(ligne, 6 + static_cast<int>(j), cellule);
        else
          f.nombre(ligne, 6 + static_cast<int>(j), h->second, cellule);
      }
      f.nombre(ligne, 6 + static_cast<int>(jours.size()), l.total, cellule);
      ++ligne;
    }
  }
  return c.octets();
}

Response timesheet_export_xlsx(Request& rq) {
  db::Session& s = rq.db();
  auto d = _mois_export_timesheet_demande(rq, s);
  if (!d) return redirect(url_for("timesheet_dashboard"));
  const Mois m = d->first;
  // For a month not yet open the user is sent to the export page, where the warning shows, and
  // does not receive a file for another month than the one asked for. m is already the limit, so
  // that page accepts it.
  if (d->second)
    return redirect(
        url_for("timesheet_export", {{"annee", std::to_string(m.annee)}, {"mois", std::to_string(m.mois)}}));
  // Built before the audit entry, so an export that fails with an exception is not recorded as
  // made.
  std::string octets = _construire_export_timesheets_xlsx(rq, s, m.annee, m.mois);
  log_action(s, "export_timesheets", "timesheet", std::to_string(m.mois) + "/" + std::to_string(m.annee));
  s.commit();
  char nom[48];
  // Gives names such as "Timesheets_03-2026.xlsx", 23 characters, well within the buffer since
  // years have at most four digits here.
  std::snprintf(nom, sizeof nom, "Timesheets_%02d-%d.xlsx", m.mois, m.annee);
  return telechargement(std::move(octets), nom, xlsx::TYPE_MIME_XLSX);
}
}  // namespace

void enregistrer_routes_timesheet(App& app) {
  auto m = app.module("routes_timesheet");
  // Enough for the employee and supervisor routes, where the handlers and services decide from the
  // account what may be seen or changed. The dashboard and exports also ask for lecture on the
  // timesheet module, and sending reminders asks for gestion.
  const std::vector<Guard> connecte = {login_required()};
  m.get("/mon-timesheet", EP(mon_timesheet), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mon-timesheet/ligne/ajouter", EP(timesheet_ligne_ajouter), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mon-timesheet/ligne/<int:row_id>/supprimer", EP(timesheet_ligne_supprimer), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mon-timesheet/enregistrer", EP(timesheet_enregistrer), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mon-timesheet/soumettre", EP(timesheet_soumettre), connecte).ouverte_a({"employe_timesheet"});
  m.get("/timesheet/approbations", EP(timesheet_approbations), connecte).ouverte_a({"employe_timesheet"});
  m.get("/timesheet/approbations/<int:ts_id>", EP(timesheet_approbation_detail), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/timesheet/approbations/<int:ts_id>/approuver", EP(timesheet_approuver), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/timesheet/approbations/<int:ts_id>/rejeter", EP(timesheet_rejeter), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/timesheet-dashboard", EP(timesheet_dashboard),
        {login_required(), module_required("timesheet", "lecture")});
  m.post("/timesheet-dashboard/rappels", EP(timesheet_envoyer_rappels),
         {login_required(), module_required("timesheet", "gestion")});
  m.get("/timesheet-dashboard/export", EP(timesheet_export),
        {login_required(), module_required("timesheet", "lecture")});
  m.get("/timesheet-dashboard/export.xlsx", EP(timesheet_export_xlsx),
        {login_required(), module_required("timesheet", "lecture")});
  ajouter_entree_menu(
      {"mon_espace", "Mon Timesheet", "mon_timesheet", "clock", "", "lecture", {"employe_timesheet"}, 10});
  ajouter_entree_menu({"conges_temps",
                       "Approbations de timesheets",
                       "timesheet_approbations",
                       "check-circle",
                       "",
                       "lecture",
                       {},
                       40});
  // This entry names the timesheet module and lecture, the same demand as the guard of the
  // dashboard route. Change both together, or the menu would offer a page the guard refuses.
  ajouter_entree_menu({"conges_temps",
                       "Suivi des timesheets",
                       "timesheet_dashboard",
                       "clock",
                       "timesheet",
                       "lecture",
                       {},
                       50});
  // The lambda lets the function's default arguments apply, as they are lost through a function
  // pointer, and drops the counts it returns.
  ajouter_tache_quotidienne(rangs::taches::rappels_timesheet, "_verifier_rappels_timesheet",
                            [](db::Session& s) { _verifier_rappels_timesheet(s); });
  // The count depends on the connected account, so it is worked out for the request at hand and
  // not stored.
  declarer_attentes_approbation(
      "timesheet", [](Request& rq) { return compter_timesheets_en_attente(rq.db(), compte_connecte(rq)); });
}

}  // namespace solvenar
