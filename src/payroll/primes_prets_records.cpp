/*
 * Maps bonus bases, bonus rules, loans and monthly provisions to their tables and holds the
 * calculations that belong to them. A base adds up chosen parts of a pay line, a rule selects its
 * employees and gains a new version once it has been paid, a loan works out its end date and
 * balance, and a provision derives its monthly movement. Methods that write do so in the session
 * they are given and never commit, so the caller decides when the changes become permanent.
 */
#include "payroll/primes_prets_records.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

#include "core/arrondis.h"
#include "core/commun/texte.h"
#include "payroll/primes_engine.h"

namespace solvenar {

// Relations marked supprime_avec_parent have their rows deleted with the parent. The loan's early
// payments are declared without that mark.
SOLVENAR_TABLE(PrimeBaseConfig, "prime_base_configs", SOLVENAR_PRIME_BASE_CONFIG,
               db::relation("rubriques", "prime_base_rubriques", "base_id", db::supprime_avec_parent),
               db::relation("champs_systeme", "prime_base_champs_systeme", "base_id",
                            db::supprime_avec_parent))
SOLVENAR_TABLE(PrimeBaseRubrique, "prime_base_rubriques", SOLVENAR_PRIME_BASE_RUBRIQUE,
               db::contrainte_unique("uq_prime_base_rubrique", {"base_id", "rubrique_id"}))
SOLVENAR_TABLE(PrimeBaseChampSysteme, "prime_base_champs_systeme", SOLVENAR_PRIME_BASE_CHAMP_SYSTEME,
               db::contrainte_unique("uq_prime_base_champ", {"base_id", "champ"}))
SOLVENAR_TABLE(PrimeRule, "prime_rules", SOLVENAR_PRIME_RULE,
               db::relation("eligibilite", "prime_rule_eligibilites", "rule_id", db::supprime_avec_parent),
               db::relation("exclusions", "prime_rule_exclusions", "rule_id", db::supprime_avec_parent))
SOLVENAR_TABLE(PrimeRuleEligibilite, "prime_rule_eligibilites", SOLVENAR_PRIME_RULE_ELIGIBILITE)
SOLVENAR_TABLE(PrimeRuleExclusion, "prime_rule_exclusions", SOLVENAR_PRIME_RULE_EXCLUSION,
               db::contrainte_unique("uq_prime_rule_exclusion", {"rule_id", "employee_id"}))
SOLVENAR_TABLE(PrimeCalculLigne, "prime_calcul_lignes", SOLVENAR_PRIME_CALCUL_LIGNE)
SOLVENAR_TABLE(Loan, "loans", SOLVENAR_LOAN,
               db::relation("paiements_anticipes", "loan_early_payments", "loan_id"))
SOLVENAR_TABLE(LoanInstallment, "loan_installments", SOLVENAR_LOAN_INSTALLMENT,
               db::contrainte_unique("uq_loan_installment_periode", {"loan_id", "period_id"}))
SOLVENAR_TABLE(LoanEarlyPayment, "loan_early_payments", SOLVENAR_LOAN_EARLY_PAYMENT)
SOLVENAR_TABLE(EmployeeProvisionMensuelle, "employee_provisions_mensuelles",
               SOLVENAR_EMPLOYEE_PROVISION_MENSUELLE,
               db::contrainte_unique("uq_provision_emp_type_mois",
                                     {"employee_id", "type_provision", "annee", "mois"}),
               db::IndexDeclare{"ix_provisions_mensuelles_mois", {"annee", "mois"}})

using std::chrono::sys_days;

// ---------------------------------------------------------------- bonus bases
std::optional<double> PrimeBaseChampSysteme::valeur(const PayrollLine& l, std::string_view champ) {
  // No value for an unknown name keeps it distinct from a known field that holds 0.
  // enregistrer_base_prime filters its input through this list, so a field added here can also be
  // chosen for a base.
  if (champ == "sal_base_maj") return l.sal_base_maj;
  if (champ == "prime_anciennete") return l.prime_anciennete;
  if (champ == "indemnite_transport") return l.indemnite_transport;
  if (champ == "indemnite_caisse") return l.indemnite_caisse;
  if (champ == "allocation_charge_famille") return l.allocation_charge_famille;
  if (champ == "brut_contrat") return l.brut_contrat;
  if (champ == "brut_periode") return l.brut_periode;
  return std::nullopt;
}

// Adds the chosen system fields, then the free lines whose pay item belongs to the base. With
// brut_contrat at 200000 and two matching free lines of 10000 and 5000, the result is 215000. A
// stored field name that is not recognised adds 0.
double PrimeBaseConfig::valeur_sur_ligne(db::Session& s, const PayrollLine& ligne) const {
  double total = 0.0;
  for (auto& c : s.enfants<PrimeBaseChampSysteme>("base_id", id)) {
    total += PrimeBaseChampSysteme::valeur(ligne, c.champ).value_or(0.0);
  }
  std::set<std::int64_t> rubriques;
  for (auto& r : s.enfants<PrimeBaseRubrique>("base_id", id)) rubriques.insert(r.rubrique_id);
  // An id of 0 marks a line that has not been saved, so no free lines can refer to it yet.
  if (!rubriques.empty() && ligne.id != 0)
    for (auto& l : s.enfants<LigneBulletinLibre>("payroll_line_id", ligne.id))
      if (l.rubrique_id && rubriques.count(*l.rubrique_id)) total += l.montant;
  return total;
}

// ---------------------------------------------------------------- bonus rules
std::string PrimeRule::normaliser_code(std::string_view code) {
  // Rule codes go to lower case, whereas normaliser_code_base puts base codes in upper case: "
  // Mois 13 " becomes "mois_13".
  std::string r = minuscules(rogner(code));
  std::replace(r.begin(), r.end(), ' ', '_');
  return r;
}

bool PrimeRule::a_des_calculs(db::Session& s) const {
  return id != 0 && s.query<PrimeCalculLigne>().where("rule_id = ?", {id}).count() > 0;
}

std::optional<PrimeRuleEligibilite> PrimeRule::eligibilite(db::Session& s) const {
  return s.query<PrimeRuleEligibilite>().where("rule_id = ?", {id}).first();
}

std::vector<PrimeRuleExclusion> PrimeRule::exclusions(db::Session& s) const {
  return s.enfants<PrimeRuleExclusion>("rule_id", id);
}

// Edits in place while no calculation refers to the version. After that the stored row is archived
// and a successor inserted, so existing calculations keep pointing to the terms they were made
// with: version 2 becomes "archivee" and version 3 names it in rule_precedente_id. Callers must go
// on with the returned record, whose id may differ.
PrimeRule PrimeRule::enregistrer(db::Session& s, PrimeRule modifiee) {
  auto stockee = s.find<PrimeRule>(modifiee.id);
  if (!stockee) throw std::invalid_argument("Règle de prime introuvable : " + std::to_string(modifiee.id));
  // Archiving it again would put a second copy of the next version beside the active one.
  if (stockee->statut == "archivee")
    throw std::invalid_argument("Version archivée de la règle de prime : " + std::to_string(modifiee.id));
  if (!stockee->a_des_calculs(s)) {
    // The version's identity stays as it was.
    modifiee.version = stockee->version;
    modifiee.rule_precedente_id = stockee->rule_precedente_id;
    modifiee.cree_par_id = stockee->cree_par_id;
    modifiee.cree_le = stockee->cree_le;
    s.update(modifiee);
    return modifiee;
  }
  stockee->statut = "archivee";
  s.update(*stockee);
  modifiee.id = 0;
  // A successor keeps the stored code whatever was submitted, and starts as "actif" even if the
  // version it replaces was inactive.
  modifiee.code = stockee->code;
  modifiee.version = stockee->version + 1;
  modifiee.rule_precedente_id = stockee->id;
  modifiee.statut = "actif";
  modifiee.cree_le = maintenant_utc();
  s.insert(modifiee);
  return modifiee;
}

std::vector<Employee> PrimeRule::population_eligible(db::Session& s, Date aujourdhui) const {
  auto criteres = eligibilite(s);
  std::set<std::int64_t> exclus;
  for (auto& e : exclusions(s)) exclus.insert(e.employee_id);
  // An unset criterion accepts everyone. A set one needs an exact match, so an employee with no
  // value in that field is rejected.
  auto retenu = [](const std::optional<std::string>& critere, const std::optional<std::string>& valeur) {
    return !critere || (valeur && *valeur == *critere);
  };
  std::vector<Employee> r;
  // Filtered in code: a NULL flag of an older row reads as its default.
  for (auto& e : s.query<Employee>().order_by("id").all()) {
    if (!e.actif || exclus.count(e.id)) continue;
    if (criteres) {
      if (!retenu(criteres->departement, e.departement) || !retenu(criteres->categorie, e.categorie) ||
          !retenu(criteres->type_contrat, e.type_contrat) ||
          !retenu(criteres->statut_professionnel, e.statut_professionnel) ||
          !retenu(criteres->centre_cout, e.centre_cout))
        continue;
      if (criteres->anciennete_minimum_mois) {
        if (!anciennete_minimum_atteinte(e.date_embauche, *criteres->anciennete_minimum_mois, aujourdhui)) continue;
      }
    }
    r.push_back(std::move(e));
  }
  return r;
}

// ---------------------------------------------------------------- loans
Date Loan::date_fin() const {
  using namespace std::chrono;
  // Counts months from zero and adds the whole duration. A first instalment on 15 November 2024
  // over 3 months gives 10 + 3 = 13, hence one year on and month 2: the result is 28 February
  // 2025, the last day of that month.
  long long index = static_cast<long long>(unsigned(date_premiere_echeance.month())) - 1 + duree_mois;
  // Rounds down for negative values too, where plain division would round towards zero. An index
  // of -1 gives year -1 and month 12; without this, the month would come out as 0.
  long long annees = index >= 0 ? index / 12 : -((-index + 11) / 12);
  long long mois = index - annees * 12 + 1;
  auto dernier =
      year(int(date_premiere_echeance.year()) + static_cast<int>(annees)) / month(unsigned(mois)) / last;
  return year_month_day(dernier);
}

// Only the end of the period counts, so an instalment first due on the 20th is deducted in a
// period ending on the 31st. There is no upper limit here: deduction goes on while the status
// stays STATUT_EN_COURS.
bool Loan::deduit_sur_periode(Date /*debut*/, Date fin) const {
  return statut == STATUT_EN_COURS && sys_days(date_premiere_echeance) <= sys_days(fin);
}

std::vector<LoanInstallment> Loan::echeances(db::Session& s) const {
  return s.enfants<LoanInstallment>("loan_id", id);
}

std::vector<LoanEarlyPayment> Loan::paiements_anticipes(db::Session& s) const {
  return s.enfants<LoanEarlyPayment>("loan_id", id);
}

// Takes lists that are already loaded, which spares a caller the two reads of the other overload.
// Rounding happens once, at the end, and the result is negative if more was repaid than lent.
double Loan::solde_restant(const std::vector<LoanInstallment>& echeances,
                           const std::vector<LoanEarlyPayment>& paiements) const {
  double solde = montant;
  for (auto& e : echeances) solde -= e.montant_deduit;
  for (auto& p : paiements) solde -= p.montant;
  return arrondi_2(solde);
}

double Loan::solde_restant(db::Session& s) const {
  return solde_restant(echeances(s), paiements_anticipes(s));
}

// ---------------------------------------------------------------- provisions
EmployeeProvisionMensuelle EmployeeProvisionMensuelle::enregistrer(db::Session& s,
                                                                   EmployeeProvisionMensuelle v) {
  auto du_mois = [&](int annee, int mois) {
    return s.query<EmployeeProvisionMensuelle>()
        .where("employee_id = ? AND type_provision = ? AND annee = ? AND mois = ?",
               {v.employee_id, v.type_provision, annee, mois})
        .first();
  };
  // January looks back to December of the year before. Without a previous row the whole total
  // counts as the month's movement; with 120000 before and 150000 now, the movement is 30000.
  auto precedent = v.mois == 1 ? du_mois(v.annee - 1, 12) : du_mois(v.annee, v.mois - 1);
  v.mouvement_du_mois = v.montant_cumule - (precedent ? precedent->montant_cumule : 0.0);
  v.calcule_le = maintenant_utc();
  // Saving a month again updates its row, as the unique constraint allows one per employee, type
  // and month. The id passed in is ignored, and the following month's stored movement is not
  // recalculated.
  if (auto existant = du_mois(v.annee, v.mois)) {
    v.id = existant->id;
    s.update(v);
  } else {
    v.id = 0;
    s.insert(v);
  }
  return v;
}

}  // namespace solvenar
