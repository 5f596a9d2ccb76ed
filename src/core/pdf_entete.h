// What every PDF header shows: the organisation's name and logo.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/noyau_records.h"

namespace solvenar {
namespace db {
class Session;
}

struct ParametresPdf {
  std::string nom;
  // The uploaded logo's bytes, else the path of the default image.
  std::variant<std::string, std::filesystem::path> logo;
  Organisation organisation;
};

// Name: the organisation's, else PAYROLL_ORG_NOM ("Mon Organisation"). May create
// the settings row (Organisation::get).
ParametresPdf _org_pdf_params(db::Session& s);

}  // namespace solvenar
