// The variance control end to end on SQLite and PostgreSQL: the reference period
// chosen by default, the comparison's totals, changes and order, and the page,
// workbook and PDF that show it.
#include <gtest/gtest.h>

#include "employes_test.h"
#include "jours.h"
#include "lecture_xlsx.h"
#include "outils_pdf.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Periods and lines are inserted directly instead of being created through the application, so the
// compared amounts are exactly those the test writes. Each test keeps to months of its own, since
// the default reference depends on which closed periods exist.
class Variance : public ServeurParBase<Variance> {
 protected:
  // Fills in just what these tests need. The matricule is used as given and decides the employee's
  // place in the detail, so callers choose its first characters with care.
  Employee employe(const std::string& matricule) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = unique("Variance " + matricule);
    e.date_embauche = j(2020, 1, 1);
    s.insert(e);
    s.commit();
    return e;
  }
  // The status decides whether a period can serve as the default reference: "cloture" for the
  // earlier ones, "brouillon" for the one under control.
  PayrollPeriod periode(Date debut, Date fin, const char* statut, const char* type = "mensuelle") {
    db::Session s(serveur->base());
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    p.statut = statut;
    p.type_periode = type;
    s.insert(p);
    s.commit();
    return p;
  }
  // Ties one employee to one period. Leaving out the call for a month is how a test makes someone
  // new or absent.
  void ligne(const PayrollPeriod& p, const Employee& e, double brut, const char* situation) {
    db::Session s(serveur->base());
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.brut_periode = brut;
    // The payroll cost follows the gross so that it can be predicted: 100000 gives 120000 and
    // 105000 gives 126000, a gap of 6000.
    l.masse_salariale = brut * 1.2;
    l.situation_matrimoniale_snap = situation;
    s.insert(l);
    s.commit();
  }
};

TEST_P(Variance, PageClasseurEtPdf) {
  const std::string sfx = "-" + std::to_string(::getpid() % 1000);
  auto a = employe("10" + sfx), b = employe("2" + sfx), c = employe("3" + sfx);
  auto dec = periode(j(2042, 12, 1), j(2042, 12, 31), "cloture");
  auto bonus = periode(j(2043, 1, 20), j(2043, 1, 20), "cloture", "speciale");
  auto fev = periode(j(2043, 2, 1), j(2043, 2, 28), "brouillon");
  // The first employee is paid in both months, the second in December alone and the third in
  // February alone: one change, one absence and one arrival. The totals are 100000 + 200000 =
  // 300000 and 105000 + 210000 = 315000, a gap of 15000 or 5.0%.
  ligne(dec, a, 100000, "Marié");
  ligne(dec, b, 200000, "Marié");
  ligne(fev, a, 105000, "Célibataire");
  ligne(fev, c, 210000, "Marié");
  const std::string url = "/periodes/" + std::to_string(fev.id) + "/variance";

  // No reference asked: the closed period that ended last before February, a special one.
  auto r = admin->get(url);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<option value=\"" + std::to_string(bonus.id) + "\" selected>"), std::string::npos);
  // An unknown reference is answered with 404 and does not fall back on the default one.
  EXPECT_EQ(admin->get(url + "?compare_id=999999").status, 404);

  // Against December, with keys outside the catalogue: the default five.
  const std::string q = "?compare_id=" + std::to_string(dec.id) + "&rubriques=inconnue";
  r = admin->get(url + q);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(contient(r, "+5.0%")) << "315 000 against 300 000";
  EXPECT_TRUE(contient(r, "Nouveau salarié"));
  EXPECT_TRUE(contient(r, "Absent de cette période"));
  EXPECT_NE(r.body.find("class=\"change\""), std::string::npos);
  // Matricules in plain text order: 10 before 2 before 3.
  const auto pa = r.body.find(a.matricule), pb = r.body.find(b.matricule), pc = r.body.find(c.matricule);
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pc);

  auto x = admin->get(url + "/excel" + q);
  ASSERT_EQ(x.status, 200);
  // The reference month comes first in the file name and the controlled month second, as in the
  // title in A1.
  EXPECT_NE(x.header("Content-Disposition").find("Controle_variation_12-2042_vs_02-2043.xlsx"),
            std::string::npos);
  // Without a sheet number the reader gives the first sheet, the summary. The title is in row 1,
  // the headings in row 3 and the items start in row 4.
  ClasseurLu cl = lire_xlsx(x.body);
  EXPECT_EQ(cl.titre_feuille, "Résumé");
  EXPECT_EQ(cl.valeur("A1"), "Contrôle de variation : 12/2042 (A) vs 02/2043 (B)");
  EXPECT_EQ(cl.valeur("B3"), "12/2042 (A)");
  EXPECT_NE(cl.description_style(cl.cellules["A3"].style).find("FF0F8B8D"), std::string::npos);
  struct Attendu {
    const char *ligne, *rubrique, *a, *b, *ecart, *pct;
  };
  // A text item has no total, so its amounts and percentage are dashes and its gap is a count.
  // That count is 1: the employees present in one month alone are not counted as changes.
  const Attendu attendus[] = {{"4", "Salaire brut", "300000", "315000", "15000", "+5.0%"},
                              {"5", "Statut familial", "—", "—", "1 changement(s)", "—"}};
  for (auto& t : attendus) {
    const std::string n = t.ligne;
    EXPECT_EQ(cl.valeur("A" + n), t.rubrique);
    EXPECT_EQ(cl.valeur("B" + n), t.a);
    EXPECT_EQ(cl.valeur("C" + n), t.b);
    EXPECT_EQ(cl.valeur("D" + n), t.ecart);
    EXPECT_EQ(cl.valeur("E" + n), t.pct);
  }
  // The cells above hold bare numbers such as 300000, and the thousands separator comes from this
  // format. These four checks search the raw XML parts, which reach beyond the one sheet that was
  // read.
  EXPECT_NE(cl.parties["xl/styles.xml"].find("formatCode=\"#,##0\""), std::string::npos);
  EXPECT_NE(cl.parties["xl/workbook.xml"].find("name=\"Détail\""), std::string::npos);
  EXPECT_NE(cl.parties["xl/sharedStrings.xml"].find("Nouveau salarié"), std::string::npos);
  EXPECT_NE(cl.parties["xl/styles.xml"].find("FFF7C873"), std::string::npos)
      << "the changed status is orange";

  auto p = admin->get(url + "/pdf" + q);
  ASSERT_EQ(p.status, 200);
  EXPECT_NE(p.header("Content-Disposition").find("Controle_variation_12-2042_vs_02-2043.pdf"),
            std::string::npos);
  PdfLu pdf(p.body, "variance");
  // In the PDF the amounts are already set out as text, hence "315 000" here against "315000" in
  // the workbook.
  const auto texte = pdf.texte();
  for (const char* attendu :
       {"CONTRÔLE DE VARIATION", "Période A (référence) : 12/2042 — Période B (comparée) : 02/2043",
        "Détail par employé", "+5.0%", "1 changement(s)", "315 000"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
  EXPECT_EQ(pdf.titre(), "Contrôle de variation");
  EXPECT_TRUE(pdf.rendu_sans_erreur("variance"));
  auto g = pdf.gris();
  EXPECT_GT(g.largeur, g.hauteur) << "landscape";

  // Nothing closed before it: no reference, and both exports refuse.
  auto tot = periode(j(2031, 5, 1), j(2031, 5, 31), "brouillon");
  const std::string u2 = "/periodes/" + std::to_string(tot.id) + "/variance";
  // The address names no reference and the default choice finds none. The export then leads to a
  // page with the message instead of a file.
  for (const char* e : {"/excel", "/pdf"})
    EXPECT_TRUE(contient(suivre(admin->get(u2 + e)), "Choisissez une période de référence avant d'exporter."))
        << e;
}

// Items outside the defaults, each read from its own column: the line's snapshot when it has one,
// else the employee's current field, the encrypted bank name among them.
TEST_P(Variance, RubriquesChoisiesEtRepliSurLaFiche) {
  const std::string sfx = "-" + std::to_string(::getpid() % 1000);
  // Sets the employee's current fields. They differ from most of the snapshots below, so the value
  // shown tells which of the two it was read from.
  auto fiche = [&](const std::string& matricule, const char* banque, const char* departement, int enfants) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = unique("Rubriques " + matricule);
    e.date_embauche = j(2020, 1, 1);
    e.nom_banque = std::string(banque);
    e.departement = std::string(departement);
    e.nombre_enfants_a_charge = enfants;
    s.insert(e);
    s.commit();
    return e;
  };
  // The letters A, B and C fix the order of the detail rows: 2, 3 and 4.
  auto a = fiche("A" + sfx, "BDM", "Finance", 2), b = fiche("B" + sfx, "BOA", "Logistique", 0),
       c = fiche("C" + sfx, "BIM", "Achats", 0);
  auto avant = periode(j(2044, 3, 1), j(2044, 3, 31), "cloture");
  auto apres = periode(j(2044, 4, 1), j(2044, 4, 30), "brouillon");
  // What one line snapshots, with nullopt for a field that has no snapshot. The references point
  // to the periods and employees declared above, which outlive the array.
  struct Ligne {
    const PayrollPeriod& p;
    const Employee& e;
    std::optional<std::string> banque, departement;
    std::optional<int> enfants;
  };
  const Ligne lignes[] = {{avant, a, "BNDA", "", 1},
                          {apres, a, "BNDA", "Audit", std::nullopt},
                          {avant, b, std::nullopt, std::nullopt, 3},
                          {apres, b, "Ecobank", std::nullopt, 3},
                          {avant, c, std::nullopt, "Achats", 0},
                          {apres, c, std::nullopt, "Achats", 0}};
  for (auto& l : lignes) {
    db::Session s(serveur->base());
    PayrollLine x;
    x.period_id = l.p.id;
    x.employee_id = l.e.id;
    x.brut_periode = 100000;
    // Assigned only when there is a bank to store, so that nullopt leaves the field untouched and
    // the employee's own bank has to be used.
    if (l.banque) x.nom_banque_snap = *l.banque;
    x.departement_snap = l.departement;
    x.nombre_enfants_snap = l.enfants;
    s.insert(x);
    s.commit();
  }
  // The parameter is repeated once for each item, and the columns come in the order asked: bank,
  // children, department.
  const std::string url = "/periodes/" + std::to_string(apres.id) +
                          "/variance/excel?compare_id=" + std::to_string(avant.id) +
                          "&rubriques=nom_banque&rubriques=nombre_enfants&rubriques=departement";
  auto x = admin->get(url);
  ASSERT_EQ(x.status, 200);
  // Sheet 2 is the detail, with one row per employee under a heading row.
  ClasseurLu cl = lire_xlsx(x.body, 2);
  // Matricule, Employé, Situation, bank, children (A), (B), gap, department.
  struct Attendu {
    // A text item takes one column, showing the later month's value: Ecobank for the second
    // employee, not BOA. A number takes three, both months and their gap, so the children fill E
    // to G and the department falls in H.
    const char *ligne, *banque, *enfants_a, *enfants_b, *ecart, *departement;
    bool banque_changee, departement_change;
  };
  // The second employee's file has 0 children but both snapshots say 3, and 3 is expected: a
  // snapshot wins over the current field.
  const Attendu attendus[] = {
      // Children: 1 in March, the file's 2 in April; department: the file's in March, the snapshot after.
      {"2", "BNDA", "1", "2", "1", "Audit", false, true},
      // Bank: the file's BOA in March, the snapshot's Ecobank in April.
      {"3", "Ecobank", "3", "3", "0", "Logistique", true, false},
      // No snapshot of the bank in either month: the file's, unchanged.
      {"4", "BIM", "0", "0", "0", "Achats", false, false}};
  for (auto& t : attendus) {
    const std::string n = t.ligne;
    EXPECT_EQ(cl.valeur("D" + n), t.banque) << n;
    EXPECT_EQ(cl.valeur("E" + n), t.enfants_a) << n;
    EXPECT_EQ(cl.valeur("F" + n), t.enfants_b) << n;
    EXPECT_EQ(cl.valeur("G" + n), t.ecart) << n;
    EXPECT_EQ(cl.valeur("H" + n), t.departement) << n;
    // The colour belongs to the single cell that changed, not to the row: the second employee has
    // it in D and not in H, the first in H and not in D.
    const bool orange_banque =
        cl.description_style(cl.cellules["D" + n].style).find("FFF7C873") != std::string::npos;
    const bool orange_departement =
        cl.description_style(cl.cellules["H" + n].style).find("FFF7C873") != std::string::npos;
    EXPECT_EQ(orange_banque, t.banque_changee) << n;
    EXPECT_EQ(orange_departement, t.departement_change) << n;
  }
  // Items start in row 4 of the summary, so the third one asked is in row 6. The first employee's
  // move to Audit is the one change counted.
  EXPECT_EQ(lire_xlsx(x.body).valeur("D6"), "1 changement(s)") << "the department";
}

// A detail row's markup to the byte: its cells in the keys' order, amounts set out, the changed
// status marked, every text escaped as a template variable is (& < > " ').
TEST_P(Variance, LigneDuDetailBalisageEtEchappement) {
  Employee e = employe("E-" + std::to_string(::getpid() % 1000));
  {
    db::Session s(serveur->base());
    // Puts in the name each of the five characters to be escaped. The session closes with this
    // block, after its commit, so the server reads the new name.
    e.prenom_nom = unique("Awa & <Fils> \"K\" 'D' ");
    s.update(e);
    s.commit();
  }
  auto avant = periode(j(2046, 3, 1), j(2046, 3, 31), "cloture");
  auto apres = periode(j(2046, 4, 1), j(2046, 4, 30), "brouillon");
  ligne(avant, e, 100000, "Marié");
  ligne(apres, e, 105000, "Célibataire & co");
  auto r = admin->get("/periodes/" + std::to_string(apres.id) + "/variance?compare_id=" +
                      std::to_string(avant.id));
  ASSERT_EQ(r.status, 200);
  // What unique added after the known start of the name. The start is escaped by hand in the
  // expected text, while this tail is copied as it is.
  const std::string suffixe = e.prenom_nom.substr(std::string("Awa & <Fils> \"K\" 'D' ").size());
  // The empty third cell is the situation, blank for someone paid in both months. The gaps are
  // 105000 - 100000 = 5000 and 126000 - 120000 = 6000. The text stops after the third item and has
  // no closing row tag, so it matches the start of the row whatever follows.
  const std::string attendu =
      "<tr><td>" + e.matricule + "</td><td>Awa &amp; &lt;Fils&gt; &quot;K&quot; &apos;D&apos; " + suffixe +
      "</td><td></td>"
      "<td class=\"nombre\">100 000</td><td class=\"nombre\">105 000</td><td class=\"nombre\">5 000</td>"
      "<td class=\"change\">Célibataire &amp; co</td>"
      "<td class=\"nombre\">120 000</td><td class=\"nombre\">126 000</td><td class=\"nombre\">6 000</td>";
  EXPECT_NE(r.body.find(attendu), std::string::npos) << r.body.substr(r.body.find("<tr><td>" + e.matricule), 600);
}

// Both databases must give the same order, amounts and markup, since the expectations above make
// no distinction between them.
INSTANTIATE_TEST_SUITE_P(Bases, Variance, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
