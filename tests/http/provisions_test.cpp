// The provisions pages on SQLite and PostgreSQL: the live preview of the open
// month (a special run beside it is never previewed), the stored rows once the
// month is closed, and both workbooks read back (headers, look, the split over
// funders by timesheet hours, the 400 on a bad month).
#include <gtest/gtest.h>

#include "employes_test.h"
#include "funding/financement_records.h"
#include "jours.h"
#include "leave/conges_timesheet_records.h"
#include "lecture_xlsx.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Fixture of the provisions tests. Its helpers write employees, stored provisions and timesheets
// straight to the database, so each expected figure follows from values given in the test and not
// from a payroll run.
class Provisions : public ServeurParBase<Provisions> {
 protected:
  // The parent comes first because it prepares the server, and it may skip the test; a skip there
  // does not stop this function, hence the check before any SQL. Then existing periods are closed
  // and existing employees deactivated, so the open month and the previewed staff are those the
  // test creates.
  void SetUp() override {
    ServeurParBase::SetUp();
    if (IsSkipped()) return;
    executer("UPDATE payroll_periods SET statut = 'cloture'");
    executer("UPDATE employees SET actif = ?", {false});
  }
  // Returns the employee as inserted, so its id and matricule can be used in later rows and in the
  // expected output. The counter and process number keep the matricule unique.
  Employee employe(const std::string& nom, Date embauche, const std::string& contrat) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = "V" + std::to_string(++compteur_) + "-" + std::to_string(::getpid() % 1000);
    e.prenom_nom = unique(nom);
    e.date_embauche = embauche;
    e.type_contrat = contrat;
    e.salaire_base_mensuel = 300000;
    e.salaire_brut_contractuel = 300000;
    s.insert(e);
    s.commit();
    return e;
  }
  // Writes one stored row exactly as given; nothing checks that the movement agrees with the
  // accumulated amount. Passing std::nullopt for the base or the seniority stores no value, which
  // the page shows as an empty cell.
  void provision(const Employee& e, const char* type, int annee, int mois, double cumule, double mouvement,
                 std::optional<double> base = 300000, std::optional<double> anciennete = 3.456) {
    db::Session s(serveur->base());
    EmployeeProvisionMensuelle p;
    p.employee_id = e.id;
    p.type_provision = type;
    p.annee = annee;
    p.mois = mois;
    p.montant_cumule = cumule;
    p.mouvement_du_mois = mouvement;
    p.base_calcul = base;
    p.anciennete_annees = anciennete;
    s.insert(p);
    s.commit();
  }
  // A timesheet of the month whose rows carry these hours, each on its own budget line.
  void timesheet(const Employee& e, int annee, int mois, std::vector<double> heures) {
    // Rows go in from parent to child, because each one needs the id its parent received on
    // insertion. They share one session and one commit, so the timesheet appears complete or not
    // at all.
    db::Session s(serveur->base());
    const std::string sfx = std::to_string(::getpid() % 1000) + "-" + std::to_string(++compteur_);
    TimesheetProject b;
    b.code = "B" + sfx;
    b.nom = "Bailleur " + sfx;
    s.insert(b);
    TimesheetProjectCode p;
    p.funder_id = b.id;
    p.code = "P" + sfx;
    p.nom = "Projet " + sfx;
    s.insert(p);
    Timesheet t;
    t.employee_id = e.id;
    t.annee = annee;
    t.mois = mois;
    s.insert(t);
    int k = 0;
    // An hour count of 0 still produces a budget line, a row and an entry, which lets a test check
    // that such a row is left out of the split.
    for (double h : heures) {
      TimesheetBudgetLine l;
      l.project_id = p.id;
      l.code = "L" + sfx + "-" + std::to_string(++k);
      l.nom = "Ligne " + l.code;
      s.insert(l);
      TimesheetRow r;
      r.timesheet_id = t.id;
      // Two columns share the name project_id but hold different ids: on the timesheet row it is
      // that of the TimesheetProject, on the budget line that of the TimesheetProjectCode.
      r.project_id = b.id;
      r.budget_line_id = l.id;
      s.insert(r);
      TimesheetEntry en;
      en.row_id = r.id;
      // All the entries fall on the 2nd of the month; the split depends on the hours of the month,
      // so the day itself has no importance.
      en.jour = j(annee, static_cast<unsigned>(mois), 2);
      en.heures = h;
      s.insert(en);
    }
    s.commit();
  }
  // Shared by employees and timesheets and kept across both database runs. It is only ever
  // incremented, so a number is not given out twice within the process.
  static inline int compteur_ = 0;
};

// Opens September 2040 through the page, adds a special run inside the same month, and checks
// which provision rows the preview shows for each type of contract.
TEST_P(Provisions, ApercuDuMoisOuvertSansLaSpeciale) {
  // Both are hired in January 2040, so in September they have less than a year of seniority.
  auto cdd = employe("Cdd", j(2040, 1, 1), "CDD");
  auto cdi = employe("Cdi", j(2040, 1, 1), "CDI");
  admin->get("/periodes/nouvelle");
  ASSERT_EQ(admin->post("/periodes/nouvelle", {{"mois", "2040-09"}, {"date_paiement", ""}}).status, 302);
  // Inserted directly, as a draft dated the 20th: it is open too and starts later than the monthly
  // period, so the page has to tell them apart by type.
  executer(
      "INSERT INTO payroll_periods (date_debut, date_fin, statut, type_periode, cree_le) VALUES (?, ?, "
      "'brouillon', 'speciale', ?)",
      {j(2040, 9, 20), j(2040, 9, 20), maintenant_utc()});

  auto r = admin->get("/provisions");
  ASSERT_EQ(r.status, 200);
  // The preview is recognised by an element id that it carries, not by its wording.
  auto apercu = [](const Reponse& x) { return x.body.find("id=\"apercu\"") != std::string::npos; };
  EXPECT_TRUE(apercu(r));
  EXPECT_TRUE(contient(r, "2040-09"));
  // A CDD gets leave and precarity, a CDI under one year a retirement stock of 0.
  auto rangee = [&](const Employee& e, const char* type) {
    // Finds a row by its type and by the matricule in its first cell, and returns it up to the
    // closing tag, or an empty string when there is none. The "<" after the matricule prevents a
    // match on a longer one that begins the same way.
    auto debut = r.body.find("<tr data-type=\"" + std::string(type) + "\"><td>" + e.matricule + "<");
    return debut == std::string::npos ? std::string()
                                      : r.body.substr(debut, r.body.find("</tr>", debut) - debut);
  };
  EXPECT_FALSE(rangee(cdd, "conge").empty());
  EXPECT_FALSE(rangee(cdd, "precarite").empty());
  EXPECT_TRUE(rangee(cdd, "retraite").empty());
  EXPECT_TRUE(rangee(cdi, "precarite").empty());
  // An assertion, because the next check searches inside this row. A stock of 0 must be listed as
  // a row, not dropped.
  ASSERT_FALSE(rangee(cdi, "retraite").empty());
  EXPECT_NE(rangee(cdi, "retraite").find("<td class=\"nombre\">0</td>"), std::string::npos);
  {
    // No test stores provisions in 2040, so a single row for that year would come from the
    // preview.
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<EmployeeProvisionMensuelle>().where("annee = 2040").count(), 0)
        << "a preview stores nothing";
  }
  // Unreadable parameters fall back on the first month offered.
  EXPECT_TRUE(apercu(admin->get("/provisions?annee=abc&mois=0")));
}

// A stored month's rows as the page writes them, byte for byte: cells and the type's
// attribute escaped, a type without a label shown by its code, a negative movement
// flagged, no base or seniority left empty; a month without rows says so.
TEST_P(Provisions, RangeesDuMoisStocke) {
  // The name contains an apostrophe, an ampersand and angle brackets, so it covers the characters
  // the page has to escape.
  auto a = employe("O'Neil & <Fils>", j(2030, 1, 1), "CDD");
  provision(a, "conge", 2041, 5, 90000, -301);
  provision(a, "x&y", 2041, 5, 0, 0, std::nullopt, std::nullopt);
  // The helper unique() adds its own ending after the name. The expected text is therefore the
  // escaped name followed by whatever comes after the original name's length in the stored value.
  const std::string nom =
      "O&apos;Neil &amp; &lt;Fils&gt;" + a.prenom_nom.substr(std::string("O'Neil & <Fils>").size());
  const std::string cellules = "<td>" + a.matricule + "</td><td>" + nom + "</td><td>CDD</td>";
  struct Cas {
    const char* mois;
    std::string corps;
  };
  // Seniority 3.456 is shown as 3.46, and amounts get a space between thousands. The spaces and
  // line breaks are part of the comparison, so a change of indentation in the page has to be
  // repeated here.
  const Cas cas[] = {
      {"5",
       "  <tbody>\n"
       "    <tr data-type=\"conge\">" +
           cellules +
           "<td>Congé acquis</td><td class=\"nombre\">3.46</td><td class=\"nombre\">300 000</td>"
           "<td class=\"nombre\">90 000</td><td class=\"nombre danger\">-301</td></tr>\n"
           "    <tr data-type=\"x&amp;y\">" +
           cellules +
           "<td>x&amp;y</td><td class=\"nombre\"></td><td class=\"nombre\"></td>"
           "<td class=\"nombre\">0</td><td class=\"nombre\">0</td></tr>\n"
           "  \n"
           "  </tbody>\n"},
      {"6",
       "  <tbody>\n"
       "  \n"
       "  <tr><td colspan=\"8\">Aucune provision pour ce mois.</td></tr>\n"
       "  </tbody>\n"},
  };
  for (auto& c : cas) {
    auto r = admin->get(std::string("/provisions?annee=2041&mois=") + c.mois);
    ASSERT_EQ(r.status, 200);
    const auto debut = r.body.find("  <tbody>");
    ASSERT_NE(debut, std::string::npos);
    // Compares as many characters as the expected text has, from the opening of the table body to
    // its closing tag, so an additional row would also make it fail.
    EXPECT_EQ(r.body.substr(debut, c.corps.size()), c.corps) << c.mois;
  }
}

// Stores three provisions for March 2041 and reads both workbooks back: the plain list first, then
// the split over funders, which combines the movements with the timesheet hours.
TEST_P(Provisions, ClasseursDeLaListeEtDeLImputation) {
  auto a = employe("Ventile", j(2030, 1, 1), "CDI");
  auto b = employe("Sans timesheet", j(2030, 1, 1), "CDD");
  // Stored with retirement before leave, the reverse of the order expected in the workbook, so the
  // sorting is really exercised.
  provision(a, "retraite", 2041, 3, 90000, 301);
  provision(a, "conge", 2041, 3, 20000, 0);
  provision(b, "precarite", 2041, 3, 5000, 5000);
  timesheet(a, 2041, 3, {60, 30, 0});

  // No parameter, a missing month, an unreadable year and a month of 0. An export does not fall
  // back on another month, since the file would then hold figures nobody asked for.
  for (const char* q : {"", "?annee=2041", "?annee=abc&mois=3", "?annee=2041&mois=0"}) {
    EXPECT_EQ(admin->get(std::string("/provisions/export.xlsx") + q).status, 400) << q;
    EXPECT_EQ(admin->get(std::string("/provisions/imputation.xlsx") + q).status, 400) << q;
  }

  auto f = admin->get("/provisions/export.xlsx?annee=2041&mois=3");
  ASSERT_EQ(f.status, 200);
  EXPECT_NE(f.header("Content-Disposition").find("Provisions_2041-03.xlsx"), std::string::npos);
  ClasseurLu c = lire_xlsx(f.body);
  EXPECT_EQ(c.titre_feuille, "Provisions");
  // The pane is frozen at A2, so the header row stays in view while the rows scroll.
  EXPECT_EQ(c.volet_fige, "A2");
  const char* entetes[] = {"Matricule",           "Nom et prénoms", "Type de contrat", "Type de provision",
                           "Ancienneté (années)", "Base de calcul", "Montant cumulé",  "Mouvement du mois"};
  const double largeurs[] = {14, 30, 14, 22, 16, 16, 16, 16};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(c.valeur(std::string(1, char('A' + k)) + "1"), entetes[k]);
    // Widths are indexed from 1, the headers from 0. The file stores each width with 0.7 added, so
    // 14 is read back as about 14.7, and the tolerance absorbs the rounding.
    EXPECT_NEAR(c.largeurs[k + 1], largeurs[k] + 0.7, 0.05) << entetes[k];
  }
  // The cell refers to a style by index; the helper turns it into text, in which each expected
  // fragment is searched separately, so their order does not matter.
  std::string entete = c.description_style(c.cellules["A1"].style);
  for (const char* attendu : {"FF1A2B4C", "FFFFFFFF", "<b/>", "center", "wrapText=\"1\"", "FFC8CDD6"})
    EXPECT_NE(entete.find(attendu), std::string::npos) << attendu << " in " << entete;
  EXPECT_NE(c.parties["xl/worksheets/sheet1.xml"].find("ht=\"30\""), std::string::npos);
  // Rows by employee, then type code; a movement of 0 is listed.
  EXPECT_EQ(c.valeur("D2"), "Congé acquis");
  EXPECT_EQ(c.valeur("H2"), "0");
  EXPECT_EQ(c.valeur("D3"), "Départ à la retraite");
  EXPECT_EQ(c.valeur("E3"), "3.46");
  EXPECT_EQ(c.valeur("G3"), "90000");
  EXPECT_EQ(c.valeur("D4"), "Précarité (fin de CDD)");
  // Three provisions fill rows 2 to 4 below the header, so row 5 has to be empty.
  EXPECT_FALSE(c.valeur("A5"));

  f = admin->get("/provisions/imputation.xlsx?annee=2041&mois=3");
  ASSERT_EQ(f.status, 200);
  EXPECT_NE(f.header("Content-Disposition").find("Provisions_imputation_bailleurs_2041-03.xlsx"),
            std::string::npos);
  // Replaces the first workbook, so the checks from here on read the second one.
  c = lire_xlsx(f.body);
  EXPECT_EQ(c.titre_feuille, "Imputation bailleurs");
  EXPECT_EQ(c.volet_fige, "A2");
  EXPECT_EQ(c.valeur("F1"), "Ligne budgétaire (DRL)");
  EXPECT_NEAR(c.largeurs[9], 16.7, 0.05);
  // 60 and 30 hours: two shares, each amount rounded on its own; the 0-hour row and
  // the movement of 0 are left out; no timesheet gives one unsplit row.
  struct Attendu {
    const char *type, *pourcent, *total, *impute;
    bool non_ventile;
  };
  // The hours total 90, so the shares are 60/90 = 66.7 % and 30/90 = 33.3 %. Of the movement of
  // 301 they take 200.67, rounded to 201, and 100.33, rounded to 100. The employee without a
  // timesheet keeps 5000 whole on one row at 100 %.
  const Attendu attendus[] = {{"Départ à la retraite", "66.7", "301", "201", false},
                              {"Départ à la retraite", "33.3", "301", "100", false},
                              {"Précarité (fin de CDD)", "100", "5000", "5000", true}};
  // The data begin in row 2, hence k + 2.
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k + 2);
    EXPECT_EQ(c.valeur("C" + n), attendus[k].type) << n;
    EXPECT_EQ(c.valeur("G" + n), attendus[k].pourcent) << n;
    EXPECT_EQ(c.valeur("H" + n), attendus[k].total) << n;
    EXPECT_EQ(c.valeur("I" + n), attendus[k].impute) << n;
    // Compares two booleans, so it checks both ways: the label must be on the unsplit row and must
    // be absent from the split ones.
    EXPECT_EQ(c.valeur("F" + n) == "Non ventilé (aucun timesheet saisi)", attendus[k].non_ventile) << n;
  }
  EXPECT_FALSE(c.valeur("A5"));
  db::Session s(serveur->base());
  auto audit = s.query<AuditLog>().where("action = 'export_provisions_xlsx'").order_by("id DESC").first();
  ASSERT_TRUE(audit);
  // The count covers the data rows without the header.
  EXPECT_EQ(audit->details, "2041-03, 3 ligne(s)");
}

// Each run gets the same dates and figures on both databases, so the expected pages and workbooks
// are identical for the two.
INSTANTIATE_TEST_SUITE_P(Bases, Provisions, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
