// The purchase request's pure figures: a line's amount, a share's amount, the
// request's totals, its per-project recap, the lines whose charge is incomplete,
// the availability message of a linked line and the extended status label.
// Plain values in and out, nothing rounded, no database and no web. The pages
// take every calculation of a request from here, the shared ones included.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/repartition_engine.h"
#include "missions/activite_engine.h"
#include "payroll_outputs/budget_salarial_engine.h"

namespace solvenar {

inline constexpr std::array<const char*, 4> PRIORITES = {"Basse", "Normale", "Haute", "Urgente"};

// `quantite` × `prix_estime`, in the line's currency.
double calcul_montant_ligne(double quantite, double prix_estime);

// `montant_ligne` × `pourcentage` / 100; an empty value counts 0.
double montant_imputation(std::optional<double> montant_ligne, std::optional<double> pourcentage);

struct MontantsLigneAchat {
  std::optional<double> budget_estime;           // in the line's currency
  std::optional<double> montant_monnaie_locale;  // in the bookkeeping currency
};
// The lines' own-currency amounts added up, currencies mixed: information only.
double total_budget_estime(const std::vector<MontantsLigneAchat>& lignes);
// The request's total in the bookkeeping currency: every check, the approval amount, the display.
double total_montant_monnaie_locale(const std::vector<MontantsLigneAchat>& lignes);

// One charge of a line as the recap reads it: its funder and project, its amounts and the
// line's designation and the charge's budget line.
struct ChargeRecap {
  std::optional<std::int64_t> funder_id;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> budget_line_id;
  std::string article_service;
  double montant = 0;                 // the line's currency
  double montant_monnaie_locale = 0;  // the bookkeeping currency
};
struct DetailImputation {
  std::string article_service;
  std::optional<std::int64_t> budget_line_id;
  double budget_estime = 0;  // the charge's amount in the line's currency
};
struct GroupeRecap {
  std::optional<std::int64_t> funder_id;
  std::optional<std::int64_t> project_id;
  double montant = 0;      // the bookkeeping currency
  double pourcentage = 0;  // of `total`; 0 when the total is 0
  std::vector<DetailImputation> lignes;
};
// The charges grouped by (funder, project) in order of first appearance; a charge without
// funder or project makes a group with that field empty.
std::vector<GroupeRecap> recap_par_projet(const std::vector<ChargeRecap>& charges, double total);
// The recap as the budget holders' phase reads it.
std::vector<PartProjet> parts_du_recap(const std::vector<GroupeRecap>& recap);

// A line as the submission's completeness check reads it: its shares (percentages and whether
// each names a funder, a project and a budget line), else its effective charge.
struct ImputationControle {
  double pourcentage = 0;
  bool complete = false;
};
struct LigneControle {
  std::string article_service;
  std::vector<ImputationControle> imputations;
  bool charge_complete = false;  // for a line without shares: effective funder, project and own budget line
};
// The distinct designations of the incomplete lines, in ascending text order.
std::vector<std::string> designations_incompletes(const std::vector<LigneControle>& lignes);

// "Budget insuffisant sur la ligne « … » pour l'article « … » : 1,500 demandés, 0 disponibles.",
// or none when the line passes (`verifier_disponibilite_budget`).
std::optional<std::string> message_budget_insuffisant(std::optional<double> plafond,
                                                      std::optional<double> consomme,
                                                      std::optional<double> montant,
                                                      std::string_view description_ligne,
                                                      std::string_view article);

// What the extended status label reads of a request and its neighbours.
struct FaitsStatutDemande {
  std::string statut;
  int nb_bons_commande = 0;
  int nb_bons_commande_clotures = 0;
  bool a_analyse = false;
  std::optional<int> ordre_etape_courante;  // the pending step of lowest order of the cycle
  int nb_budget_holders = 0;
  int nb_budget_holders_approuves = 0;
};
// The French label (the translation key).
std::string libelle_statut_etendu(const FaitsStatutDemande& f);

}  // namespace solvenar
