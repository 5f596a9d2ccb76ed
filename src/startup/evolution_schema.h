// The schema steps of the start that concern particular tables.
#pragma once
#include <ostream>

namespace solvenar {
namespace db {
class Session;
}

// Bonus-rule amounts of an older float form brought to exact amounts, rows kept.
void _migrer_type_prime_rules_montants(db::Session& s, std::ostream& out);
// PostgreSQL: the foreign keys to prime_rules of columns added by the column step.
void _assurer_fk_prime_rules_sur_tables_preexistantes(db::Session& s, std::ostream& out);

}  // namespace solvenar
