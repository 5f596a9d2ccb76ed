// The payslip's measures, texts and pictograms, read back as numbers, strings and pixels.
#include "payroll/pdf_bulletin.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <regex>

#include "core/log.h"
#include "jours.h"
#include "outils_pdf.h"
#include "payroll/bulletins.h"

using namespace solvenar;
using namespace solvenar::pdf;
using namespace solvenar::pdf::bulletin;
using namespace solvenar::test;
using namespace std::chrono;

namespace pdf_bulletin_test {

// The table holds the outcome of each rule at each scale. Fonts shrink with the scale but stop at
// 5.5: 6.8 at 0.78 would be 5.304. Spacing stops at 0.8 and dimensions at 2. Paddings are rounded
// to whole numbers, a half going to the even side: 10 at 0.85 is 8.5, so 8, while 10 at 0.55 is
// 5.5, so 6.
TEST(MesuresBulletin, PaliersEtPlanchers) {
  struct Cas {
    double echelle, fs17, fs6_8, sp1, pad8, pad3, pad10, dim16, dim2, marge;
  };
  const Cas cas[] = {
      {1.0, 17, 6.8, 1, 8, 3, 10, 16, 2, 10},           {0.92, 15.64, 6.256, 0.92, 7, 3, 9, 14.72, 2, 9.2},
      {0.85, 14.45, 5.78, 0.85, 7, 3, 8, 13.6, 2, 8.5}, {0.78, 13.26, 5.5, 0.8, 6, 2, 8, 12.48, 2, 7.8},
      {0.7, 11.9, 5.5, 0.8, 6, 2, 7, 11.2, 2, 7.0},     {0.62, 10.54, 5.5, 0.8, 5, 2, 6, 9.92, 2, 6.2},
      {0.55, 9.35, 5.5, 0.8, 4, 2, 6, 8.8, 2, 5.5},
  };
  // The rows are matched with PALIERS_ECHELLE by position, so the count must agree before the loop
  // indexes both.
  ASSERT_EQ(std::size(cas), PALIERS_ECHELLE.size());
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    const auto& c = cas[i];
    SCOPED_TRACE(c.echelle);
    EXPECT_EQ(PALIERS_ECHELLE[i], c.echelle);
    auto m = mesures(c.echelle);
    EXPECT_NEAR(m.fs(17), c.fs17, 1e-9);
    EXPECT_NEAR(m.fs(6.8), c.fs6_8, 1e-9);
    EXPECT_NEAR(m.sp(1), c.sp1, 1e-9);
    EXPECT_EQ(m.pad(8), c.pad8);
    EXPECT_EQ(m.pad(3), c.pad3);
    EXPECT_EQ(m.pad(10), c.pad10) << "a half goes to the even neighbour";
    EXPECT_NEAR(m.dim(16), c.dim16, 1e-9);
    EXPECT_NEAR(m.dim(2), c.dim2, 1e-9);
    EXPECT_NEAR(marge_mm(c.echelle), c.marge, 1e-9);
  }
}

TEST(TextesBulletin, SousTitreTitreHeuresSexe) {
  // The month comes from the end date of the period. The article elides before a vowel, as in
  // April, August and October, and stays "DE" before the others.
  const std::pair<Date, const char*> sous_titres[] = {
      {2026y / April / 30, "MOIS D'AVRIL 2026"},       {2026y / August / 31, "MOIS D'AOÛT 2026"},
      {2026y / October / 31, "MOIS D'OCTOBRE 2026"},   {2026y / June / 30, "MOIS DE JUIN 2026"},
      {2026y / February / 28, "MOIS DE FÉVRIER 2026"}, {2026y / December / 31, "MOIS DE DÉCEMBRE 2026"},
  };
  for (const auto& [fin, attendu] : sous_titres) EXPECT_EQ(sous_titre(fin), attendu);

  EXPECT_EQ(titre_metadonnees("Awa Traoré", 2026y / August / 31), "Bulletin de paie - Awa Traoré - 08-2026");

  struct Heures {
    double jours;
    Date debut, fin;
    const char* attendu;
  };
  // The hours are the full monthly figure times days worked over calendar days of the period. So
  // 30 of 30 and 31 of 31 both give 173.33, and 15 of 30 gives half of it.
  const Heures heures[] = {
      {30, 2026y / June / 1, 2026y / June / 30, "173.33 h"},
      {15, 2026y / June / 1, 2026y / June / 30, "86.67 h"},
      {31, 2026y / August / 1, 2026y / August / 31, "173.33 h"},
      {0, 2026y / June / 1, 2026y / June / 30, "0.00 h"},
      {10, 2026y / June / 30, 2026y / June / 1, "0.00 h"},  // no calendar day: no hours, no division
  };
  for (const auto& h : heures) {
    PayrollPeriod p;
    p.date_debut = h.debut;
    p.date_fin = h.fin;
    PayrollLine l;
    l.jours_travailles = h.jours;
    EXPECT_EQ(texte_heures(chiffres_bulletin(p, l, {}).heures_travaillees), h.attendu);
  }

  // Separators, reserved characters and control characters become an underscore, one for a whole
  // run: the six characters between c and d give a single one. Dots, spaces and accented letters
  // stay.
  const std::pair<std::string, const char*> noms[] = {
      {"A7", "Bulletin_A7_08-2026.pdf"},
      {"../../etc/x", "Bulletin_.._.._etc_x_08-2026.pdf"},
      {"a\\b:c*?\"<>|d", "Bulletin_a_b_c_d_08-2026.pdf"},
      {"x\r\ny\x7fz", "Bulletin_x_y_z_08-2026.pdf"},
      {"Éé 12", "Bulletin_Éé 12_08-2026.pdf"},
  };
  for (const auto& [matricule, attendu] : noms)
    EXPECT_EQ(nom_fichier(matricule, 2026y / August / 31), attendu);

  // The match is exact and case counts: other values print a dash instead of a guess.
  EXPECT_EQ(libelle_sexe("F"), "Femme");
  EXPECT_EQ(libelle_sexe("M"), "Homme");
  EXPECT_EQ(libelle_sexe(""), "-");
  EXPECT_EQ(libelle_sexe("f"), "-");
}

TEST(TextesBulletin, Conversions) {
  // The mode decides how the rate applies. EUR multiplies: 300 000 x 0.0015245 = 457.35, shown as
  // 457. USD divides: 250 000 / 600 = 416.67, shown as 417. A zero rate in division is left out
  // together with its separator. The currency code is escaped because the result is markup with
  // bold tags.
  const Conversion eur{"EUR", 0.0015245, "multiplication"};
  const Conversion usd{"USD", 600, "division"};
  const Conversion nulle{"GBP", 0, "division"};
  const Conversion balise{"A<B", 2, "multiplication"};
  struct Cas {
    std::vector<Conversion> conversions;
    std::string attendu;
  };
  const Cas cas[] = {
      {{eur}, "<b>EUR</b> — Salaire brut : 457 EUR · Net à payer : 381 EUR"},
      {{eur, usd},
       "<b>EUR</b> — Salaire brut : 457 EUR · Net à payer : 381 EUR \u00a0\u00a0|\u00a0\u00a0 "
       "<b>USD</b> — Salaire brut : 500 USD · Net à payer : 417 USD"},
      {{nulle, usd}, "<b>USD</b> — Salaire brut : 500 USD · Net à payer : 417 USD"},
      {{balise}, "<b>A&lt;B</b> — Salaire brut : 600 000 A&lt;B · Net à payer : 500 000 A&lt;B"},
      {{}, ""},
  };
  for (const auto& c : cas) EXPECT_EQ(texte_conversions(300000, 250000, c.conversions), c.attendu);
}

// Every pictogram on one page, read back in grey at 72 dpi (a pixel is a point).
TEST(PictogrammesBulletin, FormesEtInitiales) {
  // D is the diameter of a disc in points, and X, Y the page's top left corner inside 15 mm
  // margins. The sample positions below are all counted from these.
  constexpr double D = 72, X = 15 * PT_PAR_MM, Y = 15 * PT_PAR_MM;
  Document d;
  Tableau t;
  t.largeurs_mm = std::vector<double>(6, 30);
  // With no cell margins each drawing starts exactly at the corner of its 30 mm cell. Any padding
  // would shift the sampled pixels.
  t.marge_gauche_pt = t.marge_droite_pt = 0;
  t.marge_haut_pt = t.marge_bas_pt = 0;
  auto cell = [](Dessin ds) {
    Cellule c;
    c.contenu = std::move(ds);
    return c;
  };
  // The last two cells try the initials: leading spaces are passed over and é is raised to É,
  // while an empty name gives a question mark. Both are looked for in the page's text at the end.
  t.lignes.push_back({{cell(icone_pieces(NOIR, D)), cell(icone_recu(NOIR, D)),
                       cell(icone_main_pieces(NOIR, D)), cell(icone_batiment(NOIR, D)),
                       cell(avatar_initiales("  élodie Diarra", D)), cell(avatar_initiales("", D))}});
  d.ajouter(std::move(t));
  // Shares of 1 and 3 make the black part a quarter of the ring, drawn from the top to the right.
  // The second donut has no shares, so a total of zero must not break the drawing.
  d.ajouter(donut({{1, NOIR}, {3, GRIS}}, D));
  d.ajouter(donut({}, D));
  PdfLu lu(rendre(d));
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_bulletin_pictogrammes"));
  auto g = lu.gris();
  ASSERT_GT(g.largeur, 0);
  double pas = 30 * PT_PAR_MM, x0 = X;  // 180 mm of cells fill the width
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    double cx = x0 + i * pas + D / 2, cy = Y + D / 2;
    // A point 0.45 D left of the centre is just inside the disc, whose radius is 0.5 D. The corner
    // sample two points in, on the next line, lies beyond that radius.
    EXPECT_LT(g.at(cx - 0.45 * D, cy), 100) << "the disc";
    EXPECT_GT(g.at(x0 + i * pas + 2, Y + 2), 240) << "outside the disc";
  }
  EXPECT_GT(g.at(X + 1 * pas + D / 2, Y + D / 2 - 0.25 * D), 200) << "receipt: paper between its lines";
  // The sample follows the drawing's proportions: from the building's left edge at 0.23 D, in by
  // 0.16 of its 0.46 D width; from its base at 0.3 D, up by 0.09 of its 0.6 D height; then 3
  // points further into the window. Changing those proportions moves the window away from this
  // pixel.
  EXPECT_LT(
      g.at(X + 3 * pas + D / 2 - 0.23 * D + 0.16 * 0.46 * D + 3, Y + D / 2 + 0.3 * D - 0.09 * 0.6 * D - 3),
      100)
      << "building: lowest left window in the disc colour";
  EXPECT_GT(g.at(X + 3 * pas + D / 2, Y + D / 2), 200) << "building: wall between the windows";
  // The first donut starts right under the row of discs, and the second one D lower.
  double yd = Y + D;
  EXPECT_LT(g.at(X + D / 2 + 15, yd + 10), 60) << "first quarter black";
  EXPECT_NEAR(g.at(X + D / 2 - 15, yd + 10), 128, 30) << "the rest grey";
  EXPECT_GT(g.at(X + D / 2 + 3, yd + D / 2 + 3), 240) << "white centre";
  EXPECT_GT(g.at(X + D / 2 - 25, yd + D + 10), 240) << "nothing to show: a white ring";
  auto texte = lu.texte();
  EXPECT_NE(texte.find("É"), std::string::npos) << texte;
  EXPECT_NE(texte.find("?"), std::string::npos) << texte;
}

// ---------------------------------------------------------------- the whole payslip

// The payslip's inputs with the settings the payroll service works their figures out from.
struct Saisie : EntreesBulletin {
  // These two settings are not part of what the builder receives: construire() turns them into the
  // payslip's figures first.
  std::optional<Montants> rates;
  std::optional<std::map<std::string, bool, std::less<>>> statuts_deductibilite_its;
};

// An ordinary month of an employee with a family, figures as the pay-line recompute leaves them.
Saisie ordinaire() {
  // The figures agree with each other, and the tests rely on it. Earnings: 300 000 + 21 000 + 15
  // 000 + 6 000 = 342 000 gross. Less 12 312 + 10 465 + 23 560 this leaves 295 663 net, and less
  // the 20 000 advance, 275 663 to pay. Change one amount and its totals must follow.
  Saisie e;
  e.organisation_nom = "Ets Kanté & Fils";
  e.periode.date_debut = j(2026, 8, 1);
  e.periode.date_fin = j(2026, 8, 31);
  e.periode.date_paiement = j(2026, 8, 28);
  e.periode.statut = "brouillon";
  auto& emp = e.employee;
  emp.matricule = "0042";
  emp.prenom_nom = "Awa Traoré";
  emp.fonction = "Comptable";
  emp.departement = "Finances";
  emp.centre_cout = "Siège";
  emp.date_embauche = j(2019, 3, 1);
  emp.sexe = "F";
  emp.situation_matrimoniale = "Marié(e)";
  emp.nombre_enfants_a_charge = 2;
  emp.categorie = "B2";
  emp.echelon = "3";
  emp.numero_inps = "INPS-77";
  emp.nom_banque = "BDM";
  emp.numero_compte_bancaire = "ML0001";
  emp.adresse = "Hamdallaye, Bamako";
  auto& l = e.ligne;
  l.jours_travailles = 31;
  l.anciennete_annees = 7.3;
  l.taux_reduction_its = 0.125;
  l.taux_pression_its = 0.0734;
  l.sal_base_maj = 300000;
  l.prime_anciennete = 21000;
  l.indemnite_transport = 15000;
  l.indemnite_caisse = 0;
  l.allocation_charge_famille = 6000;
  l.prime_exceptionnelle = 0;
  l.brut_periode = 342000;
  l.base_inps_amo = 342000;
  l.salaire_brut_imposable = 321000;
  l.base_tl_cfe = 342000;
  l.inps_salarial = 12312;
  l.amo_salarial = 10465;
  l.its_net = 23560;
  l.salaire_net = 295663;
  l.avance_deduite = 20000;
  l.net_a_payer = 275663;
  // The four employer charges add up to 90 630, and with the gross of 342 000 to the monthly cost
  // of 432 630.
  l.inps_patronal = 56430;
  l.amo_patronal = 18810;
  l.taxe_logement = 3420;
  l.cfe = 11970;
  l.cout_mensuel_total = 432630;
  l.cout_cumul_annuel = 3461040;
  l.jours_conges_acquis = 2.5;
  l.jours_conges_pris = 1;
  l.solde_conges_apres = 18.5;
  e.cumuls_annuels = Montants{{"brut", 2736000}, {"its", 188480}, {"net", 2205304}};
  // The balance of 18.5 days is far below the alert threshold of 50, so an ordinary payslip shows
  // no leave warning. Other tests move the balance to 50, 50.5 and 51.
  e.rates = Montants{{"seuil_alerte_conges_jours", 50},
                     {"plafond_legal_conges_jours", 52},
                     {"plafond_exceptionnel_conges_jours", 60}};
  e.organisation = Organisation{};
  e.organisation->nif = "NIF-0815";
  // The flag says exempt while the payslip's column says taxable, so the printed word is the
  // reverse: true prints "Non" and false prints "Oui".
  e.statuts_deductibilite_its = std::map<std::string, bool, std::less<>>{{"allocation_charge_famille", true},
                                                                         {"prime_exceptionnelle", false}};
  return e;
}

// The built payslip and the scale it was built at (the attempts counted).
struct Bulletin {
  std::string pdf;
  // Kept beside the file because the page margins depend on it: verifier_page() needs it to know
  // where words may stand.
  double echelle = 0;
};
// Works out the figures, lets the builder choose a scale, then checks that choice. The scale must
// be one of the known steps, and unless it is the first, the next larger step must overflow one
// page. Tests calling this therefore also prove that the page was not shrunk for nothing.
Bulletin construire(const Saisie& saisie) {
  // The copy keeps only the base part of Saisie. The rates and exemption flags stay behind and can
  // reach the page only through chiffres, which must be filled before the build.
  EntreesBulletin e = saisie;
  e.chiffres =
      chiffres_bulletin(saisie.periode, saisie.ligne, {saisie.rates, saisie.statuts_deductibilite_its});
  auto r = construire_aux_paliers(e);
  // Pages are counted from the layout: the step above the one kept must really make a longer file.
  auto it = std::find(PALIERS_ECHELLE.begin(), PALIERS_ECHELLE.end(), r.echelle);
  EXPECT_NE(it, PALIERS_ECHELLE.end());
  // The first step has nothing above it to compare with, and an unknown scale has no neighbour,
  // hence both guards before std::prev.
  if (it != PALIERS_ECHELLE.begin() && it != PALIERS_ECHELLE.end()) {
    EXPECT_GT(compter_pages(_construire(*std::prev(it), e)), 1) << "kept " << r.echelle;
  }
  return {r.pdf, r.echelle};
}

// A word's box in points, with y growing downwards from the top of the page: y0 is the upper edge
// and y1 the lower one.
struct Mot {
  double x0, y0, x1, y1;
  std::string texte;
};
// Runs pdftotext on the file at chemin, so the file must exist until this returns. Each match of
// the pattern is one word with its box. The text keeps the tool's HTML escapes, so an ampersand
// comes back as an entity.
std::vector<Mot> mots(const PdfLu& lu, const std::string& chemin) {
  auto sortie = executer("pdftotext -bbox '" + chemin + "' -").texte;
  std::vector<Mot> r;
  static const std::regex motif(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(sortie.begin(), sortie.end(), motif), fin; it != fin; ++it) {
    r.push_back(
        {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
  }
  (void)lu;
  return r;
}

// One page, its title, fonts embedded, words inside the margins of the scale used and none over
// another; the page kept as a picture among the build's artefacts.
void verifier_page(const Bulletin& b, const std::string& nom, const std::string& titre,
                   int pages_attendues = 1) {
  // The name given here also names the rendered picture and the temporary file below, so each call
  // needs its own.
  PdfLu lu(b.pdf, nom);
  EXPECT_TRUE(lu.rendu_sans_erreur("bulletin_" + nom));
  EXPECT_EQ(lu.pages(), pages_attendues);
  EXPECT_EQ(lu.titre(), titre);
  auto polices = lu.polices();
  EXPECT_NE(polices.find("LiberationSans"), std::string::npos) << polices;
  std::istringstream lignes(polices);
  std::string ligne;
  int n = 0;
  // The listing also has header lines, so only rows naming one of the two expected font families
  // are examined. The count checked after the loop ensures that at least one row was.
  while (std::getline(lignes, ligne)) {
    if (ligne.find("LiberationSans") == std::string::npos && ligne.find("DejaVuSans") == std::string::npos)
      continue;
    ++n;
    EXPECT_NE(ligne.find(" yes "), std::string::npos) << "not embedded: " << ligne;
  }
  EXPECT_GT(n, 0);
  // The file of the tools: written next to the PNG by PdfLu.
  auto dossier = std::filesystem::temp_directory_path() / ("bbox-" + nom + ".pdf");
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before pdftotext opens it.
  std::ofstream(dossier, std::ios::binary) << b.pdf;
  auto liste = mots(lu, dossier.string());
  std::filesystem::remove(dossier);
  // The loops below would pass on an empty list without checking anything. A fatal assertion stops
  // here instead.
  ASSERT_GT(liste.size(), 100u);
  // The margin shrinks with the scale: 10 mm at 1.0 but 5.5 mm at 0.55. The checks allow half a
  // point of tolerance around it on an A4 page.
  const double marge = marge_mm(b.echelle) * PT_PAR_MM, largeur = 210 * PT_PAR_MM, hauteur = 297 * PT_PAR_MM;
  for (const auto& m : liste) {
    // Boxes are relative to their own page but come in one list. With several pages, words from
    // different sheets would seem to collide, so the layout checks apply to single pages only.
    if (pages_attendues > 1) break;
    EXPECT_GE(m.x0, marge - 0.5) << m.texte;
    EXPECT_LE(m.x1, largeur - marge + 0.5) << m.texte;
    EXPECT_GE(m.y0, marge - 0.5) << m.texte;
    EXPECT_LE(m.y1, hauteur - marge + 0.5) << m.texte;
  }
  for (std::size_t i = 0; i < liste.size() && pages_attendues == 1; ++i) {
    for (std::size_t j = i + 1; j < liste.size(); ++j) {
      const auto &a = liste[i], &c = liste[j];
      // The width and height of the area shared by the two boxes, negative when they are apart.
      // Both must exceed their tolerance to count as an overlap, since the boxes of neighbouring
      // lines may touch slightly.
      double dx = std::min(a.x1, c.x1) - std::max(a.x0, c.x0),
             dy = std::min(a.y1, c.y1) - std::max(a.y0, c.y0);
      EXPECT_FALSE(dx > 0.5 && dy > 1.0) << "'" << a.texte << "' over '" << c.texte << "'";
    }
  }
}

bool contient(const std::string& t, const std::string& m) {
  return t.find(m) != std::string::npos;
}

// The text comes flattened, so a table row reads as its label, its column word and its amount with
// single spaces between. The expected strings of the page tests rely on that form.
std::string texte_de(const Bulletin& b) {
  PdfLu lu(b.pdf);
  return lu.texte_aplati();
}

// The layer's stacked cells: blocks one under the other in the cell's width, a table wider than
// the cell brought to it, the cell's own margins.
TEST(PileDeCellule, BlocsEmpilesDansLaLargeur) {
  Document d;
  d.marges(15);
  Tableau large;
  // 100 mm in a cell of 60 mm: the inner table has to be narrowed, otherwise its text could run
  // into the neighbouring cell.
  large.largeurs_mm = {100};
  large.lignes.push_back({{cellule("LARGE", style_cellule(9))}});
  auto pile = cellule_pile({Paragraphe{"HAUT", style_cellule(9)}, Espace{5}, large});
  pile.marges.gauche_pt = 20;
  Tableau t;
  t.largeurs_mm = {60, 60};
  t.lignes.push_back({{pile, cellule("VOISIN", style_cellule(9))}});
  d.ajouter(std::move(t));
  // The process id keeps test programs running at the same time from writing to the same file.
  auto chemin = std::filesystem::temp_directory_path() / ("pile-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(chemin, std::ios::binary) << rendre(d);
  PdfLu lu(rendre(d));
  auto liste = mots(lu, chemin.string());
  std::filesystem::remove(chemin);
  std::map<std::string, Mot> par_texte;
  for (const auto& m : liste) par_texte[m.texte] = m;
  // Exactly three entries shows that each label came out as one unbroken word. Without this, the
  // map lookups below would create zero boxes for missing words.
  ASSERT_EQ(par_texte.size(), 3u);
  // Two columns of 60 mm on a 210 mm page leave (210 - 120) / 2 = 45 mm on each side, so the cells
  // meet at 105 mm.
  const double bord_gauche = 45 * PT_PAR_MM, milieu = 105 * PT_PAR_MM;  // the table centred on the page
  EXPECT_NEAR(par_texte["HAUT"].x0, bord_gauche + 20, 1.0) << "the cell's own left margin";
  EXPECT_GE(par_texte["LARGE"].y0, par_texte["HAUT"].y1 + 5 * PT_PAR_MM - 1) << "below, after the space";
  EXPECT_GE(par_texte["LARGE"].x0, bord_gauche + 20 - 0.5);
  EXPECT_LT(par_texte["LARGE"].x1, milieu) << "the wide table kept inside its cell";
  EXPECT_GT(par_texte["VOISIN"].x0, milieu);
}

TEST(PageBulletin, Ordinaire) {
  auto e = ordinaire();
  auto b = construire(e);
  verifier_page(b, "ordinaire", "Bulletin de paie - Awa Traoré - 08-2026");
  auto t = texte_de(b);
  // Some of these are derived by the page: 66 337 is the three employee deductions of 46 337 plus
  // the 20 000 advance, and 90 630 is the sum of the employer charges. Rates print as percentages
  // with one decimal, so 0.0734 gives 7.3%.
  for (const char* attendu : {"BULLETIN DE PAIE",
                              "MOIS D'AOÛT 2026",
                              "PÉRIODE DU 01/08/2026 AU 31/08/2026",
                              "PROVISOIRE",
                              "AWA TRAORÉ",
                              "COMPTABLE",
                              "Matricule : 0042",
                              "N° INPS : INPS-77",
                              "N° AMO : -",
                              "Marié(e) (2 enfant(s))",
                              "12.5%",
                              "B2 / 3",
                              "7.3 an(s)",
                              "173.33 h",
                              "Femme",
                              "275 663 FCFA",
                              "Payé le 28/08/2026",
                              "par VIREMENT BANCAIRE",
                              "Compte : ML0001 (BDM)",
                              "342 000 FCFA",
                              "66 337 FCFA",
                              "432 630 FCFA",
                              "ITS avant régularisation (7.3%)",
                              "CUMULS ANNUELS 2026",
                              "2 736 000",
                              "3 461 040",
                              "NIF employeur : NIF-0815",
                              "Généré avec Solvenar",
                              "TOTAL CHARGES",
                              "90 630",
                              "Ets Kanté & Fils",
                              "✓",
                              "DOCUMENT ÉLECTRONIQUE"}) {
    EXPECT_TRUE(contient(t, attendu)) << attendu << "\n" << t;
  }
  // Eight earnings rows: no optional row of a month without them.
  for (const char* absent :
       {"Augmentation performance", "Indemnité congé maladie", "Sursalaire", "Indemnité spéciale",
        "Indemnité de solidarité", "Indemnité de responsabilité", "Paie clôturée", "SOLDE DE TOUT COMPTE",
        "Quotité cessible", "Avantage en nature", "Solde de congés au-delà", "Régularisation ITS annuelle",
        "Avance ponctuelle", "*"}) {
    // The lone asterisk in the list must be absent from the whole page: it marks the children
    // note, which shows up only for a dependent child with a disability.
    EXPECT_FALSE(contient(t, absent)) << absent;
  }
  EXPECT_TRUE(contient(t, "Allocation charge de famille Non 6 000")) << t;
  // The bonus is zero in this month and its row is still printed: it is one of the fixed rows,
  // unlike the optional ones tested as absent above.
  EXPECT_TRUE(contient(t, "Prime exceptionnelle / heures sup. Oui 0")) << t;
}

TEST(PageBulletin, ClotureDevisesEtTextesSaisis) {
  auto e = ordinaire();
  e.periode.statut = "cloture";
  // The closing date shown is the day of this stamp, not the end of the period: with four digits
  // for the year in the header and two in the closing mark.
  e.periode.valide_validateur_le = sys_days(j(2026, 9, 5)) + hours(10);
  e.devise_symbole = "€";
  // Applied to the gross of 342 000 and the net to pay of 275 663: in EUR 521.4 and 420.2, shown
  // as 521 and 420; in USD 570 and 459.4, shown as 570 and 459.
  e.conversions = {{"EUR", 0.0015245, "multiplication"}, {"USD", 600, "division"}};
  // The "<" must be escaped in the page's markup, yet appear plainly in both the page text and the
  // document title. The length tries the wrapping of the name.
  e.employee.prenom_nom = "Élodie A<B Coulibaly-Dembélé de la Fontaine Sangaré";
  e.employee.fonction = "Responsable administrative & financière adjointe";
  e.employee.enfant_handicape_a_charge = 1;
  e.organisation->nif.reset();
  auto b = construire(e);
  verifier_page(b, "cloture_eur",
                "Bulletin de paie - Élodie A<B Coulibaly-Dembélé de la Fontaine Sangaré - 08-2026");
  auto t = texte_de(b);
  for (const char* attendu : {"CLÔTURÉ LE 05/09/2026", "Paie clôturée le 05/09/26", "275 663 €", "ÉLODIE A<B",
                              "EUR — Salaire brut : 521 EUR · Net à payer : 420 EUR",
                              "USD — Salaire brut : 570 USD · Net à payer : 459 USD", "(2 enfant(s)*)",
                              "* Nombre d'enfants incluant"}) {
    EXPECT_TRUE(contient(t, attendu)) << attendu << "\n" << t;
  }
  EXPECT_FALSE(contient(t, "PROVISOIRE"));
  EXPECT_FALSE(contient(t, "NIF employeur"));
  EXPECT_FALSE(contient(t, "FCFA"));

  // A closed period without its close stamp is still provisional.
  e.periode.valide_validateur_le.reset();
  auto t2 = texte_de(construire(e));
  EXPECT_TRUE(contient(t2, "PROVISOIRE"));
  EXPECT_FALSE(contient(t2, "Paie clôturée"));
}

// Adds optional rows until the page no longer fits at full size, then enough lines to overflow
// even the smallest step.
TEST(PageBulletin, FinDeContratLongueDescendLesPaliers) {
  auto e = ordinaire();
  auto& l = e.ligne;
  l.est_solde_tout_compte = true;
  l.motif_fin_contrat = "Licenciement";
  l.indemnite_licenciement = 450000;
  l.indemnite_conge_non_pris = 100000;
  l.salaire_compensatoire_preavis = 300000;
  l.indemnite_maladie = 5000;
  l.augmentation_performance_cumul = 7000;
  l.avantage_nature = 25000;
  // The warning follows this flag as given. The deductions of this payslip, 66 337 in all, do not
  // exceed the 98 000 set below, so the page evidently does not decide it again from the amounts.
  l.retenues_depassent_plafond = true;
  l.plafond_retenues_saisissables = 98000;
  // One day above the alert threshold of 50 and still under the legal ceiling of 52; the message
  // quotes both, along with the exceptional ceiling of 60.
  l.solde_conges_apres = 51;
  e.ind_speciale_1982 = 1500;
  e.ind_solidarite_1991 = 2500;
  e.employee.indemnite_responsabilite = 10000;
  for (int i = 1; i <= 12; ++i) {
    e.lignes_libres.push_back({fmt::format("Prime libre numéro {}", i), 1000.0 * i, i % 2 == 0, i % 3 == 0});
  }
  auto b = construire(e);
  EXPECT_LT(b.echelle, 1.0);
  verifier_page(b, "fin_contrat", "Bulletin de paie - Awa Traoré - 08-2026");
  auto t = texte_de(b);
  for (const char* attendu :
       {"SOLDE DE TOUT COMPTE — Motif : Licenciement", "Indemnité de licenciement Non 450 000",
        "Indemnité congé non pris Oui 100 000", "Salaire compensatoire préavis Oui 300 000",
        "Prime libre numéro 2 (brut contractuel) Non 2 000", "Prime libre numéro 3 Oui 3 000",
        "Indemnité spéciale 1982 Non 1 500", "Indemnité de solidarité 1991 Non 2 500",
        "Indemnité de responsabilité Non 10 000", "Quotité cessible dépassée", "plafond légal de 98 000 FCFA",
        "Avantage en nature", "25 000 FCFA", "Solde de congés au-delà du seuil d'alerte de 50 jours",
        "supérieur à 52 jours", "jusqu'à 60 jours", "⚠"}) {
    EXPECT_TRUE(contient(t, attendu)) << attendu << "\n" << t;
  }

  // Far more lines than any step can hold: the smallest step's attempt all the same.
  for (int i = 13; i <= 150; ++i) e.lignes_libres.push_back({fmt::format("Ligne {}", i), 10.0, false, false});
  // With 150 free lines no step gives a single page. The last step is then kept with its several
  // pages, and no error is raised.
  auto long_ = construire(e);
  EXPECT_EQ(long_.echelle, 0.55);
  PdfLu lu(long_.pdf);
  EXPECT_GT(lu.pages(), 1);
  EXPECT_TRUE(lu.rendu_sans_erreur("bulletin_trop_long"));
}

TEST(PageBulletin, RegularisationNegativeEtPreavisNonObserve) {
  auto e = ordinaire();
  e.ligne.est_solde_tout_compte = true;
  e.ligne.regularisation_its = -12000;
  // The net tax already includes the adjustment: 23 560 - 12 000 = 11 560. The page works back to
  // the amount before it by subtracting the adjustment, here 11 560 + 12 000.
  e.ligne.its_net = 11560;
  // A negative notice amount is owed by the employee. The sign changes the label to a deduction
  // and the amount prints without its minus; the two labels never appear together.
  e.ligne.salaire_compensatoire_preavis = -150000;
  e.ligne.avance_ponctuelle = 5000;
  auto b = construire(e);
  verifier_page(b, "regularisation_preavis", "Bulletin de paie - Awa Traoré - 08-2026");
  auto t = texte_de(b);
  for (const char* attendu :
       {"Régularisation ITS annuelle (Art.29) — Trop-perçu -12 000", "ITS avant régularisation (7.3%) 23 560",
        "ITS net (après régularisation) 11 560", "Déduction préavis non observé 150 000",
        "Avance ponctuelle du mois 5 000",
        // 12 312 + 10 465 + 11 560 + 20 000 + 5 000: the notice is not a deduction here.
        "TOTAL RETENUES 59 337", "Motif : -"}) {
    EXPECT_TRUE(contient(t, attendu)) << attendu << "\n" << t;
  }
  EXPECT_FALSE(contient(t, "Salaire compensatoire préavis"));

  // A positive adjustment is a further amount due, so the label turns from overpayment to
  // complement. Nothing else is changed, and only that row is checked.
  e.ligne.regularisation_its = 4000;
  EXPECT_TRUE(contient(texte_de(construire(e)), "Régularisation ITS annuelle (Art.29) — Complément 4 000"));
}

TEST(PageBulletin, ExonerationsSeuilsEtTuiles) {
  auto e = ordinaire();
  // Pay items missing: the family allowance exempt, the bonus subject.
  e.statuts_deductibilite_its = std::map<std::string, bool, std::less<>>{};
  // The settings stay absent for the rest of this test. The alert further down still quotes 50
  // days, so that is the threshold used when none is given.
  e.rates.reset();
  e.ligne.solde_conges_apres = 50;
  e.ligne.jours_conges_acquis = 0;
  // The tax and net totals are missing from this map, and the payslip must still build without
  // them.
  e.cumuls_annuels = Montants{{"brut", 100}};
  auto t = texte_de(construire(e));
  EXPECT_TRUE(contient(t, "Allocation charge de famille Non")) << t;
  EXPECT_TRUE(contient(t, "Prime exceptionnelle / heures sup. Oui")) << t;
  EXPECT_FALSE(contient(t, "seuil d'alerte")) << "a balance at the threshold gives no alert";
  EXPECT_TRUE(contient(t, "0.0 1.0 50.0 jours jour jours")) << "a tile of exactly one day: jour";

  // The reverse of the defaults just checked, so the printed words must swap: this shows that the
  // configured flags win over the fallback.
  e.statuts_deductibilite_its = std::map<std::string, bool, std::less<>>{{"allocation_charge_famille", false},
                                                                         {"prime_exceptionnelle", true}};
  // Half a day above the threshold is enough, while exactly 50 gave nothing: the comparison is
  // strict.
  e.ligne.solde_conges_apres = 50.5;
  // Without totals the whole block disappears, title included, instead of showing zeros.
  e.cumuls_annuels.reset();
  auto t2 = texte_de(construire(e));
  EXPECT_TRUE(contient(t2, "Allocation charge de famille Oui")) << t2;
  EXPECT_TRUE(contient(t2, "Prime exceptionnelle / heures sup. Non")) << t2;
  EXPECT_TRUE(contient(t2, "seuil d'alerte de 50 jours")) << t2;
  EXPECT_FALSE(contient(t2, "CUMULS ANNUELS"));
}

// A small JPEG picture, as a camera would give.
std::string jpeg_minuscule() {
  // 64 x 64 pixels of three bytes each, all the same mid grey.
  std::string pixels(64 * 64 * 3, '\x80');
  std::string r;
  // The encoder hands over its output in several pieces, so the callback appends. It captures
  // nothing because the library takes a plain function pointer; the target string travels through
  // the context argument. A failed encoding could leave the result empty, which the caller asserts
  // against.
  stbi_write_jpg_to_func(
      [](void* c, void* data, int n) {
        static_cast<std::string*>(c)->append(static_cast<const char*>(data), n);
      },
      &r, 64, 64, 3, pixels.data(), 90);
  return r;
}

TEST(PageBulletin, PhotosEtLogo) {
  auto e = ordinaire();
  // Without photo: the navy disc with the initial.
  auto sans = construire(e);
  verifier_page(sans, "sans_photo", "Bulletin de paie - Awa Traoré - 08-2026");
  EXPECT_TRUE(contient(texte_de(sans), "A ")) << "the initial on the avatar";

  // An unreadable photo: a warning, and the payslip all the same.
  auto journal_capte = std::make_shared<std::ostringstream>();
  // The sink writes into the captured stream for as long as it is attached to the shared logger.
  // It is popped right after the build, and this relies on no other sink being added in between.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*journal_capte);
  auto logger = journal::logger("velmarosine.pdf_bulletin");
  logger->sinks().push_back(sink);
  e.photo_bytes = std::string("pas une image");
  // logo_path takes either image bytes in a string, as here, or a file path, as further down. Both
  // forms must survive a picture that cannot be used.
  e.logo_path = std::string("pas un logo non plus");
  auto illisible = construire(e);
  logger->sinks().pop_back();
  EXPECT_EQ(PdfLu(illisible.pdf).pages(), 1);
  EXPECT_TRUE(contient(journal_capte->str(), "Photo/logo non affiche sur le bulletin (image illisible)"))
      << journal_capte->str();

  // A JPEG photo goes in as it is.
  auto jpeg = jpeg_minuscule();
  ASSERT_FALSE(jpeg.empty());
  e.photo_bytes = jpeg;
  e.logo_path = std::filesystem::path("/nonexistent/logo.png");
  auto avec = construire(e);
  PdfLu lu(avec.pdf);
  EXPECT_TRUE(lu.rendu_sans_erreur("bulletin_photo_jpeg"));
  // The listing names the encoding of each embedded picture. Finding "jpeg" shows that the photo
  // was not decoded and stored in another form.
  EXPECT_TRUE(contient(lu.images(), "jpeg")) << lu.images();
  EXPECT_TRUE(contient(lu.texte_aplati(), "E ")) << "no logo file: the lettered disc of the organisation";

  // Whether the logo decodes, told by the caller once for many payslips, is taken as told.
  EXPECT_TRUE(logo_decodable(jpeg));
  EXPECT_FALSE(logo_decodable(std::string("pas un logo")));
  EXPECT_FALSE(logo_decodable(std::string()));
  EXPECT_FALSE(logo_decodable(std::filesystem::path("/nonexistent/logo.png")));
  // With the photo gone, a "jpeg" in the listings below can come only from the logo.
  e.photo_bytes.reset();
  e.logo_path = jpeg;
  EXPECT_TRUE(contient(PdfLu(construire(e).pdf).images(), "jpeg"));
  // Unset, as in the build before, the builder finds out by itself whether the logo can be drawn.
  // Once set, the value is followed: the same valid bytes are drawn with true and left out with
  // false.
  e.logo_lisible = true;
  EXPECT_TRUE(contient(PdfLu(construire(e).pdf).images(), "jpeg"));
  e.logo_lisible = false;
  EXPECT_FALSE(contient(PdfLu(construire(e).pdf).images(), "jpeg")) << "said unreadable: not drawn";
}

}  // namespace pdf_bulletin_test
