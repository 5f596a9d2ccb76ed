// Pure rules of the purchase order: its total, the budget snapshot of one budget line, the price
// variation against the last purchase, the receiving ceiling of a line, and its total in French
// words with the name of its currency.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "missions/activite_engine.h"  // verifier_disponibilite_budget, the one availability test

namespace solvenar {

inline constexpr const char* STATUT_BUDGET_CONFORME = "CONFORME";
inline constexpr const char* STATUT_BUDGET_ALERTE = "ALERTE";
inline constexpr const char* STATUT_BUDGET_INSUFFISANT = "BUDGET INSUFFISANT";
inline constexpr double SEUIL_ALERTE_BUDGET_DEFAUT_POURCENTAGE = 10.0;
inline constexpr double SEUIL_ALERTE_VARIATION_PRIX_DEFAUT = 10.0;

// The sum of the line amounts, an empty amount counting 0.
double total_montant(const std::vector<std::optional<double>>& montants);

// The snapshot of one budget line for an order: without a ceiling, "CONFORME" and no available
// amounts; else "BUDGET INSUFFISANT" when less than nothing is left after the order, "ALERTE"
// when what is left falls strictly below the threshold's share of the ceiling, else "CONFORME".
struct DisponibiliteBudget {
  std::optional<double> plafond;
  std::optional<double> disponible_avant;
  double montant_bc = 0;
  std::optional<double> disponible_apres;
  std::string statut;
};
DisponibiliteBudget classer_disponibilite_budget(
    std::optional<double> plafond, double montant_engage_avant, double montant_bc,
    std::optional<double> seuil_alerte_pourcentage = std::nullopt);

// (new - old) / old x 100; none when the old price is empty or zero.
std::optional<double> variation_prix_pourcentage(std::optional<double> ancien_prix, double nouveau_prix);

// The ordered quantity raised by the tolerance: what a line may receive at most. An empty
// quantity counts 0, an empty tolerance 0 %.
double quantite_plafond_avec_tolerance(std::optional<double> quantite_commandee,
                                       std::optional<double> tolerance_pourcentage);

// "Un million deux cent cinquante mille francs CFA", "Un euro et un centime". The amount is
// rounded to two decimals first; a negative amount reads "Moins " and the words of its absolute
// value; an amount that is not a number reads as 0. Known currencies (XOF, XAF, EUR, USD, GBP)
// take their French names, any other code stands for its own name.
std::string montant_en_lettres(double montant, std::string_view devise = "XOF");

// One changed value of an amendment: a header field (no line), or a line's `quantite` or
// `prix_unitaire`; no value is written null.
struct ChangementAmendement {
  std::string champ;
  std::optional<std::int64_t> ligne_id;
  std::optional<std::string> ancienne_valeur;
  std::optional<std::string> nouvelle_valeur;
};

// The stored text of an amendment's changes: a JSON array with one object per change, its keys in
// the order champ, ligne_id, ancienne_valeur, nouvelle_valeur, non-ASCII characters left as they
// are and a space after every comma and colon (the form older rows already have).
std::string champs_modifies_json(const std::vector<ChangementAmendement>& changements);

// Words of a whole number: "zéro", "deux cents mille", "mille milliards". From 10^12 on, the
// count of milliards is itself spelled by this routine.
std::string _entier_en_lettres(std::uint64_t n);

// Words of a number from 1 to 999 ("quatre-vingt-onze", "deux cents"); 0 or more than 999 gives
// an empty text.
std::string _trois_chiffres_en_lettres(int n);

}  // namespace solvenar
