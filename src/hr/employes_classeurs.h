// The personnel file as spreadsheets: the import template built from the
// reference lists, the import that creates employees row by row with their
// self-service accounts, and the export of every employee.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "hr/personnel_records.h"

namespace solvenar {

struct Colonne {
  const char* entete;
  double largeur;
};
extern const std::vector<Colonne> COLONNES_IMPORT_EMPLOYES;  // 31, A..AE
extern const std::vector<Colonne> COLONNES_EXPORT_EMPLOYES;  // 35

// A cell that cannot be read as the number its column needs: the whole file is refused.
struct CelluleIllisible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string _construire_modele_import_employes_xlsx(db::Session& s);

struct ResultatImportEmployes {
  nlohmann::json crees = nlohmann::json::array();  // prenom_nom, matricule, identifiant, mot_de_passe
  std::vector<std::string> avertissements, erreurs;
};
// Rows of one import file at most, and rows written per transaction.
inline constexpr std::size_t LIGNES_MAX_IMPORT_EMPLOYES = 1000;
inline constexpr std::size_t LIGNES_PAR_LOT_IMPORT = 20;
// A file of more rows than LIGNES_MAX_IMPORT_EMPLOYES.
struct ImportTropLong {};
// Checks the whole file, then writes the valid rows in batches, committing
// each (a row whose write fails is reported, the others kept). Throws
// xlsx::ClasseurIllisible or CelluleIllisible for a file that cannot be read,
// ImportTropLong for one too long: nothing is written then.
ResultatImportEmployes _importer_employes_depuis_excel(db::Session& s, const std::string& octets);

// `donnees_protegees`: the values kept encrypted at rest (amounts, e-mail, bank,
// mobile money and social numbers) are written; without, their cells stay empty.
std::string _construire_export_employes_xlsx(db::Session& s, bool inclure_inactifs, bool donnees_protegees);

std::string _statut_libelle_employe(const Employee& emp);
std::string _oui_non(bool valeur);

}  // namespace solvenar
