// The server bound before it listens: the port a caller probes is the port it
// keeps, with no gap in which another process could take it.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace solvenar {
class App;

class ServeurLie {
 public:
  ~ServeurLie();
  int port() const;
  // Serves on the bound socket until the process ends or arreter() is called.
  void servir();
  void arreter();

  struct Impl;
  explicit ServeurLie(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds the first port of `ports` that is free on `hote` (no port sharing with
// another socket); null when none is.
std::unique_ptr<ServeurLie> lier_premier_port_libre(App& app, const std::string& hote, const std::vector<int>& ports);

}  // namespace solvenar
