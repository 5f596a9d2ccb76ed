// The schema steps of the start on an up-to-date database, on one made by an
// older declaration, and on the older float form of the bonus-rule amounts.
#include <gtest/gtest.h>

#include <sstream>

#include "bases.h"
#include "core/db_evolution.h"
#include "core/db_schema.h"
#include "model/evolution_schema.h"
#include "model/primes_prets.h"
#include "model/registre.h"

using namespace solvenar;
using db::Dialecte;

namespace {
// Runs the schema steps in their start-up order on SQLite and PostgreSQL and compares the
// migration lines they print. SetUp creates the model's tables, a test then alters them with raw
// SQL to resemble an older database, and etapes() brings them up to date and returns the printed
// text. The helpers open their own sessions on the shared base, so a change must be committed
// before etapes() is called.
class EvolutionSchema : public ::testing::TestWithParam<Dialecte> {
 protected:
  void SetUp() override {
    test::cle_de_test();
    base = test::nouvelle_base(GetParam());
    // A null base means the server is not available. The skip has to come before the session
    // below, which dereferences base, and it also keeps the test body from running.
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    db::Session s(*base);
    db::creer_tables_manquantes(s, tables_du_modele());
  }
  // Returns the output of all steps joined together, so an empty text means that none of them
  // reported a change. Columns and tables come before foreign keys and indexes, which can only be
  // made on columns that exist. Creating a table prints nothing here, as that step is not given
  // the stream.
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
  // Commits before its session closes; otherwise the session opened by etapes() would not see the
  // altered schema.
  void sql(const std::string& texte) {
    db::Session s(*base);
    s.execute(texte);
    s.commit();
  }
  std::unique_ptr<db::Base> base;
};
}  // namespace

// Sets the baseline: tables just created from the model produce no message, so lines seen in the
// other tests come from the changes made there.
TEST_P(EvolutionSchema, RienAFaireSurUneBaseAJour) { EXPECT_EQ(etapes(), ""); }

TEST_P(EvolutionSchema, BaseDUneDeclarationAnterieure) {
  bool pg = GetParam() == Dialecte::postgresql;
  sql("DROP INDEX ix_audit_log_action");
  sql("ALTER TABLE audit_log DROP COLUMN ip_adresse");
  sql("ALTER TABLE payroll_periods DROP COLUMN type_periode");
  // Only PostgreSQL gets the narrower column: SQLite has no ALTER COLUMN ... TYPE and does not
  // enforce the length of a VARCHAR.
  if (pg) sql("ALTER TABLE audit_log ALTER COLUMN entite TYPE VARCHAR(20)");
  // Columns in their declared order: entite comes before ip_adresse.
  std::string attendu = std::string(pg ? "[migration] colonne elargie : audit_log.entite -> VARCHAR(80)\n" : "") +
                        "[migration] colonne ajoutee : audit_log.ip_adresse (VARCHAR(45))\n";
  std::string sortie = etapes();
  // The expected text is searched as one block, so on PostgreSQL the widening and the addition
  // must be printed next to each other and in that order.
  EXPECT_NE(sortie.find(attendu), std::string::npos) << sortie;
  EXPECT_NE(sortie.find("[migration] colonne ajoutee : payroll_periods.type_periode ("), std::string::npos) << sortie;
  EXPECT_NE(sortie.find("[migration] index cree : ix_audit_log_action sur audit_log (action)\n"), std::string::npos)
      << sortie;
  EXPECT_EQ(etapes(), "") << "a second start finds nothing to do";
  // The added column is bare: nullable, and older rows hold NULL there.
  db::Session s(*base);
  // Leaves ip_adresse out on purpose: the insert would fail if the column had been added as NOT
  // NULL without a default.
  s.execute("INSERT INTO audit_log (horodatage, username, action, entite, entite_id) VALUES (?, 'a', 'b', 'c', 'd')",
            {maintenant_utc()});
  s.commit();
  EXPECT_TRUE(s.lignes("SELECT ip_adresse FROM audit_log")[0][0].est_nul());
}

TEST_P(EvolutionSchema, MontantsDesReglesDePrimeEnFlottants) {
  bool pg = GetParam() == Dialecte::postgresql;
  db::Session s(*base);
  // The older form: the same table with float amounts, and a version pointing at it.
  PrimeRule r;
  r.code = "anciennete";
  r.libelle = "Prime d'ancienneté";
  r.type_prime = "anciennete";
  s.insert(r);
  s.commit();
  for (const char* c : {"montant_fixe", "plancher", "plafond"}) {
    if (pg) {
      // USING NULL discards the old values instead of casting them. Nothing is lost, as the rule
      // was inserted without amounts.
      s.execute(std::string("ALTER TABLE prime_rules ALTER COLUMN ") + c + " TYPE FLOAT USING NULL");
    } else {
      // SQLite cannot change a column's type in place, so the column is dropped and added again as
      // FLOAT, which leaves NULL in the existing row.
      s.execute(std::string("ALTER TABLE prime_rules DROP COLUMN ") + c);
      s.execute(std::string("ALTER TABLE prime_rules ADD COLUMN ") + c + " FLOAT");
    }
    s.commit();
  }
  // 1500.5 is exact in binary but 0.1 is not, so the second amount shows whether the conversion
  // gives the decimal 0.1 and not the float's long expansion. plafond stays NULL and must still be
  // empty afterwards.
  s.execute("UPDATE prime_rules SET montant_fixe = ?, plancher = ? WHERE id = ?", {1500.5, 0.1, r.id});
  s.commit();
  std::string sortie = etapes();
  EXPECT_NE(sortie.find("[migration] prime_rules : montants convertis en MontantDecimal"), std::string::npos) << sortie;
  EXPECT_EQ(etapes(), "");
  auto lue = s.find<PrimeRule>(r.id);
  ASSERT_TRUE(lue);
  EXPECT_EQ(*lue->montant_fixe, dec("1500.5"));
  EXPECT_EQ(*lue->plancher, dec("0.1"));
  EXPECT_FALSE(lue->plafond);
  EXPECT_EQ(lue->code, "anciennete");
  // Rows pointing at the rule still do.
  PrimeRule v2;
  v2.code = "anciennete";
  v2.libelle = "v2";
  v2.type_prime = "anciennete";
  v2.rule_precedente_id = r.id;
  s.insert(v2);
  s.commit();
  EXPECT_EQ(s.find<PrimeRule>(v2.id)->rule_precedente_id, r.id);
}

TEST_P(EvolutionSchema, ClesEtrangeresVersLesReglesDePrime) {
  // SQLite cannot add a foreign key to an existing table with ALTER TABLE, so the case is tested
  // on PostgreSQL alone.
  if (GetParam() != Dialecte::postgresql) GTEST_SKIP() << "PostgreSQL only";
  db::Session s(*base);
  // Looks the constraint's name up in the catalogue, so the test does not depend on how the key
  // was named when the table was created.
  auto nom = s.scalaire(
      "SELECT tc.constraint_name FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage "
      "k ON tc.constraint_name = k.constraint_name WHERE tc.table_name = 'payroll_periods' AND k.column_name = "
      "'prime_rule_id' AND tc.constraint_type = 'FOREIGN KEY'");
  ASSERT_TRUE(nom);
  s.execute("ALTER TABLE payroll_periods DROP CONSTRAINT \"" + nom->en_texte() + "\"");
  s.commit();
  // Compares the whole output, so restoring the key must be the only change reported.
  EXPECT_EQ(etapes(),
            "[migration] contrainte fk_payroll_periods_prime_rule_id ajoutee sur payroll_periods.prime_rule_id -> "
            "prime_rules.id\n");
  EXPECT_TRUE(db::cle_etrangere_existe(s, "payroll_periods", "prime_rule_id", "prime_rules"));
}

INSTANTIATE_TEST_SUITE_P(Bases, EvolutionSchema, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);
