/*
 * Turns a mustache source into a tree of nodes, then walks the tree against a JSON view and
 * appends the result to the caller's page. The constructor parses once: it nests the nodes, then a
 * second pass matches sections with their closing tags. Rendering passes one state along by
 * reference, with the output, the start of the current line, the context stack and the delimiters.
 * Names are searched from the top of the stack down, and nodes remember where they found theirs
 * under a number unique to the rendering. Text handed back by a function goes through the same
 * parser and walk, into an output of its own.
 */
#include "core/moteur_mustache.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace solvenar::mustache {

using json = nlohmann::json;

enum class Genre : std::uint8_t {
  texte,
  fin_ligne,
  variable,
  brute,
  section,
  inverse,
  fin_section,
  partiel,
  delimiteurs,
  commentaire
};

// The mutable fields are memos written while a const tree is rendered, which is why two threads
// must not render one template together.
struct Noeud {
  Genre genre = Genre::texte;
  std::string texte;                // the text, the line end, or the tag's name
  std::vector<std::string> chemin;  // the parts of a dotted name
  std::size_t position = 0;
  std::vector<Noeud> enfants;
  std::string contenu;  // a section's literal content
  std::string delim_debut, delim_fin;
  // The content parsed once for a function's section (default delimiters).
  mutable std::shared_ptr<const Gabarit> corps;
  // Where the name was found during one rendering, whose view does not change
  // while it lasts: the outermost context's value, and the column among the
  // last table's columns (npos: none of them).
  mutable std::uint64_t rendu_racine = 0, rendu_colonne = 0;
  // Pointers into the view of the rendering numbered rendu_racine; under another number they may
  // dangle and must not be read. Both null is a remembered answer too: the name is not there.
  mutable const nlohmann::json* racine_j = nullptr;
  mutable const Fonction* racine_f = nullptr;
  // Compared by address, and only together with rendu_colonne, since a later rendering's table may
  // be allocated at the same address.
  mutable const void* colonnes_vues = nullptr;
  mutable std::size_t colonne = 0;
};

namespace {

const char* const COLONNES = "#colonnes";
const char* const LIGNES = "#lignes";

// A value of the contexts: a JSON value, or a function of the outermost one,
// or a row of a table (the array of its values, and its table's column names).
struct Valeur {
  const json* j = nullptr;
  const Fonction* f = nullptr;
  bool racine = false;  // the outermost context, where the functions are
  const json::array_t* colonnes = nullptr;
  // Tells whether something was found, whatever its value: a JSON null held by an object counts as
  // found and ends the search outwards.
  explicit operator bool() const { return j || f; }
};

struct Tableau {
  const json::array_t* colonnes = nullptr;
  const json::array_t* lignes = nullptr;
};

// The two keys of a table sort first and come alone: two comparisons, not a lookup.
Tableau tableau_de(const json& j) {
  if (!j.is_object()) return {};
  auto& o = j.get_ref<const json::object_t&>();
  if (o.size() != 2) return {};
  // A json object is a sorted map and "#c" precedes "#l", so the first entry has to be the
  // columns.
  auto c = o.begin(), l = std::next(c);
  if (c->first != COLONNES || l->first != LIGNES || !c->second.is_array() || !l->second.is_array()) return {};
  for (auto& nom : c->second)
    if (!nom.is_string()) return {};
  return {&c->second.get_ref<const json::array_t&>(), &l->second.get_ref<const json::array_t&>()};
}

std::string rogner_espaces(const std::string& s) {
  std::size_t d = 0, f = s.size();
  while (d < f && std::isspace(static_cast<unsigned char>(s[d]))) ++d;
  while (f > d && std::isspace(static_cast<unsigned char>(s[f - 1]))) --f;
  return s.substr(d, f - d);
}

// "a.b" -> a, b; a last empty part (a name ending with a dot) is no part.
std::vector<std::string> parties(const std::string& nom) {
  std::vector<std::string> r;
  std::size_t d = 0;
  while (true) {
    std::size_t p = nom.find('.', d);
    if (p == std::string::npos) {
      if (d < nom.size()) r.push_back(nom.substr(d));
      return r;
    }
    r.push_back(nom.substr(d, p - d));
    d = p + 1;
  }
}

// Looks in one context only. In the outermost one a function hides a JSON value of the same name.
Valeur membre(const Valeur& v, const std::string& nom, const Fonctions& fonctions) {
  if (v.racine)
    if (auto it = fonctions.find(nom); it != fonctions.end()) return {nullptr, &it->second};
  if (v.colonnes) {
    auto& valeurs = v.j->get_ref<const json::array_t&>();
    // Stops at the shorter of the two arrays. With a repeated column name the first one decides,
    // even when its value is null.
    for (std::size_t i = 0; i < v.colonnes->size() && i < valeurs.size(); ++i)
      if ((*v.colonnes)[i].get_ref<const std::string&>() == nom)
        return valeurs[i].is_null() ? Valeur{} : Valeur{&valeurs[i]};
    return {};
  }
  if (!v.j || !v.j->is_object()) return {};
  auto it = v.j->find(nom);
  if (it == v.j->end()) return {};
  return {&*it};
}

// Also answers false for a name not found and for a function, so callers must test the Valeur
// itself first.
bool faux(const Valeur& v) {
  if (!v.j) return false;
  switch (v.j->type()) {
    case json::value_t::null:
    case json::value_t::binary:
    case json::value_t::discarded:
      return true;
    case json::value_t::boolean:
      return !v.j->get<bool>();
    default:
      return false;
  }
}

bool liste_vide(const Valeur& v) {
  // A row is stored as an array but stands for an object: even without values it is not an empty
  // list.
  if (!v.j || v.colonnes) return false;
  if (v.j->is_array()) return v.j->empty();
  const Tableau t = tableau_de(*v.j);
  return t.lignes && t.lignes->empty();
}

bool ligne_blanche(const std::string& s, std::size_t debut) {
  for (std::size_t i = debut; i < s.size(); ++i)
    if (s[i] != ' ' && s[i] != '\t') return false;
  return true;
}

}  // namespace

// Copies runs, not single characters: debut marks the first byte not yet written. For "a<b", the
// match at 1 writes "a" and the entity, then moves debut to 2; the last append writes "b".
void echapper(std::string_view t, std::string& sortie) {
  std::size_t debut = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    std::string_view entite;
    switch (t[i]) {
      case '&':
        entite = "&amp;";
        break;
      case '<':
        entite = "&lt;";
        break;
      case '>':
        entite = "&gt;";
        break;
      case '"':
        entite = "&quot;";
        break;
      case '\'':
        entite = "&apos;";
        break;
      default:
        continue;
    }
    sortie.append(t.data() + debut, i - debut);
    sortie.append(entite);
    debut = i + 1;
  }
  sortie.append(t.data() + debut, t.size() - debut);
}

json tableau(std::initializer_list<const char*> colonnes) {
  json noms = json::array();
  for (const char* c : colonnes) noms.push_back(c);
  json t = json::object();
  t[COLONNES] = std::move(noms);
  t[LIGNES] = json::array();
  return t;
}

std::vector<json>& lignes(json& tableau) {
  return tableau.at(LIGNES).get_ref<json::array_t&>();
}

std::string echapper(std::string_view texte) {
  std::string r;
  r.reserve(texte.size() + texte.size() / 8);
  echapper(texte, r);
  return r;
}

// debut_ligne is an offset, not a pointer, because appending may move the text. The stack is
// shared with the inner renderings of functions, so each push needs its pop.
struct Gabarit::Etat {
  std::string& sortie;
  std::size_t debut_ligne;
  bool section_dans_ligne;  // the line held a section tag
  std::vector<Valeur>& pile;
  Delimiteurs delims;
  const Fonctions& fonctions;
  std::uint64_t rendu;  // this rendering's number, never 0
};

Gabarit::Gabarit(const std::string& source) {
  Delimiteurs d;
  analyser(source, d, racine_, erreur_);
}
Gabarit::~Gabarit() = default;
Gabarit::Gabarit(Gabarit&&) noexcept = default;
Gabarit& Gabarit::operator=(Gabarit&&) noexcept = default;

namespace {

bool delimiteur_valide(const std::string& d) {
  for (char c : d)
    if (c == '=' || std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// "=<% %>=" -> "<%", "%>".
bool lire_delimiteurs(const std::string& contenu, std::string& debut, std::string& fin) {
  if (contenu.size() < 5 || contenu.back() != '=') return false;
  std::string s = rogner_espaces(contenu.substr(1, contenu.size() - 2));
  auto espace = s.find(' ');
  if (espace == std::string::npos) return false;
  auto suite = s.find_first_not_of(' ', espace + 1);
  if (suite == std::string::npos) return false;
  std::string d = s.substr(0, espace), f = s.substr(suite);
  // A third word stays inside f with its space and is refused here. The outputs are written only
  // once both are valid, so a failure leaves the current delimiters unchanged.
  if (!delimiteur_valide(d) || !delimiteur_valide(f)) return false;
  debut = d;
  fin = f;
  return true;
}

// Every section ends with its own closing tag, which then leaves the tree.
bool sections_fermees(std::vector<Noeud>& noeuds, std::string& erreur) {
  for (auto& n : noeuds) {
    // The parser closes the innermost open section without comparing names; the comparison is made
    // here. In "{{#a}}x{{/b}}" the closing tag b ends up last among a's children, and section a is
    // reported unclosed at 0.
    if (n.genre == Genre::section || n.genre == Genre::inverse) {
      if (n.enfants.empty() || n.enfants.back().genre != Genre::fin_section ||
          n.enfants.back().texte != n.texte) {
        erreur = "Unclosed section \"" + n.texte + "\" at " + std::to_string(n.position);
        return false;
      }
      n.enfants.pop_back();
    }
    if (!sections_fermees(n.enfants, erreur)) return false;
  }
  return true;
}

}  // namespace

void Gabarit::analyser(const std::string& source, Delimiteurs& delims, std::vector<Noeud>& racine,
                       std::string& erreur) {
  const std::size_t taille = source.size();
  bool accolades = delims.defaut();
  // courant holds one entry more than the two stacks below: the root. The pointers stay valid
  // because, while a section is open, new nodes go to its children and the vector that holds it
  // does not grow.
  std::vector<std::vector<Noeud>*> courant{&racine};
  std::vector<Noeud*> ouvertes;
  std::vector<std::size_t> debuts;
  std::string texte;
  // Called before each line end and each tag, so a text node holds no line end and fin_de_ligne
  // sees them all.
  auto pousser_texte = [&] {
    if (texte.empty()) return;
    Noeud n;
    n.texte = std::move(texte);
    courant.back()->push_back(std::move(n));
    texte.clear();
  };

  for (std::size_t pos = 0; pos != taille;) {
    if (source.compare(pos, delims.debut.size(), delims.debut) != 0) {
      const char c = source[pos];
      if (c == '\n' || c == '\r') {
        pousser_texte();
        const std::size_t l = c == '\r' && pos + 1 < taille && source[pos + 1] == '\n' ? 2 : 1;
        Noeud n;
        n.genre = Genre::fin_ligne;
        n.texte = source.substr(pos, l);
        courant.back()->push_back(std::move(n));
        pos += l;
      } else {
        texte.push_back(c);
        ++pos;
      }
      continue;
    }
    pousser_texte();
    const std::size_t debut_balise = pos;
    std::size_t debut_contenu = pos + delims.debut.size();
    // "{{{name}}}" with the default delimiters: a variable shown as it is.
    const bool triple = accolades && debut_balise + 2 != taille && debut_contenu < taille &&
                        source[debut_contenu] == delims.debut[0];
    const std::string fin = triple ? "}}}" : delims.fin;
    if (triple) ++debut_contenu;
    const std::size_t fin_balise = source.find(fin, debut_contenu);
    if (fin_balise == std::string::npos) {
      erreur = "Unclosed tag at " + std::to_string(debut_balise);
      return;
    }
    const std::string contenu = rogner_espaces(source.substr(debut_contenu, fin_balise - debut_contenu));
    Noeud n;
    n.position = debut_balise;
    if (!contenu.empty() && contenu[0] == '=') {
      // The new pair applies from the next character read. The node keeps it as well, because text
      // parsed during the rendering needs the delimiters in force at that place.
      if (!lire_delimiteurs(contenu, delims.debut, delims.fin)) {
        erreur = "Invalid set delimiter tag at " + std::to_string(debut_balise);
        return;
      }
      accolades = delims.defaut();
      n.genre = Genre::delimiteurs;
      n.delim_debut = delims.debut;
      n.delim_fin = delims.fin;
    } else if (triple) {
      n.genre = Genre::brute;
      n.texte = contenu;
    } else if (contenu.empty()) {
      n.genre = Genre::variable;
    } else {
      switch (contenu[0]) {
        case '#':
          n.genre = Genre::section;
          break;
        case '^':
          n.genre = Genre::inverse;
          break;
        case '/':
          n.genre = Genre::fin_section;
          break;
        case '>':
          n.genre = Genre::partiel;
          break;
        case '&':
          n.genre = Genre::brute;
          break;
        case '!':
          n.genre = Genre::commentaire;
          break;
        default:
          n.genre = Genre::variable;
          break;
      }
      n.texte = n.genre == Genre::variable ? contenu : rogner_espaces(contenu.substr(1));
    }
    if (n.texte != "." && n.texte.find('.') != std::string::npos) n.chemin = parties(n.texte);
    pos = fin_balise + fin.size();
    const Genre genre = n.genre;
    const std::string nom = n.texte;
    courant.back()->push_back(std::move(n));
    if (genre == Genre::section || genre == Genre::inverse) {
      ouvertes.push_back(&courant.back()->back());
      courant.push_back(&ouvertes.back()->enfants);
      debuts.push_back(pos);
    } else if (genre == Genre::fin_section) {
      if (ouvertes.empty()) {
        erreur = "Unopened section \"" + nom + "\" at " + std::to_string(debut_balise);
        return;
      }
      // In "{{#a}}x{{/a}}" the content starts at 6 and the closing tag at 7, so contenu is "x".
      // Inner tags stay in it as plain source, for a function to receive.
      ouvertes.back()->contenu = source.substr(debuts.back(), debut_balise - debuts.back());
      ouvertes.pop_back();
      courant.pop_back();
      debuts.pop_back();
    }
  }
  pousser_texte();
  sections_fermees(racine, erreur);
}

namespace {

// The name of `n` in one context, from where it was found before in this
// rendering: thousands of rows look the same names up in the same columns,
// and past them in the same outermost context.
Valeur membre_du_noeud(const Noeud& n, const Valeur& v, const Fonctions& fonctions, std::uint64_t rendu) {
  if (v.colonnes) {
    // The names are searched once per table and rendering, then the following rows go straight to
    // the index. A node read through two tables in turn searches again at each change.
    if (n.rendu_colonne != rendu || n.colonnes_vues != v.colonnes) {
      n.colonne = std::string::npos;
      for (std::size_t i = 0; i < v.colonnes->size(); ++i)
        if ((*v.colonnes)[i].get_ref<const std::string&>() == n.texte) {
          n.colonne = i;
          break;
        }
      n.rendu_colonne = rendu;
      n.colonnes_vues = v.colonnes;
    }
    auto& valeurs = v.j->get_ref<const json::array_t&>();
    // npos is above any size, so one test covers both an unknown column and a row that is too
    // short.
    if (n.colonne >= valeurs.size() || valeurs[n.colonne].is_null()) return {};
    return {&valeurs[n.colonne]};
  }
  if (v.racine) {
    if (n.rendu_racine != rendu) {
      const Valeur r = membre(v, n.texte, fonctions);
      n.racine_j = r.j;
      n.racine_f = r.f;
      n.rendu_racine = rendu;
    }
    return {n.racine_j, n.racine_f};
  }
  return membre(v, n.texte, fonctions);
}

Valeur chercher(const Noeud& n, const std::vector<Valeur>& pile, const Fonctions& fonctions,
                std::uint64_t rendu) {
  if (n.texte == ".") return pile.back();
  if (n.chemin.empty()) {
    for (auto it = pile.rbegin(); it != pile.rend(); ++it)
      if (Valeur v = membre_du_noeud(n, *it, fonctions, rendu)) return v;
    return {};
  }
  // The whole path is tried in one context before going outwards: for "a.b", an inner a without b
  // does not hide an outer a that has it.
  for (auto it = pile.rbegin(); it != pile.rend(); ++it) {
    Valeur v = *it;
    for (auto& partie : n.chemin)
      if (!(v = membre(v, partie, fonctions))) break;
    if (v) return v;
  }
  return {};
}

// The name is taken whole, dots included: "{{>a.b}}" asks for a key "a.b".
Valeur chercher_partiel(const std::string& nom, const std::vector<Valeur>& pile, const Fonctions& fonctions) {
  for (auto it = pile.rbegin(); it != pile.rend(); ++it)
    if (Valeur v = membre(*it, nom, fonctions)) return v;
  return {};
}

}  // namespace

// With "x" and its line end already written, debut_ligne is 2; if two spaces and a section tag
// follow, the output is cut back to 2 and fin is dropped. The test reads the output, so anything
// the section wrote on that line keeps it.
void Gabarit::fin_de_ligne(Etat& e, std::string_view fin) {
  if (e.section_dans_ligne && ligne_blanche(e.sortie, e.debut_ligne))
    e.sortie.resize(e.debut_ligne);
  else
    e.sortie.append(fin);
  e.debut_ligne = e.sortie.size();
  e.section_dans_ligne = false;
}

std::string Gabarit::rendre_fonction(const Noeud* n, const std::string& texte, Etat& e) {
  std::shared_ptr<const Gabarit> g;
  // Only the untouched content under default delimiters is kept: a function may pass another text
  // at each call, and other delimiters would cut the same text differently.
  const bool garde = n && e.delims.defaut() && texte == n->contenu;
  if (garde && n->corps) {
    g = n->corps;
  } else {
    std::shared_ptr<Gabarit> nouveau(new Gabarit());
    // A delimiter tag of the content changes the delimiters of the section's context.
    analyser(texte, e.delims, nouveau->racine_, nouveau->erreur_);
    if (!nouveau->valide()) throw std::runtime_error(nouveau->erreur_);
    // Tested again after parsing: if the content left other delimiters in force, reusing the
    // parsed copy would skip that change next time.
    if (garde && e.delims.defaut()) n->corps = nouveau;
    g = std::move(nouveau);
  }
  std::string r;
  // A separate output starting at 0 keeps the blank-line cut away from the page. The shared stack
  // lets the text see the contexts around the section, and the same number keeps the memos usable.
  Etat interieur{r, 0, false, e.pile, Delimiteurs{}, e.fonctions, e.rendu};
  rendre_noeuds(g->racine_, interieur);
  fin_de_ligne(interieur, {});
  return r;
}

void Gabarit::rendre_noeuds(const std::vector<Noeud>& noeuds, Etat& e) {
  for (const Noeud& n : noeuds) rendre_noeud(n, e);
}

void Gabarit::rendre_noeud(const Noeud& n, Etat& e) {
  switch (n.genre) {
    case Genre::texte:
      e.sortie.append(n.texte);
      return;
    case Genre::fin_ligne:
      fin_de_ligne(e, n.texte);
      return;
    case Genre::variable:
    case Genre::brute: {
      const Valeur v = chercher(n, e.pile, e.fonctions, e.rendu);
      if (!v) return;
      if (v.f) throw std::runtime_error("Lambda with render argument is not allowed for regular variables");
      const json& j = *v.j;
      switch (j.type()) {
        case json::value_t::string:
          if (n.genre == Genre::variable)
            echapper(j.get_ref<const std::string&>(), e.sortie);
          else
            e.sortie.append(j.get_ref<const std::string&>());
          return;
        case json::value_t::number_integer:
          e.sortie.append(std::to_string(j.get<long long>()));
          return;
        case json::value_t::number_unsigned:
          e.sortie.append(std::to_string(j.get<unsigned long long>()));
          return;
        case json::value_t::number_float:
          if (n.genre == Genre::variable)
            echapper(j.dump(), e.sortie);
          else
            e.sortie.append(j.dump());
          return;
        default:
          return;
      }
    }
    case Genre::section: {
      const Valeur v = chercher(n, e.pile, e.fonctions, e.rendu);
      if (!v) return;
      if (v.f) {
        // Holds references to the node and the state, so a function may call it only before
        // returning and must not keep it.
        const Rendu rendu = [&n, &e](const std::string& texte) { return rendre_fonction(&n, texte, e); };
        std::string r = (*v.f)(n.contenu, rendu);
        e.sortie.append(r);
        return;
      }
      if (faux(v) || liste_vide(v)) return;
      // "{{#.}}" inside a row finds the row itself, which must become the context and not be
      // repeated over its values.
      if (const Tableau t = v.colonnes ? Tableau{} : tableau_de(*v.j); t.lignes) {
        for (const json& ligne : *t.lignes) {
          // Raised before each element for the rest of the opening tag's line, and again after it
          // for the closing tag's line, since line ends in between lower it. With two elements in
          // l, the three lines "{{#l}}", "x", "{{/l}}" give two lines "x".
          e.section_dans_ligne = true;
          e.pile.push_back(ligne.is_array() ? Valeur{&ligne, nullptr, false, t.colonnes} : Valeur{&ligne});
          rendre_noeuds(n.enfants, e);
          e.pile.pop_back();
          e.section_dans_ligne = true;
        }
      } else if (v.j->is_array() && !v.colonnes) {
        for (const json& element : *v.j) {
          e.section_dans_ligne = true;
          e.pile.push_back({&element});
          rendre_noeuds(n.enfants, e);
          e.pile.pop_back();
          e.section_dans_ligne = true;
        }
      } else {
        e.section_dans_ligne = true;
        // Pushed whole, so a row keeps its columns and the outermost context its functions. A text
        // or a number pushed here is what "{{.}}" shows.
        e.pile.push_back(v);
        rendre_noeuds(n.enfants, e);
        e.pile.pop_back();
        e.section_dans_ligne = true;
      }
      return;
    }
    case Genre::inverse: {
      const Valeur v = chercher(n, e.pile, e.fonctions, e.rendu);
      if (v && !faux(v) && !liste_vide(v)) return;
      e.section_dans_ligne = true;
      // Nothing is pushed for an unknown name, so "." still reads the surrounding context; a false
      // value or an empty list does become the context.
      if (v) e.pile.push_back(v);
      rendre_noeuds(n.enfants, e);
      if (v) e.pile.pop_back();
      e.section_dans_ligne = true;
      return;
    }
    case Genre::partiel: {
      const Valeur v = chercher_partiel(n.texte, e.pile, e.fonctions);
      if (!v.j || !v.j->is_string()) return;
      // Parsed only when reached, so a partial may include itself, as long as some section around
      // the inclusion stops opening. It shares the state and continues the page's current line.
      Gabarit p(v.j->get_ref<const std::string&>());
      if (!p.valide()) throw std::runtime_error(p.erreur());
      rendre_noeuds(p.racine_, e);
      return;
    }
    case Genre::delimiteurs:
      // Matters only to rendre_fonction, which parses text during the rendering; the tags of this
      // tree are already cut out.
      e.delims.debut = n.delim_debut;
      e.delims.fin = n.delim_fin;
      return;
    case Genre::fin_section:
    case Genre::commentaire:
      return;
  }
}

void Gabarit::rendre(const json& donnees, const Fonctions& fonctions, std::string& sortie) const {
  if (!valide()) return;
  std::vector<Valeur> pile;
  pile.reserve(16);
  pile.push_back({&donnees, nullptr, true});
  // One counter for all templates, atomic because different ones may render in parallel. The first
  // number is 1, so the 0 of a fresh node matches no rendering.
  static std::atomic<std::uint64_t> rendus{0};
  // The line starts at the current size, so text the page already held is out of reach of the
  // blank-line cut.
  Etat e{sortie, sortie.size(), false, pile, Delimiteurs{}, fonctions, ++rendus};
  rendre_noeuds(racine_, e);
  fin_de_ligne(e, {});
}

}  // namespace solvenar::mustache
