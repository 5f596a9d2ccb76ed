#include "core/formulaire.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/commun/texte.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/remise.h"

namespace solvenar {

namespace {
const char* const GENRE = "saisie_refusee";
// Enough for every text field of a form; bounds what a session keeps.
constexpr std::size_t MAX_CARACTERES = 4000;
}  // namespace

Formulaire Formulaire::depuis(const Params& form) {
  Formulaire f;
  for (auto& [nom, valeur] : form.items) f.champs[nom] = valeur;
  return f;
}

std::string Formulaire::get(const std::string& nom) const {
  auto it = champs.find(nom);
  return it == champs.end() ? "" : it->second;
}

std::string Formulaire::rogne(const std::string& nom) const {
  return rogner(get(nom));
}

bool Formulaire::coche(const std::string& nom) const {
  return !get(nom).empty();
}

std::optional<std::size_t> longueur_colonne(const db::Table& table, std::string_view colonne) {
  const db::Colonne* c = table.colonne(colonne);
  if (!c) throw std::logic_error(table.nom + " : pas de colonne " + std::string(colonne));
  if (c->decl.longueur <= 0) return std::nullopt;
  return static_cast<std::size_t>(c->decl.longueur);
}

std::optional<RefusChamp> refus_longueur(const db::Table& table, const std::string& champ,
                                         std::string_view valeur, const std::string& libelle) {
  auto max = longueur_colonne(table, champ);
  if (!max || nombre_caracteres(valeur) <= *max) return std::nullopt;
  return RefusChamp{champ, remplir(t("{champ} : {max} caractères au plus."),
                                   {{"champ", libelle}, {"max", std::to_string(*max)}})};
}

nlohmann::json longueurs_colonnes(const db::Table& table) {
  nlohmann::json r = nlohmann::json::object();
  for (auto& c : table.colonnes)
    if (c.decl.genre == db::Genre::texte && c.decl.longueur > 0) r[c.nom] = c.decl.longueur;
  return r;
}

// ---------------------------------------------------------------- refused input
Response refuser_saisie(Request& rq, const SujetPage& sujet, const std::string& formulaire,
                        const RefusChamp& refus, const std::string& url, std::optional<std::int64_t> cible) {
  nlohmann::json valeurs = nlohmann::json::object();
  for (auto& [nom, valeur] : rq.form.items)
    if (nom != "csrf_token") valeurs[nom] = tronquer_caracteres(valeur, MAX_CARACTERES);
  deposer_remise(rq, GENRE,
                 {{"genre", sujet.genre},
                  {"id", sujet.id},
                  {"formulaire", formulaire},
                  {"champ", refus.champ},
                  {"cible", cible ? nlohmann::json(*cible) : nlohmann::json(nullptr)},
                  {"valeurs", valeurs}});
  return rq.refuse("danger", refus.message, url);
}

std::optional<SaisieRefusee> reprendre_saisie(Request& rq, const std::optional<SujetPage>& sujet) {
  auto r = retirer_remise(rq, GENRE);
  if (!r) return std::nullopt;
  SaisieRefusee s;
  s.sujet = {(*r)["genre"], (*r)["id"]};
  if (sujet && s.sujet != *sujet) return std::nullopt;
  s.formulaire = (*r)["formulaire"];
  s.champ = (*r)["champ"];
  if ((*r)["cible"].is_number_integer()) s.cible = (*r)["cible"].get<std::int64_t>();
  s.valeurs = (*r)["valeurs"].get<std::map<std::string, std::string>>();
  return s;
}

nlohmann::json valeurs_formulaire(const std::optional<SaisieRefusee>& saisie, const std::string& formulaire,
                                  nlohmann::json defauts, std::optional<std::int64_t> cible) {
  defauts["champ_erreur"] = "";
  if (!saisie || saisie->formulaire != formulaire || saisie->cible != cible) return defauts;
  for (auto it = defauts.begin(); it != defauts.end(); ++it)
    if (auto v = saisie->valeurs.find(it.key()); v != saisie->valeurs.end()) it.value() = v->second;
  defauts["champ_erreur"] = saisie->champ;
  return defauts;
}

}  // namespace solvenar
