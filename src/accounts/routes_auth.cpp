// Sign-in with a counter of failures and a temporary lock, sign-out, password
// change, reset by an e-mailed single-use link, and the scanned signature.
#include "accounts/routes_auth.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/email.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "core/stockage.h"

namespace solvenar {

namespace {
constexpr int ECHECS_AVANT_VERROU = 5;
constexpr int MINUTES_VERROU = 15;
constexpr std::size_t LONGUEUR_MIN_MDP = 10;
constexpr int VALIDITE_RESET_MINUTES = 60;
constexpr int MAX_DEMANDES_RESET = 3;
constexpr int FENETRE_RESET_MINUTES = 15;

Response deja_connecte(Request&) {
  return redirect(url_for("dashboard"));
}

// Marks every other unused link of the account used: a changed password ends them.
void epuiser_liens(db::Session& s, std::int64_t user_id, std::optional<std::int64_t> sauf = std::nullopt) {
  if (sauf)
    s.execute(
        "UPDATE password_reset_tokens SET utilise_le = ? WHERE user_id = ? AND utilise_le IS NULL AND id <> "
        "?",
        {maintenant_utc(), user_id, *sauf});
  else
    s.execute("UPDATE password_reset_tokens SET utilise_le = ? WHERE user_id = ? AND utilise_le IS NULL",
              {maintenant_utc(), user_id});
}

// ---------------------------------------------------------------- sign-in
// The failures of names no account holds, counted and locked as an account's are,
// so that the answers never tell a known name from an unknown one. Kept in memory,
// bounded: the oldest name goes first.
class EchecsSansCompte {
 public:
  // The end of the name's lock, when it runs at `maintenant`.
  std::optional<Horodatage> verrou(const std::string& nom, Horodatage maintenant) {
    std::lock_guard<std::mutex> garde(m_);
    auto it = par_nom_.find(nom);
    if (it == par_nom_.end() || !it->second.verrou || *it->second.verrou <= maintenant) return std::nullopt;
    return it->second.verrou;
  }
  void echec(const std::string& nom, Horodatage maintenant) {
    std::lock_guard<std::mutex> garde(m_);
    auto it = par_nom_.find(nom);
    if (it == par_nom_.end()) {
      if (par_nom_.size() >= MAX_NOMS) {
        auto plus_ancien = std::min_element(par_nom_.begin(), par_nom_.end(), [](const auto& a, const auto& b) {
          return a.second.dernier < b.second.dernier;
        });
        par_nom_.erase(plus_ancien);
      }
      it = par_nom_.emplace(nom, Etat{}).first;
    }
    it->second.dernier = maintenant;
    if (++it->second.echecs >= ECHECS_AVANT_VERROU) it->second.verrou = maintenant + std::chrono::minutes(MINUTES_VERROU);
  }

 private:
  static constexpr std::size_t MAX_NOMS = 10000;
  struct Etat {
    long long echecs = 0;
    std::optional<Horodatage> verrou;
    Horodatage dernier{};
  };
  std::mutex m_;
  std::map<std::string, Etat> par_nom_;
};
EchecsSansCompte& echecs_sans_compte() {
  static EchecsSansCompte e;
  return e;
}

Response login(Request& rq) {
  if (compte_connecte(rq)) return deja_connecte(rq);
  if (rq.method != "POST") return rq.render("accounts/login.html", json::object());
  db::Session& s = rq.db();
  std::string username = rogner(rq.form.get("username"));
  std::string password = rq.form.get("password");
  Horodatage maintenant = maintenant_utc();
  auto u = s.query<User>().where("username = ?", {username}).first();

  std::optional<Horodatage> verrou;
  if (u && u->verrouille_jusqu_a && *u->verrouille_jusqu_a > maintenant) verrou = u->verrouille_jusqu_a;
  if (!u) verrou = echecs_sans_compte().verrou(username, maintenant);
  if (verrou) {
    auto reste = std::chrono::duration_cast<std::chrono::seconds>(*verrou - maintenant).count();
    long long minutes = std::max<long long>(1, reste / 60 + 1);
    rq.flash("danger", remplir(rq.t("Compte temporairement verrouillé suite à plusieurs échecs de connexion. "
                                    "Réessayez dans environ {minutes} minute(s)."),
                               {{"minutes", std::to_string(minutes)}}));
    return rq.render("accounts/login.html", {{"username", username}});
  }

  // Every name costs one password check, known or not, active or not.
  bool mot_de_passe_juste = u ? u->check_password(password) : verifier_sans_compte(password);
  if (u && u->actif && mot_de_passe_juste) {
    u->tentatives_echouees = 0;
    u->verrouille_jusqu_a.reset();
    if (!u->jeton_session) u->renouveler_jeton_session();
    s.update(*u);
    connecter(rq, *u);
    CompteConnecte& c = rq.ext<CompteConnecte>();
    c.id = u->id;
    c.username = u->username;
    c.role = u->role;
    log_action(rq, "connexion", "user", std::to_string(u->id));
    s.commit();
    lancer_apres_connexion();
    return redirect(url_for("dashboard"));
  }

  if (u) {
    // The count and the lock in one statement: two failures at once both count.
    auto n = s.scalaire(
        "UPDATE users SET tentatives_echouees = COALESCE(tentatives_echouees, 0) + 1, verrouille_jusqu_a = "
        "CASE "
        "WHEN COALESCE(tentatives_echouees, 0) + 1 >= ? THEN ? ELSE verrouille_jusqu_a END WHERE id = ? "
        "RETURNING tentatives_echouees",
        {ECHECS_AVANT_VERROU, maintenant + std::chrono::minutes(MINUTES_VERROU), u->id});
    long long compte = n ? n->en_entier() : 1;
    std::string details = "Tentative " + std::to_string(compte) + " sur le compte " + u->username;
    if (compte >= ECHECS_AVANT_VERROU) details += " — compte verrouillé 15 minutes";
    log_action(rq, "connexion_echouee", "user", std::to_string(u->id), details);
  } else {
    echecs_sans_compte().echec(username, maintenant);
    log_action(rq, "connexion_echouee", "user", username.empty() ? "(vide)" : username,
               "Identifiant inconnu");
  }
  s.commit();
  rq.flash("danger", rq.t("Identifiant ou mot de passe incorrect."));
  return rq.render("accounts/login.html", {{"username", username}});
}

Response logout(Request& rq) {
  if (const CompteConnecte* c = compte_connecte(rq)) {
    log_action(rq, "deconnexion", "user", std::to_string(c->id));
    terminer_session(rq);
    rq.db().commit();
  }
  deconnecter(rq);
  return redirect(url_for("login"));
}

// ---------------------------------------------------------------- password change and signature
json vue_changer_mdp(Request& rq) {
  auto u = rq.db().find<User>(compte_connecte(rq)->id);
  return {{"titre", rq.t("Changer le mot de passe")},
          {"a_signature", u && u->signature_filename.has_value()},
          {"url_signature", url_for("ma_signature_upload")},
          {"url_signature_retirer", url_for("ma_signature_retirer")}};
}

Response changer_mdp(Request& rq) {
  if (rq.method != "POST") return rq.render("accounts/changer_mdp.html", vue_changer_mdp(rq));
  db::Session& s = rq.db();
  auto u = s.find<User>(compte_connecte(rq)->id);
  if (!u) return not_found();
  std::string actuel = rq.form.get("actuel"), nouveau = rq.form.get("nouveau"),
              confirmation = rq.form.get("confirmation");
  const char* erreur = nullptr;
  if (!u->check_password(actuel))
    erreur = "Mot de passe actuel incorrect.";
  else if (nombre_caracteres(nouveau) < LONGUEUR_MIN_MDP)
    erreur = "Le nouveau mot de passe doit contenir au moins 10 caractères.";
  else if (nouveau != confirmation)
    erreur = "La confirmation ne correspond pas.";
  if (erreur) {
    rq.flash("danger", rq.t(erreur));
    return rq.render("accounts/changer_mdp.html", vue_changer_mdp(rq));
  }
  u->set_password(nouveau);
  u->doit_changer_mdp = false;
  // Other sessions of the account end; this one goes on with the new token.
  u->renouveler_jeton_session();
  s.update(*u);
  epuiser_liens(s, u->id);
  log_action(rq, "changement_mdp", "user", std::to_string(u->id));
  s.commit();
  rq.session.set("_jeton", *u->jeton_session);
  rq.flash("success", rq.t("Mot de passe modifié."));
  return redirect(url_for("dashboard"));
}

Response ma_signature_upload(Request& rq) {
  auto retour = [&](const char* categorie, const char* message) {
    return rq.refuse(categorie, rq.t(message), url_for("changer_mdp"));
  };
  const UploadedFile* f = rq.file("signature");
  if (!f || f->nom_fichier.empty()) return retour("danger", "Aucun fichier sélectionné.");
  std::string ext;
  if (auto p = f->nom_fichier.rfind('.'); p != std::string::npos) ext = f->nom_fichier.substr(p);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg")
    return retour("danger", "Format de signature non supporté : utilisez un fichier PNG ou JPG.");
  if (!image_valide(f->contenu))
    return retour("danger", "Le fichier envoyé n'est pas une image valide (PNG/JPG).");
  db::Session& s = rq.db();
  auto u = s.find<User>(compte_connecte(rq)->id);
  if (!u) return not_found();
  std::string nom = "signature_user_" + std::to_string(u->id) + ext;
  sauvegarder_upload("uploads", nom, f->contenu);
  u->signature_filename = nom;
  s.update(*u);
  log_action(rq, "maj_signature", "user", u->username);
  s.commit();
  return retour(
      "success",
      "Signature enregistrée — elle apparaîtra automatiquement sur les prochains ordres de mission que "
      "vous approuvez.");
}

Response ma_signature_retirer(Request& rq) {
  db::Session& s = rq.db();
  auto u = s.find<User>(compte_connecte(rq)->id);
  if (!u) return not_found();
  u->signature_filename.reset();
  s.update(*u);
  log_action(rq, "suppression_signature", "user", u->username);
  s.commit();
  return rq.refuse("success", rq.t("Signature retirée."), url_for("changer_mdp"));
}

// ---------------------------------------------------------------- forgotten password
Response mot_de_passe_oublie(Request& rq) {
  if (compte_connecte(rq)) return deja_connecte(rq);
  if (rq.method != "POST") return rq.render("accounts/mot_de_passe_oublie.html", json::object());
  std::string identifiant = rogner(rq.form.get("identifiant"));
  if (!identifiant.empty()) {
    db::Session& s = rq.db();
    auto u =
        s.query<User>().where("username = ? OR email = ?", {identifiant, identifiant}).order_by("id").first();
    Organisation org = Organisation::get(s);
    if (u && u->actif && _email_pret(org)) {
      auto adresse = _email_utilisateur(s, *u);
      auto recentes = s.query<PasswordResetToken>()
                          .where("user_id = ? AND cree_le >= ?",
                                 {u->id, maintenant_utc() - std::chrono::minutes(FENETRE_RESET_MINUTES)})
                          .count();
      if (adresse && recentes < MAX_DEMANDES_RESET) {
        std::string jeton = creer_lien_reinitialisation(s, u->id);
        log_action(rq, "demande_reinitialisation_mdp", "user", u->username);
        s.commit();
        std::string lien = adresse_absolue(url_for("reinitialiser_mdp_par_token", {{"token", jeton}}));
        std::string corps =
            "Bonjour " + u->nom_complet + ",\n\n" +
            "Une demande de réinitialisation de mot de passe a été effectuée pour le compte « " +
            u->username + " ».\n\n" + "Cliquez sur ce lien pour choisir un nouveau mot de passe (valable " +
            std::to_string(VALIDITE_RESET_MINUTES) + " minutes) :\n" + lien + "\n\n" +
            "Si vous n'êtes pas à l'origine de cette demande, ignorez cet email : votre mot de passe "
            "actuel reste inchangé.";
        try {
          _envoyer_email_simple(org, *adresse, "Réinitialisation de votre mot de passe Solvenar", corps);
        } catch (const std::exception& e) {
          journal::app().error(
              "Echec d'envoi de l'email de reinitialisation de mot de passe (user={}, adresse={}) : {}",
              u->username, *adresse, e.what());
        }
      }
    }
  }
  rq.flash("success",
           rq.t("Si un compte actif correspondant existe et dispose d'une adresse email, un lien de "
                "réinitialisation vient de lui être envoyé (valable 60 minutes). Contactez votre "
                "administrateur si vous ne recevez rien."));
  return redirect(url_for("login"));
}

Response reinitialiser_mdp_par_token(Request& rq, std::string token) {
  if (compte_connecte(rq)) return deja_connecte(rq);
  db::Session& s = rq.db();
  auto lien = s.query<PasswordResetToken>()
                  .where("token = ? AND utilise_le IS NULL AND expire_le > ?",
                         {crypto::hex(crypto::sha256(token)), maintenant_utc()})
                  .first();
  std::optional<User> u = lien ? s.find<User>(lien->user_id) : std::nullopt;
  if (!lien || !u)
    return rq.refuse(
        "danger", rq.t("Ce lien de réinitialisation est invalide ou a expiré. Faites une nouvelle demande."),
        url_for("mot_de_passe_oublie"));
  json vue = {{"token", token}, {"url_action", url_for("reinitialiser_mdp_par_token", {{"token", token}})}};
  if (rq.method != "POST") return rq.render("accounts/reinitialiser_mdp_token.html", vue);
  std::string nouveau = rq.form.get("nouveau"), confirmation = rq.form.get("confirmation");
  const char* erreur = nullptr;
  if (nombre_caracteres(nouveau) < LONGUEUR_MIN_MDP)
    erreur = "Le nouveau mot de passe doit contenir au moins 10 caractères.";
  else if (nouveau != confirmation)
    erreur = "La confirmation ne correspond pas.";
  if (erreur) {
    rq.flash("danger", rq.t(erreur));
    return rq.render("accounts/reinitialiser_mdp_token.html", vue);
  }
  u->set_password(nouveau);
  u->doit_changer_mdp = false;
  u->tentatives_echouees = 0;
  u->verrouille_jusqu_a.reset();
  u->renouveler_jeton_session();
  s.update(*u);
  lien->utilise_le = maintenant_utc();
  s.update(*lien);
  epuiser_liens(s, u->id, lien->id);
  log_action(rq, "reinitialisation_mdp_par_lien", "user", u->username);
  s.commit();
  rq.flash("success", rq.t("Mot de passe mis à jour. Vous pouvez maintenant vous connecter."));
  return redirect(url_for("login"));
}

}  // namespace

void enregistrer_routes_auth(App& app) {
  auto m = app.module("routes_auth");
  m.get_post("/login", EP(login));
  m.get("/logout", EP(logout), {login_required()}).ouverte_a({"employe_timesheet", "gestionnaire_stocks"});
  m.get_post("/changer-mdp", EP(changer_mdp), {login_required()})
      .ouverte_a({"employe_timesheet", "gestionnaire_stocks"});
  m.post("/ma-signature", EP(ma_signature_upload), {login_required()});
  m.post("/ma-signature/retirer", EP(ma_signature_retirer), {login_required()});
  m.get_post("/mot-de-passe-oublie", EP(mot_de_passe_oublie));
  m.get_post("/reinitialiser-mdp/<token>", EP(reinitialiser_mdp_par_token));
}

}  // namespace solvenar
