// What the page files of the salary budget share: the version of the address
// (404 when missing), the lock refusal, addresses and reference lists.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/http.h"
#include "payroll_outputs/budget_salarial.h"

namespace solvenar::budget_pages {

using json = nlohmann::json;

std::string url_version(const char* endpoint, std::int64_t version_id,
                        std::vector<std::pair<std::string, std::string>> autres = {});
std::string url_detail(std::int64_t version_id);
// The version named in the address, none when it does not exist.
std::optional<BudgetSalarialVersion> version_de(Request& rq, std::int64_t version_id);
// The lock: a draft passes (none); otherwise the refusal naming the status and the action.
std::optional<Response> refus_verrou(Request& rq, const BudgetSalarialVersion& v, std::string_view modele,
                                     const std::string& retour);
json vue_version(Request& rq, const BudgetSalarialVersion& v);
std::string libelle_statut(Request& rq, const std::string& statut);
json referentiels_budget(db::Session& s);
std::string montant(double v);
std::optional<std::int64_t> compte_id(Request& rq);

void enregistrer_routes_budget_salarial_postes(Module& m);
void enregistrer_routes_budget_salarial_vues(Module& m);

}  // namespace solvenar::budget_pages
