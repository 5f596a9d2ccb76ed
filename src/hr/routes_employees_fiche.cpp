// The employee form: the new-employee page and the edit page, which is also the
// employee's dossier. Saving checks the contract rules, writes the record and
// its audit row, the parts other areas add (the recurring payslip lines), and
// for a new employee makes its self-service account and hands its first
// credentials over once.
#include <fmt/format.h>

#include <cmath>
#include <unordered_map>

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "accounts/utilisateurs.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/email.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/numerotation.h"
#include "core/remise.h"
#include "hr/employes_formulaire.h"
#include "hr/employes_regles.h"
#include "hr/enfants_charge.h"
#include "hr/fiche_employe_extensions.h"
#include "hr/organigramme_engine.h"
#include "hr/personnel_records.h"
#include "hr/routes_employees_internes.h"
#include "hr/vue_fiche_employe.h"

namespace solvenar {

namespace {

FormulaireEmploye formulaire_depuis(const Params& form) {
  FormulaireEmploye f;
  f.champs = Formulaire::depuis(form).champs;
  for (auto& x : fiche_employe::extensions())
    for (auto& nom : x.listes) f.listes[nom] = form.get_all(nom);
  return f;
}

std::string url_fiche(std::int64_t id) {
  return url_for("employee_edit", {{"emp_id", std::to_string(id)}});
}

// The form again, with everything typed; a new employee gets a fresh matricule proposal.
Response reafficher(Request& rq, const std::optional<Employee>& existant, const FormulaireEmploye& f,
                    const std::string& champ) {
  db::Session& s = rq.db();
  s.rollback();
  std::optional<std::string> propose;
  if (!existant) propose = _generer_matricule(s);
  Employee apercu =
      _apercu_employe_depuis_formulaire(s, f, existant ? &*existant : nullptr, propose.value_or(""));
  return rq.render("hr/employee_form.html",
                   vue_fiche_employe(rq, s, existant ? &*existant : nullptr, apercu, &f, champ, propose));
}

// Step 12: the parts other areas add to the form, written in the save's transaction.
std::vector<fiche_employe::Annonces> enregistrer_extensions(Request& rq, db::Session& s,
                                                            const FormulaireEmploye& f, const Employee& e) {
  std::vector<fiche_employe::Annonces> r;
  for (auto& x : fiche_employe::extensions())
    if (x.enregistrer) r.push_back(x.enregistrer(rq, s, f, e));
  return r;
}

void annoncer(Request& rq, const std::vector<fiche_employe::Annonces>& annonces, const Employee& e) {
  for (auto& a : annonces)
    for (auto& [categorie, message] : a.avant) rq.flash(categorie, message);
  rq.flash("success",
           remplir(rq.t("Fiche employé enregistrée (matricule {matricule})."), {{"matricule", e.matricule}}));
  for (auto& a : annonces)
    for (auto& [categorie, message] : a.apres) rq.flash(categorie, message);
}

// Step 14: the self-service account of a new employee, made in the save's transaction.
struct CompteCree {
  std::string identifiant, mot_de_passe;
  Organisation org;
  std::optional<AccesTimesheet> acces;
};

std::optional<CompteCree> creer_compte(db::Session& s, const Employee& e, const MotDePassePrepare& mdp) {
  auto cree = _creer_compte_timesheet(s, e.id, e.prenom_nom, e.matricule, mdp);
  if (!cree) return std::nullopt;
  CompteCree c{cree->first, cree->second, Organisation::get(s), std::nullopt};
  if (!e.email.vide() && !e.email.illisible() && _email_pret(c.org)) {
    auto u = s.query<User>().where("username = ?", {cree->first}).first();
    std::string jeton = creer_lien_reinitialisation(s, u->id);
    c.acces = AccesTimesheet{*e.email.valeur(), e.prenom_nom, cree->first,
                             adresse_absolue(url_for("reinitialiser_mdp_par_token", {{"token", jeton}}))};
  }
  return c;
}

// Once committed, the credentials go to the one-time page, and the access
// e-mail carries only a link.
void remettre_compte(Request& rq, const Employee& e, const CompteCree& c) {
  deposer_remise(
      rq, "identifiants_generes",
      {{"titre", remplir(rq.t("Compte Timesheet créé pour {nom}"), {{"nom", e.prenom_nom}})},
       {"identifiant", c.identifiant},
       {"mot_de_passe", c.mot_de_passe},
       {"contexte", rq.t("Communiquez ces identifiants à l'employé. Un changement de mot de passe sera "
                         "exigé à la première connexion.")},
       {"retour_url", url_for("employees_list")}});
  rq.flash("success",
           remplir(rq.t("Compte Timesheet créé pour {nom} (identifiant : {identifiant}) — voir les "
                        "identifiants complets sur la page suivante."),
                   {{"nom", e.prenom_nom}, {"identifiant", c.identifiant}}));
  if (c.acces) envoyer_acces(c.org, *c.acces);
}

// A generated number or user name another creation took meanwhile: the whole
// save is run again, seeing that creation.
struct NumeroPris {};

// One transaction, committed once at the end: a failure on the way leaves
// nothing of the save.
Response enregistrer_une_fois(Request& rq, const std::optional<Employee>& existant, bool dernier_essai,
                              std::optional<MotDePassePrepare>& mdp) {
  db::Session& s = rq.db();
  FormulaireEmploye f = formulaire_depuis(rq.form);
  LectureEmploye lu;
  if (auto r = verifier_formulaire_employe(s, f, existant ? &*existant : nullptr, lu)) {
    rq.flash("danger", r->message);
    return reafficher(rq, existant, f, r->champ);
  }
  // The new account's password is hashed while nothing is written yet: the
  // save's write transaction never waits for it.
  if (!existant && !mdp) mdp = preparer_mot_de_passe_temporaire();
  Instantane avant;
  if (existant) avant = _instantane_champs_audit(*existant);
  Employee e = existant ? *existant : Employee{};
  if (!existant) e.matricule = lu.matricule;
  appliquer_formulaire_employe(s, f, lu, e);

  // Step 9: a supervisor link closing a loop discards the whole request.
  if (lu.superviseur_id) {
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> carte;
    for (auto& l : s.lignes("SELECT id, superviseur_id FROM employees"))
      carte[l[0].en_entier()] = l[1].est_nul() ? std::nullopt : std::optional<std::int64_t>(l[1].en_entier());
    if (existant) carte[existant->id] = existant->superviseur_id;
    if (organigramme::cree_une_boucle(existant ? existant->id : 0, lu.superviseur_id, carte)) {
      s.rollback();
      return rq.refuse(
          "danger",
          rq.t("Superviseur refusé : ce rattachement créerait une boucle hiérarchique (l'employé "
               "deviendrait, directement ou indirectement, son propre supérieur)."),
          existant ? url_fiche(existant->id) : url_for("employee_new"));
    }
  }
  e.superviseur_id = lu.superviseur_id;
  e.premier_responsable_organisation = f.coche("premier_responsable_organisation");
  std::optional<std::string> autre_premier;
  if (e.premier_responsable_organisation) {
    auto q = s.query<Employee>().where("premier_responsable_organisation = ? AND actif = ?", {true, true});
    if (existant) q.where("id <> ?", {existant->id});
    if (auto autre = q.order_by("id").first()) autre_premier = autre->prenom_nom;
  }

  if (!existant && f.rogne("matricule").empty()) {
    // Drawn again once no other creation can draw meanwhile.
    reserver_numerotation(s, "matricule");
    e.matricule = _generer_matricule(s);
  }
  if (existant) {
    s.update(e);
    log_action(s, "modification", "employee", e.matricule, _diff_champs_audit(avant, e));
  } else {
    try {
      s.insert(e);
    } catch (const db::ErreurBase& ex) {
      if (ex.genre != db::ErreurBase::unicite) throw;
      // Another creation took the number at the same moment: a generated one is
      // drawn again, a typed one gives way.
      if (f.rogne("matricule").empty() && !dernier_essai) throw NumeroPris{};
      s.rollback();
      rq.flash("danger", rq.t("Ce matricule existe déjà."));
      return reafficher(rq, existant, f, "matricule");
    }
    log_action(s, "creation", "employee", e.matricule);
  }
  auto annonces = enregistrer_extensions(rq, s, f, e);
  std::optional<CompteCree> compte;
  if (!existant) {
    try {
      compte = creer_compte(s, e, *mdp);
    } catch (const db::ErreurBase& ex) {
      // The user name drawn from the name was taken at the same moment.
      if (ex.genre != db::ErreurBase::unicite || dernier_essai) throw;
      throw NumeroPris{};
    }
  }
  s.commit();

  if (autre_premier)
    rq.flash("warning",
             remplir(rq.t("Attention : {nom} est déjà désigné(e) comme premier responsable de "
                          "l'organisation. {nom2} porte désormais aussi ce statut - vérifiez que c'est bien "
                          "voulu."),
                     {{"nom", *autre_premier}, {"nom2", e.prenom_nom}}));
  annoncer(rq, annonces, e);
  if (compte) remettre_compte(rq, e, *compte);
  if (lu.age_mineur)
    rq.flash("danger",
             remplir(rq.t("Alerte : {nom} avait {age} an(s) à la date d'embauche ({date}), soit moins de 18 "
                          "ans. Vérifiez la conformité (âge minimum légal au travail : 14 ans, Art. L.187 du "
                          "Code du travail — protections spécifiques applicables aux mineurs)."),
                     {{"nom", e.prenom_nom},
                      {"age", fmt::format("{:.1f}", *lu.age_mineur)},
                      {"date", date_fr(e.date_embauche)}}));
  return redirect(compte ? url_for("afficher_identifiants_generes") : url_for("employees_list"));
}

Response enregistrer(Request& rq, const std::optional<Employee>& existant) {
  constexpr int ESSAIS = 10;
  std::optional<MotDePassePrepare> mdp;  // kept over the attempts: hashed once
  for (int essai = 1;; ++essai) {
    try {
      return enregistrer_une_fois(rq, existant, essai == ESSAIS, mdp);
    } catch (const NumeroPris&) {
      rq.db().rollback();
    }
  }
}

Response employee_form(Request& rq, std::optional<Employee> emp) {
  db::Session& s = rq.db();
  if (rq.method == "POST") {
    // The counters follow the tracked children before every save, in the save's transaction.
    if (emp) recalculer_enfants_a_charge(s, *emp);
    return enregistrer(rq, emp);
  }
  if (emp) {
    // Shown as the tracked children give them today; a display stores nothing (the
    // daily recount and the saves do).
    recompter_enfants_a_charge(s, *emp);
    return rq.render("hr/employee_form.html", vue_fiche_employe(rq, s, &*emp, *emp));
  }
  std::string propose = _generer_matricule(s);
  Employee vide;
  return rq.render("hr/employee_form.html", vue_fiche_employe(rq, s, nullptr, vide, nullptr, "", propose));
}

Response employee_new(Request& rq) {
  return employee_form(rq, std::nullopt);
}

Response employee_edit(Request& rq, std::int64_t emp_id) {
  auto emp = rq.db().find<Employee>(emp_id);
  if (!emp) return not_found();
  return employee_form(rq, std::move(emp));
}

}  // namespace

void enregistrer_routes_employees_fiche(Module& m) {
  m.get_post("/employes/nouveau", EP(employee_new),
             {login_required(), module_required("employes", "gestion")});
  m.get_post("/employes/<int:emp_id>/modifier", EP(employee_edit),
             {login_required(), module_required("employes", "gestion")});
}

}  // namespace solvenar
