// Closing a month, for 1 000 and 10 000 employees (a tenth of them with a running
// loan), in process on SQLite, with the eleven earlier months stored: time and
// SQL statements of the variable items import (the period's own template filled
// in and sent back), the live provisions preview, the close, and the home dashboard's
// figures over the twelve closed months (cold, then warm), and the variance
// control of December against November (page values, workbook, PDF). Goals at
// 10 000: import under 5 s, preview under 1 s, close under 5 s with as many
// statements at 10 000 lines as at 1 000, dashboard under 300 ms warm,
// variance page under 500 ms and its workbook under 3 s; the PDF's time and
// page count printed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounts/comptes_records.h"
#include "core/chiffrement.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "payroll/cloture_periode.h"
#include "payroll/pdf_variance.h"
#include "payroll/periodes_paie.h"
#include "payroll/prets.h"
#include "payroll/provisions.h"
#include "payroll/tableau_de_bord.h"
#include "payroll/variables_excel.h"
#include "payroll/variance.h"
#include "pdf/mise_en_page.h"

using namespace solvenar;
namespace fs = std::filesystem;
using banc::Horloge;
using banc::ms;

namespace {

void ajouter_employes(int debut, int n, int annee) {
  db::Session s(db::principale());
  const double grille[] = {142774, 153750, 175050, 204350, 336850, 402650, 570500, 707600};
  const char* contrats[] = {"CDI", "CDI", "CDD", "CDI", "Stage"};
  for (int i = debut; i < debut + n; ++i) {
    Employee e;
    e.matricule = std::to_string(100000 + i);
    e.prenom_nom = "Employé " + std::to_string(i);
    e.date_embauche = banc::jour(2005 + i % 20, 1 + i % 12, 1);
    e.salaire_base_mensuel = grille[i % 8];
    e.type_contrat = contrats[i % 5];
    if (i % 7 == 0) e.salaire_brut_contractuel = grille[i % 8] * 1.5;
    s.insert(e);
    if (i % 10 == 0)
      creer_pret(s, e.id, "Avance", {120000, 12, banc::jour(annee, 1, 1), banc::jour(annee, 1, 1), 10000});
  }
  s.commit();
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-cloture-" + std::to_string(getpid()));
  banc::demarrer_sans_requetes(dossier);
  const User u = banc::utilisateur("banc", "admin_validateur");
  CompteConnecte admin;
  admin.id = u.id;
  admin.username = u.username;
  admin.role = u.role;
  const std::int64_t preparateur = banc::utilisateur("prep", "preparateur").id;

  std::printf("%-28s %8s %12s %8s  %s\n", "step", "lines", "ms", "SQL", "goal");
  int deja = 0, annee = 2040;
  long long requetes_cloture = -1;  // the close's statements at the smaller size
  for (int n : {1000, 10000}) {
    {
      db::Session s(db::principale());
      s.execute("UPDATE employees SET actif = ?", {false});
      s.commit();
    }
    ++annee;
    ajouter_employes(deja, n, annee);
    deja += n;
    banc::ajouter_mois_clos(annee);
    auto afficher = [&](const char* etape, Horloge::time_point a, Horloge::time_point b, long long sql,
                        double but) {
      const double t = ms(a, b);
      if (but <= 0) {  // printed only
        std::printf("%-28s %8d %12.1f %8lld\n", etape, n, t, sql);
        return;
      }
      std::printf("%-28s %8d %12.1f %8lld  < %.0f ms %s\n", etape, n, t, sql, but,
                  n < 10000 || t < but ? "ok" : "OVER");
    };
    db::Session s(db::principale());
    auto r = creer_periode_mensuelle(s, std::to_string(annee) + "-12", "");
    if (r.n != n) std::printf("  lines: %d, expected %d\n", r.n, n);

    // The period's template filled in as payroll staff would: absences, overtime
    // and a bonus on part of the lines, the other rows sent back as they were.
    auto modele = [&] {
      db::Session s0(db::principale());
      const auto lu = xlsx::lire_feuille_active(_construire_modele_variables_xlsx(s0, *r.periode));
      xlsx::Classeur c;
      auto& f = c.feuille(lu.titre);
      for (std::size_t i = 0; i < lu.lignes.size(); ++i)
        for (std::size_t k = 0; k < lu.lignes[i].size(); ++k) {
          const auto& x = lu.lignes[i][k];
          const int ri = static_cast<int>(i), ki = static_cast<int>(k);
          if (x.type != xlsx::CelluleLue::Type::nombre) {
            f.texte(ri, ki, x.texte);
            continue;
          }
          double v = x.nombre;
          if (k == 2 && i % 3 == 0) v = 1 + static_cast<double>(i % 4);  // days of absence
          if (k == 4 && i % 5 == 0) v = 8;                               // overtime hours
          if (k == 5 && i % 4 == 0) v = 25000;                           // one-off bonus
          f.nombre(ri, ki, v);
        }
      return c.octets();
    }();
    db::Session si(db::principale());
    auto a = Horloge::now();
    auto imp = importer_variables_excel(si, *r.periode, modele);
    si.commit();
    auto b = Horloge::now();
    afficher("variables import", a, b, si.nombre_requetes(), 5000);
    if (static_cast<int>(imp.mis_a_jour.size()) != n)
      std::printf("  rows taken: %zu\n", imp.mis_a_jour.size());

    db::Session s1(db::principale());
    a = Horloge::now();
    auto m = mois_provisions(s1, std::nullopt, std::nullopt);
    b = Horloge::now();
    afficher("provisions preview", a, b, s1.nombre_requetes(), 1000);
    if (!m.est_apercu || m.lignes.empty()) std::printf("  no preview rows\n");

    db::Session s2(db::principale());
    valider_preparateur(s2, r.periode->id, preparateur);
    db::Session s3(db::principale());
    a = Horloge::now();
    auto c = cloturer_periode(s3, r.periode->id, admin);
    b = Horloge::now();
    afficher("close (December)", a, b, s3.nombre_requetes(), 5000);
    if (requetes_cloture >= 0)
      std::printf("  close statements: %lld at 1 000 lines, %lld here %s\n", requetes_cloture,
                  s3.nombre_requetes(),
                  s3.nombre_requetes() == requetes_cloture ? "(the same: ok)" : "(they grow: OVER)");
    requetes_cloture = s3.nombre_requetes();
    if (c.refus != ResultatCloture::aucun) std::printf("  close refused: %d\n", static_cast<int>(c.refus));
    {
      db::Session sv(db::principale());
      auto nov = sv.query<PayrollPeriod>().where("date_debut = ?", {banc::jour(annee, 11, 1)}).first();
      a = Horloge::now();
      auto cmp = _comparer_periodes(sv, *r.periode, nov,
                                    {"brut", "situation_matrimoniale", "masse_salariale", "base_its", "net"});
      b = Horloge::now();
      afficher("variance comparison", a, b, sv.nombre_requetes(), 500);
      a = Horloge::now();
      auto x = classeur_variance(
          *nov, *r.periode, {"brut", "situation_matrimoniale", "masse_salariale", "base_its", "net"}, cmp);
      b = Horloge::now();
      afficher("variance workbook", a, b, 0, 3000);
      a = Horloge::now();
      auto pdf = build_variance_pdf("Banc", *nov, *r.periode,
                                    {"brut", "situation_matrimoniale", "masse_salariale", "base_its", "net"},
                                    RUBRIQUES_COMPARABLES, cmp.detail, cmp.totaux);
      b = Horloge::now();
      afficher("variance PDF", a, b, 0, 0);
      std::printf("  PDF: %d pages, %zu bytes\n", pdf::compter_pages(pdf), pdf.size());
    }
    for (const char* quand : {"dashboard (cold)", "dashboard (warm)"}) {
      db::Session sd(db::principale());
      a = Horloge::now();
      auto v = valeurs_tableau_de_bord(sd, banc::jour(annee, 12, 31), {true, true});
      b = Horloge::now();
      afficher(quand, a, b, sd.nombre_requetes(), quand[11] == 'w' ? 300 : 0);
      if (v["tendance_masse_12m"].size() != 12)
        std::printf("  trend of %zu months\n", v["tendance_masse_12m"].size());
    }
  }
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);
}
