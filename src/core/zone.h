// An area of the application, registered by one line of the assembly.
#pragma once
#include <string>
#include <vector>

namespace solvenar {
class App;
namespace db {
struct Table;
}

// `declarer` adds what needs no application object and what records and
// services read, in tests too: the area's tables in declaration order, its
// permission modules, the documents it routes through the approval engine,
// the prefixes of its document numbers.
// `installer` puts the rest on the application object: pages, steps of the
// request chain, menu entries, daily jobs, template values.
struct Zone {
  std::string nom;
  void (*declarer)(std::vector<const db::Table*>& tables) = nullptr;
  void (*installer)(App& app) = nullptr;
};

}  // namespace solvenar
