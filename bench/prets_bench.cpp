// Loans: the list page with 5 000 loans and 40 000 instalments (goal < 300 ms), its statement
// count as loans grow (goal: flat), and the schedule PDF of a 120-month loan (goal < 200 ms).
#include <cstdio>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll/pdf_echeancier_pret.h"
#include "payroll/prets.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// `n` more loans, one per new employee, each with an instalment in each of the periods.
void ajouter_prets(int debut, int n, const std::vector<std::int64_t>& periodes) {
  db::Session s(db::principale());
  std::vector<Employee> employes(n);
  for (int i = 0; i < n; ++i) {
    // Numbering continues from debut, so successive batches do not overlap: (0, 100) gives 1 to
    // 100, then (100, 4900) gives 101 to 5000.
    employes[i].matricule = std::to_string(debut + i + 1);
    employes[i].prenom_nom = "Employé " + std::to_string(debut + i + 1) + " Traoré";
    employes[i].date_embauche = jour(2018, 1 + i % 12, 1);
  }
  // The employees go in before the loans are built, because each loan takes its employee's id from
  // this insert; the loans likewise precede their instalments.
  s.insert_all(employes);
  std::vector<Loan> prets(n);
  for (int i = 0; i < n; ++i) {
    auto& l = prets[i];
    l.employee_id = employes[i].id;
    l.type_pret = i % 2 ? "Prêt" : "Avance";
    l.montant = 500000.0 + i;
    l.duree_mois = 12;
    l.mensualite = mensualite_pret(l.montant, 12);
    // The day stays between 1 and 28, and the month is always December.
    l.date_octroi = jour(2025, 12, 1 + i % 28);
    l.date_premiere_echeance = jour(2026, 1, 31);
    l.statut = i % 10 == 0 ? "Solde" : "En cours";
  }
  s.insert_all(prets);
  std::vector<LoanInstallment> retenues;
  // One row per loan and period: 4900 loans over 8 periods reserve 39 200 places, which avoids
  // reallocations while the vector fills.
  retenues.reserve(prets.size() * periodes.size());
  for (auto& l : prets)
    for (auto p : periodes) {
      LoanInstallment r;
      r.loan_id = l.id;
      r.period_id = p;
      r.montant_deduit = static_cast<double>(l.mensualite);
      retenues.push_back(r);
    }
  s.insert_all(retenues);
  s.commit();
}

// Counts the statements of one list as the difference between two readings of the session's
// counter, so whatever the session ran before the first reading is left out.
long long requetes_liste() {
  db::Session s(db::principale());
  auto avant = s.nombre_requetes();
  // The date is fixed, after the last of the eight periods, so the result does not depend on the
  // day the bench runs.
  liste_prets(s, jour(2026, 9, 15));
  return s.nombre_requetes() - avant;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-prets-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::vector<std::int64_t> periodes;
  {
    db::Session s(db::principale());
    // Eight closed months, January to August 2026: with 5 000 loans they make the 40 000
    // instalments. The end date is computed as the last day of the month, 28 February for the
    // second.
    for (unsigned m = 1; m <= 8; ++m) {
      PayrollPeriod p;
      p.date_debut = jour(2026, m, 1);
      p.date_fin = std::chrono::year_month_day_last{std::chrono::year{2026},
                                                    std::chrono::month_day_last{std::chrono::month(m)}};
      p.statut = "cloture";
      p.valide_validateur_le = maintenant_utc();
      s.insert(p);
      periodes.push_back(p.id);
    }
    s.commit();
  }
  ajouter_prets(0, 100, periodes);
  // This count must be taken before the next batch, as it is the small-base reference that the
  // second one is compared with.
  long long a_100 = requetes_liste();
  ajouter_prets(100, 4900, periodes);
  long long a_5000 = requetes_liste();
  // The comparison is exact: a single extra statement at 5 000 loans prints OVER.
  std::printf("%-46s %lld statements at 100 loans, %lld at 5 000  goal: flat  %s\n", "loan list statements",
              a_100, a_5000, a_100 == a_5000 ? "ok" : "OVER");

  ligne_resultat("loan balances alone (5 000 loans)",
                 chronometrer(10,
                              [&] {
                                // The session is opened inside the timed call, so each repetition
                                // starts with a new one and its opening is part of the time.
                                db::Session s(db::principale());
                                liste_prets(s, jour(2026, 9, 15));
                              }),
                 300);
  std::string cookie = administrateur(app);
  ligne_resultat("/prets, 5 000 loans, 40 000 instalments",
                 chronometrer(10,
                              [&] {
                                auto rq = requete("GET", "/prets", cookie);
                                // Any status other than 200 stops the bench, so a quick error page
                                // cannot pass for a fast list.
                                if (app.traiter(rq).status != 200) std::abort();
                              }),
                 300);

  // This employee and loan are never stored: the schedule is computed from the objects in memory.
  Employee e;
  e.matricule = "0042";
  e.prenom_nom = "Awa Traoré";
  Loan l;
  l.type_pret = "Prêt";
  l.montant = 6000000;
  l.duree_mois = 120;
  l.mensualite = mensualite_pret(l.montant, 120);
  l.date_octroi = jour(2025, 12, 1);
  l.date_premiere_echeance = jour(2026, 1, 31);
  l.statut = "En cours";
  // Computed once outside the timed call, so the measure below covers the building of the PDF
  // alone.
  auto ech = calculer_echeancier(l, {}, {}, jour(2026, 6, 1));
  ligne_resultat(
      "schedule PDF, 120 months",
      chronometrer(20, [&] { build_echeancier_pret_pdf("Ets Kanté & Fils", std::string(), e, l, ech); }),
      200);
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);
}
