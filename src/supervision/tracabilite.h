// The chain a platform document belongs to: the climb from any of its documents to the chain's
// root, and the tree under that root, each node shown only to those its own page admits. Read
// only; each level of the tree is read in one statement per document type, whatever its size.
#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/compte.h"
#include "core/db.h"

namespace solvenar {

// The ten document types of the two chains.
const std::vector<std::string>& TYPES_TRACABILITE();
bool est_type_tracabilite(std::string_view type);

struct DocumentChaine {
  std::string type;
  std::int64_t id = 0;
  bool operator==(const DocumentChaine&) const = default;
};

// The view rule of the document's own page for the account; none when the document does not
// exist (or its type is none of the ten).
std::optional<bool> _peut_voir_document(db::Session& s, const DocumentChaine& d,
                                        const CompteConnecte* compte);

// The root of the chain of an existing document: the activity above it when there is one, else
// the mission or the purchase request at its top; a document whose parent is gone is its own root.
DocumentChaine _racine_depuis_document(db::Session& s, const DocumentChaine& d);

// The address of a document's own page.
using LienDocument = std::function<std::string(const std::string& type, std::int64_t id)>;

// The tree under `racine`: nodes of `type`, `numero`, `label`, `statut`, `url` and `enfants`.
// A node the account may not see keeps its type and its place, with empty texts and no address;
// its children are judged each on their own.
nlohmann::json _arbre(db::Session& s, const DocumentChaine& racine, const CompteConnecte* compte,
                      const LienDocument& lien);

}  // namespace solvenar
