/*
 * Checks that payroll codes turn into their French labels, with one code tried for each lookup
 * function.
 */
#include "payroll/libelles_paie.h"

#include <gtest/gtest.h>

using namespace solvenar;

TEST(Libelles, CodesDeLaPaie) {
  EXPECT_EQ(statut_periode_libelle("valide_preparateur"), "Validé (préparateur)");
  EXPECT_EQ(libelle_special_periode("13e_mois"), "13e mois");
  EXPECT_EQ(libelle_champ_base_prime("brut_periode"), "Brut de la période");
}
