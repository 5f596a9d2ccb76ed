// Second half of the purchasing chain: purchase orders with their lines and
// amendments, goods receipts, supplier invoices and payment requests.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "approvals/cycle_approbation.h"
#include "core/db.h"
#include "funding/financement_records.h"
#include "missions/missions_records.h"

namespace solvenar {

inline constexpr std::array<const char*, 2> DESTINATIONS_LIGNE_BC = {"magasin", "livraison_directe"};
inline constexpr std::array<const char*, 4> CHAMPS_CHECKLIST_RECEPTION = {
    "conforme_quantite", "conforme_qualite", "conforme_emballage", "conforme_documents"};

struct BonCommandeLigne;

// ---------------------------------------------------------------- purchase orders
#define SOLVENAR_BON_COMMANDE(COL)                                                \
  COL(std::int64_t, id, db::pk())                                                 \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                   \
  COL(std::int64_t, demande_achat_id, db::fk("demandes_achat").non_nul())         \
  COL(std::int64_t, fournisseur_id, db::fk("fournisseurs").non_nul())             \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                  \
  COL(Date, date_commande, db::date().non_nul().defaut_aujourdhui())              \
  COL(std::optional<std::string>, conditions_livraison, db::texte_long())         \
  COL(std::optional<std::string>, conditions_paiement, db::texte_long())          \
  SOLVENAR_CYCLE_APPROBATION(COL)                                                 \
  COL(std::optional<std::string>, motif_annulation, db::texte(255))               \
  COL(std::optional<std::string>, commentaire_annulation, db::texte_long())       \
  COL(std::optional<std::string>, motif_cloture, db::texte(255))                  \
  COL(std::optional<std::string>, commentaire_cloture, db::texte_long())          \
  COL(bool, cloture_avec_reliquat, db::booleen().non_nul().defaut(false))         \
  COL(std::optional<double>, montant_reliquat_libere, db::flottant())             \
  COL(std::optional<Horodatage>, cloture_le, db::horodatage())                    \
  COL(std::optional<std::int64_t>, cloture_par_id, db::fk("users"))               \
  COL(bool, receptionne_complet, db::booleen().non_nul().defaut(false).index())   \
  COL(std::optional<Horodatage>, receptionne_complet_le, db::horodatage())        \
  COL(std::optional<std::string>, code_pays, db::texte(2))                        \
  COL(std::optional<std::string>, devise, db::texte(3))                           \
  COL(std::optional<std::string>, token_verification, db::texte(64).unique())     \
  COL(std::optional<std::string>, lieu_livraison, db::texte(150))                 \
  COL(std::optional<std::string>, adresse_livraison, db::texte_long())            \
  COL(std::optional<Date>, date_livraison_attendue, db::date())                   \
  COL(std::optional<std::int64_t>, responsable_reception_id, db::fk("employees")) \
  COL(std::optional<std::string>, telephone_reception, db::texte(50))             \
  COL(std::optional<std::string>, instructions_livraison, db::texte_long())
struct BonCommande {
  SOLVENAR_COLONNES(BonCommande, SOLVENAR_BON_COMMANDE)

  // Sum of the line amounts; 0 without lines.
  static double montant_total(const std::vector<BonCommandeLigne>& lignes);
  double montant_total(db::Session& s) const;
  // At least one line, and every line fully received.
  static bool entierement_receptionne(const std::vector<BonCommandeLigne>& lignes);
  bool entierement_receptionne(db::Session& s) const;
  // After a receipt's approval: when the order is now fully received and not
  // yet marked, sets `receptionne_complet` with its time, once, and returns
  // true (the caller then writes the audit row). Only the cancellation of an
  // approved receipt clears it again, once a line is short.
  bool marquer_receptionne_complet(db::Session& s);
  // What the order commits per budget line (DRL) at its approval: the line
  // amounts summed per line's `budget_line`; lines without one commit nothing.
  std::map<std::int64_t, double> engagements_par_ligne_budgetaire(db::Session& s) const;
  // What closing with release frees per budget line: for each line with a
  // quantity still to receive, that quantity times the unit price.
  std::map<std::int64_t, double> reliquat_par_ligne_budgetaire(db::Session& s) const;
};

#define SOLVENAR_BON_COMMANDE_AMENDEMENT(COL)                           \
  COL(std::int64_t, id, db::pk())                                       \
  COL(std::int64_t, bon_commande_id, db::fk("bons_commande").non_nul()) \
  COL(int, numero_version, db::entier().non_nul())                      \
  COL(std::string, motif, db::texte_long().non_nul())                   \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))        \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())        \
  COL(std::string, champs_modifies, db::texte_long().non_nul())
// One amendment of an approved order (a history); `champs_modifies` holds the
// JSON array of the changes.
struct BonCommandeAmendement {
  SOLVENAR_COLONNES(BonCommandeAmendement, SOLVENAR_BON_COMMANDE_AMENDEMENT)

  // 1 for the order's first amendment, then the highest existing plus 1.
  static int prochain_numero_version(db::Session& s, std::int64_t bon_commande_id);
};

// The charge of an order line in codes, for documents and reports.
struct ImputationCodes {
  std::string code_centre;
  std::string bailleur;
  std::string projet;
  std::string drl;
};

#define SOLVENAR_BON_COMMANDE_LIGNE(COL)                                              \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::int64_t, bon_commande_id, db::fk("bons_commande").non_nul())               \
  COL(std::int64_t, demande_achat_ligne_id, db::fk("demande_achat_lignes").non_nul()) \
  COL(std::string, article_service, db::texte(255).non_nul())                         \
  COL(double, quantite, db::flottant().non_nul())                                     \
  COL(double, prix_unitaire, db::flottant().non_nul())                                \
  COL(double, montant, db::flottant().non_nul())                                      \
  COL(std::string, destination, db::texte(20).non_nul().defaut("magasin"))            \
  COL(double, quantite_recue, db::flottant().non_nul().defaut(0.0))                   \
  COL(std::optional<std::int64_t>, article_id, db::fk("articles"))                    \
  COL(std::optional<std::int64_t>, magasin_id, db::fk("magasins"))                    \
  COL(std::optional<std::string>, justification_variation_prix, db::texte_long())
struct BonCommandeLigne {
  SOLVENAR_COLONNES(BonCommandeLigne, SOLVENAR_BON_COMMANDE_LIGNE)

  // Ordered minus received, never below 0.
  double reste_a_recevoir() const;
  // Received at least the ordered quantity (to within 0.000001); receipts over
  // the quantity, within the tolerance, leave the line fully received.
  bool entierement_recue() const;
  // Funder and project of the request line, else of the request; the request
  // line's own budget line; the request line's budget code. Splits of the
  // request line are not considered.
  ImputationCodes imputation(db::Session& s) const;
  // The same for many lines (by id), read in four statements whatever their number.
  static std::map<std::int64_t, ImputationCodes> imputations(db::Session& s,
                                                             const std::vector<std::int64_t>& ids);
  // The budget line this order line commits on: none when the request line
  // names none, or names an activity budget line (whose request already
  // committed its estimate there); else the request line's budget line.
  std::optional<TimesheetBudgetLine> budget_line(db::Session& s) const;
  // The destination to store: the input when valid, else the article's
  // default destination, else "magasin".
  static std::string destination_retenue(db::Session& s, const std::string& saisie,
                                         std::optional<std::int64_t> article_id);
  // Moves the received quantity of line `id` by `delta`, never below 0.
  static bool deplacer_quantite_recue(db::Session& s, std::int64_t id, double delta);
};

// ---------------------------------------------------------------- receipts
#define SOLVENAR_RECEPTION(COL)                                          \
  COL(std::int64_t, id, db::pk())                                        \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                          \
  COL(std::int64_t, bon_commande_id, db::fk("bons_commande").non_nul())  \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))         \
  COL(Date, date_reception, db::date().non_nul().defaut_aujourdhui())    \
  COL(std::optional<std::string>, commentaire_general, db::texte_long()) \
  SOLVENAR_CYCLE_APPROBATION(COL)
struct Reception {
  SOLVENAR_COLONNES(Reception, SOLVENAR_RECEPTION)

  // Every line's conformity checklist complete (see ReceptionLigne).
  bool checklist_complete(db::Session& s) const;
};

#define SOLVENAR_RECEPTION_LIGNE(COL)                                               \
  COL(std::int64_t, id, db::pk())                                                   \
  COL(std::int64_t, reception_id, db::fk("receptions").non_nul())                   \
  COL(std::int64_t, bon_commande_ligne_id, db::fk("bon_commande_lignes").non_nul()) \
  COL(double, quantite_recue, db::flottant().non_nul())                             \
  COL(std::optional<Date>, date_peremption, db::date())                             \
  COL(std::optional<std::string>, lot_numero, db::texte(50))                        \
  COL(std::optional<bool>, conforme_quantite, db::booleen())                        \
  COL(std::optional<bool>, conforme_qualite, db::booleen())                         \
  COL(std::optional<bool>, conforme_emballage, db::booleen())                       \
  COL(std::optional<bool>, conforme_documents, db::booleen())                       \
  COL(std::optional<std::string>, commentaire_conformite, db::texte_long())         \
  COL(std::optional<Horodatage>, confirme_beneficiaire_le, db::horodatage())        \
  COL(std::optional<std::int64_t>, confirme_beneficiaire_par_id, db::fk("users"))
struct ReceptionLigne {
  SOLVENAR_COLONNES(ReceptionLigne, SOLVENAR_RECEPTION_LIGNE)

  // All four items answered, and a comment when any of them is false.
  bool checklist_complete() const;
};

// ---------------------------------------------------------------- invoices and payments
#define SOLVENAR_FACTURE(COL)                                                      \
  COL(std::int64_t, id, db::pk())                                                  \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                    \
  COL(std::string, numero_facture_fournisseur, db::texte(100).non_nul())           \
  COL(std::int64_t, bon_commande_id, db::fk("bons_commande").non_nul())            \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                   \
  COL(Date, date_facture, db::date().non_nul())                                    \
  COL(Date, date_reception_facture, db::date().non_nul().defaut_aujourdhui())      \
  COL(double, montant, db::flottant().non_nul())                                   \
  COL(double, montant_engage, db::flottant().non_nul().defaut(0.0))                \
  COL(std::optional<int>, delai_paiement_jours_applique, db::entier())             \
  COL(std::optional<std::string>, date_reference_paiement_utilisee, db::texte(30)) \
  COL(std::optional<Date>, date_echeance, db::date())                              \
  COL(std::string, statut, db::texte(20).defaut("enregistree").index())            \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                     \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))
// A supplier invoice against an approved order; its payment requests carry
// the approval.
struct Facture {
  SOLVENAR_COLONNES(Facture, SOLVENAR_FACTURE)

  // What further payment requests may still claim.
  double reste_a_demander() const { return montant - montant_engage; }
  bool a_un_document() const { return chemin_stockage && !chemin_stockage->empty(); }
  // Freezes the payment term, the reference-date setting and the due date from
  // the order's supplier, at recording (the order must be set).
  void fixer_echeance(db::Session& s);
  // Upper case without blanks, hyphens and underscores: FA-0012, "FA 0012" and
  // fa0012 are one number.
  static std::string normaliser_numero(const std::string& numero);
  // A non-cancelled invoice of an order of the same supplier whose supplier
  // number is the same once normalised (`sauf` left out).
  static std::optional<Facture> doublon(db::Session& s, std::int64_t fournisseur_id,
                                        const std::string& numero,
                                        std::optional<std::int64_t> sauf = std::nullopt);
  // Moves the committed amount of invoice `id` by `delta`, never below 0.
  static bool deplacer_engage(db::Session& s, std::int64_t id, double delta);
};

#define SOLVENAR_DEMANDE_PAIEMENT(COL)                                             \
  COL(std::int64_t, id, db::pk())                                                  \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                                    \
  COL(std::int64_t, facture_id, db::fk("factures").non_nul())                      \
  COL(std::int64_t, demandeur_id, db::fk("employees").non_nul())                   \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                   \
  COL(double, montant_demande, db::flottant().non_nul())                           \
  COL(Date, date_demande, db::date().non_nul().defaut_aujourdhui())                \
  COL(bool, checklist_bc_conforme, db::booleen().non_nul().defaut(false))          \
  COL(bool, checklist_reception_conforme, db::booleen().non_nul().defaut(false))   \
  COL(bool, checklist_facture_verifiee, db::booleen().non_nul().defaut(false))     \
  COL(bool, checklist_montants_concordants, db::booleen().non_nul().defaut(false)) \
  COL(bool, checklist_aucun_doublon, db::booleen().non_nul().defaut(false))        \
  COL(bool, declaration_signee, db::booleen().non_nul().defaut(false))             \
  SOLVENAR_CYCLE_APPROBATION(COL)                                                  \
  COL(std::optional<Horodatage>, paye_le, db::horodatage())                        \
  COL(std::optional<std::int64_t>, paye_par_id, db::fk("users"))                   \
  COL(std::optional<std::string>, mode_paiement, db::texte(30))                    \
  COL(std::optional<std::string>, reference_paiement, db::texte(100))              \
  COL(std::optional<std::string>, reference_comptable, db::texte(100))
struct DemandePaiement {
  SOLVENAR_COLONNES(DemandePaiement, SOLVENAR_DEMANDE_PAIEMENT)

  // The five checklist items and the preparer's declaration, all required to submit.
  bool checklist_complete() const {
    return checklist_bc_conforme && checklist_reception_conforme && checklist_facture_verifiee &&
           checklist_montants_concordants && checklist_aucun_doublon && declaration_signee;
  }
};

}  // namespace solvenar
