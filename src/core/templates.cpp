// Templates read, prepared and parsed once per worker thread (a parsed template
// keeps what its functions' sections parse), and read again when a file changes.
#include "core/templates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "core/commun/texte.h"
#include "core/config.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/moteur_mustache.h"
#include "core/surveillance.h"

namespace solvenar {
namespace fs = std::filesystem;

namespace {

std::string lire_fichier(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("template introuvable : " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The rendered text of a section back to plain text: the engine escaped its
// variables, and a lookup or a label works on the text itself.
std::string desechapper(std::string_view s) {
  static const std::pair<std::string_view, char> entites[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
  std::string r;
  r.reserve(s.size());
  // One pass, without looking again at what was replaced: "&amp;lt;" becomes "&lt;", not "<". An
  // "&" that starts no known entity is kept.
  for (std::size_t i = 0; i < s.size();) {
    bool remplace = false;
    if (s[i] == '&')
      for (auto& [entite, c] : entites)
        if (s.substr(i, entite.size()) == entite) {
          r.push_back(c);
          i += entite.size();
          remplace = true;
          break;
        }
    if (!remplace) r.push_back(s[i++]);
  }
  return r;
}

// Inner slashes are allowed, so templates may sit in sub-folders; a leading slash is refused
// because joining an absolute path would discard the template folder.
bool nom_sur(const std::string& nom) {
  return !nom.empty() && nom.find("..") == std::string::npos && nom.find('\\') == std::string::npos &&
         nom.front() != '/';
}

// Pastes partials into the text before parsing, and adds each file read to `fichiers` so that a
// change in a partial also outdates the template.
void inclure_partiels(std::string& texte, const fs::path& dossier, std::vector<fs::path>& fichiers,
                      int profondeur) {
  // Stops partials that include each other in a circle. The template itself is at depth 0, and a
  // partial at depth 11 throws.
  if (profondeur > 10) throw std::runtime_error("partiels imbriqués trop profondément");
  std::string sortie;
  std::size_t i = 0;
  while (true) {
    std::size_t debut = texte.find("{{>", i);
    if (debut == std::string::npos) break;
    std::size_t fin = texte.find("}}", debut);
    if (fin == std::string::npos) break;
    // In "a{{> pied }}b", debut is 1 and fin is 10, so the name is cut from " pied "; copying
    // resumes at 12, on the "b".
    std::string nom = rogner(std::string_view(texte).substr(debut + 3, fin - debut - 3));
    if (!nom_sur(nom)) throw std::runtime_error("nom de partiel refusé : " + nom);
    fs::path p = dossier / "partials" / (nom + ".html");
    std::string contenu = lire_fichier(p);
    fichiers.push_back(p);
    // Inner partials are expanded first, and are looked up in the same "partials" folder whatever
    // the level.
    inclure_partiels(contenu, dossier, fichiers, profondeur + 1);
    sortie.append(texte, i, debut - i);
    sortie += contenu;
    i = fin + 2;
  }
  sortie.append(texte, i, std::string::npos);
  texte = std::move(sortie);
}

// Replaces {{#nom}}literal{{/nom}} by f(literal) when the literal holds no tag.
template <class F>
void resoudre_sections(std::string& texte, const std::string& nom, F f) {
  const std::string ouvre = "{{#" + nom + "}}", ferme = "{{/" + nom + "}}";
  std::string sortie;
  std::size_t i = 0;
  while (true) {
    std::size_t debut = texte.find(ouvre, i);
    if (debut == std::string::npos) break;
    std::size_t fin = texte.find(ferme, debut + ouvre.size());
    if (fin == std::string::npos) break;
    std::string_view interieur =
        std::string_view(texte).substr(debut + ouvre.size(), fin - debut - ouvre.size());
    sortie.append(texte, i, debut - i);
    // "{{#t}}Bonjour{{/t}}" is settled here, once per parsing; "{{#t}}Bonjour {{nom}}{{/t}}"
    // depends on the page's data and is copied unchanged for the run-time functions.
    if (interieur.find("{{") == std::string_view::npos) {
      sortie += f(std::string(interieur));
    } else {
      sortie.append(texte, debut, fin + ferme.size() - debut);
    }
    // Goes on after the closing tag without scanning what f returned, so a function may give its
    // own section back without causing an endless loop.
    i = fin + ferme.size();
  }
  sortie.append(texte, i, std::string::npos);
  texte = std::move(sortie);
}

struct FonctionTemplate {
  std::string nom;
  std::function<std::string(const std::string&)> f;
  // When true, the function receives the rendered text as it is and its result is inserted
  // unescaped.
  bool brut;
};
std::vector<FonctionTemplate>& fonctions() {
  static std::vector<FonctionTemplate> f;
  return f;
}
std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>>& sections_statiques() {
  static std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> s;
  return s;
}

// One parsed template in a thread's cache, with what is needed to tell whether it is still
// current: the files it came from with their times, and the change counter.
struct Entree {
  std::unique_ptr<mustache::Gabarit> gabarit;
  std::vector<std::pair<fs::path, fs::file_time_type>> fichiers;
  std::uint64_t generation = 0;
  std::size_t taille_rendue = 0;  // the last page's size, reserved for the next
};

// Without a change in the watched folders the template is current; without
// watching, every file is checked.
bool a_jour(const Entree& e) {
  if (std::uint64_t g = generation_ressources(); g != 0) return g == e.generation;
  // A file that has gone sets the error code and counts as changed.
  std::error_code ec;
  for (auto& [p, t] : e.fichiers)
    if (fs::last_write_time(p, ec) != t || ec) return false;
  return true;
}

}  // namespace

void ajouter_fonction_template(const std::string& nom, std::function<std::string(const std::string&)> f,
                               bool brut) {
  fonctions().push_back({nom, std::move(f), brut});
}

void ajouter_section_statique(const std::string& nom, std::function<std::string(const std::string&)> f) {
  sections_statiques().emplace_back(nom, std::move(f));
}

SourcePreparee preparer_source(const fs::path& dossier, const std::string& nom, const std::string& locale) {
  if (!nom_sur(nom)) throw std::runtime_error("nom de template refusé : " + nom);
  SourcePreparee s;
  fs::path p = dossier / nom;
  s.texte = lire_fichier(p);
  s.fichiers.push_back(p);
  // Partials go in first, so that the passes below also settle the sections they contain.
  inclure_partiels(s.texte, dossier, s.fichiers, 0);
  // The translation becomes part of the prepared text, so each locale needs a cache entry of its
  // own.
  resoudre_sections(s.texte, "t", [&](const std::string& x) { return i18n::traduire(x, locale); });
  // An endpoint not registered (yet) is left to the run-time lambda: it fails only if shown.
  resoudre_sections(s.texte, "url", [&](const std::string& x) {
    try {
      return url_for(rogner(x));
    } catch (const std::invalid_argument&) {
      return "{{#url}}" + x + "{{/url}}";
    }
  });
  // A static file's address carries its version: the file is watched with the template.
  resoudre_sections(s.texte, "static", [&](const std::string& x) {
    std::string nom = rogner(x);
    std::error_code ec;
    fs::path fichier = config().static_dir() / nom;
    if (!nom_sur(nom) || !fs::is_regular_file(fichier, ec)) return "{{#static}}" + x + "{{/static}}";
    s.fichiers.push_back(fichier);
    return url_for("static", {{"filename", nom}});
  });
  // These run last, in the order they were added, on text where the built-in sections are already
  // settled.
  for (auto& [n, f] : sections_statiques())
    resoudre_sections(s.texte, n, [&](const std::string& x) { return f(x); });
  return s;
}

std::string Templates::rendre(const std::string& nom, const nlohmann::json& contexte,
                              const std::string& locale) {
  // Each thread has its own cache, so neither the lookup nor the parsed template, which can change
  // while rendering, needs a lock.
  thread_local std::unordered_map<std::string, Entree> cache;
  const std::string cle = nom + "|" + locale;
  auto it = cache.find(cle);
  if (it == cache.end() || !a_jour(it->second)) {
    // Taken before the files are read: a change during the reading then raises the counter past
    // this value and the next call reads again. Taken afterwards, it could mark old content as
    // current.
    std::uint64_t generation = generation_ressources();
    SourcePreparee s = preparer_source(dossier_, nom, locale);
    Entree e;
    e.generation = generation;
    std::error_code ec;
    for (auto& f : s.fichiers) e.fichiers.emplace_back(f, fs::last_write_time(f, ec));
    e.gabarit = std::make_unique<mustache::Gabarit>(s.texte);
    // Throws before the entry is stored, so an invalid template is read again at the next call.
    if (!e.gabarit->valide())
      throw std::runtime_error("template " + nom + " invalide : " + e.gabarit->erreur());
    it = cache.insert_or_assign(cle, std::move(e)).first;
  }

  mustache::Fonctions f;
  // Run-time forms of the helpers, for sections whose content holds tags.
  f["t"] = [&locale](const std::string& texte, const mustache::Rendu& rendu) {
    // A text without translation stays as rendered; a translation is plain text.
    std::string rendu_texte = rendu(texte);
    // A rendered "R&amp;D" is looked up as "R&D". Without a translation "R&amp;D" is returned
    // unchanged; a translation is escaped once on its way out.
    std::string brut = desechapper(rendu_texte);
    std::string traduit = i18n::traduire(brut, locale);
    return traduit == brut ? rendu_texte : mustache::echapper(traduit);
  };
  f["url"] = [](const std::string& texte, const mustache::Rendu& rendu) {
    return url_for(rogner(rendu(texte)));
  };
  f["static"] = [](const std::string& texte, const mustache::Rendu& rendu) {
    return url_for("static", {{"filename", rogner(rendu(texte))}});
  };
  for (const auto& x : fonctions()) {
    // Keeps a reference to the registered function, so the list must not grow while a page is
    // rendered.
    f[x.nom] = [&x](const std::string& texte, const mustache::Rendu& rendu) {
      if (x.brut) return x.f(rendu(texte));
      return mustache::echapper(x.f(desechapper(rendu(texte))));
    };
  }

  std::string html;
  std::size_t& taille = it->second.taille_rendue;
  // Leaves an eighth of margin: after a page of 8000 bytes, 9000 are reserved. The first rendering
  // reserves nothing.
  html.reserve(taille + taille / 8);
  try {
    it->second.gabarit->rendre(contexte, f, html);
  } catch (const std::exception& ex) {
    // Adds the template's name to the error; the remembered size is left as it was.
    throw std::runtime_error("rendu de " + nom + " impossible : " + ex.what());
  }
  taille = html.size();
  return html;
}

}  // namespace solvenar
