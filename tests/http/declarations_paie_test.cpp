// Period declarations end to end on SQLite and PostgreSQL: the INPS file byte
// for byte against one written by hand (order, text guard, rounding of each
// share and of the total), and the salary-state workbook read back (sheet,
// merged ranges, frozen pane, filter, formats, formulas with their cached totals).
#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "employes_test.h"
#include "lecture_xlsx.h"

using namespace solvenar;
using namespace solvenar::test;

namespace declarations_paie_http_test {

// Builds paid months in a database, downloads the payroll exports as HTTP clients and compares
// them with values worked out by hand. Tests describe employees as Ligne rows; periode turns those
// into payroll for a month of 2024 and returns the period id used in the addresses. The months are
// shared out so that no two tests here ask for the same one. GetParam picks the database, and with
// it the months and name suffixes. After its downloads each test opens a session of its own to
// check what the audit table recorded.
class Declarations : public ServeurParBase<Declarations> {
 protected:
  struct Ligne {
    std::string matricule, nom, inps;
    double base, inps_sal, amo_sal, inps_pat, amo_pat, brut, taux;
  };
  std::int64_t periode(int mois, const std::vector<Ligne>& lignes) {
    std::vector<RangPaie> rangs;
    // Both callbacks capture l by reference, so they point into lignes. That list outlives the
    // call to mois_de_paie below, but the callbacks must not be kept beyond periode.
    for (auto& l : lignes)
      rangs.push_back({[&](Employee& e) {
                         e.matricule = l.matricule;
                         e.prenom_nom = l.nom;
                         // An empty text leaves numero_inps unset instead of storing "", which is
                         // how the tests get an employee without a number.
                         if (!l.inps.empty()) e.numero_inps = l.inps;
                         e.fonction = "+Comptable";
                       },
                       [&](PayrollLine& pl) {
                         pl.base_inps_amo = l.base;
                         pl.inps_salarial = l.inps_sal;
                         pl.amo_salarial = l.amo_sal;
                         pl.inps_patronal = l.inps_pat;
                         pl.amo_patronal = l.amo_pat;
                         pl.brut_periode = l.brut;
                         pl.net_a_payer = l.brut / 2;
                         pl.taux_pression_its = l.taux;
                       }});
    return mois_de_paie(2024, mois, rangs);
  }
};

TEST_P(Declarations, FichierInpsOctetPourOctet) {
  const std::string p = GetParam() == Base::sqlite ? "1" : "2";
  // Given out of order: with p = "1" the numbers are A1, 110 and 91. As text, 110 would sort
  // before 91; the file must put 91 first because it compares them as numbers.
  const auto id = periode(3, {{"A" + p, "-Awa; \"K\"", "=HYPERLINK()", 100000.4, 3600.5, 3060.5, 16400.5, 3500.5, 100000, 0},
                              {"1" + p + "0", "Binta", "", 2.5, 0.5, 0.5, 0.5, 0.5, 2.5, 0},
                              {"9" + p, "@Cheick", "INPS 9", 1000, 36, 30.6, 164, 35, 1000, 0}});
  auto r = admin->get("/periodes/" + std::to_string(id) + "/declaration-inps.csv");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Declaration_INPS_03-2024.csv"), std::string::npos);
  // Digits first in numeric order, then the others; halves to even; the total of the unrounded shares.
  EXPECT_EQ(r.body, "\xEF\xBB\xBF"
                    "Matricule;Nom et prénoms;N° INPS;Base INPS/AMO;INPS salarial;AMO salarial;INPS patronal;"
                    "AMO patronal;Total cotisations\r\n"
                    "9" + p + ";'@Cheick;INPS 9;1000;36;31;164;35;266\r\n"
                    "1" + p + "0;Binta;;2;0;0;0;0;2\r\n"
                    "A" + p + ";\"'-Awa; \"\"K\"\"\";'=HYPERLINK();100000;3600;3060;16400;3500;26562\r\n");
  db::Session s(serveur->base());
  EXPECT_EQ(s.query<AuditLog>().where("action = 'export_declaration_inps' AND entite_id = ?", {std::to_string(id)}).count(), 1);
  EXPECT_EQ(admin->get("/periodes/999999/declaration-inps.csv").status, 404);
}

TEST_P(Declarations, EtatDesSalaires) {
  const auto id = periode(GetParam() == Base::sqlite ? 5 : 6,
                          {{"=1+1", "Awa", "", 1000, 36.004, 30.6, 164, 35, 1000.126, 0.125},
                           {"7", "Binta", "", 2000, 72, 61.2, 328, 70, 2000.5, 0.05}});
  auto r = admin->get("/periodes/" + std::to_string(id) + "/etat-salaires.xlsx");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Type").find("spreadsheetml"), std::string::npos);
  auto c = lire_xlsx(r.body);
  EXPECT_EQ(c.titre_feuille, "Etat des salaires");
  EXPECT_EQ(c.volet_fige, "B4");
  // A reference into c.parties: it must not be read once c is assigned again for the empty period.
  const std::string& xml = c.parties.at("xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<mergeCell ref=\"A1:Y1\"/>"), std::string::npos);
  // Two lines fill rows 4 and 5, so the total stands in row 6. The filter stops at row 5, which
  // keeps the total out of filtering and sorting.
  EXPECT_NE(xml.find("<mergeCell ref=\"A6:D6\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<autoFilter ref=\"A3:Y5\"/>"), std::string::npos);
  EXPECT_NE(xml.find("ht=\"22\""), std::string::npos);
  EXPECT_NE(xml.find("ht=\"30\""), std::string::npos);
  EXPECT_NE(c.valeur("A1")->find(" - Etat des salaires - 01/"), std::string::npos);
  EXPECT_EQ(c.valeur("A3"), "Matricule");
  EXPECT_EQ(c.valeur("Y3"), "Masse salariale (coût employeur)");
  // Order: digits first; a text that looks like a formula stays text.
  EXPECT_EQ(c.valeur("A4"), "7");
  // valeur returns "7" for a number as well as for a text, so only this flag tells them apart. A
  // matricule must not turn into a number.
  EXPECT_TRUE(c.cellules.at("A4").texte);
  EXPECT_EQ(c.valeur("A5"), "=1+1");
  EXPECT_TRUE(c.cellules.at("A5").texte);
  EXPECT_EQ(c.valeur("C5"), "+Comptable");
  // Amounts lose the third decimal, 1000.126 becoming 1000.13, but the rate keeps it: cut to two
  // decimals, 0.125 would no longer show as 12.5% under the 0.0% format.
  EXPECT_EQ(c.valeur("H5"), "1000.13");  // two decimals
  EXPECT_EQ(c.valeur("Q5"), "0.125");    // the rate as stored
  // The number format of a cell's style, by its code.
  auto format_de = [&](const std::string& ref) {
    const std::string xf = c.description_style(c.cellules.at(ref).style);
    const auto p = xf.find("numFmtId=\"") + 10;
    const std::string id = xf.substr(p, xf.find('"', p) - p);
    const std::string& styles = c.parties.at("xl/styles.xml");
    const auto f = styles.find("<numFmt numFmtId=\"" + id + "\" formatCode=\"");
    if (f == std::string::npos) return id;
    const auto debut = styles.find("formatCode=\"", f) + 12;
    return styles.substr(debut, styles.find('"', debut) - debut);
  };
  EXPECT_EQ(format_de("Q5"), "0.0%");
  EXPECT_EQ(format_de("H5"), "#,##0");
  EXPECT_EQ(format_de("H6"), "#,##0");
  EXPECT_EQ(format_de("G5"), "0");
  EXPECT_EQ(c.valeur("A6"), "TOTAL");
  ASSERT_TRUE(c.cellules.at("H6").formule);
  // The formula is stored with its result, which a reader that does not recalculate will show:
  // 1000.13 + 2000.5 = 3000.63 here, and 36 + 72 = 108 in column N.
  EXPECT_NE(xml.find("<f>SUM(H4:H5)</f><v>3000.63</v>"), std::string::npos);
  EXPECT_NE(xml.find("<f>SUM(N4:N5)</f><v>108</v>"), std::string::npos);
  EXPECT_EQ(c.cellules.count("Q6") ? c.cellules.at("Q6").formule : false, false);
  EXPECT_NEAR(c.largeurs.at(2), 24.7, 0.1);
  EXPECT_NEAR(c.largeurs.at(25), 16.7, 0.1);

  // A period without lines: the totals are literal zeros on row 4.
  const auto vide = periode(GetParam() == Base::sqlite ? 7 : 8, {});
  c = lire_xlsx(admin->get("/periodes/" + std::to_string(vide) + "/etat-salaires.xlsx").body);
  EXPECT_EQ(c.valeur("A4"), "TOTAL");
  EXPECT_EQ(c.valeur("H4"), "0");
  // With no lines, a SUM written the same way would run from row 4 to row 3 and so include its own
  // cell.
  EXPECT_FALSE(c.cellules.at("H4").formule);
  db::Session s(serveur->base());
  EXPECT_EQ(s.query<AuditLog>().where("action = 'export_etat_salaires_xlsx' AND entite_id = ?", {std::to_string(id)}).count(), 1);
}

// The statements of an employee: staff pages by id, self-service pages by the
// account only, two linked accounts each reaching their own.
TEST_P(Declarations, RelevesEmployeEtLibreService) {
  const std::string p = GetParam() == Base::sqlite ? "s" : "p";
  std::int64_t ids[2];
  {
    db::Session s(serveur->base());
    const char* matricules[2] = {"R/1:", "R2"};
    for (int k = 0; k < 2; ++k) {
      Employee e;
      e.matricule = std::string(matricules[k]) + p;
      e.prenom_nom = k ? "Binta Relevé" : "Awa Relevé";
      e.date_embauche = std::chrono::year{2020} / 1 / 1;
      s.insert(e);
      ids[k] = e.id;
    }
    s.commit();
  }
  periode(GetParam() == Base::sqlite ? 9 : 10, {});
  {
    db::Session s(serveur->base());
    // The period just created has the highest id. Only the first employee gets a line in it, so
    // the second one's statement must come out even without payroll from this test.
    auto per = s.query<PayrollPeriod>().order_by("id DESC").first();
    PayrollLine l;
    l.period_id = per->id;
    l.employee_id = ids[0];
    l.brut_periode = 123456;
    l.its_net = 789;
    s.insert(l);
    s.commit();
  }
  const std::string emp = "/employes/" + std::to_string(ids[0]);
  auto r = admin->get(emp + "/releve-inps.pdf");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_NE(r.header("Content-Disposition").find("Releve_INPS_R_1_" + p + ".pdf"), std::string::npos)
      << r.header("Content-Disposition");
  r = admin->get(emp + "/releve-its/2024.pdf");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Releve_ITS_R_1_" + p + "_2024.pdf"), std::string::npos);
  auto choix = admin->get(emp + "/releve-its");
  EXPECT_NE(choix.body.find("/releve-its/2024.pdf"), std::string::npos);
  for (const char* chemin : {"/employes/999999/releve-inps.pdf", "/employes/999999/releve-its",
                             "/employes/999999/releve-its/2024.pdf"})
    EXPECT_EQ(admin->get(chemin).status, 404) << chemin;
  {
    db::Session s(serveur->base());
    auto a = s.query<AuditLog>().where("action = 'export_releve_its_pdf' AND entite_id = ?", {"R/1:" + p}).first();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->details, "2024");
  }

  // Two accounts linked to two employees: each gets its own statement, never the other's.
  static int n = 0;
  // n lives on between the runs for the two databases, so account names differ from one run to the
  // next. The declarators are evaluated in order: u2 and u3 reuse the number u1 has just taken.
  const std::string u1 = "ss1-" + p + std::to_string(++n), u2 = "ss2-" + p + std::to_string(n), u3 = "ss3-" + p + std::to_string(n);
  serveur->creer_compte(u1, "employe_timesheet", "motdepasse-test-2026", false, ids[0]);
  serveur->creer_compte(u2, "employe_timesheet", "motdepasse-test-2026", false, ids[1]);
  serveur->creer_compte(u3, "employe_timesheet", "motdepasse-test-2026");
  Client c1(*serveur), c2(*serveur), c3(*serveur);
  c1.connecter(u1, "motdepasse-test-2026");
  c2.connecter(u2, "motdepasse-test-2026");
  c3.connecter(u3, "motdepasse-test-2026");
  auto m1 = c1.get("/mon-releve-inps.pdf");
  auto m2 = c2.get("/mon-releve-inps.pdf");
  ASSERT_EQ(m1.status, 200);
  ASSERT_EQ(m2.status, 200);
  EXPECT_NE(m1.header("Content-Disposition").find("Releve_INPS_R_1_" + p), std::string::npos);
  EXPECT_NE(m2.header("Content-Disposition").find("Releve_INPS_R2" + p), std::string::npos);
  EXPECT_NE(c1.get("/mon-releve-its/2024.pdf").header("Content-Disposition").find("Releve_ITS_R_1_" + p + "_2024.pdf"),
            std::string::npos);
  EXPECT_NE(c1.get("/mon-releve-its").body.find("/mon-releve-its/2024.pdf"), std::string::npos);
  // The staff addresses refuse a self-service account, whoever it names.
  for (const std::string& chemin : {emp + "/releve-inps.pdf", "/employes/" + std::to_string(ids[1]) + "/releve-inps.pdf",
                                   emp + "/releve-its/2024.pdf", std::string("/declarations/art29/2024.pdf")}) {
    // c2 is linked to ids[1], so the second address is its own statement and must be refused too.
    // The form of the refusal is left open: a redirect or a 403 passes, a 200 or a PDF does not.
    auto x = c2.get(chemin);
    EXPECT_NE(x.header("Content-Type"), "application/pdf") << chemin;
    EXPECT_NE(x.status, 200) << chemin;
  }
  // An account without an employee: the message and the home page.
  auto sans = c3.get("/mon-releve-inps.pdf");
  ASSERT_EQ(sans.status, 302);
  EXPECT_NE(c3.suivre(sans).body.find("Ce compte n&apos;est relié à aucune fiche employé."), std::string::npos);
  db::Session s(serveur->base());
  // Only c2's self-service download counts: c1's row carries the other matricule, and the refused
  // staff addresses add nothing under this action.
  EXPECT_EQ(s.query<AuditLog>()
                .where("action = 'export_releve_inps_pdf_self_service' AND entite_id = ?", {"R2" + p})
                .count(),
            1);
}

TEST_P(Declarations, EtatDeVirementArt29EtRapports) {
  const auto id = periode(GetParam() == Base::sqlite ? 11 : 12,
                          {{"V1", "Awa Virement", "", 1000, 36, 30.6, 164, 35, 200000, 0}});
  auto r = admin->get("/periodes/" + std::to_string(id) + "/virement-bancaire.pdf");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Virement_bancaire_"), std::string::npos);
  EXPECT_EQ(admin->get("/periodes/999999/virement-bancaire.pdf").status, 404);
  r = admin->get("/declarations/art29/2024.pdf");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Declaration_Art29_2024.pdf"), std::string::npos);
  EXPECT_NE(admin->get("/declarations/art29").body.find("/declarations/art29/2024.pdf"), std::string::npos);
  auto page = admin->get("/rapports-periodiques");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/periodes/" + std::to_string(id) + "/virement-bancaire.pdf"), std::string::npos);
  db::Session s(serveur->base());
  // For the yearly declaration entite_id holds the year. The newest row is taken, and value_or
  // makes missing details a failed check rather than a read of an empty optional.
  auto a = s.query<AuditLog>().where("action = 'export_declaration_art29' AND entite_id = '2024'").order_by("id DESC").first();
  ASSERT_TRUE(a);
  EXPECT_NE(a->details.value_or("").find(" employe(s)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bases, Declarations, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace declarations_paie_http_test
