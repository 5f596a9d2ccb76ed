// Special calculations around the payroll: the departure and overtime simulators, the precarity
// review of fixed-term settlements, and what the career page needs (rights paid at the end of an
// employment). Reads records; writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/droits_fin_contrat_engine.h"
#include "payroll/paie_records.h"

namespace solvenar {

// The configured notice days by professional status, read as whole days; the legal default when
// the key is missing or holds 0.
DureesPreavis _durees_preavis(db::Session& s);
// The configured precarity rate, TAUX_PRECARITE_DEFAUT when the key is missing (a stored 0 stays).
double _taux_precarite(db::Session& s);

// The five columns the simulators' employee list shows or uses.
struct EmployeSimulateur {
  std::int64_t id = 0;
  std::string matricule;
  std::string prenom_nom;
  bool actif = true;
  double salaire_base_mensuel = 0.0;
};
std::vector<EmployeSimulateur> _employes_actifs(db::Session& s);
// {"12": 350000.0, ...}: the base salary that prefills the overtime simulator.
std::string _salaires_base_json(const std::vector<EmployeSimulateur>& employes);
// Periods not closed, latest end first: the only targets of the overtime amount.
std::vector<PayrollPeriod> _periodes_ouvertes(db::Session& s);

// Gross of every line of the current employment (any period type and status).
double _remuneration_totale_periode_emploi(db::Session& s, const Employee& employee);
// A period that only carries an end date, for the reference salary.
PayrollPeriod _periode_de_reference(Date date_fin);

// Whether end-of-contract rights were paid for this employment: a final-settlement line of a
// period inside it holding a dismissal, long-service, retirement, special or precarity indemnity.
bool _droits_ont_ete_payes(db::Session& s, const Employee& employee, const PeriodeEmploi& periode);

struct SimulationFinContrat {
  std::string motif;
  Date date_fin;
  double anciennete = 0.0;
  double salaire_moyen = 0.0;
  double remuneration_totale = 0.0;
  std::optional<double> jours_preavis_legal;
  double jours_preavis = 0.0;
  double jours_conge = 0.0;
  DroitsFinContrat droits;
  std::vector<BlocDroitFinContrat> detail;
  double total = 0.0;
  std::optional<std::string> avertissement;
};
// `jours_conge` / `jours_preavis` none: the leave balance / the legal notice days.
SimulationFinContrat simuler_fin_contrat(db::Session& s, const Employee& employee, const std::string& motif,
                                         Date date_fin, std::optional<double> jours_conge,
                                         std::optional<double> jours_preavis);

struct CasPrecarite {
  std::int64_t ligne_id = 0;
  std::int64_t employee_id = 0;
  std::string matricule, employe;
  std::int64_t period_id = 0;
  Date periode_debut, periode_fin;
  double verse = 0.0, du = 0.0, ecart = 0.0, base = 0.0;
  bool base_reconstituee = false;
};
struct RevuePrecarite {
  std::vector<CasPrecarite> cas;
  double taux = 0.0;
  double total_ecart = 0.0;  // positive gaps only
};
RevuePrecarite revue_precarite(db::Session& s);

}  // namespace solvenar
