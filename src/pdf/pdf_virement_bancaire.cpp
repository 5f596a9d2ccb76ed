/*
 * Builds the statement of salary transfers, with one table per bank and a grand total at the end.
 * The caller supplies the groups, and their order, bank names and lines are printed as given:
 * nothing is filtered or regrouped here. Each group adds its subtotal to a running total, and each
 * line adds one to the count, which feed the closing row. The layout is at fixed sizes, without
 * the shrinking loop.
 */
#include "pdf/pdf_virement_bancaire.h"

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using namespace pdf;
}  // namespace

std::string build_virement_bancaire_pdf(const std::string& organisation_nom,
                                        const std::variant<std::string, std::filesystem::path>& logo_path,
                                        const PayrollPeriod& period, const GroupesParBanque& groupes,
                                        const Organisation* organisation) {
  Document d;
  d.marges(15);
  d.titre = "Etat de virement bancaire - " + mm_aaaa(period.date_fin);
  Tableau entete;
  // The empty right cell is as wide as the logo's, which keeps the title centred in the table.
  entete.largeurs_mm = {25, 130, 25};
  entete.centrer_verticalement = true;
  entete.marge_gauche_pt = entete.marge_droite_pt = 0;
  // The bold tags and line breaks are markup written here; the organisation's name is escaped
  // before it is joined to them.
  entete.lignes.push_back(
      {{cellule_logo(logo_path, 22),
        cellule("<b>" + echapper(organisation_nom) + "\nÉTAT DE VIREMENT BANCAIRE\nPériode du " +
                    date_fr(period.date_debut) + " au " + date_fr(period.date_fin) + "</b>",
                {14, 17, NAVY, Alignement::centre, true}),
        Cellule{}}});
  d.ajouter(std::move(entete));
  const StyleParagraphe gris{8, 9.5, GRIS};
  if (organisation && organisation->adresse && !organisation->adresse->empty())
    d.ajouter(Paragraphe{echapper(*organisation->adresse), gris});
  d.ajouter(Espace{6});

  double total = 0;
  std::size_t n = 0;
  for (auto& [banque, lignes] : groupes) {
    // `Espace` counts millimetres, so a gap meant as 8 points is divided by the points per
    // millimetre, about 2.8 mm.
    d.ajouter(Espace{8 / PT_PAR_MM});
    d.ajouter(Paragraphe{"<b>" + echapper(banque) + "</b>", {11, 13.2, TEAL, Alignement::gauche, true}});
    d.ajouter(Espace{4 / PT_PAR_MM});
    Tableau t;
    t.largeurs_mm = {25, 65, 45, 40};
    t.grille = true;
    t.marge_haut_pt = t.marge_bas_pt = 3;
    t.lignes_entete = 1;
    LigneTableau tete;
    const char* titres[] = {"Matricule", "Nom et prénoms", "N° compte bancaire", "Net à payer (FCFA)"};
    for (int k = 0; k < 4; ++k)
      tete.cellules.push_back(
          cellule(echapper(titres[k]), style_cellule(8.5, k == 3 ? Alignement::droite : Alignement::gauche, true, BLANC)));
    tete.fond = TEAL;
    t.lignes.push_back(std::move(tete));
    // Starts again for each bank, unlike `total` and `n`, which live outside the loop.
    double sous_total = 0;
    for (auto& l : lignes) {
      // Only an empty account number gets a dash; the line stays in the table and in the sums.
      t.lignes.push_back({{cellule(echapper(l.matricule), style_cellule(8.5)), cellule(echapper(l.nom), style_cellule(8.5)),
                           cellule(l.numero_compte.empty() ? "—" : echapper(l.numero_compte), style_cellule(8.5)),
                           cellule(fmt(l.net_a_payer), style_cellule(8.5, Alignement::droite))}});
      sous_total += l.net_a_payer;
      // Counts lines, not distinct people: an employee listed under two banks counts twice.
      ++n;
    }
    // The two empty cells push the label and the amount under the account and net columns.
    LigneTableau st{{Cellule{}, Cellule{}, cellule("SOUS-TOTAL", style_cellule(8.5, Alignement::gauche, true)),
                     cellule(fmt(sous_total), style_cellule(8.5, Alignement::droite, true))}};
    st.fond = FOND_TOTAL;
    t.lignes.push_back(std::move(st));
    d.ajouter(std::move(t));
    d.ajouter(Espace{4});
    total += sous_total;
  }
  d.ajouter(Espace{4});
  Tableau general;
  // 175 mm in all, the same width as the bank tables above.
  general.largeurs_mm = {60, 60, 55};
  general.marge_haut_pt = general.marge_bas_pt = 6;
  LigneTableau g{{cellule("TOTAL GÉNÉRAL", style_cellule(10, Alignement::gauche, true, BLANC)),
                  cellule(std::to_string(n) + " employé(s)", style_cellule(10, Alignement::droite, true, BLANC)),
                  cellule(fmt(total) + " FCFA", style_cellule(10, Alignement::droite, true, BLANC))}};
  g.fond = NAVY;
  general.lignes.push_back(std::move(g));
  d.ajouter(std::move(general));
  d.ajouter(Espace{6});
  // Tests for groups, not lines: a group without lines still prints its heading and a zero
  // subtotal, and this sentence is then absent. With no group it follows a grand total of zero.
  if (groupes.empty())
    d.ajouter(Paragraphe{"Aucun employé avec un net à payer positif sur cette période.", {9, 12}});
  // The positive-pay rule and the name for a missing bank describe what the caller must have
  // applied when it built the groups.
  d.ajouter(Paragraphe{
      echapper("Seuls les employés avec un net à payer strictement positif figurent dans cet état. Les employés sans "
               "banque renseignée sur leur fiche apparaissent sous « Banque non renseignée » — à régulariser avant "
               "transmission aux banques concernées. Document généré automatiquement à des fins de préparation des "
               "virements de salaire."),
      gris});
  return rendre(d);
}

}  // namespace solvenar
