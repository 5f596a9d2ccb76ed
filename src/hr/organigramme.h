// The organisation chart read from the records: the active employees with the
// card columns only, who is on approved leave today, the cards and the trees
// the pages and exports show. Nothing here writes.
#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/dates.h"
#include "hr/organigramme_engine.h"

namespace solvenar {
namespace db {
class Session;
}

// What a card shows besides what the engine reads.
struct FicheOrganigramme {
  std::string matricule, fonction, categorie, type_contrat;
  std::optional<std::string> photo;
  std::optional<Date> date_embauche;
};

struct DonneesOrganigramme {
  std::vector<organigramme::EmployeOrganigramme> employes;  // loading order (by id)
  std::map<std::int64_t, FicheOrganigramme> fiches;
  std::map<std::int64_t, std::size_t> position;  // id -> index in `employes`
  std::set<std::int64_t> en_conge;
  std::map<std::string, int> couleurs;

  const organigramme::EmployeOrganigramme* employe(std::int64_t id) const;
};

// Active employees only.
DonneesOrganigramme charger_organigramme(db::Session& s, Date aujourdhui);
std::set<std::int64_t> _ids_en_conge(db::Session& s, Date jour);
// Whether the employee supervises at least one active employee.
bool _encadre_au_moins_un_subordonne(db::Session& s, std::int64_t employee_id);

// A card's texts, for the exports that read a few of them.
struct CarteOrganigramme {
  std::string matricule, fonction, departement, departement_cle, type_contrat, date_embauche, statut,
      statut_libelle, superviseur_nom;
  int couleur = 0;
};
CarteOrganigramme carte_organigramme(const DonneesOrganigramme& d, const organigramme::EmployeOrganigramme& e);
nlohmann::json _carte(const DonneesOrganigramme& d, const organigramme::EmployeOrganigramme& e);
// The node's card with its `effectif_total` and `directs`.
nlohmann::json carte_noeud(const DonneesOrganigramme& d, const organigramme::Noeud& n);
// Cards with `effectif_total`, `directs` and `enfants`.
nlohmann::json serialiser_arbre(const DonneesOrganigramme& d, const organigramme::Arbre& arbre);
nlohmann::json serialiser_noeud(const DonneesOrganigramme& d, const organigramme::Noeud& n);
nlohmann::json statistiques_json(const organigramme::Statistiques& st);

}  // namespace solvenar
