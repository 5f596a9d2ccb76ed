// The bonus pages (module routes_primes): rules and calculation bases, simulation,
// generation, calculation records and their correction.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_primes(App& app);

}  // namespace solvenar
