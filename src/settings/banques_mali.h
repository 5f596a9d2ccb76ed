// The bank list kept complete from the central bank's public page of the banking
// landscape of its member states (its Mali section), and free of duplicates by
// a merge at every start.
#pragma once
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvenar {
namespace db {
class Base;
class Session;
}  // namespace db

// The page read by the refresh; the environment variable of the same name points
// a deployment (or a test) elsewhere.
inline constexpr const char* BCEAO_PAYSAGE_BANCAIRE_URL = "https://www.bceao.int/fr/content/paysage-bancaire";
inline constexpr const char* USER_AGENT_BANQUES_MALI =
    "Velmarosine/1.0 (usage interne - mise a jour liste des banques)";
std::string adresse_page_banques_mali();

// ---------------------------------------------------------------- reading the page
// The body decoded with the first of: the announced character set, UTF-8,
// Windows-1252; else UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decoder_page_banques(const std::string& corps, const std::optional<std::string>& charset_annonce);
// Plain text with line breaks: list items begin a line with "- ", block-like
// tags break the line, other tags become a space, script and style vanish,
// character references are decoded.
std::string _extraire_texte_html(std::string_view html_brut);
// The candidate bank names of the Mali section, in page order, repeats kept;
// none when the page does not have the expected structure.
std::vector<std::string> _extraire_banques_mali(std::string_view texte_page);

// ---------------------------------------------------------------- refresh
enum class IssueBanquesMali {
  occupe,                // another refresh held the lock: nothing done
  deja_fait_aujourdhui,  // automatic run, already attempted this UTC day: nothing done
  echec_connexion,       // fetch or decoding failed: status recorded, list unchanged
  contenu_inattendu,     // implausible page: status recorded, list unchanged
  a_jour,                // nothing new on the page
  ajouts,                // banks added
};
struct ResultatBanquesMali {
  IssueBanquesMali issue = IssueBanquesMali::occupe;
  std::string statut;  // the status recorded by this run; empty when it did nothing
  int nb_candidats = 0;
  int nb_reconnus = 0;
  int nb_ajoutees = 0;
};
// Category of the one-shot message that reports the outcome to the administrator.
const char* categorie_message_banques_mali(IssueBanquesMali issue);

struct SourceBanquesMali {
  std::string adresse = adresse_page_banques_mali();
  std::chrono::milliseconds delai = std::chrono::seconds(12);  // the whole fetch
};

// One refresh on its own database session, when no other runs in the process;
// `forcer` ignores the once-per-UTC-day limit. A network problem never raises.
ResultatBanquesMali _rafraichir_banques_mali(bool forcer);
ResultatBanquesMali _rafraichir_banques_mali(db::Base& base, bool forcer,
                                             const SourceBanquesMali& source = {});
// Starts the refresh on a detached thread and returns at once; failures are logged.
void _lancer_rafraichissement_banques_mali_arriere_plan(bool forcer = false);

// ---------------------------------------------------------------- merge at start
// Banks sharing a code and a normalised name, then banks sharing a normalised
// name, become one; their employees follow the kept bank. Banks that share a
// code under different names are left alone with a warning. Commits only when
// something was merged, and then writes the "[migration]" line to `out`.
void _fusionner_banques_doublons(db::Session& s, std::ostream& out);

}  // namespace solvenar
