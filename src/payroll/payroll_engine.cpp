/*
 * Turns one employee's month into the figures of a Malian payslip, keeping no state between calls.
 * calculate_payroll_line runs in a fixed order: prorated base and seniority bonus, gross,
 * contribution base, taxable base, tax, net, then the employer's side, with later steps reading
 * result fields filled by earlier ones. Sick pay and performance raises have their own functions,
 * which the pay line does not call: it takes their amounts ready-made in PayrollInput. The country
 * check is also left to the caller.
 */
#include "payroll/payroll_engine.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace solvenar {

namespace {

enum class Base { inps_amo, its, tl_cfe };

// The flag of one base, configured (optional) or by default (always set).
template <class Drapeaux>
auto drapeau(const Drapeaux& d, Base base) {
  // The return type is deduced from the returns, so the three flags of one struct must share a
  // type: optional<bool> for configured items, where empty means "not set".
  switch (base) {
    case Base::its:
      return d.its;
    case Base::tl_cfe:
      return d.tl_cfe;
    case Base::inps_amo:
      break;
  }
  return d.inps_amo;
}

// The configured flag when the item holds that base, else the system default.
bool dans_la_base(const RubriqueConfig& config, std::string_view cle, Base base) {
  // An item can be configured for one base and silent on another: with its = false and inps_amo
  // empty, the first answer is false and the second comes from the default below.
  if (!config.empty()) {
    if (const auto it = config.find(cle); it != config.end())
      if (const auto d = drapeau(it->second, base)) return *d;
  }
  return drapeau(bases_legales(cle), base);
}

// Sum of the configurable system items kept out of one base.
double montant_exclu(const PayrollInput& pin, Base base) {
  // The three items tested here are part of brut_periode, so the sum can be subtracted from the
  // gross. It is worked out per base because one item may count for INPS and not for ITS.
  double exclu = 0.0;
  if (!dans_la_base(pin.rubrique_config, "allocation_charge_famille", base))
    exclu += pin.allocation_charge_famille;
  if (!dans_la_base(pin.rubrique_config, "prime_exceptionnelle", base)) exclu += pin.prime_exceptionnelle;
  if (!dans_la_base(pin.rubrique_config, "heures_supplementaires", base)) exclu += pin.heures_supplementaires;
  return exclu;
}

double calcul_its_du_mois(const PayrollInput& pin, double salaire_brut_imposable) {
  // A table already in BaremeITS form is used in place; another form of its_brackets is first
  // turned into one by build_bracket_table.
  if (const auto* paires = std::get_if<BaremeITS>(&pin.its_brackets))
    return calcul_its_mensuel(salaire_brut_imposable, pin.taux_reduction_its, *paires,
                              pin.ajustement_effectif_its);
  const BaremeITS bareme = build_bracket_table(pin.its_brackets);
  return calcul_its_mensuel(salaire_brut_imposable, pin.taux_reduction_its, bareme,
                            pin.ajustement_effectif_its);
}

}  // namespace

double floor_to_multiple(double valeur, double multiple) {
  // Floating-point division by zero raises no error: it would give an infinity or a NaN that then
  // spreads through the payslip.
  if (multiple == 0) throw std::invalid_argument("Le multiple d'arrondi ne peut pas être nul.");
  return std::floor(valeur / multiple) * multiple;
}

double taux_anciennete_from_years(double anciennete_annees) {
  // Whole years count: 12.8 years become 12, then 0.12 on the last line unless the maximum is
  // lower.
  const double annees = std::trunc(anciennete_annees);
  if (annees < ANCIENNETE_PRIME_PREMIER_PALIER) return 0.0;
  if (annees < ANCIENNETE_PRIME_UN_POINT_PAR_AN) return TAUX_PRIME_PREMIER_PALIER;
  return std::min(annees / 100, TAUX_PRIME_ANCIENNETE_MAXIMUM);  // one point per whole year
}

double indemnite_maladie(double jours_maladie_pris, std::optional<double> duree_preavis_jours,
                         double anciennete_annees, double salaire_journalier) {
  // Without a notice length there is no full-pay span to measure against, so nothing is paid,
  // whatever the days taken.
  if (jours_maladie_pris <= 0 || !duree_preavis_jours || *duree_preavis_jours <= 0) return 0.0;
  const double jours_pleins = std::min(jours_maladie_pris, *duree_preavis_jours);
  // Half pay starts where the notice length ends. With 40 sick days, a notice of 30 and a daily
  // wage of 10 000: 30 full days and 10 half days give 350 000, if the seniority is reached and
  // the cap allows 10 days; below that seniority, 300 000.
  const double demi_jours = anciennete_annees >= ANCIENNETE_DEMI_SALAIRE_MALADIE
                                ? std::min(std::max(jours_maladie_pris - jours_pleins, 0.0),
                                           double{DUREE_DEMI_SALAIRE_MALADIE_JOURS})
                                : 0.0;
  return r0(salaire_journalier * jours_pleins + salaire_journalier * 0.5 * demi_jours);
}

std::pair<double, double> calcule_augmentations_performance(
    double salaire_base_mensuel, std::span<const EvaluationPerformance> evaluations, int annee_periode) {
  // The map puts the years in order whatever the order of the evaluations, and adds up several
  // rates of one year before they are applied. Years after the period are left out.
  std::map<int, double> taux_par_annee;
  for (const auto& e : evaluations)
    if (e.annee <= annee_periode) taux_par_annee[e.annee] += e.taux.value_or(0.0);
  double base_courante = salaire_base_mensuel;
  double cumul = 0.0;
  double annee_en_cours = 0.0;
  for (const auto& [annee, taux] : taux_par_annee) {
    // The raise is rounded before it joins the base. From 200 000 with 5 % the year before and 5 %
    // in the period's year: 10 000, then 5 % of 210 000, so the pair is (10 000, 10 500).
    const double augmentation = r0(base_courante * taux);
    base_courante += augmentation;
    if (annee < annee_periode)
      cumul += augmentation;
    else
      annee_en_cours = augmentation;
  }
  return {cumul, annee_en_cours};
}

double quotite_cessible_maximale(std::optional<double> salaire_net) {
  if (!salaire_net || *salaire_net < SMIG_MENSUEL_PLANCHER_QUOTITE_CESSIBLE) return 0.0;
  // The first tier whose cap reaches the net wins, so the tiers must be in ascending order; a net
  // equal to a cap stays in that tier, and a tier without a cap takes whatever remains.
  for (const auto& palier : BAREME_QUOTITE_CESSIBLE)
    if (!palier.plafond_net || *palier.plafond_net >= *salaire_net) return palier.fraction;
  return 0.0;
}

double plafond_retenues_saisissables(std::optional<double> salaire_net) {
  const double net = salaire_net.value_or(0.0);
  // The fraction applies to the whole net, not band by band. An empty net counts as 0 and gives a
  // ceiling of 0.
  return r0(net * quotite_cessible_maximale(net));
}

double heures_travaillees(double jours_travailles, int jours_du_mois) {
  // Worked days are not capped at the calendar days; 15 days out of 30 give half of
  // HEURES_MOIS_EXACTES.
  return jours_du_mois <= 0 ? 0.0
                            : HEURES_MOIS_EXACTES * jours_travailles / static_cast<double>(jours_du_mois);
}

double total_retenues_salariales(double inps_salarial, double amo_salarial, double its_net,
                                 double avance_deduite, double avance_ponctuelle) {
  return inps_salarial + amo_salarial + its_net + avance_deduite + avance_ponctuelle;
}

double total_charges_patronales(double inps_patronal, double amo_patronal, double taxe_logement, double cfe) {
  return inps_patronal + amo_patronal + taxe_logement + cfe;
}

void verifier_pays_supporte(std::optional<std::string_view> code_pays) {
  const std::string_view effectif = (code_pays && !code_pays->empty()) ? *code_pays : std::string_view("ML");
  // The comparison is exact, so "ml" in lower case is refused.
  if (std::ranges::find(PAYS_SUPPORTES, effectif) != PAYS_SUPPORTES.end()) return;
  throw PaysNonSupportePourCalculPaieError(
      "Le moteur de calcul de paie ne supporte pas encore le pays « " + std::string(effectif) +
      " » (regles fiscales/sociales non implementees/validees pour ce pays - cf. "
      "docs/REFERENCE_LEGISLATIVE_SENEGAL_2026.md).");
}

// The steps run in the order of the rule and keep its order of operations: on binary doubles a
// regrouped sum can land a half on the other side of r0.
PayrollResult calculate_payroll_line(const PayrollInput& pin) {
  PayrollResult r;

  r.taux_anciennete = taux_anciennete_from_years(pin.anciennete_annees);
  // jours_travailles is a double, so the division keeps its fraction. A period of 0 days gives a
  // prorata of 0 instead of a division by zero.
  const double prorata = pin.jours_du_mois != 0 ? pin.jours_travailles / pin.jours_du_mois : 0.0;
  r.sal_base_maj = r0(pin.salaire_base_mensuel * prorata);

  // The seniority bonus is worked out on the category minimum whenever there is one.
  const double base_minimum =
      pin.salaire_minimum_categorie != 0 ? pin.salaire_minimum_categorie : pin.salaire_base_mensuel;
  // Rounded before the rate is applied: a minimum of 100 000 over half a month gives 50 000, and a
  // rate of 0.05 then gives 2 500.
  const double base_anciennete = r0(base_minimum * prorata);
  r.prime_anciennete = r0(base_anciennete * r.taux_anciennete);

  // Both terms are already prorated, so the transport and cash allowances follow the days worked
  // without a prorata of their own.
  const double base_indemnites = r.sal_base_maj + r.prime_anciennete;
  r.indemnite_transport = pin.eligible_transport ? r0(base_indemnites * pin.taux_transport) : 0.0;
  r.indemnite_caisse = pin.eligible_caisse ? r0(base_indemnites * pin.taux_caisse) : 0.0;

  // The ceiling is applied to each of the two allowances separately, not to their sum. With a
  // ceiling of 5 000, a transport allowance of 8 000 has 5 000 exempt and 3 000 taxable.
  const double plafond_exonere = r0(PLAFOND_EXONERATION_ITS_INDEMNITES * base_indemnites);
  const double transport_exonere = std::min(r.indemnite_transport, plafond_exonere);
  const double caisse_exonere = std::min(r.indemnite_caisse, plafond_exonere);
  r.indemnite_transport_imposable = std::max(0.0, r.indemnite_transport - transport_exonere);
  r.indemnite_caisse_imposable = std::max(0.0, r.indemnite_caisse - caisse_exonere);

  // Only the base salary and the seniority base are prorated; everything else enters whole.
  const double elements_fixes = r.sal_base_maj + r.indemnite_transport + r.indemnite_caisse +
                                pin.indemnite_responsabilite + pin.allocation_charge_famille +
                                pin.ind_speciale_1982 + pin.ind_solidarite_1991 +
                                pin.lignes_libres_incluses_brut_contractuel;

  // The contractual gross is a full-month figure: an absent employee keeps it through the top-up.
  r.sursalaire = (pin.salaire_brut_contractuel != 0 && pin.salaire_brut_contractuel > elements_fixes)
                     ? r0(pin.salaire_brut_contractuel - elements_fixes)
                     : 0.0;

  // The seniority bonus and overtime stay out of elements_fixes, so they come on top of the
  // contractual gross: with 300 000 contractual and 250 000 fixed, the top-up is 50 000, and a
  // bonus of 10 000 brings the gross to 310 000.
  r.brut_periode =
      r0(elements_fixes + r.sursalaire + r.prime_anciennete + pin.heures_supplementaires +
         pin.prime_exceptionnelle + pin.ajustement_brut + pin.indemnite_licenciement +
         pin.indemnite_services_rendus + pin.indemnite_depart_retraite + pin.indemnite_speciale_brute +
         pin.indemnite_precarite + pin.indemnite_conge_non_pris + pin.salaire_compensatoire_preavis +
         pin.lignes_libres_brut + pin.augmentation_performance_cumul + pin.augmentation_performance_annee +
         pin.indemnite_maladie);

  const double exclu_inps_amo = montant_exclu(pin, Base::inps_amo);
  const double exclu_its = montant_exclu(pin, Base::its);
  const double exclu_tl_cfe = montant_exclu(pin, Base::tl_cfe);

  // The benefit in kind is not in the gross, so it is added here. A zero base for an exempt
  // employee also brings the employer's shares to 0, since they are worked out on it further down.
  r.base_inps_amo = pin.exonere_inps_amo ? 0.0
                                         : r0(r.brut_periode - exclu_inps_amo + pin.avantage_nature -
                                              pin.lignes_libres_exclues_inps_amo -
                                              pin.lignes_libres_incluses_brut_exonerees_inps_amo);
  r.inps_salarial = r0(r.base_inps_amo * pin.taux_inps_sal);
  r.amo_salarial = r0(r.base_inps_amo * pin.taux_amo_sal);

  // Unused leave and notice pay are absent from this sum, so they stay taxable, unlike the other
  // end-of-contract amounts. The exempt parts of the two capped allowances enter here.
  r.montant_exonere_its =
      pin.indemnite_responsabilite +
      (pin.indemnite_licenciement + pin.indemnite_services_rendus + pin.indemnite_depart_retraite +
       pin.indemnite_speciale_brute + pin.indemnite_precarite) +
      exclu_its + transport_exonere + caisse_exonere + pin.ind_speciale_1982 + pin.ind_solidarite_1991 +
      pin.lignes_libres_incluses_brut_exonerees_its + pin.lignes_libres_exclues_its;

  // The switch changes the taxable base alone; AMO is taken off the net pay in both cases.
  const double deduction_amo = pin.deduire_amo_base_its_projet_cgi_2026 ? r.amo_salarial : 0.0;
  // Half of the benefit in kind counts. The result is floored to 250 and then kept from going
  // below 0: 123 456 becomes 123 250.
  r.salaire_brut_imposable =
      std::max(0.0, floor_to_multiple(r.brut_periode - r.montant_exonere_its - r.inps_salarial -
                                          deduction_amo + 0.5 * pin.avantage_nature,
                                      250));

  const double impot_du_mois = calcul_its_du_mois(pin, r.salaire_brut_imposable);
  // The regularisation is signed, so a refund larger than the month's tax makes its_net negative
  // and raises the net pay.
  r.its_net = impot_du_mois + pin.regularisation_its;
  if (pin.exonere_its) {
    // The regularisation goes with the tax.
    r.salaire_brut_imposable = 0.0;
    r.its_net = 0.0;
  }

  r.salaire_net = r0(r.brut_periode - r.its_net - r.inps_salarial - r.amo_salarial);
  r.net_a_payer = r0(r.salaire_net - pin.avance_du_mois - pin.avance_ponctuelle);

  // Not raised to 0: a negative month (notice not worked) keeps its negative employer taxes.
  r.base_tl_cfe = floor_to_multiple(r.brut_periode + pin.avantage_nature - exclu_tl_cfe -
                                        pin.lignes_libres_exclues_tl_cfe -
                                        pin.lignes_libres_incluses_brut_exonerees_tl_cfe,
                                    1000);

  r.inps_patronal = r0(r.base_inps_amo * pin.taux_inps_pat);
  r.amo_patronal = r0(r.base_inps_amo * pin.taux_amo_pat);
  r.taxe_logement = r0(r.base_tl_cfe * pin.taux_tl);
  // The exemption removes the tax but leaves base_tl_cfe as it is, since the housing tax uses it
  // too.
  r.cfe = pin.exonere_cfe ? 0.0 : r0(r.base_tl_cfe * pin.taux_cfe);

  r.masse_salariale =
      r0(r.brut_periode + pin.avantage_nature + r.inps_patronal + r.amo_patronal + r.taxe_logement + r.cfe);
  r.cout_mensuel_total = r.masse_salariale;

  // The regularisation is part of the ratio. The test avoids a division by zero, as for an exempt
  // employee whose base was just set to 0.
  r.taux_pression_its = r.salaire_brut_imposable > 0 ? r.its_net / r.salaire_brut_imposable : 0.0;

  // Reported only: the deductions are never lowered.
  r.plafond_retenues_saisissables = plafond_retenues_saisissables(r.salaire_net);
  // Below the minimum net the ceiling is 0, so a positive advance is enough to set the flag; an
  // advance equal to the ceiling does not.
  r.retenues_depassent_plafond =
      (pin.avance_du_mois + pin.avance_ponctuelle) > r.plafond_retenues_saisissables;

  // Inputs copied unchanged, so that the result can be read without the input beside it.
  r.allocation_charge_famille = pin.allocation_charge_famille;
  r.avantage_nature = pin.avantage_nature;
  r.augmentation_performance_cumul = pin.augmentation_performance_cumul;
  r.augmentation_performance_annee = pin.augmentation_performance_annee;
  r.indemnite_maladie = pin.indemnite_maladie;
  r.avance_deduite = pin.avance_du_mois;
  r.avance_ponctuelle_deduite = pin.avance_ponctuelle;
  return r;
}

}  // namespace solvenar
