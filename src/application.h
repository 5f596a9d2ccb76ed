// The assembly of the application: configuration, pipeline, pages of every area
// in their fixed order, then the start-up block.
#pragma once
#include <string>
#include <vector>

#include "core/demarrage.h"

namespace solvenar {
class App;

// Builds the one application object and runs the start-up block; throws when a
// stopping step of the start fails.
App& creer_application();

// The organisation's database: DATABASE_URL, else instance/payroll.db of the data folder.
std::string adresse_base();

// The start-up block, in its order.
std::vector<EtapeDemarrage> etapes_demarrage();

}  // namespace solvenar
