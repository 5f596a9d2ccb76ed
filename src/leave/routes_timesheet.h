/*
 * Declares the function that registers the timesheet routes on an App.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_timesheet(App& app);
}  // namespace solvenar
