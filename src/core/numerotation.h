// Yearly document numbers ("DS-2026-0001"), unique under concurrent requests.
#pragma once
#include <string>

#include "core/db.h"

namespace solvenar {

// The prefix of a scope's numbers ("activite", "ACT"), declared by the area owning the document.
// Declaring it again is harmless; a scope with another prefix, or a prefix another scope holds, throws.
void declarer_prefixe_numero(const std::string& scope, const std::string& prefixe);

// The declared prefix of a scope; empty when unknown.
std::string prefixe_scope(const std::string& scope);

// The next counter value of (scope, year), committed apart from the caller's
// pending work; the first call for a pair gives 1.
int prochain_numero(db::Session& s, const std::string& scope, int annee);

// "ACT-2026-0001"; with a country, the template ("PO-{pays}-{annee}-{sequence:06d}"
// when empty). Throws for an unknown scope without country or a template token
// other than {pays}, {annee} and {sequence}.
std::string formater_numero(const std::string& scope, int annee, int numero, const std::string& pays = "",
                            const std::string& gabarit = "");

// For numbers drawn from the highest one stored (matricules) rather than from a
// counter: starts the caller's write transaction and keeps other callers of the
// same scope waiting until it ends, so that two never draw the same number.
// Draw the number after this call, in the same transaction.
void reserver_numerotation(db::Session& s, const std::string& scope);

std::string generer_numero(db::Session& s, const std::string& scope, int annee, const std::string& pays = "",
                           const std::string& gabarit = "");

}  // namespace solvenar
