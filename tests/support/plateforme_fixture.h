// Helpers of the record tests of the administrative platform: a fresh database
// with every table, rows made from the table declarations themselves, and the
// checks shared by every area (schema, round trip, refusals).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bases.h"
#include "core/db.h"

namespace solvenar::test {

// A new database per test, holding every table of the model.
class BasePlateforme : public ::testing::TestWithParam<db::Dialecte> {
 protected:
  void SetUp() override;
  std::unique_ptr<db::Base> base;
};

// Inserts a row with only the required columns of a declared table (its
// required parents made first) and returns its id. A table that is not
// declared gets no foreign key pointing at it, so any id does. (A string_view,
// so as not to share its symbol with the personnel tests' helper of the same
// name.)
std::int64_t ligne_minimale(db::Session& s, std::string_view table);

// Sets every column but the key to a value unlike its default: texts at their
// full declared length with accented characters, each foreign key to a parent
// row made for it, encrypted columns through real tokens.
void remplir(db::Session& s, const db::Table& t, void* objet);

// Names of the columns whose value read back differs from the one written.
std::vector<std::string> colonnes_differentes(const db::Table& t, const void* a, const void* b);

// Fills a record, inserts it, commits, reads it back through another session
// and expects every column to come back unchanged.
template <class T>
T aller_retour(db::Base& base) {
  T objet{};
  {
    db::Session s(base);
    remplir(s, T::table(), &objet);
    s.insert(objet);
    s.commit();
  }
  db::Session s(base);
  auto lu = s.find<T>(objet.id);
  EXPECT_TRUE(lu) << T::table().nom;
  if (!lu) return objet;
  auto ecarts = colonnes_differentes(T::table(), &objet, &*lu);
  EXPECT_TRUE(ecarts.empty()) << T::table().nom << ": " << ::testing::PrintToString(ecarts);
  return *lu;
}

// Expects `ecrire` to be refused by the database with an error of kind
// `genre`, then rolls the session back.
void attendre_refus(db::Session& s, const std::function<void()>& ecrire, db::ErreurBase::Genre genre,
                    const std::string& cas);

// Expects each table, and each named index, to exist.
void verifier_schema(db::Session& s, const std::vector<std::string>& tables,
                     const std::vector<std::string>& index);

}  // namespace solvenar::test
