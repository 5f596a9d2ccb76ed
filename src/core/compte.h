// The signed-in account of the request being served, as the pipeline loaded it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace solvenar {

struct CompteConnecte {
  std::int64_t id = 0;
  std::string username;
  std::string nom_complet;
  std::string role;
  std::optional<std::int64_t> employee_id;
  bool doit_changer_mdp = false;
};

class Request;
// Null for an anonymous visitor.
const CompteConnecte* compte_connecte(Request& rq);

}  // namespace solvenar
