// The record layer on both databases: every column type round-trips, NULL reads
// as the column's default, constraints refuse what they must, children go with
// their parent, and transactions keep or drop work as documented.
#include "core/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <type_traits>

#include "bases.h"
#include "core/chiffrement.h"
#include "core/cle_maitre.h"
#include "core/db_evolution.h"
#include "core/db_lectures.h"
#include "core/db_schema.h"
#include "core/instantane_base.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

#define ESSAI_PARENT(COL)                                                       \
  COL(std::int64_t, id, db::pk())                                               \
  COL(std::string, code, db::texte(20).non_nul().unique())                      \
  COL(std::optional<std::string>, libelle, db::texte(80))                       \
  COL(std::string, statut, db::texte(20).non_nul().defaut("brouillon").index()) \
  COL(int, ordre, db::entier().defaut(7))                                       \
  COL(bool, actif, db::booleen().defaut(true))                                  \
  COL(double, taux, db::flottant().defaut(0.5))                                 \
  COL(std::optional<double>, plafond, db::flottant())                           \
  COL(std::optional<Date>, date_debut, db::date())                              \
  COL(std::optional<Date>, date_fin, db::date())                                \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())                \
  COL(nlohmann::json, parametres, db::json())                                   \
  COL(TexteChiffre, iban, db::chiffre())                                        \
  COL(FloatChiffre, salaire, db::chiffre())                                     \
  COL(std::optional<Decimal>, montant_fixe, db::montant())                      \
  COL(std::optional<std::string>, commentaire, db::texte_long())
struct EssaiParent {
  SOLVENAR_COLONNES(EssaiParent, ESSAI_PARENT)
};
SOLVENAR_TABLE(EssaiParent, "essai_parents", ESSAI_PARENT,
               db::contrainte_check("ck_essai_dates", "date_fin >= date_debut"),
               db::contrainte_unique("uq_essai_libelle_ordre", {"libelle", "ordre"}),
               db::relation("lignes", "essai_lignes", "parent_id", db::supprime_avec_parent, "rang"))

#define ESSAI_LIGNE(COL)                                          \
  COL(std::int64_t, id, db::pk())                                 \
  COL(std::int64_t, parent_id, db::fk("essai_parents").non_nul()) \
  COL(int, rang, db::entier().non_nul())                          \
  COL(std::string, texte, db::texte(50).non_nul())
struct EssaiLigne {
  SOLVENAR_COLONNES(EssaiLigne, ESSAI_LIGNE)
};
SOLVENAR_TABLE(EssaiLigne, "essai_lignes", ESSAI_LIGNE,
               db::relation("notes", "essai_notes", "ligne_id", db::supprime_avec_parent))

#define ESSAI_NOTE(COL)                                         \
  COL(std::int64_t, id, db::pk())                               \
  COL(std::int64_t, ligne_id, db::fk("essai_lignes").non_nul()) \
  COL(std::string, note, db::texte(50).non_nul())
struct EssaiNote {
  SOLVENAR_COLONNES(EssaiNote, ESSAI_NOTE)
};
SOLVENAR_TABLE(EssaiNote, "essai_notes", ESSAI_NOTE)

// A pay line's shape: a row of dozens of encrypted values and a JSON document.
#define ESSAI_LARGE(COL)                          \
  COL(std::int64_t, id, db::pk())                 \
  COL(std::string, code, db::texte(20).non_nul()) \
  COL(TexteChiffre, t0, db::chiffre())            \
  COL(TexteChiffre, t1, db::chiffre())            \
  COL(FloatChiffre, f00, db::chiffre())           \
  COL(FloatChiffre, f01, db::chiffre())           \
  COL(FloatChiffre, f02, db::chiffre())           \
  COL(FloatChiffre, f03, db::chiffre())           \
  COL(FloatChiffre, f04, db::chiffre())           \
  COL(FloatChiffre, f05, db::chiffre())           \
  COL(FloatChiffre, f06, db::chiffre())           \
  COL(FloatChiffre, f07, db::chiffre())           \
  COL(FloatChiffre, f08, db::chiffre())           \
  COL(FloatChiffre, f09, db::chiffre())           \
  COL(FloatChiffre, f10, db::chiffre())           \
  COL(FloatChiffre, f11, db::chiffre())           \
  COL(FloatChiffre, f12, db::chiffre())           \
  COL(FloatChiffre, f13, db::chiffre())           \
  COL(FloatChiffre, f14, db::chiffre())           \
  COL(FloatChiffre, f15, db::chiffre())           \
  COL(FloatChiffre, f16, db::chiffre())           \
  COL(FloatChiffre, f17, db::chiffre())           \
  COL(FloatChiffre, f18, db::chiffre())           \
  COL(FloatChiffre, f19, db::chiffre())           \
  COL(FloatChiffre, f20, db::chiffre())           \
  COL(FloatChiffre, f21, db::chiffre())           \
  COL(nlohmann::json, doc, db::json())
struct EssaiLarge {
  SOLVENAR_COLONNES(EssaiLarge, ESSAI_LARGE)
};
SOLVENAR_TABLE(EssaiLarge, "essai_larges", ESSAI_LARGE)

// Every amount of a wide row set to `x`, or left none.
void montants(EssaiLarge& l, std::optional<double> x) {
  auto mettre = [&](auto& m) {
    if constexpr (std::is_same_v<std::decay_t<decltype(m)>, FloatChiffre>)
      if (x) m = *x;
  };
#define ESSAI_METTRE(TYPE, NOM, DECL) mettre(l.NOM);
  ESSAI_LARGE(ESSAI_METTRE)
#undef ESSAI_METTRE
}

// Two reads of the same row hold the same values, tokens kept and NULLs alike.
void memes_valeurs(const EssaiLarge& a, const EssaiLarge& b) {
  auto comparer = [](const auto& x, const auto& y) {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, FloatChiffre>) {
      EXPECT_EQ(double(x), double(y));
      EXPECT_EQ(x.nul(), y.nul());
      EXPECT_EQ(x.lu_nul(), y.lu_nul());
    } else if constexpr (std::is_same_v<T, TexteChiffre>) {
      EXPECT_EQ(x.valeur(), y.valeur());
    } else {
      EXPECT_EQ(x, y);
    }
    if constexpr (std::is_same_v<T, FloatChiffre> || std::is_same_v<T, TexteChiffre>) {
      ASSERT_EQ(x.illisible(), y.illisible());
      if (x.illisible()) {
        EXPECT_EQ(*x.jeton_illisible(), *y.jeton_illisible());
      }
    }
  };
#define ESSAI_COMPARER(TYPE, NOM, DECL) \
  {                                     \
    SCOPED_TRACE(#NOM);                 \
    comparer(a.NOM, b.NOM);             \
  }
  ESSAI_LARGE(ESSAI_COMPARER)
#undef ESSAI_COMPARER
}

class BaseDeDonnees : public ::testing::TestWithParam<Dialecte> {
 protected:
  void SetUp() override {
    test::cle_de_test();
    base = test::nouvelle_base(GetParam());
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    db::registre() = {&EssaiParent::table(), &EssaiLigne::table(), &EssaiNote::table(), &EssaiLarge::table()};
    db::Session s(*base);
    db::creer_tables_manquantes(s, db::registre());
  }
  std::unique_ptr<db::Base> base;
};

}  // namespace

// Many rows in one statement per batch, or all in one statement carried as
// JSON: each record gets its own id, in order, across the batches; a batched
// update writes every column of each row, text and numbers exactly as given.
TEST_P(BaseDeDonnees, InsertionEtMiseAJourEnLot) {
  const std::string difficile = "L'\"é\" \\ \t\n\x01 « ça » [1] {x}";
  for (auto envoi : {db::Envoi::par_lots, db::Envoi::une_requete}) {
    const std::string mode = envoi == db::Envoi::par_lots ? "lots" : "json";
    SCOPED_TRACE(mode);
    db::Session s(*base);
    std::vector<EssaiParent> v(2500);
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i].code = mode + "-" + std::to_string(i);
      v[i].ordre = static_cast<int>(i) + (envoi == db::Envoi::par_lots ? 0 : 10000);
      if (i % 2) v[i].libelle = "impair";
      v[i].salaire = 1000.0 + i;
      v[i].date_debut = Date{2026y / January / 1d};
      v[i].cree_le = sys_days(2026y / December / 14d) + microseconds(i);
    }
    s.execute("DELETE FROM essai_notes");  // the transaction is open: only the inserts count
    long long avant = s.nombre_requetes();
    s.insert_all(v, envoi);
    if (envoi == db::Envoi::une_requete)
      EXPECT_EQ(s.nombre_requetes() - avant, 1);
    else
      EXPECT_LT(s.nombre_requetes() - avant, 100) << "many rows per statement";
    s.commit();
    for (auto& e : v) {
      auto lu = s.find<EssaiParent>(e.id);
      ASSERT_TRUE(lu);
      EXPECT_EQ(lu->code, e.code) << "the id given back is the row's own";
    }

    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i].libelle = i % 2 ? std::nullopt : std::optional<std::string>(i == 0 ? difficile : "pair");
      v[i].actif = i % 3 != 0;
      v[i].plafond = i * 0.1 + 1.0 / 3;
      v[i].taux = i == 1 ? 1e-300 : i == 2 ? -0.0 : 0.1 + 0.2;
      v[i].date_fin = Date{2026y / December / 31d};
      v[i].parametres = {{"rang", i}, {"texte", difficile}};
      v[i].iban = "ML" + std::to_string(i);
      v[i].salaire = 2000.5;
      v[i].montant_fixe = dec("12.25");
      v[i].commentaire = difficile;
    }
    s.execute("DELETE FROM essai_notes");
    avant = s.nombre_requetes();
    s.update_all(v, envoi);
    if (envoi == db::Envoi::une_requete)
      EXPECT_EQ(s.nombre_requetes() - avant, 1);
    else
      EXPECT_LT(s.nombre_requetes() - avant, 100);
    s.commit();
    db::Session s2(*base);
    std::map<std::int64_t, EssaiParent> lus;
    for (auto& e : s2.query<EssaiParent>().all()) lus.emplace(e.id, e);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1999},
                          std::size_t{2000}, std::size_t{2499}}) {
      auto& lu = lus.at(v[i].id);
      EXPECT_EQ(lu.libelle, v[i].libelle) << i;
      EXPECT_EQ(lu.actif, v[i].actif) << i;
      EXPECT_EQ(lu.plafond, v[i].plafond) << i;
      EXPECT_EQ(lu.taux, v[i].taux) << i;
      EXPECT_EQ(lu.date_fin, v[i].date_fin) << i;
      EXPECT_EQ(lu.cree_le, v[i].cree_le) << i;
      EXPECT_EQ(lu.parametres, v[i].parametres) << i;
      EXPECT_EQ(lu.iban.texte(), v[i].iban.texte()) << i;
      EXPECT_EQ(double(lu.salaire), 2000.5) << i;
      EXPECT_EQ(lu.montant_fixe, v[i].montant_fixe) << i;
      EXPECT_EQ(lu.code, v[i].code) << i;
      EXPECT_EQ(lu.commentaire, v[i].commentaire) << i;
    }
  }
}

// Rows carried in one statement come back as they went, value for value and in their order,
// whatever a text holds (the word NULL, nothing, separators and quotes of the carrying form) and
// whatever a number is (the largest integers, the smallest and largest reals; not-a-number reads
// as NULL).
TEST_P(BaseDeDonnees, LignesPorteesEnUneRequeteLuesCommeEnvoyees) {
  struct Cas {
    db::Cellule entier, reel, texte;
  };
  const std::vector<Cas> cas{
      {db::Cellule(1LL), db::Cellule(0.5), db::Cellule(std::string("NULL"))},
      {db::Cellule(), db::Cellule(), db::Cellule()},
      {db::Cellule(std::numeric_limits<long long>::max()), db::Cellule(1e300), db::Cellule(std::string(""))},
      {db::Cellule(std::numeric_limits<long long>::min()), db::Cellule(-2.5),
       db::Cellule(std::string("a,b {c} \"d\""))},
      {db::Cellule(-7LL), db::Cellule(1e-300), db::Cellule(std::string("\\ \\\" ' ; \n « é »"))},
      {db::Cellule(0LL), db::Cellule(std::nan("")), db::Cellule(std::string("  "))},
  };
  db::LignesJson v(GetParam(), {db::Genre::entier, db::Genre::flottant, db::Genre::texte});
  for (const auto& c : cas) v.ajouter({c.entier, c.reel, c.texte});
  db::Session s(*base);
  const auto lus = s.lignes("SELECT v.c0, v.c1, v.c2 FROM " + v.table() + " ORDER BY v.n", v.parametres());
  ASSERT_EQ(lus.size(), cas.size());
  for (std::size_t i = 0; i < cas.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lus[i][0].est_nul(), cas[i].entier.est_nul());
    if (!cas[i].entier.est_nul()) {
      EXPECT_EQ(lus[i][0].en_entier(), cas[i].entier.en_entier());
    }
    const bool reel_nul = cas[i].reel.est_nul() || std::isnan(cas[i].reel.d);
    EXPECT_EQ(lus[i][1].est_nul(), reel_nul);
    if (!reel_nul) {
      EXPECT_EQ(lus[i][1].en_reel(), cas[i].reel.en_reel());
    }
    EXPECT_EQ(lus[i][2].est_nul(), cas[i].texte.est_nul());
    if (!cas[i].texte.est_nul()) {
      EXPECT_EQ(lus[i][2].en_texte(), cas[i].texte.s);
    }
  }
}

// More rows than one statement takes (copied on PostgreSQL): each row is stored
// as the same row inserted alone would be, to the last digit and character, and
// the records get their ids in their order.
TEST_P(BaseDeDonnees, LotDePlusDUneRequeteCommeUnAUn) {
  const std::string difficile = "L'\"é\" \\ \t\n\r\x01 « ça » \\N \\. ߒ߫ 𝄞";
  const std::vector<std::optional<std::string>> textes{std::nullopt, difficile, "",
                                                       "\\N",        "\\.",     "a\tb\r\nc"};
  const std::vector<double> reels{1e-300, -0.0, 0.1 + 0.2, 1.0 / 3, 1e300, 5e-324, -123456789.125};
  const std::vector<std::optional<std::string>> decimaux{std::nullopt, "-12.345", "0.01", "123456789012.5"};
  const std::size_t n = 1500;  // above one statement's rows of this table
  auto rang = [&](const std::string& prefixe, std::size_t i, int ordre) {
    EssaiParent p;
    p.code = prefixe + std::to_string(i);
    p.libelle = textes[i % textes.size()];
    p.ordre = ordre;
    p.actif = i % 3 != 0;
    p.taux = reels[i % reels.size()];
    if (i % 4) p.plafond = reels[(i + 1) % reels.size()];
    if (i % 5) p.date_debut = Date{sys_days(2026y / January / 1d) + days(i % 40)};
    p.date_fin = Date{2026y / December / 31d};
    p.cree_le = sys_days(2026y / December / 14d) + microseconds(i * 1000003);
    p.parametres = {{"rang", i}, {"texte", difficile}};
    p.iban = i % 7 ? "ML" + std::to_string(i) + difficile : std::string();
    p.salaire = 1000.0 / static_cast<double>(i + 1);
    if (auto d = decimaux[i % decimaux.size()]) p.montant_fixe = dec(*d);
    p.commentaire = textes[(i + 2) % textes.size()];
    return p;
  };
  db::Session s(*base);
  std::vector<EssaiParent> lot, seuls;
  for (std::size_t i = 0; i < n; ++i) {
    lot.push_back(rang("c-", i, static_cast<int>(i)));
    seuls.push_back(rang("u-", i, static_cast<int>(n + i)));  // (libelle, ordre) is unique
  }
  s.insert_all(lot);
  for (auto& p : seuls) s.insert(p);
  s.commit();

  const std::string colonnes =
      "CAST(libelle AS TEXT), CAST(statut AS TEXT), CAST(actif AS TEXT), CAST(taux AS TEXT), "
      "CAST(plafond AS TEXT), CAST(date_debut AS TEXT), CAST(date_fin AS TEXT), CAST(cree_le AS TEXT), "
      "CAST(parametres AS TEXT), CAST(montant_fixe AS TEXT), CAST(commentaire AS TEXT)";
  auto stocke = [&](std::int64_t id) {
    auto l = s.lignes("SELECT " + colonnes + " FROM essai_parents WHERE id = ?", {id});
    std::vector<std::string> r;
    for (auto& c : l.at(0)) r.push_back(c.est_nul() ? "<NULL>" : c.en_texte());
    return r;
  };
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    if (i) {
      ASSERT_GT(lot[i].id, lot[i - 1].id) << "ids follow the records' order";
    }
    EXPECT_EQ(stocke(lot[i].id), stocke(seuls[i].id));
    auto lu = s.find<EssaiParent>(lot[i].id);
    ASSERT_TRUE(lu);
    EXPECT_EQ(lu->code, lot[i].code) << "the id given back is the row's own";
    EXPECT_EQ(lu->iban.texte(), lot[i].iban.texte());
    EXPECT_EQ(double(lu->salaire), double(lot[i].salaire));
    EXPECT_EQ(std::signbit(lu->taux), std::signbit(s.find<EssaiParent>(seuls[i].id)->taux));
  }
  // The next single insert draws after the batch's keys.
  EssaiParent apres;
  apres.code = "apres";
  s.insert(apres);
  EXPECT_GT(apres.id, seuls.back().id);
  s.rollback();
}

// A batch of more than one statement refused by the database keeps none of its
// rows, says which constraint without the values, and leaves the session usable.
TEST_P(BaseDeDonnees, LotDePlusDUneRequeteRefuseEnEntier) {
  struct Cas {
    const char* nom;
    std::function<void(EssaiParent&)> gater;
    std::optional<db::ErreurBase::Genre> attendu;  // none: refused before the database
  };
  const Cas cas[] = {
      {"unique column", [](EssaiParent& p) { p.code = "r-0"; }, db::ErreurBase::unicite},
      {"check",
       [](EssaiParent& p) {
         p.date_debut = Date{2026y / May / 2d};
         p.date_fin = Date{2026y / May / 1d};
       },
       db::ErreurBase::autre},
      {"too long", [](EssaiParent& p) { p.libelle = std::string(81, 'x'); }, db::ErreurBase::autre},
      {"not UTF-8",
       [](EssaiParent& p) {
         p.parametres = {{"x", "\xff"}};
       },
       std::nullopt},
  };
  db::Session s(*base);
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    if (GetParam() == Dialecte::sqlite && std::string(c.nom) == "too long")
      continue;  // SQLite keeps any length
    std::vector<EssaiParent> v(1500);
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i].code = "r-" + std::to_string(i);
      v[i].libelle = "Kadiatou Diarra " + std::to_string(i);
    }
    c.gater(v[1400]);
    try {
      s.insert_all(v);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      auto* b = dynamic_cast<const db::ErreurBase*>(&e);
      EXPECT_EQ(b ? std::optional(b->genre) : std::nullopt, c.attendu) << e.what();
      EXPECT_EQ(std::string(e.what()).find("Kadiatou"), std::string::npos) << e.what();
    }
    s.rollback();
    EXPECT_EQ(s.scalaire("SELECT COUNT(*) FROM essai_parents WHERE code LIKE 'r-%'")->en_entier(), 0);
  }
  std::vector<EssaiParent> v(1500);
  for (std::size_t i = 0; i < v.size(); ++i) v[i].code = "r-" + std::to_string(i);
  s.insert_all(v);
  s.commit();
  EXPECT_EQ(s.scalaire("SELECT COUNT(*) FROM essai_parents WHERE code LIKE 'r-%'")->en_entier(), 1500);
}

// On SQLite the transaction goes on after a refused batch: the batch leaves none
// of its rows and undoes nothing written before it, whichever way it travels.
TEST_P(BaseDeDonnees, LotRefuseNeDefaitQueSesLignes) {
  if (GetParam() != Dialecte::sqlite) GTEST_SKIP() << "PostgreSQL abandons the whole transaction";
  for (auto envoi : {db::Envoi::par_lots, db::Envoi::une_requete}) {
    const std::string mode = envoi == db::Envoi::par_lots ? "lots" : "json";
    SCOPED_TRACE(mode);
    db::Session s(*base);
    std::vector<EssaiParent> v(1500);
    for (std::size_t i = 0; i < v.size(); ++i) {
      v[i].code = mode + "-u-" + std::to_string(i);
      v[i].libelle = "avant";
      v[i].ordre = static_cast<int>(i) + (envoi == db::Envoi::par_lots ? 0 : 10000);  // (libelle, ordre) is unique
    }
    s.insert_all(v, envoi);
    s.commit();

    EssaiParent temoin;
    temoin.code = mode + "-temoin";
    s.insert(temoin);
    for (auto& e : v) e.libelle = "apres";
    v[1400].code = v[0].code;  // the 1 401st row breaks the unique code
    EXPECT_THROW(s.update_all(v, envoi), db::ErreurBase);
    std::vector<EssaiParent> n(1500);
    for (std::size_t i = 0; i < n.size(); ++i) {
      n[i].code = mode + "-n-" + std::to_string(i);
      n[i].ordre = static_cast<int>(i);
    }
    n[1400].code = v[0].code;
    EXPECT_THROW(s.insert_all(n, envoi), db::ErreurBase);
    s.commit();

    EXPECT_TRUE(s.query<EssaiParent>().where("code = ?", {temoin.code}).first()) << "written before the batches";
    EXPECT_EQ(s.scalaire("SELECT COUNT(*) FROM essai_parents WHERE code LIKE ?", {mode + "-n-%"})->en_entier(), 0);
    EXPECT_EQ(s.scalaire("SELECT COUNT(*) FROM essai_parents WHERE code LIKE ? AND libelle = 'avant'",
                         {mode + "-u-%"})
                  ->en_entier(),
              1500);
  }
}

// A text longer than its column is refused, never cut, whichever way the rows travel.
TEST_P(BaseDeDonnees, LotTropLongRefuseSansCouper) {
  if (GetParam() == Dialecte::sqlite) GTEST_SKIP() << "SQLite keeps any length";
  for (auto envoi : {db::Envoi::par_lots, db::Envoi::une_requete}) {
    db::Session s(*base);
    std::vector<EssaiParent> v(2);
    v[0].code = envoi == db::Envoi::par_lots ? "lots-0" : "json-0";
    v[1].code = envoi == db::Envoi::par_lots ? "lots-1" : "json-1";
    s.insert_all(v, envoi);
    s.commit();
    v[1].libelle = std::string(81, 'x');
    EXPECT_THROW(s.update_all(v, envoi), std::exception);
    s.rollback();
    v[1].code = std::string(21, 'y');
    std::vector<EssaiParent> nouveaux{v[1]};
    nouveaux[0].id = 0;
    EXPECT_THROW(s.insert_all(nouveaux, envoi), std::exception);
  }
}

// One parameter carries any number of ids; none selects nothing.
TEST_P(BaseDeDonnees, ParmiUneListeDIdentifiants) {
  db::Session s(*base);
  std::vector<EssaiParent> v(1200);
  for (std::size_t i = 0; i < v.size(); ++i) v[i].code = "p-" + std::to_string(i);
  s.insert_all(v);
  s.commit();
  std::vector<std::int64_t> pairs;
  for (std::size_t i = 0; i < v.size(); i += 2) pairs.push_back(v[i].id);
  for (const auto& [ids, attendus] : std::vector<std::pair<std::vector<std::int64_t>, std::size_t>>{
           {pairs, 600}, {{}, 0}, {{v[5].id, v[5].id, -1}, 1}}) {
    std::vector<db::Param> params;
    const auto avant = s.nombre_requetes();
    const auto clause = db::parmi(s.dialecte(), "id", ids, params);
    auto lus = s.query<EssaiParent>().where(clause, params).all();
    EXPECT_EQ(s.nombre_requetes() - avant, 1);
    EXPECT_EQ(lus.size(), attendus);
  }
}

TEST_P(BaseDeDonnees, ChaqueTypeDeColonneFaitLAllerRetour) {
  db::Session s(*base);
  EssaiParent p;
  EXPECT_EQ(p.statut, "brouillon");
  EXPECT_EQ(p.ordre, 7);
  EXPECT_TRUE(p.actif);
  p.code = "A-1";
  p.libelle = "Libellé accentué « é »";
  p.taux = 0.1 + 0.2;
  p.plafond = 1e-7;
  p.date_debut = Date{2026y / December / 1d};
  p.date_fin = Date{2026y / December / 31d};
  p.cree_le = sys_days(2026y / December / 14d) + hours(8) + microseconds(123456);
  p.parametres = {{"taux_inps", 0.036}, {"liste", {1, 2}}};
  p.iban = "ML13 A 0012 3456";
  p.salaire = 1500.0;
  p.montant_fixe = dec("1 500,5");
  p.commentaire = std::string(5000, 'x');
  s.insert(p);
  EXPECT_GT(p.id, 0);
  s.commit();

  db::Session s2(*base);
  auto lu = s2.find<EssaiParent>(p.id);
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->code, "A-1");
  EXPECT_EQ(lu->libelle, p.libelle);
  EXPECT_EQ(lu->taux, 0.1 + 0.2) << "floats keep every bit";
  EXPECT_EQ(lu->plafond, 1e-7);
  EXPECT_EQ(lu->date_debut, p.date_debut);
  EXPECT_EQ(lu->cree_le, p.cree_le);
  EXPECT_EQ(lu->parametres, p.parametres);
  EXPECT_EQ(lu->iban.texte(), "ML13 A 0012 3456");
  EXPECT_EQ(double(lu->salaire), 1500.0);
  ASSERT_TRUE(lu->montant_fixe);
  EXPECT_EQ(*lu->montant_fixe, dec("1500.5"));
  EXPECT_EQ(lu->montant_fixe->texte(), GetParam() == Dialecte::sqlite ? "1500.5" : "1500.50");
  EXPECT_EQ(lu->commentaire->size(), 5000u);

  // Encrypted values are tokens at rest, never the plain value.
  auto brut = s2.lignes("SELECT iban, salaire FROM essai_parents WHERE id = ?", {p.id});
  EXPECT_EQ(brut[0][0].s.find("ML13 A 0012 3456"), std::string::npos);
  EXPECT_EQ(brut[0][0].s.rfind("gAAAAA", 0), 0u);
  std::string clair;
  ASSERT_TRUE(chiffrement::dechiffrer(brut[0][1].s, clair));
  EXPECT_EQ(clair, "1500.0");
}

// A statement's rows as cells: whole and real numbers as such, a date with its
// time of day, NULL as NULL, a question mark inside a text as written; a write
// returning rows is run once.
TEST_P(BaseDeDonnees, LignesEnCellulesSelonLeTypeDesColonnes) {
  db::Session s(*base);
  EssaiParent p;
  p.code = "Q?'1";
  p.ordre = 3;
  p.taux = 0.1 + 0.2;
  p.date_debut = Date{2026y / March / 1d};
  s.insert(p);
  auto l = s.lignes(
      "SELECT ordre, taux, date_debut, date_fin, code, 'a?b' FROM essai_parents WHERE id = ? AND code <> '?'",
      {p.id});
  ASSERT_EQ(l.size(), 1u);
  ASSERT_EQ(l[0].size(), 6u);
  EXPECT_EQ(l[0][0].type, db::Cellule::entier);
  EXPECT_EQ(l[0][0].i, 3);
  EXPECT_EQ(l[0][1].type, db::Cellule::reel);
  EXPECT_EQ(l[0][1].d, 0.1 + 0.2) << "every bit";
  EXPECT_EQ(l[0][2].en_texte(), "2026-03-01 00:00:00");
  EXPECT_TRUE(l[0][3].est_nul());
  EXPECT_EQ(l[0][4].en_texte(), "Q?'1");
  EXPECT_EQ(l[0][5].en_texte(), "a?b");

  auto r = s.lignes("UPDATE essai_parents SET ordre = ordre + 1 WHERE id = ? RETURNING ordre", {p.id});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].en_entier(), 4);
  EXPECT_EQ(s.lignes("SELECT ordre FROM essai_parents WHERE id = ?", {p.id})[0][0].en_entier(), 4)
      << "run once";
  if (GetParam() == Dialecte::sqlite) {  // there an INTEGER column holds 64 bits
    s.execute("UPDATE essai_parents SET ordre = ? WHERE id = ?", {5000000000LL, p.id});
    EXPECT_EQ(s.lignes("SELECT ordre FROM essai_parents WHERE id = ?", {p.id})[0][0].en_entier(),
              5000000000LL);
  }
}

TEST_P(BaseDeDonnees, NullLuCommeLeDefautDeLaColonne) {
  db::Session s(*base);
  // A row from before the columns existed: NULL everywhere.
  s.execute(
      "INSERT INTO essai_parents (code, statut, ordre, actif, taux, salaire, cree_le) "
      "VALUES (?, ?, NULL, NULL, NULL, NULL, NULL)",
      {"ANCIEN", "soumis"});
  s.commit();
  auto lu = s.query<EssaiParent>().where("code = ?", {"ANCIEN"}).first();
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->ordre, 7);
  EXPECT_TRUE(lu->actif);
  EXPECT_EQ(lu->taux, 0.5);
  EXPECT_FALSE(lu->plafond);
  EXPECT_FALSE(lu->libelle);
  EXPECT_EQ(double(lu->salaire), 0.0);
  EXPECT_TRUE(lu->salaire.nul());
  EXPECT_FALSE(lu->iban.valeur());
  EXPECT_FALSE(lu->montant_fixe);
  EXPECT_TRUE(lu->parametres.is_null());
}

TEST_P(BaseDeDonnees, DefautsDeLaTableEnSqlDirect) {
  db::Session s(*base);
  Horodatage avant = maintenant_utc() - seconds(2);
  s.execute("INSERT INTO essai_parents (code) VALUES (?)", {"SQL"});
  s.commit();
  auto brut = s.lignes("SELECT statut, ordre, taux FROM essai_parents WHERE code = 'SQL'");
  EXPECT_EQ(brut[0][0].en_texte(), "brouillon") << "stored by the database, not only read as the default";
  EXPECT_EQ(brut[0][1].en_entier(), 7);
  EXPECT_EQ(brut[0][2].en_reel(), 0.5);
  auto lu = *s.query<EssaiParent>().where("code = ?", {"SQL"}).first();
  EXPECT_TRUE(lu.actif);
  EXPECT_GE(lu.cree_le, avant) << "the current UTC time";
  EXPECT_LE(lu.cree_le, avant + seconds(60));
}

TEST_P(BaseDeDonnees, ValeursDejaChiffreesReconnues) {
  db::Session s(*base);
  EXPECT_FALSE(base_deja_chiffree(s)) << "a new database";
  EssaiParent p;
  p.code = "SANS";
  s.insert(p);
  s.commit();
  EXPECT_FALSE(base_deja_chiffree(s)) << "rows, but no encrypted value";
  p.iban = "ML01";
  s.update(p);
  s.commit();
  EXPECT_TRUE(base_deja_chiffree(s)) << "a token from before the key's fingerprint";
}

TEST_P(BaseDeDonnees, ChiffresVidesEtJetonsAbimes) {
  db::Session s(*base);
  EssaiParent p;
  p.code = "C";
  p.iban = std::string();  // empty text is stored as NULL
  p.salaire = 0.0;         // zero is a token, not NULL
  s.insert(p);
  s.commit();
  auto brut = s.lignes("SELECT iban, salaire FROM essai_parents WHERE id = ?", {p.id});
  EXPECT_TRUE(brut[0][0].est_nul());
  EXPECT_FALSE(brut[0][1].est_nul());

  // Damage the stored tokens: the values read as the marker and 0.0 ...
  std::string jeton = chiffrement::chiffrer("ML99");
  jeton[20] = jeton[20] == 'A' ? 'B' : 'A';
  std::string jeton_f = brut[0][1].s;
  jeton_f[30] = jeton_f[30] == 'A' ? 'B' : 'A';
  s.execute("UPDATE essai_parents SET iban = ?, salaire = ? WHERE id = ?", {jeton, jeton_f, p.id});
  s.commit();
  auto lu = *s.find<EssaiParent>(p.id);
  EXPECT_EQ(lu.iban.texte(), "***DECHIFFREMENT IMPOSSIBLE***");
  EXPECT_EQ(double(lu.salaire), 0.0);
  // ... and saving the record again keeps the stored tokens, not the marker or 0.0.
  lu.libelle = "modifié";
  s.update(lu);
  s.commit();
  auto brut2 = s.lignes("SELECT iban, salaire FROM essai_parents WHERE id = ?", {p.id});
  EXPECT_EQ(brut2[0][0].s, jeton);
  EXPECT_EQ(brut2[0][1].s, jeton_f);
  // A value set on purpose replaces it.
  // What was read put back as it is (a form showing the marker and 0.0, sent
  // again unchanged) keeps the tokens too.
  lu.iban = std::string(chiffrement::MARQUEUR_ILLISIBLE);
  lu.salaire = 0.0;
  s.update(lu);
  s.commit();
  auto brut3 = s.lignes("SELECT iban, salaire FROM essai_parents WHERE id = ?", {p.id});
  EXPECT_EQ(brut3[0][0].s, jeton);
  EXPECT_EQ(brut3[0][1].s, jeton_f);
  lu.iban = "ML01";
  lu.salaire = 250.0;
  s.update(lu);
  s.commit();
  EXPECT_EQ(s.find<EssaiParent>(p.id)->iban.texte(), "ML01");
  EXPECT_EQ(double(s.find<EssaiParent>(p.id)->salaire), 250.0);
}

// Many rows with encrypted amounts are encrypted and decrypted on several
// threads: each value still lands on its own row, in both directions, and a
// damaged token among them stays with its row, kept as stored when saved again.
TEST_P(BaseDeDonnees, ChiffresEnNombreRestentSurLeurLigne) {
  const std::size_t n = 1500;  // several runs of rows, and a partial last one
  db::Session s(*base);
  std::vector<EssaiParent> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i].code = "N" + std::to_string(i);
    v[i].iban = "ML" + std::to_string(i);
    v[i].salaire = 1000.0 + 0.5 * static_cast<double>(i);
    if (i % 7 == 0) v[i].salaire = FloatChiffre::aucun();
  }
  s.insert_all(v);
  s.commit();
  std::string jeton = chiffrement::chiffrer("ML-abime");
  jeton[20] = jeton[20] == 'A' ? 'B' : 'A';
  const std::size_t abime = 777;
  s.execute("UPDATE essai_parents SET iban = ? WHERE id = ?", {jeton, v[abime].id});
  s.commit();

  auto verifier = [&](const std::vector<EssaiParent>& lus, const std::string& prefixe, double base_salaire) {
    ASSERT_EQ(lus.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(lus[i].id, v[i].id);
      EXPECT_EQ(lus[i].code, "N" + std::to_string(i));
      if (i == abime) {
        EXPECT_TRUE(lus[i].iban.illisible());
      } else {
        EXPECT_EQ(lus[i].iban.texte(), prefixe + std::to_string(i));
      }
      EXPECT_EQ(double(lus[i].salaire), i % 7 == 0 ? 0.0 : base_salaire + 0.5 * static_cast<double>(i));
      EXPECT_EQ(lus[i].salaire.lu_nul(), i % 7 == 0);
    }
  };
  auto lus = s.query<EssaiParent>().where("code LIKE 'N%'").order_by("id").all();
  verifier(lus, "ML", 1000.0);

  for (std::size_t i = 0; i < n; ++i) {
    if (i != abime) lus[i].iban = "BF" + std::to_string(i);
    if (i % 7) lus[i].salaire = 3000.0 + 0.5 * static_cast<double>(i);
  }
  s.update_all(lus);
  s.commit();
  auto relus = s.query<EssaiParent>().where("code LIKE 'N%'").order_by("id").all();
  verifier(relus, "BF", 3000.0);
  auto brut = s.lignes("SELECT iban FROM essai_parents WHERE id = ?", {v[abime].id});
  EXPECT_EQ(brut[0][0].s, jeton) << "the damaged token saved again as it was stored";
}

TEST_P(BaseDeDonnees, ContraintesNommeesEtUnicite) {
  db::Session s(*base);
  EssaiParent a;
  a.code = "Awa Traoré 85";
  s.insert(a);
  s.commit();
  struct Cas {
    const char* nom;
    std::function<void(EssaiParent&)> preparer;
    db::ErreurBase::Genre attendu;
  };
  const Cas cas[] = {
      {"unique column",
       [](EssaiParent& p) {
         p.code = "Awa Traoré 85";
         p.libelle = "Kadiatou Diarra";
       },
       db::ErreurBase::unicite},
      {"check",
       [](EssaiParent& p) {
         p.code = "K";
         p.libelle = "Kadiatou Diarra";
         p.date_debut = Date{2026y / May / 2d};
         p.date_fin = Date{2026y / May / 1d};
       },
       db::ErreurBase::autre},
  };
  for (const auto& c : cas) {
    EssaiParent p;
    c.preparer(p);
    try {
      s.insert(p);
      s.commit();
      ADD_FAILURE() << c.nom << " accepted";
    } catch (const db::ErreurBase& e) {
      EXPECT_EQ(e.genre, c.attendu) << c.nom << ": " << e.what();
      // The message goes to the log: the statement, never the people's data bound to it.
      std::string m = e.what();
      EXPECT_NE(m.find("INSERT INTO"), std::string::npos) << m;
      for (auto* valeur : {"Awa", "Kadiatou"})
        EXPECT_EQ(m.find(valeur), std::string::npos) << c.nom << ": " << m;
      s.rollback();
    }
  }
  EssaiParent b1, b2;
  b1.code = "B1";
  b2.code = "B2";
  b1.libelle = b2.libelle = "même";
  s.insert(b1);
  EXPECT_THROW(s.insert(b2), db::ErreurBase) << "uq_essai_libelle_ordre";
  s.rollback();
  // A foreign key to a missing parent is refused on both databases.
  EssaiLigne orpheline;
  orpheline.parent_id = 999999;
  orpheline.texte = "x";
  EXPECT_THROW(s.insert(orpheline), db::ErreurBase);
  s.rollback();
}

TEST_P(BaseDeDonnees, EnfantsOrdonnesEtSupprimesAvecLeParent) {
  db::Session s(*base);
  EssaiParent p;
  p.code = "P";
  s.insert(p);
  for (int rang : {3, 1, 2}) {
    EssaiLigne l;
    l.parent_id = p.id;
    l.rang = rang;
    l.texte = "ligne " + std::to_string(rang);
    s.insert(l);
    EssaiNote n;
    n.ligne_id = l.id;
    n.note = "note";
    s.insert(n);
  }
  s.commit();
  auto lignes = s.collection<EssaiLigne>(p, "lignes");
  ASSERT_EQ(lignes.size(), 3u);
  EXPECT_EQ(lignes[0].rang, 1) << "in the order declared with the relation";
  EXPECT_EQ(lignes[2].rang, 3);
  EXPECT_THROW(s.collection<EssaiNote>(p, "lignes"), std::logic_error) << "not that relation's records";
  s.remove(p);
  s.commit();
  EXPECT_EQ(s.query<EssaiLigne>().count(), 0);
  EXPECT_EQ(s.query<EssaiNote>().count(), 0) << "grandchildren go too";
}

TEST_P(BaseDeDonnees, TransactionValideeUneFoisOuAnnulee) {
  {
    db::Session s(*base);
    EssaiParent p;
    p.code = "PERDU";
    s.insert(p);
    // No commit: the work goes when the session ends.
  }
  {
    db::Session s(*base);
    EssaiParent p;
    p.code = "ANNULE";
    s.insert(p);
    s.rollback();
    EssaiParent q;
    q.code = "GARDE";
    s.insert(q);
    s.commit();
  }
  db::Session s(*base);
  EXPECT_FALSE(s.query<EssaiParent>().where("code = ?", {"PERDU"}).first());
  EXPECT_FALSE(s.query<EssaiParent>().where("code = ?", {"ANNULE"}).first());
  EXPECT_TRUE(s.query<EssaiParent>().where("code = ?", {"GARDE"}).first());
}

TEST_P(BaseDeDonnees, RequetesFiltreesOrdonneesPaginees) {
  db::Session s(*base);
  for (int i = 0; i < 25; ++i) {
    EssaiParent p;
    p.code = "Q" + std::to_string(100 + i);
    p.ordre = i % 5;
    p.actif = i % 2 == 0;
    s.insert(p);
  }
  s.commit();
  auto q = s.query<EssaiParent>().where("actif = ?", {true}).where("ordre >= ?", {2});
  EXPECT_EQ(q.count(), 8);
  auto page =
      s.query<EssaiParent>().where("actif = ?", {true}).order_by("code DESC").limit(5).offset(5).all();
  ASSERT_EQ(page.size(), 5u);
  EXPECT_EQ(page[0].code, "Q114");
  EXPECT_EQ(s.scalaire("SELECT COUNT(*) FROM essai_parents WHERE code LIKE ?", {"Q1%"})->en_entier(), 25);
}

// Plain SELECTs run again and again on one connection (PostgreSQL keeps them
// prepared): each run reads its own parameters and rows, a NULL where a value
// stood before and a value where there was none, nothing left of the run
// before; a failed statement does not spoil the next ones.
TEST_P(BaseDeDonnees, MemeSelectRelanceSurUneConnexion) {
  db::Session s(*base);
  const std::string sql = "SELECT code, plafond, ordre FROM essai_parents WHERE ordre >= ? ORDER BY code";
  const std::string somme = "SELECT MAX(plafond), COUNT(*) FROM essai_parents WHERE code LIKE ?";
  EXPECT_TRUE(s.lignes(sql, {0}).empty());
  auto vide = s.lignes(somme, {"R%"});
  ASSERT_EQ(vide.size(), 1u);
  EXPECT_TRUE(vide[0][0].est_nul());
  EXPECT_EQ(vide[0][1].en_entier(), 0);
  for (int i = 0; i < 6; ++i) {
    EssaiParent p;
    p.code = "R" + std::to_string(i);
    p.ordre = i;
    if (i % 2) p.plafond = 1000.5 * i;
    s.insert(p);
    s.commit();
    auto l = s.lignes(sql, {0});
    ASSERT_EQ(l.size(), std::size_t(i + 1)) << "run " << i;
    EXPECT_EQ(l.back()[0].en_texte(), p.code);
    EXPECT_EQ(l.back()[1].est_nul(), !p.plafond);
    if (p.plafond) {
      EXPECT_DOUBLE_EQ(l.back()[1].en_reel(), *p.plafond);
    }
    EXPECT_EQ(l.back()[2].en_entier(), i);
    auto m = s.lignes(somme, {"R%"});
    EXPECT_EQ(m[0][0].est_nul(), i == 0) << "run " << i;
    EXPECT_EQ(m[0][1].en_entier(), i + 1);
  }
  // The same text with another parameter kind (NULL), then a statement that fails.
  EXPECT_TRUE(s.lignes(sql, {std::nullopt}).empty());
  EXPECT_THROW(s.lignes("SELECT colonne_absente FROM essai_parents WHERE ordre >= ?", {0}), db::ErreurBase);
  auto apres = s.lignes(sql, {4});
  ASSERT_EQ(apres.size(), 2u);
  EXPECT_EQ(apres[0][0].en_texte(), "R4");
  EXPECT_EQ(apres[1][0].en_texte(), "R5");
  EXPECT_DOUBLE_EQ(apres[1][1].en_reel(), 5002.5);
}

// SELECTs read together give back, statement by statement, the very cells each
// gives read alone: every kind of value (NULL, text, integers, reals, encrypted
// tokens, dates, time stamps, decimals, JSON), in each statement's order. With a
// write pending they see it, as a read on the session does; a failing statement
// raises the database's error and leaves the session usable.
TEST_P(BaseDeDonnees, LecturesEnsembleCommeUneAUne) {
  db::Session s(*base);
  for (int i = 0; i < 40; ++i) {
    EssaiParent p;
    p.code = "E" + std::to_string(i);
    if (i % 3) p.libelle = "Libellé « " + std::to_string(i) + " »";
    p.ordre = i - 20;
    p.actif = i % 2;
    p.taux = 0.1 * i + 0.2;
    if (i % 4) p.plafond = 1e-7 * i;
    if (i % 5) p.date_debut = Date{sys_days(2026y / December / 1d) + days(i)};
    p.cree_le = sys_days(2026y / December / 14d) + hours(i) + microseconds(123456);
    if (i % 6) p.parametres = {{"taux", 0.036 * i}, {"liste", {i, 2}}};
    if (i % 7) p.iban = "ML13 " + std::to_string(i);
    if (i % 8) p.salaire = 1500.25 * i;
    if (i % 3 != 1) p.montant_fixe = dec(std::to_string(i) + ",5");
    s.insert(p);
  }
  s.commit();
  const std::string pg_textes = GetParam() == Dialecte::postgresql
                                    ? "CAST(date_debut AS TEXT), CAST(cree_le AS TEXT), "
                                      "CAST(montant_fixe AS TEXT), CAST(parametres AS TEXT)"
                                    : "date_debut, cree_le, montant_fixe, parametres";
  const std::vector<db::Lecture> lectures = {
      {"SELECT id, code, libelle, ordre, taux, plafond, iban, salaire FROM essai_parents WHERE code LIKE ? "
       "ORDER BY id",
       {"E%"}},
      {"SELECT code, " + pg_textes + " FROM essai_parents WHERE ordre >= ? ORDER BY code DESC", {-5}},
      {"SELECT COUNT(*), MAX(taux), MIN(libelle) FROM essai_parents WHERE ordre < ?", {-100}},
      {"SELECT code FROM essai_parents WHERE code = ?", {std::nullopt}},
  };
  auto memes = [](const std::vector<std::vector<db::Cellule>>& a,
                  const std::vector<std::vector<db::Cellule>>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t r = 0; r < a.size(); ++r) {
      ASSERT_EQ(a[r].size(), b[r].size()) << "row " << r;
      for (std::size_t c = 0; c < a[r].size(); ++c) {
        SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
        EXPECT_EQ(a[r][c].type, b[r][c].type);
        EXPECT_EQ(a[r][c].i, b[r][c].i);
        EXPECT_EQ(a[r][c].s, b[r][c].s);
        if (a[r][c].type == db::Cellule::reel) {
          EXPECT_EQ(a[r][c].d, b[r][c].d);
        }
      }
    }
  };
  auto verifier = [&](const char* quand, std::size_t premiere) {
    SCOPED_TRACE(quand);
    const auto ensemble = db::lignes_ensemble(s, lectures);
    ASSERT_EQ(ensemble.size(), lectures.size());
    for (std::size_t k = 0; k < lectures.size(); ++k) {
      SCOPED_TRACE("statement " + std::to_string(k));
      memes(ensemble[k], s.lignes(lectures[k].sql, lectures[k].params));
    }
    ASSERT_EQ(ensemble[0].size(), premiere);
    std::string clair;
    EXPECT_TRUE(chiffrement::dechiffrer(ensemble[0][1][6].s, clair));
    EXPECT_EQ(clair, "ML13 1");
    EXPECT_EQ(ensemble[2][0][0].en_entier(), 0);
    EXPECT_TRUE(ensemble[2][0][1].est_nul());
    EXPECT_TRUE(ensemble[3].empty());
  };
  const long long avant = s.nombre_requetes();
  verifier("committed rows", 40);
  EXPECT_EQ(s.nombre_requetes() - avant, 8) << "each statement counted once, read together or alone";

  EssaiParent nouveau;
  nouveau.code = "E-en-attente";
  s.insert(nouveau);
  verifier("a write pending", 41);
  s.rollback();

  EXPECT_THROW(
      db::lignes_ensemble(s, {lectures[0], {"SELECT colonne_absente FROM essai_parents", {}}, lectures[2]}),
      db::ErreurBase);
  EXPECT_EQ(db::lignes_ensemble(s, {lectures[0]})[0].size(), 40u);
}

// Many wide rows read at once, their cells' buffers reused from row to row: each
// record is the one read alone, in the order asked, NULLs, undecryptable tokens
// (kept as stored, so that saving the record again keeps them) and documents
// that do not parse included.
TEST_P(BaseDeDonnees, LignesLargesLuesEnNombreCommeUneAUne) {
  const std::size_t n = 2700;  // runs read together, more than are decrypted at once, a shorter last one
  db::Session s(*base);
  std::vector<EssaiLarge> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i].code = "L" + std::to_string(i);
    if (i % 5) v[i].t0 = "texte " + std::to_string(i);
    v[i].t1 = "IBAN-" + std::to_string(i * 7);
    montants(v[i], i % 9 == 5 ? std::nullopt : std::optional<double>(0.25 * static_cast<double>(i)));
    if (i % 4) v[i].doc = {{"rang", i}, {"taux", {{"its", 0.25 * static_cast<double>(i)}}}};
  }
  s.insert_all(v);
  s.commit();
  if (GetParam() == Dialecte::sqlite)  // PostgreSQL refuses it
    s.execute("UPDATE essai_larges SET doc = ? WHERE id = ?", {"{pas du json", v[1501].id});
  std::string jeton = chiffrement::chiffrer("illisible");
  jeton[20] = jeton[20] == 'A' ? 'B' : 'A';
  for (std::size_t i : {std::size_t(3), std::size_t(1500), n - 1})
    s.execute("UPDATE essai_larges SET t1 = ?, f07 = ? WHERE id = ?", {jeton, jeton, v[i].id});
  s.commit();

  auto lus = s.query<EssaiLarge>().where("code LIKE ?", {"L%"}).order_by("id DESC").all();
  ASSERT_EQ(lus.size(), n);
  for (std::size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(lus[k].code);
    EXPECT_EQ(lus[k].id, v[n - 1 - k].id) << "the order asked";
    auto seul = s.find<EssaiLarge>(lus[k].id);
    ASSERT_TRUE(seul);
    memes_valeurs(lus[k], *seul);
  }
  // The values themselves, not only the same on both paths.
  const auto& dernier = lus.front();
  EXPECT_TRUE(dernier.t1.illisible());
  EXPECT_EQ(*dernier.t1.jeton_illisible(), jeton);
  EXPECT_TRUE(dernier.f07.illisible());
  EXPECT_EQ(double(dernier.f07), 0.0);
  const auto& l10 = lus[n - 1 - 10];
  EXPECT_FALSE(l10.t0.valeur().has_value());
  EXPECT_EQ(l10.t1.texte(), "IBAN-70");
  EXPECT_EQ(double(l10.f21), 2.5);
  EXPECT_TRUE(lus[n - 1 - 5].f00.lu_nul());
  EXPECT_EQ(l10.doc["rang"], 10);
  EXPECT_EQ(l10.doc["taux"]["its"], 2.5);
  EXPECT_TRUE(lus[n - 1 - 12].doc.is_null());
  if (GetParam() == Dialecte::sqlite) {
    EXPECT_TRUE(lus[n - 1 - 1501].doc.is_null()) << "unreadable, read as none";
  }
}

// SQLite: a write larger than the default cache keeps its pages in memory until
// its commit (none spilled to the log before it, to be written again), and the
// connection goes back to the pool without them.
TEST_P(BaseDeDonnees, GrandeEcritureGardeeEnMemoireJusquAuCommit) {
  if (GetParam() != Dialecte::sqlite) GTEST_SKIP() << "SQLite only";
  const std::string journal = base->adresse() + "-wal";
  {
    db::Session s(*base);
    s.execute("CREATE TABLE essai_cache (x TEXT)");
    s.commit();
    const auto avant = std::filesystem::file_size(journal);
    s.execute(  // about 20 MB
        "INSERT INTO essai_cache SELECT printf('%.5000c', 'x') || i FROM "
        "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) SELECT i FROM n)");
    EXPECT_EQ(std::filesystem::file_size(journal), avant) << "nothing written before the commit";
    s.commit();
    EXPECT_GT(std::filesystem::file_size(journal), avant + (16u << 20));
  }
  EXPECT_LE(base->octets_en_cache(), 2 << 20) << "an idle connection keeps the default cache";
  db::Session s(*base);
  EXPECT_EQ(s.scalaire("SELECT COUNT(*) FROM essai_cache WHERE length(x) > 5000")->en_entier(), 4000);
}

// On PostgreSQL the wide rows keep their values in the row rather than out of
// line: a table made now has the setting, one made before gets it at start, and
// the rows written leave the out-of-line storage empty.
TEST_P(BaseDeDonnees, LignesLargesGardeesDansLaLigne) {
  if (GetParam() == Dialecte::sqlite) GTEST_SKIP() << "PostgreSQL only";
  db::Session s(*base);
  auto option = [&](const char* table) {
    auto l = s.lignes("SELECT array_to_string(reloptions, ',') FROM pg_class WHERE relname = ?", {table});
    return l.empty() || l[0][0].est_nul() ? std::string() : l[0][0].en_texte();
  };
  EXPECT_EQ(option("essai_larges"), "toast_tuple_target=8160");
  EXPECT_EQ(option("essai_parents"), "") << "a narrow table keeps the default";
  s.execute("ALTER TABLE essai_larges RESET (toast_tuple_target)");
  s.commit();
  std::ostringstream journal;
  db::migrer_colonnes_manquantes(s, db::registre(), journal);
  EXPECT_EQ(option("essai_larges"), "toast_tuple_target=8160");
  EXPECT_NE(journal.str().find("essai_larges"), std::string::npos);
  std::ostringstream encore;
  db::migrer_colonnes_manquantes(s, db::registre(), encore);
  EXPECT_EQ(encore.str(), "") << "set once";

  std::vector<EssaiLarge> v(50);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i].code = "P" + std::to_string(i);
    v[i].t0 = std::string(40, 'x');
    v[i].t1 = std::string(40, 'y');
    montants(v[i], 123456.75 + static_cast<double>(i));
  }
  s.insert_all(v);
  s.commit();
  auto taille = s.lignes(
      "SELECT pg_relation_size(reltoastrelid), (SELECT MIN(pg_column_size(e.*)) FROM essai_larges e) "
      "FROM pg_class WHERE relname = 'essai_larges'");
  EXPECT_GT(taille[0][1].en_entier(), 2100) << "rows the default would move out of line";
  EXPECT_EQ(taille[0][0].en_entier(), 0);
}

// A costly read kept in memory comes back while nothing is committed; a commit
// from this process or from another program (here, its own connection to the
// same database) reads it again; a session holding writes of its own never
// keeps nor takes a kept read.
TEST_P(BaseDeDonnees, LectureGardeeJusquAuCommitSuivant) {
  {
    db::Session s(*base);
    s.execute("CREATE TABLE essai_marqueur (n INTEGER)");
    s.commit();
  }
  db::GardeInstantane<int, long long> garde;
  int lectures = 0;
  auto compter = [&](db::Session& s) {
    return *garde.obtenir(s, 1, [&] {
      ++lectures;
      return s.scalaire("SELECT COUNT(*) FROM essai_marqueur")->en_entier();
    });
  };
  auto lire = [&] {
    db::Session s(*base);
    return compter(s);
  };
  auto ecrire_ici = [&] {
    db::Session s(*base);
    s.execute("INSERT INTO essai_marqueur VALUES (1)");
    s.commit();
  };
  auto ecrire_ailleurs = [&] {
    const std::string sql = "INSERT INTO essai_marqueur VALUES (2)";
    if (GetParam() == Dialecte::sqlite) {
      sqlite3* c = nullptr;
      ASSERT_EQ(sqlite3_open(base->adresse().c_str(), &c), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(c);
    } else {
      const std::string cmd = "psql \"" + base->adresse() + "\" -q -c '" + sql + "' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
  };

  // On PostgreSQL the marker is the server's, and the tests running beside this
  // one commit there too: a second read may rightly read again. A kept read is
  // shown by a pair of reads with no commit in between, so the pair is tried
  // again while others' commits fall between its reads (a second or so at most).
  auto gardee = [&](long long attendu) {
    for (int essai = 0; essai < 3000; ++essai) {
      EXPECT_EQ(lire(), attendu);
      const int avant = lectures;
      EXPECT_EQ(lire(), attendu);
      if (lectures == avant) return true;
    }
    return false;
  };
  auto relue = [&](long long attendu) {
    const int avant = lectures;
    EXPECT_EQ(lire(), attendu);
    return lectures - avant;
  };

  EXPECT_EQ(relue(0), 1);
  EXPECT_TRUE(gardee(0)) << "nothing committed in between";
  ecrire_ici();
  EXPECT_EQ(relue(1), 1) << "after a commit of this process";
  ecrire_ailleurs();
  EXPECT_EQ(relue(2), 1) << "after another program's commit";
  EXPECT_TRUE(gardee(2));
  {
    db::Session s(*base);
    s.execute("INSERT INTO essai_marqueur VALUES (3)");
    const int avant = lectures;
    EXPECT_EQ(compter(s), 3) << "its own write, not the kept read";
    EXPECT_EQ(compter(s), 3);
    EXPECT_EQ(lectures, avant + 2);
    s.rollback();
  }
  EXPECT_EQ(lire(), 2) << "the uncommitted count was not kept";
}

INSTANTIATE_TEST_SUITE_P(Bases, BaseDeDonnees, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);
