#include "core/noyau_records.h"

#include <stdexcept>

namespace solvenar {

SOLVENAR_TABLE(AuditLog, "audit_log", SOLVENAR_AUDIT_LOG)
SOLVENAR_TABLE(Currency, "currencies", SOLVENAR_CURRENCY,
               db::relation("taux_mensuels", "currency_monthly_rates", "currency_id", false, "annee, mois"))
SOLVENAR_TABLE(CurrencyMonthlyRate, "currency_monthly_rates", SOLVENAR_CURRENCY_MONTHLY_RATE,
               db::contrainte_unique("uq_currency_rate_mois", {"currency_id", "annee", "mois"}))
SOLVENAR_TABLE(Organisation, "organisation", SOLVENAR_ORGANISATION)
SOLVENAR_TABLE(CompanyConfig, "company_config", SOLVENAR_COMPANY_CONFIG)
SOLVENAR_TABLE(NumberSequence, "number_sequences", SOLVENAR_NUMBER_SEQUENCE,
               db::contrainte_unique("uq_number_sequence_scope_annee", {"scope", "annee"}))
SOLVENAR_TABLE(CleIdempotence, "cle_idempotence", SOLVENAR_CLE_IDEMPOTENCE)
SOLVENAR_TABLE(EmpreinteCleChiffrement, "empreinte_cle_chiffrement", SOLVENAR_EMPREINTE_CLE)

Organisation Organisation::get(db::Session& s) {
  if (auto o = s.find<Organisation>(1LL)) return *o;
  auto inserer = [](db::Session& t) {
    Organisation o;
    o.id = 1;
    try {
      t.insert(o);
      t.commit();
    } catch (const db::ErreurBase& e) {
      // Another thread or process created it first: theirs is the row.
      if (e.genre != db::ErreurBase::unicite) throw;
      t.rollback();
    }
  };
  // On its own connection, so the caller's pending work is neither committed nor
  // lost. SQLite lets one writer at a time: a caller already writing would wait
  // for itself, so then the row joins the caller's transaction instead.
  if (s.dialecte() == db::Dialecte::sqlite && s.ecritures_en_attente()) {
    if (!s.find<Organisation>(1LL)) {
      Organisation o;
      o.id = 1;
      s.insert(o);
    }
  } else {
    s.base().autonome(inserer);
  }
  return *s.find<Organisation>(1LL);
}

double CompanyConfig::get(db::Session& s, const std::string& cle, double defaut) {
  auto c = s.find<CompanyConfig>(cle);
  return c ? c->valeur : defaut;
}

void tables_noyau(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&AuditLog::table(), &Currency::table(), &CurrencyMonthlyRate::table(),
                     &Organisation::table(), &CompanyConfig::table(), &NumberSequence::table(),
                     &CleIdempotence::table(), &EmpreinteCleChiffrement::table()});
}

}  // namespace solvenar
