// The role labels among the template functions: escaped like every label,
// while icons and sparklines insert their markup.
#include "accounts/valeurs_comptes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/http.h"
#include "core/icones.h"
#include "core/templates.h"
#include "core/valeurs_templates.h"

using namespace solvenar;
namespace fs = std::filesystem;

namespace {
// Renders one template that calls the registered functions seven times, cuts the result at each
// separator and compares the pieces. The functions are registered first, then Dossier supplies a
// temporary template directory that Templates reads.
struct Dossier {
  fs::path p;
  Dossier() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char m[] = "/tmp/solvenar-tpl-XXXXXX";
    p = mkdtemp(m);
    fs::create_directories(p / "partials");
  }
  ~Dossier() { fs::remove_all(p); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // template is read.
  void ecrire(const std::string& nom, const std::string& texte) const { std::ofstream(p / nom) << texte; }
};
}  // namespace

TEST(Templates, LibellesEchappesIconesEtSparklinesEnBalisage) {
  installer_fonctions_templates();
  installer_valeurs_comptes(app());
  Dossier d;
  d.ecrire("page.html",
           "{{#role_libelle}}{{role}}{{/role_libelle}}|{{#role_libelle}}{{inconnu}}{{/role_libelle}}|"
           "{{#icon}}{{nom_icone}}{{/icon}}|{{#sparkline}}{{serie}}{{/sparkline}}|"
           "{{#sparkline}}{{serie_json}}{{/sparkline}}|{{#sparkline}}7{{/sparkline}}|{{#mois_fr}}{{jour}}{{/"
           "mois_fr}}");
  Templates t(d.p);
  nlohmann::json vue = {{"role", "assistant_logistique_achats"},
                        {"inconnu", "<script>a&b</script>"},
                        {"nom_icone", "dashboard"},
                        {"serie", "1, 2,,3"},
                        {"serie_json", "[4, null, 6]"},
                        {"jour", "2026-08-14"}};
  std::string html = t.rendre("page.html", vue, "fr");
  std::vector<std::string> parties;
  // The bound is inclusive so that an empty piece after a final separator would still be counted;
  // without a separator left, fin becomes the size and the next start ends the loop.
  for (std::size_t debut = 0, fin; debut <= html.size(); debut = fin + 1) {
    fin = html.find('|', debut);
    if (fin == std::string::npos) fin = html.size();
    parties.push_back(html.substr(debut, fin - debut));
  }
  ASSERT_EQ(parties.size(), 7u) << html;
  EXPECT_EQ(parties[0], "Assistant Logistique &amp; Achats");
  EXPECT_EQ(parties[1], "&lt;script&gt;a&amp;b&lt;/script&gt;") << "the code itself, escaped once";
  EXPECT_EQ(parties[2], render_icon("dashboard"));
  // The empty entry is dropped, leaving 1, 2 and 3: x advances by 54 up to 108, and y runs from 27
  // for the lowest value to 3 for the highest, so 2 falls halfway at 15.
  EXPECT_NE(parties[3].find("points=\"0.0,27.0 54.0,15.0 108.0,3.0\""), std::string::npos) << parties[3];
  // The null is skipped rather than drawn as zero, so 4 and 6 become the two ends of the line.
  EXPECT_NE(parties[4].find("points=\"0.0,27.0 108.0,3.0\""), std::string::npos) << parties[4];
  EXPECT_EQ(parties[5], "") << "one value draws nothing";
  EXPECT_EQ(parties[6], "Août 26");
}
