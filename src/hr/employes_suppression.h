// Deleting an employee record: what blocks it, and what goes with it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace solvenar {
struct Employee;
namespace db {
class Session;
}

// The texts of the kinds of records that keep the employee, in the page's
// order, then any other record of the application still naming it.
std::vector<std::string> blocages_suppression(db::Session& s, std::int64_t employee_id);

struct SuppressionEmploye {
  std::vector<std::pair<std::string, std::string>> fichiers;  // (sub-folder, stored name), to remove after the commit
  std::optional<std::string> compte_desactive;                 // the linked account's sign-in name
};
// Adds to the session: the employee's documents, tracked children, recurring
// lines and leave balances go with it; its account is deactivated and unlinked
// (its audit history stays); then the employee (its employment periods with it).
SuppressionEmploye supprimer_employe(db::Session& s, const Employee& e);

}  // namespace solvenar
