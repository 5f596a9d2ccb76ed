// The home page end to end on SQLite and PostgreSQL: payroll and loan figures
// shown only to accounts that may read them, the quick search opening a file,
// and the payroll history search.
#include <gtest/gtest.h>

#include "employes_test.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Checks the home page through HTTP requests, then the quick search and the payroll history as the
// signed-in administrator. Test records are written directly through a db::Session on the server's
// own database and must be committed before the request that reads them. Both tests run once per
// database of the instantiation at the end. Matricules share a prefix built from the process id,
// which lets the history search target this run's employees.
class TableauDeBordPage : public ServeurParBase<TableauDeBordPage> {
 protected:
  // The returned record carries the id set by the insert, which callers need for links and payroll
  // lines.
  Employee salarie(const std::string& matricule, const std::string& nom) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = nom;
    e.date_embauche = std::chrono::year{2020} / 1 / 1;
    s.insert(e);
    s.commit();
    return e;
  }
  // The closing quote is part of the search, so chiffres-paie does not match an id such as
  // chiffres-paiements.
  static bool balise(const Reponse& r, const std::string& id) {
    return r.body.find("id=\"" + id + "\"") != std::string::npos;
  }
};

TEST_P(TableauDeBordPage, ChiffresSelonLesDroits) {
  struct Cas {
    const char* role;
    bool paie, prets;
  };
  const Cas cas[] = {{"admin_validateur", true, true},
                     {"lecture_seule", true, true},
                     {"assistant_logistique_achats", false, false},
                     {"assistant_comptable", false, false}};
  for (auto& c : cas) {
    auto client = connecte(c.role);
    auto r = client.get("/");
    ASSERT_EQ(r.status, 200) << c.role;
    EXPECT_TRUE(balise(r, "nb-employes")) << c.role;
    EXPECT_EQ(balise(r, "chiffres-paie"), c.paie) << c.role;
    EXPECT_EQ(balise(r, "chiffres-prets"), c.prets) << c.role;
  }
}

TEST_P(TableauDeBordPage, RechercheRapideEtHistorique) {
  // With process id 12345 the matricules are QX-345-1 and QX-345-2; the history search below
  // relies on their common prefix.
  auto a = salarie("QX-" + std::to_string(::getpid() % 1000) + "-1", unique("Aminata Traoré"));
  auto b = salarie("QX-" + std::to_string(::getpid() % 1000) + "-2", unique("Bakary Diallo"));
  auto fiche_de = [](const Employee& e) { return "/employes/" + std::to_string(e.id) + "/modifier"; };
  struct Cas {
    std::string saisie;
    std::string vers;
  };
  // A matricule, a "matricule — name" label and a lower-case name lead to the file; an empty entry
  // returns to the home page.
  const Cas cas[] = {{a.matricule, fiche_de(a)},
                     {b.matricule + " — " + b.prenom_nom, fiche_de(b)},
                     {"bakary diallo", fiche_de(b)},
                     {"", "/"}};
  for (auto& c : cas) {
    auto r = admin->get("/tableau-de-bord/ouvrir-fiche?employe=" + url_encode(c.saisie));
    EXPECT_EQ(r.status, 302) << c.saisie;
    EXPECT_EQ(r.location(), c.vers) << c.saisie;
  }
  auto r = suivre(admin->get("/tableau-de-bord/ouvrir-fiche?employe=" + url_encode("Personne Inconnue")));
  EXPECT_TRUE(contient(r, "Aucun employé ne correspond à « Personne Inconnue »."));

  {
    db::Session s(serveur->base());
    // January is inserted first, so plain insertion order would fail the newest-first check below.
    for (int m : {1, 2}) {
      PayrollPeriod p;
      p.date_debut = std::chrono::year{2039} / m / 1;
      p.date_fin = std::chrono::year{2039} / m / 28;
      p.statut = "cloture";
      s.insert(p);
      for (auto* e : {&a, &b}) {
        PayrollLine l;
        l.period_id = p.id;
        l.employee_id = e->id;
        l.brut_periode = 100000 * m;
        s.insert(l);
      }
    }
    s.commit();
  }
  auto vide = admin->get("/historique?q=");
  EXPECT_TRUE(contient(vide, "Aucun bulletin."));
  // The lower-case prefix must match both upper-case matricules.
  auto h = admin->get("/historique?q=" + url_encode("qx-" + std::to_string(::getpid() % 1000)));
  ASSERT_EQ(h.status, 200);
  const auto fevrier = h.body.find("Févr. 39"), janvier = h.body.find("Janv. 39");
  // A missing text gives npos, the largest value, so without these two assertions the order check
  // could pass with January absent.
  ASSERT_NE(fevrier, std::string::npos);
  ASSERT_NE(janvier, std::string::npos);
  EXPECT_LT(fevrier, janvier) << "newest period first";
  EXPECT_NE(h.body.find(a.prenom_nom), std::string::npos);
  EXPECT_NE(h.body.find(b.prenom_nom), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bases, TableauDeBordPage, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
