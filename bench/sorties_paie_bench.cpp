// Payroll outputs at size: the bank transfer file and the INPS declaration file of a period of
// 5 000 lines (goal < 1 s each), its salary-state workbook (goal < 2 s) and the Article 29
// statement of 1 000 employees paid over 13 periods (goal < 3 s), each as the page answers it.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/declaration_art29.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Fills a database with employees, pay periods and pay lines in one transaction, then times the
// documents drawn from them. Pay lines take their amounts from the employee's rank, so no payroll
// run is needed and the figures are the same each time. Requests go straight to the application
// object. The preview has to be fetched first: its answer supplies the address, form token and
// cookie that the generation request sends back.
std::int64_t periode(db::Session& s, unsigned mois, bool speciale = false) {
  PayrollPeriod p;
  p.date_fin = std::chrono::year_month_day{std::chrono::year{2026} / std::chrono::month(mois) / std::chrono::last};
  // A special period starts and ends on the last day of its month: the thirteenth pay covers
  // 2026-12-31 alone, while monthly December runs from the 1st to that same day.
  p.date_debut = speciale ? p.date_fin : jour(2026, mois, 1);
  p.type_periode = speciale ? "speciale" : "mensuelle";
  s.insert(p);
  return p.id;
}

// Takes its employees after their insertion, since it copies their ids, and leaves the commit to
// the caller.
void lignes(db::Session& s, std::int64_t period_id, const std::vector<Employee>& employes) {
  std::vector<PayrollLine> v(employes.size());
  for (std::size_t i = 0; i < employes.size(); ++i) {
    auto& l = v[i];
    l.period_id = period_id;
    l.employee_id = employes[i].id;
    // Gross pay climbs by 731.5 per rank and starts again every 977 employees: rank 0 gets 250
    // 000, rank 976 gets 963 944 and rank 977 gets 250 000 again.
    const double brut = 250000.0 + static_cast<double>(i % 977) * 731.5;
    l.brut_periode = brut;
    l.salaire_brut_imposable = brut * 0.9;
    l.base_inps_amo = brut;
    l.base_tl_cfe = brut;
    l.inps_salarial = brut * 0.036;
    l.amo_salarial = brut * 0.0306;
    l.inps_patronal = brut * 0.164;
    l.amo_patronal = brut * 0.035;
    l.its_net = brut * 0.08;
    // Set straight to 80 % of gross, not worked out from the employee's deductions above, which
    // come to 3.6 + 3.06 + 8 = 14.66 %.
    l.net_a_payer = brut * 0.8;
    l.masse_salariale = brut * 1.25;
    l.montant_exonere_its = 5000;
    l.jours_travailles = 30;
  }
  s.insert_all(v);
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-sorties-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::int64_t grande = 0;
  {
    db::Session s(db::principale());
    std::vector<Employee> employes(5000);
    for (int i = 0; i < 5000; ++i) {
      auto& e = employes[i];
      e.matricule = std::to_string(i + 1);
      e.prenom_nom = "Employé " + std::to_string(i + 1) + " Traoré";
      e.date_embauche = jour(2018, 1 + i % 12, 1);
      e.numero_compte_bancaire = "ML" + std::to_string(100000 + i);
      e.nom_banque = i % 3 ? "BDM" : "Ecobank";
      e.numero_inps = "INPS" + std::to_string(i);
    }
    // Must come before the pay lines and before the copy of the first 1 000, as both need the ids
    // given here.
    s.insert_all(employes);
    grande = periode(s, 1);
    lignes(s, grande, employes);
    // 1 000 of them paid over twelve months and a thirteenth.
    std::vector<Employee> mille(employes.begin(), employes.begin() + 1000);
    for (unsigned m = 2; m <= 12; ++m) lignes(s, periode(s, m), mille);
    // January, eleven more months and this special period make thirteen lines for each of the 1
    // 000, and 5 000 + 12 000 = 17 000 lines in all.
    lignes(s, periode(s, 12, true), mille);
    BankFileFormat f;
    f.nom = "Banque";
    f.nb_decimales_montant = 2;
    s.insert(f);
    int ordre = 0;
    for (const char* champ : {"reference", "prenom_nom", "numero_compte_bancaire", "montant_net", "date_paiement"}) {
      BankFileColumn c;
      c.format_id = f.id;
      c.ordre = ++ordre;
      c.champ = champ;
      s.insert(c);
    }
    s.commit();
  }
  std::string cookie = administrateur(app);
  const std::string p = "/periodes/" + std::to_string(grande);

  auto apercu = requete("GET", p + "/virement-fichier", cookie);
  Response page = app.traiter(apercu);
  std::smatch m;
  std::regex_search(page.body, m, std::regex("action=\"([^\"]*/generer)\""));
  // Copied out of the match, and empty when the search found nothing, which the next test relies
  // on.
  const std::string generer = m[1];
  if (page.status != 200 || generer.empty()) {
    std::fprintf(stderr, "preview: status %d, no generation form\n", page.status);
    return 1;
  }
  const std::string jeton_page = jeton(page);
  cookie = cookie_de(page, cookie);
  ligne_resultat("transfer file, 5 000 lines (generation)",
                 chronometrer(5,
                              [&] {
                                auto rq = requete("POST", generer, cookie);
                                // The same token and address serve every run, so the measure holds
                                // only while a repeated generation is still answered with 200.
                                rq.form.add("csrf_token", jeton_page);
                                auto r = app.traiter(rq);
                                if (r.status != 200) {
                                  std::string vers;
                                  for (auto& [k, v] : r.headers)
                                    if (k == "Location") vers = v;
                                  std::fprintf(stderr, "generation: status %d %s\n", r.status, vers.c_str());
                                  std::abort();
                                }
                              }),
                 1000);
  ligne_resultat("transfer file preview page, 5 000 lines",
                 chronometrer(5,
                              [&] {
                                auto rq = requete("GET", p + "/virement-fichier", cookie);
                                if (app.traiter(rq).status != 200) std::abort();
                              }),
                 1000);
  ligne_resultat("INPS declaration CSV, 5 000 lines", chronometrer(5, [&] {
                   auto rq = requete("GET", p + "/declaration-inps.csv", cookie);
                   if (app.traiter(rq).status != 200) std::abort();
                 }),
                 1000);
  ligne_resultat("salary-state workbook, 5 000 lines", chronometrer(5, [&] {
                   auto rq = requete("GET", p + "/etat-salaires.xlsx", cookie);
                   if (app.traiter(rq).status != 200) std::abort();
                 }),
                 2000);
  // Kept outside the timed function: the last run's rows feed the layout measure below, which
  // would otherwise lay out an empty list.
  std::vector<LigneArt29> rangees;
  ligne_resultat("Article 29 rows alone, 1 000 x 13", chronometrer(3, [&] {
                   db::Session s(db::principale());
                   rangees = lignes_declaration_art29(s, 2026);
                 }),
                 3000);
  ligne_resultat("Article 29 layout alone, 1 000 rows",
                 chronometrer(3, [&] { build_declaration_art29_pdf("Org", std::string(), 2026, nullptr, rangees); }),
                 3000);
  ligne_resultat("Article 29 PDF, 1 000 employees x 13 periods", chronometrer(3, [&] {
                   auto rq = requete("GET", "/declarations/art29/2026.pdf", cookie);
                   if (app.traiter(rq).status != 200) std::abort();
                 }),
                 3000);
  ligne_resultat("transfer statement PDF, 5 000 lines", chronometrer(3, [&] {
                   auto rq = requete("GET", p + "/virement-bancaire.pdf", cookie);
                   if (app.traiter(rq).status != 200) std::abort();
                 }),
                 3000);
  fs::remove_all(dossier);
  // _Exit runs no destructors and need not flush stdio, so the results are flushed by hand and the
  // folder is removed before it.
  std::fflush(stdout);
  std::_Exit(0);
}
