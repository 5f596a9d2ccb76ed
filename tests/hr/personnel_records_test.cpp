// Personnel records on both databases: the employee file and its reference
// lists round-trip (encrypted columns included), their uniqueness holds, and
// the seniority, contract and eligibility rules give the documented answers.
#include <gtest/gtest.h>

#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Covers the employee file in two ways. The TEST_P cases store rows on each database and read them
// back, checking defaults, encryption, uniqueness and what a deletion takes with it. The plain
// TEST cases build Employee and PeriodeEmploi objects in memory to check seniority, contract
// coverage and eligibility, which need no database. The class adds nothing to its base; it gives
// these tests their own suite name, which the instantiation at the end refers to.
class Personnel : public test::BaseRhPaie {};

TEST_P(Personnel, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(s, {"departments", "banks", "cost_centers", "nationalities", "mobile_money_operators",
                            "category_grades", "grade_custom_columns", "employees", "periodes_emploi",
                            "employee_suspensions", "employee_documents", "employee_dependent_children"});
  auto index = db::index_existants(s);
  EXPECT_TRUE(index.count("ix_employees_matricule"));
  EXPECT_TRUE(index.count("ix_periodes_emploi_employee_id"));
}

TEST_P(Personnel, EmployeAllerRetour) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "rh");
  // Inserted first because the second employee refers to it as supervisor.
  Employee chef = test::nouvel_employe(s, "M0001");
  // Several fields are left out on purpose for the checks below: the contract end,
  // statut_familial, numero_inps and the manual average must show their default or none.
  Employee e;
  e.matricule = "M0002";
  e.prenom_nom = "Awa Traoré";
  e.fonction = "Comptable";
  e.departement = "Finances";
  e.date_embauche = j(2019, 3, 4);
  e.date_naissance = j(1990, 12, 31);
  e.type_emploi = "Expatrié";
  e.exonere_its = true;
  e.situation_matrimoniale = "Marié";
  e.nombre_enfants_a_charge = 3;
  e.sexe = "F";
  e.categorie = "Cat 2";
  // The half unit shows that the amount keeps its fraction through encryption and back.
  e.salaire_base_mensuel = 350000.5;
  e.indemnite_responsabilite = 60000;
  e.email = "awa@exemple.ml";
  e.nom_banque = "Banque Malienne de Solidarité";
  e.numero_compte_bancaire = "ML123 45678";
  e.methode_paiement = "Espèces";
  e.suspendu = true;
  // Compared for equality after reading, so the column has to keep the full precision that
  // maintenant_utc returns.
  e.suspendu_le = maintenant_utc();
  e.motif_suspension = "Congé maternité — certificat";
  e.superviseur_id = chef.id;
  e.premier_responsable_organisation = true;
  s.insert(e);
  s.commit();

  auto lu = s.find<Employee>(e.id);
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->prenom_nom, "Awa Traoré");
  EXPECT_EQ(lu->date_embauche, j(2019, 3, 4));
  EXPECT_EQ(lu->date_naissance, j(1990, 12, 31));
  EXPECT_FALSE(lu->date_fin_contrat);
  EXPECT_EQ(lu->type_emploi, "Expatrié");
  EXPECT_TRUE(lu->exonere_its);
  EXPECT_FALSE(lu->exonere_cfe);
  EXPECT_EQ(lu->statut_familial, "C0");
  EXPECT_EQ(lu->nombre_enfants_a_charge, 3);
  EXPECT_DOUBLE_EQ(lu->salaire_base_mensuel, 350000.5);
  EXPECT_DOUBLE_EQ(lu->indemnite_responsabilite, 60000);
  EXPECT_DOUBLE_EQ(lu->salaire_brut_contractuel, 0.0);
  EXPECT_TRUE(lu->salaire_moyen_reference_manuel.nul()) << "no manual average: none, not 0";
  // Encrypted columns are read through valeur(), which gives the clear text, or none when nothing
  // was stored.
  EXPECT_EQ(lu->email.valeur(), "awa@exemple.ml");
  EXPECT_EQ(lu->nom_banque.valeur(), "Banque Malienne de Solidarité");
  EXPECT_FALSE(lu->numero_inps.valeur());
  EXPECT_EQ(lu->methode_paiement, "Espèces");
  EXPECT_EQ(lu->motif_suspension, "Congé maternité — certificat");
  EXPECT_EQ(lu->suspendu_le, e.suspendu_le);
  EXPECT_EQ(lu->superviseur_id, chef.id);
  EXPECT_TRUE(lu->premier_responsable_organisation);
  EXPECT_EQ(lu->type_contrat, "CDI");

  // Personal identifiers and pay figures are never stored in clear: a whole value, which a token
  // can only hold when it is the value itself.
  struct Clair {
    const char* colonne;
    const char* valeur;
  };
  // Three texts and one amount, because numbers are encrypted too. Each value is searched for in
  // the raw column content, read without going through the Employee class.
  for (auto c : {Clair{"email", "awa@exemple.ml"}, Clair{"nom_banque", "Banque Malienne de Solidarité"},
                 Clair{"numero_compte_bancaire", "ML123 45678"}, Clair{"salaire_base_mensuel", "350000.5"}}) {
    auto stocke = test::brut(s, "employees", c.colonne, e.id);
    ASSERT_TRUE(stocke) << c.colonne;
    // The raw content is printed on failure, so a value left in clear is visible at once.
    EXPECT_EQ(stocke->find(c.valeur), std::string::npos) << c.colonne << ": " << *stocke;
    // With a start position of 0, rfind can match at the very beginning only, so this tests a
    // prefix without scanning the rest.
    EXPECT_EQ(stocke->rfind("gAAAAA", 0), 0u) << c.colonne << ": " << *stocke;
  }

  // The employment history, files and children hang on the employee.
  PeriodeEmploi p;
  p.employee_id = e.id;
  p.date_debut = j(2019, 3, 4);
  p.motif_fin = "Fin CDD";
  p.cree_par = "rh";
  s.insert(p);
  EmployeeSuspension su;
  su.employee_id = e.id;
  su.date_debut = j(2026, 2, 1);
  su.motif = "Maladie";
  su.protegee = true;
  s.insert(su);
  EmployeeDocument d;
  d.employee_id = e.id;
  d.type_document = "Diplôme";
  d.nom_fichier = "diplome.pdf";
  d.chemin_stockage = std::to_string(e.id) + "_1767225600_diplome.pdf";
  d.date_expiration = j(2030, 1, 1);
  d.depose_par_id = u.id;
  s.insert(d);
  EmployeeDependentChild c;
  c.employee_id = e.id;
  c.nom_prenom = "Fanta";
  c.date_naissance = j(2010, 5, 6);
  // This field has three states: forced yes, forced no, and none when nothing is forced.
  c.override_a_charge = false;
  c.override_motif = "Salariée";
  c.override_par_id = u.id;
  s.insert(c);
  s.commit();

  auto pl = s.find<PeriodeEmploi>(p.id);
  EXPECT_FALSE(pl->date_fin);
  EXPECT_FALSE(pl->droits_payes);
  EXPECT_EQ(pl->motif_fin, "Fin CDD");
  EXPECT_TRUE(s.find<EmployeeSuspension>(su.id)->protegee);
  EXPECT_EQ(s.find<EmployeeDocument>(d.id)->date_expiration, j(2030, 1, 1));
  auto cl = s.find<EmployeeDependentChild>(c.id);
  EXPECT_EQ(cl->statut, "aucun");
  // The comparison fails both for true and for none. EXPECT_FALSE would not do here, because it
  // tests whether a value is present, and a stored false is present.
  EXPECT_EQ(cl->override_a_charge, false) << "a forced 'no' is not the same as none";
  // A copy with the id back at 0 is inserted as a second child. The reset then checks the third
  // state, none, on a row otherwise filled in the same way.
  EmployeeDependentChild c2 = c;
  c2.id = 0;
  c2.override_a_charge.reset();
  s.insert(c2);
  EXPECT_FALSE(s.find<EmployeeDependentChild>(c2.id)->override_a_charge);
}

// A row written before a column existed holds NULL there: readers see the default
// (only the required columns are given here).
TEST_P(Personnel, EmployeMinimalLuAvecLesDefauts) {
  db::Session s(*base);
  // Written in SQL because inserting an Employee object would bring in the defaults of the class,
  // and the point is how a row without them is read.
  s.execute(
      "INSERT INTO employees (matricule, prenom_nom, date_embauche, premier_responsable_organisation) "
      "VALUES ('A1', 'Ancien', '2015-06-01', FALSE)");
  s.commit();
  auto e = s.query<Employee>().where("matricule = 'A1'").first();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->actif);
  EXPECT_FALSE(e->suspendu);
  EXPECT_FALSE(e->premier_responsable_organisation);
  // Defaults are not all zero or false: marital status and payment method come back with a real
  // value that later code can use directly.
  EXPECT_EQ(e->situation_matrimoniale, "Célibataire");
  EXPECT_EQ(e->methode_paiement, "Virement bancaire");
  EXPECT_EQ(e->sexe, "");
  EXPECT_DOUBLE_EQ(e->salaire_base_mensuel, 0.0);
  EXPECT_DOUBLE_EQ(e->avantage_nature_mensuel, 0.0);
  EXPECT_DOUBLE_EQ(e->solde_conges_jours, 0.0);
}

// A list of plain names, read back through its own class.
template <class Liste>
void nom_aller_retour(db::Session& s, const std::string& nom) {
  Liste l;
  l.nom = nom;
  s.insert(l);
  s.commit();
  auto lu = s.find<Liste>(l.id);
  ASSERT_TRUE(lu) << Liste::table().nom;
  EXPECT_EQ(lu->nom, nom) << Liste::table().nom;
}

TEST_P(Personnel, ListesDeReferenceEtGrille) {
  db::Session s(*base);
  nom_aller_retour<Department>(s, "Ressources humaines");
  nom_aller_retour<CostCenter>(s, "Projet santé maternelle");
  nom_aller_retour<Nationality>(s, "Malienne");
  nom_aller_retour<MobileMoneyOperator>(s, "Orange Money");
  // Written out instead of using the template because a bank also has a code to check.
  Bank b;
  b.nom = "Ecobank Mali";
  b.code = "ML090";
  s.insert(b);
  CategoryGrade g;
  g.libelle = "Cat 1 Ech A";
  g.salaire_base_mensuel = 75000;
  g.ind_speciale_1982 = 2500;
  s.insert(g);
  // Defines a column by its key. The value for a given grade is held apart, in that grade's JSON
  // text under the same key.
  GradeCustomColumn col;
  col.cle = "prime_panier";
  col.libelle = "Prime de panier";
  s.insert(col);
  s.commit();
  EXPECT_EQ(s.find<Bank>(b.id)->code, "ML090");
  auto gl = s.find<CategoryGrade>(g.id);
  EXPECT_EQ(gl->colonnes_supplementaires, "{}");
  EXPECT_EQ(gl->ordre, 0);
  EXPECT_DOUBLE_EQ(gl->ind_speciale_1982, 2500);
  EXPECT_DOUBLE_EQ(gl->ind_solidarite_1991, 0.0);
  EXPECT_FALSE(gl->valeur_colonne("prime_panier")) << "an empty object has no value for any column";

  // Changed in memory and never saved. The lookup works on this text alone: zone has no column
  // definition in this test and is still found. Values come back as text, so the number 5000 gives
  // "5000", and a JSON null counts as no value.
  gl->colonnes_supplementaires = R"({"prime_panier": 5000, "zone": "Kayes", "vide": null})";
  EXPECT_EQ(gl->valeur_colonne("prime_panier"), "5000");
  EXPECT_EQ(gl->valeur_colonne("zone"), "Kayes");
  EXPECT_FALSE(gl->valeur_colonne("vide"));
  // Text that cannot be parsed gives none instead of an exception, so one bad grade does not stop
  // the reader.
  gl->colonnes_supplementaires = "pas du json";
  EXPECT_FALSE(gl->valeur_colonne("zone"));
}

// Each list holds unique names; so do grade labels, custom-column keys and matricules.
TEST_P(Personnel, NomsUniques) {
  // Each statement is run twice unchanged, the second time expecting a refusal.
  struct Cas {
    const char* table;
    const char* insertion;
  };
  // Each entry gives the unique column and whatever else its table requires. For employees the
  // column that must differ is the matricule, not the name.
  const Cas cas[] = {
      {"departments", "INSERT INTO departments (nom) VALUES ('RH')"},
      {"banks", "INSERT INTO banks (nom) VALUES ('BDM')"},
      {"cost_centers", "INSERT INTO cost_centers (nom) VALUES ('CC1')"},
      {"nationalities", "INSERT INTO nationalities (nom) VALUES ('Malienne')"},
      {"mobile_money_operators", "INSERT INTO mobile_money_operators (nom) VALUES ('Orange Money')"},
      {"category_grades",
       "INSERT INTO category_grades (libelle, salaire_base_mensuel) VALUES ('Cat 2', 90000)"},
      {"grade_custom_columns", "INSERT INTO grade_custom_columns (cle, libelle) VALUES ('zone', 'Zone')"},
      {"employees",
       "INSERT INTO employees (matricule, prenom_nom, date_embauche, premier_responsable_organisation) "
       "VALUES ('M1', 'X', '2020-01-01', FALSE)"},
  };
  db::Session s(*base);
  for (auto& c : cas) {
    // Adds the table name to any failure inside the loop, since the refusal check alone does not
    // say which entry it was on.
    SCOPED_TRACE(c.table);
    s.execute(c.insertion);
    // The first row is committed before the duplicate is tried, so undoing the refused statement
    // cannot take it away.
    s.commit();
    EXPECT_REFUS_UNICITE(s, s.execute(c.insertion));
  }
}

// ---------------------------------------------------------------- seniority

PeriodeEmploi periode(Date debut, std::optional<Date> fin, bool droits_payes) {
  PeriodeEmploi p;
  p.date_debut = debut;
  p.date_fin = fin;
  p.droits_payes = droits_payes;
  return p;
}

TEST(Anciennete, SansPeriodeDepuisLEmbauche) {
  Employee e;
  e.date_embauche = j(2020, 1, 1);
  // With an empty list of periods, seniority starts at the hire date.
  EXPECT_EQ(e.date_debut_anciennete({}), j(2020, 1, 1));
  EXPECT_DOUBLE_EQ(e.anciennete_annees(j(2020, 1, 1), {}), 0.0);
  // A date 100 days before hiring would give about -0.27 years; the result is held at 0.
  auto cent_jours_avant = Date(std::chrono::sys_days(j(2020, 1, 1)) - std::chrono::days(100));
  EXPECT_DOUBLE_EQ(e.anciennete_annees(cent_jours_avant, {}), 0.0) << "never negative";
  // 2020 is a leap year, so one calendar year is 366 days, or about 1.002 years of 365.25 days.
  EXPECT_DOUBLE_EQ(e.anciennete_annees(j(2021, 1, 1), {}), 366 / 365.25);
}

TEST(Anciennete, PeriodesAnterieuresSelonLesDroitsPayes) {
  Employee e;
  // Equal to the first start in the table, so the cases expecting 2019 show that the periods take
  // precedence over the hire date.
  e.date_embauche = j(2015, 1, 1);
  struct Cas {
    const char* nom;
    std::vector<PeriodeEmploi> periodes;
    Date attendu;
  };
  // Seniority restarts after the last earlier period whose rights were paid, or runs from the
  // first start if none was. In the third case 2015 is paid and 2019 is not, so counting begins on
  // 1 January 2019 and carries on through 2024. The flag of the latest period is ignored, as
  // nothing follows it. The last case has the same periods shuffled and must give the same date.
  const Cas cas[] = {
      {"first not paid: from the first start",
       {periode(j(2015, 1, 1), j(2018, 6, 30), false), periode(j(2019, 1, 1), std::nullopt, false)},
       j(2015, 1, 1)},
      {"first paid: from the second start",
       {periode(j(2015, 1, 1), j(2018, 6, 30), true), periode(j(2019, 1, 1), std::nullopt, false)},
       j(2019, 1, 1)},
      {"2015 paid, 2019 not: from 2019",
       {periode(j(2015, 1, 1), j(2018, 6, 30), true), periode(j(2019, 1, 1), j(2023, 12, 31), false),
        periode(j(2024, 1, 1), std::nullopt, false)},
       j(2019, 1, 1)},
      {"the latest period's own flag does not count",
       {periode(j(2015, 1, 1), j(2018, 6, 30), false), periode(j(2019, 1, 1), std::nullopt, true)},
       j(2015, 1, 1)},
      {"periods given out of order are sorted by start",
       {periode(j(2024, 1, 1), std::nullopt, false), periode(j(2015, 1, 1), j(2018, 6, 30), true),
        periode(j(2019, 1, 1), j(2023, 12, 31), false)},
       j(2019, 1, 1)},
  };
  for (auto& c : cas) EXPECT_EQ(e.date_debut_anciennete(c.periodes), c.attendu) << c.nom;
}

TEST_P(Personnel, AncienneteDepuisLesPeriodesEnregistrees) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "P1", j(2015, 1, 1));
  // Inserted out of order to check sorting on stored rows as well. The loop copies each period
  // because the elements of an initializer list are constant and employee_id has to be set.
  for (auto p : {periode(j(2024, 1, 1), std::nullopt, false), periode(j(2015, 1, 1), j(2018, 6, 30), true),
                 periode(j(2019, 1, 1), j(2023, 12, 31), false)}) {
    p.employee_id = e.id;
    s.insert(p);
  }
  s.commit();
  // This form takes the session and loads the employee's periods itself, where the earlier tests
  // pass them as a list.
  EXPECT_EQ(e.date_debut_anciennete(s), j(2019, 1, 1));
  // From 1 January 2019 to 31 December 2026 there are 8 x 365 + 2 leap days - 1 = 2921 days, just
  // under 8 years.
  EXPECT_NEAR(e.anciennete_annees(s, j(2026, 12, 31)), 2921 / 365.25, 1e-12);
  auto ordre = test::collection<PeriodeEmploi>(s, Employee::table(), "periodes_emploi", e.id);
  ASSERT_EQ(ordre.size(), 3u);
  EXPECT_EQ(ordre[0].date_debut, j(2015, 1, 1));
  EXPECT_EQ(ordre[2].date_debut, j(2024, 1, 1));
}

// ---------------------------------------------------------------- pay period coverage

TEST(Contrat, CouvertureDeLaPeriode) {
  const Date debut = j(2026, 3, 1), fin = j(2026, 3, 31);
  struct Cas {
    const char* nom;
    Date embauche;
    std::optional<Date> fin_contrat;
    bool couvert;
  };
  // Both ends count: hiring on 31 March or a contract ending on 1 March still covers the month,
  // and one day further on either side does not. A part of the period is enough, as the departure
  // on 15 March shows.
  const Cas cas[] = {
      {"hired on the last day", j(2026, 3, 31), std::nullopt, true},
      {"hired the day after the end", j(2026, 4, 1), std::nullopt, false},
      {"contract ended the day before the start", j(2020, 1, 1), j(2026, 2, 28), false},
      {"contract ends on the first day", j(2020, 1, 1), j(2026, 3, 1), true},
      {"leaves during the period", j(2020, 1, 1), j(2026, 3, 15), true},
  };
  for (auto& c : cas) {
    Employee e;
    e.date_embauche = c.embauche;
    e.date_fin_contrat = c.fin_contrat;
    EXPECT_EQ(e.contrat_couvre_periode(debut, fin), c.couvert) << c.nom;
  }
  // Hired well after March 2026 and still covered, because the hire date is compared with the
  // period's end, which is not given here.
  Employee futur;
  futur.date_embauche = j(2027, 1, 1);
  EXPECT_TRUE(futur.contrat_couvre_periode(debut)) << "without an end, only the contract end is looked at";
}

// The dates are valid in all three checks, so the flags alone decide.
TEST(Contrat, EligibiliteActifNonSuspendu) {
  Employee e;
  e.date_embauche = j(2020, 1, 1);
  EXPECT_TRUE(e.eligible_pour_periode(j(2026, 3, 1), j(2026, 3, 31)));
  e.suspendu = true;
  EXPECT_FALSE(e.eligible_pour_periode(j(2026, 3, 1), j(2026, 3, 31)));
  // Cleared before actif is changed, so that the last refusal comes from inactivity alone.
  e.suspendu = false;
  e.actif = false;
  EXPECT_FALSE(e.eligible_pour_periode(j(2026, 3, 1), j(2026, 3, 31)));
}

// ---------------------------------------------------------------- deletion

TEST_P(Personnel, SuppressionEmporteLesPeriodesDEmploi) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "D1");
  Employee autre = test::nouvel_employe(s, "D2");
  // Two periods for the employee to be deleted and one for another, to show that all of the first
  // one's rows go and the other's stays.
  for (auto id : {e.id, e.id, autre.id}) {
    PeriodeEmploi p = periode(j(2020, 1, 1), std::nullopt, false);
    p.employee_id = id;
    s.insert(p);
  }
  s.commit();
  s.remove(e);
  s.commit();
  // The object in memory keeps its id after the removal, which is why it can still be used in
  // these queries.
  EXPECT_FALSE(s.find<Employee>(e.id));
  EXPECT_EQ(s.query<PeriodeEmploi>().where("employee_id = ?", {e.id}).count(), 0);
  EXPECT_EQ(s.query<PeriodeEmploi>().where("employee_id = ?", {autre.id}).count(), 1);

  // Other rows are the deleting page's concern: the database refuses meanwhile.
  EmployeeSuspension su;
  su.employee_id = autre.id;
  su.date_debut = j(2026, 1, 1);
  s.insert(su);
  s.commit();
  auto err = test::refus(s, [&] { s.remove(autre); });
  // Checks the kind of error, so that a refusal for a reason other than the foreign key does not
  // pass.
  EXPECT_EQ(err.genre, db::ErreurBase::cle_etrangere) << err.what();
}

// Applies to the TEST_P cases alone; the seniority and contract tests written with TEST run once,
// whatever the dialect.
INSTANTIATE_TEST_SUITE_P(Bases, Personnel, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
