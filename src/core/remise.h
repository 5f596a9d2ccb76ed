// Hand-over of generated credentials to a one-time page: kept on the server for
// the administrator's browser session, never in the session cookie, and removed
// as soon as it is shown.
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
