// What the user typed in a form of the employee pages that a check refused:
// kept on the server for the page shown next (never in the session cookie),
// with the name of the refused field, so that nothing typed is lost and the
// field is pointed out.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace solvenar {
class Request;
struct Response;

struct SaisieRefusee {
  std::int64_t employee_id = 0;
  std::string formulaire;             // the form's id on the page
  std::string champ;                  // the refused field's name
  std::optional<std::int64_t> cible;  // the row the form is about (a child), if any
  nlohmann::json valeurs;             // field name -> typed text
};

// Shows the message, keeps the posted text fields of the form, and goes to `url`.
Response refuser_saisie(Request& rq, std::int64_t emp_id, const std::string& formulaire,
                        const std::string& champ, const std::string& message, const std::string& url,
                        std::optional<std::int64_t> cible = std::nullopt);

// The refused input, taken out (shown once); none when it is about another
// employee than `emp_id` (when given).
std::optional<SaisieRefusee> reprendre_saisie(Request& rq, std::optional<std::int64_t> emp_id = std::nullopt);

// A form's values for the page: the typed ones when `saisie` is about this form
// (and row), else `defauts`; every key of `defauts` is present, plus `champ_erreur`.
nlohmann::json valeurs_formulaire(const std::optional<SaisieRefusee>& saisie, const std::string& formulaire,
                                  nlohmann::json defauts, std::optional<std::int64_t> cible = std::nullopt);

}  // namespace solvenar
