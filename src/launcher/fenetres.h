// The launcher's windows: the organisation chooser, the main window on the local
// server, and the error dialog. GTK 3 and WebKitGTK 4.1.
#pragma once
#include <optional>
#include <string>

namespace solvenar::lanceur {

// Whether a display could be opened (the windows below need one).
bool initialiser_fenetres();

// Shows the chooser page; the slug picked, or none when the window was closed.
std::optional<std::string> choisir_organisation(const std::string& page_html, int hauteur);

// The main window on `adresse`, 1400 x 900 (at least 1000 x 650), downloads
// saved where the user says; returns when it is closed. Throws when it cannot open.
void fenetre_principale(const std::string& adresse);

// The native error dialog; does nothing without a display.
void dialogue_erreur(const std::string& message);

}  // namespace solvenar::lanceur
