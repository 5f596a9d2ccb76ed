/*
 * Computes stock figures from ledger rows and plain numbers, keeping no state between calls.
 * Balances, gaps and thresholds pass through arrondi_quantite, which puts them on one six-decimal
 * grid, so the exact tests against 0 below hold despite floating-point noise. The ledger functions
 * take rows the caller has already fetched.
 */
#include "stock/stock_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"

namespace solvenar {

double arrondi_quantite(double q) {
  double r = std::round(q * 1e6) / 1e6;
  // A tiny negative such as -0.0000001 rounds to -0.0, which equals 0; this returns a plain 0.0 so
  // that no sign reaches the text.
  return r == 0 ? 0.0 : r;
}

std::string quantite_2d(double q) {
  std::string s = fmt::format("{:.2f}", arrondi_quantite(q));
  // -0.004 survives the six-decimal rounding but prints as "-0.00", hence this second check on the
  // text.
  return s == "-0.00" ? "0.00" : s;
}

std::string ecart_2d(double q) {
  std::string s = quantite_2d(q);
  return s[0] == '-' ? s : "+" + s;
}

std::optional<double> lire_quantite(std::string_view texte) {
  std::string t = rogner(texte);
  if (t.empty()) return 0.0;
  auto q = lire_reel(t);
  // NaN needs its own test: comparing it with the maximum is false, so it would pass as a number.
  if (!q || !std::isfinite(*q) || std::fabs(*q) > QUANTITE_STOCK_MAX) return std::nullopt;
  return *q == 0 ? 0.0 : *q;
}

namespace {
double somme(const std::vector<LigneGrandLivre>& lignes) {
  double total = 0;
  for (const auto& l : lignes) total += l.quantite_signee.value_or(0.0);
  return arrondi_quantite(total);
}
}  // namespace

double solde_stock(const std::vector<LigneGrandLivre>& lignes) {
  return somme(lignes);
}

double solde_lot(const std::vector<LigneGrandLivre>& lignes) {
  return somme(lignes);
}

double ecart_inventaire(std::optional<double> comptee, std::optional<double> theorique) {
  return arrondi_quantite(comptee.value_or(0.0) - theorique.value_or(0.0));
}

std::optional<double> cout_unitaire_moyen_pondere(const std::vector<LigneGrandLivre>& entrees) {
  double q = 0, valeur = 0;
  for (const auto& l : entrees) {
    // A row without a cost stays out of both sums: 10 at 5.00 plus 10 without cost average 5.00,
    // not 2.50.
    if (!l.cout_unitaire) continue;
    double x = l.quantite_signee.value_or(0.0);
    q += x;
    valeur += x * *l.cout_unitaire;
  }
  // Tested on the rounded sum, since 0.1 + 0.2 - 0.3 leaves a tiny residue that would give an
  // absurd average.
  if (arrondi_quantite(q) == 0) return std::nullopt;
  return valeur / q;
}

SeuilsStock seuils_effectifs(std::optional<double> seuil_article, std::optional<double> max_article,
                             std::optional<double> seuil_magasin, std::optional<double> max_magasin) {
  // Presence decides, not the amount: a store override of 0 replaces the article's value.
  return {seuil_magasin ? seuil_magasin : seuil_article, max_magasin ? max_magasin : max_article};
}

std::vector<std::string> alertes_stock(double solde, std::optional<double> seuil_alerte,
                                       std::optional<double> stock_max, std::optional<Date> dernier_mouvement,
                                       Date aujourdhui, int seuil_jours) {
  solde = arrondi_quantite(solde);
  std::vector<std::string> codes;
  // These three codes exclude one another; "surstock" and "dormant" are added independently. A
  // balance equal to the threshold raises nothing.
  if (solde < 0)
    codes.emplace_back("stock_negatif");
  else if (solde == 0)
    codes.emplace_back("rupture");
  else if (seuil_alerte && solde < arrondi_quantite(*seuil_alerte))
    codes.emplace_back("sous_stock");
  if (stock_max && solde > arrondi_quantite(*stock_max)) codes.emplace_back("surstock");
  if (solde > 0 && dernier_mouvement) {
    auto jours = (std::chrono::sys_days{aujourdhui} - std::chrono::sys_days{*dernier_mouvement}).count();
    // The limit is inclusive: with 90, a last movement exactly 90 days ago is dormant.
    if (jours >= seuil_jours) codes.emplace_back("dormant");
  }
  return codes;
}

namespace {
double ecart_borne(double ecart, double tolerance) {
  double r = arrondi_quantite(ecart);
  return std::fabs(r) > tolerance ? r : 0.0;
}
}  // namespace

double ecart_transfert(double sortants, double entrants, double tolerance) {
  // Added because outgoing quantities carry a minus sign: -10 and 8 give -2, two units not
  // received.
  return ecart_borne(sortants + entrants, tolerance);
}

double ecart_reception_bon_commande(double grand_livre, double recue, double tolerance) {
  return ecart_borne(grand_livre - recue, tolerance);
}

std::vector<EntreeRestante> lots_peremption_restants(const std::vector<LigneGrandLivre>& lignes) {
  std::vector<LigneGrandLivre> datees;
  double total_entrees = 0, total_datees = 0, solde = 0;
  for (const auto& l : lignes) {
    double q = l.quantite_signee.value_or(0.0);
    solde += q;
    if (l.type_mouvement != "entree") continue;
    total_entrees += q;
    if (l.date_peremption) {
      total_datees += q;
      datees.push_back(l);
    }
  }
  // Equal expiry dates go by movement date, then keep the order of the input rows.
  std::stable_sort(datees.begin(), datees.end(), [](const LigneGrandLivre& a, const LigneGrandLivre& b) {
    if (*a.date_peremption != *b.date_peremption) return *a.date_peremption < *b.date_peremption;
    return a.date_mouvement < b.date_mouvement;
  });
  // Whatever entered and is no longer in the balance counts as consumed. Other kinds of rows can
  // lift the balance above the entries, so the result is held at 0 or more.
  double consomme = std::max(0.0, arrondi_quantite(total_entrees - solde));
  double non_datees = arrondi_quantite(total_entrees - total_datees);
  // Undated entries absorb consumption first: with 10 undated, 5 dated and a balance of 3, 12 are
  // consumed, 2 of them from the dated entry, which keeps 3.
  double reste_a_consommer = consomme - std::min(consomme, non_datees);
  std::vector<EntreeRestante> r;
  for (auto& e : datees) {
    double q = e.quantite_signee.value_or(0.0);
    double pris = std::min(q, reste_a_consommer);
    reste_a_consommer = arrondi_quantite(reste_a_consommer - pris);
    // Used-up entries stay in the result with 0 remaining. The quantity was copied to q before the
    // row is moved.
    r.push_back({std::move(e), arrondi_quantite(q - pris)});
  }
  return r;
}

bool quantite_disponible(double solde, double demandee) {
  return verifier_disponibilite_budget(arrondi_quantite(solde), 0.0, arrondi_quantite(demandee));
}

}  // namespace solvenar
