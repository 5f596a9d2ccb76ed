#pragma once
#include <cstdint>
#include <string>

namespace solvenar {
class App;
class Request;

// An invoice's page, and its status as people read it.
std::string url_facture(std::int64_t id);
std::string libelle_statut_facture(Request& rq, const std::string& statut);

// The supplier invoice pages: registration from the order's page and from the invoice list,
// the invoice page, the scan (attach, replace, download), cancellation and the registration sheet.
void enregistrer_routes_factures(App& app);

}  // namespace solvenar
