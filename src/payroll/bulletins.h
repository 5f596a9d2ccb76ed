// The payslips' inputs, assembled from the records: what a payslip prints besides its pay line
// (free lines, photo, allowances of the category, ITS status of the configurable items, currency
// and conversions, year-to-date totals, the organisation's header) and the figures worked out from
// the line. The pages choose the payslips and send the files; the document only draws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/pdf_entete.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll/pdf_bulletin.h"

namespace solvenar {

// ---- what a payslip reads besides its pay line

// The employee's photo from the uploads, none without one or when the file is missing.
std::optional<std::string> _photo_bytes(const Employee& employee);
// (currency label, conversions) for a period: the main currency's symbol (else its code, else
// "FCFA"); each conversion currency with its rate of the period's end month or the latest earlier.
std::pair<std::string, std::vector<pdf::bulletin::Conversion>> _devise_et_conversions_bulletin(
    db::Session& s, const PayrollPeriod& periode, const Organisation* organisation);
// (special allowance 1982, solidarity allowance 1991) of the employee's current category.
std::pair<double, double> _indemnites_historiques_categorie(db::Session& s, const Employee& employee);
// "allocation_charge_famille" and "prime_exceptionnelle": true when exempt from ITS.
std::map<std::string, bool, std::less<>> _statuts_deductibilite_its_configurables(db::Session& s);
// "brut", "its", "net" over the employee's lines of periods ending in the year of this period's
// end, up to it.
pdf::bulletin::Montants _cumuls_annuels(db::Session& s, std::int64_t employee_id,
                                        const PayrollPeriod& period);

// ---- the figures worked out from the line

// The settings a payslip's figures depend on.
struct ReglagesBulletin {
  std::optional<pdf::bulletin::Montants> rates;  // the settings map; only the leave thresholds are read
  // "allocation_charge_famille", "prime_exceptionnelle": true when exempt from ITS; one missing
  // takes its default (the allowance exempt, the bonus subject).
  std::optional<std::map<std::string, bool, std::less<>>> statuts_deductibilite_its;
};

// Hours worked, totals, employer cost (the month's total cost, else the payroll mass of lines
// older than it), ITS status of the two configurable items, leave thresholds (the legal ones
// where the settings have none).
pdf::bulletin::ChiffresBulletin chiffres_bulletin(const PayrollPeriod& periode, const PayrollLine& ligne,
                                                  const ReglagesBulletin& reglages);

// ---- the payslips of one request

// What every payslip of one request shares, read once.
struct ContexteBulletins {
  ReglagesBulletin reglages;
  ParametresPdf org;
  std::map<std::int64_t, bool> rubrique_soumise_its;  // by pay item
  std::vector<CategoryGrade> grilles;
  std::map<std::int64_t, std::pair<std::string, std::vector<pdf::bulletin::Conversion>>>
      devises;                // by period, every period of the request
  bool logo_lisible = false;  // decoded once for all the payslips of the request
};

// The payslip of one line, built.
std::string bulletin_seul(db::Session& s, const PayrollPeriod& p, const Employee& e, const PayrollLine& l);

// The payslips of one request (a period's ZIP or mailing, the archive): the lines with their
// periods, employees, free lines and year-to-date totals, read together. Each payslip's inputs are
// assembled when asked, its photo read then.
class LotBulletins {
 public:
  // Every line of the period, in matricule order.
  static LotBulletins de_periode(db::Session& s, const PayrollPeriod& p);
  // The lines given, in their order, each of one of `periodes`; the year-to-date totals over
  // `employe` only when given.
  static LotBulletins des_lignes(db::Session& s, std::map<std::int64_t, PayrollPeriod> periodes,
                                 std::vector<PayrollLine> lignes, std::optional<std::int64_t> employe);

  std::size_t taille() const { return lignes_.size(); }
  const PayrollLine& ligne(std::size_t i) const { return lignes_[i]; }
  const Employee& employe(std::size_t i) const;
  const PayrollPeriod& periode(std::size_t i) const;
  const std::string& organisation_nom() const { return contexte_.org.nom; }

  // The inputs and the built payslip of line i; neither reads the database, so several threads
  // may build the lot's payslips at once (the PDF layer serves any thread).
  pdf::bulletin::EntreesBulletin entrees(std::size_t i) const;
  std::string construire(std::size_t i) const;

 private:
  explicit LotBulletins(std::map<std::int64_t, PayrollPeriod> periodes);

  std::map<std::int64_t, PayrollPeriod> periodes_;
  std::vector<PayrollLine> lignes_;
  std::map<std::int64_t, Employee> employes_;
  std::map<std::int64_t, std::vector<LigneBulletinLibre>> libres_;  // by line
  std::map<std::int64_t, std::map<std::int64_t, pdf::bulletin::Montants>>
      cumuls_;  // by period, then employee
  ContexteBulletins contexte_;
};

}  // namespace solvenar
