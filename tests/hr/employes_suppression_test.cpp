// Deleting an employee never leaves a record pointing to nobody: every table
// naming an employee either blocks the deletion or goes with the employee.
#include "hr/employes_suppression.h"

#include <gtest/gtest.h>

#include "accounts/comptes_records.h"
#include "payroll/paie_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

class SuppressionEmploye : public BaseRhPaie {};

// Walks the table registry instead of a fixed list, so a new table that refers to employees is
// tested without touching this code and fails until it either blocks the deletion or is handled by
// it.
TEST_P(SuppressionEmploye, ChaqueTableNommantUnEmployeBloqueOuSuit) {
  db::Session s(*base);
  // The tables that must not block. "users" is among them because the account is detached from the
  // employee, not because it is deleted.
  const std::set<std::string> suivent = {"employee_documents",
                                         "employee_dependent_children",
                                         "lignes_bulletin_recurrentes",
                                         "leave_balances",
                                         "periodes_emploi",
                                         "users"};
  for (const db::Table* t : db::registre()) {
    for (auto& c : t->colonnes) {
      // Columns without a foreign key have a null fk_, which must be tested before the string is
      // built from it.
      if (!c.decl.fk_ || std::string(c.decl.fk_) != "employees") continue;
      static int n = 0;
      auto e = nouvel_employe(s, "S" + std::to_string(++n));
      // A column of the employees table itself needs a second employee to carry the reference; for
      // the other tables a minimal row is enough.
      long long id =
          t->nom == "employees" ? nouvel_employe(s, "SUB" + std::to_string(n)).id : ligne_minimale(s, t->nom);
      // Points just the column under test at the employee, so a block can only come from that
      // reference.
      s.execute("UPDATE \"" + t->nom + "\" SET \"" + std::string(c.nom) + "\" = ? WHERE id = ?", {e.id, id});
      auto blocages = blocages_suppression(s, e.id);
      if (suivent.count(t->nom)) {
        EXPECT_TRUE(blocages.empty()) << t->nom << "." << c.nom;
        // Actually deletes, because an empty list of blocks alone would not prove that the
        // database accepts it.
        supprimer_employe(s, e);  // must not break a foreign key
      } else {
        EXPECT_FALSE(blocages.empty()) << t->nom << "." << c.nom << " would be left pointing to nobody";
      }
      // Undoes the employee and the row, so the next column starts from an empty state.
      s.rollback();
    }
  }
}

TEST_P(SuppressionEmploye, LesTextesDansLOrdreDeLaPage) {
  db::Session s(*base);
  auto chef = nouvel_employe(s, "CHEF");
  auto sub = nouvel_employe(s, "SUB");
  sub.superviseur_id = chef.id;
  s.update(sub);
  // One subordinate is enough to block, and the reason is given as a text for the page.
  EXPECT_EQ(blocages_suppression(s, chef.id),
            (std::vector<std::string>{"des employés dont il/elle est le superviseur"}));
  EmployeeSuspension x;
  x.employee_id = chef.id;
  x.date_debut = j(2026, 1, 1);
  s.insert(x);
  // The suspension was added after the subordinate but is listed first: the order is fixed and
  // does not follow the order of creation.
  EXPECT_EQ(blocages_suppression(s, chef.id),
            (std::vector<std::string>{"un historique de suspension",
                                      "des employés dont il/elle est le superviseur"}));
}

TEST_P(SuppressionEmploye, LeCompteEstDesactiveEtLesPiecesSuivent) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "DEL");
  // A photo, an active account, a document and a child: one of each thing that the deletion has to
  // deal with.
  e.photo_filename = "1_2_ab.png";
  s.update(e);
  auto u = nouvel_utilisateur(s, "del.compte");
  u.employee_id = e.id;
  u.actif = true;
  s.update(u);
  EmployeeDocument d;
  d.employee_id = e.id;
  d.type_document = "Diplôme";
  d.nom_fichier = "d.pdf";
  d.chemin_stockage = "1_2_cd_d.pdf";
  s.insert(d);
  EmployeeDependentChild c;
  c.employee_id = e.id;
  c.nom_prenom = "Enfant";
  c.date_naissance = j(2020, 1, 1);
  s.insert(c);
  // Deletes the rows and returns what a caller still needs: the name of the disabled account and
  // the files that belonged to the employee.
  auto r = supprimer_employe(s, e);
  s.commit();
  EXPECT_FALSE(s.find<Employee>(e.id));
  auto compte = s.find<User>(u.id);
  ASSERT_TRUE(compte) << "the account stays, with its audit history";
  EXPECT_FALSE(compte->actif);
  // The link is cleared as well, otherwise the account would point to a deleted employee.
  EXPECT_FALSE(compte->employee_id);
  EXPECT_EQ(r.compte_desactive, "del.compte");
  EXPECT_EQ(s.query<EmployeeDependentChild>().where("employee_id = ?", {e.id}).count(), 0);
  // Each file comes as a folder and a stored name, documents before the photo; the document is
  // given by its storage path, not by the file name shown to users.
  EXPECT_EQ(r.fichiers, (std::vector<std::pair<std::string, std::string>>{
                            {"employe_documents", "1_2_cd_d.pdf"}, {"employe_photos", "1_2_ab.png"}}));
}

INSTANTIATE_TEST_SUITE_P(Bases, SuppressionEmploye,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

}  // namespace
