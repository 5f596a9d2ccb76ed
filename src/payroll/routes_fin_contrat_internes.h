// What the pages of routes_calculs_speciaux share between their files.
#pragma once

#include <optional>
#include <string>

#include "core/dates.h"
#include "core/formulaire.h"

namespace solvenar {
class Module;
class Request;
struct Response;

// A posted value that does not read as what its field holds: the page answers with
// "{champ} : valeur non reconnue." and stores nothing.
struct ValeurIllisible {
  std::string libelle;  // the field's label, in French
};

// Blank: none. Throw ValeurIllisible otherwise.
std::optional<double> nombre_saisi(const Formulaire& f, const std::string& champ, const char* libelle);
std::optional<Date> date_saisie(const Formulaire& f, const std::string& champ, const char* libelle);
std::optional<std::int64_t> id_saisi(const Formulaire& f, const std::string& champ, const char* libelle);

Response refuser_valeur_illisible(Request& rq, const ValeurIllisible& v, const std::string& url);

// The period detail page when the pay periods have it, else `repli`.
std::string url_period_detail(std::int64_t period_id, const std::string& repli);

void enregistrer_routes_calculs_speciaux_carriere(Module& m);
void enregistrer_routes_solde_tout_compte(Module& m);

}  // namespace solvenar
