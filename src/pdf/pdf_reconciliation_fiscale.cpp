/*
 * Builds the PDF that sets what is due for a pay period, obligation by obligation, against what
 * was declared and paid. The amounts and statuses arrive ready in `lignes`; only the two totals
 * are computed here. The page comes from `squelette_une_page`, then the blocks are added in
 * reading order and `rendre` makes the file. The fit loop is not used, so a long list is never
 * shrunk and may run over several pages.
 */
#include "pdf/pdf_reconciliation_fiscale.h"

#include <fmt/format.h>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "payroll_outputs/fiscal_social_engine.h"
#include "pdf/mise_en_page.h"
#include "pdf/tableaux_releves.h"
#include "pdf/une_page.h"

namespace solvenar {

using namespace pdf;

namespace {
LigneTableau rangee(std::vector<Cellule> cellules) {
  LigneTableau l;
  l.cellules = std::move(cellules);
  return l;
}
}  // namespace

std::string build_reconciliation_fiscale_pdf(const std::string& organisation_nom,
                                             const std::variant<std::string, std::filesystem::path>& logo,
                                             const PayrollPeriod& period,
                                             const std::vector<LigneReconciliation>& lignes,
                                             const std::optional<ReconciliationFiscalePeriode>& reconciliation,
                                             const Organisation* organisation) {
  const std::string mois = mois_annee(period.date_fin, '/');
  // Default measures mean scale 1, so the header keeps its nominal sizes.
  Mesures m;
  EnteteUnePage e;
  e.organisation_nom = organisation_nom;
  e.logo = logo;
  e.organisation = organisation;
  e.titre_metadonnees = "Réconciliation fiscale et sociale " + mois;
  e.titre_document = "Réconciliation fiscale et sociale — " + mois;
  // Replaces the skeleton's bold 15/18 title style. Without bold here, only the organisation's
  // name, which the skeleton wraps in bold tags, stands out.
  e.style_titre = StyleParagraphe{14, 17, NAVY, Alignement::centre, false};
  Document d = squelette_une_page(m, e);
  // Must follow the skeleton, which sets 15 mm on all sides. The narrower sides leave 186 mm of an
  // A4 width, enough for the 185 mm obligation table.
  d.marge_haut_mm = d.marge_bas_mm = 15;
  d.marge_gauche_mm = d.marge_droite_mm = 12;
  const StyleParagraphe petit{8, 9.5, GRIS, Alignement::gauche, false};
  if (organisation && organisation->nif && !organisation->nif->empty())
    d.ajouter(Paragraphe{"NIF employeur : " + echapper(*organisation->nif), petit});
  d.ajouter(Espace{6});

  // Every table text goes through this helper, which escapes it, so a "<" or "&" in the data is
  // printed and not read as markup.
  auto texte = [](const std::string& t, Alignement a = Alignement::gauche, bool gras = false, Couleur c = NOIR) {
    return cellule(echapper(t), style_cellule(8, a, gras, c));
  };
  // A period with no reconciliation record is shown with the draft status, through the same label
  // lookup as a stored one.
  const std::string statut = reconciliation ? reconciliation->statut : "brouillon";
  Tableau id;
  id.largeurs_mm = {35, 65, 40, 40};
  id.grille = true;
  id.centrer_verticalement = true;
  Cellule c1 = texte("Période"), c3 = texte("Statut du circuit");
  c1.fond = c3.fond = LIGHTGREY;
  id.lignes.push_back(rangee({c1, texte(date_fr(period.date_debut) + " – " + date_fr(period.date_fin)), c3,
                        texte(std::string(libelle_statut_circuit(statut)))}));
  d.ajouter(std::move(id));
  d.ajouter(Espace{8});

  Tableau t;
  t.largeurs_mm = {45, 32, 28, 28, 28, 24};
  t.grille = true;
  // Marks the first row as the heading, to be repeated when the table continues on another page.
  t.lignes_entete = 1;
  const auto droite = Alignement::droite;
  LigneTableau entete;
  for (const char* h : {"Type", "Statut", "Montant dû", "Déclaré", "Payé", "Échéance"}) {
    // The number of cells already added serves as the column index: 0 and 1 are left-aligned, the
    // amounts and the date right-aligned like the cells below them.
    auto c = texte(h, entete.cellules.size() < 2 ? Alignement::gauche : droite, true, BLANC);
    entete.cellules.push_back(c);
  }
  entete.fond = TEAL;
  t.lignes.push_back(entete);
  double total_du = 0, total_paye = 0;
  for (auto& l : lignes) {
    auto& o = l.obligation;
    // Totals add the unrounded amounts and are rounded only when printed. Two amounts of 10.4 each
    // print as 10, but their total of 20.8 prints as 21.
    total_du += o.montant_du;
    total_paye += l.etat.montant_paye;
    // A missing declaration or due date prints a dash, so that "not declared" cannot be read as a
    // declared amount of zero.
    t.lignes.push_back(rangee(
        {texte(std::string(libelle_de(LIBELLES_TYPE_OBLIGATION, o.type_impot_cotisation))),
          texte(std::string(libelle_de(LIBELLES_STATUT_RECONCILIATION, l.etat.statut))), texte(fmt(o.montant_du), droite),
          texte(l.etat.declaration_effective ? fmt(l.etat.declaration_effective->montant_declare) : "—", droite),
          texte(fmt(l.etat.montant_paye), droite), texte(o.date_echeance ? date_fr(*o.date_echeance) : "—", droite)}));
  }
  // Six cells, one per column, keep the totals under their own headings. The declared column is
  // left blank because it is not summed.
  LigneTableau total = rangee({texte("TOTAL", Alignement::gauche, true), texte("", Alignement::gauche, true),
                      texte(fmt(total_du), droite, true), texte("", droite, true), texte(fmt(total_paye), droite, true),
                      texte("", droite, true)});
  total.fond = FOND_TOTAL;
  t.lignes.push_back(total);
  d.ajouter(std::move(t));
  d.ajouter(Espace{4});
  d.ajouter(Paragraphe{echapper("Montant dû calculé depuis la paie de la période (jamais saisi manuellement). « Déclaré » "
                                "reprend la dernière déclaration effective (rectificative ou finale prime sur "
                                "l'initiale, une déclaration annulée est ignorée). « Payé » est la somme de tous les "
                                "paiements enregistrés pour ce type d'obligation."),
                       petit});
  // An empty list still prints the table, with its heading and a total of zero; this sentence then
  // explains why.
  if (lignes.empty())
    d.ajouter(Paragraphe{"Aucune obligation calculée pour cette période.", StyleParagraphe{9, 12}});
  return rendre(d);
}

}  // namespace solvenar
