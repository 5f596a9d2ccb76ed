#pragma once

namespace solvenar {
class App;
// Sign-in, sign-out, password change and reset, signature.
void enregistrer_routes_auth(App& app);
}  // namespace solvenar
