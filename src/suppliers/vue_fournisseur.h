// The view models of the supplier pages: the supplier form's values and lists,
// and the detail page with its contracts, bank accounts, reactivations and
// accreditations.
#pragma once
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {
class Request;

// The supplier form's fields, empty.
nlohmann::json valeurs_fournisseur_vides();
// The form's fields as stored.
nlohmann::json valeurs_fournisseur(const Fournisseur& f);
// Adds the form's option lists (types, categories, terms, payment references),
// the values of `valeurs` chosen.
void ajouter_listes_formulaire(db::Session& s, nlohmann::json& vue, const nlohmann::json& valeurs);
// Everything the detail page shows.
nlohmann::json vue_detail_fournisseur(Request& rq, const Fournisseur& f);

}  // namespace solvenar
