// Mission orders: the employee's drafts, legs, submission and cancellation; the
// three fixed approval levels; the order PDF; the yearly travel days; the drafts
// generated from an approved activity. Every status change is a conditional
// update from the status the page read, so two deciders at once give one
// decision, one spill and one e-mail.
#include "missions/routes_missions.h"

#include <algorithm>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/mission_engine.h"
#include "missions/missions_en_attente.h"
#include "missions/missions_records.h"
#include "missions/ordres_mission.h"
#include "missions/pdf_ordre_mission.h"

namespace solvenar {

namespace {

// From submission up to the final approval. A draft, a rejected mission and one already cancelled
// are left out. The detail page uses this list to offer the button and mission_annuler uses it to
// accept the request.
const std::vector<std::string> STATUTS_ANNULABLES = {"soumis", "approuve_superviseur", "approuve_securite",
                                                     "approuve"};
const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";
const char* const MESSAGE_PAS_EN_ATTENTE = "Cette mission n'est pas en attente d'approbation.";
const char* const MESSAGE_VERROUILLEE =
    "Cette mission est verrouillée (soumise ou traitée) : modification impossible.";
const char* const MESSAGE_NON_ANNULABLE = "Cette mission ne peut plus être annulée.";

std::string url_detail(std::int64_t id) {
  return url_for("mission_detail", {{"mission_id", std::to_string(id)}});
}
std::string url_approbations() {
  return url_for("missions_approbations");
}

// A draft or a rejected mission can be changed by its employee. The same two statuses are written
// out in the SQL of encore_editable and mission_soumettre, so a change here has to be made there
// too.
bool editable(const std::string& statut) {
  return statut == "brouillon" || statut == "rejete";
}

// A status without a label is shown as it is stored, so a new status stays visible before it gets
// a text.
std::string libelle_statut(Request& rq, const std::string& statut) {
  static const std::map<std::string, std::string> l = {
      {"brouillon", "Brouillon"},
      {"soumis", "Soumise"},
      {"approuve_superviseur", "Approuvée par le superviseur"},
      {"approuve_securite", "Approuvée par la sécurité"},
      {"approuve", "Approuvée"},
      {"rejete", "Rejetée"},
      {"annule", "Annulée"}};
  auto it = l.find(statut);
  return it == l.end() ? statut : rq.t(it->second);
}

// The label table is indexed by the level itself, with no minus one, so the range test protects
// the access. Other values give an empty text.
std::string libelle_niveau(Request& rq, int niveau) {
  if (niveau < 1 || niveau > 3) return "";
  return rq.t(mission::LIBELLE_NIVEAU[static_cast<std::size_t>(niveau)]);
}

// The value is a JSON null when the status waits for nobody, for instance a draft, which is
// distinct from an empty label.
json libelle_niveau_attendu(Request& rq, const std::string& statut) {
  auto n = mission::niveau_attendu(statut);
  if (!n) return nullptr;
  return libelle_niveau(rq, *n);
}

std::string montant_saisi(double v) {
  return nombre_court(v);
}

// `employe`: the employee's name when the page shows it, read by the caller (once for a whole list).
json vue_mission(Request& rq, const MissionOrder& m, const std::string* employe = nullptr) {
  // Dates appear twice, in the display format and in ISO form. A missing budget becomes an empty
  // string. mission_detail passes this same object as the values that prefill the form.
  json v = {{"id", m.id},
            {"destination", m.destination},
            {"motif", m.motif},
            {"date_debut", date_fr(m.date_debut)},
            {"date_fin", date_fr(m.date_fin)},
            {"date_debut_iso", date_iso(m.date_debut)},
            {"date_fin_iso", date_iso(m.date_fin)},
            {"moyen_transport", m.moyen_transport.value_or("")},
            {"budget_estime", m.budget_estime ? json(montant_saisi(*m.budget_estime)) : json("")},
            {"statut", m.statut},
            {"libelle_statut", libelle_statut(rq, m.statut)},
            {"prochaine_etape", libelle_niveau_attendu(rq, m.statut)},
            {"url", url_detail(m.id)}};
  // The key is absent, not empty, when the caller gives no name, as on the employee's own list.
  if (employe) v["employe"] = *employe;
  return v;
}

// Next step by mission id. The ids are turned into text because the keys of a JSON object are
// strings.
json prochaines_etapes(Request& rq, const std::vector<MissionOrder>& missions) {
  json r = json::object();
  for (auto& m : missions) r[std::to_string(m.id)] = libelle_niveau_attendu(rq, m.statut);
  return r;
}

// ---------------------------------------------------------------- the form
std::string libelle_champ(const std::string& champ) {
  static const std::map<std::string, std::string> l = {{"destination", "Destination"},
                                                       {"moyen_transport", "Moyen de transport"},
                                                       {"origine", "Origine"},
                                                       {"destination_troncon", "Destination du tronçon"}};
  auto it = l.find(champ);
  return it == l.end() ? champ : it->second;
}

// An ISO date within the years a form accepts.
std::optional<Date> date_saisie(const std::string& texte) {
  // Text that isn't a date and a date outside the accepted years both give nullopt, so callers
  // report them with one message.
  auto d = lire_date_iso(rogner(texte));
  if (!d || !date_dans_les_bornes(*d)) return std::nullopt;
  return d;
}

// The estimated budget: empty is none; a finite amount within the column's
// range, else the refusal (infinity or not-a-number would later switch off the
// advances' ceiling).
std::optional<std::string> lire_budget(Request& rq, std::optional<double>& budget) {
  // Cleared first so that nothing from an earlier use remains. The detailed refusal is replaced by
  // one fixed message, whatever the cause.
  budget = std::nullopt;
  auto refus = refus_montant<MissionOrder>("budget_estime", rogner(rq.form.get("budget_estime")),
                                           rq.t("Budget estimé"), budget);
  if (refus) return rq.t("Budget estimé invalide.");
  return std::nullopt;
}

// Checks a text against the length of its column. The field name picks the label and the column
// name picks the limit. They differ for a leg: the form field is "destination_troncon" but the
// column is "destination".
std::optional<std::string> refus_texte(Request& rq, const std::string& champ, const std::string& colonne,
                                       const db::Table& table, const std::string& valeur) {
  if (auto r = refus_longueur(table, colonne, valeur, rq.t(libelle_champ(champ)))) return r->message;
  return std::nullopt;
}

// ---------------------------------------------------------------- self-service
Response mes_missions(Request& rq) {
  // An account tied to no employee has no missions to list, so it is sent to the dashboard with an
  // explanation. The other self-service pages answer 403 in that case.
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  // The thirty missions with the latest start dates, the id settling equal dates so that the order
  // stays stable.
  auto missions = rq.db()
                      .query<MissionOrder>()
                      .where("employee_id = ?", {*c->employee_id})
                      .order_by("date_debut DESC, id DESC")
                      .limit(30)
                      .all();
  json liste = json::array();
  for (auto& m : missions) liste.push_back(vue_mission(rq, m));
  return rq.render("missions/mes_missions.html", {{"titre", rq.t("Mes missions")},
                                                  {"missions", liste},
                                                  {"prochaine_etape", prochaines_etapes(rq, missions)},
                                                  {"url_nouvelle", url_for("mission_nouvelle")}});
}

// The blank form uses the same template as mission_detail. A null mission marks the creation, and
// the form then posts to mission_creer.
Response mission_nouvelle(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  return rq.render("missions/mission_form.html", {{"titre", rq.t("Nouvelle mission")},
                                                  {"mission", nullptr},
                                                  {"est_proprietaire", true},
                                                  {"modifiable", true},
                                                  {"dates_modifiables", true},
                                                  {"saisie", {{"destination", ""}}},
                                                  {"url_formulaire", url_for("mission_creer")},
                                                  {"url_mes_missions", url_for("mes_missions")}});
}

// Creates a draft for the connected employee. The employee id is taken from the account and not
// from the form, so nobody can create a mission in another's name. All the checks come before the
// insert.
Response mission_creer(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  const std::string retour = url_for("mission_nouvelle");
  auto debut = date_saisie(rq.form.get("date_debut"));
  auto fin = date_saisie(rq.form.get("date_fin"));
  if (!debut || !fin) return rq.refuse("danger", rq.t("Dates invalides."), retour);
  // Equal dates pass: a mission may start and end on the same day.
  if (*fin < *debut)
    return rq.refuse("danger", rq.t("La date de fin ne peut pas être antérieure à la date de début."),
                     retour);
  const std::string destination = rogner(rq.form.get("destination"));
  const std::string motif = rogner(rq.form.get("motif"));
  if (destination.empty() || motif.empty())
    return rq.refuse("danger", rq.t("Destination et motif sont obligatoires."), retour);
  auto moyen = rogne_ou_rien(rq.form.get("moyen_transport"));
  // Both texts are held to their column lengths here, so that an overlong one comes back as a
  // message. A missing means of transport is tested as an empty string.
  for (auto& [champ, valeur] : {std::pair<std::string, std::string>{"destination", destination},
                                {"moyen_transport", moyen.value_or("")}})
    if (auto r = refus_texte(rq, champ, champ, MissionOrder::table(), valeur))
      return rq.refuse("danger", *r, retour);
  std::optional<double> budget;
  if (auto r = lire_budget(rq, budget)) return rq.refuse("danger", *r, retour);
  db::Session& s = rq.db();
  MissionOrder m;
  m.employee_id = *c->employee_id;
  m.destination = destination;
  m.motif = motif;
  m.date_debut = *debut;
  m.date_fin = *fin;
  m.moyen_transport = moyen;
  m.budget_estime = budget;
  m.statut = "brouillon";
  // The insert comes first because the audit entry and the redirect need the new id. One commit
  // follows the audit entry, so the mission and its trace are saved together.
  s.insert(m);
  log_action(s, "creation_mission", "mission_order", std::to_string(m.id),
             m.destination + " " + date_iso(m.date_debut) + "–" + date_iso(m.date_fin));
  s.commit();
  rq.flash("success", rq.t("Demande de mission enregistrée en brouillon."));
  return redirect(url_detail(m.id));
}

// Shared entry check of the employee's actions: 404 for an unknown mission, 403 for someone
// else's, otherwise the record. Callers must test for the Response first and return it. The status
// isn't checked here, since each action accepts different ones.
std::variant<Response, MissionOrder> mission_de_l_employe(Request& rq, std::int64_t mission_id) {
  auto m = rq.db().find<MissionOrder>(mission_id);
  if (!m) return not_found();
  if (!est_employe_de_mission(compte_connecte(rq), *m)) return forbidden();
  return *m;
}

// Rows the mission's status still allows to change: a submission or a decision
// in between leaves nothing written.
bool encore_editable(db::Session& s, std::int64_t mission_id) {
  // Setting the status to itself changes nothing, but it makes the database test the current
  // status inside the transaction of the writes that follow. It must therefore run before those
  // writes and share their commit. A count other than 1 means the mission has left the editable
  // statuses.
  return s.execute(
             "UPDATE mission_orders SET statut = statut WHERE id = ? AND statut IN ('brouillon', 'rejete')",
             {mission_id}) == 1;
}

// Saves the employee's changes in two stages: everything is read and checked against the record
// loaded at the start, then the status is asked for again just before the update.
Response mission_enregistrer(Request& rq, std::int64_t mission_id) {
  auto t = mission_de_l_employe(rq, mission_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& m = std::get<MissionOrder>(t);
  const std::string retour = url_detail(m.id);
  if (!editable(m.statut)) return rq.refuse("danger", rq.t(MESSAGE_VERROUILLEE), retour);
  const std::string motif = rogner(rq.form.get("motif"));
  if (motif.empty()) return rq.refuse("danger", rq.t("Le motif est obligatoire."), retour);
  std::optional<double> budget;
  if (auto r = lire_budget(rq, budget)) return rq.refuse("danger", *r, retour);
  db::Session& s = rq.db();
  // Once a mission has legs, its destination and dates are a summary of them, kept by
  // _recalculer_resume_mission. The form's values for these fields are then neither read nor
  // checked.
  const bool a_des_troncons = s.query<MissionItinerary>().where("mission_order_id = ?", {m.id}).count() > 0;
  if (!a_des_troncons) {
    const std::string destination = rogner(rq.form.get("destination"));
    if (destination.empty()) return rq.refuse("danger", rq.t("Destination est obligatoire."), retour);
    auto debut = date_saisie(rq.form.get("date_debut"));
    auto fin = date_saisie(rq.form.get("date_fin"));
    if (!debut || !fin) return rq.refuse("danger", rq.t("Dates invalides."), retour);
    if (*fin < *debut)
      return rq.refuse("danger", rq.t("La date de fin ne peut pas être antérieure à la date de début."),
                       retour);
    if (auto r = refus_texte(rq, "destination", "destination", MissionOrder::table(), destination))
      return rq.refuse("danger", *r, retour);
    m.destination = destination;
    m.date_debut = *debut;
    m.date_fin = *fin;
  }
  auto moyen = rogne_ou_rien(rq.form.get("moyen_transport"));
  if (auto r =
          refus_texte(rq, "moyen_transport", "moyen_transport", MissionOrder::table(), moyen.value_or("")))
    return rq.refuse("danger", *r, retour);
  m.motif = motif;
  m.moyen_transport = moyen;
  m.budget_estime = budget;
  // The earlier status test used the record as it was loaded. If the mission was submitted in
  // another tab since, this finds no row and the changes held in m are dropped.
  if (!encore_editable(s, m.id)) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_VERROUILLEE), retour);
  }
  s.update(m);
  s.commit();
  rq.flash("success", rq.t("Demande de mission enregistrée."));
  return redirect(retour);
}

// Adds the choices for a new leg to the view: funders, projects and budget lines, active ones
// only. Each project carries its funder's id and each budget line its project's id, or null, so
// the page can narrow one list by another. Funders go in as an array, the two others as JSON text.
json options_financement(db::Session& s, json& vue) {
  json bailleurs = json::array();
  for (auto& l :
       s.lignes("SELECT id, code, nom FROM timesheet_projects WHERE actif = TRUE ORDER BY ordre, code"))
    bailleurs.push_back({{"id", l[0].en_entier()}, {"code", l[1].en_texte()}, {"nom", l[2].en_texte()}});
  json projets = json::array();
  for (auto& l : s.lignes("SELECT id, code, nom, funder_id FROM timesheet_project_codes WHERE actif = TRUE "
                          "ORDER BY ordre, code"))
    projets.push_back({{"id", l[0].en_entier()},
                       {"code", l[1].en_texte()},
                       {"nom", l[2].en_texte()},
                       {"funder_id", l[3].est_nul() ? json(nullptr) : json(l[3].en_entier())}});
  json lignes = json::array();
  for (auto& l : s.lignes("SELECT id, code, nom, project_id FROM timesheet_budget_lines WHERE actif = TRUE "
                          "ORDER BY ordre, code"))
    lignes.push_back({{"id", l[0].en_entier()},
                      {"code", l[1].en_texte()},
                      {"nom", l[2].en_texte()},
                      {"project_id", l[3].est_nul() ? json(nullptr) : json(l[3].en_entier())}});
  vue["timesheet_projects"] = bailleurs;
  vue["project_codes_json"] = projets.dump();
  vue["budget_lines_json"] = lignes.dump();
  return vue;
}

// The codes of the funding records the legs name, read once per table.
struct CodesTroncons {
  std::map<std::int64_t, std::string> bailleurs, projets, lignes;
};
// The table name is pasted into the SQL, so it must be a constant of the code and never a value
// typed by a user. The ids are bound as parameters.
std::map<std::int64_t, std::string> codes(db::Session& s, const char* table,
                                          const std::set<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> r;
  // Without this, the query would end in "IN ()", which standard SQL doesn't accept.
  if (ids.empty()) return r;
  std::string sql = std::string("SELECT id, code FROM ") + table + " WHERE id IN (";
  std::vector<db::Param> p;
  for (auto id : ids) {
    // The parameter list is still empty at the first id, so that one gets no comma. The ids 3 and
    // 7 give "IN (?, ?)".
    sql += p.empty() ? "?" : ", ?";
    p.push_back(id);
  }
  for (auto& l : s.lignes(sql + ")", p)) r[l[0].en_entier()] = l[1].en_texte();
  return r;
}
// Sets drop the repeats: ten legs paid by one funder ask for a single code. A leg without a
// project or budget line adds nothing to those sets.
CodesTroncons codes_troncons(db::Session& s, const std::vector<MissionItinerary>& legs) {
  std::set<std::int64_t> f, p, l;
  for (auto& t : legs) {
    f.insert(t.project_id);
    if (t.project_code_id) p.insert(*t.project_code_id);
    if (t.budget_line_id) l.insert(*t.budget_line_id);
  }
  return {codes(s, "timesheet_projects", f), codes(s, "timesheet_project_codes", p),
          codes(s, "timesheet_budget_lines", l)};
}

// One page for the employee, the approvers and the other permitted readers. What differs between
// them is carried by the flags in the view, and the actions behind the buttons check the rights
// again when they are posted.
Response mission_detail(Request& rq, std::int64_t mission_id) {
  db::Session& s = rq.db();
  auto m = s.find<MissionOrder>(mission_id);
  if (!m) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!_peut_voir_mission(s, *m, c)) return forbidden();
  const bool proprietaire = est_employe_de_mission(c, *m);
  auto niveau = mission::niveau_attendu(m->statut);
  // The employee of the mission isn't offered the decision on this page, whatever the account's
  // role.
  const bool peut_decider = niveau && !proprietaire && _utilisateur_peut_decider_niveau(s, *m, c, *niveau);
  json decisions = json::array();
  // In the order the rows were written, so after a rejection and a new submission the decisions of
  // all the cycles follow one another. The name is left blank when the approver's account no
  // longer exists.
  for (auto& a : s.enfants<MissionApproval>("mission_order_id", m->id, "id")) {
    auto u = s.find<User>(a.approbateur_id);
    decisions.push_back({{"niveau", a.niveau},
                         {"libelle_niveau", libelle_niveau(rq, a.niveau)},
                         {"par", u ? u->nom_complet : ""},
                         {"decision", a.decision},
                         {"approuve", a.decision == "approuve"},
                         {"commentaire", a.commentaire.value_or("")},
                         {"le", date_fr(a.decide_le)}});
  }
  const bool modifiable = proprietaire && editable(m->statut);
  const std::string id = std::to_string(m->id);
  auto legs = s.enfants<MissionItinerary>("mission_order_id", m->id, "ordre, id");
  // Not const, because the lookups below use operator[], which gives an empty code for an id that
  // wasn't found.
  auto noms = codes_troncons(s, legs);
  json itineraires = json::array();
  // "-" stands for a leg that has no project or no budget line.
  for (auto& t : legs)
    itineraires.push_back(
        {{"id", t.id},
         {"ordre", t.ordre},
         {"origine", t.origine},
         {"destination", t.destination},
         {"date_debut", date_fr(t.date_debut)},
         {"date_fin", date_fr(t.date_fin)},
         {"bailleur", noms.bailleurs[t.project_id]},
         {"projet", t.project_code_id ? noms.projets[*t.project_code_id] : "-"},
         {"ligne_budgetaire", t.budget_line_id ? noms.lignes[*t.budget_line_id] : "-"},
         {"url_supprimer", url_for("mission_itineraire_supprimer",
                                   {{"mission_id", id}, {"itineraire_id", std::to_string(t.id)}})}});
  const std::string employe = nom_employe(s, m->employee_id);
  json vue_m = vue_mission(rq, *m, &employe);
  // The dates can be edited only while there are no legs, matching what mission_enregistrer
  // accepts. The cancel button needs a cancellable status and a start after today, the same
  // conditions as in mission_annuler.
  json vue = {{"titre", rq.t("Ordre de mission")},
              {"mission", vue_m},
              {"saisie", vue_m},
              {"modifiable", modifiable},
              {"dates_modifiables", modifiable && legs.empty()},
              {"annulable", proprietaire &&
                                std::find(STATUTS_ANNULABLES.begin(), STATUTS_ANNULABLES.end(), m->statut) !=
                                    STATUTS_ANNULABLES.end() &&
                                m->date_debut > aujourdhui()},
              {"est_proprietaire", proprietaire},
              {"peut_decider", peut_decider},
              {"libelle_niveau_attendu", libelle_niveau_attendu(rq, m->statut)},
              {"decisions", decisions},
              {"duree_jours", mission::duree_jours(m->date_debut, m->date_fin)},
              {"itineraires", itineraires},
              {"approuvee", m->statut == "approuve"},
              {"url_formulaire", url_for("mission_enregistrer", {{"mission_id", id}})},
              {"url_soumettre", url_for("mission_soumettre", {{"mission_id", id}})},
              {"url_annuler", url_for("mission_annuler", {{"mission_id", id}})},
              {"url_approuver", url_for("mission_approuver", {{"mission_id", id}})},
              {"url_rejeter", url_for("mission_rejeter", {{"mission_id", id}})},
              {"url_ajouter_troncon", url_for("mission_itineraire_ajouter", {{"mission_id", id}})},
              {"url_pdf", url_for("mission_ordre_pdf", {{"mission_id", id}})},
              {"url_mes_missions", url_for("mes_missions")}};
  options_financement(s, vue);
  return rq.render("missions/mission_form.html", vue);
}

// Moves a draft or a rejected mission to the approvers. The update, the audit entry and the commit
// come first, and the notification last.
Response mission_soumettre(Request& rq, std::int64_t mission_id) {
  auto t = mission_de_l_employe(rq, mission_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& m = std::get<MissionOrder>(t);
  const std::string retour = url_detail(m.id);
  const std::string deja = rq.t("Cette mission est déjà soumise ou traitée.");
  if (!editable(m.statut)) return rq.refuse("danger", deja, retour);
  db::Session& s = rq.db();
  const auto maintenant = maintenant_utc();
  // The status is tested in the update itself, so a double click submits once: the second request
  // changes no row and is refused. decide_le is cleared because a mission submitted again after a
  // rejection still carries the time of that decision.
  if (s.execute(
          "UPDATE mission_orders SET statut = 'soumis', soumis_le = ?, decide_le = NULL WHERE id = ? AND "
          "statut IN ('brouillon', 'rejete')",
          {maintenant, m.id}) != 1) {
    s.rollback();
    return rq.refuse("danger", deja, retour);
  }
  log_action(s, "soumission_mission", "mission_order", std::to_string(m.id));
  s.commit();
  rq.flash("success", rq.t("Demande de mission soumise pour approbation."));
  // The SQL changed the row but not the copy in memory. The notification reads this copy, so it is
  // brought in line first.
  m.statut = "soumis";
  m.soumis_le = maintenant;
  m.decide_le = std::nullopt;
  // Called after the commit, so that no approver is told of a submission that was then rolled
  // back.
  _notifier_prochaine_etape_mission(s, m);
  return redirect(url_for("mes_missions"));
}

// Cancels the employee's own mission, even after full approval, as long as it has not started.
Response mission_annuler(Request& rq, std::int64_t mission_id) {
  auto t = mission_de_l_employe(rq, mission_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& m = std::get<MissionOrder>(t);
  const std::string retour = url_detail(m.id);
  const std::string refus = rq.t(MESSAGE_NON_ANNULABLE);
  const Date aujourd_hui = aujourdhui();
  // The start must be strictly after today. On the 10th, a mission starting on the 10th is refused
  // and one starting on the 11th can be cancelled.
  if (std::find(STATUTS_ANNULABLES.begin(), STATUTS_ANNULABLES.end(), m.statut) == STATUTS_ANNULABLES.end() ||
      m.date_debut <= aujourd_hui)
    return rq.refuse("danger", refus, retour);
  db::Session& s = rq.db();
  // Repeats the status as it was read and the date condition. If an approver decided in between,
  // the status differs, no row changes and the user sees the refusal instead of overwriting that
  // decision.
  if (s.execute("UPDATE mission_orders SET statut = 'annule' WHERE id = ? AND statut = ? AND date_debut > ?",
                {m.id, m.statut, aujourd_hui}) != 1) {
    s.rollback();
    return rq.refuse("danger", refus, retour);
  }
  log_action(s, "annulation_mission", "mission_order", std::to_string(m.id));
  s.commit();
  rq.flash("success", rq.t("Mission annulée."));
  return redirect(url_for("mes_missions"));
}

// ---------------------------------------------------------------- decisions
Response missions_approbations(Request& rq) {
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  // The missions this account can decide now. The second list below holds those already decided.
  const auto attente = _missions_en_attente_pour(s, c);
  std::vector<MissionOrder> decidees;
  if (c) {
    const bool admin = c->role == "admin_validateur";
    // An administrator sees all final decisions, another account those of the missions where it
    // recorded a decision. The parameter list follows the same condition as the SQL, because the
    // administrator's text has no placeholder to fill.
    decidees = s.query<MissionOrder>()
                   .where(admin ? "statut IN ('approuve', 'rejete')"
                                : "statut IN ('approuve', 'rejete') AND id IN (SELECT mission_order_id FROM "
                                  "mission_approvals WHERE approbateur_id = ?)",
                          admin ? std::vector<db::Param>{} : std::vector<db::Param>{c->id})
                   .order_by("decide_le DESC, id DESC")
                   .limit(30)
                   .all();
  }
  // The employees of both lists are gathered so that their names are read in one call.
  std::vector<std::int64_t> ids;
  for (auto& m : attente) ids.push_back(m.employee_id);
  for (auto& m : decidees) ids.push_back(m.employee_id);
  const auto noms = noms_employes(s, ids);
  // Declared outside the function below, which returns its address for an unknown employee. A
  // string local to that function would be gone when vue_mission reads it.
  const std::string inconnu;
  auto nom = [&](std::int64_t id) {
    auto it = noms.find(id);
    return it == noms.end() ? &inconnu : &it->second;
  };
  json en_attente = json::array(), historique = json::array();
  for (auto& m : attente) {
    // The approval link is added to the waiting missions alone, so the history rows have nothing
    // to act on.
    json v = vue_mission(rq, m, nom(m.employee_id));
    v["url_approuver"] = url_for("mission_approuver", {{"mission_id", std::to_string(m.id)}});
    en_attente.push_back(std::move(v));
  }
  for (auto& m : decidees) historique.push_back(vue_mission(rq, m, nom(m.employee_id)));
  return rq.render("missions/missions_approbations.html",
                   {{"titre", rq.t("Approbations de missions")},
                    {"en_attente", en_attente},
                    {"historique", historique},
                    {"prochaine_etape", prochaines_etapes(rq, attente)}});
}

// A mission with the level its status was waiting for when it was read. The two belong together:
// the decision functions update the row only if it still has this status.
struct ADecider {
  MissionOrder mission;
  int niveau = 0;
};
// Shared entry check of both decisions. The level is worked out from the status and never taken
// from the request. A mission that isn't waiting goes back to the list with a message, before the
// rights are looked at, so an approver who comes too late isn't told that access is forbidden.
std::variant<Response, ADecider> mission_a_decider(Request& rq, std::int64_t mission_id) {
  db::Session& s = rq.db();
  auto m = s.find<MissionOrder>(mission_id);
  if (!m) return not_found();
  auto niveau = mission::niveau_attendu(m->statut);
  if (!niveau) return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  if (!_utilisateur_peut_decider_niveau(s, *m, compte_connecte(rq), *niveau)) return forbidden();
  return ADecider{*m, *niveau};
}

// Adds a row and leaves the earlier ones alone, which is how the history over several cycles is
// kept. It doesn't commit. It must come after the conditional update of the status has succeeded,
// otherwise two deciders could both leave a decision.
void ajouter_decision(db::Session& s, const MissionOrder& m, int niveau, std::int64_t approbateur_id,
                      const std::string& decision, std::optional<std::string> commentaire) {
  MissionApproval a;
  a.mission_order_id = m.id;
  a.niveau = niveau;
  a.approbateur_id = approbateur_id;
  a.decision = decision;
  a.commentaire = std::move(commentaire);
  a.decide_le = maintenant_utc();
  s.insert(a);
}

// Text for the audit log, left untranslated unlike libelle_niveau so that entries read alike in
// every language. There is no range test, so the level must be one supplied by mission_a_decider.
std::string details_niveau(int niveau) {
  return "Niveau " + std::to_string(niveau) + " (" +
         mission::LIBELLE_NIVEAU[static_cast<std::size_t>(niveau)] + ")";
}

// Approves one level. The status change, the decision, the audit entries and any timesheet entries
// share one commit, so a failure in between saves none of them.
Response mission_approuver(Request& rq, std::int64_t mission_id) {
  auto t = mission_a_decider(rq, mission_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& [m, niveau] = std::get<ADecider>(t);
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  const std::string avant = m.statut;
  // The dereference relies on mission_a_decider, which has already refused the statuses that wait
  // for no level.
  const std::string apres = *mission::statut_apres_approbation(avant);
  const bool finale = apres == "approuve";
  const auto maintenant = maintenant_utc();
  // Two approvers may have read the same status. The first update changes one row, the second
  // finds the status gone and changes none, so it is refused before a second decision is written.
  // decide_le is set on the final approval only.
  const auto changees =
      finale ? s.execute("UPDATE mission_orders SET statut = ?, decide_le = ? WHERE id = ? AND statut = ?",
                         {apres, maintenant, m.id, avant})
             : s.execute("UPDATE mission_orders SET statut = ? WHERE id = ? AND statut = ?",
                         {apres, m.id, avant});
  if (changees != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  // The copy in memory must carry the new status, since the timesheet entries and the notification
  // work from it.
  m.statut = apres;
  if (finale) m.decide_le = maintenant;
  ajouter_decision(s, m, niveau, c->id, "approuve", std::nullopt);
  log_action(s, "approbation_mission", "mission_order", std::to_string(m.id), details_niveau(niveau));
  // The legs reach the timesheet once, at the final approval. This runs after the conditional
  // update, so the request that lost the race doesn't get here, and a mission without legs has
  // nothing to carry over.
  if (finale && s.query<MissionItinerary>().where("mission_order_id = ?", {m.id}).count() > 0) {
    _deverser_itineraires_timesheet(s, m);
    log_action(s, "deversement_timesheet_mission", "mission_order", std::to_string(m.id));
  }
  s.commit();
  rq.flash("success",
           remplir(rq.t("Mission de {nom} approuvée ({niveau})."),
                   {{"nom", nom_employe(s, m.employee_id)}, {"niveau", libelle_niveau(rq, niveau)}}));
  // Called after every level, once the commit is done, with the new status in m.
  _notifier_prochaine_etape_mission(s, m);
  return redirect(url_approbations());
}

// Sends the mission back to its employee from whichever level is waiting. The rejected status is
// editable again, and a new submission sets it back to "soumis", so the circuit restarts from the
// first level.
Response mission_rejeter(Request& rq, std::int64_t mission_id) {
  auto t = mission_a_decider(rq, mission_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& [m, niveau] = std::get<ADecider>(t);
  db::Session& s = rq.db();
  // A comment made of spaces counts as missing. The test comes before the update, so a refusal
  // leaves the mission waiting as it was.
  auto commentaire = rogne_ou_rien(rq.form.get("commentaire"));
  if (!commentaire)
    return rq.refuse(
        "danger",
        rq.t("Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit savoir quoi "
             "corriger)."),
        url_detail(m.id));
  // The same guard as for an approval: if someone decided since the page was read, the status no
  // longer matches and no decision is added.
  if (s.execute("UPDATE mission_orders SET statut = 'rejete', decide_le = ? WHERE id = ? AND statut = ?",
                {maintenant_utc(), m.id, m.statut}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  ajouter_decision(s, m, niveau, compte_connecte(rq)->id, "rejete", commentaire);
  log_action(s, "rejet_mission", "mission_order", std::to_string(m.id), details_niveau(niveau));
  s.commit();
  rq.flash("warning",
           remplir(rq.t("Mission de {nom} rejetée ({niveau}) et renvoyée pour correction."),
                   {{"nom", nom_employe(s, m.employee_id)}, {"niveau", libelle_niveau(rq, niveau)}}));
  return redirect(url_approbations());
}

// ---------------------------------------------------------------- legs
// An id typed in a list: digits only, else none.
std::optional<std::int64_t> id_saisi(const std::string& texte) {
  const std::string t = rogner(texte);
  // At most 18 digits, because every such number fits in 64 bits while some 19-digit ones don't
  // and would make stoll throw. " 42 " gives 42, while "-3" and "4a" give none. The unsigned char
  // matters: isdigit is undefined for the negative values that accented bytes can take.
  if (t.empty() || t.size() > 18 ||
      !std::all_of(t.begin(), t.end(), [](unsigned char ch) { return std::isdigit(ch); }))
    return std::nullopt;
  return std::stoll(t);
}

// Adds a leg to an editable mission. Funder, project and budget line form a chain that must agree,
// and the leg is written only after the whole chain has been checked. The mission's summary is
// then worked out again from its legs.
Response mission_itineraire_ajouter(Request& rq, std::int64_t mission_id) {
  auto t = mission_de_l_employe(rq, mission_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& m = std::get<MissionOrder>(t);
  const std::string retour = url_detail(m.id);
  // Kept in a variable because it serves twice: for the status as loaded, and for the status asked
  // again just before writing.
  const std::string verrouillee =
      rq.t("Cette mission est verrouillée (soumise ou traitée) : impossible d'ajouter un itinéraire.");
  if (!editable(m.statut)) return rq.refuse("danger", verrouillee, retour);
  const std::string origine = rogner(rq.form.get("origine"));
  const std::string destination = rogner(rq.form.get("destination_troncon"));
  if (origine.empty() || destination.empty())
    return rq.refuse("danger", rq.t("Origine et destination du tronçon sont obligatoires."), retour);
  if (auto r = refus_texte(rq, "origine", "origine", MissionItinerary::table(), origine))
    return rq.refuse("danger", *r, retour);
  if (auto r = refus_texte(rq, "destination_troncon", "destination", MissionItinerary::table(), destination))
    return rq.refuse("danger", *r, retour);
  auto debut = date_saisie(rq.form.get("date_debut_troncon"));
  auto fin = date_saisie(rq.form.get("date_fin_troncon"));
  if (!debut || !fin) return rq.refuse("danger", rq.t("Dates du tronçon invalides."), retour);
  if (*fin < *debut)
    return rq.refuse(
        "danger", rq.t("La date de fin du tronçon ne peut pas être antérieure à sa date de début."), retour);
  db::Session& s = rq.db();
  std::optional<TimesheetProject> bailleur;
  // The funder is required. A blank field, an unreadable id and an unknown one all end in the
  // refusal that follows.
  if (auto id = id_saisi(rq.form.get("project_id"))) bailleur = s.find<TimesheetProject>(*id);
  if (!bailleur) return rq.refuse("danger", rq.t("Sélectionnez un bailleur valide pour ce tronçon."), retour);
  std::optional<TimesheetProjectCode> projet;
  // The project is optional: a blank field leaves it empty and skips the test on its funder.
  if (auto id = id_saisi(rq.form.get("project_code_id"))) projet = s.find<TimesheetProjectCode>(*id);
  if (projet && projet->funder_id != bailleur->id)
    return rq.refuse("danger", rq.t("Le projet sélectionné n'appartient pas au bailleur choisi."), retour);
  std::optional<TimesheetBudgetLine> ligne;
  if (auto id = id_saisi(rq.form.get("budget_line_id"))) ligne = s.find<TimesheetBudgetLine>(*id);
  // Starts as the chosen project and may still be filled in from the budget line below.
  std::optional<std::int64_t> projet_id = projet ? std::optional(projet->id) : std::nullopt;
  if (ligne) {
    if (projet) {
      if (ligne->project_id != projet->id)
        return rq.refuse("danger",
                         rq.t("La ligne budgétaire (DRL) sélectionnée n'appartient pas au projet choisi."),
                         retour);
    } else if (ligne->project_id) {
      auto p = s.find<TimesheetProjectCode>(*ligne->project_id);
      if (p && p->funder_id != bailleur->id)
        return rq.refuse("danger",
                         rq.t("La ligne budgétaire (DRL) sélectionnée n'appartient pas au bailleur choisi."),
                         retour);
      projet_id = ligne->project_id;
    }
  }
  // Placed after the checks and before the first insert, so a mission submitted in the meantime
  // gains neither a leg nor a funder row.
  if (!encore_editable(s, m.id)) {
    s.rollback();
    return rq.refuse("danger", verrouillee, retour);
  }
  // A leg refers to its funder twice: by the timesheet record chosen in the form and by the Funder
  // row with the same code. That row is created from the timesheet record when the code is
  // missing, and an existing one is used unchanged.
  auto miroir = s.query<Funder>().where("code = ?", {bailleur->code}).first();
  if (!miroir) {
    miroir.emplace();
    miroir->code = bailleur->code;
    miroir->nom = bailleur->nom;
    miroir->actif = bailleur->actif;
    s.insert(*miroir);
  }
  MissionItinerary l;
  l.mission_order_id = m.id;
  l.ordre = MissionItinerary::prochain_ordre(s, m.id);
  l.origine = origine;
  l.destination = destination;
  l.date_debut = *debut;
  l.date_fin = *fin;
  // The mirror's id is available here in both cases, since a new row was inserted just above.
  l.funder_id = miroir->id;
  l.project_id = bailleur->id;
  l.project_code_id = projet_id;
  l.budget_line_id = ligne ? std::optional(ligne->id) : std::nullopt;
  s.insert(l);
  // Must follow the insert so that the new leg counts. The recalculation works on m, and the
  // update after it saves the result.
  _recalculer_resume_mission(s, m);
  s.update(m);
  log_action(s, "ajout_itineraire_mission", "mission_order", std::to_string(m.id),
             origine + " → " + destination);
  s.commit();
  rq.flash("success", rq.t("Tronçon ajouté à la mission."));
  return redirect(retour);
}

// Removes one leg and works out the mission's summary again from those that remain.
Response mission_itineraire_supprimer(Request& rq, std::int64_t mission_id, std::int64_t itineraire_id) {
  auto t = mission_de_l_employe(rq, mission_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& m = std::get<MissionOrder>(t);
  db::Session& s = rq.db();
  auto l = s.find<MissionItinerary>(itineraire_id);
  // The leg must belong to the mission in the URL, because ownership was checked on the mission
  // alone. A leg of another mission answers 404, like one that doesn't exist.
  if (!l || l->mission_order_id != m.id) return not_found();
  const std::string retour = url_detail(m.id);
  const std::string verrouillee =
      rq.t("Cette mission est verrouillée (soumise ou traitée) : impossible de supprimer un itinéraire.");
  // The status as loaded is tested first, and the database is asked only if that passes. Both
  // failures take the same way out, where the rollback does no harm even if nothing was written.
  if (!editable(m.statut) || !encore_editable(s, m.id)) {
    s.rollback();
    return rq.refuse("danger", verrouillee, retour);
  }
  // Removed before the recalculation, so that the leg no longer counts in the dates and
  // destination.
  s.remove(*l);
  _recalculer_resume_mission(s, m);
  s.update(m);
  log_action(s, "suppression_itineraire_mission", "mission_order", std::to_string(m.id));
  s.commit();
  rq.flash("success", rq.t("Tronçon supprimé."));
  return redirect(retour);
}

// ---------------------------------------------------------------- documents
Response mission_ordre_pdf(Request& rq, std::int64_t mission_id) {
  // Open to whoever may see the mission, not just its employee, but only once the final level has
  // approved.
  db::Session& s = rq.db();
  auto m = s.find<MissionOrder>(mission_id);
  if (!m) return not_found();
  if (!_peut_voir_mission(s, *m, compte_connecte(rq))) return forbidden();
  if (m->statut != "approuve")
    return rq.refuse("danger",
                     rq.t("L'ordre de mission n'est disponible qu'une fois la mission entièrement approuvée "
                          "(superviseur, sécurité et autorité finale)."),
                     url_detail(m->id));
  auto e = s.find<Employee>(m->employee_id);
  OrdreMissionImprime o;
  // Without an employee record these fields keep their defaults and the order is still printed.
  if (e) {
    o.matricule = e->matricule;
    o.nom = e->prenom_nom;
    o.fonction = e->fonction;
    o.departement = e->departement;
  }
  o.destination = m->destination;
  o.motif = m->motif;
  o.moyen_transport = m->moyen_transport;
  o.budget_estime = m->budget_estime;
  o.date_debut = m->date_debut;
  o.date_fin = m->date_fin;
  auto legs = s.enfants<MissionItinerary>("mission_order_id", m->id, "ordre, id");
  auto noms = codes_troncons(s, legs);
  for (auto& t : legs) {
    // The project and budget line codes start empty and are filled only when the leg has them.
    TronconImprime ti{
        t.ordre, t.origine, t.destination, t.date_debut, t.date_fin, noms.bailleurs[t.project_id], {}, {}};
    if (t.project_code_id) ti.projet = noms.projets[*t.project_code_id];
    if (t.budget_line_id) ti.drl = noms.lignes[*t.budget_line_id];
    o.troncons.push_back(std::move(ti));
  }
  // Each level's latest approval, over every cycle, in the order the rows were written.
  std::map<int, std::optional<std::string>> signatures;
  for (auto& a : s.enfants<MissionApproval>("mission_order_id", m->id, "id")) {
    // Rows come oldest first and a later one replaces the earlier one of its level. If A approved
    // level 1, level 2 rejected, and B approved level 1 after the new submission, B is printed.
    // Rejections are skipped, and the range test keeps unknown levels off the document.
    if (a.decision != "approuve" || a.niveau < 1 || a.niveau > 3) continue;
    auto u = s.find<User>(a.approbateur_id);
    o.decisions[a.niveau] = DecisionImprimee{u ? u->nom_complet : "", a.decide_le};
    // Assigned even when there is no account to take a signature from. Otherwise the signature of
    // an earlier approver could stay beside the name of the later one.
    signatures[a.niveau] = u ? _signature_bytes(&*u) : std::nullopt;
  }
  auto org = _org_pdf_params(s);
  std::string octets = build_ordre_mission_pdf(org.nom, org.logo, o, org.organisation, signatures);
  // Logged once the document has been built, so a failed export leaves no trace. This request
  // writes nothing else, and the commit is there for this entry.
  log_action(s, "export_ordre_mission_pdf", "mission_order", std::to_string(m->id));
  s.commit();
  return telechargement(std::move(octets),
                        "OrdreMission_" + o.matricule + "_" + std::to_string(m->id) + ".pdf",
                        "application/pdf");
}

Response missions_export_jours_voyage_xlsx(Request& rq) {
  // The current year applies when the request names none.
  int annee = static_cast<int>(aujourdhui().year());
  const std::string texte = rogner(rq.args.get("annee"));
  if (!texte.empty()) {
    // A year that can't be read or lies outside the accepted range is refused with a message. Past
    // that test the value is present, so it can be dereferenced.
    std::optional<long long> lu;
    if (auto r = refus_entier("annee", texte, rq.t("Année"), lu, ANNEE_MIN_SAISIE, ANNEE_MAX_SAISIE))
      return rq.refuse("danger", r->message, url_approbations());
    annee = static_cast<int>(*lu);
  }
  db::Session& s = rq.db();
  const auto lignes = jours_voyage(s, annee);
  xlsx::Classeur c;
  const auto entete = c.style(xlsx::style_entete_rh());
  const auto cellule = c.style(xlsx::style_cellule_rh());
  // The headers and the column widths are parallel lists: four of each, in the column order used
  // by the loop below.
  auto& f = xlsx::feuille_avec_entetes(c, "Jours de voyage " + std::to_string(annee),
                                       {"Matricule", "Employé", "Département", "Jours de voyage"},
                                       {12, 26, 18, 16}, entete, 20);
  // The header row and the three columns that name the employee stay in view.
  f.figer(1, 3);
  // Rows count from 0 and the headers take row 0, so the first employee goes on row 1.
  int ligne = 1;
  for (auto& e : lignes) {
    f.texte(ligne, 0, e.matricule, cellule);
    f.texte(ligne, 1, e.nom, cellule);
    f.texte(ligne, 2, e.departement && !e.departement->empty() ? *e.departement : "—", cellule);
    // An employee without travel days gets an empty cell instead of a 0, still styled so that the
    // table keeps its borders and look.
    if (e.jours > 0)
      f.nombre(ligne, 3, e.jours, cellule);
    else
      f.vide(ligne, 3, cellule);
    ++ligne;
  }
  std::string octets = c.octets();
  log_action(s, "export_jours_voyage", "mission_order", std::to_string(annee));
  s.commit();
  return telechargement(std::move(octets), "Jours_Voyage_" + std::to_string(annee) + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

// ---------------------------------------------------------------- generation from an activity
bool _peut_generer_missions_depuis_activite(const Activite& a, const CompteConnecte* c) {
  // Three ways in: the validating administrator, the employee responsible for the activity, and
  // the account that created it. The first is an employee-independent role, so an administrator
  // without an employee record is accepted too.
  if (!c) return false;
  if (c->role == "admin_validateur") return true;
  // The two tests compare different ids: the person responsible is an employee, while the creator
  // is a user account.
  if (c->employee_id && *c->employee_id == a.responsable_id) return true;
  return a.cree_par_id && *a.cree_par_id == c->id;
}

struct Candidat {
  std::int64_t id;
  std::string nom;
};
// The participants' employees and the owner, each once, by name.
std::vector<Candidat> _candidats_generation_mission(db::Session& s, const Activite& a) {
  std::vector<Candidat> r;
  // One query over employees with an OR, so a responsible person who is also a participant matches
  // a single row and isn't listed twice.
  for (auto& l :
       s.lignes("SELECT id, prenom_nom FROM employees WHERE id = ? OR id IN (SELECT employee_id FROM "
                "activite_participants WHERE activite_id = ?) ORDER BY prenom_nom, id",
                {a.responsable_id, a.id}))
    r.push_back({l[0].en_entier(), l[1].en_texte()});
  return r;
}

// Entry check shared by the selection page and the creation. The creation repeats it because the
// activity's status, or the account's rights, may have changed since the page was shown.
std::variant<Response, Activite> activite_generable(Request& rq, std::int64_t activite_id) {
  auto a = rq.db().find<Activite>(activite_id);
  if (!a) return not_found();
  if (!_peut_generer_missions_depuis_activite(*a, compte_connecte(rq))) return forbidden();
  if (a->statut != "approuve")
    return rq.refuse("danger", rq.t("Seule une activité entièrement approuvée peut générer des missions."),
                     url_for("activite_detail", {{"activite_id", std::to_string(a->id)}}));
  return *a;
}

// Shows the people who can be chosen and writes nothing. The drafts are created when the form is
// posted.
Response mission_generer_depuis_activite(Request& rq, std::int64_t activite_id) {
  auto t = activite_generable(rq, activite_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& a = std::get<Activite>(t);
  json candidats = json::array();
  for (auto& c : _candidats_generation_mission(rq.db(), a))
    candidats.push_back({{"id", c.id}, {"prenom_nom", c.nom}});
  return rq.render("missions/mission_generer_depuis_activite.html",
                   {{"titre", rq.t("Générer des missions")},
                    {"activite",
                     {{"id", a.id},
                      {"titre", a.titre},
                      {"date_debut", date_fr(a.date_debut)},
                      {"date_fin", date_fr(a.date_fin)},
                      {"url", url_for("activite_detail", {{"activite_id", std::to_string(a.id)}})}}},
                    {"candidats", candidats},
                    {"url_formulaire", url_for("mission_generer_depuis_activite_creer",
                                               {{"activite_id", std::to_string(a.id)}})}});
}

// Creates one draft mission for each chosen person. They are drafts, so each employee still
// completes and submits their own, and no approver is notified here.
Response mission_generer_depuis_activite_creer(Request& rq, std::int64_t activite_id) {
  auto t = activite_generable(rq, activite_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& a = std::get<Activite>(t);
  db::Session& s = rq.db();
  // The candidates are read again from the database, and a posted id outside this set is ignored.
  // The form can't be used to create a mission for someone who has no part in the activity.
  std::set<std::int64_t> candidats;
  for (auto& c : _candidats_generation_mission(s, a)) candidats.insert(c.id);
  std::vector<std::int64_t> choisis;
  for (auto& v : rq.form.get_all("employee_id")) {
    auto id = id_saisi(v);
    // id_saisi trims its text, so the comparison with the trimmed value is what drops an id with
    // spaces around it: "12" is kept, " 12" isn't.
    if (id && candidats.count(*id) && v == rogner(v)) choisis.push_back(*id);
  }
  if (choisis.empty())
    return rq.refuse("danger", rq.t("Sélectionnez au moins un participant."),
                     url_for("mission_generer_depuis_activite", {{"activite_id", std::to_string(a.id)}}));
  // The destination must not be empty, so it falls back step by step: the activity's place, then
  // the name of its region, then its title. An activity with no place in region "Nord" gives
  // "Nord".
  std::string destination = a.lieu.value_or("");
  if (destination.empty() && a.region_id)
    if (auto r = s.find<Region>(*a.region_id)) destination = r->nom;
  if (destination.empty()) destination = a.titre;
  // All the drafts and the audit entry share the commit after the loop, so a failure part-way
  // creates none of them. The budget and means of transport are left for the employee to fill in.
  for (auto id : choisis) {
    MissionOrder m;
    m.employee_id = id;
    m.destination = destination;
    m.motif = a.titre;
    m.date_debut = a.date_debut;
    m.date_fin = a.date_fin;
    m.statut = "brouillon";
    m.activite_id = a.id;
    s.insert(m);
  }
  const std::string n = std::to_string(choisis.size());
  log_action(s, "generation_missions_depuis_activite", "activite", std::to_string(a.id), n + " mission(s)");
  s.commit();
  rq.flash(
      "success",
      remplir(rq.t("{n} mission(s) générée(s) en brouillon — à compléter et soumettre individuellement."),
              {{"n", n}}));
  return redirect(url_for("activite_detail", {{"activite_id", std::to_string(a.id)}}));
}

}  // namespace

// Most routes ask for a login alone, because the right to act depends on the mission and is
// checked in the handlers. The handler names are also the names given to url_for and to the menu
// entries, so a rename has to reach those strings.
void enregistrer_routes_missions(App& app) {
  auto m = app.module("routes_missions");
  const std::vector<Guard> connecte = {login_required()};
  m.get("/mes-missions", EP(mes_missions), connecte).ouverte_a({"employe_timesheet"});
  m.get("/mes-missions/nouvelle", EP(mission_nouvelle), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mes-missions/creer", EP(mission_creer), connecte).ouverte_a({"employe_timesheet"});
  m.get("/mes-missions/mission/<int:mission_id>", EP(mission_detail), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-missions/mission/<int:mission_id>/enregistrer", EP(mission_enregistrer), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-missions/mission/<int:mission_id>/soumettre", EP(mission_soumettre), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-missions/mission/<int:mission_id>/annuler", EP(mission_annuler), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/missions/approbations", EP(missions_approbations), connecte).ouverte_a({"employe_timesheet"});
  m.post("/missions/<int:mission_id>/approuver", EP(mission_approuver), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/missions/<int:mission_id>/rejeter", EP(mission_rejeter), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-missions/mission/<int:mission_id>/itineraire/ajouter", EP(mission_itineraire_ajouter),
         connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-missions/mission/<int:mission_id>/itineraire/<int:itineraire_id>/supprimer",
         EP(mission_itineraire_supprimer), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/missions/<int:mission_id>/ordre-mission.pdf", EP(mission_ordre_pdf), connecte)
      .ouverte_a({"employe_timesheet"});
  // This report covers all employees and its handler checks no rights of its own, so the route
  // asks for read access to the missions module. It isn't opened to the employee_timesheet role
  // either, unlike the others here.
  m.get("/missions/rapports/jours-voyage.xlsx", EP(missions_export_jours_voyage_xlsx),
        {login_required(), module_required("missions", "lecture")});
  m.get("/mes-missions/generer-depuis-activite/<int:activite_id>", EP(mission_generer_depuis_activite),
        connecte)
      .ouverte_a({"employe_timesheet"})
      .de_la_plateforme();
  m.post("/mes-missions/generer-depuis-activite/<int:activite_id>", EP(mission_generer_depuis_activite_creer),
         connecte)
      .ouverte_a({"employe_timesheet"})
      .de_la_plateforme();
  ajouter_entree_menu({"mon_espace", "Mes missions", "mes_missions", "briefcase", "", "lecture", {}, 86});
  ajouter_entree_menu(
      {"missions", "Approbations missions", "missions_approbations", "check-circle", "", "lecture", {}, 5});
}

}  // namespace solvenar
