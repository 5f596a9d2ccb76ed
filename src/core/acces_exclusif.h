// A process-wide lock shared by every request, taken alone by the few operations
// that replace the organisation's data under the running server (a restore):
// while one of them runs, no other request runs, and new requests wait.
#pragma once
#include <functional>

namespace solvenar {

// Held for the whole of one request (re-entrant on the same thread).
class AccesPartage {
 public:
  AccesPartage();
  ~AccesPartage();
  AccesPartage(const AccesPartage&) = delete;
  AccesPartage& operator=(const AccesPartage&) = delete;
};

// Runs f once every other request has ended, holding back new ones; the calling
// request's own share is given up meanwhile and taken back afterwards.
void avec_acces_exclusif(const std::function<void()>& f);

}  // namespace solvenar
