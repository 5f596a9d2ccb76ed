// An activity printed on the platform's document frame, once it has left the draft: its terms of
// reference (identification, objective, logistics, participants, approval chain with the budget
// holders after the first step) and its detailed budget (lines, split by project, totals).
// Pure: the page reads the names and hands them over as plain texts.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "missions/activite_engine.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

struct LigneBudgetImprimee {
  std::string nature;  // empty: "-"
  std::string description;
  double quantite = 0, nb_jours = 0, cout_unitaire = 0, montant = 0;
  std::string bailleur, projet;  // codes of the effective charge; empty: "-"
  double montant_monnaie_locale = 0;
};

// One group of the split by project: no project is the "Non ventilé" group.
struct RecapImprime {
  std::string bailleur;               // code; empty: "-"
  std::optional<std::string> projet;  // code
  double montant = 0;
  double pourcentage = 0;
  std::string budget_holder;  // the project's current holder; empty: "-"
  std::string statut;         // of the project's row; empty: "-"
};

struct ActiviteImprimee {
  std::string numero, titre, type, responsable, departement;
  std::string lieu, region, cercle;
  Date date_debut, date_fin;
  std::string bailleur, projet;  // the activity's own codes
  std::optional<std::string> objectif, description;
  std::optional<std::string> transport, hebergement, restauration, autres_besoins;
  std::vector<std::pair<std::string, std::string>> participants;  // employee's name, role
  std::vector<LigneBudgetImprimee> lignes;
};

// The approval chain as printed: the steps in order, the budget-holder rows (in project-code
// order) right after the first step, or alone when there is no step.
std::vector<pdf::EtapeChaine> chaine_avec_budget_holders(const std::vector<pdf::EtapeChaine>& etapes,
                                                         const std::vector<pdf::EtapeChaine>& budget_holders);

std::string build_tdr_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                          const ActiviteImprimee& a, const Organisation& organisation,
                          const std::vector<pdf::EtapeChaine>& etapes,
                          const std::vector<pdf::EtapeChaine>& budget_holders_lignes,
                          double* echelle = nullptr);

std::string build_budget_activite_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                      const ActiviteImprimee& a, const AgregatBudget& budget,
                                      const std::vector<RecapImprime>& recap_par_projet,
                                      double* echelle = nullptr);

}  // namespace solvenar
