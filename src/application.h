// The assembly of the application: configuration, the core's pipeline, every
// area, then the start-up block. Adding an area is one line in zones().
#pragma once
#include <string>
#include <vector>

#include "core/demarrage.h"
#include "core/zone.h"

namespace solvenar {
class App;
namespace db {
struct Table;
}

// Builds the one application object and runs the start-up block; throws when a
// stopping step of the start fails.
App& creer_application();

// The organisation's database: DATABASE_URL, else instance/payroll.db of the data folder.
std::string adresse_base();

// The areas, in the order they are declared and installed.
const std::vector<Zone>& zones();

// Every declared table: the platform's, then each area's; also fills the
// record layer's registry, the permission modules and the routed document types.
const std::vector<const db::Table*>& tables_du_modele();

}  // namespace solvenar
