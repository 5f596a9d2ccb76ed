/*
 * Works only on the values passed in and keeps no state beyond constant word tables, so its
 * functions can be called in any order. The longest path is the amount in words:
 * montant_en_lettres rounds and splits the amount, prints the whole part as decimal digits,
 * entier_depuis_chiffres cuts these into groups of three, and _trois_chiffres_en_lettres spells
 * the groups. Carrying the whole part as text lets amounts beyond the range of an integer be
 * spelled.
 */
#include "procurement/bon_commande_engine.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

namespace solvenar {

namespace {

constexpr std::array<const char*, 10> UNITES{"",     "un",  "deux", "trois", "quatre",
                                             "cinq", "six", "sept", "huit",  "neuf"};
constexpr std::array<const char*, 10> DIX_A_DIX_NEUF{"dix",    "onze",  "douze",    "treize",   "quatorze",
                                                     "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
// Entries 7 and 9 repeat the ten below them, because 70 to 79 and 90 to 99 are spelled as that ten
// followed by a word of DIX_A_DIX_NEUF.
constexpr std::array<const char*, 10> DIZAINES{
    "",          "dix",      "vingt",    "trente",       "quarante",
    "cinquante", "soixante", "soixante", "quatre-vingt", "quatre-vingt"};

struct LibelleDevise {
  std::string_view code, singulier, pluriel;
};
constexpr std::array<LibelleDevise, 5> _LIBELLE_DEVISE{{
    {"XOF", "franc CFA", "francs CFA"},
    {"XAF", "franc CFA", "francs CFA"},
    {"EUR", "euro", "euros"},
    {"USD", "dollar américain", "dollars américains"},
    {"GBP", "livre sterling", "livres sterling"},
}};

void joindre_mot(std::string& texte, std::string_view mot) {
  if (mot.empty()) return;
  if (!texte.empty()) texte += ' ';
  texte += mot;
}

// Expects digits only, and at most nine of them: 999999999 still fits an int, a longer run could
// overflow. An empty text gives 0.
int valeur_de(std::string_view chiffres) {
  int v = 0;
  for (char c : chiffres) v = v * 10 + (c - '0');
  return v;
}

// Words of a whole number written in decimal digits (no sign, no leading zero but for "0"):
// its last nine digits are millions, thousands and the rest, what lies before them the count
// of milliards, spelled again by this routine however large it is.
std::string entier_depuis_chiffres(std::string_view chiffres) {
  while (chiffres.size() > 1 && chiffres.front() == '0') chiffres.remove_prefix(1);
  if (chiffres == "0" || chiffres.empty()) return "zéro";
  // For "1250000", groupe(6) reads "1", groupe(3) "250" and groupe(0) "000". A number too short to
  // reach a group gives 0 there, and the leading group may have fewer than three digits.
  auto groupe = [&](std::size_t depuis_la_fin) {  // three digits ending `depuis_la_fin` from the end
    if (chiffres.size() <= depuis_la_fin) return 0;
    std::size_t fin = chiffres.size() - depuis_la_fin;
    std::size_t debut = fin >= 3 ? fin - 3 : 0;
    return valeur_de(chiffres.substr(debut, fin - debut));
  };
  std::string texte;
  if (chiffres.size() > 9) {
    std::string_view milliards = chiffres.substr(0, chiffres.size() - 9);
    // The value serves only to choose singular or plural. A count of more than nine digits cannot
    // be 1, so "2" is read instead and valeur_de stays in range.
    bool un = valeur_de(milliards.size() > 9 ? std::string_view("2") : milliards) == 1;
    std::string mots = entier_depuis_chiffres(milliards);
    if (mots != "zéro") texte = mots + (un ? " milliard" : " milliards");
  }
  const int millions = groupe(6), milliers = groupe(3), reste = groupe(0);
  if (millions > 0)
    joindre_mot(texte, _trois_chiffres_en_lettres(millions) + (millions == 1 ? " million" : " millions"));
  if (milliers == 1)
    joindre_mot(texte, "mille");
  else if (milliers > 0)
    joindre_mot(texte, _trois_chiffres_en_lettres(milliers) + " mille");
  joindre_mot(texte, _trois_chiffres_en_lettres(reste));
  return texte;
}

}  // namespace

std::string _trois_chiffres_en_lettres(int n) {
  // entier_depuis_chiffres relies on the empty text for 0: joindre_mot skips it, so 2000000 reads
  // "deux millions" with no trailing space.
  if (n <= 0 || n > 999) return "";
  const int h = n / 100, r = n % 100;
  std::string centaines;
  if (h > 0) {
    centaines = h == 1 ? "cent" : std::string(UNITES[h]) + " cent";
    if (h > 1 && r == 0) centaines += 's';
  }
  std::string suite;
  if (r > 0) {
    // The order of the tests matters: 70 and 90 must be caught by the case for d == 7 or 9 before
    // the one for u == 0, which would give a bare "soixante" or "quatre-vingt". So 71 gives
    // "soixante-et-onze", 91 "quatre-vingt-onze", 80 "quatre-vingts", 81 "quatre-vingt-un" and 21
    // "vingt-et-un".
    const int d = r / 10, u = r % 10;
    if (r < 10)
      suite = UNITES[r];
    else if (r < 20)
      suite = DIX_A_DIX_NEUF[r - 10];
    else if (d == 7 || d == 9)
      suite =
          std::string(DIZAINES[d]) + (d == 7 && u == 1 ? "-et-onze" : std::string("-") + DIX_A_DIX_NEUF[u]);
    else if (d == 8 && u == 0)
      suite = std::string(DIZAINES[d]) + "s";
    else if (u == 0)
      suite = DIZAINES[d];
    else if (u == 1 && d != 8)
      suite = std::string(DIZAINES[d]) + "-et-un";
    else
      suite = std::string(DIZAINES[d]) + "-" + UNITES[u];
  }
  std::string texte = centaines;
  joindre_mot(texte, suite);
  return texte;
}

std::string _entier_en_lettres(std::uint64_t n) {
  return entier_depuis_chiffres(std::to_string(n));
}

std::string montant_en_lettres(double montant, std::string_view devise) {
  if (!std::isfinite(montant)) montant = 0;
  // From 10^15 on, a double has no hundredths left to round, and the product by 100 would
  // lose the amount's own digits.
  const double arrondi = std::fabs(montant) < 1e15 ? std::round(montant * 100) / 100 : montant;
  // The sign is read after rounding, so -0.004 becomes a zero and is spelled "Zéro" without
  // "Moins".
  const bool negatif = arrondi < 0;
  const double absolu = std::fabs(arrondi);
  double entier = std::floor(absolu);
  long long centimes = std::llround((absolu - entier) * 100);
  if (centimes >= 100) {
    entier += 1;
    centimes -= 100;
  }
  // The exact decimal digits of the whole part, however large the amount.
  const std::string chiffres = fmt::format("{:.0f}", entier);

  std::string_view singulier = devise, pluriel = devise;
  for (const auto& l : _LIBELLE_DEVISE) {
    if (l.code == devise) {
      singulier = l.singulier;
      pluriel = l.pluriel;
    }
  }
  std::string mots = entier_depuis_chiffres(chiffres);
  std::string texte = negatif ? "Moins " + mots : mots;
  // Changing one byte is enough because the number words start with an unaccented letter; the é of
  // "zéro" comes second.
  texte[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(texte[0])));
  texte += ' ';
  texte += chiffres == "1" ? singulier : pluriel;
  if (centimes != 0) {
    texte += " et " + _trois_chiffres_en_lettres(static_cast<int>(centimes)) + " centime";
    if (centimes > 1) texte += 's';
  }
  return texte;
}

double total_montant(const std::vector<std::optional<double>>& montants) {
  double total = 0;
  for (const auto& m : montants) total += m.value_or(0.0);
  return total;
}

DisponibiliteBudget classer_disponibilite_budget(std::optional<double> plafond, double montant_engage_avant,
                                                 double montant_bc,
                                                 std::optional<double> seuil_alerte_pourcentage) {
  DisponibiliteBudget r;
  r.plafond = plafond;
  r.montant_bc = montant_bc;
  if (!plafond) {
    r.statut = STATUT_BUDGET_CONFORME;
    return r;
  }
  double seuil = seuil_alerte_pourcentage.value_or(SEUIL_ALERTE_BUDGET_DEFAUT_POURCENTAGE);
  // With a ceiling of 1000, 850 committed and a threshold of 10 %, an order of 60 leaves 90, under
  // the limit of 100, and raises the alert; an order of 50 leaves exactly 100 and conforms; an
  // order of 200 leaves -50 and is insufficient.
  double avant = *plafond - montant_engage_avant;
  double apres = avant - montant_bc;
  r.disponible_avant = avant;
  r.disponible_apres = apres;
  if (apres < 0)
    r.statut = STATUT_BUDGET_INSUFFISANT;
  else if (apres < *plafond * seuil / 100.0)
    r.statut = STATUT_BUDGET_ALERTE;
  else
    r.statut = STATUT_BUDGET_CONFORME;
  return r;
}

std::optional<double> variation_prix_pourcentage(std::optional<double> ancien_prix, double nouveau_prix) {
  if (!ancien_prix || *ancien_prix == 0) return std::nullopt;
  return (nouveau_prix - *ancien_prix) / *ancien_prix * 100.0;
}

double quantite_plafond_avec_tolerance(std::optional<double> quantite_commandee,
                                       std::optional<double> tolerance_pourcentage) {
  return quantite_commandee.value_or(0.0) * (1.0 + tolerance_pourcentage.value_or(0.0) / 100.0);
}

namespace {
std::string texte_json(const std::optional<std::string>& v) {
  // The replace handler turns invalid UTF-8 into the replacement character; with the default
  // handler dump would throw and no text would be produced.
  if (!v) return "null";
  return nlohmann::json(*v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

// nlohmann::json would sort the keys by name and its compact dump puts no space after commas and
// colons, so the text is assembled by hand. Old and new values are quoted even when they hold
// numbers, while ligne_id is a bare number; an empty list gives "[]".
std::string champs_modifies_json(const std::vector<ChangementAmendement>& changements) {
  std::string r = "[";
  for (std::size_t i = 0; i < changements.size(); ++i) {
    const auto& c = changements[i];
    if (i) r += ", ";
    r += "{\"champ\": " + texte_json(c.champ) +
         ", \"ligne_id\": " + (c.ligne_id ? std::to_string(*c.ligne_id) : std::string("null")) +
         ", \"ancienne_valeur\": " + texte_json(c.ancienne_valeur) +
         ", \"nouvelle_valeur\": " + texte_json(c.nouvelle_valeur) + "}";
  }
  return r + "]";
}

}  // namespace solvenar
