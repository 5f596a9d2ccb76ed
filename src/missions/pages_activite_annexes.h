// What an activity has beyond the circuit's pages: its employee and external participants, its
// attachments, and its two printed documents (terms of reference, detailed budget), with what
// the detail page shows of them.
#pragma once
#include <nlohmann/json.hpp>
#include <vector>

#include "approvals/pages_circuit.h"
#include "missions/activites_avances_records.h"

namespace solvenar {

inline constexpr const char* DOSSIER_PIECES_ACTIVITES = "activites_pieces_jointes";

// The participants' and attachments' pages, on the activity's detail URL.
std::vector<PagesCircuit::PagePropre> pages_annexes_activite(const std::string& url_activite);
// "TDR_{numero}.pdf" and "Budget_{numero}.pdf".
std::vector<PagesCircuit::PdfNomme> pdfs_activite();

// The participants, external participants and attachments as the detail page lists them, with
// the URLs of their forms.
nlohmann::json vue_annexes_activite(Request& rq, const Activite& a);

}  // namespace solvenar
