// The employee list and contracts view rules: search, filters, the order of
// matricules, counters, seniority positions and contract statuses.
#include "hr/employes_liste.h"

#include <gtest/gtest.h>

using namespace solvenar;
using namespace std::chrono;

namespace {

Date j(int a, unsigned m, unsigned d) { return Date{year{a}, month{m}, day{d}}; }

// The same hire date for everyone means that seniority ties unless a test changes it. Fields not
// set here keep their defaults, and the tests rely on an employee being active by default.
LigneEmploye emp(std::int64_t id, std::string matricule, std::string nom) {
  LigneEmploye e;
  e.id = id;
  e.matricule = std::move(matricule);
  e.prenom_nom = std::move(nom);
  e.date_embauche = j(2020, 1, 1);
  e.type_contrat = "CDI";
  return e;
}

// The filter returns pointers into the list it was given, so that list must still be alive when
// this reads them.
std::vector<std::string> matricules(const std::vector<const LigneEmploye*>& v) {
  std::vector<std::string> r;
  for (auto* e : v) r.push_back(e->matricule);
  return r;
}

TEST(ListeEmployes, RechercheNormaliseeCommeUnIdentifiant) {
  std::vector<LigneEmploye> l = {emp(1, "10", "Awa Traoré"), emp(2, "2", "Moussa Diarra"), emp(3, "A7", "Awa Keïta")};
  struct Cas {
    const char* q;
    std::vector<std::string> attendus;
  };
  // The query and the fields are reduced to the same plain form, without case, accents, spaces or
  // punctuation. "Awa T" becomes "awat", which is found in "awatraore" but not in "awakeita". "?!"
  // leaves nothing to search for and so does not filter, whereas "zz" leaves a text that matches
  // nobody.
  const Cas cas[] = {{"Awa T", {"10"}},  // spaces removed on both sides
                     {"traore", {"10"}},
                     {"KEITA", {"A7"}},
                     {"a7", {"A7"}},
                     {"?!", {"2", "10", "A7"}},  // only punctuation: every employee
                     {"", {"2", "10", "A7"}},
                     {"zz", {}}};
  for (auto& c : cas) EXPECT_EQ(matricules(filtrer_employes(l, {c.q, "", "", "", ""})), c.attendus) << c.q;
}

TEST(ListeEmployes, FiltresExactsEtTypeParDefaut) {
  auto a = emp(1, "1", "A");
  a.departement = "Finance";
  a.categorie = "Cat 2";
  auto b = emp(2, "2", "B");
  b.departement = "finance";
  b.type_contrat.reset();  // an older row without contract type
  auto c = emp(3, "3", "C");
  c.type_contrat = "CDD";
  c.suspendu = true;
  auto d = emp(4, "4", "D");
  d.actif = false;
  // Both inactive and suspended: inactive wins, so this employee appears under "inactif" and not
  // under "suspendu".
  d.suspendu = true;
  std::vector<LigneEmploye> l = {a, b, c, d};
  // Unlike the search, this filter compares exactly, so "finance" is left out.
  EXPECT_EQ(matricules(filtrer_employes(l, {"", "Finance", "", "", ""})), (std::vector<std::string>{"1"}));
  EXPECT_EQ(matricules(filtrer_employes(l, {"", "", "Cat 2", "", ""})), (std::vector<std::string>{"1"}));
  // Employee 2 has no contract type and is counted as "CDI" here.
  EXPECT_EQ(matricules(filtrer_employes(l, {"", "", "", "", "CDI"})), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(matricules(filtrer_employes(l, {"", "", "", "actif", ""})), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(matricules(filtrer_employes(l, {"", "", "", "suspendu", ""})), (std::vector<std::string>{"3"}));
  EXPECT_EQ(matricules(filtrer_employes(l, {"", "", "", "inactif", ""})), (std::vector<std::string>{"4"}));
  // An unknown status is ignored, not treated as matching nobody.
  EXPECT_EQ(matricules(filtrer_employes(l, {"", "", "", "autre", ""})).size(), 4u);
  // The suspended employee is not counted among the active ones.
  EXPECT_EQ(nb_actifs(l), 2);
}

TEST(ListeEmployes, MatriculesNumeriquesParValeurPuisTextes) {
  // The 21-digit matricule does not fit in a 64-bit integer, yet must still sort as a number.
  // "007" counts as 7, between 2 and 10. The rest follow in text order, with the empty matricule
  // first.
  std::vector<LigneEmploye> l = {emp(1, "A7", "x"), emp(2, "10", "x"), emp(3, "2", "x"), emp(4, "", "x"),
                                 emp(5, "B1", "x"), emp(6, "007", "x"), emp(7, "123456789012345678901", "x")};
  EXPECT_EQ(matricules(filtrer_employes(l, {})),
            (std::vector<std::string>{"2", "007", "10", "123456789012345678901", "", "A7", "B1"}));
}

TEST(ListeEmployes, SansSuperviseurEtRangsDAnciennete) {
  auto chef = emp(1, "1", "Chef");
  chef.premier_responsable_organisation = true;
  auto seul = emp(2, "2", "Seul");
  seul.date_embauche = j(2018, 5, 1);
  auto rattache = emp(3, "3", "Rattaché");
  rattache.superviseur_id = 1;
  auto suspendu = emp(4, "4", "Suspendu");
  suspendu.suspendu = true;
  auto parti = emp(5, "5", "Parti");
  parti.actif = false;
  parti.date_embauche = j(2010, 1, 1);
  std::vector<LigneEmploye> l = {chef, seul, rattache, suspendu, parti};
  // Only "Seul" counts: the head of the organisation is exempt, "Rattaché" has a supervisor, and
  // the suspended and inactive employees are left out.
  EXPECT_EQ(nb_sans_superviseur(l), 1);
  // Positions are looked up by employee id and follow the hire date: 2010, then 2018, then the
  // three hired on 1 January 2020, who take 3, 4 and 5 by id.
  auto r = _rangs_anciennete(l);
  EXPECT_EQ(r[5], 1) << "inactive employees keep their position";
  EXPECT_EQ(r[2], 2);
  EXPECT_EQ(r[1], 3) << "same hire date: by id";
  EXPECT_EQ(r[4], 5);
}

TEST(Contrats, StatutsALHorizonDeSoixanteJours) {
  const Date jour = j(2026, 3, 1);
  struct Cas {
    std::optional<Date> fin;
    const char* statut;
  };
  // From 1 March, 30 April is exactly 60 days ahead and still counts as expiring, while 1 May, at
  // 61 days, does not. A contract ending today is expiring; it is expired only from the next day.
  const Cas cas[] = {{std::nullopt, "actif"},       {j(2026, 4, 30), "expirant"},  // 60 days ahead
                     {j(2026, 5, 1), "actif"},      {j(2026, 2, 28), "expire"},
                     {j(2026, 3, 1), "expirant"}};
  for (auto& c : cas) EXPECT_EQ(statut_contrat(c.fin, jour), c.statut);

  auto a = emp(1, "1", "A"), b = emp(2, "2", "B"), c = emp(3, "3", "C"), d = emp(4, "4", "D"), e = emp(5, "5", "E");
  a.date_fin_contrat = j(2026, 3, 20);
  b.date_fin_contrat = j(2026, 3, 5);
  c.date_fin_contrat = j(2026, 1, 1);
  d.date_fin_contrat = j(2026, 2, 20);
  e.type_contrat.reset();
  // The view points into the list it was given: keep the list alive.
  const std::vector<LigneEmploye> actifs = {a, b, c, d, e};
  auto v = contrats(actifs, {}, jour);
  std::vector<std::int64_t> ordre;
  for (auto& l : v.lignes) ordre.push_back(l.employe->id);
  // The groups come in the order expiring, expired, open, with the earliest end date first inside
  // the first two: 5 then 20 March, 1 January then 20 February, then the contract without an end.
  EXPECT_EQ(ordre, (std::vector<std::int64_t>{2, 1, 3, 4, 5})) << "expiring soonest, expired longest ago, open last";
  EXPECT_EQ(v.nb_expirant, 2);
  EXPECT_EQ(v.nb_expires, 2);
  EXPECT_EQ(v.nb_actifs, 1);
  // The employee without a contract type is not matched by "CDI", unlike in the employee list.
  EXPECT_EQ(contrats(actifs, {"CDI", "", ""}, jour).lignes.size(), 4u) << "no default contract type here";
  EXPECT_EQ(contrats(actifs, {"", "", "expire"}, jour).lignes.size(), 2u);
}

}  // namespace
