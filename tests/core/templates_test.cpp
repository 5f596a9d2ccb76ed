/*
 * Exercises template loading and rendering in two stages: preparer_source inlines partials and
 * translates fixed text for one language, then Templates::rendre fills in the view's values,
 * escapes them and translates text known only at that point. Each test writes its templates into a
 * temporary Dossier, removed when it goes out of scope, so the tests share no files. A Templates
 * object keeps what it has loaded and reads it again once a file's modification time differs,
 * partials included.
 */
#include "core/templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config.h"
#include "core/http.h"
#include "core/icones.h"
#include "core/valeurs_templates.h"

using namespace solvenar;
namespace fs = std::filesystem;

namespace {
struct Dossier {
  fs::path p;
  Dossier() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal.
    char m[] = "/tmp/solvenar-tpl-XXXXXX";
    p = mkdtemp(m);
    fs::create_directories(p / "partials");
  }
  ~Dossier() { fs::remove_all(p); }
  void ecrire(const std::string& nom, const std::string& texte) const { std::ofstream(p / nom) << texte; }
};
}  // namespace

TEST(Templates, PartielsEtTraductionsResolusAuChargement) {
  Dossier d;
  d.ecrire("partials/haut.html", "<h>{{#t}}Tableau de bord{{/t}}</h>{{> bas}}");
  d.ecrire("partials/bas.html", "[{{#t}}Langue{{/t}}]");
  d.ecrire("page.html", "{{> haut}}<p>{{#t}}{{statut}}{{/t}}</p>");
  auto fr = preparer_source(d.p, "page.html", "fr");
  // The section around {{statut}} survives because its text depends on the view and can only be
  // translated when rendering.
  EXPECT_EQ(fr.texte, "<h>Tableau de bord</h>[Langue]<p>{{#t}}{{statut}}{{/t}}</p>");
  // The page, haut, and bas, which is reached only through haut; a change to any of them has to be
  // noticed.
  EXPECT_EQ(fr.fichiers.size(), 3u);
  auto en = preparer_source(d.p, "page.html", "en");
  EXPECT_EQ(en.texte, "<h>Dashboard</h>[Language]<p>{{#t}}{{statut}}{{/t}}</p>");
}

TEST(Templates, RenduEchappementEtTraductionDynamique) {
  Dossier d;
  d.ecrire("page.html",
           "{{nom}}|{{{brut}}}|{{#liste}}<i>{{.}}</i>{{/liste}}|{{^vide}}aucun{{/vide}}|{{#t}}{{statut}}{{/"
           "t}}|{{n}}");
  Templates t(d.p);
  nlohmann::json vue = {{"nom", "<b>Awa & Cie</b>"},       {"brut", "<svg/>"},      {"liste", {"a", "b"}},
                        {"vide", nlohmann::json::array()}, {"statut", "Brouillon"}, {"n", 3}};
  EXPECT_EQ(t.rendre("page.html", vue, "fr"),
            "&lt;b&gt;Awa &amp; Cie&lt;/b&gt;|<svg/>|<i>a</i><i>b</i>|aucun|Brouillon|3");
  EXPECT_EQ(t.rendre("page.html", vue, "en"),
            "&lt;b&gt;Awa &amp; Cie&lt;/b&gt;|<svg/>|<i>a</i><i>b</i>|aucun|Draft|3");
}

TEST(Templates, TraductionDynamiqueDUnTexteAvecApostrophe) {
  Dossier d;
  d.ecrire("page.html", "{{#t}}{{texte}}{{/t}}");
  Templates t(d.p);
  // The key holds a plain apostrophe, which the engine escapes before the lookup.
  EXPECT_EQ(t.rendre("page.html", {{"texte", "Journal d'audit"}}, "en"), "Audit log");
  EXPECT_EQ(t.rendre("page.html", {{"texte", "Journal d'audit"}}, "fr"), "Journal d&apos;audit");
  // Text without a translation comes back still escaped, so the lookup does not open a way for raw
  // markup.
  EXPECT_EQ(t.rendre("page.html", {{"texte", "<i>x</i>"}}, "en"), "&lt;i&gt;x&lt;/i&gt;");
}

TEST(Templates, RelusQuandUnFichierChange) {
  Dossier d;
  d.ecrire("partials/p.html", "un");
  d.ecrire("page.html", "{{> p}}");
  Templates t(d.p);
  // Fills the cache. Only the partial changes afterwards, so the reload cannot depend on page.html
  // alone.
  EXPECT_EQ(t.rendre("page.html", nlohmann::json::object(), "fr"), "un");
  d.ecrire("partials/p.html", "deux");
  // Give the file a different modification time than the cached one.
  fs::last_write_time(d.p / "partials/p.html",
                      fs::last_write_time(d.p / "partials/p.html") + std::chrono::seconds(2));
  EXPECT_EQ(t.rendre("page.html", nlohmann::json::object(), "fr"), "deux");
}

TEST(Templates, ErreursSignalees) {
  Dossier d;
  d.ecrire("casse.html", "{{#a}}sans fin");
  Templates t(d.p);
  EXPECT_ANY_THROW(t.rendre("absent.html", nlohmann::json::object(), "fr"));
  EXPECT_ANY_THROW(t.rendre("casse.html", nlohmann::json::object(), "fr"));
  EXPECT_ANY_THROW(t.rendre("../x.html", nlohmann::json::object(), "fr"));
}
