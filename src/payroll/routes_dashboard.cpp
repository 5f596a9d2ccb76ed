// The home dashboard.
#include "payroll/routes_dashboard.h"

#include "core/http.h"

namespace solvenar {

namespace {
Response dashboard(Request& rq) { return rq.render("dashboard.html", json::object()); }
}  // namespace

void enregistrer_routes_dashboard(App& app) {
  auto m = app.module("app");
  m.get("/", EP(dashboard));
}

}  // namespace solvenar
