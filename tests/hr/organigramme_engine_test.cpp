// The organisation chart engine: department keys and colours, initials, the
// tree, employees lost in a supervisor cycle, the loop guard and statistics.
#include "hr/organigramme_engine.h"

#include <gtest/gtest.h>

using namespace solvenar::organigramme;

namespace {

// Supervisor and department are empty unless given, which makes a bare employee a root without a
// department.
EmployeOrganigramme emp(std::int64_t id, std::string nom, std::optional<std::int64_t> sup = std::nullopt,
                        std::optional<std::string> dep = std::nullopt) {
  EmployeOrganigramme e;
  e.id = id;
  e.prenom_nom = std::move(nom);
  e.superviseur_id = sup;
  e.departement = std::move(dep);
  return e;
}

// Lists employee ids in the reading order of the flattened tree, each person before their
// subordinates, so a whole hierarchy can be compared as one list.
std::vector<std::int64_t> ids_lus(const Arbre& a) {
  std::vector<std::int64_t> r;
  for (auto& [niveau, n] : aplatir(a)) r.push_back(n->employee->id);
  return r;
}

TEST(Departements, CleDeRegroupement) {
  struct Cas {
    const char* libelle;
    const char* cle;
  };
  // The key is trimmed, put in lower case and stripped of accents, and any run of blanks becomes
  // one space. The fi ligature is split into two letters because Unicode defines a compatible
  // spelling for it; it defines none for œ, which stays.
  const Cas cas[] = {{"Finance", "finance"},
                     {"finance ", "finance"},
                     {"Financé", "finance"},
                     {"  Ressources\t  Humaines ", "ressources humaines"},
                     {"R\xC3\xA9"
                      "ception\xC2\xA0"
                      "Générale",
                      "reception generale"},  // NBSP is a space
                     {"ÉLÈVES Œuvres", "eleves œuvres"},
                     {"Coût ﬁnal", "cout final"},
                     {"", ""},
                     {"   ", ""}};
  // An empty or blank name gives an empty key, which the other functions treat as no department.
  for (auto& c : cas) EXPECT_EQ(normaliser_departement(c.libelle), c.cle) << c.libelle;
}

TEST(Departements, CouleurStableParDepartement) {
  struct Cas {
    const char* libelle;
    int indice;
  };
  // The colour depends on the key alone, so "Financé " gets the colour of "finance". Taken one by
  // one, names can share a colour: "finance" and "Direction" both give 5.
  const Cas cas[] = {{"finance", 5},    {"Direction", 5}, {"programmes", 2}, {"Ressources humaines", 2},
                     {"logistique", 4}, {"", 0},          {"Financé ", 5}};
  for (auto& c : cas) EXPECT_EQ(indice_couleur_departement(c.libelle), c.indice) << c.libelle;
}

TEST(Departements, CouleursSansCollisionAvantLaSeptieme) {
  std::vector<EmployeOrganigramme> e = {
      emp(1, "a", {}, "Programmes"), emp(2, "b", {}, "direction"), emp(3, "c", {}, "Ressources Humaines"),
      emp(4, "d", {}, "Finance"),    emp(5, "e", {}, "finance "),  emp(6, "f", {}, "  ")};
  // Finance prefers 5, which direction holds, and gets 0, the next one after wrapping round.
  // Ressources humaines prefers 2, held by programmes, and gets 3. The two spellings of finance
  // share one entry, and the blank department has none.
  auto c = couleurs_departements(e);
  EXPECT_EQ(c, (std::map<std::string, int>{
                   {"direction", 5}, {"finance", 0}, {"programmes", 2}, {"ressources humaines", 3}}));

  std::vector<EmployeOrganigramme> sept;
  for (const char* d :
       {"Achats", "Audit", "Communication", "Direction", "Finance", "Logistique", "Programmes"})
    sept.push_back(emp(static_cast<std::int64_t>(sept.size() + 1), "x", {}, d));
  auto c7 = couleurs_departements(sept);
  ASSERT_EQ(c7.size(), 7u);
  std::set<int> six;
  int n = 0;
  // The map is walked in key order, so the first six are every department except "programmes".
  for (auto& [cle, i] : c7) {
    if (n++ < 6) six.insert(i);
  }
  EXPECT_EQ(six.size(), 6u) << "the first six keys take six different colours";
  // The seventh key chooses among all six again: its preferred colour.
  EXPECT_EQ(c7["programmes"], indice_couleur_departement("programmes"));
}

TEST(Cartes, InitialesEtStatut) {
  // A single word gives its first two letters; several words give the first letter of the first
  // and of the last one, leaving out those between.
  EXPECT_EQ(initiales("Volenka"), "VO");
  EXPECT_EQ(initiales("awa bintou traoré"), "AT");
  EXPECT_EQ(initiales("  "), "?");
  EXPECT_EQ(initiales(""), "?");
  EXPECT_EQ(initiales("éloïse"), "ÉL") << "letters, not bytes";
  // The capital form of ß is two letters, so the result can be longer than two characters.
  EXPECT_EQ(initiales("ßara"), "SSA") << "full capitals";
  auto e = emp(3, "x");
  // The second argument is the set of ids on leave. Without it nobody is on leave, and an employee
  // who is not suspended is active.
  EXPECT_EQ(statut_employe(e, {3}), "conge");
  e.suspendu = true;
  EXPECT_EQ(statut_employe(e, {3}), "suspendu") << "suspended wins over leave";
  EXPECT_EQ(statut_employe(emp(4, "y")), "actif");
  EXPECT_EQ(LIBELLES_STATUT().at("conge"), "En congé");
}

// Words are split on every Unicode blank, and only the letters kept are put in
// capitals, by the Unicode rules unless both are ASCII.
TEST(Cartes, InitialesDesMotsEtDesLettres) {
  // Digits count as letters here: "1a b" gives "1B". In the last case the first character is a
  // single digraph, so the e after it is the second initial.
  const std::pair<const char*, const char*> cas[] = {
      {"a", "A"},
      {"  moussa \t  diarra  ", "MD"},
      {"oumar\u00a0keïta", "OK"},    // a no-break space separates two words
      {"oumar\u2003bah sow", "OS"},  // an em space too
      {"élise dembélé", "ÉD"},
      {"ibrahim  ølsen", "IØ"},
      {"Salif 2e Keïta", "SK"},
      {"x\xff", "X\xef\xbf\xbd"},  // a stray byte reads as the replacement character
      {"1a b", "1B"},
      {"ǆemal", "ǄE"},  // a capital by the Unicode rules, not by ASCII
  };
  for (auto& [nom, attendu] : cas) EXPECT_EQ(initiales(nom), attendu) << nom;
}

TEST(Arbre, HierarchieTrieeEtEffectifs) {
  std::vector<EmployeOrganigramme> e = {emp(1, "Moussa Diarra"),       emp(2, "awa Keita", 1),
                                        emp(3, "Bakary Coulibaly", 1), emp(4, "Zeinab Touré", 2),
                                        emp(5, "Adama Sow", 99),  // supervisor gone: a root
                                        emp(6, "awa keita", 1)};  // same lower-case name: input order
  // Maps each supervisor's id to their direct subordinates, already sorted. Comparing in lower
  // case puts "awa" before "Bakary", which a comparison of bytes would reverse.
  auto index = indexer_par_superviseur(e);
  ASSERT_EQ(index.at(1).size(), 3u);
  EXPECT_EQ(index.at(1)[0]->id, 2);
  EXPECT_EQ(index.at(1)[1]->id, 6);
  EXPECT_EQ(index.at(1)[2]->id, 3);

  // The callback runs on the employees placed in the tree, and what it returns is kept on the node
  // as its decorations.
  auto arbre = construire_arbre(e, [](const EmployeOrganigramme& x) {
    return nlohmann::json{{"initiales", initiales(x.prenom_nom)}};
  });
  ASSERT_EQ(arbre.size(), 2u);
  EXPECT_EQ(arbre[0].employee->id, 5) << "roots by lower-case name";
  // Counts everyone below the person at any depth, without the person: employees 2, 3, 6 and 4.
  EXPECT_EQ(arbre[1].effectif_total, 4);
  EXPECT_EQ(arbre[1].decorations["initiales"], "MD");
  EXPECT_EQ(ids_lus(arbre), (std::vector<std::int64_t>{5, 1, 2, 4, 6, 3}));
  // The second argument is the level given to the roots. Starting from 1, Zeinab is at 1 + 2 = 3.
  auto plat = aplatir(arbre, 1);
  EXPECT_EQ(plat[3].first, 3) << "Zeinab is two levels under a root";
  EXPECT_EQ(profondeur_max(arbre), 3);
  EXPECT_EQ(profondeur_max({}), 0);
  EXPECT_EQ(profondeur_max(construire_arbre({emp(1, "seul")})), 1);
  // A supervisor who is missing from the list makes a root, not a loop, so employee 5 is not
  // reported.
  EXPECT_TRUE(employes_dans_une_boucle(e).empty());
}

TEST(Arbre, UneBoucleCacheSesMembresEtLeursSubordonnes) {
  // A and B supervise each other, so neither is a root and the tree never reaches them. C is
  // outside the cycle itself but hangs from A, and is lost with it.
  std::vector<EmployeOrganigramme> e = {emp(10, "A", 11), emp(11, "B", 10), emp(12, "C", 10), emp(13, "D")};
  auto arbre = construire_arbre(e);
  EXPECT_EQ(ids_lus(arbre), (std::vector<std::int64_t>{13}));
  // The result is everyone whom the tree does not contain, not only the members of the cycle,
  // which is why 12 is listed.
  EXPECT_EQ(employes_dans_une_boucle(e), (std::vector<std::int64_t>{10, 11, 12}));
  EXPECT_EQ(employes_dans_une_boucle(e, arbre), (std::vector<std::int64_t>{10, 11, 12})) << "from the tree built";
  // Someone who is its own supervisor is no root either.
  EXPECT_EQ(employes_dans_une_boucle({emp(7, "X", 7)}), (std::vector<std::int64_t>{7}));
}

TEST(Boucle, GardeDuLienSuperviseur) {
  // Maps each employee to the current supervisor. Employees 4 and 5 already form a cycle, so a
  // climb through them has to stop by itself.
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> carte = {
      {1, 2}, {2, 3}, {3, std::nullopt}, {4, 5}, {5, 4}, {6, std::nullopt}, {7, std::nullopt}};
  struct Cas {
    std::int64_t employe;
    std::optional<std::int64_t> superviseur;
    bool boucle;
  };
  // The guard climbs from the proposed supervisor and answers true if it meets the employee. For 3
  // under 1 it goes 1, 2, 3 and finds a loop. For 6 under 4 it goes round 4 and 5 without meeting
  // 6, so the new link is not to blame. An unknown supervisor such as 99 ends the climb.
  const Cas cas[] = {{7, 7, true}, {3, 1, true},  {1, 3, false}, {6, 4, false}, {1, std::nullopt, false},
                     {2, 1, true}, {6, 99, false}};
  for (auto& c : cas)
    EXPECT_EQ(cree_une_boucle(c.employe, c.superviseur, carte), c.boucle)
        << c.employe << " -> " << c.superviseur.value_or(-1);
}

TEST(Statistiques, ComptesDeLOrganigramme) {
  auto chef = emp(1, "Chef", {}, "Direction");
  chef.premier_responsable_organisation = true;
  auto seul = emp(2, "Sans Chef", {}, "  ");
  auto parti = emp(3, "Orphelin", 42, "Finance");
  auto sus = emp(4, "Suspendu", 1, "finance");
  sus.suspendu = true;
  auto conge = emp(5, "En Congé", 4, "Programmes");
  std::vector<EmployeOrganigramme> e = {chef, seul, parti, sus, conge};
  auto arbre = construire_arbre(e);
  // The last argument is the set of ids on leave; the depth and the roots come from the tree
  // passed with it.
  auto s = statistiques(e, arbre, {5});
  EXPECT_EQ(s.effectif, 5);
  // "Finance" and "finance" are one department, and the blank one is counted only in
  // sans_departement.
  EXPECT_EQ(s.departements, 3);
  // Employees 1 and 4 each have a subordinate in the list. Supervisor 42 is not in it and does not
  // count.
  EXPECT_EQ(s.managers, 2);
  // The chief, the employee without a supervisor and the one whose supervisor is missing.
  EXPECT_EQ(s.racines, 3);
  EXPECT_EQ(s.sans_superviseur, 1) << "neither the first officer nor the employee whose supervisor left";
  EXPECT_EQ(s.en_conge, 1);
  EXPECT_EQ(s.suspendus, 1);
  EXPECT_EQ(s.sans_departement, 1);
  // The longest chain is 1, 4, 5, counted in people.
  EXPECT_EQ(s.profondeur, 3);
}

TEST(Departements, VariantesDeSaisie) {
  std::vector<EmployeOrganigramme> e = {emp(1, "a", {}, "Logistique"), emp(2, "b", {}, "Finance "),
                                        emp(3, "c", {}, "finance"),    emp(4, "d", {}, "Financé"),
                                        emp(5, "e", {}, "Finance"),    emp(6, "f", {}, "Audit"),
                                        emp(7, "g", {}, " "),          emp(8, "h", {}, "logistique")};
  // Groups the spellings by department key, largest total first: finance has 4 employees,
  // logistique 2 and audit 1. The blank department is left out, while a department with a single
  // spelling is still listed.
  auto v = variantes_departements(e);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].cle, "finance");
  EXPECT_EQ(v[0].effectif, 4);
  // Spellings are trimmed before being counted, so "Finance " and "Finance" make 2, but case and
  // accents keep the others apart. The most frequent spelling comes first.
  EXPECT_EQ(v[0].libelles,
            (std::vector<std::pair<std::string, int>>{{"Finance", 2}, {"finance", 1}, {"Financé", 1}}));
  EXPECT_EQ(v[1].cle, "logistique") << "equal totals keep the order of first appearance";
  EXPECT_EQ(v[2].cle, "audit");
}

}  // namespace
