// The children an employee declares, tracked one by one: each change recounts
// the employee's dependent-children counters at once and is audited.
#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "hr/employes_formulaire.h"
#include "hr/enfants_charge.h"
#include "hr/personnel_records.h"
#include "hr/routes_employees_internes.h"

namespace solvenar {

namespace {

// Every handler below comes back to this one section, so the fragment is fixed here instead of
// being passed in.
std::string famille(std::int64_t emp_id) {
  return url_for("employee_edit", {{"emp_id", std::to_string(emp_id)}}) + "#section-famille";
}

// Gives the wording for the audit details of a forced status. It is translated when the entry is
// written, so the stored text is in the language of that request.
std::string a_charge_texte(Request& rq, bool a_charge) {
  return rq.t(a_charge ? "à charge" : "non à charge");
}

// Name, birth date and status as posted.
struct SaisieEnfant {
  std::string nom;
  Date naissance;
  std::string statut;
};
// The refused field and its message when the entry cannot be used.
std::optional<RefusChamp> lire_enfant(Request& rq, SaisieEnfant& e) {
  // Fills e as it goes, so a refusal can leave it half filled: callers may use e only when the
  // result is empty.
  e.nom = rogner(rq.form.get("nom_prenom"));
  if (e.nom.empty())
    return RefusChamp{"nom_prenom", rq.t("Indiquez le nom de l'enfant avant d'enregistrer.")};
  if (auto r = refus_longueur<EmployeeDependentChild>("nom_prenom", e.nom, rq.t("Nom de l'enfant"))) return r;
  auto d = lire_date_iso(rogner(rq.form.get("date_naissance")));
  if (!d) return RefusChamp{"date_naissance", rq.t("Date de naissance invalide.")};
  e.naissance = *d;
  e.statut = rogner(rq.form.get("statut"));
  // An unknown or blank status is not refused but replaced by "aucun", so the stored status is
  // either one that statut_enfant_connu accepts or "aucun".
  if (!enfants_charge::statut_enfant_connu(e.statut)) e.statut = "aucun";
  return std::nullopt;
}

// Recounts the employee of a child whose change is pending in the session.
void recompter(db::Session& s, std::int64_t emp_id) {
  // Call it after the child's update or removal and before the commit, so that the count sees the
  // change and both are saved together. If the employee cannot be found, nothing is recounted.
  if (auto e = s.find<Employee>(emp_id)) recalculer_enfants_a_charge(s, *e);
}

std::string matricule(db::Session& s, std::int64_t emp_id) {
  // Falls back to an empty text, so the audit entry can be written even when the employee is not
  // found.
  auto e = s.find<Employee>(emp_id);
  return e ? e->matricule : "";
}

Response employee_enfant_ajouter(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto emp = s.find<Employee>(emp_id);
  if (!emp) return not_found();
  SaisieEnfant saisie;
  // Adding and editing share this reader, so a rule changed there applies to both forms.
  if (auto r = lire_enfant(rq, saisie))
    return refuser_saisie(rq, page_employe(emp_id), "ajout-enfant", *r, famille(emp_id));
  EmployeeDependentChild c;
  c.employee_id = emp->id;
  c.nom_prenom = saisie.nom;
  c.date_naissance = saisie.naissance;
  c.statut = saisie.statut;
  c.cree_le = maintenant_utc();
  s.insert(c);
  // Needs the child already inserted, or the counters would miss it. The employee is at hand here,
  // so recompter and its second lookup are not needed.
  recalculer_enfants_a_charge(s, *emp);
  log_action(s, "ajout_enfant_a_charge", "employee", emp->matricule, c.nom_prenom);
  s.commit();
  rq.flash("success", rq.t("Enfant ajouté."));
  return redirect(famille(emp_id));
}

Response employee_enfant_modifier(Request& rq, std::int64_t enfant_id) {
  db::Session& s = rq.db();
  auto c = s.find<EmployeeDependentChild>(enfant_id);
  if (!c) return not_found();
  SaisieEnfant saisie;
  // The child's id goes along with the refusal, because the page can list several children and the
  // form name alone does not say which one was being edited.
  if (auto r = lire_enfant(rq, saisie))
    return refuser_saisie(rq, page_employe(c->employee_id), "modifier-enfant", *r, famille(c->employee_id),
                          c->id);
  // Only these three fields are replaced. A forced status, its reason and its author survive an
  // edit, even when the birth date changes.
  c->nom_prenom = saisie.nom;
  c->date_naissance = saisie.naissance;
  c->statut = saisie.statut;
  s.update(*c);
  recompter(s, c->employee_id);
  log_action(s, "modification_enfant_a_charge", "employee", matricule(s, c->employee_id), c->nom_prenom);
  s.commit();
  rq.flash("success", rq.t("Enfant modifié."));
  return redirect(famille(c->employee_id));
}

Response employee_enfant_override(Request& rq, std::int64_t enfant_id) {
  db::Session& s = rq.db();
  auto c = s.find<EmployeeDependentChild>(enfant_id);
  if (!c) return not_found();
  std::string retour = famille(c->employee_id);
  std::string valeur = rogner(rq.form.get("override_a_charge"));
  std::string motif = rogner(rq.form.get("override_motif"));
  auto refus = [&](const std::string& champ, const std::string& message) {
    return refuser_saisie(rq, page_employe(c->employee_id), "forcer-enfant", {champ, message}, retour, c->id);
  };
  if (valeur != "auto" && valeur != "oui" && valeur != "non")
    return refus("override_a_charge", rq.t("Valeur d'override invalide."));
  // "auto" lifts any forcing and hands the status back to the computed rule; "oui" and "non" both
  // force it, one way or the other.
  bool force = valeur != "auto";
  // A reason is required only when forcing; going back to "auto" may leave it blank.
  if (force && motif.empty())
    return refus("override_motif",
                 rq.t("Un motif est obligatoire pour forcer manuellement le statut d'un enfant."));
  if (auto r = refus_longueur<EmployeeDependentChild>("override_motif", motif, rq.t("Motif")))
    return refus(r->champ, r->message);
  // Taken before the override fields change. The second call below runs on the same object after
  // they have changed, and the audit entry needs both results.
  bool avant = enfant_est_a_charge(*c);
  // Three states in one optional: "oui" stores true, "non" stores false, and "auto" stores
  // nothing. False is therefore a decision, not the absence of one.
  c->override_a_charge = force ? std::optional<bool>(valeur == "oui") : std::nullopt;
  // Follows the typed text, not the choice: a reason given with "auto" is kept, while the author
  // and time below are cleared.
  c->override_motif = motif.empty() ? std::nullopt : std::optional<std::string>(motif);
  const CompteConnecte* compte = compte_connecte(rq);
  c->override_par_id = force && compte ? std::optional<std::int64_t>(compte->id) : std::nullopt;
  c->override_le = force ? std::optional<Horodatage>(maintenant_utc()) : std::nullopt;
  bool apres = enfant_est_a_charge(*c);
  s.update(*c);
  recompter(s, c->employee_id);
  // Gives, for example, "nom : non à charge -> à charge (motif)". Both sides read the same when
  // the forced value matches the status the child already had.
  std::string details =
      c->nom_prenom + " : " + a_charge_texte(rq, avant) + " -> " + a_charge_texte(rq, apres);
  if (!motif.empty()) details += " (" + motif + ")";
  log_action(s, "override_enfant_a_charge", "employee", matricule(s, c->employee_id), details);
  s.commit();
  rq.flash("success", rq.t("Statut de l'enfant mis à jour."));
  return redirect(retour);
}

Response employee_enfant_supprimer(Request& rq, std::int64_t enfant_id) {
  db::Session& s = rq.db();
  auto c = s.find<EmployeeDependentChild>(enfant_id);
  if (!c) return not_found();
  // Removed before the recount, so this child no longer counts. The local object c stays readable,
  // and the lines below still take the employee's id and the child's name from it.
  s.remove(*c);
  // The last child gone, the counters keep their values and are typed by hand again.
  recompter(s, c->employee_id);
  log_action(s, "suppression_enfant_a_charge", "employee", matricule(s, c->employee_id), c->nom_prenom);
  s.commit();
  rq.flash("success", rq.t("Enfant supprimé."));
  return redirect(famille(c->employee_id));
}

}  // namespace

void enregistrer_routes_employees_enfants(Module& m) {
  // Each route gets its own guard list from this call. All four change data, so they accept POST
  // only and ask for the "gestion" right.
  auto gestion = [] { return std::vector<Guard>{login_required(), module_required("employes", "gestion")}; };
  m.post("/employes/<int:emp_id>/enfants-a-charge/ajouter", EP(employee_enfant_ajouter), gestion());
  m.post("/employes/enfant-a-charge/<int:enfant_id>/modifier", EP(employee_enfant_modifier), gestion());
  m.post("/employes/enfant-a-charge/<int:enfant_id>/override", EP(employee_enfant_override), gestion());
  m.post("/employes/enfant-a-charge/<int:enfant_id>/supprimer", EP(employee_enfant_supprimer), gestion());
}

}  // namespace solvenar
