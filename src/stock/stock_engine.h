// The stock ledger's pure figures: balances, the weighted average cost, the
// thresholds that apply, the alert codes, the reconciliation gaps and the
// expiry estimate of dated entries. Rows and plain values in, plain values
// out: no database, no clock.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "missions/activite_engine.h"  // verifier_disponibilite_budget, the one availability test

namespace solvenar {

inline constexpr int SEUIL_JOURS_DORMANT = 90;
inline constexpr std::array<const char*, 5> TYPES_ALERTE_STOCK = {"rupture", "sous_stock", "surstock",
                                                                  "stock_negatif", "dormant"};
// Above this no warehouse holds anything: a sum of such quantities would lose its decimals.
inline constexpr double QUANTITE_STOCK_MAX = 1e12;

// What the engine reads of a ledger row.
struct LigneGrandLivre {
  std::string type_mouvement;
  std::optional<double> quantite_signee;  // none counts 0
  std::optional<double> cout_unitaire;
  std::optional<Date> date_peremption;
  Horodatage date_mouvement{};
};

struct SeuilsStock {
  std::optional<double> seuil_alerte;
  std::optional<double> stock_max;
};

// Sums of typed decimals are rounded to six decimals before they are compared
// or shown, so that 0.7 + 0.1 is 0.8.
double arrondi_quantite(double q);
// Two decimals, as messages and PDFs write quantities: "5.00"; never "-0.00".
std::string quantite_2d(double q);
// A gap with its sign always written and two decimals: "+1.50", "-2.00", "+0.00".
std::string ecart_2d(double q);
// A quantity as typed in a stock form: a point as separator, the whole text
// the number, empty reads 0; "2,5", "nan" and "inf" are no number, nor is
// anything beyond QUANTITE_STOCK_MAX.
std::optional<double> lire_quantite(std::string_view texte);

double solde_stock(const std::vector<LigneGrandLivre>& lignes);
double solde_lot(const std::vector<LigneGrandLivre>& lignes);
// Counted minus theoretical, a missing value counting 0: positive is a surplus.
double ecart_inventaire(std::optional<double> comptee, std::optional<double> theorique);
// Over the rows that carry a cost; none when they add up to 0.
std::optional<double> cout_unitaire_moyen_pondere(const std::vector<LigneGrandLivre>& entrees);
// Field by field, the warehouse's override when it has a value, else the article's own.
SeuilsStock seuils_effectifs(std::optional<double> seuil_article, std::optional<double> max_article,
                             std::optional<double> seuil_magasin, std::optional<double> max_magasin);
std::vector<std::string> alertes_stock(double solde, std::optional<double> seuil_alerte,
                                       std::optional<double> stock_max, std::optional<Date> dernier_mouvement,
                                       Date aujourdhui, int seuil_jours = SEUIL_JOURS_DORMANT);
// Signed gaps rounded to six decimals; 0.0 when within the tolerance, itself included.
double ecart_transfert(double sortants, double entrants, double tolerance = 0.001);
double ecart_reception_bon_commande(double grand_livre, double recue, double tolerance = 0.001);

struct EntreeRestante {
  LigneGrandLivre entree;
  double restant = 0;
};
// The dated entries of one article in one warehouse with what is estimated to
// remain of each: undated stock goes out first, then the earliest expiry.
std::vector<EntreeRestante> lots_peremption_restants(const std::vector<LigneGrandLivre>& lignes);

// A quantity fits in stock when it is at most the balance, both rounded as above.
bool quantite_disponible(double solde, double demandee);

}  // namespace solvenar
