#include "supervision/routes_tracabilite.h"

namespace solvenar {

void enregistrer_routes_tracabilite(App&) {}

}  // namespace solvenar
