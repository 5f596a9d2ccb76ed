#include "core/moteur_mustache.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace solvenar;
using nlohmann::json;

namespace {

std::string rendre(const std::string& source, const json& donnees, const mustache::Fonctions& f = {}) {
  mustache::Gabarit g(source);
  EXPECT_TRUE(g.valide()) << source << " : " << g.erreur();
  std::string r;
  g.rendre(donnees, f, r);
  return r;
}

struct Cas {
  const char* quoi;
  const char* source;
  json donnees;
  const char* attendu;
};

}  // namespace

// What opens a section, what a variable shows, and where a name is found: the
// pages rely on each of these as the templates were written.
TEST(MoteurMustache, ValeursSectionsEtNoms) {
  const Cas cas[] = {
      {"texte échappé",
       "{{x}}",
       {{"x", "<a href='x'>\"&\"</a>"}},
       "&lt;a href=&apos;x&apos;&gt;&quot;&amp;&quot;&lt;/a&gt;"},
      {"texte brut", "{{{x}}}|{{& x}}", {{"x", "<b>"}}, "<b>|<b>"},
      {"nombres", "{{a}} {{b}} {{c}}", {{"a", -3}, {"b", 7u}, {"c", 2.5}}, "-3 7 2.5"},
      {"booléens, nul, objet et liste n'affichent rien",
       "[{{v}}{{f}}{{n}}{{o}}{{l}}]",
       {{"v", true}, {"f", false}, {"n", nullptr}, {"o", {{"k", 1}}}, {"l", {1, 2}}},
       "[]"},
      {"texte vide et zéro ouvrent",
       "{{#s}}S{{/s}}{{#z}}Z{{/z}}{{^s}}non{{/s}}",
       {{"s", ""}, {"z", 0}},
       "SZ"},
      {"nul, faux, liste vide et absent ferment",
       "{{#n}}1{{/n}}{{#f}}2{{/f}}{{#l}}3{{/l}}{{#a}}4{{/a}}|{{^n}}a{{/n}}{{^f}}b{{/f}}{{^l}}c{{/"
       "l}}{{^a}}d{{/a}}",
       {{"n", nullptr}, {"f", false}, {"l", json::array()}},
       "|abcd"},
      {"une liste répète", "{{#l}}<{{.}}>{{/l}}", {{"l", {"a", "b", "c"}}}, "<a><b><c>"},
      {"un objet devient le contexte", "{{#o}}{{k}}-{{x}}{{/o}}", {{"o", {{"k", "K"}}}, {"x", "X"}}, "K-X"},
      {"vrai garde le contexte", "{{#v}}{{x}}{{.}}{{/v}}", {{"v", true}, {"x", "X"}}, "X"},
      {"le plus proche l'emporte",
       "{{#l}}{{n}}{{/l}}{{n}}",
       {{"l", {{{"n", "in"}}, json::object()}}, {"n", "out"}},
       "inoutout"},
      {"nom pointé", "{{a.b.c}}|{{#a}}{{b.c}}{{/a}}", {{"a", {{"b", {{"c", "C"}}}}}}, "C|C"},
      {"nom pointé cherché plus haut", "{{#o}}{{a.b}}{{/o}}", {{"o", {{"a", 1}}}, {"a", {{"b", "B"}}}}, "B"},
      {"commentaire", "a{{! rien }}b", json::object(), "ab"},
      {"balise aux espaces", "{{ x }}{{# s }}1{{/ s }}", {{"x", "X"}, {"s", true}}, "X1"},
      {"délimiteurs changés", "{{=<% %>=}}<% x %>{{x}}<%={{ }}=%>{{x}}", {{"x", "X"}}, "X{{x}}X"},
  };
  for (const auto& c : cas) EXPECT_EQ(rendre(c.source, c.donnees), c.attendu) << c.quoi;
}

// A line left blank by its section tags disappears with its line end; a line
// with anything else, or with no section tag, stays.
TEST(MoteurMustache, LignesDesSections) {
  const Cas cas[] = {
      {"section seule sur sa ligne",
       "<ul>\n  {{#l}}\n  <li>{{.}}</li>\n  {{/l}}\n</ul>\n",
       {{"l", {"a", "b"}}},
       "<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>\n"},
      {"section ouverte", "a\n  {{#v}}{{/v}}\nb", {{"v", true}}, "a\nb"},
      {"section fermée: la ligne reste", "a\n  {{#f}}x{{/f}}\nb", {{"f", false}}, "a\n  \nb"},
      {"section inverse", "a\n\t{{^f}}\n\t{{/f}}\nb", {{"f", false}}, "a\nb"},
      {"texte sur la ligne", "a\n  {{#f}}x{{/f}} .\nb", {{"f", false}}, "a\n   .\nb"},
      {"variable vide sans section", "a\n  {{v}}\nb", {{"v", ""}}, "a\n  \nb"},
      {"commentaire seul", "a\n{{! c }}\nb", json::object(), "a\n\nb"},
      {"dernière ligne sans fin", "a\n  {{#f}}{{/f}}  ", {{"f", true}}, "a\n"},
      {"fins de ligne CRLF", "a\r\n{{#v}}\r\nb\r\n{{/v}}\r\n", {{"v", true}}, "a\r\nb\r\n"},
  };
  for (const auto& c : cas) EXPECT_EQ(rendre(c.source, c.donnees), c.attendu) << c.quoi;
}

// A function's section gets its literal content and renders it in the current
// context, again for each row with that row's values.
TEST(MoteurMustache, FonctionsDesSections) {
  mustache::Fonctions f;
  int appels = 0;
  f["maj"] = [&](const std::string& texte, const mustache::Rendu& rendu) {
    ++appels;
    std::string r = rendu(texte);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
  };
  f["brut"] = [](const std::string& texte, const mustache::Rendu&) { return "[" + texte + "]"; };
  json d = {{"l", {{{"n", "ab"}}, {{"n", "cd"}}}}, {"maj", "la fonction passe avant"}};
  EXPECT_EQ(rendre("{{#l}}{{#maj}}<{{n}}>{{/maj}}{{/l}}|{{#brut}}{{n}}{{/brut}}", d, f), "<AB><CD>|[{{n}}]");
  EXPECT_EQ(appels, 2);
  // Within a row, the row's own value of the same name comes first.
  EXPECT_EQ(rendre("{{#o}}{{#maj}}x{{/maj}}{{/o}}", {{"o", {{"maj", true}}}}, f), "x");

  mustache::Gabarit g("{{maj}}");
  std::string r;
  EXPECT_THROW(g.rendre(json::object(), f, r), std::runtime_error);
}

// A table renders byte for byte as the list of objects it stands for, where a
// null value or one past the row's end is a name the row leaves out.
TEST(MoteurMustache, TableauCommeListeDObjets) {
  json t = mustache::tableau({"id", "nom", "drapeau", "sous", "liste"});
  mustache::lignes(t) = {
      {1, "<Awa>", true, {{"x", "X1"}}, {"a", "b"}},
      {2, nullptr, false, nullptr, json::array()},  // `nom` and `sous` are taken from outside
      {3, "Bi"},                                    // a short row
      json::array({nullptr, nullptr, nullptr, nullptr, nullptr}),
  };
  json objets = json::array();
  for (auto& ligne : mustache::lignes(t)) {
    json o = json::object();
    for (std::size_t i = 0; i < ligne.size(); ++i)
      if (!ligne[i].is_null()) o[t["#colonnes"][i].get<std::string>()] = ligne[i];
    objets.push_back(o);
  }
  const char* sources[] = {
      "{{#l}}[{{id}} {{nom}} {{{nom}}}]{{/l}}",
      "{{#l}}{{#drapeau}}+{{/drapeau}}{{^drapeau}}-{{/drapeau}}{{#liste}}{{.}}{{/liste}}{{^liste}}0{{/"
      "liste}}{{/l}}",
      "{{#l}}{{sous.x}}|{{#sous}}{{x}}{{id}}{{/sous}};{{/l}}",
      "<ul>\n  {{#l}}\n  <li>{{id}}</li>\n  {{/l}}\n</ul>\n",
      "{{^l}}vide{{/l}}{{#l}}{{#.}}{{id}}{{/.}}{{/l}}",
      "{{#vide}}x{{/vide}}{{^vide}}aucun{{/vide}}",
  };
  const json dehors = {{"nom", "dehors"}, {"sous", {{"x", "Xd"}}}, {"id", "i"}};
  for (const char* source : sources) {
    json avec_tableau = dehors, avec_objets = dehors;
    avec_tableau["l"] = t;
    avec_objets["l"] = objets;
    avec_tableau["vide"] = mustache::tableau({"id"});
    avec_objets["vide"] = json::array();
    EXPECT_EQ(rendre(source, avec_tableau), rendre(source, avec_objets)) << source;
  }
  json d = dehors;
  d["l"] = t;
  EXPECT_EQ(rendre(sources[0], d), "[1 &lt;Awa&gt; <Awa>][2 dehors dehors][3 Bi Bi][i dehors dehors]");
}

// Where a name was found is kept for one rendering only: the same template
// read again with another view, or meeting tables of other columns within one
// view, finds each value where that view has it.
TEST(MoteurMustache, NomsRetrouvesDansChaqueVue) {
  mustache::Gabarit g("{{#groupes}}{{#t}}{{x}}{{y}}.{{/t}}|{{/groupes}}{{z}}");
  ASSERT_TRUE(g.valide());
  auto vue = [](json colonnes_a, json colonnes_b, const char* z) {
    json a = mustache::tableau({}), b = mustache::tableau({});
    a["#colonnes"] = colonnes_a;
    b["#colonnes"] = colonnes_b;
    mustache::lignes(a) = {{"1", "2"}, {nullptr, "3"}};
    mustache::lignes(b) = {{"4", "5"}};
    return json{{"groupes", {{{"t", a}}, {{"t", b}}}}, {"x", "X"}, {"z", z}};
  };
  const std::pair<json, const char*> cas[] = {
      {vue({"x", "y"}, {"y", "x"}, "Z1"), "12.X3.|54.|Z1"},
      {vue({"y", "x"}, {"x", "w"}, "Z2"), "21.3.|4.|Z2"},
      {vue({"a", "b"}, {"x", "y"}, "Z3"), "X.X.|45.|Z3"},
  };
  for (auto& [donnees, attendu] : cas) {
    std::string r;
    g.rendre(donnees, {}, r);
    EXPECT_EQ(r, attendu);
  }
}

TEST(MoteurMustache, SourcesMalFormees) {
  const std::pair<const char*, const char*> cas[] = {
      {"{{x", "Unclosed tag at 0"},
      {"a{{#s}}b", "Unclosed section \"s\" at 1"},
      {"{{#s}}{{/t}}", "Unclosed section \"s\" at 0"},
      {"x{{/s}}", "Unopened section \"s\" at 1"},
      {"{{=<%%>=}}", "Invalid set delimiter tag at 0"},
  };
  for (auto& [source, erreur] : cas) {
    mustache::Gabarit g(source);
    EXPECT_FALSE(g.valide()) << source;
    EXPECT_EQ(g.erreur(), erreur) << source;
  }
}
