// The funding sections of the reference lists: funders, projects and budget
// lines (DRL), their creation kinds, changes, state entry, deletes and the
// period trace.
#include <map>
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "approvals/projet_validite.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "leave/conges_timesheet_records.h"
#include "settings/routes_listes_internes.h"

namespace solvenar::listes {
namespace pv = projet_validite;

namespace {

// A blank value gives none; anything else must be YYYY-MM-DD.
struct DateLue {
  // Both members empty means the field was left blank. A badly written date leaves date empty too,
  // so callers test erreur first.
  std::optional<Date> date;
  std::optional<std::string> erreur;
};
DateLue _lire_date_formulaire(Request& rq, const std::string& champ, const char* libelle) {
  std::string texte = rogner(rq.form.get(champ));
  if (texte.empty()) return {};
  auto d = lire_date_iso(texte);
  // With the label "Date de fin", 31/12/2025 produces the error text, while 2025-12-31 is the form
  // asked for.
  if (!d)
    return {std::nullopt,
            remplir(rq.t("{libelle} : format de date attendu AAAA-MM-JJ."), {{"libelle", rq.t(libelle)}})};
  return {d, std::nullopt};
}

// The order is relied on: creer_projet and timesheet_project_code_update read these fields into
// dates[0], dates[1] and dates[2], then use them by position as start, end and end of liquidation.
const std::pair<const char*, const char*> CHAMPS_DATES[] = {
    {"date_debut", "Date de début"},
    {"date_fin", "Date de fin"},
    {"date_fin_liquidation", "Date de fin de liquidation"}};

// The id passed to appliquer_etat with a state change; none when there is no connected account.
std::optional<std::int64_t> utilisateur(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  return c ? std::optional<std::int64_t>(c->id) : std::nullopt;
}

// A copy of a project's period and state taken before a change. The handlers edit the record in
// place, so without this copy maj_periode_projet would have nothing to compare the new values
// with.
struct Instantane {
  std::optional<Date> debut, fin, fin_liquidation;
  std::string etat;
  std::string statut;
};
// Must be called before the dates or the state are touched. State and status are computed by
// projet_validite and copied into strings, so they keep their earlier value when the record
// changes.
Instantane instantane(const TimesheetProjectCode& p) {
  return {p.date_debut, p.date_fin, p.date_fin_liquidation, std::string(pv::etat_administratif(&p)),
          std::string(pv::statut_affiche(&p))};
}

// A missing date is written as None, so a date set for the first time is traced as "None ->
// 2025-01-01".
std::string texte_date(const std::optional<Date>& d) {
  return d ? date_iso(*d) : "None";
}

// One audit row listing each changed period field and the state, before -> after.
void maj_periode_projet(Request& rq, const Instantane& avant, const TimesheetProjectCode& p,
                        const std::string& motif) {
  // Equal values are left out, so the row lists real differences alone.
  std::vector<std::string> champs;
  auto comparer = [&](const char* nom, const std::string& a, const std::string& b) {
    if (a != b) champs.push_back(std::string(nom) + " : " + a + " -> " + b);
  };
  comparer("date_debut", texte_date(avant.debut), texte_date(p.date_debut));
  comparer("date_fin", texte_date(avant.fin), texte_date(p.date_fin));
  comparer("date_fin_liquidation", texte_date(avant.fin_liquidation), texte_date(p.date_fin_liquidation));
  // A project that had no state before is traced as None.
  comparer("etat_administratif", avant.etat.empty() ? "None" : avant.etat,
           std::string(pv::etat_administratif(&p)));
  // Without a changed field no row is written, so handlers can call this after each save. A reason
  // typed without a change of period or state leaves no trace here.
  if (champs.empty()) return;
  std::string details;
  for (auto& c : champs) details += (details.empty() ? "" : " ; ") + c;
  // Moving the end date gives, for instance, "date_fin : 2025-06-30 -> 2025-12-31 | statut : X ->
  // Y | motif : avenant". Several changed fields are joined with " ; ". The status is written even
  // if it stayed the same.
  details += " | statut : " + avant.statut + " -> " + std::string(pv::statut_affiche(&p)) +
             " | motif : " + (motif.empty() ? std::string("(non renseigne)") : motif);
  log_action(rq, "maj_periode_projet", "timesheet_project_code", p.code, details);
}

// Works for a record type that has id, code, nom and actif. Rows sort by ordre, with code breaking
// ties; without a filter, disabled records are included.
template <class T>
json par_ordre(db::Session& s, const std::string& filtre = "", std::vector<db::Param> p = {}) {
  auto q = s.query<T>();
  if (!filtre.empty()) q.where(filtre, p);
  json r = json::array();
  for (auto& x : q.order_by("ordre, code").all())
    r.push_back({{"id", x.id}, {"code", x.code}, {"nom", x.nom}, {"actif", x.actif}});
  return r;
}

// Shared exit for the change handlers, which own their transaction: they commit on success and
// come here on refusal. The creation functions leave both to lists_view. The caller must return
// this response, otherwise its work would go on after the rollback.
Response refus_liste(Request& rq, const std::vector<std::string>& messages) {
  rq.db().rollback();
  for (auto& m : messages) rq.flash("danger", m);
  return vers_listes();
}

// ---------------------------------------------------------------- creations

Issue creer_bailleur(Request& rq) {
  // Beware of the names: here TimesheetProject is the funder (bailleur), TimesheetProjectCode the
  // project and TimesheetBudgetLine the DRL. Blank fields end as an ignored form, overlong or
  // duplicate ones as a refusal.
  db::Session& s = rq.db();
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string nom = rogner(rq.form.get("nom"));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  if (nom.empty()) return ignorer_champ_vide(rq, rq.t("Nom"));
  if (auto r = refus_longueur<TimesheetProject>("code", code, rq.t("Code")))
    return refuser(rq, "danger", r->message);
  if (auto r = refus_longueur<TimesheetProject>("nom", nom, rq.t("Nom")))
    return refuser(rq, "danger", r->message);
  // The lookup uses the normalised code, the same text that is stored, so two spellings that
  // normalise alike count as duplicates.
  if (s.query<TimesheetProject>().where("code = ?", {code}).count())
    return refuser(rq, "warning", rq.t("Un bailleur porte déjà ce code."));
  TimesheetProject f;
  f.code = code;
  f.nom = nom;
  f.actif = true;
  // ordre is the first sort key of the lists, so a new record needs a value before it is inserted.
  f.ordre = ordre_suivant(s, "timesheet_projects");
  s.insert(f);
  log_action(rq, "creation_projet_timesheet", "timesheet_project", code);
  return Issue::ecrit;
}

// A budget holder: blank gives none; else an existing employee.
std::optional<std::string> lire_budget_holder(Request& rq, std::optional<std::int64_t>& sortie) {
  // The return value is the refusal message, none on success. sortie is written on success alone,
  // so a refused id leaves the caller's value as it was.
  auto id = lire_id(rq, "budget_holder_id", rq.t("Budget holder"));
  if (id.refus) return id.refus;
  if (id.id && !rq.db().find<Employee>(*id.id))
    return remplir(rq.t("{champ} : choix introuvable."), {{"champ", rq.t("Budget holder")}});
  // Also reached for a blank field: sortie then becomes none, which removes the holder when the
  // caller is the update.
  sortie = id.id;
  return std::nullopt;
}

Issue creer_projet(Request& rq) {
  db::Session& s = rq.db();
  // A missing funder is refused with a message of its own, whereas a blank code or name further
  // down is treated as an ignored form.
  auto funder = lire_id(rq, "funder_id", rq.t("Bailleur"));
  if (funder.refus) return refuser(rq, "danger", *funder.refus);
  if (!funder.id) return refuser(rq, "danger", rq.t("Sélectionnez le bailleur auquel rattacher ce projet."));
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string nom = rogner(rq.form.get("nom"));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  if (nom.empty()) return ignorer_champ_vide(rq, rq.t("Nom"));
  if (auto r = refus_longueur<TimesheetProjectCode>("code", code, rq.t("Code")))
    return refuser(rq, "danger", r->message);
  if (auto r = refus_longueur<TimesheetProjectCode>("nom", nom, rq.t("Nom")))
    return refuser(rq, "danger", r->message);
  auto f = s.find<TimesheetProject>(*funder.id);
  if (!f) return refuser(rq, "danger", rq.t("Bailleur introuvable."));
  // Asked at creation alone. timesheet_project_code_update accepts a disabled funder, so existing
  // projects can still be edited after their funder is disabled.
  if (!f->actif)
    return refuser(rq, "danger",
                   rq.t("Ce bailleur est désactivé — impossible d'y rattacher un nouveau projet."));
  // Codes are unique across funders, not within one: P1 under funder A prevents P1 under funder B.
  if (s.query<TimesheetProjectCode>().where("code = ?", {code}).count())
    return refuser(rq, "warning", rq.t("Un projet porte déjà ce code."));
  std::optional<std::int64_t> holder;
  if (auto r = lire_budget_holder(rq, holder)) return refuser(rq, "danger", *r);
  // From here on the messages are collected instead of stopping at the first, so the user sees the
  // date problems together.
  std::vector<std::string> messages;
  std::optional<Date> dates[3];
  for (int i = 0; i < 3; ++i) {
    auto d = _lire_date_formulaire(rq, CHAMPS_DATES[i].first, CHAMPS_DATES[i].second);
    if (d.erreur) messages.push_back(*d.erreur);
    dates[i] = d.date;
  }
  // While the rule is inactive, a project may be created without a start or an end date.
  if (pv::regle_active() && (!dates[0] || !dates[1]))
    messages.push_back(rq.t("Renseignez la date de début et la date de fin du projet."));
  // The period is checked once both ends are known. The null pointer stands for a project that
  // does not exist yet; the update passes the stored record instead.
  if (dates[0] && dates[1])
    for (auto& m : pv::controler_modification_dates(s, nullptr, dates[0], dates[1], dates[2]))
      messages.push_back(m);
  if (!messages.empty()) {
    // The messages are shown here because refuser takes one at a time; returning Issue::refuse
    // makes lists_view roll back.
    for (auto& m : messages) rq.flash("danger", m);
    return Issue::refuse;
  }
  TimesheetProjectCode p;
  p.code = code;
  p.nom = nom;
  p.funder_id = f->id;
  p.ordre = ordre_suivant(s, "timesheet_project_codes");
  p.budget_holder_id = holder;
  p.date_debut = dates[0];
  p.date_fin = dates[1];
  p.date_fin_liquidation = dates[2];
  // State and actif are set together so that they agree: creer_drl tests actif, while the section
  // views go by the state computed in projet_validite.
  p.etat_administratif = "ACTIF";
  p.actif = true;
  s.insert(p);
  log_action(rq, "creation_projet_code_timesheet", "timesheet_project_code", f->code + "/" + code);
  return Issue::ecrit;
}

// Same order of checks as creer_projet, one level down: the parent here is a project, which must
// exist and be active.
Issue creer_drl(Request& rq) {
  db::Session& s = rq.db();
  auto projet = lire_id(rq, "project_id", rq.t("Projet"));
  if (projet.refus) return refuser(rq, "danger", *projet.refus);
  if (!projet.id) return refuser(rq, "danger", rq.t("Sélectionnez le projet auquel rattacher cette DRL."));
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string nom = rogner(rq.form.get("nom"));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  if (nom.empty()) return ignorer_champ_vide(rq, rq.t("Nom"));
  if (auto r = refus_longueur<TimesheetBudgetLine>("code", code, rq.t("Code")))
    return refuser(rq, "danger", r->message);
  if (auto r = refus_longueur<TimesheetBudgetLine>("nom", nom, rq.t("Nom")))
    return refuser(rq, "danger", r->message);
  auto p = s.find<TimesheetProjectCode>(*projet.id);
  if (!p) return refuser(rq, "danger", rq.t("Projet introuvable."));
  if (!p->actif)
    return refuser(rq, "danger",
                   rq.t("Ce projet est désactivé — impossible d'y rattacher une nouvelle DRL."));
  // Line codes are unique across projects, so the same code cannot be reused under another
  // project.
  if (s.query<TimesheetBudgetLine>().where("code = ?", {code}).count())
    return refuser(rq, "warning", rq.t("Une DRL porte déjà ce code."));
  TimesheetBudgetLine l;
  l.code = code;
  l.nom = nom;
  l.project_id = p->id;
  l.ordre = ordre_suivant(s, "timesheet_budget_lines");
  l.actif = true;
  s.insert(l);
  log_action(rq, "creation_ligne_budgetaire_timesheet", "timesheet_budget_line", p->code + "/" + code);
  return Issue::ecrit;
}

// ---------------------------------------------------------------- changes

Response timesheet_project_update(Request& rq, std::int64_t project_id) {
  // Unlike at creation, a blank code or name is not an error: the stored value is kept and the
  // rest of the form is still applied.
  db::Session& s = rq.db();
  auto f = s.find<TimesheetProject>(project_id);
  if (!f) return not_found();
  std::string code = majuscules(rogner(rq.form.get("code")));
  // An unchanged code skips both the duplicate and the length check, so saving the form again with
  // the same code is not refused.
  if (!code.empty() && code != f->code) {
    if (s.query<TimesheetProject>().where("code = ? AND id <> ?", {code, f->id}).count())
      return refus_liste(rq, {rq.t("Un autre bailleur porte déjà ce code.")});
    if (auto r = refus_longueur<TimesheetProject>("code", code, rq.t("Code")))
      return refus_liste(rq, {r->message});
    f->code = code;
  }
  std::string nom = rogner(rq.form.get("nom"));
  if (!nom.empty()) {
    if (auto r = refus_longueur<TimesheetProject>("nom", nom, rq.t("Nom")))
      return refus_liste(rq, {r->message});
    f->nom = nom;
  }
  // Browsers do not send an unticked checkbox, so a missing actif field means the funder is to be
  // disabled. A form posted without that box would disable it too.
  f->actif = !rq.form.get("actif").empty();
  s.update(*f);
  log_action(rq, "maj_projet_timesheet", "timesheet_project", f->code);
  s.commit();
  rq.flash("success", remplir(rq.t("Bailleur « {code} » mis à jour."), {{"code", f->code}}));
  return vers_listes();
}

// One transaction, dropped whole at the first refusal.
Response timesheet_project_code_update(Request& rq, std::int64_t project_code_id) {
  // The steps are funder, code and name, period, state, then budget holder. They edit the record p
  // in place, and a single update near the end saves them, so a new step that changes p belongs
  // before that update.
  db::Session& s = rq.db();
  auto p = s.find<TimesheetProjectCode>(project_code_id);
  if (!p) return not_found();
  auto funder = lire_id(rq, "funder_id", rq.t("Bailleur"));
  if (funder.refus) return refus_liste(rq, {*funder.refus});
  if (!funder.id) return refus_liste(rq, {rq.t("Sélectionnez le bailleur auquel rattacher ce projet.")});
  auto f = s.find<TimesheetProject>(*funder.id);
  if (!f) return refus_liste(rq, {rq.t("Bailleur introuvable.")});
  std::string code = majuscules(rogner(rq.form.get("code")));
  if (!code.empty() && code != p->code) {
    if (s.query<TimesheetProjectCode>().where("code = ? AND id <> ?", {code, p->id}).count())
      return refus_liste(rq, {rq.t("Un autre projet porte déjà ce code.")});
    if (auto r = refus_longueur<TimesheetProjectCode>("code", code, rq.t("Code")))
      return refus_liste(rq, {r->message});
    p->code = code;
  }
  std::string nom = rogner(rq.form.get("nom"));
  if (!nom.empty()) {
    if (auto r = refus_longueur<TimesheetProjectCode>("nom", nom, rq.t("Nom")))
      return refus_liste(rq, {r->message});
    p->nom = nom;
  }
  p->funder_id = f->id;
  // Code, name and funder are not part of the snapshot, so it may be taken after them, but it has
  // to come before the dates and the state are changed.
  Instantane avant = instantane(*p);
  std::optional<Date> dates[3];
  for (int i = 0; i < 3; ++i) {
    auto d = _lire_date_formulaire(rq, CHAMPS_DATES[i].first, CHAMPS_DATES[i].second);
    if (d.erreur) return refus_liste(rq, {*d.erreur});
    dates[i] = d.date;
  }
  std::string motif = rogner(rq.form.get("motif_etat"));
  // Two missing dates compare equal, and a missing date differs from a set one, so emptying a
  // field counts as a change.
  bool periode_change =
      dates[0] != p->date_debut || dates[1] != p->date_fin || dates[2] != p->date_fin_liquidation;
  // When start and end are both blank, the stored period is kept whole, the liquidation date
  // included, and no reason is asked for.
  if (periode_change && (dates[0] || dates[1])) {
    // The record still holds its old dates here and the new ones are passed beside it. Assigning
    // them to p before this call would hide the earlier period from the check.
    auto messages = pv::controler_modification_dates(s, &*p, dates[0], dates[1], dates[2]);
    if (!messages.empty()) return refus_liste(rq, messages);
    // Asked after the period rules, so a missing reason is reported once the dates themselves are
    // accepted.
    if (motif.empty())
      return refus_liste(rq, {rq.t("Indiquez le motif de la modification de la période du projet.")});
    p->date_debut = dates[0];
    p->date_fin = dates[1];
    p->date_fin_liquidation = dates[2];
    std::string avenant = rogner(rq.form.get("reference_avenant"));
    // An overlong reference is cut to 50 characters instead of being refused. A blank one keeps
    // the stored reference, and the field is read only when the period changes.
    if (!avenant.empty()) p->reference_avenant = tronquer_caracteres(avenant, 50);
  }
  // The checkbox can ask for two states. An ACTIF project with the box unticked asks for SUSPENDU,
  // which differs from the snapshot and goes through appliquer_etat. A CLOTURE project keeps its
  // state whatever the box says.
  std::string demande = !rq.form.get("actif").empty() ? "ACTIF" : "SUSPENDU";
  if (avant.etat == "CLOTURE") demande = "CLOTURE";  // closing and reopening belong to the state entry
  if (demande != avant.etat) {
    // A blank reason is replaced by a fixed text for this call, so ticking the box needs no
    // explanation. The audit row further down receives the reason as typed and shows "(non
    // renseigne)" when it is blank.
    auto messages =
        pv::appliquer_etat(s, &*p, demande, motif.empty() ? "Modification depuis l'écran Listes" : motif,
                           utilisateur(rq), false);
    if (!messages.empty()) return refus_liste(rq, messages);
  } else {
    // With the state unchanged, the actif column is brought back in line with it: true for ACTIF,
    // false for SUSPENDU or CLOTURE.
    p->actif = demande == "ACTIF";
  }
  // A refusal this late still drops the period and state changes made above, since refus_liste
  // rolls back. A blank field removes the current holder.
  std::optional<std::int64_t> holder;
  if (auto r = lire_budget_holder(rq, holder)) return refus_liste(rq, {*r});
  p->budget_holder_id = holder;
  s.update(*p);
  log_action(rq, "maj_projet_code_timesheet", "timesheet_project_code", f->code + "/" + p->code);
  // Has to follow the last change to the dates and the state, because it reads the new values from
  // p itself.
  maj_periode_projet(rq, avant, *p, motif);
  s.commit();
  rq.flash("success", remplir(rq.t("Projet « {code} » mis à jour."), {{"code", p->code}}));
  return vers_listes();
}

// The entry through which a project is closed or reopened. The requested state is not checked
// here: appliquer_etat decides, and its messages are the refusal.
Response timesheet_project_code_etat(Request& rq, std::int64_t project_code_id) {
  db::Session& s = rq.db();
  auto p = s.find<TimesheetProjectCode>(project_code_id);
  if (!p) return not_found();
  std::string etat = majuscules(rogner(rq.form.get("etat")));
  std::string motif = rogner(rq.form.get("motif_etat"));
  // Taken before appliquer_etat, which receives a pointer to p and can change it.
  Instantane avant = instantane(*p);
  auto messages = pv::appliquer_etat(s, &*p, etat, motif, utilisateur(rq), true);
  if (!messages.empty()) return refus_liste(rq, messages);
  maj_periode_projet(rq, avant, *p, motif);
  s.commit();
  // The status is computed again after the change, so the message announces the new one.
  rq.flash("success", remplir(rq.t("Projet « {code} » : {statut}."),
                              {{"code", p->code}, {"statut", std::string(pv::statut_affiche(&*p))}}));
  return vers_listes();
}

// The project must be named on each save, while a blank code or name keeps the stored value. The
// project has to exist but need not be active, so a line can still be edited once its project is
// suspended.
Response timesheet_budget_line_update(Request& rq, std::int64_t line_id) {
  db::Session& s = rq.db();
  auto l = s.find<TimesheetBudgetLine>(line_id);
  if (!l) return not_found();
  auto projet = lire_id(rq, "project_id", rq.t("Projet"));
  if (projet.refus) return refus_liste(rq, {*projet.refus});
  if (!projet.id) return refus_liste(rq, {rq.t("Sélectionnez le projet auquel rattacher cette DRL.")});
  auto p = s.find<TimesheetProjectCode>(*projet.id);
  if (!p) return refus_liste(rq, {rq.t("Projet introuvable.")});
  std::string code = majuscules(rogner(rq.form.get("code")));
  if (!code.empty() && code != l->code) {
    if (s.query<TimesheetBudgetLine>().where("code = ? AND id <> ?", {code, l->id}).count())
      return refus_liste(rq, {rq.t("Une autre DRL porte déjà ce code.")});
    if (auto r = refus_longueur<TimesheetBudgetLine>("code", code, rq.t("Code")))
      return refus_liste(rq, {r->message});
    l->code = code;
  }
  std::string nom = rogner(rq.form.get("nom"));
  if (!nom.empty()) {
    if (auto r = refus_longueur<TimesheetBudgetLine>("nom", nom, rq.t("Nom")))
      return refus_liste(rq, {r->message});
    l->nom = nom;
  }
  // This is how a line moves to another project; the audit entry below then names the new project.
  l->project_id = p->id;
  l->actif = !rq.form.get("actif").empty();
  s.update(*l);
  log_action(rq, "maj_ligne_budgetaire", "timesheet_budget_line", p->code + "/" + l->code);
  s.commit();
  rq.flash("success", remplir(rq.t("DRL « {code} » mise à jour."), {{"code", l->code}}));
  return vers_listes();
}

// ---------------------------------------------------------------- deletes

std::string message_timesheet(Request& rq, const std::string& code) {
  return remplir(
      rq.t("Impossible de supprimer « {code} » : au moins une ligne de timesheet y est rattachée."),
      {{"code", code}});
}

// Gives the shared delete helper what is particular to funders: the table, the label, a check that
// returns a reason to refuse, and the removal. The lambdas hold references to f and s, so they are
// valid only while this call runs.
Response timesheet_project_delete(Request& rq, std::int64_t project_id) {
  db::Session& s = rq.db();
  auto f = s.find<TimesheetProject>(project_id);
  if (!f) return not_found();
  return _supprimer_entite_liste_reference(
      rq, f->id,
      {"timesheet_projects",
       f->code,
       [&]() -> std::optional<std::string> {
         // In timesheet rows project_id holds the funder's id, whereas in budget lines the column
         // of the same name holds the project's id.
         if (s.query<TimesheetRow>().where("project_id = ?", {f->id}).count())
           return message_timesheet(rq, f->code);
         // Together with the checks in the other two deletes this imposes an order from the bottom
         // up: budget lines first, then projects, then the funder.
         if (s.query<TimesheetProjectCode>().where("funder_id = ?", {f->id}).count())
           return remplir(rq.t("Impossible de supprimer « {code} » : des projets y sont rattachés. "
                               "Supprimez-les d'abord."),
                          {{"code", f->code}});
         return std::nullopt;
       },
       [&] { s.remove(*f); },
       {},
       "suppression_projet_timesheet",
       "timesheet_project",
       "Bailleur"});
}

Response timesheet_project_code_delete(Request& rq, std::int64_t project_code_id) {
  db::Session& s = rq.db();
  auto p = s.find<TimesheetProjectCode>(project_code_id);
  if (!p) return not_found();
  return _supprimer_entite_liste_reference(
      rq, p->id,
      {"timesheet_project_codes",
       p->code,
       [&]() -> std::optional<std::string> {
         // Disabled budget lines count as well, since the query does not filter on actif.
         if (s.query<TimesheetBudgetLine>().where("project_id = ?", {p->id}).count())
           return remplir(
               rq.t("Impossible de supprimer « {code} » : des DRL y sont rattachées. Supprimez-les d'abord."),
               {{"code", p->code}});
         return std::nullopt;
       },
       [&] { s.remove(*p); },
       {},
       "suppression_projet_code_timesheet",
       "timesheet_project_code",
       "Projet"});
}

Response timesheet_budget_line_delete(Request& rq, std::int64_t line_id) {
  db::Session& s = rq.db();
  auto l = s.find<TimesheetBudgetLine>(line_id);
  if (!l) return not_found();
  return _supprimer_entite_liste_reference(
      rq, l->id,
      {"timesheet_budget_lines",
       l->code,
       [&]() -> std::optional<std::string> {
         // One timesheet row is enough to keep the line; disabling it through the update remains
         // possible.
         if (s.query<TimesheetRow>().where("budget_line_id = ?", {l->id}).count())
           return message_timesheet(rq, l->code);
         return std::nullopt;
       },
       [&] { s.remove(*l); },
       {},
       "suppression_ligne_budgetaire",
       "timesheet_budget_line",
       "DRL"});
}

// Each section loads its own data and leaves the rest of vue alone; a number other than 6, 7 or 8
// adds nothing. The keys set here are the names the section templates can read.
void contexte_financement(Request& rq, int section, json& vue) {
  db::Session& s = rq.db();
  if (section == 6) {
    json r = par_ordre<TimesheetProject>(s);
    // One query for the whole list instead of a count per funder. It mirrors the timesheet check
    // of the delete but not the one on attached projects, so a funder shown as unused can still be
    // refused.
    auto utilises = ids(s, "SELECT DISTINCT project_id FROM timesheet_rows");
    for (auto& f : r) {
      std::string id = std::to_string(f["id"].get<std::int64_t>());
      f["utilise"] = utilises.count(f["id"].get<std::int64_t>()) > 0;
      f["url_modifier"] = url_for("timesheet_project_update", {{"project_id", id}});
      f["url_supprimer"] = url_for("timesheet_project_delete", {{"project_id", id}});
    }
    vue["timesheet_projects"] = r;
    vue["projets_utilises"] = utilises;
    return;
  }
  if (section == 7) {
    // Two lists with different uses: the full one serves the choices of existing projects, which
    // may belong to a disabled funder, and the active one matches what creer_projet accepts.
    json bailleurs = par_ordre<TimesheetProject>(s);
    std::map<std::int64_t, std::string> codes_bailleurs;
    for (auto& f : bailleurs) codes_bailleurs[f["id"].get<std::int64_t>()] = f["code"].get<std::string>();
    vue["timesheet_projects"] = bailleurs;
    vue["timesheet_projects_actifs"] = par_ordre<TimesheetProject>(s, "actif = ?", {true});
    auto employes =
        s.lignes("SELECT id, prenom_nom FROM employees WHERE actif = ? ORDER BY prenom_nom", {true});
    // The same condition timesheet_project_code_delete tests, gathered in one query. Lines without
    // a project are left out because they have no id to give.
    auto avec_dl =
        ids(s, "SELECT DISTINCT project_id FROM timesheet_budget_lines WHERE project_id IS NOT NULL");
    json projets = json::array(), statuts = json::object(), etats = json::object();
    for (auto& p : s.query<TimesheetProjectCode>().order_by("ordre, code").all()) {
      std::string id = std::to_string(p.id);
      // The choices are built again for each project because choisi depends on it. A project
      // without a funder or holder has no entry marked, as an empty optional never equals an id.
      json choix_bailleurs = json::array();
      for (auto& f : bailleurs)
        choix_bailleurs.push_back(
            {{"id", f["id"]}, {"code", f["code"]}, {"choisi", p.funder_id == f["id"].get<std::int64_t>()}});
      json choix_holders = json::array();
      for (auto& e : employes)
        choix_holders.push_back({{"id", e[0].en_entier()},
                                 {"nom", e[1].en_texte()},
                                 {"choisi", p.budget_holder_id == e[0].en_entier()}});
      // Computed once and reused for the flags below, so actif and cloture follow the computed
      // state and not the actif column. A SUSPENDU project has both flags false.
      std::string etat(pv::etat_administratif(&p));
      statuts[id] = std::string(pv::statut_affiche(&p));
      etats[id] = etat;
      projets.push_back(
          {{"id", p.id},
           {"code", p.code},
           {"nom", p.nom},
           {"bailleur", p.funder_id ? codes_bailleurs[*p.funder_id] : ""},
           {"date_debut", p.date_debut ? date_iso(*p.date_debut) : ""},
           {"date_fin", p.date_fin ? date_iso(*p.date_fin) : ""},
           {"date_fin_liquidation", p.date_fin_liquidation ? date_iso(*p.date_fin_liquidation) : ""},
           {"reference_avenant", p.reference_avenant.value_or("")},
           {"etat", etat},
           {"statut", statuts[id]},
           {"actif", etat == "ACTIF"},
           {"cloture", etat == "CLOTURE"},
           {"utilise", avec_dl.count(p.id) > 0},
           {"choix_bailleurs", choix_bailleurs},
           {"choix_holders", choix_holders},
           {"url_modifier", url_for("timesheet_project_code_update", {{"project_code_id", id}})},
           {"url_etat", url_for("timesheet_project_code_etat", {{"project_code_id", id}})},
           {"url_supprimer", url_for("timesheet_project_code_delete", {{"project_code_id", id}})}});
    }
    // The same employees without a choisi flag, because this list belongs to no particular
    // project.
    json holders = json::array();
    for (auto& e : employes) holders.push_back({{"id", e[0].en_entier()}, {"nom", e[1].en_texte()}});
    vue["timesheet_project_codes"] = projets;
    vue["employes_actifs_pour_budget_holder"] = holders;
    vue["statuts_projets"] = statuts;
    vue["etats_projets"] = etats;
    vue["projet_codes_utilises"] = avec_dl;
    return;
  }
  if (section == 8) {
    // Loaded once and used three times: for the code shown beside each line, for the choices of
    // each line, and for the two project lists.
    auto projets = s.query<TimesheetProjectCode>().order_by("ordre, code").all();
    json tous = json::array(), actifs = json::array();
    std::map<std::int64_t, std::string> codes;
    for (auto& p : projets) {
      codes[p.id] = p.code;
      tous.push_back({{"id", p.id}, {"code", p.code}, {"nom", p.nom}});
      // Suspended and closed projects stay out of this list but remain in the full one.
      if (pv::etat_administratif(&p) == "ACTIF")
        actifs.push_back({{"id", p.id}, {"code", p.code}, {"nom", p.nom}});
    }
    // The same test as in timesheet_budget_line_delete, so a line marked as used is one whose
    // delete would be refused.
    auto utilisees =
        ids(s, "SELECT DISTINCT budget_line_id FROM timesheet_rows WHERE budget_line_id IS NOT NULL");
    json lignes = json::array();
    for (auto& l : s.query<TimesheetBudgetLine>().order_by("ordre, code").all()) {
      std::string id = std::to_string(l.id);
      json choix = json::array();
      // Offers projects in whatever state, so a line attached to a suspended or closed project
      // still shows its own project as chosen.
      for (auto& p : projets)
        choix.push_back({{"id", p.id}, {"code", p.code}, {"choisi", l.project_id == p.id}});
      lignes.push_back({{"id", l.id},
                        {"code", l.code},
                        {"nom", l.nom},
                        {"actif", l.actif},
                        {"projet", l.project_id ? codes[*l.project_id] : ""},
                        {"utilise", utilisees.count(l.id) > 0},
                        {"choix_projets", choix},
                        {"url_modifier", url_for("timesheet_budget_line_update", {{"line_id", id}})},
                        {"url_supprimer", url_for("timesheet_budget_line_delete", {{"line_id", id}})}});
    }
    vue["timesheet_project_codes"] = tous;
    vue["timesheet_project_codes_actifs"] = actifs;
    vue["timesheet_budget_lines"] = lignes;
    vue["lignes_budgetaires_utilisees"] = utilisees;
  }
}

}  // namespace

// The section callback receives only the request and the view, so each lambda supplies the section
// number. That number must equal the one declared beside it, or the page would show another
// section's data.
void enregistrer_listes_financement(Module& m) {
  declarer_section({6,
                    "Bailleurs",
                    "settings/listes_bailleurs.html",
                    [](Request& rq, json& vue) { contexte_financement(rq, 6, vue); },
                    {{"projet_timesheet", creer_bailleur}}});
  declarer_section({7,
                    "Projets",
                    "settings/listes_projets.html",
                    [](Request& rq, json& vue) { contexte_financement(rq, 7, vue); },
                    {{"projet_code_timesheet", creer_projet}}});
  declarer_section({8,
                    "DRL",
                    "settings/listes_drl.html",
                    [](Request& rq, json& vue) { contexte_financement(rq, 8, vue); },
                    {{"ligne_budgetaire_timesheet", creer_drl}}});
  // The placeholder names in these paths must match the keys contexte_financement passes to
  // url_for. The guards are the same as those of the list page, so whoever can open it can also
  // post these changes.
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.post("/listes/projet-timesheet/<int:project_id>/modifier", EP(timesheet_project_update), g);
  m.post("/listes/projet-timesheet/<int:project_id>/supprimer", EP(timesheet_project_delete), g);
  m.post("/listes/projet-code-timesheet/<int:project_code_id>/modifier", EP(timesheet_project_code_update),
         g);
  m.post("/listes/projet-code-timesheet/<int:project_code_id>/etat", EP(timesheet_project_code_etat), g);
  m.post("/listes/projet-code-timesheet/<int:project_code_id>/supprimer", EP(timesheet_project_code_delete),
         g);
  m.post("/listes/ligne-budgetaire/<int:line_id>/modifier", EP(timesheet_budget_line_update), g);
  m.post("/listes/ligne-budgetaire/<int:line_id>/supprimer", EP(timesheet_budget_line_delete), g);
}

}  // namespace solvenar::listes
