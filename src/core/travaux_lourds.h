// Heavy work (payslip archives, long PDFs, big workbooks) shares the machine
// with the ordinary pages: a few run at once, in all and per account, a few
// more wait their turn, and beyond those the request is answered at once
// (503, "come back in a moment") instead of holding one of the server's
// workers, which the other pages need.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/http.h"

namespace solvenar {

struct BornesTravauxLourds {
  std::size_t en_tout;     // running at once
  std::size_t par_compte;  // running at once for one account
  std::size_t en_attente;  // waiting their turn, in all
};
// Half the processors (two at least) in all, two per account, eight waiting.
BornesTravauxLourds bornes_travaux_lourds();

// A place among the running heavy works, given back on destruction.
class PlaceTravailLourd {
 public:
  PlaceTravailLourd(PlaceTravailLourd&& autre) noexcept : compte_(autre.compte_), active_(autre.active_) {
    autre.active_ = false;
  }
  PlaceTravailLourd(const PlaceTravailLourd&) = delete;
  PlaceTravailLourd& operator=(const PlaceTravailLourd&) = delete;
  ~PlaceTravailLourd();

 private:
  friend std::optional<PlaceTravailLourd> prendre_place_lourde(std::int64_t, const BornesTravauxLourds&);
  explicit PlaceTravailLourd(std::int64_t compte) : compte_(compte), active_(true) {}
  std::int64_t compte_;
  bool active_;
};

// Waits for a place for `compte` (0: anonymous); none when the waiting line is full.
std::optional<PlaceTravailLourd> prendre_place_lourde(std::int64_t compte, const BornesTravauxLourds& bornes);

// How many wait their turn now.
std::size_t travaux_lourds_en_attente();

// Wraps a page handler (below its guards) so that it runs under the bounds.
Endpoint travail_lourd(Endpoint ep);

}  // namespace solvenar
