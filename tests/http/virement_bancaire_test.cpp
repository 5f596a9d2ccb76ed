// The bank transfer pages end to end on SQLite and PostgreSQL: the format form
// and its refusals (nothing saved), columns added, moved and deleted, the
// analysis page, generation with its history row and audit, and the refusals
// that write neither file nor history row.
#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "employes_test.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace virement_bancaire_http_test {

// Each helper opens its own short database session, so a check reads what the server has committed
// and not only what the page says. Tests post through apres when they need the resulting page, and
// call admin->post directly when the raw status, headers or file body matter.
class PagesVirement : public ServeurParBase<PagesVirement> {
 protected:
  std::string apres(const std::string& chemin, const Champs& champs) {
    return apres_post(*admin, "/parametres/virement-bancaire", chemin, champs);
  }
  // The table name is pasted into the SQL, so pass only literals. Tests compare two counts taken
  // before and after an action instead of expecting a fixed number, which leaves room for rows
  // that were already there.
  long long compte(const std::string& table) {
    db::Session s(serveur->base());
    return s.scalaire("SELECT COUNT(*) FROM " + table)->en_entier();
  }
  // Takes the highest id, so call it right after the creation it should pick up and keep the
  // result, since a later creation changes the answer. The first row is dereferenced unchecked: at
  // least one format must exist.
  std::int64_t dernier_format() {
    db::Session s(serveur->base());
    return s.query<BankFileFormat>().order_by("id DESC").first()->id;
  }
  // Sorted by id, that is by creation, and not by the ordre field. An index therefore keeps
  // pointing at the same column after its position changes, which the checks on cols[2] rely on.
  std::vector<BankFileColumn> colonnes(std::int64_t format_id) {
    db::Session s(serveur->base());
    return s.query<BankFileColumn>().where("format_id = ?", {format_id}).order_by("id").all();
  }
  // A complete form that the server accepts. Entries in autres replace the defaults, and even the
  // nom argument, so a refusal can be pinned on the one field a case changes.
  Champs format_(const std::string& nom, const Champs& autres = {}) {
    return avec({{"nom", nom},
                 {"extension", ".csv"},
                 {"delimiteur", ";"},
                 {"avec_entete", "1"},
                 {"format_date", "%d/%m/%Y"},
                 {"nb_decimales_montant", "0"},
                 {"separateur_decimal", ","},
                 {"encodage", "utf-8"}},
                autres);
  }
  // A period of the month with one line per (matricule, name, account, method, net).
  struct Ligne {
    // The order of the fields matters, because the tests fill them by position. An empty compte is
    // how a test describes an employee without a bank account.
    std::string matricule, nom, compte, methode;
    double net;
  };
  // Returns the id used in the /periodes/ addresses; the year is fixed at 2025. The lambdas refer
  // to the elements of lignes without copying them, so lignes must outlive their last call.
  std::int64_t periode(int mois, const std::vector<Ligne>& lignes) {
    std::vector<RangPaie> rangs;
    for (auto& l : lignes)
      rangs.push_back({[&](Employee& e) {
                         e.matricule = l.matricule;
                         e.prenom_nom = l.nom;
                         e.numero_compte_bancaire = l.compte;
                         e.methode_paiement = l.methode;
                       },
                       [&](PayrollLine& pl) { pl.net_a_payer = l.net; }});
    return mois_de_paie(2025, mois, rangs);
  }
};

TEST_P(PagesVirement, FormulaireDeFormatEtColonnes) {
  // Baseline for the refusals below: the count must still be this one after each of them.
  const auto avant = compte("bank_file_formats");
  // Each case spoils one field of the valid form. The three decimals cases cover a value too
  // large, one that is not an integer and a negative one.
  struct Cas {
    Champs changes;
    const char* message;
  } refus[] = {
      {{{"nom", "  "}}, "Le nom du format est obligatoire."},
      {{{"delimiteur", ";;"}}, "Délimiteur : valeur non reconnue."},
      {{{"separateur_decimal", ",,"}}, "Séparateur décimal : valeur non reconnue."},
      {{{"nb_decimales_montant", "7"}}, "Décimales du montant : valeur non reconnue."},
      {{{"nb_decimales_montant", "1.5"}}, "Décimales du montant : valeur non reconnue."},
      {{{"nb_decimales_montant", "-1"}}, "Décimales du montant : valeur non reconnue."},
      {{{"format_date", "%d/%m/%Y %H:%M"}}, "Format de date : valeur non reconnue."},
  };
  // Both checks are needed: the message alone would not show that nothing was stored, and the
  // count alone would not show which rule refused the form.
  for (auto& c : refus) {
    auto page = apres("/parametres/virement-bancaire/creer", format_("Refus", c.changes));
    EXPECT_NE(page.find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(compte("bank_file_formats"), avant) << c.message;
  }
  // Blank delimiter, unknown extension and encoding, no checkbox: the defaults.
  auto page = apres("/parametres/virement-bancaire/creer",
                    format_("  Format Banque 1 ", {{"delimiteur", " "}, {"extension", ".exe"}, {"encodage", "ebcdic"},
                                                   {"avec_entete", ""}, {"banque", "  "}}));
  // The name was posted with spaces around it and is quoted here without them, so it is trimmed
  // before it is stored and shown.
  EXPECT_NE(page.find("Format « Format Banque 1 » créé avec les 3 colonnes de départ"), std::string::npos);
  const auto id = dernier_format();
  {
    db::Session s(serveur->base());
    auto f = *s.find<BankFileFormat>(id);
    EXPECT_EQ(f.nom, "Format Banque 1");
    // A blank delimiter falls back to the semicolon, whereas the two-character one above is
    // refused.
    EXPECT_EQ(f.delimiteur, ";");
    EXPECT_EQ(f.extension, ".csv");
    // The creation default is utf-8-sig, which differs from the plain utf-8 that format_ sends, so
    // this value can only come from the fallback.
    EXPECT_EQ(f.encodage, "utf-8-sig");
    EXPECT_FALSE(f.avec_entete);
    // A blank optional field is stored as no value, not as an empty string.
    EXPECT_FALSE(f.banque);
  }
  auto cols = colonnes(id);
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[1].champ, "numero_compte_bancaire");
  EXPECT_EQ(cols[1].libelle_entete, "Numéro de compte");

  const std::string base = "/parametres/virement-bancaire/" + std::to_string(id);
  // An unknown field name is refused before a row is added, hence the count of three just after.
  EXPECT_NE(apres(base + "/colonne/ajouter", {{"champ", "iban"}}).find("Champ de colonne invalide."),
            std::string::npos);
  EXPECT_EQ(colonnes(id).size(), 3u);
  // Delete column 2 of three: the next one takes position 4.
  apres(base + "/colonne/" + std::to_string(cols[1].id) + "/supprimer", {});
  apres(base + "/colonne/ajouter", {{"champ", " constante "}, {"libelle_entete", " Motif "}, {"valeur_constante", "SAL"}});
  cols = colonnes(id);
  ASSERT_EQ(cols.size(), 3u);
  // The new position follows the highest one and not the number of columns: positions 1 and 3
  // remain, so the next is 3 + 1 = 4, while counting would give 3 again and clash.
  EXPECT_EQ(cols[2].ordre, 4);
  EXPECT_EQ(cols[2].champ, "constante");
  EXPECT_EQ(cols[2].libelle_entete, "Motif");
  // Position: a number sets it, anything else leaves it; another format's column is left alone.
  apres(base + "/colonne/" + std::to_string(cols[2].id) + "/ordre", {{"ordre", "1"}});
  // Posted after the valid "1", so that reading 1 afterwards shows the text was ignored and did
  // not reset the position.
  apres(base + "/colonne/" + std::to_string(cols[2].id) + "/ordre", {{"ordre", "abc"}});
  EXPECT_EQ(colonnes(id)[2].ordre, 1);
  apres("/parametres/virement-bancaire/creer", format_("Autre"));
  const auto autre = dernier_format();
  // The address pairs the second format with a column of the first. The answer is an ordinary
  // redirect, so only the unchanged position shows that the pairing was rejected.
  auto r = admin->post("/parametres/virement-bancaire/" + std::to_string(autre) + "/colonne/" +
                           std::to_string(cols[2].id) + "/ordre",
                       {{"ordre", "9"}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(colonnes(id)[2].ordre, 1);
  // A column id that exists nowhere gives 404, unlike the redirect for a column owned by another
  // format.
  EXPECT_EQ(admin->post(base + "/colonne/999999/supprimer", {}).status, 404);
  EXPECT_EQ(admin->get("/parametres/virement-bancaire/999999").status, 404);

  // Edit: an unknown encoding keeps the current one.
  apres(base + "/modifier", format_("Format Banque 1", {{"encodage", "cp1252"}}));
  apres(base + "/modifier", format_("Format Banque 1", {{"encodage", "x"}}));
  {
    db::Session s(serveur->base());
    // The edit differs from creation here: a fallback to the default would have given utf-8-sig,
    // not the cp1252 saved by the previous edit.
    EXPECT_EQ(s.find<BankFileFormat>(id)->encodage, "cp1252");
    auto a = s.query<AuditLog>().where("action = 'ajout_colonne_format_virement' AND entite_id = ?", {std::to_string(id)}).first();
    ASSERT_TRUE(a);
    // The audit detail holds the trimmed field name of the added column, and the row is keyed by
    // the format id, not by the column id.
    EXPECT_EQ(a->details, "constante");
  }
  auto detail = lisible(admin->get(base).body);
  EXPECT_NE(detail.find("Valeur fixe (définie ci-dessous)"), std::string::npos);
}

TEST_P(PagesVirement, GenerationHistoriqueEtRefus) {
  const std::string p = unique("V").substr(0, 6);
  // Two lines are valid and two are excluded, one for cash payment and one for its empty account.
  // The valid names and accounts carry what is hard to write: quotes, an accent, the ligature "Œ"
  // and outer spaces. Their total is 150000 + 1234.5 = 151234.5.
  const auto period = periode(8, {{p + "2", "Awa \"Zoé\" Diarra", " ML-1 ", "Virement bancaire", 150000},
                                  {p + "10", "Binta Œuvre", "ML-2", "Virement bancaire", 1234.5},
                                  {p + "11", "Cheick", "ML-3", "Espèces", 500},
                                  {p + "12", "Dado", "", "Virement bancaire", 700}});
  apres("/parametres/virement-bancaire/creer",
        format_("Banque A", {{"nb_decimales_montant", "2"}, {"encodage", "cp1252"}}));
  const auto id = dernier_format();
  const std::string base = "/parametres/virement-bancaire/" + std::to_string(id);
  // No header label is sent, so the heading falls back to the field name, which is why "reference"
  // ends the first line of the expected file.
  apres(base + "/colonne/ajouter", {{"champ", "reference"}});
  const std::string generer =
      "/periodes/" + std::to_string(period) + "/virement-fichier/" + std::to_string(id) + "/generer";
  auto apercu = lisible(admin->get("/periodes/" + std::to_string(period) + "/virement-fichier?format_id=" +
                                   std::to_string(id))
                            .body);
  EXPECT_NE(apercu.find("Numéro de compte bancaire manquant"), std::string::npos);
  // The page groups thousands with a space, and the search stops before the decimals.
  EXPECT_NE(apercu.find("151 234"), std::string::npos) << "the total of the valid lines";

  // A successful generation answers 200 with the file itself as the body; a refusal answers with a
  // redirect, as the later cases show.
  auto r = admin->post(generer, {});
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  // The file name joins the format name, its space turned into an underscore, with the month, the
  // year and the extension.
  EXPECT_NE(r.header("Content-Disposition").find("Virement_Banque_A_08-2025.csv"), std::string::npos);
  // Compares only the first eight characters, so a charset parameter may follow.
  EXPECT_EQ(r.header("Content-Type").substr(0, 8), "text/csv");
  // Expected bytes in cp1252, where "é" is E9 and "Œ" is 8C. A field containing quotes is wrapped
  // and its quotes doubled, outer spaces of an account are kept and lines end in CRLF. When
  // editing, remember that a hex escape swallows every hex digit after it, so a following letter
  // from a to f needs a split literal.
  EXPECT_EQ(r.body, "Nom et pr\xE9noms;Num\xE9ro de compte;Montant net;reference\r\n"
                    "Binta \x8Cuvre;ML-2;1234,50;PAIE-082025-" + p + "10\r\n"  // byte order: "10" before "2"
                    "\"Awa \"\"Zo\xE9\"\" Diarra\"; ML-1 ;150000,00;PAIE-082025-" + p + "2\r\n");
  {
    db::Session s(serveur->base());
    auto g = s.query<BankFileGeneration>().where("format_id = ?", {id}).first();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->nom_fichier, "Virement_Banque_A_08-2025.csv");
    EXPECT_EQ(g->nb_lignes, 2);
    EXPECT_EQ(g->nb_exclus, 2);
    EXPECT_DOUBLE_EQ(g->montant_total, 151234.5);
    // This audit row is keyed by the id of the history row, not by that of the format.
    auto a = s.query<AuditLog>().where("action = 'generation_fichier_virement' AND entite_id = ?", {std::to_string(g->id)}).first();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->details, "Banque A — 2 ligne(s), 2 exclue(s)");
  }
  // Latin-1 cannot write "Œ": refused, naming the employee and the column; no history row.
  apres(base + "/modifier", format_("Banque A", {{"nb_decimales_montant", "2"}, {"encodage", "latin-1"}}));
  // Taken after the successful generation; every refusal down to the last comparison must leave
  // this count unchanged.
  const auto historique = compte("bank_file_generations");
  admin->get("/periodes/" + std::to_string(period) + "/virement-fichier");
  // Posted directly and not through apres, so that the redirect itself can be checked before it is
  // followed to the message.
  r = admin->post(generer, {});
  ASSERT_EQ(r.status, 302);
  auto page = lisible(suivre(r).body);
  EXPECT_NE(page.find("Le caractère « Œ » (Nom et prénoms, " + p + "10 — Binta Œuvre)"), std::string::npos) << page.substr(0, 3000);
  EXPECT_EQ(compte("bank_file_generations"), historique);

  // A used format cannot be deleted, only switched off and on.
  page = apres(base + "/supprimer", {});
  EXPECT_NE(page.find("désactivez-le plutôt que de le supprimer"), std::string::npos);
  EXPECT_NE(apres(base + "/desactiver", {}).find("Format désactivé."), std::string::npos);
  // The same address switches both ways, and this second post leaves the format active for the
  // steps that follow.
  EXPECT_NE(apres(base + "/desactiver", {}).find("Format réactivé."), std::string::npos);

  // A period whose lines are all excluded; a format without columns.
  const auto vide = periode(9, {{p + "20", "Eli", "", "Virement bancaire", 100}});
  admin->get("/periodes/" + std::to_string(vide) + "/virement-fichier");
  r = admin->post("/periodes/" + std::to_string(vide) + "/virement-fichier/" + std::to_string(id) + "/generer", {});
  EXPECT_NE(lisible(suivre(r).body).find("Aucune ligne valide à inclure dans le fichier"), std::string::npos);
  apres("/parametres/virement-bancaire/creer", format_("Sans colonnes"));
  const auto sans = dernier_format();
  // A new format starts with columns, so they are removed one by one to empty it. The loop walks a
  // list read beforehand, which the deletions do not disturb.
  for (auto& c : colonnes(sans))
    apres("/parametres/virement-bancaire/" + std::to_string(sans) + "/colonne/" + std::to_string(c.id) + "/supprimer", {});
  admin->get("/periodes/" + std::to_string(period) + "/virement-fichier");
  // This period has valid lines, so the refusal can only come from the format.
  r = admin->post("/periodes/" + std::to_string(period) + "/virement-fichier/" + std::to_string(sans) + "/generer", {});
  EXPECT_NE(lisible(suivre(r).body).find("Ce format n'a aucune colonne configurée"), std::string::npos);
  EXPECT_EQ(compte("bank_file_generations"), historique);
  // An unused format goes with its columns.
  EXPECT_NE(apres("/parametres/virement-bancaire/" + std::to_string(sans) + "/supprimer", {}).find("Format « Sans colonnes » supprimé."),
            std::string::npos);
  EXPECT_EQ(admin->get("/periodes/999999/virement-fichier").status, 404);
}

INSTANTIATE_TEST_SUITE_P(Bases, PagesVirement, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace virement_bancaire_http_test
