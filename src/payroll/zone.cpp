/*
 * Groups what the payroll zone contributes to the application into two functions, handed out
 * together by `zone_paie`. `declarer` takes no application: it appends the payroll tables to the
 * caller's list, then declares modules, loan approval and reference labels. `installer` receives
 * the application, adds the menu group and registers the routes, along with the payroll services
 * it connects to leave and employee records. Neither function returns a result, so their whole
 * effect lies in that list, the application and the registries they call.
 */
#include "payroll/zone.h"

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "core/db.h"
#include "core/http.h"
#include "core/listes_reference.h"
#include "core/valeurs_templates.h"
#include "payroll/fiche_employe_paie.h"
#include "payroll/libelles_paie.h"
#include "payroll/paie_records.h"
#include "payroll/periodes_pour_conges.h"
#include "payroll/prets.h"
#include "payroll/primes_prets_records.h"
#include "payroll/routes_dashboard.h"
#include "payroll/routes_fin_contrat.h"
#include "payroll/routes_listes_paie.h"
#include "payroll/routes_payroll.h"
#include "payroll/routes_prets.h"
#include "payroll/routes_primes.h"
#include "payroll/routes_provisions.h"
#include "payroll/routes_simulation_net.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  // The list holds addresses, not copies, so what `table()` refers to must outlive the list.
  t.insert(t.end(), {&ITSBracket::table(), &BaremeFinContratTranche::table(), &FamilyReduction::table(),
                     &TaxRuleVersion::table(), &PayrollPeriod::table(), &TotauxPeriodeStockes::table(),
                     &PayrollLine::table(), &RubriquePaieConfig::table(), &LigneBulletinLibre::table(),
                     &LigneBulletinRecurrente::table()});
  t.insert(t.end(), {&PrimeBaseConfig::table(), &PrimeBaseRubrique::table(), &PrimeBaseChampSysteme::table(),
                     &PrimeRule::table(), &PrimeRuleEligibilite::table(), &PrimeRuleExclusion::table(),
                     &PrimeCalculLigne::table(), &Loan::table(), &LoanInstallment::table(),
                     &LoanEarlyPayment::table(), &EmployeeProvisionMensuelle::table()});
  declarer_module(rangs::modules::paie, "paie", "Paie");
  declarer_module(rangs::modules::avances, "avances", "Avances / Prêts");
  declarer_module(rangs::modules::provisions, "provisions", "Provisions (retraite, congé, précarité)");
  // The fields are filled by position and are all text, so the compiler would not notice two of
  // them swapped.
  declarer_type_document_approbation(
      {"avance_pret", "loans", "demande", "En cours", "decide_le", "decide_le", "cree_par_id"});
  declarer_circuit_document(circuit_avance_pret());
  declarer_derniers_bruts_payes();
  // These labels start with "des" in lower case, which lets them fit inside a sentence.
  declarer_libelle_references("lignes_bulletin_recurrentes", "des lignes récurrentes de bulletin");
  declarer_libelle_references("lignes_bulletin_libres", "des lignes libres de bulletin");
  declarer_libelle_references("prime_base_rubriques", "des bases de primes");
  declarer_libelle_references("prime_rules", "des règles de primes");
}

void installer(App& app) {
  declarer_groupe_menu({"paie", "Paie", "dollar", 40});
  installer_libelles_paie();
  faire_connaitre_periodes_aux_conges();
  enregistrer_routes_dashboard(app);
  enregistrer_routes_payroll(app);
  enregistrer_routes_calculs_speciaux(app);
  enregistrer_routes_prets(app);
  enregistrer_routes_primes(app);
  enregistrer_routes_provisions(app);
  enregistrer_routes_simulation_net(app);
  installer_fiche_employe_paie();
  enregistrer_listes_paie(app);
}
}  // namespace

// Both functions are local to this unit, so this value is the way to reach them.
Zone zone_paie() {
  return {"payroll", declarer, installer};
}

}  // namespace solvenar
