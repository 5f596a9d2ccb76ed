// The audit trail: one row per change, added to the caller's transaction.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/commun/texte.h"  // tronquer_caracteres, for length-limited columns
#include "core/db.h"

namespace solvenar {
class Request;

// Adds one audit row to the transaction of `s`; the actor and address come from
// the request being served on this thread ("console" outside a signed-in request).
void log_action(db::Session& s, const std::string& action, const std::string& entite,
                const std::string& entite_id = "", const std::string& details = "");
void log_action(Request& rq, const std::string& action, const std::string& entite,
                const std::string& entite_id = "", const std::string& details = "");

// Tracked fields of an edit page: (attribute, label shown to users), in order.
using ChampsSuivis = std::vector<std::pair<std::string, std::string>>;
using Instantane = std::map<std::string, db::Valeur>;

Instantane instantane_champs(const db::Table& t, const void* objet, const ChampsSuivis& champs);
std::string diff_champs(const Instantane& avant, const db::Table& t, const void* objet, const ChampsSuivis& champs);

template <class T>
Instantane instantane_champs(const T& objet, const ChampsSuivis& champs) {
  return instantane_champs(T::table(), &objet, champs);
}
// "Label : old → new ; Label2 : - → new"; empty when nothing tracked changed.
template <class T>
std::string diff_champs(const Instantane& avant, const T& objet, const ChampsSuivis& champs) {
  return diff_champs(avant, T::table(), &objet, champs);
}

}  // namespace solvenar
