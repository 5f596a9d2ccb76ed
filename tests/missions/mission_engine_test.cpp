// The mission orders' fixed circuit and the figures of their legs.
#include "missions/mission_engine.h"

#include <gtest/gtest.h>

#include "core/commun/texte.h"

using namespace solvenar;
using namespace solvenar::mission;  // duree_jours named in full: activities have one too
using namespace std::chrono;

namespace {

// Checks the fixed approval circuit of mission orders, their calendar day counts and the summary
// made from their legs, all without a database. A status gives both the level that must decide and
// the status its approval leads to, so the two functions are checked together on each status. The
// summary turns a list of legs into a route, a first start and a last end, which the tests compare
// with tables of cases.
TEST(CircuitMission, NiveauAttenduEtStatutSuivant) {
  struct Cas {
    const char* statut;
    std::optional<int> niveau;
    std::optional<std::string> apres;
  };
  // Only three statuses wait for a decision. Any other text, the empty one and a different letter
  // case included, gives no level and no next status.
  const Cas cas[] = {
      {"soumis", 1, "approuve_superviseur"},  {"approuve_superviseur", 2, "approuve_securite"},
      {"approuve_securite", 3, "approuve"},   {"brouillon", std::nullopt, std::nullopt},
      {"rejete", std::nullopt, std::nullopt}, {"approuve", std::nullopt, std::nullopt},
      {"annule", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
      {"SOUMIS", std::nullopt, std::nullopt},
  };
  for (auto& c : cas) {
    EXPECT_EQ(niveau_attendu(c.statut), c.niveau) << c.statut;
    EXPECT_EQ(statut_apres_approbation(c.statut), c.apres) << c.statut;
  }
  EXPECT_STREQ(LIBELLE_NIVEAU[NIVEAU_SUPERVISEUR], "Superviseur");
  EXPECT_STREQ(LIBELLE_NIVEAU[NIVEAU_SECURITE], "Chargé de sécurité");
  EXPECT_STREQ(LIBELLE_NIVEAU[NIVEAU_AUTORITE_FINALE], "Autorité finale (DG/CD/PDG)");
}

TEST(CircuitMission, DureeEnJoursCalendaires) {
  struct Cas {
    Date debut, fin;
    int jours;
  };
  // Both ends count: 28 to 31 December and 1 to 3 January make 4 + 3 = 7, and an end before its
  // start gives 0.
  const Cas cas[] = {
      {2026y / March / 1d, 2026y / March / 1d, 1},
      {2026y / March / 6d, 2026y / March / 9d, 4},  // Friday to Monday: the weekend counts
      {2026y / February / 27d, 2026y / March / 2d, 4},
      {2028y / February / 28d, 2028y / March / 1d, 3},  // leap year
      {2026y / December / 28d, 2027y / January / 3d, 7},
      {2026y / March / 2d, 2026y / March / 1d, 0},
  };
  for (std::size_t i = 0; i < std::size(cas); ++i)
    EXPECT_EQ(mission::duree_jours(cas[i].debut, cas[i].fin), cas[i].jours) << "case " << i;
}

TEST(CircuitMission, ResumeDesTroncons) {
  const Troncon ab{"A", "B", 2026y / March / 1d, 2026y / March / 3d};
  const Troncon bc{"B", "C", 2026y / March / 4d, 2026y / March / 6d};
  struct Cas {
    const char* nom;
    std::vector<Troncon> troncons;
    std::string route;
    Date debut, fin;
  };
  // Legs are sorted by start date before the route is joined. In the last case both start on 1
  // April, so the list order stands, and the end is 9 April from the first leg, not 2 April from
  // the last.
  const Cas cas[] = {
      {"dans l'ordre", {ab, bc}, "A → B → C", 2026y / March / 1d, 2026y / March / 6d},
      {"second saisi d'abord", {bc, ab}, "A → B → C", 2026y / March / 1d, 2026y / March / 6d},
      {"départs égaux: l'ordre de la liste, la fin la plus tardive",
       {{"Kati", "Koulikoro", 2026y / April / 1d, 2026y / April / 9d},
        {"Koulikoro", "Kati", 2026y / April / 1d, 2026y / April / 2d}},
       "Kati → Koulikoro → Kati",
       2026y / April / 1d,
       2026y / April / 9d},
  };
  for (auto& c : cas) {
    auto r = resume_itineraires(c.troncons);
    EXPECT_EQ(r.route, c.route) << c.nom;
    EXPECT_EQ(r.date_debut, c.debut) << c.nom;
    EXPECT_EQ(r.date_fin, c.fin) << c.nom;
  }
  auto vide = resume_itineraires({});
  EXPECT_EQ(vide.route, "");
  // Without legs the dates are empty, so a caller must test them before use.
  EXPECT_FALSE(vide.date_debut);
  EXPECT_FALSE(vide.date_fin);

  // A route longer than the column is cut at its 200th character, never inside one.
  std::vector<Troncon> longues;
  // The first leg alone takes 100 + 3 + 61 = 164 characters, so the second runs past 200. The
  // arrow and the é take several bytes each, so a cut counted in bytes would give another length.
  for (int i = 0; i < 4; ++i)
    longues.push_back(
        {std::string(100, 'o'), std::string(60, 'd') + "é", 2026y / May / 1d, 2026y / May / 2d});
  auto r = resume_itineraires(longues);
  EXPECT_EQ(nombre_caracteres(r.route), 200u);
  EXPECT_EQ(r.route.rfind(std::string(100, 'o') + " → ", 0), 0u);
}

}  // namespace
