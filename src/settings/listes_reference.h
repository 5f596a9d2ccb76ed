// Rules of the reference lists that read or write records: what still points at
// an entry, the names employees hold, the bank code pattern.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace solvenar {
namespace db {
class Session;
}

// The records still naming row `id` of `table` through a declared foreign key,
// as texts for a refusal ("des taux mensuels de devise"), each kind once; the
// (table, column) pairs of `ignores` are left out (rows that go with the entry).
std::vector<std::string> references_restantes(db::Session& s, const std::string& table, std::int64_t id,
                                              const std::set<std::pair<std::string, std::string>>& ignores = {});

// The trimmed, non-empty values of a text column of the employees.
std::set<std::string> valeurs_employes(db::Session& s, const std::string& colonne);
// The bank names employees hold (trimmed, non-empty) and their normalised
// keys, each employee's name decrypted once.
struct BanquesEmployes {
  std::set<std::string> noms, cles;
};
BanquesEmployes banques_employes(db::Session& s);

// Five digits (interbank code, 01601) or letter, four digits, letter with
// optional single blanks between (central bank approval, D 0045 C); upper case expected.
bool code_banque_valide(const std::string& code);

}  // namespace solvenar
