// What the application object gets from the core before any area registers its
// pages: form-token check, security headers, template values, the health check,
// the language switch and the static files.
#pragma once

namespace solvenar {
class App;

void installer_csrf(App& app);
void installer_en_tetes_securite(App& app);
void installer_valeurs_templates(App& app);  // with the functions mois_fr, icon, sparkline
void enregistrer_routes_noyau(App& app);     // healthz, changer_langue, static

}  // namespace solvenar
