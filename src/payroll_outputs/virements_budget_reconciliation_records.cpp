/*
 * Ties the record structs to their database tables and works out what a period owes for an
 * obligation type. Each table entry pairs a struct with the column macro that also declares its
 * fields, so both draw on one list; relations and constraints, which that list doesn't hold, are
 * added here. The amount due is reached in two steps: each pay line is reduced to its seven fiscal
 * amounts, then the overload working on those amounts does the sum.
 */
#include "payroll_outputs/virements_budget_reconciliation_records.h"

#include <stdexcept>

namespace solvenar {

// Relations name their table, key and sort columns as plain strings, so a column renamed in the
// header must be renamed here too. Format columns use the same order as `ecrire_fichier_virement`,
// position then id. The obligation histories sort by date then id, both descending: the newest
// comes first, and the id settles entries of the same date. An obligation is unique per period and
// type.
SOLVENAR_TABLE(BankFileFormat, "bank_file_formats", SOLVENAR_BANK_FILE_FORMAT,
               db::relation("colonnes", "bank_file_columns", "format_id", db::supprime_avec_parent,
                            "ordre, id"))
SOLVENAR_TABLE(BankFileColumn, "bank_file_columns", SOLVENAR_BANK_FILE_COLUMN)
SOLVENAR_TABLE(BankFileGeneration, "bank_file_generations", SOLVENAR_BANK_FILE_GENERATION)
SOLVENAR_TABLE(BudgetSalarialVersion, "budget_salarial_versions", SOLVENAR_BUDGET_SALARIAL_VERSION,
               db::relation("postes_lignes", "budget_poste_lignes", "version_id"),
               db::relation("hypotheses_augmentation", "budget_hypotheses_augmentation", "version_id"))
SOLVENAR_TABLE(BudgetPosteLigne, "budget_poste_lignes", SOLVENAR_BUDGET_POSTE_LIGNE,
               db::relation("allocations", "budget_allocation_lignes", "poste_ligne_id"))
SOLVENAR_TABLE(BudgetAllocationLigne, "budget_allocation_lignes", SOLVENAR_BUDGET_ALLOCATION_LIGNE)
SOLVENAR_TABLE(HypotheseAugmentation, "budget_hypotheses_augmentation", SOLVENAR_HYPOTHESE_AUGMENTATION,
               db::contrainte_unique("uq_hypothese_version_annee_dimension_valeur",
                                     {"version_id", "annee_index", "dimension", "valeur_dimension"}),
               // Every `global` row holds the same empty value, so two of them for
               // one version and year collide on the uniqueness above.
               db::contrainte_check("ck_hypothese_global_sans_valeur",
                                    "dimension <> 'global' OR valeur_dimension = ''"))
SOLVENAR_TABLE(ParametrePenaliteFiscale, "parametres_penalite_fiscale", SOLVENAR_PARAMETRE_PENALITE_FISCALE)
SOLVENAR_TABLE(ObligationFiscaleSociale, "obligations_fiscales_sociales", SOLVENAR_OBLIGATION_FISCALE_SOCIALE,
               db::contrainte_unique("uq_obligation_periode_type", {"period_id", "type_impot_cotisation"}),
               db::relation("declarations", "declarations_fiscales", "obligation_id", false,
                            "date_declaration DESC, id DESC"),
               db::relation("paiements", "paiements_fiscaux", "obligation_id", false,
                            "date_paiement DESC, id DESC"),
               db::relation("recus", "recus_administration", "obligation_id", false,
                            "date_recu DESC, id DESC"),
               db::relation("justifications_ecart", "justifications_ecart_fiscal", "obligation_id", false,
                            "cree_le DESC, id DESC"))
SOLVENAR_TABLE(DeclarationFiscale, "declarations_fiscales", SOLVENAR_DECLARATION_FISCALE)
SOLVENAR_TABLE(PaiementFiscal, "paiements_fiscaux", SOLVENAR_PAIEMENT_FISCAL)
SOLVENAR_TABLE(RecuAdministration, "recus_administration", SOLVENAR_RECU_ADMINISTRATION)
SOLVENAR_TABLE(JustificationEcartFiscal, "justifications_ecart_fiscal", SOLVENAR_JUSTIFICATION_ECART_FISCAL)
SOLVENAR_TABLE(ReconciliationFiscalePeriode, "reconciliations_fiscales_periode",
               SOLVENAR_RECONCILIATION_FISCALE_PERIODE,
               db::relation("reouvertures", "reconciliations_fiscales_reouvertures", "reconciliation_id",
                            false, "reouvert_le DESC, id DESC"))
SOLVENAR_TABLE(ReconciliationFiscaleReouverture, "reconciliations_fiscales_reouvertures",
               SOLVENAR_RECONCILIATION_FISCALE_REOUVERTURE)

MontantsLigneFiscale montants_fiscaux(const PayrollLine& l) {
  // The values are matched to the fields of MontantsLigneFiscale by position, so this order must
  // follow that struct's; two swapped amounts of the same type would still compile and feed the
  // wrong obligation.
  return {l.its_net, l.inps_salarial, l.inps_patronal, l.amo_salarial, l.amo_patronal, l.taxe_logement, l.cfe};
}

// Expects the lines of one period, as it doesn't filter them. The span over the reduced amounts
// selects the other overload, so this is no recursion, and no lines means an empty span is passed
// on.
double montant_du(std::string_view type, std::span<const PayrollLine> lignes) {
  std::vector<MontantsLigneFiscale> montants;
  montants.reserve(lignes.size());
  for (auto& l : lignes) montants.push_back(montants_fiscaux(l));
  return montant_du(type, std::span<const MontantsLigneFiscale>(montants));
}

}  // namespace solvenar
