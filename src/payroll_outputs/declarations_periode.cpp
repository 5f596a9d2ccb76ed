/*
 * Reads the stored lines of one pay period and turns them into two outputs, a CSV of social
 * contributions and a formatted workbook. `lignes_etat_periode` does the database work and the
 * decryption; both writers take its result as it stands and keep its order. They round
 * differently: the CSV prints whole amounts, while the workbook stores amounts at two decimals and
 * lets the cell format hide them. The list of amount columns drives both the query and the placing
 * of decrypted values, so its order matters throughout.
 */
#include "payroll_outputs/declarations_periode.h"

#include <array>
#include <cmath>

#include "core/arrondis.h"
#include "core/chiffrement.h"
#include "core/dates.h"
#include "core/xlsx.h"
#include "payroll/periodes_paie.h"
#include "payroll_outputs/virement_fichier.h"

namespace solvenar {

namespace {
// The encrypted amounts read, in this order.
constexpr std::array<const char*, 20> MONTANTS{
    "brut_periode",       "avantage_nature",     "salaire_brut_imposable", "base_inps_amo",
    "base_tl_cfe",        "inps_salarial",       "amo_salarial",           "its_net",
    "regularisation_its", "avance_deduite",      "avance_ponctuelle",      "net_a_payer",
    "inps_patronal",      "amo_patronal",        "taxe_logement",          "cfe",
    "masse_salariale",    "montant_exonere_its", "prime_exceptionnelle",   "sursalaire"};

// The pointers must stand in the same order as `MONTANTS`, since index i names a column there and
// a field here. Swapping two entries on one side only would put amounts in the wrong fields
// without any error. `i` must be below 20; it is not checked.
void poser(PayrollLine& l, std::size_t i, double v) {
  FloatChiffre* champs[] = {
      &l.brut_periode,       &l.avantage_nature,     &l.salaire_brut_imposable, &l.base_inps_amo,
      &l.base_tl_cfe,        &l.inps_salarial,       &l.amo_salarial,           &l.its_net,
      &l.regularisation_its, &l.avance_deduite,      &l.avance_ponctuelle,      &l.net_a_payer,
      &l.inps_patronal,      &l.amo_patronal,        &l.taxe_logement,          &l.cfe,
      &l.masse_salariale,    &l.montant_exonere_its, &l.prime_exceptionnelle,   &l.sursalaire};
  *champs[i] = v;
}

// Halves go away from zero, for negative values too: 1234.567 gives 1234.57 and -1234.567 gives
// -1234.57.
double deux_decimales(double v) {
  return std::round(v * 100.0) / 100.0;
}
}  // namespace

// Fills only part of `Employee` and `PayrollLine`; fields that are not selected keep their
// defaults, so the result is meant for the outputs and not for saving back. A period without lines
// gives an empty vector.
std::vector<LigneEtatPeriode> lignes_etat_periode(db::Session& s, std::int64_t period_id) {
  std::string sql =
      "SELECT l.id, l.employee_id, e.matricule, e.prenom_nom, e.fonction, e.departement, e.numero_inps, "
      "l.jours_travailles, l.jours_absence, l.heures_supplementaires, l.taux_pression_its";
  // The amounts follow the eleven fixed columns in list order, which the reading loop below relies
  // on.
  for (auto* c : MONTANTS) sql += std::string(", l.") + c;
  sql += " FROM payroll_lines l JOIN employees e ON e.id = l.employee_id WHERE l.period_id = ?";
  std::vector<LigneEtatPeriode> r;
  std::vector<std::optional<std::string>> jetons;
  for (auto& x : s.lignes(sql, {period_id})) {
    LigneEtatPeriode l;
    l.line.id = x[0].en_entier();
    l.line.period_id = period_id;
    l.line.employee_id = l.employee.id = x[1].en_entier();
    l.employee.matricule = x[2].en_texte();
    l.employee.prenom_nom = x[3].en_texte();
    if (!x[4].est_nul()) l.employee.fonction = x[4].en_texte();
    if (!x[5].est_nul()) l.employee.departement = x[5].en_texte();
    // This number is decrypted row by row, unlike the amounts, which wait for the bulk call.
    if (!x[6].est_nul()) l.employee.numero_inps = chiffrement::decrypt_str(x[6].en_texte());
    // The plain numeric columns 7 to 10 read null as 0.
    auto reel = [&](int i) { return x[i].est_nul() ? 0.0 : x[i].en_reel(); };
    l.line.jours_travailles = reel(7);
    l.line.jours_absence = reel(8);
    l.line.heures_supplementaires = reel(9);
    l.line.taux_pression_its = reel(10);
    // Amount i is in result column 11 + i: `brut_periode` in 11, `sursalaire` in 30. A new fixed
    // column in the SELECT would move this offset. Nulls are pushed too, so that each line
    // contributes exactly 20 entries.
    for (std::size_t i = 0; i < MONTANTS.size(); ++i)
      jetons.push_back(x[11 + i].est_nul() ? std::nullopt : std::optional<std::string>(x[11 + i].en_texte()));
    r.push_back(std::move(l));
  }
  // The flat list is cut back into lines of 20 values: for the second line (k = 1), i = 2 reads
  // position 22, its `salaire_brut_imposable`. This must happen before the sort, while `r` is
  // still in the order in which the tokens were collected.
  const auto montants = chiffrement::decrypt_floats(jetons);
  for (std::size_t k = 0; k < r.size(); ++k)
    for (std::size_t i = 0; i < MONTANTS.size(); ++i) poser(r[k].line, i, montants[k * MONTANTS.size() + i]);
  return _trier_par_matricule(
      std::move(r), [](const LigneEtatPeriode& l) -> const std::string& { return l.employee.matricule; });
}

// Only the first character is examined, and an empty text comes back empty. Meant for text
// columns: on an amount it would turn a negative number such as -500 into text.
std::string _champ_csv_sans_formule(std::string_view valeur) {
  std::string t(valeur);
  if (!t.empty() && std::string_view("=+-@\t\r").find(t[0]) != std::string_view::npos) t.insert(0, "'");
  return t;
}

std::string ecrire_declaration_inps_csv(const std::vector<LigneEtatPeriode>& lignes) {
  // Comparing with 0 also catches a negative zero, so a tiny negative amount prints as "0" and not
  // as "-0".
  auto entier = [](double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f", r0(v) == 0 ? 0.0 : r0(v));
    return std::string(b);
  };
  std::string texte =
      enregistrement_csv({"Matricule", "Nom et prénoms", "N° INPS", "Base INPS/AMO", "INPS salarial",
                          "AMO salarial", "INPS patronal", "AMO patronal", "Total cotisations"},
                         ";");
  for (auto& x : lignes) {
    const auto& l = x.line;
    // Added from the unrounded parts and rounded once when printed, so it can differ from the sum
    // of the columns beside it: four parts of 100.4 print as 100 each, but the total 401.6 prints
    // as 402.
    const double total = l.inps_salarial + l.amo_salarial + l.inps_patronal + l.amo_patronal;
    texte += enregistrement_csv(
        {_champ_csv_sans_formule(x.employee.matricule), _champ_csv_sans_formule(x.employee.prenom_nom),
         _champ_csv_sans_formule(x.employee.numero_inps.texte()), entier(l.base_inps_amo),
         entier(l.inps_salarial), entier(l.amo_salarial), entier(l.inps_patronal), entier(l.amo_patronal),
         entier(total)},
        ";");
  }
  // The byte-order mark goes once at the very start, ahead of the headings, so that spreadsheets
  // read the accents as UTF-8.
  return "\xEF\xBB\xBF" + texte;
}

// Lays the sheet out with 0-based indices: title in row 0, row 1 left blank, headings in row 2,
// lines from row 3 and the total straight after the last one. The 25 columns are tied together by
// position across the headings, the widths, the amounts and the sums, so adding or moving one
// means changing them all, along with the skipped indices 4 to 6 and 16.
std::string ecrire_etat_salaires_xlsx(const std::vector<LigneEtatPeriode>& lignes,
                                      const PayrollPeriod& period, const std::string& organisation_nom) {
  xlsx::Classeur c;
  auto& f = c.feuille("Etat des salaires");
  constexpr unsigned BORD = 0xC8CDD6;
  xlsx::DescriptionStyle d_titre;
  d_titre.gras = true;
  d_titre.taille = 13;
  d_titre.couleur_police = 0x1A2B4C;
  d_titre.gauche = true;
  auto titre = c.style(d_titre);
  auto entete = c.style(xlsx::style_entete_rh());
  auto cellule = c.style(xlsx::style_cellule_rh());
  auto d_nombre = xlsx::style_cellule_rh();
  d_nombre.format_nombre = "#,##0";
  auto nombre = c.style(d_nombre);
  auto d_taux = xlsx::style_cellule_rh();
  d_taux.format_nombre = "0.0%";
  auto taux = c.style(d_taux);
  xlsx::DescriptionStyle d_total;
  d_total.gras = true;
  d_total.taille = 10;
  d_total.fond = 0xE8ECF3;
  d_total.bordure_fine = BORD;
  // The text style is registered before the number format is set on the same description, so the
  // order of these statements decides which of the two styles carries the format.
  auto total_texte = c.style(d_total);
  d_total.format_nombre = "#,##0";
  auto total_nombre = c.style(d_total);

  f.fusionner(0, 0, 0, 24,
              organisation_nom + " - Etat des salaires - " + date_fr(period.date_debut) + " au " +
                  date_fr(period.date_fin),
              titre);
  f.hauteur(0, 22);
  const char* entetes[25] = {"Matricule",
                             "Nom et prénoms",
                             "Fonction",
                             "Département",
                             "J. travaillés",
                             "J. absence",
                             "H. sup",
                             "Brut période",
                             "Avant. nature (hors brut)",
                             "Base ITS",
                             "Base INPS/AMO",
                             "Base TL",
                             "Base CFE",
                             "INPS salarial",
                             "AMO salarial",
                             "ITS net",
                             "Taux pression ITS",
                             "Régul. ITS",
                             "Avance/retenues",
                             "Net à payer",
                             "INPS patronal",
                             "AMO patronal",
                             "Taxe logement",
                             "CFE",
                             "Masse salariale (coût employeur)"};
  for (int k = 0; k < 25; ++k) f.texte(2, k, entetes[k], entete);
  f.hauteur(2, 30);
  const double largeurs[25] = {12, 24, 16, 14, 10, 9,  8,  13, 15, 12, 13, 11, 11,
                               12, 11, 11, 11, 11, 14, 13, 13, 12, 13, 11, 16};
  for (int k = 0; k < 25; ++k) f.largeur(k, largeurs[k]);
  // Row 3 is the first line of data, so the title and headings stay in view, as does the matricule
  // column.
  f.figer(3, 1);

  // Columns H..P and R..Y: amounts with a total.
  double sommes[25] = {};
  int ligne = 3;
  for (auto& x : lignes) {
    const auto& l = x.line;
    f.texte(ligne, 0, x.employee.matricule, cellule);
    f.texte(ligne, 1, x.employee.prenom_nom, cellule);
    f.texte(ligne, 2, x.employee.fonction.value_or(""), cellule);
    f.texte(ligne, 3, x.employee.departement.value_or(""), cellule);
    f.nombre(ligne, 4, deux_decimales(l.jours_travailles), cellule);
    f.nombre(ligne, 5, deux_decimales(l.jours_absence), cellule);
    f.nombre(ligne, 6, deux_decimales(l.heures_supplementaires), cellule);
    // Indexed by sheet column, with zeros standing in for the columns written separately.
    // `base_tl_cfe` appears twice because one stored base feeds both "Base TL" and "Base CFE".
    const double montants[25] = {0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 l.brut_periode,
                                 l.avantage_nature,
                                 l.salaire_brut_imposable,
                                 l.base_inps_amo,
                                 l.base_tl_cfe,
                                 l.base_tl_cfe,
                                 l.inps_salarial,
                                 l.amo_salarial,
                                 l.its_net,
                                 0,
                                 l.regularisation_its,
                                 l.avance_deduite + l.avance_ponctuelle,
                                 l.net_a_payer,
                                 l.inps_patronal,
                                 l.amo_patronal,
                                 l.taxe_logement,
                                 l.cfe,
                                 l.masse_salariale};
    for (int k = 7; k < 25; ++k) {
      if (k == 16) continue;
      const double v = deux_decimales(montants[k]);
      // The rounded value is summed, so the total stored with the formula agrees with what a
      // spreadsheet gets by adding the cells.
      sommes[k] += v;
      f.nombre(ligne, k, v, nombre);
    }
    f.nombre(ligne, 16, l.taux_pression_its, taux);  // the stored rate, unrounded
    ++ligne;
  }
  // With two lines, `ligne` ends at 5 and `derniere` is 4: the filter covers rows 2 to 4 and
  // leaves out the total in row 5.
  const int derniere = ligne - 1;  // 0-based row of the last line; 2 without lines
  if (derniere >= 3)
    f.filtre(2, 0, derniere, 24);
  else
    f.filtre(2, 0, 2, 24);
  f.fusionner(ligne, 0, ligne, 3, "TOTAL", total_texte);
  for (int k = 4; k < 25; ++k) {
    // Days, hours and the tax rate get an empty styled cell, since a sum of rates would mean
    // nothing.
    if (k <= 6 || k == 16) {
      f.vide(ligne, k, total_texte);
      continue;
    }
    if (lignes.empty()) {
      f.nombre(ligne, k, 0, total_nombre);  // SUM(H4:H3) would take in the headings
      continue;
    }
    // A single letter is enough because k stops at 24, which is "Y"; a column past "Z" would need
    // another conversion. Formula rows are 1-based: two lines give "=SUM(H4:H5)" for k = 7.
    const std::string col(1, static_cast<char>('A' + k));
    f.formule(ligne, k, "=SUM(" + col + "4:" + col + std::to_string(derniere + 1) + ")",
              deux_decimales(sommes[k]), total_nombre);
  }
  return c.octets();
}

}  // namespace solvenar
