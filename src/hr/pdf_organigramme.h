// The organisation chart as PDF: the indented list (A4 landscape, header row
// repeated on every page) and the chart redrawn exactly as the browser laid it
// out (one page of the canvas's size).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/noyau_records.h"

namespace solvenar {

inline constexpr int EXPORT_VISUEL_MAX_BOITES = 500;
inline constexpr double EXPORT_VISUEL_MAX_DIMENSION_PX = 20000;
inline constexpr double _PX_VERS_PT = 0.75;

// One line of the indented list.
struct LigneOrganigrammePdf {
  int niveau = 0;
  std::string nom, fonction, departement, matricule, superviseur_nom, statut_libelle;
  int directs = 0, effectif_total = 0;
  int couleur = 0;  // department colour index
};

struct ResumeOrganigrammePdf {
  int effectif = 0, managers = 0, departements = 0, profondeur = 0, sans_superviseur = 0;
};

std::string build_organigramme_pdf(const std::string& organisation_nom,
                                   const std::variant<std::string, std::filesystem::path>& logo_path,
                                   const Organisation* organisation,
                                   const std::vector<LigneOrganigrammePdf>& lignes,
                                   const ResumeOrganigrammePdf& stats);

// A posted box, in CSS pixels from the canvas's top left.
struct BoiteVisuelle {
  std::int64_t id = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::string nom, fonction, departement;
  std::optional<std::string> superviseur;  // the parent box's id, as text
  int couleur = 0;
};

struct EmployePhoto {
  std::string nom;
  std::optional<std::string> photo;  // stored file name
};

std::string build_organigramme_visuel_pdf(
    double largeur_px, double hauteur_px, const std::vector<BoiteVisuelle>& boites,
    const std::map<std::int64_t, EmployePhoto>& employes_par_id,
    const std::function<std::optional<std::string>(const std::string&)>& photo_loader,
    const std::function<std::string(const std::string&)>& initiales_fn);

}  // namespace solvenar
