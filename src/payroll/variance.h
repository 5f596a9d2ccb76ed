// Two pay periods compared employee by employee on a choice of items: amounts
// with their gap, descriptive items with whether they changed.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/http.h"
#include "payroll/paie_records.h"

namespace solvenar {

struct RubriqueComparable {
  std::string_view cle, libelle;
  bool numerique;
};
extern const std::array<RubriqueComparable, 15> RUBRIQUES_COMPARABLES;
extern const std::array<std::string_view, 5> RUBRIQUES_COMPARABLES_DEFAUT;
const RubriqueComparable* rubrique_comparable(std::string_view cle);

struct ParamsVariance {
  std::optional<PayrollPeriod> avant;  // A, the reference
  std::vector<std::string> cles;
  bool introuvable = false;  // `compare_id` names no period
};
ParamsVariance _params_variance(db::Session& s, const PayrollPeriod& apres, const Params& args);

struct ValeurVariance {
  std::optional<double> avant, apres, ecart;  // numeric items
  std::optional<std::string> valeur;          // text items: the value in B
  bool change = false;
};
struct LigneVariance {
  std::int64_t employee_id = 0;
  std::string matricule, nom;
  std::string presence;                 // "Nouveau salarié", "Absent de cette période" or empty
  std::vector<ValeurVariance> valeurs;  // one per key compared, in the keys' order
};
struct TotalVariance {
  double avant = 0, apres = 0, ecart_abs = 0;
  std::optional<double> ecart_pct;
  int nb_changements = 0;
};
struct Comparaison {
  std::vector<LigneVariance> detail;
  std::map<std::string, TotalVariance> totaux;
};
Comparaison _comparer_periodes(db::Session& s, const PayrollPeriod& apres,
                               const std::optional<PayrollPeriod>& avant,
                               const std::vector<std::string>& cles);

// MM/YYYY of the period's start.
std::string libelle_periode_variance(const PayrollPeriod& p);
// "+3.5%", "-12.0%", "—" for none.
std::string pourcentage_signe(std::optional<double> pct);

std::string classeur_variance(const PayrollPeriod& avant, const PayrollPeriod& apres,
                              const std::vector<std::string>& cles, const Comparaison& c);

}  // namespace solvenar
