// The only user of the mustache engine. Parsed templates are kept per worker
// thread (the engine's render is not const) and read again when a file changes.
#include "core/templates.h"

#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "core/commun/texte.h"
#include "core/config.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/surveillance.h"

namespace solvenar {
namespace fs = std::filesystem;
namespace mu = kainjow::mustache;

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

bool nom_sur(const std::string& nom) {
  return !nom.empty() && nom.find("..") == std::string::npos && nom.find('\\') == std::string::npos &&
         nom.front() != '/';
}

void inclure_partiels(std::string& texte, const fs::path& dossier, std::vector<fs::path>& fichiers,
                      int profondeur) {
  if (profondeur > 10) throw std::runtime_error("partiels imbriqués trop profondément");
  std::string sortie;
  std::size_t i = 0;
  while (true) {
    std::size_t debut = texte.find("{{>", i);
    if (debut == std::string::npos) break;
    std::size_t fin = texte.find("}}", debut);
    if (fin == std::string::npos) break;
    std::string nom = rogner(std::string_view(texte).substr(debut + 3, fin - debut - 3));
    if (!nom_sur(nom)) throw std::runtime_error("nom de partiel refusé : " + nom);
    fs::path p = dossier / "partials" / (nom + ".html");
    std::string contenu = lire_fichier(p);
    fichiers.push_back(p);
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
    std::string_view interieur = std::string_view(texte).substr(debut + ouvre.size(), fin - debut - ouvre.size());
    sortie.append(texte, i, debut - i);
    if (interieur.find("{{") == std::string_view::npos) {
      sortie += f(std::string(interieur));
    } else {
      sortie.append(texte, debut, fin + ferme.size() - debut);
    }
    i = fin + ferme.size();
  }
  sortie.append(texte, i, std::string::npos);
  texte = std::move(sortie);
}

mu::data convertir(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return mu::data(false);
    case nlohmann::json::value_t::boolean:
      return mu::data(j.get<bool>());
    case nlohmann::json::value_t::string:
      return mu::data(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer:
      return mu::data(std::to_string(j.get<long long>()));
    case nlohmann::json::value_t::number_unsigned:
      return mu::data(std::to_string(j.get<unsigned long long>()));
    case nlohmann::json::value_t::number_float:
      return mu::data(j.dump());
    case nlohmann::json::value_t::array: {
      // The library only copies into a list (push_back, and again at each
      // growth, its move not being noexcept); its list is a plain vector that
      // it owns, filled here by moves. Long lists of rows depend on it.
      mu::data l(mu::data::type::list);
      auto& elements = const_cast<mu::list&>(l.list_value());
      elements.reserve(j.size());
      for (const auto& e : j) elements.emplace_back(convertir(e));
      return l;
    }
    case nlohmann::json::value_t::object: {
      mu::data o(mu::data::type::object);
      for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = convertir(it.value());
      return o;
    }
    default:
      return mu::data(false);
  }
}

struct FonctionTemplate {
  std::string nom;
  std::function<std::string(const std::string&)> f;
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

struct Entree {
  std::unique_ptr<mu::mustache> gabarit;
  std::vector<std::pair<fs::path, fs::file_time_type>> fichiers;
  std::uint64_t generation = 0;
  std::size_t taille_rendue = 0;  // the last page's size, reserved for the next
};

// Without a change in the watched folders the template is current; without
// watching, every file is checked.
bool a_jour(const Entree& e) {
  if (std::uint64_t g = generation_ressources(); g != 0) return g == e.generation;
  std::error_code ec;
  for (auto& [p, t] : e.fichiers)
    if (fs::last_write_time(p, ec) != t || ec) return false;
  return true;
}

}  // namespace

void ajouter_fonction_template(const std::string& nom, std::function<std::string(const std::string&)> f, bool brut) {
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
  inclure_partiels(s.texte, dossier, s.fichiers, 0);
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
  for (auto& [n, f] : sections_statiques()) resoudre_sections(s.texte, n, [&](const std::string& x) { return f(x); });
  return s;
}

std::string Templates::rendre(const std::string& nom, const nlohmann::json& contexte, const std::string& locale) {
  thread_local std::unordered_map<std::string, Entree> cache;
  const std::string cle = nom + "|" + locale;
  auto it = cache.find(cle);
  if (it == cache.end() || !a_jour(it->second)) {
    std::uint64_t generation = generation_ressources();
    SourcePreparee s = preparer_source(dossier_, nom, locale);
    Entree e;
    e.generation = generation;
    std::error_code ec;
    for (auto& f : s.fichiers) e.fichiers.emplace_back(f, fs::last_write_time(f, ec));
    e.gabarit = std::make_unique<mu::mustache>(s.texte);
    if (!e.gabarit->is_valid())
      throw std::runtime_error("template " + nom + " invalide : " + e.gabarit->error_message());
    it = cache.insert_or_assign(cle, std::move(e)).first;
  }

  mu::data donnees = convertir(contexte);
  // Run-time forms of the helpers, for sections whose content holds tags.
  donnees["t"] = mu::data(mu::lambda2{[locale](const std::string& texte, const mu::renderer& rendu) {
    // A text without translation stays as rendered; a translation is plain text.
    std::string rendu_texte = rendu(texte);
    std::string brut = desechapper(rendu_texte);
    std::string traduit = i18n::traduire(brut, locale);
    return traduit == brut ? rendu_texte : mu::html_escape<std::string>(traduit);
  }});
  donnees["url"] = mu::data(mu::lambda2{
      [](const std::string& texte, const mu::renderer& rendu) { return url_for(rogner(rendu(texte))); }});
  donnees["static"] = mu::data(mu::lambda2{[](const std::string& texte, const mu::renderer& rendu) {
    return url_for("static", {{"filename", rogner(rendu(texte))}});
  }});

  for (const auto& f : fonctions()) {
    donnees[f.nom] = mu::data(mu::lambda2{[&f](const std::string& texte, const mu::renderer& rendu) {
      if (f.brut) return f.f(rendu(texte));
      return mu::html_escape<std::string>(f.f(desechapper(rendu(texte))));
    }});
  }

  mu::mustache& g = *it->second.gabarit;
  // Appended straight to the page: the library's own form goes through a
  // string stream and copies the whole page once more at the end.
  std::string html;
  std::size_t& taille = it->second.taille_rendue;
  html.reserve(taille + taille / 8);
  g.render(donnees, [&html](const std::string& morceau) { html += morceau; });
  taille = html.size();
  if (!g.is_valid()) {
    std::string erreur = g.error_message();
    cache.erase(cle);  // the engine keeps its error: start afresh next time
    throw std::runtime_error("rendu de " + nom + " impossible : " + erreur);
  }
  return html;
}

}  // namespace solvenar
