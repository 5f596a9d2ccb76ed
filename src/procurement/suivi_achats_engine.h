// Pure rules of the purchase tracking pages: the verdict of one order on the triangulation board
// and the order's label in the order report.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace solvenar {

// The verdicts of the board, in their order, with their labels.
inline constexpr std::array<std::pair<const char*, const char*>, 5> LIBELLES_STATUT_TRIANGULATION = {{
    {"en_attente", "En attente"},
    {"recu_non_facture", "Reçu, non facturé"},
    {"facture_non_recu", "Facturé, non reçu"},
    {"conforme", "Conforme"},
    {"ecart", "Écart"},
}};

// The figures of one order on the board.
struct Triangulation {
  std::string statut;               // a verdict key
  std::optional<double> ecart_pct;  // none when nothing was received
  bool recu_partiel = false;
};
// The first rule that holds: nothing received nor invoiced, en_attente; nothing invoiced,
// recu_non_facture; nothing received, facture_non_recu; invoiced within the tolerance of the
// received value, conforme; else ecart. Partly received: 0 < received < ordered − 0.01.
Triangulation trianguler(double montant_commande, double valeur_recue, double montant_facture,
                         std::optional<double> tolerance_pourcentage);

// The order's label in the report: "Fermé" once fully received, "Ouvert" while approved, else
// its status with an upper-case first letter and no accent ("Rejete", "Cloture").
std::string libelle_statut_rapport_bc(std::string_view statut, bool receptionne_complet);

}  // namespace solvenar
