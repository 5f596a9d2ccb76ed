// The activities' pure budget figures: the day count of an activity, a budget line's amount and
// its conversion into the bookkeeping currency. No database, no web.
#pragma once
#include <optional>
#include <string_view>

#include "core/dates.h"

namespace solvenar {

// Calendar days from start to end, both included; 0 when the end comes first.
int duree_jours(Date date_debut, Date date_fin);

double calcul_montant_ligne(double quantite, double nb_jours, double cout_unitaire);

// No rate or a rate of 0: the amount as it is. "division": amount × rate (units of the
// bookkeeping currency for one unit of the line's); any other direction: amount ÷ rate.
double calcul_montant_monnaie_locale(double montant, std::optional<double> taux,
                                     std::string_view sens = "multiplication");

// The one availability test of budgets and quantities: no ceiling always passes, else
// committed + new must not exceed the ceiling (reaching it exactly passes).
bool verifier_disponibilite_budget(std::optional<double> plafond_annuel, double deja_engage,
                                   double nouveau_montant);

}  // namespace solvenar
