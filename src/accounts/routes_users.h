#pragma once
#include <string>

namespace solvenar {
class App;
// Accounts administration, the one-time credentials page, the audit log and the help page.
void enregistrer_routes_users(App& app);
struct Organisation;
// Sends the access e-mail of new self-service accounts (failures ignored).
struct AccesTimesheet {
  std::string destinataire, prenom_nom, identifiant, lien;
};
void envoyer_acces(const Organisation& org, const AccesTimesheet& a);
}  // namespace solvenar
