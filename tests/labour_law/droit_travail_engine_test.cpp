/*
 * Checks the labour law calculations by calling them directly, without server or database. The
 * cases cover the precarity allowance, notice periods, age and the retirement check, seniority and
 * overtime pay. The functions keep no state between calls; the results build on one another, as
 * age feeds the retirement check and the seniority start date feeds the length carried over. Much
 * of the checking concerns what happens without data: an absent date or unknown status gives no
 * value or zero, not a guess.
 */
#include "labour_law/droit_travail_engine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace solvenar;
using namespace std::chrono;

TEST(Precarite, TauxEtCasDExclusion) {
  // Without a rate, 2.5% applies: 1000000 × 0.025 = 25000.
  EXPECT_EQ(indemnite_precarite(1000000), 25000);
  EXPECT_EQ(indemnite_precarite(1000020), 25000);  // 25 000.5: half to even
  EXPECT_EQ(indemnite_precarite(1000000, 0.04), 40000);
  EXPECT_EQ(indemnite_precarite(1000000, 0.0), 0);  // a rate given as 0 stays 0
  // These four reasons cancel the allowance whatever the amount, while an unknown reason, tested
  // next, leaves it due.
  for (const char* cas : {"refus_cdi", "rupture_travailleur", "faute_lourde", "exclu_l20"})
    EXPECT_EQ(indemnite_precarite(1000000, std::nullopt, cas), 0) << cas;
  EXPECT_EQ(indemnite_precarite(1000000, std::nullopt, "autre"), 25000);
}

TEST(DureePreavis, ParStatutSansJamaisInventer) {
  EXPECT_EQ(duree_preavis_jours("journalier"), 8);
  EXPECT_EQ(duree_preavis_jours("mensuel"), 30);
  EXPECT_EQ(duree_preavis_jours("maitrise"), 60);
  EXPECT_EQ(duree_preavis_jours("cadre"), 90);
  // An empty or unknown status gives no value, which callers must tell apart from 0, meaning no
  // notice is due.
  EXPECT_EQ(duree_preavis_jours(""), std::nullopt);
  EXPECT_EQ(duree_preavis_jours("stagiaire"), std::nullopt);
  // Gross misconduct is looked for in the reason before the status is considered, so even an
  // unknown status gives 0. The capitals do not matter.
  for (const char* statut : {"cadre", "journalier", "", "stagiaire"})
    EXPECT_EQ(duree_preavis_jours(statut, "Licenciement Faute Lourde"), 0) << statut;
  EXPECT_EQ(duree_preavis_jours("cadre", "Licenciement"), 90);

  const DureesPreavis configurees{{"cadre", 120}, {"mensuel", 45}};
  EXPECT_EQ(duree_preavis_jours("cadre", "", configurees), 120);
  // A configured table replaces the built-in one entirely: maitrise is not in it, so there is no
  // fallback to 60. Only an empty table, as on the next line, brings the built-in values back.
  EXPECT_EQ(duree_preavis_jours("maitrise", "", configurees), std::nullopt);
  EXPECT_EQ(duree_preavis_jours("maitrise", "", DureesPreavis{}), 60);
}

TEST(Age, AnniversairesRevolus) {
  const auto naissance = 1970y / June / 15d;
  // The day before the birthday: 2025 − 1970 = 55, less one because the year is not complete.
  EXPECT_EQ(age_annees(naissance, 2025y / June / 14d), 54);
  EXPECT_EQ(age_annees(naissance, 2025y / June / 15d), 55);
  EXPECT_EQ(age_annees(naissance, 2025y / May / 31d), 54);
  // Someone born on 29 February turns a year older on 1 March when the year has no such day.
  EXPECT_EQ(age_annees(2000y / February / 29d, 2001y / February / 28d), 0);
  EXPECT_EQ(age_annees(2000y / February / 29d, 2001y / March / 1d), 1);
  EXPECT_EQ(age_annees(std::nullopt, 2025y / June / 15d), std::nullopt);
  EXPECT_EQ(age_annees(naissance, std::nullopt), std::nullopt);
  // 2001 has no 29 February. The calendar type can hold such a date, so the function has to reject
  // it itself.
  EXPECT_THROW(age_annees(2001y / February / 29d, 2025y / June / 15d), std::invalid_argument);
}

TEST(ControleRetraite, AvertitSansRefuser) {
  const auto naissance = 1970y / June / 15d;
  struct Cas {
    year_month_day fin;
    int age;
    const char* avertissement;
  };
  // The bounds are inclusive: from 55 to 60 there is no warning, and 54 and 61 are the first ages
  // on either side that give one.
  const Cas cas[] = {
      {2025y / June / 14d, 54,
       "Départ à la retraite à 54 ans, avant l'âge légal de 55 ans (Art. L.60). Vérifiez le motif de fin de "
       "contrat."},
      {2025y / June / 15d, 55, nullptr},
      {2030y / June / 15d, 60, nullptr},
      {2031y / June / 15d, 61,
       "Départ à la retraite à 61 ans : l'Art. L.60 limite la poursuite des relations de travail à 60 ans."},
  };
  for (const auto& c : cas) {
    const auto r = controle_retraite(naissance, c.fin);
    EXPECT_EQ(r.age, c.age);
    // The branch is necessary: comparing with a null pointer would try to read a string from it.
    if (c.avertissement)
      EXPECT_EQ(r.avertissement, c.avertissement);
    else
      EXPECT_EQ(r.avertissement, std::nullopt) << c.age;
  }
  // Without a birth date the check says it could not be made; without an end date, further down,
  // it stays silent.
  const auto sans_naissance = controle_retraite(std::nullopt, 2025y / June / 15d);
  EXPECT_EQ(sans_naissance.age, std::nullopt);
  EXPECT_EQ(sans_naissance.avertissement,
            "Date de naissance non renseignée : l'âge de départ à la retraite (Art. L.60) ne peut pas être "
            "vérifié.");
  const auto sans_fin = controle_retraite(naissance, std::nullopt);
  EXPECT_EQ(sans_fin.age, std::nullopt);
  EXPECT_EQ(sans_fin.avertissement, std::nullopt);
}

TEST(Anciennete, JoursSur365Virgule25) {
  EXPECT_EQ(anciennete_annees_depuis(2020y / January / 1d, 2024y / January / 1d), 4.0);  // 1461 days
  // From 1 January to 1 July of a leap year there are 182 days.
  EXPECT_EQ(anciennete_annees_depuis(2024y / January / 1d, 2024y / July / 1d), 182 / 365.25);
  // Dates in the wrong order give 0 and not a negative length.
  EXPECT_EQ(anciennete_annees_depuis(2024y / January / 1d, 2020y / January / 1d), 0);
  EXPECT_EQ(anciennete_annees_depuis(std::nullopt, 2020y / January / 1d), 0);
  EXPECT_EQ(anciennete_annees_depuis(2020y / January / 1d, std::nullopt), 0);
}

TEST(Anciennete, RepriseDesPeriodesSansDroitsPayes) {
  // Deliberately out of date order, so the function has to sort them itself. The last field tells
  // whether the rights of that period were paid.
  std::vector<PeriodeAnciennete> periodes{
      {2021y / March / 1d, std::nullopt, false},
      {2010y / January / 4d, 2015y / June / 30d, false},
      {2016y / February / 1d, 2019y / December / 31d, true},
  };
  const auto ce_jour = 2025y / March / 1d;
  // Going back from 2021, the 2016 period is settled and stops the walk, so the 2010 period is not
  // reached although it was never paid.
  EXPECT_EQ(date_debut_anciennete(periodes, ce_jour), 2021y / March / 1d);
  EXPECT_DOUBLE_EQ(anciennete_reprise(periodes, ce_jour),
                   anciennete_annees_depuis(2021y / March / 1d, ce_jour));

  periodes[2].droits_payes = false;  // 2016-2019 not settled: everything carries over
  EXPECT_EQ(date_debut_anciennete(periodes, ce_jour), 2010y / January / 4d);

  periodes[1].droits_payes = true;  // the stop is the first settled period walking back
  EXPECT_EQ(date_debut_anciennete(periodes, ce_jour), 2016y / February / 1d);

  EXPECT_EQ(date_debut_anciennete({}, ce_jour), std::nullopt);
  EXPECT_EQ(anciennete_reprise({}, ce_jour), 0);
}

TEST(HeuresSupplementaires, TauxHoraireEtMajorations) {
  EXPECT_EQ(taux_horaire(0), 0);
  // Zero monthly hours give 0 instead of a division by zero.
  EXPECT_EQ(taux_horaire(173330, 0), 0);
  EXPECT_EQ(taux_horaire(160000, 160), 1000);

  const double salaire = 250000;
  const double h = salaire / 173.33;
  // The type with zero hours and the unknown type must both vanish from the result without an
  // error.
  const auto r = majorations_heures_supplementaires(
      salaire, {{"non_ouvrable_nuit", 2}, {"ouvrable_jour_41_48", 8}, {"ouvrable_nuit", 0}, {"inconnu", 5}});
  EXPECT_EQ(r.taux_horaire, h);
  ASSERT_EQ(r.lignes.size(), 2u);  // table order, types without hours skipped
  EXPECT_EQ(r.lignes[0].cle, "ouvrable_jour_41_48");
  EXPECT_EQ(r.lignes[0].libelle, "Jour ouvrable, de la 41e à la 48e heure");
  EXPECT_EQ(r.lignes[0].heures, 8);
  EXPECT_EQ(r.lignes[0].taux_majoration, 0.1);
  EXPECT_EQ(r.lignes[0].taux_horaire_majore, h * 1.1);
  EXPECT_EQ(r.lignes[0].montant, r0(8 * h * 1.1));
  // The hourly rate is not rounded first: 250000 / 173.33 × 8 × 1.1 = 12692.55, so 12693. Rounding
  // the rate to 1442 would give 12690.
  EXPECT_EQ(r.lignes[0].montant, 12693);
  EXPECT_EQ(r.lignes[1].cle, "non_ouvrable_nuit");
  EXPECT_EQ(r.lignes[1].libelle, "Jour de repos ou férié, de nuit");
  EXPECT_EQ(r.lignes[1].montant, r0(2 * h * 2));
  // The total adds the amounts already rounded, here 12693 + 5769 = 18462, so it always matches
  // the lines shown.
  EXPECT_EQ(r.total, r.lignes[0].montant + r.lignes[1].montant);

  const auto vide = majorations_heures_supplementaires(0, {{"ouvrable_nuit", 3}});
  EXPECT_EQ(vide.taux_horaire, 0);
  // Hours decide whether a line appears, not its amount, so a zero salary still gives one line.
  ASSERT_EQ(vide.lignes.size(), 1u);
  EXPECT_EQ(vide.total, 0);
}

TEST(HeuresSupplementaires, LibellesDesCinqTypes) {
  const char* attendus[][2] = {
      {"ouvrable_jour_41_48", "Jour ouvrable, de la 41e à la 48e heure"},
      {"ouvrable_jour_49_plus", "Jour ouvrable, au-delà de la 48e heure"},
      {"ouvrable_nuit", "Jour ouvrable, de nuit (21h–5h)"},
      {"non_ouvrable_jour", "Jour de repos ou férié, de jour"},
      {"non_ouvrable_nuit", "Jour de repos ou férié, de nuit"},
  };
  HeuresParType une_heure;
  for (const auto& a : attendus) une_heure[a[0]] = 1;
  // 173330 / 173.33 is 1000 per hour, so one hour of each type gives 1100, 1250, 1500, 1500 and
  // 2000.
  const auto r = majorations_heures_supplementaires(173330, une_heure);
  ASSERT_EQ(r.lignes.size(), 5u);
  // Runs parallel to attendus, whose order is also the order expected of the result lines; change
  // both together.
  const double majorations[] = {0.1, 0.25, 0.5, 0.5, 1.0};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.lignes[i].cle, attendus[i][0]);
    EXPECT_EQ(r.lignes[i].libelle, attendus[i][1]);
    EXPECT_EQ(r.lignes[i].montant, r0(1000 * (1 + majorations[i]))) << attendus[i][0];
  }
}
