/*
 * Computes a purchase request's amounts, groups its charges per project, finds its incomplete
 * lines and picks its status label. Callers pass in facts they have already read, and an absent
 * amount counts as 0. `recap_par_projet` builds the groups that `parts_du_recap` then reduces to
 * funder, project and amount.
 */
#include "procurement/demande_achat_engine.h"

#include <algorithm>
#include <set>

#include "core/commun/nombres.h"

namespace solvenar {

double calcul_montant_ligne(double quantite, double prix_estime) {
  return quantite * prix_estime;
}

double montant_imputation(std::optional<double> montant_ligne, std::optional<double> pourcentage) {
  return montant_ligne.value_or(0.0) * pourcentage.value_or(0.0) / 100.0;
}

double total_budget_estime(const std::vector<MontantsLigneAchat>& lignes) {
  double total = 0;
  for (const auto& l : lignes) total += l.budget_estime.value_or(0.0);
  return total;
}

double total_montant_monnaie_locale(const std::vector<MontantsLigneAchat>& lignes) {
  double total = 0;
  for (const auto& l : lignes) total += l.montant_monnaie_locale.value_or(0.0);
  return total;
}

std::vector<GroupeRecap> recap_par_projet(const std::vector<ChargeRecap>& charges, double total) {
  // The shared grouping keeps the references as texts: each charge is named by its index.
  std::vector<ElementImputation> items;
  items.reserve(charges.size());
  for (std::size_t i = 0; i < charges.size(); ++i)
    items.push_back(
        {charges[i].funder_id, charges[i].project_id, charges[i].montant_monnaie_locale, std::to_string(i)});
  std::vector<GroupeRecap> r;
  for (auto& part : repartition_par_projet(items)) {
    GroupeRecap g{part.funder_id, part.project_id, part.montant, 0.0, {}};
    // The share is taken of the caller's `total`, not of the sum of the groups: 300 out of 1,200
    // gives 25, whatever the other groups hold.
    g.pourcentage = total != 0 ? part.montant / total * 100.0 : 0.0;
    for (const auto& ref : part.references) {
      // The reference is the index written above, so it leads back to the original charge. The
      // detail takes the amount in the line's currency while the group's is in the bookkeeping
      // currency, so details need not add up to their group.
      const auto& c = charges[std::stoul(ref)];
      g.lignes.push_back({c.article_service, c.budget_line_id, c.montant});
    }
    r.push_back(std::move(g));
  }
  return r;
}

std::vector<PartProjet> parts_du_recap(const std::vector<GroupeRecap>& recap) {
  std::vector<PartProjet> r;
  r.reserve(recap.size());
  for (const auto& g : recap) r.push_back({g.funder_id, g.project_id, g.montant, {}});
  return r;
}

std::vector<std::string> designations_incompletes(const std::vector<LigneControle>& lignes) {
  std::set<std::string> noms;
  for (const auto& l : lignes) {
    bool incomplete;
    if (l.imputations.empty()) {
      incomplete = !l.charge_complete;
    } else {
      std::vector<double> pourcentages;
      incomplete = false;
      for (const auto& i : l.imputations) {
        pourcentages.push_back(i.pourcentage);
        incomplete = incomplete || !i.complete;
      }
      // Shares that each name everything still fail when their percentages do not make up 100, for
      // example 60 and 30.
      incomplete = incomplete || !verifier_allocation_100(pourcentages);
    }
    if (incomplete) noms.insert(l.article_service);
  }
  return {noms.begin(), noms.end()};
}

std::optional<std::string> message_budget_insuffisant(std::optional<double> plafond,
                                                      std::optional<double> consomme,
                                                      std::optional<double> montant,
                                                      std::string_view description_ligne,
                                                      std::string_view article) {
  double deja = consomme.value_or(0.0), demande = montant.value_or(0.0);
  if (verifier_disponibilite_budget(plafond, deja, demande)) return std::nullopt;
  // With a ceiling of 1,000 and 1,200 already consumed, the message shows 0 available, not -200.
  // Reading `*plafond` relies on the check above passing when there is no ceiling.
  double disponible = std::max(0.0, *plafond - deja);
  return "Budget insuffisant sur la ligne « " + std::string(description_ligne) + " » pour l'article « " +
         std::string(article) + " » : " + entier_groupe(demande, ",") + " demandés, " +
         entier_groupe(disponible, ",") + " disponibles.";
}

std::string libelle_statut_etendu(const FaitsStatutDemande& f) {
  if (f.statut == "brouillon") return "Brouillon";
  if (f.statut == "annule") return "Annulé";
  if (f.statut == "rejete") return "Rejeté";
  if (f.statut == "approuve") {
    // The closed case must come before the next test, which it also satisfies: two orders with one
    // closed stay "Converti en Bon de commande".
    if (f.nb_bons_commande > 0 && f.nb_bons_commande_clotures == f.nb_bons_commande) return "Clôturé";
    if (f.nb_bons_commande > 0) return "Converti en Bon de commande";
    if (f.a_analyse) return "Converti en RFQ";
    return "Transmis aux Achats";
  }
  if (f.statut == "soumis") {
    // Step 1 is tested before the budget holders, so their counts show only once that step is no
    // longer the current one.
    if (f.ordre_etape_courante && *f.ordre_etape_courante == 1) return "En attente Superviseur";
    if (f.nb_budget_holders > 0 && f.nb_budget_holders_approuves == 0) return "En attente Budget Holder";
    if (f.nb_budget_holders > 0 && f.nb_budget_holders_approuves < f.nb_budget_holders)
      return "Validation budgétaire partielle";
    if (f.ordre_etape_courante) return "En attente Approbation finale";
    return "Soumis";
  }
  return f.statut;
}

}  // namespace solvenar
