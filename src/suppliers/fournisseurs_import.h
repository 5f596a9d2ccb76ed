// Suppliers brought in from a workbook or a CSV file: the template workbook,
// finding the columns, the analysis stored as a preview batch, the error
// report, and the confirmation that creates and replaces suppliers.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/xlsx_lecture.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

inline constexpr std::array<const char*, 14> COLONNES_IMPORT_FOURNISSEURS = {
    "Raison sociale", "Nom commercial", "Type",          "Catégorie", "Contact principal",
    "Téléphone",      "Email",          "Adresse",       "Ville",     "Région",
    "Pays",           "N° RCCM",        "Numéro fiscal", "Statut"};
// Normalised heading -> field.
const std::map<std::string, std::string>& CLES_NORMALISEES_FOURNISSEURS();

// "Modele_import_fournisseurs.xlsx", its drop-downs from the active types and categories.
std::string _construire_modele_import_fournisseurs_xlsx(db::Session& s);

// Field -> column (from 0): by the headings when one maps to the legal name,
// else the template's order.
std::map<std::string, std::size_t> _detecter_colonnes_fournisseurs(
    const std::vector<xlsx::CelluleLue>& entete);

struct AnalyseImportFournisseurs {
  nlohmann::json lignes;  // the analysed rows, in file order
  int nb_ok = 0, nb_erreurs = 0, nb_conflits = 0;
};
using Traduire = std::function<std::string(std::string_view)>;
// Reads every data row against the reference lists and the stored suppliers;
// writes nothing.
AnalyseImportFournisseurs _analyser_import_fournisseurs(
    db::Session& s, const std::vector<std::vector<xlsx::CelluleLue>>& lignes, const Traduire& t);

struct ResultatImportFournisseurs {
  int crees = 0, mis_a_jour = 0, doublons = 0;
};
// Writes the rows of a batch this transaction already moved out of the preview:
// `ok` rows create suppliers under the next codes, ticked conflicts replace
// their supplier, the others count as duplicates. No commit.
ResultatImportFournisseurs _ecrire_import_fournisseurs(db::Session& s, const FournisseurImportBatch& lot,
                                                       const std::set<std::string>& remplacer);

// The error rows as CSV (";", CR LF, UTF-8 with its byte-order mark).
std::string rapport_erreurs_import_fournisseurs(const FournisseurImportBatch& lot, const Traduire& t);

}  // namespace solvenar
