// Time of one pay line: 1 000 000 lines with varied inputs, on one core. Goal: under 2 µs a line.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "payroll/payroll_engine.h"

using namespace solvenar;

namespace {

// The generator's seed is fixed, so each run times the same inputs and two runs can be compared.
// Draws follow one another in a single sequence, and some happen only when an earlier one allows
// it, so adding, removing or moving a draw changes the values that come after it.
std::vector<PayrollInput> entrees_variees(std::size_t nombre) {
  const BaremeITS bareme(BAREME_ITS_DEFAUT.begin(), BAREME_ITS_DEFAUT.end());
  const double grille[] = {142774, 153750, 175050, 204350, 336850, 402650, 570500, 707600, 1233500};
  std::mt19937 alea(20260101);
  // Gives a value from 0 to n - 1; n must be at least 1, since the modulo by zero is undefined.
  const auto tirage = [&](int n) { return static_cast<int>(alea() % static_cast<unsigned>(n)); };

  std::vector<PayrollInput> entrees(nombre);
  for (auto& pin : entrees) {
    pin.jours_du_mois = 28 + tirage(4);
    // About one entry in five loses 0 to 14 days: a 28-day month keeps at least 14 days, so the
    // count never reaches zero.
    pin.jours_travailles = tirage(5) == 0 ? pin.jours_du_mois - tirage(15) : pin.jours_du_mois;
    pin.salaire_base_mensuel = grille[tirage(9)] + 1000 * tirage(50);
    pin.salaire_minimum_categorie = tirage(2) ? grille[tirage(9)] : 0;
    pin.salaire_brut_contractuel = tirage(4) == 0 ? pin.salaire_base_mensuel * 1.6 : 0;
    pin.anciennete_annees = tirage(300) / 10.0;
    pin.eligible_transport = tirage(3) != 0;
    pin.eligible_caisse = tirage(6) == 0;
    pin.indemnite_responsabilite = tirage(10) == 0 ? 60000 : 0;
    pin.allocation_charge_famille = 20000.0 * tirage(4);
    pin.taux_reduction_its = REDUCTION_ITS_PAR_ENFANT * tirage(8);
    pin.heures_supplementaires = tirage(4) == 0 ? 1000.0 * tirage(80) : 0;
    pin.prime_exceptionnelle = tirage(8) == 0 ? 50000 : 0;
    pin.avantage_nature = tirage(10) == 0 ? 75000 : 0;
    pin.avance_du_mois = tirage(5) == 0 ? 25000 : 0;
    pin.regularisation_its = tirage(3) == 0 ? -500.0 * tirage(20) : 0;
    if (tirage(20) == 0) pin.rubrique_config["prime_exceptionnelle"].its = false;
    if (tirage(50) == 0) {
      pin.indemnite_licenciement = 900000;
      pin.indemnite_conge_non_pris = 150000;
      pin.salaire_compensatoire_preavis = -100000;
    }
    pin.its_brackets = bareme;
  }
  return entrees;
}

}  // namespace

int main() {
  constexpr std::size_t NB_LIGNES = 1'000'000;
  const auto entrees = entrees_variees(4096);

  double controle = 0;  // keeps the work observable
  // This untimed warm-up goes through the 4096 inputs a little over twice before the clock starts.
  for (std::size_t i = 0; i < 10'000; ++i)
    controle += calculate_payroll_line(entrees[i % entrees.size()]).net_a_payer;

  const auto debut = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < NB_LIGNES; ++i) {
    // The inputs are built beforehand and reused in a cycle, about 244 times each, so the cost of
    // drawing them stays out of the measure.
    const PayrollResult r = calculate_payroll_line(entrees[i % entrees.size()]);
    controle += r.net_a_payer + r.masse_salariale;
  }
  // The duration is in microseconds: 1 500 000 of them print as 1500.0 ms, and as 1.500 µs once
  // divided by the million lines.
  const auto duree = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - debut);

  std::printf("calculate_payroll_line : %zu lignes en %.1f ms, %.3f µs par ligne (objectif < 2 µs)\n",
              NB_LIGNES, duree.count() / 1000, duree.count() / NB_LIGNES);
  // Printing the sum gives the results a visible use, so the calls cannot be dropped as dead code.
  std::printf("contrôle : %.0f\n", controle);
  return 0;
}
