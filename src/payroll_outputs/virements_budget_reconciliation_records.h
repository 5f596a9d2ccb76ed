// Records behind three payroll outputs: bank transfer file formats and the
// history of generated files; the multi-year salary budget (versions, budgeted
// positions, their funding split, raise hypotheses); the reconciliation of tax
// and social obligations per pay period.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/cycle_approbation.h"
#include "core/db.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/fiscal_social_engine.h"

namespace solvenar {

// ---------------------------------------------------------------- bank transfer files
// A transfer file format, configured on the settings pages.
#define SOLVENAR_BANK_FILE_FORMAT(COL)                            \
  COL(std::int64_t, id, db::pk())                                 \
  COL(std::string, nom, db::texte(150).non_nul())                 \
  COL(std::optional<std::string>, banque, db::texte(150))         \
  COL(std::string, extension, db::texte(10).defaut(".csv"))       \
  COL(std::string, delimiteur, db::texte(5).defaut(";"))          \
  COL(bool, avec_entete, db::booleen().defaut(true))              \
  COL(std::string, format_date, db::texte(20).defaut("%d/%m/%Y")) \
  COL(int, nb_decimales_montant, db::entier().defaut(0))          \
  COL(std::string, separateur_decimal, db::texte(1).defaut(","))  \
  COL(std::string, encodage, db::texte(20).defaut("utf-8-sig"))   \
  COL(bool, actif, db::booleen().defaut(true))                    \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))  \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct BankFileFormat {
  SOLVENAR_COLONNES(BankFileFormat, SOLVENAR_BANK_FILE_FORMAT)
};

struct ChampColonneVirement {
  std::string_view cle;
  std::string_view libelle;
};
// The sources a column of a transfer file may take.
inline constexpr std::array<ChampColonneVirement, 9> CHAMPS_COLONNE_VIREMENT{{
    {"matricule", "Matricule"},
    {"prenom_nom", "Nom et prénoms"},
    {"numero_compte_bancaire", "Numéro de compte / IBAN"},
    {"nom_banque", "Nom de la banque"},
    {"montant_net", "Montant net à virer"},
    {"reference", "Référence de virement (générée)"},
    {"date_paiement", "Date de paiement de la période"},
    {"constante", "Valeur fixe (définie ci-dessous)"},
    {"vide", "Colonne vide"},
}};

// One column of a format; `champ` is a key of CHAMPS_COLONNE_VIREMENT.
#define SOLVENAR_BANK_FILE_COLUMN(COL)                                \
  COL(std::int64_t, id, db::pk())                                     \
  COL(std::int64_t, format_id, db::fk("bank_file_formats").non_nul()) \
  COL(int, ordre, db::entier().non_nul().defaut(1))                   \
  COL(std::string, champ, db::texte(30).non_nul())                    \
  COL(std::optional<std::string>, libelle_entete, db::texte(100))     \
  COL(std::optional<std::string>, valeur_constante, db::texte(200))
struct BankFileColumn {
  SOLVENAR_COLONNES(BankFileColumn, SOLVENAR_BANK_FILE_COLUMN)
};

// A generated file (the file itself is not kept), with its counts and total.
#define SOLVENAR_BANK_FILE_GENERATION(COL)                                 \
  COL(std::int64_t, id, db::pk())                                          \
  COL(std::int64_t, period_id, db::fk("payroll_periods").non_nul())        \
  COL(std::optional<std::int64_t>, format_id, db::fk("bank_file_formats")) \
  COL(std::optional<std::int64_t>, genere_par_id, db::fk("users"))         \
  COL(Horodatage, genere_le, db::horodatage().defaut_maintenant())         \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))             \
  COL(int, nb_lignes, db::entier().defaut(0))                              \
  COL(int, nb_exclus, db::entier().defaut(0))                              \
  COL(double, montant_total, db::flottant().defaut(0.0))
struct BankFileGeneration {
  SOLVENAR_COLONNES(BankFileGeneration, SOLVENAR_BANK_FILE_GENERATION)
};

// ---------------------------------------------------------------- salary budget
inline constexpr std::array<std::string_view, 4> STATUTS_BUDGET_SALARIAL{"brouillon", "soumis", "approuve",
                                                                         "archive"};
inline constexpr std::array<std::string_view, 2> STATUTS_POSTE_BUDGET{"occupe", "vacant"};
inline constexpr std::array<std::string_view, 4> SCENARIOS_SORTIE_POSTE{"renouvele", "non_renouvele",
                                                                        "remplace", "supprime"};
inline constexpr std::array<std::string_view, 2> METHODES_PROVISION_BUDGET{"progressive",
                                                                           "charge_totale_annee_sortie"};
inline constexpr std::array<std::string_view, 5> DIMENSIONS_HYPOTHESE_AUGMENTATION{
    "global", "categorie", "grade", "departement", "employee"};

// The head of one budget; a scenario or new version is a copy pointing to its origin.
#define SOLVENAR_BUDGET_SALARIAL_VERSION(COL)                                                 \
  COL(std::int64_t, id, db::pk())                                                             \
  COL(std::string, nom, db::texte(150).non_nul())                                             \
  COL(Date, date_debut, db::date().non_nul())                                                 \
  COL(int, duree_annees, db::entier().non_nul())                                              \
  COL(std::string, type_version, db::texte(60).non_nul().defaut("Draft"))                     \
  COL(std::string, statut, db::texte(20).non_nul().defaut("brouillon"))                       \
  COL(std::optional<std::int64_t>, devise_tenue_id, db::fk("currencies"))                     \
  COL(std::optional<std::int64_t>, version_precedente_id, db::fk("budget_salarial_versions")) \
  COL(std::optional<std::string>, justification, db::texte_long())                            \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                              \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())                              \
  COL(std::optional<std::int64_t>, approuve_par_id, db::fk("users"))                          \
  COL(std::optional<Horodatage>, approuve_le, db::horodatage())
struct BudgetSalarialVersion {
  SOLVENAR_COLONNES(BudgetSalarialVersion, SOLVENAR_BUDGET_SALARIAL_VERSION)

  // An approved version is never changed: changes go onto a copy.
  bool verrouillee() const { return statut == "approuve"; }
};

// One budgeted position, held or vacant; its descriptive fields are copies.
#define SOLVENAR_BUDGET_POSTE_LIGNE(COL)                                      \
  COL(std::int64_t, id, db::pk())                                             \
  COL(std::int64_t, version_id, db::fk("budget_salarial_versions").non_nul()) \
  COL(std::optional<std::int64_t>, employee_id, db::fk("employees"))          \
  COL(std::string, intitule_poste, db::texte(150).non_nul())                  \
  COL(std::optional<std::string>, departement, db::texte(80))                 \
  COL(std::optional<std::string>, centre_cout, db::texte(80))                 \
  COL(std::optional<std::string>, categorie, db::texte(20))                   \
  COL(std::optional<std::string>, echelon, db::texte(20))                     \
  COL(std::optional<std::string>, localisation, db::texte(150))               \
  COL(std::string, type_contrat, db::texte(10).defaut("CDI"))                 \
  COL(Date, date_debut_ligne, db::date().non_nul())                           \
  COL(std::optional<Date>, date_fin_ligne, db::date())                        \
  COL(double, salaire_base_mensuel, db::flottant().non_nul().defaut(0.0))     \
  COL(double, salaire_brut_contractuel, db::flottant().defaut(0.0))           \
  COL(double, avantage_nature_mensuel, db::flottant().defaut(0.0))            \
  COL(double, indemnite_responsabilite, db::flottant().defaut(0.0))           \
  COL(std::optional<std::int64_t>, devise_id, db::fk("currencies"))           \
  COL(std::optional<double>, taux_change, db::flottant())                     \
  COL(std::string, statut_poste, db::texte(10).non_nul().defaut("occupe"))    \
  COL(std::optional<Date>, date_recrutement_prevue, db::date())               \
  COL(std::optional<std::string>, scenario_sortie, db::texte(20))             \
  COL(std::string, methode_provision, db::texte(30).non_nul().defaut("progressive"))
struct BudgetPosteLigne {
  SOLVENAR_COLONNES(BudgetPosteLigne, SOLVENAR_BUDGET_POSTE_LIGNE)
};

// The share of a position on a funder, project and budget line for one budget
// year; the shares of a position and year total 100 (checked by the pages).
#define SOLVENAR_BUDGET_ALLOCATION_LIGNE(COL)                                        \
  COL(std::int64_t, id, db::pk())                                                    \
  COL(std::int64_t, poste_ligne_id, db::fk("budget_poste_lignes").non_nul())         \
  COL(int, annee_index, db::entier().non_nul())                                      \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))          \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes"))    \
  COL(std::optional<std::int64_t>, budget_line_id, db::fk("timesheet_budget_lines")) \
  COL(double, pourcentage, db::flottant().non_nul())
struct BudgetAllocationLigne {
  SOLVENAR_COLONNES(BudgetAllocationLigne, SOLVENAR_BUDGET_ALLOCATION_LIGNE)
};

// The raise from calendar year N to N+1 for one budget year and one dimension.
// `valeur_dimension` is empty for `global`, never NULL, so that the uniqueness
// of (version, year, dimension, value) also holds for the `global` rows.
#define SOLVENAR_HYPOTHESE_AUGMENTATION(COL)                                  \
  COL(std::int64_t, id, db::pk())                                             \
  COL(std::int64_t, version_id, db::fk("budget_salarial_versions").non_nul()) \
  COL(int, annee_index, db::entier().non_nul())                               \
  COL(std::string, dimension, db::texte(20).non_nul().defaut("global"))       \
  COL(std::string, valeur_dimension, db::texte(80).non_nul().defaut(""))      \
  COL(double, taux, db::flottant().non_nul().defaut(0.0))
struct HypotheseAugmentation {
  SOLVENAR_COLONNES(HypotheseAugmentation, SOLVENAR_HYPOTHESE_AUGMENTATION)
};

// ---------------------------------------------------------------- tax and social reconciliation
inline constexpr std::array<std::string_view, 4> TYPES_DECLARATION_FISCALE{"initiale", "rectificative",
                                                                           "annulee", "finale"};
inline constexpr std::array<std::string_view, 4> MOYENS_PAIEMENT_FISCAL{"virement", "cheque", "especes",
                                                                        "autre"};
inline constexpr std::array<std::string_view, 3> DECISIONS_TRAITEMENT_TROP_PAYE{
    "report_credit", "demande_remboursement", "aucune_action"};
inline constexpr std::array<std::string_view, 3> STATUTS_JUSTIFICATION_ECART_FISCAL{"ouvert", "en_cours",
                                                                                    "resolu"};
inline constexpr std::array<std::string_view, 4> STATUTS_RECONCILIATION_PERIODE{"brouillon", "soumis",
                                                                                "rejete", "cloture"};

// The amount due of one obligation type from the pay lines of one period, summed
// in code (the amounts are encrypted): `its` the ITS withheld, `inps` and `amo`
// the employee and employer shares, `taxe_logement` and `cfe` their columns.
// Throws std::invalid_argument for another type.
double montant_du(std::string_view type_impot_cotisation, std::span<const PayrollLine> lignes_paie);
// The seven amounts of a pay line that the obligations add up.
MontantsLigneFiscale montants_fiscaux(const PayrollLine& ligne);

// Late-payment penalty settings of one obligation type.
#define SOLVENAR_PARAMETRE_PENALITE_FISCALE(COL)                            \
  COL(std::int64_t, id, db::pk())                                           \
  COL(std::string, type_impot_cotisation, db::texte(30).non_nul().unique()) \
  COL(std::optional<int>, delai_jours_echeance, db::entier())               \
  COL(std::optional<double>, taux_penalite_retard, db::flottant())          \
  COL(std::optional<std::string>, methode_penalite, db::texte(20))          \
  COL(bool, actif, db::booleen().defaut(true))
struct ParametrePenaliteFiscale {
  SOLVENAR_COLONNES(ParametrePenaliteFiscale, SOLVENAR_PARAMETRE_PENALITE_FISCALE)

  // The method, `mois` when none is set.
  std::string methode() const { return methode_penalite.value_or("mois"); }
};

// One obligation: a pay period and an obligation type. `montant_du` is always
// computed from the period's pay lines, never entered.
#define SOLVENAR_OBLIGATION_FISCALE_SOCIALE(COL)                    \
  COL(std::int64_t, id, db::pk())                                   \
  COL(std::int64_t, period_id, db::fk("payroll_periods").non_nul()) \
  COL(std::string, type_impot_cotisation, db::texte(30).non_nul())  \
  COL(std::optional<Date>, date_echeance, db::date())               \
  COL(double, montant_du, db::flottant().non_nul().defaut(0.0))     \
  COL(std::optional<Horodatage>, recalcule_le, db::horodatage())
struct ObligationFiscaleSociale {
  SOLVENAR_COLONNES(ObligationFiscaleSociale, SOLVENAR_OBLIGATION_FISCALE_SOCIALE)
};

// One filing (initial, corrective, cancellation, final); a history table.
#define SOLVENAR_DECLARATION_FISCALE(COL)                                             \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::int64_t, obligation_id, db::fk("obligations_fiscales_sociales").non_nul()) \
  COL(std::string, type_declaration, db::texte(20).non_nul().defaut("initiale"))      \
  COL(double, montant_declare, db::flottant().non_nul())                              \
  COL(Date, date_declaration, db::date().non_nul())                                   \
  COL(std::optional<std::string>, reference, db::texte(100))                          \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                        \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))                    \
  COL(std::optional<std::int64_t>, depose_par_id, db::fk("users"))                    \
  COL(Horodatage, depose_le, db::horodatage().defaut_maintenant())
struct DeclarationFiscale {
  SOLVENAR_COLONNES(DeclarationFiscale, SOLVENAR_DECLARATION_FISCALE)
};

// One payment, partial payments allowed; a history table.
#define SOLVENAR_PAIEMENT_FISCAL(COL)                                                 \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::int64_t, obligation_id, db::fk("obligations_fiscales_sociales").non_nul()) \
  COL(double, montant, db::flottant().non_nul())                                      \
  COL(Date, date_paiement, db::date().non_nul())                                      \
  COL(std::optional<std::string>, moyen_paiement, db::texte(20))                      \
  COL(std::optional<std::string>, reference_bancaire, db::texte(100))                 \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                        \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))                    \
  COL(std::optional<std::int64_t>, depose_par_id, db::fk("users"))                    \
  COL(Horodatage, depose_le, db::horodatage().defaut_maintenant())
struct PaiementFiscal {
  SOLVENAR_COLONNES(PaiementFiscal, SOLVENAR_PAIEMENT_FISCAL)
};

// A receipt of the administration; a number is unique per obligation type only
// through the pages, as two administrations may share one.
#define SOLVENAR_RECU_ADMINISTRATION(COL)                                             \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::int64_t, obligation_id, db::fk("obligations_fiscales_sociales").non_nul()) \
  COL(std::optional<std::int64_t>, paiement_id, db::fk("paiements_fiscaux"))          \
  COL(std::string, numero, db::texte(100).non_nul())                                  \
  COL(Date, date_recu, db::date().non_nul())                                          \
  COL(double, montant, db::flottant().non_nul())                                      \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                        \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))                    \
  COL(std::optional<std::int64_t>, depose_par_id, db::fk("users"))                    \
  COL(Horodatage, depose_le, db::horodatage().defaut_maintenant())
struct RecuAdministration {
  SOLVENAR_COLONNES(RecuAdministration, SOLVENAR_RECU_ADMINISTRATION)
};

// The handling of a gap between due and paid; `ecart` is frozen at the time of
// the justification. `responsable_id` is an account.
#define SOLVENAR_JUSTIFICATION_ECART_FISCAL(COL)                                      \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::int64_t, obligation_id, db::fk("obligations_fiscales_sociales").non_nul()) \
  COL(double, ecart, db::flottant().non_nul())                                        \
  COL(std::string, justification, db::texte_long().non_nul())                         \
  COL(std::optional<std::string>, action_corrective, db::texte_long())                \
  COL(std::optional<std::string>, decision_traitement, db::texte(30))                 \
  COL(std::optional<std::int64_t>, responsable_id, db::fk("users"))                   \
  COL(std::optional<Date>, date_cible, db::date())                                    \
  COL(std::string, statut, db::texte(20).non_nul().defaut("ouvert"))                  \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))                        \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500))                    \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                      \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct JustificationEcartFiscal {
  SOLVENAR_COLONNES(JustificationEcartFiscal, SOLVENAR_JUSTIFICATION_ECART_FISCAL)
};

// The approval circuit of one period's reconciliation, created at its first submission.
#define SOLVENAR_RECONCILIATION_FISCALE_PERIODE(COL)                         \
  COL(std::int64_t, id, db::pk())                                            \
  COL(std::int64_t, period_id, db::fk("payroll_periods").non_nul().unique()) \
  COL(std::string, statut, db::texte(20).non_nul().defaut("brouillon"))      \
  SOLVENAR_CYCLE_WORKFLOW(COL)                                               \
  COL(std::optional<std::int64_t>, soumis_par_id, db::fk("users"))           \
  COL(std::optional<Horodatage>, soumis_le, db::horodatage())                \
  COL(std::optional<Horodatage>, cloture_le, db::horodatage())
struct ReconciliationFiscalePeriode {
  SOLVENAR_COLONNES(ReconciliationFiscalePeriode, SOLVENAR_RECONCILIATION_FISCALE_PERIODE)
};

// One reopening of a closed reconciliation; a history table.
#define SOLVENAR_RECONCILIATION_FISCALE_REOUVERTURE(COL)                                     \
  COL(std::int64_t, id, db::pk())                                                            \
  COL(std::int64_t, reconciliation_id, db::fk("reconciliations_fiscales_periode").non_nul()) \
  COL(int, cycle_precedent, db::entier().non_nul())                                          \
  COL(std::string, motif, db::texte_long().non_nul())                                        \
  COL(std::int64_t, reouvert_par_id, db::fk("users").non_nul())                              \
  COL(Horodatage, reouvert_le, db::horodatage().non_nul().defaut_maintenant())
struct ReconciliationFiscaleReouverture {
  SOLVENAR_COLONNES(ReconciliationFiscaleReouverture, SOLVENAR_RECONCILIATION_FISCALE_REOUVERTURE)
};

}  // namespace solvenar
