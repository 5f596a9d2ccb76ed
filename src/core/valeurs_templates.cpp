#include "core/valeurs_templates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/commun/nombres.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/icones.h"
#include "core/templates.h"

namespace solvenar {

namespace {
std::vector<EntreeMenu>& entrees() {
  static std::vector<EntreeMenu> e;
  return e;
}
std::vector<GroupeMenu>& groupes() {
  static std::vector<GroupeMenu> g;
  return g;
}

// What the text of a section is cut of: spaces, tabs and line breaks.
constexpr std::string_view BLANCS_SECTION = " \t\n\r";

// "dashboard" or "dashboard 24".
std::string icone_de_texte(const std::string& texte) {
  std::string t = rogner(texte, BLANCS_SECTION);
  auto sp = t.find(' ');
  int taille = 18;
  if (sp != std::string::npos) {
    try {
      taille = std::stoi(t.substr(sp + 1));
    } catch (...) {
    }
    t = t.substr(0, sp);
  }
  return render_icon(t, taille);
}

// "12, 15,,18" or "[12, 15, null, 18]", oldest first; an empty or unreadable
// entry is an absent value.
std::string sparkline_de_texte(const std::string& texte) {
  std::string t = rogner(texte, BLANCS_SECTION);
  std::vector<std::optional<double>> valeurs;
  if (!t.empty() && t.front() == '[') {
    auto j = nlohmann::json::parse(t, nullptr, false);
    if (j.is_array())
      for (auto& v : j)
        valeurs.push_back(v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt);
    return render_sparkline(valeurs);
  }
  std::size_t debut = 0;
  while (debut <= t.size()) {
    std::size_t fin = t.find(',', debut);
    if (fin == std::string::npos) fin = t.size();
    valeurs.push_back(lire_reel(std::string_view(t).substr(debut, fin - debut)));
    debut = fin + 1;
  }
  return render_sparkline(valeurs);
}
}  // namespace

std::string libelle_dans_table(const std::map<std::string, std::string>& t, const std::string& code) {
  auto it = t.find(code);
  return it == t.end() ? code : it->second;
}

nlohmann::json from_json(const std::string& texte) {
  if (rogner(texte, BLANCS_SECTION).empty()) return nullptr;
  return nlohmann::json::parse(texte);  // throws: the page fails with the error page
}

void ajouter_entree_menu(EntreeMenu e) {
  e.icone_svg = render_icon(e.icone, 16);
  auto& v = entrees();
  // Stable: entries of one rank keep the order they were added in.
  auto pos = std::upper_bound(v.begin(), v.end(), e.ordre,
                              [](int ordre, const EntreeMenu& x) { return ordre < x.ordre; });
  v.insert(pos, std::move(e));
}

void declarer_groupe_menu(GroupeMenu g) {
  auto& v = groupes();
  // A second declaration of a key replaces the first.
  std::erase_if(v, [&](const GroupeMenu& x) { return x.cle == g.cle; });
  g.icone_svg = render_icon(g.icone, 18);
  auto pos = std::upper_bound(v.begin(), v.end(), g.ordre,
                              [](int ordre, const GroupeMenu& x) { return ordre < x.ordre; });
  v.insert(pos, std::move(g));
}

const std::vector<GroupeMenu>& groupes_menu() {
  return groupes();
}

const std::vector<EntreeMenu>& entrees_menu() {
  return entrees();
}

void ajouter_libelle_template(const std::string& nom, std::string (*libelle)(const std::string&)) {
  // Labels are French and escaped; only icons and sparklines insert markup.
  ajouter_fonction_template(nom,
                            [libelle](const std::string& t) { return libelle(rogner(t, BLANCS_SECTION)); });
}

void installer_fonctions_templates() {
  ajouter_fonction_template("mois_fr", [](const std::string& t) {
    auto d = lire_date_iso(rogner(t, BLANCS_SECTION).substr(0, 10));
    return d ? libelle_mois_fr(*d) : rogner(t, BLANCS_SECTION);
  });
  ajouter_fonction_template("icon", icone_de_texte, true);
  ajouter_section_statique("icon", icone_de_texte);
  ajouter_fonction_template("sparkline", sparkline_de_texte, true);
}

}  // namespace solvenar
