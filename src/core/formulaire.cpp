/*
 * Reads form fields, checks them against column limits and value ranges, and carries refused input
 * over to the next page. Each refus_ function returns nothing when the value is acceptable, else
 * the field and a translated message; those that parse also fill lu. On a refusal, refuser_saisie
 * deposits the typed values and answers with the message. The page then calls reprendre_saisie,
 * and valeurs_formulaire lays the values over its defaults, so the user can correct them.
 */
#include "core/formulaire.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/formulaire_domaines.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/remise.h"

namespace solvenar {

namespace {
// refuser_saisie deposits and reprendre_saisie collects under this same key; they must stay in
// step.
const char* const GENRE = "saisie_refusee";
// Enough for every text field of a form; bounds what a session keeps.
constexpr std::size_t MAX_CARACTERES = 4000;
}  // namespace

Formulaire Formulaire::depuis(const Params& form) {
  Formulaire f;
  // When a field name is sent more than once, the last value wins.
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

std::optional<std::string> Formulaire::rogne_ou_rien(const std::string& nom) const {
  std::string v = rogne(nom);
  if (v.empty()) return std::nullopt;
  return v;
}

// Browsers leave an unticked box out of the form, so presence decides: even "0" counts as ticked.
bool Formulaire::coche(const std::string& nom) const {
  return !get(nom).empty();
}

std::optional<std::size_t> longueur_colonne(const db::Table& table, std::string_view colonne) {
  const db::Colonne* c = table.colonne(colonne);
  // An unknown column is a programming mistake, not bad input, so it throws instead of returning a
  // refusal.
  if (!c) throw std::logic_error(table.nom + " : pas de colonne " + std::string(colonne));
  if (c->decl.longueur <= 0) return std::nullopt;
  return static_cast<std::size_t>(c->decl.longueur);
}

std::optional<RefusChamp> refus_longueur(const db::Table& table, const std::string& champ,
                                         std::string_view valeur, const std::string& libelle) {
  auto max = longueur_colonne(table, champ);
  if (!max) return std::nullopt;
  return refus_longueur_max(champ, valeur, *max, libelle);
}

std::optional<RefusChamp> refus_longueur_max(const std::string& champ, std::string_view valeur,
                                             std::size_t max, const std::string& libelle) {
  if (nombre_caracteres(valeur) <= max) return std::nullopt;
  return RefusChamp{champ, remplir(t("{champ} : {max} caractères au plus."),
                                   {{"champ", libelle}, {"max", std::to_string(max)}})};
}

// Columns without a positive length are left out, so a missing key means no limit.
nlohmann::json longueurs_colonnes(const db::Table& table) {
  nlohmann::json r = nlohmann::json::object();
  for (auto& c : table.colonnes)
    if ((c.decl.genre == db::Genre::texte || c.decl.genre == db::Genre::chiffre) && c.decl.longueur > 0)
      r[c.nom] = c.decl.longueur;
  return r;
}

// Fields are matched to columns by identical names, and columns the form did not send are skipped.
// The trimmed value is measured, and the first refusal in column order is returned.
std::optional<RefusChamp> refus_longueurs(const db::Table& table, const Formulaire& f, LibelleChamp libelle) {
  for (auto& c : table.colonnes) {
    if (c.decl.longueur <= 0 || (c.decl.genre != db::Genre::texte && c.decl.genre != db::Genre::chiffre))
      continue;
    auto it = f.champs.find(c.nom);
    if (it == f.champs.end()) continue;
    if (auto r = refus_longueur(table, c.nom, rogner(it->second), libelle(c.nom))) return r;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- values in their domain
namespace {
RefusChamp refus_nomme(const std::string& champ, std::string_view message, const std::string& libelle) {
  return {champ, remplir(message, {{"champ", libelle}})};
}

// A whole amount without trailing zeros after the point, spaces between thousands.
std::string montant_lisible(double v) {
  return entier_groupe(v);
}
}  // namespace

bool date_dans_les_bornes(Date d) {
  int annee = static_cast<int>(d.year());
  return d.ok() && annee >= ANNEE_MIN_SAISIE && annee <= ANNEE_MAX_SAISIE;
}

std::optional<RefusChamp> refus_date(const std::string& champ, std::string_view texte,
                                     const std::string& libelle, std::optional<Date>& lu) {
  // Emptied first, so a refusal leaves no earlier value behind. Blank text is accepted with lu
  // still empty; the caller must decide whether the field is required.
  lu.reset();
  std::string rogne = rogner(texte);
  if (rogne.empty()) return std::nullopt;
  auto d = lire_date_iso(rogne);
  if (!d || !date_dans_les_bornes(*d))
    return refus_nomme(champ, t("{champ} : date invalide (AAAA-MM-JJ, années 1900 à 2100)."), libelle);
  lu = d;
  return std::nullopt;
}

std::optional<RefusChamp> refus_ordre_dates(const std::string& champ_fin, const std::optional<Date>& debut,
                                            const std::optional<Date>& fin, const std::string& libelle_fin,
                                            const std::string& libelle_debut) {
  // Equal dates pass, and so does a missing one: only two known dates can be out of order.
  if (!debut || !fin || *fin >= *debut) return std::nullopt;
  return RefusChamp{champ_fin, remplir(t("{champ} : la date ne peut pas précéder « {debut} »."),
                                       {{"champ", libelle_fin}, {"debut", libelle_debut}})};
}

double montant_max_colonne(const db::Table& table, std::string_view colonne) {
  const db::Colonne* c = table.colonne(colonne);
  if (!c) throw std::logic_error(table.nom + " : pas de colonne " + std::string(colonne));
  // An integer column is capped at 2147483647, so the value still fits an int; other kinds share
  // MONTANT_MAX_SAISIE.
  switch (c->decl.genre) {
    case db::Genre::entier:
      return static_cast<double>(INT_MAX);
    default:
      return MONTANT_MAX_SAISIE;
  }
}

std::optional<RefusChamp> refus_montant(const db::Table& table, const std::string& champ,
                                        std::string_view texte, const std::string& libelle,
                                        std::optional<double>& lu, bool negatif) {
  lu.reset();
  double max = montant_max_colonne(table, champ);
  std::string rogne = rogner(texte);
  if (rogne.empty()) return std::nullopt;
  // The blanks listed include U+00A0 and U+202F, the no-break spaces that French typography puts
  // between thousands and that pasted amounts often contain.
  auto v = lire_reel(nombre_a_la_francaise(rogne, " \t\u00A0\u202F"), {.blancs = ""});
  // This must come before the comparisons: NaN is neither below 0 nor above max, so it would pass
  // both and reach lu.
  if (!v || !std::isfinite(*v)) return refus_nomme(champ, t("{champ} : nombre invalide."), libelle);
  if (*v < 0 && !negatif) return refus_nomme(champ, t("{champ} : montant positif ou nul attendu."), libelle);
  // The absolute value applies the same limit to negative amounts.
  if (std::fabs(*v) > max)
    return RefusChamp{champ, remplir(t("{champ} : montant trop grand (au plus {max})."),
                                     {{"champ", libelle}, {"max", montant_lisible(max)}})};
  lu = *v;
  return std::nullopt;
}

namespace {
// A bound as people write it: whole numbers without a point, others with a comma.
std::string borne_lisible(double v) {
  // 100.0 gives "100"; 0.5 skips this line, is formatted as "0.5" and becomes "0,5".
  if (v == std::floor(v)) return fmt::format("{:.0f}", v);
  std::string r = fmt::format("{}", v);
  std::replace(r.begin(), r.end(), '.', ',');
  return r;
}
}  // namespace

std::optional<RefusChamp> refus_nombre_lu(const std::string& champ, double valeur, const std::string& libelle,
                                          double min, double max) {
  // Both bounds are included. isfinite also stops an infinite value when the caller passes an
  // infinite bound.
  if (std::isfinite(valeur) && valeur >= min && valeur <= max) return std::nullopt;
  return RefusChamp{champ,
                    remplir(t("{champ} : nombre entre {min} et {max} attendu."),
                            {{"champ", libelle}, {"min", borne_lisible(min)}, {"max", borne_lisible(max)}})};
}

std::optional<RefusChamp> refus_nombre(const std::string& champ, std::string_view texte,
                                       const std::string& libelle, std::optional<double>& lu, double min,
                                       double max) {
  lu.reset();
  std::string rogne = rogner(texte);
  if (rogne.empty()) return std::nullopt;
  auto v = lire_reel(nombre_a_la_francaise(rogne, " \t\u00A0\u202F"), {.blancs = ""});
  if (!v) return refus_nomme(champ, t("{champ} : nombre invalide."), libelle);
  if (auto r = refus_nombre_lu(champ, *v, libelle, min, max)) return r;
  lu = *v;
  return std::nullopt;
}

std::optional<RefusChamp> refus_strictement_positif(const std::string& champ, double valeur,
                                                    const std::string& libelle) {
  // Written as a test for acceptance, so NaN, which is not greater than 0, is refused.
  if (valeur > 0) return std::nullopt;
  return refus_nomme(champ, t("{champ} : nombre supérieur à 0 attendu."), libelle);
}

std::optional<RefusChamp> refus_ordre_nombres(const std::string& champ_plafond,
                                              const std::optional<double>& plancher,
                                              const std::optional<double>& plafond,
                                              const std::string& libelle_plafond,
                                              const std::string& libelle_plancher) {
  // Equal values pass; a missing bound leaves nothing to compare.
  if (!plancher || !plafond || *plafond >= *plancher) return std::nullopt;
  return RefusChamp{champ_plafond, remplir(t("{champ} : ne peut pas être inférieur à « {plancher} »."),
                                           {{"champ", libelle_plafond}, {"plancher", libelle_plancher}})};
}

std::optional<RefusChamp> refus_entier(const std::string& champ, std::string_view texte,
                                       const std::string& libelle, std::optional<long long>& lu,
                                       long long min, long long max) {
  lu.reset();
  std::string rogne = rogner(texte);
  if (rogne.empty()) return std::nullopt;
  // A minus sign is accepted only when the range reaches below zero. Unreadable text and a number
  // out of range then share one message, which states both bounds.
  auto v = lire_entier(rogne, {.plus = false, .moins = min < 0});
  if (!v || *v < min || *v > max)
    return RefusChamp{
        champ, remplir(t("{champ} : nombre entier entre {min} et {max} attendu."),
                       {{"champ", libelle}, {"min", std::to_string(min)}, {"max", std::to_string(max)}})};
  lu = *v;
  return std::nullopt;
}

std::optional<RefusChamp> refus_choix(const std::string& champ, std::string_view valeur,
                                      const std::vector<std::string>& offerts, const std::string& libelle,
                                      const std::optional<std::string>& actuel) {
  // An empty value passes, so a required choice needs its own check. The current value passes even
  // when no longer offered, so a record holding an old choice can still be saved unchanged.
  if (valeur.empty() || std::find(offerts.begin(), offerts.end(), valeur) != offerts.end() ||
      (actuel && *actuel == valeur))
    return std::nullopt;
  return refus_nomme(champ, t("{champ} : valeur non reconnue."), libelle);
}

// ---------------------------------------------------------------- refused input
Response refuser_saisie(Request& rq, const SujetPage& sujet, const std::string& formulaire,
                        const RefusChamp& refus, const std::string& url, std::optional<std::int64_t> cible) {
  nlohmann::json valeurs = nlohmann::json::object();
  // The token belongs to one submission and is not kept with the values; long texts are cut to
  // MAX_CARACTERES.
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
  // The deposit is taken before its subject is compared, and a mismatch does not put it back.
  // Input refused on one record therefore does not fill the form of another.
  auto r = retirer_remise(rq, GENRE);
  if (!r) return std::nullopt;
  SaisieRefusee s;
  s.sujet = {(*r)["genre"], (*r)["id"]};
  if (sujet && s.sujet != *sujet) return std::nullopt;
  s.formulaire = (*r)["formulaire"];
  s.champ = (*r)["champ"];
  // A null here means the refused form had no target, so cible stays empty.
  if ((*r)["cible"].is_number_integer()) s.cible = (*r)["cible"].get<std::int64_t>();
  s.valeurs = (*r)["valeurs"].get<std::map<std::string, std::string>>();
  return s;
}

nlohmann::json valeurs_formulaire(const std::optional<SaisieRefusee>& saisie, const std::string& formulaire,
                                  nlohmann::json defauts, std::optional<std::int64_t> cible) {
  defauts["champ_erreur"] = "";
  if (!saisie || saisie->formulaire != formulaire || saisie->cible != cible) return defauts;
  // Only keys present in the defaults are replaced, so other submitted fields are ignored. A
  // replaced value becomes a string, even where the default was a number.
  for (auto it = defauts.begin(); it != defauts.end(); ++it)
    if (auto v = saisie->valeurs.find(it.key()); v != saisie->valeurs.end()) it.value() = v->second;
  // Set after the loop, because champ_erreur is itself a key of defauts and a submitted field of
  // that name would otherwise replace it.
  defauts["champ_erreur"] = saisie->champ;
  return defauts;
}

}  // namespace solvenar
