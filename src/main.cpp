// The plain server: the application on 127.0.0.1, port 5000.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "application.h"
#include "core/config.h"
#include "core/http.h"
#include "core/log.h"

int main() {
  using namespace solvenar;
  try {
    App& a = creer_application();
    int port = 5000;
    // Tests and benchmarks run several servers side by side.
    if (auto p = env_non_vide("SOLVENAR_PORT")) port = std::stoi(*p);
    servir(a, "127.0.0.1", port);
  } catch (const std::exception& e) {
    journal::app().critical("Démarrage impossible : {}", e.what());
    // The start-up block's background work (bank list refresh) may still run:
    // end the process without tearing down what its threads use.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return 0;
}
