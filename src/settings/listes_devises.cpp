/*
 * Handles currencies and their monthly rates by looking first and writing second: creation refuses
 * a code that exists, while a rate already stored for the month is updated in place.
 */
#include "settings/listes_devises.h"

#include "core/audit.h"

namespace solvenar {

std::set<std::int64_t> devises_de_l_organisation(db::Session& s) {
  Organisation org = Organisation::get(s);
  std::set<std::int64_t> r;
  // Unset ids are skipped and the set merges repeats, so ids 1, 1 and none give {1}.
  for (auto& id : {org.devise_principale_id, org.devise_conversion_1_id, org.devise_conversion_2_id})
    if (id) r.insert(*id);
  return r;
}

bool ajouter_devise(db::Session& s, Currency& c) {
  if (s.query<Currency>().where("code = ?", {c.code}).count()) return false;
  s.insert(c);
  log_action(s, "creation_devise", "currency", c.code);
  return true;
}

void maj_sens_taux(db::Session& s, Currency& c, const std::string& sens) {
  c.sens_taux = sens;
  s.update(c);
  log_action(s, "maj_sens_taux_devise", "currency", c.code);
}

void enregistrer_taux_devise(db::Session& s, std::int64_t currency_id, int annee, int mois, double taux) {
  // Currency, year and month act together as the key, so saving currency 3 for 2025-4 twice leaves
  // one row holding the second rate.
  if (auto t = s.query<CurrencyMonthlyRate>()
                   .where("currency_id = ? AND annee = ? AND mois = ?", {currency_id, annee, mois})
                   .first()) {
    t->taux = taux;
    s.update(*t);
    log_action(s, "maj_taux_devise", "currency_monthly_rate", std::to_string(t->id));
    return;
  }
  CurrencyMonthlyRate t;
  t.currency_id = currency_id;
  t.annee = annee;
  t.mois = mois;
  t.taux = taux;
  s.insert(t);
  // Creation is logged under the composite key, for example "3-2025-4" with no zero padding.
  log_action(s, "creation_taux_devise", "currency_monthly_rate",
             std::to_string(currency_id) + "-" + std::to_string(annee) + "-" + std::to_string(mois));
}

}  // namespace solvenar
