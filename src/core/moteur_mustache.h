// The mustache engine of the templates, rendering straight from the page's JSON:
// no copy of the view into another tree, escaping appended to the page, and
// the text between two line ends kept as one piece.
//
// Its rules are the ones the templates were written against: a section opens
// on anything but null, false or an empty list (an empty text or a 0 opens it),
// a list repeats it, anything else becomes the context of its content; a
// variable shows texts and numbers and nothing else; `a.b` looks up `a` from
// the innermost context outwards and `b` inside it; a line that held a section
// tag and is left blank (spaces and tabs) disappears with its line end. A
// function's section gets its literal content and a renderer of it.
//
// A list of thousands of rows may come as a table (see `tableau`): each row is
// one array of values in the order of the columns, which a page builds and
// frees far faster than an object of named values. A template reads it as a
// list of objects; a null value, or one past the row's end, is a name the row
// leaves out (looked up in the outer contexts, as a name missing from an object).
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace solvenar::mustache {

using Rendu = std::function<std::string(const std::string&)>;
// f(literal content of the section, renderer of a text in the section's context).
using Fonction = std::function<std::string(const std::string&, const Rendu&)>;
using Fonctions = std::map<std::string, Fonction, std::less<>>;

// A variable's escaping: & < > " ' as entities (the apostrophe as &apos;),
// appended to `sortie`; a page writing some of its markup itself uses it to
// give the same bytes as the template would.
void echapper(std::string_view texte, std::string& sortie);
std::string echapper(std::string_view texte);

// An empty table of these columns: {"#colonnes": [...], "#lignes": []}. A
// template cannot name a key starting with '#', so no view reads it by mistake.
nlohmann::json tableau(std::initializer_list<const char*> colonnes);
// The rows of a table, to fill in place.
std::vector<nlohmann::json>& lignes(nlohmann::json& tableau);

struct Noeud;

class Gabarit {
 public:
  // A malformed source gives a template that is not valid, with its error.
  explicit Gabarit(const std::string& source);
  ~Gabarit();
  Gabarit(Gabarit&&) noexcept;
  Gabarit& operator=(Gabarit&&) noexcept;

  bool valide() const { return erreur_.empty(); }
  const std::string& erreur() const { return erreur_; }

  // Appends the page to `sortie`; the functions are looked up in the outermost
  // context before its own values. Throws std::runtime_error when rendering
  // fails (a function used as a variable, a malformed section content).
  // A template is rendered by one thread at a time: it keeps the parsed
  // contents of its functions' sections.
  void rendre(const nlohmann::json& donnees, const Fonctions& fonctions, std::string& sortie) const;

 private:
  struct Delimiteurs {
    std::string debut = "{{", fin = "}}";
    bool defaut() const { return debut == "{{" && fin == "}}"; }
  };
  struct Etat;
  Gabarit() = default;
  static void analyser(const std::string& source, Delimiteurs& delims, std::vector<Noeud>& racine,
                       std::string& erreur);
  static void rendre_noeuds(const std::vector<Noeud>& noeuds, Etat& e);
  static void rendre_noeud(const Noeud& n, Etat& e);
  static void fin_de_ligne(Etat& e, std::string_view fin);
  static std::string rendre_fonction(const Noeud* n, const std::string& texte, Etat& e);

  std::vector<Noeud> racine_;
  std::string erreur_;
};

}  // namespace solvenar::mustache
