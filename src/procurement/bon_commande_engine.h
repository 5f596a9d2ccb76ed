// Pure rules of the purchase order: its total in French words with the name of its currency.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvenar {

// "Un million deux cent cinquante mille francs CFA", "Un euro et un centime". The amount is
// rounded to two decimals first; a negative amount reads "Moins " and the words of its absolute
// value; an amount that is not a number reads as 0. Known currencies (XOF, XAF, EUR, USD, GBP)
// take their French names, any other code stands for its own name.
std::string montant_en_lettres(double montant, std::string_view devise = "XOF");

// Words of a whole number: "zéro", "deux cents mille", "mille milliards". From 10^12 on, the
// count of milliards is itself spelled by this routine.
std::string _entier_en_lettres(std::uint64_t n);

// Words of a number from 1 to 999 ("quatre-vingt-onze", "deux cents"); 0 or more than 999 gives
// an empty text.
std::string _trois_chiffres_en_lettres(int n);

// The most an order line may receive: the ordered quantity × (1 + tolerance / 100), an empty
// quantity counting 0 and an empty tolerance meaning 0 %.
double quantite_plafond_avec_tolerance(std::optional<double> quantite_commandee,
                                       std::optional<double> tolerance_pourcentage);

}  // namespace solvenar
