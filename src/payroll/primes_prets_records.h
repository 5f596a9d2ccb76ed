// Bonus rules with their calculation bases, eligibility criteria, exclusions and
// the audit line of every bonus computed; loans and salary advances with their
// instalments and early repayments; the monthly provision ledger.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/cycle_approbation.h"
#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"

namespace solvenar {

struct PrimeRuleEligibilite;
struct PrimeRuleExclusion;
struct LoanInstallment;
struct LoanEarlyPayment;

// ---------------------------------------------------------------- bonus bases
// A named calculation base made of pay-line fields and pay items; without any
// component it is worth 0.
#define SOLVENAR_PRIME_BASE_CONFIG(COL)                    \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(40).non_nul().unique()) \
  COL(std::string, libelle, db::texte(150).non_nul())
struct PrimeBaseConfig {
  SOLVENAR_COLONNES(PrimeBaseConfig, SOLVENAR_PRIME_BASE_CONFIG)

  // The base on one pay line: its fields on that line plus the free lines of its
  // pay items (summed in code, the amounts being encrypted).
  double valeur_sur_ligne(db::Session& s, const PayrollLine& ligne) const;
};

#define SOLVENAR_PRIME_BASE_RUBRIQUE(COL)                            \
  COL(std::int64_t, id, db::pk())                                    \
  COL(std::int64_t, base_id, db::fk("prime_base_configs").non_nul()) \
  COL(std::int64_t, rubrique_id, db::fk("rubriques_paie_config").non_nul())
struct PrimeBaseRubrique {
  SOLVENAR_COLONNES(PrimeBaseRubrique, SOLVENAR_PRIME_BASE_RUBRIQUE)
};

// A pay-line field entering a base, one of `CHAMPS_SYSTEME_BASE_PRIME`.
#define SOLVENAR_PRIME_BASE_CHAMP_SYSTEME(COL)                       \
  COL(std::int64_t, id, db::pk())                                    \
  COL(std::int64_t, base_id, db::fk("prime_base_configs").non_nul()) \
  COL(std::string, champ, db::texte(30).non_nul())
struct PrimeBaseChampSysteme {
  SOLVENAR_COLONNES(PrimeBaseChampSysteme, SOLVENAR_PRIME_BASE_CHAMP_SYSTEME)

  static constexpr std::array<std::string_view, 7> CHAMPS_SYSTEME_BASE_PRIME{
      "sal_base_maj",     "prime_anciennete",          "indemnite_transport",
      "indemnite_caisse", "allocation_charge_famille", "brut_contrat",
      "brut_periode"};
  // The field's value on a pay line; none for a name outside the list.
  static std::optional<double> valeur(const PayrollLine& ligne, std::string_view champ);
};

// ---------------------------------------------------------------- bonus rules
// One version of a bonus rule. A version with a calculation line is never
// changed in place: saving it archives it and creates the next version.
#define SOLVENAR_PRIME_RULE(COL)                                                                  \
  COL(std::int64_t, id, db::pk())                                                                 \
  COL(std::string, code, db::texte(40).non_nul())                                                 \
  COL(int, version, db::entier().non_nul().defaut(1))                                             \
  COL(std::string, libelle, db::texte(150).non_nul())                                             \
  COL(std::optional<std::string>, description, db::texte_long())                                  \
  COL(std::string, type_prime, db::texte(40).non_nul())                                           \
  COL(std::string, frequence, db::texte(20).non_nul().defaut("annuelle"))                         \
  COL(std::string, methode_calcul, db::texte(20).non_nul().defaut("instantanee"))                 \
  COL(std::optional<std::int64_t>, base_id, db::fk("prime_base_configs"))                         \
  COL(std::optional<int>, mois_reference, db::entier())                                           \
  COL(std::optional<double>, taux, db::flottant())                                                \
  COL(std::optional<Decimal>, montant_fixe, db::montant())                                        \
  COL(std::optional<Decimal>, plancher, db::montant())                                            \
  COL(std::optional<Decimal>, plafond, db::montant())                                             \
  COL(std::string, regle_prorata, db::texte(20).non_nul().defaut("aucun"))                        \
  COL(std::string, traitement_sortie, db::texte(30).non_nul().defaut("droits_acquis_uniquement")) \
  COL(std::string, mode_bulletin, db::texte(10).non_nul().defaut("separe"))                       \
  COL(std::optional<std::int64_t>, rubrique_id, db::fk("rubriques_paie_config"))                  \
  COL(bool, provision_mensuelle, db::booleen().non_nul().defaut(false))                           \
  COL(std::string, statut, db::texte(20).non_nul().index().defaut("actif"))                       \
  COL(std::optional<std::int64_t>, rule_precedente_id, db::fk("prime_rules"))                     \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                                  \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct PrimeRule {
  SOLVENAR_COLONNES(PrimeRule, SOLVENAR_PRIME_RULE)

  static constexpr std::array<std::string_view, 16> TYPES_PRIME_SUGGERES{
      "13e_mois",          "prime_fin_annee",      "prime_bilan",
      "prime_performance", "bonus_objectifs",      "prime_collective",
      "prime_production",  "prime_commerciale",    "prime_interessement",
      "prime_anciennete",  "prime_exceptionnelle", "gratification",
      "prime_fete",        "prime_vacances",       "bonus_retention",
      "personnalisee"};
  static constexpr std::array<std::string_view, 2> METHODES_CALCUL_PRIME{"instantanee", "cumul_annuel"};
  static constexpr std::array<std::string_view, 5> REGLES_PRORATA_PRIME{
      "aucun", "jours_calendaires", "jours_travailles", "mois", "periode_paie"};
  static constexpr std::array<std::string_view, 5> TRAITEMENTS_SORTIE_PRIME{
      "droits_acquis_uniquement", "solde_tout_compte", "conserver_jusqu_au_paiement_normal",
      "annuler_avant_date", "soumis_validation_rh"};
  static constexpr std::array<std::string_view, 2> MODES_BULLETIN_PRIME{"separe", "fusionne"};

  // Trimmed, lower case, spaces replaced by underscores.
  static std::string normaliser_code(std::string_view code);

  bool a_des_calculs(db::Session& s) const;
  std::optional<PrimeRuleEligibilite> eligibilite(db::Session& s) const;
  std::vector<PrimeRuleExclusion> exclusions(db::Session& s) const;

  // Saves the edited values of the version `modifiee.id`: in place while that
  // version has no calculation line; otherwise the stored version is archived and
  // a new one is added (same code, next version number, pointing to it, `actif`).
  // Returns the row that holds the values. An archived version is refused
  // (std::invalid_argument): it is never edited.
  static PrimeRule enregistrer(db::Session& s, PrimeRule modifiee);

  // Active employees matching every criterion set (exact text), minus the named
  // exclusions, and hired at least `anciennete_minimum_mois` × 30 days before
  // `aujourdhui` when that minimum is set.
  std::vector<Employee> population_eligible(db::Session& s, Date aujourdhui) const;
};

// The eligibility criteria of one rule version; a criterion left empty does not restrict.
#define SOLVENAR_PRIME_RULE_ELIGIBILITE(COL)                           \
  COL(std::int64_t, id, db::pk())                                      \
  COL(std::int64_t, rule_id, db::fk("prime_rules").non_nul().unique()) \
  COL(std::optional<std::string>, departement, db::texte(80))          \
  COL(std::optional<std::string>, categorie, db::texte(20))            \
  COL(std::optional<std::string>, type_contrat, db::texte(10))         \
  COL(std::optional<std::string>, statut_professionnel, db::texte(30)) \
  COL(std::optional<std::string>, centre_cout, db::texte(80))          \
  COL(std::optional<int>, anciennete_minimum_mois, db::entier())
struct PrimeRuleEligibilite {
  SOLVENAR_COLONNES(PrimeRuleEligibilite, SOLVENAR_PRIME_RULE_ELIGIBILITE)
};

#define SOLVENAR_PRIME_RULE_EXCLUSION(COL)                      \
  COL(std::int64_t, id, db::pk())                               \
  COL(std::int64_t, rule_id, db::fk("prime_rules").non_nul())   \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul()) \
  COL(std::optional<std::string>, motif, db::texte(255))
struct PrimeRuleExclusion {
  SOLVENAR_COLONNES(PrimeRuleExclusion, SOLVENAR_PRIME_RULE_EXCLUSION)
};

// The audit line of one bonus computed; `montant_calcule` is kept for good and a
// correction goes into `montant_final`. `mois_utilises`: JSON object of the base
// per month used ("2026-03").
#define SOLVENAR_PRIME_CALCUL_LIGNE(COL)                                        \
  COL(std::int64_t, id, db::pk())                                               \
  COL(std::int64_t, rule_id, db::fk("prime_rules").non_nul())                   \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())                 \
  COL(std::optional<std::int64_t>, period_id, db::fk("payroll_periods"))        \
  COL(std::optional<std::int64_t>, payroll_line_id, db::fk("payroll_lines").index()) \
  COL(std::optional<double>, base_retenue, db::flottant())                      \
  COL(std::optional<std::string>, mois_utilises, db::texte_long())              \
  COL(std::optional<double>, taux_applique, db::flottant())                     \
  COL(std::optional<double>, prorata_applique, db::flottant())                  \
  COL(FloatChiffre, montant_calcule, db::chiffre().non_nul())                   \
  COL(FloatChiffre, montant_final, db::chiffre())                               \
  COL(std::optional<std::string>, justification_modification, db::texte_long()) \
  COL(std::optional<std::int64_t>, prepare_par_id, db::fk("users"))             \
  COL(Horodatage, calcule_le, db::horodatage().defaut_maintenant())
struct PrimeCalculLigne {
  SOLVENAR_COLONNES(PrimeCalculLigne, SOLVENAR_PRIME_CALCUL_LIGNE)
};

// ---------------------------------------------------------------- loans and advances
// A loan or salary advance repaid by monthly deductions; an approval-routed
// document (`avance_pret`) when requested from the self-service pages.
#define SOLVENAR_LOAN(COL)                                           \
  COL(std::int64_t, id, db::pk())                                    \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())      \
  COL(std::string, type_pret, db::texte(20).defaut("Avance"))        \
  COL(FloatChiffre, montant, db::chiffre().non_nul())                \
  COL(Date, date_octroi, db::date().non_nul())                       \
  COL(Date, date_premiere_echeance, db::date().non_nul())            \
  COL(int, duree_mois, db::entier().non_nul())                       \
  COL(FloatChiffre, mensualite, db::chiffre().non_nul())             \
  COL(std::string, statut, db::texte(20).index().defaut("En cours")) \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))     \
  COL(std::optional<std::string>, motif, db::texte_long())           \
  SOLVENAR_CYCLE_WORKFLOW(COL)                                       \
  SOLVENAR_DATES_DECISION(COL)
struct Loan {
  SOLVENAR_COLONNES(Loan, SOLVENAR_LOAN)

  static constexpr std::string_view STATUT_DEMANDE = "demande";
  static constexpr std::string_view STATUT_EN_COURS = "En cours";
  static constexpr std::string_view STATUT_SOLDE = "Solde";
  static constexpr std::string_view STATUT_REJETE = "rejete";

  // End of the deduction window: the last day of the month `duree_mois` months
  // after the first instalment's month (one month past the last instalment).
  Date date_fin() const;
  // A running loan is deducted in every period from its first instalment's on,
  // also past the schedule end: what is left is still owed (the caller leaves
  // out a loan repaid to 0.5 FCFA or less, and one already deducted in the period).
  bool deduit_sur_periode(Date debut, Date fin) const;

  std::vector<LoanInstallment> echeances(db::Session& s) const;
  std::vector<LoanEarlyPayment> paiements_anticipes(db::Session& s) const;
  // `montant` minus instalments and early repayments, to 2 decimals; never stored.
  double solde_restant(const std::vector<LoanInstallment>& echeances,
                       const std::vector<LoanEarlyPayment>& paiements) const;
  double solde_restant(db::Session& s) const;
};

// One instalment deducted on a closed pay period.
#define SOLVENAR_LOAN_INSTALLMENT(COL)                              \
  COL(std::int64_t, id, db::pk())                                   \
  COL(std::int64_t, loan_id, db::fk("loans").non_nul())             \
  COL(std::int64_t, period_id, db::fk("payroll_periods").non_nul()) \
  COL(FloatChiffre, montant_deduit, db::chiffre().non_nul())
struct LoanInstallment {
  SOLVENAR_COLONNES(LoanInstallment, SOLVENAR_LOAN_INSTALLMENT)
};

#define SOLVENAR_LOAN_EARLY_PAYMENT(COL)                          \
  COL(std::int64_t, id, db::pk())                                 \
  COL(std::int64_t, loan_id, db::fk("loans").non_nul())           \
  COL(Date, date_paiement, db::date().non_nul())                  \
  COL(FloatChiffre, montant, db::chiffre().non_nul())             \
  COL(std::optional<std::string>, note, db::texte(255))           \
  COL(std::optional<std::int64_t>, saisi_par_id, db::fk("users")) \
  COL(Horodatage, date_saisie, db::horodatage().defaut_maintenant())
struct LoanEarlyPayment {
  SOLVENAR_COLONNES(LoanEarlyPayment, SOLVENAR_LOAN_EARLY_PAYMENT)
};

// ---------------------------------------------------------------- monthly provisions
// The provision stock of an employee, type (`retraite`, `conge`, `precarite`) and month.
#define SOLVENAR_EMPLOYEE_PROVISION_MENSUELLE(COL)                       \
  COL(std::int64_t, id, db::pk())                                        \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())          \
  COL(std::string, type_provision, db::texte(20).non_nul())              \
  COL(int, annee, db::entier().non_nul())                                \
  COL(int, mois, db::entier().non_nul())                                 \
  COL(double, montant_cumule, db::flottant().non_nul().defaut(0.0))      \
  COL(double, mouvement_du_mois, db::flottant().non_nul().defaut(0.0))   \
  COL(std::optional<double>, base_calcul, db::flottant())                \
  COL(std::optional<double>, anciennete_annees, db::flottant())          \
  COL(std::optional<std::int64_t>, period_id, db::fk("payroll_periods")) \
  COL(Horodatage, calcule_le, db::horodatage().defaut_maintenant())
struct EmployeeProvisionMensuelle {
  SOLVENAR_COLONNES(EmployeeProvisionMensuelle, SOLVENAR_EMPLOYEE_PROVISION_MENSUELLE)

  // Writes the month's row, in place when the month was already written; the
  // movement is this stock minus the stored stock of the month before (December
  // of the previous year for January), or the whole stock without one.
  static EmployeeProvisionMensuelle enregistrer(db::Session& s, EmployeeProvisionMensuelle valeurs);
};

}  // namespace solvenar
