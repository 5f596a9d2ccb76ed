// Bank-file, salary-budget and fiscal-reconciliation records on both databases:
// round trips, the named constraints (the `global` raise hypothesis included),
// columns deleted with their format, ordered collections and the amount due.
#include "payroll_outputs/virements_budget_reconciliation_records.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Writes linked records through a session, commits them and reads them back, to check default
// values, child collections and the constraints the database itself enforces. The fixture's tests
// run once per database dialect, while the sum of amounts due is also tested on plain records. The
// helpers insert a parent row without committing and return it with its id, which child rows then
// use as their foreign key. A test commits its valid rows before it provokes a refusal, so that
// those rows are already stored when the failing insert comes.
class VirementsBudgetReconciliation : public test::BaseRhPaie {
 protected:
  // Default dates give March 2026. The row is inserted, not just built, because obligations,
  // generations and payroll lines point to its id.
  PayrollPeriod periode(db::Session& s, Date debut = j(2026, 3, 1), Date fin = j(2026, 3, 31)) {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    s.insert(p);
    return p;
  }
  // Repeated calls insert versions with the same name and dates, which the database accepts; tests
  // use this to get two separate versions.
  BudgetSalarialVersion version(db::Session& s) {
    BudgetSalarialVersion v;
    v.nom = "Budget 2027-2029";
    v.date_debut = j(2027, 1, 1);
    v.duree_annees = 3;
    s.insert(v);
    return v;
  }
  // The insert happens inside the helper, so a call for a period and type already stored raises
  // here. The uniqueness check further down relies on that.
  ObligationFiscaleSociale obligation(db::Session& s, std::int64_t period_id, const char* type = "its") {
    ObligationFiscaleSociale o;
    o.period_id = period_id;
    o.type_impot_cotisation = type;
    s.insert(o);
    return o;
  }
};

TEST_P(VirementsBudgetReconciliation, Tables) {
  db::Session s(*base);
  test::verifier_schema(
      s, {"bank_file_formats", "bank_file_columns", "bank_file_generations", "budget_salarial_versions",
          "budget_poste_lignes", "budget_allocation_lignes", "budget_hypotheses_augmentation",
          "parametres_penalite_fiscale", "obligations_fiscales_sociales", "declarations_fiscales",
          "paiements_fiscaux", "recus_administration", "justifications_ecart_fiscal",
          "reconciliations_fiscales_periode", "reconciliations_fiscales_reouvertures"});
}

TEST_P(VirementsBudgetReconciliation, FormatsDeVirement) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "tresorier");
  PayrollPeriod p = periode(s);
  BankFileFormat f;
  f.nom = "BDM standard";
  f.cree_par_id = u.id;
  s.insert(f);
  // Positions are inserted as 3, 1, 2, so a collection read in insertion order would fail the
  // ordering check.
  for (auto [ordre, champ] :
       {std::pair{3, "montant_net"}, std::pair{1, "matricule"}, std::pair{2, "constante"}}) {
    BankFileColumn c;
    c.format_id = f.id;
    c.ordre = ordre;
    c.champ = champ;
    c.libelle_entete = champ;
    // The name is a C string here; without the conversion to `std::string` the comparison would
    // look at pointers, not at text.
    if (std::string(champ) == "constante") c.valeur_constante = "VIR-SALAIRE";
    s.insert(c);
  }
  BankFileGeneration g;
  g.period_id = p.id;
  g.format_id = f.id;
  g.genere_par_id = u.id;
  g.nom_fichier = "virement_2026_03.csv";
  g.nb_lignes = 41;
  g.nb_exclus = 2;
  g.montant_total = 12345678.5;
  s.insert(g);
  s.commit();

  // Only the name and the author were set on this format, so the values read here are the defaults
  // of a new one: semicolon, heading row, no decimals, decimal comma.
  auto fl = s.find<BankFileFormat>(f.id);
  EXPECT_EQ(fl->extension, ".csv");
  EXPECT_EQ(fl->delimiteur, ";");
  EXPECT_TRUE(fl->avec_entete);
  EXPECT_EQ(fl->format_date, "%d/%m/%Y");
  EXPECT_EQ(fl->nb_decimales_montant, 0);
  EXPECT_EQ(fl->separateur_decimal, ",");
  EXPECT_EQ(fl->encodage, "utf-8-sig");
  EXPECT_TRUE(fl->actif);
  auto colonnes = test::collection<BankFileColumn>(s, BankFileFormat::table(), "colonnes", f.id);
  ASSERT_EQ(colonnes.size(), 3u);
  EXPECT_EQ(colonnes[0].champ, "matricule") << "ordered by position";
  EXPECT_EQ(colonnes[1].valeur_constante, "VIR-SALAIRE");
  auto gl = s.find<BankFileGeneration>(g.id);
  EXPECT_EQ(gl->nb_exclus, 2);
  EXPECT_DOUBLE_EQ(gl->montant_total, 12345678.5);
  // The position in this list is part of what is tested: inserting a field before the fifth entry
  // breaks these two lines.
  EXPECT_EQ(CHAMPS_COLONNE_VIREMENT[4].cle, "montant_net");
  EXPECT_EQ(CHAMPS_COLONNE_VIREMENT[4].libelle, "Montant net à virer");

  // Deleting a format deletes its columns; the generation history is the page's concern.
  s.remove(g);
  s.remove(*fl);
  s.commit();
  // The test removed no column itself, so a count of zero shows that the three went with their
  // format.
  EXPECT_EQ(s.query<BankFileColumn>().count(), 0);
}

TEST_P(VirementsBudgetReconciliation, BudgetSalarialAllerRetour) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  Currency eur;
  eur.code = "EUR";
  eur.libelle = "Euro";
  s.insert(eur);
  BudgetSalarialVersion v = version(s);
  // The helper has already inserted the version, so the currency is saved with an update.
  v.devise_tenue_id = eur.id;
  s.update(v);
  // A scenario is a version of its own that points to the one it derives from. It gets no posts,
  // so the collection read below must return those of the first version alone.
  BudgetSalarialVersion scenario = version(s);
  scenario.version_precedente_id = v.id;
  scenario.type_version = "Scénario bas";
  s.update(scenario);
  BudgetPosteLigne occupe;
  occupe.version_id = v.id;
  occupe.employee_id = e.id;
  occupe.intitule_poste = "Comptable";
  occupe.date_debut_ligne = j(2027, 1, 1);
  occupe.salaire_base_mensuel = 350000;
  occupe.devise_id = eur.id;
  occupe.taux_change = 655.957;
  s.insert(occupe);
  // A vacant post has no employee; the title, the planned hiring date and the exit scenario are
  // what describe it.
  BudgetPosteLigne vacant;
  vacant.version_id = v.id;
  vacant.intitule_poste = "Chauffeur";
  vacant.date_debut_ligne = j(2027, 7, 1);
  vacant.statut_poste = "vacant";
  vacant.date_recrutement_prevue = j(2027, 7, 1);
  vacant.scenario_sortie = "remplace";
  s.insert(vacant);
  BudgetAllocationLigne a;
  a.poste_ligne_id = occupe.id;
  a.annee_index = 1;
  // The three analytic links need existing rows in tables outside these records, and the helper
  // supplies their ids.
  a.funder_id = test::ligne_minimale(s, "timesheet_projects");
  a.project_id = test::ligne_minimale(s, "timesheet_project_codes");
  a.budget_line_id = test::ligne_minimale(s, "timesheet_budget_lines");
  a.pourcentage = 60;
  s.insert(a);
  BudgetAllocationLigne incomplete = a;
  // The copy still carries the id of the stored row; zero makes it a new one. The two shares add
  // up to 60 + 15 = 75 %, and the insert must still pass.
  incomplete.id = 0;
  incomplete.pourcentage = 15;  // the pages check the total, never the database
  s.insert(incomplete);
  s.commit();

  auto vl = s.find<BudgetSalarialVersion>(v.id);
  EXPECT_EQ(vl->type_version, "Draft");
  EXPECT_EQ(vl->statut, "brouillon");
  EXPECT_FALSE(vl->verrouillee());
  // The status is changed in memory and not saved: the lock is worked out from the current status,
  // with no reading back needed.
  vl->statut = "approuve";
  EXPECT_TRUE(vl->verrouillee());
  EXPECT_EQ(s.find<BudgetSalarialVersion>(scenario.id)->version_precedente_id, v.id);
  auto postes = test::collection<BudgetPosteLigne>(s, BudgetSalarialVersion::table(), "postes_lignes", v.id);
  ASSERT_EQ(postes.size(), 2u);
  EXPECT_EQ(postes[0].type_contrat, "CDI");
  EXPECT_EQ(postes[0].statut_poste, "occupe");
  EXPECT_EQ(postes[0].methode_provision, "progressive");
  EXPECT_DOUBLE_EQ(postes[0].salaire_base_mensuel, 350000);
  EXPECT_EQ(postes[0].taux_change, 655.957);
  // The missing employee comes back as an empty optional, not as an id of zero.
  EXPECT_FALSE(postes[1].employee_id);
  EXPECT_EQ(postes[1].scenario_sortie, "remplace");
  EXPECT_EQ(
      test::collection<BudgetAllocationLigne>(s, BudgetPosteLigne::table(), "allocations", occupe.id).size(),
      2u);
}

// Hypotheses are unique per version, year, dimension and value; every `global`
// row holds the same empty value, so a second `global` for a year is refused too.
TEST_P(VirementsBudgetReconciliation, HypothesesDAugmentationUniques) {
  db::Session s(*base);
  BudgetSalarialVersion v = version(s);
  BudgetSalarialVersion autre_version = version(s);
  s.commit();
  // The row is inserted within the lambda, so the same call serves for valid rows and, inside the
  // refusal macros, for the ones that must raise.
  auto hypothese = [&](std::int64_t version_id, int annee, const char* dimension, const char* valeur,
                       double taux) {
    HypotheseAugmentation h;
    h.version_id = version_id;
    h.annee_index = annee;
    h.dimension = dimension;
    h.valeur_dimension = valeur;
    h.taux = taux;
    s.insert(h);
    return h;
  };
  // The five rows differ from one another by at least one part of the key: the dimension, its
  // value, the year or the version. The last two repeat `global` and are accepted because the
  // year, then the version, changes.
  HypotheseAugmentation g = hypothese(v.id, 1, "global", "", 0.03);
  hypothese(v.id, 1, "departement", "Finances", 0.04);
  hypothese(v.id, 1, "departement", "Programmes", 0.05);
  hypothese(v.id, 2, "global", "", 0.02);
  hypothese(autre_version.id, 1, "global", "", 0.01);
  s.commit();
  auto lu = s.find<HypotheseAugmentation>(g.id);
  EXPECT_EQ(lu->valeur_dimension, "");
  EXPECT_DOUBLE_EQ(lu->taux, 0.03);
  HypotheseAugmentation defaut;
  EXPECT_EQ(defaut.dimension, "global");
  EXPECT_EQ(defaut.valeur_dimension, "") << "a new row is `global` without value";

  // The rate is not part of the key: a new rate for the same department and year is still a
  // duplicate.
  EXPECT_REFUS_UNICITE(s, hypothese(v.id, 1, "departement", "Finances", 0.06));
  EXPECT_REFUS_UNICITE(s, hypothese(v.id, 1, "global", "", 0.06));
  // "tous" differs from the empty value, so uniqueness alone would let this row in. The named
  // check is what stops it.
  EXPECT_REFUS_CHECK(s, "ck_hypothese_global_sans_valeur", hypothese(v.id, 1, "global", "tous", 0.06));
  // Raw SQL is needed because the record starts with an empty string and would not send a missing
  // value. In SQL two NULLs do not count as equal in a unique key, so the column has to reject
  // them, and the error must name that column.
  auto nul = test::refus(s, [&] {
    s.execute(
        "INSERT INTO budget_hypotheses_augmentation (version_id, annee_index, dimension, taux) "
        "VALUES (?, 1, 'global', 0.06)",
        {v.id});
  });
  EXPECT_NE(std::string(nul.what()).find("valeur_dimension"), std::string::npos)
      << "a NULL value, which would escape the uniqueness, is refused: " << nul.what();
  // The three rows of year 1 are `global`, Finances and Programmes: the refused inserts left
  // nothing behind, and the session can still be queried after them.
  EXPECT_EQ(s.query<HypotheseAugmentation>().where("version_id = ? AND annee_index = 1", {v.id}).count(), 3);
}

TEST_P(VirementsBudgetReconciliation, ObligationsEtDepots) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "comptable");
  PayrollPeriod p = periode(s);
  // Just the tax type is set, so the optional rate and deadline can be checked as empty when read
  // back.
  ParametrePenaliteFiscale param;
  param.type_impot_cotisation = "its";
  s.insert(param);
  ObligationFiscaleSociale o = obligation(s, p.id);
  o.date_echeance = j(2026, 4, 15);
  o.montant_du = 1250000;
  o.recalcule_le = maintenant_utc();
  s.update(o);
  // The two filings add up to the amount due: 1 000 000 + 250 000 = 1 250 000. They are inserted
  // oldest first, the reverse of the order expected when the collections are read.
  for (auto [date, montant] : {std::pair{j(2026, 4, 10), 1000000.0}, std::pair{j(2026, 4, 20), 250000.0}}) {
    DeclarationFiscale d;
    d.obligation_id = o.id;
    // The type follows from the amount: 1 000 000 is above the threshold and gives the initial
    // filing, 250 000 gives the amending one.
    d.type_declaration = montant > 500000 ? "initiale" : "rectificative";
    d.montant_declare = montant;
    d.date_declaration = date;
    d.depose_par_id = u.id;
    s.insert(d);
    PaiementFiscal pf;
    pf.obligation_id = o.id;
    pf.montant = montant;
    pf.date_paiement = date;
    pf.moyen_paiement = "virement";
    s.insert(pf);
    RecuAdministration r;
    r.obligation_id = o.id;
    // The payment is inserted before its receipt, since the receipt stores the payment's id.
    r.paiement_id = pf.id;
    r.numero = "Q-" + date_iso(date);
    r.date_recu = date;
    r.montant = montant;
    s.insert(r);
  }
  JustificationEcartFiscal ancienne, recente;
  // Both justifications have the same content, so the id is what tells them apart in the ordering
  // check.
  for (auto* x : {&ancienne, &recente}) {
    x->obligation_id = o.id;
    x->ecart = -15000;
    x->justification = "Arrondi de la déclaration";
    x->responsable_id = u.id;
    s.insert(*x);
  }
  s.commit();

  auto pl = s.find<ParametrePenaliteFiscale>(param.id);
  EXPECT_FALSE(pl->taux_penalite_retard);
  EXPECT_FALSE(pl->delai_jours_echeance);
  EXPECT_TRUE(pl->actif);
  EXPECT_EQ(pl->methode(), "mois") << "no method set reads as per month";
  // The fallback applies when the field is empty; a method that is set is returned as it is.
  pl->methode_penalite = "jour";
  EXPECT_EQ(pl->methode(), "jour");

  auto ol = s.find<ObligationFiscaleSociale>(o.id);
  EXPECT_EQ(ol->date_echeance, j(2026, 4, 15));
  EXPECT_DOUBLE_EQ(ol->montant_du, 1250000);
  auto declarations =
      test::collection<DeclarationFiscale>(s, ObligationFiscaleSociale::table(), "declarations", o.id);
  ASSERT_EQ(declarations.size(), 2u);
  EXPECT_EQ(declarations[0].date_declaration, j(2026, 4, 20)) << "latest filing first";
  EXPECT_EQ(declarations[1].type_declaration, "initiale");
  auto paiements = test::collection<PaiementFiscal>(s, ObligationFiscaleSociale::table(), "paiements", o.id);
  EXPECT_EQ(paiements.at(0).date_paiement, j(2026, 4, 20));
  auto recus = test::collection<RecuAdministration>(s, ObligationFiscaleSociale::table(), "recus", o.id);
  EXPECT_EQ(recus.at(0).numero, "Q-2026-04-20");
  // Both collections start with the filing of 20 April, so their first elements must be linked to
  // each other.
  EXPECT_EQ(recus.at(0).paiement_id, paiements.at(0).id);
  auto justifs = test::collection<JustificationEcartFiscal>(s, ObligationFiscaleSociale::table(),
                                                            "justifications_ecart", o.id);
  ASSERT_EQ(justifs.size(), 2u);
  EXPECT_EQ(justifs[0].id, recente.id) << "latest first";
  EXPECT_EQ(justifs[0].statut, "ouvert");
  EXPECT_FALSE(justifs[0].decision_traitement);

  // Two administrations may share a receipt number: no database constraint.
  ObligationFiscaleSociale inps = obligation(s, p.id, "inps");
  RecuAdministration meme_numero;
  meme_numero.obligation_id = inps.id;
  meme_numero.numero = "Q-2026-04-20";
  meme_numero.date_recu = j(2026, 4, 20);
  meme_numero.montant = 1;
  s.insert(meme_numero);
  s.commit();

  EXPECT_REFUS_UNICITE(s, obligation(s, p.id, "its"));
  // The copy becomes a new row through its zero id and clashes on the tax type: one set of penalty
  // parameters is allowed per type.
  ParametrePenaliteFiscale param2 = param;
  param2.id = 0;
  EXPECT_REFUS_UNICITE(s, s.insert(param2));
}

TEST_P(VirementsBudgetReconciliation, CircuitDeReconciliation) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "valideur");
  PayrollPeriod p = periode(s);
  ReconciliationFiscalePeriode r;
  r.period_id = p.id;
  r.soumis_par_id = u.id;
  r.soumis_le = maintenant_utc();
  s.insert(r);
  s.commit();
  // Submission fields were filled in, yet the status stays at draft: it is a separate field, and
  // setting the author and time does not move it.
  auto rl = s.find<ReconciliationFiscalePeriode>(r.id);
  EXPECT_EQ(rl->statut, "brouillon");
  EXPECT_EQ(rl->workflow_cycle_actuel, 1);
  EXPECT_FALSE(rl->cloture_le);

  for (int cycle : {1, 2}) {
    ReconciliationFiscaleReouverture ro;
    ro.reconciliation_id = r.id;
    ro.cycle_precedent = cycle;
    ro.motif = "Déclaration rectificative";
    ro.reouvert_par_id = u.id;
    // The added seconds keep the two times apart even when both inserts fall within the same clock
    // tick. Without them the latest-first order could rest on a tie.
    ro.reouvert_le = maintenant_utc() + std::chrono::seconds(cycle);
    s.insert(ro);
  }
  s.commit();
  auto reouvertures = test::collection<ReconciliationFiscaleReouverture>(
      s, ReconciliationFiscalePeriode::table(), "reouvertures", r.id);
  ASSERT_EQ(reouvertures.size(), 2u);
  EXPECT_EQ(reouvertures[0].cycle_precedent, 2) << "latest first";

  // A period has a single reconciliation. Reopening adds a row to its history and does not create
  // a second one.
  ReconciliationFiscalePeriode seconde;
  seconde.period_id = p.id;
  EXPECT_REFUS_UNICITE(s, s.insert(seconde));
}

// ---------------------------------------------------------------- amount due

TEST(MontantDu, SommeDesLignesParType) {
  // The second line is partly filled: it has no employer INPS and no AMO, so a missing amount is
  // tested beside present ones as well as on a blank line.
  std::vector<PayrollLine> lignes(3);
  lignes[0].its_net = 41000;
  lignes[0].inps_salarial = 12600;
  lignes[0].inps_patronal = 57400;
  lignes[0].amo_salarial = 11340;
  lignes[0].amo_patronal = 12900;
  lignes[0].taxe_logement = 3500;
  lignes[0].cfe = 12000;
  lignes[1].its_net = 9000.5;
  lignes[1].inps_salarial = 400;
  lignes[1].cfe = 1000;
  // The third line was never computed: every amount is none and counts 0.
  EXPECT_DOUBLE_EQ(montant_du("its", lignes), 50000.5);
  // INPS and AMO add the employee and employer shares. For INPS that is 12600 + 57400 from the
  // first line and 400 from the second, so 70400; ITS, by contrast, has one amount per line.
  EXPECT_DOUBLE_EQ(montant_du("inps", lignes), 12600 + 57400 + 400);
  EXPECT_DOUBLE_EQ(montant_du("amo", lignes), 11340 + 12900);
  EXPECT_DOUBLE_EQ(montant_du("taxe_logement", lignes), 3500);
  EXPECT_DOUBLE_EQ(montant_du("cfe", lignes), 13000);
  // With no lines the sum is zero, not an error, even though an unknown type raises.
  EXPECT_DOUBLE_EQ(montant_du("its", std::vector<PayrollLine>{}), 0.0);
  // Runs through the declared list of types, so a type added there without a matching sum makes
  // this fail.
  for (auto type : TYPES_OBLIGATION_FISCALE_SOCIALE) EXPECT_NO_THROW(montant_du(type, lignes));
  // The exception is caught by hand because its message is compared word for word. `ADD_FAILURE`
  // records a failure without throwing, so it is not mistaken for the expected exception.
  try {
    montant_du("tva", lignes);
    ADD_FAILURE() << "an unknown type must raise";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Type d'obligation fiscale/sociale inconnu : 'tva'");
  }
}

TEST_P(VirementsBudgetReconciliation, MontantDuDesLignesEnregistrees) {
  db::Session s(*base);
  PayrollPeriod p = periode(s);
  for (auto [matricule, its] : {std::pair{"E1", 30000.0}, std::pair{"E2", 12500.0}}) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = test::nouvel_employe(s, matricule).id;
    l.its_net = its;
    s.insert(l);
  }
  s.commit();
  // The lines are loaded as records before being added up, 30000 + 12500 = 42500, rather than
  // summed by the query.
  auto lignes = s.query<PayrollLine>().where("period_id = ?", {p.id}).all();
  EXPECT_DOUBLE_EQ(montant_du("its", lignes), 42500) << "decrypted, then summed in code";
}

// The `TEST_P` cases run through this instantiation, once for SQLite and once for PostgreSQL. A
// further dialect is added here, and the name function tells the runs apart in the results.
INSTANTIATE_TEST_SUITE_P(Bases, VirementsBudgetReconciliation,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
