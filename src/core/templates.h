// HTML templates: files under resources/templates rendered from a view model.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace solvenar {

// Prepares a template's source for one language, before it is parsed:
//  - "{{> nom}}" is replaced by the partial templates/partials/nom.html (recursively);
//  - "{{#t}}texte{{/t}}" on a literal text becomes its translation;
//  - "{{#url}}endpoint{{/url}}" on a literal endpoint becomes its address.
// Sections whose content holds tags are left to the run-time lambdas.
struct SourcePreparee {
  std::string texte;
  std::vector<std::filesystem::path> fichiers;  // the template and its partials
};
SourcePreparee preparer_source(const std::filesystem::path& dossier, const std::string& nom,
                               const std::string& locale);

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
