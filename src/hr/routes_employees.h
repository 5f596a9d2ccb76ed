/*
 * Declares the registration of the employee pages; App is only forward-declared.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_employees(App& app);
}  // namespace solvenar
