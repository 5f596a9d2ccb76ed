/*
 * Supplies the fixed list of employee document kinds, built at the first call and returned by
 * reference.
 */
#include "hr/fichiers_employes.h"

namespace solvenar {

const std::vector<std::string>& TYPES_DOCUMENT_EMPLOYE() {
  static const std::vector<std::string> t = {"Pièce d'identité (CNI/passeport)", "Diplôme", "Contrat signé",
                                             "Visa / permis de travail", "Certificat médical", "Autre"};
  return t;
}

}  // namespace solvenar
