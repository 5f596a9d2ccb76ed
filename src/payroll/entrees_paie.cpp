/*
 * Reads from the database what a payroll calculation needs and passes it to calculation functions
 * that take plain values. Several readings come in two forms, one for a single employee and one
 * for many at once, the single form often calling the other so that both give the same figure.
 * ContexteCalculPaie::charger gathers the inputs of a whole period in a few grouped queries; leave
 * balances and free payslip lines are added afterwards by separate calls. Two process-wide stores
 * keep decrypted figures of closed periods between calculations, each entry checked against a mark
 * of the period's close before reuse.
 */
#include "payroll/entrees_paie.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/chiffrement.h"
#include "core/dates.h"
#include "core/db_lectures.h"
#include "core/formulaire.h"
#include "core/noyau_records.h"
#include "hr/performance_formation_records.h"
#include "payroll/domaines_entrees_ligne.h"

namespace solvenar {

namespace {
using std::chrono::sys_days;

// The clause picking these ids (one parameter, appended to `params`); with no
// ids, every row.
std::string selon_ids(db::Session& s, const std::set<std::int64_t>& ids, const std::string& colonne,
                      std::vector<db::Param>& params) {
  // The neutral condition lets callers join more tests with AND. Callers for whom no ids means
  // nobody must return before coming here. Placeholders are positional, so call this only once the
  // parameters of the earlier conditions are in `params`.
  return ids.empty() ? std::string("1 = 1") : db::parmi(s.dialecte(), colonne, ids, params);
}

// A null cell counts as 0 and is never given to the decryption.
double reel_chiffre(const db::Cellule& c) {
  if (c.est_nul()) return 0.0;
  return chiffrement::decrypt_float(c.en_texte());
}

// Keeps the first ten characters, so "2024-03-31 00:00:00" reads as 2024-03-31. Text that is not a
// date gives a default Date, not an error.
Date date_cellule(const db::Cellule& c) {
  auto t = c.en_texte();
  return lire_date_iso(t.substr(0, 10)).value_or(Date{});
}

Date debut_annee(Date d) {
  return d.year() / std::chrono::January / 1;
}

}  // namespace

// If a key occurs twice, the row read last wins. The transparent comparator allows lookups by
// string_view or literal without building a string.
std::map<std::string, double, std::less<>> lire_config(db::Session& s) {
  std::map<std::string, double, std::less<>> r;
  for (auto& c : s.query<CompanyConfig>().all()) r[c.cle] = c.valeur;
  return r;
}

namespace {
BaremeITS bareme_depuis(const std::vector<ITSBracket>& lignes) {
  std::vector<LigneBaremeITS> l;
  for (auto& b : lignes) l.push_back({b.ordre, b.seuil_max, b.taux});
  return build_bracket_table(l);
}

// An empty table gives none, so that callers can tell "nothing configured" from a list of tiers.
std::optional<std::vector<TrancheFinContrat>> tranches_depuis(
    const std::vector<BaremeFinContratTranche>& lignes) {
  if (lignes.empty()) return std::nullopt;
  std::vector<TrancheFinContrat> r;
  for (auto& t : lignes) r.push_back({t.seuil_max, t.taux});
  return r;
}
}  // namespace

// ---------------------------------------------------------------- configuration
TauxPaie get_config_rates(db::Session& s) {
  return taux_depuis(lire_config(s));
}

// The id settles ties between equal `ordre` values, so the same rows always give the same table.
BaremeITS get_bracket_table(db::Session& s) {
  return bareme_depuis(s.query<ITSBracket>().order_by("ordre, id").all());
}

std::optional<std::vector<TrancheFinContrat>> _tranches_bareme_fin_contrat(db::Session& s) {
  return tranches_depuis(s.query<BaremeFinContratTranche>().order_by("ordre, id").all());
}

std::optional<TaxRuleVersion> resolve_tax_rule_version_en_vigueur(db::Session& s,
                                                                  const std::string& type_taxe,
                                                                  Date date_reference) {
  return TaxRuleVersion::en_vigueur(s, type_taxe, date_reference);
}

// The default applies in two cases: no version in force at the date, or a version without a value.
// ContexteCalculPaie::charger repeats this rule and must stay in step with it.
double resolve_ajustement_its_en_vigueur(db::Session& s, Date date_reference) {
  auto v = resolve_tax_rule_version_en_vigueur(s, "its_ajustement_daf", date_reference);
  return v && v->valeur ? *v->valeur : AJUSTEMENT_EFFECTIF_ITS_DEFAUT;
}

// Records the parameters behind a calculation. The ordered JSON type keeps the keys in the order
// written here.
nlohmann::ordered_json _snapshot_parametres_appliques(const TauxPaie& rates, double taux_reduction_its,
                                                      double ajustement_its_resolu, const BaremeITS& bareme) {
  auto taux = [&](const char* cle) {
    // A missing rate is recorded as 0; `find` leaves the table as it is.
    auto it = rates.find(cle);
    return it == rates.end() ? 0.0 : it->second;
  };
  nlohmann::ordered_json paires = nlohmann::ordered_json::array();
  // Each bracket becomes a two-element array, upper limit then rate. A bracket without an upper
  // limit gets null in first place, which keeps it distinct from a limit of 0.
  for (auto& t : bareme)
    paires.push_back(
        {t.seuil_max ? nlohmann::ordered_json(*t.seuil_max) : nlohmann::ordered_json(nullptr), t.taux});
  return {{"taux_inps_salarial", taux("taux_inps_salarial")},
          {"taux_amo_salarial", taux("taux_amo_salarial")},
          {"taux_inps_patronal", taux("taux_inps_patronal")},
          {"taux_amo_patronal", taux("taux_amo_patronal")},
          {"taux_taxe_logement", taux("taux_taxe_logement")},
          {"taux_cfe", taux("taux_cfe")},
          {"bareme_its", paires},
          {"ajustement_its_daf", ajustement_its_resolu},
          {"taux_reduction_its_applique", taux_reduction_its}};
}

// ---------------------------------------------------------------- days
int jours_dans_periode(const PayrollPeriod& period) {
  return jours_dans_periode(period.date_debut, period.date_fin);
}

// Accepted range of each manual input. Day counts stop at the length of the period, so a 30-day
// period accepts 0 to 30, and amounts stop at what their column can hold. Gross adjustment and
// notice days are the two that may be negative.
std::vector<DomaineEntreeLigne> domaines_entrees_ligne(const PayrollPeriod& period) {
  const double jours = jours_dans_periode(period);
  auto montant = [](const char* champ) { return montant_max_colonne(PayrollLine::table(), champ); };
  return {{"jours_absence", "Jours d'absence", 0, jours},
          {"jours_conges_pris", "Jours de congé pris", 0, jours},
          {"jours_maladie_pris", "Jours de maladie", 0, jours},
          {"heures_supplementaires", "Heures supplémentaires (FCFA)", 0, montant("heures_supplementaires")},
          {"prime_exceptionnelle", "Prime exceptionnelle", 0, montant("prime_exceptionnelle")},
          {"ajustement_brut", "Ajustement brut", -montant("ajustement_brut"), montant("ajustement_brut")},
          {"avantage_nature", "Avantage en nature", 0, montant("avantage_nature")},
          {"avance_ponctuelle", "Avance ponctuelle", 0, montant("avance_ponctuelle")},
          {"jours_preavis", "Jours de préavis", -366, 366},
          {"jours_conge_non_pris_saisi", "Congés non pris (saisis)", 0, COMPTE_MAX_SAISIE}};
}

// Returns a reference into `domaines`, so the vector must outlive its use; a temporary would leave
// it dangling. An unknown field throws, being an error in the calling code and not in the user's
// input.
const DomaineEntreeLigne& domaine_entree_ligne(const std::vector<DomaineEntreeLigne>& domaines,
                                               std::string_view champ) {
  for (auto& d : domaines)
    if (champ == d.champ) return d;
  throw std::logic_error("pay line input without a domain: " + std::string(champ));
}

namespace {
std::vector<Date> debuts_de(const std::vector<PeriodeEmploi>& periodes) {
  std::vector<Date> r;
  for (auto& p : periodes) r.push_back(p.date_debut);
  return r;
}
}  // namespace

// When this gives none, callers fall back on the hire date.
std::optional<Date> _debut_periode_emploi_courante(const std::vector<PeriodeEmploi>& periodes) {
  return debut_emploi_courant(debuts_de(periodes));
}

std::optional<Date> _debut_periode_emploi_courante(db::Session& s, const Employee& employee) {
  return _debut_periode_emploi_courante(employee.periodes_emploi(s));
}

// Counts from the start of the current employment, so that someone who left and came back is not
// counted from the first hire. `date_embauche` serves only when no such start is known.
int jours_calendaires_effectifs_employe(const Employee& employee, const PayrollPeriod& period,
                                        std::optional<Date> debut_emploi_courant) {
  return jours_calendaires_effectifs(period.date_debut, period.date_fin,
                                     debut_emploi_courant.value_or(employee.date_embauche),
                                     employee.date_fin_contrat);
}

// Queries the employment periods on each call; a loop over many employees should load them once
// and use the overload above.
int jours_calendaires_effectifs_employe(db::Session& s, const Employee& employee,
                                        const PayrollPeriod& period) {
  return jours_calendaires_effectifs_employe(employee, period, _debut_periode_emploi_courante(s, employee));
}

// Overwrites the stored days worked from the three absence counts, so it has to run again after
// any of them changes and before the figure is used.
void deriver_jours_travailles(PayrollLine& line, int jours_calendaires) {
  line.jours_travailles = jours_travailles(jours_calendaires, line.jours_absence, line.jours_conges_pris,
                                           line.jours_maladie_pris);
}

bool _contrat_se_termine_cette_periode(const Employee& employee, const PayrollPeriod& period) {
  return contrat_se_termine_dans(employee.date_fin_contrat, period.date_debut, period.date_fin);
}

// Takes the employment periods already loaded; only their start dates reach the status rule.
std::string statut_paie_employe(const Employee& employee, const PayrollPeriod& period,
                                const std::vector<PeriodeEmploi>& periodes) {
  return statut_paie({employee.actif, employee.suspendu, employee.date_embauche, employee.date_fin_contrat,
                      debuts_de(periodes)},
                     period.date_debut, period.date_fin);
}

std::string statut_paie_employe(db::Session& s, const Employee& employee, const PayrollPeriod& period) {
  return statut_paie_employe(employee, period, employee.periodes_emploi(s));
}

// ---------------------------------------------------------------- loans
double _solde_restant_pret(db::Session& s, const Loan& loan) {
  return loan.solde_restant(s);
}

// Puts together the three facts the decision needs: whether the loan is deducted on these dates,
// what remains due, and whether this period already has its instalment.
bool pret_retenu_sur_periode(const Loan& loan, const PayrollPeriod& period, double solde_restant,
                             bool echeance_deja_enregistree) {
  return pret_retenu(loan.deduit_sur_periode(period.date_debut, period.date_fin), solde_restant,
                     echeance_deja_enregistree);
}

// Adds up this month's deductions over the employee's running loans, each judged separately.
double calc_avance_du_mois(db::Session& s, std::int64_t employee_id, const PayrollPeriod& period) {
  double total = 0.0;
  for (auto& l : s.query<Loan>()
                     .where("employee_id = ? AND statut = ?", {employee_id, "En cours"})
                     .order_by("id")
                     .all()) {
    auto echeances = l.echeances(s);
    // An instalment already recorded under this period is reported, so that the decision can take
    // a recalculation into account.
    bool deja =
        std::any_of(echeances.begin(), echeances.end(), [&](auto& e) { return e.period_id == period.id; });
    // Reuses the instalments just read instead of having the loan query them again.
    double solde = l.solde_restant(echeances, l.paiements_anticipes(s));
    // The last deduction is cut to the balance: an instalment of 50 000 with 30 000 left takes 30
    // 000.
    if (pret_retenu_sur_periode(l, period, solde, deja))
      total += std::min(static_cast<double>(l.mensualite), solde);
  }
  return total;
}

// ---------------------------------------------------------------- earlier lines of the year
namespace {
// Ends on AND because each caller appends its own condition. The first two parameters are the
// bounds from bornes_annee, and the column order is relied on by position in lire_anterieure and
// in ContexteCalculPaie::charger.
const char* SQL_ANTERIEURES =
    "SELECT l.employee_id, l.period_id, p.date_fin, p.type_periode, l.salaire_brut_imposable, l.its_net, "
    "l.regularisation_its, l.masse_salariale FROM payroll_lines l JOIN payroll_periods p ON p.id = "
    "l.period_id "
    "WHERE p.date_fin >= ? AND p.date_fin < ? AND ";

// Decrypts the four amounts one at a time, which suits one employee's few lines; the bulk loading
// decrypts its amounts together.
LigneAnterieure lire_anterieure(const std::vector<db::Cellule>& r) {
  LigneAnterieure a;
  a.employee_id = r[0].en_entier();
  a.period_id = r[1].en_entier();
  a.date_fin = date_cellule(r[2]);
  a.speciale = r[3].en_texte() == "speciale";
  a.salaire_brut_imposable = reel_chiffre(r[4]);
  a.its_net = reel_chiffre(r[5]);
  a.regularisation_its = reel_chiffre(r[6]);
  a.masse_salariale = reel_chiffre(r[7]);
  return a;
}

std::vector<db::Param> bornes_annee(const PayrollPeriod& period) {
  // Ends in the year of this period's end and before its start.
  Date fin = std::min(period.date_debut, Date{period.date_fin.year() + std::chrono::years{1},
                                              std::chrono::January, std::chrono::day{1}});
  // The upper bound is exclusive. March 2025 gives 1 January to 1 March 2025. A period from 15
  // December 2024 to 14 January 2025 gives 1 January 2025 to 15 December 2024, which no line can
  // match: it opens the new year with nothing before it.
  return {debut_annee(period.date_fin), fin};
}
}  // namespace

// The query sets no order, so callers must not count on the lines being chronological.
std::vector<LigneAnterieure> lignes_anterieures_annee(db::Session& s, std::int64_t employee_id,
                                                      const PayrollPeriod& period) {
  auto params = bornes_annee(period);
  params.emplace_back(static_cast<long long>(employee_id));
  std::vector<LigneAnterieure> r;
  for (auto& l : s.lignes(std::string(SQL_ANTERIEURES) + "l.employee_id = ?", params))
    r.push_back(lire_anterieure(l));
  return r;
}

std::pair<double, double> _cumuls_its_annee_precedents(db::Session& s, std::int64_t employee_id,
                                                       const PayrollPeriod& period) {
  return _cumuls_its_annee_precedents(lignes_anterieures_annee(s, employee_id, period));
}

// Whether the current period is a special one is passed along with the lines, since the count of
// months depends on both.
int _nb_mois_ecoules_annee(const std::vector<LigneAnterieure>& anterieures, const PayrollPeriod& period) {
  return nb_mois_ecoules(anterieures, period.type_periode == "speciale");
}

int _nb_mois_ecoules_annee(db::Session& s, const Employee& employee, const PayrollPeriod& period) {
  return _nb_mois_ecoules_annee(lignes_anterieures_annee(s, employee.id, period), period);
}

// ---------------------------------------------------------------- end of contract
double _remuneration_brute_totale_contrat(db::Session& s, const Employee& employee,
                                          const PayrollPeriod& period, const PayrollResult& pass0) {
  // The bulk reader leaves out the lines of this period, so its gross is supplied from `pass0`.
  // `at` finds the entry because the bulk function creates one for each employee it is given.
  return remunerations_brutes_contrat(s, {&employee}, period, periodes_emploi_de(s, {employee.id}),
                                      {{employee.id, pass0.brut_periode}})
      .at(employee.id);
}

double _salaire_moyen_reference(db::Session& s, const Employee& employee, const PayrollPeriod& period) {
  // The bulk function gives each employee passed a value, at least the base salary, so `at` does
  // not throw.
  return salaires_moyens_reference(s, {&employee}, period, periodes_emploi_de(s, {employee.id}))
      .at(employee.id);
}

// Gives a reference in both cases without copying or inserting. The shared empty list lives for
// the whole process; otherwise the reference is valid as long as the map and its entry.
const std::vector<PeriodeEmploi>& periodes_ou_aucune(const PeriodesParEmploye& periodes, std::int64_t id) {
  static const std::vector<PeriodeEmploi> aucune;
  auto it = periodes.find(id);
  return it == periodes.end() ? aucune : it->second;
}

PeriodesParEmploye periodes_emploi_de(db::Session& s, const std::set<std::int64_t>& employes) {
  PeriodesParEmploye r;
  // Needed because selon_ids reads an empty set as everyone. The result has no entry for an
  // employee without employment periods, hence periodes_ou_aucune.
  if (employes.empty()) return r;
  std::vector<db::Param> params;
  const auto clause = selon_ids(s, employes, "employee_id", params);
  for (auto& p : s.query<PeriodeEmploi>().where(clause, params).order_by("date_debut, id").all())
    r[p.employee_id].push_back(p);
  return r;
}

namespace {

// What the reference salary takes of one closed line.
struct LigneClose {
  // Gross and days stay apart because the average divides the total gross by the total days.
  double brut = 0.0, jours = 0.0;
};
using LignesCloses = std::unordered_map<std::int64_t, LigneClose>;  // by employee

// What tells a kept closed period from other lines under the same period in the
// same database address (a restored backup): the instant of its close, to the
// microsecond; a period closed without one (made closed, or from before) by the
// count and last id of its lines. Counting lines reads every line on PostgreSQL
// until its pages are vacuumed, a whole month's pages each time: the instant is a
// single field of the period. `nb` is always the period's number of lines (as
// kept with its sums when it has them), to weigh reading whole periods.
struct GardeClose {
  // Empty when the period has no instant of close; `dernier` then matters for the comparison.
  std::string cloture;
  long long nb = 0, dernier = 0;
  // Two equal non-empty instants are enough, even if `nb` differs. With both empty, the count and
  // the last id must both agree, so adding a line makes the kept entry stale.
  bool meme(const GardeClose& o) const {
    return cloture == o.cloture && (!cloture.empty() || (nb == o.nb && dernier == o.dernier));
  }
};

// A closed period's lines never change: what is taken of them is kept for the life
// of the process by database address and period, with what they were read under.
template <class Lignes>
class ClosesGardees {
 public:
  using Gardee = std::pair<GardeClose, std::shared_ptr<const Lignes>>;
  // Gives null both for an unknown period and for one whose mark has changed. The shared pointer
  // keeps the lines alive for the reader even if another thread drops the entry meanwhile.
  std::shared_ptr<const Lignes> trouver(const std::string& base, std::int64_t id, const GardeClose& garde) {
    std::lock_guard g(verrou_);
    auto it = gardees_.find({base, id});
    return it != gardees_.end() && it->second.first.meme(garde) ? it->second.second : nullptr;
  }
  // Keeps `nouvelles`; of this database's periods, only those in `restent` stay
  // besides: the others are no longer among the ones read.
  void garder(const std::string& base, const std::set<std::int64_t>& restent,
              std::map<std::int64_t, Gardee> nouvelles) {
    // Held for the removal and the additions together, so that no reader sees the store between
    // the two. Entries of other databases are left alone, and a stale entry with the same key is
    // replaced.
    std::lock_guard g(verrou_);
    for (auto it = gardees_.begin(); it != gardees_.end();)
      it = it->first.first == base && !restent.count(it->first.second) ? gardees_.erase(it) : std::next(it);
    for (auto& [id, x] : nouvelles) gardees_[{base, id}] = std::move(x);
  }

 private:
  // Guards the map only. The lines themselves are const once stored, so they are read without the
  // lock.
  std::mutex verrou_;
  std::map<std::pair<std::string, std::int64_t>, Gardee> gardees_;
};
// Shared by all sessions in the process, hence the database address in the key: period 12 of one
// database must not answer for period 12 of another.
ClosesGardees<LignesCloses> salaires_clos;
// The earlier lines of the year, every employee's, of a period closed with an instant.
ClosesGardees<std::vector<LigneAnterieure>> anterieures_closes;

// A reference salary averages this many of the employee's newest closed lines.
constexpr int LIGNES_REFERENCE = 12;
// Closed periods looked at together, newest first: a year and a special period
// give most employees their twelve lines.
constexpr std::size_t PERIODES_PAR_LOT = LIGNES_REFERENCE + 1;

// (employee, period, gross token, days) rows read into one map per period.
std::map<std::int64_t, LignesCloses> lignes_closes_lues(std::vector<std::vector<db::Cellule>>& rangs) {
  // The tokens are gathered first so they can be decrypted in a single call, and they are moved
  // out of `rangs`, whose gross cells must not be read afterwards.
  std::vector<std::optional<std::string>> jetons;
  jetons.reserve(rangs.size());
  for (auto& l : rangs) jetons.push_back(l[2].est_nul() ? std::nullopt : std::optional(std::move(l[2].s)));
  const auto bruts = chiffrement::decrypt_floats(jetons);
  std::map<std::int64_t, LignesCloses> r;
  // `bruts` keeps the order of `rangs`, so the same index joins an amount to its row. Null days
  // count as 0.
  for (std::size_t i = 0; i < rangs.size(); ++i)
    r[rangs[i][1].en_entier()][rangs[i][0].en_entier()] = {
        bruts[i], rangs[i][3].est_nul() ? 0.0 : rangs[i][3].en_reel()};
  return r;
}

// The lines of these closed periods (newest first, with the count and last id
// of their lines) for the employees asked: from what is kept, else read. Whole
// periods are read and kept when the employees asked are many; for a few, only
// theirs are read. The read is sent even when all is kept, so that the statements
// are the same whatever is kept.
using GardesCloses = std::vector<std::pair<std::int64_t, GardeClose>>;
// The result has one non-null entry per requested period, in the same order, so the caller can go
// through it newest first without checks.
std::vector<std::shared_ptr<const LignesCloses>> lignes_des_closes(db::Session& s,
                                                                   const GardesCloses& periodes,
                                                                   const std::set<std::int64_t>& employes) {
  const std::string base = s.base().adresse();
  std::map<std::int64_t, std::shared_ptr<const LignesCloses>> trouvees;
  std::vector<std::int64_t> a_lire;
  long long lignes_a_lire = 0;
  for (auto& [id, garde] : periodes) {
    // Asks with the current mark: an entry kept under an earlier close counts as missing and is
    // read again.
    if (auto gardee = salaires_clos.trouver(base, id, garde)) {
      trouvees[id] = std::move(gardee);
    } else {
      a_lire.push_back(id);
      lignes_a_lire += garde.nb;
    }
  }
  std::map<std::int64_t, GardeClose> gardes(periodes.begin(), periodes.end());
  std::vector<db::Param> p;
  // The period parameters are added before the employee ones because the clauses appear in that
  // order in the statement.
  std::string clause = db::parmi(s.dialecte(), "period_id", a_lire, p);
  // Picking a quarter of the lines or fewer costs less than keeping them all.
  const bool garder =
      static_cast<long long>(employes.size()) * 4 * static_cast<long long>(a_lire.size()) >= lignes_a_lire;
  if (!garder) clause += " AND " + db::parmi(s.dialecte(), "employee_id", employes, p);
  auto rangs = s.lignes(
      "SELECT employee_id, period_id, brut_periode, jours_travailles FROM payroll_lines WHERE " + clause, p);
  auto lues = lignes_closes_lues(rangs);
  std::map<std::int64_t, ClosesGardees<LignesCloses>::Gardee> nouvelles;
  for (auto id : a_lire) {
    auto it = lues.find(id);
    // A period without a row still gets an empty map, so its pointer is not null and, in a whole
    // reading, its emptiness is kept too.
    auto lignes =
        std::make_shared<const LignesCloses>(it == lues.end() ? LignesCloses{} : std::move(it->second));
    trouvees[id] = lignes;
    // A reading limited to some employees must not be kept: later calls would take the absent
    // employees for people without a line.
    if (garder) nouvelles[id] = {gardes[id], lignes};
  }
  // Only the periods of this batch stay kept for this database: older ones are no
  // longer among the newest once a month is closed.
  if (garder && !a_lire.empty()) {
    // Holds the whole batch, the periods found in the store included; with only the newly read
    // ones, the others would be dropped and read again next time.
    std::set<std::int64_t> restent;
    for (auto& x : periodes) restent.insert(x.first);
    salaires_clos.garder(base, restent, std::move(nouvelles));
  }
  std::vector<std::shared_ptr<const LignesCloses>> r;
  for (auto& x : periodes) r.push_back(trouvees[x.first]);
  return r;
}

}  // namespace

// Gives each employee a reference monthly salary, in order of preference: the manual figure, the
// average of the newest closed lines for those with a year of seniority, else the base salary. The
// average is built in two steps, from the shared batch of recent periods and then from older
// periods for those still short of lines.
std::map<std::int64_t, double> salaires_moyens_reference(db::Session& s,
                                                         const std::vector<const Employee*>& employes,
                                                         const PayrollPeriod& period,
                                                         const PeriodesParEmploye& periodes) {
  std::map<std::int64_t, double> r;
  std::set<std::int64_t> a_lire;
  for (auto* e : employes) {
    double manuel = e->salaire_moyen_reference_manuel;
    // A manual figure of 0 counts as not entered, just like null.
    if (!e->salaire_moyen_reference_manuel.nul() && manuel != 0.0) {
      r[e->id] = manuel;
      continue;
    }
    // Set first as the fallback; it stands if seniority is under a year or if the closed lines
    // hold no days worked.
    r[e->id] = e->salaire_base_mensuel;
    // Seniority is measured at the end of the contract when there is one, even if it lies outside
    // the period.
    Date a_la_date = e->date_fin_contrat.value_or(period.date_fin);
    if (e->anciennete_annees(a_la_date, periodes_ou_aucune(periodes, e->id)) >= 1.0) a_lire.insert(e->id);
  }
  if (a_lire.empty()) return r;
  // The last twelve closed lines of each employee, newest first (one line per
  // employee and period), summed in that order: first from the newest closed
  // periods, with what tells their lines apart. A period with an instant of close
  // has its lines neither counted (when its sums keep their count) nor their last
  // id read.
  GardesCloses recentes;
  std::vector<std::int64_t> ids_recentes;
  // Total of closed periods ending before this one's end. The query repeats it on each row, beyond
  // its LIMIT, which tells without another query whether older periods exist.
  long long nb_closes = 0;
  for (auto& l : s.lignes(
           "SELECT p.id, CAST(p.valide_validateur_le AS TEXT), "
           "CASE WHEN p.valide_validateur_le IS NOT NULL AND t.nb_lignes > 0 THEN t.nb_lignes "
           "ELSE (SELECT COUNT(*) FROM payroll_lines l WHERE l.period_id = p.id) END, "
           "CASE WHEN p.valide_validateur_le IS NULL "
           "THEN (SELECT MAX(l.id) FROM payroll_lines l WHERE l.period_id = p.id) END, "
           "(SELECT COUNT(*) FROM payroll_periods WHERE statut = 'cloture' AND date_fin < ?) "
           "FROM payroll_periods p LEFT JOIN payroll_period_totaux t ON t.period_id = p.id "
           "WHERE p.statut = 'cloture' AND p.date_fin < ? ORDER BY p.date_fin DESC, p.id DESC LIMIT " +
               std::to_string(PERIODES_PAR_LOT),
           {period.date_fin, period.date_fin})) {
    // An absent instant becomes the empty string that GardeClose::meme takes as the sign to
    // compare count and last id.
    GardeClose g{l[1].est_nul() ? std::string() : l[1].en_texte(), l[2].en_entier(),
                 l[3].est_nul() ? 0 : l[3].en_entier()};
    recentes.push_back({l[0].en_entier(), std::move(g)});
    ids_recentes.push_back(recentes.back().first);
    nb_closes = l[4].en_entier();
  }
  struct Somme {
    int n = 0;
    double brut = 0.0, jours = 0.0;
  };
  std::map<std::int64_t, Somme> sommes;
  // Creates a zero total for each employee to average, so that those absent from the recent batch
  // are still seen as short of lines below.
  for (auto id : a_lire) sommes[id];
  for (auto& lignes : lignes_des_closes(s, recentes, a_lire))
    for (auto& [id, x] : sommes) {
      // The periods arrive newest first, so the lines beyond the limit are the oldest: someone
      // present in all thirteen periods of the batch has the thirteenth ignored.
      if (x.n >= LIGNES_REFERENCE) continue;
      auto it = lignes->find(id);
      if (it == lignes->end()) continue;
      ++x.n;
      x.brut += it->second.brut;
      x.jours += it->second.jours;
    }
  // Employees short of twelve lines there take theirs from the older closed
  // periods, read for them only (the statement sent even when there are none).
  std::set<std::int64_t> courts;
  // If the batch already holds all the closed periods, nobody is looked up further, however few
  // lines they have.
  if (nb_closes > static_cast<long long>(recentes.size()))
    for (auto& [id, x] : sommes)
      if (x.n < LIGNES_REFERENCE) courts.insert(id);
  // Parameters follow the order of the placeholders: the date, then the periods to leave out, then
  // the employees.
  std::vector<db::Param> p{period.date_fin};
  // Leaves out the periods of the batch, whose lines are already in the totals and would count
  // twice.
  std::string clause = "NOT (" + db::parmi(s.dialecte(), "l.period_id", ids_recentes, p) + ")";
  clause += " AND " + db::parmi(s.dialecte(), "l.employee_id", courts, p);
  auto rangs = s.lignes(
      "SELECT l.employee_id, l.brut_periode, l.jours_travailles FROM payroll_lines l "
      "JOIN payroll_periods p ON p.id = l.period_id WHERE p.statut = 'cloture' AND p.date_fin < ? "
      "AND " +
          clause + " ORDER BY l.employee_id, p.date_fin DESC, p.id DESC",
      p);
  // One entry per line retained, in step with `jours` and `jetons`. The pointers stay valid
  // because std::map does not move its elements.
  std::vector<Somme*> qui;
  std::vector<double> jours;
  std::vector<std::optional<std::string>> jetons;
  for (auto& l : rangs) {
    auto& x = sommes[l[0].en_entier()];
    // Rows come newest first within each employee. Stopping here, before the token is queued, also
    // avoids decrypting amounts that would not be used.
    if (x.n >= LIGNES_REFERENCE) continue;
    ++x.n;
    qui.push_back(&x);
    jours.push_back(l[2].est_nul() ? 0.0 : l[2].en_reel());
    jetons.push_back(l[1].est_nul() ? std::nullopt : std::optional(std::move(l[1].s)));
  }
  const auto bruts = chiffrement::decrypt_floats(jetons);
  for (std::size_t i = 0; i < qui.size(); ++i) {
    qui[i]->brut += bruts[i];
    qui[i]->jours += jours[i];
  }
  // Averages by day, not by line: 300 000 for 30 days and 100 000 for 10 days give 30 × 400 000 /
  // 40 = 300 000, whereas the mean of the two lines would be 200 000. Without any days the
  // division is skipped and the base salary stays.
  for (auto& [id, x] : sommes)
    if (x.jours > 0) r[id] = 30.0 * (x.brut / x.jours);
  return r;
}

// Adds the gross of an employee's lines under other periods to the current gross given in `bruts`,
// which comes from the calculation in progress and not from a stored line.
std::map<std::int64_t, double> remunerations_brutes_contrat(db::Session& s,
                                                            const std::vector<const Employee*>& employes,
                                                            const PayrollPeriod& period,
                                                            const PeriodesParEmploye& periodes,
                                                            const std::map<std::int64_t, double>& bruts) {
  std::map<std::int64_t, double> r;
  std::map<std::int64_t, Date> debuts;
  std::set<std::int64_t> ids;
  for (auto* e : employes) {
    // Earnings are counted from the start of the current employment only, so those of a previous
    // stay with the company do not enter the total.
    debuts[e->id] =
        _debut_periode_emploi_courante(periodes_ou_aucune(periodes, e->id)).value_or(e->date_embauche);
    auto it = bruts.find(e->id);
    // An employee missing from `bruts` starts at 0 and still gets an entry, which the
    // single-employee form relies on.
    r[e->id] = it == bruts.end() ? 0.0 : it->second;
    ids.insert(e->id);
  }
  // Without this return, selon_ids would select the lines of everyone.
  if (ids.empty()) return r;
  std::vector<std::int64_t> qui;
  std::vector<std::optional<std::string>> jetons;
  // The current period's id comes first because its placeholder precedes the employee clause.
  std::vector<db::Param> p{static_cast<long long>(period.id)};
  const auto clause = selon_ids(s, ids, "l.employee_id", p);
  for (auto& l : s.lignes("SELECT l.employee_id, l.brut_periode, p.date_fin FROM payroll_lines l "
                          "JOIN payroll_periods p ON p.id = l.period_id WHERE l.period_id <> ? AND " +
                              clause,
                          p)) {
    auto id = l[0].en_entier();
    // The end of the period is compared, so the month of hiring counts. For a start on 10 March,
    // the period ending 31 March is kept and the one ending 28 February is skipped.
    if (date_cellule(l[2]) < debuts[id]) continue;
    qui.push_back(id);
    jetons.push_back(l[1].est_nul() ? std::nullopt : std::optional<std::string>(l[1].en_texte()));
  }
  const auto montants = chiffrement::decrypt_floats(jetons);
  // An employee's lines are spread over several indexes; `qui` says whose total each decrypted
  // amount goes to.
  for (std::size_t i = 0; i < qui.size(); ++i) r[qui[i]] += montants[i];
  return r;
}

// ---------------------------------------------------------------- family
std::pair<double, double> _allocation_et_reduction_familiale(
    const std::map<std::string, double, std::less<>>& config, const Employee& employee,
    std::optional<double> base_plafond_allocation) {
  // The marital status is compared with the exact accented text. Without a given base for the
  // ceiling, the monthly base salary is used.
  return allocation_et_reduction_familiale(
      config,
      {employee.situation_matrimoniale == "Marié", employee.nombre_enfants_a_charge,
       employee.enfant_handicape_a_charge},
      base_plafond_allocation ? *base_plafond_allocation
                              : static_cast<double>(employee.salaire_base_mensuel));
}

// Reads the whole configuration on each call; when handling many employees, load it once and use
// the overload above.
std::pair<double, double> _allocation_et_reduction_familiale(db::Session& s, const Employee& employee,
                                                             std::optional<double> base_plafond_allocation) {
  return _allocation_et_reduction_familiale(lire_config(s), employee, base_plafond_allocation);
}

// ---------------------------------------------------------------- checks and leave
std::vector<PayrollLine> controle_jours_travailles_nuls(db::Session& s,
                                                        const std::vector<PayrollLine>& lines) {
  std::vector<PayrollLine> r;
  std::map<std::int64_t, PayrollPeriod> periodes;
  for (auto& l : lines) {
    if (l.jours_travailles > 0) continue;
    auto e = s.find<Employee>(l.employee_id);
    if (!e) continue;
    // Lines usually share a few periods, so each one found is loaded once and remembered for the
    // rest of the loop.
    auto it = periodes.find(l.period_id);
    if (it == periodes.end()) {
      auto p = s.find<PayrollPeriod>(l.period_id);
      if (!p) continue;
      it = periodes.emplace(l.period_id, *p).first;
    }
    // Someone with another status may rightly have no days, so only "actif" makes the line worth
    // reporting.
    if (statut_paie_employe(s, *e, it->second) == "actif") r.push_back(l);
  }
  return r;
}

namespace {
// Two ranges overlap when each starts no later than the other ends. A request from 25 February to
// 3 March overlaps March, as 25 February ≤ 31 March and 3 March ≥ 1 March. The end of the range is
// therefore bound before its start.
const char* SQL_RESERVE =
    "SELECT a.employee_id, a.jours FROM leave_accruals a JOIN leave_requests r ON r.id = a.leave_request_id "
    "WHERE a.leave_type_id = ? AND r.date_debut <= ? AND r.date_fin >= ? AND ";

// The ledger days of approved requests overlapping the dates, by employee; every
// employee when `employes` is empty.
std::map<std::int64_t, double> reserves_par_employe(db::Session& s, std::int64_t leave_type_id,
                                                    Date date_debut, Date date_fin,
                                                    const std::set<std::int64_t>& employes) {
  std::map<std::int64_t, double> r;
  std::vector<db::Param> p{static_cast<long long>(leave_type_id), date_fin, date_debut};
  const auto clause = selon_ids(s, employes, "a.employee_id", p);
  // Adds the whole ledger entry of each overlapping request, without sharing it out by the days
  // that fall inside the dates.
  for (auto& l : s.lignes(std::string(SQL_RESERVE) + clause, p)) r[l[0].en_entier()] += l[1].en_reel();
  return r;
}
}  // namespace

// Gives the entry that would bring the ledger to minus the days taken. With 5 days taken and -3
// already entered, -5 + 3 = -2; with -5 entered, 0. No days given counts as 0, so -3 entered gives
// +3, which cancels it.
double ecart_reconciliation_conge_paye(db::Session& s, std::int64_t employee_id, std::int64_t leave_type_id,
                                       Date date_debut, Date date_fin,
                                       std::optional<double> jours_conges_pris) {
  double deja = 0.0;
  for (auto& r : s.lignes(std::string(SQL_RESERVE) + "a.employee_id = ?",
                          {static_cast<long long>(leave_type_id), date_fin, date_debut,
                           static_cast<long long>(employee_id)}))
    deja += r[1].en_reel();
  return -jours_conges_pris.value_or(0.0) - deja;
}

std::map<std::int64_t, double> jours_reserves_conge_paye(db::Session& s, std::int64_t leave_type_id,
                                                         Date date_debut, Date date_fin,
                                                         const std::set<std::int64_t>& employes) {
  // Here an empty set means nobody, unlike in reserves_par_employe.
  if (employes.empty()) return {};
  return reserves_par_employe(s, leave_type_id, date_debut, date_fin, employes);
}

// ---------------------------------------------------------------- the input context
double ContexteCalculPaie::cfg(std::string_view cle, double defaut) const {
  return cfg_ou(config, cle, defaut);
}

const std::vector<PeriodeEmploi>& ContexteCalculPaie::periodes_de(std::int64_t employee_id) const {
  return periodes_ou_aucune(periodes_emploi, employee_id);
}

// Loads the inputs for the chosen employees, or for everyone if `choisis` is empty. Above the
// threshold the result also holds employees who were not asked for, so callers must go by their
// own list and not by the keys of these maps.
ContexteCalculPaie ContexteCalculPaie::charger(db::Session& s, const PayrollPeriod& periode,
                                               const std::set<std::int64_t>& choisis) {
  // Thousands of employees picked by id cost more than one read of every row:
  // beyond that everyone's inputs are read (the others go unused).
  static const std::set<std::int64_t> tous;
  // An empty set stands for everyone in what follows. `tous` is static so that the reference can
  // bind to either set without a copy.
  const auto& employes = choisis.size() > db::LECTURE_COMPLETE_AU_DELA ? tous : choisis;
  ContexteCalculPaie c;
  c.periode = periode;
  c.code_pays = Organisation::get(s).code_pays;
  c.config = lire_config(s);
  c.rates = taux_depuis(c.config);
  c.bareme = get_bracket_table(s);
  c.tranches_fin_contrat = _tranches_bareme_fin_contrat(s);
  c.version_ajustement = resolve_tax_rule_version_en_vigueur(s, "its_ajustement_daf", periode.date_fin);
  // Same fallback as resolve_ajustement_its_en_vigueur, written out because the version itself is
  // kept in the context too.
  c.ajustement_its = c.version_ajustement && c.version_ajustement->valeur ? *c.version_ajustement->valeur
                                                                          : AJUSTEMENT_EFFECTIF_ITS_DEFAUT;
  for (auto& r : s.query<RubriquePaieConfig>().all()) {
    c.rubrique_config[r.cle] = {r.deductible_inps_amo, r.deductible_its, r.deductible_tl_cfe};
    c.rubriques.emplace(r.id, r);
  }
  for (auto& g : s.query<CategoryGrade>().all()) c.grades.emplace(g.libelle, g);

  std::vector<db::Param> par_employe;
  // Clause and parameters are built once and reused for employment periods, reviews and loans,
  // which works because all three have a column named employee_id.
  const auto clause_employe = selon_ids(s, employes, "employee_id", par_employe);
  for (auto& p : s.query<PeriodeEmploi>().where(clause_employe, par_employe).order_by("date_debut, id").all())
    c.periodes_emploi[p.employee_id].push_back(p);
  for (auto& r : s.query<EmployeePerformanceReview>()
                     .where(clause_employe, par_employe)
                     .where("taux_augmentation_performance IS NOT NULL")
                     .order_by("id")
                     .all())
    c.evaluations[r.employee_id].push_back({int(r.date_entretien.year()), r.taux_augmentation_performance});

  // Loans: the running ones, with their instalments and early repayments.
  std::map<std::int64_t, std::vector<Loan>> prets;
  // Gathered so that instalments and early repayments are read in one query each, not loan by
  // loan.
  std::set<std::int64_t> ids_prets;
  for (auto& l : s.query<Loan>()
                     .where(clause_employe, par_employe)
                     .where("statut = ?", {"En cours"})
                     .order_by("id")
                     .all()) {
    ids_prets.insert(l.id);
    prets[l.employee_id].push_back(l);
  }
  // With no running loan, selon_ids would otherwise select the instalments of every loan.
  if (!ids_prets.empty()) {
    std::map<std::int64_t, double> deduit;
    std::set<std::int64_t> de_la_periode;
    std::vector<db::Param> params;
    const auto clause = selon_ids(s, ids_prets, "loan_id", params);
    for (auto& e : s.query<LoanInstallment>().where(clause, params).all()) {
      // Instalments and early repayments go into one total per loan. An instalment of the current
      // period is included, and is noted separately just below.
      deduit[e.loan_id] += e.montant_deduit;
      if (e.period_id == periode.id) de_la_periode.insert(e.loan_id);
    }
    for (auto& p : s.query<LoanEarlyPayment>().where(clause, params).all()) deduit[p.loan_id] += p.montant;
    for (auto& [emp, liste] : prets)
      for (auto& l : liste) {
        // Rounded to two decimals so that the residue of binary subtraction does not leave a tiny
        // balance on a loan that is repaid. A loan with nothing deducted gets its 0 from
        // `operator[]`.
        double solde = std::round((static_cast<double>(l.montant) - deduit[l.id]) * 100.0) / 100.0;
        c.prets[emp].push_back({l, solde, de_la_periode.count(l.id) > 0});
      }
  }

  // Earlier lines of the year. Those of a period closed with an instant are read
  // whole once and kept while that instant stands; the others' are read each time.
  // Eleven months of a large payroll are hundreds of thousands of amounts: those
  // read are decrypted together over a few threads.
  {
    const auto bornes = bornes_annee(periode);
    const std::string base = s.base().adresse();
    // Joins kept and newly read periods. Being ordered by period id, it sets the order of each
    // employee's earlier lines, which is not necessarily by date.
    std::map<std::int64_t, std::shared_ptr<const std::vector<LigneAnterieure>>> par_periode;
    std::map<std::int64_t, GardeClose> a_garder;
    std::set<std::int64_t> closes;
    for (auto& l : s.lignes("SELECT id, CAST(valide_validateur_le AS TEXT) FROM payroll_periods "
                            "WHERE date_fin >= ? AND date_fin < ? AND statut = 'cloture' "
                            "AND valide_validateur_le IS NOT NULL",
                            bornes)) {
      const auto id = l[0].en_entier();
      // Only the instant is filled in: the query keeps periods that have one, and GardeClose::meme
      // then looks at nothing else.
      GardeClose garde{l[1].en_texte()};
      closes.insert(id);
      // A period not in the store is marked for keeping only when everyone's lines are being read;
      // a partial reading kept as whole would hide the other employees later.
      if (auto gardee = anterieures_closes.trouver(base, id, garde))
        par_periode[id] = std::move(gardee);
      else if (employes.empty())
        a_garder[id] = std::move(garde);
    }
    // Periods served from the store are left out of the query, otherwise their lines would be
    // added twice.
    std::vector<std::int64_t> deja;
    for (auto& x : par_periode) deja.push_back(x.first);
    // A copy, as the query on periods used the same two bounds. Employees and then excluded
    // periods are appended in the order of their clauses.
    auto p = bornes;
    std::string clause = selon_ids(s, employes, "l.employee_id", p);
    clause += " AND NOT (" + db::parmi(s.dialecte(), "p.id", deja, p) + ")";
    std::vector<LigneAnterieure> lues;
    std::vector<std::optional<std::string>> jetons;
    for (auto& l : s.lignes(std::string(SQL_ANTERIEURES) + clause, p)) {
      LigneAnterieure a;
      a.employee_id = l[0].en_entier();
      a.period_id = l[1].en_entier();
      a.date_fin = date_cellule(l[2]);
      a.speciale = l[3].en_texte() == "speciale";
      lues.push_back(a);
      // Pushes exactly four tokens per line, nulls included; skipping one would shift the amounts
      // of all the lines after it.
      for (int k = 4; k < 8; ++k)
        jetons.push_back(l[k].est_nul() ? std::nullopt : std::optional<std::string>(l[k].en_texte()));
    }
    const auto montants = chiffrement::decrypt_floats(jetons);
    std::map<std::int64_t, std::vector<LigneAnterieure>> lues_par_periode;
    for (std::size_t i = 0; i < lues.size(); ++i) {
      auto& a = lues[i];
      // Line i owns indexes 4i to 4i + 3, in the column order of SQL_ANTERIEURES: the third line
      // read (i = 2) takes 8 to 11.
      a.salaire_brut_imposable = montants[4 * i];
      a.its_net = montants[4 * i + 1];
      a.regularisation_its = montants[4 * i + 2];
      a.masse_salariale = montants[4 * i + 3];
      lues_par_periode[a.period_id].push_back(a);
    }
    std::map<std::int64_t, ClosesGardees<std::vector<LigneAnterieure>>::Gardee> nouvelles;
    for (auto& [id, v] : lues_par_periode) {
      auto lignes = std::make_shared<const std::vector<LigneAnterieure>>(std::move(v));
      // Periods not closed with an instant are used for this calculation but not kept, as their
      // lines may still change.
      if (auto it = a_garder.find(id); it != a_garder.end()) nouvelles[id] = {it->second, lignes};
      par_periode[id] = std::move(lignes);
    }
    // Passing all the closed periods within the bounds lets go of those outside them. Kept periods
    // hold everyone's lines, hence the test on the employee when they are handed out below.
    if (!nouvelles.empty()) anterieures_closes.garder(base, closes, std::move(nouvelles));
    // Period after period, kept or read.
    for (auto& [id, lignes] : par_periode)
      for (auto& a : *lignes)
        if (employes.empty() || employes.count(a.employee_id)) c.anterieures[a.employee_id].push_back(a);
  }

  // Paid leave.
  if (auto cp = s.query<LeaveType>().where("code = ?", {"CP"}).order_by("id").first()) {
    c.type_cp_id = cp->id;
    c.politiques_cp = s.query<LeavePolicy>().where("leave_type_id = ?", {cp->id}).order_by("id").all();
    c.deja_reserve_cp = reserves_par_employe(s, cp->id, periode.date_debut, periode.date_fin, employes);
  }
  return c;
}

// Must follow charger, which sets both the leave type and the period. Balances are those of the
// year in which the period ends.
void ContexteCalculPaie::charger_soldes_cp(db::Session& s, const std::vector<std::int64_t>& employee_ids) {
  if (!type_cp_id) return;
  for (auto& [id, b] :
       LeaveBalance::get_or_create_pour(s, employee_ids, *type_cp_id, int(periode.date_fin.year())))
    solde_cp_avant[id] = b.solde_disponible_total();
}

// Reloads the free lines of the given pay lines and may be called again after a change: it
// replaces what was held for them and leaves the others alone.
void ContexteCalculPaie::charger_lignes_libres(db::Session& s,
                                               const std::vector<std::int64_t>& payroll_line_ids) {
  std::set<std::int64_t> ids(payroll_line_ids.begin(), payroll_line_ids.end());
  // Id 0 is dropped, so it neither clears an entry nor enters the query.
  ids.erase(0);
  // Cleared before reading, so that the rows are not added to the old ones and a pay line whose
  // free lines have all gone ends up with no entry.
  for (auto id : ids) lignes_libres.erase(id);
  // An empty set would make selon_ids load the free lines of every payslip.
  if (ids.empty()) return;
  std::vector<db::Param> params;
  const auto clause = selon_ids(s, ids, "payroll_line_id", params);
  for (auto& l : s.query<LigneBulletinLibre>().where(clause, params).order_by("id").all())
    lignes_libres[l.payroll_line_id].push_back(l);
}

// Adds to what is already held, without clearing first, so it is meant for a context that does not
// yet have this period's free lines; a second call would list them twice.
void ContexteCalculPaie::charger_lignes_libres_periode(db::Session& s, std::int64_t period_id) {
  for (auto& l : s.query<LigneBulletinLibre>()
                     .where("payroll_line_id IN (SELECT id FROM payroll_lines WHERE period_id = ?)", {period_id})
                     .order_by("id")
                     .all())
    lignes_libres[l.payroll_line_id].push_back(l);
}

}  // namespace solvenar
