// A month of payslips to print: employees with a JPEG photo each, eleven
// closed months behind the year-to-date totals, two free lines per payslip.
#pragma once
#include <stb/stb_image_write.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/noyau_records.h"
#include "core/stockage.h"
#include "harnais_bench.h"
#include "hr/fichiers_employes.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"

namespace solvenar::banc {

// A 480 x 480 portrait, as a phone would give after cropping.
inline std::string photo_jpeg(int graine) {
  constexpr int L = 480;
  std::string px(static_cast<std::size_t>(L) * L * 3, '\0');
  for (int y = 0; y < L; ++y)
    for (int x = 0; x < L; ++x) {
      // Three bytes a pixel, row after row: x = 2, y = 1 starts at byte (480 + 2) * 3 = 1446.
      auto* p = &px[(static_cast<std::size_t>(y) * L + x) * 3];
      // The seed shifts the red channel alone, modulo 256, so seeds that differ by less than 256
      // give different pictures.
      p[0] = static_cast<char>((x + graine) % 256);
      p[1] = static_cast<char>((y * 2) % 256);
      p[2] = static_cast<char>((x ^ y) % 256);
    }
  std::string r;
  // The encoder hands over its output in pieces, so the callback appends to `r`, reached through
  // the context pointer because a lambda passed as a C function pointer cannot capture.
  stbi_write_jpg_to_func(
      [](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<const char*>(d), n); },
      &r, L, L, 3, px.data(), 85);
  return r;
}

// The open December period of 2026, its `employes` lines ready.
inline std::int64_t preparer_mois_de_paie(int employes_voulus) {
  db::Session s(db::principale());
  std::vector<std::string> photos;
  // Eight pictures, seeds 0 to 217, are encoded once and shared in turn, which spares one JPEG
  // encoding per employee.
  for (int i = 0; i < 8; ++i) photos.push_back(photo_jpeg(i * 31));
  std::vector<Employee> employes;
  for (int i = 0; i < employes_voulus; ++i) {
    Employee e;
    // Numbering restarts at 1 on each call, so a second call on the same database would repeat
    // these numbers and the photo names.
    e.matricule = std::to_string(i + 1);
    e.prenom_nom = "Employé " + std::to_string(i + 1) + " Coulibaly-Dembélé";
    e.fonction = "Chargé de programme";
    e.departement = "Programmes";
    // The day stays within 1 to 28, valid in every month: i = 27 gives 28 April 2022.
    e.date_embauche = jour(2015 + i % 10, 1 + i % 12, 1 + i % 28);
    e.categorie = "B2";
    e.echelon = "3";
    e.nombre_enfants_a_charge = i % 4;
    e.nom_banque = "Banque de Développement du Mali";
    e.numero_compte_bancaire = "ML13 A0012 " + std::to_string(i);
    e.photo_filename = "photo_" + std::to_string(i) + ".jpg";
    sauvegarder_upload(DOSSIER_PHOTOS, *e.photo_filename,
                       photos[static_cast<std::size_t>(i) % photos.size()]);
    employes.push_back(std::move(e));
  }
  // Must come before the months: the payroll lines below read the `id` this insert sets on each
  // employee.
  s.insert_all(employes);
  std::int64_t courante = 0;
  for (int m = 1; m <= 12; ++m) {
    PayrollPeriod p;
    p.date_debut = jour(2026, m, 1);
    // The calendar finds the month's length, so February ends on the 28th here.
    p.date_fin = std::chrono::year_month_day_last{std::chrono::year{2026},
                                                  std::chrono::month_day_last{std::chrono::month(m)}};
    p.statut = m < 12 ? "cloture" : "brouillon";
    s.insert(p);
    std::vector<PayrollLine> lignes;
    for (const auto& e : employes) {
      PayrollLine l;
      l.period_id = p.id;
      l.employee_id = e.id;
      l.jours_travailles = 30;
      l.anciennete_annees = 5.5;
      // Fixed amounts, the same for everyone each month, and nothing recomputes them here. Change
      // them together: 351000 - 12636 - 10740 - 24000 = 303624 net salary, less the 10000 advance
      // = 293624 to pay; 351000 + 57915 + 19305 + 3510 + 12285 = 444015 total cost.
      l.sal_base_maj = 300000;
      l.prime_anciennete = 15000;
      l.indemnite_transport = 15000;
      l.indemnite_caisse = 0;
      l.allocation_charge_famille = 6000;
      l.brut_periode = 351000;
      l.base_inps_amo = 351000;
      l.salaire_brut_imposable = 330000;
      l.base_tl_cfe = 351000;
      l.inps_salarial = 12636;
      l.amo_salarial = 10740;
      l.its_net = 24000;
      l.salaire_net = 303624;
      l.avance_deduite = 10000;
      l.net_a_payer = 293624;
      l.inps_patronal = 57915;
      l.amo_patronal = 19305;
      l.taxe_logement = 3510;
      l.cfe = 12285;
      l.cout_mensuel_total = 444015;
      l.jours_conges_acquis = 2.5;
      l.solde_conges_apres = 20;
      lignes.push_back(std::move(l));
    }
    s.insert_all(lignes);
    // December alone gets free lines, 10000 and 20000 per payslip, built after the insert above
    // because they need each line's `id`.
    if (m == 12) {
      courante = p.id;
      std::vector<LigneBulletinLibre> libres;
      for (const auto& l : lignes) {
        for (int k = 0; k < 2; ++k) {
          LigneBulletinLibre f;
          f.payroll_line_id = l.id;
          f.libelle = k == 0 ? "Prime de terrain" : "Indemnité de logement";
          f.montant = 10000.0 * (k + 1);
          libres.push_back(std::move(f));
        }
      }
      s.insert_all(libres);
    }
  }
  // One commit covers the employees and all twelve months.
  s.commit();
  return courante;
}

}  // namespace solvenar::banc
