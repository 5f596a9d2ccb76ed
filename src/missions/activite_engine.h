// The activities' pure budget figures: the day count of an activity, a budget line's amount and
// its conversion into the bookkeeping currency. No database, no web.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace solvenar {

// Calendar days from start to end, both included; 0 when the end comes first.
int duree_jours(Date date_debut, Date date_fin);

double calcul_montant_ligne(double quantite, double nb_jours, double cout_unitaire);

// No rate or a rate of 0: the amount as it is. "division": amount × rate (units of the
// bookkeeping currency for one unit of the line's); any other direction: amount ÷ rate.
double calcul_montant_monnaie_locale(double montant, std::optional<double> taux,
                                     std::string_view sens = "multiplication");

// An activity's budget over its lines' converted and consumed amounts: nothing is approved nor
// available until the activity is approved, whatever has been consumed.
struct LigneAgregee {
  std::optional<double> montant_monnaie_locale;  // empty counts 0
  std::optional<double> montant_consomme;
};
struct AgregatBudget {
  double total = 0;
  double approuve = 0;
  double consomme = 0;
  double disponible = 0;
  double ecart = 0;  // consumed minus approved
};
AgregatBudget agrege_budget(const std::vector<LigneAgregee>& lignes, std::string_view statut);

// The platform's one availability test, for amounts and quantities alike: no ceiling always
// passes; otherwise committed + new may reach the ceiling, never pass it.
bool verifier_disponibilite_budget(std::optional<double> plafond_annuel, double deja_engage,
                                   double nouveau_montant);

}  // namespace solvenar
