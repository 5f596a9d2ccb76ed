// Shared set-up of the personnel, payroll, leave and training record tests: a
// fresh database of each kind with every table of the model, and small helpers
// to add parent rows and to check refusals.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts/comptes_records.h"
#include "application.h"
#include "bases.h"
#include "core/chiffrement.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "jours.h"

namespace solvenar::test {

class BaseRhPaie : public ::testing::TestWithParam<db::Dialecte> {
 protected:
  void SetUp() override {
    cle_de_test();
    base = nouvelle_base(GetParam());
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    db::Session s(*base);
    db::creer_tables_manquantes(s, tables_du_modele());
  }

  std::unique_ptr<db::Base> base;
};

// The names of a table's named constraints, as the database keeps them.
inline std::set<std::string> contraintes_existantes(db::Session& s, const std::string& table) {
  std::set<std::string> r;
  if (s.dialecte() == db::Dialecte::postgresql) {
    for (auto& l : s.lignes("SELECT constraint_name FROM information_schema.table_constraints "
                            "WHERE table_schema = current_schema() AND table_name = ?",
                            {table}))
      r.insert(l[0].en_texte());
    return r;
  }
  auto sql = s.scalaire("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
  if (!sql) return r;
  const std::string texte = sql->en_texte(), mot = "CONSTRAINT ";
  for (auto p = texte.find(mot); p != std::string::npos; p = texte.find(mot, p + 1)) {
    auto debut = p + mot.size();
    r.insert(texte.substr(debut, texte.find_first_of(" (", debut) - debut));
  }
  return r;
}

// The tables exist, with every index and named constraint their declarations give.
inline void verifier_schema(db::Session& s, const std::vector<std::string>& tables) {
  auto existantes = db::tables_existantes(s);
  auto index = db::index_existants(s);
  for (auto& nom : tables) {
    EXPECT_TRUE(existantes.count(nom)) << nom;
    const db::Table* t = db::table_par_nom(nom);
    ASSERT_NE(t, nullptr) << nom << " is not registered";
    for (auto& i : t->index()) EXPECT_TRUE(index.count(i.nom)) << i.nom;
    auto contraintes = contraintes_existantes(s, nom);
    for (auto& k : t->contraintes) EXPECT_TRUE(contraintes.count(k.nom)) << nom << ": " << k.nom;
  }
}

// A write the database must refuse; the transaction is dropped afterwards.
template <class F>
db::ErreurBase refus(db::Session& s, F&& ecrire) {
  try {
    ecrire();
  } catch (const db::ErreurBase& e) {
    s.rollback();
    return e;
  }
  s.rollback();
  ADD_FAILURE() << "the write was accepted";
  return db::ErreurBase(db::ErreurBase::autre, "");
}

// A named check constraint refused the write.
#define EXPECT_REFUS_CHECK(s, nom, ecriture)                                     \
  do {                                                                           \
    auto e_ = ::solvenar::test::refus(s, [&] { ecriture; });                     \
    EXPECT_NE(std::string(e_.what()).find(nom), std::string::npos) << e_.what(); \
  } while (0)

#define EXPECT_REFUS_UNICITE(s, ecriture)                                  \
  do {                                                                     \
    auto e_ = ::solvenar::test::refus(s, [&] { ecriture; });               \
    EXPECT_EQ(e_.genre, ::solvenar::db::ErreurBase::unicite) << e_.what(); \
  } while (0)

inline User nouvel_utilisateur(db::Session& s, const std::string& nom) {
  User u;
  u.username = nom;
  u.nom_complet = nom;
  u.password_hash = "x";
  s.insert(u);
  return u;
}

inline Employee nouvel_employe(db::Session& s, const std::string& matricule, Date embauche = j(2020, 1, 1)) {
  Employee e;
  e.matricule = matricule;
  e.prenom_nom = "Employé " + matricule;
  e.date_embauche = embauche;
  s.insert(e);
  return e;
}

// `n` employees written together, matricules `prefixe` + rank, hired on 1/1/2020:
// a staff large enough to take the paths of thousands.
inline std::vector<Employee> employes_en_nombre(db::Session& s, const std::string& prefixe, std::size_t n) {
  std::vector<Employee> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    r[i].matricule = prefixe + std::to_string(i);
    r[i].prenom_nom = "Employé " + r[i].matricule;
    r[i].date_embauche = j(2020, 1, 1);
  }
  s.insert_all(r);
  return r;
}

// A row of a table this area does not declare (funders, projects, currencies
// ...), with only its required columns: any table registered by the model works,
// its required keys being filled in turn.
inline long long ligne_minimale(db::Session& s, const std::string& table) {
  static int n = 0;
  const db::Table* t = db::table_par_nom(table);
  if (!t) return 1;  // not declared: no key points to it
  std::string colonnes, valeurs;
  std::vector<db::Param> params;
  for (auto& c : t->colonnes) {
    if (c.decl.pk_ || !c.decl.non_nul_) continue;
    db::Param p;
    std::string marque = "m" + std::to_string(++n);
    switch (c.decl.genre) {
      case db::Genre::entier:
        p = c.decl.fk_ ? db::Param(ligne_minimale(s, c.decl.fk_)) : db::Param(1);
        break;
      case db::Genre::texte:
        p = marque.substr(0, std::max(1, std::min<int>(c.decl.longueur, 20)));
        break;
      case db::Genre::texte_long:
        p = marque;
        break;
      case db::Genre::flottant:
        p = 0.0;
        break;
      case db::Genre::booleen:
        p = false;
        break;
      case db::Genre::date:
        p = j(2026, 1, 1);
        break;
      case db::Genre::horodatage:
        p = maintenant_utc();
        break;
      case db::Genre::json:
        p = "{}";
        break;
      case db::Genre::chiffre:
        p = *chiffrement::encrypt_str(std::string_view("0"));
        break;
      case db::Genre::montant:
        p = "0";
        break;
    }
    colonnes += (colonnes.empty() ? "\"" : ", \"") + std::string(c.nom) + "\"";
    valeurs += valeurs.empty() ? "?" : ", ?";
    params.push_back(p);
  }
  std::string sql = "INSERT INTO \"" + table + "\" (" + colonnes + ") VALUES (" + valeurs + ") RETURNING id";
  if (colonnes.empty()) sql = "INSERT INTO \"" + table + "\" DEFAULT VALUES RETURNING id";
  auto r = s.lignes(sql, params);
  return r.at(0).at(0).en_entier();
}

// The children of a parent along one of its declared collections, in its order.
template <class Enfant>
std::vector<Enfant> collection(db::Session& s, const db::Table& parent, const std::string& nom,
                               long long id) {
  for (auto& r : parent.relations)
    if (r.nom == nom) return s.enfants<Enfant>(r.colonne_fk, id, r.ordre);
  ADD_FAILURE() << "no collection " << nom << " on " << parent.nom;
  return {};
}

// The text stored for a column, as the database holds it.
inline std::optional<std::string> brut(db::Session& s, const std::string& table, const std::string& colonne,
                                       long long id) {
  auto c = s.scalaire("SELECT CAST(\"" + colonne + "\" AS TEXT) FROM \"" + table + "\" WHERE id = ?", {id});
  if (!c || c->est_nul()) return std::nullopt;
  return c->en_texte();
}

}  // namespace solvenar::test
