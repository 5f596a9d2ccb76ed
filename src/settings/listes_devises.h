// The currencies and their monthly rates as the reference lists keep them:
// which currencies the organisation uses, creation, the direction of a rate,
// a month's rate. A write adds its row and its audit row to the session and
// never commits; a refusal writes nothing. The page (routes_listes_devises)
// turns refusals into messages.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "core/db.h"
#include "core/noyau_records.h"

namespace solvenar {

// The payroll currency and the two conversion currencies of the organisation.
std::set<std::int64_t> devises_de_l_organisation(db::Session& s);

// False when a currency already has the code.
bool ajouter_devise(db::Session& s, Currency& c);
// `sens` SENS_TAUX_MULTIPLICATION or SENS_TAUX_DIVISION.
void maj_sens_taux(db::Session& s, Currency& c, const std::string& sens);
// The month's rate of the currency, replacing the one stored for that month.
void enregistrer_taux_devise(db::Session& s, std::int64_t currency_id, int annee, int mois, double taux);

}  // namespace solvenar
