#include "accounts/comptes.h"

#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>
#include <unistr.h>

#include <cstdlib>
#include <sstream>

#include "accounts/comptes_records.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/stockage.h"

namespace solvenar {

std::string _normaliser_login(const std::string& texte) {
  std::size_t n = 0;
  uint8_t* nfkd =
      u8_normalize(UNINORM_NFKD, reinterpret_cast<const uint8_t*>(texte.data()), texte.size(), nullptr, &n);
  if (!nfkd) return "";
  std::string r;
  const uint8_t* p = nfkd;
  const uint8_t* fin = nfkd + n;
  while (p < fin) {
    ucs4_t c;
    int l = u8_mbtouc(&c, p, static_cast<std::size_t>(fin - p));
    p += l > 0 ? l : 1;
    if (uc_combining_class(c) != 0) continue;  // accents
    c = uc_tolower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') r.push_back(static_cast<char>(c));
  }
  std::free(nfkd);
  return r;
}

std::string _generer_login_timesheet(const std::string& prenom_nom, const std::string& matricule) {
  std::istringstream in(prenom_nom);
  std::vector<std::string> mots;
  for (std::string m; in >> m;) mots.push_back(m);
  std::string r;
  if (mots.size() >= 2) {
    std::string prenom = _normaliser_login(mots[0]);
    std::string nom;
    for (std::size_t i = 1; i < mots.size(); ++i) nom += mots[i];
    nom = _normaliser_login(nom);
    r = (prenom.empty() || nom.empty()) ? _normaliser_login(prenom_nom) : prenom.substr(0, 1) + "." + nom;
  } else if (mots.size() == 1) {
    r = _normaliser_login(mots[0]);
  }
  return r.empty() ? "emp" + matricule : r;
}

std::string _resoudre_login_disponible(db::Session& s, const std::string& base,
                                       std::optional<std::int64_t> exclure) {
  for (int i = 1;; ++i) {
    std::string nom = i == 1 ? base : base + "-" + std::to_string(i);
    auto q = s.query<User>().where("username = ?", {nom});
    if (exclure) q.where("id <> ?", {*exclure});
    if (q.count() == 0) return nom;
  }
}

std::string mot_de_passe_temporaire() {
  return crypto::base64url(crypto::octets_aleatoires(9));
}

MotDePassePrepare preparer_mot_de_passe_temporaire() {
  MotDePassePrepare m;
  m.clair = mot_de_passe_temporaire();
  m.hache = hacher_mot_de_passe(m.clair);
  return m;
}

std::optional<std::pair<std::string, std::string>> _creer_compte_timesheet(
    db::Session& s, std::int64_t employee_id, const std::string& prenom_nom, const std::string& matricule,
    const std::optional<MotDePassePrepare>& prepare) {
  if (s.query<User>().where("employee_id = ?", {employee_id}).count() > 0) return std::nullopt;
  User u;
  u.username = _resoudre_login_disponible(s, _generer_login_timesheet(prenom_nom, matricule));
  u.nom_complet = prenom_nom;
  u.role = "employe_timesheet";
  u.employee_id = employee_id;
  u.doit_changer_mdp = true;
  MotDePassePrepare mdp = prepare ? *prepare : preparer_mot_de_passe_temporaire();
  u.set_password_hash(mdp.hache);
  u.renouveler_jeton_session();
  s.insert(u);
  return std::pair{u.username, mdp.clair};
}

std::optional<std::string> _email_utilisateur(db::Session& s, const User& u) {
  if (u.email && !u.email->empty()) return u.email;
  if (!u.employee_id) return std::nullopt;
  return _email_employe(s, *u.employee_id);
}

std::optional<std::string> _email_employe(db::Session& s, std::int64_t employee_id) {
  // The employee's address is an encrypted column: read it through the record layer.
  auto l = s.lignes("SELECT email FROM employees WHERE id = ?", {employee_id});
  if (l.empty() || l[0][0].est_nul()) return std::nullopt;
  TexteChiffre e;
  db::Conv<TexteChiffre>::depuis(e, l[0][0], db::chiffre());
  if (e.vide() || e.illisible()) return std::nullopt;
  return e.valeur();
}

std::string creer_lien_reinitialisation(db::Session& s, std::int64_t user_id) {
  std::string jeton = crypto::base64url(crypto::octets_aleatoires(32));
  PasswordResetToken t;
  t.user_id = user_id;
  t.token = crypto::hex(crypto::sha256(jeton));
  t.cree_le = maintenant_utc();
  t.expire_le = t.cree_le + std::chrono::minutes(60);
  s.insert(t);
  return jeton;
}

std::string adresse_absolue(const std::string& chemin) {
  std::string base = config().url_publique;
  if (base.empty()) base = "http://127.0.0.1:" + std::to_string(config().port_ecoute);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + chemin;
}

std::optional<std::string> _signature_bytes(const User* user) {
  if (!user || !user->signature_filename || user->signature_filename->empty()) return std::nullopt;
  if (!nom_de_stockage_valide(*user->signature_filename)) return std::nullopt;
  return lire_upload("uploads", *user->signature_filename);
}

}  // namespace solvenar
