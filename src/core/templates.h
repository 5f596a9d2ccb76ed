// HTML templates: files under resources/templates rendered from a view model.
#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace solvenar {

// Prepares a template's source for one language, before it is parsed:
//  - "{{> nom}}" is replaced by the partial templates/partials/nom.html (recursively);
//  - "{{#t}}texte{{/t}}" on a literal text becomes its translation;
//  - "{{#url}}endpoint{{/url}}" on a literal endpoint becomes its address;
//  - "{{#static}}file{{/static}}" on an existing static file becomes its versioned address.
// Sections whose content holds tags are left to the run-time lambdas.
struct SourcePreparee {
  std::string texte;
  std::vector<std::filesystem::path> fichiers;  // the template, its partials and the static files it names
};
SourcePreparee preparer_source(const std::filesystem::path& dossier, const std::string& nom,
                               const std::string& locale);

// A template function: "{{#nom}}...{{/nom}}" gives f(rendered content), escaped
// unless `brut` (only markup the program builds itself, such as icons).
void ajouter_fonction_template(const std::string& nom, std::function<std::string(const std::string&)> f,
                               bool brut = false);
// The same section on a literal content is replaced once, when the template is read.
void ajouter_section_statique(const std::string& nom, std::function<std::string(const std::string&)> f);

class Templates {
 public:
  explicit Templates(std::filesystem::path dossier) : dossier_(std::move(dossier)) {}
  // Throws when the template is missing or malformed.
  std::string rendre(const std::string& nom, const nlohmann::json& contexte, const std::string& locale);
  const std::filesystem::path& dossier() const { return dossier_; }

 private:
  std::filesystem::path dossier_;
};

}  // namespace solvenar
