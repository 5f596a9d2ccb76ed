// Worked payroll and tax examples, computed by hand, read from the tables beside this file.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chemins.h"
#include "payroll/payroll_engine.h"

using namespace solvenar;

namespace {

// Each test here reads hand-computed cases from a tab-separated table, runs them through the
// payroll engine and compares the outcome with the figures in the same row. A row travels as a map
// from column name to text. In the payslip table a plain column fills the PayrollInput field of
// that name and a column starting with "=" holds the expected PayrollResult field, both found
// through tables of member pointers. The other two tests pick their columns by name. Malformed
// rows and unreadable numbers throw, so a damaged table fails instead of being partly skipped.
const BaremeITS BAREME_DEFAUT(BAREME_ITS_DEFAUT.begin(), BAREME_ITS_DEFAUT.end());
// The default scale stopped after its second row, whose bound then no longer caps its rate.
const BaremeITS BAREME_BORNE(BAREME_ITS_DEFAUT.begin(), BAREME_ITS_DEFAUT.begin() + 2);

// Thirty days worked out of thirty, on the default scale. Fields not set here keep PayrollInput's
// own defaults, so a case states only what differs from a plain full month.
PayrollInput mois_complet(double salaire_base) {
  PayrollInput pin;
  pin.jours_du_mois = 30;
  pin.jours_travailles = 30;
  pin.salaire_base_mensuel = salaire_base;
  pin.its_brackets = BAREME_DEFAUT;
  return pin;
}

// ---- case tables: tab-separated, '#' starts a comment line, the first other line names the columns.

struct LigneTsv {
  // Position in the file counted from 1, with blank and comment lines included, so that a failure
  // message leads straight to the row in an editor.
  int numero = 0;
  std::map<std::string, std::string> cellules;
};

// A file that cannot be opened throws, while one holding only comments and column names returns an
// empty vector. The tests therefore check for emptiness themselves before looping.
std::vector<LigneTsv> lire_tsv(const std::string& chemin) {
  std::ifstream f(chemin);
  if (!f) throw std::runtime_error("table introuvable : " + chemin);
  const auto decouper = [](const std::string& ligne) {
    std::vector<std::string> champs;
    std::string champ;
    std::istringstream flux(ligne);
    while (std::getline(flux, champ, '\t')) champs.push_back(champ);
    // getline gives no last field when the text ends with the separator: "a, tab, b, tab" yields
    // two fields, not three. Adding the empty one keeps a row whose last cell is blank at the same
    // width as the header.
    if (!ligne.empty() && ligne.back() == '\t') champs.emplace_back();
    return champs;
  };
  std::vector<std::string> entetes;
  std::vector<LigneTsv> lignes;
  std::string ligne;
  for (int numero = 1; std::getline(f, ligne); ++numero) {
    // The skip comes after the counter has its value for this line, so numbering stays true to the
    // file. A '#' counts as a comment mark in the first position only; elsewhere it is part of a
    // cell.
    if (ligne.empty() || ligne[0] == '#') continue;
    const auto champs = decouper(ligne);
    if (entetes.empty()) {
      entetes = champs;
      continue;
    }
    // The loop below indexes the cells by header position, so both lists must have the same
    // length. This also catches a row whose trailing tabs were stripped on saving.
    if (champs.size() != entetes.size())
      throw std::runtime_error(chemin + ":" + std::to_string(numero) + " : nombre de colonnes");
    LigneTsv l{numero, {}};
    for (std::size_t i = 0; i < champs.size(); ++i) l.cellules[entetes[i]] = champs[i];
    lignes.push_back(std::move(l));
  }
  return lignes;
}

// from_chars ignores the locale, so the decimal mark is a point on all machines. The whole text
// must be consumed: "1,5" stops at the comma and throws, as do "12 " with its trailing space and
// an empty cell. Callers that allow empty cells must skip them first.
double nombre(const std::string& texte) {
  double v = 0;
  const auto [fin, err] = std::from_chars(texte.data(), texte.data() + texte.size(), v);
  if (err != std::errc{} || fin != texte.data() + texte.size())
    throw std::runtime_error("nombre illisible : '" + texte + "'");
  return v;
}

// The column name and the member pointer come from the same token, so they cannot drift apart, and
// a renamed field stops the build rather than a test.
#define CHAMP_ENTREE(nom) \
  { #nom, &PayrollInput::nom }
#define CHAMP_RESULTAT(nom) \
  { #nom, &PayrollResult::nom }

// A column absent from this table and from the boolean one makes entree_depuis throw, so a new
// input needs an entry before a case can use it. jours_du_mois is not listed because it is an int
// and would not fit the pointer type.
const std::map<std::string, double PayrollInput::*> ENTREES_REELLES{
    CHAMP_ENTREE(jours_travailles),
    CHAMP_ENTREE(jours_absence),
    CHAMP_ENTREE(heures_supplementaires),
    CHAMP_ENTREE(prime_exceptionnelle),
    CHAMP_ENTREE(ajustement_brut),
    CHAMP_ENTREE(avantage_nature),
    CHAMP_ENTREE(avance_ponctuelle),
    CHAMP_ENTREE(salaire_base_mensuel),
    CHAMP_ENTREE(salaire_brut_contractuel),
    CHAMP_ENTREE(salaire_minimum_categorie),
    CHAMP_ENTREE(anciennete_annees),
    CHAMP_ENTREE(indemnite_responsabilite),
    CHAMP_ENTREE(ind_speciale_1982),
    CHAMP_ENTREE(ind_solidarite_1991),
    CHAMP_ENTREE(allocation_charge_famille),
    CHAMP_ENTREE(taux_reduction_its),
    CHAMP_ENTREE(ajustement_effectif_its),
    CHAMP_ENTREE(augmentation_performance_cumul),
    CHAMP_ENTREE(augmentation_performance_annee),
    CHAMP_ENTREE(indemnite_maladie),
    CHAMP_ENTREE(avance_du_mois),
    CHAMP_ENTREE(lignes_libres_brut),
    CHAMP_ENTREE(lignes_libres_exclues_inps_amo),
    CHAMP_ENTREE(lignes_libres_exclues_its),
    CHAMP_ENTREE(lignes_libres_exclues_tl_cfe),
    CHAMP_ENTREE(lignes_libres_incluses_brut_contractuel),
    CHAMP_ENTREE(lignes_libres_incluses_brut_exonerees_inps_amo),
    CHAMP_ENTREE(lignes_libres_incluses_brut_exonerees_its),
    CHAMP_ENTREE(lignes_libres_incluses_brut_exonerees_tl_cfe),
    CHAMP_ENTREE(regularisation_its),
    CHAMP_ENTREE(indemnite_licenciement),
    CHAMP_ENTREE(indemnite_services_rendus),
    CHAMP_ENTREE(indemnite_depart_retraite),
    CHAMP_ENTREE(indemnite_speciale_brute),
    CHAMP_ENTREE(indemnite_precarite),
    CHAMP_ENTREE(indemnite_conge_non_pris),
    CHAMP_ENTREE(salaire_compensatoire_preavis),
    CHAMP_ENTREE(taux_inps_sal),
    CHAMP_ENTREE(taux_amo_sal),
    CHAMP_ENTREE(taux_inps_pat),
    CHAMP_ENTREE(taux_amo_pat),
    CHAMP_ENTREE(taux_tl),
    CHAMP_ENTREE(taux_cfe),
    CHAMP_ENTREE(taux_transport),
    CHAMP_ENTREE(taux_caisse),
};

// For these columns the text "1" means true and other non-empty text means false; an empty cell
// keeps the field's default.
const std::map<std::string, bool PayrollInput::*> ENTREES_BOOLEENNES{
    CHAMP_ENTREE(eligible_transport),
    CHAMP_ENTREE(eligible_caisse),
    CHAMP_ENTREE(est_solde_tout_compte),
    CHAMP_ENTREE(exonere_its),
    CHAMP_ENTREE(exonere_inps_amo),
    CHAMP_ENTREE(exonere_cfe),
    CHAMP_ENTREE(deduire_amo_base_its_projet_cgi_2026),
};

// Looked up with the leading "=" removed. That prefix is what separates an expected value from an
// input of the same name: avantage_nature and indemnite_maladie, for instance, exist on both
// sides.
const std::map<std::string, double PayrollResult::*> RESULTATS_REELS{
    CHAMP_RESULTAT(taux_anciennete),
    CHAMP_RESULTAT(prime_anciennete),
    CHAMP_RESULTAT(sal_base_maj),
    CHAMP_RESULTAT(sursalaire),
    CHAMP_RESULTAT(indemnite_transport),
    CHAMP_RESULTAT(indemnite_caisse),
    CHAMP_RESULTAT(allocation_charge_famille),
    CHAMP_RESULTAT(brut_periode),
    CHAMP_RESULTAT(avantage_nature),
    CHAMP_RESULTAT(base_inps_amo),
    CHAMP_RESULTAT(salaire_brut_imposable),
    CHAMP_RESULTAT(base_tl_cfe),
    CHAMP_RESULTAT(inps_salarial),
    CHAMP_RESULTAT(amo_salarial),
    CHAMP_RESULTAT(its_net),
    CHAMP_RESULTAT(salaire_net),
    CHAMP_RESULTAT(avance_deduite),
    CHAMP_RESULTAT(avance_ponctuelle_deduite),
    CHAMP_RESULTAT(net_a_payer),
    CHAMP_RESULTAT(inps_patronal),
    CHAMP_RESULTAT(amo_patronal),
    CHAMP_RESULTAT(taxe_logement),
    CHAMP_RESULTAT(cfe),
    CHAMP_RESULTAT(masse_salariale),
    CHAMP_RESULTAT(cout_mensuel_total),
    CHAMP_RESULTAT(taux_pression_its),
    CHAMP_RESULTAT(plafond_retenues_saisissables),
    CHAMP_RESULTAT(indemnite_transport_imposable),
    CHAMP_RESULTAT(indemnite_caisse_imposable),
    CHAMP_RESULTAT(augmentation_performance_cumul),
    CHAMP_RESULTAT(augmentation_performance_annee),
    CHAMP_RESULTAT(indemnite_maladie),
    CHAMP_RESULTAT(montant_exonere_its),
};

// "prime_exceptionnelle.its=0;heures_supplementaires.inps_amo=0"
RubriqueConfig lire_rubriques(const std::string& texte) {
  RubriqueConfig config;
  std::istringstream flux(texte);
  std::string element;
  // For "prime_exceptionnelle.its=0" the dot is at 20 and the equals sign at 24, so the key is the
  // first 20 characters, the base is the 3 characters from 21, "its", and the flag is false. A
  // final ';' adds no element, but two in a row give an empty one, which throws below.
  while (std::getline(flux, element, ';')) {
    const auto point = element.find('.');
    const auto egal = element.find('=');
    if (point == std::string::npos || egal == std::string::npos || egal < point)
      throw std::runtime_error("drapeau illisible : " + element);
    const std::string cle = element.substr(0, point);
    const std::string base = element.substr(point + 1, egal - point - 1);
    const bool valeur = element.substr(egal + 1) == "1";
    // The entry is created at the first mention and found again later, so several flags of one
    // item add up. A base that is not mentioned keeps its default.
    auto& d = config[cle];
    if (base == "inps_amo")
      d.inps_amo = valeur;
    else if (base == "its")
      d.its = valeur;
    else if (base == "tl_cfe")
      d.tl_cfe = valeur;
    else
      throw std::runtime_error("base inconnue : " + base);
  }
  return config;
}

// Starts from a full month with a zero salary and overwrites one field per filled column. The map
// hands the columns over in alphabetical order, not file order, which is harmless because no
// column's value depends on another.
PayrollInput entree_depuis(const LigneTsv& l) {
  PayrollInput pin = mois_complet(0);
  for (const auto& [colonne, valeur] : l.cellules) {
    // An empty cell is not a zero: it leaves the default in place, whereas "0" overrides it.
    if (colonne == "cas" || colonne.starts_with("=") || valeur.empty()) continue;
    if (colonne == "jours_du_mois")
      pin.jours_du_mois = static_cast<int>(nombre(valeur));
    else if (colonne == "rubrique_config")
      pin.rubrique_config = lire_rubriques(valeur);
    else if (const auto r = ENTREES_REELLES.find(colonne); r != ENTREES_REELLES.end())
      pin.*(r->second) = nombre(valeur);
    else if (const auto b = ENTREES_BOOLEENNES.find(colonne); b != ENTREES_BOOLEENNES.end())
      pin.*(b->second) = valeur == "1";
    else
      throw std::runtime_error("colonne d'entrée inconnue : " + colonne);
  }
  return pin;
}

}  // namespace

// Complete payslips worked out by hand: every result field of every case.
TEST(BulletinsCalculesALaMain, ChaqueChampDeChaqueCas) {
  const auto cas = lire_tsv(test::chemins::donnees_test() + "/payroll/cas_bulletins.tsv");
  // Without this, a table with no cases would run the loop zero times and pass.
  ASSERT_FALSE(cas.empty());
  for (const auto& l : cas) {
    const std::string nom = l.cellules.at("cas");
    const PayrollResult r = calculate_payroll_line(entree_depuis(l));
    for (const auto& [colonne, valeur] : l.cellules) {
      // An expected cell left empty is not compared.
      if (!colonne.starts_with("=") || valeur.empty()) continue;
      const std::string champ = colonne.substr(1);
      // A bool, so it has no place in the table of double members and must be handled before the
      // lookup.
      if (champ == "retenues_depassent_plafond") {
        EXPECT_EQ(r.retenues_depassent_plafond, valeur == "1") << nom << " : " << champ;
        continue;
      }
      const auto it = RESULTATS_REELS.find(champ);
      // ASSERT leaves the test here, before the end iterator could be dereferenced on the next
      // lines.
      ASSERT_NE(it, RESULTATS_REELS.end()) << "colonne de résultat inconnue : " << champ;
      // This one gets the few-ulp tolerance of EXPECT_DOUBLE_EQ. The other fields must match to
      // the last bit.
      if (champ == "taux_pression_its")
        EXPECT_DOUBLE_EQ(r.*(it->second), nombre(valeur)) << nom << " : " << champ;
      else
        EXPECT_EQ(r.*(it->second), nombre(valeur)) << nom << " (ligne " << l.numero << ") : " << champ;
    }
  }
}

// Calls the monthly tax function directly, without a payslip around it. All its numeric cells must
// be filled, as nombre rejects an empty one.
TEST(ItsMensuelCalculeALaMain, ChaqueCas) {
  const auto cas = lire_tsv(test::chemins::donnees_test() + "/payroll/cas_its_mensuel.tsv");
  ASSERT_FALSE(cas.empty());
  for (const auto& l : cas) {
    const auto& c = l.cellules;
    // Text other than "borne" selects the default scale, a misspelling included.
    const BaremeITS& bareme = c.at("bareme") == "borne" ? BAREME_BORNE : BAREME_DEFAUT;
    EXPECT_EQ(calcul_its_mensuel(nombre(c.at("salaire_brut_imposable")), nombre(c.at("taux_reduction_its")),
                                 bareme, nombre(c.at("ajustement_effectif_its"))),
              nombre(c.at("=its")))
        << c.at("cas");
  }
}

// Each month: a first pass, the regularisation against the tax withheld so far (earlier final
// its_net, their regularisations included, plus this month's first-pass tax), a final pass. Over
// the sequence the tax withheld is exactly the tax due on the year so far.
TEST(RegularisationItsSurTroisMois, RetientExactementLImpotDu) {
  const auto lignes = lire_tsv(test::chemins::donnees_test() + "/payroll/sequences_regularisation_its.tsv");
  std::map<std::string, std::vector<LigneTsv>> sequences;
  // Rows are appended in file order and not sorted by month, so a sequence must list its months
  // chronologically for the running totals to make sense.
  for (const auto& l : lignes) sequences[l.cellules.at("sequence")].push_back(l);
  ASSERT_FALSE(sequences.empty());

  for (const auto& [nom, mois] : sequences) {
    double cumul_base = 0, cumul_its = 0, taux_reduction = 0;
    int nb_mois = 0;
    for (const auto& l : mois) {
      const auto& c = l.cellules;
      const std::string ou = nom + " mois " + c.at("mois");
      PayrollInput pin = mois_complet(nombre(c.at("salaire_base_mensuel")));
      pin.eligible_transport = true;
      pin.prime_exceptionnelle = nombre(c.at("prime_exceptionnelle"));
      pin.heures_supplementaires = nombre(c.at("heures_supplementaires"));
      // The rate is also kept outside the loop, because the yearly check after it uses the rate of
      // the last month read.
      pin.taux_reduction_its = taux_reduction = nombre(c.at("taux_reduction_its"));

      const PayrollResult passe1 = calculate_payroll_line(pin);
      // Incremented before the call, so the current month is counted: the first month passes 1
      // with both earlier totals at zero.
      ++nb_mois;
      pin.regularisation_its =
          regularisation_its_ligne({.nb_mois = nb_mois,
                                    .cumul_base_imposable_anterieure = cumul_base,
                                    .cumul_its_net_anterieur = cumul_its,
                                    .salaire_brut_imposable_passe1 = passe1.salaire_brut_imposable,
                                    .its_passe1 = passe1.its_net,
                                    .taux_reduction_its = pin.taux_reduction_its,
                                    .brackets = BAREME_DEFAUT});
      // Same input as the first pass except for the regularisation.
      const PayrollResult final_ = calculate_payroll_line(pin);

      EXPECT_EQ(passe1.salaire_brut_imposable, nombre(c.at("=salaire_brut_imposable"))) << ou;
      EXPECT_EQ(passe1.its_net, nombre(c.at("=its_premiere_passe"))) << ou;
      EXPECT_EQ(pin.regularisation_its, nombre(c.at("=regularisation_its"))) << ou;
      EXPECT_EQ(final_.its_net, nombre(c.at("=its_net"))) << ou;
      // The regularisation must change the tax and not its base, otherwise the first pass would
      // have been computed on the wrong base.
      EXPECT_EQ(final_.salaire_brut_imposable, passe1.salaire_brut_imposable) << ou;

      // Added only after the regularisation has been worked out. Earlier, the current month would
      // count twice, once here and once through its first pass.
      cumul_base += final_.salaire_brut_imposable;
      cumul_its += final_.its_net;
    }
    const double du = impot_its_annuel_proportionne(cumul_base, nb_mois, taux_reduction, BAREME_DEFAUT);
    EXPECT_EQ(cumul_its, r0(du)) << nom;
  }
}
