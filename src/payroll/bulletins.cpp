/*
 * Gathers what a payslip prints and hands it to build_bulletin_pdf, for one line or for a lot.
 * Settings common to all payslips (rates, organisation, logo, pay items, grades, currencies) are
 * read once into a ContexteBulletins, then entrees_bulletin joins them with one line, its
 * employee, its free lines and its year-to-date totals. A LotBulletins does all its database
 * reading in de_periode or des_lignes; afterwards entrees and construire work by index on what it
 * holds. Amounts are stored encrypted, so totals are summed here after decryption instead of in
 * SQL.
 */
#include "payroll/bulletins.h"

#include <chrono>
#include <set>
#include <string_view>

#include "core/chiffrement.h"
#include "core/devises.h"
#include "core/stockage.h"
#include "hr/fichiers_employes.h"
#include "labour_law/chiffres_legaux.h"
#include "payroll/entrees_paie.h"
#include "payroll/payroll_engine.h"
#include "payroll/periodes_paie.h"

namespace solvenar {

using pdf::bulletin::ChiffresBulletin;
using pdf::bulletin::Conversion;
using pdf::bulletin::EntreesBulletin;
using pdf::bulletin::Montants;

// ---------------------------------------------------------------- resolvers

std::optional<std::string> _photo_bytes(const Employee& employee) {
  // An absent file name and an empty one both mean no photo, and the upload folder is not touched.
  if (!employee.photo_filename || employee.photo_filename->empty()) return std::nullopt;
  return lire_upload(DOSSIER_PHOTOS, *employee.photo_filename);
}

// Starts from FCFA without conversions and replaces only what it can resolve: a null organisation,
// no main currency or an unknown currency id all leave FCFA.
std::pair<std::string, std::vector<Conversion>> _devise_et_conversions_bulletin(
    db::Session& s, const PayrollPeriod& periode, const Organisation* organisation) {
  std::pair<std::string, std::vector<Conversion>> r{"FCFA", {}};
  if (!organisation) return r;
  if (organisation->devise_principale_id) {
    if (auto c = s.find<Currency>(*organisation->devise_principale_id))
      r.first = c->symbole && !c->symbole->empty() ? *c->symbole : c->code;
  }
  // The rate's month is that of the period's last day: a period from 26 January to 25 February
  // takes the February rate.
  const int annee = static_cast<int>(periode.date_fin.year());
  const int mois = static_cast<int>(static_cast<unsigned>(periode.date_fin.month()));
  // The order of the two settings is the order of the conversions in the result.
  for (const auto& id : {organisation->devise_conversion_1_id, organisation->devise_conversion_2_id}) {
    if (!id) continue;
    auto c = s.find<Currency>(*id);
    if (!c) continue;
    // Without a rate for the month the conversion is left out, so the list may hold fewer entries
    // than the settings.
    if (auto taux = resoudre_taux_mensuel(s, c->id, annee, mois))
      r.second.push_back({c->code, *taux, c->sens_taux});
  }
  return r;
}

namespace {

// The two configurable items' ITS exemption when no pay item says otherwise.
const std::map<std::string, bool, std::less<>> STATUTS_ITS_DEFAUT{{"allocation_charge_famille", true},
                                                                  {"prime_exceptionnelle", false}};

// The grade is found by its exact label and the first match wins. Both callers pass the grades
// sorted by id, so two grades with one label give the lower id every time. No category or no match
// gives zero for both allowances.
std::pair<double, double> indemnites_de(const std::vector<CategoryGrade>& grilles, const Employee& e) {
  if (!e.categorie || e.categorie->empty()) return {0.0, 0.0};
  for (const auto& g : grilles) {
    if (g.libelle == *e.categorie) return {g.ind_speciale_1982, g.ind_solidarite_1991};
  }
  return {0.0, 0.0};
}

// Year-to-date totals of the employees of `ids` (every employee when empty) for a period, read
// in one statement and summed here (the amounts are encrypted).
std::map<std::int64_t, Montants> cumuls_annuels_de(db::Session& s, const PayrollPeriod& p,
                                                   std::optional<std::int64_t> employee_id,
                                                   std::optional<std::int64_t> employes_de_periode) {
  // The year is that of the period's end: one running from 20 December 2023 to 19 January 2024
  // counts from 1 January 2024.
  const Date debut = p.date_fin.year() / std::chrono::January / 1;
  // Both bounds are inclusive and bear on the end date, so the period itself is in its own totals,
  // as is any other period ending the same day. Later periods stay out, which keeps an old
  // payslip's totals unchanged when newer months are added.
  std::string sql =
      "SELECT l.employee_id, l.brut_periode, l.its_net, l.net_a_payer FROM payroll_lines l "
      "JOIN payroll_periods p ON p.id = l.period_id WHERE p.date_fin >= ? AND p.date_fin <= ?";
  std::vector<db::Param> params{debut, p.date_fin};
  // The two filters are independent and add up when both are given. Parameters are pushed in the
  // order of their question marks.
  if (employee_id) {
    sql += " AND l.employee_id = ?";
    params.emplace_back(static_cast<long long>(*employee_id));
  }
  if (employes_de_periode) {
    // Picks the employees who have a line in that period, while the sums still run over all their
    // lines since January.
    sql += " AND l.employee_id IN (SELECT employee_id FROM payroll_lines WHERE period_id = ?)";
    params.emplace_back(static_cast<long long>(*employes_de_periode));
  }
  std::vector<std::int64_t> employes;
  // Amounts are laid flat, three per line, so that a single decryption call handles them all. A
  // null keeps its slot as an empty value; skipping it would shift the amounts of the lines after
  // it.
  std::vector<std::optional<std::string>> jetons;
  for (auto& r : s.lignes(sql, params)) {
    employes.push_back(r[0].en_entier());
    for (int i = 1; i <= 3; ++i)
      jetons.push_back(r[i].est_nul() ? std::nullopt : std::optional<std::string>(r[i].en_texte()));
  }
  auto montants = chiffrement::decrypt_floats(jetons);
  std::map<std::int64_t, Montants> r;
  // Line i owns slots 3i to 3i+2: for i = 2, gross is at 6, ITS at 7 and net at 8. A missing map
  // entry starts at zero, so an employee's lines simply add up.
  for (std::size_t i = 0; i < employes.size(); ++i) {
    auto& m = r[employes[i]];
    m["brut"] += montants[3 * i];
    m["its"] += montants[3 * i + 1];
    m["net"] += montants[3 * i + 2];
  }
  return r;
}

// Gives entrees a map to refer to when a period has no totals, so that neither branch of its
// choice copies a map.
const std::map<std::int64_t, Montants>& aucun_cumul() {
  static const std::map<std::int64_t, Montants> aucun;
  return aucun;
}

// An employee without any line read gets the three keys at zero, the same keys cumuls_annuels_de
// fills, so later lookups do not depend on the case.
Montants cumuls_ou_zero(const std::map<std::int64_t, Montants>& tous, std::int64_t employee_id) {
  auto it = tous.find(employee_id);
  return it != tous.end() ? it->second : Montants{{"brut", 0.0}, {"its", 0.0}, {"net", 0.0}};
}

// The id settles equal creation times, and the lots sort the same way, so a payslip lists its free
// lines alike whether built alone or in a lot.
std::vector<LigneBulletinLibre> libres_de(db::Session& s, std::int64_t line_id) {
  return s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {line_id}).order_by("cree_le, id").all();
}

}  // namespace

// Loads only the grades bearing the employee's label, then applies the same choice as the
// payslips.
std::pair<double, double> _indemnites_historiques_categorie(db::Session& s, const Employee& employee) {
  if (!employee.categorie || employee.categorie->empty()) return {0.0, 0.0};
  return indemnites_de(
      s.query<CategoryGrade>().where("libelle = ?", {*employee.categorie}).order_by("id").all(), employee);
}

std::map<std::string, bool, std::less<>> _statuts_deductibilite_its_configurables(db::Session& s) {
  auto r = STATUTS_ITS_DEFAUT;
  for (auto& rub : s.query<RubriquePaieConfig>()
                       .where("cle IN (?, ?)", {"allocation_charge_famille", "prime_exceptionnelle"})
                       .all()) {
    // The flag is turned round: deductible_its true is stored as false, meaning not exempt. This
    // agrees with contexte_bulletins, which takes the same flag unturned as subject to ITS. An
    // item absent from the table keeps its default.
    r[rub.cle] = !rub.deductible_its;
  }
  return r;
}

// Narrows the statement to one employee, where a lot reads all of its employees together.
Montants _cumuls_annuels(db::Session& s, std::int64_t employee_id, const PayrollPeriod& period) {
  return cumuls_ou_zero(cumuls_annuels_de(s, period, employee_id, std::nullopt), employee_id);
}

// ---------------------------------------------------------------- figures

ChiffresBulletin chiffres_bulletin(const PayrollPeriod& periode, const PayrollLine& l,
                                   const ReglagesBulletin& reglages) {
  // Settings come first, then the defaults. A key known to neither makes at() throw, so a new item
  // needs its entry in STATUTS_ITS_DEFAUT.
  auto exonere = [&](const std::string& cle) {
    if (reglages.statuts_deductibilite_its) {
      auto it = reglages.statuts_deductibilite_its->find(cle);
      if (it != reglages.statuts_deductibilite_its->end()) return it->second;
    }
    return STATUTS_ITS_DEFAUT.at(cle);
  };
  // The legal figure applies when no rates were given or the key is absent; a configured zero is
  // kept as zero.
  auto seuil = [&](std::string_view cle, double defaut) {
    if (!reglages.rates) return defaut;
    auto it = reglages.rates->find(cle);
    return it == reglages.rates->end() ? defaut : it->second;
  };
  ChiffresBulletin c;
  c.heures_travaillees = heures_travaillees(l.jours_travailles, jours_dans_periode(periode));
  const double regul = l.regularisation_its;
  // its_net already includes the regularisation, so it is taken back out: 12000 with a
  // regularisation of 2000 gives 10000, and with -500 gives 12500. The deductions below use
  // its_net as it is, since that is the amount withheld.
  c.its_avant_regularisation = l.its_net - regul;
  c.total_retenues = total_retenues_salariales(l.inps_salarial, l.amo_salarial, l.its_net, l.avance_deduite,
                                               l.avance_ponctuelle);
  c.charges_patronales = total_charges_patronales(l.inps_patronal, l.amo_patronal, l.taxe_logement, l.cfe);
  // A zero total cost counts as not filled in, and the payroll mass is used in its place.
  c.cout_employeur = l.cout_mensuel_total != 0.0 ? l.cout_mensuel_total : l.masse_salariale;
  c.allocation_soumise_its = !exonere("allocation_charge_famille");
  c.prime_exceptionnelle_soumise_its = !exonere("prime_exceptionnelle");
  c.seuil_alerte_conges = seuil("seuil_alerte_conges_jours", CONGES_SEUIL_ALERTE_JOURS);
  c.plafond_legal_conges = seuil("plafond_legal_conges_jours", CONGES_PLAFOND_LEGAL_JOURS);
  c.plafond_exceptionnel_conges =
      seuil("plafond_exceptionnel_conges_jours", CONGES_PLAFOND_EXCEPTIONNEL_JOURS);
  return c;
}

// ---------------------------------------------------------------- assembly

namespace {

// Costs several reads whatever the number of payslips, so it is called once per lot. It must
// receive every period the payslips will name, because entrees_bulletin looks each one up.
ContexteBulletins contexte_bulletins(db::Session& s, const std::map<std::int64_t, PayrollPeriod>& periodes) {
  ContexteBulletins c;
  Montants rates;
  for (const auto& [k, v] : get_config_rates(s)) rates.emplace(k, v);
  c.reglages.rates = std::move(rates);
  c.org = _org_pdf_params(s);
  // The logo is tested once here and the answer shared, instead of once for each payslip.
  c.logo_lisible = pdf::bulletin::logo_decodable(c.org.logo);
  c.reglages.statuts_deductibilite_its = _statuts_deductibilite_its_configurables(s);
  for (auto& r : s.query<RubriquePaieConfig>().all()) c.rubrique_soumise_its[r.id] = r.deductible_its;
  // The sort by id matters: indemnites_de stops at the first matching label.
  c.grilles = s.query<CategoryGrade>().order_by("id").all();
  for (const auto& [id, p] : periodes)
    c.devises.emplace(id, _devise_et_conversions_bulletin(s, p, &c.org.organisation));
  return c;
}

// Reads no database: the pages' threads assemble payslips side by side from what was read before.
EntreesBulletin entrees_bulletin(const ContexteBulletins& c, const PayrollPeriod& p, const Employee& e,
                                 const PayrollLine& l, const std::vector<LigneBulletinLibre>& libres,
                                 Montants cumuls) {
  EntreesBulletin b;
  b.organisation_nom = c.org.nom;
  b.logo_path = c.org.logo;
  b.logo_lisible = c.logo_lisible;
  b.periode = p;
  b.employee = e;
  b.ligne = l;
  for (const auto& f : libres) {
    bool soumis = false;
    // A free line tied to no pay item, or to one that is no longer found, is treated as not
    // subject to ITS.
    if (f.rubrique_id) {
      auto it = c.rubrique_soumise_its.find(*f.rubrique_id);
      soumis = it != c.rubrique_soumise_its.end() && it->second;
    }
    b.lignes_libres.push_back({f.libelle, f.montant, f.inclus_dans_brut_contractuel, soumis});
  }
  b.cumuls_annuels = std::move(cumuls);
  b.organisation = c.org.organisation;
  std::tie(b.ind_speciale_1982, b.ind_solidarite_1991) = indemnites_de(c.grilles, e);
  b.chiffres = chiffres_bulletin(p, l, c.reglages);
  // The photo is the one thing fetched from storage at this stage, for each payslip.
  b.photo_bytes = _photo_bytes(e);
  // Throws when the period was not among those given to contexte_bulletins.
  const auto& [symbole, conversions] = c.devises.at(p.id);
  b.devise_symbole = symbole;
  b.conversions = conversions;
  return b;
}

}  // namespace

// Builds a whole context for a single payslip; for several, a LotBulletins shares it.
std::string bulletin_seul(db::Session& s, const PayrollPeriod& p, const Employee& e, const PayrollLine& l) {
  ContexteBulletins c = contexte_bulletins(s, {{p.id, p}});
  return build_bulletin_pdf(entrees_bulletin(c, p, e, l, libres_de(s, l.id), _cumuls_annuels(s, e.id, p)));
}

// ---------------------------------------------------------------- lots

LotBulletins::LotBulletins(std::map<std::int64_t, PayrollPeriod> periodes) : periodes_(std::move(periodes)) {}

LotBulletins LotBulletins::de_periode(db::Session& s, const PayrollPeriod& p) {
  LotBulletins lot({{p.id, p}});
  // A line whose employee is gone has no payslip.
  struct LigneEmploye {
    PayrollLine ligne;
    Employee employe;
  };
  const auto employes = employes_des_lignes(s, p.id);
  std::vector<LigneEmploye> lignes;
  for (auto& l : s.query<PayrollLine>().where("period_id = ?", {p.id}).all()) {
    auto it = employes.find(l.employee_id);
    if (it != employes.end()) lignes.push_back({std::move(l), it->second});
  }
  // Sorting comes before the loop below splits each pair, since the matricule is held by the
  // employee and not by the line. Index i of the lot therefore follows matricule order.
  lignes = _trier_par_matricule(
      std::move(lignes), [](const LigneEmploye& x) -> const std::string& { return x.employe.matricule; });
  for (auto& x : lignes) {
    lot.employes_.emplace(x.employe.id, std::move(x.employe));
    lot.lignes_.push_back(std::move(x.ligne));
  }
  for (auto& f : s.query<LigneBulletinLibre>()
                     .where("payroll_line_id IN (SELECT id FROM payroll_lines WHERE period_id = ?)", {p.id})
                     .order_by("cree_le, id")
                     .all())
    lot.libres_[f.payroll_line_id].push_back(std::move(f));
  // Passing the period's id limits the totals to employees having a line in it.
  lot.cumuls_[p.id] = cumuls_annuels_de(s, p, std::nullopt, p.id);
  lot.contexte_ = contexte_bulletins(s, lot.periodes_);
  return lot;
}

// The lines keep the order given, which becomes the lot's index. The map must hold the period of
// each line. When employe is set, the totals are read for that employee alone, so the lines should
// all be theirs: another employee's would show zero totals.
LotBulletins LotBulletins::des_lignes(db::Session& s, std::map<std::int64_t, PayrollPeriod> periodes,
                                      std::vector<PayrollLine> lignes, std::optional<std::int64_t> employe) {
  // Only the periods of the lines are kept: each costs its currency's reading.
  std::set<std::int64_t> utilisees;
  for (const auto& l : lignes) utilisees.insert(l.period_id);
  std::erase_if(periodes, [&](const auto& p) { return !utilisees.contains(p.first); });
  LotBulletins lot(std::move(periodes));
  lot.lignes_ = std::move(lignes);
  std::vector<std::int64_t> ids;
  // Inserts an empty record to mark the employee as seen; only the first insertion succeeds, so
  // ids has no duplicates. The query below then fills the records in.
  for (const auto& l : lot.lignes_)
    if (lot.employes_.emplace(l.employee_id, Employee{}).second) ids.push_back(l.employee_id);
  std::vector<db::Param> p_employes;
  const auto par_employe = db::parmi(s.dialecte(), "id", ids, p_employes);
  for (auto& e : s.query<Employee>().where(par_employe, p_employes).all()) lot.employes_[e.id] = std::move(e);
  // Free lines and year-to-date totals read in bulk: one statement for all the lines, one per period.
  std::vector<std::int64_t> ids_lignes;
  for (const auto& l : lot.lignes_) ids_lignes.push_back(l.id);
  std::vector<db::Param> p_lignes;
  const auto par_ligne = db::parmi(s.dialecte(), "payroll_line_id", ids_lignes, p_lignes);
  for (auto& f : s.query<LigneBulletinLibre>().where(par_ligne, p_lignes).order_by("cree_le, id").all())
    lot.libres_[f.payroll_line_id].push_back(std::move(f));
  // The contains test makes one reading per period however many lines share it.
  for (const auto& l : lot.lignes_)
    if (!lot.cumuls_.contains(l.period_id))
      lot.cumuls_.emplace(l.period_id,
                          cumuls_annuels_de(s, lot.periodes_[l.period_id], employe, l.period_id));
  lot.contexte_ = contexte_bulletins(s, lot.periodes_);
  return lot;
}

// The index is not checked and must be below the number of lines.
const Employee& LotBulletins::employe(std::size_t i) const {
  return employes_.at(lignes_[i].employee_id);
}

const PayrollPeriod& LotBulletins::periode(std::size_t i) const {
  return periodes_.at(lignes_[i].period_id);
}

// Only reads the lot's members, so calls for different indexes can run side by side once the lot
// is built. Lines without free lines or totals get an empty list and zeros.
EntreesBulletin LotBulletins::entrees(std::size_t i) const {
  const PayrollLine& l = lignes_[i];
  const Employee& e = employe(i);
  static const std::vector<LigneBulletinLibre> aucune;
  auto libres = libres_.find(l.id);
  auto cumuls = cumuls_.find(l.period_id);
  return entrees_bulletin(contexte_, periode(i), e, l, libres != libres_.end() ? libres->second : aucune,
                          cumuls_ou_zero(cumuls != cumuls_.end() ? cumuls->second : aucun_cumul(), e.id));
}

// The PDF is made on request and not kept, so a large lot holds its data but never all its
// documents; a second call builds it again.
std::string LotBulletins::construire(std::size_t i) const {
  return build_bulletin_pdf(entrees(i));
}

}  // namespace solvenar
