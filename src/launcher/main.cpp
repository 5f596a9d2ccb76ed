// The desktop edition: prepares the folders, picks the organisation, starts the
// application and its server on 127.0.0.1, and shows it in a window. Takes no
// arguments; ends with 0 once the chooser or the window is closed, 1 after a
// fatal error (reported in a dialog and in the log).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "application.h"
#include "core/config.h"
#include "core/http.h"
#include "core/http_serveur_lie.h"
#include "core/log.h"
#include "core/registre_organisations.h"
#include "launcher/fenetres.h"
#include "launcher/lanceur.h"

namespace {

[[noreturn]] void terminer(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  // The server's threads end with the process: there is nothing to shut down.
  std::_Exit(code);
}

std::filesystem::path dossier_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

int main() {
  using namespace solvenar;
  using namespace solvenar::lanceur;
  Dossiers d = resoudre_dossiers(dossier_executable());
  // Not caught on purpose: without a log there is nowhere to report to.
  if (d.edition_empaquetee && sans_console()) rediriger_journal(d.donnees);

  try {
    extraire_ressources(d.paquet, d.ressources);
    setenv("VELMAROSINE_BASE_DIR", d.ressources.c_str(), 1);
    bool affichage = initialiser_fenetres();

    auto organisations = registre::lister_organisations();
    if (organisations.size() == 1) {
      setenv("VELMAROSINE_DATA_DIR", organisations[0].data_dir.c_str(), 1);
    } else if (organisations.size() > 1) {
      std::vector<Choix> choix;
      for (auto& o : organisations) choix.push_back({o.slug, o.nom_affiche, o.data_dir});
      auto slug = choisir_organisation(page_choix(choix), hauteur_choix(choix.size()));
      if (!slug) terminer(0);
      bool trouve = false;
      for (auto& o : organisations)
        if (o.slug == *slug) {
          setenv("VELMAROSINE_DATA_DIR", o.data_dir.c_str(), 1);
          trouve = true;
        }
      if (!trouve) throw std::runtime_error("Organisation inconnue : " + *slug);
    }

    App& application = creer_application();
    // Bound here and kept: the port tried is the port served.
    auto serveur = lier_premier_port_libre(application, "127.0.0.1", ports_du_lanceur());
    if (!serveur) throw std::runtime_error("Aucun port local disponible pour demarrer Solvenar.");
    int port = serveur->port();
    // Never destroyed: a failure below unwinds this frame while the server
    // still runs on its thread, and the process ends without tearing it down.
    std::thread([s = serveur.release()] {
      try {
        s->servir();
      } catch (const std::exception& e) {
        journal::app().critical("Serveur local arrêté : {}", e.what());
      }
    }).detach();
    if (!attendre_port(port)) throw std::runtime_error("Le serveur local Solvenar n'a pas demarre a temps.");
    journal::app().info("Serveur local prêt : http://127.0.0.1:{}", port);
    if (!affichage) throw std::runtime_error("Aucun affichage disponible pour ouvrir la fenêtre Solvenar");
    fenetre_principale("http://127.0.0.1:" + std::to_string(port));
    terminer(0);
  } catch (const std::exception& e) {
    std::string message = message_fatal(e.what(), d.donnees);
    std::printf("ERREUR FATALE: %s\n", message.c_str());
    std::fflush(stdout);
    try {
      dialogue_erreur(message);
    } catch (...) {
    }
    terminer(1);
  }
}
