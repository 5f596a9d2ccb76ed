// The frame every document of the administrative platform is printed on (activities, missions,
// advances, stock, purchasing): one A4 page with the header row, the identification grid, the
// document's own sections, the approval chain of its current cycle and the footer line, built
// again smaller until it fits on one page.
//
// A builder fills a `DocumentPlateforme` with plain texts (never markup: the frame escapes them)
// and calls `pdf_document_plateforme`:
//
//   pdf::DocumentPlateforme d;
//   d.organisation_nom = nom;  d.logo = logo;  d.organisation = &org;
//   d.titre = "Demande de sortie de stock";  d.numero = demande.numero;
//   d.titre_metadonnees = "Demande de sortie de stock - " + demande.numero;
//   d.module = "Stocks";
//   d.largeurs_grille = {35, 55, 35, 55};
//   d.grille = {{"Demandeur", nom_demandeur}, {"Date", pdf::date_pdf(demande.cree_le)}, ...};
//   d.sections.push_back(pdf::TitreSection{"Articles"});
//   d.sections.push_back(pdf::TableLignes{{{"Article", 80}, {"Quantité", 30, true}}, lignes});
//   for (auto& e : etapes) d.chaine.push_back({e.libelle_etape, nom_decideur(e), e.statut, e.decide_le});
//   std::string octets = pdf::pdf_document_plateforme(d);
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dates.h"
#include "pdf/tableaux.h"

namespace solvenar::pdf {

// One column of a line table: its heading, its fixed width (never scaled), and whether it holds
// figures (aligned right).
struct ColonneLignes {
  std::string entete;
  double largeur_mm = 30;
  bool numerique = false;
  bool centre = false;  // centred, heading included
};

// A table of the document's lines under a navy heading row, repeated on a further page.
struct TableLignes {
  std::vector<ColonneLignes> colonnes;
  std::vector<std::vector<std::string>> lignes;  // texts as printed (see the formats below)
  double taille_base = 8;                        // fs(taille_base) for every cell
  bool entete_teal = false;                      // a summary's teal heading instead of navy
  bool entetes_alignes = true;                   // heading cells aligned as their column, else left
  bool centrer_verticalement = false;
  bool derniere_ligne_total = false;  // the last row on light grey, in bold
};

// A bold heading line in the body style ("Comptage", "Commentaire").
struct TitreSection {
  std::string texte;
};

// A paragraph of text in the body style; its line breaks are kept. A label, when given, comes
// first in bold followed by " :" ("Transport : ...").
struct TexteSection {
  std::string texte;
  std::string libelle_gras;
};

// A table of totals: (label, value) rows on light grey, labels bold, values on the right.
struct TableTotaux {
  std::vector<std::pair<std::string, std::string>> lignes;
  double largeur_libelle_mm = 60;
  double largeur_valeur_mm = 40;
};

// A blank of sp(base) millimetres after a paragraph (tables bring their own).
struct EspaceSection {
  double base_mm = 6;
};

// Blocks of the document's own (a table of signatures, a signature block), built at the
// measures of each attempt so that they shrink with the rest.
struct BlocsSection {
  std::function<std::vector<Bloc>(const Mesures&)> blocs;
};

using Section =
    std::variant<TitreSection, TexteSection, TableLignes, EspaceSection, TableTotaux, BlocsSection>;

// One step of the document's current cycle, in step order.
struct EtapeChaine {
  std::optional<std::string> libelle;   // missing or empty: "-"
  std::optional<std::string> decideur;  // display name; missing or empty: "-"
  std::string statut;                   // en_attente / approuve / rejete, other values as they are
  std::optional<Horodatage> decide_le;  // missing: "-"
};

struct DocumentPlateforme {
  std::string organisation_nom;
  Logo logo;                                   // bytes, or a file path; empty or missing: no logo
  const Organisation* organisation = nullptr;  // its address, when it has one, under the header
  std::string titre;                           // printed in capitals: "Demande d'achat"
  std::string numero;                          // after the title and " — "; empty: the title alone
  std::vector<std::string> lignes_titre;       // further markup lines of the title cell
  std::optional<Cellule> troisieme_cellule;    // the header's right cell (a QR code)
  std::string titre_metadonnees;               // "Demande d'achat - DA-2026-0001"
  double espace_apres_entete = 6;              // sp() under the header (and address); 0: none
  std::vector<double> largeurs_grille{35, 55, 35, 55};
  std::vector<std::pair<std::string, std::string>> grille;  // (label, value), two pairs a row
  std::vector<Section> sections;
  std::vector<EtapeChaine> chaine;    // empty: no chain heading, no table
  bool chaine_de_validation = false;  // inventories and goods receipts
  std::string module;                 // the footer's module word: "Stocks", "Achats" ...
  // Documents that differ from the frame (the purchase order): the header's widths and logo, the
  // right cell built again at each attempt's scale (a QR code), the blank after the grid, and a line in the
  // small style above the footer.
  std::vector<double> largeurs_entete{30, 120, 30};
  double cote_logo_mm = 25;
  std::function<std::optional<Cellule>(const Mesures&)> troisieme_cellule_a_l_echelle;
  double espace_apres_grille_mm = 8;
  std::string ligne_avant_pied;  // plain text; empty: none
};

// A heading row of white bold text on `fond`, then the rows of plain texts (escaped here); every
// cell at `taille_pt`, padded with `marge_pt`, in a grid. Heading cells take their column's
// alignment unless `entetes_a_gauche`.
Tableau tableau_a_entete(std::vector<double> largeurs, const std::vector<std::string>& entetes,
                         const std::vector<Alignement>& alignements,
                         const std::vector<std::vector<std::string>>& lignes, Couleur fond, double taille_pt,
                         double marge_pt, bool entetes_a_gauche = false);

// One attempt of the document at the measures of a scale.
Document cadre_plateforme(const DocumentPlateforme& d, const Mesures& m);

// The PDF: the first scale at which it fits on one page, else the smallest scale's attempt;
// the scale kept in `echelle_retenue` when given.
std::string pdf_document_plateforme(const DocumentPlateforme& d, double* echelle_retenue = nullptr);

// Status label of a step: "En attente", "Approuvé", "Rejeté", any other value unchanged.
std::string libelle_statut_etape(std::string_view statut);

// Value formats of the platform's documents. Amounts: `fmt` (une_page.h); missing values: "-".
std::string quantite_pdf(double quantite);                 // two decimals: "12.50"
std::string date_pdf(const std::optional<Date>& d);        // "05/09/2026"
std::string date_pdf(const std::optional<Horodatage>& h);  // the UTC day, as above

}  // namespace solvenar::pdf
