// Hand-over of generated credentials to a one-time page: kept on the server for
// the signed-in account (for the browser session of an anonymous visitor),
// never in the session cookie, and removed as soon as it is shown or once the
// session time-out has passed. Tied to the account, a result survives a browser
// that gave up waiting for a slow request: the next visit of the page shows it.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace solvenar {
class Request;

// Stores a record under a kind ("identifiants_generes", "identifiants_generes_masse"),
// replacing the previous one of that kind.
void deposer_remise(Request& rq, const std::string& genre, nlohmann::json contenu);
// Takes the record out (it is gone afterwards).
std::optional<nlohmann::json> retirer_remise(Request& rq, const std::string& genre);

}  // namespace solvenar
