/*
 * Translates stored payroll codes into the French labels shown to users. Each function looks its
 * code up in its own fixed table through a shared helper, and the installer registers all three
 * for templates under their C++ names.
 */
#include "payroll/libelles_paie.h"

#include <map>

#include "core/valeurs_templates.h"

namespace solvenar {

std::string statut_periode_libelle(const std::string& statut) {
  // Built on the first call, then shared read-only by later ones.
  static const std::map<std::string, std::string> t = {
      {"brouillon", "Brouillon"}, {"valide_preparateur", "Validé (préparateur)"}, {"cloture", "Clôturé"}};
  return libelle_dans_table(t, statut);
}

std::string libelle_special_periode(const std::string& code) {
  static const std::map<std::string, std::string> t = {
      {"13e_mois", "13e mois"}, {"bonus", "Bonus"}, {"prime_de_bilan", "Prime de bilan"}, {"autre", "Autre"}};
  return libelle_dans_table(t, code);
}

std::string libelle_champ_base_prime(const std::string& champ) {
  // The keys are column names of `PayrollLine`, so renaming a column there means changing its key
  // here.
  static const std::map<std::string, std::string> t = {
      {"sal_base_maj", "Salaire de base"},
      {"prime_anciennete", "Prime d'ancienneté"},
      {"indemnite_transport", "Indemnité de transport"},
      {"indemnite_caisse", "Indemnité de caisse"},
      {"allocation_charge_famille", "Allocation charge de famille"},
      {"brut_contrat", "Brut contractuel"},
      {"brut_periode", "Brut de la période"}};
  return libelle_dans_table(t, champ);
}

void installer_libelles_paie() {
  // Templates call these functions by the quoted name, so changing one breaks the templates that
  // use it.
  ajouter_libelle_template("statut_periode_libelle", statut_periode_libelle);
  ajouter_libelle_template("libelle_special_periode", libelle_special_periode);
  ajouter_libelle_template("libelle_champ_base_prime", libelle_champ_base_prime);
}

}  // namespace solvenar
