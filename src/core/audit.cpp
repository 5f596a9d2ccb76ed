/*
 * Writes audit rows and works out the text of their details. An edit takes a snapshot with
 * instantane_champs before changing the object, then passes it to diff_champs, whose result can
 * serve as the details of log_action. The row goes in through the caller's session, so it shares
 * the fate of that transaction.
 */
#include "core/audit.h"

#include "core/compte.h"
#include "core/http.h"
#include "core/noyau_records.h"

namespace solvenar {

void log_action(db::Session& s, const std::string& action, const std::string& entite,
                const std::string& entite_id, const std::string& details) {
  AuditLog a;
  a.username = "console";
  if (Request* rq = requete_courante()) {
    if (const CompteConnecte* c = compte_connecte(*rq)) {
      a.user_id = c->id;
      a.username = c->username;
    }
    if (!rq->client_ip.empty()) a.ip_adresse = tronquer_caracteres(rq->client_ip, 45);
  }
  // Length-limited columns are cut rather than failing the whole action.
  a.username = tronquer_caracteres(a.username, 80);
  a.action = tronquer_caracteres(action, 80);
  a.entite = tronquer_caracteres(entite, 80);
  a.entite_id = tronquer_caracteres(entite_id, 40);
  a.details = details;
  s.insert(a);
}

void log_action(Request& rq, const std::string& action, const std::string& entite,
                const std::string& entite_id, const std::string& details) {
  log_action(rq.db(), action, entite, entite_id, details);
}

// An attribute without a column is left out of the snapshot; diff_champs then reads it as an empty
// value on both sides.
Instantane instantane_champs(const db::Table& t, const void* objet, const ChampsSuivis& champs) {
  Instantane r;
  for (auto& [attribut, libelle] : champs)
    if (const db::Colonne* c = t.colonne(attribut)) r[attribut] = c->valeur(objet);
  return r;
}

std::string diff_champs(const Instantane& avant, const db::Table& t, const void* objet,
                        const ChampsSuivis& champs) {
  std::string r;
  for (auto& [attribut, libelle] : champs) {
    const db::Colonne* c = t.colonne(attribut);
    db::Valeur apres = c ? c->valeur(objet) : db::Valeur{};
    auto it = avant.find(attribut);
    db::Valeur ancien = it == avant.end() ? db::Valeur{} : it->second;
    // Unchanged fields are skipped before the separator is added, so " ; " stands only between two
    // reported changes.
    if (db::valeurs_egales(ancien, apres)) continue;
    if (!r.empty()) r += " ; ";
    r += libelle + " : " + db::texte_valeur(ancien) + " → " + db::texte_valeur(apres);
  }
  return r;
}

}  // namespace solvenar
