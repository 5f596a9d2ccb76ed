// The employee list and the contracts view as data: the columns they show,
// loaded in one query, the search, filters, counters, seniority positions and
// the contract statuses.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"

namespace solvenar {
namespace db {
class Session;
}

struct LigneEmploye {
  std::int64_t id = 0;
  std::string matricule, prenom_nom;
  std::optional<std::string> fonction, departement, categorie, echelon, motif_suspension;
  Date date_embauche;
  std::optional<Date> date_fin_contrat;
  bool actif = true, suspendu = false, suspension_protegee = false, premier_responsable_organisation = false;
  std::optional<std::string> type_contrat;  // none on rows older than the column
  std::optional<std::int64_t> superviseur_id;
};

// Every employee, active or not, with only the columns the lists show (none encrypted).
std::vector<LigneEmploye> charger_lignes_employes(db::Session& s, bool actifs_seulement = false);

struct FiltresEmployes {
  std::string q, departement, categorie, statut, type_contrat;
};
// Search on the normalised name or matricule, exact filters, then matricules
// made of digits first by value, the others by text.
std::vector<const LigneEmploye*> filtrer_employes(const std::vector<LigneEmploye>& lignes, const FiltresEmployes& f);
bool matricule_avant(const std::string& a, const std::string& b);

// Active and not suspended.
int nb_actifs(const std::vector<LigneEmploye>& lignes);
// Active, not suspended, without supervisor and not the organisation's first officer.
int nb_sans_superviseur(const std::vector<LigneEmploye>& lignes);
// Employee id -> seniority position (hire date, then id), every employee.
std::map<std::int64_t, int> _rangs_anciennete(const std::vector<LigneEmploye>& lignes);

// `expire`, `expirant` (from today to 60 days ahead) or `actif`.
std::string statut_contrat(const std::optional<Date>& date_fin_contrat, Date aujourdhui);
inline constexpr int HORIZON_CONTRAT_JOURS = 60;

struct LigneContrat {
  const LigneEmploye* employe;
  std::string statut;
  int jours;  // to the end date, 9999 without one
};
struct FiltresContrats {
  std::string type, departement, statut;
};
struct VueContrats {
  std::vector<LigneContrat> lignes;
  int nb_actifs = 0, nb_expirant = 0, nb_expires = 0;  // before filtering
};
// From the active employees only.
VueContrats contrats(const std::vector<LigneEmploye>& actifs, const FiltresContrats& f, Date aujourdhui);

}  // namespace solvenar
