/*
 * Builds the JSON figures of the dashboard for one day and one set of rights. The employee table
 * is read once, and its rows feed the counts, the departments, the contract ends and the headcount
 * at a given date, which the payroll part uses again. Payroll periods are chosen first, then their
 * totals are fetched together: closed ones from a process-wide cache or by decrypting their lines,
 * open ones from their stored sums. The payroll and loan blocks run only when the rights allow
 * them. The public function goes through a shared snapshot guard keyed by database, rights and
 * day.
 */
#include "payroll/tableau_de_bord.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "core/chiffrement.h"
#include "core/instantane_base.h"
#include "hr/enfants_charge.h"
#include "hr/employes_regles.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"
#include "payroll/totaux_periode.h"

namespace solvenar {

namespace {
using json = nlohmann::json;
using std::chrono::days;
using std::chrono::sys_days;

// The field order matters: stored sums are assigned by position, so moving a field here means
// changing that list too.
struct TotauxTableau {
  double brut = 0, net = 0, inps_pat = 0, amo_pat = 0, masse = 0, its = 0, inps_sal = 0, amo_sal = 0;
};

// Closed periods' totals, kept for the life of the process by database address
// and period, with the count and last id of the lines they were summed from: a
// restored backup holding other lines under the same period is read again.
struct Garde {
  long long nb = 0, dernier = 0;
  bool operator==(const Garde&) const = default;
};
// Protects `cache_clotures`. It is held for the lookup and for the store but not during the
// queries, so two threads may sum the same period, each storing its own result.
std::mutex verrou_cache;
std::map<std::pair<std::string, std::int64_t>, std::pair<Garde, TotauxTableau>> cache_clotures;

struct PeriodeLue {
  std::int64_t id = 0;
  Date date_debut, date_fin;
  std::string statut, type_periode;
};

// Keeps the date part of a longer timestamp. Unparsable text gives Date{}.
Date date_de(const db::Cellule& c) {
  return lire_date_iso(c.en_texte().substr(0, 10)).value_or(Date{});
}

// The totals of these periods from one query over the lines of those not yet kept.
std::map<std::int64_t, TotauxTableau> totaux_periodes(db::Session& s, const std::vector<const PeriodeLue*>& periodes) {
  std::map<std::int64_t, TotauxTableau> r;
  if (periodes.empty()) return r;
  const std::string base = s.base().adresse();
  std::vector<std::int64_t> tous;
  for (auto* p : periodes) tous.push_back(p->id);
  // A period without lines has no row in the grouped query; reading its entry later creates a
  // guard of count 0 and last id 0.
  std::map<std::int64_t, Garde> gardes;
  {
    std::vector<db::Param> params;
    const std::string clause = db::parmi(s.dialecte(), "period_id", tous, params);
    for (auto& l : s.lignes("SELECT period_id, COUNT(*), MAX(id) FROM payroll_lines WHERE " + clause +
                                " GROUP BY period_id",
                            params))
      gardes[l[0].en_entier()] = {l[1].en_entier(), l[2].est_nul() ? 0 : l[2].en_entier()};
  }
  std::vector<std::int64_t> a_lire;
  {
    std::lock_guard<std::mutex> g(verrou_cache);
    for (auto* p : periodes) {
      auto it = cache_clotures.find({base, p->id});
      // A kept total serves only a closed period whose line count and last id are both unchanged.
      // If 40 lines ending at id 900 were summed and the table now holds 40 ending at 950, the
      // period is read again.
      if (p->statut == "cloture" && it != cache_clotures.end() && it->second.first == gardes[p->id])
        r[p->id] = it->second.second;
      else
        a_lire.push_back(p->id);
    }
  }
  // A period still open keeps its sums with it (kept true by its own writes): read, not summed here.
  std::erase_if(a_lire, [&](std::int64_t id) {
    // The search finds its period each time, since the ids in `a_lire` were taken from `periodes`.
    auto p = std::find_if(periodes.begin(), periodes.end(), [&](auto* x) { return x->id == id; });
    // False leaves the closed period in the list to be summed below. For an open one the predicate
    // stores the totals itself, then returns true to remove it.
    if ((*p)->statut == "cloture") return false;
    // Its lines were just counted: the kept sums are checked against that count.
    const auto t = totaux_periode(s, id, gardes[id].nb);
    // Filled by position, in the field order of `TotauxTableau`.
    r[id] = {t["brut"], t["net"],      t["inps_pat"], t["amo_pat"], t["masse_salariale"],
             t["its"],  t["inps_sal"], t["amo_sal"]};
    return true;
  });
  if (a_lire.empty()) return r;
  std::vector<db::Param> params;
  const std::string clause = db::parmi(s.dialecte(), "period_id", a_lire, params);
  // Number of amounts selected after `period_id`. It is also the stride of the flat token list, so
  // it must change along with the query and the additions below.
  constexpr std::size_t NB = 8;
  std::vector<std::int64_t> qui;
  std::vector<std::optional<std::string>> jetons;
  for (auto& l : s.lignes("SELECT period_id, brut_periode, net_a_payer, inps_patronal, amo_patronal, masse_salariale, "
                          "its_net, inps_salarial, amo_salarial FROM payroll_lines WHERE " + clause,
                          params)) {
    qui.push_back(l[0].en_entier());
    // Null amounts are pushed as empty tokens: skipping one would shift the values of the lines
    // after it.
    for (std::size_t i = 1; i <= NB; ++i)
      jetons.push_back(l[i].est_nul() ? std::nullopt : std::optional<std::string>(l[i].en_texte()));
  }
  const auto v = chiffrement::decrypt_floats(jetons);
  // Creates a zero entry for periods without lines, so that callers can use `at` on each period
  // they asked for.
  for (auto id : a_lire) r[id];
  for (std::size_t k = 0; k < qui.size(); ++k) {
    auto& t = r[qui[k]];
    const double* x = &v[k * NB];
    t.brut += x[0];
    t.net += x[1];
    t.inps_pat += x[2];
    t.amo_pat += x[3];
    t.masse += x[4];
    t.its += x[5];
    t.inps_sal += x[6];
    t.amo_sal += x[7];
  }
  std::lock_guard<std::mutex> g(verrou_cache);
  // Only closed periods are kept. Those found in the cache are written back with the same guard
  // and totals.
  for (auto* p : periodes)
    if (p->statut == "cloture") cache_clotures[{base, p->id}] = {gardes[p->id], r[p->id]};
  return r;
}

// Gives month and two-digit year: 31 March 2025 becomes "03/25".
std::string mm_aa(Date d) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u/%02d", static_cast<unsigned>(d.month()), static_cast<int>(d.year()) % 100);
  return b;
}

// Rounds to one decimal, so 12.34 becomes 12.3. An absent value becomes JSON null, which keeps
// "nothing to compare with" distinct from a change of 0 %.
json pourcentage(std::optional<double> v) {
  return v ? json(std::round(*v * 10.0) / 10.0) : json(nullptr);
}

json calculer_valeurs(db::Session& s, Date aujourdhui, DroitsTableauDeBord droits) {
  json v;
  const int annee = static_cast<int>(aujourdhui.year());
  const Date premier_janvier = std::chrono::year{annee} / 1 / 1;

  // Every employee once: counts, departments, headcounts at any date.
  struct Personne {
    std::int64_t id;
    std::string matricule, nom;
    Date embauche;
    std::optional<Date> fin;
    bool actif, suspendu;
  };
  // Inactive employees are kept too, because the headcount at a past date must include people who
  // have since left.
  std::vector<Personne> personnes;
  int nb_employes = 0, nb_suspendus = 0, nb_maladie = 0, nb_hommes = 0, nb_femmes = 0, nb_departs = 0, nb_expirant = 0;
  double solde_conges = 0;
  std::vector<std::pair<std::string, int>> departements;
  json evenements = json::array();
  struct Evenement {
    Date date;
    // Orders events of the same day: 0 for a contract end, 1 for a leave, so contracts come first.
    int rang;
    std::int64_t ordre;  // a contract: its employee; a leave: its place in the read
    json valeur;
  };
  std::vector<Evenement> a_venir;
  // Both limits are inclusive. From 1 March, contracts and documents are watched up to 30 April
  // and leaves up to 15 March.
  const Date dans_60 = Date{sys_days(aujourdhui) + days{60}}, dans_14 = Date{sys_days(aujourdhui) + days{14}};
  // Read once, by name: the quick-access list takes the active ones in that order; what
  // depended on the order of the ids (departments of equal size, events of the same
  // day) is ordered by id below.
  std::vector<std::int64_t> premier_du_departement;
  std::vector<std::pair<std::int64_t, double>> soldes;
  json acces = json::array();
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom, date_embauche, date_fin_contrat, actif, suspendu, "
                          "motif_suspension, sexe, departement, solde_conges_jours FROM employees "
                          "ORDER BY prenom_nom, id")) {
    Personne p{l[0].en_entier(), l[1].en_texte(), l[2].en_texte(), date_de(l[3]),
               l[4].est_nul() ? std::nullopt : std::optional<Date>(date_de(l[4])), l[5].en_entier() != 0,
               l[6].en_entier() != 0};
    // Stands before the test on `actif`, so that people already gone are counted along with
    // contracts due to end later in the year.
    if (p.fin && p.fin->year() == aujourdhui.year()) ++nb_departs;
    if (p.actif) {
      acces.push_back({{"id", p.id}, {"matricule", p.matricule}, {"nom", p.nom}});
      const std::string motif = l[7].est_nul() ? "" : l[7].en_texte();
      // A suspended employee is left out of `nb_employes` but still counts below for sex,
      // department, leave balance and expiring contracts.
      if (p.suspendu) {
        ++nb_suspendus;
        // `rfind` from position 0 is a prefix test, so the reason may carry more text after these
        // words.
        if (motif.rfind("Congé de maternité", 0) == 0 || motif.rfind("Maladie de moins de 6 mois", 0) == 0) ++nb_maladie;
      } else {
        ++nb_employes;
      }
      const std::string sexe = l[8].est_nul() ? "" : l[8].en_texte();
      // Other values add to neither count, so men and women together can be fewer than the active
      // staff.
      if (sexe == "M") ++nb_hommes;
      if (sexe == "F") ++nb_femmes;
      std::string dep = l[9].est_nul() ? "" : l[9].en_texte();
      if (dep.empty()) dep = "Non renseigné";
      // `departements` and `premier_du_departement` run in parallel: the same index stands for the
      // same department in both, so an entry added to one must be added to the other.
      auto it = std::find_if(departements.begin(), departements.end(), [&](auto& d) { return d.first == dep; });
      if (it == departements.end()) {
        departements.emplace_back(dep, 1);
        premier_du_departement.push_back(p.id);
      } else {
        ++it->second;
        // Rows arrive by name, so the first employee met is not necessarily the one with the
        // lowest id.
        auto& premier = premier_du_departement[static_cast<std::size_t>(it - departements.begin())];
        premier = std::min(premier, p.id);
      }
      soldes.emplace_back(p.id, l[10].est_nul() ? 0.0 : l[10].en_reel());
      if (p.fin && *p.fin >= aujourdhui && *p.fin <= dans_60) {
        ++nb_expirant;
        a_venir.push_back({*p.fin, 0, p.id, {{"type", "contrat"}, {"date", date_fr(*p.fin)}, {"nom", p.nom}, {"detail", "Fin de contrat"}}});
      }
    }
    personnes.push_back(std::move(p));
  }
  // Goes by hire and end dates alone, not by the active or suspended flags. The last day of a
  // contract still counts as present.
  auto effectif_a_la_date = [&](Date d) {
    return std::count_if(personnes.begin(), personnes.end(),
                         [&](const Personne& p) { return p.embauche <= d && (!p.fin || *p.fin >= d); });
  };
  // Summed in the order of the ids, as ever: the same figure to the last digit.
  std::sort(soldes.begin(), soldes.end());
  for (auto& [id, solde] : soldes) solde_conges += solde;
  {
    // Departments in the order of their first employee by id, then the largest first.
    std::vector<std::size_t> ordre(departements.size());
    // Sorts indices rather than the departments, since the comparison reads the parallel list by
    // original position.
    for (std::size_t i = 0; i < ordre.size(); ++i) ordre[i] = i;
    std::sort(ordre.begin(), ordre.end(),
              [&](std::size_t a, std::size_t b) { return premier_du_departement[a] < premier_du_departement[b]; });
    std::vector<std::pair<std::string, int>> tries;
    for (auto i : ordre) tries.push_back(std::move(departements[i]));
    departements = std::move(tries);
  }
  // Has to be stable to keep the id order among equals. With B (5 people, lowest id 1), A (5,
  // lowest id 3) and C (9), the result is C, B, A.
  std::stable_sort(departements.begin(), departements.end(), [](auto& a, auto& b) { return a.second > b.second; });
  json deps = json::array();
  for (auto& [d, n] : departements) deps.push_back({d, n});
  // Mean of the headcounts on 1 January and today; dividing by 2.0 keeps the half.
  const double moyenne = (effectif_a_la_date(premier_janvier) + effectif_a_la_date(aujourdhui)) / 2.0;

  v["nb_employes"] = nb_employes;
  v["nb_employes_suspendus"] = nb_suspendus;
  v["nb_suspendus_maladie_maternite"] = nb_maladie;
  v["total_solde_conges"] = solde_conges;
  v["nb_hommes"] = nb_hommes;
  v["nb_femmes"] = nb_femmes;
  v["effectif_par_departement"] = deps;
  v["nb_departs_annee"] = nb_departs;
  // Multiplying by 1000 and dividing by 10 leaves a percentage with one decimal: 3 departures for
  // a mean of 42 give 7.1. A mean of 0 gives 0 instead of a division by zero.
  v["taux_turnover"] = moyenne > 0 ? std::round(nb_departs / moyenne * 1000.0) / 10.0 : 0.0;
  v["nb_contrats_expirant"] = nb_expirant;
  v["annee_courante"] = annee;
  v["employes_acces_rapide"] = std::move(acces);
  {
    // Covers the lines of all periods, not just the current year; COALESCE turns an empty table
    // into 0.
    auto t = s.scalaire("SELECT COALESCE(SUM(jours_conges_pris), 0) FROM payroll_lines");
    v["total_conges_joui"] = t && !t->est_nul() ? t->en_reel() : 0.0;
  }
  v["nb_documents_expirant"] = s.scalaire("SELECT COUNT(*) FROM employee_documents WHERE date_expiration >= ? AND "
                                          "date_expiration <= ?",
                                          {aujourdhui, dans_60})
                                   ->en_entier();
  v["nb_enfants_proches_exclusion"] = nb_enfants_proches_exclusion(s, aujourdhui);
  // The left joins keep a leave whose employee or type is not found; it is then shown with "-" or
  // "Congé".
  for (auto& l : s.lignes("SELECT r.date_debut, e.prenom_nom, t.libelle FROM leave_requests r "
                          "LEFT JOIN employees e ON e.id = r.employee_id LEFT JOIN leave_types t ON t.id = r.leave_type_id "
                          "WHERE r.statut = 'approuve' AND r.date_debut >= ? AND r.date_debut <= ?",
                          {aujourdhui, dans_14})) {
    const Date d = date_de(l[0]);
    // The current size of the list serves as the order number, so leaves of the same day stay in
    // the order they were read.
    a_venir.push_back({d, 1, static_cast<std::int64_t>(a_venir.size()), {{"type", "conge"}, {"date", date_fr(d)}, {"nom", l[1].est_nul() ? "-" : l[1].en_texte()},
                              {"detail", l[2].est_nul() ? "Congé" : l[2].en_texte()}}});
  }
  std::stable_sort(a_venir.begin(), a_venir.end(),
                   [](auto& a, auto& b) { return std::tie(a.date, a.rang, a.ordre) < std::tie(b.date, b.rang, b.ordre); });
  // Cut to eight after the sort, so the nearest events are the ones kept. `nb_contrats_expirant`
  // still counts them all.
  for (std::size_t i = 0; i < a_venir.size() && i < 8; ++i) evenements.push_back(a_venir[i].valeur);
  v["evenements_a_venir"] = evenements;

  // Payroll figures: only for an account that may read the payroll.
  v["voir_paie"] = droits.paie;
  if (droits.paie) {
    // Filled completely before any pointer to its elements is taken: adding a period later could
    // move them and invalidate those pointers.
    std::vector<PeriodeLue> periodes;
    for (auto& l : s.lignes("SELECT id, date_debut, date_fin, statut, type_periode FROM payroll_periods"))
      periodes.push_back({l[0].en_entier(), date_de(l[1]), date_de(l[2]), l[3].en_texte(), l[4].en_texte()});
    const PeriodeLue* ouverte = nullptr;
    std::vector<const PeriodeLue*> cloturees;
    for (auto& p : periodes) {
      // Among the periods not closed, the one with the latest start wins; on equal starts the
      // first one read stays.
      if (p.statut != "cloture" && (!ouverte || p.date_debut > ouverte->date_debut)) ouverte = &p;
      if (p.statut == "cloture") cloturees.push_back(&p);
    }
    std::stable_sort(cloturees.begin(), cloturees.end(), [](auto* a, auto* b) { return a->date_fin > b->date_fin; });
    // The trends show at most twelve closed periods; the sort just before makes them the latest by
    // end date.
    if (cloturees.size() > 12) cloturees.resize(12);
    // The headline totals use the open period, else the latest closed one, else nothing.
    const PeriodeLue* pour_totaux = ouverte ? ouverte : (cloturees.empty() ? nullptr : cloturees.front());
    const PeriodeLue* precedente = nullptr;
    // The comparison period is the one with the latest end strictly before that of the totals,
    // whatever its status or type.
    if (pour_totaux)
      for (auto& p : periodes)
        if (p.date_fin < pour_totaux->date_fin && (!precedente || p.date_fin > precedente->date_fin)) precedente = &p;
    // Every period whose totals are needed, read together.
    std::vector<const PeriodeLue*> utiles(cloturees.begin(), cloturees.end());
    if (pour_totaux) utiles.push_back(pour_totaux);
    if (precedente) utiles.push_back(precedente);
    // Takes this year's periods and last year's up to the current month, so in March 2025 those
    // starting from January to March 2024. The yearly sums repeat these conditions and read with
    // `at`, which throws if a period was not gathered here.
    for (auto& p : periodes)
      if (static_cast<int>(p.date_debut.year()) == annee ||
          (static_cast<int>(p.date_debut.year()) == annee - 1 && p.date_debut.month() <= aujourdhui.month()))
        utiles.push_back(&p);
    // One period can be wanted for several reasons. Sorting the pointers brings its copies
    // together so that `unique` can drop them.
    std::sort(utiles.begin(), utiles.end());
    utiles.erase(std::unique(utiles.begin(), utiles.end()), utiles.end());
    const auto totaux = totaux_periodes(s, utiles);

    auto vue = [](const PeriodeLue* p) -> json {
      if (!p) return nullptr;
      return {{"id", p->id}, {"date_debut", date_fr(p->date_debut)}, {"date_fin", date_fr(p->date_fin)},
              {"libelle", libelle_mois_fr(p->date_debut)}, {"statut", p->statut}, {"type_periode", p->type_periode}};
    };
    v["periode_ouverte"] = vue(ouverte);
    json dernieres = json::array();
    for (std::size_t i = 0; i < cloturees.size() && i < 6; ++i) dernieres.push_back(vue(cloturees[i]));
    v["dernieres_cloturees"] = dernieres;
    v["periode_pour_totaux"] = vue(pour_totaux);
    // Without any period, the headline totals are all 0.
    const TotauxTableau tp = pour_totaux ? totaux.at(pour_totaux->id) : TotauxTableau{};
    v["total_brut_periode"] = tp.brut;
    v["total_net_periode"] = tp.net;
    v["total_charges_patronales_periode"] = tp.inps_pat + tp.amo_pat;
    TotauxTableau an;
    double masse_precedente = 0;
    for (auto& p : periodes) {
      if (static_cast<int>(p.date_debut.year()) == annee) {
        auto& t = totaux.at(p.id);
        an.brut += t.brut, an.masse += t.masse, an.its += t.its, an.net += t.net;
        an.inps_sal += t.inps_sal, an.inps_pat += t.inps_pat, an.amo_sal += t.amo_sal, an.amo_pat += t.amo_pat;
      } else if (static_cast<int>(p.date_debut.year()) == annee - 1 && p.date_debut.month() <= aujourdhui.month()) {
        masse_precedente += totaux.at(p.id).masse;
      }
    }
    const double retenues = an.its + an.inps_sal + an.amo_sal, charges = an.inps_pat + an.amo_pat;
    v["total_brut_annuel"] = an.brut;
    v["total_masse_annuel"] = an.masse;
    v["total_its_annuel"] = an.its;
    v["total_net_annuel"] = an.net;
    v["total_inps_annuel"] = an.inps_sal + an.inps_pat;
    v["total_amo_annuel"] = an.amo_sal + an.amo_pat;
    v["retenues_salariales_annuel"] = retenues;
    v["charges_patronales_annuel"] = charges;
    // What remains of the payroll cost after net pay, withholdings and employer contributions,
    // never below 0. A cost of 1,300 with 850 net, 150 withheld and 220 of contributions leaves
    // 80.
    v["autres_charges_annuel"] = std::max(0.0, an.masse - an.net - retenues - charges);
    // Divides by the active employees who are not suspended, and gives 0 when there are none.
    v["cout_moyen_employe_annuel"] = nb_employes ? an.masse / nb_employes : 0.0;
    // A cost of 110 against 100 over the same months gives 10.0. With nothing last year the result
    // is null.
    v["delta_masse_annuel_pct"] =
        pourcentage(masse_precedente != 0 ? std::optional<double>((an.masse - masse_precedente) / masse_precedente * 100)
                                          : std::nullopt);
    json historique = json::array(), tendance = json::array(), effectifs = json::array();
    // The list runs from newest to oldest, so it is walked backwards to give the series in time
    // order.
    for (auto it = cloturees.rbegin(); it != cloturees.rend(); ++it) {
      const double brut = totaux.at((*it)->id).brut;
      tendance.push_back({{"label", mm_aa((*it)->date_fin)}, {"valeur", brut}});
      effectifs.push_back({{"label", mm_aa((*it)->date_fin)}, {"valeur", effectif_a_la_date((*it)->date_fin)}});
      // `rend() - it` is the number of periods left, this one included. With twelve it goes from
      // 12 down to 1, so the last six are taken; with four, all of them.
      if (cloturees.rend() - it <= 6) historique.push_back(brut);
    }
    v["historique_masse_mensuelle"] = historique;
    v["tendance_masse_12m"] = tendance;
    v["tendance_effectifs_12m"] = effectifs;
    const double brut_prec = precedente ? totaux.at(precedente->id).brut : 0.0;
    // Null when there is no earlier period or its gross is 0, which also avoids dividing by zero.
    v["delta_brut_pct"] =
        pourcentage(precedente && brut_prec != 0 ? std::optional<double>((tp.brut - brut_prec) / brut_prec * 100)
                                                 : std::nullopt);
    v["delta_effectif"] = precedente ? json(nb_employes - effectif_a_la_date(precedente->date_fin)) : json(nullptr);
  }

  // Loan figures: only for an account that may read the loans.
  v["voir_prets"] = droits.avances;
  if (droits.avances) {
    std::map<std::int64_t, std::vector<LoanInstallment>> ech;
    std::map<std::int64_t, std::vector<LoanEarlyPayment>> pay;
    // Limits installments and early payments to loans in progress. Each table is read once and
    // grouped by loan, instead of being queried again for each loan.
    const std::string en_cours = "loan_id IN (SELECT id FROM loans WHERE statut = ?)";
    const std::vector<db::Param> p{std::string(Loan::STATUT_EN_COURS)};
    for (auto& e : s.query<LoanInstallment>().where(en_cours, p).all()) ech[e.loan_id].push_back(e);
    for (auto& e : s.query<LoanEarlyPayment>().where(en_cours, p).all()) pay[e.loan_id].push_back(e);
    double solde = 0;
    int n = 0;
    for (auto& l : s.query<Loan>().where("statut = ?", p).all()) {
      // A loan without installments or early payments gets an empty list from the map.
      solde += l.solde_restant(ech[l.id], pay[l.id]);
      ++n;
    }
    v["solde_prets_en_cours"] = solde;
    v["nb_prets_en_cours"] = n;
  }
  return v;
}

}  // namespace

json valeurs_tableau_de_bord(db::Session& s, Date aujourdhui, DroitsTableauDeBord droits) {
  // Static, so it is shared by all calls in the process. The rights are part of the key, so a
  // result holding payroll or loan figures is not handed to an account without them, and the day
  // is there because the counts and time windows depend on it.
  static db::GardeInstantane<std::tuple<std::string, bool, bool, Date>, json> gardes;
  return *gardes.obtenir(s, {s.base().adresse(), droits.paie, droits.avances, aujourdhui},
                         [&] { return calculer_valeurs(s, aujourdhui, droits); });
}

}  // namespace solvenar
