// Interface translation: the exact French text is the key into one English catalogue.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvenar::i18n {

// English text of `texte` when locale is "en" and the catalogue has it; else `texte`.
std::string traduire(std::string_view texte, std::string_view locale);

// Number of entries (the catalogue is built once, on first use).
std::size_t taille_catalogue();

// The catalogue's entries in the files' order, later duplicates included (for checks).
std::vector<std::pair<std::string, std::string>> entrees_catalogue();

}  // namespace solvenar::i18n

namespace solvenar {

class Request;

// The text in the language of the request being served on this thread (French outside one).
std::string t(std::string_view texte);
std::string t(const Request& rq, std::string_view texte);

// Fills named placeholders "{nom}" after the lookup:
// remplir(t(rq, "Timesheet de {nom} approuvé."), {{"nom", n}}).
std::string remplir(std::string_view modele,
                    std::initializer_list<std::pair<std::string_view, std::string>> valeurs);

}  // namespace solvenar
