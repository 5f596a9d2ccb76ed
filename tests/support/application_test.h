// The global application object set up once for the in-process tests: core
// pipeline steps, one database session per request on a temporary SQLite file.
#pragma once
#include "core/http.h"

namespace solvenar::test {

void preparer_application();
Request requete(std::string methode, std::string chemin);
// A POST carrying a valid form token of its own session.
Request requete_post(std::string chemin, std::vector<std::pair<std::string, std::string>> champs);
// Carries the session cookie of a response into the next request.
void suivre_cookie(const Response& r, Request& suivante);

}  // namespace solvenar::test
