#include "core/idempotence.h"

#include <algorithm>
#include <map>

#include "core/compte.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/i18n.h"
#include "core/noyau_records.h"

namespace solvenar {

std::string empreinte_formulaire(const std::string& endpoint, const std::string& compte, const Params& form) {
  std::map<std::string, std::string> champs;  // sorted; the first value of each field
  // The anti-forgery token carries the second the form was drawn: the same action sent from a form
  // drawn a second later is still the same action.
  for (auto& [k, v] : form.items)
    if (k != "csrf_token") champs.emplace(k, v);
  std::string texte = endpoint + "|" + compte + "|";
  for (auto& [k, v] : champs) texte += url_encode(k) + "=" + url_encode(v) + "&";
  return crypto::hex(crypto::sha256(texte));
}

Endpoint action_unique(Endpoint ep, int fenetre) {
  Handler suivant = ep.handler;
  std::string nom = ep.nom;
  ep.handler = [suivant, nom, fenetre](Request& rq) -> Response {
    if (rq.method != "POST") return suivant(rq);
    const CompteConnecte* c = compte_connecte(rq);
    // The path names the object acted on: the same form for another period is another action.
    std::string empreinte = empreinte_formulaire(nom + " " + rq.path, c ? std::to_string(c->id) : "", rq.form);
    Horodatage limite = maintenant_utc() - std::chrono::seconds(fenetre);
    bool doublon = false;
    rq.db().base().autonome([&](db::Session& a) {
      a.execute("DELETE FROM cle_idempotence WHERE endpoint = ? AND cree_le < ?", {nom, limite});
      a.commit();
      if (a.query<CleIdempotence>().where("empreinte = ?", {empreinte}).first()) {
        doublon = true;
        return;
      }
      CleIdempotence k;
      k.empreinte = empreinte;
      k.endpoint = nom;
      if (c) k.user_id = c->id;
      try {
        a.insert(k);
        a.commit();
      } catch (const db::ErreurBase& e) {
        if (e.genre != db::ErreurBase::unicite) throw;
        a.rollback();
        doublon = true;  // a twin request committed it a moment earlier
      }
    });
    if (doublon)
      return rq.refuse("warning", rq.t("Cette opération vient déjà d'être enregistrée."),
                       url_retour(rq, url_for("dashboard")));

    auto retirer_cle = [&] {
      try {
        db::principale().autonome([&](db::Session& a) {
          a.execute("DELETE FROM cle_idempotence WHERE empreinte = ?", {empreinte});
        });
      } catch (...) {
      }
    };
    // Only a post that recorded nothing may be sent again: one that committed
    // and then failed keeps its key, or a retry would record it twice.
    long long commits_avant = rq.db().nombre_commits();
    try {
      Response r = suivant(rq);
      if (rq.db().nombre_commits() == commits_avant) retirer_cle();
      return r;
    } catch (...) {
      rq.db().rollback();
      if (rq.db().nombre_commits() == commits_avant) retirer_cle();
      throw;
    }
  };
  return ep;
}

}  // namespace solvenar
