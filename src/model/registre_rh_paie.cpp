// Tables of personnel, payroll, bonuses, loans, provisions, bank files, salary
// budget, fiscal reconciliation, leave, timesheets, performance and training.
#include "model/conges_timesheet.h"
#include "model/paie.h"
#include "model/performance_formation.h"
#include "model/personnel.h"
#include "model/primes_prets.h"
#include "model/registre.h"
#include "model/virements_budget_reconciliation.h"

namespace solvenar {

// Extends the list that tables_du_modele has begun with the core tables, and runs before
// ajouter_tables_plateforme, so everything here comes between the two. The groups and the entries
// inside them go in as written; moving one changes the declaration order of the whole model.
// Nothing filters duplicates, so each table must be named once across the three places that fill
// the list. A record class left out is simply absent from it, with no error raised here.
void ajouter_tables_rh_paie(std::vector<const db::Table*>& tables) {
  // The lambda holds the caller's vector by reference and adds each group at its end. A braced
  // list lives only for the duration of the call, which is enough because the pointers are copied
  // into the vector at once. The tables they point to are not copied and must outlive the list.
  auto ajouter = [&](std::initializer_list<const db::Table*> groupe) { tables.insert(tables.end(), groupe); };
  // personnel and reference lists
  ajouter({&Department::table(), &Bank::table(), &CostCenter::table(), &Nationality::table(),
           &MobileMoneyOperator::table(), &CategoryGrade::table(), &GradeCustomColumn::table(),
           &Employee::table(), &PeriodeEmploi::table(), &EmployeeSuspension::table(),
           &EmployeeDocument::table(), &EmployeeDependentChild::table()});
  // payroll
  ajouter({&ITSBracket::table(), &BaremeFinContratTranche::table(), &FamilyReduction::table(),
           &TaxRuleVersion::table(), &PayrollPeriod::table(), &PayrollLine::table(),
           &RubriquePaieConfig::table(), &LigneBulletinLibre::table(), &LigneBulletinRecurrente::table()});
  // bonuses, loans, provisions
  ajouter({&PrimeBaseConfig::table(), &PrimeBaseRubrique::table(), &PrimeBaseChampSysteme::table(),
           &PrimeRule::table(), &PrimeRuleEligibilite::table(), &PrimeRuleExclusion::table(),
           &PrimeCalculLigne::table(), &Loan::table(), &LoanInstallment::table(), &LoanEarlyPayment::table(),
           &EmployeeProvisionMensuelle::table()});
  // bank files, salary budget, fiscal reconciliation
  ajouter({&BankFileFormat::table(), &BankFileColumn::table(), &BankFileGeneration::table(),
           &BudgetSalarialVersion::table(), &BudgetPosteLigne::table(), &BudgetAllocationLigne::table(),
           &HypotheseAugmentation::table(), &ParametrePenaliteFiscale::table(),
           &ObligationFiscaleSociale::table(), &DeclarationFiscale::table(), &PaiementFiscal::table(),
           &RecuAdministration::table(), &JustificationEcartFiscal::table(),
           &ReconciliationFiscalePeriode::table(), &ReconciliationFiscaleReouverture::table()});
  // timesheets and leave
  ajouter({&Timesheet::table(), &TimesheetRow::table(), &TimesheetEntry::table(), &LeaveType::table(),
           &LeavePolicy::table(), &Holiday::table(), &LeaveBalance::table(), &LeaveAccrual::table(),
           &LeaveRequest::table(), &LeaveApproval::table(), &LeaveDelegation::table(),
           &LeaveAttachment::table()});
  // performance and training
  ajouter({&EmployeePerformanceReview::table(), &PerformanceObjective::table(), &PerformanceCycle::table(),
           &PerformanceImportBatch::table(), &EmployeeTraining::table(), &TrainingRequest::table(),
           &TrainingApproval::table(), &TrainingFeedback::table()});
}

}  // namespace solvenar
