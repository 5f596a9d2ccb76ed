// Payroll records on both databases: scales, family codes, tax-rule versions,
// pay periods, pay lines (encrypted amounts, snapshot, applied rates), pay items
// and payslip lines; their constraints and their rules of reading.
#include "payroll/paie_records.h"

#include <gtest/gtest.h>

#include <set>

#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Cases declared with TEST_P run once for each dialect listed at the end of the file, and each
// opens its own session on *base.
class Paie : public test::BaseRhPaie {
 protected:
  // Inserts without committing, so the caller decides when the row becomes permanent. The returned
  // copy carries the id given by the insert, which callers use as a foreign key. Because the
  // insert happens inside the call, the whole call can also stand as the statement expected to be
  // refused.
  PayrollPeriod periode(db::Session& s, Date debut, Date fin, const char* type = "mensuelle") {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    p.type_periode = type;
    s.insert(p);
    return p;
  }
};

TEST_P(Paie, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(s, {"its_brackets", "bareme_fin_contrat_tranches", "family_reduction",
                            "tax_rule_versions", "payroll_periods", "payroll_lines", "rubriques_paie_config",
                            "lignes_bulletin_libres", "lignes_bulletin_recurrentes"});
  EXPECT_TRUE(db::index_existants(s).count("ix_payroll_periods_statut"));
}

// The rows are written in the order of their references: the user, employee and tax-rule version
// exist before the period and line that carry their ids.
TEST_P(Paie, PeriodeEtLigneAllerRetour) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "prep");
  Employee e = test::nouvel_employe(s, "E1");
  TaxRuleVersion v;
  v.type_taxe = "its_ajustement_daf";
  v.nom = "Ajustement DAF";
  v.valeur = -0.02;
  v.statut = "en_vigueur";
  s.insert(v);
  PayrollPeriod p = periode(s, j(2026, 3, 1), j(2026, 3, 31));
  // The preparer's stamp is set after the insert and goes through update, so the read below covers
  // both ways of writing a period.
  p.valide_preparateur_par = u.id;
  p.valide_preparateur_le = maintenant_utc();
  s.update(p);

  // cfe, avantage_nature and jours_conge_non_pris_saisi are left unset here. The checks on empty
  // values below depend on that, so do not fill them in.
  PayrollLine l;
  l.period_id = p.id;
  l.employee_id = e.id;
  l.jours_travailles = 30;
  l.heures_supplementaires = 12500;
  l.prime_exceptionnelle = 25000;
  l.ajustement_brut = -1500.5;
  l.sal_base_maj = 350000;
  l.salaire_brut_imposable = 402250;
  l.its_net = 41234;
  l.net_a_payer = 298765;
  l.its_tax_rule_version_id = v.id;
  l.est_solde_tout_compte = true;
  l.motif_fin_contrat = "Demission";
  l.situation_matrimoniale_snap = "Marié";
  l.nombre_enfants_snap = 2;
  l.nom_banque_snap = "BNDA";
  // The scale is an array of [upper bound, rate] rows inside an object. Its third row has a null
  // bound, read back below as ["bareme_its"][2][0], so the JSON must keep null apart from 0 and
  // from a missing element.
  l.parametres_appliques = {{"taux_inps_salarial", 0.036},
                            {"bareme_its", {{330000, 0.0}, {578400, 0.05}, {nullptr, 0.4}}},
                            {"ajustement_its_daf", -0.02}};
  s.insert(l);
  s.commit();

  auto pl = s.find<PayrollPeriod>(p.id);
  EXPECT_EQ(pl->statut, "brouillon");
  EXPECT_EQ(pl->type_periode, "mensuelle");
  EXPECT_FALSE(pl->libelle_special);
  EXPECT_EQ(pl->valide_preparateur_par, u.id);
  // Compared for equality with the value in memory, so maintenant_utc() must not carry more
  // precision than the column keeps on either database.
  EXPECT_EQ(pl->valide_preparateur_le, p.valide_preparateur_le);

  auto ll = s.find<PayrollLine>(l.id);
  ASSERT_TRUE(ll);
  EXPECT_DOUBLE_EQ(ll->heures_supplementaires, 12500) << "a plain number, not encrypted";
  EXPECT_DOUBLE_EQ(ll->prime_exceptionnelle, 25000);
  EXPECT_DOUBLE_EQ(ll->ajustement_brut, -1500.5);
  EXPECT_DOUBLE_EQ(ll->its_net, 41234);
  EXPECT_DOUBLE_EQ(ll->avantage_nature, 0.0);
  EXPECT_TRUE(ll->cfe.nul()) << "a result never computed stays none";
  EXPECT_DOUBLE_EQ(ll->cfe, 0.0) << "and reads as 0";
  EXPECT_FALSE(ll->jours_conge_non_pris_saisi) << "none: take the employee's balance";
  EXPECT_EQ(ll->its_tax_rule_version_id, v.id);
  EXPECT_TRUE(ll->est_solde_tout_compte);
  EXPECT_EQ(ll->nombre_enfants_snap, 2);
  EXPECT_EQ(ll->nom_banque_snap.valeur(), "BNDA");
  EXPECT_EQ(ll->parametres_appliques, l.parametres_appliques);
  EXPECT_TRUE(ll->parametres_appliques["bareme_its"][2][0].is_null()) << "the open last bound";
  // test::brut gives the column as it is stored, without the record's decoding. rfind with
  // position 0 can only match at the start, so it returns 0 when the stored text begins with the
  // prefix and npos otherwise. A plain "41234" in its_net would fail. The list mixes amounts with
  // a text column.
  for (auto col : {"its_net", "net_a_payer", "prime_exceptionnelle", "nom_banque_snap"})
    EXPECT_EQ(test::brut(s, "payroll_lines", col, l.id)->rfind("gAAAAA", 0), 0u) << col;
  EXPECT_FALSE(test::brut(s, "payroll_lines", "cfe", l.id)) << "none is stored as NULL";

  auto vl = s.find<TaxRuleVersion>(v.id);
  // Neither pays nor base_legale_promulguee was set above: these are the record's defaults after a
  // trip through the database.
  EXPECT_EQ(vl->pays, "Mali");
  EXPECT_TRUE(vl->base_legale_promulguee);
  EXPECT_EQ(vl->valeur, -0.02);
}

// A failed statement aborts the open transaction on PostgreSQL, so the rows needed later are
// committed before each expected refusal. The special period lies inside March and is accepted, so
// overlapping dates alone are no conflict.
TEST_P(Paie, PeriodeSpecialeEtUnicites) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  PayrollPeriod mars = periode(s, j(2026, 3, 1), j(2026, 3, 31));
  PayrollPeriod speciale = periode(s, j(2026, 3, 15), j(2026, 3, 15), "speciale");
  speciale.libelle_special = "13e_mois";
  s.update(speciale);
  s.commit();
  EXPECT_EQ(s.find<PayrollPeriod>(speciale.id)->libelle_special, "13e_mois");
  // Same dates and type as the stored special period, but without its libelle_special: the label
  // does not make two special periods distinct.
  EXPECT_REFUS_UNICITE(s, periode(s, j(2026, 3, 15), j(2026, 3, 15), "speciale"));

  PayrollLine l;
  l.period_id = mars.id;
  l.employee_id = e.id;
  s.insert(l);
  s.commit();
  // The copy also takes the id given to l. Setting it to 0 makes it a new row, so the refusal
  // comes from the repeated period and employee and not from a clash of primary keys.
  PayrollLine double_ligne = l;
  double_ligne.id = 0;
  EXPECT_REFUS_UNICITE(s, s.insert(double_ligne));
  double_ligne.period_id = speciale.id;
  s.insert(double_ligne);  // the same employee on the special period is another payslip
  s.commit();
}

// Follows a pay item through its uses: a recurring line of the employee, the payslip line
// generated from it, and a payslip line tied to neither. The two payslip lines are then read back
// through the relations of their parents.
TEST_P(Paie, RubriquesEtLignesDuBulletin) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  PayrollPeriod p = periode(s, j(2026, 3, 1), j(2026, 3, 31));
  PayrollLine l;
  l.period_id = p.id;
  l.employee_id = e.id;
  s.insert(l);
  RubriquePaieConfig r;
  r.cle = RubriquePaieConfig::cle_depuis_libelle("Prime de panier");
  r.libelle = "Prime de panier";
  // The one flag moved from its default. The checks after the read expect the ITS flag to be false
  // and the INPS/AMO flag still true, so a mix-up of the two columns shows.
  r.deductible_its = false;
  s.insert(r);
  LigneBulletinRecurrente rec;
  rec.employee_id = e.id;
  rec.rubrique_id = r.id;
  rec.libelle = "Panier";
  rec.montant = 15000;
  s.insert(rec);
  LigneBulletinLibre generee;
  generee.payroll_line_id = l.id;
  generee.rubrique_id = r.id;
  generee.libelle = "Panier";
  generee.montant = 15000;
  generee.ligne_recurrente_id = rec.id;
  s.insert(generee);
  // Neither rubrique_id nor ligne_recurrente_id is set, so both links must accept none. The
  // negative amount must also come back with its sign.
  LigneBulletinLibre neutre;
  neutre.payroll_line_id = l.id;
  neutre.libelle = "Retenue cantine";
  neutre.montant = -5000;
  s.insert(neutre);
  s.commit();

  auto rl = s.find<RubriquePaieConfig>(r.id);
  EXPECT_EQ(rl->cle, "prime_de_panier");
  EXPECT_TRUE(rl->deductible_inps_amo);
  EXPECT_FALSE(rl->deductible_its);
  EXPECT_FALSE(rl->systeme);
  EXPECT_FALSE(rl->caractere_remboursement);
  auto recl = s.find<LigneBulletinRecurrente>(rec.id);
  EXPECT_TRUE(recl->actif);
  EXPECT_FALSE(recl->inclus_dans_brut_contractuel);

  // The index 1 used below relies on the collection giving the lines in the order of insertion:
  // the generated one, then the neutral one.
  auto libres = test::collection<LigneBulletinLibre>(s, PayrollLine::table(), "lignes_libres", l.id);
  ASSERT_EQ(libres.size(), 2u);
  EXPECT_DOUBLE_EQ(libres[1].montant, -5000);
  EXPECT_FALSE(libres[1].rubrique_id) << "an older neutral line has no pay item";
  // The same row seen from its other parent. Only the generated line carries rec.id, so the
  // neutral one must not appear.
  auto generees =
      test::collection<LigneBulletinLibre>(s, LigneBulletinRecurrente::table(), "lignes_generees", rec.id);
  ASSERT_EQ(generees.size(), 1u);
  EXPECT_EQ(generees[0].id, generee.id);

  // Each copy repeats just one of the two values, the key here and the label in the next. Each
  // refusal therefore proves its own constraint; a copy repeating both would not tell which one
  // acted.
  RubriquePaieConfig meme_cle = r;
  meme_cle.id = 0;
  meme_cle.libelle = "Autre libellé";
  EXPECT_REFUS_UNICITE(s, s.insert(meme_cle));
  RubriquePaieConfig meme_libelle = r;
  meme_libelle.id = 0;
  meme_libelle.cle = "autre_cle";
  EXPECT_REFUS_UNICITE(s, s.insert(meme_libelle));
}

// The cases fix the derivation: lower the text, turn each run of characters other than plain
// letters and digits into one underscore, trim underscores at both ends, and use "rubrique" when
// nothing is left. In "Indemnité  logement (2)" the é and two spaces give one underscore and the
// closing parenthesis vanishes. Lowering comes first: filtering first would drop the Kelvin sign
// and give "ilom_tres".
TEST(RubriquePaie, CleDepuisLeLibelle) {
  struct Cas {
    const char* libelle;
    const char* cle;
  };
  const Cas cas[] = {
      {"Prime de panier", "prime_de_panier"},
      {"Indemnité  logement (2)", "indemnit_logement_2"},
      {"TRANSPORT__Spécial", "transport_sp_cial"},
      {"déjà", "d_j"},
      {"a-b_c", "a_b_c"},
      {"  _Prime d'astreinte_ ", "prime_d_astreinte"},
      {"\u212Ailom\u00E8tres", "kilom_tres"},  // the Kelvin sign lowers to a plain "k"
      {"éé", "rubrique"},
      {"", "rubrique"},
  };
  for (auto& c : cas) EXPECT_EQ(RubriquePaieConfig::cle_depuis_libelle(c.libelle), c.cle) << c.libelle;
}

// ---------------------------------------------------------------- scales

TEST_P(Paie, BaremesLusDansLOrdre) {
  db::Session s(*base);
  EXPECT_TRUE(BaremeFinContratTranche::bareme(s).empty())
      << "empty: the caller falls back on the legal scale";
  // Inserted as 3, 1, 2, so the reading must sort by ordre and not rely on the order of insertion.
  // An empty optional is the open upper bound of the last row.
  for (auto [ordre, seuil, taux] :
       {std::tuple{3, std::optional<double>(), 0.4}, std::tuple{1, std::optional(330000.0), 0.0},
        std::tuple{2, std::optional(578400.0), 0.05}}) {
    ITSBracket b;
    b.ordre = ordre;
    b.seuil_max = seuil;
    b.taux = taux;
    s.insert(b);
  }
  // seuil_max stays unset, which makes this single row both the first and the open last one.
  BaremeFinContratTranche seule;
  seule.ordre = 1;
  seule.taux = 0.2;
  s.insert(seule);
  s.commit();

  // The lower bounds are not stored: the reading sets each one to the upper bound of the row
  // before it, and the first to 0. A wrong sort would therefore give wrong bounds as well as a
  // wrong order.
  auto its = ITSBracket::bareme(s);
  ASSERT_EQ(its.size(), 3u);
  EXPECT_EQ(its[0].borne_inf, 0.0);
  EXPECT_EQ(its[0].seuil_max, 330000.0);
  EXPECT_EQ(its[1].borne_inf, 330000.0);
  EXPECT_EQ(its[2].borne_inf, 578400.0);
  EXPECT_FALSE(its[2].seuil_max);
  // part() gives the share of the amount that falls inside the row. For 1 000 000 the shares are
  // 330 000, then 578 400 - 330 000 = 248 400, then 1 000 000 - 578 400 = 421 600, which add up to
  // the whole amount.
  EXPECT_DOUBLE_EQ(its[0].part(1000000), 330000);
  EXPECT_DOUBLE_EQ(its[1].part(1000000), 248400);
  EXPECT_DOUBLE_EQ(its[2].part(1000000), 421600);
  EXPECT_DOUBLE_EQ(its[2].part(100000), 0.0) << "below the row";

  auto fin = BaremeFinContratTranche::bareme(s);
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].borne_inf, 0.0);
  EXPECT_DOUBLE_EQ(fin[0].part(37.5), 37.5) << "one open row applies from 0 without bound";
}

// ---------------------------------------------------------------- family codes

TEST(FamilleAncienne, LectureDuCode) {
  struct Cas {
    std::optional<std::string> code;
    const char* situation;
    int enfants;
  };
  // The letter gives the situation and the digits the number of children: "M03" is married with 3.
  // Outer spaces and case do not matter, missing digits count as 0, and an empty or absent code
  // reads as single without children.
  const Cas cas[] = {
      {"M03", "Marié", 3},    {"C0", "Célibataire", 0},  {std::nullopt, "Célibataire", 0},
      {" m10 ", "Marié", 10}, {"C01", "Célibataire", 1}, {"M", "Marié", 0},
      {"", "Célibataire", 0},
  };
  for (auto& c : cas) {
    auto r = FamilyReduction::lire_code(c.code);
    EXPECT_EQ(r.situation_matrimoniale, c.situation) << c.code.value_or("(none)");
    EXPECT_EQ(r.nombre_enfants, c.enfants) << c.code.value_or("(none)");
  }
}

TEST_P(Paie, CodesFamiliauxParCode) {
  db::Session s(*base);
  FamilyReduction f;
  f.code = "M02";
  f.description = "Marié 02 Enfants";
  f.allocation_charge_famille = 60000;
  f.taux_reduction_its = 0.15;
  s.insert(f);
  s.commit();
  // The code itself is the key, hence the lookup by string. The second insert of f below needs no
  // id reset: the repeated code is what gets it refused.
  auto lu = s.find<FamilyReduction>(std::string("M02"));
  ASSERT_TRUE(lu);
  EXPECT_DOUBLE_EQ(lu->allocation_charge_famille, 60000);
  EXPECT_REFUS_UNICITE(s, s.insert(f));
}

// ---------------------------------------------------------------- governed tax rules

TEST_P(Paie, VersionEnVigueur) {
  db::Session s(*base);
  // The rows added by this helper pile up in the same session, so each check below sees all the
  // versions inserted before it. Moving a call changes what the later checks prove.
  auto version = [&](const char* statut, std::optional<Date> debut, std::optional<Date> fin, double valeur,
                     const char* type = "its_ajustement_daf") {
    TaxRuleVersion v;
    v.type_taxe = type;
    v.nom = "v";
    v.statut = statut;
    v.date_debut = debut;
    v.date_fin = fin;
    v.valeur = valeur;
    s.insert(v);
    return v.id;
  };
  const Date fin_mars = j(2026, 3, 31);
  EXPECT_FALSE(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", fin_mars))
      << "none: the caller's fallback";

  // Its dates cover 31 March 2026, so the status alone keeps it out.
  version("valide", j(2026, 1, 1), std::nullopt, -0.05);
  version("propose", std::nullopt, std::nullopt, -0.06);
  EXPECT_FALSE(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", fin_mars)) << "only en_vigueur counts";

  auto sans_debut = version("en_vigueur", std::nullopt, std::nullopt, -0.01);
  EXPECT_EQ(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", fin_mars)->id, sans_debut);
  // Descending order puts NULL first on PostgreSQL and last on SQLite. A plain descending sort on
  // the start date would thus pick the undated version on one database and this one on the other.
  auto v2025 = version("en_vigueur", j(2025, 1, 1), std::nullopt, -0.02);
  EXPECT_EQ(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", fin_mars)->id, v2025)
      << "a dated one beats none";
  auto v2026 = version("en_vigueur", j(2026, 1, 1), std::nullopt, -0.03);
  version("en_vigueur", j(2026, 1, 1), std::nullopt, -0.04);    // same start, later id
  // Together with the row of another tax type below, this one starts later than v2026. Either
  // would win if the query lost its filter on the start date or on the type.
  version("en_vigueur", j(2026, 4, 1), std::nullopt, -0.07);    // not yet valid
  version("en_vigueur", j(2025, 6, 1), j(2026, 3, 30), -0.08);  // ended the day before
  version("en_vigueur", j(2026, 2, 1), std::nullopt, -0.09, "its_deduction_amo_cgi2026");
  auto r = TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", fin_mars);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, v2026) << "the latest start wins, ties to the lowest id";
  EXPECT_EQ(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", j(2026, 3, 30))->id, v2026);
  // On this day the versions of 2026 have not begun. Among the undated one, 1 January 2025 and 1
  // June 2025, the latest start wins, which is the row at -0.08.
  EXPECT_EQ(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", j(2025, 12, 31))->valeur, -0.08);
}

// The 46 amounts of a pay line, by the groups of the payslip, and the bank-name
// snapshot are encrypted; every other column is plain.
TEST(LigneDePaie, ColonnesChiffrees) {
  const std::set<std::string> attendues = {
      // inputs
      "prime_exceptionnelle", "ajustement_brut", "avantage_nature", "avance_ponctuelle", "indemnite_maladie",
      // gross
      "prime_anciennete", "sal_base_maj", "sursalaire", "indemnite_transport", "indemnite_caisse",
      "allocation_charge_famille", "brut_contrat", "brut_periode", "augmentation_performance_cumul",
      "augmentation_performance_annee", "montant_exonere_its",
      // bases
      "base_inps_amo", "salaire_brut_imposable", "base_tl_cfe",
      // employee deductions and net
      "inps_salarial", "amo_salarial", "its_net", "regularisation_its", "salaire_net", "avance_deduite",
      "net_a_payer", "plafond_retenues_saisissables",
      // employer charges and cost
      "inps_patronal", "amo_patronal", "taxe_logement", "cfe", "masse_salariale", "cout_mensuel_total",
      "cout_cumul_annuel",
      // yearly ITS cumulative amounts
      "cumul_its_base_annee", "cumul_its_retenu_annee",
      // end of contract
      "indemnite_licenciement", "indemnite_services_rendus", "indemnite_speciale_brute",
      "indemnite_precarite", "indemnite_conge_non_pris", "salaire_compensatoire_preavis",
      "indemnite_depart_retraite", "remuneration_totale_contrat_reference", "salaire_moyen_reference_utilise",
      "salaire_brut_courant_reference",
      // snapshot
      "nom_banque_snap"};
  // A set silently drops a repeated name, so the count catches a duplicate or an omission in the
  // list itself before the comparison.
  ASSERT_EQ(attendues.size(), 47u);
  std::set<std::string> chiffrees;
  // Reads the table's declaration only, with no database. The sets must match both ways: a column
  // that gains or loses encryption fails here until the list follows.
  for (auto& c : PayrollLine::table().colonnes)
    if (c.decl.genre == db::Genre::chiffre) chiffrees.insert(c.nom);
  EXPECT_EQ(chiffrees, attendues);
}

TEST(LigneDePaie, PressionITS) {
  PayrollLine l;
  EXPECT_EQ(l.pression_its(), 0.0) << "a taxable base of 0 gives 0, not a division error";
  // The first check had both amounts unset; this one writes explicit zeros. Both forms of an empty
  // base must avoid the division.
  l.its_net = 0;
  l.salaire_brut_imposable = 0;
  EXPECT_EQ(l.pression_its(), 0.0);
  l.its_net = 25000;
  l.salaire_brut_imposable = 250000;
  EXPECT_DOUBLE_EQ(l.pression_its(), 0.1);
}

// Adding a dialect here reruns the TEST_P cases on it. The plain TEST cases of this file need no
// database and run once.
INSTANTIATE_TEST_SUITE_P(Bases, Paie, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
