// The expected payroll population of a period against its lines. Pure.
#pragma once
#include <cstdint>
#include <set>
#include <vector>

namespace solvenar {

template <class Employe>
struct PopulationPeriode {
  long long nb_attendus = 0;
  long long nb_generes = 0;
  long long ecart = 0;  // negative when payslips are missing
  std::vector<Employe> employes_manquants;
};

// `employes_eligibles` carry `id`, `lignes_existantes` carry `employee_id`; the
// missing employees keep their input order.
template <class Employe, class Ligne>
PopulationPeriode<Employe> population_attendue_et_ecart(const std::vector<Employe>& employes_eligibles,
                                                       const std::vector<Ligne>& lignes_existantes) {
  PopulationPeriode<Employe> r;
  std::set<std::int64_t> payes;
  for (auto& l : lignes_existantes) payes.insert(l.employee_id);
  r.nb_attendus = static_cast<long long>(employes_eligibles.size());
  r.nb_generes = static_cast<long long>(lignes_existantes.size());
  r.ecart = r.nb_generes - r.nb_attendus;
  for (auto& e : employes_eligibles)
    if (!payes.count(e.id)) r.employes_manquants.push_back(e);
  return r;
}

}  // namespace solvenar
