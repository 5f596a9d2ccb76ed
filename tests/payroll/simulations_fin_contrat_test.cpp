// What the special-calculation pages read from the settings and the employee file: notice days
// and precarity rate with their defaults, and the simulators' list of active employees.
#include "payroll/simulations_fin_contrat.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/noyau_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using namespace solvenar::test;

namespace simulations_fin_contrat_test {

// Settings are inserted through the session the test then reads with, so no commit is needed
// between the two.
class ReglagesCalculsSpeciaux : public BaseRhPaie {
 protected:
  void regler(db::Session& s, const std::string& cle, double valeur) {
    CompanyConfig c;
    c.cle = cle;
    c.valeur = valeur;
    s.insert(c);
  }
};

// The defaults are read first, then the same session is read again once settings exist; "mensuel"
// is never set and keeps its 30 days both times.
TEST_P(ReglagesCalculsSpeciaux, PreavisEtTauxAvecLeursDefauts) {
  db::Session s(*base);
  EXPECT_EQ(_durees_preavis(s), (DureesPreavis{{"cadre", 90}, {"journalier", 8}, {"maitrise", 60}, {"mensuel", 30}}));
  EXPECT_DOUBLE_EQ(_taux_precarite(s), 0.025);
  regler(s, "preavis_jours_cadre", 0);         // 0 means the legal days
  // The fraction is dropped, not rounded: 45.7 gives 45, where rounding would give 46.
  regler(s, "preavis_jours_maitrise", 45.7);   // whole days
  regler(s, "preavis_jours_journalier", 10);
  // Unlike the notice days, the rate must tell a missing key (0.025) from a stored zero (0.0).
  regler(s, "taux_indemnite_precarite_cdd", 0);  // a stored 0 stays 0
  EXPECT_EQ(_durees_preavis(s), (DureesPreavis{{"cadre", 90}, {"journalier", 10}, {"maitrise", 45}, {"mensuel", 30}}));
  EXPECT_DOUBLE_EQ(_taux_precarite(s), 0.0);
}

// B is created before A, so a list left in creation order would fail; the third employee is made
// inactive and must not appear.
TEST_P(ReglagesCalculsSpeciaux, EmployesActifsParNomAvecLeurSalaireDeBase) {
  db::Session s(*base);
  auto b = nouvel_employe(s, "B");
  b.prenom_nom = "Bintou Sanogo";
  b.salaire_base_mensuel = 210000.0;
  s.update(b);
  auto a = nouvel_employe(s, "A");
  a.prenom_nom = "Adama Sidibé";
  s.update(a);  // no base salary: 0
  auto parti = nouvel_employe(s, "C");
  parti.actif = false;
  s.update(parti);
  auto liste = _employes_actifs(s);
  // Stops the test here on a wrong size, since the lines below index the list.
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].prenom_nom, "Adama Sidibé");
  EXPECT_EQ(liste[1].matricule, "B");
  EXPECT_DOUBLE_EQ(liste[1].salaire_base_mensuel, 210000.0);
  // Comparing parsed values keeps key order and number formatting out of the check; the keys are
  // employee ids written as strings.
  auto json = nlohmann::json::parse(_salaires_base_json(liste));
  EXPECT_EQ(json, (nlohmann::json{{std::to_string(a.id), 0.0}, {std::to_string(b.id), 210000.0}}));
}

INSTANTIATE_TEST_SUITE_P(Bases, ReglagesCalculsSpeciaux,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

}  // namespace simulations_fin_contrat_test
