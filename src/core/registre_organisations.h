// The organisation registry of an installation: registry.db at the installation
// root lists every organisation and where its data folder lies. It stands alone
// (no application object, no database layer) and opens one short SQLite
// connection per operation, so the launcher and several running organisations
// can share it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace solvenar::registre {

inline constexpr const char* SLUG_ORGANISATION_PAR_DEFAUT = "defaut";
inline constexpr int PORT_DE_BASE = 5000;
inline constexpr int PORT_MAX = 5099;

struct OrganisationEnregistree {
  std::string slug;
  std::string nom_affiche;
  std::string data_dir;
  int port = 0;
  int actif = 1;
  std::string cree_le;  // local date, year-month-day
};

// The installation root: two levels above VELMAROSINE_DATA_DIR when that folder
// lies in a folder named "organisations", else the variable itself; without it,
// ~/VelmarosineData.
std::filesystem::path racine();

// Adopts an existing database at the root first; registration order.
std::vector<OrganisationEnregistree> lister_organisations(bool actives_seulement = true);
std::optional<OrganisationEnregistree> obtenir_organisation(const std::string& slug);
// Registers a new organisation (the caller trims the name and refuses an empty one).
OrganisationEnregistree creer_organisation(const std::string& nom);
void archiver_organisation(const std::string& slug);
void reactiver_organisation(const std::string& slug);
void adopter_installation_existante();

// The slug a name gives, before any "-2" suffix.
std::string slug_de(const std::string& nom);

}  // namespace solvenar::registre
