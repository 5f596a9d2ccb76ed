// Around the leave requests: the supervisors' delegations, the monthly calendar
// of approved leave and what the two HR workbooks hold (balances at a month's
// end, days taken). A change writes its audit row and commits once; a refusal
// changes nothing. The pages are routes_leave_rapports.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "hr/personnel_records.h"
#include "leave/conges_timesheet_records.h"
#include "leave/leave_engine.h"

namespace solvenar {

// admin_validateur and preparateur manage every delegation.
bool est_rh(const CompteConnecte* c);

// ---------------------------------------------------------------- delegations
struct NomEmploye {
  std::int64_t id = 0;
  std::string nom;
};
struct DelegationsVisibles {
  bool sans_fiche = false;  // neither HR nor linked to an employee
  bool rh = false;
  std::vector<LeaveDelegation> delegations;  // HR: all; else the account's own, latest first
  std::map<std::int64_t, std::string> noms;  // every employee by id
  std::vector<NomEmploye> employes;          // the active ones, by name
  std::vector<NomEmploye> superviseurs;      // those the account may name as absent
};
DelegationsVisibles delegations_visibles(db::Session& s, const CompteConnecte* c);

// The form as typed.
struct SaisieDelegation {
  std::string superviseur_id, delegue_id, date_debut, date_fin;
};
struct ResultatDelegation {
  enum Refus { aucun, introuvable, interdit, incomplete, meme_personne, dates_invalides, fin_avant_debut };
  Refus refus = aucun;
};
// HR names any supervisor; anyone else only his own employee.
ResultatDelegation creer_delegation_conge(db::Session& s, const CompteConnecte* c,
                                          const SaisieDelegation& saisie);
// HR or the delegating supervisor.
ResultatDelegation desactiver_delegation_conge(db::Session& s, const CompteConnecte* c,
                                               std::int64_t delegation_id);

// ---------------------------------------------------------------- calendar
// These roles see every active employee; anyone else himself and the employees he manages.
bool voit_tout_le_calendrier(const CompteConnecte* c);
struct CalendrierConges {
  std::vector<NomEmploye> employes;  // by name
  std::map<std::int64_t, std::map<unsigned, std::string>>
      conges;  // employee -> day of the month -> type code
  leave::JoursFeries feries;
};
// The approved requests of the month, cut to it.
CalendrierConges calendrier_conges(db::Session& s, const CompteConnecte* c, int annee, int mois);

// ---------------------------------------------------------------- workbooks
struct IdentiteClasseur {
  std::int64_t id = 0;
  std::string matricule, nom, departement;  // "—" without department
};
// One row per active employee by name, one value per column (none: an empty cell).
struct TableauConges {
  std::vector<std::string> colonnes;  // the active types' labels, then "Total" when there is one
  bool total = false;
  std::vector<IdentiteClasseur> employes;
  std::vector<std::vector<std::optional<double>>> valeurs;
};
// The balance of each accruing type at the month's end: paid leave from the
// pay lines of the month's closed monthly period, the others from the stored
// rows of the year as last written.
TableauConges soldes_conges_fin_de_mois(db::Session& s, int annee, int mois);
// The working days of the approved requests reaching into the month (the
// whole year when `mois` is 0), each request with all its days, and their total.
TableauConges conges_pris(db::Session& s, int annee, int mois);

}  // namespace solvenar
