// Import of appraisal interviews on both databases: files built here (CSV with
// byte-order mark and semicolons, headers in any order, example rows, workbook
// date and number cells, Latin-1 text, a damaged workbook), the analysis of each
// line and the confirmation's writes.
#include "hr/import_performance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "core/dates.h"
#include "core/xlsx.h"
#include "rh_paie_base.h"

using namespace solvenar;
using nlohmann::json;

namespace test_import_performance {

// Stands in for the translation function: it returns each message unchanged, so the tests can
// compare the French text directly.
std::string identite(std::string_view t) {
  return std::string(t);
}

// Tests follow the two steps of an import: analysing the lines without writing reviews, then, in
// one test, confirming a stored batch.
class ImportPerformance : public test::BaseRhPaie {
 protected:
  Employee employe(db::Session& s, const std::string& matricule, const std::string& nom) {
    Employee e = test::nouvel_employe(s, matricule);
    e.prenom_nom = nom;
    // The name is set by a second write and not committed; a test that calls analyser must commit
    // first.
    s.update(e);
    return e;
  }
  // Opens its own session, so it sees only committed employees. That is why the tests that use it
  // prepare their data in an inner block ending with a commit.
  AnalyseImport analyser(const std::string& nom, const std::string& contenu) {
    db::Session s(*base);
    return _analyser_import_performance(s, _lire_lignes_fichier(nom, contenu), identite);
  }
  // Gives "line:status " for each line, trailing blank included. Skipped lines show up as gaps in
  // the numbering, so one comparison checks both what was kept and how it was judged.
  static std::string statuts(const AnalyseImport& a) {
    std::string r;
    for (auto& l : a.lignes) r += std::to_string(l["ligne"].get<int>()) + ":" + l["statut_ligne"].get<std::string>() + " ";
    return r;
  }
};

TEST_P(ImportPerformance, CsvAvecBomPointsVirgulesEtEntetesDansLeDesordre) {
  {
    db::Session s(*base);
    employe(s, "M001", "Awa Traoré");
    s.commit();
  }
  // The byte-order mark is a literal of its own because a hexadecimal escape takes every
  // hexadecimal digit that follows, and the D of "Date" is one.
  const std::string csv =
      "\xEF\xBB\xBF" "Date;Matricule;Commentaire;Appréciation;Evaluateur\r\n"
      "01/06/2026;M001;\"Bon travail; rigoureux\";Très bien;Chef Service\r\n"
      "2026-06-02;M001;;Bien;\r\n"
      "1 juin 2026;M001;;;\r\n"
      "01/06/2026;M999;;;\r\n"
      "01/06/2026;exemple 2;;;\r\n"
      ";;;;\r\n";
  auto a = analyser("entretiens.CSV", csv);
  EXPECT_EQ(statuts(a), "2:ok 3:ok 4:erreur 5:erreur ");
  EXPECT_EQ(a.nb_ok, 2);
  EXPECT_EQ(a.nb_erreurs, 2);
  // Taken as const so that reading a key cannot create it: on a non-const nlohmann object,
  // operator[] adds a missing key with a null value.
  const json& l = a.lignes[0];
  EXPECT_EQ(l["matricule"], "M001");
  EXPECT_EQ(l["date_entretien"], "2026-06-01");
  // The text as typed is kept beside the normalised date.
  EXPECT_EQ(l["date_entretien_brute"], "01/06/2026");
  EXPECT_EQ(l["evaluateur"], "Chef Service");
  EXPECT_EQ(l["appreciation"], "Très bien");
  EXPECT_EQ(l["commentaire"], "Bon travail; rigoureux");
  EXPECT_EQ(l["nom_employe"], "Awa Traoré");
  EXPECT_TRUE(l["message"].is_null());
  EXPECT_TRUE(l["review_id_existant"].is_null());
  EXPECT_EQ(a.lignes[1]["date_entretien"], "2026-06-02");
  EXPECT_EQ(a.lignes[2]["message"], "Date d'entretien manquante ou invalide.");
  // Tested with contains, as operator[] on this non-const array would add the key and hide its
  // absence.
  EXPECT_FALSE(a.lignes[2].contains("date_entretien"));
  EXPECT_EQ(a.lignes[3]["message"], "Employé introuvable pour le matricule « M999 ».");
  EXPECT_TRUE(a.lignes[3]["employee_id"].is_null());
  // Accents are written out in the stored analysis.
  EXPECT_NE(a.lignes.dump(-1, ' ', false).find("Très bien"), std::string::npos);
}

TEST(ImportPerformanceColonnes, EnTetesReconnusOuOrdreDuModele) {
  // Builds a header row as the file reader would return it. An empty text leaves the cell at its
  // default type instead of making a text cell with nothing in it.
  auto ligne = [](std::vector<std::string> textes) {
    std::vector<xlsx::CelluleLue> r;
    for (auto& t : textes) {
      xlsx::CelluleLue c;
      if (!t.empty()) {
        c.type = xlsx::CelluleLue::Type::texte;
        c.texte = t;
      }
      r.push_back(c);
    }
    return r;
  };
  using M = std::map<std::string, std::size_t>;
  // The column order of the template, which is also the answer whenever the headers are not fully
  // recognised.
  const M modele = {{"matricule", 0}, {"date_entretien", 1}, {"evaluateur", 2}, {"appreciation", 3}, {"commentaire", 4}};
  struct Cas {
    const char* nom;
    std::vector<std::string> entete;
    M attendu;
  };
  // Recognition is all or nothing. With four of the five headers present, their positions are
  // dropped and the whole template order is used, even though it disagrees with them. When two
  // headers fit one field, as "Date" in column 0 and "Date entretien" in column 2, the leftmost is
  // taken.
  const Cas cas[] = {
      {"template headers", {"Matricule", "Date entretien", "Évaluateur", "Appréciation", "Commentaire"}, modele},
      {"any order, accents, case and blanks",
       {"COMMENTAIRE", " Date  Entretien", "matricule", "evaluateur ", "APPRÉCIATION"},
       {{"commentaire", 0}, {"date_entretien", 1}, {"matricule", 2}, {"evaluateur", 3}, {"appreciation", 4}}},
      {"first matching column wins", {"Date", "Matricule", "Date entretien", "Evaluateur", "Appreciation", "Commentaire"},
       {{"date_entretien", 0}, {"matricule", 1}, {"evaluateur", 3}, {"appreciation", 4}, {"commentaire", 5}}},
      {"a missing column falls back to the template order", {"Commentaire", "Matricule", "Date", "Evaluateur"}, modele},
      {"no header", {}, modele},
      {"the apostrophe goes, the d stays: not a known header",
       {"Matricule", "Date d'entretien", "Evaluateur", "Appreciation", "Commentaire"}, modele},
  };
  for (auto& c : cas) {
    auto trouve = _detecter_colonnes(ligne(c.entete));
    // Copied into an ordered map so that the comparison does not depend on the container returned.
    EXPECT_EQ(M(trouve.begin(), trouve.end()), c.attendu) << c.nom;
  }
}

TEST_P(ImportPerformance, ClasseurCellulesDateEtMatriculeNumerique) {
  {
    db::Session s(*base);
    employe(s, "70001", "Moussa Keïta");
    s.commit();
  }
  xlsx::Classeur c;
  auto& f = c.feuille("Évaluations");
  xlsx::DescriptionStyle d;
  // A workbook stores a date as a plain number; only the cell's number format tells it from an
  // ordinary number, so the style is needed for the date to be recognised.
  d.format_nombre = "dd/mm/yyyy";
  auto date = c.style(d);
  // Headers come from the same constant as the import code, so they follow it if the template
  // changes.
  for (int i = 0; i < 5; ++i) f.texte(0, i, COLONNES_IMPORT_PERFORMANCE[static_cast<std::size_t>(i)]);
  f.texte(1, 0, "EXEMPLE 0001");
  f.texte(1, 1, "01/06/2026");
  using namespace std::chrono;
  // Workbook dates count days from 30 December 1899, which gives 46174 for 1 June 2026.
  const double serie = (sys_days{test::j(2026, 6, 1)} - sys_days{year{1899} / December / 30}).count();
  // A matricule typed as a number, without the date style. It has to match the employee's text key
  // "70001", so it must be read without decimals.
  f.nombre(2, 0, 70001);
  f.nombre(2, 1, serie, date);
  f.texte(2, 2, "DRH");
  f.texte(3, 0, "70001");
  f.texte(3, 1, "01/06/2026");
  auto a = analyser("Entretiens.XLSX", c.octets());
  // The example row is skipped; the date cell and its text give one date, so line 4 repeats line 3.
  EXPECT_EQ(statuts(a), "3:ok 4:conflit ");
  EXPECT_EQ(a.lignes[0]["matricule"], "70001") << "no .0";
  EXPECT_EQ(a.lignes[0]["date_entretien"], "2026-06-01");
  EXPECT_EQ(a.lignes[1]["date_entretien"], "2026-06-01") << "a date cell and its text give one date";
  EXPECT_EQ(a.lignes[0]["evaluateur"], "DRH");
  EXPECT_EQ(a.lignes[1]["evaluateur"], "") << "a cell beyond the line's end is empty";
}

TEST_P(ImportPerformance, FichiersIllisibles) {
  // Split after the accented byte because the following c is a hexadecimal digit and would join
  // the escape. A lone E9 or E8 byte followed by plain ASCII is not valid UTF-8, so the file is
  // refused instead of being read with damaged text.
  std::string latin1 = "Matricule;Date entretien;Evaluateur;Appr\xE9" "ciation;Commentaire\nM1;01/06/2026;;Tr\xE8s bien;\n";
  EXPECT_THROW(analyser("latin1.csv", latin1), FichierImportIllisible);
  // The first bytes are those of a ZIP archive but the rest is not, so the failure comes from
  // opening the archive and has to surface as the same exception.
  EXPECT_THROW(analyser("abime.xlsx", "PK\x03\x04 ceci n'est pas un classeur"), FichierImportIllisible);
  std::string modele = _construire_modele_import_performance_xlsx();
  // A ZIP archive keeps its directory at the end, so half a file has lost it.
  EXPECT_THROW(analyser("tronque.xlsx", modele.substr(0, modele.size() / 2)), FichierImportIllisible);
  // An empty file is not an unreadable one: it gives an analysis without lines and no exception.
  EXPECT_TRUE(analyser("vide.csv", "").lignes.empty()) << "no header, no line";
  EXPECT_TRUE(analyser("modele.xlsx", modele).lignes.empty()) << "only the example row";
}

TEST_P(ImportPerformance, ConflitsEtConfirmation) {
  db::Session s(*base);
  auto awa = employe(s, "M001", "Awa Traoré");
  auto ali = employe(s, "M002", "Ali Coulibaly");
  User u = test::nouvel_utilisateur(s, "rh");
  PerformanceCycle cy;
  cy.libelle = "C";
  cy.type_cycle = "annuel";
  cy.date_debut = test::j(2026, 1, 1);
  cy.date_limite = test::j(2026, 6, 1);
  s.insert(cy);
  // Fields that the import does not carry, such as cycle, status and rate, are filled in here so
  // that the end of the test can show that replacing leaves them as they were.
  EmployeePerformanceReview existante;
  existante.employee_id = awa.id;
  existante.date_entretien = test::j(2026, 6, 1);
  existante.cycle_id = cy.id;
  existante.statut = "valide_manager";
  existante.evaluateur = "Ancien";
  existante.taux_augmentation_performance = 0.05;
  s.insert(existante);
  PerformanceObjective o;
  o.review_id = existante.id;
  o.objectif = "Garder";
  s.insert(o);
  s.commit();
  // Separated by commas this time, so the separator is found from the file. The last line carries
  // texts of 400 characters, longer than the columns they go to.
  const std::string csv =
      "Matricule,Date entretien,Evaluateur,Appreciation,Commentaire\n"
      "M001,01/06/2026,Nouveau,Excellent,\n"
      "M002,01/06/2026,X,Bien,Deux fois\n"
      "M002,01/06/2026,X,Bien,Deux fois\n"
      "M001,2026-06-01,Autre,,\n"
      "M002,03/06/2026," + std::string(400, 'e') + "," + std::string(400, 'a') + ",\n";
  auto a = _analyser_import_performance(s, _lire_lignes_fichier("f.csv", csv), identite);
  // A second line of one employee and date in the file is a conflict with the first, never written.
  EXPECT_EQ(statuts(a), "2:conflit 3:ok 4:conflit 5:conflit 6:ok ");
  EXPECT_EQ(a.lignes[0]["review_id_existant"], existante.id);
  EXPECT_EQ(a.lignes[0]["message"],
            "Un entretien existe déjà pour Awa Traoré à cette date — sera ignoré sauf si vous cochez « Remplacer ».");
  for (auto [i, premiere, nom] : {std::tuple{2, "3", "Ali Coulibaly"}, {3, "2", "Awa Traoré"}}) {
    EXPECT_TRUE(a.lignes[i]["review_id_existant"].is_null());
    EXPECT_EQ(a.lignes[i]["message"], std::string("La ligne ") + premiere + " du fichier porte déjà un entretien de " +
                                          nom + " à cette date — cette ligne sera ignorée.");
  }
  EXPECT_EQ(a.nb_conflits, 3);
  PerformanceImportBatch lot;
  lot.nom_fichier = "f.csv";
  // Confirmation works from these stored lines, not from the file, so what is written is what was
  // analysed.
  lot.donnees_json = a.lignes.dump();
  s.insert(lot);
  s.commit();
  // Line 2 ticked; lines 4 and 5 repeat earlier lines and stay out even when ticked.
  EXPECT_EQ(_ecrire_reviews_import(s, lot, {"2", "4", "5"}, u.id), 3);
  s.commit();
  auto r = *s.find<EmployeePerformanceReview>(existante.id);
  EXPECT_EQ(r.evaluateur, "Nouveau");
  EXPECT_EQ(r.appreciation, "Excellent");
  EXPECT_EQ(r.commentaire, std::nullopt) << "empty text gives none";
  EXPECT_EQ(r.cree_par_id, u.id);
  EXPECT_EQ(r.cycle_id, cy.id) << "a replaced review keeps its cycle, status, rate and objectives";
  EXPECT_EQ(r.statut, "valide_manager");
  EXPECT_EQ(r.taux_augmentation_performance, 0.05);
  EXPECT_EQ(s.query<PerformanceObjective>().where("review_id = ?", {r.id}).count(), 1);
  auto d_ali = s.query<EmployeePerformanceReview>().where("employee_id = ?", {ali.id}).order_by("id").all();
  ASSERT_EQ(d_ali.size(), 2u);
  EXPECT_EQ(d_ali[1].evaluateur, std::string(150, 'e')) << "cut to the column, not refused by the database";
  EXPECT_EQ(d_ali[1].appreciation, std::string(200, 'a'));
  EXPECT_EQ(d_ali[0].date_entretien, test::j(2026, 6, 1));
  EXPECT_EQ(d_ali[0].commentaire, "Deux fois");
  EXPECT_FALSE(d_ali[0].cycle_id);
  EXPECT_FALSE(d_ali[0].statut) << "an imported review is outside any cycle";
  EXPECT_FALSE(d_ali[0].taux_augmentation_performance);
  // A replaced review deleted in between is skipped.
  s.remove(o);
  s.remove(r);
  s.commit();
  EXPECT_EQ(_ecrire_reviews_import(s, lot, {"2", "5"}, u.id), 2);
  // Drops this second round of writes; the deletions were committed before it.
  s.rollback();
}

// The preview holds the whole file: a file of more lines than the cap is refused whole.
TEST_P(ImportPerformance, FichierPlafonneEnLignes) {
  // Makes a header and n lines for an employee who does not exist, so no employee has to be
  // prepared and every line is an error.
  auto fichier = [](std::size_t n) {
    std::string csv = "Matricule,Date entretien,Evaluateur,Appreciation,Commentaire\n";
    for (std::size_t i = 0; i < n; ++i) csv += "M404,01/06/2026,,,\n";
    return csv;
  };
  // A file exactly at the cap is accepted. The header is not counted, and lines in error are
  // counted like the others.
  EXPECT_EQ(analyser("plein.csv", fichier(LIGNES_MAX_IMPORT_PERFORMANCE)).nb_erreurs,
            static_cast<int>(LIGNES_MAX_IMPORT_PERFORMANCE));
  EXPECT_THROW(analyser("trop.csv", fichier(LIGNES_MAX_IMPORT_PERFORMANCE + 1)), ImportPerformanceTropLong);
}

INSTANTIATE_TEST_SUITE_P(Bases, ImportPerformance, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace test_import_performance
