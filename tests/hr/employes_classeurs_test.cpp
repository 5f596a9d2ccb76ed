// The personnel file as spreadsheets, on both databases: the import row by row
// (skipped rows, refusals and their messages, the category match, numbering,
// the allowance holders, the accounts), a file that cannot be read, the
// template's lists and checks, and the export with and without the protected
// values.
#include "hr/employes_classeurs.h"

#include <gtest/gtest.h>

#include "accounts/comptes_records.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "payroll/fiche_employe_paie.h"
#include "payroll/paie_records.h"
#include "rh_paie_base.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// A row of the import: column letter -> value; numbers written as numbers, a
// leading "#" marks a date cell ("#2024-01-15").
using LigneImport = std::map<std::string, std::string>;

// Builds the import workbook in memory: headings in row 0, then one row per element. The element
// at index i is therefore spreadsheet row i + 2, and that is the number the expected messages
// quote: "Dado Tirets", at index 5 of the first test, is reported as "Ligne 7".
std::string classeur_import(const std::vector<LigneImport>& lignes) {
  xlsx::Classeur c;
  xlsx::DescriptionStyle d;
  d.format_nombre = "dd/mm/yyyy";
  auto style_date = c.style(d);
  auto& f = c.feuille("Nouveaux employés");
  // The headings come from the importer's own column table; 31 of them cover columns A (index 0)
  // to AE (index 30).
  for (int i = 0; i < 31; ++i) f.texte(0, i, COLONNES_IMPORT_EMPLOYES[i].entete);
  int r = 1;
  for (auto& l : lignes) {
    for (auto& [ref, v] : l) {
      // position_reference takes a whole cell reference, so a row number is added to the column
      // letters and only the column index, second, is kept. The result is dereferenced unchecked,
      // so a key must be a valid column name.
      auto pos = xlsx::position_reference(ref + "1");
      int col = pos->second;
      if (!v.empty() && v[0] == '#') {
        auto date = *lire_date_iso(v.substr(1));
        // A date cell holds a count of days from 30 December 1899, the usual spreadsheet origin:
        // 2024-01-15 becomes 45306. The date style, not the value, makes it a date for the reader.
        double serie = (std::chrono::sys_days(date) - std::chrono::sys_days(std::chrono::year{1899} /
                                                                              std::chrono::December / 30))
                           .count();
        f.nombre(r, col, serie, style_date);
      } else if (!v.empty() && v[0] == '=') {
        // A leading "=" asks for a numeric cell, not a formula: "=250000" is written as the number
        // 250000.
        f.nombre(r, col, std::stod(v.substr(1)));
      } else {
        // Whatever has no marker stays text, even digits: "60000" in the Lassine row is a text
        // cell while "=60000" in the Kadi row is a number, so both ways of typing an amount are
        // covered. An empty value is written as an empty text.
        f.texte(r, col, v);
      }
    }
    ++r;
  }
  return c.octets();
}

// A row that is accepted as it stands, with a name, a hire date and a category. The cells in
// autres are assigned over the defaults, so {"K", ""} blanks the category and a new key adds a
// column.
LigneImport ligne(const std::string& nom, LigneImport autres = {}) {
  LigneImport l = {{"B", nom}, {"F", "15/01/2024"}, {"K", "Cat 2"}};
  for (auto& [k, v] : autres) l[k] = v;
  return l;
}

// Adds to the shared database fixture the reference data that the import, the template and the
// export look up. No employee is seeded, so each test counts only its own.
class ClasseursEmployes : public BaseRhPaie {
 protected:
  void SetUp() override {
    BaseRhPaie::SetUp();
    // There is nothing to seed when the parent set-up has left no database open.
    if (!base) return;
    db::Session s(*base);
    seed_taux_baremes_regles(s);
    seed_grille_departements_rubriques(s);
    // Committed here so that the session each test opens sees the seeds, and so that a rollback
    // inside a test does not remove them.
    s.commit();
  }
  // Looks an employee up by the exact stored name. The result is empty when the row was not
  // imported, so the tests dereference it only for names they expect to have been created.
  std::optional<Employee> nomme(db::Session& s, const std::string& nom) {
    return s.query<Employee>().where("prenom_nom = ?", {nom}).first();
  }
};

TEST_P(ClasseursEmployes, ImportLigneParLigne) {
  db::Session s(*base);
  auto existant = nouvel_employe(s, "M-1");
  // M-1 already holds the responsibility allowance, which two people at most may have. Kadi
  // therefore takes the last place and Lassine, on the next row, is refused.
  existant.indemnite_responsabilite = 60000;
  s.update(existant);
  s.commit();
  // The 17 rows fill spreadsheet rows 2 to 18: two examples skipped in silence, whatever the case
  // of the word, eight employees created and seven rows refused. Their order matters, both for the
  // row numbers in the messages and because a row is judged against those accepted before it:
  // Issa's matricule clashes with Hawa's, one row above.
  const std::vector<LigneImport> lignes = {
      ligne("EXEMPLE Sira Volenka (à supprimer)"),
      ligne("exemple en minuscules"),
      ligne("Awa Texte", {{"K", "cat 2"}, {"AE", "OUI"}, {"P", "=250000"}, {"R", "Oui"}}),
      ligne("Binta Iso", {{"F", "2024-01-15"}, {"AE", "x"}}),
      ligne("Cira Date", {{"F", "#2024-01-15"}, {"AE", "=1"}, {"G", "#1990-05-02"}}),
      ligne("Dado Tirets", {{"F", "15-01-2024"}}),
      ligne("Eli Inactif", {{"K", ""}, {"AE", "Non"}}),
      ligne("Fanta Sans Categorie", {{"K", ""}}),
      ligne("Gaoussou Jeune", {{"G", "01/07/2010"}}),
      ligne("Hawa Numero", {{"A", "IMP-7"}}),
      ligne("Issa Double", {{"A", "IMP-7"}}),
      ligne("Jeli Inconnu", {{"K", "Cat 99"}}),
      ligne("Kadi Prime", {{"T", "=60000"}}),
      ligne("Lassine Prime", {{"T", "60000"}}),
      ligne("Moussa Montant", {{"T", "=50000"}}),
      ligne("Nana Sexe", {{"H", "Femme"}}),
      ligne("Oumou Expat", {{"J", "expatriée"}, {"M", "MARIÉE"}, {"N", "=2"}, {"H", " f "}, {"W", ""}}),
  };
  auto r = _importer_employes_depuis_excel(s, classeur_import(lignes));
  s.commit();

  std::vector<std::string> crees;
  for (auto& c : r.crees) crees.push_back(c["prenom_nom"]);
  EXPECT_EQ(crees, (std::vector<std::string>{"Awa Texte", "Binta Iso", "Cira Date", "Eli Inactif", "Hawa Numero",
                                             "Jeli Inconnu", "Kadi Prime", "Oumou Expat"}));
  // Refusals come in row order, and the rest of the file is still read after each one. Gaoussou,
  // born 01/07/2010 and hired 15/01/2024, is 13.5 years old. Fanta has no AE cell and is refused
  // as an active employee, so a missing AE counts as active. "Femme" is not accepted for the
  // gender, whereas " f " is on Oumou's row.
  EXPECT_EQ(r.erreurs, (std::vector<std::string>{
                           "Ligne 7 (Dado Tirets) : date d'embauche manquante ou invalide - ligne ignorée.",
                           "Ligne 9 (Fanta Sans Categorie) : catégorie manquante alors que l'employé est actif - ligne "
                           "ignorée.",
                           "Ligne 10 (Gaoussou Jeune) : âge à l'embauche (13.5 an(s)) sous le minimum légal (14 ans, "
                           "Art. L.187) - ligne ignorée.",
                           "Ligne 12 (Issa Double) : matricule « IMP-7 » déjà utilisé - ligne ignorée.",
                           "Ligne 15 (Lassine Prime) : Indemnité de responsabilité déjà attribuée au maximum autorisé "
                           "(2 personnes) : Employé M-1, Kadi Prime. Retirez-la d'un autre employé avant d'en attribuer "
                           "une nouvelle. - ligne ignorée.",
                           "Ligne 16 (Moussa Montant) : Indemnité de responsabilité : seuls les montants suivants sont "
                           "autorisés : 0 ou 60 000 ou 80 000 FCFA/mois. - ligne ignorée.",
                           "Ligne 17 (Nana Sexe), colonne H : Genre (F ou M) : valeur non reconnue. - ligne ignorée."}));
  // An unknown category only warns: Jeli is created with the label as typed and a base salary of
  // 0.
  EXPECT_EQ(r.avertissements,
            (std::vector<std::string>{"Ligne 13 (Jeli Inconnu) : catégorie « Cat 99 » inconnue de la grille de "
                                      "salaire - salaire de base à 0 FCFA, à corriger sur la fiche employé."}));

  auto awa = *nomme(s, "Awa Texte");
  // The cell says "cat 2": the match ignores case, and both the label and the base salary are then
  // taken from the grid.
  EXPECT_EQ(awa.categorie, "Cat 2") << "the grid's own label";
  EXPECT_EQ(static_cast<double>(awa.salaire_base_mensuel), 153750);
  // The contractual gross comes from column P and stays separate from the grid's base salary.
  EXPECT_EQ(static_cast<double>(awa.salaire_brut_contractuel), 250000);
  EXPECT_TRUE(awa.eligible_transport);
  EXPECT_FALSE(awa.eligible_caisse);
  EXPECT_TRUE(awa.actif);
  EXPECT_EQ(awa.date_embauche, j(2024, 1, 15));
  // "15/01/2024", "2024-01-15" and a real date cell all give the same day; "15-01-2024" is the
  // spelling refused on Dado's row.
  EXPECT_EQ(nomme(s, "Binta Iso")->date_embauche, j(2024, 1, 15));
  auto cira = *nomme(s, "Cira Date");
  EXPECT_EQ(cira.date_embauche, j(2024, 1, 15));
  EXPECT_EQ(cira.date_naissance, j(1990, 5, 2));
  // "Non" in AE makes Eli inactive, which is why his empty category is accepted while Fanta's is
  // not.
  EXPECT_FALSE(nomme(s, "Eli Inactif")->actif);
  EXPECT_EQ(static_cast<double>(nomme(s, "Jeli Inconnu")->salaire_base_mensuel), 0);
  EXPECT_EQ(nomme(s, "Jeli Inconnu")->categorie, "Cat 99");
  auto oumou = *nomme(s, "Oumou Expat");
  // Typed values are stored under the form's own labels whatever their case, gender or surrounding
  // spaces: "expatriée" gives "Expatrié", "MARIÉE" gives "Marié". The empty payment method and the
  // absent contract type take their defaults.
  EXPECT_EQ(oumou.type_emploi, "Expatrié");
  EXPECT_EQ(oumou.situation_matrimoniale, "Marié");
  EXPECT_EQ(oumou.nombre_enfants_a_charge, 2);
  EXPECT_EQ(oumou.sexe, "F");
  EXPECT_EQ(oumou.methode_paiement, "Virement bancaire");
  EXPECT_EQ(oumou.type_contrat, "CDI");
  EXPECT_FALSE(oumou.superviseur_id);

  // Generated numbers follow each other; the typed one is kept.
  long long a = std::stoll(awa.matricule), b = std::stoll(nomme(s, "Binta Iso")->matricule);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(nomme(s, "Hawa Numero")->matricule, "IMP-7");

  // Each created employee comes with a linked account. The result carries its username and its
  // password in clear, which is checked here against the stored account.
  for (auto& c : r.crees) {
    auto e = nomme(s, c["prenom_nom"]);
    auto u = s.query<User>().where("employee_id = ?", {e->id}).first();
    ASSERT_TRUE(u) << c.dump();
    EXPECT_EQ(c["identifiant"], u->username);
    EXPECT_EQ(u->role, "employe_timesheet");
    EXPECT_TRUE(u->check_password(c["mot_de_passe"].get<std::string>()));
    // Exactly one audit entry per employee, found by matricule and not by database id.
    EXPECT_EQ(s.query<AuditLog>()
                  .where("action = 'import_masse_employe' AND entite_id = ? AND details = ?", {e->matricule, e->prenom_nom})
                  .count(),
              1);
  }
}

// The employee form's domain, cell by cell: a row with a value outside it, or a
// cell that does not read, is reported with its row and column and skipped; the
// other rows are imported.
TEST_P(ClasseursEmployes, ImportHorsDomaineSignaleLigneEtColonne) {
  db::Session s(*base);
  // Each case replaces one cell of a valid row, so the message can come from that cell alone. Text
  // and numeric cells meet the same limits: "-5" typed as text is read as a number and then found
  // out of range, like the numeric -3. 1e308 is a valid double but above the cap of
  // 1000000000000000, and 31/12/9999 is a real date outside the years 1900 to 2100.
  struct Cas {
    LigneImport cellules;
    std::string colonne_et_message;
  } const cas[] = {
      {{{"N", "deux"}}, "colonne N : Nombre d'enfants à charge : nombre invalide."},
      {{{"N", "=-3"}}, "colonne N : Nombre d'enfants à charge : nombre entre 0 et 99 attendu."},
      {{{"O", "=100"}}, "colonne O : Enfant(s) handicapé(s) à charge : nombre entre 0 et 99 attendu."},
      {{{"F", "31/12/9999"}},
       "colonne F : Date d'embauche (JJ/MM/AAAA) : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {{{"G", "pas une date"}},
       "colonne G : Date de naissance (JJ/MM/AAAA) : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {{{"P", "=1e308"}},
       "colonne P : Salaire brut contractuel (FCFA) : nombre entre 0 et 1000000000000000 attendu."},
      {{{"Q", "-5"}}, "colonne Q : Avantage en nature mensuel (FCFA) : nombre entre 0 et 1000000000000000 attendu."},
      {{{"T", "beaucoup"}}, "colonne T : Indemnité de responsabilité (FCFA) : nombre invalide."},
      {{{"V", "pas-une-adresse"}}, "colonne V : Email : adresse e-mail invalide."},
      {{{"W", "Chèque"}},
       "colonne W : Méthode de paiement (Virement bancaire/Espèces/Mobile Money) : valeur non reconnue."},
      {{{"X", "Banque Fantôme"}}, "colonne X : Nom de la banque : valeur non reconnue."},
      {{{"AA", "Opérateur Fantôme"}}, "colonne AA : Opérateur mobile money : valeur non reconnue."},
  };
  // A valid row before the bad ones and another after them show that a refusal neither undoes
  // earlier rows nor stops the reading.
  std::vector<LigneImport> lignes = {ligne("Valide Avant")};
  std::vector<std::string> attendues;
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    const std::string nom = "Hors Domaine " + std::to_string(i);
    lignes.push_back(ligne(nom, cas[i].cellules));
    // Row 1 holds the headings and row 2 "Valide Avant", so case i sits on row i + 3.
    attendues.push_back("Ligne " + std::to_string(i + 3) + " (" + nom + "), " + cas[i].colonne_et_message +
                        " - ligne ignorée.");
  }
  lignes.push_back(ligne("Valide Apres"));
  auto r = _importer_employes_depuis_excel(s, classeur_import(lignes));
  s.commit();
  // Comparing whole lists also proves that each bad row gives one message and no more.
  EXPECT_EQ(r.erreurs, attendues);
  std::vector<std::string> crees;
  for (auto& c : r.crees) crees.push_back(c["prenom_nom"]);
  EXPECT_EQ(crees, (std::vector<std::string>{"Valide Avant", "Valide Apres"}));
  // A refused row must leave nothing behind, not even an employee without the faulty value.
  EXPECT_EQ(s.query<Employee>().where("prenom_nom LIKE 'Hors Domaine%'", {}).count(), 0);
}

TEST_P(ClasseursEmployes, FichierIllisibleNeCreeRien) {
  db::Session s(*base);
  EXPECT_THROW(_importer_employes_depuis_excel(s, "pas un classeur"), xlsx::ClasseurIllisible);
  // Closes whatever the failed import had begun before the session is used again.
  s.rollback();
  EXPECT_EQ(s.query<Employee>().count(), 0);
  // A readable file holding only the example row is not an error: all three lists come back empty.
  auto vide = _importer_employes_depuis_excel(s, classeur_import({ligne("EXEMPLE à supprimer")}));
  EXPECT_TRUE(vide.crees.empty() && vide.erreurs.empty() && vide.avertissements.empty());
}

// Reads the template back twice: through the sheet reader for titles and cell values, then as raw
// XML parts for the panes, sizes, styles and drop-down lists.
TEST_P(ClasseursEmployes, ModeleAvecListesEtControles) {
  db::Session s(*base);
  auto octets = _construire_modele_import_employes_xlsx(s);
  auto lu = xlsx::lire_feuille_active(octets);
  EXPECT_EQ(lu.titre, "Nouveaux employés");
  EXPECT_EQ(lu.cellule("A1").texte, "Matricule (optionnel)");
  EXPECT_EQ(lu.cellule("AE1").texte, "Actif (Oui/Non)");
  EXPECT_EQ(lu.cellule("B2").texte, "EXEMPLE Sira Volenka (à supprimer)");
  EXPECT_EQ(lu.cellule("N2").type, xlsx::CelluleLue::Type::texte) << "example values are texts";
  auto parties = xlsx::lire_parties(octets);
  const std::string& feuille = parties.at("xl/worksheets/sheet1.xml");
  // B2 as the first scrolling cell means that the heading row and column A stay in view.
  EXPECT_NE(feuille.find("topLeftCell=\"B2\""), std::string::npos);
  EXPECT_NE(feuille.find("ht=\"42\""), std::string::npos);
  // Column 23 is W, the payment method.
  EXPECT_NE(feuille.find("<col min=\"23\" max=\"23\" width=\"20.7109375\""), std::string::npos) << feuille.substr(0, 3000);
  // These searches show that the styles exist in the workbook, not which cells use them.
  const std::string& styles = parties.at("xl/styles.xml");
  EXPECT_NE(styles.find("FFFFF6DE"), std::string::npos);
  EXPECT_NE(styles.find("<i/>"), std::string::npos);
  EXPECT_NE(styles.find("FF8A6D00"), std::string::npos);

  const std::string& classeur = parties.at("xl/workbook.xml");
  EXPECT_NE(classeur.find("name=\"Listes\" sheetId=\"2\" state=\"hidden\""), std::string::npos) << classeur;
  const std::string& listes = parties.at("xl/worksheets/sheet2.xml");
  // The expected range depends on the seeded departments; with none, the formula below would not
  // test a filled list.
  int departements = static_cast<int>(s.query<Department>().count());
  ASSERT_GT(departements, 0);
  // The checks start at row 3 because row 2 holds the example, and run down to row 500.
  EXPECT_NE(feuille.find("sqref=\"D3:D500\""), std::string::npos);
  // The heading takes row 1 of the list sheet, so n departments end at row n + 1: five would give
  // $A$2:$A$6.
  EXPECT_NE(feuille.find("<formula1>Listes!$A$2:$A$" + std::to_string(departements + 1) + "</formula1>"),
            std::string::npos);
  // Without that floor an empty list would give $B$2:$B$1, a range that takes in the heading.
  EXPECT_NE(feuille.find("<formula1>Listes!$B$2:$B$2</formula1>"), std::string::npos) << "an empty list keeps row 2";
  EXPECT_NE(feuille.find("errorTitle=\"Valeur hors liste\""), std::string::npos);
  // This fixed choice is written straight into the rule, in quotes, instead of pointing to the
  // hidden sheet.
  EXPECT_NE(feuille.find("<formula1>\"Virement bancaire,Espèces,Mobile Money\"</formula1>"), std::string::npos);
  EXPECT_NE(feuille.find("sqref=\"AE3:AE500\""), std::string::npos);
  EXPECT_NE(listes.find("<c r=\"F1\""), std::string::npos) << "six lists";
  EXPECT_NE(parties.at("xl/sharedStrings.xml").find("Opérateur mobile money"), std::string::npos);
}

TEST_P(ClasseursEmployes, ExportProtegeOuNon) {
  db::Session s(*base);
  // The matricules 10, 9 and 2 are chosen to tell text order from numeric order: as text they sort
  // "10", "2", "9".
  auto chef = nouvel_employe(s, "10");
  // A name starting with "=" would run as a formula if the export wrote it as one.
  chef.prenom_nom = "=Chef";
  chef.email = "chef@exemple.ml";
  chef.numero_inps = "INPS-1";
  chef.salaire_brut_contractuel = 400000;
  s.update(chef);
  auto agent = nouvel_employe(s, "9");
  agent.superviseur_id = chef.id;
  // Suspended but still active, so this employee belongs in the export of active employees.
  agent.suspendu = true;
  s.update(agent);
  auto sorti = nouvel_employe(s, "2");
  sorti.actif = false;
  s.update(sorti);
  PayrollPeriod p;
  p.date_debut = j(2026, 1, 1);
  p.date_fin = j(2026, 1, 31);
  p.statut = "cloture";
  s.insert(p);
  PayrollLine l;
  l.period_id = p.id;
  l.employee_id = agent.id;
  l.brut_periode = 187500;
  s.insert(l);
  s.commit();
  // The amount comes from the line of the closed period; an employee without a payroll line gives
  // 0.
  EXPECT_EQ(_dernier_salaire_brut_paye(s, agent.id), 187500);
  EXPECT_EQ(_dernier_salaire_brut_paye(s, sorti.id), 0);

  // The second argument adds the inactive employees, the third the protected values.
  auto lu = xlsx::lire_feuille_active(_construire_export_employes_xlsx(s, false, true));
  EXPECT_EQ(lu.titre, "Employés");
  // The heading row plus two employees.
  ASSERT_EQ(lu.lignes.size(), 3u) << "active employees only, suspended included";
  EXPECT_EQ(lu.cellule("AI1").comme_texte(), "Numéro AMO");
  EXPECT_EQ(lu.cellule("A2").comme_texte(), "10") << "by matricule as text";
  EXPECT_EQ(lu.cellule("B2").type, xlsx::CelluleLue::Type::texte) << "never a formula";
  EXPECT_EQ(lu.cellule("B2").texte, "=Chef");
  EXPECT_EQ(lu.cellule("C3").texte, "Suspendu");
  EXPECT_EQ(lu.cellule("M3").texte, "=Chef");
  // Column U shows the contractual gross for the first employee, and the last gross paid for the
  // second, whose contractual gross is not set in this test.
  EXPECT_EQ(lu.cellule("U2").nombre, 400000);
  EXPECT_EQ(lu.cellule("U3").nombre, 187500) << "last gross paid";
  EXPECT_EQ(lu.cellule("AA2").texte, "chef@exemple.ml");
  EXPECT_EQ(lu.cellule("AG2").texte, "INPS-1");
  EXPECT_EQ(lu.cellule("E2").texte, "CDI");

  auto tous = xlsx::lire_feuille_active(_construire_export_employes_xlsx(s, true, true));
  ASSERT_EQ(tous.lignes.size(), 4u);
  // The inactive "2" now falls between "10" and "9", so it takes row 3.
  EXPECT_EQ(tous.cellule("C3").texte, "Inactif");

  auto lecture = xlsx::lire_feuille_active(_construire_export_employes_xlsx(s, false, false));
  // Without the protected values these ten columns are blank but keep their place. U, AA and AG
  // were filled for the same employee in the first export, so here they prove the removal.
  for (std::string col : {"U", "V", "W", "AA", "AC", "AD", "AE", "AG", "AH", "AI"})
    EXPECT_TRUE(lecture.cellule(col + "2").est_vide()) << col;
  EXPECT_EQ(lecture.cellule("AI1").texte, "Numéro AMO") << "35 columns kept";
  EXPECT_EQ(lecture.cellule("B2").texte, "=Chef");
  EXPECT_EQ(lecture.cellule("X2").texte, "Non");
}

// Runs each test of the fixture once per database, with the dialect in its name.
INSTANTIATE_TEST_SUITE_P(Bases, ClasseursEmployes,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

}  // namespace
