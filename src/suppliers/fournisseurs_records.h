// The supplier register: supplier types and categories, suppliers, payment
// terms, contracts, reactivations, approvals per category, spreadsheet import
// batches and bank accounts (the latter routed through the approval engine).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/cycle_approbation.h"
#include "core/db.h"

namespace solvenar {

inline constexpr std::array<const char*, 3> STATUTS_FOURNISSEUR = {"actif", "inactif", "archive"};
inline constexpr std::array<const char*, 4> REFERENCES_DATE_PAIEMENT = {
    "date_facture", "date_reception_facture", "date_approbation", "date_reception_biens_services"};
inline constexpr std::array<const char*, 4> ETATS_ADMINISTRATIFS_CONTRAT_FOURNISSEUR = {
    "draft", "actif", "resilie", "renouvele"};
inline constexpr std::array<const char*, 5> MOTIFS_REACTIVATION_FOURNISSEUR = {
    "nouvelle_evaluation_approuvee", "nouveau_contrat", "renouvellement", "nouvelle_liste_agrees",
    "decision_exceptionnelle"};
inline constexpr std::array<const char*, 3> STATUTS_AGREMENT_FOURNISSEUR = {"agree", "non_agree", "suspendu"};

// The two supplier reference lists share one shape.
#define SOLVENAR_FOURNISSEUR_REFERENTIEL(COL)              \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(20).non_nul().unique()) \
  COL(std::string, libelle, db::texte(100).non_nul())      \
  COL(bool, actif, db::booleen().defaut(true))             \
  COL(int, ordre, db::entier().defaut(0))
struct FournisseurType {
  SOLVENAR_COLONNES(FournisseurType, SOLVENAR_FOURNISSEUR_REFERENTIEL)
};
struct FournisseurCategorie {
  SOLVENAR_COLONNES(FournisseurCategorie, SOLVENAR_FOURNISSEUR_REFERENTIEL)
};

struct FournisseurCompteBancaire;
struct FournisseurAgrement;

#define SOLVENAR_FOURNISSEUR(COL)                                                           \
  COL(std::int64_t, id, db::pk())                                                           \
  COL(std::optional<std::string>, code, db::texte(20).unique())                             \
  COL(std::string, nom, db::texte(200).non_nul())                                           \
  COL(std::optional<std::string>, nom_commercial, db::texte(200))                           \
  COL(std::optional<std::int64_t>, type_fournisseur_id, db::fk("fournisseur_types"))        \
  COL(std::optional<std::int64_t>, categorie_id, db::fk("fournisseur_categories"))          \
  COL(std::optional<std::string>, contact_nom, db::texte(150))                              \
  COL(std::optional<std::string>, telephone, db::texte(50))                                 \
  COL(std::optional<std::string>, email, db::texte(150))                                    \
  COL(std::optional<std::string>, adresse, db::texte_long())                                \
  COL(std::optional<std::string>, ville, db::texte(100))                                    \
  COL(std::optional<std::string>, region, db::texte(100))                                   \
  COL(std::optional<std::string>, pays, db::texte(100))                                     \
  COL(std::optional<std::string>, numero_rccm, db::texte(50))                               \
  COL(std::optional<std::string>, numero_fiscal, db::texte(50))                             \
  COL(std::string, statut, db::texte(20).defaut("actif").index())                           \
  COL(Date, date_creation, db::date().defaut_aujourdhui())                                  \
  COL(bool, actif, db::booleen().defaut(true))                                              \
  COL(std::optional<std::int64_t>, delai_paiement_id, db::fk("delais_paiement"))            \
  COL(std::optional<int>, delai_paiement_jours_personnalise, db::entier())                  \
  COL(std::string, date_reference_paiement, db::texte(30).defaut("date_reception_facture")) \
  COL(std::optional<std::string>, conditions_paiement_particulieres, db::texte_long())      \
  COL(std::optional<std::string>, commentaire_paiement, db::texte_long())
struct Fournisseur {
  SOLVENAR_COLONNES(Fournisseur, SOLVENAR_FOURNISSEUR)

  // The code of a new supplier: "F" and the highest number among the existing
  // codes of that form plus 1, on four digits at least ("F0001").
  static std::string prochain_code(db::Session& s);
  // Sets the status and keeps `actif` equal to (status == "actif").
  void definir_statut(const std::string& nouveau);
  // Days of the payment term: 0 without a term, the term's days, or for the
  // custom term (no days of its own) the supplier's days, 0 when empty.
  int delai_paiement_jours(db::Session& s) const;
  // The current main bank account: principal and approved; nothing else counts.
  std::optional<FournisseurCompteBancaire> compte_principal(db::Session& s) const;
  // The approval in force per category: the newest row of each category.
  std::vector<FournisseurAgrement> agrements_en_vigueur(db::Session& s) const;
};

#define SOLVENAR_DELAI_PAIEMENT(COL)                       \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(20).non_nul().unique()) \
  COL(std::string, libelle, db::texte(100).non_nul())      \
  COL(std::optional<int>, jours, db::entier())             \
  COL(bool, actif, db::booleen().defaut(true))             \
  COL(int, ordre, db::entier().defaut(0))
// A payment term; the custom entry has no days of its own.
struct DelaiPaiementReferentiel {
  SOLVENAR_COLONNES(DelaiPaiementReferentiel, SOLVENAR_DELAI_PAIEMENT)
};

#define SOLVENAR_FOURNISSEUR_CONTRAT(COL)                             \
  COL(std::int64_t, id, db::pk())                                     \
  COL(std::int64_t, fournisseur_id, db::fk("fournisseurs").non_nul()) \
  COL(std::optional<std::string>, numero, db::texte(100))             \
  COL(std::optional<Date>, date_debut, db::date())                    \
  COL(std::optional<Date>, date_fin, db::date())                      \
  COL(std::optional<std::string>, type_contrat, db::texte(100))       \
  COL(std::optional<std::string>, categorie, db::texte(100))          \
  COL(std::optional<double>, montant, db::flottant())                 \
  COL(std::optional<std::int64_t>, devise_id, db::fk("currencies"))   \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))        \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))    \
  COL(std::string, etat_administratif, db::texte(20).defaut("actif")) \
  COL(std::optional<std::string>, commentaire, db::texte_long())      \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))      \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct FournisseurContrat {
  SOLVENAR_COLONNES(FournisseurContrat, SOLVENAR_FOURNISSEUR_CONTRAT)
};

#define SOLVENAR_FOURNISSEUR_REACTIVATION(COL)                                    \
  COL(std::int64_t, id, db::pk())                                                 \
  COL(std::int64_t, fournisseur_id, db::fk("fournisseurs").non_nul())             \
  COL(std::string, ancien_statut, db::texte(20).non_nul())                        \
  COL(std::string, nouveau_statut, db::texte(20).non_nul())                       \
  COL(std::string, motif, db::texte(50).non_nul())                                \
  COL(std::string, commentaire, db::texte_long().non_nul())                       \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                    \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))                \
  COL(std::optional<std::int64_t>, evaluation_liee_id, db::fk("analyses_offres")) \
  COL(std::optional<std::int64_t>, approuve_par_id, db::fk("users"))              \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                  \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
// One justified reactivation of a supplier (a history).
struct FournisseurReactivationHistorique {
  SOLVENAR_COLONNES(FournisseurReactivationHistorique, SOLVENAR_FOURNISSEUR_REACTIVATION)
};

#define SOLVENAR_FOURNISSEUR_AGREMENT(COL)                                    \
  COL(std::int64_t, id, db::pk())                                             \
  COL(std::int64_t, fournisseur_id, db::fk("fournisseurs").non_nul())         \
  COL(std::int64_t, categorie_id, db::fk("fournisseur_categories").non_nul()) \
  COL(std::optional<Date>, date_agrement, db::date())                         \
  COL(std::optional<Date>, date_expiration, db::date())                       \
  COL(std::string, statut, db::texte(20).defaut("agree"))                     \
  COL(std::optional<std::string>, resultat_evaluation, db::texte_long())      \
  COL(std::optional<std::string>, commentaire, db::texte_long())              \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))            \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))              \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
// One approval decision for a supplier in one purchase category (a history).
struct FournisseurAgrement {
  SOLVENAR_COLONNES(FournisseurAgrement, SOLVENAR_FOURNISSEUR_AGREMENT)

  // Expired when the expiry date is before `jour`; never without expiry date.
  bool expire(Date jour) const { return date_expiration && *date_expiration < jour; }
};

#define SOLVENAR_FOURNISSEUR_IMPORT_BATCH(COL)                      \
  COL(std::int64_t, id, db::pk())                                   \
  COL(std::string, nom_fichier, db::texte(255).non_nul())           \
  COL(std::optional<std::int64_t>, importe_par_id, db::fk("users")) \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())    \
  COL(std::optional<Horodatage>, confirme_le, db::horodatage())     \
  COL(std::string, statut, db::texte(20).defaut("apercu"))          \
  COL(std::string, donnees_json, db::texte_long().non_nul())        \
  COL(int, nb_recues, db::entier().defaut(0))                       \
  COL(int, nb_ok, db::entier().defaut(0))                           \
  COL(int, nb_erreurs, db::entier().defaut(0))                      \
  COL(int, nb_conflits, db::entier().defaut(0))                     \
  COL(std::optional<int>, nb_crees, db::entier())                   \
  COL(std::optional<int>, nb_mises_a_jour, db::entier())            \
  COL(std::optional<int>, nb_doublons, db::entier())
// One two-step spreadsheet import of suppliers.
struct FournisseurImportBatch {
  SOLVENAR_COLONNES(FournisseurImportBatch, SOLVENAR_FOURNISSEUR_IMPORT_BATCH)
};

// A supplier bank account has no indexed status and a nullable cycle, and its
// author and creation time sit between the cycle and the decision times.
#define SOLVENAR_FOURNISSEUR_COMPTE_BANCAIRE(COL)                     \
  COL(std::int64_t, id, db::pk())                                     \
  COL(std::int64_t, fournisseur_id, db::fk("fournisseurs").non_nul()) \
  COL(std::string, banque, db::texte(150).non_nul())                  \
  COL(std::optional<std::string>, agence, db::texte(150))             \
  COL(std::optional<std::string>, titulaire, db::texte(200))          \
  COL(TexteChiffre, numero_compte, db::chiffre(50))                   \
  COL(TexteChiffre, iban, db::chiffre(34))                            \
  COL(std::optional<std::string>, swift, db::texte(20))               \
  COL(std::optional<std::int64_t>, devise_id, db::fk("currencies"))   \
  COL(std::optional<std::string>, pays, db::texte(100))               \
  COL(std::optional<std::string>, type_compte, db::texte(50))         \
  COL(bool, principal, db::booleen().defaut(false))                   \
  COL(bool, actif, db::booleen().defaut(true))                        \
  COL(std::optional<Date>, date_effet, db::date())                    \
  COL(std::optional<Date>, date_fin, db::date())                      \
  COL(std::optional<std::string>, motif, db::texte_long())            \
  COL(std::string, statut, db::texte(20).defaut("brouillon"))         \
  COL(int, workflow_cycle_actuel, db::entier().defaut(1))             \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))      \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())      \
  SOLVENAR_DATES_DECISION(COL)                                        \
  COL(std::optional<std::int64_t>, approuve_par_id, db::fk("users"))
// One version of a supplier's bank account (a history: a change adds a row and
// the bank fields of a row are never rewritten).
struct FournisseurCompteBancaire {
  SOLVENAR_COLONNES(FournisseurCompteBancaire, SOLVENAR_FOURNISSEUR_COMPTE_BANCAIRE)

  // The final approval: the account becomes approved and in use (effective
  // from today unless a date was given); when it is proposed as main, the
  // previous current main account is retired (no longer main nor active,
  // ending today). Only the status columns are written.
  void approuver(db::Session& s, std::optional<std::int64_t> approbateur_id);
};

}  // namespace solvenar
