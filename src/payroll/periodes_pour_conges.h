// Tells the leave area the pay periods it needs to know about.
#pragma once

namespace solvenar {
void faire_connaitre_periodes_aux_conges();
}  // namespace solvenar
