// Refuses the same form posted twice within a short window (double click,
// network retry), so a financial record is never created twice.
#pragma once
#include "core/http.h"

namespace solvenar {

// Wraps a page handler (below its sign-in and permission guards). The key of an
// accepted post is committed before the handler runs; it is removed again when
// the handler committed nothing (refused, or failed before recording), so such
// an attempt can be sent again at once.
Endpoint action_unique(Endpoint ep, int fenetre_secondes = 60);

// SHA-256 (hex) of endpoint, account and the form's fields sorted by name.
std::string empreinte_formulaire(const std::string& endpoint, const std::string& compte, const Params& form);

}  // namespace solvenar
