// The schema steps of the start on an up-to-date database, on one made by an
// older declaration, and on the older float form of the bonus-rule amounts.
#include "startup/evolution_schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "application.h"
#include "bases.h"
#include "core/db_evolution.h"
#include "core/db_schema.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using db::Dialecte;

namespace {
// Fixture run once per SQL dialect. SetUp builds a database with every table of the model, a test
// then damages it through sql() or its own session, and etapes() replays the start's schema steps
// and returns what they printed.
class EvolutionSchema : public ::testing::TestWithParam<Dialecte> {
 protected:
  void SetUp() override {
    test::cle_de_test();
    base = test::nouvelle_base(GetParam());
    // A skip in SetUp also keeps the test body from running, so the tests can dereference base
    // without checking it.
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    db::Session s(*base);
    db::creer_tables_manquantes(s, tables_du_modele());
  }
  // The order matters to the expected texts: amounts are converted first, then columns, tables,
  // the foreign key and last the indexes, which may need a column added just before. Table
  // creation gets no stream, so it leaves no trace in the result.
  std::string etapes() {
    db::Session s(*base);
    std::ostringstream out;
    _migrer_type_prime_rules_montants(s, out);
    db::migrer_colonnes_manquantes(s, tables_du_modele(), out);
    db::creer_tables_manquantes(s, tables_du_modele());
    _assurer_fk_prime_rules_sur_tables_preexistantes(s, out);
    db::creer_index_manquants(s, tables_du_modele(), out);
    return out.str();
  }
  // Commits in a session of its own, so the change is visible to the session etapes() opens and no
  // lock is left in its way.
  void sql(const std::string& texte) {
    db::Session s(*base);
    s.execute(texte);
    s.commit();
  }
  std::unique_ptr<db::Base> base;
};
}  // namespace

TEST_P(EvolutionSchema, RienAFaireSurUneBaseAJour) {
  EXPECT_EQ(etapes(), "");
}

// Every table comes after the tables it references, but where references go
// round in a circle.
TEST(OrdreDesTables, ChaqueTableApresCellesQuElleReference) {
  // Maps a table to the tables it references. A key from a table to itself is filtered out, since
  // it says nothing about the order of two tables.
  std::map<std::string, std::set<std::string>> cibles;
  for (const db::Table* t : tables_du_modele())
    for (auto& c : t->colonnes)
      if (c.decl.fk_ && c.decl.fk_ != t->nom) cibles[t->nom].insert(c.decl.fk_);
  // Depth-first search: can vers be reached from de by following references? vus holds the tables
  // already entered, which ends the search when the references form a circle.
  std::function<bool(const std::string&, const std::string&, std::set<std::string>&)> atteint =
      [&](const std::string& de, const std::string& vers, std::set<std::string>& vus) {
        if (de == vers) return true;
        if (!vus.insert(de).second) return false;
        // The lookup may add an empty entry while the loop further down walks the same map.
        // std::map keeps iterators and references valid on insertion; an unordered_map could
        // invalidate the iterators.
        for (auto& c : cibles[de])
          if (atteint(c, vers, vus)) return true;
        return false;
      };
  std::map<std::string, std::size_t> rang;
  auto ordre = db::ordre_dependances(tables_du_modele());
  ASSERT_EQ(ordre.size(), tables_du_modele().size());
  for (std::size_t i = 0; i < ordre.size(); ++i) rang[ordre[i]->nom] = i;
  for (auto& [table, refs] : cibles)
    for (auto& cible : refs) {
      // Only a target placed after its referrer needs an excuse. If A has rank 3 and references B
      // at rank 5, B must lead back to A, which proves a circle.
      if (!rang.count(cible) || rang[cible] < rang[table]) continue;
      // Fresh for each pair, because tables marked by an earlier search would cut off paths this
      // one needs.
      std::set<std::string> vus;
      EXPECT_TRUE(atteint(cible, table, vus)) << table << " comes before " << cible << " without a cycle";
    }
}

TEST_P(EvolutionSchema, BaseDUneDeclarationAnterieure) {
  bool pg = GetParam() == Dialecte::postgresql;
  sql("DROP INDEX ix_audit_log_action");
  sql("ALTER TABLE audit_log DROP COLUMN ip_adresse");
  sql("ALTER TABLE payroll_periods DROP COLUMN type_periode");
  // SQLite has no ALTER COLUMN ... TYPE, so the narrowed column, and the widening line it causes,
  // exist for PostgreSQL alone.
  if (pg) sql("ALTER TABLE audit_log ALTER COLUMN entite TYPE VARCHAR(20)");
  // Columns in their declared order: entite comes before ip_adresse.
  std::string attendu =
      std::string(pg ? "[migration] colonne elargie : audit_log.entite -> VARCHAR(80)\n" : "") +
      "[migration] colonne ajoutee : audit_log.ip_adresse (VARCHAR(45))\n";
  attendu +=
      "[migration] colonne ajoutee : payroll_periods.type_periode (VARCHAR(20))\n"
      "[migration] index cree : ix_audit_log_action sur audit_log (action)\n";
  EXPECT_EQ(etapes(), attendu);
  EXPECT_EQ(etapes(), "") << "a second start finds nothing to do";
  // The added column is bare: nullable, and older rows hold NULL there.
  db::Session s(*base);
  s.execute(
      "INSERT INTO audit_log (horodatage, username, action, entite, entite_id) "
      "VALUES (?, 'a', 'b', 'c', 'd')",
      {maintenant_utc()});
  s.commit();
  // Row 0 is the one just inserted, as this test puts no other in audit_log. The insert leaves
  // ip_adresse out, so a NOT NULL column without default would have refused it.
  EXPECT_TRUE(s.lignes("SELECT ip_adresse FROM audit_log")[0][0].est_nul());
}

TEST_P(EvolutionSchema, MontantsDesReglesDePrimeEnFlottants) {
  bool pg = GetParam() == Dialecte::postgresql;
  // This session stays open while etapes() works in another one, so every change is committed
  // before the call; an open transaction could hide rows or block the ALTER TABLE statements.
  db::Session s(*base);
  // The older form: the same table with float amounts and a column dropped since,
  // a version pointing at the rule, and a pay period pointing at it from outside.
  PrimeRule r;
  r.code = "anciennete";
  r.libelle = "Prime d'ancienneté";
  r.type_prime = "anciennete";
  s.insert(r);
  PrimeRule v2;
  v2.code = "anciennete";
  v2.libelle = "v2";
  v2.type_prime = "anciennete";
  v2.rule_precedente_id = r.id;
  s.insert(v2);
  PayrollPeriod p;
  p.date_debut = Date{std::chrono::year{2026}, std::chrono::January, std::chrono::day{1}};
  p.date_fin = Date{std::chrono::year{2026}, std::chrono::January, std::chrono::day{31}};
  p.prime_rule_id = r.id;
  s.insert(p);
  s.commit();
  for (const char* c : {"montant_fixe", "plancher", "plafond"}) {
    if (pg) {
      // PostgreSQL changes the type in place and USING NULL empties the column. SQLite cannot, so
      // there the column is dropped and added again, which moves it to the end of the table.
      s.execute(std::string("ALTER TABLE prime_rules ALTER COLUMN ") + c + " TYPE FLOAT USING NULL");
    } else {
      s.execute(std::string("ALTER TABLE prime_rules DROP COLUMN ") + c);
      s.execute(std::string("ALTER TABLE prime_rules ADD COLUMN ") + c + " FLOAT");
    }
    s.commit();
  }
  s.execute("ALTER TABLE prime_rules ADD COLUMN ancien_plafond_mensuel FLOAT");
  s.commit();
  // plafond stays NULL to show that no amount does not become zero. 0.1 has no exact binary form,
  // so reading back dec("0.1") shows that the conversion yields the short decimal.
  s.execute("UPDATE prime_rules SET montant_fixe = ?, plancher = ?, ancien_plafond_mensuel = ? WHERE id = ?",
            {1500.5, 0.1, 250.25, r.id});
  s.commit();

  EXPECT_EQ(etapes(), "[migration] prime_rules : montants convertis en MontantDecimal\n")
      << "rows, indexes and references kept: nothing else to do";
  EXPECT_EQ(etapes(), "");
  auto lue = s.find<PrimeRule>(r.id);
  ASSERT_TRUE(lue);
  EXPECT_EQ(*lue->montant_fixe, dec("1500.5"));
  EXPECT_EQ(*lue->plancher, dec("0.1"));
  EXPECT_FALSE(lue->plafond);
  EXPECT_EQ(lue->code, "anciennete");
  EXPECT_EQ(s.find<PrimeRule>(v2.id)->rule_precedente_id, r.id);
  // Read with plain SQL to check that the conversion carries over a column it was not told about,
  // value included.
  EXPECT_EQ(s.scalaire("SELECT ancien_plafond_mensuel FROM prime_rules WHERE id = ?", {r.id})->en_reel(),
            250.25);
  EXPECT_TRUE(db::index_existants(s).count("ix_prime_rules_statut"));
  // The pay period still points at the rule, through a key the database checks.
  EXPECT_EQ(s.find<PayrollPeriod>(p.id)->prime_rule_id, r.id);
  EXPECT_TRUE(
      pg ? db::cle_etrangere_existe(s, "payroll_periods", "prime_rule_id", "prime_rules")
         : s.scalaire("SELECT COUNT(*) FROM pragma_foreign_key_list('payroll_periods') WHERE \"table\" = "
                      "'prime_rules' AND \"from\" = 'prime_rule_id'")
                   ->en_entier() == 1);
  if (!pg) {
    EXPECT_TRUE(s.lignes("PRAGMA foreign_key_check").empty());
  }
  PayrollPeriod orpheline = p;
  orpheline.date_debut = Date{std::chrono::year{2026}, std::chrono::February, std::chrono::day{1}};
  orpheline.date_fin = Date{std::chrono::year{2026}, std::chrono::February, std::chrono::day{28}};
  // No rule has this id, so the reference leads nowhere.
  orpheline.prime_rule_id = 999999;
  EXPECT_THROW(s.insert(orpheline), std::exception);
  // After a failed statement PostgreSQL refuses further work in the transaction until it is rolled
  // back.
  s.rollback();
}

TEST_P(EvolutionSchema, ClesEtrangeresVersLesReglesDePrime) {
  // SQLite cannot drop a constraint with ALTER TABLE, so this older state is built on PostgreSQL
  // alone.
  if (GetParam() != Dialecte::postgresql) GTEST_SKIP() << "PostgreSQL only";
  db::Session s(*base);
  // The constraint's name is read from the catalogue instead of being assumed, and is quoted when
  // used below.
  auto nom = s.scalaire(
      "SELECT tc.constraint_name FROM information_schema.table_constraints tc "
      "JOIN information_schema.key_column_usage k ON tc.constraint_name = k.constraint_name "
      "WHERE tc.table_name = 'payroll_periods' AND k.column_name = 'prime_rule_id' "
      "AND tc.constraint_type = 'FOREIGN KEY'");
  ASSERT_TRUE(nom);
  s.execute("ALTER TABLE payroll_periods DROP CONSTRAINT \"" + nom->en_texte() + "\"");
  // ALTER TABLE keeps its exclusive lock until the commit; without it, the session inside etapes()
  // would wait on this one.
  s.commit();
  EXPECT_EQ(
      etapes(),
      "[migration] contrainte fk_payroll_periods_prime_rule_id ajoutee sur payroll_periods.prime_rule_id -> "
      "prime_rules.id\n");
  EXPECT_TRUE(db::cle_etrangere_existe(s, "payroll_periods", "prime_rule_id", "prime_rules"));
}

INSTANTIATE_TEST_SUITE_P(Bases, EvolutionSchema, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);
