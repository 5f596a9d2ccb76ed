/*
 * Decides from plain values whether a child is dependent at a date, when that ends, and how many
 * in a list count. Each decision looks up the country's rule first, then compares the child's age
 * in whole years with the rule's two limits. The count asks the yes-or-no decision child by child,
 * so the two cannot disagree.
 */
#include "hr/enfants_charge_engine.h"

#include <algorithm>
#include <stdexcept>

namespace solvenar::enfants_charge {

using namespace std::chrono;

const std::vector<std::pair<std::string, std::string>>& STATUTS_ENFANT_A_CHARGE() {
  static const std::vector<std::pair<std::string, std::string>> s = {
      {"aucun", "Aucun"},
      {"etudes", "Poursuit ses études"},
      {"service_militaire", "Service militaire légal en cours"},
      {"handicape", "Handicapé (infirme)"},
  };
  return s;
}

bool statut_enfant_connu(std::string_view code) {
  const auto& s = STATUTS_ENFANT_A_CHARGE();
  return std::any_of(s.begin(), s.end(), [&](auto& p) { return p.first == code; });
}

const std::map<std::string, RegleEnfantACharge>& REGLES_ENFANT_A_CHARGE() {
  static const std::map<std::string, RegleEnfantACharge> r = {
      {"ML",
       {AGE_MAJORITE_ENFANT_A_CHARGE,
        AGE_LIMITE_PROLONGATION_ENFANT_A_CHARGE,
        {"etudes", "service_militaire"}}},
  };
  return r;
}

namespace {
// The reference stays valid after the call, since the table is a static that is never modified.
const RegleEnfantACharge& regle(std::string_view pays) {
  auto it = REGLES_ENFANT_A_CHARGE().find(std::string(pays));
  if (it == REGLES_ENFANT_A_CHARGE().end())
    throw std::invalid_argument("Aucune règle d'enfant à charge pour le pays " + std::string(pays));
  return it->second;
}

bool prolonge(const RegleEnfantACharge& r, const std::string& statut) {
  return std::find(r.statuts_prolongation.begin(), r.statuts_prolongation.end(), statut) !=
         r.statuts_prolongation.end();
}
}  // namespace

int _age_a_la_date(Date date_naissance, Date a_la_date) {
  int age = static_cast<int>(a_la_date.year()) - static_cast<int>(date_naissance.year());
  // Pairs compare month first, then day: born 15 June 2005, a child is 2023 - 2005 - 1 = 17 on 14
  // June 2023 and 18 the next day.
  if (std::pair{a_la_date.month(), a_la_date.day()} < std::pair{date_naissance.month(), date_naissance.day()})
    --age;
  return age;
}

Date _anniversaire(Date date_naissance, int age_cible) {
  year an = date_naissance.year() + years{age_cible};
  Date d{an, date_naissance.month(), date_naissance.day()};
  // Born 29 February 2004 with a target of 21, 29 February 2025 does not exist and gives 28
  // February 2025.
  if (!d.ok())
    d = Date{year_month_day_last{an, month_day_last{date_naissance.month()}}};  // 29 February, common year
  return d;
}

bool enfant_est_a_charge(const Enfant& enfant, Date a_la_date, std::string_view pays) {
  const auto& r = regle(pays);
  // The override wins in both directions, even over disability, but an unknown country has already
  // thrown by then.
  if (enfant.override_a_charge) return *enfant.override_a_charge;
  if (enfant.statut == "handicape") return true;
  int age = _age_a_la_date(enfant.date_naissance, a_la_date);
  if (age < r.age_majorite) return true;
  return age < r.age_limite_prolongation && prolonge(r, enfant.statut);
}

std::optional<Date> date_limite_a_charge(const Enfant& enfant, Date a_la_date, std::string_view pays) {
  const auto& r = regle(pays);
  if (enfant.statut == "handicape") return std::nullopt;
  int age = _age_a_la_date(enfant.date_naissance, a_la_date);
  bool p = prolonge(r, enfant.statut);
  // Under majority, a prolonging status already points to the later limit.
  if (age < r.age_majorite)
    return _anniversaire(enfant.date_naissance, p ? r.age_limite_prolongation : r.age_majorite);
  if (age < r.age_limite_prolongation && p)
    return _anniversaire(enfant.date_naissance, r.age_limite_prolongation);
  return std::nullopt;
}

Decompte compter_enfants_a_charge(const std::vector<Enfant>& enfants, Date a_la_date, std::string_view pays) {
  Decompte d;
  for (auto& e : enfants) {
    if (!enfant_est_a_charge(e, a_la_date, pays)) continue;
    ++d.total;
    // Counted only once dependent, so a disabled child overridden to no enters neither counter.
    if (e.statut == "handicape") ++d.handicapes;
  }
  return d;
}

}  // namespace solvenar::enfants_charge
