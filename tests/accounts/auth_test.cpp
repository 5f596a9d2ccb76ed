// Levels, labels, icons, sparklines and the names of self-service accounts.
#include "accounts/auth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "accounts/valeurs_comptes.h"
#include "application.h"
#include "application_test.h"
#include "bases.h"
#include "core/dates.h"
#include "core/db_schema.h"
#include "core/http.h"
#include "core/icones.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "leave/conges_timesheet_records.h"

using namespace solvenar;

// Uses a fresh database with no permission rows, so the first answers come from the role and
// module defaults.
TEST(Niveaux, EffectifsParRoleEtModule) {
  test::cle_de_test();
  auto base = test::nouvelle_base(db::Dialecte::sqlite);
  db::Session s(*base);
  db::creer_tables_manquantes(s, tables_du_modele());
  // The cache is not tied to a session, so levels read by an earlier test could otherwise answer
  // for this new database.
  invalider_cache_permissions_module();
  EXPECT_EQ(niveau_effectif(s, "super_view", "utilisateurs"), "administration");
  EXPECT_EQ(niveau_effectif(s, "admin_validateur", "paie"), "administration");
  EXPECT_EQ(niveau_effectif(s, "preparateur", "organigramme"), "lecture") << "the module's default";
  EXPECT_EQ(niveau_effectif(s, "preparateur", "paie"), "aucun");
  // A role that is not known still gets the module's default level, not a refusal.
  EXPECT_EQ(niveau_effectif(s, "role_inconnu", "organigramme"), "lecture");
  RoleModulePermission p;
  p.role = "preparateur";
  p.module = "paie";
  p.niveau = "gestion";
  s.insert(p);
  s.commit();
  // The read of paie above filled the cache with "aucun", which still answers although the new row
  // is committed. The next call empties the cache and the row takes effect.
  EXPECT_EQ(niveau_effectif(s, "preparateur", "paie"), "aucun") << "cached until the matrix is saved";
  invalider_cache_permissions_module();
  EXPECT_EQ(niveau_effectif(s, "preparateur", "paie"), "gestion");
  EXPECT_EQ(rang_niveau("administration"), 3);
  // An unknown level ranks below "aucun", whose rank is 0, so it meets no minimum.
  EXPECT_EQ(rang_niveau("inconnu"), -1);
  // Fixed counts: adding a module or a role means changing them here, and the module count again
  // in the template values test below.
  EXPECT_EQ(MODULES().size(), 20u);
  EXPECT_EQ(ROLES().size(), 9u);
}

// A matrix saved while a request reads a level: the level read before the save
// must not be put back into the emptied cache.
TEST(Niveaux, LectureConcurrenteDUneSauvegardeNeRemplitPasLeCache) {
  test::cle_de_test();
  auto base = test::nouvelle_base(db::Dialecte::sqlite);
  db::Session s(*base);
  db::creer_tables_manquantes(s, tables_du_modele());
  invalider_cache_permissions_module();
  // Empties the cache from inside the read, just before a statement runs. This reproduces a save
  // landing in the middle of a read without needing a second thread.
  struct SauvegardePendantLaLecture : db::Observateur {
    void avant(std::string_view) override { invalider_cache_permissions_module(); }
    void apres(std::string_view) override {}
  } sauvegarde;
  s.observer(&sauvegarde);
  EXPECT_EQ(niveau_effectif(s, "assistant_rh", "paie"), "aucun");
  // Detached before the insert; otherwise the later statements would empty the cache too and the
  // last check would prove nothing.
  s.observer(nullptr);
  RoleModulePermission p;
  p.role = "assistant_rh";
  p.module = "paie";
  p.niveau = "gestion";
  s.insert(p);
  s.commit();
  // No invalidation happens between the insert and this read. Getting "gestion" therefore shows
  // that the earlier "aucun" was never stored.
  EXPECT_EQ(niveau_effectif(s, "assistant_rh", "paie"), "gestion");
  // Leaves no level from this database behind for the tests that follow.
  invalider_cache_permissions_module();
}

// A role without a label is shown under its own key, and malformed JSON throws instead of turning
// into a null value.
TEST(Libelles, TablesEtRepli) {
  EXPECT_EQ(role_libelle("assistant_logistique_achats"), "Assistant Logistique & Achats");
  EXPECT_EQ(role_libelle("role_inconnu"), "role_inconnu");
  EXPECT_TRUE(from_json("").is_null());
  EXPECT_EQ(from_json("{\"a\": [1]}")["a"][0], 1);
  EXPECT_THROW(from_json("{pas du json"), nlohmann::json::parse_error);
}

TEST(Icones, CadreEtDessins) {
  std::string i = render_icon("dashboard", 24);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this frame.
  EXPECT_EQ(i.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"icon\" width=\"24\" height=\"24\" "
                    "viewBox=\"0 0 24 24\"",
                    0),
            0u);
  EXPECT_NE(i.find("stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
                   "stroke-linejoin=\"round\" aria-hidden=\"true\""),
            std::string::npos);
  // An unknown name gives empty text, not an error, so a misspelt icon goes unnoticed unless a
  // test looks for it.
  EXPECT_EQ(render_icon("inconnue"), "");
  for (const char* nom :
       {"dashboard",   "users",       "user",         "dollar",       "landmark",      "clock",
        "archive",     "trending-up", "watch",        "settings",     "list",          "search",
        "help-circle", "edit",        "check-circle", "calendar",     "activity",      "refresh-cw",
        "sun",         "briefcase",   "git-branch",   "wallet",       "calculator",    "shield",
        "heart",       "zap",         "folder",       "menu",         "trending-down", "moon",
        "command",     "file-text",   "trash-2",      "pause-circle", "percent",       "more-vertical"})
    EXPECT_NE(render_icon(nom), "") << nom;
}

// Values are spread over a width of 108 and a height of 30 with a margin of 3 above and below. For
// 1, 2 and 3, x steps by 54, and y goes from 27 for the lowest through 15 to 3 for the highest,
// since SVG counts y downwards.
TEST(Sparkline, PointsAUneDecimale) {
  std::string s = render_sparkline({1.0, 2.0, 3.0});
  EXPECT_NE(s.find("points=\"0.0,27.0 54.0,15.0 108.0,3.0\""), std::string::npos) << s;
  // The dot marks the last point of the line.
  EXPECT_NE(s.find("<circle cx=\"108.0\" cy=\"3.0\" r=\"2.5\""), std::string::npos) << s;
  EXPECT_NE(s.find("class=\"sparkline\" width=\"108\" height=\"30\" viewBox=\"0 0 108 30\" "
                   "preserveAspectRatio=\"none\""),
            std::string::npos);
  // Equal values leave no range to scale by; the line then stays flat at the bottom, y 27.
  EXPECT_NE(render_sparkline({5.0, 5.0}).find("points=\"0.0,27.0 108.0,27.0\""), std::string::npos);
  // The gap is dropped before the points are spaced: two values remain and take the full width, at
  // x 0 and 108.
  EXPECT_NE(render_sparkline({4.0, std::nullopt, 6.0}).find("points=\"0.0,27.0 108.0,3.0\""),
            std::string::npos);
  // One value makes no line, so nothing is drawn.
  EXPECT_EQ(render_sparkline({7.0}), "");
  EXPECT_EQ(render_sparkline({}), "");
}

// The login is the first word's initial, a dot, and the remaining words joined: Mamadou Lamine
// Keïta gives m.laminekeita. A single word is kept whole. When no usable letter is left, the
// result is "emp" followed by the employee number. In the last case Ø has no plain letter to fall
// back on and disappears, so only the n of Ñ remains, without a dot.
TEST(NomsDeConnexion, NormalisationEtGeneration) {
  struct Cas {
    const char* nom;
    const char* attendu;
  };
  const Cas cas[] = {{"Awa Traoré", "a.traore"}, {"Mamadou Lamine Keïta", "m.laminekeita"},
                     {"Émile Zola", "e.zola"},   {"Jean-Pierre N'Diaye", "j.ndiaye"},
                     {"Fatoumata", "fatoumata"}, {"  ", "empM042"},
                     {"*** ###", "empM042"},     {"Ø Ñ", "n"}};
  for (const auto& c : cas) EXPECT_EQ(_generer_login_timesheet(c.nom, "M042"), c.attendu) << c.nom;
  // Accents, apostrophes, outer spaces and the final dot go, while the inner hyphen stays.
  EXPECT_EQ(_normaliser_login(" Côte-d'Ivoire. "), "cote-divoire");
}

// The plain name is tried first, then numbered ones from 2: with a.traore and a.traore-2 taken,
// the answer is a.traore-3.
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
  EXPECT_EQ(_resoudre_login_disponible(s, "a.traore"), "a.traore-3");
  auto premier = s.query<User>().where("username = 'a.traore'").first();
  // Passing an account's id leaves that account out of the search, so saving it under its present
  // name does not add a number.
  EXPECT_EQ(_resoudre_login_disponible(s, "a.traore", premier->id), "a.traore")
      << "the renamed account itself";
}

// Supervisor, delegate and the employees they manage, on both databases: the
// delegation's dates are compared with today's local date.
class Delegations : public ::testing::TestWithParam<db::Dialecte> {
 protected:
  // A null base means the database server is not available. GTEST_SKIP returns from SetUp at once,
  // so the missing base is not dereferenced and the test body does not run.
  void SetUp() override {
    test::cle_de_test();
    base = test::nouvelle_base(GetParam());
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    db::Session s(*base);
    db::creer_tables_manquantes(s, tables_du_modele());
  }
  // Inserts without committing, so the caller commits once all are created. The id is set by the
  // insert, which lets the next employee name this one as supervisor.
  std::int64_t employe(db::Session& s, const std::string& matricule,
                       std::optional<std::int64_t> superviseur) {
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = "Employé " + matricule;
    e.date_embauche = Date{std::chrono::year{2024}, std::chrono::month{1}, std::chrono::day{2}};
    e.superviseur_id = superviseur;
    s.insert(e);
    return e.id;
  }
  std::unique_ptr<db::Base> base;
};

// C1 supervises A1 and A2, D1 supervises E1, and S1 supervises nobody. Each case then gives D1 one
// delegation from C1 and checks both the yes-or-no answer and the list of managed employees.
TEST_P(Delegations, SuperviseurOuDelegueSelonLesDates) {
  db::Session s(*base);
  auto chef = employe(s, "C1", std::nullopt);
  auto agent = employe(s, "A1", chef);
  auto autre_agent = employe(s, "A2", chef);
  auto delegue = employe(s, "D1", std::nullopt);
  auto equipe_du_delegue = employe(s, "E1", delegue);
  auto seul = employe(s, "S1", std::nullopt);
  s.commit();
  // The account exists in memory only; the employee it is linked to is what differs between the
  // cases.
  auto compte = [](std::optional<std::int64_t> employee_id) {
    CompteConnecte c;
    c.id = 1;
    c.role = "lecture_seule";
    c.employee_id = employee_id;
    return c;
  };
  CompteConnecte du_chef = compte(chef), du_delegue = compte(delegue), sans_employe = compte(std::nullopt),
                 du_seul = compte(seul);
  EXPECT_TRUE(superviseur_ou_delegue(s, chef, &du_chef));
  EXPECT_FALSE(superviseur_ou_delegue(s, std::nullopt, &du_chef));
  EXPECT_FALSE(superviseur_ou_delegue(s, chef, &sans_employe));
  EXPECT_TRUE(employes_geres_par_avec_delegation(s, &sans_employe).empty());
  EXPECT_TRUE(employes_geres_par_avec_delegation(s, &du_seul).empty()) << "no subordinate, no delegation";

  using std::chrono::days;
  // A calendar Date has no day arithmetic, so the offsets are added to a sys_days value and
  // converted back.
  const auto aujourdhui_ = std::chrono::sys_days(aujourdhui());
  struct Cas {
    const char* nom;
    int debut, fin;  // days from today
    bool actif;
    bool delegue_agit;
  };
  // Both end dates count: offsets 0 to 5 and -5 to 0 include today, while -10 to -1 and 1 to 5
  // miss it by one day. The last case covers today but is inactive, so the flag alone refuses it.
  const Cas cas[] = {{"ended yesterday", -10, -1, true, false},
                     {"starts today", 0, 5, true, true},
                     {"ends today", -5, 0, true, true},
                     {"starts tomorrow", 1, 5, true, false},
                     {"switched off", -5, 5, false, false}};
  for (const auto& c : cas) {
    // Leaves one delegation for each case, so an earlier valid one cannot make a later case pass.
    s.execute("DELETE FROM leave_delegations");
    LeaveDelegation d;
    d.superviseur_id = chef;
    d.delegue_id = delegue;
    d.date_debut = Date(aujourdhui_ + days(c.debut));
    d.date_fin = Date(aujourdhui_ + days(c.fin));
    d.actif = c.actif;
    s.insert(d);
    s.commit();
    EXPECT_EQ(superviseur_ou_delegue(s, chef, &du_delegue), c.delegue_agit) << c.nom;
    auto geres = employes_geres_par_avec_delegation(s, &du_delegue);
    // Both lists are sorted because the order of the result is not what is being checked.
    std::sort(geres.begin(), geres.end());
    // The delegate's own team is expected in every case; a valid delegation adds to it and does
    // not replace it.
    std::vector<std::int64_t> attendu = {equipe_du_delegue};
    if (c.delegue_agit) attendu = {agent, autre_agent, equipe_du_delegue};
    std::sort(attendu.begin(), attendu.end());
    EXPECT_EQ(geres, attendu) << c.nom;
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, Delegations,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

// Walks all roles, so one added later is expected to be refused until this rule names it. A null
// account is refused as well.
TEST(Demandeur, SeulsAdministrateurEtPreparateurDesignentAutrui) {
  for (const auto& role : ROLES()) {
    CompteConnecte c;
    c.role = role;
    EXPECT_EQ(peut_designer_autrui_comme_demandeur(&c), role == "admin_validateur" || role == "preparateur")
        << role;
  }
  EXPECT_FALSE(peut_designer_autrui_comme_demandeur(nullptr));
}

// The values every page of a signed-in account receives.
TEST(ValeursDesTemplates, RangsParModuleEtApprobateurDesigne) {
  test::preparer_application();
  invalider_cache_permissions_module();
  // Builds a new request for each call, so nothing remembered on a previous request can influence
  // the next answer.
  auto valeurs = [](std::optional<CompteConnecte> compte) {
    Request rq = test::requete("GET", "/");
    if (compte) rq.ext<CompteConnecte>() = *compte;
    json vue = json::object();
    valeurs_du_compte(rq, vue);
    return vue;
  };
  EXPECT_FALSE(valeurs(std::nullopt).contains("mes_rangs_module")) << "anonymous: not provided at all";
  EXPECT_FALSE(valeurs(std::nullopt).contains("designe_approbateur_mission"));

  CompteConnecte c;
  {
    db::Session s(db::principale());
    User u;
    // The process id keeps the name distinct if two test processes use the same database at once.
    u.username = "formation-" + std::to_string(::getpid());
    u.nom_complet = "Responsable formation";
    u.password_hash = "x";
    s.insert(u);
    s.commit();
    // The real id is needed further down, where the organisation row designates this user.
    c.id = u.id;
  }
  for (const char* role : {"admin_validateur", "super_view"}) {
    c.role = role;
    json v = valeurs(c);
    ASSERT_EQ(v["mes_rangs_module"].size(), 20u);
    for (auto& [module, rang] : v["mes_rangs_module"].items()) EXPECT_EQ(rang, 3) << role << " " << module;
  }
  c.role = "preparateur";
  json v = valeurs(c);
  EXPECT_EQ(v["mes_rangs_module"]["organigramme"], 1) << "the module's default";
  EXPECT_EQ(v["mes_rangs_module"]["stocks"], 0);
  EXPECT_FALSE(v["designe_approbateur_mission"]);
  {
    db::Session s(db::principale());
    // Called before the UPDATE, which would change nothing, and report no error, if row 1 did not
    // exist yet.
    Organisation::get(s);
    s.execute("UPDATE organisation SET responsable_formation_user_id = ? WHERE id = 1", {c.id});
    s.commit();
  }
  EXPECT_TRUE(valeurs(c)["designe_approbateur_mission"]) << "training manager only";
  {
    db::Session s(db::principale());
    s.execute("UPDATE organisation SET responsable_formation_user_id = NULL WHERE id = 1");
    s.commit();
  }
  // No cache is emptied between the updates and the reads, so the designation has to be read
  // afresh for each request.
  EXPECT_FALSE(valeurs(c)["designe_approbateur_mission"]) << "a designation removed shows at once";
}
