// The employee's career page: ending the contract and taking the employee back, each in one
// action that keeps the employment history deciding where seniority starts.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "hr/personnel_records.h"
#include "payroll/simulations_fin_contrat.h"
#include "payroll/recalcul_ligne.h"
#include "payroll/routes_fin_contrat_internes.h"

namespace solvenar {

namespace {

using json = nlohmann::json;

// Links and redirects on this page go through here, so a refusal, a success and an unreadable
// value all return to the same career page.
std::string url_carriere(std::int64_t id) {
  return url_for("employee_carriere", {{"emp_id", std::to_string(id)}});
}

// Both dates are turned into day counts before comparing. Equal dates give false: closing on the
// hire date itself is accepted, while reactivating on the day the last contract ended is refused.
bool avant(Date a, Date b) {
  return std::chrono::sys_days(a) < std::chrono::sys_days(b);
}

// The name is cut to 80 bytes before it is stored as the author of a period. Without a connected
// account it is empty text rather than an error.
std::string cree_par(Request& rq) {
  const auto* c = compte_connecte(rq);
  return c ? c->username.substr(0, 80) : std::string();
}

// The result always holds a value, blank input becoming empty text, which is why both callers
// dereference it without a test.
std::optional<std::string> commentaire(const Formulaire& f) {
  std::string c = f.rogne("commentaire");
  if (c.empty()) return std::string();
  return c;
}

// Serves every request that is not a POST. The periods are read once and reused for the table and
// for the seniority date, so both describe the same history.
Response vue_carriere(Request& rq, const Employee& emp) {
  db::Session& s = rq.db();
  auto periodes = emp.periodes_emploi(s);
  json vp = json::array();
  // A period without an end date is the one in progress; its end is sent as empty text and
  // `en_cours` is true.
  for (const auto& p : periodes) {
    vp.push_back({{"date_debut", date_fr(p.date_debut)},
                  {"date_fin", p.date_fin ? date_fr(*p.date_fin) : ""},
                  {"en_cours", !p.date_fin},
                  {"motif_fin", p.motif_fin.value_or("")},
                  {"droits_payes", p.droits_payes},
                  {"commentaire", p.commentaire.value_or("")},
                  {"cree_par", p.cree_par.value_or("")}});
  }
  json motifs = json::array();
  for (auto m : MOTIFS_FIN_CONTRAT) {
    motifs.push_back({{"valeur", m}, {"choisi", emp.motif_fin_contrat && *emp.motif_fin_contrat == m}});
  }
  json statuts = json::array();
  for (const auto& st : STATUTS_PROFESSIONNELS) {
    statuts.push_back({{"code", st.code},
                       {"libelle", rq.t(st.libelle)},
                       {"choisi", emp.statut_professionnel && *emp.statut_professionnel == st.code}});
  }
  // Age and the retirement warning are judged at the contract's end date when there is one,
  // otherwise as of today.
  auto controle = controle_retraite(emp.date_naissance, emp.date_fin_contrat.value_or(aujourdhui()));
  // A missing status or reason is passed as empty text. When no legal notice results, the page
  // shows "-" rather than 0 days.
  auto jours = duree_preavis_jours(emp.statut_professionnel.value_or(""), emp.motif_fin_contrat.value_or(""),
                                   _durees_preavis(s));
  json vue = {{"titre", rq.t("Carrière") + " — " + emp.prenom_nom},
              {"employe",
               {{"id", emp.id},
                {"matricule", emp.matricule},
                {"prenom_nom", emp.prenom_nom},
                {"actif", emp.actif},
                {"date_embauche", date_fr(emp.date_embauche)},
                {"date_fin_contrat", emp.date_fin_contrat ? date_fr(*emp.date_fin_contrat) : ""},
                {"date_fin_contrat_iso", emp.date_fin_contrat ? date_iso(*emp.date_fin_contrat) : ""},
                {"motif_fin_contrat", emp.motif_fin_contrat.value_or("")},
                {"statut_professionnel", emp.statut_professionnel.value_or("")}}},
              {"periodes", vp},
              {"motifs", motifs},
              {"statuts", statuts},
              {"age", controle.age ? json(*controle.age) : json()},
              {"date_debut_anciennete", date_fr(emp.date_debut_anciennete(periodes))},
              {"jours_preavis_legal", jours ? json(fmt::format("{:.0f}", *jours)) : json("-")},
              {"url_action", url_carriere(emp.id)},
              {"url_fiche", url_for("employee_edit", {{"emp_id", std::to_string(emp.id)}})}};
  // The key is absent when there is no warning, so the template must test for it.
  if (controle.avertissement) vue["avertissement_retraite"] = rq.t(*controle.avertissement);
  return rq.render("payroll/employee_carriere.html", vue);
}

// Every field is read and checked before anything is written; closure, pay line and audit row
// are committed together.
Response _cloturer_carriere(Request& rq, Employee& emp, const Formulaire& f) {
  db::Session& s = rq.db();
  const std::string url = url_carriere(emp.id);
  std::string motif = f.rogne("motif");
  // The reason must match an entry of the catalogue exactly; the list offered by the page is built
  // from that same catalogue.
  bool motif_connu = std::find(MOTIFS_FIN_CONTRAT.begin(), MOTIFS_FIN_CONTRAT.end(), motif) != MOTIFS_FIN_CONTRAT.end();
  if (f.rogne("date_fin").empty() || !motif_connu) {
    return rq.refuse("danger", rq.t("Renseignez la date de fin de contrat et le motif."), url);
  }
  // Dereferencing is valid because a blank date was refused above and `date_saisie` throws on
  // unreadable text instead of returning none.
  Date date_fin = *date_saisie(f, "date_fin", "Date de fin de contrat");
  // Both figures are optional. An unreadable one throws from here to `employee_carriere`, before
  // the employee or a period has been touched.
  auto jours_preavis = nombre_saisi(f, "jours_preavis", "Jours de préavis");
  auto jours_conge = nombre_saisi(f, "jours_conge_non_pris", "Jours de congé non pris");
  if (avant(date_fin, emp.date_embauche)) {
    return rq.refuse("danger", rq.t("La date de fin de contrat est antérieure à la date d'embauche."), url);
  }
  auto com = commentaire(f);
  if (auto refus = refus_longueur<PeriodeEmploi>("commentaire", *com, rq.t("Commentaire"))) {
    return rq.refuse("danger", refus->message, url);
  }
  auto periodes = emp.periodes_emploi(s);
  // A second period from the hire date would overlap the history and corrupt seniority.
  if (!periodes.empty() && periodes.back().date_fin) {
    return rq.refuse("danger",
                     rq.t("Cet employé n'a pas de période d'emploi en cours : réactivez-le avant d'enregistrer une "
                          "nouvelle fin de contrat."),
                     url);
  }

  // The employee gets the end date and the reason, but `actif` is left as it is: ending a contract
  // here does not deactivate the record.
  emp.date_fin_contrat = date_fin;
  emp.motif_fin_contrat = motif;
  s.update(emp);
  PeriodeEmploi courante;
  // The last period is the open one, as the check above ensured. An employee without any history
  // gets a first period here, running from the hire date, so that a later reactivation has a
  // closed period to follow.
  if (!periodes.empty()) {
    courante = periodes.back();
  } else {
    courante.employee_id = emp.id;
    courante.date_debut = emp.date_embauche;
  }
  courante.date_fin = date_fin;
  courante.motif_fin = motif;
  courante.commentaire = com;
  courante.cree_par = cree_par(rq);
  // A period built just above has no id yet and is inserted; one read from the history is updated
  // in place.
  if (courante.id)
    s.update(courante);
  else
    s.insert(courante);
  log_action(rq, "cloture_carriere", "employee", emp.matricule,
             remplir(rq.t("Fin de contrat au {date} — motif : {motif}"), {{"date", date_fr(date_fin)}, {"motif", motif}}));

  // Looks for a pay period not yet closed that contains the end date, both bounds included: an end
  // on 15 March falls in a period from 1 to 31 March. If several match, the lowest id is taken.
  auto couvrante = s.query<PayrollPeriod>()
                       .where("statut <> ? AND date_debut <= ? AND date_fin >= ?", {"cloture", date_fin, date_fin})
                       .order_by("id")
                       .first();
  std::optional<PayrollLine> ligne;
  if (couvrante) {
    ligne = s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {couvrante->id, emp.id}).first();
  }
  if (ligne) {
    // A blank field keeps the figure already on the pay line; an entered 0 does replace it.
    if (jours_preavis) ligne->jours_preavis = *jours_preavis;
    if (jours_conge) ligne->jours_conge_non_pris_saisi = *jours_conge;
    // Runs after `emp` received its end date and reason, since the recalculation is handed that
    // same object.
    recompute_line(s, *ligne, emp, *couvrante);
  }
  s.commit();
  // A pay line is only looked up inside a covering period, so `couvrante` is set whenever `ligne`
  // is.
  if (ligne) {
    rq.flash("success", remplir(rq.t("Fin de contrat enregistrée. Les droits de fin de contrat sont déjà visibles sur "
                                     "le bulletin de {employe} pour la période du {debut} au {fin} — ils resteront "
                                     "recalculés automatiquement jusqu'à la clôture de cette période."),
                                {{"employe", emp.prenom_nom},
                                 {"debut", date_fr(couvrante->date_debut)},
                                 {"fin", date_fr(couvrante->date_fin)}}));
  } else {
    rq.flash("success", remplir(rq.t("Fin de contrat enregistrée. Les droits seront calculés dès qu'une période de "
                                     "paie couvrant le {date} existera (aucune période ouverte ne la couvre pour "
                                     "l'instant)."),
                                {{"date", date_fr(date_fin)}}));
  }
  return redirect(url);
}

// Opens a new employment period and clears the end of contract. As in the closure, all refusals
// come before the first write, and one commit covers the periods, the employee and the audit row.
Response _activer_carriere(Request& rq, Employee& emp, const Formulaire& f) {
  db::Session& s = rq.db();
  const std::string url = url_carriere(emp.id);
  if (f.rogne("date_activation").empty()) {
    return rq.refuse("danger", rq.t("Renseignez la date d'activation."), url);
  }
  Date date = *date_saisie(f, "date_activation", "Date d'activation");
  auto com = commentaire(f);
  if (auto refus = refus_longueur<PeriodeEmploi>("commentaire", *com, rq.t("Commentaire"))) {
    return rq.refuse("danger", refus->message, url);
  }
  auto periodes = emp.periodes_emploi(s);
  // Without any period, an active employee with no end date is still employed: opening a period
  // would restart the seniority.
  bool en_cours = periodes.empty() ? emp.actif && !emp.date_fin_contrat : !periodes.back().date_fin;
  if (en_cours) return rq.refuse("danger", rq.t("Cet employé a déjà une période d'emploi en cours."), url);
  // The last period is closed at this point, otherwise the previous test would have returned, so
  // its end date can be read. After an end on 31 May, 1 June is accepted and 31 May is refused.
  if (!periodes.empty() && !avant(*periodes.back().date_fin, date)) {
    return rq.refuse("danger", rq.t("La date d'activation doit être postérieure à la fin du contrat précédent."), url);
  }
  if (!periodes.empty()) {
    auto& derniere = periodes.back();
    // Whether the end-of-contract rights were paid is settled on the closed period now, while
    // `emp` still carries that contract's end date and reason; both are cleared further down.
    derniere.droits_payes = _droits_ont_ete_payes(s, emp, derniere);
    s.update(derniere);
  }
  PeriodeEmploi nouvelle;
  nouvelle.employee_id = emp.id;
  nouvelle.date_debut = date;
  nouvelle.commentaire = com;
  nouvelle.cree_par = cree_par(rq);
  s.insert(nouvelle);
  emp.actif = true;
  emp.date_fin_contrat.reset();
  emp.motif_fin_contrat.reset();
  s.update(emp);
  log_action(rq, "activation_carriere", "employee", emp.matricule,
             remplir(rq.t("Nouvelle période d'emploi à compter du {date}"), {{"date", date_iso(date)}}));
  s.commit();
  // Seniority is read again through the session after the commit, so the message takes the new
  // period and the updated `droits_payes` into account.
  rq.flash("success", remplir(rq.t("Employé réactivé. Ancienneté comptée à partir du {date}."),
                              {{"date", date_fr(emp.date_debut_anciennete(s))}}));
  return redirect(url);
}

// A GET shows the page; a POST is dispatched on its `action` field to the closure or the
// reactivation. Both throw `ValeurIllisible` for a field that cannot be read, and that is answered
// here in one place.
Response employee_carriere(Request& rq, std::int64_t emp_id) {
  auto emp = rq.db().find<Employee>(emp_id);
  if (!emp) return not_found();
  if (rq.method != "POST") return vue_carriere(rq, *emp);
  auto f = Formulaire::depuis(rq.form);
  std::string action = f.rogne("action");
  try {
    if (action == "cloturer") return _cloturer_carriere(rq, *emp, f);
    if (action == "activer") return _activer_carriere(rq, *emp, f);
  } catch (const ValeurIllisible& v) {
    // Drops whatever the session holds before answering, so a refused form leaves nothing to be
    // committed later.
    rq.db().rollback();
    return refuser_valeur_illisible(rq, v, url_carriere(emp_id));
  }
  return texte("Action inconnue", 400);
}

}  // namespace

// One address serves both the page and its form, so viewing the career needs the same "gestion"
// level as changing it.
void enregistrer_routes_calculs_speciaux_carriere(Module& m) {
  m.get_post("/employes/<int:emp_id>/carriere", EP(employee_carriere),
             {login_required(), module_required("employes", "gestion")});
}

}  // namespace solvenar
