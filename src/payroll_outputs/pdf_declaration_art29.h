// The annual salary statement (Article 29 of the tax procedures book): A4
// landscape, one row per employee paid in the year, head row on every page.
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace solvenar {
struct Organisation;

struct EnteteMontant {
  std::string_view ligne1, ligne2;
};
// The amount columns, each on two lines; the ITS statement of an employee prints
// them too, without the annual-only ones.
inline constexpr std::array<EnteteMontant, 8> COLONNES_MONTANTS_ART29{{{"Salaire", "brut"},
                                                                       {"Retraite", "Sal. INPS"},
                                                                       {"Non", "soumis"},
                                                                       {"Avant", "Nature"},
                                                                       {"Base", "d'imposition"},
                                                                       {"ITS", "Retenu"},
                                                                       {"ITS", "Calculé"},
                                                                       {"Solde", "ITS"}}};
inline constexpr std::array<EnteteMontant, 2> COLONNES_MONTANTS_ART29_ANNUELLES{
    {{"ITS", "Calculé"}, {"Solde", "ITS"}}};

struct LigneArt29 {
  std::string matricule, nom, prenoms, sit_fam;
  int mois = 0, nb_enfants = 0, nb_enfants_handicapes = 0;
  double salaire_brut = 0, retraite_inps = 0, non_soumis = 0, avantage_nature = 0, base_imposition = 0,
         its_retenu = 0, its_calcule = 0, solde_its = 0;
  std::string commentaire, observation;
};

std::string build_declaration_art29_pdf(const std::string& organisation_nom,
                                        const std::variant<std::string, std::filesystem::path>& logo_path,
                                        int annee, const Organisation* organisation,
                                        const std::vector<LigneArt29>& lignes_employes);

}  // namespace solvenar
