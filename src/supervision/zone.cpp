/*
 * Hands the application one zone whose installer registers the traceability routes first, then
 * those of the administrative dashboards.
 */
#include "supervision/zone.h"

#include "supervision/routes_dashboards_administratifs.h"
#include "supervision/routes_tracabilite.h"

namespace solvenar {

namespace {
void installer(App& app) {
  enregistrer_routes_tracabilite(app);
  enregistrer_routes_dashboards_administratifs(app);
}
}  // namespace

Zone zone_supervision() {
  return {"supervision", nullptr, installer};
}

}  // namespace solvenar
