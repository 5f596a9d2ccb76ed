// The stock ledger's figures against the examples of their rules.
#include "stock/stock_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace stock_engine_test {

Date jour(int a, unsigned m, unsigned j) {
  return Date{std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{j}};
}
// Goes through sys_days because a calendar date has no day arithmetic of its own; month ends are
// then crossed correctly: 15 December 2026 minus 90 days is 16 September.
Date plus_jours(Date d, int n) {
  return Date{std::chrono::sys_days{d} + std::chrono::days{n}};
}
// The quantity is stored with the sign the caller gives, whatever the type. ordre becomes seconds
// after the epoch, which is enough to rank movements that share an expiry date.
LigneGrandLivre ligne(const char* type, std::optional<double> q, std::optional<double> cout = std::nullopt,
                      std::optional<Date> peremption = std::nullopt, int ordre = 0) {
  return {type, q, cout, peremption, Horodatage{std::chrono::seconds{ordre}}};
}

TEST(StockEngine, SoldesSommentLesLignesArrondiesASixDecimales) {
  struct Cas {
    const char* nom;
    std::vector<LigneGrandLivre> lignes;
    double attendu;
  } cas[] = {
      {"no rows", {}, 0.0},
      {"a missing quantity counts 0", {ligne("entree", 5), ligne("sortie", std::nullopt)}, 5.0},
      {"signed rows of every type",
       {ligne("ouverture_stock", 10), ligne("sortie", -4), ligne("ajustement_manuel", -7.5)},
       -1.5},
      {"typed decimals add up", {ligne("entree", 0.7), ligne("entree", 0.1)}, 0.8},
      {"a sum that cancels is 0, never -0",
       {ligne("entree", 0.1), ligne("entree", 0.2), ligne("sortie", -0.3)},
       0.0},
  };
  // The comparison is exact on purpose: in binary 0.7 + 0.1 falls just short of 0.8, and 0.1 + 0.2
  // - 0.3 leaves a tiny remainder, so both cases fail without the rounding.
  for (const auto& c : cas) {
    EXPECT_EQ(solde_stock(c.lignes), c.attendu) << c.nom;
    EXPECT_EQ(solde_lot(c.lignes), c.attendu) << c.nom;
    // -0.0 compares equal to 0.0, so the equality checks above cannot see a negative zero; the
    // sign bit can.
    EXPECT_FALSE(std::signbit(solde_stock(c.lignes)) && c.attendu == 0) << c.nom;
  }
}

TEST(StockEngine, DisponibiliteDUneQuantite) {
  struct Cas {
    double solde, demandee;
    bool passe;
  } cas[] = {{5, 5, true}, {5, 5.01, false}, {0.7 + 0.1, 0.8, true}, {0, 0.000001, false}, {-1, 0, false}};
  // Asking for the whole balance passes. The sum 0.7 + 0.1 must cover 0.8 despite its binary
  // error, yet 0.000001, one unit of the sixth decimal, is still refused on an empty stock. A
  // balance of -1 refuses even a request for 0.
  for (const auto& c : cas)
    EXPECT_EQ(quantite_disponible(c.solde, c.demandee), c.passe) << c.solde << " / " << c.demandee;
  // The shared test itself: no ceiling passes, reaching it exactly passes, a ceiling of 0 is one.
  EXPECT_TRUE(verifier_disponibilite_budget(std::nullopt, 1e9, 1e9));
  // The arguments are ceiling, amount already used, amount asked: 4 + 6 reaches 10 and passes, 4 +
  // 6.5 gives 10.5 and does not.
  EXPECT_TRUE(verifier_disponibilite_budget(10, 4, 6));
  EXPECT_FALSE(verifier_disponibilite_budget(10, 4, 6.5));
  EXPECT_TRUE(verifier_disponibilite_budget(0, 0, 0));
  EXPECT_FALSE(verifier_disponibilite_budget(0, 0, 1));
}

TEST(StockEngine, LectureEtEcritureDesQuantites) {
  struct Cas {
    const char* texte;
    std::optional<double> lu;
  } cas[] = {{"2.5", 2.5},          {" 12 ", 12.0},        {"", 0.0},
             {"-0", 0.0},           {"-3", -3.0},          {"2,5", std::nullopt},
             {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e19", std::nullopt},
             {"1e12", 1e12},        {"abc", std::nullopt}, {"0x10", std::nullopt}};
  // Spaces around the number are ignored and an empty text reads as 0, while nullopt means
  // refused: a decimal comma, hexadecimal, nan, inf and letters. Size is limited too, as 1e12 is
  // accepted and 1e19 is not.
  for (const auto& c : cas) EXPECT_EQ(lire_quantite(c.texte), c.lu) << c.texte;
  EXPECT_FALSE(std::signbit(*lire_quantite("-0")));
  struct Ecrit {
    double q;
    const char* texte;
  } ecrits[] = {{5, "5.00"}, {0.7 + 0.1, "0.80"}, {-0.001, "0.00"}, {-1.5, "-1.50"}, {1234.567, "1234.57"}};
  // Rounding comes before the sign is written, so -0.001 gives "0.00" without a minus. Thousands
  // get no separator: 1234.567 gives "1234.57".
  for (const auto& e : ecrits) EXPECT_EQ(quantite_2d(e.q), e.texte) << e.q;
}

TEST(StockEngine, EcartInventaireEtCoutMoyenPondere) {
  // The gap is the first quantity minus the second, and a missing side counts as 0: nothing
  // against 3 gives -3.
  EXPECT_EQ(ecart_inventaire(12, 10), 2.0);
  EXPECT_EQ(ecart_inventaire(std::nullopt, 3), -3.0);
  EXPECT_EQ(ecart_inventaire(4, std::nullopt), 4.0);
  // Weighted by quantity: (10 * 100 + 30 * 200) / 40 = 7000 / 40 = 175, where a plain mean of the
  // two costs would give 150.
  EXPECT_EQ(cout_unitaire_moyen_pondere({ligne("entree", 10, 100), ligne("entree", 30, 200)}), 175.0);
  // Rows without a cost are left out, not counted at a cost of 0.
  EXPECT_EQ(cout_unitaire_moyen_pondere({ligne("entree", 10, 100), ligne("entree", 50)}), 100.0);
  // With no costed row there is no weight to divide by, so the answer is nullopt, which a caller
  // can tell from a real cost of 0.
  EXPECT_EQ(cout_unitaire_moyen_pondere({ligne("entree", 10), ligne("entree", 5)}), std::nullopt);
  EXPECT_EQ(cout_unitaire_moyen_pondere({}), std::nullopt);
}

TEST(StockEngine, SeuilsEffectifsChampParChamp) {
  struct Cas {
    const char* nom;
    // The suffix _a marks the article's values and _m the warehouse's; the last two are the
    // expected result.
    std::optional<double> seuil_a, max_a, seuil_m, max_m, seuil, max;
  } cas[] = {
      {"the article's own", 5, 50, std::nullopt, std::nullopt, 5, 50},
      {"the warehouse's override wins", 5, 50, 8, 80, 8, 80},
      {"each field on its own", 5, 50, std::nullopt, 80, 5, 80},
      {"no threshold anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cas) {
    // The fallback is decided separately for the threshold and the maximum, so a warehouse that
    // sets just a maximum of 80 keeps the article's threshold of 5.
    auto r = seuils_effectifs(c.seuil_a, c.max_a, c.seuil_m, c.max_m);
    EXPECT_EQ(r.seuil_alerte, c.seuil) << c.nom;
    EXPECT_EQ(r.stock_max, c.max) << c.nom;
  }
}

TEST(StockEngine, CodesDAlerteDansLeurOrdre) {
  const Date aujourdhui = jour(2026, 12, 15);
  using V = std::vector<std::string>;
  // codes is compared as a whole vector, so the order of the alerts counts as much as their
  // presence.
  struct Cas {
    const char* nom;
    double solde;
    std::optional<double> seuil, max;
    std::optional<Date> dernier;
    V codes;
  } cas[] = {
      {"empty pair with a threshold", 0, 10, std::nullopt, aujourdhui, {"rupture"}},
      {"a balance equal to the threshold", 10, 10, std::nullopt, aujourdhui, {}},
      {"one unit below", 9, 10, std::nullopt, aujourdhui, {"sous_stock"}},
      {"below the threshold and above the maximum", 5, 10, 3, aujourdhui, {"sous_stock", "surstock"}},
      {"a balance equal to the maximum", 3, std::nullopt, 3, aujourdhui, {}},
      {"no threshold, no alert", 1, std::nullopt, std::nullopt, aujourdhui, {}},
      {"dormant at exactly 90 days", 4, std::nullopt, std::nullopt, plus_jours(aujourdhui, -90), {"dormant"}},
      {"not dormant at 89 days", 4, std::nullopt, std::nullopt, plus_jours(aujourdhui, -89), {}},
      {"negative never dormant", -2, 10, std::nullopt, plus_jours(aujourdhui, -400), {"stock_negatif"}},
      {"zero never dormant nor under", 0, 10, std::nullopt, plus_jours(aujourdhui, -400), {"rupture"}},
      {"unknown last movement", 4, std::nullopt, std::nullopt, std::nullopt, {}},
      {"every code at once", 20, 30, 10, plus_jours(aujourdhui, -100), {"sous_stock", "surstock", "dormant"}},
  };
  // Both limits are strict: a balance equal to the threshold or to the maximum raises nothing. At
  // 0 "rupture" takes the place of "sous_stock", and below 0 "stock_negatif" does. Dormancy needs
  // a positive balance and a known last movement.
  for (const auto& c : cas)
    EXPECT_EQ(alertes_stock(c.solde, c.seuil, c.max, c.dernier, aujourdhui), c.codes) << c.nom;
  // The last argument replaces the 90-day dormancy limit; as with 90, the limit itself counts, so
  // 10 days out of 10 is dormant.
  EXPECT_EQ(alertes_stock(4, std::nullopt, std::nullopt, plus_jours(aujourdhui, -10), aujourdhui, 10),
            V{"dormant"});
}

TEST(StockEngine, EcartsDeRapprochement) {
  struct Cas {
    double a, b, transfert, reception;
  } cas[] = {
      {-5, 5, 0.0, -10.0}, {-5, 4.9, -0.1, -9.9}, {-5, 5.001, 0.0, -10.001}, {-5, 5.0011, 0.0011, -10.0011},
      {0, 0, 0.0, 0.0},    {10, 4, 14.0, 6.0},
  };
  // A transfer's two rows have opposite signs, so its gap is the sum a + b; a receipt's gap is the
  // difference a - b. Gaps up to 0.001 are brought to 0: -5 + 5.001 gives 0, while -5 + 5.0011
  // stays 0.0011.
  for (const auto& c : cas) {
    EXPECT_DOUBLE_EQ(ecart_transfert(c.a, c.b), c.transfert) << c.a << " " << c.b;
    EXPECT_DOUBLE_EQ(ecart_reception_bon_commande(c.a, c.b), c.reception) << c.a << " " << c.b;
  }
  EXPECT_EQ(ecart_reception_bon_commande(10, 4 + 6), 0.0);
  // The same tolerance on the receipt side: 10.001 - 10 is 0.001, which counts as no gap.
  EXPECT_EQ(ecart_reception_bon_commande(10.001, 10), 0.0);
}

TEST(StockEngine, RestantsDesEntreesDateesPremierPerimePremierSorti) {
  const Date janvier = jour(2027, 1, 31), fevrier = jour(2027, 2, 28);
  struct Cas {
    const char* nom;
    std::vector<LigneGrandLivre> lignes;
    // The dated entries with what is left of each, in the order in which they are used up.
    std::vector<std::pair<Date, double>> attendu;
  } cas[] = {
      {"undated first, then January",
       {ligne("entree", 10, std::nullopt, std::nullopt, 1), ligne("entree", 5, 100, fevrier, 2),
        ligne("entree", 5, 100, janvier, 3), ligne("sortie", -12, std::nullopt, std::nullopt, 4)},
       {{janvier, 3}, {fevrier, 5}}},
      {"opening stock lowers the consumed quantity",
       {ligne("ouverture_stock", 20), ligne("entree", 5, std::nullopt, janvier, 1), ligne("sortie", -4)},
       {{janvier, 5}}},
      {"everything gone keeps the entries at 0",
       {ligne("entree", 5, std::nullopt, janvier, 1), ligne("sortie", -5)},
       {{janvier, 0}}},
      {"one expiry date: the earlier movement first",
       {ligne("entree", 4, std::nullopt, janvier, 9), ligne("entree", 3, std::nullopt, janvier, 2),
        ligne("sortie", -5)},
       {{janvier, 0}, {janvier, 2}}},
      {"incoming transfers are no entries",
       {ligne("transfert_entrant", 8, std::nullopt, janvier), ligne("entree", 2, std::nullopt, fevrier)},
       {{fevrier, 2}}},
  };
  // What went out is taken from undated stock first, then from dated entries by nearest expiry. In
  // the first case 12 went out: 10 come from the undated entry and 2 from January's 5, leaving 3,
  // and February's 5 are untouched.
  for (const auto& c : cas) {
    auto r = lots_peremption_restants(c.lignes);
    // Has to be fatal: the loop below indexes the expected list with the result's size and would
    // read past its end if the result were longer.
    ASSERT_EQ(r.size(), c.attendu.size()) << c.nom;
    for (std::size_t i = 0; i < r.size(); ++i) {
      // The date can be read directly because the result holds dated entries; undated ones absorb
      // outgoing stock but are not returned.
      EXPECT_EQ(*r[i].entree.date_peremption, c.attendu[i].first) << c.nom << " #" << i;
      EXPECT_DOUBLE_EQ(r[i].restant, c.attendu[i].second) << c.nom << " #" << i;
    }
  }
  // Same expiry date: the earlier movement comes first (the entry of 3 written at second 2).
  auto r = lots_peremption_restants(cas[3].lignes);
  EXPECT_EQ(r[0].entree.quantite_signee, 3.0);
}

}  // namespace stock_engine_test
