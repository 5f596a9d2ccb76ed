// Every record class of the organisation's database, in declaration order.
#include "model/registre.h"

#include "model/noyau.h"

namespace solvenar {

// The lambda fills a function-local static, so the list is built once, at the first call, even
// when several threads arrive together.
const std::vector<const db::Table*>& tables_du_modele() {
  static const std::vector<const db::Table*> tables = [] {
    std::vector<const db::Table*> t = {
        &User::table(),     &PasswordResetToken::table(), &RoleModulePermission::table(), &AuditLog::table(),
        &Currency::table(), &CurrencyMonthlyRate::table(),  &Organisation::table(),
        &CompanyConfig::table(), &NumberSequence::table(),  &CleIdempotence::table(),
        &EmpreinteCleChiffrement::table(),
    };
    ajouter_tables_rh_paie(t);
    ajouter_tables_plateforme(t);
    // The registry gets its own copy, since t is still to be returned.
    db::registre() = t;
    return t;
  }();
  return tables;
}

}  // namespace solvenar
