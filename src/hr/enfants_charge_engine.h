// The dependent-child rule of the income tax: which tracked children count as
// dependants at a date, until when, and the two counters the payroll reads.
// Plain values in and out; the records side lives in hr/enfants_charge.h.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "labour_law/chiffres_legaux.h"

namespace solvenar::enfants_charge {

// (code, label), in the order the page offers them.
const std::vector<std::pair<std::string, std::string>>& STATUTS_ENFANT_A_CHARGE();
bool statut_enfant_connu(std::string_view code);

struct RegleEnfantACharge {
  int age_majorite = AGE_MAJORITE_ENFANT_A_CHARGE;  // below: dependent whatever the status
  int age_limite_prolongation = AGE_LIMITE_PROLONGATION_ENFANT_A_CHARGE;  // below: with a prolonging status
  std::vector<std::string> statuts_prolongation;
};
// Keyed by country code; "ML" is the only country.
const std::map<std::string, RegleEnfantACharge>& REGLES_ENFANT_A_CHARGE();

// What the rule reads of a tracked child.
struct Enfant {
  Date date_naissance;
  std::string statut = "aucun";
  std::optional<bool> override_a_charge;  // set: replaces the rule
};

// Whole years at a date.
int _age_a_la_date(Date date_naissance, Date a_la_date);
// The day the child turns `age_cible`; born on 29 February, the 28th in a common year.
Date _anniversaire(Date date_naissance, int age_cible);

// Throw std::invalid_argument for a country without a rule.
bool enfant_est_a_charge(const Enfant& enfant, Date a_la_date, std::string_view pays = "ML");
// The next day the child stops being dependent under the rule (overrides ignored); none
// when it never does (disabled) or already is outside the rule.
std::optional<Date> date_limite_a_charge(const Enfant& enfant, Date a_la_date, std::string_view pays = "ML");

struct Decompte {
  int total = 0;       // dependent children
  int handicapes = 0;  // of which disabled
};
Decompte compter_enfants_a_charge(const std::vector<Enfant>& enfants, Date a_la_date,
                                  std::string_view pays = "ML");

}  // namespace solvenar::enfants_charge
