// One rule's bonus for one employee, read from the pay lines, and the population a rule suggests.
// The amounts come from the pure `primes_engine`; this layer only reads. Nothing here writes or
// commits.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

namespace solvenar {

// The result of one employee's computation, as the calculation record keeps it.
struct ResultatPrimeEmploye {
  double montant = 0.0;
  std::optional<double> base_retenue;
  std::optional<std::string> mois_utilises;
  std::optional<double> taux_applique;
  std::optional<double> prorata_applique;
  std::optional<std::string> avertissement;  // translated
};

// `annee_reference` defaults to the current year.
ResultatPrimeEmploye calculer_montant_prime_employe(db::Session& s, const PrimeRule& regle, const Employee& employe,
                                                    std::optional<int> annee_reference = std::nullopt);
// The same for many employees, in their order, read in bulk: a fixed number of statements
// whatever the number of employees (the simulation and the generation of a whole population).
std::vector<ResultatPrimeEmploye> calculer_montants_primes(db::Session& s, const PrimeRule& regle,
                                                           const std::vector<Employee>& employes,
                                                           std::optional<int> annee_reference = std::nullopt);

// Active employees matching the rule, in matricule order. A suggestion: the person generating may
// untick or add employees.
std::vector<Employee> _population_eligible(db::Session& s, const PrimeRule& regle, Date aujourdhui);

}  // namespace solvenar
