// Bonus, loan and provision records on both databases: exact bonus amounts,
// encrypted loan and bonus amounts, named constraints, deletion with the parent,
// and the rules of bases, rule versions, eligibility, loan windows and balances,
// and the monthly provision movement.
#include "payroll/primes_prets_records.h"

#include <gtest/gtest.h>

#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Helpers that insert one row and return it with its id set, so that other records can refer to
// it. They do not commit; each test decides when.
class PrimesPrets : public test::BaseRhPaie {
 protected:
  PayrollPeriod periode(db::Session& s, Date debut, Date fin) {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    s.insert(p);
    return p;
  }
  // The default code is the same on every call, which one test uses to store two rules with one
  // code. Fields not set here keep the record defaults.
  PrimeRule regle(db::Session& s, const std::string& code = "prime_fin_annee") {
    PrimeRule r;
    r.code = code;
    r.libelle = "Prime de fin d'année";
    r.type_prime = "prime_fin_annee";
    s.insert(r);
    return r;
  }
  // The grant date is also the first due date, and the instalment is a plain division: 300000 over
  // 3 months gives 100000. duree must not be 0 here. The status keeps its default, "En cours".
  Loan pret(db::Session& s, std::int64_t employee_id, double montant, Date premiere, int duree) {
    Loan l;
    l.employee_id = employee_id;
    l.montant = montant;
    l.date_octroi = premiere;
    l.date_premiere_echeance = premiere;
    l.duree_mois = duree;
    l.mensualite = montant / duree;
    s.insert(l);
    return l;
  }
};

TEST_P(PrimesPrets, TablesEtIndex) {
  db::Session s(*base);
  // Checks the listed tables through the shared schema helper; the two status indexes are then
  // looked up by name.
  test::verifier_schema(
      s, {"prime_base_configs", "prime_base_rubriques", "prime_base_champs_systeme", "prime_rules",
          "prime_rule_eligibilites", "prime_rule_exclusions", "prime_calcul_lignes", "loans",
          "loan_installments", "loan_early_payments", "employee_provisions_mensuelles"});
  auto index = db::index_existants(s);
  EXPECT_TRUE(index.count("ix_prime_rules_statut"));
  EXPECT_TRUE(index.count("ix_loans_statut"));
}

TEST_P(PrimesPrets, RegleEtCalculAllerRetour) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "paie");
  Employee e = test::nouvel_employe(s, "E1");
  PayrollPeriod p = periode(s, j(2026, 12, 1), j(2026, 12, 31));
  // Only some fields are set, so reading the rule back also checks the defaults of the others:
  // version 1, active, yearly, separate payslip, no monthly provision.
  PrimeRule r;
  r.code = PrimeRule::normaliser_code("Prime Fin Annee");
  r.libelle = "Prime de fin d'année";
  r.type_prime = "13e_mois";
  // These amounts are exact decimals. The ceiling has 18 significant digits, more than a double
  // can hold, so it would come back changed if the value passed through a float on either
  // database.
  r.montant_fixe = dec("150000.50");
  r.plancher = dec("0.10");
  r.plafond = dec("9999999999999999.99");
  r.mois_reference = 11;
  r.cree_par_id = u.id;
  s.insert(r);
  PrimeCalculLigne c;
  c.rule_id = r.id;
  c.employee_id = e.id;
  c.period_id = p.id;
  // Stored as text and expected back character for character, with no reformatting of the JSON.
  c.mois_utilises = R"({"2026-11": 350000.0})";
  c.montant_calcule = 150000.5;
  c.prepare_par_id = u.id;
  s.insert(c);
  s.commit();

  auto rl = s.find<PrimeRule>(r.id);
  EXPECT_EQ(rl->code, "prime_fin_annee");
  EXPECT_EQ(rl->version, 1);
  EXPECT_EQ(rl->statut, "actif");
  EXPECT_EQ(rl->frequence, "annuelle");
  EXPECT_EQ(rl->methode_calcul, "instantanee");
  EXPECT_EQ(rl->regle_prorata, "aucun");
  EXPECT_EQ(rl->traitement_sortie, "droits_acquis_uniquement");
  EXPECT_EQ(rl->mode_bulletin, "separe");
  EXPECT_FALSE(rl->provision_mensuelle);
  EXPECT_FALSE(rl->taux);
  ASSERT_TRUE(rl->montant_fixe && rl->plancher && rl->plafond);
  EXPECT_EQ(*rl->montant_fixe, dec("150000.5")) << "exact, not a float";
  // Comparing the text, and not just the value, shows that the trailing zero of the two decimals
  // is kept.
  EXPECT_EQ(rl->plancher->texte(), "0.10");
  EXPECT_EQ(*rl->plafond, dec("9999999999999999.99"));

  auto cl = s.find<PrimeCalculLigne>(c.id);
  EXPECT_DOUBLE_EQ(cl->montant_calcule, 150000.5);
  // Null means that nobody corrected the amount, which must stay distinct from a correction to 0.
  EXPECT_TRUE(cl->montant_final.nul()) << "uncorrected";
  EXPECT_FALSE(cl->base_retenue);
  EXPECT_EQ(cl->mois_utilises, c.mois_utilises);
  // Reads the column without going through the record, to show that an encrypted token is stored
  // and not the digits of 150000.5. rfind with position 0 tests the start of the string only.
  EXPECT_EQ(test::brut(s, "prime_calcul_lignes", "montant_calcule", c.id)->rfind("gAAAAA", 0), 0u);
}

TEST_P(PrimesPrets, PretEtRemboursementsAllerRetour) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "paie");
  Employee e = test::nouvel_employe(s, "E1");
  // 300000 over three months, so the stored instalment must read back as 100000 once decrypted.
  Loan l = pret(s, e.id, 300000, j(2026, 1, 15), 3);
  LoanEarlyPayment a;
  a.loan_id = l.id;
  a.date_paiement = j(2026, 2, 10);
  a.montant = 50000;
  a.note = "Remboursement partiel";
  a.saisi_par_id = u.id;
  s.insert(a);
  s.commit();
  auto ll = s.find<Loan>(l.id);
  // The type, the status and the workflow cycle were never set, so these are the record defaults.
  EXPECT_EQ(ll->type_pret, "Avance");
  EXPECT_EQ(ll->statut, "En cours");
  EXPECT_EQ(ll->workflow_cycle_actuel, 1);
  EXPECT_DOUBLE_EQ(ll->montant, 300000);
  EXPECT_DOUBLE_EQ(ll->mensualite, 100000);
  EXPECT_EQ(test::brut(s, "loans", "montant", l.id)->rfind("gAAAAA", 0), 0u);
  // The early payments are fetched by a query through the loan and are not held in the record,
  // hence the session argument.
  auto paiements = ll->paiements_anticipes(s);
  ASSERT_EQ(paiements.size(), 1u);
  EXPECT_DOUBLE_EQ(paiements[0].montant, 50000);
  EXPECT_EQ(paiements[0].note, "Remboursement partiel");
}

TEST_P(PrimesPrets, ContraintesNommees) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  PayrollPeriod p = periode(s, j(2026, 1, 1), j(2026, 1, 31));
  RubriquePaieConfig rub;
  rub.cle = "prime_x";
  rub.libelle = "Prime X";
  s.insert(rub);
  PrimeBaseConfig b;
  b.code = "BASE_13M";
  b.libelle = "Base 13e mois";
  s.insert(b);
  PrimeRule r = regle(s);
  Loan l = pret(s, e.id, 1000, j(2026, 1, 1), 1);
  // The parent rows are committed before the cases. On PostgreSQL a refused insert aborts the
  // whole transaction, and these rows must still exist for the next case.
  s.commit();

  // Records filled in but not inserted. They serve as templates, and each write in the table below
  // copies one of them.
  PrimeBaseRubrique br;
  br.base_id = b.id;
  br.rubrique_id = rub.id;
  PrimeBaseChampSysteme bc;
  bc.base_id = b.id;
  bc.champ = "brut_periode";
  PrimeRuleExclusion ex;
  ex.rule_id = r.id;
  ex.employee_id = e.id;
  PrimeRuleEligibilite el;
  el.rule_id = r.id;
  LoanInstallment ech;
  ech.loan_id = l.id;
  ech.period_id = p.id;
  ech.montant_deduit = 1000;
  EmployeeProvisionMensuelle prov;
  prov.employee_id = e.id;
  prov.type_provision = "conge";
  prov.annee = 2026;
  prov.mois = 1;
  // This code is not in the database yet either: the first write of its case inserts it, and the
  // second is the duplicate.
  PrimeBaseConfig meme_code;
  meme_code.code = "BASE_PRIME_BILAN";
  meme_code.libelle = "Doublon";

  // Pairs a constraint with a write that is valid once and a duplicate the second time.
  struct Cas {
    const char* nom;
    std::function<void()> ecrire;
  };
  const Cas cas[] = {
      {"uq_prime_base_rubrique",
       [&] {
         // A fresh copy on each call, because insert gives the record its id. The second write
         // then has the same business values and no id, so the named constraint refuses it and not
         // the primary key.
         auto x = br;
         s.insert(x);
       }},
      {"uq_prime_base_champ",
       [&] {
         auto x = bc;
         s.insert(x);
       }},
      {"uq_prime_rule_exclusion",
       [&] {
         auto x = ex;
         s.insert(x);
       }},
      {"rule_id of the eligibility",
       [&] {
         auto x = el;
         s.insert(x);
       }},
      {"uq_loan_installment_periode",
       [&] {
         auto x = ech;
         s.insert(x);
       }},
      {"uq_provision_emp_type_mois",
       [&] {
         auto x = prov;
         s.insert(x);
       }},
      {"code of the base",
       [&] {
         auto x = meme_code;
         s.insert(x);
       }},
  };
  for (auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The first write must be accepted, which proves that the record is valid in itself; it is
    // committed so that the refusal of the second cannot undo it.
    c.ecrire();
    s.commit();
    EXPECT_REFUS_UNICITE(s, c.ecrire());
  }
  // The rule code is shared by all versions: not unique.
  regle(s);
  s.commit();
  // Two rows with the same code are normal, since each version of a rule is a row of its own.
  EXPECT_EQ(s.query<PrimeRule>().where("code = 'prime_fin_annee'").count(), 2);
}

// ---------------------------------------------------------------- bonus bases

TEST_P(PrimesPrets, ValeurDUneBaseSurUneLigne) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  PayrollPeriod p = periode(s, j(2026, 11, 1), j(2026, 11, 30));
  // The line leaves the transport allowance unset, and its gross of 400000 is not among the fields
  // of the base, so neither may change the result.
  PayrollLine l;
  l.period_id = p.id;
  l.employee_id = e.id;
  l.sal_base_maj = 300000;
  l.prime_anciennete = 15000;
  l.brut_periode = 400000;
  s.insert(l);
  RubriquePaieConfig dans_base, hors_base;
  dans_base.cle = "prime_panier";
  dans_base.libelle = "Prime de panier";
  hors_base.cle = "prime_autre";
  hors_base.libelle = "Prime autre";
  s.insert(dans_base);
  s.insert(hors_base);
  // Four free lines: 10000 and -2500 on the item of the base, one on another item and one with no
  // item at all. The first two count for 7500 in total; the odd amounts of the other two would be
  // easy to spot if they slipped into the sum.
  for (auto [rubrique, montant] :
       {std::pair{std::optional(dans_base.id), 10000.0}, std::pair{std::optional(dans_base.id), -2500.0},
        std::pair{std::optional(hors_base.id), 99999.0}, std::pair{std::optional<std::int64_t>(), 77777.0}}) {
    LigneBulletinLibre f;
    f.payroll_line_id = l.id;
    f.rubrique_id = rubrique;
    f.libelle = "ligne";
    f.montant = montant;
    s.insert(f);
  }
  // A base without components is allowed and must give 0.
  PrimeBaseConfig vide;
  vide.code = "VIDE";
  vide.libelle = "Vide";
  s.insert(vide);
  PrimeBaseConfig b;
  b.code = "BASE_13M";
  b.libelle = "Base";
  s.insert(b);
  // Three fields are chosen, including the transport allowance the line does not have. The
  // expected value is 300000 + 15000 + 0 for the fields, plus 7500 of free lines, or 322500.
  for (auto champ : {"sal_base_maj", "prime_anciennete", "indemnite_transport"}) {
    PrimeBaseChampSysteme c;
    c.base_id = b.id;
    c.champ = champ;
    s.insert(c);
  }
  PrimeBaseRubrique br;
  br.base_id = b.id;
  br.rubrique_id = dans_base.id;
  s.insert(br);
  s.commit();

  EXPECT_DOUBLE_EQ(vide.valeur_sur_ligne(s, l), 0.0) << "no field and no pay item";
  // Fields (the transport allowance is none: 0) plus the free lines of its item only.
  EXPECT_DOUBLE_EQ(b.valeur_sur_ligne(s, l), 300000 + 15000 + 10000 - 2500);
  // valeur reads a field by name and returns nothing for a name outside the base fields. That
  // differs from 0, which is the value of a known field left empty.
  EXPECT_EQ(PrimeBaseChampSysteme::valeur(l, "brut_periode"), 400000.0);
  EXPECT_FALSE(PrimeBaseChampSysteme::valeur(l, "net_a_payer")) << "not a base field";

  // Deleting a base takes its components with it.
  s.remove(b);
  s.commit();
  EXPECT_EQ(s.query<PrimeBaseChampSysteme>().count(), 0);
  EXPECT_EQ(s.query<PrimeBaseRubrique>().count(), 0);
  // Only the link between the base and the item disappears; the pay item itself may serve
  // elsewhere and stays.
  EXPECT_TRUE(s.find<RubriquePaieConfig>(dans_base.id));
}

// ---------------------------------------------------------------- rule versions

TEST_P(PrimesPrets, VersionnementDesRegles) {
  db::Session s(*base);
  User createur = test::nouvel_utilisateur(s, "createur");
  User editeur = test::nouvel_utilisateur(s, "editeur");
  Employee e = test::nouvel_employe(s, "E1");
  PrimeRule r = regle(s);
  r.cree_par_id = createur.id;
  s.update(r);
  s.commit();

  // The copy keeps the id, which makes enregistrer treat it as a change to that rule. It also
  // names the editor as creator, to show when that value counts: ignored for an edit in place,
  // used for a new version.
  PrimeRule modifiee = r;
  modifiee.taux = 0.5;
  modifiee.cree_par_id = editeur.id;
  PrimeRule sauvee = PrimeRule::enregistrer(s, modifiee);
  s.commit();
  EXPECT_EQ(sauvee.id, r.id) << "no calculation line: changed in place";
  EXPECT_EQ(sauvee.version, 1);
  EXPECT_EQ(s.find<PrimeRule>(r.id)->taux, 0.5);
  EXPECT_EQ(s.find<PrimeRule>(r.id)->cree_par_id, createur.id) << "the version keeps its creator";
  EXPECT_EQ(s.query<PrimeRule>().count(), 1);

  // One calculation line is enough to freeze the version, since the amount paid must remain
  // explainable by the rule that produced it.
  PrimeCalculLigne c;
  c.rule_id = r.id;
  c.employee_id = e.id;
  c.montant_calcule = 1000;
  s.insert(c);
  s.commit();
  // Starts again from the stored row, which carries the first creator and the rate of 0.5, before
  // the new rate and the new author are set.
  modifiee = *s.find<PrimeRule>(r.id);
  modifiee.taux = 0.75;
  modifiee.cree_par_id = editeur.id;
  // From here the save inserts a new row with the next version number, linked to the old one, and
  // archives the old one without touching its rate.
  PrimeRule v2 = PrimeRule::enregistrer(s, modifiee);
  s.commit();
  EXPECT_NE(v2.id, r.id);
  EXPECT_EQ(v2.version, 2);
  EXPECT_EQ(v2.code, r.code);
  EXPECT_EQ(v2.rule_precedente_id, r.id);
  EXPECT_EQ(v2.statut, "actif");
  auto ancienne = s.find<PrimeRule>(r.id);
  EXPECT_EQ(ancienne->statut, "archivee");
  EXPECT_EQ(ancienne->taux, 0.5) << "the version used by a calculation line is never changed";
  auto nouvelle = s.find<PrimeRule>(v2.id);
  EXPECT_EQ(nouvelle->taux, 0.75);
  EXPECT_EQ(nouvelle->cree_par_id, editeur.id);
  EXPECT_EQ(s.find<PrimeCalculLigne>(c.id)->rule_id, r.id) << "the line keeps the version it used";
}

// ---------------------------------------------------------------- eligibility

TEST_P(PrimesPrets, PopulationEligible) {
  db::Session s(*base);
  // Hires an employee on the given date, then sets the department and the active flag with an
  // update. It returns just the id, which is what the results are compared on.
  auto employe = [&](const char* matricule, const char* departement, Date embauche, bool actif = true) {
    Employee e = test::nouvel_employe(s, matricule, embauche);
    e.departement = departement;
    e.actif = actif;
    s.update(e);
    return e.id;
  };
  auto a = employe("A", "Finances", j(2020, 1, 1));
  auto b = employe("B", "Programmes", j(2020, 1, 1));
  auto c = employe("C", "Finances", j(2026, 5, 1));
  // The inactive employee's id is not kept, because it must appear in none of the expected lists
  // even though the department and the seniority would fit.
  employe("D", "Finances", j(2020, 1, 1), false);
  auto sans_departement = test::nouvel_employe(s, "E").id;
  PrimeRule r = regle(s);
  s.commit();
  // The date is an argument, so seniority does not depend on the day the test runs. The
  // comparisons below also fix the order of the employees.
  auto ids = [&](const PrimeRule& regle, Date aujourdhui) {
    std::vector<std::int64_t> r;
    for (auto& e : regle.population_eligible(s, aujourdhui)) r.push_back(e.id);
    return r;
  };
  const Date aujourdhui = j(2026, 6, 30);
  EXPECT_EQ(ids(r, aujourdhui), (std::vector<std::int64_t>{a, b, c, sans_departement}))
      << "no criteria, no exclusion: every active employee";

  // A row of criteria with nothing filled in must filter nobody, exactly as if there were no row.
  PrimeRuleEligibilite el;
  el.rule_id = r.id;
  s.insert(el);
  s.commit();
  EXPECT_EQ(ids(r, aujourdhui).size(), 4u) << "criteria all empty";

  // The department removes B and also the employee who has none. A month of seniority counts as 30
  // days, so 2 months are 60 days, and C, hired on 01/05/2026, reaches them exactly on 30/06.
  el.departement = "Finances";
  el.anciennete_minimum_mois = 2;  // hired on or before 01/05/2026 (60 days before 30/06)
  s.update(el);
  s.commit();
  EXPECT_EQ(ids(r, aujourdhui), (std::vector<std::int64_t>{a, c}));
  EXPECT_EQ(ids(r, j(2026, 6, 29)), (std::vector<std::int64_t>{a})) << "59 days: not yet";

  // The exclusion applies on top of the criteria: A still meets them all and is removed by name.
  PrimeRuleExclusion ex;
  ex.rule_id = r.id;
  ex.employee_id = a;
  ex.motif = "Sanction";
  s.insert(ex);
  s.commit();
  EXPECT_EQ(ids(r, aujourdhui), (std::vector<std::int64_t>{c}));

  // Deleting the rule version takes its criteria and exclusions with it.
  s.remove(r);
  s.commit();
  EXPECT_EQ(s.query<PrimeRuleEligibilite>().count(), 0);
  EXPECT_EQ(s.query<PrimeRuleExclusion>().count(), 0);
}

// Needs no database. Accented capitals must be lowered as well, and a code that is already
// normalised must come out unchanged, or saving a rule again would alter its code.
TEST(RegleDePrime, CodeNormalise) {
  struct Cas {
    const char* saisi;
    const char* code;
  };
  const Cas cas[] = {
      {"Prime Fin Annee", "prime_fin_annee"},
      {"  13E MOIS ", "13e_mois"},
      {"Prime ÉTÉ", "prime_été"},
      {"deja_normalise", "deja_normalise"},
  };
  for (auto& c : cas) EXPECT_EQ(PrimeRule::normaliser_code(c.saisi), c.code) << c.saisi;
}

// ---------------------------------------------------------------- loans

TEST(Pret, FinDeLaFenetreDeRetenue) {
  // The window ends on the last day of the month that lies duree months after the first due month:
  // January plus 3 gives 30 April. It therefore spans one month more than the number of
  // instalments, which leaves a month to catch up. The cases also cover a change of year, a leap
  // February and a duration of 0, which ends in the first month itself.
  struct Cas {
    Date premiere;
    int duree;
    Date fin;
  };
  const Cas cas[] = {
      {j(2026, 1, 15), 3, j(2026, 4, 30)},  {j(2026, 11, 10), 2, j(2027, 1, 31)},
      {j(2026, 1, 1), 12, j(2027, 1, 31)},  {j(2027, 12, 31), 2, j(2028, 2, 29)},
      {j(2026, 12, 5), 0, j(2026, 12, 31)},
  };
  for (auto& c : cas) {
    // The end date depends on these two fields alone, so nothing has to be inserted.
    Loan l;
    l.date_premiere_echeance = c.premiere;
    l.duree_mois = c.duree;
    EXPECT_EQ(l.date_fin(), c.fin) << date_iso(c.premiere) << " over " << c.duree;
  }
}

TEST(Pret, RetenuSurUnePeriode) {
  Loan l;
  l.date_premiere_echeance = j(2026, 2, 15);
  l.duree_mois = 2;  // window up to 30/04/2026
  // The first due date is 15 February, yet the period starting on 1 February counts, because
  // months are compared and not days. The end of the window does not stop the deduction: May is
  // past 30 April and is still deducted.
  struct Cas {
    const char* nom;
    Date debut, fin;
    bool retenu;
  };
  const Cas cas[] = {
      {"before the first instalment's month", j(2026, 1, 1), j(2026, 1, 31), false},
      {"the first instalment's month", j(2026, 2, 1), j(2026, 2, 28), true},
      {"the catch-up month", j(2026, 4, 1), j(2026, 4, 30), true},
      {"after the window, a balance still owed", j(2026, 5, 1), j(2026, 5, 31), true},
  };
  for (auto& c : cas) EXPECT_EQ(l.deduit_sur_periode(c.debut, c.fin), c.retenu) << c.nom;
  // March lies inside the window, so the status alone explains the refusal. The cases above ran
  // with the default status, "En cours".
  for (auto statut : {Loan::STATUT_DEMANDE, Loan::STATUT_SOLDE, Loan::STATUT_REJETE}) {
    l.statut = statut;
    EXPECT_FALSE(l.deduit_sur_periode(j(2026, 3, 1), j(2026, 3, 31))) << statut;
  }
}

TEST_P(PrimesPrets, SoldeRestantCalculeDesLignes) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  Loan l = pret(s, e.id, 100000.10, j(2026, 1, 1), 3);
  Loan autre = pret(s, e.id, 5000, j(2026, 1, 1), 1);
  s.commit();
  // With no instalment or early payment recorded, the whole amount is owed.
  EXPECT_DOUBLE_EQ(l.solde_restant(s), 100000.10);
  for (auto [debut, fin] :
       {std::pair{j(2026, 1, 1), j(2026, 1, 31)}, std::pair{j(2026, 2, 1), j(2026, 2, 28)}}) {
    auto p = periode(s, debut, fin);
    // Both loans are deducted in the same period, which the unique constraint allows because it
    // covers the loan together with the period. It also shows that each balance counts only its
    // own rows.
    for (auto& pr : {l, autre}) {
      LoanInstallment i;
      i.loan_id = pr.id;
      i.period_id = p.id;
      i.montant_deduit = 33333.37;
      s.insert(i);
    }
  }
  // An amount below one cent, which gives the exact balance a third decimal and so makes the
  // rounding visible.
  LoanEarlyPayment a;
  a.loan_id = l.id;
  a.date_paiement = j(2026, 3, 2);
  a.montant = 0.004;
  s.insert(a);
  s.commit();
  // 100000.10 - 2 x 33333.37 - 0.004 = 33333.356, to 2 decimals.
  EXPECT_DOUBLE_EQ(l.solde_restant(s), 33333.36);
  // 5000 - 2 x 33333.37 = -61666.74. The early payment belongs to the other loan and does not
  // count here.
  EXPECT_DOUBLE_EQ(autre.solde_restant(s), -61666.74) << "instalments are not capped here";
}

// ---------------------------------------------------------------- provisions

TEST_P(PrimesPrets, MouvementMensuelDesProvisions) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  // The caller gives the cumulated stock, and enregistrer works out the movement of the month as
  // the difference from the stock of the month before for the same employee and type.
  auto ecrire = [&](const char* type, int annee, int mois, double stock) {
    EmployeeProvisionMensuelle v;
    v.employee_id = e.id;
    v.type_provision = type;
    v.annee = annee;
    v.mois = mois;
    v.montant_cumule = stock;
    v.base_calcul = 350000;
    return EmployeeProvisionMensuelle::enregistrer(s, v);
  };
  auto premiere = ecrire("retraite", 2025, 12, 120000);
  EXPECT_DOUBLE_EQ(premiere.mouvement_du_mois, 120000) << "the first row's movement is its stock";
  // 130000 - 120000 = 10000. The previous month has to be found across the change of year, not by
  // taking 1 from the month number alone.
  auto janvier = ecrire("retraite", 2026, 1, 130000);
  EXPECT_DOUBLE_EQ(janvier.mouvement_du_mois, 10000) << "January compares with December of the year before";
  auto conge = ecrire("conge", 2026, 1, 40000);
  EXPECT_DOUBLE_EQ(conge.mouvement_du_mois, 40000) << "each provision type has its own ledger";
  // 125000 - 130000 = -5000: a falling stock is recorded with its sign and not raised to 0.
  auto reprise = ecrire("retraite", 2026, 2, 125000);
  EXPECT_DOUBLE_EQ(reprise.mouvement_du_mois, -5000) << "a reversal is negative";
  s.commit();

  // Closing January again rewrites its row in place.
  auto refaite = ecrire("retraite", 2026, 1, 135000);
  // The existing January row is found by employee, type, year and month and keeps its id. Its
  // movement is worked out again from December: 135000 - 120000 = 15000.
  s.commit();
  EXPECT_EQ(refaite.id, janvier.id);
  EXPECT_DOUBLE_EQ(refaite.mouvement_du_mois, 15000);
  // Three rows for retraite and one for conge; the second January save added none.
  EXPECT_EQ(s.query<EmployeeProvisionMensuelle>().count(), 4);
  auto lu = s.find<EmployeeProvisionMensuelle>(janvier.id);
  EXPECT_DOUBLE_EQ(lu->montant_cumule, 135000);
  EXPECT_EQ(lu->base_calcul, 350000.0);
  // Seniority was never set, so it reads back as empty and not as 0 years.
  EXPECT_FALSE(lu->anciennete_annees);
}

// Applies to the tests of the PrimesPrets fixture. The plain TEST cases on codes and loan windows
// need no database and run once.
INSTANTIATE_TEST_SUITE_P(Bases, PrimesPrets,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
