/*
 * Computes what is owed for an obligation, how late it is, what the delay may cost and how
 * declaration and payment compare with it. The functions are independent and hold no state; the
 * caller passes the result of one to the next, for instance the days late to the penalty.
 */
#include "payroll_outputs/fiscal_social_engine.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvenar {

double montant_du(std::string_view type, std::span<const MontantsLigneFiscale> lignes) {
  using Champ = std::optional<double> MontantsLigneFiscale::*;
  // The type is resolved to its fields before any line is read, so an unknown type throws even
  // when there are no lines.
  std::vector<Champ> champs;
  if (type == "its")
    champs = {&MontantsLigneFiscale::its_net};
  else if (type == "inps")
    champs = {&MontantsLigneFiscale::inps_salarial, &MontantsLigneFiscale::inps_patronal};
  else if (type == "amo")
    champs = {&MontantsLigneFiscale::amo_salarial, &MontantsLigneFiscale::amo_patronal};
  else if (type == "taxe_logement")
    champs = {&MontantsLigneFiscale::taxe_logement};
  else if (type == "cfe")
    champs = {&MontantsLigneFiscale::cfe};
  else
    throw std::invalid_argument("Type d'obligation fiscale/sociale inconnu : '" + std::string(type) + "'");
  double total = 0.0;
  for (auto& l : lignes)
    for (auto c : champs) total += (l.*c).value_or(0.0);
  return total;
}

int jours_de_retard(std::optional<std::chrono::year_month_day> echeance, std::chrono::year_month_day reference) {
  if (!echeance) return 0;
  auto jours = (std::chrono::sys_days{reference} - std::chrono::sys_days{*echeance}).count();
  return jours > 0 ? static_cast<int>(jours) : 0;
}

std::optional<std::string> niveau_alerte_echeance(std::optional<std::chrono::year_month_day> echeance,
                                                       std::chrono::year_month_day reference,
                                                       std::span<const int> seuils) {
  if (!echeance) return std::nullopt;
  auto restants = (std::chrono::sys_days{*echeance} - std::chrono::sys_days{reference}).count();
  if (restants < 0) return "en_retard";
  std::vector<int> tries(seuils.begin(), seuils.end());
  // Ascending order makes the first match the tightest: with thresholds 15, 7, 3, 1 and 5 days
  // left, 7 is chosen. On the due date itself 0 days are left, which gives "j_moins_1".
  std::sort(tries.begin(), tries.end());
  for (int s : tries) {
    if (restants <= s) {
      return "j_moins_" + std::to_string(s);
    }
  }
  return std::nullopt;
}

double penalite_estimee(double montant_du, int jours_retard, std::optional<double> taux,
                        std::optional<std::string_view> methode) {
  if (!taux || *taux == 0.0 || jours_retard <= 0) return 0.0;
  // Dividing by 30.0 keeps the fraction for `ceil`: 31 days count as 2 months, so 1000 at a rate
  // of 0.02 gives 40.
  double unites = methode && *methode == "jour" ? jours_retard : std::ceil(jours_retard / 30.0);
  return montant_du * *taux * unites;
}

std::string_view statut_reconciliation(double du, std::optional<double> declare, double paye, bool a_un_recu,
                                       double t) {
  // Order matters: with 100 due and declared, paying 60 stops at "partiellement_paye"; with 80
  // declared and paid, that test passes and "sous_paye" applies.
  if (!declare) return "declaration_manquante";
  if (paye <= 0) return "paiement_manquant";
  if (paye < *declare - t) return "partiellement_paye";
  if (*declare < du - t) return "sous_paye";
  if (paye > du + t) return "surpaye";
  if (!a_un_recu) return "recu_manquant";
  return "conforme";
}

}  // namespace solvenar
