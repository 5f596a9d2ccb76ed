// The mission order printed on the platform's document frame: identification
// grid, purpose, estimated budget, legs, the three levels with their deciders
// and signatures, and the signature block.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

struct TronconImprime {
  int ordre = 0;
  std::string origine, destination;
  Date date_debut, date_fin;
  std::string bailleur;                    // the funder's code
  std::optional<std::string> projet, drl;  // codes; none: "-"
};

// A level's latest approving decision.
struct DecisionImprimee {
  std::string decideur;
  Horodatage decide_le;
};

// The mission as printed, its names already read.
struct OrdreMissionImprime {
  std::string matricule, nom;
  std::optional<std::string> fonction, departement;
  std::string destination, motif;
  std::optional<std::string> moyen_transport;
  std::optional<double> budget_estime;
  Date date_debut, date_fin;
  std::vector<TronconImprime> troncons;
  std::map<int, DecisionImprimee> decisions;  // by level 1 to 3
};

// Pure: the one-page PDF's bytes. `signatures_par_niveau`: a level's signature
// image bytes; a missing or unreadable image prints "-".
std::string build_ordre_mission_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                    const OrdreMissionImprime& mission, const Organisation& organisation,
                                    const std::map<int, std::optional<std::string>>& signatures_par_niveau,
                                    double* echelle = nullptr);

}  // namespace solvenar
