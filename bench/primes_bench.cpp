// Bonuses: the simulation page of a yearly-average rule for 1 000 employees with 12 monthly
// lines each (goal < 1 s), and the generation of a bonus into the open month for 1 000
// employees (goal < 3 s); the statement count of both as employees grow (goal: flat reads).
#include <cstdio>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// `n` more employees, each with a line in every period.
void ajouter_employes(int debut, int n, const std::vector<std::int64_t>& periodes) {
  db::Session s(db::principale());
  std::vector<Employee> employes(n);
  for (int i = 0; i < n; ++i) {
    auto& e = employes[i];
    e.matricule = std::to_string(debut + i + 1);
    e.prenom_nom = "Employé " + std::to_string(debut + i + 1) + " Coulibaly";
    e.date_embauche = jour(2015, 1 + i % 12, 1);
    // The salary restarts at 250 000 in each batch, since it follows i and not debut: the 900 of
    // the second batch go up to 339 900.
    e.salaire_base_mensuel = 250000.0 + 100 * i;
    e.statut_professionnel = "Employé";
  }
  // Stored before the lines are built, because each line copies its employee's id.
  s.insert_all(employes);
  std::vector<PayrollLine> lignes;
  lignes.reserve(employes.size() * periodes.size());
  for (auto& e : employes)
    for (auto p : periodes) {
      PayrollLine l;
      l.period_id = p;
      l.employee_id = e.id;
      l.jours_travailles = 30;
      // This is the field that the calculation base declared in main() names, so it must be filled
      // for the rules to have an amount to work on.
      l.brut_contrat = e.salaire_base_mensuel + 25000;
      l.sal_base_maj = e.salaire_base_mensuel;
      lignes.push_back(std::move(l));
    }
  s.insert_all(lignes);
  s.commit();
}

// Stores a pay item and a bonus rule tied to it, and returns the rule's id. The item is inserted
// first because the rule refers to its id. The code goes into the item's key, for example
// prime_bench_cumul, so each call should be given its own.
std::int64_t regle(const std::string& code, const std::string& methode, const std::string& mode,
                   std::optional<std::int64_t> base_id) {
  db::Session s(db::principale());
  RubriquePaieConfig rub;
  rub.cle = "prime_" + code;
  rub.libelle = "Prime " + code;
  s.insert(rub);
  PrimeRule r;
  r.code = code;
  r.libelle = "Prime " + code;
  r.type_prime = "13e_mois";
  r.methode_calcul = methode;
  r.mode_bulletin = mode;
  r.base_id = base_id;
  r.taux = 1.0;
  r.rubrique_id = rub.id;
  s.insert(r);
  s.commit();
  return r.id;
}

// Times one simulation page. The cookie is passed by reference and replaced after the response, so
// the next request continues the same session; jeton_page, when given, receives the page's form
// token.
Mesure simuler(App& app, std::string& cookie, std::int64_t rule_id, std::string* jeton_page = nullptr) {
  auto rq = requete("GET", "/paie/primes/" + std::to_string(rule_id) + "/simulation?annee=2026", cookie);
  Response r;
  // Only the handling of the request is timed; building it and reading the token and cookie stay
  // outside.
  const Mesure m = une_fois([&] { r = app.traiter(rq); });
  if (r.status != 200) std::abort();
  if (jeton_page) *jeton_page = jeton(r);
  cookie = cookie_de(r, cookie);
  return m;
}

// One generation of every employee into the open month, its writes removed afterwards.
Mesure generer(App& app, std::string& cookie, std::int64_t rule_id) {
  std::string j;
  // Run for its token and its updated cookie; its time is ignored.
  simuler(app, cookie, rule_id, &j);
  auto rq = requete("POST", "/paie/primes/" + std::to_string(rule_id) + "/generer", cookie);
  rq.form.add("csrf_token", j);
  rq.form.add("annee", "2026");
  {
    db::Session s(db::principale());
    // The ids are read at each call, so the form follows the current number of employees: 100 the
    // first time, 1 000 later. The session closes with this block, before the timed request.
    for (auto& l : s.lignes("SELECT id FROM employees ORDER BY id")) rq.form.add("employee_ids", l[0].en_texte());
  }
  Response r;
  const Mesure m = une_fois([&] { r = app.traiter(rq); });
  cookie = cookie_de(r, cookie);
  const std::string* vers = r.header("Location");
  // A redirect alone does not prove success: the address must also lead to a period, otherwise the
  // bench stops instead of timing a refusal.
  if (r.status != 302 || !vers || vers->find("/periodes/") == std::string::npos) {
    std::fprintf(stderr, "generation refused: %d %s\n", r.status, vers ? vers->c_str() : "");
    std::abort();
  }
  db::Session s(db::principale());
  // Emptying both tables, outside the timing, gives the next generation the same starting point;
  // otherwise later runs would find the rows of earlier ones. The tables are cleared whole, which
  // suits a base made for this bench alone.
  s.execute("DELETE FROM prime_calcul_lignes");
  s.execute("DELETE FROM lignes_bulletin_libres");
  s.commit();
  return m;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-primes-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::vector<std::int64_t> periodes;
  std::int64_t base_id = 0;
  {
    db::Session s(db::principale());
    for (unsigned m = 1; m <= 12; ++m) {
      PayrollPeriod p;
      p.date_debut = jour(2026, m, 1);
      p.date_fin = std::chrono::year_month_day_last{std::chrono::year{2026},
                                                    std::chrono::month_day_last{std::chrono::month(m)}};
      // January to November are closed and December stays a draft: it is the open month that
      // receives the generated bonuses.
      p.statut = m < 12 ? "cloture" : "brouillon";
      s.insert(p);
      periodes.push_back(p.id);
    }
    PrimeBaseConfig b;
    b.code = "BRUT";
    b.libelle = "Brut contractuel";
    s.insert(b);
    // The base consists of a single system field, brut_contrat, whose value ajouter_employes()
    // sets on every line it creates.
    PrimeBaseChampSysteme c;
    c.base_id = b.id;
    c.champ = "brut_contrat";
    s.insert(c);
    base_id = b.id;
    s.commit();
  }
  // Two rules share the base: the yearly cumulative one serves the simulation, the instantaneous
  // merged one the generation.
  const auto cumul = regle("bench_cumul", "cumul_annuel", "separe", base_id);
  const auto fusion = regle("bench_fusion", "instantanee", "fusionne", base_id);
  std::string cookie = administrateur(app);

  ajouter_employes(0, 100, periodes);
  // Both measures at 100 employees must come before the other 900 are added. Their times are not
  // shown; their statement counts go into the labels below, to be compared with those at 1 000.
  const Mesure sim_100 = simuler(app, cookie, cumul);
  const Mesure gen_100 = generer(app, cookie, fusion);
  ajouter_employes(100, 900, periodes);

  // Five simulations and three generations are kept and the median of each is reported, so one
  // slow run does not decide the result.
  std::vector<Mesure> sims, gens;
  for (int i = 0; i < 5; ++i) sims.push_back(simuler(app, cookie, cumul));
  for (int i = 0; i < 3; ++i) gens.push_back(generer(app, cookie, fusion));
  const std::string a_100 = " statements at 100)";
  ligne_resultat(("simulation, cumul_annuel, 1 000 employees x 12 lines (" + std::to_string(sim_100.sql) + a_100).c_str(),
                 mediane(sims), 1000);
  ligne_resultat(("generation into the open month, 1 000 employees (" + std::to_string(gen_100.sql) + a_100).c_str(),
                 mediane(gens), 3000);
  fs::remove_all(dossier);
  // Needed before std::_Exit, which ends the process without flushing what printf still holds.
  std::fflush(stdout);
  std::_Exit(0);
}
