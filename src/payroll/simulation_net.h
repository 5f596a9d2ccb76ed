// The contractual gross that gives an employee a chosen monthly net: the payroll
// engine run on a clean standard month of 30 days, searched by bisection. What
// the engine needs besides the employee (rates, grade, pay-item flags, the ITS
// scale, seniority) is read once per simulation. Nothing here writes.
#pragma once
#include <optional>

#include "core/dates.h"
#include "hr/personnel_records.h"
#include "payroll/payroll_engine.h"

namespace solvenar {

inline constexpr double SIMULATION_NET_BORNE_MIN = 500000.0;
inline constexpr int SIMULATION_NET_ESSAIS_BORNE = 20;
inline constexpr int SIMULATION_NET_PAS_BISSECTION = 60;

// What one simulation reads of the database.
struct ParametresSimulationNet {
  std::map<std::string, double, std::less<>> config;  // every CompanyConfig row
  std::optional<CategoryGrade> grade;
  RubriqueConfig rubriques;
  BaremeITS bareme;
  double anciennete_annees = 0.0;
};

ParametresSimulationNet charger_parametres_simulation(db::Session& s, const Employee& employee, Date aujourdhui);

// The engine input of the standard month for a tested contractual gross.
PayrollInput _construire_pin_simulation(const ParametresSimulationNet& p, const Employee& employee,
                                        double salaire_brut_contractuel_test);

struct ResultatSimulationNet {
  bool deja_atteint = false;
  double net_sans_brut_contractuel = 0.0;  // with `deja_atteint`
  // No contractual gross reaches the target within the doublings of the upper bound.
  bool inatteignable = false;
  double salaire_brut_contractuel = 0.0;
  double sursalaire = 0.0;
  double net_obtenu = 0.0;
  double ecart = 0.0;  // net obtained minus target, to the franc
  double borne_initiale = 0.0;  // first upper bound tested
};

// The search; a negative target counts as 0.
ResultatSimulationNet _simuler_net_vise(const ParametresSimulationNet& p, const Employee& employee, double net_vise);

}  // namespace solvenar
