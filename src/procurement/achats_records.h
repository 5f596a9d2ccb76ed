// Purchase requests (lines, percentage splits, attachments) and bid
// evaluation (criteria, grids, analyses, supplier offers and their scores).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/cycle_approbation.h"
#include "core/db.h"
#include "procurement/demande_achat_engine.h"

namespace solvenar {

inline constexpr const auto& PRIORITES_DEMANDE_ACHAT = PRIORITES;

// ---------------------------------------------------------------- purchase requests
#define SOLVENAR_DEMANDE_ACHAT(COL)                                               \
  COL(std::int64_t, id, db::pk())                                                 \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                   \
  COL(std::int64_t, demandeur_id, db::fk("employees").non_nul())                  \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                  \
  COL(std::optional<std::string>, departement, db::texte(80))                     \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))       \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes")) \
  COL(std::optional<std::int64_t>, activite_id, db::fk("activites"))              \
  COL(std::optional<std::int64_t>, mission_order_id, db::fk("mission_orders"))    \
  COL(Date, date_demande, db::date().non_nul().defaut_aujourdhui())               \
  COL(std::string, priorite, db::texte(20).non_nul().defaut("Normale"))           \
  COL(std::optional<Date>, date_souhaitee, db::date())                            \
  COL(std::optional<std::string>, justification, db::texte_long())                \
  SOLVENAR_CYCLE_APPROBATION(COL)                                                 \
  COL(std::optional<std::string>, pdf_archive_filename, db::texte(255))
struct DemandeAchat {
  SOLVENAR_COLONNES(DemandeAchat, SOLVENAR_DEMANDE_ACHAT)

  // The priority to store for an input: the input when it is one of the list,
  // else "Normale" at creation (no previous value) or the previous value.
  static std::string priorite_saisie(const std::string& saisie, const std::optional<std::string>& precedente);
};

// One charge of a request line: through one of its splits, or the line itself
// at 100 % with the header's funder and project standing in for empty ones.
struct ChargeEffective {
  std::optional<std::int64_t> funder_id;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> budget_line_id;
  double pourcentage = 100.0;
  double montant = 0;                 // in the line's currency
  double montant_monnaie_locale = 0;  // in the keeping currency
};

struct DemandeAchatLigneImputation;

#define SOLVENAR_DEMANDE_ACHAT_LIGNE(COL)                                                      \
  COL(std::int64_t, id, db::pk())                                                              \
  COL(std::int64_t, demande_achat_id, db::fk("demandes_achat").non_nul().index())              \
  COL(std::string, article_service, db::texte(255).non_nul())                                  \
  COL(double, quantite, db::flottant().non_nul().defaut(1.0))                                  \
  COL(double, prix_estime, db::flottant().non_nul().defaut(0.0))                               \
  COL(double, budget_estime, db::flottant().non_nul().defaut(0.0))                             \
  COL(std::optional<std::string>, code_budgetaire, db::texte(30))                              \
  COL(std::optional<std::int64_t>, activite_budget_ligne_id, db::fk("activite_budget_lignes")) \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))                    \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes"))              \
  COL(std::optional<std::int64_t>, budget_line_id, db::fk("timesheet_budget_lines"))           \
  COL(std::optional<std::int64_t>, devise_id, db::fk("currencies"))                            \
  COL(std::optional<double>, taux_change, db::flottant())                                      \
  COL(double, montant_monnaie_locale, db::flottant().non_nul().defaut(0.0))                    \
  COL(double, quantite_commandee, db::flottant().non_nul().defaut(0.0))                        \
  COL(std::optional<std::int64_t>, article_id, db::fk("articles"))
struct DemandeAchatLigne {
  SOLVENAR_COLONNES(DemandeAchatLigne, SOLVENAR_DEMANDE_ACHAT_LIGNE)

  // The quantity still orderable.
  double quantite_commandable() const { return quantite - quantite_commandee; }
  // The charges of the line: one per split when it has splits (in their order,
  // nothing taken from the line or the header), else the line at 100 %.
  std::vector<ChargeEffective> charges_effectives(
      const DemandeAchat& entete, const std::vector<DemandeAchatLigneImputation>& imputations) const;
  std::vector<ChargeEffective> charges_effectives(db::Session& s) const;
  // Moves the ordered quantity of line `id` by `delta`, never below 0.
  static bool deplacer_quantite_commandee(db::Session& s, std::int64_t id, double delta);
};

#define SOLVENAR_DEMANDE_ACHAT_LIGNE_IMPUTATION(COL)                                  \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::int64_t, demande_achat_ligne_id, db::fk("demande_achat_lignes").non_nul()) \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))           \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes"))     \
  COL(std::optional<std::int64_t>, budget_line_id, db::fk("timesheet_budget_lines"))  \
  COL(double, pourcentage, db::flottant().non_nul())
// One share of a request line; only the percentage is stored, so the shares
// always add up to the line.
struct DemandeAchatLigneImputation {
  SOLVENAR_COLONNES(DemandeAchatLigneImputation, SOLVENAR_DEMANDE_ACHAT_LIGNE_IMPUTATION)

  double montant(const DemandeAchatLigne& l) const { return pourcentage / 100.0 * l.budget_estime; }
  double montant_monnaie_locale(const DemandeAchatLigne& l) const {
    return pourcentage / 100.0 * l.montant_monnaie_locale;
  }
};

#define SOLVENAR_DEMANDE_ACHAT_PIECE_JOINTE(COL)                          \
  COL(std::int64_t, id, db::pk())                                         \
  COL(std::int64_t, demande_achat_id, db::fk("demandes_achat").non_nul()) \
  COL(std::string, nom_fichier, db::texte(255).non_nul())                 \
  COL(std::string, chemin_stockage, db::texte(500).non_nul())             \
  COL(std::optional<std::int64_t>, depose_par_id, db::fk("users"))        \
  COL(Horodatage, depose_le, db::horodatage().defaut_maintenant())
struct DemandeAchatPieceJointe {
  SOLVENAR_COLONNES(DemandeAchatPieceJointe, SOLVENAR_DEMANDE_ACHAT_PIECE_JOINTE)
};

// ---------------------------------------------------------------- bid evaluation
#define SOLVENAR_CRITERE_EVALUATION(COL)                          \
  COL(std::int64_t, id, db::pk())                                 \
  COL(std::string, libelle, db::texte(100).non_nul().unique())    \
  COL(double, poids_defaut, db::flottant().non_nul().defaut(1.0)) \
  COL(bool, actif, db::booleen().defaut(true))                    \
  COL(int, ordre, db::entier().defaut(0))
struct CritereEvaluation {
  SOLVENAR_COLONNES(CritereEvaluation, SOLVENAR_CRITERE_EVALUATION)
};

#define SOLVENAR_GRILLE_EVALUATION(COL)                            \
  COL(std::int64_t, id, db::pk())                                  \
  COL(std::string, nom, db::texte(150).non_nul().unique())         \
  COL(std::optional<std::string>, description, db::texte_long())   \
  COL(std::optional<std::string>, categorie_achat, db::texte(100)) \
  COL(bool, actif, db::booleen().defaut(true))                     \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))   \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct GrilleEvaluation {
  SOLVENAR_COLONNES(GrilleEvaluation, SOLVENAR_GRILLE_EVALUATION)
};

#define SOLVENAR_GRILLE_EVALUATION_CRITERE(COL)                          \
  COL(std::int64_t, id, db::pk())                                        \
  COL(std::int64_t, grille_id, db::fk("grilles_evaluation").non_nul())   \
  COL(std::int64_t, critere_id, db::fk("criteres_evaluation").non_nul()) \
  COL(double, poids, db::flottant().non_nul())
struct GrilleEvaluationCritere {
  SOLVENAR_COLONNES(GrilleEvaluationCritere, SOLVENAR_GRILLE_EVALUATION_CRITERE)
};

struct OffreFournisseur;
struct AnalyseOffre;

// A criterion an analysis scores on, with the weight its notes take.
struct CriterePoids {
  CritereEvaluation critere;
  double poids = 0;
};
// The one resolver of an analysis's criteria, read afresh at every scoring and submission: on the
// standard grid every active criterion with its default weight, on a named grid the grid's lines
// whose criterion is active with the line's weight (the grid's own flag plays no part); by the
// criteria's `ordre`, then label.
std::vector<CriterePoids> criteres_et_poids_pour_analyse(db::Session& s, const AnalyseOffre& a);

#define SOLVENAR_ANALYSE_OFFRE(COL)                                                 \
  COL(std::int64_t, id, db::pk())                                                   \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                     \
  COL(std::int64_t, demande_achat_id, db::fk("demandes_achat").non_nul().unique())  \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                    \
  COL(std::optional<std::string>, motif_derogation_nombre_offres, db::texte_long()) \
  COL(std::optional<std::int64_t>, fournisseur_retenu_id, db::fk("fournisseurs"))   \
  COL(std::optional<std::string>, justification_choix, db::texte_long())            \
  COL(std::optional<std::int64_t>, grille_id, db::fk("grilles_evaluation"))         \
  SOLVENAR_CYCLE_APPROBATION(COL)
// The bid analysis of one approved purchase request.
struct AnalyseOffre {
  SOLVENAR_COLONNES(AnalyseOffre, SOLVENAR_ANALYSE_OFFRE)

  // The weight a note of this analysis takes for a criterion, from the resolver above; none
  // when the criterion is not among the analysis's criteria (inactive, gone, off the grid).
  std::optional<double> poids_pour(db::Session& s, std::int64_t critere_id) const;
  // Computes each offer's weighted score from all its notes and their frozen weights and
  // stores it (done at each submission); returns the offers with their scores, in order.
  std::vector<OffreFournisseur> figer_scores(db::Session& s) const;
  // The offer with the best stored score (an empty one counting 0.0); on equal scores the
  // earlier offer. None without offers.
  std::optional<OffreFournisseur> meilleure_offre(db::Session& s) const;
};

struct NoteCritereOffre;

#define SOLVENAR_OFFRE_FOURNISSEUR(COL)                               \
  COL(std::int64_t, id, db::pk())                                     \
  COL(std::int64_t, analyse_id, db::fk("analyses_offres").non_nul())  \
  COL(std::int64_t, fournisseur_id, db::fk("fournisseurs").non_nul()) \
  COL(double, montant_propose, db::flottant().non_nul())              \
  COL(std::optional<int>, delai_livraison_jours, db::entier())        \
  COL(std::optional<std::string>, reference_devis, db::texte(100))    \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))        \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))    \
  COL(std::optional<double>, score_pondere, db::flottant())
struct OffreFournisseur {
  SOLVENAR_COLONNES(OffreFournisseur, SOLVENAR_OFFRE_FOURNISSEUR)

  // Sum of note x weight over the scores with a non-zero weight, divided by the
  // sum of those weights; 0.0 when no weight is non-zero.
  static double score_pondere_de(const std::vector<NoteCritereOffre>& notes);
  double calculer_score(db::Session& s) const;
};

#define SOLVENAR_NOTE_CRITERE_OFFRE(COL)                                 \
  COL(std::int64_t, id, db::pk())                                        \
  COL(std::int64_t, offre_id, db::fk("offres_fournisseur").non_nul())    \
  COL(std::int64_t, critere_id, db::fk("criteres_evaluation").non_nul()) \
  COL(double, note, db::flottant().non_nul())                            \
  COL(double, poids_applique, db::flottant().non_nul())
struct NoteCritereOffre {
  SOLVENAR_COLONNES(NoteCritereOffre, SOLVENAR_NOTE_CRITERE_OFFRE)

  // Scores an offer on a criterion with the weight of the moment; scoring
  // again overwrites the note and its weight. None when no weight applies
  // (see AnalyseOffre::poids_pour) or the offer is gone.
  static std::optional<NoteCritereOffre> noter(db::Session& s, std::int64_t offre_id, std::int64_t critere_id,
                                               double note);
  // The same with the weight already resolved (a form scoring every criterion at once).
  static NoteCritereOffre noter(db::Session& s, std::int64_t offre_id, std::int64_t critere_id, double note,
                                double poids);
};

}  // namespace solvenar
