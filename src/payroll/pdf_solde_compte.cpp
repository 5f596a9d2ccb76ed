/*
 * Builds the final-settlement receipt at a given scale, and lets a fitting routine choose that
 * scale. The public function passes ajuster_une_page a callback that rebuilds the whole document
 * from the same inputs, along with the scales to use and a page counter. Inside, Mesures scales
 * fonts, gaps and padding, while column widths stay fixed in millimetres. The gross is split into
 * presence pay and end-of-contract amounts, the formulas behind those amounts are worked out again
 * from figures kept on the pay line, and the month's deductions are then recalled.
 */
#include "payroll/pdf_solde_compte.h"

#include <fmt/format.h>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "payroll/droits_fin_contrat_engine.h"
#include "payroll/paie_records.h"

namespace solvenar {

namespace pdf {

namespace {

// An empty string counts as missing, just like an absent value.
std::string texte_ou(const std::optional<std::string>& v, std::string_view defaut) {
  return v && !v->empty() ? *v : std::string(defaut);
}

// The seven end-of-contract amounts of the line in the order the receipt prints them, the notice
// last.
struct Montant {
  const char* libelle;
  double montant;
};

}  // namespace

// May run several times for one receipt, once per scale, so it works on const inputs and keeps
// nothing between calls.
std::string _construire_solde_tout_compte(double echelle, const std::string& organisation_nom,
                                          const std::variant<std::string, std::filesystem::path>& logo_path,
                                          const PayrollPeriod& periode, const Employee& emp,
                                          const PayrollLine& ligne, const Organisation* organisation,
                                          const ReglesSoldeToutCompte& regles) {
  Mesures m{echelle};
  auto st = styles_une_page(m);
  EnteteUnePage e;
  e.organisation_nom = organisation_nom;
  e.logo = logo_path;
  e.organisation = organisation;
  e.titre_metadonnees = "Solde de tout compte - " + emp.prenom_nom;
  e.titre_document = "REÇU POUR SOLDE DE TOUT COMPTE";
  Document d = squelette_une_page(m, e);
  d.ajouter(Espace{m.sp(6)});

  // Identity.
  const double f8 = m.fs(8);
  auto etiquette = [&](const char* t) {
    auto c = cellule(echapper(t), style_cellule(f8));
    c.fond = LIGHTGREY;
    return c;
  };
  auto valeur = [&](const std::string& t) { return cellule(echapper(t), style_cellule(f8)); };
  // The pay line's reason comes first, then the employee's record, then "-". That dash is also
  // tested further down, where it suppresses the calculation detail.
  std::string motif = texte_ou(ligne.motif_fin_contrat, texte_ou(emp.motif_fin_contrat, "-"));
  // A seniority of exactly zero is shown as a dash, like a missing one; 4.5 gives "4.5 an(s)".
  std::string anciennete = ligne.anciennete_annees && *ligne.anciennete_annees != 0.0
                               ? fmt::format("{:.1f} an(s)", *ligne.anciennete_annees)
                               : "-";
  Tableau identite;
  identite.largeurs_mm = {35, 60, 40, 45};
  identite.grille = true;
  identite.centrer_verticalement = true;
  identite.marge_haut_pt = identite.marge_bas_pt = m.pad(3);
  identite.lignes = {
      {{etiquette("Matricule"), valeur(emp.matricule), etiquette("Fonction"),
        valeur(texte_ou(emp.fonction, ""))}},
      {{etiquette("Nom et prénoms"), valeur(emp.prenom_nom), etiquette("Département"),
        valeur(texte_ou(emp.departement, ""))}},
      {{etiquette("Date d'embauche"), valeur(date_fr(emp.date_embauche)), etiquette("Date de fin de contrat"),
        valeur(emp.date_fin_contrat ? date_fr(*emp.date_fin_contrat) : "-")}},
      {{etiquette("Motif de départ"), valeur(motif), etiquette("Ancienneté"), valeur(anciennete)}},
  };
  d.ajouter(std::move(identite));
  d.ajouter(Espace{m.sp(8)});

  // Settlement elements.
  const double f85 = m.fs(8.5);
  // Shared by the three amount tables so their columns line up: 130 + 50 mm, the same 180 mm as
  // the identity table. It announces one header row, so each caller must push tete first.
  auto tableau_montants = [&](double marge) {
    Tableau t;
    t.largeurs_mm = {130, 50};
    t.grille = true;
    t.centrer_verticalement = true;
    t.marge_haut_pt = t.marge_bas_pt = marge;
    t.lignes_entete = 1;
    return t;
  };
  auto tete = [&](const char* a, const char* b, Couleur fond, double taille) {
    LigneTableau r{{cellule(echapper(a), style_cellule(taille, Alignement::gauche, true, BLANC)),
                    cellule(echapper(b), style_cellule(taille, Alignement::droite, true, BLANC))}};
    r.fond = fond;
    return r;
  };
  // Without a fond the row has no background; the text colour is a parameter because the net row
  // is white on navy.
  auto rangee = [&](const std::string& libelle, double montant, double taille, bool gras = false,
                    std::optional<Couleur> fond = std::nullopt, Couleur texte = NOIR) {
    LigneTableau r{{cellule(echapper(libelle), style_cellule(taille, Alignement::gauche, gras, texte)),
                    cellule(fmt(montant), style_cellule(taille, Alignement::droite, gras, texte))}};
    r.fond = fond;
    return r;
  };

  const double brut = ligne.brut_periode;
  // Kept apart from the array because its sign matters: positive is an indemnity paid to the
  // employee, negative a deduction.
  const double preavis = ligne.salaire_compensatoire_preavis;
  const Montant indemnites[] = {
      {"Indemnité de services rendus", ligne.indemnite_services_rendus},
      {"Indemnité de licenciement", ligne.indemnite_licenciement},
      {"Indemnité de départ à la retraite", ligne.indemnite_depart_retraite},
      {"Indemnité spéciale brute", ligne.indemnite_speciale_brute},
      {"Indemnité de précarité (fin de CDD)", ligne.indemnite_precarite},
      {"Indemnité de congé acquis non joui", ligne.indemnite_conge_non_pris},
  };
  // The notice enters with its sign. With a gross of 500 000, leave pay of 80 000 and a notice of
  // -60 000, somme is 20 000 and the presence pay 480 000; the rows then add up again: 480 000 +
  // 80 000 - 60 000 = 500 000.
  double somme = preavis;
  for (const auto& i : indemnites) somme += i.montant;

  Tableau elements = tableau_montants(m.pad(4));
  elements.lignes.push_back(tete("ÉLÉMENTS DU SOLDE DE TOUT COMPTE", "MONTANT (FCFA)", TEAL, f85));
  // Presence pay is not read from the line but is what remains of the gross, so an indemnity
  // included in brut_periode but left out of the array would silently end up in this row.
  elements.lignes.push_back(
      rangee("Salaire de présence (jours travaillés du dernier mois)", brut - somme, f85));
  for (const auto& i : indemnites) {
    // Leaving out a zero row does not alter the sum of the table.
    if (i.montant != 0.0) elements.lignes.push_back(rangee(i.libelle, i.montant, f85));
  }
  if (preavis != 0.0) {
    elements.lignes.push_back(
        rangee(preavis > 0 ? "Indemnité compensatrice de préavis" : "Déduction pour préavis non observé",
               preavis, f85));
  }
  // Prints the stored gross rather than adding up the rows; they agree because the presence pay is
  // the remainder.
  elements.lignes.push_back(rangee("TOTAL BRUT SOLDE DE TOUT COMPTE", brut, f85, true, FOND_TOTAL));
  d.ajouter(std::move(elements));
  d.ajouter(Espace{m.sp(6)});

  // How each amount was computed, from the figures stored on the line.
  if (motif != "-" && ligne.anciennete_depart_annees) {
    ParametresDroitsFinContrat p;
    p.motif = motif;
    p.anciennete_annees = *ligne.anciennete_depart_annees;
    p.salaire_moyen_mensuel = ligne.salaire_moyen_reference_utilise;
    p.base_preavis = ligne.salaire_brut_courant_reference;
    p.jours_conge_non_pris = ligne.jours_conge_non_pris_utilise;
    p.jours_preavis = ligne.jours_preavis;
    p.remuneration_totale_contrat = ligne.remuneration_totale_contrat_reference;
    // Copied, not moved: regles is needed again if the receipt is rebuilt at another scale.
    p.tranches_bareme = regles.tranches_bareme;
    p.taux_precarite = regles.taux_precarite;
    std::vector<BlocDroitFinContrat> blocs;
    // Entitlements that come to zero are dropped here, before the heading is added, so that a
    // receipt with none left shows neither the sentence nor an empty table.
    for (auto& b : detail_droits_fin_contrat(p)) {
      if (b.montant != 0.0) blocs.push_back(std::move(b));
    }
    if (!blocs.empty()) {
      d.ajouter(
          Paragraphe{fmt::format("<b>Détail du calcul</b> — ancienneté retenue au départ : {:.2f} an(s) ; "
                                 "salaire moyen mensuel de référence retenu : {} FCFA.",
                                 p.anciennete_annees, fmt(p.salaire_moyen_mensuel)),
                     st.normal});
      d.ajouter(Espace{m.sp(3)});
      const double f8d = m.fs(8);
      Tableau detail = tableau_montants(m.pad(3));
      detail.lignes.push_back(tete("ÉLÉMENT / FORMULE DE CALCUL", "MONTANT (FCFA)", SLATE, f8d));
      for (const auto& b : blocs) {
        // The block's total comes first, bold and shaded, followed by the indented lines that
        // explain it.
        detail.lignes.push_back(rangee(b.libelle, b.montant, f8d, true, SLATE_LIGHT));
        for (const auto& l : b.lignes)
          detail.lignes.push_back(rangee("    – " + l.description, l.montant, f8d));
      }
      d.ajouter(std::move(detail));
      d.ajouter(Espace{m.sp(6)});
    }
  }

  // The month's deductions, as on the payslip.
  Tableau retenues = tableau_montants(m.pad(4));
  retenues.lignes.push_back(tete("RETENUES SALARIALES DU MOIS (rappel, détail sur le bulletin de paie)",
                                 "MONTANT (FCFA)", AMBER, f85));
  retenues.lignes.push_back(rangee("INPS", ligne.inps_salarial, f85));
  retenues.lignes.push_back(rangee("AMO", ligne.amo_salarial, f85));
  retenues.lignes.push_back(rangee("ITS (y compris régularisation annuelle éventuelle)", ligne.its_net, f85));
  // The net is read from the pay line and not derived from the three deductions above.
  retenues.lignes.push_back(rangee("NET À PAYER", ligne.net_a_payer, f85, true, NAVY, BLANC));
  d.ajouter(std::move(retenues));

  d.ajouter(Espace{m.sp(10)});
  d.ajouter(Paragraphe{
      "Je soussigné(e), reconnais avoir reçu de mon employeur la somme indiquée ci-dessus au titre "
      "du solde de tout compte, et lui donne quittance, sous réserve de mes droits acquis et de "
      "toute réclamation ultérieure conformément à la législation en vigueur.",
      st.normal});
  d.ajouter(Espace{m.sp(10)});

  const double f9 = m.fs(9);
  Tableau signatures;
  signatures.largeurs_mm = {90, 90};
  auto sig = [&](const char* t) {
    auto c = cellule(echapper(t), style_cellule(f9));
    c.ligne_dessus = GRIS;
    return c;
  };
  LigneTableau place{{Cellule{}, Cellule{}}};
  // Room for signing by hand, scaled like the other padding so that it shrinks with the page.
  place.marge_haut_pt = m.pad(20);
  // The receipt is dated from the end of the pay period, not from the day it is generated.
  signatures.lignes = {
      {{cellule("Fait à __________________, le " + date_fr(periode.date_fin), style_cellule(f9)), Cellule{}}},
      place,
      {{sig("Signature de l'employé"), sig("Signature et cachet de l'employeur")}},
  };
  d.ajouter(std::move(signatures));

  d.ajouter(Espace{m.sp(8)});
  d.ajouter(Paragraphe{
      "Document généré automatiquement - complément au bulletin de paie du mois de départ, qui reste "
      "la référence pour le détail des bases et retenues (ITS, INPS/AMO, TL, CFE).",
      st.petit});
  return rendre(d);
}

}  // namespace pdf

std::string build_solde_tout_compte_pdf(const std::string& organisation_nom,
                                        const std::variant<std::string, std::filesystem::path>& logo_path,
                                        const PayrollPeriod& periode, const Employee& employee,
                                        const PayrollLine& ligne, const Organisation* organisation,
                                        const ReglesSoldeToutCompte& regles,
                                        const pdf::CompteurPages& compter) {
  // The lambda captures the arguments by reference and only the scale changes between calls. The
  // page counter is passed in, so a caller can supply its own way of counting.
  return pdf::ajuster_une_page(
      [&](double echelle) {
        return pdf::_construire_solde_tout_compte(echelle, organisation_nom, logo_path, periode, employee,
                                                  ligne, organisation, regles);
      },
      pdf::ECHELLES_UNE_PAGE, compter);
}

}  // namespace solvenar
