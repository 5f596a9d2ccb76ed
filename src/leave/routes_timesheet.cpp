// The monthly timesheet: the employee's grid (lines, save, submission under the
// 40-hour week rule), the decisions of the supervisor or his delegate, and HR's
// follow-up (dashboard, reminders, export). A decision moves the status by one
// conditional update from `soumis`, so two decisions at once count once; nobody
// decides his own sheet, administrators included.
#include "leave/routes_timesheet.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "accounts/auth.h"
#include "approvals/attentes_approbation.h"
#include "approvals/projet_validite.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "core/taches_quotidiennes.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "leave/demandes_conge.h"
#include "leave/routes_leave_internes.h"
#include "leave/timesheets.h"
#include "payroll/paie_records.h"

namespace solvenar {

namespace {

using namespace std::chrono;
using timesheet::_mois_jours;
using timesheet::Mois;

const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";
const char* const MESSAGE_PAS_EN_ATTENTE = "Ce timesheet n'est pas en attente d'approbation.";

bool modifiable(const Timesheet& ts) {
  return ts.statut == "brouillon" || ts.statut == "rejete";
}

std::string libelle_statut(Request& rq, const std::string& statut) {
  static const std::map<std::string, std::string> libelles = {{"brouillon", "Brouillon"},
                                                              {"soumis", "Soumis"},
                                                              {"approuve", "Approuvé"},
                                                              {"rejete", "Rejeté"},
                                                              {"non_soumis", "Non soumis"}};
  auto it = libelles.find(statut);
  return it == libelles.end() ? statut : rq.t(it->second);
}

Mois mois_du_jour() {
  const Date t = aujourdhui();
  return {static_cast<int>(t.year()), static_cast<int>(static_cast<unsigned>(t.month()))};
}

// `annee` and `mois` of the query or of the form: none, with the French message
// flashed, when one is not a whole number or the month lies outside 1-12.
std::optional<Mois> lire_mois(Request& rq, bool du_formulaire, Mois defaut) {
  auto m = lire_mois_de(rq, du_formulaire ? rq.form : rq.args, false, {defaut.annee, defaut.mois});
  if (!m) return std::nullopt;
  return Mois{m->annee, m->mois};
}

std::string url_grille(Mois m) {
  return url_for("mon_timesheet", {{"annee", std::to_string(m.annee)}, {"mois", std::to_string(m.mois)}});
}
std::string url_approbations() {
  return url_for("timesheet_approbations");
}
std::string url_detail(std::int64_t id) {
  return url_for("timesheet_approbation_detail", {{"ts_id", std::to_string(id)}});
}
std::string details_mois(const Timesheet& ts) {
  return std::to_string(ts.mois) + "/" + std::to_string(ts.annee);
}

// JSON inside a <script> element: no "</script>" or entity can close or change it.
std::string json_dans_script(const json& v) {
  std::string r;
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

std::string heures_affichees(double h) {
  return h == 0.0 ? "" : nombre_court(h);
}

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

struct Codes {
  std::map<std::int64_t, std::string> bailleurs, projets, lignes_budget;
  std::map<std::int64_t, std::int64_t> projet_de_ligne;
};
Codes lire_codes(db::Session& s) {
  Codes c;
  for (auto& l : s.lignes("SELECT id, code FROM timesheet_projects"))
    c.bailleurs[l[0].en_entier()] = l[1].en_texte();
  for (auto& l : s.lignes("SELECT id, code FROM timesheet_project_codes"))
    c.projets[l[0].en_entier()] = l[1].en_texte();
  for (auto& l : s.lignes("SELECT id, code, project_id FROM timesheet_budget_lines")) {
    c.lignes_budget[l[0].en_entier()] = l[1].en_texte();
    if (!l[2].est_nul()) c.projet_de_ligne[l[0].en_entier()] = l[2].en_entier();
  }
  return c;
}
std::string code_ou_tiret(const std::map<std::int64_t, std::string>& m, std::optional<std::int64_t> id) {
  if (!id) return "—";
  auto it = m.find(*id);
  return it == m.end() ? "—" : it->second;
}

json vue_lignes(const TotauxTimesheet& tot, const std::vector<Date>& jours, const std::set<Date>& conge,
                const Codes& codes, bool saisie) {
  json r = json::array();
  for (auto& l : tot.lignes) {
    json cellules = json::array();
    for (Date d : jours) {
      auto it = l.heures.find(d);
      const double h = it == l.heures.end() ? 0.0 : it->second;
      cellules.push_back({{"nom", "h_" + std::to_string(l.row.id) + "_" + date_iso(d)},
                          {"valeur", heures_affichees(h)},
                          {"ferme", !saisie || timesheet::est_weekend(d) || conge.count(d) > 0}});
    }
    std::optional<std::int64_t> projet;
    if (l.row.budget_line_id)
      if (auto p = codes.projet_de_ligne.find(*l.row.budget_line_id); p != codes.projet_de_ligne.end())
        projet = p->second;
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

json vue_totaux_jour(const TotauxTimesheet& tot) {
  json r = json::array();
  for (auto& [d, h] : tot.total_par_jour) r.push_back(heures_affichees(h));
  return r;
}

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
  if (!choisi) return redirect(url_grille(mois_du_jour()));
  db::Session& s = rq.db();
  auto emp = s.find<Employee>(*c->employee_id);
  if (!emp) return not_found();
  Timesheet ts = _get_or_create_timesheet(s, emp->id, choisi->annee, choisi->mois);
  const auto jours = _mois_jours(choisi->annee, choisi->mois);

  json projects = json::array(), codes_json = json::array(), lignes_json = json::array();
  for (auto& f : s.query<TimesheetProject>().where("actif = ?", {true}).order_by("ordre, code").all())
    projects.push_back({{"id", f.id}, {"code", f.code}, {"nom", f.nom}});
  json project_codes = json::array(), budget_lines = json::array();
  for (auto& p : projet_validite::projets_disponibles_sur_periode(s, jours.front(), jours.back())) {
    json v = {{"id", p.id},
              {"code", p.code},
              {"nom", p.nom},
              {"funder_id", p.funder_id ? json(*p.funder_id) : json()}};
    project_codes.push_back(v);
  }
  for (auto& b : s.query<TimesheetBudgetLine>().where("actif = ?", {true}).order_by("ordre, code").all()) {
    json v = {{"id", b.id},
              {"code", b.code},
              {"nom", b.nom},
              {"project_id", b.project_id ? json(*b.project_id) : json()}};
    budget_lines.push_back(v);
  }
  const auto tot = _timesheet_totaux(s, ts, jours);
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
  const Mois prec = timesheet::mois_precedent(*choisi), suiv = timesheet::mois_suivant(*choisi);
  const bool ouvert = modifiable(ts);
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
       {"lignes", vue_lignes(tot, jours, conge, lire_codes(s), ouvert)},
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
  if (!c || !c->employee_id) return forbidden();
  auto choisi = lire_mois(rq, true, mois_du_jour());
  if (!choisi) return redirect(url_grille(mois_du_jour()));
  db::Session& s = rq.db();
  const std::string retour = url_grille(*choisi);
  Timesheet ts = _get_or_create_timesheet(s, *c->employee_id, choisi->annee, choisi->mois);
  if (!modifiable(ts))
    return rq.refuse(
        "danger", rq.t("Ce timesheet est verrouillé (soumis ou approuvé) : impossible d'ajouter une ligne."),
        retour);
  const FormeNombre forme{.plus = false, .moins = false};
  const std::string texte_bailleur = rogner(rq.form.get("project_id"));
  const std::string texte_ligne = rogner(rq.form.get("budget_line_id"));
  std::optional<TimesheetProject> bailleur;
  if (auto id = lire_entier(texte_bailleur, forme)) bailleur = s.find<TimesheetProject>(*id);
  if (!bailleur)
    return rq.refuse("danger", rq.t("Sélectionnez un bailleur avant d'ajouter une ligne."), retour);
  if (texte_ligne.empty()) {
    auto n = s.scalaire(
        "SELECT COUNT(*) FROM timesheet_budget_lines b JOIN timesheet_project_codes p ON p.id = b.project_id "
        "WHERE "
        "p.funder_id = ? AND p.actif = ? AND b.actif = ?",
        {bailleur->id, true, true});
    if (!n || n->en_entier() == 0)
      return rq.refuse(
          "danger",
          rq.t("Ce bailleur n'a aucun projet configuré. Contactez votre administrateur (page Listes) "
               "avant de pouvoir l'utiliser."),
          retour);
    return rq.refuse("danger", rq.t("Sélectionnez un projet avant d'ajouter cette ligne."), retour);
  }
  std::optional<TimesheetBudgetLine> ligne;
  if (auto id = lire_entier(texte_ligne, forme)) ligne = s.find<TimesheetBudgetLine>(*id);
  std::optional<TimesheetProjectCode> projet;
  if (ligne && ligne->project_id) projet = s.find<TimesheetProjectCode>(*ligne->project_id);
  if (!projet || projet->funder_id != bailleur->id)
    return rq.refuse("danger", rq.t("Ce projet n'appartient pas au bailleur sélectionné."), retour);
  const auto jours = _mois_jours(choisi->annee, choisi->mois);
  if (!projet_validite::imputation_periode_autorisee(&*projet, jours.front(), jours.back()))
    return rq.refuse(
        "danger",
        remplir(rq.t("Imputation refusée sur le projet « {code} » pour {mois}/{annee} : {motif}."),
                {{"code", projet->code},
                 {"mois", std::to_string(choisi->mois)},
                 {"annee", std::to_string(choisi->annee)},
                 {"motif", projet_validite::motif_indisponibilite(&*projet, jours.front())}}),
        retour);
  TimesheetRow row;
  row.timesheet_id = ts.id;
  row.project_id = bailleur->id;
  row.budget_line_id = ligne->id;
  s.insert(row);
  s.commit();
  rq.flash("success", rq.t("Ligne ajoutée."));
  return redirect(retour);
}

Response timesheet_ligne_supprimer(Request& rq, std::int64_t row_id) {
  db::Session& s = rq.db();
  auto row = s.find<TimesheetRow>(row_id);
  if (!row) return not_found();
  auto ts = s.find<Timesheet>(row->timesheet_id);
  const CompteConnecte* c = compte_connecte(rq);
  if (!ts || !c || !c->employee_id || *c->employee_id != ts->employee_id) return forbidden();
  const std::string retour = url_grille({ts->annee, ts->mois});
  if (!modifiable(*ts))
    return rq.refuse("danger", rq.t("Ce timesheet est verrouillé : impossible de supprimer une ligne."),
                     retour);
  s.execute("DELETE FROM timesheet_entries WHERE row_id = ?", {row->id});
  s.execute("DELETE FROM timesheet_rows WHERE id = ?", {row->id});
  s.commit();
  rq.flash("success", rq.t("Ligne supprimée."));
  return redirect(retour);
}

// Save, and with `soumettre` the submission checks in their order.
Response _timesheet_sauvegarder_grille(Request& rq, bool soumettre);

void _notifier_soumission_timesheet(db::Session& s, const Timesheet& ts) {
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

Response _timesheet_sauvegarder_grille(Request& rq, bool soumettre) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  auto choisi = lire_mois(rq, true, mois_du_jour());
  if (!choisi) return redirect(url_grille(mois_du_jour()));
  db::Session& s = rq.db();
  const std::string retour = url_grille(*choisi);
  Timesheet ts = _get_or_create_timesheet(s, *c->employee_id, choisi->annee, choisi->mois);
  if (!modifiable(ts))
    return rq.refuse("danger", rq.t("Ce timesheet est verrouillé (soumis ou approuvé)."), retour);
  const auto jours = _mois_jours(choisi->annee, choisi->mois);
  const auto conge = _jours_conge_approuves(s, ts.employee_id, jours);
  const auto rows = s.query<TimesheetRow>().where("timesheet_id = ?", {ts.id}).order_by("id").all();
  const Codes codes = lire_codes(s);

  struct Cellule {
    std::int64_t row_id;
    Date jour;
    double heures;
  };
  std::vector<Cellule> cellules;
  std::vector<std::string> erreurs;
  for (auto& row : rows)
    for (Date d : jours) {
      if (timesheet::est_weekend(d) || conge.count(d)) continue;
      const std::string saisie = rogner(rq.form.get("h_" + std::to_string(row.id) + "_" + date_iso(d)));
      auto h = timesheet::lire_heures(saisie);
      if (!h) {
        auto b = codes.bailleurs.find(row.project_id);
        const std::string code = b != codes.bailleurs.end() ? b->second : "#" + std::to_string(row.id);
        erreurs.push_back(code + " " + timesheet::jour_mois(d) + " : « " +
                          timesheet::heures_normalisees(saisie) + " »");
        continue;
      }
      cellules.push_back({row.id, d, *h});
    }
  if (!erreurs.empty())
    return rq.refuse(
        "danger",
        remplir(rq.t("Valeur invalide pour {n} cellule(s) - un nombre décimal entre 0 et 24 est attendu : "
                     "{details}. Aucune modification n'a été enregistrée."),
                {{"n", std::to_string(erreurs.size())}, {"details", joindre(erreurs, " ; ")}}),
        retour);

  // Only the cells that change are written, a few statements for the whole grid.
  struct Existante {
    std::int64_t id;
    double heures;
  };
  std::map<std::pair<std::int64_t, Date>, Existante> existantes;
  if (!rows.empty())
    for (auto& e : s.query<TimesheetEntry>()
                       .where("row_id IN (SELECT id FROM timesheet_rows WHERE timesheet_id = ?)", {ts.id})
                       .order_by("id DESC")
                       .all())
      existantes[{e.row_id, e.jour}] = {e.id, e.heures};
  std::vector<std::pair<std::int64_t, double>> a_modifier;
  std::vector<const Cellule*> a_ajouter;
  for (auto& cel : cellules) {
    auto it = existantes.find({cel.row_id, cel.jour});
    if (it != existantes.end()) {
      if (it->second.heures != cel.heures) a_modifier.emplace_back(it->second.id, cel.heures);
    } else if (cel.heures != 0.0) {
      a_ajouter.push_back(&cel);
    }
  }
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
    params.insert(params.end(), params_ids.begin(), params_ids.end());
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
  const std::string details = details_mois(ts);
  if (!soumettre) {
    log_action(s, "enregistrement_timesheet", "timesheet", std::to_string(ts.id), details);
    s.commit();
    rq.flash("success", rq.t("Timesheet enregistré (brouillon)."));
    return redirect(retour);
  }
  if (rows.empty()) {
    s.rollback();
    return rq.refuse("danger", rq.t("Ajoutez au moins une ligne (bailleur) avant de soumettre."), retour);
  }
  std::set<std::string> manquants;
  for (auto& row : rows)
    if (!row.budget_line_id) {
      auto b = codes.bailleurs.find(row.project_id);
      manquants.insert(b != codes.bailleurs.end() ? b->second : "#" + std::to_string(row.id));
    }
  if (!manquants.empty()) {
    s.commit();
    return rq.refuse(
        "danger",
        remplir(rq.t("Sélectionnez un projet pour chaque bailleur avant de soumettre (manquant : "
                     "{codes}). Supprimez la ligne concernée et recréez-la en choisissant un projet."),
                {{"codes", joindre({manquants.begin(), manquants.end()}, ", ")}}),
        retour);
  }
  const auto tot = _timesheet_totaux(s, ts, jours);
  const auto ecarts =
      timesheet::semaines_hors_regle(timesheet::_semaines_recap(jours, tot.total_par_jour), conge);
  if (!ecarts.empty()) {
    std::vector<std::string> items;
    for (auto& w : ecarts)
      items.push_back(timesheet::jour_mois(w.debut) + "–" + timesheet::jour_mois(w.fin) + " : " +
                      nombre_court(w.total) + "h (" + rq.t("attendu 40h") + ")");
    s.commit();
    return rq.refuse(
        "danger",
        remplir(rq.t("Chaque semaine complète doit totaliser exactement 40 heures avant soumission. "
                     "Écart constaté : {details}."),
                {{"details", joindre(items, " ; ")}}),
        retour);
  }
  const Horodatage maintenant = maintenant_utc();
  auto emp = s.find<Employee>(ts.employee_id);
  const bool premier = emp && emp->premier_responsable_organisation;
  // Conditional on the status read above: a second submission at once changes nothing.
  const std::size_t n =
      premier
          ? s.execute(
                "UPDATE timesheets SET statut = 'approuve', soumis_le = ?, approuve_le = ?, approuve_par_id "
                "= NULL, commentaire_rejet = NULL WHERE id = ? AND statut IN ('brouillon', 'rejete')",
                {maintenant, maintenant, ts.id})
          : s.execute(
                "UPDATE timesheets SET statut = 'soumis', soumis_le = ?, commentaire_rejet = NULL WHERE id "
                "= ? AND statut IN ('brouillon', 'rejete')",
                {maintenant, ts.id});
  if (n != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t("Ce timesheet est verrouillé (soumis ou approuvé)."), retour);
  }
  if (premier) {
    log_action(s, "soumission_timesheet", "timesheet", std::to_string(ts.id),
               details + " - approbation automatique (premier responsable de l'organisation)");
    s.commit();
    rq.flash("success",
             rq.t("Timesheet soumis et approuvé automatiquement (premier responsable de l'organisation)."));
    return redirect(retour);
  }
  log_action(s, "soumission_timesheet", "timesheet", std::to_string(ts.id), details);
  s.commit();
  rq.flash("success", rq.t("Timesheet soumis pour approbation."));
  _notifier_soumission_timesheet(s, ts);
  return redirect(retour);
}

Response timesheet_enregistrer(Request& rq) {
  return _timesheet_sauvegarder_grille(rq, false);
}
Response timesheet_soumettre(Request& rq) {
  return _timesheet_sauvegarder_grille(rq, true);
}

// ---------------------------------------------------------------- decisions
json vue_liste(Request& rq, db::Session& s, const std::vector<Timesheet>& liste) {
  std::map<std::int64_t, std::pair<std::string, std::string>> noms;
  if (!liste.empty())
    for (auto& l :
         s.lignes("SELECT id, prenom_nom, matricule FROM employees WHERE id IN (SELECT employee_id FROM "
                  "timesheets WHERE statut IN ('soumis', 'approuve', 'rejete'))"))
      noms[l[0].en_entier()] = {l[1].en_texte(), l[2].en_texte()};
  json r = json::array();
  for (auto& ts : liste) {
    json v = vue_timesheet(rq, ts);
    v["employe"] = noms[ts.employee_id].first;
    v["matricule"] = noms[ts.employee_id].second;
    v["url"] = url_detail(ts.id);
    v["approuve_le"] = ts.approuve_le ? date_fr(Date{floor<days>(*ts.approuve_le)}) : "";
    r.push_back(v);
  }
  return r;
}

Response timesheet_approbations(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  db::Session& s = rq.db();
  auto geres = employes_decides_timesheet(s, c);
  std::vector<Timesheet> attente, historique;
  if (!geres.empty()) {
    std::string liste;
    std::vector<db::Param> params;
    for (auto id : geres) {
      liste += liste.empty() ? "?" : ", ?";
      params.push_back(id);
    }
    attente = s.query<Timesheet>()
                  .where("statut = 'soumis' AND employee_id IN (" + liste + ")", params)
                  .order_by("annee DESC, mois DESC, id")
                  .all();
    historique = s.query<Timesheet>()
                     .where("statut IN ('approuve', 'rejete') AND employee_id IN (" + liste + ")", params)
                     .order_by("approuve_le DESC, id DESC")
                     .limit(30)
                     .all();
  }
  return rq.render("leave/timesheet_approbations.html", {{"titre", rq.t("Approbations de timesheets")},
                                                         {"en_attente", vue_liste(rq, s, attente)},
                                                         {"historique", vue_liste(rq, s, historique)}});
}

// The sheet, or the answer refusing to let this account decide it: 404, then 403
// for the sheet's own employee (administrators included), then the right.
std::variant<Response, Timesheet> timesheet_a_decider(Request& rq, std::int64_t ts_id) {
  db::Session& s = rq.db();
  auto ts = s.find<Timesheet>(ts_id);
  if (!ts) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || (c->employee_id && *c->employee_id == ts->employee_id)) return forbidden();
  if (c->role == "admin_validateur") return *ts;
  auto e = s.find<Employee>(ts->employee_id);
  if (!e || !superviseur_ou_delegue(s, e->superviseur_id, c)) return forbidden();
  return *ts;
}

Response timesheet_approbation_detail(Request& rq, std::int64_t ts_id) {
  auto r = timesheet_a_decider(rq, ts_id);
  if (auto* refus = std::get_if<Response>(&r)) return std::move(*refus);
  auto& ts = std::get<Timesheet>(r);
  db::Session& s = rq.db();
  const auto jours = _mois_jours(ts.annee, ts.mois);
  const auto tot = _timesheet_totaux(s, ts, jours);
  json vts = vue_timesheet(rq, ts);
  vts["employe"] = nom_employe(s, ts.employee_id);
  vts["url_approuver"] = url_for("timesheet_approuver", {{"ts_id", std::to_string(ts.id)}});
  vts["url_rejeter"] = url_for("timesheet_rejeter", {{"ts_id", std::to_string(ts.id)}});
  return rq.render("leave/timesheet_approbation_detail.html",
                   {{"titre", rq.t("Timesheet à approuver")},
                    {"ts", vts},
                    {"en_attente", ts.statut == "soumis"},
                    {"jours", vue_jours(jours, {}, {})},
                    {"lignes", vue_lignes(tot, jours, {}, lire_codes(s), false)},
                    {"total_par_jour", vue_totaux_jour(tot)},
                    {"total_general", nombre_court(tot.total_general)},
                    {"JOURS_FR_ABBR", abbr_jours()}});
}

Response timesheet_approuver(Request& rq, std::int64_t ts_id) {
  auto r = timesheet_a_decider(rq, ts_id);
  if (auto* refus = std::get_if<Response>(&r)) return std::move(*refus);
  auto& ts = std::get<Timesheet>(r);
  db::Session& s = rq.db();
  if (ts.statut != "soumis" ||
      s.execute(
          "UPDATE timesheets SET statut = 'approuve', approuve_par_id = ?, approuve_le = ? WHERE id = ? AND "
          "statut = 'soumis'",
          {compte_connecte(rq)->id, maintenant_utc(), ts.id}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  log_action(s, "approbation_timesheet", "timesheet", std::to_string(ts.id), details_mois(ts));
  s.commit();
  rq.flash("success",
           remplir(rq.t("Timesheet de {nom} approuvé."), {{"nom", nom_employe(s, ts.employee_id)}}));
  return redirect(url_approbations());
}

Response timesheet_rejeter(Request& rq, std::int64_t ts_id) {
  auto r = timesheet_a_decider(rq, ts_id);
  if (auto* refus = std::get_if<Response>(&r)) return std::move(*refus);
  auto& ts = std::get<Timesheet>(r);
  db::Session& s = rq.db();
  if (ts.statut != "soumis") return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  const std::string commentaire = rogner(rq.form.get("commentaire"));
  if (commentaire.empty())
    return rq.refuse("danger",
                     rq.t("Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit "
                          "savoir quoi corriger)."),
                     url_detail(ts.id));
  if (s.execute("UPDATE timesheets SET statut = 'rejete', commentaire_rejet = ?, approuve_par_id = ?, "
                "approuve_le = ? "
                "WHERE id = ? AND statut = 'soumis'",
                {commentaire, compte_connecte(rq)->id, maintenant_utc(), ts.id}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  log_action(s, "rejet_timesheet", "timesheet", std::to_string(ts.id), details_mois(ts));
  s.commit();
  rq.flash("warning", remplir(rq.t("Timesheet de {nom} rejeté et renvoyé pour correction."),
                              {{"nom", nom_employe(s, ts.employee_id)}}));
  return redirect(url_approbations());
}

// ---------------------------------------------------------------- follow-up
Mois mois_tableau_defaut(db::Session& s) {
  auto p = s.query<PayrollPeriod>().where("statut <> 'cloture'").order_by("date_debut DESC, id DESC").first();
  if (!p) return mois_du_jour();
  return {static_cast<int>(p->date_debut.year()),
          static_cast<int>(static_cast<unsigned>(p->date_debut.month()))};
}

Response timesheet_dashboard(Request& rq) {
  db::Session& s = rq.db();
  auto choisi = lire_mois(rq, false, mois_tableau_defaut(s));
  if (!choisi) return redirect(url_for("timesheet_dashboard"));
  auto attendus = _employes_attendus_timesheet(s);
  std::map<std::int64_t, Timesheet> feuilles;
  for (auto& t : s.query<Timesheet>().where("annee = ? AND mois = ?", {choisi->annee, choisi->mois}).all())
    feuilles.emplace(t.employee_id, t);
  std::map<std::string, std::vector<json>> par_statut;
  int nb_non_soumis = 0, nb_en_attente = 0, nb_approuve = 0;
  for (auto& e : attendus) {
    auto f = feuilles.find(e.id);
    std::string statut = "non_soumis";
    if (f != feuilles.end() && f->second.statut == "soumis") statut = "en_attente";
    if (f != feuilles.end() && f->second.statut == "approuve") statut = "approuve";
    (statut == "non_soumis" ? nb_non_soumis : statut == "en_attente" ? nb_en_attente : nb_approuve)++;
    json ligne = {{"employe", {{"id", e.id}, {"prenom_nom", e.prenom_nom}, {"matricule", e.matricule}}},
                  {"ts", f != feuilles.end() ? vue_timesheet(rq, f->second) : json()},
                  {"statut", statut}};
    par_statut[statut].push_back(ligne);
  }
  json lignes = json::array();
  for (const char* st : {"non_soumis", "en_attente", "approuve"})
    for (auto& l : par_statut[st]) lignes.push_back(l);
  const Mois prec = timesheet::mois_precedent(*choisi), suiv = timesheet::mois_suivant(*choisi);
  auto url_mois = [](const char* ep, Mois m) {
    return url_for(ep, {{"annee", std::to_string(m.annee)}, {"mois", std::to_string(m.mois)}});
  };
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
  auto [ns, na] = _verifier_rappels_timesheet(s, *choisi, true);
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
  if (*choisi <= max) return std::make_pair(*choisi, false);
  rq.flash(
      "warning",
      remplir(rq.t("Période non ouverte : les timesheets de {mois} doivent d'abord être tous approuvés avant "
                   "d'accéder au mois suivant."),
              {{"mois", libelle_mois_fr(year{max.annee} / month{static_cast<unsigned>(max.mois)} / 1)}}));
  return std::make_pair(max, true);
}

Response timesheet_export(Request& rq) {
  db::Session& s = rq.db();
  auto d = _mois_export_timesheet_demande(rq, s);
  if (!d) return redirect(url_for("timesheet_dashboard"));
  const Mois m = d->first, prec = timesheet::mois_precedent(m), suiv = timesheet::mois_suivant(m);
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
  char cle[16];
  std::snprintf(cle, sizeof cle, "%02d-%d", mois, annee);
  const auto jours = _mois_jours(annee, mois);
  xlsx::Classeur c;
  auto& f = c.feuille(std::string("Timesheets ") + cle);
  const auto entete = c.style(xlsx::style_entete_rh());
  const auto cellule = c.style(xlsx::style_cellule_rh());
  auto d_nom = xlsx::style_cellule_rh();
  d_nom.fond = 0xF0F0F0;
  const auto nom = c.style(d_nom);
  const std::vector<std::string> tetes = {"Matricule", "Employé", "Statut", "Bailleur", "Projet", "DRL"};
  const std::vector<double> largeurs = {12, 26, 12, 14, 16, 14};
  int col = 0;
  for (std::size_t i = 0; i < tetes.size(); ++i, ++col) {
    f.texte(0, col, rq.t(tetes[i]), entete);
    f.largeur(col, largeurs[i]);
  }
  for (Date d : jours) {
    char t[8];
    std::snprintf(t, sizeof t, "%02u ", static_cast<unsigned>(d.day()));
    f.texte(0, col, t + std::string(JOURS_FR_ABBR[weekday{sys_days{d}}.iso_encoding() - 1]), entete);
    f.largeur(col++, 6);
  }
  f.texte(0, col, rq.t("Total"), entete);
  f.largeur(col, 10);
  f.figer(1, 6);

  const Codes codes = lire_codes(s);
  std::map<std::int64_t, Timesheet> feuilles;
  for (auto& t : s.query<Timesheet>().where("annee = ? AND mois = ?", {annee, mois}).all())
    feuilles.emplace(t.employee_id, t);
  // The month's lines and hours of every sheet in two statements.
  std::map<std::int64_t, TotauxTimesheet> totaux;                      // by timesheet id
  std::map<std::int64_t, std::pair<std::int64_t, std::size_t>> place;  // row id -> (timesheet, index)
  for (auto& r :
       s.query<TimesheetRow>()
           .where("timesheet_id IN (SELECT id FROM timesheets WHERE annee = ? AND mois = ?)", {annee, mois})
           .order_by("id")
           .all()) {
    auto& t = totaux[r.timesheet_id];
    place[r.id] = {r.timesheet_id, t.lignes.size()};
    t.lignes.push_back({r, {}, 0.0});
  }
  for (auto& e :
       s.query<TimesheetEntry>()
           .where("row_id IN (SELECT r.id FROM timesheet_rows r JOIN timesheets t ON t.id = r.timesheet_id "
                  "WHERE t.annee = ? AND t.mois = ?)",
                  {annee, mois})
           .all()) {
    auto p = place.find(e.row_id);
    if (p == place.end()) continue;
    auto& l = totaux[p->second.first].lignes[p->second.second];
    l.heures[e.jour] += e.heures;
    l.total += e.heures;
  }
  int ligne = 1;
  for (auto& e : _employes_attendus_timesheet(s)) {
    auto ft = feuilles.find(e.id);
    const std::string statut = libelle_statut(rq, ft != feuilles.end() ? ft->second.statut : "non_soumis");
    auto debut = [&](int l) {
      f.texte(l, 0, e.matricule, nom);
      f.texte(l, 1, e.prenom_nom, nom);
      f.texte(l, 2, statut, cellule);
    };
    const TotauxTimesheet* tot = nullptr;
    if (ft != feuilles.end())
      if (auto it = totaux.find(ft->second.id); it != totaux.end()) tot = &it->second;
    if (!tot || tot->lignes.empty()) {
      debut(ligne);
      for (int k = 3; k < 6; ++k) f.texte(ligne, k, "—", cellule);
      for (std::size_t j = 0; j < jours.size(); ++j) f.vide(ligne, 6 + static_cast<int>(j), cellule);
      f.nombre(ligne, 6 + static_cast<int>(jours.size()), 0, cellule);
      ++ligne;
      continue;
    }
    for (auto& l : tot->lignes) {
      debut(ligne);
      std::optional<std::int64_t> projet;
      if (l.row.budget_line_id)
        if (auto p = codes.projet_de_ligne.find(*l.row.budget_line_id); p != codes.projet_de_ligne.end())
          projet = p->second;
      f.texte(ligne, 3, code_ou_tiret(codes.bailleurs, l.row.project_id), cellule);
      f.texte(ligne, 4, code_ou_tiret(codes.projets, projet), cellule);
      f.texte(ligne, 5, code_ou_tiret(codes.lignes_budget, l.row.budget_line_id), cellule);
      for (std::size_t j = 0; j < jours.size(); ++j) {
        auto h = l.heures.find(jours[j]);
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
  if (d->second)
    return redirect(
        url_for("timesheet_export", {{"annee", std::to_string(m.annee)}, {"mois", std::to_string(m.mois)}}));
  std::string octets = _construire_export_timesheets_xlsx(rq, s, m.annee, m.mois);
  log_action(s, "export_timesheets", "timesheet", std::to_string(m.mois) + "/" + std::to_string(m.annee));
  s.commit();
  char nom[48];
  std::snprintf(nom, sizeof nom, "Timesheets_%02d-%d.xlsx", m.mois, m.annee);
  return telechargement(std::move(octets), nom, xlsx::TYPE_MIME_XLSX);
}
}  // namespace

void enregistrer_routes_timesheet(App& app) {
  auto m = app.module("routes_timesheet");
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
  ajouter_entree_menu({"Mon Timesheet", "mon_timesheet", "clock", "", "lecture", {"employe_timesheet"}, 30});
  ajouter_entree_menu(
      {"Approbations de timesheets", "timesheet_approbations", "check", "", "lecture", {}, 35});
  ajouter_entree_menu(
      {"Suivi des timesheets", "timesheet_dashboard", "clock", "timesheet", "lecture", {}, 36});
  ajouter_tache_quotidienne(RANG_TACHE_RAPPELS_TIMESHEET, "_verifier_rappels_timesheet",
                            [](db::Session& s) { _verifier_rappels_timesheet(s); });
  declarer_attentes_approbation(
      "timesheet", [](Request& rq) { return compter_timesheets_en_attente(rq.db(), compte_connecte(rq)); });
}

}  // namespace solvenar
