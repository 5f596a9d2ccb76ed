// Appraisal interviews brought in from a workbook or a CSV file: the template
// workbook, reading the file, finding the columns, the analysis stored as a
// preview batch, and the confirmation that writes the reviews.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/xlsx_lecture.h"
#include "hr/performance_formation_records.h"

namespace solvenar {

// The template's columns, in order.
inline constexpr std::array<const char*, 5> COLONNES_IMPORT_PERFORMANCE = {"Matricule", "Date entretien",
                                                                           "Évaluateur", "Appréciation",
                                                                           "Commentaire"};
// Normalised header -> field.
const std::map<std::string, std::string>& CLES_NORMALISEES_PERFORMANCE();

// A file that cannot be read as a whole (undecodable text, damaged workbook).
struct FichierImportIllisible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The template workbook "Modele_import_evaluations.xlsx".
std::string _construire_modele_import_performance_xlsx();

// The rows of the file, header first: a CSV (by its name) as strict UTF-8 text
// without its byte-order mark, otherwise the active sheet of an XLSX workbook.
std::vector<std::vector<xlsx::CelluleLue>> _lire_lignes_fichier(const std::string& nom_fichier,
                                                                const std::string& contenu);
// Field -> column (from 0): by the header names when all five are found,
// otherwise the template's order.
std::map<std::string, std::size_t> _detecter_colonnes(const std::vector<xlsx::CelluleLue>& entete);

// Lines of one file at most: the preview batch holds them all.
inline constexpr std::size_t LIGNES_MAX_IMPORT_PERFORMANCE = 1000;
// A file of more lines than LIGNES_MAX_IMPORT_PERFORMANCE.
struct ImportPerformanceTropLong : std::runtime_error {
  ImportPerformanceTropLong() : std::runtime_error("import trop long") {}
};

struct AnalyseImport {
  nlohmann::json lignes;  // the analysed lines
  int nb_ok = 0, nb_erreurs = 0, nb_conflits = 0;
};
using Traduire = std::function<std::string(std::string_view)>;
// Reads every data line against the employees and their reviews, and against the
// file's earlier lines (a second review of one employee on one date is a conflict
// that is never written); writes nothing. Throws ImportPerformanceTropLong.
AnalyseImport _analyser_import_performance(db::Session& s, const std::vector<std::vector<xlsx::CelluleLue>>& lignes,
                                           const Traduire& t);

// Writes the reviews of a batch whose status this transaction already moved from
// `apercu`: the `ok` lines, and the conflicts whose line number is ticked. The
// number written. No commit.
int _ecrire_reviews_import(db::Session& s, const PerformanceImportBatch& lot, const std::set<std::string>& remplacer,
                           std::optional<std::int64_t> auteur);

}  // namespace solvenar
