// The payslip: one A4 page per employee and period, rebuilt from the stored pay line at each
// download. Its own scale steps and floors (not the other one-page documents'), its palette, its
// texts and its pictograms, drawn as vectors.
#pragma once
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "pdf/une_page.h"

namespace solvenar::pdf::bulletin {

inline constexpr std::array<double, 7> PALIERS_ECHELLE{1.0, 0.92, 0.85, 0.78, 0.7, 0.62, 0.55};

// fs 5.5 pt, sp 0.8 mm, pad 1, dim 2 mm; margins are 10 mm x scale without floor.
Mesures mesures(double echelle);
inline double marge_mm(double echelle) {
  return 10.0 * echelle;
}

inline const Couleur NAVY_LIGHT = Couleur::hex("#eef3f7");
inline const Couleur AMBER_LIGHT = Couleur::hex("#fbe9d0");
inline const Couleur RED = Couleur::hex("#c0392b");
inline const Couleur RED_LIGHT = Couleur::hex("#fbe4e1");
inline const Couleur GREEN = Couleur::hex("#1f8a4c");
inline const Couleur GREEN_LIGHT = Couleur::hex("#e5f4ea");
inline const Couleur BLUE = Couleur::hex("#0078d4");
inline const Couleur GREY_BORDER = Couleur::hex("#dbe1e6");
inline const Couleur GREY_TEXT = Couleur::hex("#6b7680");

inline constexpr std::array<const char*, 12> MOIS_FR{"janvier",   "février", "mars",     "avril",
                                                     "mai",       "juin",    "juillet",  "août",
                                                     "septembre", "octobre", "novembre", "décembre"};

// "MOIS D'AOÛT 2026", "MOIS DE JUIN 2026": the month of the period's end.
std::string sous_titre(Date fin);
// "Bulletin de paie - {prenom_nom} - {MM-YYYY}", the month of the period's end.
std::string titre_metadonnees(std::string_view prenom_nom, Date fin);
// "Bulletin_{matricule}_{MM-YYYY}.pdf": each run of \ / : * ? " < > | or control characters in
// the matricule becomes "_", so that a name stays at a ZIP's root and in one header line.
std::string nom_fichier(std::string_view matricule, Date fin);
// Hours with two decimals: "173.33 h".
std::string texte_heures(double heures);
// "F" Femme, "M" Homme, anything else "-".
std::string libelle_sexe(std::string_view sexe);

struct Conversion {
  std::string code;
  double taux = 0.0;
  std::string sens_taux;  // "multiplication" or "division"
};
// The converted amount; a division by a rate of 0 gives nothing to print.
std::optional<double> convertir(double montant, const Conversion& c);
// The strip's markup: "<b>EUR</b> — Salaire brut : 457 EUR · Net à payer : 381 EUR", two
// conversions joined by a bar; a conversion that cannot be worked out is left out.
std::string texte_conversions(double brut, double net, const std::vector<Conversion>& conversions);

// Pictograms of diameter `d` points: a disc of `fond` with white shapes on it.
Dessin icone_cercle(const Couleur& fond, std::string_view glyphe, double d);
Dessin avatar_initiales(std::string_view nom, double d);
Dessin icone_pieces(const Couleur& fond, double d);
Dessin icone_recu(const Couleur& fond, double d);
Dessin icone_main_pieces(const Couleur& fond, double d);
Dessin icone_batiment(const Couleur& fond, double d);
struct PartDonut {
  double valeur = 0.0;
  Couleur couleur;
};
// A ring chart: wedges from twelve o'clock clockwise, a white disc of `ratio` x d/2 in the middle.
Dessin donut(const std::vector<PartDonut>& parts, double d, double ratio = 0.38);

// A free line of the pay line as the payslip prints it; `soumis_its`: its pay item exists and is
// subject to ITS.
struct LigneLibreBulletin {
  std::string libelle;
  double montant = 0.0;
  bool inclus_dans_brut_contractuel = false;
  bool soumis_its = false;
};

using Montants = std::map<std::string, double, std::less<>>;

// What the payslip prints that is worked out from the pay line and the settings rather than
// stored: the payroll service works it out (chiffres_bulletin).
struct ChiffresBulletin {
  double heures_travaillees = 0.0;
  double its_avant_regularisation = 0.0;
  double total_retenues = 0.0;
  double charges_patronales = 0.0;
  double cout_employeur = 0.0;
  bool allocation_soumise_its = false;
  bool prime_exceptionnelle_soumise_its = false;
  double seuil_alerte_conges = 0.0;  // a balance above it is flagged
  double plafond_legal_conges = 0.0;
  double plafond_exceptionnel_conges = 0.0;
};

// What one payslip is built from: records and plain values, nothing read from a database or a
// file (a logo path only when that file exists).
struct EntreesBulletin {
  std::string organisation_nom;
  std::variant<std::string, std::filesystem::path> logo_path;
  // Whether that logo decodes, when the caller knows it (logo_decodable): the payslips of one
  // request then decode it once; unset, each payslip decodes it.
  std::optional<bool> logo_lisible;
  PayrollPeriod periode;
  Employee employee;  // the current personnel file
  PayrollLine ligne;
  std::vector<LigneLibreBulletin> lignes_libres;  // the line's free lines, in creation order
  std::optional<Montants> cumuls_annuels;         // "brut", "its", "net"
  std::optional<Organisation> organisation;       // its `nif`
  double ind_speciale_1982 = 0.0;
  double ind_solidarite_1991 = 0.0;
  ChiffresBulletin chiffres;
  std::optional<std::string> photo_bytes;
  std::string devise_symbole = "FCFA";
  std::vector<Conversion> conversions;  // 0 to 2
};

// Whether a logo (its bytes, or a file that exists) decodes; false with none.
bool logo_decodable(const std::variant<std::string, std::filesystem::path>& logo);

// The whole payslip at one scale.
std::string _construire(double echelle, const EntreesBulletin& e);
// The fit loop over the payslip's steps, its images read and checked once; each attempt's pages
// are counted from its layout, and only the one kept is drawn.
struct BulletinConstruit {
  std::string pdf;
  double echelle = 0.0;  // the step kept
};
BulletinConstruit construire_aux_paliers(const EntreesBulletin& e);

}  // namespace solvenar::pdf::bulletin

namespace solvenar {

// The payslip, built at the largest scale step that fits on one page (the smallest step's attempt
// when none does).
std::string build_bulletin_pdf(const pdf::bulletin::EntreesBulletin& e);

}  // namespace solvenar
