// Administrators manage the accounts: create, edit, deactivate, delete those
// that never acted, reset a password, and make employees' self-service accounts.
#include "accounts/routes_users.h"

#include <algorithm>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "accounts/valeurs_comptes.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/email.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "core/pagination.h"
#include "core/remise.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {

bool employees_existe(db::Session& s) {
  return db::tables_existantes(s).count("employees") > 0;
}

// Accounts that acted in the application beyond signing in: they are kept.
std::set<std::int64_t> comptes_utilises(db::Session& s) {
  std::set<std::int64_t> r;
  for (auto& l :
       s.lignes("SELECT DISTINCT user_id FROM audit_log WHERE user_id IS NOT NULL AND action NOT IN "
                "('connexion', 'connexion_echouee')"))
    r.insert(l[0].en_entier());
  return r;
}

struct EmployeSansCompte {
  std::int64_t id;
  std::string prenom_nom, matricule;
  std::optional<std::string> email;
};

std::vector<EmployeSansCompte> employes_sans_compte(db::Session& s,
                                                    std::optional<std::int64_t> seul = std::nullopt) {
  std::vector<EmployeSansCompte> r;
  if (!employees_existe(s)) return r;
  std::string sql =
      "SELECT id, prenom_nom, matricule, email FROM employees WHERE id NOT IN (SELECT employee_id FROM users "
      "WHERE "
      "employee_id IS NOT NULL)";
  std::vector<db::Param> p;
  if (seul) {
    sql = "SELECT id, prenom_nom, matricule, email FROM employees WHERE id = ?";
    p.push_back(*seul);
  }
  for (auto& l : s.lignes(sql + " ORDER BY prenom_nom", p)) {
    TexteChiffre e;
    db::Conv<TexteChiffre>::depuis(e, l[3], db::chiffre());
    r.push_back({l[0].en_entier(), l[1].en_texte(), l[2].en_texte(),
                 e.vide() || e.illisible() ? std::nullopt : e.valeur()});
  }
  return r;
}

}  // namespace

// The access e-mail carries the sign-in name and a single-use link, never the password.
void envoyer_acces(const Organisation& org, const AccesTimesheet& a) {
  std::string corps =
      "Bonjour " + a.prenom_nom +
      ",\n\nUn compte vous permettant de saisir votre timesheet mensuel a été créé.\n\nIdentifiant : " +
      a.identifiant + "\nChoisissez votre mot de passe par ce lien (valable 60 minutes) : " + a.lien;
  try {
    _envoyer_email_simple(org, a.destinataire, "Votre accès Timesheet", corps);
  } catch (const std::exception& e) {
    journal::app().warn("Envoi de l'accès Timesheet à {} impossible : {}", a.destinataire, e.what());
  }
}

namespace {

std::optional<AccesTimesheet> preparer_acces(db::Session& s, const Organisation& org,
                                             const EmployeSansCompte& e, const std::string& identifiant) {
  if (!e.email || !_email_pret(org)) return std::nullopt;
  auto u = s.query<User>().where("username = ?", {identifiant}).first();
  if (!u) return std::nullopt;
  std::string jeton = creer_lien_reinitialisation(s, u->id);
  return AccesTimesheet{*e.email, e.prenom_nom, identifiant,
                        adresse_absolue(url_for("reinitialiser_mdp_par_token", {{"token", jeton}}))};
}

long long admins(db::Session& s, bool actifs_seulement, std::int64_t sauf) {
  auto q = s.query<User>().where("role = ? AND id <> ?", {"admin_validateur", sauf});
  if (actifs_seulement) q.where("actif = ?", {true});
  return q.count();
}

// ---------------------------------------------------------------- pages
Response users_list(Request& rq) {
  db::Session& s = rq.db();
  auto utilises = comptes_utilises(s);
  Horodatage maintenant = maintenant_utc();
  json users = json::array();
  for (auto& u : s.query<User>().order_by("username").all()) {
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
  json employes = json::array();
  for (auto& e : employes_sans_compte(s))
    employes.push_back({{"id", e.id}, {"prenom_nom", e.prenom_nom}, {"matricule", e.matricule}});
  return rq.render("accounts/users_list.html",
                   {{"titre", rq.t("Utilisateurs")},
                    {"users", users},
                    {"employes_sans_compte", employes},
                    {"a_employes_sans_compte", !employes.empty()},
                    {"url_nouveau", url_for("user_new")},
                    {"url_nouveau_timesheet", url_for("user_new_timesheet")},
                    {"url_generer", url_for("users_generer_comptes_timesheet_manquants")},
                    {"retour_url", url_for("users_list")}});
}

json roles_offerts(Request& rq, const std::string& choisi) {
  json r = json::array();
  for (auto& role : ROLES())
    r.push_back({{"code", role}, {"libelle", rq.t(role_libelle(role))}, {"choisi", role == choisi}});
  return r;
}

Response user_new(Request& rq) {
  if (rq.method != "POST")
    return rq.render("accounts/user_form.html", {{"titre", rq.t("Nouvel utilisateur")},
                                                 {"nouveau", true},
                                                 {"roles", roles_offerts(rq, "lecture_seule")},
                                                 {"url_action", url_for("user_new")}});
  db::Session& s = rq.db();
  std::string username = rogner(rq.form.get("username")), nom = rogner(rq.form.get("nom_complet")),
              role = rogner(rq.form.get("role")), password = rq.form.get("password"),
              email = rogner(rq.form.get("email"));
  if (username.empty() || nom.empty() || role.empty() || password.empty())
    return rq.refuse("danger", rq.t("Identifiant, nom complet, rôle et mot de passe sont obligatoires."),
                     url_for("user_new"));
  if (s.query<User>().where("username = ?", {username}).count())
    return rq.refuse("danger", rq.t("Cet identifiant existe déjà."), url_for("user_new"));
  if (!role_connu(role)) return rq.refuse("danger", rq.t("Rôle inconnu."), url_for("user_new"));
  // Only an administrator hands out the two roles that see everything.
  if ((role == "admin_validateur" || role == "super_view") && compte_connecte(rq)->role != "admin_validateur")
    return rq.refuse("danger", rq.t("Seul un Administrateur / Validateur peut attribuer ce rôle."),
                     url_for("user_new"));
  User u;
  u.username = username;
  u.nom_complet = nom;
  u.role = role;
  if (!email.empty()) u.email = email;
  u.doit_changer_mdp = true;
  u.set_password(password);
  u.renouveler_jeton_session();
  s.insert(u);
  log_action(rq, "creation_utilisateur", "user", username);
  s.commit();
  rq.flash("success", rq.t("Utilisateur créé."));
  return redirect(url_for("users_list"));
}

Response user_edit(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  const CompteConnecte* moi = compte_connecte(rq);
  std::string ici = url_for("user_edit", {{"user_id", std::to_string(user_id)}});
  if (rq.method != "POST")
    return rq.render("accounts/user_form.html", {{"titre", rq.t("Modifier l'utilisateur")},
                                                 {"user",
                                                  {{"id", u->id},
                                                   {"username", u->username},
                                                   {"nom_complet", u->nom_complet},
                                                   {"email", u->email.value_or("")}}},
                                                 {"role_modifiable", u->role != "employe_timesheet"},
                                                 {"roles", roles_offerts(rq, u->role)},
                                                 {"url_action", ici}});
  std::string username = rogner(rq.form.get("username"));
  if (username.empty()) return rq.refuse("danger", rq.t("L'identifiant ne peut pas être vide."), ici);
  if (s.query<User>().where("username = ? AND id <> ?", {username, user_id}).count())
    return rq.refuse("danger", rq.t("Cet identifiant est déjà utilisé par un autre compte."), ici);
  std::string avant = "Avant : " + u->username + " / " + u->role;
  std::string role = u->role;
  if (u->role != "employe_timesheet" && rq.form.has("role")) {
    role = rogner(rq.form.get("role"));
    if (!role_connu(role)) return rq.refuse("danger", rq.t("Rôle inconnu."), ici);
  }
  if (role != u->role) {
    if (u->id == moi->id)
      return rq.refuse("danger", rq.t("Vous ne pouvez pas modifier votre propre rôle."), ici);
    bool sensible = [](const std::string& r) { return r == "admin_validateur" || r == "super_view"; }(role) ||
                    u->role == "admin_validateur" || u->role == "super_view";
    if (sensible && moi->role != "admin_validateur")
      return rq.refuse("danger", rq.t("Seul un Administrateur / Validateur peut attribuer ce rôle."), ici);
    if (u->role == "admin_validateur" && u->actif && admins(s, true, u->id) == 0)
      return rq.refuse("danger",
                       rq.t("Impossible de retirer son rôle au dernier compte Admin/Validateur actif."), ici);
  } else if ((u->role == "admin_validateur" || u->role == "super_view") && moi->role != "admin_validateur") {
    return rq.refuse("danger", rq.t("Seul un Administrateur / Validateur peut modifier ce compte."), ici);
  }
  u->username = username;
  u->nom_complet = rogner(rq.form.get("nom_complet"));
  std::string email = rogner(rq.form.get("email"));
  u->email = email.empty() ? std::nullopt : std::optional<std::string>(email);
  u->role = role;
  s.update(*u);
  log_action(rq, "modification_utilisateur", "user", u->username, avant);
  s.commit();
  rq.flash("success", rq.t("Utilisateur modifié."));
  return redirect(url_for("users_list"));
}

Response user_toggle_actif(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  const CompteConnecte* moi = compte_connecte(rq);
  std::string liste = url_for("users_list");
  if (u->id == moi->id)
    return rq.refuse("danger", rq.t("Vous ne pouvez pas désactiver votre propre compte."), liste);
  if (u->actif && u->role == "admin_validateur" && admins(s, true, u->id) == 0)
    return rq.refuse("danger", rq.t("Impossible de désactiver le dernier compte Admin/Validateur actif."),
                     liste);
  if ((u->role == "admin_validateur" || u->role == "super_view") && moi->role != "admin_validateur")
    return rq.refuse("danger", rq.t("Seul un Administrateur / Validateur peut modifier ce compte."), liste);
  u->actif = !u->actif;
  u->renouveler_jeton_session();  // open sessions of the account end
  s.update(*u);
  log_action(rq, u->actif ? "reactivation_utilisateur" : "desactivation_utilisateur", "user", u->username);
  s.commit();
  rq.flash("success",
           remplir(rq.t("Compte {username} {statut}."),
                   {{"username", u->username}, {"statut", rq.t(u->actif ? "réactivé" : "désactivé")}}));
  return redirect(liste);
}

Response user_delete(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  const CompteConnecte* moi = compte_connecte(rq);
  std::string liste = url_for("users_list");
  if (u->id == moi->id)
    return rq.refuse("danger", rq.t("Vous ne pouvez pas supprimer votre propre compte."), liste);
  if (u->role == "admin_validateur" && admins(s, false, u->id) == 0)
    return rq.refuse("danger", rq.t("Impossible de supprimer le dernier compte Admin/Validateur."), liste);
  // The deleted account must leave an administrator who can still sign in.
  if (u->role == "admin_validateur" && u->actif && admins(s, true, u->id) == 0)
    return rq.refuse("danger", rq.t("Impossible de supprimer le dernier compte Admin/Validateur actif."),
                     liste);
  if ((u->role == "admin_validateur" || u->role == "super_view") && moi->role != "admin_validateur")
    return rq.refuse("danger", rq.t("Seul un Administrateur / Validateur peut modifier ce compte."), liste);
  if (comptes_utilises(s).count(u->id))
    return rq.refuse("danger",
                     remplir(rq.t("Impossible de supprimer {username} : ce compte a déjà effectué des "
                                  "actions dans l'application "
                                  "(voir Journal d'audit). Désactivez-le plutôt (bouton \"Désactiver\") pour "
                                  "lui couper l'accès sans "
                                  "perdre la traçabilité."),
                             {{"username", u->username}}),
                     liste);
  log_action(rq, "suppression_utilisateur", "user", u->username);
  // Its sign-in rows stay readable under the name; nothing else points at it.
  s.execute("UPDATE audit_log SET user_id = NULL WHERE user_id = ?", {u->id});
  s.execute("DELETE FROM password_reset_tokens WHERE user_id = ?", {u->id});
  s.execute("DELETE FROM cle_idempotence WHERE user_id = ?", {u->id});
  for (const char* c : {"chef_securite_user_id", "autorite_finale_user_id", "responsable_formation_user_id"})
    s.execute(std::string("UPDATE organisation SET ") + c + " = NULL WHERE " + c + " = ?", {u->id});
  s.remove(*u);
  s.commit();
  rq.flash("success", remplir(rq.t("Compte {username} supprimé."), {{"username", u->username}}));
  return redirect(liste);
}

Response user_new_timesheet(Request& rq) {
  db::Session& s = rq.db();
  std::string retour = rq.form.get("retour_url");
  if (!chemin_du_site(retour)) retour = url_for("users_list");
  std::optional<EmployeSansCompte> emp;
  std::string id_texte = rq.form.get("employee_id");
  if (!id_texte.empty() && std::all_of(id_texte.begin(), id_texte.end(), ::isdigit) && id_texte.size() < 18 &&
      employees_existe(s)) {
    auto l = employes_sans_compte(s, std::stoll(id_texte));
    if (!l.empty()) emp = l[0];
  }
  if (!emp) return rq.refuse("danger", rq.t("Veuillez sélectionner un employé."), retour);
  auto cree = _creer_compte_timesheet(s, emp->id, emp->prenom_nom, emp->matricule);
  if (!cree) {
    s.rollback();
    return rq.refuse("warning",
                     remplir(rq.t("{nom} possède déjà un compte Timesheet."), {{"nom", emp->prenom_nom}}),
                     retour);
  }
  log_action(rq, "creation_utilisateur", "user", cree->first, "Compte Timesheet pour " + emp->prenom_nom);
  Organisation org = Organisation::get(s);
  auto acces = preparer_acces(s, org, *emp, cree->first);
  s.commit();
  deposer_remise(
      rq, "identifiants_generes",
      {{"titre", remplir(rq.t("Compte Timesheet créé pour {nom}"), {{"nom", emp->prenom_nom}})},
       {"identifiant", cree->first},
       {"mot_de_passe", cree->second},
       {"contexte", rq.t("Communiquez cet identifiant et ce mot de passe à l'employé. Un changement sera "
                         "exigé à la première connexion.")},
       {"retour_url", retour}});
  rq.flash("success", remplir(rq.t("Compte Timesheet créé pour {nom}."), {{"nom", emp->prenom_nom}}));
  if (acces) envoyer_acces(org, *acces);
  return redirect(url_for("afficher_identifiants_generes"));
}

Response users_generer_comptes_timesheet_manquants(Request& rq) {
  db::Session& s = rq.db();
  auto employes = employes_sans_compte(s);
  if (employes.empty())
    return rq.refuse("success", rq.t("Tous les employés possèdent déjà un compte Timesheet."),
                     url_for("users_list"));
  Organisation org = Organisation::get(s);
  json liste = json::array();
  std::vector<AccesTimesheet> acces;
  for (auto& e : employes) {
    auto cree = _creer_compte_timesheet(s, e.id, e.prenom_nom, e.matricule);
    if (!cree) continue;
    liste.push_back({{"prenom_nom", e.prenom_nom},
                     {"matricule", e.matricule},
                     {"identifiant", cree->first},
                     {"mot_de_passe", cree->second}});
    if (auto a = preparer_acces(s, org, e, cree->first)) acces.push_back(*a);
  }
  std::string n = std::to_string(liste.size());
  log_action(rq, "creation_utilisateur_masse", "user", "",
             n + " comptes Timesheet générés depuis l'onglet Utilisateurs");
  s.commit();
  for (auto& a : acces) envoyer_acces(org, a);
  deposer_remise(
      rq, "identifiants_generes_masse",
      {{"identifiants_generes_masse", liste},
       {"identifiants_generes_masse_titre", remplir(rq.t("{n} compte(s) Timesheet créé(s)"), {{"n", n}})},
       {"identifiants_generes_masse_retour", "users_list"}});
  rq.flash("success", remplir(rq.t("{n} compte(s) Timesheet généré(s)."), {{"n", n}}));
  return redirect(url_for("employees_import_resultat"));
}

Response user_reset_password(Request& rq, std::int64_t user_id) {
  db::Session& s = rq.db();
  auto u = s.find<User>(user_id);
  if (!u) return not_found();
  // A reset ends the account's sessions and forces a change from a password
  // only shown on the next page: done on oneself, it would lock the account out.
  if (u->id == compte_connecte(rq)->id)
    return rq.refuse("danger", rq.t("Vous ne pouvez pas réinitialiser votre propre mot de passe ici."),
                     url_for("users_list"));
  if ((u->role == "admin_validateur" || u->role == "super_view") &&
      compte_connecte(rq)->role != "admin_validateur")
    return rq.refuse("danger", rq.t("Seul un Administrateur / Validateur peut modifier ce compte."),
                     url_for("users_list"));
  std::string mdp = mot_de_passe_temporaire();
  u->set_password(mdp);
  u->doit_changer_mdp = true;
  u->tentatives_echouees = 0;
  u->verrouille_jusqu_a.reset();
  u->renouveler_jeton_session();
  s.update(*u);
  s.execute("UPDATE password_reset_tokens SET utilise_le = ? WHERE user_id = ? AND utilise_le IS NULL",
            {maintenant_utc(), u->id});
  log_action(rq, "reinitialisation_mot_de_passe", "user", u->username);
  s.commit();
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
  auto r = retirer_remise(rq, "identifiants_generes");
  if (!r)
    return rq.refuse("warning", rq.t("Aucun identifiant à afficher (page déjà consultée ou expirée)."),
                     url_for("dashboard"));
  json vue = *r;
  vue["titre_page"] = vue["titre"];
  return rq.render("accounts/identifiants_generes.html", vue);
}

Response aide_view(Request& rq) {
  return rq.render("accounts/aide.html", {{"titre", rq.t("Aide")}});
}

// ---------------------------------------------------------------- audit log
Response audit_view(Request& rq) {
  db::Session& s = rq.db();
  auto arg = [&](const char* n) { return rogner(rq.args.get(n)); };
  std::string q = arg("q"), utilisateur = arg("utilisateur"), action = arg("action"), entite = arg("entite"),
              date_debut = arg("date_debut"), date_fin = arg("date_fin");
  auto distinctes = [&](const char* col) {
    json r = json::array();
    for (auto& l : s.lignes(std::string("SELECT DISTINCT ") + col + " FROM audit_log WHERE " + col +
                            " IS NOT NULL AND " + col + " <> '' ORDER BY " + col))
      r.push_back(l[0].en_texte());
    return r;
  };
  auto requete = s.query<AuditLog>();
  if (!utilisateur.empty()) requete.where("username = ?", {utilisateur});
  if (!action.empty()) requete.where("action = ?", {action});
  if (!entite.empty()) requete.where("entite = ?", {entite});
  if (auto d = lire_date_iso(date_debut))
    requete.where("horodatage >= ?", {Horodatage(std::chrono::sys_days(*d))});
  if (auto d = lire_date_iso(date_fin))
    requete.where("horodatage < ?", {Horodatage(std::chrono::sys_days(*d) + std::chrono::days(1))});
  if (!q.empty()) {
    std::string motif = "%" + q + "%";
    requete.where(
        "LOWER(username) LIKE LOWER(?) OR LOWER(action) LIKE LOWER(?) OR LOWER(entite) LIKE LOWER(?) OR "
        "LOWER(entite_id) LIKE LOWER(?) OR LOWER(details) LIKE LOWER(?)",
        {motif, motif, motif, motif, motif});
  }
  auto page = paginer(requete.order_by("horodatage DESC, id DESC"), rq.args);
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
  if (page.pagination.has_prev) pagination["url_prev"] = lien_page(page.pagination.prev_num);
  if (page.pagination.has_next) pagination["url_next"] = lien_page(page.pagination.next_num);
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

void enregistrer_routes_users(App& app) {
  auto m = app.module("routes_users");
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
  m.get("/identifiants-generes", EP(afficher_identifiants_generes), {login_required()});
  m.get("/aide", EP(aide_view), {login_required()}).ouverte_a({"employe_timesheet", "gestionnaire_stocks"});
  m.get("/audit", EP(audit_view), admin());
  ajouter_entree_menu(
      {"Utilisateurs", "users_list", "users", "utilisateurs", "administration", {}, rangs::menu::users_list});
  ajouter_entree_menu({"Journal d'audit",
                       "audit_view",
                       "file-text",
                       "utilisateurs",
                       "administration",
                       {},
                       rangs::menu::audit_view});
  ajouter_entree_menu({"Aide", "aide_view", "help-circle", "", "lecture", {}, rangs::menu::aide_view});
}

}  // namespace solvenar
