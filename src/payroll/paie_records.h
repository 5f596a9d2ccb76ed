// Payroll records: the ITS and end-of-contract scales, the older family codes,
// governed tax-rule versions, pay periods, pay lines with the snapshot of what
// was applied, pay items, and free and recurring payslip lines.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace solvenar {

// ---------------------------------------------------------------- scales
// One row of a tiered scale as read: rows in ascending `ordre`, each one's lower
// bound the previous row's `seuil_max` (0 for the first), no upper bound when
// `seuil_max` is none.
struct TrancheBareme {
  double borne_inf = 0.0;
  std::optional<double> seuil_max;
  double taux = 0.0;

  // The part of `valeur` that lies inside this row (0 below it).
  double part(double valeur) const;
};

// Annual ITS scale: the monthly taxable salary is multiplied by 12 before it applies.
#define SOLVENAR_ITS_BRACKET(COL)                       \
  COL(std::int64_t, id, db::pk())                       \
  COL(int, ordre, db::entier().non_nul())               \
  COL(std::optional<double>, seuil_max, db::flottant()) \
  COL(double, taux, db::flottant().non_nul())
struct ITSBracket {
  SOLVENAR_COLONNES(ITSBracket, SOLVENAR_ITS_BRACKET)

  static std::vector<TrancheBareme> bareme(db::Session& s);
};

// End-of-contract indemnity scale over years of seniority; empty means the legal
// default scale.
#define SOLVENAR_BAREME_FIN_CONTRAT_TRANCHE(COL)        \
  COL(std::int64_t, id, db::pk())                       \
  COL(int, ordre, db::entier().non_nul())               \
  COL(std::optional<double>, seuil_max, db::flottant()) \
  COL(double, taux, db::flottant().non_nul())
struct BaremeFinContratTranche {
  SOLVENAR_COLONNES(BaremeFinContratTranche, SOLVENAR_BAREME_FIN_CONTRAT_TRANCHE)

  static std::vector<TrancheBareme> bareme(db::Session& s);
};

// The older combined family codes ("C0" .. "C10", "M0" .. "M10"); the pay no longer reads them.
#define SOLVENAR_FAMILY_REDUCTION(COL)                               \
  COL(std::string, code, db::pk_texte(10))                           \
  COL(std::optional<std::string>, description, db::texte(80))        \
  COL(double, allocation_charge_famille, db::flottant().defaut(0.0)) \
  COL(double, taux_reduction_its, db::flottant().defaut(0.0))
struct FamilyReduction {
  SOLVENAR_COLONNES(FamilyReduction, SOLVENAR_FAMILY_REDUCTION)

  struct Situation {
    std::string situation_matrimoniale;  // "Marié" or "Célibataire"
    int nombre_enfants = 0;
  };
  // Reads a family code ("C0" when none): married when it begins with "M" in any
  // case, the children being the number formed by all its digits.
  static Situation lire_code(const std::optional<std::string>& code);
};

// ---------------------------------------------------------------- governed tax rules
// One version of a fiscal rule; a history table (a change is a new version).
#define SOLVENAR_TAX_RULE_VERSION(COL)                                    \
  COL(std::int64_t, id, db::pk())                                         \
  COL(std::string, pays, db::texte(60).non_nul().defaut("Mali"))          \
  COL(std::string, type_taxe, db::texte(60).non_nul())                    \
  COL(std::string, nom, db::texte(150).non_nul())                         \
  COL(std::optional<double>, valeur, db::flottant())                      \
  COL(std::optional<Date>, date_debut, db::date())                        \
  COL(std::optional<Date>, date_fin, db::date())                          \
  COL(std::string, statut, db::texte(20).non_nul().defaut("propose"))     \
  COL(std::optional<std::string>, reference_legale, db::texte(255))       \
  COL(std::optional<std::string>, article, db::texte(100))                \
  COL(std::optional<std::string>, source, db::texte(255))                 \
  COL(bool, base_legale_promulguee, db::booleen().non_nul().defaut(true)) \
  COL(std::optional<Horodatage>, date_validation, db::horodatage())       \
  COL(std::optional<std::int64_t>, valide_par_id, db::fk("users"))        \
  COL(std::optional<std::int64_t>, second_validateur_id, db::fk("users")) \
  COL(std::optional<std::string>, commentaire, db::texte_long())          \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct TaxRuleVersion {
  SOLVENAR_COLONNES(TaxRuleVersion, SOLVENAR_TAX_RULE_VERSION)

  static constexpr std::array<std::string_view, 3> STATUTS{"propose", "valide", "en_vigueur"};

  // The version of a rule type in force at a date: `en_vigueur`, its validity
  // covering the date, the latest `date_debut` winning (none counts earliest,
  // ties to the lowest id). None: the caller uses its fallback.
  static std::optional<TaxRuleVersion> en_vigueur(db::Session& s, const std::string& type_taxe,
                                                  Date reference);
};

// ---------------------------------------------------------------- pay periods
// A monthly period covers its calendar month; a special one a single chosen day,
// so that it never collides with the month's under `uq_period`.
#define SOLVENAR_PAYROLL_PERIOD(COL)                                          \
  COL(std::int64_t, id, db::pk())                                             \
  COL(Date, date_debut, db::date().non_nul())                                 \
  COL(Date, date_fin, db::date().non_nul())                                   \
  COL(std::optional<Date>, date_paiement, db::date())                         \
  COL(std::string, statut, db::texte(20).index().defaut("brouillon"))         \
  COL(std::optional<std::int64_t>, valide_preparateur_par, db::fk("users"))   \
  COL(std::optional<Horodatage>, valide_preparateur_le, db::horodatage())     \
  COL(std::optional<std::int64_t>, valide_validateur_par, db::fk("users"))    \
  COL(std::optional<Horodatage>, valide_validateur_le, db::horodatage())      \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())              \
  COL(std::string, type_periode, db::texte(20).non_nul().defaut("mensuelle")) \
  COL(std::optional<std::string>, libelle_special, db::texte(30))             \
  COL(std::optional<std::int64_t>, prime_rule_id, db::fk("prime_rules"))
struct PayrollPeriod {
  SOLVENAR_COLONNES(PayrollPeriod, SOLVENAR_PAYROLL_PERIOD)

  static constexpr std::array<std::string_view, 2> TYPES_PERIODE{"mensuelle", "speciale"};
  static constexpr std::array<std::string_view, 4> VALEURS_LIBELLE_SPECIAL_PERIODE{"13e_mois", "bonus",
                                                                                   "prime_de_bilan", "autre"};
};

// A period's summed line amounts, one encrypted token (`totaux`, none while
// stale) counted over `nb_lignes` lines; `version` moves at each write so that a
// reader's late store cannot put back sums a write made stale. No key to the
// period: a period deleted by hand leaves a row that the line count and the
// next creation's store set right (payroll/totaux_periode).
#define SOLVENAR_TOTAUX_PERIODE(COL)                             \
  COL(std::int64_t, id, db::pk())                                \
  COL(std::int64_t, period_id, db::entier().non_nul().unique())  \
  COL(std::int64_t, nb_lignes, db::entier().non_nul().defaut(0)) \
  COL(std::optional<std::string>, totaux, db::texte_long())      \
  COL(std::int64_t, version, db::entier().non_nul().defaut(0))
struct TotauxPeriodeStockes {
  SOLVENAR_COLONNES(TotauxPeriodeStockes, SOLVENAR_TOTAUX_PERIODE)
};

// ---------------------------------------------------------------- pay lines
// One employee's payslip in one period. Amounts are encrypted: every total over
// lines is made in code.
#define SOLVENAR_PAYROLL_LINE(COL)                                                       \
  COL(std::int64_t, id, db::pk())                                                        \
  COL(std::int64_t, period_id, db::fk("payroll_periods").non_nul())                      \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())                          \
  COL(double, jours_travailles, db::flottant().defaut(0.0))                              \
  COL(double, jours_absence, db::flottant().defaut(0.0))                                 \
  COL(double, heures_supplementaires, db::flottant().defaut(0.0))                        \
  COL(FloatChiffre, prime_exceptionnelle, db::chiffre().defaut(0.0))                     \
  COL(FloatChiffre, ajustement_brut, db::chiffre().defaut(0.0))                          \
  COL(FloatChiffre, avantage_nature, db::chiffre().defaut(0.0))                          \
  COL(FloatChiffre, avance_ponctuelle, db::chiffre().defaut(0.0))                        \
  COL(double, jours_conges_pris, db::flottant().defaut(0.0))                             \
  COL(double, jours_maladie_pris, db::flottant().defaut(0.0))                            \
  COL(FloatChiffre, indemnite_maladie, db::chiffre().defaut(0.0))                        \
  COL(double, jours_preavis, db::flottant().defaut(0.0))                                 \
  COL(std::optional<double>, jours_conge_non_pris_saisi, db::flottant())                 \
  COL(std::optional<double>, anciennete_annees, db::flottant())                          \
  COL(std::optional<double>, taux_anciennete, db::flottant())                            \
  COL(FloatChiffre, prime_anciennete, db::chiffre())                                     \
  COL(FloatChiffre, sal_base_maj, db::chiffre())                                         \
  COL(FloatChiffre, sursalaire, db::chiffre().defaut(0.0))                               \
  COL(FloatChiffre, indemnite_transport, db::chiffre())                                  \
  COL(FloatChiffre, indemnite_caisse, db::chiffre())                                     \
  COL(FloatChiffre, allocation_charge_famille, db::chiffre())                            \
  COL(FloatChiffre, brut_contrat, db::chiffre())                                         \
  COL(FloatChiffre, brut_periode, db::chiffre())                                         \
  COL(FloatChiffre, base_inps_amo, db::chiffre())                                        \
  COL(FloatChiffre, salaire_brut_imposable, db::chiffre())                               \
  COL(FloatChiffre, base_tl_cfe, db::chiffre())                                          \
  COL(FloatChiffre, inps_salarial, db::chiffre())                                        \
  COL(FloatChiffre, amo_salarial, db::chiffre())                                         \
  COL(FloatChiffre, its_net, db::chiffre())                                              \
  COL(FloatChiffre, salaire_net, db::chiffre())                                          \
  COL(FloatChiffre, avance_deduite, db::chiffre())                                       \
  COL(FloatChiffre, net_a_payer, db::chiffre())                                          \
  COL(FloatChiffre, inps_patronal, db::chiffre())                                        \
  COL(FloatChiffre, amo_patronal, db::chiffre())                                         \
  COL(FloatChiffre, taxe_logement, db::chiffre())                                        \
  COL(FloatChiffre, cfe, db::chiffre())                                                  \
  COL(FloatChiffre, masse_salariale, db::chiffre())                                      \
  COL(FloatChiffre, augmentation_performance_cumul, db::chiffre().defaut(0.0))           \
  COL(FloatChiffre, augmentation_performance_annee, db::chiffre().defaut(0.0))           \
  COL(FloatChiffre, montant_exonere_its, db::chiffre())                                  \
  COL(double, jours_conges_acquis, db::flottant().defaut(0.0))                           \
  COL(double, solde_conges_apres, db::flottant().defaut(0.0))                            \
  COL(FloatChiffre, cumul_its_base_annee, db::chiffre().defaut(0.0))                     \
  COL(FloatChiffre, cumul_its_retenu_annee, db::chiffre().defaut(0.0))                   \
  COL(FloatChiffre, regularisation_its, db::chiffre().defaut(0.0))                       \
  COL(bool, est_solde_tout_compte, db::booleen().defaut(false))                          \
  COL(std::optional<std::string>, motif_fin_contrat, db::texte(40))                      \
  COL(FloatChiffre, indemnite_licenciement, db::chiffre().defaut(0.0))                   \
  COL(FloatChiffre, indemnite_services_rendus, db::chiffre().defaut(0.0))                \
  COL(FloatChiffre, indemnite_speciale_brute, db::chiffre().defaut(0.0))                 \
  COL(FloatChiffre, indemnite_precarite, db::chiffre().defaut(0.0))                      \
  COL(FloatChiffre, indemnite_conge_non_pris, db::chiffre().defaut(0.0))                 \
  COL(FloatChiffre, salaire_compensatoire_preavis, db::chiffre().defaut(0.0))            \
  COL(FloatChiffre, indemnite_depart_retraite, db::chiffre().defaut(0.0))                \
  COL(FloatChiffre, remuneration_totale_contrat_reference, db::chiffre().defaut(0.0))    \
  COL(std::optional<std::int64_t>, its_tax_rule_version_id, db::fk("tax_rule_versions")) \
  COL(std::optional<double>, anciennete_depart_annees, db::flottant())                   \
  COL(FloatChiffre, salaire_moyen_reference_utilise, db::chiffre().defaut(0.0))          \
  COL(double, jours_conge_non_pris_utilise, db::flottant().defaut(0.0))                  \
  COL(FloatChiffre, salaire_brut_courant_reference, db::chiffre().defaut(0.0))           \
  COL(FloatChiffre, cout_mensuel_total, db::chiffre().defaut(0.0))                       \
  COL(FloatChiffre, cout_cumul_annuel, db::chiffre().defaut(0.0))                        \
  COL(double, taux_pression_its, db::flottant().defaut(0.0))                             \
  COL(double, taux_reduction_its, db::flottant().defaut(0.0))                            \
  COL(FloatChiffre, plafond_retenues_saisissables, db::chiffre().defaut(0.0))            \
  COL(bool, retenues_depassent_plafond, db::booleen().defaut(false))                     \
  COL(std::optional<std::string>, situation_matrimoniale_snap, db::texte(20))            \
  COL(std::optional<int>, nombre_enfants_snap, db::entier())                             \
  COL(std::optional<std::string>, departement_snap, db::texte(80))                       \
  COL(std::optional<std::string>, categorie_snap, db::texte(20))                         \
  COL(std::optional<std::string>, type_emploi_snap, db::texte(20))                       \
  COL(std::optional<std::string>, methode_paiement_snap, db::texte(20))                  \
  COL(TexteChiffre, nom_banque_snap, db::chiffre())                                      \
  COL(nlohmann::ordered_json, parametres_appliques, db::json())
struct PayrollLine {
  SOLVENAR_COLONNES(PayrollLine, SOLVENAR_PAYROLL_LINE)

  // `its_net` / `salaire_brut_imposable`, 0 when the base is 0.
  double pression_its() const;
};

// ---------------------------------------------------------------- pay items and payslip lines
// A flag true means the amount enters that base.
#define SOLVENAR_RUBRIQUE_PAIE_CONFIG(COL)                                  \
  COL(std::int64_t, id, db::pk())                                           \
  COL(std::string, cle, db::texte(60).non_nul().unique())                   \
  COL(std::string, libelle, db::texte(150).non_nul().unique())              \
  COL(bool, deductible_inps_amo, db::booleen().non_nul().defaut(true))      \
  COL(bool, deductible_its, db::booleen().non_nul().defaut(true))           \
  COL(bool, deductible_tl_cfe, db::booleen().non_nul().defaut(true))        \
  COL(bool, systeme, db::booleen().non_nul().defaut(false))                 \
  COL(int, ordre, db::entier().defaut(0))                                   \
  COL(std::optional<std::string>, categorie, db::texte(50))                 \
  COL(std::optional<std::string>, limite_condition, db::texte(255))         \
  COL(bool, caractere_remboursement, db::booleen().non_nul().defaut(false)) \
  COL(std::optional<std::string>, justification_remboursement, db::texte_long())
struct RubriquePaieConfig {
  SOLVENAR_COLONNES(RubriquePaieConfig, SOLVENAR_RUBRIQUE_PAIE_CONFIG)

  // Key of a free item: the label lower-cased, every character other than a-z,
  // 0-9 and "_" replaced by "_", runs of "_" collapsed and those at both ends
  // removed; "rubrique" when nothing is left.
  static std::string cle_depuis_libelle(std::string_view libelle);
};

// A signed free line (negative for a deduction); without a pay item it enters no
// base and only the net to pay.
#define SOLVENAR_LIGNE_BULLETIN_LIBRE(COL)                                                     \
  COL(std::int64_t, id, db::pk())                                                              \
  COL(std::int64_t, payroll_line_id, db::fk("payroll_lines").non_nul().index())                \
  COL(std::optional<std::int64_t>, rubrique_id, db::fk("rubriques_paie_config"))               \
  COL(std::string, libelle, db::texte(150).non_nul())                                          \
  COL(FloatChiffre, montant, db::chiffre().non_nul())                                          \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())                               \
  COL(bool, inclus_dans_brut_contractuel, db::booleen().non_nul().defaut(false))               \
  COL(std::optional<std::int64_t>, ligne_recurrente_id, db::fk("lignes_bulletin_recurrentes")) \
  COL(std::optional<std::int64_t>, prime_rule_id, db::fk("prime_rules"))
struct LigneBulletinLibre {
  SOLVENAR_COLONNES(LigneBulletinLibre, SOLVENAR_LIGNE_BULLETIN_LIBRE)
};

// A line applied to every new monthly period of the employee while active.
#define SOLVENAR_LIGNE_BULLETIN_RECURRENTE(COL)                             \
  COL(std::int64_t, id, db::pk())                                           \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())             \
  COL(std::int64_t, rubrique_id, db::fk("rubriques_paie_config").non_nul()) \
  COL(std::string, libelle, db::texte(150).non_nul())                       \
  COL(FloatChiffre, montant, db::chiffre().non_nul())                       \
  COL(bool, actif, db::booleen().defaut(true))                              \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())            \
  COL(bool, inclus_dans_brut_contractuel, db::booleen().non_nul().defaut(false))
struct LigneBulletinRecurrente {
  SOLVENAR_COLONNES(LigneBulletinRecurrente, SOLVENAR_LIGNE_BULLETIN_RECURRENTE)
};

}  // namespace solvenar
