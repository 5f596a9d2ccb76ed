// The variance control's workbook of 10 000 employees on its own, without seeding a database:
// the five default items over two months (goal < 300 ms), so that its time can be profiled apart
// from the reads. SOLVENAR_BANC_FOIS: runs (default 5); SOLVENAR_BANC_SORTIE: a file where the
// last workbook is written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "harnais_bench.h"
#include "payroll/variance.h"

using namespace solvenar;
using namespace solvenar::banc;

int main() {
  const char* prenoms[] = {"Awa", "Moussa", "Fatoumata", "Oumar", "Aminata", "Seydou", "Kadiatou", "Bakary"};
  const char* noms[] = {"Traoré", "Diarra", "Keïta", "Coulibaly", "Sangaré", "Koné", "Touré", "Dembélé"};
  const char* situations[] = {"Marié(e)", "Célibataire", "Divorcé(e)", "Veuf(ve)"};
  const std::vector<std::string> cles{"brut", "situation_matrimoniale", "masse_salariale", "base_its", "net"};
  std::vector<LigneVariance> detail;
  std::map<std::string, TotalVariance> totaux;
  unsigned graine = 12345;
  auto hasard = [&] { return graine = graine * 1103515245u + 12345u, (graine >> 8) % 100000u; };
  for (int i = 1; i <= 10000; ++i) {
    LigneVariance l;
    l.employee_id = i;
    char m[16];
    std::snprintf(m, sizeof m, "MAT%05d", i);
    l.matricule = m;
    l.nom = std::string(noms[hasard() % 8]) + " " + prenoms[hasard() % 8] + " " + std::to_string(i);
    if (i % 97 == 0) l.presence = "Nouveau salarié";
    for (auto& c : cles) {
      ValeurVariance v;
      if (c == "situation_matrimoniale") {
        v.valeur = situations[hasard() % 4];
        v.change = hasard() % 50 == 0;
      } else {
        double a = 150000 + hasard() * 20.0, b = hasard() % 5 == 0 ? a + hasard() % 30000 : a;
        v.avant = a;
        v.apres = b;
        v.ecart = b - a;
        auto& t = totaux[c];
        t.avant += a;
        t.apres += b;
        t.ecart_abs += b - a;
      }
      l.valeurs.push_back(v);
    }
    detail.push_back(std::move(l));
  }
  PayrollPeriod nov, dec;
  nov.date_debut = jour(2026, 11, 1);
  dec.date_debut = jour(2026, 12, 1);
  const char* f = std::getenv("SOLVENAR_BANC_FOIS");
  Comparaison c;
  c.detail = std::move(detail);
  c.totaux = std::move(totaux);
  std::string xlsx;
  ligne_resultat("variance workbook, 10 000 employees",
                 chronometrer(f ? std::atoi(f) : 5, [&] { xlsx = classeur_variance(nov, dec, cles, c); }),
                 300);
  std::printf("workbook: %zu bytes\n", xlsx.size());
  if (const char* s = std::getenv("SOLVENAR_BANC_SORTIE")) std::ofstream(s, std::ios::binary) << xlsx;
  return 0;
}
