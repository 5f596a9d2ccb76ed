// End-of-contract documents and pages: the settlement receipt at scale 1.0 (goal < 100 ms) and
// through all seven scales (goal < 700 ms), the precarity review over 2 000 settlement lines
// (goal < 300 ms) and the simulators' page with 5 000 active employees (goal < 150 ms).
#include <cstdio>
#include <string>

#include "core/noyau_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll/pdf_solde_compte.h"
#include "payroll/simulations_fin_contrat.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// The records here live only in memory; nothing is stored, so this part measures the PDF building
// alone.
void recus() {
  PayrollPeriod periode;
  periode.date_debut = jour(2026, 6, 1);
  periode.date_fin = jour(2026, 6, 30);
  Employee e;
  e.matricule = "0042";
  e.prenom_nom = "Awa Traoré";
  e.date_embauche = jour(2012, 3, 1);
  e.date_fin_contrat = jour(2026, 6, 15);
  PayrollLine l;
  l.est_solde_tout_compte = true;
  l.motif_fin_contrat = "Licenciement";
  l.anciennete_annees = 14.3;
  l.anciennete_depart_annees = 14.29;
  l.salaire_moyen_reference_utilise = 450000.0;
  l.salaire_brut_courant_reference = 450000.0;
  l.jours_conge_non_pris_utilise = 12;
  l.jours_preavis = 30;
  l.indemnite_licenciement = 1600000.0;
  l.indemnite_conge_non_pris = 180000.0;
  l.salaire_compensatoire_preavis = 450000.0;
  l.brut_periode = 2500000.0;
  l.net_a_payer = 2100000.0;
  Organisation org;
  org.adresse = "Hamdallaye ACI 2000, Bamako";
  int essais = 0;
  // Passed to the builder as its page counter: it returns the real count, so the choice of scale
  // is unchanged, and essais tells how many times the builder asked.
  auto compter = [&](std::string_view pdf) {
    ++essais;
    return pdf::_compte_pages(pdf);
  };
  ligne_resultat("receipt, one attempt at scale 1.0",
                 chronometrer(20,
                              [&] {
                                build_solde_tout_compte_pdf("Ets Kanté & Fils", std::string(), periode, e, l,
                                                            &org, {}, compter);
                              }),
                 100);
  std::string longue;
  // The thousand pieces come to 14 890 characters, an address long enough to push the receipt down
  // through the scales. org is passed by pointer, so the next builds see the new text.
  for (int i = 0; i < 1000; ++i) longue += "Rue " + std::to_string(i) + " Bamako ";
  org.adresse = longue;
  essais = 0;
  auto t = chronometrer(5, [&] {
    build_solde_tout_compte_pdf("Ets Kanté & Fils", std::string(), periode, e, l, &org, {}, compter);
  });
  // The divisor is the number of builds, six for the 5 asked of chronometrer: 42 calls print as 7.
  // A change to that 5 has to be carried over here.
  std::printf("(the long receipt took %d attempts per build)\n", essais / 6);
  ligne_resultat("receipt through the seven scales", t, 700);
}

void revue_et_page(App& app) {
  {
    db::Session s(db::principale());
    for (int i = 0; i < 5000; ++i) {
      Employee e;
      e.matricule = std::to_string(i + 1);
      e.prenom_nom = "Employé " + std::to_string(i + 1) + " Coulibaly";
      // The remainders spread the hiring dates and keep them valid, no day going past 28: i = 37
      // gives 10 February 2022.
      e.date_embauche = jour(2015 + i % 10, 1 + i % 12, 1 + i % 28);
      e.salaire_base_mensuel = 150000.0 + i;
      e.salaire_brut_contractuel = 250000.0;
      e.email = "employe" + std::to_string(i) + "@exemple.ml";
      e.nom_banque = "Banque de Développement du Mali";
      e.numero_compte_bancaire = "ML13 A0012 " + std::to_string(i);
      s.insert(e);
    }
    std::vector<std::int64_t> periodes;
    for (int m = 1; m <= 12; ++m) {
      PayrollPeriod p;
      p.date_debut = jour(2025, m, 1);
      p.date_fin = std::chrono::year_month_day_last{std::chrono::year{2025},
                                                    std::chrono::month_day_last{std::chrono::month(m)}};
      p.statut = "cloture";
      s.insert(p);
      periodes.push_back(p.id);
    }
    for (int i = 0; i < 2000; ++i) {
      PayrollLine l;
      // 2 000 lines over 12 periods: the first eight get 167 and the other four 166.
      l.period_id = periodes[i % 12];
      // Counts on the employees above having received ids 1 to 5 000, as in a new database, since
      // their ids are not kept.
      l.employee_id = i + 1;
      l.est_solde_tout_compte = true;
      l.motif_fin_contrat = "Fin CDD";
      l.brut_periode = 300000.0;
      // One line in three has no allowance, 667 in all; where i is a multiple of 30, 67 lines, the
      // reference pay is zero as well.
      l.indemnite_precarite = i % 3 == 0 ? 0.0 : 20000.0;
      l.remuneration_totale_contrat_reference = i % 10 == 0 ? 0.0 : 1000000.0;  // one in ten rebuilt
      s.insert(l);
    }
    s.commit();
  }
  ligne_resultat("precarity review, 2 000 settlement lines",
                 chronometrer(10,
                              [&] {
                                db::Session s(db::principale());
                                auto r = revue_precarite(s);
                                // Every seeded line must come back, otherwise the time would be
                                // that of a smaller review.
                                if (r.cas.size() != 2000) std::abort();
                              }),
                 300);
  // Signing in happens once, outside the timed lambda.
  std::string cookie = administrateur(app);
  ligne_resultat("simulators page, 5 000 active employees",
                 chronometrer(15,
                              [&] {
                                auto rq = requete("GET", "/calculs-speciaux", cookie);
                                if (app.traiter(rq).status != 200) std::abort();
                              }),
                 150);
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-calculs-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  recus();
  revue_et_page(app);
  fs::remove_all(dossier);
  // _Exit runs no destructors and need not flush stdio, so the results have to be written out here
  // first.
  std::fflush(stdout);
  std::_Exit(0);  // the application object and its server threads live until the process ends
}
