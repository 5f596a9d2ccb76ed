/*
 * Splits CSV text in one pass, byte by byte, with a state for being inside quotes. Bytes gather in
 * champ, finir_champ moves it into ligne, and finir_ligne moves that into lignes. The limits are
 * checked as each field ends, before it is stored.
 */
#include "core/commun/csv.h"

#include <algorithm>

namespace solvenar::csv {

std::vector<std::vector<std::string>> lire(std::string_view texte, char separateur, const Limites& limites) {
  std::vector<std::vector<std::string>> lignes;
  std::vector<std::string> ligne;
  std::string champ;
  bool entre_guillemets = false, champ_commence = false;
  std::size_t champs = 0;
  auto finir_champ = [&] {
    auto ou = [&] {
      return " at row " + std::to_string(lignes.size() + 1) + ", column " + std::to_string(ligne.size() + 1);
    };
    if (lignes.size() >= limites.lignes) throw TexteTropGrand("too many rows" + ou());
    if (ligne.size() >= limites.champs_par_ligne) throw TexteTropGrand("too many columns" + ou());
    if (++champs > limites.champs) throw TexteTropGrand("too many cells" + ou());
    ligne.push_back(std::move(champ));
    champ.clear();
    champ_commence = false;
  };
  auto finir_ligne = [&] {
    finir_champ();
    lignes.push_back(std::move(ligne));
    ligne.clear();
  };
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const char ch = texte[i];
    if (entre_guillemets) {
      if (ch == '"') {
        if (i + 1 < texte.size() && texte[i + 1] == '"') {
          champ += '"';
          ++i;
        } else {
          entre_guillemets = false;
        }
      } else {
        champ += ch;
      }
      // Inside quotes nothing below is reached, which is how separators and line breaks stay in
      // the field.
      continue;
    }
    if (ch == '"' && champ.empty() && !champ_commence) {
      entre_guillemets = true;
      // Marks a quoted field as begun even when it stays empty: a text of just "" still gives one
      // row, and a later quote in the same field is kept as a plain character.
      champ_commence = true;
    } else if (ch == separateur) {
      finir_champ();
    } else if (ch == '\n') {
      finir_ligne();
    } else if (ch == '\r' && i + 1 < texte.size() && texte[i + 1] == '\n') {
      // the LF ends the line
    } else {
      champ += ch;
      champ_commence = true;
    }
  }
  // "a;" ends with a non-empty ligne and gives two fields; "a" followed by LF leaves nothing
  // pending, so no extra row.
  if (champ_commence || !champ.empty() || !ligne.empty()) finir_ligne();
  return lignes;
}

char separateur_probable(std::string_view texte) {
  auto pv = std::count(texte.begin(), texte.end(), ';');
  auto v = std::count(texte.begin(), texte.end(), ',');
  return pv > v ? ';' : ',';
}

}  // namespace solvenar::csv
