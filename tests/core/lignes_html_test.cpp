#include "core/lignes_html.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/moteur_mustache.h"

using namespace solvenar;

// Rows written over several blocks give the bytes the template gives for the same
// rows: in their order, each once, texts escaped as its variables are.
TEST(LignesHtml, MemesOctetsQueLeGabarit) {
  const mustache::Gabarit gabarit(
      "{{#l}}<tr data-n=\"{{n}}\"><td class=\"nombre\">{{n}}</td><td>{{t}}</td></tr>\n{{/l}}");
  auto texte = [](std::size_t i) { return i % 2 ? "A & <b>'x'</b>" : "\"q\""; };
  for (std::size_t n : {0u, 1u, 499u, 500u, 501u, 2345u}) {
    nlohmann::json l = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) l.push_back({{"n", std::to_string(i)}, {"t", texte(i)}});
    std::string attendu;
    gabarit.rendre({{"l", l}}, {}, attendu);
    const std::string ecrit = mustache::lignes_html(n, [&](std::size_t i, mustache::Balisage& h) {
      h << "<tr data-n=\"";
      h.texte(std::to_string(i));
      h << "\">";
      h.cellule("<td class=\"nombre\">", std::to_string(i));
      h.cellule("<td>", texte(i));
      h << "</tr>\n";
    });
    EXPECT_EQ(ecrit, attendu) << n;
  }
}

// The rows written into a rendered page where its marker stands give the page the
// template gives with the rows in it; a page without the marker is refused.
TEST(LignesHtml, LignesEcritesALaPlaceDuRepere) {
  const mustache::Gabarit gabarit("<h1>{{titre}}</h1>\n<table>\n{{{lignes}}}</table>\n<p>{{titre}}</p>\n");
  const std::string repere("\0lignes\0", 8);
  auto ligne = [](std::size_t i, mustache::Balisage& h) {
    h << "<tr>";
    h.cellule("<td>", i % 3 ? "a<b" : "c&d");
    h << "</tr>\n";
  };
  for (std::size_t n : {0u, 1u, 501u}) {
    std::string attendu, page;
    gabarit.rendre({{"titre", "T & T"}, {"lignes", mustache::lignes_html(n, ligne)}}, {}, attendu);
    gabarit.rendre({{"titre", "T & T"}, {"lignes", repere}}, {}, page);
    EXPECT_EQ(mustache::page_avec_lignes(page, repere, n, ligne), attendu) << n;
  }
  EXPECT_THROW(mustache::page_avec_lignes("<table></table>", repere, 1, ligne), std::logic_error);
}
