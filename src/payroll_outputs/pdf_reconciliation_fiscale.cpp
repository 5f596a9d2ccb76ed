/*
 * Builds the reconciliation report of one pay period and returns it rendered as a string. The
 * one-page skeleton supplies the document and its heading, then the identity table, the
 * obligations table and the notes are appended in reading order. Each row arrives with its state
 * already worked out, so the only arithmetic here is the sum of two columns. Nothing is read from
 * or written to the database.
 */
#include "payroll_outputs/pdf_reconciliation_fiscale.h"

#include <fmt/format.h>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "payroll_outputs/fiscal_social_engine.h"
#include "pdf/mise_en_page.h"
#include "pdf/tableaux.h"
#include "pdf/une_page.h"

namespace solvenar {

using namespace pdf;

std::string build_reconciliation_fiscale_pdf(
    const std::string& organisation_nom, const std::variant<std::string, std::filesystem::path>& logo,
    const PayrollPeriod& period, const std::vector<LigneReconciliation>& lignes,
    const std::optional<ReconciliationFiscalePeriode>& reconciliation, const Organisation* organisation) {
  const std::string mois = mois_annee(period.date_fin, '/');
  Mesures m;
  EnteteUnePage e;
  e.organisation_nom = organisation_nom;
  e.logo = logo;
  e.organisation = organisation;
  e.titre_metadonnees = "Réconciliation fiscale et sociale " + mois;
  e.titre_document = "Réconciliation fiscale et sociale — " + mois;
  e.style_titre = StyleParagraphe{14, 17, NAVY, Alignement::centre, false};
  Document d = squelette_une_page(m, e);
  // Set after the skeleton has built the document, so these margins replace the ones it came with.
  d.marge_haut_mm = d.marge_bas_mm = 15;
  d.marge_gauche_mm = d.marge_droite_mm = 12;
  const StyleParagraphe petit = styles_releves().petit;
  // The pointer, the optional and the string are tested in turn, so a missing or empty number
  // prints no line at all.
  if (organisation && organisation->nif && !organisation->nif->empty())
    d.ajouter(Paragraphe{"NIF employeur : " + echapper(*organisation->nif), petit});
  d.ajouter(Espace{6});

  // A period without a reconciliation record is shown as a draft, the same reading as in
  // _periode_modifiable.
  const std::string statut = reconciliation ? reconciliation->statut : "brouillon";
  d.ajouter(tableau_identite({35, 65, 40, 40},
                             {{"Période", date_fr(period.date_debut) + " – " + date_fr(period.date_fin),
                               "Statut du circuit", std::string(libelle_statut_circuit(statut))}},
                             8));
  d.ajouter(Espace{8});

  TableMontants t;
  t.largeurs = {45, 32, 28, 28, 28, 24};
  t.colonnes = {{"Type", Alignement::gauche},
                {"Statut", Alignement::gauche},
                {"Montant dû"},
                {"Déclaré"},
                {"Payé"},
                {"Échéance"}};
  t.entetes_comme_colonnes = true;
  double total_du = 0, total_paye = 0;
  // A dash marks an absent declaration or due date; a declaration of zero is present and still
  // prints as an amount.
  for (auto& l : lignes) {
    auto& o = l.obligation;
    total_du += o.montant_du;
    total_paye += l.etat.montant_paye;
    t.lignes.push_back(
        {std::string(libelle_de(LIBELLES_TYPE_OBLIGATION, o.type_impot_cotisation)),
         std::string(libelle_de(LIBELLES_STATUT_RECONCILIATION, l.etat.statut)), fmt(o.montant_du),
         l.etat.declaration_effective ? fmt(l.etat.declaration_effective->montant_declare) : "—",
         fmt(l.etat.montant_paye), o.date_echeance ? date_fr(*o.date_echeance) : "—"});
  }
  // One cell per column: dues of 1000 and 500 with 1000 paid give 1500 and 1000, while the
  // declared column stays blank.
  t.ligne_total = {"TOTAL", "", fmt(total_du), "", fmt(total_paye), ""};
  d.ajouter(tableau_montants(t));
  d.ajouter(Espace{4});
  d.ajouter(Paragraphe{
      echapper("Montant dû calculé depuis la paie de la période (jamais saisi manuellement). « Déclaré » "
               "reprend la dernière déclaration effective (rectificative ou finale prime sur "
               "l'initiale, une déclaration annulée est ignorée). « Payé » est la somme de tous les "
               "paiements enregistrés pour ce type d'obligation."),
      petit});
  if (lignes.empty())
    d.ajouter(Paragraphe{"Aucune obligation calculée pour cette période.", StyleParagraphe{9, 12}});
  return rendre(d);
}

}  // namespace solvenar
