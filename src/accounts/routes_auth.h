#pragma once
#include <functional>

namespace solvenar {
class App;
// Sign-in, sign-out, password change and reset, signature.
void enregistrer_routes_auth(App& app);
// What a successful sign-in also starts (the bank list refresh).
void apres_connexion(std::function<void()> f);
}  // namespace solvenar
