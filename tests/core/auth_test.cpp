// Levels, labels, icons, sparklines and the names of self-service accounts.
#include <gtest/gtest.h>

#include "bases.h"
#include "core/auth.h"
#include "core/comptes.h"
#include "core/db_schema.h"
#include "core/icones.h"
#include "core/valeurs_templates.h"
#include "model/noyau.h"
#include "model/registre.h"

using namespace solvenar;

// Checks the functions that turn stored codes and values into access levels, display text, SVG and
// login names. Two tests need a database: they install the test key, open a fresh SQLite base and
// create the model's tables before any query. The others call functions directly on literal input.
// Access levels go through a cache that is not tied to a session, so the order of reads, writes
// and invalidation matters there.
TEST(Niveaux, EffectifsParRoleEtModule) {
  test::cle_de_test();
  auto base = test::nouvelle_base(db::Dialecte::sqlite);
  db::Session s(*base);
  db::creer_tables_manquantes(s, tables_du_modele());
  // The cache may hold answers from another test of the same program, which would be given for
  // this database too.
  invalider_cache_permissions_module();
  EXPECT_EQ(niveau_effectif(s, "super_view", "utilisateurs"), "administration");
  EXPECT_EQ(niveau_effectif(s, "admin_validateur", "paie"), "administration");
  EXPECT_EQ(niveau_effectif(s, "preparateur", "organigramme"), "lecture") << "the module's default";
  EXPECT_EQ(niveau_effectif(s, "preparateur", "paie"), "aucun");
  // An unknown role is not refused: it gets the same level as preparateur on this module.
  EXPECT_EQ(niveau_effectif(s, "role_inconnu", "organigramme"), "lecture");
  RoleModulePermission p;
  p.role = "preparateur";
  p.module = "paie";
  p.niveau = "gestion";
  s.insert(p);
  s.commit();
  // The earlier read of the same pair has filled the cache, so even a committed row stays
  // invisible until invalider_cache_permissions_module is called. Code that writes
  // RoleModulePermission has to make that call as well.
  EXPECT_EQ(niveau_effectif(s, "preparateur", "paie"), "aucun") << "cached until the matrix is saved";
  invalider_cache_permissions_module();
  EXPECT_EQ(niveau_effectif(s, "preparateur", "paie"), "gestion");
  EXPECT_EQ(rang_niveau("administration"), 3);
  // An unknown level gets a negative rank instead of an error, which places it below
  // administration at 3.
  EXPECT_EQ(rang_niveau("inconnu"), -1);
  // Fixed totals: adding a module or a role means changing these numbers too.
  EXPECT_EQ(MODULES().size(), 20u);
  EXPECT_EQ(ROLES().size(), 9u);
}

TEST(Libelles, TablesEtRepli) {
  EXPECT_EQ(role_libelle("assistant_logistique_achats"), "Assistant Logistique & Achats");
  // A code without a label is returned as it stands, so the reader sees the raw code and not an
  // empty cell.
  EXPECT_EQ(role_libelle("role_inconnu"), "role_inconnu");
  EXPECT_EQ(statut_periode_libelle("valide_preparateur"), "Validé (préparateur)");
  EXPECT_EQ(libelle_special_periode("13e_mois"), "13e mois");
  EXPECT_EQ(libelle_champ_base_prime("brut_periode"), "Brut de la période");
  // Empty text reads as JSON null, while malformed text throws: a caller has to be ready for both.
  EXPECT_TRUE(from_json("").is_null());
  EXPECT_EQ(from_json("{\"a\": [1]}")["a"][0], 1);
  EXPECT_THROW(from_json("{pas du json"), nlohmann::json::parse_error);
}

TEST(Icones, CadreEtDessins) {
  std::string i = render_icon("dashboard", 24);
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(i.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"icon\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\"", 0), 0u);
  EXPECT_NE(i.find("stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\""), std::string::npos);
  // An unknown name gives an empty string, not an error, which is why the loop below can detect a
  // missing drawing by comparing with "".
  EXPECT_EQ(render_icon("inconnue"), "");
  for (const char* nom : {"dashboard", "users", "user", "dollar", "landmark", "clock", "archive", "trending-up", "watch",
                          "settings", "list", "search", "help-circle", "edit", "check-circle", "calendar", "activity",
                          "refresh-cw", "sun", "briefcase", "git-branch", "wallet", "calculator", "shield", "heart",
                          "zap", "folder", "menu", "trending-down", "moon", "command", "file-text", "trash-2",
                          "pause-circle", "percent", "more-vertical"})
    EXPECT_NE(render_icon(nom), "") << nom;
}

TEST(Sparkline, PointsAUneDecimale) {
  std::string s = render_sparkline({1.0, 2.0, 3.0});
  // Three points share the width of 108, so x steps by 54. The lowest value sits at y = 27 and the
  // highest at 3; 2.0 is halfway, 27 - 0.5 * 24 = 15. The circle marks the last point.
  EXPECT_NE(s.find("points=\"0.0,27.0 54.0,15.0 108.0,3.0\""), std::string::npos) << s;
  EXPECT_NE(s.find("<circle cx=\"108.0\" cy=\"3.0\" r=\"2.5\""), std::string::npos) << s;
  EXPECT_NE(s.find("class=\"sparkline\" width=\"108\" height=\"30\" viewBox=\"0 0 108 30\" preserveAspectRatio=\"none\""),
            std::string::npos);
  // Equal values have no range to scale by; the line then lies flat at the bottom, y = 27.
  EXPECT_NE(render_sparkline({5.0, 5.0}).find("points=\"0.0,27.0 108.0,27.0\""), std::string::npos);
  // A missing value is dropped before the points are spaced, so the two that remain take both ends
  // of the width.
  EXPECT_NE(render_sparkline({4.0, std::nullopt, 6.0}).find("points=\"0.0,27.0 108.0,3.0\""), std::string::npos);
  // A line needs two points; with fewer the result is empty text.
  EXPECT_EQ(render_sparkline({7.0}), "");
  EXPECT_EQ(render_sparkline({}), "");
}

TEST(NomsDeConnexion, NormalisationEtGeneration) {
  struct Cas {
    const char* nom;
    const char* attendu;
  };
  // The first word gives its initial and the other words are joined after the dot, without accents
  // or apostrophes. A single word is used whole. When no usable letter is left, the login is "emp"
  // followed by the second argument. In the last case Ø yields nothing and only the n of Ñ
  // remains.
  const Cas cas[] = {{"Awa Traoré", "a.traore"},
                     {"Mamadou Lamine Keïta", "m.laminekeita"},
                     {"Émile Zola", "e.zola"},
                     {"Jean-Pierre N'Diaye", "j.ndiaye"},
                     {"Fatoumata", "fatoumata"},
                     {"  ", "empM042"},
                     {"*** ###", "empM042"},
                     {"Ø Ñ", "n"}};
  for (const auto& c : cas) EXPECT_EQ(_generer_login_timesheet(c.nom, "M042"), c.attendu) << c.nom;
  EXPECT_EQ(_normaliser_login(" Côte-d'Ivoire. "), "cote-divoire");
}

TEST(NomsDeConnexion, PremierNomLibre) {
  test::cle_de_test();
  auto base = test::nouvelle_base(db::Dialecte::sqlite);
  db::Session s(*base);
  db::creer_tables_manquantes(s, tables_du_modele());
  EXPECT_EQ(_resoudre_login_disponible(s, "a.traore"), "a.traore");
  for (const char* n : {"a.traore", "a.traore-2"}) {
    User u;
    u.username = n;
    u.nom_complet = n;
    u.password_hash = "x";
    s.insert(u);
  }
  s.commit();
  // The plain name and the suffix -2 are taken, so the search goes on to -3.
  EXPECT_EQ(_resoudre_login_disponible(s, "a.traore"), "a.traore-3");
  auto premier = s.query<User>().where("username = 'a.traore'").first();
  // With an account id, the name held by that account counts as free, so saving it unchanged adds
  // no suffix.
  EXPECT_EQ(_resoudre_login_disponible(s, "a.traore", premier->id), "a.traore") << "the renamed account itself";
}
