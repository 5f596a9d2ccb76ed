// Tax and social reconciliation of a closed pay period: the amount due of each
// obligation from the pay lines, lateness, due-date alerts, the estimated
// penalty, the declaration that counts and the reconciliation status. Plain
// values in, plain values out.
#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "payroll_outputs/libelles.h"

namespace solvenar {

// Computation order.
inline constexpr std::array<std::string_view, 5> TYPES_OBLIGATION_FISCALE_SOCIALE{"its", "inps", "amo",
                                                                                  "taxe_logement", "cfe"};
// Display order: by type code.
inline constexpr std::array<std::string_view, 5> TYPES_OBLIGATION_PAR_CODE{"amo", "cfe", "inps", "its",
                                                                           "taxe_logement"};
inline constexpr std::array<std::string_view, 7> STATUTS_RECONCILIATION_FISCALE{
    "declaration_manquante", "paiement_manquant", "partiellement_paye", "sous_paye",
    "surpaye",               "recu_manquant",     "conforme"};
inline constexpr std::array<int, 4> SEUILS_ALERTE_ECHEANCE_JOURS{15, 7, 3, 1};
inline constexpr std::array<std::string_view, 5> NIVEAUX_ALERTE_ECHEANCE{"en_retard", "j_moins_15", "j_moins_7",
                                                                         "j_moins_3", "j_moins_1"};

inline constexpr std::array<Libelle, 5> LIBELLES_TYPE_OBLIGATION{{
    {"its", "ITS (Impôt sur les Traitements et Salaires)"},
    {"inps", "INPS (salarial + patronal)"},
    {"amo", "AMO (salarial + patronal)"},
    {"taxe_logement", "Taxe de logement"},
    {"cfe", "CFE (Contribution Forfaitaire à l'Employeur)"},
}};
inline constexpr std::array<Libelle, 7> LIBELLES_STATUT_RECONCILIATION{{
    {"declaration_manquante", "Déclaration manquante"},
    {"paiement_manquant", "Paiement manquant"},
    {"partiellement_paye", "Partiellement payé"},
    {"sous_paye", "Sous-payé"},
    {"surpaye", "Surpayé"},
    {"recu_manquant", "Reçu manquant"},
    {"conforme", "Conforme"},
}};
inline constexpr std::array<Libelle, 5> LIBELLES_NIVEAU_ALERTE_ECHEANCE{{
    {"en_retard", "En retard"},
    {"j_moins_15", "J-15"},
    {"j_moins_7", "J-7"},
    {"j_moins_3", "J-3"},
    {"j_moins_1", "J-1"},
}};

// The seven amounts of one pay line that the obligations add up; an empty one counts as 0.
struct MontantsLigneFiscale {
  std::optional<double> its_net, inps_salarial, inps_patronal, amo_salarial, amo_patronal, taxe_logement, cfe;
};

// Summed in memory over decrypted values. Throws std::invalid_argument
// "Type d'obligation fiscale/sociale inconnu : '<type>'" for another type.
double montant_du(std::string_view type, std::span<const MontantsLigneFiscale> lignes);

// Whole days from the due date to the reference date, never negative; 0 without a due date.
int jours_de_retard(std::optional<std::chrono::year_month_day> echeance, std::chrono::year_month_day reference);

// "en_retard" past the due date; else "j_moins_<n>" for the smallest threshold
// the remaining days do not exceed; none without a due date or beyond every threshold.
std::optional<std::string> niveau_alerte_echeance(
    std::optional<std::chrono::year_month_day> echeance, std::chrono::year_month_day reference,
    std::span<const int> seuils = SEUILS_ALERTE_ECHEANCE_JOURS);

// due x rate x units, units being the days late (`jour`) or the started 30-day
// months (any other method); 0 without a rate or without lateness.
double penalite_estimee(double montant_du, int jours_retard, std::optional<double> taux,
                        std::optional<std::string_view> methode = "mois");

// The status: the first of the seven rules that applies.
std::string_view statut_reconciliation(double montant_du, std::optional<double> montant_declare,
                                       double montant_paye, bool a_un_recu, double tolerance = 0.01);

namespace detail_fiscal {
// Ordering key of a declaration: its date, then its deposit time (a declaration
// without one competes at midnight of its date).
template <class D>
std::pair<std::chrono::sys_days, std::chrono::sys_time<std::chrono::microseconds>> cle_declaration(const D& d) {
  std::chrono::sys_days jour{d.date_declaration};
  std::chrono::sys_time<std::chrono::microseconds> depot = jour;
  using Depot = std::remove_cvref_t<decltype(d.depose_le)>;
  if constexpr (std::is_same_v<Depot, std::chrono::sys_time<std::chrono::microseconds>>) {
    depot = d.depose_le;
  } else {
    if (d.depose_le) depot = std::chrono::time_point_cast<std::chrono::microseconds>(*d.depose_le);
  }
  return {jour, depot};
}
}  // namespace detail_fiscal

// The declaration that counts among any objects with `type_declaration`,
// `date_declaration` and `depose_le`: `annulee` ones left out, `finale` ones
// first, then the latest by date and deposit time. Null when none counts.
template <class D>
const D* declaration_effective(std::span<const D> declarations) {
  bool finale = std::any_of(declarations.begin(), declarations.end(),
                            [](const D& d) { return d.type_declaration == "finale"; });
  const D* choisie = nullptr;
  for (auto& d : declarations) {
    if (d.type_declaration == "annulee") continue;
    if (finale && d.type_declaration != "finale") continue;
    if (!choisie || detail_fiscal::cle_declaration(d) > detail_fiscal::cle_declaration(*choisie)) choisie = &d;
  }
  return choisie;
}

}  // namespace solvenar
