// Labels of payroll codes that pages and templates show.
#pragma once
#include <string>

namespace solvenar {

std::string statut_periode_libelle(const std::string& statut);
std::string libelle_special_periode(const std::string& code);
std::string libelle_champ_base_prime(const std::string& champ);

// The template functions of these labels.
void installer_libelles_paie();

}  // namespace solvenar
