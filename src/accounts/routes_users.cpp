// Administrators manage the accounts: create, edit, deactivate, delete those
// that never acted, reset a password, and make employees' self-service accounts.
#include "accounts/routes_users.h"

#include <algorithm>
#include <tuple>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "accounts/utilisateurs.h"
#include "accounts/valeurs_comptes.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/db.h"
#include "core/i18n.h"
#include "core/moteur_mustache.h"
#include "core/noyau_records.h"
#include "core/pagination.h"
#include "core/remise.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {

// ---------------------------------------------------------------- pages
Response users_list(Request& rq) {
  db::Session& s = rq.db();
  // The used accounts are read once as a set, so each row of the list needs a lookup and not a
  // query of its own.
  auto utilises = comptes_utilises(s);
  Horodatage maintenant = maintenant_utc();
  json users = json::array();
  for (auto& u : s.query<User>().order_by("username").all()) {
    // A lock whose end has passed counts as open, although its date is still stored. With a lock
    // until 10:15, the account shows as locked at 10:14 and as open at 10:15.
    bool verrouille = u.verrouille_jusqu_a && *u.verrouille_jusqu_a > maintenant;
    users.push_back(
        {{"id", u.id},
         {"username", u.username},
         {"nom_complet", u.nom_complet},
         {"email", u.email.value_or("")},
         {"role", u.role},
         {"role_libelle", rq.t(role_libelle(u.role))},
         {"actif", u.actif},
         {"verrouille", verrouille},
         {"supprimable", !utilises.count(u.id)},
         {"url_modifier", url_for("user_edit", {{"user_id", std::to_string(u.id)}})},
         {"url_basculer", url_for("user_toggle_actif", {{"user_id", std::to_string(u.id)}})},
         {"url_supprimer", url_for("user_delete", {{"user_id", std::to_string(u.id)}})},
         {"url_reinitialiser", url_for("user_reset_password", {{"user_id", std::to_string(u.id)}})}});
  }
  // One option per employee without an account: thousands of rows, as a table.
  json employes = mustache::tableau({"id", "prenom_nom", "matricule"});
  // This reference points into employes, so the filling must be over before employes is moved into
  // the page values below. Each row gives its cells in the order of the column names above: id,
  // prenom_nom, matricule.
  auto& options = mustache::lignes(employes);
  for (auto& e : employes_sans_compte(s, false)) {
    json::array_t o;
    o.reserve(3);
    o.emplace_back(e.id);
    o.emplace_back(std::move(e.prenom_nom));
    o.emplace_back(std::move(e.matricule));
    options.emplace_back(std::move(o));
  }
  // Read before the move of employes, since options refers to its contents.
  const bool a_employes = !options.empty();
  return rq.render("accounts/users_list.html",
                   {{"titre", rq.t("Utilisateurs")},
                    {"users", std::move(users)},
                    {"employes_sans_compte", std::move(employes)},
                    {"a_employes_sans_compte", a_employes},
                    {"url_nouveau", url_for("user_new")},
                    {"url_nouveau_timesheet", url_for("user_new_timesheet")},
                    {"url_generer", url_for("users_generer_comptes_timesheet_manquants")},
                    {"retour_url", url_for("users_list")}});
}

// Lists all the roles with the one in choisi marked. It doesn't filter by who is asking: a role
// the signed-in user may not give is still offered, and refused when the form is posted.
json roles_offerts(Request& rq, const std::string& choisi) {
  json r = json::array();
  for (auto& role : ROLES())
    r.push_back({{"code", role}, {"libelle", rq.t(role_libelle(role))}, {"choisi", role == choisi}});
  return r;
}

// The message of a refusal shared by several pages; none for the refusals
// each page words its own way.
std::optional<std::string> message_commun(Request& rq, RefusUtilisateur r) {
  // The edit, activation, deletion and reset pages use the result without testing it in their
  // default branch. A refusal added to one of those operations needs a case here or in the page's
  // own switch, otherwise an empty optional is dereferenced.
  switch (r) {
    case RefusUtilisateur::role_inconnu:
      return rq.t("Rôle inconnu.");
    case RefusUtilisateur::role_reserve:
      return rq.t("Seul un Administrateur / Validateur peut attribuer ce rôle.");
    case RefusUtilisateur::compte_reserve:
      return rq.t("Seul un Administrateur / Validateur peut modifier ce compte.");
    default:
      return std::nullopt;
  }
}

// The user name, full name and address within their columns' lengths.
std::optional<RefusChamp> refus_longueurs_utilisateur(Request& rq, const SaisieUtilisateur& saisie) {
  // Pairs each column with the typed value and the label shown to the user. The values are held by
  // pointer, which avoids copies and is valid as long as saisie lives. The first refusal ends the
  // loop, so one message is shown even when several fields are too long.
  for (auto [champ, valeur, libelle] :
       {std::tuple<const char*, const std::string*, const char*>{"username", &saisie.username, "Identifiant"},
        {"nom_complet", &saisie.nom_complet, "Nom complet"},
        {"email", &saisie.email, "Adresse e-mail"}})
    if (auto r = refus_longueur<User>(champ, *valeur, rq.t(libelle))) return r;
  return std::nullopt;
}

// Serves both the empty form and its submission. After the length check, creer_utilisateur decides
// on the rest and writes nothing when it refuses, so the early returns leave no half-made account
// behind.
Response user_new(Request& rq) {
  if (rq.method != "POST")
    return rq.render("accounts/user_form.html", {{"titre", rq.t("Nouvel utilisateur")},
                                                 {"nouveau", true},
                                                 {"roles", roles_offerts(rq, ROLE_LECTURE_SEULE)},
                                                 {"url_action", url_for("user_new")}});
  db::Session& s = rq.db();
  // The password is the one field taken as typed: trimming it would store something other than
  // what the administrator entered and passes on.
  SaisieUtilisateur saisie{rogner(rq.form.get("username")), rogner(rq.form.get("nom_complet")),
                           rogner(rq.form.get("role")), rq.form.get("password"),
                           rogner(rq.form.get("email"))};
  std::string ici = url_for("user_new");
  if (auto refus = refus_longueurs_utilisateur(rq, saisie)) return rq.refuse("danger", refus->message, ici);
  auto r = creer_utilisateur(s, saisie, *compte_connecte(rq));
  if (r == RefusUtilisateur::requis)
    return rq.refuse("danger", rq.t("Identifiant, nom complet, rôle et mot de passe sont obligatoires."),
                     ici);
  if (r == RefusUtilisateur::identifiant_pris)
    return rq.refuse("danger", rq.t("Cet identifiant existe déjà."), ici);
  // A result without a message goes on to the commit and is reported as a success. That is right
  // for "aucun" alone, so a refusal added to creer_utilisateur needs its message here or in
  // message_commun.
  if (auto m = message_commun(rq, r)) return rq.refuse("danger", *m, ici);
  s.commit();
  rq.flash("success", rq.t("Utilisateur créé."));
  return redirect(url_for("users_list"));
}

// Shows the form on a GET and applies it on a POST. The account is loaded first in both cases, so
// an unknown id gives a not-found answer before the form is read.
Response user_edit(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  std::string ici = url_for("user_edit", {{"user_id", std::to_string(user_id)}});
  if (rq.method != "POST")
    return rq.render("accounts/user_form.html", {{"titre", rq.t("Modifier l'utilisateur")},
                                                 {"user",
                                                  {{"id", u->id},
                                                   {"username", u->username},
                                                   {"nom_complet", u->nom_complet},
                                                   {"email", u->email.value_or("")}}},
                                                 {"role_modifiable", u->role != ROLE_EMPLOYE_TIMESHEET},
                                                 {"roles", roles_offerts(rq, u->role)},
                                                 {"url_action", ici}});
  // Role and password stay blank here: the role travels apart, as an optional, and this page
  // doesn't change passwords.
  SaisieUtilisateur saisie{rogner(rq.form.get("username")), rogner(rq.form.get("nom_complet")), "", "",
                           rogner(rq.form.get("email"))};
  if (auto refus = refus_longueurs_utilisateur(rq, saisie)) return rq.refuse("danger", refus->message, ici);
  // An absent role field and an empty one differ. Absent, as when the form doesn't offer the role,
  // keeps the current role; present but empty, it is handed on and checked like any other role
  // name.
  std::optional<std::string> role;
  if (rq.form.has("role")) role = rogner(rq.form.get("role"));
  // modifier_utilisateur changes u only after its last check, so each refusal below can return
  // without undoing anything.
  switch (auto r = modifier_utilisateur(s, *u, saisie, role, *compte_connecte(rq))) {
    case RefusUtilisateur::aucun:
      break;
    case RefusUtilisateur::requis:
      return rq.refuse("danger", rq.t("L'identifiant ne peut pas être vide."), ici);
    case RefusUtilisateur::identifiant_pris:
      return rq.refuse("danger", rq.t("Cet identifiant est déjà utilisé par un autre compte."), ici);
    case RefusUtilisateur::propre_role:
      return rq.refuse("danger", rq.t("Vous ne pouvez pas modifier votre propre rôle."), ici);
    case RefusUtilisateur::dernier_admin_actif:
      return rq.refuse("danger",
                       rq.t("Impossible de retirer son rôle au dernier compte Admin/Validateur actif."), ici);
    default:
      // The refusals left for this branch are the unknown role, the reserved role and the reserved
      // account, which all have a shared message.
      return rq.refuse("danger", *message_commun(rq, r), ici);
  }
  s.commit();
  rq.flash("success", rq.t("Utilisateur modifié."));
  return redirect(url_for("users_list"));
}

// One address serves both directions: the new state is the opposite of the stored one, not a value
// sent by the page. Two posts in a row therefore bring the account back to where it was.
Response user_toggle_actif(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  std::string liste = url_for("users_list");
  switch (auto r = basculer_actif(s, *u, *compte_connecte(rq))) {
    case RefusUtilisateur::aucun:
      break;
    case RefusUtilisateur::propre_compte:
      return rq.refuse("danger", rq.t("Vous ne pouvez pas désactiver votre propre compte."), liste);
    case RefusUtilisateur::dernier_admin_actif:
      return rq.refuse("danger", rq.t("Impossible de désactiver le dernier compte Admin/Validateur actif."),
                       liste);
    default:
      // Only the reserved account is left here, and message_commun words it.
      return rq.refuse("danger", *message_commun(rq, r), liste);
  }
  s.commit();
  // basculer_actif has already flipped u, so actif now holds the new state: true means the account
  // was just reactivated.
  rq.flash("success",
           remplir(rq.t("Compte {username} {statut}."),
                   {{"username", u->username}, {"statut", rq.t(u->actif ? "réactivé" : "désactivé")}}));
  return redirect(liste);
}

// Deletion is for accounts that left no trace beyond signing in; for the others the refusal points
// to deactivation. The list already tells which accounts are used, but the check is made again
// here because an account may have acted since the list was shown.
Response user_delete(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  std::string liste = url_for("users_list");
  switch (auto r = supprimer_utilisateur(s, *u, *compte_connecte(rq))) {
    case RefusUtilisateur::aucun:
      break;
    case RefusUtilisateur::propre_compte:
      return rq.refuse("danger", rq.t("Vous ne pouvez pas supprimer votre propre compte."), liste);
    case RefusUtilisateur::dernier_admin:
      return rq.refuse("danger", rq.t("Impossible de supprimer le dernier compte Admin/Validateur."), liste);
    case RefusUtilisateur::dernier_admin_actif:
      return rq.refuse("danger", rq.t("Impossible de supprimer le dernier compte Admin/Validateur actif."),
                       liste);
    case RefusUtilisateur::compte_utilise:
      return rq.refuse(
          "danger",
          remplir(rq.t("Impossible de supprimer {username} : ce compte a déjà effectué des "
                       "actions dans l'application "
                       "(voir Journal d'audit). Désactivez-le plutôt (bouton \"Désactiver\") pour "
                       "lui couper l'accès sans "
                       "perdre la traçabilité."),
                  {{"username", u->username}}),
          liste);
    default:
      return rq.refuse("danger", *message_commun(rq, r), liste);
  }
  s.commit();
  // The row is gone by now, but u is still in memory and supplies the name for the message.
  rq.flash("success", remplir(rq.t("Compte {username} supprimé."), {{"username", u->username}}));
  return redirect(liste);
}

Response user_new_timesheet(Request& rq) {
  db::Session& s = rq.db();
  std::string retour = rq.form.get("retour_url");
  // The return page comes from the form. An address that chemin_du_site turns down, or a missing
  // one if it is turned down too, gives way to the accounts list, before any redirect uses it.
  if (!chemin_du_site(retour)) retour = url_for("users_list");
  std::optional<EmployeSansCompte> emp;
  std::string id_texte = rq.form.get("employee_id");
  // The tests protect std::stoll. Empty text passes all_of but would make the conversion throw, so
  // it is ruled out first. At most 17 digits are accepted, and even 99999999999999999 fits in 64
  // bits. Anything else leaves emp empty and leads to the same message as an unknown employee.
  if (!id_texte.empty() && std::all_of(id_texte.begin(), id_texte.end(), ::isdigit) && id_texte.size() < 18)
    emp = employe_pour_compte(s, std::stoll(id_texte));
  if (!emp) return rq.refuse("danger", rq.t("Veuillez sélectionner un employé."), retour);
  Organisation org = Organisation::get(s);
  auto cree = creer_compte_timesheet_employe(s, org, *emp);
  // No account was made, because the employee has one already. The rollback drops whatever the
  // attempt may have left in the session before the page answers.
  if (!cree) {
    s.rollback();
    return rq.refuse("warning",
                     remplir(rq.t("{nom} possède déjà un compte Timesheet."), {{"nom", emp->prenom_nom}}),
                     retour);
  }
  // The commit comes before the handover of the password and before the e-mail, so neither can
  // announce an account that was not stored.
  s.commit();
  deposer_remise(
      rq, "identifiants_generes",
      {{"titre", remplir(rq.t("Compte Timesheet créé pour {nom}"), {{"nom", emp->prenom_nom}})},
       {"identifiant", cree->identifiant},
       {"mot_de_passe", cree->mot_de_passe},
       {"contexte", rq.t("Communiquez cet identifiant et ce mot de passe à l'employé. Un changement sera "
                         "exigé à la première connexion.")},
       {"retour_url", retour}});
  rq.flash("success", remplir(rq.t("Compte Timesheet créé pour {nom}."), {{"nom", emp->prenom_nom}}));
  // The link in the message relies on a token saved by the commit above. Sending here also keeps
  // the mail exchange out of the write transaction. There is nothing to send when the employee has
  // no usable address or the organisation's mail is not ready.
  if (cree->acces) envoyer_acces(org, *cree->acces);
  return redirect(url_for("afficher_identifiants_generes"));
}

// Makes the missing accounts in one transaction: a failure before the commit leaves none of them,
// and a later run starts again from the employees still without an account.
Response users_generer_comptes_timesheet_manquants(Request& rq) {
  db::Session& s = rq.db();
  auto employes = employes_sans_compte(s);
  if (employes.empty())
    return rq.refuse("success", rq.t("Tous les employés possèdent déjà un compte Timesheet."),
                     url_for("users_list"));
  Organisation org = Organisation::get(s);
  auto r = generer_comptes_timesheet(s, org, employes);
  s.commit();
  // Sent after the commit, so that the links work on arrival. envoyer_acces logs a standard
  // exception raised by the sending and returns, so one bad address doesn't stop the others.
  for (auto& a : r.acces) envoyer_acces(org, a);
  json liste = json::array();
  for (auto& c : r.comptes)
    liste.push_back({{"prenom_nom", c.prenom_nom},
                     {"matricule", c.matricule},
                     {"identifiant", c.identifiant},
                     {"mot_de_passe", c.mot_de_passe}});
  // Counts the accounts made, not the employees found. If 12 were found and one was skipped
  // because an account already existed, the messages say 11.
  std::string n = std::to_string(liste.size());
  // The passwords can be read in clear only from this result, so they are set aside for the next
  // page. The return value is a route name here, whereas the single-account pages hand over a
  // ready address.
  deposer_remise(
      rq, "identifiants_generes_masse",
      {{"identifiants_generes_masse", liste},
       {"identifiants_generes_masse_titre", remplir(rq.t("{n} compte(s) Timesheet créé(s)"), {{"n", n}})},
       {"identifiants_generes_masse_retour", "users_list"}});
  rq.flash("success", remplir(rq.t("{n} compte(s) Timesheet généré(s)."), {{"n", n}}));
  return redirect(url_for("employees_import_resultat"));
}

// Gives the account a temporary password and passes it to the credentials page, as the creation of
// a single Timesheet account does.
Response user_reset_password(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  // Filled by reinitialiser_mot_de_passe when it accepts; it stays empty on a refusal.
  std::string mdp;
  switch (auto r = reinitialiser_mot_de_passe(s, *u, *compte_connecte(rq), mdp)) {
    case RefusUtilisateur::aucun:
      break;
    case RefusUtilisateur::propre_compte:
      return rq.refuse("danger", rq.t("Vous ne pouvez pas réinitialiser votre propre mot de passe ici."),
                       url_for("users_list"));
    default:
      return rq.refuse("danger", *message_commun(rq, r), url_for("users_list"));
  }
  s.commit();
  // Set aside after the commit, so the page can't show a password that the account doesn't have.
  deposer_remise(
      rq, "identifiants_generes",
      {{"titre", remplir(rq.t("Mot de passe réinitialisé pour {username}"), {{"username", u->username}})},
       {"identifiant", u->username},
       {"mot_de_passe", mdp},
       {"contexte", rq.t("Communiquez ce mot de passe à l'utilisateur. Un changement sera exigé à la "
                         "prochaine connexion.")},
       {"retour_url", url_for("users_list")}});
  rq.flash("success",
           remplir(rq.t("Mot de passe réinitialisé pour {username} — voir le nouveau mot de passe sur la "
                        "page suivante."),
                   {{"username", u->username}}));
  return redirect(url_for("afficher_identifiants_generes"));
}

Response afficher_identifiants_generes(Request& rq) {
  // Takes the credentials out instead of just reading them: reloading the page finds nothing and
  // leads to the dashboard with a warning.
  auto r = retirer_remise(rq, "identifiants_generes");
  if (!r)
    return rq.refuse("warning", rq.t("Aucun identifiant à afficher (page déjà consultée ou expirée)."),
                     url_for("dashboard"));
  json vue = *r;
  // The depositing pages supply "titre" alone; the template values get the same text under a
  // second name.
  vue["titre_page"] = vue["titre"];
  return rq.render("accounts/identifiants_generes.html", vue);
}

Response aide_view(Request& rq) {
  return rq.render("accounts/aide.html", {{"titre", rq.t("Aide")}});
}

// ---------------------------------------------------------------- audit log
Response audit_view(Request& rq) {
  // Builds the log page in three parts that share the same filters: one page of entries, the links
  // to its neighbours, and the lists of values to filter by. The filters come from the address, so
  // a filtered page can be reloaded or bookmarked.
  db::Session& s = rq.db();
  auto arg = [&](const char* n) { return rogner(rq.args.get(n)); };
  std::string q = arg("q"), utilisateur = arg("utilisateur"), action = arg("action"), entite = arg("entite"),
              date_debut = arg("date_debut"), date_fin = arg("date_fin");
  // col becomes part of the SQL text in valeurs_journal, so it must be a column name fixed in the
  // code, as in the three calls below, and not a value from the request.
  auto distinctes = [&](const char* col) {
    json r = json::array();
    for (auto& v : valeurs_journal(s, col)) r.push_back(v);
    return r;
  };
  // The order of the values in braces must match the fields of FiltresJournal, since they are all
  // strings and a swap would compile. paginer takes the page wanted from the same arguments.
  auto page = paginer(requete_journal(s, {q, utilisateur, action, entite, date_debut, date_fin}), rq.args);
  json entries = json::array();
  for (auto& a : page.lignes)
    entries.push_back({{"horodatage", db::texte_valeur(a.horodatage).substr(0, 19)},
                       {"username", a.username},
                       {"action", a.action},
                       {"entite", a.entite},
                       {"entite_id", a.entite_id},
                       {"details", a.details.value_or("")},
                       {"ip_adresse", a.ip_adresse.value_or("")}});
  json pagination = page.pagination.vers_json();
  // Repeats the filters in use, so that changing page doesn't widen the search. Empty ones are
  // left out: page 3 with only the action "connexion" chosen gives just page=3 and
  // action=connexion.
  auto lien_page = [&](long long n) {
    std::vector<std::pair<std::string, std::string>> p = {{"page", std::to_string(n)}};
    for (auto [k, v] : {std::pair{"q", q},
                        {"utilisateur", utilisateur},
                        {"action", action},
                        {"entite", entite},
                        {"date_debut", date_debut},
                        {"date_fin", date_fin}})
      if (!v.empty()) p.emplace_back(k, v);
    return url_for("audit_view", p);
  };
  // The addresses exist only where there is a neighbouring page, so the first page has no url_prev
  // and the last no url_next.
  if (page.pagination.has_prev) pagination["url_prev"] = lien_page(page.pagination.prev_num);
  if (page.pagination.has_next) pagination["url_next"] = lien_page(page.pagination.next_num);
  // Marks the value currently filtered on. A filter value that isn't in the log matches no choice,
  // so none is marked.
  auto choix = [](json valeurs, const std::string& choisi) {
    json r = json::array();
    for (auto& v : valeurs) r.push_back({{"valeur", v}, {"choisi", v == choisi}});
    return r;
  };
  return rq.render("accounts/audit.html",
                   {{"titre", rq.t("Journal d'audit")},
                    {"entries", entries},
                    {"pagination", pagination},
                    {"q", q},
                    {"utilisateur_filtre", utilisateur},
                    {"action_filtre", action},
                    {"entite_filtre", entite},
                    {"date_debut_filtre", date_debut},
                    {"date_fin_filtre", date_fin},
                    {"utilisateurs_disponibles", choix(distinctes("username"), utilisateur)},
                    {"actions_disponibles", choix(distinctes("action"), action)},
                    {"entites_disponibles", choix(distinctes("entite"), entite)}});
}

}  // namespace

// Ties each address to its function and guards. The names in EP are the ones url_for uses in this
// code, so renaming a function means changing its links, redirects and menu entry too.
void enregistrer_routes_users(App& app) {
  auto m = app.module("routes_users");
  // Builds a new guard list at each call, so the administration routes share one rule: signed in,
  // with the administration level on the "utilisateurs" module.
  auto admin = [] {
    return std::vector<Guard>{login_required(), module_required("utilisateurs", "administration")};
  };
  m.get("/utilisateurs", EP(users_list), admin());
  m.get_post("/utilisateurs/nouveau", EP(user_new), admin());
  m.get_post("/utilisateurs/<int:user_id>/modifier", EP(user_edit), admin());
  m.post("/utilisateurs/<int:user_id>/desactiver", EP(user_toggle_actif), admin());
  m.post("/utilisateurs/<int:user_id>/supprimer", EP(user_delete), admin());
  m.post("/utilisateurs/nouveau-timesheet", EP(user_new_timesheet), admin());
  m.post("/utilisateurs/generer-comptes-timesheet-manquants", EP(users_generer_comptes_timesheet_manquants),
         admin());
  m.post("/utilisateurs/<int:user_id>/reinitialiser-mot-de-passe", EP(user_reset_password), admin());
  // Signing in is enough here, because the page shows nothing but what an earlier request set
  // aside.
  m.get("/identifiants-generes", EP(afficher_identifiants_generes), {login_required()});
  m.get("/aide", EP(aide_view), {login_required()}).ouverte_a({"employe_timesheet", "gestionnaire_stocks"});
  m.get("/audit", EP(audit_view), admin());
  ajouter_entree_menu(
      {"administration", "Utilisateurs", "users_list", "users", "utilisateurs", "administration", {}, 10});
  ajouter_entree_menu({"administration",
                       "Journal d'audit",
                       "audit_view",
                       "file-text",
                       "utilisateurs",
                       "administration",
                       {},
                       30});
  ajouter_entree_menu({"", "Aide", "aide_view", "help-circle", "", "lecture", {}, 90});
}

}  // namespace solvenar
