/*
 * Builds the ITS statement of one employee for one year and returns it rendered as a string. Its
 * amount headings are taken from the Article 29 column list, so both papers keep the same wording,
 * while the figures are picked from each pay line by the function handed to the shared table
 * helper. The year is only printed: the caller must already have limited the lines to it.
 */
#include "payroll_outputs/pdf_releve_its.h"

#include <algorithm>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "payroll_outputs/pdf_declaration_art29.h"
#include "payroll_outputs/tableaux_releves.h"

namespace solvenar {

namespace {
using namespace pdf;
}  // namespace

std::string build_releve_its_pdf(const std::string& organisation_nom,
                                 const std::variant<std::string, std::filesystem::path>& logo_path,
                                 const Employee& e, int annee, const LignesAvecPeriode& lignes,
                                 const Organisation* org) {
  Document d;
  d.marge_haut_mm = d.marge_bas_mm = 15;
  d.marge_gauche_mm = d.marge_droite_mm = 12;
  d.titre = "Relevé cotisations ITS " + std::to_string(annee) + " - " + e.prenom_nom;
  auto st = styles_releves();
  d.ajouter(entete_releve(logo_path, 25, {30, 120, 30},
                          "<b>" + echapper(organisation_nom) +
                              "</b>\nRELEVÉ RÉCAPITULATIF DES RETENUES ITS — " + std::to_string(annee),
                          st.titre));
  if (org && org->adresse && !org->adresse->empty()) d.ajouter(Paragraphe{echapper(*org->adresse), st.petit});
  // This statement identifies the employer by its NIF, where the INPS one uses the INPS employer
  // number.
  if (org && org->nif && !org->nif->empty())
    d.ajouter(Paragraphe{"NIF employeur : " + echapper(*org->nif), st.petit});
  d.ajouter(Espace{6});
  d.ajouter(tableau_identite(
      {35, 65, 45, 35},
      {{"Matricule", e.matricule, "Situation matrimoniale", ou_tiret(e.situation_matrimoniale)},
       {"Nom et prénoms", e.prenom_nom, "Année", std::to_string(annee)},
       {"Date d'embauche", date_fr(e.date_embauche), "Enfant(s) handicapé(s)",
        std::to_string(e.enfant_handicape_a_charge)}},
      8));
  d.ajouter(Espace{8});
  TableMontants t;
  // The seven widths add up to 186, exactly the 210 mm page less two margins of 12, so widening
  // one column means narrowing another.
  t.largeurs = {20, 29, 29, 27, 25, 30, 26};
  t.colonnes = {{"Mois", Alignement::centre}};
  // The declaration's headings, the annual-only ones left out by name.
  for (auto& c : COLONNES_MONTANTS_ART29) {
    // Both heading lines must match: "ITS / Retenu" shares its first line with "ITS / Calculé" but
    // is kept, while the latter is dropped. Eight headings less two leave six, which with the
    // month make the seven columns that have widths.
    const bool annuelle =
        std::any_of(COLONNES_MONTANTS_ART29_ANNUELLES.begin(), COLONNES_MONTANTS_ART29_ANNUELLES.end(),
                    [&](const EnteteMontant& a) { return a.ligne1 == c.ligne1 && a.ligne2 == c.ligne2; });
    if (!annuelle) t.colonnes.push_back({std::string(c.ligne1) + "\n" + std::string(c.ligne2)});
  }
  t.marge_cote_pt = 2;
  t.centrer_verticalement = true;
  // The six values follow the order of the kept headings, and nothing ties them together but
  // position. Reordering COLONNES_MONTANTS_ART29, or adding a column there that is not
  // annual-only, calls for the same change here and in the widths.
  lignes_mensuelles_et_total(t, lignes, [](const PayrollLine& l) {
    return std::vector<double>{l.brut_periode,    l.inps_salarial,          l.montant_exonere_its,
                               l.avantage_nature, l.salaire_brut_imposable, l.its_net};
  });
  d.ajouter(tableau_montants(t));
  d.ajouter(Espace{4});
  // An example of the rounding told to the reader: a base of 100 430 becomes 100 250, leaving a
  // gap of 180.
  d.ajouter(Paragraphe{
      echapper(
          "Colonnes identiques à celles de la déclaration annuelle Art. 29 LPF. « Non soumis » est la somme "
          "des "
          "montants réellement exonérés chaque mois (indemnités de transport/caisse exonérées, allocation "
          "charge "
          "de famille, indemnité de responsabilité, Ind. Spéciale/Solidarité, rubriques configurées non "
          "imposables ITS) — la retenue INPS, également déduite de la base, figure à part en « Retraite Sal. "
          "INPS ». La base d'imposition étant arrondie au multiple de 250 inférieur chaque mois, la chaîne "
          "Salaire brut − Retraite Sal. INPS + 50% × Avant Nature − Non soumis ne redonne pas exactement la "
          "Base d'imposition (écart résiduel de 0 à 249 FCFA par mois, normal). « ITS Retenu » comprend la "
          "régularisation ITS éventuelle du mois, détaillée sur le bulletin de paie correspondant."),
      st.petit});
  d.ajouter(Espace{4});
  if (lignes.empty())
    d.ajouter(Paragraphe{
        "Aucune ligne de paie enregistrée pour cet employé sur l'année " + std::to_string(annee) + ".",
        st.normal});
  return rendre(d);
}

}  // namespace solvenar
