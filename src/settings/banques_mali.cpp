// The refresh of the bank list from the central bank's page.
#include "settings/banques_mali.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/acces_exclusif.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/config.h"
#include "core/db.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "hr/banques.h"
#include "hr/personnel_records.h"

namespace solvenar {
namespace {

// Known parts of Malian bank names: a page in which fewer than five occur is not
// the page we know.
const std::vector<const char*> FRAGMENTS_BANQUES_MALI_CONNUES = {
    "BDM",     "BIM",   "BNDA", "BCS",  "BOA",        "BMS", "ECOBANK",
    "ORABANK", "CORIS", "UBA",  "BSIC", "ATLANTIQUE", "AFG"};
// Both bounds belong to the accepted range: 5 or 30 names pass, 4 or 31 have the page refused.
constexpr int CANDIDATS_MIN = 5;
constexpr int CANDIDATS_MAX = 30;
constexpr int FRAGMENTS_MIN = 5;
constexpr std::size_t LONGUEUR_NOM_BANQUE = 255;
// Far above any real page; a larger body is refused rather than held in memory.
constexpr std::size_t TAILLE_MAX_PAGE = 16 * 1024 * 1024;

// Held for a whole refresh, download included, so that two runs in this process do not fetch and
// insert at once.
std::mutex _verrou_banques_mali;

// A failed fetch: `genre` is the short, stable name shown in the status text.
struct EchecTelechargement : std::runtime_error {
  std::string genre;
  EchecTelechargement(std::string g, const std::string& message)
      : std::runtime_error(message), genre(std::move(g)) {}
};

// charset stays empty when the response names none, which leaves the choice of decoding to
// decoder_page_banques.
struct Page {
  std::string corps;
  std::optional<std::string> charset;
};

// Groups curl's codes under a few names for the status text; curl's detailed message goes only to
// the log. Codes not listed fall under RequestException.
std::string genre_echec(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "Timeout";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "ConnectionError";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "SSLError";
    case CURLE_TOO_MANY_REDIRECTS:
      return "TooManyRedirects";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "InvalidURL";
    // recevoir causes this one itself when it refuses a body over the size limit.
    case CURLE_WRITE_ERROR:
      return "ContentTooLarge";
    default:
      return "RequestException";
  }
}

// curl calls this for each piece of the body. Returning a count other than the bytes given stops
// the transfer, so the size is tested before the append.
std::size_t recevoir(char* donnees, std::size_t taille, std::size_t n, void* cible) {
  auto* corps = static_cast<std::string*>(cible);
  if (corps->size() + taille * n > TAILLE_MAX_PAGE) return 0;  // curl then fails with CURLE_WRITE_ERROR
  corps->append(donnees, taille * n);
  return taille * n;
}

// The charset parameter of a Content-Type value, without quotes.
std::optional<std::string> charset_de(const char* type) {
  if (!type) return std::nullopt;
  std::string t(type), bas = t;
  for (char& c : bas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto p = bas.find("charset=");
  if (p == std::string::npos) return std::nullopt;
  // The position found in the lower-case copy is valid in the original, as lowering works byte by
  // byte. The value text/html; charset="UTF-8"; a=b gives UTF-8, its case kept.
  std::string v = t.substr(p + 8);
  v = v.substr(0, v.find(';'));
  auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
  while (!v.empty() && blanc(v.back())) v.pop_back();
  while (!v.empty() && blanc(v.front())) v.erase(v.begin());
  if (v.empty()) return std::nullopt;
  return v;
}

Page telecharger(const SourceBanquesMali& source) {
  // Releases the handle on every way out, the throws below included.
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) throw EchecTelechargement("RequestException", "curl_easy_init");
  Page page;
  char erreur[CURL_ERROR_SIZE] = {0};
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, source.adresse.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT_BANQUES_MALI);
  // Bounds the whole transfer in milliseconds, connection included.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(source.delai.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without signals: this runs on worker threads
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Applies the same limit to the redirects that are followed.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erreur);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &page.corps);
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK)
    throw EchecTelechargement(genre_echec(code), *erreur ? std::string(erreur) : curl_easy_strerror(code));
  long statut = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &statut);
  // curl reports success for a 404 or 500 page, so the status is checked here. Redirects have been
  // followed by then, and it is the last response that counts.
  if (statut >= 400)
    throw EchecTelechargement("HTTPError", "HTTP " + std::to_string(statut) + " pour " + source.adresse);
  // The text belongs to the handle and may be null; charset_de copies what it needs before the
  // handle is released.
  char* type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  page.charset = charset_de(type);
  return page;
}

// Only the two status fields: the settings row may have been edited on a page
// while the page was being fetched.
void enregistrer_statut(db::Session& s, Horodatage quand, const std::string& statut) {
  s.execute(
      "UPDATE organisation SET banques_mali_derniere_maj = ?, banques_mali_dernier_statut = ? WHERE id = ?",
      {quand, tronquer_caracteres(statut, 255), 1LL});
}

// Runs in a fixed order: daily check, download, plausibility check, insertions, status. Each
// outcome but the daily skip stores its date and status and commits. Exceptions other than
// EchecTelechargement go on to the caller.
ResultatBanquesMali rafraichir(db::Base& base, bool forcer, const SourceBanquesMali& source) {
  using std::chrono::days;
  using std::chrono::floor;
  db::Session s(base);
  Organisation org = Organisation::get(s);
  Horodatage maintenant = maintenant_utc();
  ResultatBanquesMali r;
  // Days are compared in UTC. A failed or refused attempt also stores its date, so after a failure
  // at 08:00 an unforced call at 15:00 is skipped; only forcer tries again that day.
  if (!forcer && org.banques_mali_derniere_maj &&
      floor<days>(*org.banques_mali_derniere_maj) == floor<days>(maintenant)) {
    r.issue = IssueBanquesMali::deja_fait_aujourdhui;
    return r;
  }

  std::string texte;
  try {
    Page page = telecharger(source);
    texte = _extraire_texte_html(decoder_page_banques(page.corps, page.charset));
  } catch (const EchecTelechargement& e) {
    r.issue = IssueBanquesMali::echec_connexion;
    r.statut = "Échec de connexion au site BCEAO (" + e.genre + ") — liste inchangée.";
    enregistrer_statut(s, maintenant, r.statut);
    s.commit();
    journal::app().warn("[banques_mali] echec telechargement : {}", e.what());
    return r;
  }

  std::vector<std::string> candidats = _extraire_banques_mali(texte);
  // The known fragments are upper case, so names are compared in that form, while candidats keeps
  // the spelling to insert.
  std::vector<std::string> candidats_haut;
  for (auto& c : candidats) candidats_haut.push_back(majuscules(c));
  for (const char* fragment : FRAGMENTS_BANQUES_MALI_CONNUES)
    for (auto& c : candidats_haut)
      if (c.find(fragment) != std::string::npos) {
        // Counts fragments found, not names: two names containing BOA add 1, and one name
        // containing two fragments adds 2.
        ++r.nb_reconnus;
        break;
      }
  r.nb_candidats = static_cast<int>(candidats.size());
  // Nothing is added to the list unless all three tests pass: 12 names with only 4 known fragments
  // are refused.
  if (r.nb_candidats < CANDIDATS_MIN || r.nb_candidats > CANDIDATS_MAX || r.nb_reconnus < FRAGMENTS_MIN) {
    r.issue = IssueBanquesMali::contenu_inattendu;
    r.statut = "Contenu inattendu sur le site BCEAO (" + std::to_string(r.nb_candidats) + " candidat(s), " +
               std::to_string(r.nb_reconnus) + " reconnu(s)) — liste inchangée par prudence.";
    enregistrer_statut(s, maintenant, r.statut);
    s.commit();
    journal::app().warn("[banques_mali] extraction non fiable : {} candidats, {} reconnus", r.nb_candidats,
                        r.nb_reconnus);
    return r;
  }

  // Holds the normalised names of the banks already stored. Each insert adds its own, so a name
  // given twice on the page is added once.
  std::set<std::string> cles;
  for (auto& b : s.query<Bank>().all()) cles.insert(_normaliser_nom_banque(b.nom));
  for (const std::string& nom : candidats) {
    if (nom.empty() || cles.count(_normaliser_nom_banque(nom))) continue;
    if (nombre_caracteres(nom) > LONGUEUR_NOM_BANQUE) {
      // Cutting it would store a name the bank does not bear.
      journal::app().warn("[banques_mali] nom trop long ignoré : {}...", tronquer_caracteres(nom, 60));
      continue;
    }
    Bank b;
    b.nom = nom;
    s.insert(b);
    cles.insert(_normaliser_nom_banque(nom));
    ++r.nb_ajoutees;
  }
  if (r.nb_ajoutees > 0) {
    r.issue = IssueBanquesMali::ajouts;
    r.statut = std::to_string(r.nb_ajoutees) + " nouvelle(s) banque(s) ajoutée(s) depuis le site BCEAO.";
    log_action(s, "maj_automatique_banques", "bank", "",
               std::to_string(r.nb_ajoutees) + " banque(s) ajoutee(s) depuis BCEAO");
  } else {
    r.issue = IssueBanquesMali::a_jour;
    r.statut = "Liste à jour (" + std::to_string(r.nb_candidats) +
               " banque(s) trouvée(s) sur le site BCEAO, aucune nouveauté).";
  }
  // Stored in the same commit as the new banks, so the status and the list agree.
  enregistrer_statut(s, maintenant, r.statut);
  s.commit();
  journal::app().info("[banques_mali] {}", r.statut);
  return r;
}

}  // namespace

// The environment variable wins when it has a value; otherwise the built-in address is used.
std::string adresse_page_banques_mali() {
  return env_non_vide("BCEAO_PAYSAGE_BANCAIRE_URL").value_or(BCEAO_PAYSAGE_BANCAIRE_URL);
}

const char* categorie_message_banques_mali(IssueBanquesMali issue) {
  switch (issue) {
    case IssueBanquesMali::ajouts:
    case IssueBanquesMali::a_jour:
      return "success";
    case IssueBanquesMali::echec_connexion:
      return "danger";
    case IssueBanquesMali::contenu_inattendu:
      return "warning";
    // Covers the skip when a refresh was already done today.
    default:
      return "info";
  }
}

// Does not wait when another refresh is running: it returns a default result, with nothing fetched
// or written.
ResultatBanquesMali _rafraichir_banques_mali(db::Base& base, bool forcer, const SourceBanquesMali& source) {
  std::unique_lock verrou(_verrou_banques_mali, std::try_to_lock);
  if (!verrou.owns_lock()) return {};
  return rafraichir(base, forcer, source);
}

ResultatBanquesMali _rafraichir_banques_mali(bool forcer) {
  return _rafraichir_banques_mali(db::principale(), forcer);
}

// The thread is detached and can outlive this call, so it copies forcer and source instead of
// referring to them.
void _lancer_rafraichissement_banques_mali_arriere_plan(bool forcer) {
  // The environment is read here, on the caller's thread.
  std::thread([forcer, source = SourceBanquesMali{}] {
    try {
      // Like a request: a restore waits for it, and it waits for a restore.
      AccesPartage acces;
      _rafraichir_banques_mali(db::principale(), forcer, source);
    } catch (const std::exception& e) {
      // An exception leaving the thread would end the whole program, so it stops here in the log.
      journal::app().error("[banques_mali] {}", e.what());
    }
  }).detach();
}

}  // namespace solvenar
