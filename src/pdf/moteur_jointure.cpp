// Joining PDF files written by cairo: each file's objects are copied with their numbers moved
// past the previous files', their dictionaries' references renumbered and their streams left as
// they are; one page tree, catalogue and cross-reference table are written for the whole.
#include "pdf/moteur_jointure.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace solvenar::pdf::moteur {

namespace {

[[noreturn]] void mal_forme(const char* quoi) {
  throw std::runtime_error(std::string("PDF à joindre mal formé : ") + quoi);
}

bool blanc(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool chiffre(char c) {
  return c >= '0' && c <= '9';
}

// The integer at `i` (digits only), `i` moved past it; -1 when there is none.
long entier(std::string_view s, std::size_t& i) {
  if (i >= s.size() || !chiffre(s[i])) return -1;
  long v = 0;
  while (i < s.size() && chiffre(s[i])) {
    if (v > 100000000) mal_forme("nombre");
    v = v * 10 + (s[i++] - '0');
  }
  return v;
}

void sauter_blancs(std::string_view s, std::size_t& i) {
  while (i < s.size() && blanc(s[i])) ++i;
}

// The object number of an indirect reference "n 0 R" starting at `i`, `fin` set past it; -1 when
// the text there is not one.
long reference(std::string_view s, std::size_t i, std::size_t& fin) {
  if (i > 0 && !blanc(s[i - 1]) && std::string_view("[<(/").find(s[i - 1]) == std::string_view::npos)
    return -1;
  const long n = entier(s, i);
  if (n < 0 || i >= s.size() || !blanc(s[i])) return -1;
  sauter_blancs(s, i);
  if (entier(s, i) != 0 || i >= s.size() || !blanc(s[i])) return -1;
  sauter_blancs(s, i);
  if (i >= s.size() || s[i] != 'R') return -1;
  ++i;
  if (i < s.size() && !blanc(s[i]) && std::string_view("/[]<>()").find(s[i]) == std::string_view::npos)
    return -1;
  fin = i;
  return n;
}

// The position past a literal string "(...)" starting at `i` (nesting and escapes).
std::size_t apres_chaine(std::string_view s, std::size_t i) {
  int profondeur = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '(') {
      ++profondeur;
    } else if (s[i] == ')' && --profondeur == 0) {
      return i + 1;
    }
  }
  mal_forme("chaîne");
}

// `dict` with each indirect reference renumbered by `numero`; strings and comments as they are.
template <class F>
std::string renumeroter(std::string_view dict, F&& numero) {
  std::string r;
  r.reserve(dict.size() + 16);
  std::size_t i = 0;
  while (i < dict.size()) {
    const char c = dict[i];
    if (c == '(') {
      const std::size_t f = apres_chaine(dict, i);
      r.append(dict.substr(i, f - i));
      i = f;
    } else if (c == '%') {  // a comment, to its line's end
      std::size_t f = dict.find_first_of("\r\n", i);
      if (f == std::string_view::npos) f = dict.size();
      r.append(dict.substr(i, f - i));
      i = f;
    } else if (c == '<' && i + 1 < dict.size() && dict[i + 1] == '<') {  // a dictionary opens
      r += "<<";
      i += 2;
    } else if (c == '<') {  // a hexadecimal string
      std::size_t f = dict.find('>', i);
      if (f == std::string_view::npos) mal_forme("chaîne hexadécimale");
      r.append(dict.substr(i, f + 1 - i));
      i = f + 1;
    } else if (chiffre(c)) {
      std::size_t fin = 0;
      const long n = reference(dict, i, fin);
      if (n >= 0) {
        r += std::to_string(numero(n));
        r += " 0 R";
        i = fin;
      } else {
        while (i < dict.size() && (chiffre(dict[i]) || dict[i] == '.')) r.push_back(dict[i++]);
      }
    } else {
      r.push_back(c);
      ++i;
    }
  }
  return r;
}

// The object numbers of the references in `s` (an array's inside).
std::vector<long> references(std::string_view s) {
  std::vector<long> r;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t fin = 0;
    const long n = chiffre(s[i]) ? reference(s, i, fin) : -1;
    if (n >= 0) {
      r.push_back(n);
      i = fin;
    } else {
      ++i;
    }
  }
  return r;
}

// The value following `cle` in a dictionary's text, up to the next key or its end.
std::string_view valeur(std::string_view dict, std::string_view cle) {
  std::size_t p = 0;
  for (;;) {
    p = dict.find(cle, p);
    if (p == std::string_view::npos) return {};
    const std::size_t f = p + cle.size();
    if (f < dict.size() && (blanc(dict[f]) || dict[f] == '[')) break;
    p = f;
  }
  std::size_t i = p + cle.size();
  sauter_blancs(dict, i);
  if (i < dict.size() && dict[i] == '[') {
    const std::size_t f = dict.find(']', i);
    if (f == std::string_view::npos) mal_forme("tableau");
    return dict.substr(i + 1, f - i - 1);
  }
  std::size_t f = i;
  while (f < dict.size() && dict[f] != '/' && dict[f] != '>') ++f;
  return dict.substr(i, f - i);
}

struct Objet {
  long numero = 0;
  std::string_view dict;   // from the number to the stream keyword or the object's end
  std::string_view reste;  // the stream and "endobj", as written
};

struct Fichier {
  std::string_view entete;    // before the first object
  std::vector<Objet> objets;  // in the file's order
  std::vector<long> places;   // by object number, its place in `objets`; -1 for none
  long racine = 0, info = 0, arbre = 0;
  std::vector<long> pages;

  const Objet& objet(long n) const {
    if (n < 0 || static_cast<std::size_t>(n) >= places.size() || places[static_cast<std::size_t>(n)] < 0)
      mal_forme("objet absent");
    return objets[static_cast<std::size_t>(places[static_cast<std::size_t>(n)])];
  }
};

Fichier lire(std::string_view f) {
  Fichier r;
  const std::size_t sx = f.rfind("startxref");
  if (sx == std::string_view::npos) mal_forme("startxref");
  std::size_t i = sx + 9;
  sauter_blancs(f, i);
  const long xref = entier(f, i);
  if (xref < 0 || static_cast<std::size_t>(xref) >= sx ||
      f.substr(static_cast<std::size_t>(xref), 4) != "xref")
    mal_forme("xref");
  const std::size_t tr = f.find("trailer", static_cast<std::size_t>(xref));
  if (tr == std::string_view::npos || tr > sx) mal_forme("trailer");
  // Where each object in use begins, from the table's sections.
  std::vector<std::pair<std::size_t, long>> debuts;  // offset, number
  i = static_cast<std::size_t>(xref) + 4;
  for (;;) {
    sauter_blancs(f, i);
    if (i >= tr) break;
    const long premier = entier(f, i);
    sauter_blancs(f, i);
    const long nombre = entier(f, i);
    if (premier < 0 || nombre < 0) mal_forme("section de xref");
    sauter_blancs(f, i);
    for (long k = 0; k < nombre; ++k) {
      if (i + 18 > tr) mal_forme("entrée de xref");
      std::size_t j = i;
      const long position = entier(f, j);
      sauter_blancs(f, j);
      entier(f, j);
      sauter_blancs(f, j);
      if (position < 0 || j >= tr) mal_forme("entrée de xref");
      if (f[j] == 'n') {
        if (static_cast<std::size_t>(position) >= static_cast<std::size_t>(xref)) mal_forme("position");
        debuts.emplace_back(static_cast<std::size_t>(position), premier + k);
      }
      i = j + 1;
      sauter_blancs(f, i);
    }
  }
  if (debuts.empty()) mal_forme("aucun objet");
  std::sort(debuts.begin(), debuts.end());
  r.entete = f.substr(0, debuts.front().first);
  for (std::size_t k = 0; k < debuts.size(); ++k) {
    const std::size_t debut = debuts[k].first;
    const std::size_t fin = k + 1 < debuts.size() ? debuts[k + 1].first : static_cast<std::size_t>(xref);
    std::string_view texte = f.substr(debut, fin - debut);
    std::size_t j = 0;
    if (entier(texte, j) != debuts[k].second) mal_forme("numéro d'objet");
    sauter_blancs(texte, j);
    if (entier(texte, j) != 0) mal_forme("génération");
    sauter_blancs(texte, j);
    if (texte.substr(j, 3) != "obj") mal_forme("obj");
    Objet o;
    o.numero = debuts[k].second;
    std::size_t flux = texte.find("\nstream", j);
    if (flux == std::string_view::npos) flux = texte.rfind("endobj");
    if (flux == std::string_view::npos || flux < j) mal_forme("fin d'objet");
    o.dict = texte.substr(j + 3, flux - j - 3);
    o.reste = texte.substr(flux);
    if (static_cast<std::size_t>(o.numero) >= r.places.size())
      r.places.resize(static_cast<std::size_t>(o.numero) + 1, -1);
    r.places[static_cast<std::size_t>(o.numero)] = static_cast<long>(r.objets.size());
    r.objets.push_back(o);
  }
  const std::string_view trailer = f.substr(tr, sx - tr);
  auto ref = [&](std::string_view v, const char* quoi) {
    auto refs = references(v);
    if (refs.size() != 1) mal_forme(quoi);
    return refs.front();
  };
  r.racine = ref(valeur(trailer, "/Root"), "/Root");
  r.info = ref(valeur(trailer, "/Info"), "/Info");
  const Objet& catalogue = r.objet(r.racine);
  r.arbre = ref(valeur(catalogue.dict, "/Pages"), "/Pages");
  // Only a catalogue of the page tree alone can be rewritten without losing anything.
  if (references(catalogue.dict).size() != 1 ||
      catalogue.dict.find("/Type /Catalog") == std::string_view::npos)
    mal_forme("catalogue");
  const Objet& arbre = r.objet(r.arbre);
  r.pages = references(valeur(arbre.dict, "/Kids"));
  if (references(arbre.dict).size() != r.pages.size()) mal_forme("arbre des pages");
  for (long p : r.pages)
    if (const std::string_view d = r.objet(p).dict;
        d.find("/Type /Page") == std::string_view::npos || d.find("/Type /Pages") != std::string_view::npos)
      mal_forme("page");
  return r;
}

}  // namespace

std::string joindre(const std::vector<const std::string*>& fichiers, int en_tete) {
  std::vector<Fichier> lus;
  std::size_t taille = 0;
  for (const std::string* f : fichiers) {
    lus.push_back(lire(*f));
    taille += f->size();
  }
  if (lus.empty() || en_tete < 0 || static_cast<std::size_t>(en_tete) > lus.front().pages.size())
    mal_forme("pages");
  // New numbers, one file after the other; the page tree, catalogue and information dictionary
  // of the whole come last.
  std::vector<std::vector<long>> numeros(lus.size());
  long suivant = 1;
  for (std::size_t k = 0; k < lus.size(); ++k) {
    const Fichier& f = lus[k];
    numeros[k].assign(f.places.size(), -1);
    for (const auto& o : f.objets)
      if (o.numero != f.racine && o.numero != f.arbre && o.numero != f.info)
        numeros[k][static_cast<std::size_t>(o.numero)] = suivant++;
  }
  const long arbre = suivant++, catalogue = suivant++, info = suivant++;
  // The pages in their order: the first file's first ones, then one from each file in turn.
  std::vector<long> kids;
  std::vector<std::size_t> pris(lus.size(), 0);
  for (int p = 0; p < en_tete; ++p)
    kids.push_back(numeros[0][static_cast<std::size_t>(lus[0].pages[pris[0]++])]);
  std::size_t total = 0;
  for (const auto& f : lus) total += f.pages.size();
  for (std::size_t k = 0; kids.size() < total; k = (k + 1) % lus.size()) {
    if (pris[k] >= lus[k].pages.size()) mal_forme("pages en tour");
    kids.push_back(numeros[k][static_cast<std::size_t>(lus[k].pages[pris[k]++])]);
  }
  std::string r;
  r.reserve(taille + 16 * static_cast<std::size_t>(suivant) + 64);
  r.append(lus.front().entete);
  std::vector<std::size_t> positions(static_cast<std::size_t>(suivant), 0);
  auto ouvrir = [&](long n) {
    positions[static_cast<std::size_t>(n)] = r.size();
    r += std::to_string(n);
    r += " 0 obj";
  };
  for (std::size_t k = 0; k < lus.size(); ++k) {
    const Fichier& f = lus[k];
    auto numero = [&](long n) {
      if (n == f.arbre) return arbre;
      if (n < 0 || static_cast<std::size_t>(n) >= numeros[k].size() ||
          numeros[k][static_cast<std::size_t>(n)] < 0)
        mal_forme("référence");
      return numeros[k][static_cast<std::size_t>(n)];
    };
    for (const auto& o : f.objets) {
      const long n = numeros[k][static_cast<std::size_t>(o.numero)];
      if (n < 0) continue;
      ouvrir(n);
      r += renumeroter(o.dict, numero);
      r.append(o.reste);
    }
  }
  ouvrir(arbre);
  r += "\n<< /Type /Pages\n   /Kids [";
  for (long p : kids) r += " " + std::to_string(p) + " 0 R";
  r += " ]\n   /Count " + std::to_string(kids.size()) + "\n>>\nendobj\n";
  ouvrir(catalogue);
  r += "\n<< /Type /Catalog\n   /Pages " + std::to_string(arbre) + " 0 R\n>>\nendobj\n";
  const Objet& informations = lus.front().objet(lus.front().info);
  if (!references(informations.dict).empty()) mal_forme("dictionnaire d'information");
  ouvrir(info);
  r.append(informations.dict);
  r.append(informations.reste);
  const std::size_t xref = r.size();
  r += "xref\n0 " + std::to_string(suivant) + "\n0000000000 65535 f \n";
  char ligne[32];
  for (long n = 1; n < suivant; ++n) {
    std::snprintf(ligne, sizeof ligne, "%010zu 00000 n \n", positions[static_cast<std::size_t>(n)]);
    r += ligne;
  }
  r += "trailer\n<< /Size " + std::to_string(suivant) + "\n   /Root " + std::to_string(catalogue) +
       " 0 R\n   /Info " + std::to_string(info) + " 0 R\n>>\nstartxref\n" + std::to_string(xref) +
       "\n%%EOF\n";
  return r;
}

}  // namespace solvenar::pdf::moteur
