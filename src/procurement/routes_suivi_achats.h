// Purchase tracking for the purchasing staff: the lists of orders, receipts and invoices, the
// triangulation board of ordered, received and invoiced values per approved order, and the
// order line report with its workbook. Nothing here changes a record.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "procurement/suivi_achats_engine.h"

namespace solvenar {
class App;

// One row of the board: the order and its figures.
struct LigneTableauAchats {
  std::int64_t bc_id = 0;
  std::string numero, statut_bc, fournisseur;
  double montant_commande = 0, valeur_recue = 0, montant_facture = 0;
  long long nb_receptions = 0, nb_factures = 0;
  Triangulation triangulation;
};
// Every approved order, newest first, read in four statements whatever their number.
std::vector<LigneTableauAchats> tableau_triangulation(db::Session& s, std::optional<double> tolerance);

// One row of the order report.
struct LigneRapportBc {
  std::string numero, description;
  double quantite = 0, montant = 0;
  std::string code_centre, bailleur, projet, drl, statut;
};
struct FiltreRapportBc {
  std::string statut;  // "ouvert", "ferme", anything else: every order
  std::optional<long long> mois, annee, projet;
};
std::vector<LigneRapportBc> lignes_rapport_bc(db::Session& s, const FiltreRapportBc& f);
// The report's workbook: one sheet "Bons de commande", its heading row, one row per report row.
std::string classeur_rapport_bc(const std::vector<LigneRapportBc>& lignes);

void enregistrer_routes_suivi_achats(App& app);

}  // namespace solvenar
