// The variable pay items workbook end to end on SQLite and PostgreSQL: the
// template read back, an upload under another sheet name taking some rows and
// reporting the others, and the refusals that store nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "core/xlsx.h"
#include "employes_test.h"
#include "lecture_xlsx.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// A number as a form field holds it: "1e+19" for 1e19, whole numbers without a point.
std::string fmt_nombre(double v) {
  // The stream keeps six significant digits, so -1000000 goes out as "-1e+06" while -10 stays
  // "-10". The refusal cases therefore also make the form read exponent notation. A value with
  // more digits than six would be rounded here.
  std::ostringstream o;
  o << v;
  return o.str();
}

// Fixture run once per database. Its helpers write employees straight to the database and read
// lines back from it, while periods, inputs and uploads go through HTTP as the administrator.
class ImportVariables : public ServeurParBase<ImportVariables> {
 protected:
  void SetUp() override {
    ServeurParBase::SetUp();
    // A skip raised in the base SetUp returns from that function alone, so it has to be tested
    // again here before the database is touched.
    if (IsSkipped()) return;
    // Periods and employees left by earlier tests are put out of play first. The template's rows 2
    // and 3 can then be checked as this test's own two employees.
    executer("UPDATE payroll_periods SET statut = 'cloture'");
    executer("UPDATE employees SET actif = ?", {false});
  }
  // The matricule is stored as given, so callers put the process id in it to keep it distinct. The
  // commit makes the employee visible to the server's own sessions, and the returned copy carries
  // the id that ligne needs.
  Employee employe(const std::string& matricule) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = unique("Salarié " + matricule);
    e.date_embauche = std::chrono::year{2020} / 1 / 1;
    e.salaire_base_mensuel = 200000;
    s.insert(e);
    s.commit();
    return e;
  }
  // Opens a new session at each call, so that it reads what the last request committed. It takes
  // for granted that the period already has a line for this employee.
  PayrollLine ligne(std::int64_t period_id, std::int64_t employee_id) {
    db::Session s(serveur->base());
    return s.query<PayrollLine>()
        .where("period_id = ? AND employee_id = ?", {period_id, employee_id})
        .first()
        .value();
  }
  // Sends the bytes as the "fichier" field and returns the page reached after the redirect, where
  // the import's report is shown. An empty nom plays a form sent with no file chosen.
  Reponse envoyer(const std::string& url, const std::string& octets, const std::string& nom = "saisie.xlsx") {
    admin->get("/periodes");
    return suivre(admin->post_multipart(url, {{"fichier", octets, nom, xlsx::TYPE_MIME_XLSX}}));
  }
};

TEST_P(ImportVariables, ModeleEtImportLigneParLigne) {
  // A numeric matricule, typed back as the number it looks like.
  const std::string num = std::to_string(7000 + ::getpid() % 1000);
  // One matricule is all digits, such as "7123", and the other is "IV-7123". Both the ordering and
  // the reading of a number cell as a matricule depend on that contrast.
  auto a = employe(num);
  auto b = employe("IV-" + num);
  admin->get("/periodes/nouvelle");
  ASSERT_EQ(admin->post("/periodes/nouvelle", {{"mois", "2042-07"}, {"date_paiement", ""}}).status, 302);
  db::Session s(serveur->base());
  // The month "2042-07" becomes a period starting on 1 July, which is how the new period's id is
  // found.
  auto p = s.query<PayrollPeriod>().where("date_debut = ?", {std::chrono::year{2042} / 7 / 1}).first();
  ASSERT_TRUE(p);
  const std::string detail = "/periodes/" + std::to_string(p->id);

  auto f = admin->get(detail + "/import-variables/modele.xlsx");
  ASSERT_EQ(f.status, 200);
  EXPECT_NE(f.header("Content-Disposition").find("Modele_variables_07-2042.xlsx"), std::string::npos);
  ClasseurLu c = lire_xlsx(f.body);
  EXPECT_EQ(c.titre_feuille, "Éléments variables");
  EXPECT_EQ(c.volet_fige, "C2");
  const double largeurs[] = {12, 30, 14, 16, 18, 18, 16, 16, 16};
  // The widths read back are keyed from 1 for column A, hence k + 1 against an array that starts
  // at 0.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(c.largeurs[k + 1], largeurs[k] + 0.7, 0.05) << k;
  EXPECT_EQ(c.valeur("I1"), "Avance ponctuelle");
  EXPECT_EQ(c.valeur("A2"), a.matricule) << "numeric matricules first";
  // The matricule is a text cell even when it is all digits. The upload below sends the same one
  // as a number, and both forms must lead to the same employee.
  EXPECT_TRUE(c.cellules["A2"].texte);
  EXPECT_EQ(c.valeur("A3"), b.matricule);
  EXPECT_EQ(c.valeur("C2"), "0");
  // The colour marks the matricule cell and is missing from the first input cell, C2.
  EXPECT_NE(c.description_style(c.cellules["A2"].style).find("FFF0F0F0"), std::string::npos);
  EXPECT_EQ(c.description_style(c.cellules["C2"].style).find("FFF0F0F0"), std::string::npos);
  EXPECT_NE(c.description_style(c.cellules["A1"].style).find("FF1A2B4C"), std::string::npos);

  // The upload: its sheet bears another name.
  const auto brut_avant = static_cast<double>(ligne(p->id, a.id).brut_periode);
  xlsx::Classeur saisie;
  auto& fe = saisie.feuille("Autre nom");
  const char* entetes[] = {"Matricule", "Nom", "C", "D", "E", "F", "G", "H", "I"};
  for (int k = 0; k < 9; ++k) fe.texte(0, k, entetes[k]);
  fe.nombre(1, 0, std::stod(num));  // 7xxx.0 reads as "7xxx"
  // va[k] goes to column 2 + k: 2 days absent in C, 1 day of leave in D, 4 of overtime in E and a
  // bonus of 5000 in F.
  const double va[] = {2, 1, 4, 5000, 0, 0, 0};
  for (int k = 0; k < 7; ++k) fe.nombre(1, 2 + k, va[k]);
  // All the values of this row are valid numbers, so the unknown matricule is the one reason it
  // can be left out.
  fe.texte(2, 0, "INCONNU-" + num);
  for (int k = 2; k < 9; ++k) fe.nombre(2, k, 1);
  fe.texte(3, 0, b.matricule);
  for (int k = 2; k < 9; ++k) fe.nombre(3, k, 1);
  // Replaces the 1 just written in column E. The six other inputs stay valid, which shows that one
  // bad cell rejects the whole row: the absence of 1 day is not stored either.
  fe.texte(3, 4, "douze");
  // The bytes are kept because the same good workbook is sent again below, where the missing name
  // or the closed period must be what refuses it.
  const std::string fichier = saisie.octets();
  auto r = envoyer(detail + "/import-variables", fichier);
  EXPECT_TRUE(contient(r, "1 ligne(s) mise(s) à jour depuis le fichier importé : " + num + "."));
  EXPECT_TRUE(contient(r, "Non pris en compte : INCONNU-" + num +
                              " (matricule introuvable dans cette période), " + b.matricule +
                              " (valeur non numérique)."));
  auto la = ligne(p->id, a.id);
  EXPECT_DOUBLE_EQ(la.jours_absence, 2);
  EXPECT_DOUBLE_EQ(la.jours_conges_pris, 1);
  EXPECT_DOUBLE_EQ(la.jours_travailles, 28) << "31 days less 2 absent and 1 on leave";
  EXPECT_DOUBLE_EQ(la.heures_supplementaires, 4);
  EXPECT_DOUBLE_EQ(static_cast<double>(la.prime_exceptionnelle), 5000);
  EXPECT_NE(static_cast<double>(la.brut_periode), brut_avant) << "the line was recomputed";
  auto lb = ligne(p->id, b.id);
  EXPECT_DOUBLE_EQ(lb.jours_absence, 0) << "a row not taken changes nothing";
  EXPECT_DOUBLE_EQ(lb.jours_travailles, 31);

  // Refusals: nothing read, nothing stored.
  xlsx::Classeur entete_seule;
  auto& fs = entete_seule.feuille("Éléments variables");
  for (int k = 0; k < 9; ++k) fs.texte(0, k, entetes[k]);
  EXPECT_TRUE(contient(envoyer(detail + "/import-variables", entete_seule.octets()),
                       "Aucune ligne exploitable dans le fichier importé."));
  EXPECT_TRUE(
      contient(envoyer(detail + "/import-variables", "ceci n'est pas un classeur"),
               "Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."));
  EXPECT_TRUE(contient(envoyer(detail + "/import-variables", fichier, ""),
                       "Sélectionnez un fichier Excel à importer."));
  // The status is set directly in the database. The workbook is the one accepted earlier, so the
  // closed status alone accounts for this refusal.
  executer("UPDATE payroll_periods SET statut = 'cloture' WHERE id = ?", {p->id});
  EXPECT_TRUE(
      contient(envoyer(detail + "/import-variables", fichier), "Période clôturée : import impossible."));
  EXPECT_DOUBLE_EQ(ligne(p->id, a.id).jours_absence, 2);
  EXPECT_EQ(admin->get("/periodes/999999/import-variables/modele.xlsx").status, 404);
}

// A pay line's inputs have one domain, whether typed on the line's form or read from
// the workbook: each value outside it is refused naming its field (or column), and the
// line stays as it was.
TEST_P(ImportVariables, ValeursHorsDomaineRefuseesParLeFormulaireEtLImport) {
  // Numbers run from 8000 to 8999 here and from 7000 to 7999 in the other test, so the two never
  // share a matricule.
  const std::string num = std::to_string(8000 + ::getpid() % 1000);
  auto a = employe("HD-" + num);
  admin->get("/periodes/nouvelle");
  // February 2043 has 28 days, which is the upper bound quoted in the messages on days absent, on
  // leave and sick.
  ASSERT_EQ(admin->post("/periodes/nouvelle", {{"mois", "2043-02"}, {"date_paiement", ""}}).status, 302);
  db::Session s(serveur->base());
  auto p = s.query<PayrollPeriod>().where("date_debut = ?", {std::chrono::year{2043} / 2 / 1}).first();
  ASSERT_TRUE(p);
  const std::string detail = "/periodes/" + std::to_string(p->id);
  const auto avant = ligne(p->id, a.id);
  const std::string url_ligne = detail + "/ligne/" + std::to_string(avant.id);

  // One bad value for one field. Each case goes through the form, and those with a column go
  // through the workbook too. Columns count from 0, so 2 is C and 8 is I. The message is the
  // form's wording.
  struct Cas {
    std::string champ;
    int colonne;  // in the workbook, -1 for the form's own fields
    double valeur;
    std::string message;
  } const cas[] = {
      {"jours_absence", 2, -10, "Jours d'absence : nombre entre 0 et 28 attendu."},
      {"jours_absence", 2, 29, "Jours d'absence : nombre entre 0 et 28 attendu."},
      {"jours_conges_pris", 3, 1e19, "Jours de congé pris : nombre entre 0 et 28 attendu."},
      {"heures_supplementaires", 4, -1,
       "Heures supplémentaires (FCFA) : nombre entre 0 et 1000000000000000 attendu."},
      {"prime_exceptionnelle", 5, -1000000,
       "Prime exceptionnelle : nombre entre 0 et 1000000000000000 attendu."},
      {"ajustement_brut", 6, 1e19,
       "Ajustement brut : nombre entre -1000000000000000 et 1000000000000000 attendu."},
      {"avance_ponctuelle", 8, -5, "Avance ponctuelle : nombre entre 0 et 1000000000000000 attendu."},
      {"jours_maladie_pris", -1, 31, "Jours de maladie : nombre entre 0 et 28 attendu."},
      {"jours_preavis", -1, 400, "Jours de préavis : nombre entre -366 et 366 attendu."},
      {"jours_conge_non_pris_saisi", -1, -1, "Congés non pris (saisis) : nombre entre 0 et 1000 attendu."},
  };
  for (const auto& c : cas) {
    admin->get(detail);
    // A single field is posted, so the refusal can come from no other input.
    auto r = suivre(admin->post(url_ligne, {{c.champ, fmt_nombre(c.valeur)}}));
    EXPECT_TRUE(contient(r, c.message + " Ligne inchangée.")) << c.champ << " " << c.valeur;
    if (c.colonne < 0) continue;
    xlsx::Classeur classeur;
    auto& f = classeur.feuille("Éléments variables");
    f.texte(1, 0, a.matricule);
    // Zero is valid in all seven input columns. The tested one is then overwritten, so the reason
    // given must name that column.
    for (int k = 2; k < 9; ++k) f.nombre(1, k, 0);
    f.nombre(1, c.colonne, c.valeur);
    r = envoyer(detail + "/import-variables", classeur.octets());
    // The workbook's column is named without the form's currency note.
    std::string message = c.message;
    // Seven is the length of " (FCFA)" with its leading space: "Heures supplémentaires (FCFA) :
    // nombre" becomes "Heures supplémentaires : nombre". The p declared here is a text position
    // and hides the period inside this if.
    if (auto p = message.find(" (FCFA)"); p != std::string::npos) message.erase(p, 7);
    EXPECT_TRUE(contient(r, "Non pris en compte : " + a.matricule + " (" + message + ").")) << c.champ;
  }
  // Usual number parsers accept both words, and nan compares false with any bound, so a range test
  // alone could let it through. The expected message quotes the field's key, not its label.
  for (const char* texte : {"nan", "inf"}) {
    admin->get(detail);
    auto r = suivre(admin->post(url_ligne, {{"prime_exceptionnelle", texte}}));
    EXPECT_TRUE(contient(
        r,
        "Valeur invalide pour le champ « prime_exceptionnelle » : un nombre est attendu. Ligne inchangée."))
        << texte;
  }
  // Read once after all the refusals: had a single one of them stored its value, these fields
  // could differ from the line saved at the start.
  auto apres = ligne(p->id, a.id);
  EXPECT_DOUBLE_EQ(apres.jours_absence, avant.jours_absence);
  EXPECT_DOUBLE_EQ(apres.jours_travailles, 28);
  EXPECT_DOUBLE_EQ(static_cast<double>(apres.prime_exceptionnelle),
                   static_cast<double>(avant.prime_exceptionnelle));

  // The bounds themselves are inside the domain; a negative adjustment is allowed.
  admin->get(detail);
  // 28 days absent out of 28 leave 0 worked, and -30 days of notice lies within -366 to 366. The
  // three fields are sent in one post and must all be accepted together.
  suivre(admin->post(url_ligne,
                     {{"jours_absence", "28"}, {"ajustement_brut", "-15000"}, {"jours_preavis", "-30"}}));
  apres = ligne(p->id, a.id);
  EXPECT_DOUBLE_EQ(apres.jours_absence, 28);
  EXPECT_DOUBLE_EQ(apres.jours_travailles, 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(apres.ajustement_brut), -15000);
}

// Runs each test above on both databases, with the database's name as the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Bases, ImportVariables, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
