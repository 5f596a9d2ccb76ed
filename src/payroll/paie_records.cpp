/*
 * Declares the payroll tables and holds the record logic that goes beyond plain columns. Scales
 * are read as ordered rows whose lower bounds are derived from the row before, and a tax rule is
 * chosen by status and validity dates. The other methods derive a value from a code, a label or a
 * pay line's own amounts. The queries here only read, through the caller's session.
 */
#include "payroll/paie_records.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/commun/texte.h"

namespace solvenar {

// Column lists come from the macros in the header; constraints, relations and extra indexes are
// declared here. `uq_line_period_emp` allows an employee one line per period.
SOLVENAR_TABLE(ITSBracket, "its_brackets", SOLVENAR_ITS_BRACKET)
SOLVENAR_TABLE(BaremeFinContratTranche, "bareme_fin_contrat_tranches", SOLVENAR_BAREME_FIN_CONTRAT_TRANCHE)
SOLVENAR_TABLE(FamilyReduction, "family_reduction", SOLVENAR_FAMILY_REDUCTION)
SOLVENAR_TABLE(TaxRuleVersion, "tax_rule_versions", SOLVENAR_TAX_RULE_VERSION)
SOLVENAR_TABLE(PayrollPeriod, "payroll_periods", SOLVENAR_PAYROLL_PERIOD,
               db::contrainte_unique("uq_period", {"date_debut", "date_fin"}))
SOLVENAR_TABLE(TotauxPeriodeStockes, "payroll_period_totaux", SOLVENAR_TOTAUX_PERIODE)
SOLVENAR_TABLE(PayrollLine, "payroll_lines", SOLVENAR_PAYROLL_LINE,
               db::contrainte_unique("uq_line_period_emp", {"period_id", "employee_id"}),
               db::relation("lignes_libres", "lignes_bulletin_libres", "payroll_line_id"),
               // A period's line count and last line id (what the kept sums are checked
               // against) read from the index alone: the lines themselves are wide.
               db::IndexDeclare{"ix_payroll_lines_period_id_id", {"period_id", "id"}})
SOLVENAR_TABLE(RubriquePaieConfig, "rubriques_paie_config", SOLVENAR_RUBRIQUE_PAIE_CONFIG)
SOLVENAR_TABLE(LigneBulletinLibre, "lignes_bulletin_libres", SOLVENAR_LIGNE_BULLETIN_LIBRE)
SOLVENAR_TABLE(LigneBulletinRecurrente, "lignes_bulletin_recurrentes", SOLVENAR_LIGNE_BULLETIN_RECURRENTE,
               db::relation("lignes_generees", "lignes_bulletin_libres", "ligne_recurrente_id"))

// ---------------------------------------------------------------- scales
double TrancheBareme::part(double valeur) const {
  // For a row from 1000 to 3000, a value of 4000 gives 2000, 1800 gives 800 and 500 gives 0.
  // Summing each part times its rate therefore taxes progressively.
  double haut = seuil_max ? std::min(valeur, *seuil_max) : valeur;
  return std::max(0.0, haut - borne_inf);
}

namespace {
template <class Ligne>
std::vector<TrancheBareme> lire_bareme(db::Session& s) {
  std::vector<TrancheBareme> r;
  double borne = 0.0;
  // The id settles equal `ordre` values, so the derived bounds do not depend on the order the
  // database returns rows in.
  for (auto& l : s.query<Ligne>().order_by("ordre, id").all()) {
    r.push_back({borne, l.seuil_max, l.taux});
    // A bound missing before the last row leaves nothing above it.
    borne = l.seuil_max.value_or(std::numeric_limits<double>::infinity());
  }
  return r;
}
}  // namespace

std::vector<TrancheBareme> ITSBracket::bareme(db::Session& s) {
  return lire_bareme<ITSBracket>(s);
}
std::vector<TrancheBareme> BaremeFinContratTranche::bareme(db::Session& s) {
  return lire_bareme<BaremeFinContratTranche>(s);
}

FamilyReduction::Situation FamilyReduction::lire_code(const std::optional<std::string>& code) {
  // Only a missing code becomes "C0"; an empty one stays empty and still reads as single without
  // children. "M3" reads as married with 3.
  std::string c = rogner(code.value_or("C0"));
  Situation r;
  r.situation_matrimoniale = (!c.empty() && (c[0] == 'M' || c[0] == 'm')) ? "Marié" : "Célibataire";
  // Held in a wider type and capped at the int maximum after each digit, so a long run of digits
  // cannot overflow here or in the cast below.
  long long n = 0;
  for (char x : c)
    if (x >= '0' && x <= '9') n = std::min<long long>(n * 10 + (x - '0'), std::numeric_limits<int>::max());
  r.nombre_enfants = static_cast<int>(n);
  return r;
}

// ---------------------------------------------------------------- tax rules
std::optional<TaxRuleVersion> TaxRuleVersion::en_vigueur(db::Session& s, const std::string& type_taxe,
                                                         Date reference) {
  using std::chrono::sys_days;
  std::optional<TaxRuleVersion> retenue;
  for (auto& v : s.query<TaxRuleVersion>()
                     .where("type_taxe = ? AND statut = 'en_vigueur'", {type_taxe})
                     .order_by("id")
                     .all()) {
    // Both ends are inclusive, and a missing date leaves that side open.
    if (v.date_debut && sys_days(*v.date_debut) > sys_days(reference)) continue;
    if (v.date_fin && sys_days(*v.date_fin) < sys_days(reference)) continue;
    // Strictly later wins, so equal starts keep the lowest id.
    bool plus_recente =
        !retenue ||
        (v.date_debut && (!retenue->date_debut || sys_days(*v.date_debut) > sys_days(*retenue->date_debut)));
    // Among versions covering an April reference, one starting in March replaces one starting in
    // January, and either replaces one without a start.
    if (plus_recente) retenue = v;
  }
  return retenue;
}

// ---------------------------------------------------------------- pay lines and items
double PayrollLine::pression_its() const {
  double base = salaire_brut_imposable;
  // Tests for exactly 0 to avoid the division; 50 of tax on a base of 500 gives 0.1.
  return base == 0.0 ? 0.0 : its_net / base;
}

std::string RubriquePaieConfig::cle_depuis_libelle(std::string_view libelle) {
  std::string r = cle_de_libelle(libelle);
  // Different labels can give the same key, this fallback included, while `cle` is unique in the
  // table; the caller has to deal with a clash before inserting.
  return r.empty() ? "rubrique" : r;
}

}  // namespace solvenar
