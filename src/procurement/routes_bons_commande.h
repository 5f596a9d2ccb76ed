// The purchase order pages: creation from an approved request, the order's page with its header
// and lines, submission with the quantity and budget checks, the approvals inbox and the
// decisions, and cancellation.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "procurement/achats_records.h"

namespace solvenar {
class App;
class Request;

// What the request's page shows of its orders: `bons_commande` (number, supplier, status, total,
// link), and the creation form when the request is approved and the account may create one
// (`peut_creer_bc`, `url_creer_bc`, `fournisseurs_bc`, `fournisseur_impose_bc`).
nlohmann::json vue_bons_commande_demande(Request& rq, const DemandeAchat& d);

// The order's page, where receipts and invoices are created and lead back to.
std::string url_bon_commande(std::int64_t id);

void enregistrer_routes_bons_commande(App& app);

}  // namespace solvenar
