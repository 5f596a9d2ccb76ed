// The receipt of a disbursed mission advance on the platform's document frame: who received what
// for which mission, how it was paid out, the beneficiary's acknowledgement and two signatures.
#pragma once
#include <optional>
#include <string>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

// The advance as printed, its names already read.
struct AvanceMissionImprimee {
  std::string numero;
  std::string matricule;
  std::string nom;
  std::optional<std::string> fonction;
  std::optional<std::string> departement;
  std::string destination;
  Date date_debut, date_fin;
  double montant_demande = 0;
  std::optional<std::string> devise;  // code; none: the bookkeeping currency
  double montant_monnaie_locale = 0;
  std::optional<Horodatage> decaisse_le;
  std::optional<std::string> mode_decaissement;
  std::optional<std::string> reference_decaissement;
  std::optional<std::string> decaisse_par;  // display name
  std::optional<std::string> motif;
};

// Pure: the PDF's bytes; the scale kept in `echelle` when given.
std::string build_avance_mission_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                     const AvanceMissionImprimee& avance, const Organisation& organisation,
                                     double* echelle = nullptr);

}  // namespace solvenar
