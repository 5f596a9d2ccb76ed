// The legal checks of the employee file: fixed-term contracts, the working age,
// the responsibility allowance counted on encrypted amounts, and the next
// matricule from the organisation's prefix, suffix and floor.
#include "hr/employes_regles.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Each case is checked by the start of its message only, so the legal explanation that follows may
// be reworded without breaking the test.
TEST(ContratCdd, RegleDeDureeEtDeRenouvellement) {
  struct Cas {
    const char* nom;
    std::string type;
    Date embauche;
    std::optional<Date> fin;
    bool ouvrage;
    std::optional<int> renouvellements;
    std::string debut_message;  // empty: accepted
  };
  // The limit is counted in days: 2026 and 2027 give 365 + 365 = 730, accepted, while 2024 is a
  // leap year and gives 366 + 365 = 731, refused. A contract for a specific piece of work may last
  // longer but not be renewed even once. The last case shows that a "CDI" skips all these checks,
  // even with an end before the hire date and nine renewals.
  const Cas cas[] = {
      {"730 jours", "CDD", j(2026, 1, 1), j(2028, 1, 1), false, 0, ""},
      {"731 jours", "CDD", j(2024, 1, 1), j(2026, 1, 1), false, 0, "Durée du CDD (731 jours)"},
      {"2 renouvellements", "CDD", j(2026, 1, 1), j(2027, 1, 1), false, 2, ""},
      {"3 renouvellements", "CDD", j(2026, 1, 1), j(2027, 1, 1), false, 3,
       "Ce CDD a été renouvelé 3 fois : au-delà de 2"},
      {"ouvrage de trois ans", "CDD", j(2026, 1, 1), j(2029, 1, 1), true, std::nullopt, ""},
      {"ouvrage renouvelé", "CDD", j(2026, 1, 1), j(2029, 1, 1), true, 1, "Un contrat pour ouvrage"},
      {"sans date de fin", "CDD", j(2026, 1, 1), std::nullopt, false, 0, "Un contrat à durée déterminée"},
      {"fin le jour de l'embauche", "CDD", j(2026, 1, 1), j(2026, 1, 1), false, 0,
       "La date de fin de contrat doit"},
      {"CDI finissant avant l'embauche", "CDI", j(2026, 1, 1), j(2025, 1, 1), false, 9, ""},
  };
  for (auto& c : cas) {
    auto m = _valider_duree_cdd(c.type, c.embauche, c.fin, c.ouvrage, c.renouvellements);
    if (c.debut_message.empty())
      EXPECT_FALSE(m) << c.nom << ": " << m.value_or("");
    else {
      ASSERT_TRUE(m) << c.nom;
      // rfind with position 0 can match only at the very start, so this reads as "begins with".
      EXPECT_EQ(m->rfind(c.debut_message, 0), 0u) << c.nom << ": " << *m;
    }
  }
}

TEST(AgeAEmbauche, JoursSur365Virgule25) {
  // 5113 days divided by 365.25 give 13.9986, just under 14 on the fourteenth birthday itself; the
  // second case has 6575 days and lands just above 18.
  EXPECT_NEAR(age_a_l_embauche(j(2010, 1, 1), j(2024, 1, 1)), 13.9986, 1e-4);
  EXPECT_NEAR(age_a_l_embauche(j(2008, 1, 1), j(2026, 1, 1)), 18.0014, 1e-4);
  EXPECT_EQ(montant_espaces(1233500), "1 233 500");
  EXPECT_EQ(montant_espaces(0), "0");
  // The minus sign must not be counted as a digit when grouping by three.
  EXPECT_EQ(montant_espaces(-60000), "-60 000");
}

class ReglesEmploye : public BaseRhPaie {};

TEST_P(ReglesEmploye, IndemniteDeResponsabilite) {
  db::Session s(*base);
  // Saves an employee holding the given amount. Each call changes the number of holders, so the
  // checks below depend on the order of the calls.
  auto titulaire = [&](const std::string& m, double montant, bool actif = true) {
    auto e = nouvel_employe(s, m);
    e.prenom_nom = "Titulaire " + m;
    e.indemnite_responsabilite = montant;
    e.actif = actif;
    s.update(e);
    return e;
  };
  // Nobody holds the allowance yet, so the refusal can only come from the amount.
  auto m = _valider_indemnite_responsabilite(s, 50000, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m,
            "Indemnité de responsabilité : seuls les montants suivants sont autorisés : 0 ou 60 000 ou 80 "
            "000 FCFA/mois.");
  auto a = titulaire("R1", 60000);
  // With R1 as the only holder, a second one is still accepted.
  EXPECT_FALSE(_valider_indemnite_responsabilite(s, 80000, std::nullopt));
  titulaire("R2", 80000);
  titulaire("R3", 60000, false);  // inactive: not a holder
  auto m2 = _valider_indemnite_responsabilite(s, 60000, std::nullopt);
  ASSERT_TRUE(m2);
  EXPECT_NE(m2->find("(2 personnes) : Titulaire R1, Titulaire R2."), std::string::npos) << *m2;
  // Leaving out R1 leaves R2 alone, one below the limit.
  EXPECT_FALSE(_valider_indemnite_responsabilite(s, 60000, a.id)) << "the employee saved is not counted";
  // Removing the allowance stays possible even when the limit is reached.
  EXPECT_FALSE(_valider_indemnite_responsabilite(s, 0, std::nullopt));
  titulaire("R4", 80000);
  // R1, R2 and R4 now hold it; without R1 two remain, which already fills the limit.
  EXPECT_TRUE(_valider_indemnite_responsabilite(s, 60000, a.id)) << "one of three holders, even unchanged";
}

TEST_P(ReglesEmploye, MatriculeSuivant) {
  db::Session s(*base);
  EXPECT_EQ(_generer_matricule(s), "1") << "nothing in use";
  // Going past 9 shows that the highest number is found by value: as text, "9" would come after
  // "25".
  for (int i = 1; i <= 25; ++i) nouvel_employe(s, std::to_string(i));
  nouvel_employe(s, "A7");
  nouvel_employe(s, "XYZ-900");
  s.commit();
  // The spaces around the prefix are dropped: the result is "KRB-26", not " KRB- 26".
  s.execute("UPDATE organisation SET matricule_prefixe = ? WHERE id = 1", {" KRB- "});
  s.commit();
  EXPECT_EQ(_generer_matricule(s), "KRB-26") << "plain numbers count, other prefixes and letters do not";
  s.execute("UPDATE organisation SET matricule_prochain_numero = ? WHERE id = 1", {500});
  s.commit();
  // The floor of 500 is above the 26 that the matricules in use would give, so it is taken as it
  // is.
  EXPECT_EQ(_generer_matricule(s), "KRB-500");
  nouvel_employe(s, "KRB-500");
  s.commit();
  EXPECT_EQ(_generer_matricule(s), "KRB-501") << "the floor stops mattering once passed";
  // The floor is cleared along with the new suffix, so 601 can only come from the matricule saved
  // next.
  s.execute("UPDATE organisation SET matricule_suffixe = ?, matricule_prochain_numero = NULL WHERE id = 1",
            {"/ML"});
  nouvel_employe(s, "KRB-600/ML");
  s.commit();
  // The number is read between the prefix and the suffix, and both are put back around the next
  // one.
  EXPECT_EQ(_generer_matricule(s), "KRB-601/ML");
}

INSTANTIATE_TEST_SUITE_P(Bases, ReglesEmploye,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

}  // namespace
