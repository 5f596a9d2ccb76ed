// Monthly accounting provisions: the retirement, paid-leave and precarity stocks of one employee
// at a month's end, and the month's movement. Plain values in, plain values out; never touches
// the payslip.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "labour_law/chiffres_legaux.h"

namespace solvenar {

inline constexpr std::string_view TYPE_PROVISION_RETRAITE = "retraite";
inline constexpr std::string_view TYPE_PROVISION_CONGE = "conge";
inline constexpr std::string_view TYPE_PROVISION_PRECARITE = "precarite";

struct TypeProvision {
  std::string_view code;
  std::string_view libelle;
};

inline constexpr std::array<TypeProvision, 3> TYPES_PROVISION{{
    {TYPE_PROVISION_RETRAITE, "Départ à la retraite"},
    {TYPE_PROVISION_CONGE, "Congé acquis"},
    {TYPE_PROVISION_PRECARITE, "Précarité (fin de CDD)"},
}};

// The code itself when it has no label, so that a row of an unknown type still shows something.
std::string_view libelle_type_provision(std::string_view code);

// Every operation below counts an empty value as 0 and never throws on one.

// Seniority-scale indemnity on the reference salary, rounded; 0 under one year or without salary.
// An empty scale means the default tiers.
double provision_retraite(std::optional<double> anciennete_annees, std::optional<double> salaire_reference,
                          std::span<const TrancheFinContrat> tranches = {});

// Days x salary / 30, rounded; 0 when the days are empty, zero or negative.
double provision_conge(std::optional<double> jours_disponibles, std::optional<double> salaire_brut_mensuel);

// The end-of-contract precarity indemnity on the contract's cumulative gross; no rate means 2.5 %.
double provision_precarite(std::optional<double> remuneration_brute_contrat,
                           std::optional<double> taux = std::nullopt, std::string_view cas_exclusion = {});

// New stock minus previous stock, rounded and signed: a falling stock is an income.
double mouvement_mensuel(std::optional<double> nouveau_stock, std::optional<double> stock_precedent);

// Only the immediately preceding calendar month counts for the movement.
std::chrono::year_month mois_precedent(std::chrono::year_month mois);

// What one pay line of a monthly period brings to its provisions. The caller fills the bases of the
// types that apply (the reference salary of a CDI, the contract gross of a CDD) and the CP days as
// its own rule reads them (the ledger balance after the close, or the line's foreseen balance).
struct EntreeProvisions {
  bool est_solde_tout_compte = false;
  std::string_view type_contrat;
  std::optional<double> anciennete_annees;
  std::optional<double> salaire_reference;
  std::span<const TrancheFinContrat> tranches;
  bool type_conge_cp = false;  // a CP leave type exists for this caller
  std::optional<double> salaire_brut_contractuel;
  std::optional<double> brut_periode;
  std::optional<double> jours_cp_disponibles;
  std::optional<double> remuneration_brute_contrat;
  std::optional<double> taux_precarite;
};

// Stored stocks of the previous calendar month, by type; none where no row exists.
struct StocksPrecedents {
  std::optional<double> retraite;
  std::optional<double> conge;
  std::optional<double> precarite;
};

struct StockProvision {
  std::string_view type_provision;
  double montant_cumule = 0.0;
  double mouvement_du_mois = 0.0;
  double base_calcul = 0.0;
  std::optional<double> anciennete_annees;
};

// The rows of one line, ordered by type code (conge, precarite, retraite); none for a final
// settlement.
std::vector<StockProvision> stocks_provisions(const EntreeProvisions& entree,
                                              const StocksPrecedents& precedents);

}  // namespace solvenar
