// The months the provisions pages offer, on both databases: the open month's
// preview first, then the stored months newest first across years, each once.
#include <gtest/gtest.h>

#include "payroll/provisions.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Checks which months mois_provisions offers and whether it shows a preview. Stored provision rows
// are written out of order, then an open period is added and later moved onto a month already
// stored, so that the list is compared before and after.
class ProvisionsMois : public test::BaseRhPaie {};

TEST_P(ProvisionsMois, ApercuPuisMoisStockesDuPlusRecent) {
  db::Session s(*base);
  EXPECT_TRUE(mois_provisions(s, std::nullopt, std::nullopt).disponibles.empty()) << "nothing stored, nothing open";
  auto a = test::nouvel_employe(s, "A"), b = test::nouvel_employe(s, "B");
  // Two employees and two types make four rows per month, which the list must merge into one
  // entry. Months 11, 12 and 2 of 2025 also show that they sort as numbers.
  for (auto [annee, mois] : {std::pair{2025, 12}, {2024, 3}, {2026, 1}, {2025, 11}, {2025, 2}})
    for (auto* e : {&a, &b})
      for (auto type : {"conge", "retraite"}) {
        EmployeeProvisionMensuelle p;
        p.employee_id = e->id;
        p.type_provision = type;
        p.annee = annee;
        p.mois = mois;
        s.insert(p);
      }
  PayrollPeriod ouverte;
  ouverte.date_debut = j(2026, 2, 1);
  ouverte.date_fin = j(2026, 2, 28);
  s.insert(ouverte);
  const std::vector<std::pair<int, int>> stockes{{2026, 1}, {2025, 12}, {2025, 11}, {2025, 2}, {2024, 3}};
  auto m = mois_provisions(s, std::nullopt, std::nullopt);
  auto attendus = stockes;
  attendus.insert(attendus.begin(), {2026, 2});
  EXPECT_EQ(m.disponibles, attendus);
  // With no month requested, the open one is selected and shown as a preview.
  EXPECT_TRUE(m.est_apercu);

  m = mois_provisions(s, 2025, 12);
  EXPECT_FALSE(m.est_apercu);
  EXPECT_EQ(m.lignes.size(), 4u);

  ouverte.date_debut = j(2025, 11, 1);  // an open month already stored is not previewed
  ouverte.date_fin = j(2025, 11, 30);
  // The same period is moved, so February 2026 is no longer open and drops out of the list.
  s.update(ouverte);
  EXPECT_EQ(mois_provisions(s, std::nullopt, std::nullopt).disponibles, stockes);
}

INSTANTIATE_TEST_SUITE_P(Bases, ProvisionsMois, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
