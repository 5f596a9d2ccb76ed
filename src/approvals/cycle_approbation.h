// Columns shared by the documents that go through the configurable approval
// engine, declared once so that every routed document stores its cycle alike.
#pragma once
#include <optional>
#include <string>

#include "core/db.h"

// The cycle under which the engine stores the step instances of the current
// submission: one higher at each new submission after a rejection (and at the
// reopening of a closed reconciliation), so the steps of earlier cycles stay
// readable.
#define SOLVENAR_CYCLE_WORKFLOW(COL) COL(int, workflow_cycle_actuel, db::entier().non_nul().defaut(1))

// Last submission, and the final approval or rejection (cleared at each submission).
#define SOLVENAR_DATES_DECISION(COL)                          \
  COL(std::optional<Horodatage>, soumis_le, db::horodatage()) \
  COL(std::optional<Horodatage>, decide_le, db::horodatage())

// The whole cycle of a document starting as a draft: status, cycle and decision times.
#define SOLVENAR_CYCLE_APPROBATION(COL)                               \
  COL(std::string, statut, db::texte(20).defaut("brouillon").index()) \
  SOLVENAR_CYCLE_WORKFLOW(COL)                                        \
  SOLVENAR_DATES_DECISION(COL)

// The yearly document number ("DS-2026-0001"), drawn before the record is added.
#define SOLVENAR_NUMERO_DOCUMENT(COL) COL(std::string, numero, db::texte(30).non_nul().unique())
