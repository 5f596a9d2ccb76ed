// The organisation chart, computed from the supervisor link and the free-text
// department of the employees the caller loaded: department keys and colours,
// avatar initials, card statuses, the tree with its head counts, the employees
// a supervisor cycle hides, statistics, and the loop guard every writer of the
// supervisor link asks first. No database, no clock.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace solvenar::organigramme {

// What the chart reads of an employee record.
struct EmployeOrganigramme {
  std::int64_t id = 0;
  std::string prenom_nom;
  std::optional<std::string> departement;
  std::optional<std::int64_t> superviseur_id;
  bool suspendu = false;
  bool premier_responsable_organisation = false;
};

inline constexpr const char* STATUT_ACTIF = "actif";
inline constexpr const char* STATUT_CONGE = "conge";
inline constexpr const char* STATUT_SUSPENDU = "suspendu";
// Code -> label shown on a card.
const std::map<std::string, std::string>& LIBELLES_STATUT();
inline constexpr int NB_COULEURS_DEPARTEMENT = 6;

// A node points into the caller's list of employees, which must outlive the tree.
struct Noeud {
  const EmployeOrganigramme* employee = nullptr;
  std::vector<Noeud> enfants;                             // direct subordinates
  int effectif_total = 0;                                 // every descendant
  nlohmann::json decorations = nlohmann::json::object();  // what `decorer` returned
};
using Arbre = std::vector<Noeud>;  // the root nodes
using Decorer = std::function<nlohmann::json(const EmployeOrganigramme&)>;

struct Statistiques {
  int effectif = 0;
  int departements = 0;
  int managers = 0;
  int racines = 0;
  int sans_superviseur = 0;
  int en_conge = 0;
  int suspendus = 0;
  int sans_departement = 0;
  int profondeur = 0;
};

struct VarianteDepartement {
  std::string cle;
  std::vector<std::pair<std::string, int>> libelles;  // trimmed label -> count, first seen first
  int effectif = 0;
};

// Grouping key: accents dropped (compatibility decomposition), lower case,
// white space runs made one space, ends trimmed. "Financé " -> "finance".
std::string normaliser_departement(std::string_view libelle);
// 0..5 from the MD5 of the key, independent of every other department.
int indice_couleur_departement(std::string_view libelle);
// Key -> colour index for every department present, no two alike while fewer than seven.
std::map<std::string, int> couleurs_departements(const std::vector<EmployeOrganigramme>& employes);
// One or two capitals for an avatar; "?" without a name.
std::string initiales(std::string_view nom_complet);
// Suspended wins over leave.
std::string statut_employe(const EmployeOrganigramme& e, const std::set<std::int64_t>& ids_en_conge = {});
// Supervisor id (none for roots) -> direct subordinates by lower-case name, input
// order breaking ties. A supervisor missing from the list files its people under none.
std::map<std::optional<std::int64_t>, std::vector<const EmployeOrganigramme*>> indexer_par_superviseur(
    const std::vector<EmployeOrganigramme>& employes);
Arbre construire_arbre(const std::vector<EmployeOrganigramme>& employes, const Decorer& decorer = {});
// Sorted ids of the employees no root reaches (caught in, or under, a cycle).
std::vector<std::int64_t> employes_dans_une_boucle(const std::vector<EmployeOrganigramme>& employes);
// The same from the tree of `employes` already built.
std::vector<std::int64_t> employes_dans_une_boucle(const std::vector<EmployeOrganigramme>& employes,
                                                   const Arbre& arbre);
// Whether making `nouveau_superviseur_id` the supervisor of `employe_id` would
// make someone its own superior. `superviseur_par_id`: every employee's current supervisor.
bool cree_une_boucle(std::int64_t employe_id, std::optional<std::int64_t> nouveau_superviseur_id,
                     const std::unordered_map<std::int64_t, std::optional<std::int64_t>>& superviseur_par_id);
Statistiques statistiques(const std::vector<EmployeOrganigramme>& employes, const Arbre& arbre,
                          const std::set<std::int64_t>& ids_en_conge = {});
int profondeur_max(const Arbre& arbre);
// Pre-order: (level, node), roots at `niveau`.
std::vector<std::pair<int, const Noeud*>> aplatir(const Arbre& arbre, int niveau = 0);
// Groups of labels sharing a key, largest first, ties in order of first appearance.
std::vector<VarianteDepartement> variantes_departements(const std::vector<EmployeOrganigramme>& employes);

}  // namespace solvenar::organigramme
