// The payslip: one A4 page per employee and period, rebuilt from the stored pay line at each
// download. Its own scale steps and floors (not the other one-page documents'), its palette, its
// texts and its pictograms, drawn as vectors.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "pdf/une_page.h"

namespace solvenar::pdf::bulletin {

inline constexpr std::array<double, 7> PALIERS_ECHELLE{1.0, 0.92, 0.85, 0.78, 0.7, 0.62, 0.55};

// fs 5.5 pt, sp 0.8 mm, pad 1, dim 2 mm; margins are 10 mm x scale without floor.
Mesures mesures(double echelle);
inline double marge_mm(double echelle) {
  return 10.0 * echelle;
}

inline const Couleur NAVY_LIGHT = Couleur::hex("#eef3f7");
inline const Couleur TEAL_LIGHT = Couleur::hex("#e8f4f4");
inline const Couleur AMBER_LIGHT = Couleur::hex("#fbe9d0");
inline const Couleur RED = Couleur::hex("#c0392b");
inline const Couleur RED_LIGHT = Couleur::hex("#fbe4e1");
inline const Couleur GREEN = Couleur::hex("#1f8a4c");
inline const Couleur GREEN_LIGHT = Couleur::hex("#e5f4ea");
inline const Couleur BLUE = Couleur::hex("#0078d4");
inline const Couleur GREY_BORDER = Couleur::hex("#dbe1e6");
inline const Couleur GREY_TEXT = Couleur::hex("#6b7680");

inline constexpr std::array<const char*, 12> MOIS_FR{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                     "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

// "MOIS D'AOÛT 2026", "MOIS DE JUIN 2026": the month of the period's end.
std::string sous_titre(Date fin);
// "Bulletin de paie - {prenom_nom} - {MM-YYYY}", the month of the period's end.
std::string titre_metadonnees(std::string_view prenom_nom, Date fin);
// "Bulletin_{matricule}_{MM-YYYY}.pdf": each run of \ / : * ? " < > | or control characters in
// the matricule becomes "_", so that a name stays at a ZIP's root and in one header line.
std::string nom_fichier(std::string_view matricule, Date fin);
// Hours of the month for the days worked over the period's calendar days: "173.33 h".
std::string heures_travaillees(double jours_travailles, Date debut, Date fin);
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

}  // namespace solvenar::pdf::bulletin
