/*
 * Checks the catalogue that turns French interface texts into English. One test holds the whole
 * catalogue to rules of form, and the others look up single texts. The French text itself is the
 * key, so a text that finds no match comes back unchanged. Placeholders such as {nom} pass through
 * the lookup and are filled afterwards by remplir, which is why both languages must carry the same
 * names.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/i18n.h"

using namespace solvenar;

namespace {
// Set of placeholder names without their braces: "{nom} ({n}) {nom}" gives n and nom. Order and
// repetition therefore do not count when two languages are compared.
std::set<std::string> marques(const std::string& s) {
  std::set<std::string> r;
  static const std::regex re("\\{([A-Za-z_][A-Za-z0-9_]*)\\}");
  for (std::sregex_iterator it(s.begin(), s.end(), re), fin; it != fin; ++it) r.insert((*it)[1]);
  return r;
}
}  // namespace

TEST(Catalogue, InvariantsDeChaqueEntree) {
  auto entrees = i18n::entrees_catalogue();
  // Without a minimum size, an empty catalogue would pass the loop unchecked.
  ASSERT_GT(entrees.size(), 40u);
  for (auto& [fr, en] : entrees) {
    EXPECT_EQ(marques(fr), marques(en)) << "placeholders differ: " << fr;
    EXPECT_EQ(fr.find('\n'), std::string::npos) << fr;
    EXPECT_EQ(fr.find("\xC2\xA0"), std::string::npos) << "non-breaking space in key: " << fr;
    EXPECT_EQ(fr.find('\t'), std::string::npos) << fr;
    EXPECT_FALSE(en.empty()) << fr;
  }
}

TEST(Traduction, RechercheExacte) {
  struct Cas {
    const char* texte;
    const char* locale;
    const char* attendu;
  };
  const Cas cas[] = {
      {"Tableau de bord", "fr", "Tableau de bord"},
      {"Tableau de bord", "en", "Dashboard"},
      {"Tableau de bord", "de", "Tableau de bord"},
      {"Administration", "en", "Administration"},  // the later line wins
      {"Assistant RH", "en", "Assistant RH"},      // no entry: stays French
      {"Janv. 26", "en", "Janv. 26"},
      {"tableau de bord", "en", "tableau de bord"},  // case counts
      {"Tableau de bord ", "en", "Tableau de bord "},
      {"Journal d’audit", "en", "Journal d’audit"},  // typographic apostrophe is another key
      {"Journal d'audit", "en", "Audit log"},
      {"Échec de la sauvegarde : ", "en", "Backup failed: "},
      {"", "en", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(i18n::traduire(c.texte, c.locale), c.attendu) << c.texte;
}

TEST(Traduction, MarquesRempliesApresLaRecherche) {
  EXPECT_EQ(remplir(i18n::traduire("Timesheet de {nom} approuvé.", "en"), {{"nom", "Awa Traoré"}}),
            "Timesheet for Awa Traoré approved.");
  // The text stays French here, and its placeholders are filled all the same.
  EXPECT_EQ(remplir(i18n::traduire("Paie de {nom} recalculée ({n}).", "en"), {{"nom", "Awa"}, {"n", "3"}}),
            "Paie de Awa recalculée (3).");
  EXPECT_EQ(remplir("{inconnu} et {n}", {{"n", "1"}}), "{inconnu} et 1");
  EXPECT_EQ(t("Tableau de bord"), "Tableau de bord") << "outside a request: French";
}
