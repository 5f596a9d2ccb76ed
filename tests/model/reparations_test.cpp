// The start-up repairs on crafted older databases: each changes what still needs
// it, prints its line once, and finds nothing on the second run.
#include <gtest/gtest.h>

#include <sstream>

#include "bases.h"
#include "core/db_schema.h"
#include "model/achats.h"
#include "model/financement_missions.h"
#include "model/noyau.h"
#include "model/paie.h"
#include "model/personnel.h"
#include "model/registre.h"
#include "model/reparations.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {
// Runs each start-up repair on rows built to look like those of an older database, then checks
// both the printed line and the stored values. A test inserts and commits its rows, makes a column
// look newly added where the repair needs that, and passes the repair to deux_fois(). One session,
// opened in SetUp, serves the inserts, both runs and the checks. The samples mix rows to be
// repaired with rows to be left alone, so a repair that reaches too far fails as well.
class Reparations : public ::testing::TestWithParam<Dialecte> {
 protected:
  void SetUp() override {
    test::cle_de_test();
    base = test::nouvelle_base(GetParam());
    // Without a base there is nothing to open a session on, so the skip must come before the next
    // line.
    if (!base) GTEST_SKIP() << "PostgreSQL absent";
    s = std::make_unique<db::Session>(*base);
    db::creer_tables_manquantes(*s, tables_du_modele());
  }
  // Runs a repair twice: the text of the first run, and nothing the second time.
  std::string deux_fois(void (*f)(db::Session&, std::ostream&)) {
    // Each run has its own stream, so a message repeated by the second run cannot hide in the text
    // of the first. The check on the second run does not stop the test, and the first text is
    // still returned for comparison.
    std::ostringstream premier, second;
    f(*s, premier);
    f(*s, second);
    EXPECT_EQ(second.str(), "") << "idempotent";
    return premier.str();
  }
  // A column as an older database had it: added later, so nullable.
  void colonne_ajoutee_plus_tard(const std::string& table, const std::string& colonne, const std::string& type) {
    // Dropping the column discards its values, and adding it again leaves NULL in the rows already
    // there. Call this after inserting the sample rows; those inserted later would get the model's
    // value instead.
    s->execute("ALTER TABLE " + table + " DROP COLUMN " + colonne);
    s->execute("ALTER TABLE " + table + " ADD COLUMN " + colonne + " " + type);
    s->commit();
  }
  // Inserts the employee without committing, which is left to the caller. The returned copy
  // carries the id that the other sample rows refer to.
  Employee employe(const std::string& matricule, const std::string& nom) {
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = nom;
    e.date_embauche = Date{2020y / January / 6d};
    s->insert(e);
    return e;
  }
  std::unique_ptr<db::Base> base;
  // Declared after base so that it is destroyed first: members are destroyed in reverse order, and
  // the session must not outlive the database it uses.
  std::unique_ptr<db::Session> s;
};
}  // namespace

TEST_P(Reparations, ReferenceLegaleDeLAjustementITS) {
  // Two versions of the same tax type that differ only in their article. The one with "Art. 159"
  // is inserted first, so it has the lower id and comes first in the query below.
  for (const char* article : {"Art. 159", "Art. 7"}) {
    TaxRuleVersion v;
    v.type_taxe = "its_ajustement_daf";
    v.nom = "ancien";
    v.valeur = -0.02;
    v.statut = "en_vigueur";
    v.date_debut = Date{2008y / January / 1d};
    v.article = article;
    s->insert(v);
  }
  s->commit();
  EXPECT_EQ(deux_fois(_corriger_reference_legale_ajustement_its_existante),
            "[migration] TaxRuleVersion its_ajustement_daf : reference legale corrigee vers Art.12-A CGI\n");
  auto v = s->query<TaxRuleVersion>().order_by("id").all();
  EXPECT_EQ(v[0].article, "Art. 12-A");
  // The name is rewritten together with the article, while the rate, status and start date set
  // above must come through unchanged.
  EXPECT_EQ(v[0].nom, "Ajustement taux effectif ITS -2% - Art.12-A CGI (Loi n2008-002)");
  EXPECT_EQ(v[0].valeur, -0.02);
  EXPECT_EQ(v[0].statut, "en_vigueur");
  EXPECT_EQ(v[0].date_debut, (Date{2008y / January / 1d}));
  EXPECT_EQ(v[1].article, "Art. 7") << "only the first one is examined";
}

TEST_P(Reparations, BailleursDesMissions) {
  TimesheetProject a, b;
  a.code = "USAID";
  a.nom = "USAID Mali";
  b.code = "UE";
  b.nom = "Union européenne";
  b.actif = false;
  s->insert(a);
  s->insert(b);
  // Covers the three situations: USAID has a project but no funder and is created, UE has both and
  // takes the project's name and inactive state, and MANUEL has no project and must keep its name.
  Funder ancien, manuel;
  ancien.code = "UE";
  ancien.nom = "UE (ancien nom)";
  manuel.code = "MANUEL";
  manuel.nom = "Créé à la main";
  s->insert(ancien);
  s->insert(manuel);
  s->commit();
  EXPECT_EQ(deux_fois(_synchroniser_bailleurs_missions_depuis_timesheet),
            "[migration] referentiel Funder (Missions - Bailleurs) synchronise depuis TimesheetProject\n");
  auto ue = s->query<Funder>().where("code = 'UE'").first();
  EXPECT_EQ(ue->nom, "Union européenne");
  EXPECT_FALSE(ue->actif);
  EXPECT_EQ(s->query<Funder>().where("code = 'USAID'").first()->nom, "USAID Mali");
  EXPECT_EQ(s->query<Funder>().where("code = 'MANUEL'").first()->nom, "Créé à la main");
}

TEST_P(Reparations, ChampsValantNone) {
  Employee e = employe("M1", "Awa Traoré");
  // Only the exact text "None" counts. Three fields hold it, which gives the 3 in the message;
  // "none" in lower case and " None" with a leading space must be kept as they are.
  e.email = "None";
  e.adresse = "None";
  e.numero_inps = "none";
  e.numero_amo = " None";
  e.numero_compte_bancaire = "None";
  s->update(e);
  s->commit();
  EXPECT_EQ(deux_fois(_nettoyer_champs_none_litteral),
            "[migration] 3 champ(s) valant la chaine litterale \"None\" corrige(s)\n");
  auto lu = s->find<Employee>(e.id);
  // The repaired fields must be empty, not hold an empty text or the word itself.
  EXPECT_FALSE(lu->email.valeur());
  EXPECT_FALSE(lu->adresse);
  EXPECT_FALSE(lu->numero_compte_bancaire.valeur());
  EXPECT_EQ(lu->numero_inps.texte(), "none");
  EXPECT_EQ(lu->numero_amo.texte(), " None");
}

TEST_P(Reparations, MontantExonereDesAnciennesLignes) {
  Employee e = employe("M2", "Ousmane Diarra");
  e.categorie = "B2";
  // This is the employee's present allowance. It may enter the amount of an open line but not that
  // of a closed one.
  e.indemnite_responsabilite = 60000.0;
  s->update(e);
  // The two grades differ in their special allowance, 1000 against 5000, so the result tells which
  // grade was used.
  for (auto [libelle, speciale] : {std::pair{"A1", 1000.0}, {"B2", 5000.0}}) {
    CategoryGrade g;
    g.libelle = libelle;
    g.salaire_base_mensuel = 100000;
    g.ind_speciale_1982 = speciale;
    s->insert(g);
  }
  auto periode = [&](Date debut, const char* statut, const char* type) {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = debut;
    p.statut = statut;
    p.type_periode = type;
    s->insert(p);
    return p.id;
  };
  auto ouverte = periode(2026y / November / 1d, "brouillon", "mensuelle");
  auto close = periode(2026y / October / 1d, "cloture", "mensuelle");
  auto speciale = periode(2026y / December / 24d, "brouillon", "speciale");
  // Gives every line the same pay amounts, so differences between the results come from the
  // period's status and type and from the grade stored on the line.
  auto ligne = [&](std::int64_t period, std::optional<std::string> categorie_snap) {
    PayrollLine l;
    l.period_id = period;
    l.employee_id = e.id;
    l.sal_base_maj = 200000.0;
    l.prime_anciennete = 0.0;
    l.indemnite_transport = 30000.0;
    l.indemnite_caisse = 5000.0;
    l.categorie_snap = categorie_snap;
    s->insert(l);
    return l.id;
  };
  // No grade is stored on this line, so the employee's present one, B2, applies: 20000 + 5000 +
  // 5000 + 60000 = 90000.
  auto l_ouverte = ligne(ouverte, std::nullopt);
  auto l_close = ligne(close, std::string("A1"));
  auto l_speciale = ligne(speciale, std::string("B2"));
  s->commit();
  // Must follow the inserts: it leaves the amount NULL on all three lines, which is what marks
  // them as still to be completed.
  colonne_ajoutee_plus_tard("payroll_lines", "montant_exonere_its", "TEXT");
  EXPECT_EQ(deux_fois(_backfiller_montant_exonere_its_historique),
            "[migration] 3 ligne(s) de paie completee(s) avec le montant reellement exonere d'ITS (releve ITS/declaration "
            "Art.29)\n");
  // Transport 30000 capped at 10 % of 200000: 20000; cash 5000.
  EXPECT_EQ(double(s->find<PayrollLine>(l_ouverte)->montant_exonere_its), 20000 + 5000 + 5000 + 60000)
      << "open line: today's grade and responsibility allowance";
  // The stored grade A1 gives 1000, though the employee is now B2, and the present 60000 stays
  // out: 20000 + 5000 + 1000 = 26000.
  EXPECT_EQ(double(s->find<PayrollLine>(l_close)->montant_exonere_its), 20000 + 5000 + 1000)
      << "closed line: the grade it was computed with, no current data";
  // The line is still counted among the 3 completed: it receives 0 rather than staying NULL, so
  // the second run passes over it.
  EXPECT_EQ(double(s->find<PayrollLine>(l_speciale)->montant_exonere_its), 0.0) << "no allowances on a special line";
}

TEST_P(Reparations, TypeDesAnciennesPeriodes) {
  PayrollPeriod p;
  p.date_debut = Date{2025y / January / 1d};
  p.date_fin = Date{2025y / January / 31d};
  s->insert(p);
  s->commit();
  // The period is inserted first, so this leaves its type NULL, as in a database older than the
  // column.
  colonne_ajoutee_plus_tard("payroll_periods", "type_periode", "VARCHAR(20)");
  EXPECT_EQ(deux_fois(_backfiller_type_periode_periodes_existantes),
            "[migration] 1 periode(s) de paie existante(s) marquee(s) explicitement \"mensuelle\"\n");
  EXPECT_EQ(s->scalaire("SELECT type_periode FROM payroll_periods")->en_texte(), "mensuelle");
}

TEST_P(Reparations, MontantEnMonnaieLocaleDesLignesDAchat) {
  Employee e = employe("M3", "Fanta Coulibaly");
  DemandeAchat d;
  d.numero = "DA-2025-0001";
  d.demandeur_id = e.id;
  s->insert(d);
  // The zero budget checks that 0 is copied like any other amount. Both lines are counted, and the
  // second then holds 0 rather than NULL, so the next run leaves it alone.
  for (double budget : {150000.0, 0.0}) {
    DemandeAchatLigne l;
    l.demande_achat_id = d.id;
    l.article_service = "Ramettes";
    l.budget_estime = budget;
    s->insert(l);
  }
  s->commit();
  colonne_ajoutee_plus_tard("demande_achat_lignes", "montant_monnaie_locale", "FLOAT");
  EXPECT_EQ(deux_fois(_backfiller_montant_monnaie_locale_demande_achat),
            "[migration] 2 DemandeAchatLigne backfillee(s) montant_monnaie_locale=budget_estime\n");
  auto lignes = s->query<DemandeAchatLigne>().order_by("id").all();
  EXPECT_EQ(lignes[0].montant_monnaie_locale, 150000.0);
  EXPECT_EQ(lignes[1].montant_monnaie_locale, 0.0);
}

TEST_P(Reparations, IdentifiantsDesAnciensComptesTimesheet) {
  // The old login is "emp" followed by the matricule, possibly with a suffix such as "-2". The new
  // one is the initial, a dot and the surname, in lower case and without accents: "Issa Keïta"
  // becomes "i.keita". A login already in use gets a number, hence "a.traore-2".
  struct Cas {
    const char* matricule;
    const char* nom;
    const char* login;
    const char* attendu;
  };
  const Cas cas[] = {{"M10", "Awa Traoré", "empM10", "a.traore-2"},       // a.traore is taken
                     {"M11", "Issa Keïta", "empM11-2", "i.keita"},
                     {"M12", "Sali Sow", "sali.sow", "sali.sow"},        // set by hand: kept
                     {"M13", "Bintou Diallo", "EMPM13", "EMPM13"}};      // not the old form (case)
  // Takes "a.traore" before the repair runs, which forces the numbered form for Awa Traoré. Its
  // full name matches none in the table, so the lookups by name below stay unambiguous.
  User pris;
  pris.username = "a.traore";
  pris.nom_complet = "Autre";
  pris.password_hash = "x";
  s->insert(pris);
  for (auto& c : cas) {
    Employee e = employe(c.matricule, c.nom);
    User u;
    u.username = c.login;
    u.nom_complet = c.nom;
    u.password_hash = "x";
    // The role and the employee link mark these as timesheet accounts; all four cases share them,
    // so only the login's form separates renamed accounts from kept ones.
    u.role = "employe_timesheet";
    u.employee_id = e.id;
    s->insert(u);
  }
  s->commit();
  EXPECT_EQ(deux_fois(_renommer_comptes_timesheet_legacy),
            "[migration] 2 compte(s) Timesheet renomme(s) au format initiale.nom\n");
  // Looks accounts up by full name because the login is the very value that may have changed.
  for (auto& c : cas)
    EXPECT_EQ(s->query<User>().where("nom_complet = ?", {std::string(c.nom)}).first()->username, c.attendu) << c.nom;
  auto audit = s->query<AuditLog>().where("action = 'renommage_login_timesheet'").order_by("id").all();
  // Stops the test if the count is wrong, before the first entry is read. Two entries match the
  // two renamed accounts; those left alone leave no trace.
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].username, "console");
  // The entry is filed under the new login, and the old one survives only in the details, so the
  // two together link the account to its former name.
  EXPECT_EQ(audit[0].entite_id, "a.traore-2");
  EXPECT_EQ(audit[0].details, "Ancien identifiant : empM10");
}

INSTANTIATE_TEST_SUITE_P(Bases, Reparations, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);
