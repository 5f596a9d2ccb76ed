// The leave services answer with a result carrying its refusal code.
#pragma once

namespace solvenar {

// Sets the refusal on the result being made and hands it back.
template <class Resultat>
Resultat refuser(Resultat& r, decltype(Resultat::refus) motif) {
  r.refus = motif;
  return r;
}

}  // namespace solvenar
