// The variance control of 10 000 made-up employees over two months, on the five
// default items: what the variance PDF and workbook benches draw without seeding a
// database. SOLVENAR_BANC_FOIS: runs (default 5); SOLVENAR_BANC_SORTIE: a file where
// the last document is written.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "payroll/variance.h"

namespace solvenar::banc {

struct VarianceFictive {
  // The order of the keys is also that of each line's `valeurs`: the value at index 2 belongs to
  // "masse_salariale".
  std::vector<std::string> cles{"brut", "situation_matrimoniale", "masse_salariale", "base_its", "net"};
  PayrollPeriod nov, dec;
  Comparaison c;
};

inline VarianceFictive variance_fictive() {
  const char* prenoms[] = {"Awa", "Moussa", "Fatoumata", "Oumar", "Aminata", "Seydou", "Kadiatou", "Bakary"};
  const char* noms[] = {"Traoré", "Diarra", "Keïta", "Coulibaly", "Sangaré", "Koné", "Touré", "Dembélé"};
  const char* situations[] = {"Marié(e)", "Célibataire", "Divorcé(e)", "Veuf(ve)"};
  VarianceFictive v;
  v.nov.date_debut = jour(2026, 11, 1);
  v.dec.date_debut = jour(2026, 12, 1);
  // A fixed seed and a generator of its own make the same sequence of draws at each run.
  unsigned graine = 12345;
  // Advances the seed, relying on unsigned wrap-around, then drops its 8 low bits, the least
  // random ones of such a generator. Results run from 0 to 99 999.
  auto hasard = [&] { return graine = graine * 1103515245u + 12345u, (graine >> 8) % 100000u; };
  for (int i = 1; i <= 10000; ++i) {
    LigneVariance l;
    l.employee_id = i;
    char m[16];
    std::snprintf(m, sizeof m, "MAT%05d", i);
    l.matricule = m;
    l.nom = std::string(noms[hasard() % 8]) + " " + prenoms[hasard() % 8] + " " + std::to_string(i);
    // Marks 103 of the 10 000 employees, from number 97 to number 9991.
    if (i % 97 == 0) l.presence = "Nouveau salarié";
    for (auto& c : v.cles) {
      ValeurVariance x;
      if (c == "situation_matrimoniale") {
        x.valeur = situations[hasard() % 4];
        x.change = hasard() % 50 == 0;
      } else {
        // Amounts run from 150 000 to 2 149 980 in steps of 20. About one in five rises, by at
        // most 29 999, and none falls, so the gaps add up without cancelling out.
        double a = 150000 + hasard() * 20.0, b = hasard() % 5 == 0 ? a + hasard() % 30000 : a;
        x.avant = a;
        x.apres = b;
        x.ecart = b - a;
        auto& t = v.c.totaux[c];
        t.avant += a;
        t.apres += b;
        t.ecart_abs += b - a;
      }
      l.valeurs.push_back(x);
    }
    v.c.detail.push_back(std::move(l));
  }
  return v;
}

// The variable is not checked: text that is not a number gives 0 runs.
inline int fois_banc() {
  const char* f = std::getenv("SOLVENAR_BANC_FOIS");
  return f ? std::atoi(f) : 5;
}

inline void ecrire_sortie_banc(const std::string& octets) {
  // Binary mode keeps the document's bytes as they are; an existing file is replaced.
  if (const char* s = std::getenv("SOLVENAR_BANC_SORTIE")) std::ofstream(s, std::ios::binary) << octets;
}

}  // namespace solvenar::banc
