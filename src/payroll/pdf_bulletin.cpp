/*
 * Lays out one payslip as a PDF from figures worked out beforehand. construire_aux_paliers loads
 * the images once and gives ajuster_une_page a callback that builds the whole page afresh at a
 * scale taken from PALIERS_ECHELLE. For that scale, document derives the measures, styles and
 * margins, then calls the section functions from top to bottom, which append their blocks to the
 * same Document. The sections share a read-only Page. Paragraph text is read as markup, so
 * employee and organisation data go through echapper on their way in.
 */
#include "payroll/pdf_bulletin.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include "core/commun/texte.h"
#include "core/log.h"
#include "core/stockage.h"

namespace solvenar::pdf::bulletin {

Mesures mesures(double echelle) {
  // The scale is what changes from one attempt to the next; the Planchers values stay the same.
  return Mesures{echelle, Planchers{5.5, 0.8, 1.0, 2.0}};
}

std::string sous_titre(Date fin) {
  // chrono months start at 1 and the MOIS_FR table at 0, hence the subtraction. Upper case comes
  // first because the vowel test below knows capitals alone.
  auto mois = majuscules(
      fmt::format("{} {}", MOIS_FR[static_cast<unsigned>(fin.month()) - 1], static_cast<int>(fin.year())));
  // The month's name leads the text, so its first letter decides the elision: "MOIS D'AVRIL" but
  // "MOIS DE MARS".
  bool voyelle = std::string_view("AEIOUY").find(mois.front()) != std::string_view::npos;
  return (voyelle ? "MOIS D'" : "MOIS DE ") + mois;
}

std::string titre_metadonnees(std::string_view prenom_nom, Date fin) {
  return fmt::format("Bulletin de paie - {} - {}", prenom_nom, mois_annee(fin));
}

std::string nom_fichier(std::string_view matricule, Date fin) {
  // The employee number is free text, so it is cleaned before it becomes part of a file name.
  return "Bulletin_" + nom_de_fichier_sans_reserves(matricule) + "_" + mois_annee(fin) + ".pdf";
}

std::string texte_heures(double heures) {
  return fmt::format("{:.2f} h", heures);
}

std::string libelle_sexe(std::string_view sexe) {
  // The match is exact: a lower-case "f" or an empty value prints "-".
  return sexe == "F" ? "Femme" : sexe == "M" ? "Homme" : "-";
}

std::optional<double> convertir(double montant, const Conversion& c) {
  // The rate can be quoted either way. At 600 with "division", 600 000 gives 1 000; with another
  // value of sens_taux the amount is multiplied, so a rate of 0.0015 gives 900.
  if (c.sens_taux == "division") {
    // An empty result tells texte_conversions to leave the currency out rather than print an
    // infinite amount.
    if (c.taux == 0.0) return std::nullopt;
    return montant / c.taux;
  }
  return montant * c.taux;
}

std::string texte_conversions(double brut, double net, const std::vector<Conversion>& conversions) {
  std::string r;
  for (const auto& c : conversions) {
    auto b = convertir(brut, c), n = convertir(net, c);
    // A currency that cannot be worked out is skipped whole. If none is left the text stays empty,
    // which bande_conversions takes as a reason to draw nothing.
    if (!b || !n) continue;
    auto code = echapper(c.code);
    // The separator depends on what has been written, not on the loop's position, so a skipped
    // first currency leaves no stray bar.
    if (!r.empty()) r += " \u00a0\u00a0|\u00a0\u00a0 ";
    // pdf::fmt is the project's amount formatter, distinct from the fmt library called on the same
    // line. The code is already escaped, as it lands inside bold markup.
    r += fmt::format("<b>{0}</b> — Salaire brut : {1} {0} · Net à payer : {2} {0}", code, pdf::fmt(*b),
                     pdf::fmt(*n));
  }
  return r;
}

namespace {

Date jour_de(Horodatage h) {
  // No time zone is applied: the day is the one the time stamp itself falls on.
  return Date{std::chrono::floor<std::chrono::days>(h)};
}

std::string hex(const Couleur& c) {
  // Channels are fractions from 0 to 1: 0.5 gives 127.5, rounded to 128 and written 80. The
  // two-digit padding keeps the colour at six digits.
  auto canal = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
  return fmt::format("#{:02x}{:02x}{:02x}", canal(c.r), canal(c.g), canal(c.b));
}

double mm_de(double points) {
  return points / PT_PAR_MM;
}

// The payslip's text styles at one scale.
struct Styles {
  // The order of these members is the order of the values returned by styles(), which fills them
  // by position. A style added or moved here must be added or moved there too, or the ones after
  // it take the wrong look.
  StyleParagraphe TitleNavy, Sub, OrgName, Pill, StatutPeriode, Badge, Small, SmallGrey, Alert, KpiLabel,
      KpiValue, NetLabel, NetValue, NetDetail, IdentName, IdentRole, SectionTitle, StatLabel, StatValue,
      FooterTitle;
};

Styles styles(const Mesures& m, bool cloture) {
  // Size and line spacing both go through m.fs, so they shrink together.
  auto st = [&](double taille, double interligne, Couleur c, bool gras, Alignement a = Alignement::gauche) {
    return StyleParagraphe{m.fs(taille), m.fs(interligne), c, a, gras};
  };
  const auto C = Alignement::centre;
  // Positional values for Styles, in the order of its members. The fifth, StatutPeriode, is the
  // one that depends on the period: green once closed, amber while provisional.
  return {st(17, 20, NAVY, true, C),
          st(10.5, 12, TEAL, true, C),
          st(13, 15, NAVY, true),
          st(8, 9.5, NAVY, true, C),
          st(7, 8.5, cloture ? GREEN : AMBER, true, C),
          st(6.8, 8, GREEN, true, C),
          st(8, 9.5, NOIR, false),
          st(7, 8.5, GREY_TEXT, false),
          st(8.5, 10, RED, true),
          st(6.8, 8, GREY_TEXT, true),
          st(10.5, 12.5, NAVY, true),
          st(7.5, 9, BLANC, true),
          st(15, 17, BLANC, true),
          st(7, 8.5, BLANC, false),
          st(12, 14, NAVY, true),
          st(8, 9.5, TEAL, true),
          st(8.5, 10, NAVY, true),
          st(6.5, 7.5, GREY_TEXT, true, C),
          st(11, 13, NAVY, true, C),
          st(7.5, 9, NAVY, true)};
}

Tableau tableau(std::vector<double> largeurs_mm, double marge = 0.0) {
  Tableau t;
  t.largeurs_mm = std::move(largeurs_mm);
  // A margin of 0 by default lets a nested table fill its cell to the edge; callers that need
  // other margins overwrite the sides afterwards.
  t.marge_haut_pt = t.marge_bas_pt = t.marge_gauche_pt = t.marge_droite_pt = marge;
  return t;
}

Cellule texte(std::string markup, const StyleParagraphe& s) {
  return cellule(std::move(markup), s);
}

// A framed one-column table: pills, badges, cards, tiles.
Tableau cadre(double largeur_mm, std::optional<Couleur> fond, std::optional<Couleur> bordure, double rayon,
              double marge_verticale, double marge_laterale = 6.0) {
  Tableau t;
  t.largeurs_mm = {largeur_mm};
  t.fond_cadre = fond;
  t.bordure_cadre = bordure;
  t.epaisseur_bordure_pt = 0.6;
  t.rayon_pt = rayon;
  t.marge_haut_pt = t.marge_bas_pt = marge_verticale;
  // The default side margin is a fixed 6 points; callers that want it to follow the scale pass a
  // value from m.pad.
  t.marge_gauche_pt = t.marge_droite_pt = marge_laterale;
  return t;
}

// A row of `n` equal cells separated by empty columns of `ecart` mm, filling `largeur` mm.
Tableau rangee_cartes(const std::vector<Cellule>& cartes, double largeur, double ecart) {
  double n = static_cast<double>(cartes.size());
  // The gaps are taken out first, then the rest is shared: 4 cards in 190 mm with gaps of 3 mm are
  // 45.25 mm wide. The list must not be empty, since its size is the divisor.
  double l = (largeur - (n - 1) * ecart) / n;
  Tableau t = tableau({});
  LigneTableau r;
  for (std::size_t i = 0; i < cartes.size(); ++i) {
    // Widths and cells are pushed together, a gap before each card but the first, so that the row
    // has as many cells as the table has columns.
    if (i > 0) {
      t.largeurs_mm.push_back(ecart);
      r.cellules.emplace_back();
    }
    t.largeurs_mm.push_back(l);
    r.cellules.push_back(cartes[i]);
  }
  t.lignes.push_back(std::move(r));
  return t;
}

std::string span(double taille, const Couleur& c, const std::string& texte) {
  // The markup size is in 1024ths of a point: 7 points are written 7168. The text goes in as it
  // is, so the caller must have escaped it.
  return fmt::format("<span size=\"{}\" foreground=\"{}\">{}</span>",
                     static_cast<int>(std::lround(taille * 1024)), hex(c), texte);
}

double montant_ou_zero(const std::optional<Montants>& m, std::string_view cle) {
  // A missing set of totals and a missing key give the same 0.
  if (!m) return 0.0;
  auto it = m->find(cle);
  return it == m->end() ? 0.0 : it->second;
}

// The logo and the photo, read and checked once for all the attempts of one payslip. An image
// that does not decode leaves its circle empty, with a warning.
struct Images {
  // An absent logo and an unreadable one are kept apart, because entete treats them differently:
  // an initial in a circle for the first, an empty place for the second.
  std::optional<std::string> logo;
  bool logo_lisible = false;
  bool photo_lisible = false;
};

// The logo's bytes: given, or read from a file that exists; none otherwise.
std::optional<std::string> octets_logo(const std::variant<std::string, std::filesystem::path>& logo) {
  if (const auto* b = std::get_if<std::string>(&logo)) {
    // Empty bytes count as no logo at all, so they give the initial and no warning.
    if (!b->empty()) return *b;
    return std::nullopt;
  }
  const auto& chemin = std::get<std::filesystem::path>(logo);
  std::error_code ec;
  // The overload with an error code answers false when the path cannot be examined, where the
  // other one would throw and stop the payslip.
  if (chemin.empty() || !std::filesystem::is_regular_file(chemin, ec)) return std::nullopt;
  std::ifstream f(chemin, std::ios::binary);
  // An existing file gives a value even when nothing could be read from it; the image check then
  // decides, and the warning is logged.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

Images images(const EntreesBulletin& e) {
  Images im;
  im.logo = octets_logo(e.logo_path);
  // A verdict supplied by the caller replaces the decoding test. The order of the conditions
  // matters: the bytes are looked at after the test that there are some.
  im.logo_lisible = im.logo && (e.logo_lisible ? *e.logo_lisible : image_valide(*im.logo));
  im.photo_lisible = e.photo_bytes && image_valide(*e.photo_bytes);
  // An image that was never given is not a problem; the warning is for one that was given and
  // cannot be shown. One message covers both images.
  if ((im.logo && !im.logo_lisible) || (e.photo_bytes && !im.photo_lisible))
    journal::logger("velmarosine.pdf_bulletin")
        ->warn("Photo/logo non affiche sur le bulletin (image illisible)");
  return im;
}

// Declared ahead because _construire uses it before Page and the sections it relies on are
// defined.
Document document(double echelle, const EntreesBulletin& e, const Images& im);

}  // namespace

bool logo_decodable(const std::variant<std::string, std::filesystem::path>& logo) {
  // Same reading and same test as images() makes. A caller can put the answer in logo_lisible and
  // spare the decoding on later payslips with the same logo.
  const auto octets = octets_logo(logo);
  return octets && image_valide(*octets);
}

std::string _construire(double echelle, const EntreesBulletin& e) {
  // One scale, with no attempt to fit the page, and the images are read again at each call. The
  // temporary Images lives until rendre has returned.
  return rendre(document(echelle, e, images(e)));
}

namespace {

// One attempt of the page: the inputs, the measures and styles at its scale, the images, and the
// width between the margins (mm).
struct Page {
  // References, so the inputs and the images must outlive the Page; both belong to the callers of
  // document.
  const EntreesBulletin& e;
  const Images& im;
  Mesures m;
  // True when the period is closed and has a validation date; the sections rely on it before they
  // read that date.
  bool cloture;
  Styles S;
  double W;

  // The currency symbol is escaped here, so the result is ready for markup and must not be escaped
  // a second time.
  std::string montant(double v) const { return pdf::fmt(v) + " " + echapper(e.devise_symbole); }
};

double dessin_pt(double mm) {
  // Column widths are given in millimetres but drawings and cell margins in points; this is the
  // reverse of mm_de.
  return mm * PT_PAR_MM;
}

// Builds three blocks (logo and name, title with period and status, electronic document badge) and
// then sets them in one row. The middle column takes the width the two outer ones leave, so the
// row follows the page width at the scale in use.
void entete(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Images& im = pg.im;
  const Mesures& m = pg.m;
  const bool cloture = pg.cloture;
  const Styles& S = pg.S;
  const double W = pg.W;
  const PayrollPeriod& p = e.periode;
  Cellule logo;
  const double dl = m.dim(16);
  // Three cases: a readable logo is drawn, no logo gives a circle with an initial, and an
  // unreadable logo matches neither branch and leaves the cell empty.
  if (im.logo && im.logo_lisible) {
    logo.contenu = Image{*im.logo, dl, true};
  } else if (!im.logo) {
    // Trimmed first, so that a leading blank does not become the initial; a name with nothing left
    // gives "?".
    auto nom = rogner_unicode(e.organisation_nom);
    logo.contenu =
        icone_cercle(TEAL, nom.empty() ? "?" : majuscules(tronquer_caracteres(nom, 1)), dessin_pt(dl));
  }
  Tableau gauche = tableau({dl + m.sp(2), m.mm(55)});
  gauche.centrer_verticalement = true;
  gauche.marge_droite_pt = 6.0;
  gauche.lignes.push_back({{logo, texte(echapper(e.organisation_nom) + "\n" +
                                            span(m.fs(7), TEAL, "Bulletin de paie électronique"),
                                        S.OrgName)}});

  auto pilule = [&](const std::string& t, const StyleParagraphe& st, Couleur fond, double marge_v) {
    Tableau c = cadre(m.mm(85), fond, std::nullopt, m.pad(8), marge_v);
    c.lignes.push_back({{texte(t, st)}});
    return c;
  };
  Tableau periode = pilule(fmt::format("PÉRIODE DU {} AU {}", date_fr(p.date_debut), date_fr(p.date_fin)),
                           S.Pill, NAVY_LIGHT, m.pad(3));
  // The date can be read without a test because cloture is true only when it is present.
  Tableau statut = cloture ? pilule("CLÔTURÉ LE " + date_fr(jour_de(*p.valide_validateur_le)),
                                    S.StatutPeriode, GREEN_LIGHT, m.pad(2))
                           : pilule("PROVISOIRE", S.StatutPeriode, AMBER_LIGHT, m.pad(2));
  auto milieu = cellule_pile({Paragraphe{"BULLETIN DE PAIE", S.TitleNavy},
                              Paragraphe{echapper(sous_titre(p.date_fin)), S.Sub}, Espace{m.sp(2)}, periode,
                              Espace{m.sp(1.5)}, statut});

  Tableau badge = cadre(m.mm(40), GREEN_LIGHT, GREEN, m.pad(6), m.pad(3));
  StyleParagraphe coche{m.fs(11), m.fs(11) * 1.2, GREEN, Alignement::centre, true};
  badge.lignes.push_back({{texte("✓", coche)}});
  badge.lignes.push_back({{texte("DOCUMENT ÉLECTRONIQUE\nCERTIFIÉ", S.Badge)}});

  Tableau t = tableau({m.mm(70), W - m.mm(70) - m.mm(42), m.mm(42)});
  t.centrer_verticalement = true;
  t.marge_haut_pt = t.marge_bas_pt = 3.0;
  t.marge_gauche_pt = t.marge_droite_pt = 6.0;
  auto c_gauche = cellule_pile({gauche});
  // Without the outer margins, the logo and the badge line up with the edges of the page's other
  // blocks.
  c_gauche.marges.gauche_pt = 0.0;
  auto c_droite = cellule_pile({badge});
  c_droite.marges.gauche_pt = c_droite.marges.droite_pt = 0.0;
  t.lignes.push_back({{c_gauche, milieu, c_droite}});
  d.ajouter(std::move(t));
  d.ajouter(Espace{m.sp(5)});
}

void bandeau_fin_contrat(Document& d, const Page& pg) {
  const PayrollLine& l = pg.e.ligne;
  // The banner and its spacing are both skipped for an ordinary month, so no gap is left behind.
  if (!l.est_solde_tout_compte) return;
  // A copy: the colour change must not reach the subtitle style the header uses.
  auto st = pg.S.Sub;
  st.couleur = AMBER;
  d.ajouter(Paragraphe{
      "<b>SOLDE DE TOUT COMPTE — Motif : " + echapper(ou_tiret(l.motif_fin_contrat)) + "</b>", st});
  d.ajouter(Espace{pg.m.sp(3)});
}

// The employee's card (photo, name, numbers, two columns of fields) and the net to pay beside it.
void identite(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Images& im = pg.im;
  const Mesures& m = pg.m;
  const Styles& S = pg.S;
  const double W = pg.W;
  const PayrollPeriod& p = e.periode;
  const Employee& emp = e.employee;
  const PayrollLine& l = e.ligne;
  const double dp = m.dim(19);
  const double L = dp + m.sp(2.5) + m.mm(48);
  // The third column of fields takes what the page width leaves once the other columns and the
  // gaps are counted, so it is the one that absorbs a change of margin or scale.
  const double c3 = W - L - m.mm(42) - m.mm(46) - 3 * m.sp(4);
  Cellule photo;
  // Same three cases as the logo: the photo, the initials when there is none, an empty place when
  // it does not decode.
  if (e.photo_bytes && im.photo_lisible) {
    photo.contenu = Image{*e.photo_bytes, dp, true};
  } else if (!e.photo_bytes) {
    photo.contenu = avatar_initiales(emp.prenom_nom, dessin_pt(dp));
  }
  auto nom = cellule_pile({Paragraphe{echapper(majuscules(emp.prenom_nom)), S.IdentName},
                           Paragraphe{echapper(majuscules(emp.fonction.value_or(""))), S.IdentRole},
                           Espace{m.sp(1.5)},
                           Paragraphe{"Matricule : " + echapper(ou_tiret(emp.matricule)) +
                                          "\nN° INPS : " + echapper(ou_tiret(emp.numero_inps)) +
                                          "\nN° AMO : " + echapper(ou_tiret(emp.numero_amo)),
                                      S.SmallGrey}});
  Tableau t1 = tableau({dp + m.sp(2.5), m.mm(48)});
  t1.marge_bas_pt = 3.0;
  t1.marge_droite_pt = 6.0;
  t1.lignes.push_back({{photo, nom}});

  // Turns a list of label and value pairs into one stacked cell. Values are escaped here and an
  // empty one goes through ou_tiret, so callers pass raw text and an empty string for a missing
  // field; labels are fixed text and go in as markup.
  auto champs = [&](const std::vector<std::pair<const char*, std::string>>& liste) {
    std::vector<Bloc> blocs;
    StyleParagraphe st{m.fs(8), m.fs(10), NOIR, Alignement::gauche, false};
    for (const auto& [libelle, valeur] : liste) {
      if (!blocs.empty()) blocs.push_back(Espace{m.sp(2.5)});
      blocs.push_back(Paragraphe{
          span(m.fs(6.8), GREY_TEXT, libelle) + "\n<b>" + echapper(ou_tiret(valeur)) + "</b>", st});
    }
    return cellule_pile(std::move(blocs));
  };
  // A missing seniority is treated as 0, and 0 prints "-" below.
  const double anciennete = l.anciennete_annees.value_or(0.0);
  auto c2 = champs({{"Département", emp.departement.value_or("")},
                    {"Section", emp.centre_cout.value_or("")},
                    {"Date d'embauche", date_fr(emp.date_embauche)},
                    {"Genre", libelle_sexe(emp.sexe)},
                    {"Heures travaillées", texte_heures(e.chiffres.heures_travaillees)}});
  // The reduction rate is a fraction, so 0.1 prints "10.0%". The star after the number of children
  // points to the note that pied adds under the same condition.
  auto c3c = champs(
      {{"Situation familiale",
        fmt::format("{} ({} enfant(s){})", emp.situation_matrimoniale, emp.nombre_enfants_a_charge,
                    emp.enfant_handicape_a_charge > 0 ? "*" : "")},
       {"Taux de réduction ITS", fmt::format("{:.1f}%", l.taux_reduction_its * 100)},
       {"Catégorie / Échelon", fmt::format("{} / {}", emp.categorie.value_or(""), emp.echelon.value_or(""))},
       {"Ancienneté", anciennete == 0.0 ? "-" : fmt::format("{:.1f} an(s)", anciennete)}});
  Tableau boite = tableau({L, m.mm(42), c3});
  boite.bordure_cadre = GREY_BORDER;
  boite.epaisseur_bordure_pt = 0.6;
  boite.marge_haut_pt = boite.marge_bas_pt = m.pad(6);
  boite.marge_droite_pt = m.pad(4);
  boite.marge_gauche_pt = 6.0;
  auto c1 = cellule_pile({t1});
  c1.marges.gauche_pt = m.pad(6);
  boite.lignes.push_back({{c1, c2, c3c}});

  Tableau net = cadre(m.mm(46), NAVY, std::nullopt, m.pad(6), m.pad(1), m.pad(6));
  // The lines are gathered before the table is built because the payment date, method and account
  // are optional: which line comes last, and so gets the larger bottom margin, is known once they
  // are in.
  std::vector<std::pair<std::string, StyleParagraphe>> lignes_net;
  auto centre = [](StyleParagraphe st) {
    st.alignement = Alignement::centre;
    return st;
  };
  lignes_net.emplace_back("NET À PAYER", centre(S.NetLabel));
  lignes_net.emplace_back(pg.montant(l.net_a_payer), centre(S.NetValue));
  if (p.date_paiement) lignes_net.emplace_back("Payé le " + date_fr(*p.date_paiement), centre(S.NetDetail));
  if (!emp.methode_paiement.empty())
    lignes_net.emplace_back("par " + echapper(majuscules(emp.methode_paiement)), centre(S.NetDetail));
  if (!emp.numero_compte_bancaire.vide())
    lignes_net.emplace_back("Compte : " + echapper(emp.numero_compte_bancaire.texte()) + " (" +
                                echapper(ou_tiret(emp.nom_banque)) + ")",
                            centre(S.NetDetail));
  for (std::size_t i = 0; i < lignes_net.size(); ++i) {
    auto c = texte(lignes_net[i].first, lignes_net[i].second);
    // The first line gets the larger margin above and the last one below; the lines between stay
    // close together.
    c.marges.haut_pt = i == 0 ? m.pad(6) : m.pad(1);
    c.marges.bas_pt = i + 1 == lignes_net.size() ? m.pad(6) : m.pad(1);
    net.lignes.push_back({{c}});
  }

  Tableau bande = tableau({L + m.mm(42) + c3, m.mm(46)});
  auto c4 = cellule_pile({net});
  c4.marges.gauche_pt = dessin_pt(m.sp(4));
  bande.lignes.push_back({{cellule_pile({boite}), c4}});
  d.ajouter(std::move(bande));
  d.ajouter(Espace{m.sp(5)});
}

// Gross, deductions, net and employer cost, each with its pictogram.
void cartes_indicateurs(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const Styles& S = pg.S;
  const double W = pg.W;
  // The same width rangee_cartes works out for four cards with this gap. The card frames are built
  // before the row, so a change in the number of cards or in the gap must be made in both places.
  const double k = (W - 3 * m.sp(3)) / 4;
  const double di = m.dim(9);
  auto carte = [&](const char* libelle, Dessin icone, double valeur) {
    // The text column is what remains of the card after the icon column and the frame's left and
    // right padding, 5 on each side, turned from points into millimetres.
    Tableau interieur = tableau({di + m.sp(2), k - (di + m.sp(2)) - mm_de(m.pad(10))});
    interieur.centrer_verticalement = true;
    Cellule ic;
    ic.contenu = std::move(icone);
    interieur.lignes.push_back(
        {{ic, cellule_pile({Paragraphe{libelle, S.KpiLabel}, Paragraphe{pg.montant(valeur), S.KpiValue}})}});
    Tableau c = cadre(k, std::nullopt, GREY_BORDER, m.pad(5), m.pad(5), m.pad(5));
    c.lignes.push_back({{cellule_pile({interieur})}});
    return cellule_pile({c});
  };
  const double dd = dessin_pt(di);
  // The totals come from e.chiffres and are printed as given, so they agree with the totals of the
  // pay tables further down, which read the same fields.
  d.ajouter(rangee_cartes({carte("SALAIRE BRUT", icone_pieces(GREEN, dd), e.ligne.brut_periode),
                           carte("TOTAL RETENUES", icone_recu(RED, dd), e.chiffres.total_retenues),
                           carte("NET À PAYER", icone_main_pieces(BLUE, dd), e.ligne.net_a_payer),
                           carte("COÛT EMPLOYEUR", icone_batiment(AMBER, dd), e.chiffres.cout_employeur)},
                          W, m.sp(3)));
}

// Gross and net in the conversion currencies, when any can be worked out.
void bande_conversions(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const Styles& S = pg.S;
  const double W = pg.W;
  if (e.conversions.empty()) return;
  auto bande = texte_conversions(e.ligne.brut_periode, e.ligne.net_a_payer, e.conversions);
  // Tested on the finished text, since a list of currencies may hold none that can be converted.
  // The space is added after this test, so that a missing band leaves no gap.
  if (bande.empty()) return;
  d.ajouter(Espace{m.sp(2)});
  Tableau c = cadre(W, NAVY_LIGHT, std::nullopt, m.pad(4), m.pad(3), m.pad(6));
  auto st = S.SmallGrey;
  st.alignement = Alignement::centre;
  c.lignes.push_back({{texte(bande, st)}});
  d.ajouter(std::move(c));
}

// Rows of a pay table: label, its middle column, amount.
using LignesPaie = std::vector<std::tuple<std::string, std::string, double>>;

// Shared on purpose: retenues uses it as a row label and table_paie finds the row to highlight by
// comparing labels, so two separate texts could drift apart and lose the highlight.
constexpr const char* NET_AVANT_AVANCES = "SALAIRE NET (avant avances/prêts)";

LignesPaie gains(const EntreesBulletin& e) {
  const PayrollLine& l = e.ligne;
  const Employee& emp = e.employee;
  const bool stc = l.est_solde_tout_compte;
  LignesPaie r;
  // The last argument decides whether the row exists. With true, a zero amount is still printed;
  // optional items pass a test on their amount instead.
  auto gain = [&](std::string libelle, const char* its, double v, bool montre) {
    if (montre) r.emplace_back(std::move(libelle), its, v);
  };
  const int annee = static_cast<int>(e.periode.date_fin.year());
  gain("Salaire de base (majoré)", "Oui", l.sal_base_maj, true);
  gain("Prime d'ancienneté", "Oui", l.prime_anciennete, true);
  gain("Augmentation performance", "Oui", l.augmentation_performance_cumul,
       l.augmentation_performance_cumul != 0.0);
  gain(fmt::format("Augmentation performance {}", annee), "Oui", l.augmentation_performance_annee,
       l.augmentation_performance_annee != 0.0);
  gain("Indemnité congé maladie (Art. L.37)", "Oui", l.indemnite_maladie, l.indemnite_maladie != 0.0);
  gain("Sursalaire (brut contractuel)", "Oui", l.sursalaire, l.sursalaire != 0.0);
  gain("Indemnité de transport", "Non", l.indemnite_transport, true);
  gain("Indemnité de caisse", "Non", l.indemnite_caisse, true);
  // Whether the allowance is taxed depends on the settings of the pay items, so the answer is read
  // from the figures instead of being fixed as in the rows above.
  gain("Allocation charge de famille", e.chiffres.allocation_soumise_its ? "Oui" : "Non",
       l.allocation_charge_famille, true);
  gain("Prime exceptionnelle / heures sup.", e.chiffres.prime_exceptionnelle_soumise_its ? "Oui" : "Non",
       l.prime_exceptionnelle + l.heures_supplementaires, true);
  gain("Indemnité spéciale 1982", "Non", e.ind_speciale_1982, e.ind_speciale_1982 != 0.0);
  gain("Indemnité de solidarité 1991", "Non", e.ind_solidarite_1991, e.ind_solidarite_1991 != 0.0);
  gain("Indemnité de responsabilité", "Non", emp.indemnite_responsabilite,
       emp.indemnite_responsabilite != 0.0);
  // End-of-contract rows need both a final settlement and an amount other than 0.
  gain("Indemnité de licenciement", "Non", l.indemnite_licenciement, stc && l.indemnite_licenciement != 0.0);
  gain("Indemnité de départ à la retraite", "Non", l.indemnite_depart_retraite,
       stc && l.indemnite_depart_retraite != 0.0);
  gain("Indemnité services rendus", "Non", l.indemnite_services_rendus,
       stc && l.indemnite_services_rendus != 0.0);
  gain("Indemnité spéciale brute", "Non", l.indemnite_speciale_brute,
       stc && l.indemnite_speciale_brute != 0.0);
  gain("Indemnité de précarité", "Non", l.indemnite_precarite, stc && l.indemnite_precarite != 0.0);
  gain("Indemnité congé non pris", "Oui", l.indemnite_conge_non_pris,
       stc && l.indemnite_conge_non_pris != 0.0);
  // Only a positive amount is an earning. A negative one, for notice not worked, is shown by
  // retenues as a deduction.
  gain("Salaire compensatoire préavis", "Oui", l.salaire_compensatoire_preavis,
       stc && l.salaire_compensatoire_preavis > 0.0);
  // Free lines are printed whatever their amount. The suffix marks those already counted within
  // the contractual gross.
  for (const auto& ll : e.lignes_libres) {
    gain(ll.libelle + (ll.inclus_dans_brut_contractuel ? " (brut contractuel)" : ""),
         ll.soumis_its ? "Oui" : "Non", ll.montant, true);
  }
  return r;
}

// The rows mix deductions with subtotals such as the net tax and the net salary, so adding them up
// does not give the total deductions; tables_paie passes that total separately.
LignesPaie retenues(const EntreesBulletin& e) {
  const PayrollLine& l = e.ligne;
  LignesPaie r;
  const double regul = l.regularisation_its;
  r.emplace_back("INPS (3,6%)", "", l.inps_salarial);
  r.emplace_back("AMO (3,06%)", "", l.amo_salarial);
  // The rate is a fraction, multiplied by 100 for display: 0.083 prints 8.3%.
  r.emplace_back(fmt::format("ITS avant régularisation ({:.1f}%)", l.taux_pression_its * 100), "",
                 e.chiffres.its_avant_regularisation);
  // The sign gives the wording: a positive amount is tax still due, a negative one is a refund. A
  // tax of 12 000 with -2 000 shows three rows, the last being 10 000 net; at 0 the row is left
  // out.
  if (regul != 0.0) {
    r.emplace_back(std::string("Régularisation ITS annuelle (Art.29) — ") +
                       (regul > 0 ? "Complément" : "Trop-perçu restitué"),
                   "", regul);
  }
  r.emplace_back("ITS net (après régularisation)", "", l.its_net);
  if (l.salaire_compensatoire_preavis < 0.0) {
    // Printed without its sign because the column lists deductions. The amount has already lowered
    // the gross.
    r.emplace_back("Déduction préavis non observé", "", std::fabs(l.salaire_compensatoire_preavis));
  }
  r.emplace_back(NET_AVANT_AVANCES, "", l.salaire_net);
  r.emplace_back("Avance / Prêt du mois", "", l.avance_deduite);
  if (l.avance_ponctuelle != 0.0) r.emplace_back("Avance ponctuelle du mois", "", l.avance_ponctuelle);
  return r;
}

// One pay table `H` mm wide: its coloured head, the rows (the one labelled `surligne` in bold on
// green), and the total row.
Tableau table_paie(const Page& pg, double H, const Couleur& couleur, const Couleur& fond_total,
                   const char* titre, const char* milieu, const LignesPaie& corps, double total,
                   const char* titre_total, const std::string& surligne) {
  const Mesures& m = pg.m;
  const double f = m.fs(7.3);
  // The three shares add up to 1, so the table fills H exactly.
  Tableau t = tableau({0.62 * H, 0.16 * H, 0.22 * H});
  t.marge_haut_pt = t.marge_bas_pt = m.pad(2.5);
  t.marge_gauche_pt = t.marge_droite_pt = 6.0;
  LigneTableau tete{{texte(titre, style_cellule(f, Alignement::gauche, true, couleur)),
                     texte(milieu, style_cellule(f, Alignement::centre, true, couleur)),
                     texte("MONTANT", style_cellule(f, Alignement::droite, true, couleur))}};
  tete.regle_dessous = Trait{couleur, 1.0};
  t.lignes.push_back(std::move(tete));
  for (const auto& [libelle, its, v] : corps) {
    // The row is recognised by its exact label, not by its position, since optional rows can move
    // it.
    bool gras = libelle == surligne;
    // Labels are escaped because the free lines carry text typed by users.
    LigneTableau r{{texte(echapper(libelle), style_cellule(f, Alignement::gauche, gras)),
                    texte(its, style_cellule(f, Alignement::centre, gras)),
                    texte(pdf::fmt(v), style_cellule(f, Alignement::droite, gras))}};
    r.regle_dessous = Trait{GREY_BORDER, 0.3};
    if (gras) {
      r.fond = GREEN_LIGHT;
      r.rayon_fond_pt = m.pad(3);
    }
    t.lignes.push_back(std::move(r));
  }
  // The total is the figure handed in, not a sum of the rows above.
  LigneTableau pied{{texte(titre_total, style_cellule(f, Alignement::gauche, true, NAVY)),
                     texte("", style_cellule(f)),
                     texte(pdf::fmt(total), style_cellule(f, Alignement::droite, true, NAVY))}};
  pied.fond = fond_total;
  pied.rayon_fond_pt = m.pad(3);
  t.lignes.push_back(std::move(pied));
  return t;
}

// Earnings and deductions side by side.
void tables_paie(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const double W = pg.W;
  const double H = (W - m.sp(4)) / 2;
  // The right column is wider by the gap, and its cell gets a left margin of the same size further
  // down, so both tables end up H wide. With 190 mm and a gap of 4: 93 and 97, the second holding
  // 4 of margin.
  Tableau deux = tableau({H, H + m.sp(4)});
  auto g = cellule_pile({table_paie(pg, H, TEAL, FOND_TOTAL, "ÉLÉMENTS DE RÉMUNÉRATION", "Soumis ITS",
                                    gains(e), e.ligne.brut_periode, "TOTAL BRUT", "")});
  auto r = cellule_pile({table_paie(pg, H, RED, RED_LIGHT, "RETENUES SUR SALAIRE", "", retenues(e),
                                    e.chiffres.total_retenues, "TOTAL RETENUES", NET_AVANT_AVANCES)});
  r.marges.gauche_pt = dessin_pt(m.sp(4));
  deux.lignes.push_back({{g, r}});
  d.ajouter(std::move(deux));
}

// The advances and loans of the month above the garnishable portion of the net.
void alerte_quotite(Document& d, const Page& pg) {
  const PayrollLine& l = pg.e.ligne;
  // The flag was set when the pay was calculated; nothing is compared again here, and the ceiling
  // is quoted to explain the alert.
  if (!l.retenues_depassent_plafond) return;
  d.ajouter(Espace{pg.m.sp(2)});
  d.ajouter(
      Paragraphe{"⚠ Quotité cessible dépassée : le total des retenues d'avances/prêts de ce mois dépasse le "
                 "plafond légal de " +
                     pg.montant(l.plafond_retenues_saisissables) +
                     " applicable à ce salaire net. Montant non réduit automatiquement — à examiner.",
                 pg.S.Alert});
}

void avantage_nature(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const double W = pg.W;
  const PayrollLine& l = e.ligne;
  // Without a benefit in kind the row and its spacing both disappear. The amount has its own row
  // because it is not part of the gross that the earnings table adds up to.
  if (l.avantage_nature == 0.0) return;
  Tableau t = tableau({W - m.mm(40), m.mm(40)});
  t.marge_haut_pt = t.marge_bas_pt = m.pad(3);
  t.marge_gauche_pt = t.marge_droite_pt = 6.0;
  LigneTableau r{
      {texte("<i>Avantage en nature (logement, véhicule…) — hors Brut, pris en compte dans les bases "
             "ci-dessous</i>",
             style_cellule(m.fs(7))),
       texte("<i>" + pg.montant(l.avantage_nature) + "</i>", style_cellule(m.fs(7), Alignement::droite))}};
  r.fond = LIGHTGREY;
  r.rayon_fond_pt = m.pad(3);
  t.lignes.push_back(std::move(r));
  d.ajouter(std::move(t));
  d.ajouter(Espace{m.sp(4)});
}

// Three cards: the bases, the employer charges, the overall pay as a ring.
void bases_et_charges(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const Styles& S = pg.S;
  const double W = pg.W;
  const PayrollLine& l = e.ligne;
  // Read once and used for the total row, the ring and its legend, so the three show the same
  // amount.
  const double charges = e.chiffres.charges_patronales;
  const double C = (W - 2 * m.sp(4)) / 3;
  const double f = m.fs(7.3);
  // A card is two stacked tables: the title with its rule, then the pairs. The titles are passed
  // as markup, which is why an ampersand in them is written as an entity.
  auto carte_paires = [&](const char* titre, const std::vector<std::pair<const char*, double>>& paires,
                          std::optional<std::pair<const char*, double>> total, Couleur fond_total) {
    Tableau tt = tableau({C}, m.pad(2));
    LigneTableau rt{{texte(titre, S.SectionTitle)}};
    rt.regle_dessous = Trait{GREY_BORDER, 0.6};
    tt.lignes.push_back(std::move(rt));
    Tableau t = tableau({0.62 * C, 0.38 * C}, m.pad(2));
    t.marge_gauche_pt = t.marge_droite_pt = 6.0;
    StyleParagraphe st{f, m.fs(8.5), NOIR, Alignement::gauche, false};
    StyleParagraphe sd = st;
    sd.alignement = Alignement::droite;
    for (const auto& [libelle, v] : paires)
      t.lignes.push_back({{texte(libelle, st), texte(pdf::fmt(v), sd)}});
    if (total) {
      // The two styles turn bold after the pair rows have been built, so that the total row alone
      // stands out.
      st.gras = sd.gras = true;
      LigneTableau r{{texte(total->first, st), texte(pdf::fmt(total->second), sd)}};
      r.fond = fond_total;
      r.rayon_fond_pt = m.pad(3);
      t.lignes.push_back(std::move(r));
    }
    tt.marge_gauche_pt = tt.marge_droite_pt = 6.0;
    return cellule_pile({tt, t});
  };
  // The housing tax and CFE share one base, so the same figure is printed on two rows. This card
  // has no total: adding bases together would mean nothing.
  auto bases = carte_paires("BASES D'IMPOSITION &amp; COTISATION",
                            {{"Base ITS", l.salaire_brut_imposable},
                             {"Base INPS/AMO", l.base_inps_amo},
                             {"Base Taxe de logement", l.base_tl_cfe},
                             {"Base CFE", l.base_tl_cfe}},
                            std::nullopt, LIGHTGREY);
  auto patronales = carte_paires("CHARGES PATRONALES",
                                 {{"INPS patronale", l.inps_patronal},
                                  {"AMO patronale", l.amo_patronal},
                                  {"Taxe de Logement", l.taxe_logement},
                                  {"CFE", l.cfe}},
                                 std::pair{"TOTAL CHARGES", charges}, AMBER_LIGHT);
  patronales.marges.gauche_pt = dessin_pt(m.sp(4));

  const double D = m.dim(24);
  Tableau anneau = tableau({D, C - D});
  anneau.centrer_verticalement = true;
  anneau.marge_haut_pt = anneau.marge_bas_pt = 3.0;
  anneau.marge_droite_pt = 6.0;
  Cellule donut_c;
  // Two slices, the gross and the employer's charges. The legend below repeats these two colours
  // by hand, so a change here must be made there as well.
  donut_c.contenu = donut({{l.brut_periode, TEAL}, {charges, AMBER}}, dessin_pt(D));
  anneau.lignes.push_back(
      {{donut_c, texte("<b>" + pdf::fmt(e.chiffres.cout_employeur) + "</b>\n" +
                           span(m.fs(6), NAVY, echapper(e.devise_symbole)),
                       StyleParagraphe{m.fs(8), m.fs(9), NAVY, Alignement::centre, false})}});
  Tableau legende = tableau({m.dim(4), C - m.dim(4)});
  legende.centrer_verticalement = true;
  legende.marge_haut_pt = legende.marge_bas_pt = m.pad(1);
  legende.marge_droite_pt = 6.0;
  legende.lignes.push_back({{texte("●", style_cellule(m.fs(9), Alignement::gauche, false, TEAL)),
                             texte("Rémunération brute — " + pg.montant(l.brut_periode), S.SmallGrey)}});
  legende.lignes.push_back({{texte("●", style_cellule(m.fs(9), Alignement::gauche, false, AMBER)),
                             texte("Charges employeur — " + pg.montant(charges), S.SmallGrey)}});
  auto globale = cellule_pile({Paragraphe{"VOTRE RÉMUNÉRATION GLOBALE", S.SectionTitle}, Espace{m.sp(2)},
                               anneau, Espace{m.sp(2)}, legende});
  globale.marges.gauche_pt = dessin_pt(m.sp(4));

  // The second and third columns are wider by the gap that their cells hold as a left margin, so
  // the cards have equal width: C plus twice (C plus the gap) gives back W.
  Tableau trois = tableau({C, C + m.sp(4), C + m.sp(4)});
  trois.lignes.push_back({{bases, patronales, globale}});
  d.ajouter(std::move(trois));
  d.ajouter(Espace{m.sp(5)});
}

void cumuls_annuels(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const Styles& S = pg.S;
  const double W = pg.W;
  // Without totals the whole section goes, title included. When they exist but lack a key, the
  // tile shows 0.
  if (!e.cumuls_annuels) return;
  d.ajouter(Paragraphe{fmt::format("CUMULS ANNUELS {}", static_cast<int>(e.periode.date_fin.year())),
                       S.SectionTitle});
  d.ajouter(Espace{m.sp(2)});
  const double t = (W - 3 * m.sp(3)) / 4;
  auto tuile = [&](const char* libelle, double v, bool ambre) {
    Tableau c = cadre(t, std::nullopt, GREY_BORDER, m.pad(5), m.pad(3));
    // Copies of the shared styles, so that the amber of one tile does not pass to the next.
    auto valeur = S.StatValue;
    if (ambre) valeur.couleur = AMBER;
    auto devise = S.StatLabel;
    devise.gras = false;
    c.lignes.push_back({{texte(libelle, S.StatLabel)}});
    c.lignes.push_back({{texte(pdf::fmt(v), valeur)}});
    c.lignes.push_back({{texte(echapper(e.devise_symbole), devise)}});
    return cellule_pile({c});
  };
  // The first three tiles read the map of totals; the employer cost comes from the pay line
  // itself.
  d.ajouter(rangee_cartes({tuile("BRUT CUMULÉ", montant_ou_zero(e.cumuls_annuels, "brut"), false),
                           tuile("ITS CUMULÉ", montant_ou_zero(e.cumuls_annuels, "its"), false),
                           tuile("NET CUMULÉ", montant_ou_zero(e.cumuls_annuels, "net"), false),
                           tuile("COÛT EMPLOYEUR CUMULÉ", e.ligne.cout_cumul_annuel, true)},
                          W, m.sp(3)));
  d.ajouter(Espace{m.sp(5)});
}

// Leave acquired, taken and left, and the alert above the threshold of the settings.
void conges(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const Styles& S = pg.S;
  const double W = pg.W;
  const PayrollLine& l = e.ligne;
  auto tuile = [&](const char* libelle, double jours, bool surligne) {
    // The highlighted tile differs by its background and by a much larger corner radius, which
    // makes it look like a pill.
    Tableau c = cadre(m.mm(45), surligne ? FOND_TOTAL : BLANC, std::nullopt, surligne ? m.pad(20) : m.pad(4),
                      m.pad(4));
    c.lignes.push_back({{texte(libelle, S.StatLabel)}});
    c.lignes.push_back({{texte(fmt::format("{:.1f}", jours), S.StatValue)}});
    // Singular for exactly 1.0; 0.5 and 0.0 take the plural.
    c.lignes.push_back({{texte(jours == 1.0 ? "jour" : "jours", S.StatLabel)}});
    auto r = cellule_pile({c});
    // The tile is as wide as its column, so side margins on the cell would leave it too little
    // room.
    r.marges.gauche_pt = r.marges.droite_pt = 0.0;
    return r;
  };
  // The title column takes what the three tiles of 45 leave, 135 in total.
  Tableau t = tableau({W - m.mm(135), m.mm(45), m.mm(45), m.mm(45)});
  t.centrer_verticalement = true;
  t.marge_haut_pt = t.marge_bas_pt = 3.0;
  t.marge_gauche_pt = t.marge_droite_pt = 6.0;
  t.lignes.push_back(
      {{texte("CONGÉS PAYÉS", S.SectionTitle), tuile("ACQUIS", l.jours_conges_acquis, false),
        tuile("PRIS", l.jours_conges_pris, true), tuile("SOLDE", l.solde_conges_apres, false)}});
  d.ajouter(std::move(t));
  const ChiffresBulletin& c = e.chiffres;
  // A balance equal to the threshold gives no alert. The three limits in the message come from the
  // figures, while the 8 days it mentions are fixed text.
  if (l.solde_conges_apres > c.seuil_alerte_conges) {
    d.ajouter(Espace{m.sp(2)});
    d.ajouter(Paragraphe{
        fmt::format(
            "⚠ Solde de congés au-delà du seuil d'alerte de {:.0f} jours. La loi n'autorise pas un cumul "
            "supérieur à {:.0f} jours (tolérance exceptionnelle jusqu'à {:.0f} jours, sous réserve "
            "qu'au moins 8 jours aient été pris au cours de la 1ère année de report).",
            c.seuil_alerte_conges, c.plafond_legal_conges, c.plafond_exceptionnel_conges),
        S.Alert});
  }
  d.ajouter(Espace{m.sp(5)});
}

// Bank details on the left, notes and legal mentions on the right.
void pied(Document& d, const Page& pg) {
  const EntreesBulletin& e = pg.e;
  const Mesures& m = pg.m;
  const Styles& S = pg.S;
  const double W = pg.W;
  const Employee& emp = e.employee;
  const double F = (W - m.sp(4)) / 2;
  // The two columns are filled as lists of blocks first because their length varies: the tax
  // number and the note on children are optional.
  std::vector<Bloc> gauche{Paragraphe{"INFORMATIONS BANCAIRES", S.FooterTitle}, Espace{m.sp(1.5)}};
  // Raw text at this stage; escaping is done once, in the loop below.
  const std::pair<const char*, std::string> banque[] = {{"Banque", ou_tiret(emp.nom_banque)},
                                                        {"Compte", ou_tiret(emp.numero_compte_bancaire)},
                                                        {"Titulaire", emp.prenom_nom},
                                                        {"Adresse", ou_tiret(emp.adresse)}};
  for (std::size_t i = 0; i < std::size(banque); ++i) {
    if (i > 0) gauche.push_back(Espace{m.sp(1)});
    gauche.push_back(
        Paragraphe{fmt::format("<b>{}</b>\n{}", banque[i].first, echapper(banque[i].second)), S.SmallGrey});
  }
  std::vector<Bloc> droite{Paragraphe{"NOTES &amp; MENTIONS LÉGALES", S.FooterTitle}, Espace{m.sp(1.5)}};
  // Three tests, as the organisation may be missing, its number may be missing, or it may be
  // present and empty. In those cases neither the line nor its spacing is added.
  if (e.organisation && e.organisation->nif && !e.organisation->nif->empty()) {
    droite.push_back(Paragraphe{"NIF employeur : " + echapper(*e.organisation->nif), S.SmallGrey});
    droite.push_back(Espace{m.sp(1)});
  }
  droite.push_back(
      Paragraphe{"Ce bulletin est établi conformément à la législation du travail et de la sécurité "
                 "sociale en vigueur. Document généré automatiquement, aucune signature n'est "
                 "obligatoire (Art. L.106 du Code du travail). Conservez ce bulletin sans limitation "
                 "de durée.",
                 S.SmallGrey});
  droite.push_back(Espace{m.sp(2)});
  auto credit = S.SmallGrey;
  credit.gras = true;
  credit.couleur = TEAL;
  droite.push_back(Paragraphe{"Généré avec Solvenar", credit});
  // Explains the star printed beside the number of children in identite; both depend on the same
  // condition and must change together.
  if (emp.enfant_handicape_a_charge > 0) {
    droite.push_back(Espace{m.sp(1.5)});
    droite.push_back(
        Paragraphe{"* Nombre d'enfants incluant un ou plusieurs enfants handicapés à charge, donnant "
                   "droit à une réduction ITS supplémentaire par enfant handicapé, en plus de la "
                   "réduction familiale habituelle.",
                   S.SmallGrey});
  }
  Tableau t = tableau({F, F}, m.pad(5));
  t.grille = true;
  t.couleur_grille = GREY_BORDER;
  t.epaisseur_grille_pt = 0.6;
  t.lignes.push_back({{cellule_pile(std::move(gauche)), cellule_pile(std::move(droite))}});
  d.ajouter(std::move(t));
}

void mention_cloture(Document& d, const Page& pg) {
  // Also protects the reading of the validation date just below, which exists for a closed period.
  if (!pg.cloture) return;
  d.ajouter(Espace{pg.m.sp(2)});
  auto jour = jour_de(*pg.e.periode.valide_validateur_le);
  auto st = pg.S.SmallGrey;
  st.alignement = Alignement::droite;
  // The year is cut to two digits and padded: 2009 gives 9, printed 09.
  d.ajouter(Paragraphe{fmt::format("Paie clôturée le {:02d}/{:02d}/{:02d}", static_cast<unsigned>(jour.day()),
                                   static_cast<unsigned>(jour.month()), static_cast<int>(jour.year()) % 100),
                       st});
}

Document document(double echelle, const EntreesBulletin& e, const Images& im) {
  const auto m = mesures(echelle);
  const PayrollPeriod& p = e.periode;
  // Both are needed: a period marked closed but without a validation date is still printed as
  // provisional. The sections read that date without testing it on the strength of this line.
  const bool cloture = p.statut == "cloture" && p.valide_validateur_le.has_value();
  const double marge = marge_mm(echelle);
  // 210 mm is the width of an A4 page; margins of 10 mm would leave 190. The margin depends on the
  // scale, so the usable width is worked out again for each attempt.
  const Page pg{e, im, m, cloture, styles(m, cloture), 210.0 - 2 * marge};

  Document d;
  d.marges(marge);
  d.titre = titre_metadonnees(e.employee.prenom_nom, p.date_fin);
  // The order of the calls is the order on the page. Optional sections return without adding
  // anything, so the spaces added here between sections remain in place whether or not the section
  // before them drew something.
  entete(d, pg);
  bandeau_fin_contrat(d, pg);
  identite(d, pg);
  cartes_indicateurs(d, pg);
  bande_conversions(d, pg);
  d.ajouter(Espace{m.sp(5)});
  tables_paie(d, pg);
  alerte_quotite(d, pg);
  d.ajouter(Espace{m.sp(5)});
  avantage_nature(d, pg);
  bases_et_charges(d, pg);
  cumuls_annuels(d, pg);
  conges(d, pg);
  pied(d, pg);
  mention_cloture(d, pg);
  return d;
}

}  // namespace

BulletinConstruit construire_aux_paliers(const EntreesBulletin& e) {
  // Kept outside the callback so that changing the scale neither reads the files nor decodes the
  // images again, and so that an unreadable image is reported once.
  const Images im = images(e);
  BulletinConstruit r;
  r.pdf = ajuster_une_page(
      [&](double echelle) {
        // Overwritten at each attempt, so it ends up as the last scale at which the page was
        // built.
        r.echelle = echelle;
        return document(echelle, e, im);
      },
      PALIERS_ECHELLE);
  return r;
}

}  // namespace solvenar::pdf::bulletin

namespace solvenar {

std::string build_bulletin_pdf(const pdf::bulletin::EntreesBulletin& e) {
  // For callers that need the bytes alone; the scale used is dropped.
  return pdf::bulletin::construire_aux_paliers(e).pdf;
}

}  // namespace solvenar
