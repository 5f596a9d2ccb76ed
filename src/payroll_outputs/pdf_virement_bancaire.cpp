/*
 * Builds the bank transfer statement of a pay period and returns it rendered as a string. Each
 * bank group becomes a heading and a table of its own with a sub-total, and the running total and
 * row count feed the closing band. Groups and rows are printed as received, without sorting,
 * merging or filtering, so the positive-net rule stated in the final note must already hold in the
 * input.
 */
#include "payroll_outputs/pdf_virement_bancaire.h"

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/tableaux.h"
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
  d.titre = "Etat de virement bancaire - " + mois_annee(period.date_fin);
  const auto st = styles_releves();
  d.ajouter(entete_releve(logo_path, 22, {25, 130, 25},
                          "<b>" + echapper(organisation_nom) + "\nÉTAT DE VIREMENT BANCAIRE\nPériode du " +
                              date_fr(period.date_debut) + " au " + date_fr(period.date_fin) + "</b>",
                          st.titre));
  // A reference into st, which lives until the function returns.
  const StyleParagraphe& gris = st.petit;
  if (organisation && organisation->adresse && !organisation->adresse->empty())
    d.ajouter(Paragraphe{echapper(*organisation->adresse), gris});
  d.ajouter(Espace{6});

  double total = 0;
  std::size_t n = 0;
  for (auto& [banque, lignes] : groupes) {
    // Spacing is thought out in points and converted to millimetres: 8 points are about 2.8 mm.
    d.ajouter(Espace{8 / PT_PAR_MM});
    // The bank name is escaped before the bold tags are put around it, so a character such as & in
    // a name is not read as markup.
    d.ajouter(Paragraphe{"<b>" + echapper(banque) + "</b>", {11, 13.2, TEAL, Alignement::gauche, true}});
    d.ajouter(Espace{4 / PT_PAR_MM});
    TableMontants t;
    t.largeurs = {25, 65, 45, 40};
    t.colonnes = {{"Matricule", Alignement::gauche},
                  {"Nom et prénoms", Alignement::gauche},
                  {"N° compte bancaire", Alignement::gauche},
                  {"Net à payer (FCFA)"}};
    t.taille_pt = 8.5;
    t.entetes_comme_colonnes = true;
    double sous_total = 0;
    for (auto& l : lignes) {
      // A missing account number prints as a dash, but the row still counts in the sub-total and
      // in the number of employees.
      t.lignes.push_back(
          {l.matricule, l.nom, l.numero_compte.empty() ? "—" : l.numero_compte, fmt(l.net_a_payer)});
      sous_total += l.net_a_payer;
      ++n;
    }
    t.ligne_total = {"", "", "SOUS-TOTAL", fmt(sous_total)};
    d.ajouter(tableau_montants(t));
    d.ajouter(Espace{4});
    total += sous_total;
  }
  d.ajouter(Espace{4});
  Tableau general;
  // The three widths add up to 175, as do the four of the bank tables, so the band lines up with
  // them.
  general.largeurs_mm = {60, 60, 55};
  general.marge_haut_pt = general.marge_bas_pt = 6;
  // Rows of 100 000 and 50 000 at one bank and 70 000 at another give sub-totals of 150 000 and 70
  // 000, then 220 000 for 3 employees. The count is of rows, so somebody listed twice counts
  // twice.
  LigneTableau g{
      {cellule("TOTAL GÉNÉRAL", style_cellule(10, Alignement::gauche, true, BLANC)),
       cellule(std::to_string(n) + " employé(s)", style_cellule(10, Alignement::droite, true, BLANC)),
       cellule(fmt(total) + " FCFA", style_cellule(10, Alignement::droite, true, BLANC))}};
  g.fond = NAVY;
  general.lignes.push_back(std::move(g));
  d.ajouter(std::move(general));
  d.ajouter(Espace{6});
  if (groupes.empty())
    d.ajouter(Paragraphe{"Aucun employé avec un net à payer positif sur cette période.", {9, 12}});
  d.ajouter(Paragraphe{echapper("Seuls les employés avec un net à payer strictement positif figurent dans "
                                "cet état. Les employés sans "
                                "banque renseignée sur leur fiche apparaissent sous « Banque non renseignée "
                                "» — à régulariser avant "
                                "transmission aux banques concernées. Document généré automatiquement à des "
                                "fins de préparation des "
                                "virements de salaire."),
                       gris});
  return rendre(d);
}

}  // namespace solvenar
