// Core services on both databases: document numbers under concurrency, the
// settings row, the rate table, the audit trail, paging and exchange rates.
#include <gtest/gtest.h>

#include <barrier>
#include <limits>
#include <set>
#include <thread>

#include "bases.h"
#include "core/audit.h"
#include "core/db_schema.h"
#include "core/devises.h"
#include "core/noyau_records.h"
#include "core/numerotation.h"
#include "core/pagination.h"

using namespace solvenar;
using db::Dialecte;

namespace {
// One column list that both macros below expand, so the members of the struct and the columns of
// the table cannot drift apart. It pairs a nullable exact amount with an encrypted number, the two
// kinds compared in the differences test.
#define ESSAI_MONTANT(COL)                            \
  COL(std::int64_t, id, db::pk())                     \
  COL(std::optional<Decimal>, montant, db::montant()) \
  COL(FloatChiffre, salaire, db::chiffre())
struct EssaiMontant {
  SOLVENAR_COLONNES(EssaiMontant, ESSAI_MONTANT)
};
SOLVENAR_TABLE(EssaiMontant, "essai_montants", ESSAI_MONTANT)

// The areas declare their documents' prefixes; the core alone knows none.
void declarer_prefixes_essai() {
  // The first entry spells out std::pair so that the list has a type and the others can be plain
  // braces. Running this before each test is accepted because an identical declaration may be
  // repeated.
  for (auto [scope, prefixe] : {std::pair{"activite", "ACT"},
                                {"bon_commande", "BC"},
                                {"facture", "FAC"},
                                {"demande_achat", "DA"},
                                {"inventaire", "INV"}})
    declarer_prefixe_numero(scope, prefixe);
}

// Runs each test on a fresh database of the dialect given as parameter, with its tables created
// beforehand.
class Services : public ::testing::TestWithParam<Dialecte> {
 protected:
  void SetUp() override {
    test::cle_de_test();
    declarer_prefixes_essai();
    base = test::nouvelle_base(GetParam());
    // A null base means that the server is not available. Skipping in SetUp also keeps the test
    // body from running with a null pointer.
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    db::Session s(*base);
    db::creer_tables_manquantes(s, test::tables_de_test());
    db::creer_tables_manquantes(s, {&EssaiMontant::table()});
  }
  std::unique_ptr<db::Base> base;
};
}  // namespace

// Counters are kept by scope and year: 2027 starts again at 1 while 2026 goes on.
TEST_P(Services, NumerosAnnuelsParScope) {
  db::Session s(*base);
  EXPECT_EQ(generer_numero(s, "activite", 2026), "ACT-2026-0001");
  EXPECT_EQ(generer_numero(s, "activite", 2026), "ACT-2026-0002");
  EXPECT_EQ(generer_numero(s, "activite", 2027), "ACT-2027-0001");
  // With a country and no template, a purchase order takes the PO form with six digits in place of
  // the declared prefix.
  EXPECT_EQ(generer_numero(s, "bon_commande", 2026, "ML"), "PO-ML-2026-000001");
  EXPECT_EQ(generer_numero(s, "bon_commande", 2026), "BC-2026-0002") << "both forms share one counter";
  // Three rows for five numbers: activite 2026, activite 2027 and bon_commande 2026.
  EXPECT_EQ(s.query<NumberSequence>().count(), 3);
  s.execute("UPDATE number_sequences SET dernier_numero = 9999 WHERE scope = 'activite' AND annee = 2026");
  // Needed where the counter moves in a transaction of its own, which would not see an uncommitted
  // 9999. The next number, 10000, shows that four digits are a minimum width and not a ceiling.
  s.commit();
  EXPECT_EQ(generer_numero(s, "activite", 2026), "ACT-2026-10000");
  EXPECT_THROW(generer_numero(s, "inconnu", 2026), std::invalid_argument);
}

TEST_P(Services, NumerotationSansToucherAuTravailEnCours) {
  db::Session s(*base);
  CompanyConfig c;
  c.cle = "en_cours";
  c.valeur = 1;
  // This insert stays uncommitted, so the number is requested while the caller already has a write
  // in progress.
  s.insert(c);
  std::string n = generer_numero(s, "facture", 2026);
  EXPECT_EQ(n, "FAC-2026-0001");
  s.rollback();
  db::Session autre(*base);
  EXPECT_FALSE(autre.find<CompanyConfig>("en_cours")) << "the caller's pending work is not committed";
  // PostgreSQL commits the counter apart at once; SQLite, whose one writer is
  // the caller here, moves it inside the caller's transaction, so it went back
  // with the rollback and the number was never handed out.
  EXPECT_EQ(generer_numero(autre, "facture", 2026),
            GetParam() == Dialecte::postgresql ? "FAC-2026-0002" : "FAC-2026-0001");
}

TEST_P(Services, NumerosDistinctsSousConcurrence) {
  constexpr int fils = 8, par_fil = 15;
  // Sized before the threads start, and each thread appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<std::string>> obtenus(fils);
  std::vector<std::thread> t;
  for (int i = 0; i < fils; ++i)
    t.emplace_back([&, i] {
      for (int k = 0; k < par_fil; ++k) {
        // A new session for each number, dropped without a commit: the counter must have moved for
        // good all the same, or the numbers would repeat.
        db::Session s(*base);
        obtenus[i].push_back(generer_numero(s, "demande_achat", 2026));
      }
    });
  for (auto& x : t) x.join();
  std::set<std::string> tous;
  for (auto& v : obtenus) tous.insert(v.begin(), v.end());
  // 8 threads times 15 numbers give 120 distinct strings. With 0001 and 0120 both present, the
  // range starts and ends where it should.
  EXPECT_EQ(tous.size(), static_cast<std::size_t>(fils * par_fil));
  EXPECT_TRUE(tous.count("DA-2026-0001"));
  EXPECT_TRUE(tous.count("DA-2026-0120"));
  db::Session s(*base);
  // The threads also race to create the counter on first use, and a single row must come out of
  // it.
  EXPECT_EQ(s.query<NumberSequence>().count(), 1);
}

TEST_P(Services, PoolPleinSansBlocage) {
  // Every connection of the pool held by a request that then numbers a document
  // and reads the settings row: each needs one more connection for its own
  // transaction.
  constexpr int fils = 3;
  db::Base petite(base->adresse(), fils);
  // Holds every thread until all three own a connection. Without it they could run one after
  // another and the pool would never be full when the second connection is requested.
  std::barrier tous_tenus(fils);
  std::vector<std::string> numeros(fils);
  std::vector<std::thread> t;
  for (int i = 0; i < fils; ++i)
    t.emplace_back([&, i] {
      db::Session s(petite);
      s.query<CompanyConfig>().count();  // this request's connection
      tous_tenus.arrive_and_wait();
      numeros[i] = generer_numero(s, "inventaire", 2026);
      // The returned row is not examined: what matters is that the call returns, since a deadlock
      // would leave the joins below waiting.
      Organisation::get(s);
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(std::set<std::string>(numeros.begin(), numeros.end()).size(), static_cast<std::size_t>(fils));
}

TEST(Numeros, Formats) {
  declarer_prefixes_essai();
  EXPECT_EQ(formater_numero("facture", 2026, 7), "FAC-2026-0007");
  // A template replaces the default form altogether, and its sequence field accepts a width: 1
  // with 04d gives 0001.
  EXPECT_EQ(formater_numero("bon_commande", 2026, 1, "ML", "BC/{pays}/{annee}/{sequence:04d}"),
            "BC/ML/2026/0001");
  // An empty template counts as none, so the country's default form applies: 12 becomes 000012.
  EXPECT_EQ(formater_numero("bon_commande", 2026, 12, "SN", ""), "PO-SN-2026-000012");
  // An unknown field such as {client} is refused instead of being left as it is in a document
  // number.
  EXPECT_THROW(formater_numero("bon_commande", 2026, 1, "ML", "{pays}-{client}"), std::invalid_argument);
  EXPECT_THROW(formater_numero("rien", 2026, 1), std::invalid_argument);
}

TEST(Numeros, PrefixesDeclaresParLesZones) {
  EXPECT_EQ(prefixe_scope("essai_note"), "") << "unknown until declared";
  EXPECT_THROW(formater_numero("essai_note", 2026, 1), std::invalid_argument);
  declarer_prefixe_numero("essai_note", "NOT");
  declarer_prefixe_numero("essai_note", "NOT");  // an area's declarations may run again
  EXPECT_EQ(prefixe_scope("essai_note"), "NOT");
  EXPECT_EQ(formater_numero("essai_note", 2026, 3), "NOT-2026-0003");
  struct Cas {
    const char* scope;
    const char* prefixe;
  };
  // Four refusals in order: another prefix for a declared scope, a prefix already held by another
  // scope, an empty scope, and an empty prefix.
  for (auto c : {Cas{"essai_note", "NOA"}, Cas{"essai_avoir", "NOT"}, Cas{"", "X"}, Cas{"essai_vide", ""}})
    EXPECT_ANY_THROW(declarer_prefixe_numero(c.scope, c.prefixe)) << c.scope << " " << c.prefixe;
  EXPECT_EQ(prefixe_scope("essai_note"), "NOT") << "a refused declaration changes nothing";
  EXPECT_EQ(prefixe_scope("essai_avoir"), "");
}

// The first read of an empty table creates row 1 with its default values. The second session finds
// it although the caller never committed.
TEST_P(Services, LigneDesParametresCreeeUneSeuleFois) {
  {
    db::Session s(*base);
    Organisation o = Organisation::get(s);
    EXPECT_EQ(o.id, 1);
    EXPECT_EQ(o.nom, "Mon Organisation");
    EXPECT_EQ(o.smtp_port, 587);
    EXPECT_TRUE(o.smtp_use_tls);
    EXPECT_EQ(o.code_pays, "ML");
    EXPECT_EQ(o.devise, "XOF");
  }
  {
    db::Session s(*base);
    EXPECT_TRUE(s.find<Organisation>(1LL)) << "committed at once";
  }
}

TEST_P(Services, LigneDesParametresSousConcurrence) {
  std::vector<std::thread> t;
  // Atomic because the threads increment it together; a lost increment would look like a failed
  // read.
  std::atomic<int> bons{0};
  for (int i = 0; i < 6; ++i)
    t.emplace_back([&] {
      db::Session s(*base);
      if (Organisation::get(s).id == 1) ++bons;
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(bons, 6);
  db::Session s(*base);
  EXPECT_EQ(s.query<Organisation>().count(), 1);
}

// Creating the settings row requires a commit, but it must not carry along the caller's pending
// insert, which the rollback has to remove.
TEST_P(Services, LigneDesParametresNeValidePasLeTravailDeLAppelant) {
  db::Session s(*base);
  CompanyConfig c;
  c.cle = "avant";
  c.valeur = 2;
  s.insert(c);
  Organisation::get(s);
  s.rollback();
  db::Session autre(*base);
  EXPECT_FALSE(autre.find<CompanyConfig>("avant"));
}

TEST_P(Services, TableDesTaux) {
  db::Session s(*base);
  // A missing key is not an error: it gives the caller's default, or 0.0 when none is passed.
  EXPECT_EQ(CompanyConfig::get(s, "absente"), 0.0);
  EXPECT_EQ(CompanyConfig::get(s, "absente", 0.025), 0.025);
  CompanyConfig c;
  c.cle = "regularisation_its_plancher_zero";
  c.valeur = 0;
  s.insert(c);
  s.commit();
  EXPECT_EQ(CompanyConfig::get(s, "regularisation_its_plancher_zero", 1.0), 0.0) << "a stored 0 is kept";
}

TEST_P(Services, LignesDAuditDansLaTransactionDeLAppelant) {
  db::Session s(*base);
  log_action(s, "action_annulee", "user", "1");
  s.rollback();
  log_action(s, "reparation", "employee", std::string(60, 'M'), "détails");
  s.commit();
  auto lignes = s.query<AuditLog>().all();
  ASSERT_EQ(lignes.size(), 1u) << "a rolled-back row leaves nothing";
  // With no request behind the action, the row is signed "console" and carries neither user id nor
  // address.
  EXPECT_EQ(lignes[0].username, "console");
  EXPECT_FALSE(lignes[0].user_id);
  EXPECT_FALSE(lignes[0].ip_adresse);
  EXPECT_EQ(lignes[0].entite_id, std::string(40, 'M')) << "cut to the column's length";
  // The limit counts characters, not bytes: "é" takes two bytes in UTF-8, yet 39 letters follow
  // it, making 40 characters. A cut at 40 bytes would keep only 38.
  log_action(s, "x", "employee", "é" + std::string(45, 'e'));
  s.commit();
  EXPECT_EQ(s.query<AuditLog>().where("action = ?", {"x"}).first()->entite_id, "é" + std::string(39, 'e'));
}

TEST(Audit, TexteDesDifferences) {
  test::cle_de_test();
  Organisation o;
  o.nom = "A";
  o.smtp_port = 0;
  o.adresse = "";
  o.seuil_analyse_offre_obligatoire = 5.0;
  // Pairs of column name and displayed label. Their order sets the order of the resulting text,
  // and a field outside the list is ignored.
  ChampsSuivis champs = {{"nom", "Nom"},
                         {"adresse", "Adresse"},
                         {"smtp_port", "Port"},
                         {"smtp_use_tls", "TLS"},
                         {"seuil_analyse_offre_obligatoire", "Seuil"},
                         {"code_pays", "Pays"},
                         {"smtp_password", "Mot de passe"}};
  auto avant = instantane_champs(o, champs);
  EXPECT_EQ(diff_champs(avant, o, champs), "") << "nothing changed";
  o.nom = "B";
  o.adresse = "Bamako";
  o.smtp_use_tls = false;
  o.seuil_analyse_offre_obligatoire = 1500.0;
  o.code_pays = std::nullopt;
  o.smtp_host = "ignoré";  // not tracked
  // Empty text and null both print as a dash, booleans as True or False, and whole numbers in a
  // float column keep their ".0". The unchanged port and password do not appear.
  EXPECT_EQ(diff_champs(avant, o, champs),
            "Nom : A → B ; Adresse : - → Bamako ; TLS : True → False ; Seuil : 5.0 → 1500.0 ; Pays : ML → -");
  o = Organisation{};
  // A zero is a value and prints as 0, unlike the empty or null fields above.
  o.smtp_port = 0;
  auto a2 = instantane_champs(o, {{"smtp_port", "Port"}});
  o.smtp_port = 5;
  EXPECT_EQ(diff_champs(a2, o, {{"smtp_port", "Port"}}), "Port : 0 → 5");
}

TEST_P(Services, DifferencesDesMontantsExactsEtChiffres) {
  // An exact amount compares by value, and an encrypted number read from NULL
  // is 0.0 like any number read.
  db::Session s(*base);
  // Inserted in raw SQL so that the salary column really holds NULL and the value compared has
  // gone through the reading path.
  s.execute("INSERT INTO essai_montants (montant, salaire) VALUES ('1500.50', NULL)");
  s.commit();
  auto e = *s.query<EssaiMontant>().first();
  ChampsSuivis champs = {{"montant", "Montant"}, {"salaire", "Salaire"}};
  auto avant = instantane_champs(e, champs);
  // dec accepts a space between thousands and a decimal comma, so this equals the stored 1500.50
  // despite the different spelling.
  e.montant = dec("1 500,5");
  e.salaire = 0.0;
  EXPECT_EQ(diff_champs(avant, e, champs), "") << "the same values";
  e.montant = dec("1500.75");
  e.salaire = 250000.0;
  EXPECT_EQ(diff_champs(avant, e, champs), "Montant : 1500.50 → 1500.75 ; Salaire : 0.0 → 250000.0");
  e.montant = std::nullopt;
  // An explicitly absent number prints as a dash, whereas the NULL read earlier was taken as 0.0,
  // hence "0.0 → -".
  e.salaire = FloatChiffre::aucun();
  EXPECT_EQ(diff_champs(avant, e, champs), "Montant : 1500.50 → - ; Salaire : 0.0 → -");
}

TEST_P(Services, PaginationDesListes) {
  db::Session s(*base);
  for (int i = 0; i < 7; ++i) log_action(s, "a" + std::to_string(i), "e");
  s.commit();
  struct Cas {
    const char* page;
    const char* taille;
    long long page_attendue, taille_attendue;
    std::size_t lignes;
  };
  // Sizes are capped at 200; an unreadable one gives 50, while 0 gives 20. Pages below 1 or
  // unreadable become 1, but a page past the end is kept and comes back empty. A number too large
  // for 64 bits stops at the maximum, and multiplying such a page by the size must not wrap round
  // to real rows.
  const Cas cas[] = {{nullptr, nullptr, 1, 50, 7},
                     {"2", "3", 2, 3, 3},
                     {"3", "3", 3, 3, 1},
                     {"999", "3", 999, 3, 0},
                     {"0", "1000", 1, 200, 7},
                     {"-3", "abc", 1, 50, 7},
                     {"x", "0", 1, 20, 7},
                     {" 2 ", "+3", 2, 3, 3},
                     {"9223372036854775807", "200", std::numeric_limits<long long>::max(), 200, 0},
                     {"99999999999999999999", "3", std::numeric_limits<long long>::max(), 3, 0}};
  for (const auto& c : cas) {
    Params args;
    // A null pointer leaves the parameter out, which is a different case from sending an
    // unreadable value.
    if (c.page) args.add("page", c.page);
    if (c.taille) args.add("taille", c.taille);
    // The id settles the order of rows that share a timestamp; without it a row could appear on
    // two pages.
    auto p = paginer(s.query<AuditLog>().order_by("horodatage DESC, id DESC"), args);
    EXPECT_EQ(p.pagination.page, c.page_attendue);
    EXPECT_EQ(p.pagination.taille, c.taille_attendue);
    EXPECT_EQ(p.lignes.size(), c.lignes);
    EXPECT_EQ(p.pagination.total, 7);
  }
}

TEST_P(Services, TauxDeChangeMensuels) {
  db::Session s(*base);
  Currency eur;
  eur.code = "EUR";
  eur.libelle = "Euro";
  s.insert(eur);
  for (auto [mois, taux] : {std::pair{1, 0.0015}, std::pair{3, 0.0016}}) {
    CurrencyMonthlyRate r;
    r.currency_id = eur.id;
    r.annee = 2026;
    r.mois = mois;
    r.taux = taux;
    s.insert(r);
  }
  s.commit();
  // February has no rate of its own, so the latest earlier one applies, January's 0.0015.
  EXPECT_EQ(resoudre_taux_mensuel(s, eur.id, 2026, 2), 0.0015);
  EXPECT_EQ(resoudre_taux_mensuel(s, eur.id, 2026, 3), 0.0016);
  // The search goes back across the year boundary: January 2027 takes the rate of March 2026.
  EXPECT_EQ(resoudre_taux_mensuel(s, eur.id, 2027, 1), 0.0016);
  // Nothing precedes January 2026, so the result is empty; a later rate is not used in its place.
  EXPECT_FALSE(resoudre_taux_mensuel(s, eur.id, 2025, 12));
  EXPECT_EQ(resoudre_sens_taux(s, eur.id), "multiplication");
  // An id that matches no currency gets the default direction too, not an error.
  EXPECT_EQ(resoudre_sens_taux(s, 4242), "multiplication");
}

// Every Services test runs once per dialect, and nom_dialecte supplies the suffix that tells the
// two runs apart in the results.
INSTANTIATE_TEST_SUITE_P(Bases, Services, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);
