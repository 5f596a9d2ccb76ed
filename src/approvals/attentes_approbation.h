// The approvals waiting for the signed-in account, by circuit, that every page
// receives as nb_approbations_attente; each area declares the count of its own
// circuits, and the total adds them up.
#pragma once
#include <functional>
#include <string>

namespace solvenar {
class App;
class Request;

void declarer_attentes_approbation(std::string circuit, std::function<int(Request&)> compter);
void installer_nb_approbations_attente(App& app);

}  // namespace solvenar
