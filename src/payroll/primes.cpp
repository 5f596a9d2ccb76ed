/*
 * Works out what one bonus rule pays each employee of a list, reading in bulk. Unless the rule has
 * a fixed amount, it picks the monthly pay lines that form the base, decrypts their columns in one
 * batch, adds the free lines of the base's pay items and groups the values by employee in date
 * order. The pure engine then turns each employee's months into an amount, and its warning code
 * becomes translated text here. Every retained line must have its entry in the value map before
 * the free lines are added, because a free line without one is dropped.
 */
#include "payroll/primes.h"

#include <algorithm>
#include <map>
#include <set>
#include <fmt/format.h>

#include "core/chiffrement.h"
#include "core/i18n.h"
#include "payroll/periodes_paie.h"
#include "payroll/primes_engine.h"

namespace solvenar {

namespace {

std::string mois_texte(Date fin) {
  return fmt::format("{:04d}-{:02d}", static_cast<int>(fin.year()), static_cast<unsigned>(fin.month()));
}

// Absent stays absent rather than becoming 0: a ceiling of 0 would cut every bonus to nothing,
// while no ceiling leaves it alone.
std::optional<double> en_double(const std::optional<Decimal>& d) {
  return d ? std::optional<double>(d->to_double()) : std::nullopt;
}

}  // namespace

ResultatPrimeEmploye calculer_montant_prime_employe(db::Session& s, const PrimeRule& regle, const Employee& employe,
                                                    std::optional<int> annee_reference) {
  // `front()` always has something to return, since the bulk version gives exactly one result per
  // employee passed, even without any pay line.
  return calculer_montants_primes(s, regle, {employe}, annee_reference).front();
}

namespace {

// Up to this many employees the lines are read by employee; beyond, every line of the
// periods is read once and kept for the employees asked, so the statements stay as few
// whatever the population.
constexpr std::size_t LOT_PRIMES = 400;

// What a base is made of; both empty without a base.
struct ComposantsBase {
  std::vector<std::string> champs;  // among the seven system fields only
  std::vector<std::int64_t> rubriques;
};

ComposantsBase composants_base(db::Session& s, std::optional<std::int64_t> base_id) {
  ComposantsBase c;
  if (!base_id) return c;
  // The names kept here are later pasted into the SELECT as column names, not bound as parameters.
  // Each one is first tried on a blank pay line, and a name that yields no value is left out.
  for (auto& ch : s.enfants<PrimeBaseChampSysteme>("base_id", *base_id))
    if (PrimeBaseChampSysteme::valeur(PayrollLine{}, ch.champ)) c.champs.push_back(ch.champ);
  for (auto& r : s.enfants<PrimeBaseRubrique>("base_id", *base_id)) c.rubriques.push_back(r.rubrique_id);
  return c;
}

struct LigneLue {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  Date fin;
  std::vector<std::optional<std::string>> jetons;  // the encrypted columns asked, in order
};

// Reads the employees' lines among `periodes` (id -> end date), with the columns
// `colonnes` (names from the fixed list of system fields only).
class LecteurLignes {
 public:
  LecteurLignes(db::Session& s, const std::vector<Employee>& employes) : s_(s) {
    for (auto& e : employes) ids_.insert(e.id);
    par_employe_ = ids_.size() <= LOT_PRIMES;
  }

  std::vector<LigneLue> lignes(const std::map<std::int64_t, Date>& periodes, const std::vector<std::string>& colonnes) {
    std::vector<LigneLue> r;
    // Without periods or employees there is nothing to match, so no statement is sent.
    if (periodes.empty() || ids_.empty()) return r;
    std::string sql = "SELECT id, employee_id, period_id";
    for (auto& c : colonnes) sql += ", " + c;
    std::vector<db::Param> params;
    sql += " FROM payroll_lines WHERE " + filtre(periodes, params) + " ORDER BY id";
    for (auto& l : s_.lignes(sql, params)) {
      const std::int64_t employe = l[1].en_entier();
      // Needed above LOT_PRIMES, where the statement filters on periods alone and also brings back
      // the lines of people who were not asked for.
      if (!ids_.count(employe)) continue;
      LigneLue v{l[0].en_entier(), employe, periodes.at(l[2].en_entier()), {}};
      // Columns 0 to 2 are the ids, so the requested ones start at 3. A null keeps its place as an
      // empty token, which leaves each line with as many tokens as columns.
      for (std::size_t i = 3; i < l.size(); ++i)
        v.jetons.push_back(l[i].est_nul() ? std::nullopt : std::optional<std::string>(l[i].en_texte()));
      r.push_back(std::move(v));
    }
    return r;
  }

  // The free lines of these pay items on the lines of `periodes`: (pay line, token).
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> libres(const std::map<std::int64_t, Date>& periodes,
                                                                          const std::vector<std::int64_t>& rubriques) {
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> r;
    if (periodes.empty() || ids_.empty() || rubriques.empty()) return r;
    std::vector<db::Param> params;
    // `params` is handed to the pay item condition first and to `filtre` second, the order in
    // which the conditions stand in the text. Swapping one without the other would bind ids to the
    // wrong column.
    std::string sql = "SELECT payroll_line_id, montant FROM lignes_bulletin_libres WHERE " +
                      db::parmi(s_.dialecte(), "rubrique_id", rubriques, params) +
                      " AND payroll_line_id IN (SELECT id FROM payroll_lines WHERE ";
    sql += filtre(periodes, params) + ") ORDER BY id";
    for (auto& l : s_.lignes(sql, params))
      r.emplace_back(l[0].en_entier(), l[1].est_nul() ? std::nullopt : std::optional<std::string>(l[1].en_texte()));
    return r;
  }

 private:
  std::string filtre(const std::map<std::int64_t, Date>& periodes, std::vector<db::Param>& params) const {
    std::vector<std::int64_t> ids_periodes;
    for (auto& [id, fin] : periodes) ids_periodes.push_back(id);
    std::string f = db::parmi(s_.dialecte(), "period_id", ids_periodes, params);
    if (par_employe_) f += " AND " + db::parmi(s_.dialecte(), "employee_id", ids_, params);
    return f;
  }

  db::Session& s_;
  std::set<std::int64_t> ids_;
  bool par_employe_ = true;
};

}  // namespace

std::vector<ResultatPrimeEmploye> calculer_montants_primes(db::Session& s, const PrimeRule& regle,
                                                           const std::vector<Employee>& employes,
                                                           std::optional<int> annee_reference) {
  const int annee = annee_reference.value_or(static_cast<int>(aujourdhui().year()));
  ReglePrimeCalcul calcul;
  calcul.methode_calcul = regle.methode_calcul;
  calcul.taux = regle.taux;
  calcul.montant_fixe = en_double(regle.montant_fixe);
  calcul.plancher = en_double(regle.plancher);
  calcul.plafond = en_double(regle.plafond);
  calcul.regle_prorata = regle.regle_prorata;

  // Each employee's months in date order: (line id, end date).
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, Date>>> mois_par_employe;
  std::map<std::int64_t, double> valeurs;  // base value by line
  // The engine makes the same test on presence, so a fixed amount of 0 still counts as fixed. Such
  // a rule reads no pay line at all.
  if (!regle.montant_fixe && !employes.empty()) {
    ComposantsBase composants;
    // When the base is missing, the components stay empty but the lines are still read: each month
    // then counts with a value of 0 instead of being reported as not found.
    if (regle.base_id && s.find<PrimeBaseConfig>(*regle.base_id)) composants = composants_base(s, regle.base_id);
    LecteurLignes lecteur(s, employes);
    using namespace std::chrono;
    std::map<std::int64_t, Date> periodes;  // the periods whose lines are used
    std::vector<LigneLue> retenues;
    if (regle.methode_calcul == "cumul_annuel") {
      // No condition on `statut`: the months of the year count whether their period is closed or
      // not, unlike the instant method below. A period belongs to the year its end date falls in.
      for (auto& p : s.query<PayrollPeriod>()
                         .where("type_periode = ? AND date_fin >= ? AND date_fin <= ?",
                                {"mensuelle", Date{year{annee} / January / 1}, Date{year{annee} / December / 31}})
                         .all())
        periodes[p.id] = p.date_fin;
      retenues = lecteur.lignes(periodes, composants.champs);
    } else {
      std::map<std::int64_t, Date> closes;
      for (auto& p : s.query<PayrollPeriod>().where("type_periode = ? AND statut = ?", {"mensuelle", "cloture"}).all())
        closes[p.id] = p.date_fin;
      // The reference month's closed line when there is one, else the latest closed line;
      // only the chosen lines' values are read afterwards.
      std::map<std::int64_t, LigneLue> reference, derniere;
      const bool avec_mois = regle.mois_reference && *regle.mois_reference >= 1 && *regle.mois_reference <= 12;
      // This first pass asks for no encrypted column; it only finds which line to use for each
      // employee.
      for (auto& l : lecteur.lignes(closes, {})) {
        if (avec_mois && static_cast<int>(l.fin.year()) == annee &&
            static_cast<int>(static_cast<unsigned>(l.fin.month())) == *regle.mois_reference &&
            !reference.count(l.employee_id))
          reference[l.employee_id] = l;
        // The fallback looks at all closed periods, not just those of `annee`. Lines arrive by id
        // and the comparison is strict, so of two lines with the same end date the lower id is
        // kept.
        auto it = derniere.find(l.employee_id);
        if (it == derniere.end() || l.fin > it->second.fin) derniere[l.employee_id] = l;
      }
      std::set<std::int64_t> choisies;
      std::set<Date> fins;
      // Walking `derniere` reaches everyone, because a line that enters `reference` also goes
      // through the `derniere` step in the same turn.
      for (auto& [id, l] : derniere) {
        auto ref = reference.find(id);
        const LigneLue& choisie = ref != reference.end() ? ref->second : l;
        choisies.insert(choisie.id);
        fins.insert(choisie.fin);
      }
      // Narrows the second read to the end dates chosen. The id test below is still required: if
      // one employee uses March and another April, both months come back for both of them, and
      // only the chosen line of each may stay.
      for (auto& [pid, fin] : closes)
        if (fins.count(fin)) periodes[pid] = fin;
      for (auto& l : lecteur.lignes(periodes, composants.champs))
        if (choisies.count(l.id)) retenues.push_back(std::move(l));
    }
    // All tokens go into one flat list for a single decryption call. The loop below must walk
    // lines and columns in this same order, as `k` is the only link back: with three columns, the
    // second line owns positions 3 to 5.
    std::vector<std::optional<std::string>> jetons;
    for (auto& l : retenues)
      for (auto& j : l.jetons) jetons.push_back(j);
    const auto clairs = chiffrement::decrypt_floats(jetons);
    std::size_t k = 0;
    for (auto& l : retenues) {
      // Creates the entry even when the base has no system field, so that free lines can be added
      // to it and `valeurs.at` finds it later.
      double& total = valeurs[l.id];
      for (std::size_t i = 0; i < l.jetons.size(); ++i) total += clairs[k++];
      mois_par_employe[l.employee_id].emplace_back(l.id, l.fin);
    }
    if (!composants.rubriques.empty()) {
      auto libres = lecteur.libres(periodes, composants.rubriques);
      std::vector<std::optional<std::string>> jl;
      for (auto& [ligne, jeton] : libres) jl.push_back(jeton);
      const auto montants = chiffrement::decrypt_floats(jl);
      // The statement may return free lines of other employees or of months not chosen; they have
      // no entry in `valeurs` and are skipped.
      for (std::size_t i = 0; i < libres.size(); ++i)
        if (auto it = valeurs.find(libres[i].first); it != valeurs.end()) it->second += montants[i];
    }
    // Lines were read by id, which need not follow the calendar when a period is entered late. The
    // engine expects date order, and the stable sort keeps id order for equal dates.
    for (auto& [id, mois] : mois_par_employe)
      std::stable_sort(mois.begin(), mois.end(), [](auto& a, auto& b) { return a.second < b.second; });
  }

  std::vector<ResultatPrimeEmploye> resultats;
  resultats.reserve(employes.size());
  for (const auto& employe : employes) {
    std::vector<MoisBasePrime> mois;
    // An employee without lines passes an empty list, which the engine answers with a base of 0
    // and a warning.
    if (auto it = mois_par_employe.find(employe.id); it != mois_par_employe.end())
      for (auto& [ligne, fin] : it->second) mois.push_back({mois_texte(fin), valeurs.at(ligne)});
    const ResultatPrime r = calculer_resultat_prime(calcul, annee, employe.date_embauche, mois);
    ResultatPrimeEmploye e{r.montant, r.base_retenue, r.mois_utilises, r.taux_applique, r.prorata_applique, {}};
    switch (r.avertissement) {
      case AvertissementPrime::aucun_mois_reel:
        // The text is known only at run time after translation, hence `fmt::runtime`. A
        // translation must keep the name `{annee}`, since fmt throws on an argument name it does
        // not know.
        e.avertissement = fmt::format(fmt::runtime(t("Aucun mois réel trouvé pour cet employé sur l'année {annee}.")),
                                      fmt::arg("annee", annee));
        break;
      case AvertissementPrime::aucun_bulletin_cloture:
        e.avertissement = t("Aucun bulletin mensuel clôturé trouvé pour cet employé — base à 0.");
        break;
      case AvertissementPrime::aucun:
        break;
    }
    resultats.push_back(std::move(e));
  }
  return resultats;
}

std::vector<Employee> _population_eligible(db::Session& s, const PrimeRule& regle, Date aujourdhui) {
  // The `aujourdhui` passed here is the parameter, which hides the function of that name used
  // above.
  return _trier_par_matricule(regle.population_eligible(s, aujourdhui),
                              [](const Employee& e) -> const std::string& { return e.matricule; });
}

}  // namespace solvenar
