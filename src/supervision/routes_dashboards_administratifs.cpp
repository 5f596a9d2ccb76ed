#include "supervision/routes_dashboards_administratifs.h"

namespace solvenar {

void enregistrer_routes_dashboards_administratifs(App&) {}

}  // namespace solvenar
