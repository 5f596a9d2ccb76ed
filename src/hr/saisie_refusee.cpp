/*
 * Carries a refused form from the request that rejected it to the page shown next. refuser_saisie
 * stores the posted fields through deposer_remise, reprendre_saisie takes them back out, and
 * valeurs_formulaire lays them over the defaults of the one form they belong to.
 */
#include "hr/saisie_refusee.h"

#include "core/audit.h"
#include "core/http.h"
#include "core/remise.h"

namespace solvenar {

namespace {
const char* const GENRE = "saisie_refusee_employe";
// Enough for every text field of these forms; bounds what a session keeps.
constexpr std::size_t MAX_CARACTERES = 4000;
}  // namespace

Response refuser_saisie(Request& rq, std::int64_t emp_id, const std::string& formulaire,
                        const std::string& champ, const std::string& message, const std::string& url,
                        std::optional<std::int64_t> cible) {
  nlohmann::json valeurs = nlohmann::json::object();
  // The CSRF token belongs to the request, not to what was typed, so it is left out.
  for (auto& [nom, valeur] : rq.form.items)
    if (nom != "csrf_token") valeurs[nom] = tronquer_caracteres(valeur, MAX_CARACTERES);
  deposer_remise(rq, GENRE,
                 {{"employee_id", emp_id},
                  {"formulaire", formulaire},
                  {"champ", champ},
                  {"cible", cible ? nlohmann::json(*cible) : nlohmann::json(nullptr)},
                  {"valeurs", valeurs}});
  return rq.refuse("danger", message, url);
}

std::optional<SaisieRefusee> reprendre_saisie(Request& rq, std::optional<std::int64_t> emp_id) {
  // Taken out before the employee is compared, so a mismatch below still uses it up.
  auto r = retirer_remise(rq, GENRE);
  if (!r) return std::nullopt;
  SaisieRefusee s{(*r)["employee_id"], (*r)["formulaire"], (*r)["champ"], std::nullopt, (*r)["valeurs"]};
  if (emp_id && s.employee_id != *emp_id) return std::nullopt;
  if ((*r)["cible"].is_number_integer()) s.cible = (*r)["cible"].get<std::int64_t>();
  return s;
}

nlohmann::json valeurs_formulaire(const std::optional<SaisieRefusee>& saisie, const std::string& formulaire,
                                  nlohmann::json defauts, std::optional<std::int64_t> cible) {
  defauts["champ_erreur"] = "";
  // Two absent rows compare equal, so a form without a row matches only input kept without one.
  if (!saisie || saisie->formulaire != formulaire || saisie->cible != cible) return defauts;
  // Only keys of defauts are filled; other posted fields are ignored.
  for (auto it = defauts.begin(); it != defauts.end(); ++it)
    if (saisie->valeurs.contains(it.key())) it.value() = saisie->valeurs[it.key()];
  defauts["champ_erreur"] = saisie->champ;
  return defauts;
}

}  // namespace solvenar
