/*
 * Builds the INPS/AMO statement of one employee on a landscape page and returns it rendered as a
 * string. Employer lines come first, then the identity table, then one table whose rows and total
 * are filled by the helper shared with the ITS statement. The caller chooses which pay lines
 * appear; none are filtered here.
 */
#include "payroll_outputs/pdf_releve_inps.h"

#include "core/dates.h"
#include "core/noyau_records.h"
#include "payroll_outputs/tableaux_releves.h"

namespace solvenar {

namespace {
using namespace pdf;
}  // namespace

std::string build_releve_inps_pdf(const std::string& organisation_nom,
                                  const std::variant<std::string, std::filesystem::path>& logo_path,
                                  const Employee& e, const LignesAvecPeriode& lignes,
                                  const Organisation* org) {
  Document d;
  // Width and height are given the landscape way round; with 12 mm on each side, 273 mm are left
  // for the tables.
  d.largeur_mm = 297;
  d.hauteur_mm = 210;
  d.marge_haut_mm = d.marge_bas_mm = 15;
  d.marge_gauche_mm = d.marge_droite_mm = 12;
  d.titre = "Relevé cotisations INPS/AMO - " + e.prenom_nom;
  auto st = styles_releves();
  d.ajouter(entete_releve(
      logo_path, 25, {30, 200, 30},
      "<b>" + echapper(organisation_nom) + "</b>\nRELEVÉ RÉCAPITULATIF DES COTISATIONS INPS/AMO", st.titre));
  if (org && org->adresse && !org->adresse->empty()) d.ajouter(Paragraphe{echapper(*org->adresse), st.petit});
  if (org && org->numero_inps_employeur && !org->numero_inps_employeur->empty())
    d.ajouter(Paragraphe{"N° employeur INPS : " + echapper(*org->numero_inps_employeur), st.petit});
  d.ajouter(Espace{6});
  d.ajouter(tableau_identite(
      {35, 65, 40, 40},
      {{"Matricule", e.matricule, "N° INPS", ou_tiret(e.numero_inps)},
       {"Nom et prénoms", e.prenom_nom, "N° Allocation INPS", ou_tiret(e.numero_allocation_inps)},
       {"Date d'embauche", date_fr(e.date_embauche), "N° AMO", ou_tiret(e.numero_amo)}},
      8));
  d.ajouter(Espace{8});
  TableMontants t;
  // The widths add up to 242 and so fit the 273 mm available.
  t.largeurs = {20, 34, 30, 34, 30, 32, 30, 32};
  t.colonnes = {{"Mois", Alignement::centre},
                {"Salaire brut"},
                {"Avantages\nen nature"},
                {"Brut imposable\nINPS/AMO"},
                {"Retenue\nINPS"},
                {"Part patronale\nINPS"},
                {"Retenue\nAMO"},
                {"Part patronale\nAMO"}};
  // Seven amounts for eight columns: the month is not part of the vector. Their order must follow
  // the headings after "Mois", and a new amount needs a width and a heading as well.
  lignes_mensuelles_et_total(t, lignes, [](const PayrollLine& l) {
    return std::vector<double>{l.brut_periode,  l.avantage_nature, l.base_inps_amo, l.inps_salarial,
                               l.inps_patronal, l.amo_salarial,    l.amo_patronal};
  });
  d.ajouter(tableau_montants(t));
  d.ajouter(Espace{6});
  if (lignes.empty()) d.ajouter(Paragraphe{"Aucune ligne de paie enregistrée pour cet employé.", st.normal});
  return rendre(d);
}

}  // namespace solvenar
