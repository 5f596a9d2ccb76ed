// Bank transfer files: the verdict of each line, amounts, dates, quoting, the
// four encodings byte for byte against files written by hand, the refusal of a
// character an encoding cannot write, and the file name.
#include "payroll_outputs/virement_fichier.h"

#include <gtest/gtest.h>

#include "core/commun/texte.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace virement_fichier_test {

// Checks the path from payroll lines to the bytes of a bank file. `analyser_lignes` first sorts
// the lines into payable and excluded, the value functions turn a payable line into text according
// to the format, `enregistrement_csv` joins the fields, and `ecrire_fichier_virement` orders the
// columns, encodes the result or refuses it whole. The small builders make records in memory, so
// no database is needed. An empty account passed to the employee builder becomes an absent one,
// while a blank account stays as stored text.
Employee employe(std::string matricule, std::string nom, std::string compte,
                 std::string methode = "Virement bancaire", std::string banque = "BDM") {
  Employee e;
  e.matricule = std::move(matricule);
  e.prenom_nom = std::move(nom);
  e.numero_compte_bancaire = compte.empty() ? std::optional<std::string>() : std::optional<std::string>(compte);
  e.methode_paiement = std::move(methode);
  e.nom_banque = std::move(banque);
  return e;
}

// Without a net amount the field is left as the record creates it, which is how a line that was
// not computed is represented.
PayrollLine ligne(std::int64_t id, std::optional<double> net) {
  PayrollLine l;
  l.id = id;
  if (net) l.net_a_payer = *net;
  return l;
}

// The payment date is left unset on purpose: the column tests rely on the fallback to 31 August.
PayrollPeriod periode_aout() {
  PayrollPeriod p;
  p.date_debut = j(2026, 8, 1);
  p.date_fin = j(2026, 8, 31);
  return p;
}

BankFileColumn colonne(int ordre, std::string champ, std::optional<std::string> libelle = {},
                       std::optional<std::string> constante = {}, std::int64_t id = 0) {
  BankFileColumn c;
  // The id follows the position unless one is given. Tests pass one explicitly when two columns
  // share a position and the id has to settle their order.
  c.id = id ? id : ordre;
  c.ordre = ordre;
  c.champ = std::move(champ);
  c.libelle_entete = std::move(libelle);
  c.valeur_constante = std::move(constante);
  return c;
}

TEST(AnalyseVirement, VerdictsDansLOrdreEtOrdreDesMatricules) {
  // Accounts are compared after trimming and across all the lines, payable or not: " 333 " on an
  // unpaid line still makes "333" a duplicate, and a cash line still makes "222" one.
  std::vector<std::pair<Employee, PayrollLine>> lignes = {
      {employe("A7", "Awa", "111"), ligne(1, 100000)},
      {employe("10", "Binta", "222"), ligne(2, 50000)},
      {employe("2", "Cheick", "222", "Espèces"), ligne(3, 70000)},     // cash, and shares 222
      {employe("30", "Dado", " 333 "), ligne(4, 0)},                     // nothing to pay
      {employe("31", "Fanta", "  "), ligne(5, 1000)},                   // blank account
      {employe("32", "Issa", "333"), ligne(6, 2000)},                   // 333 shared with a line excluded
      {employe("40", "Kadi", "444"), ligne(7, std::nullopt)},           // empty net
      {employe("50", "Lala", "555", "virement bancaire"), ligne(8, 9)},  // not exactly the method
  };
  auto a = analyser_lignes(lignes);
  std::vector<std::string> vues;
  for (auto& e : a.exclues) vues.push_back(e.employee.matricule + " " + e.motif);
  // One reason is kept per line, the first that applies. Employee 2 is paid in cash and shares an
  // account, yet gets the method reason; employee 30 has a zero net and shares one too, yet gets
  // the net reason. Numbers follow text order, so "10" comes before "2".
  EXPECT_EQ(vues, (std::vector<std::string>{
                      "10 " + std::string(MOTIF_DOUBLON), "2 " + std::string(MOTIF_METHODE),
                      "30 " + std::string(MOTIF_NET), "31 " + std::string(MOTIF_COMPTE),
                      "32 " + std::string(MOTIF_DOUBLON), "40 " + std::string(MOTIF_NET),
                      "50 " + std::string(MOTIF_METHODE)}));
  ASSERT_EQ(a.valides.size(), 1u);
  EXPECT_EQ(a.valides[0].employee.matricule, "A7");
  // The total covers the payable lines: the other nets, such as 50000 for the duplicate, stay out
  // of it.
  EXPECT_DOUBLE_EQ(a.montant_total, 100000);
}

TEST(ValeursVirement, MontantsEtDates) {
  // Exact halves go to the even digit: 2.5 gives 2, 3.5 gives 4, 0.125 gives 0,12 and 0.375 gives
  // 0,38. These values are exact in binary, so they are true ties. A negative amount that rounds
  // to zero loses its sign, thousands are not grouped, and an empty separator falls back to a
  // point.
  struct Cas {
    double montant;
    int decimales;
    const char* separateur;
    const char* attendu;
  } cas[] = {
      {150, 2, ",", "150,00"}, {150, 2, ".", "150.00"}, {150, 0, ",", "150"},    {2.5, 0, ",", "2"},
      {3.5, 0, ",", "4"},      {0.125, 2, ",", "0,12"}, {0.375, 2, ",", "0,38"}, {1234567.891, 1, ",", "1234567,9"},
      {-0.4, 0, ",", "0"},     {150, 2, "", "150.00"},
  };
  for (auto& c : cas)
    EXPECT_EQ(_formater_montant(c.montant, c.decimales, c.separateur), c.attendu) << c.montant << "/" << c.decimales;

  EXPECT_EQ(formater_date(j(2026, 2, 3), "%d/%m/%Y"), "03/02/2026");
  // `%j` is the day of the year on three digits: 3 February is 31 + 3 = 034. A doubled percent
  // sign writes one.
  EXPECT_EQ(formater_date(j(2026, 2, 3), "%y%m%d %j %%"), "260203 034 %");
  // A pattern needs no directive to be valid, since plain text is accepted as it stands.
  for (const char* bon : {"%d/%m/%Y", "%Y%m%d", "%j-%y", "100%%", "sans directive"})
    EXPECT_TRUE(motif_date_valide(bon)) << bon;
  // Time directives are refused, as are `%s`, `%n` and a percent sign with nothing after it.
  for (const char* mauvais : {"%H:%M", "%d/%m/%", "%s", "%n"}) EXPECT_FALSE(motif_date_valide(mauvais)) << mauvais;
}

TEST(ValeursVirement, ChaqueGenreDeColonne) {
  BankFileFormat f;
  f.nb_decimales_montant = 2;
  f.format_date = "%d.%m.%Y";
  auto p = periode_aout();
  auto e = employe("M1", "Awa Traoré", " ML01 ", "Virement bancaire", "Ecobank");
  auto l = ligne(1, 1500.5);
  // The reference joins a fixed prefix, the month and year as six digits, and the employee number.
  // It is computed once and handed to the column function, which does not rebuild it.
  const std::string ref = reference_virement(p, e.matricule);
  EXPECT_EQ(ref, "PAIE-082026-M1");
  struct Cas {
    BankFileColumn c;
    const char* attendu;
  } cas[] = {
      {colonne(1, "matricule"), "M1"},
      {colonne(1, "prenom_nom"), "Awa Traoré"},
      {colonne(1, "numero_compte_bancaire"), " ML01 "},  // written as stored
      {colonne(1, "nom_banque"), "Ecobank"},
      {colonne(1, "montant_net"), "1500,50"},
      {colonne(1, "reference"), "PAIE-082026-M1"},
      {colonne(1, "date_paiement"), "31.08.2026"},  // no payment date: the end date
      {colonne(1, "constante", {}, "VIR"), "VIR"},
      {colonne(1, "constante"), ""},
      {colonne(1, "vide"), ""},
      {colonne(1, "inconnu"), ""},
  };
  // A constant without a value, an empty column and an unknown field name all give an empty string
  // rather than an error, so the record keeps its number of fields.
  for (auto& c : cas) EXPECT_EQ(_valeur_colonne(c.c, f, e, l, p, ref), c.attendu) << c.c.champ;
  // Once a payment date is set it takes the place of the end date, with the same pattern.
  p.date_paiement = j(2026, 9, 2);
  EXPECT_EQ(_valeur_colonne(colonne(1, "date_paiement"), f, e, l, p, ref), "02.09.2026");
}

TEST(EcritureVirement, Guillemets) {
  // A field is quoted when it holds the delimiter, a double quote, a line feed or a carriage
  // return, and inner quotes are doubled. "1,50" is therefore quoted because the comma is the
  // delimiter of that case. A lone empty field is quoted so that its record differs from a blank
  // line; two empty fields need no quotes.
  struct Cas {
    std::vector<std::string> champs;
    const char* delimiteur;
    const char* attendu;
  } cas[] = {
      {{"a", "b"}, ";", "a;b\r\n"},
      {{"1,50", "x"}, ",", "\"1,50\",x\r\n"},
      {{"Awa \"la grande\""}, ";", "\"Awa \"\"la grande\"\"\"\r\n"},
      {{"l1\nl2", "r\r"}, ";", "\"l1\nl2\";\"r\r\"\r\n"},
      {{""}, ";", "\"\"\r\n"},
      {{"", ""}, ";", ";\r\n"},
      {{"=1+1", "-2"}, ";", "=1+1;-2\r\n"},  // written as they are
  };
  for (auto& c : cas) EXPECT_EQ(enregistrement_csv(c.champs, c.delimiteur), c.attendu) << c.attendu;
}

// A small period written in each encoding, compared with the bytes written by hand.
TEST(EcritureVirement, QuatreEncodagesOctetPourOctet) {
  auto p = periode_aout();
  std::vector<ElementVirement> valides = {
      {employe("2", "Zoé Œuvre", "ML01"), ligne(1, 150000), ""},
      {employe("10", "Sékou \"Le Grand\"", "ML02"), ligne(2, 1234.5), ""},
  };
  // The columns are listed out of order on purpose. They are written by position, then by id:
  // position 2 is held by ids 9 and 4, so "Motif" (4) comes before the account (9). The account
  // column has no heading of its own and takes its field name.
  std::vector<BankFileColumn> colonnes = {colonne(3, "montant_net", std::string("Montant €")),
                                          colonne(1, "prenom_nom", std::string("Nom")),
                                          colonne(2, "numero_compte_bancaire", {}, {}, 9),
                                          colonne(2, "constante", std::string("Motif"), std::string("Salaire"), 4)};
  BankFileFormat f;
  f.nb_decimales_montant = 2;
  f.separateur_decimal = ",";
  f.delimiteur = ";";
  f.avec_entete = true;
  const std::string utf8 =
      "Nom;Motif;numero_compte_bancaire;Montant \xE2\x82\xAC\r\n"
      "Zo\xC3\xA9 \xC5\x92uvre;Salaire;ML01;150000,00\r\n"
      "\"S\xC3\xA9kou \"\"Le Grand\"\"\";Salaire;ML02;1234,50\r\n";
  // In cp1252 "€" is the byte 80, "Œ" is 8C and "é" is E9. A hex escape in a literal swallows any
  // hex digits after it, so a changed sample must not put a letter from a to f or a digit straight
  // after one.
  const std::string cp1252 =
      "Nom;Motif;numero_compte_bancaire;Montant \x80\r\n"
      "Zo\xE9 \x8Cuvre;Salaire;ML01;150000,00\r\n"
      "\"S\xE9kou \"\"Le Grand\"\"\";Salaire;ML02;1234,50\r\n";
  struct Cas {
    const char* encodage;
    // The first encoding is the same UTF-8 text preceded by the three bytes of the byte order
    // mark.
    std::string attendu;
  } cas[] = {{"utf-8-sig", "\xEF\xBB\xBF" + utf8}, {"utf-8", utf8}, {"cp1252", cp1252}};
  for (auto& c : cas) {
    f.encodage = c.encodage;
    auto fichier = ecrire_fichier_virement(f, colonnes, p, valides);
    EXPECT_FALSE(fichier.refus) << c.encodage;
    EXPECT_EQ(fichier.octets, c.attendu) << c.encodage;
  }
  // Latin-1 has neither "€" nor "Œ": the header is refused first, then the name.
  f.encodage = "latin-1";
  // A refusal yields no bytes at all, so a half-written file cannot come out of it. The character
  // is reported in UTF-8, and the absent employee tells that the heading row is at fault.
  auto refus = ecrire_fichier_virement(f, colonnes, p, valides);
  ASSERT_TRUE(refus.refus);
  EXPECT_TRUE(refus.octets.empty());
  EXPECT_EQ(refus.refus->caractere, "\xE2\x82\xAC");
  EXPECT_FALSE(refus.refus->employee);
  // Index 0 is the amount column, as the list keeps the order it was built in. With its heading
  // now writable, the first record becomes the next thing to fail.
  colonnes[0].libelle_entete = "Montant";
  refus = ecrire_fichier_virement(f, colonnes, p, valides);
  ASSERT_TRUE(refus.refus);
  EXPECT_EQ(refus.refus->caractere, "\xC5\x92");
  // The column is named by its heading, not by its field name `prenom_nom`.
  EXPECT_EQ(refus.refus->colonne, "Nom");
  ASSERT_TRUE(refus.refus->employee);
  EXPECT_EQ(refus.refus->employee->matricule, "2");
  // Without it, Latin-1 writes the accents as single bytes; no header row.
  valides[0].employee.prenom_nom = "Zoé Oeuvre";
  f.avec_entete = false;
  // Without decimals 1234.5 is a tie and goes to the even 1234, the amount expected below.
  f.nb_decimales_montant = 0;
  auto latin = ecrire_fichier_virement(f, colonnes, p, valides);
  EXPECT_EQ(latin.octets,
            "Zo\xE9 Oeuvre;Salaire;ML01;150000\r\n"
            "\"S\xE9kou \"\"Le Grand\"\"\";Salaire;ML02;1234\r\n");
  // A single empty column: two double quotes per record.
  auto vide = ecrire_fichier_virement(f, {colonne(1, "vide")}, p, valides);
  EXPECT_EQ(vide.octets, "\"\"\r\n\"\"\r\n");
}

TEST(EcritureVirement, NomDuFichier) {
  auto p = periode_aout();
  // A run of reserved or control characters becomes one underscore: the four between a and b give
  // "a_b". A space is replaced separately, so a colon, a space and a quote give three. Dots are
  // kept, and the closing quote plus the separator before the month explain the double underscore
  // after "test".
  struct Cas {
    const char* nom;
    const char* extension;
    const char* attendu;
  } cas[] = {
      {"Format Banque 1", ".csv", "Virement_Format_Banque_1_08-2026.csv"},
      {"BDM/Ecobank: \"test\"", ".txt", "Virement_BDM_Ecobank___test__08-2026.txt"},
      {"..\\..\\etc", ".csv", "Virement_.._.._etc_08-2026.csv"},
      {"a\x01\x1f?*b", ".csv", "Virement_a_b_08-2026.csv"},
  };
  for (auto& c : cas) {
    BankFileFormat f;
    f.nom = c.nom;
    f.extension = c.extension;
    EXPECT_EQ(nom_fichier_virement(f, p), c.attendu) << c.nom;
  }
  // The last character is the control character U+0085, two bytes in UTF-8, and it gives a single
  // underscore: the text is handled by characters rather than by bytes.
  EXPECT_EQ(nom_de_fichier_sans_reserves("a<>|b\xC2\x85"), "a_b_");
}

}  // namespace virement_fichier_test
