// The purchase order's total in French words: the reference table of amounts and currencies,
// the words of whole numbers, and amounts outside the usual range (negative, very large, not a
// number) that must still read sensibly.
#include "procurement/bon_commande_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace solvenar;

namespace bon_commande_engine_test {

TEST(MontantEnLettres, TableDeReference) {
  // A null text marks the one amount for which only the beginning and the end of the result are
  // checked.
  struct Cas {
    double montant;
    const char* devise;
    const char* texte;
  };
  // Amounts are rounded to the cent first, so 2.999 reads as three, and the cents are left out
  // when they are zero. The sign is decided after rounding: -0.001 becomes zero without "Moins". A
  // currency without known words keeps its code, as CHF does. NaN and both infinities read as
  // zero. Beyond 999 milliards the count of milliards is itself spelled out, so 1e21 is "Mille
  // milliards" followed by "milliards".
  const Cas cas[] = {
      {0, "XOF", "Zéro francs CFA"},
      {1, "XOF", "Un franc CFA"},
      {2, "XOF", "Deux francs CFA"},
      {1250000, "XOF", "Un million deux cent cinquante mille francs CFA"},
      {1000000, "XOF", "Un million francs CFA"},
      {80000, "XOF", "Quatre-vingts mille francs CFA"},
      {200000, "XOF", "Deux cents mille francs CFA"},
      {21000, "XOF", "Vingt-et-un mille francs CFA"},
      {1001, "XOF", "Mille un francs CFA"},
      {1.50, "EUR", "Un euro et cinquante centimes"},
      {1.01, "EUR", "Un euro et un centime"},
      {0.50, "EUR", "Zéro euros et cinquante centimes"},
      {2.999, "EUR", "Trois euros"},
      {12.30, "USD", "Douze dollars américains et trente centimes"},
      {100, "CHF", "Cent CHF"},
      {1234.56, "XOF", "Mille deux cent trente-quatre francs CFA et cinquante-six centimes"},
      {2, "XAF", "Deux francs CFA"},
      {1, "GBP", "Un livre sterling"},
      {3, "GBP", "Trois livres sterling"},
      {1, "USD", "Un dollar américain"},
      // Outside the routine's usual range.
      {-5, "XOF", "Moins cinq francs CFA"},
      {-1, "EUR", "Moins un euro"},
      {-0.001, "XOF", "Zéro francs CFA"},
      {-1250.75, "EUR", "Moins mille deux cent cinquante euros et soixante-quinze centimes"},
      {999999999999.0, "XOF",
       "Neuf cent quatre-vingt-dix-neuf milliards neuf cent quatre-vingt-dix-neuf millions neuf cent "
       "quatre-vingt-dix-neuf mille neuf cent quatre-vingt-dix-neuf francs CFA"},
      {1e12, "XOF", "Mille milliards francs CFA"},
      {2001e9, "XOF", "Deux mille un milliards francs CFA"},
      {1e21, "XOF", "Mille milliards milliards francs CFA"},
      {5e14 + 0.25, "XOF", "Cinq cents mille milliards francs CFA et vingt-cinq centimes"},
      {std::numeric_limits<double>::max(), "XOF", nullptr},
      {std::nan(""), "XOF", "Zéro francs CFA"},
      {std::numeric_limits<double>::infinity(), "EUR", "Zéro euros"},
      {-std::numeric_limits<double>::infinity(), "EUR", "Zéro euros"},
  };
  for (const auto& c : cas) {
    auto texte = montant_en_lettres(c.montant, c.devise);
    // The largest double is about 1.797e308, that is 179 followed by 306 digits or 34 groups of
    // nine, which is why the text begins with 179.
    if (c.texte)
      EXPECT_EQ(texte, c.texte) << c.montant << " " << c.devise;
    else  // the largest amount: spelled whole, without a crash
      EXPECT_TRUE(texte.starts_with("Cent soixante-dix-neuf ") && texte.ends_with(" francs CFA")) << texte;
  }
  EXPECT_EQ(montant_en_lettres(1), "Un franc CFA") << "the currency defaults to XOF";
}

TEST(MontantEnLettres, MotsDesNombresEntiers) {
  // Words come in lower case without a currency. "Vingts" and "cents" lose their s when another
  // number follows (80 and 81, 200 and 201), and "et" joins 21, 61 and 71 but not 81 or 91. The
  // largest value splits at the milliard: 18446744073 is spelled first, then 709551615.
  const std::pair<std::uint64_t, const char*> entiers[] = {
      {0, "zéro"},
      {71, "soixante-et-onze"},
      {72, "soixante-douze"},
      {70, "soixante-dix"},
      {80, "quatre-vingts"},
      {81, "quatre-vingt-un"},
      {90, "quatre-vingt-dix"},
      {91, "quatre-vingt-onze"},
      {99, "quatre-vingt-dix-neuf"},
      {21, "vingt-et-un"},
      {61, "soixante-et-un"},
      {22, "vingt-deux"},
      {100, "cent"},
      {101, "cent un"},
      {180, "cent quatre-vingts"},
      {200, "deux cents"},
      {201, "deux cent un"},
      {280, "deux cent quatre-vingts"},
      {1000, "mille"},
      {2000, "deux mille"},
      {1000000000, "un milliard"},
      {2000000, "deux millions"},
      {1001001001, "un milliard un million mille un"},
      {std::numeric_limits<std::uint64_t>::max(),
       "dix-huit milliards quatre cent quarante-six millions sept cent quarante-quatre mille soixante-treize "
       "milliards sept cent neuf millions cinq cent cinquante-et-un mille six cent quinze"},
  };
  for (auto [n, texte] : entiers) EXPECT_EQ(_entier_en_lettres(n), texte) << n;

  // Zero gives an empty text here, unlike the whole-number function, which returns "zéro". Values
  // outside 1 to 999 also give an empty text.
  const std::pair<int, const char*> trois[] = {
      {0, ""},    {1, "un"}, {10, "dix"}, {17, "dix-sept"}, {999, "neuf cent quatre-vingt-dix-neuf"},
      {1000, ""}, {-3, ""},
  };
  for (auto [n, texte] : trois) EXPECT_EQ(_trois_chiffres_en_lettres(n), texte) << n;
}

// A budget line with a ceiling of 1 000 000 of which 850 000 are committed: the boundaries of
// the alert threshold (exactly the threshold left is fine, exactly nothing left alerts) and of
// the overrun; a line without ceiling never alerts.
TEST(DisponibiliteBudget, SeuilsAutourDuPlafond) {
  struct Cas {
    std::optional<double> plafond;
    double engage, montant;
    std::optional<double> seuil;
    const char* statut;
    std::optional<double> apres;
  };
  // 150000 is free before the order. Taking 50000 leaves 100000, exactly the default 10 % of the
  // ceiling, which still conforms; taking 60000 leaves 9 %, which alerts by default but passes
  // with a threshold of 5. A ceiling of 0 with nothing committed conforms, although nothing is
  // left. Without a ceiling there is no available amount at all.
  const Cas cas[] = {
      {1000000, 850000, 50000, std::nullopt, STATUT_BUDGET_CONFORME, 100000},
      {1000000, 850000, 60000, std::nullopt, STATUT_BUDGET_ALERTE, 90000},
      {1000000, 850000, 150000, std::nullopt, STATUT_BUDGET_ALERTE, 0},
      {1000000, 850000, 150001, std::nullopt, STATUT_BUDGET_INSUFFISANT, -1},
      {1000000, 850000, 60000, 5.0, STATUT_BUDGET_CONFORME, 90000},
      {1000000, 1200000, 0, std::nullopt, STATUT_BUDGET_INSUFFISANT, -200000},
      {0, 0, 0, std::nullopt, STATUT_BUDGET_CONFORME, 0},
      {std::nullopt, 5e9, 1e9, std::nullopt, STATUT_BUDGET_CONFORME, std::nullopt},
  };
  for (const auto& c : cas) {
    auto r = classer_disponibilite_budget(c.plafond, c.engage, c.montant, c.seuil);
    // The -1 stands for a missing ceiling in the failure message only.
    SCOPED_TRACE(testing::Message() << c.plafond.value_or(-1) << " " << c.engage << " " << c.montant);
    EXPECT_EQ(r.statut, c.statut);
    EXPECT_EQ(r.disponible_apres, c.apres);
    EXPECT_EQ(r.montant_bc, c.montant);
    EXPECT_EQ(r.disponible_avant.has_value(), c.plafond.has_value());
  }
}

TEST(VariationPrix, PourcentageEtAbsenceDeReference) {
  struct Cas {
    std::optional<double> ancien;
    double nouveau;
    std::optional<double> variation;
  };
  // The change is measured against the old price: (1101 - 1000) / 1000 gives 10.1 %. An old price
  // of 0 or none has no percentage, because nothing can be divided by it.
  const Cas cas[] = {
      {1000, 1100, 10.0}, {1000, 1101, 10.1},     {1000, 900, -10.0},
      {2000, 2000, 0.0},  {0, 500, std::nullopt}, {std::nullopt, 500, std::nullopt},
  };
  for (const auto& c : cas) {
    auto v = variation_prix_pourcentage(c.ancien, c.nouveau);
    // Presence is asserted first, so the value is read below only when both sides have one.
    ASSERT_EQ(v.has_value(), c.variation.has_value()) << c.nouveau;
    if (v) { EXPECT_NEAR(*v, *c.variation, 1e-9) << c.nouveau; }
  }
  // The default threshold is not passed by exactly 10 %: the comparison is strict.
  EXPECT_FALSE(*variation_prix_pourcentage(1000, 1100) > SEUIL_ALERTE_VARIATION_PRIX_DEFAUT);
  EXPECT_TRUE(*variation_prix_pourcentage(1000, 1101) > SEUIL_ALERTE_VARIATION_PRIX_DEFAUT);
}

TEST(TotalEtPlafondDeReception, ValeursVidesComptentZero) {
  EXPECT_EQ(total_montant({}), 0.0);
  EXPECT_EQ(total_montant({1500.5, std::nullopt, 250.0}), 1750.5);
  // The tolerance is a percentage added to the ordered quantity: 10 x 1.05 = 10.5. An empty
  // tolerance adds nothing, and an empty quantity gives 0 whatever the tolerance.
  EXPECT_EQ(quantite_plafond_avec_tolerance(10, 5.0), 10.5);
  EXPECT_EQ(quantite_plafond_avec_tolerance(10, std::nullopt), 10.0);
  EXPECT_EQ(quantite_plafond_avec_tolerance(std::nullopt, 20.0), 0.0);
}

}  // namespace bon_commande_engine_test

TEST(ChampsModifies, TexteStockeDesChangements) {
  struct Cas {
    const char* nom;
    std::vector<ChangementAmendement> changements;
    const char* attendu;
  };
  // The text is compared character by character, including the space after each colon and comma,
  // the order of the keys and the order of the changes. The line id is a bare number or null,
  // while old and new values are quoted even when they hold numbers.
  const Cas cas[] = {
      {"nothing", {}, "[]"},
      {"header field emptied, accents kept",
       {{"lieu_livraison", std::nullopt, "Entrepôt de Ségou", std::nullopt}},
       R"([{"champ": "lieu_livraison", "ligne_id": null, "ancienne_valeur": "Entrepôt de Ségou", )"
       R"("nouvelle_valeur": null}])"},
      {"header then a line's quantity and price",
       {{"responsable_reception_id", std::nullopt, std::nullopt, "12"},
        {"quantite", 7, "10.0", "8.0"},
        {"prix_unitaire", 7, "1000.0", "1250.5"}},
       R"([{"champ": "responsable_reception_id", "ligne_id": null, "ancienne_valeur": null, )"
       R"("nouvelle_valeur": "12"}, {"champ": "quantite", "ligne_id": 7, "ancienne_valeur": "10.0", )"
       R"("nouvelle_valeur": "8.0"}, {"champ": "prix_unitaire", "ligne_id": 7, "ancienne_valeur": )"
       R"("1000.0", "nouvelle_valeur": "1250.5"}])"},
      {"quotes, backslashes and line breaks escaped",
       {{"instructions_livraison", std::nullopt, "Quai \"B\"\\2", "ligne 1\nligne 2\t!"}},
       R"([{"champ": "instructions_livraison", "ligne_id": null, "ancienne_valeur": "Quai \"B\"\\2", )"
       R"("nouvelle_valeur": "ligne 1\nligne 2\t!"}])"},
  };
  for (const auto& c : cas) EXPECT_EQ(champs_modifies_json(c.changements), c.attendu) << c.nom;
}
