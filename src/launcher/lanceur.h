// The desktop launcher's steps that need no window: folders, log redirection,
// extraction of the resources, the organisation to open, the port and the wait
// for the server.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace solvenar::lanceur {

struct Dossiers {
  std::filesystem::path base;        // folder of the executable
  std::filesystem::path paquet;      // resources shipped with the executable
  std::filesystem::path donnees;     // VELMAROSINE_DATA_DIR, else ~/VelmarosineData
  std::filesystem::path ressources;  // where the application reads templates/ and static/
  bool edition_empaquetee = false;
};

// Run from its own folder (templates/ and static/ beside the executable): the
// resources are that folder. Packaged (resources/ beside the executable): they are
// extracted to resources/ of the data folder, always writable.
Dossiers resoudre_dossiers(const std::filesystem::path& dossier_executable);

// A windowed start has no usable standard output or error (closed, or /dev/null).
bool sans_console();
// Appends standard output and error, and so every log line, to
// instance/desktop.log of the data folder, and marks the start.
void rediriger_journal(const std::filesystem::path& donnees);

// Copies templates/ and static/ from the package into the resources folder when a
// marker file is missing there, or when the copy was made from another build
// (the stamp file differs from the package's build identifier); merges into what
// is there. Returns the folders copied.
std::vector<std::string> extraire_ressources(const std::filesystem::path& paquet, const std::filesystem::path& ressources);
inline constexpr const char* FICHIER_TAMPON = ".identifiant_build";

// The ports tried, in order: 5000, then 5001 to 5010.
std::vector<int> ports_du_lanceur();

// Whether something accepts TCP connections on 127.0.0.1:port, trying `essais`
// times (each with its own time-out, a pause after a failure).
bool attendre_port(int port, int essais = 50, std::chrono::milliseconds delai = std::chrono::milliseconds(300),
                   std::chrono::milliseconds pause = std::chrono::milliseconds(200));

struct Choix {
  std::string slug, nom_affiche, data_dir;
};
// The chooser's self-contained page: one button per organisation, names escaped.
std::string page_choix(const std::vector<Choix>& organisations);
// Window height of the chooser: 180 + 60 per organisation.
int hauteur_choix(std::size_t n);

// The three paragraphs of the fatal-error report.
std::string message_fatal(const std::string& detail, const std::filesystem::path& donnees);

}  // namespace solvenar::lanceur
