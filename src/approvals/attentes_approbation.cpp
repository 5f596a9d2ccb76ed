#include "approvals/attentes_approbation.h"

#include <utility>
#include <vector>

#include "core/compte.h"
#include "core/http.h"

namespace solvenar {

namespace {
std::vector<std::pair<std::string, std::function<int(Request&)>>>& circuits() {
  static std::vector<std::pair<std::string, std::function<int(Request&)>>> c;
  return c;
}
}  // namespace

void declarer_attentes_approbation(std::string circuit, std::function<int(Request&)> compter) {
  for (auto& [nom, f] : circuits())
    if (nom == circuit) {
      f = std::move(compter);
      return;
    }
  circuits().emplace_back(std::move(circuit), std::move(compter));
}

void installer_nb_approbations_attente(App& app) {
  app.fournisseur_contexte([](Request& rq, json& vue) {
    if (!compte_connecte(rq) || vue.contains("nb_approbations_attente")) return;
    json n = json::object();
    int total = 0;
    for (auto& [circuit, compter] : circuits()) {
      int k = compter(rq);
      n[circuit] = k;
      total += k;
    }
    n["total"] = total;
    n["a_traiter"] = total > 0;  // a template section shows for any number, 0 included
    vue["nb_approbations_attente"] = n;
  });
}

}  // namespace solvenar
