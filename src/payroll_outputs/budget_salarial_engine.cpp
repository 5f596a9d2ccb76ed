/*
 * Projects what one position costs in each month of a multi-year budget.
 * projection_poste_mensuelle drives the work: it lays out the months, compounds the yearly raises
 * into one salary per budget year, then prorates each month and derives its charges and provision
 * stock. A second pass turns the stocks into monthly movements and totals, because one provision
 * method needs the last active month, known only once every month has been visited. The functions
 * share no state and pass everything by value or read-only view; the remaining helpers group
 * amounts and check allocation percentages.
 */
#include "payroll_outputs/budget_salarial_engine.h"

#include <algorithm>
#include <cmath>

#include "payroll/provisions_engine.h"

namespace solvenar {

namespace {
using namespace std::chrono;

// A missing or non-finite rate counts as 0, so one bad entry cannot turn the charges into NaN.
double taux_de(const TauxChargesBudget& taux, std::string_view cle) {
  auto it = taux.find(cle);
  return it == taux.end() || !std::isfinite(it->second) ? 0.0 : it->second;
}

DateCalendrier premier_jour(int annee, unsigned mois) {
  return year{annee} / month{mois} / day{1};
}

// The calendar's `last` settles the month length, leap years included: February 2028 ends on the
// 29th.
DateCalendrier dernier_jour(int annee, unsigned mois) {
  return year_month_day{year{annee} / month{mois} / last};
}

// Returns a reference into the position, so it is valid only as long as the position is. Unlisted
// names fall through to categorie, which is why the caller deals with "global" first.
const std::optional<std::string>& attribut(const AttributsPosteBudget& a, std::string_view dimension) {
  if (dimension == "employee") return a.employee;
  if (dimension == "departement") return a.departement;
  if (dimension == "grade") return a.grade;
  return a.categorie;
}
}  // namespace

std::vector<MoisBudget> mois_de_la_periode(DateCalendrier date_debut, int duree_annees) {
  std::vector<MoisBudget> mois;
  if (duree_annees <= 0) return mois;
  mois.reserve(static_cast<std::size_t>(duree_annees) * 12);
  year_month ym = date_debut.year() / date_debut.month();
  // Budget years run twelve months from the start month, not from January. With a start in
  // November 2026, i = 2 is January 2027 and still year 1; i = 12 is November 2027 and opens year
  // 2. The day of the start date is ignored.
  for (int i = 0; i < duree_annees * 12; ++i, ym += months{1})
    mois.push_back({i / 12 + 1, static_cast<int>(ym.year()), static_cast<unsigned>(ym.month())});
  return mois;
}

DateCalendrier date_fin_periode(DateCalendrier date_debut, int duree_annees) {
  // The last month is included, hence the -1: three years from January 2027 add 35 months and end
  // on 31 December 2029. A duration of zero gives the end of the month before the start.
  year_month ym = date_debut.year() / date_debut.month() + months{std::max(duree_annees, 0) * 12 - 1};
  return year_month_day{ym / last};
}

// The most specific match replaces the others; rates are not added up. With 5 % for the employee
// and 3 % global, the result is 5 %. Among duplicates the first in the span wins, and with no
// match the rate is 0 with no dimension.
TauxAugmentationResolu resoudre_taux_augmentation(std::span<const HypotheseBudget> hypotheses,
                                                  int annee_index, const AttributsPosteBudget& attributs) {
  for (auto dimension : ORDRE_SPECIFICITE_DIMENSION) {
    if (dimension == "global") {
      for (const auto& h : hypotheses)
        if (h.annee_index == annee_index && h.dimension == "global") return {h.taux, "global", std::nullopt};
      continue;
    }
    const auto& valeur = attribut(attributs, dimension);
    // A position without this attribute cannot match on it, so the search moves to the next,
    // broader dimension.
    if (!valeur) continue;
    for (const auto& h : hypotheses)
      if (h.annee_index == annee_index && h.dimension == dimension && h.valeur_dimension == *valeur)
        return {h.taux, std::string(dimension), *valeur};
  }
  return {};
}

// An absent salary or rate counts as 0, so an absent rate means no raise. 500000 at 0.03 gives
// 515000.
double salaire_projete(std::optional<double> salaire_annee_n, std::optional<double> taux_augmentation) {
  return r0(salaire_annee_n.value_or(0.0) * (1.0 + taux_augmentation.value_or(0.0)));
}

ChargesPatronales charges_patronales(double base_inps_amo, double base_tl_cfe,
                                     const TauxChargesBudget& taux) {
  ChargesPatronales c;
  c.inps_patronal = r0(base_inps_amo * taux_de(taux, "taux_inps_patronal"));
  c.amo_patronal = r0(base_inps_amo * taux_de(taux, "taux_amo_patronal"));
  c.taxe_logement = r0(base_tl_cfe * taux_de(taux, "taux_taxe_logement"));
  c.cfe = r0(base_tl_cfe * taux_de(taux, "taux_cfe"));
  // Adds the parts after each has gone through r0, so the total agrees with the amounts shown
  // beside it.
  c.total = r0(c.inps_patronal + c.amo_patronal + c.taxe_logement + c.cfe);
  return c;
}

ProvisionFinContrat provision_fin_contrat_projetee(
    std::string_view type_contrat, double anciennete_annees, double salaire_moyen_mensuel,
    double jours_conges_disponibles, double salaire_brut_hors_variable, double remuneration_cumulee_cdd,
    std::span<const TrancheFinContrat> tranches_retraite, std::optional<double> taux_precarite) {
  ProvisionFinContrat p;
  p.conge = provision_conge(jours_conges_disponibles, salaire_brut_hors_variable);
  // Leave is provisioned for both contract types. A CDD adds the precarity indemnity and any other
  // type the seniority-based one; the part that does not apply stays 0.
  if (type_contrat == "CDD") {
    p.precarite = indemnite_precarite(remuneration_cumulee_cdd, taux_precarite);
    p.total = r0(p.conge + p.precarite);
  } else {
    p.retraite = r0(indemnite_bareme_anciennete(anciennete_annees, salaire_moyen_mensuel, tranches_retraite));
    p.total = r0(p.retraite + p.conge);
  }
  return p;
}

std::vector<double> provisions_mensuelles_projetees(std::span<const double> stocks_mensuels,
                                                    std::string_view methode,
                                                    std::optional<std::size_t> index_dernier_mois_actif) {
  std::vector<double> mouvements(stocks_mensuels.size(), 0.0);
  if (methode == "charge_totale_annee_sortie") {
    // The whole stock is charged in the last active month and the others stay 0: stocks 100, 180,
    // 250 with last index 2 give 0, 0, 250. Without an active month nothing is charged.
    if (index_dernier_mois_actif && *index_dernier_mois_actif < stocks_mensuels.size())
      mouvements[*index_dernier_mois_actif] = stocks_mensuels[*index_dernier_mois_actif];
    return mouvements;
  }
  // Starting from 0 makes the first month carry the stock it opens with.
  double precedent = 0.0;
  for (std::size_t i = 0; i < stocks_mensuels.size(); ++i) {
    mouvements[i] = mouvement_mensuel(stocks_mensuels[i], precedent);
    precedent = stocks_mensuels[i];
  }
  return mouvements;
}

double prorata_mois(DateCalendrier date_debut_ligne, std::optional<DateCalendrier> date_fin_ligne,
                    int annee_civile, unsigned mois) {
  const auto premier = sys_days{premier_jour(annee_civile, mois)};
  const auto dernier = sys_days{dernier_jour(annee_civile, mois)};
  const auto debut = sys_days{date_debut_ligne};
  if ((date_fin_ligne && sys_days{*date_fin_ligne} < premier) || debut > dernier) return 0.0;
  const auto debut_effectif = std::max(debut, premier);
  // Both end days count, hence the +1 below. A line starting on 16 April covers 15 of 30 days, so
  // 0.5; one starting on 11 January covers 21 of 31, so 0.6774.
  const auto fin_effective = date_fin_ligne ? std::min(sys_days{*date_fin_ligne}, dernier) : dernier;
  const double jours_mois = static_cast<double>((dernier - premier).count() + 1);
  const double p = static_cast<double>((fin_effective - debut_effectif).count() + 1) / jours_mois;
  // Reached when the end date precedes the start within the same month: from the 20th to the 10th
  // counts -9 days and gives 0.
  if (p < 0) return 0.0;
  return std::nearbyint(p * 10000.0) / 10000.0;
}

double cout_total_mois(double salaire, double charges_total, double avantage_nature,
                       double provision_mouvement, double autres_couts) {
  return r0(salaire + charges_total + avantage_nature + provision_mouvement + autres_couts);
}

MontantParCle agreger(std::span<const std::pair<std::optional<std::string>, double>> lignes) {
  MontantParCle resultat;
  // Maps each key to its index in the result, which keeps first-seen order. An index stays valid
  // when the vector grows, where a pointer would not. A 10, none 5, A 20 gives A 30, none 5.
  std::map<std::optional<std::string>, std::size_t> position;
  for (const auto& [cle, montant] : lignes) {
    auto [it, nouveau] = position.try_emplace(cle, resultat.size());
    if (nouveau) resultat.emplace_back(cle, 0.0);
    resultat[it->second].second += montant;
  }
  return resultat;
}

bool verifier_allocation_100(std::span<const double> pourcentages, double tolerance) {
  // No allocation at all is not a full one. Three shares of 33.33 add up to 99.99 and pass with
  // the default tolerance.
  if (pourcentages.empty()) return false;
  double somme = 0.0;
  for (double p : pourcentages) somme += p;
  // The bound itself passes: 100.01 - 100 is a hair above 0.01 in binary.
  return std::fabs(somme - 100.0) <= tolerance + 1e-9;
}

std::vector<LigneMensuelleBudget> projection_poste_mensuelle(const AttributsPosteBudget& poste,
                                                             int duree_annees,
                                                             DateCalendrier date_debut_budget,
                                                             std::span<const HypotheseBudget> hypotheses,
                                                             const TauxChargesBudget& taux_charges) {
  const auto fenetre = mois_de_la_periode(date_debut_budget, duree_annees);

  // Slot 0 is the current salary and slot k that of budget year k, so year 1 already includes its
  // raise. Raises compound: 500000 at 3 % a year gives 515000, then 530450.
  std::vector<double> salaire_annee(static_cast<std::size_t>(std::max(duree_annees, 0)) + 1);
  salaire_annee[0] = poste.salaire_base_mensuel.value_or(0.0);
  for (int k = 1; k <= duree_annees; ++k)
    salaire_annee[k] =
        salaire_projete(salaire_annee[k - 1], resoudre_taux_augmentation(hypotheses, k, poste).taux);

  const DateCalendrier debut_anciennete = poste.date_reference_anciennete.value_or(poste.date_debut_ligne);
  const std::string_view type_contrat = poste.type_contrat == "CDD" ? "CDD" : "CDI";
  const double jours_conges = poste.solde_conges_jours.value_or(0.0);
  const double avantage = poste.avantage_nature_mensuel.value_or(0.0);
  const double indemnite = poste.indemnite_responsabilite.value_or(0.0);
  double cumul_cdd = 0.0;

  std::vector<LigneMensuelleBudget> lignes;
  lignes.reserve(fenetre.size());
  std::vector<double> stocks;
  stocks.reserve(fenetre.size());
  std::optional<std::size_t> dernier_actif;
  for (const auto& m : fenetre) {
    LigneMensuelleBudget l;
    l.annee_index = m.annee_index;
    l.annee_civile = m.annee_civile;
    l.mois = m.mois;
    l.prorata = prorata_mois(poste.date_debut_ligne, poste.date_fin_ligne, m.annee_civile, m.mois);
    const double salaire_plein = salaire_annee[m.annee_index];
    l.salaire = r0(salaire_plein * l.prorata);
    l.avantage_nature = r0(avantage * l.prorata);
    l.indemnite_responsabilite = r0(indemnite * l.prorata);
    const double brut = l.salaire + l.avantage_nature + l.indemnite_responsabilite;
    if (l.prorata > 0) {
      l.charges = charges_patronales(brut, brut, taux_charges);
      // Accumulated before the provision is calculated, so the precarity indemnity covers the
      // current month as well.
      if (type_contrat == "CDD") cumul_cdd += brut;
      const double anciennete =
          anciennete_annees_depuis(debut_anciennete, premier_jour(m.annee_civile, m.mois));
      // The average salary is the full monthly one, so a partial month does not lower the
      // seniority indemnity, while the leave provision uses the prorated salary.
      stocks.push_back(provision_fin_contrat_projetee(type_contrat, anciennete, salaire_plein, jours_conges,
                                                      l.salaire, cumul_cdd)
                           .total);
      // Taken before the line is appended, so it is this month's own index, in the stocks as well.
      dernier_actif = lignes.size();
    } else {
      l.charges = charges_patronales(0, 0, taux_charges);
      // An inactive month repeats the last stock, or 0 before the line starts. This keeps one
      // stock per line and avoids a drop to zero after the contract ends.
      stocks.push_back(stocks.empty() ? 0.0 : stocks.back());
    }
    lignes.push_back(l);
  }

  const auto mouvements = provisions_mensuelles_projetees(stocks, poste.methode_provision, dernier_actif);
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    auto& l = lignes[i];
    l.provision_stock = stocks[i];
    l.provision_mouvement = mouvements[i];
    // The responsibility allowance travels in the benefits argument, as cout_total_mois has no
    // parameter of its own for it.
    l.cout_total = cout_total_mois(l.salaire, l.charges.total, l.avantage_nature + l.indemnite_responsabilite,
                                   l.provision_mouvement);
  }
  return lignes;
}

}  // namespace solvenar
