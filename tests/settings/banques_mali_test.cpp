// The bank list refresh against pages served from loopback (a normal page, one
// without the expected sections, one in Windows-1252, a page that never comes,
// an error status, a refused connection, an untrusted certificate), the page
// reading rules, the once-a-day limit, the lock, and the duplicate merge.
#include "settings/banques_mali.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "accounts/auth.h"
#include "application_test.h"
#include "chemins.h"
#include "core/acces_exclusif.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "payroll/paie_records.h"
#include "rh_paie_base.h"
#include "settings/banques_mali_routes.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Read in binary so that the Windows-1252 fixture keeps its exact bytes. A file that cannot be
// opened gives an empty string, not an error, and the tests then see a page without content.
std::string lire_fixture(const std::string& nom) {
  std::ifstream f(test::chemins::donnees_test() + "/settings/fixtures/" + nom, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Pages of the central bank, as a loopback server serves them.
class ServeurPages {
 public:
  // The server comes in through its base class so that a TLS server can take the same routes.
  // Routes are registered before the listening thread starts.
  explicit ServeurPages(std::unique_ptr<httplib::Server> srv = std::make_unique<httplib::Server>())
      : srv_(std::move(srv)) {
    page("/normal", "paysage_bancaire.html", "text/html; charset=utf-8");
    page("/sans-sections", "paysage_sans_sections.html", "text/html; charset=utf-8");
    // The same bytes go out under three content types: no character set, a wrong one and the right
    // one. What differs between these routes is thus the announcement alone.
    page("/cp1252", "paysage_windows1252.html", "text/html");
    page("/cp1252-faux", "paysage_windows1252.html", "text/html; charset=utf-8");
    page("/cp1252-annonce", "paysage_windows1252.html", "text/html; charset=windows-1252");
    srv_->Get("/erreur", [this](const httplib::Request& rq, httplib::Response& r) {
      noter(rq);
      // The status has to decide the outcome here, since a body is sent along with it.
      r.status = 503;
      r.set_content("Service indisponible", "text/plain");
    });
    // Holds the answer until the test lets it go (at most a few seconds).
    srv_->Get("/lent", [this](const httplib::Request& rq, httplib::Response& r) {
      // The request is recorded before the lock is taken, because noter locks the same
      // non-recursive mutex and would deadlock inside it.
      noter(rq);
      std::unique_lock l(m_);
      // Remembers how many releases had happened on arrival. A request arriving at 3 waits for 4,
      // so an earlier release does not let it through, and no flag has to be reset between tests.
      int vague = liberations_;
      ++en_attente_;
      cv_.notify_all();
      // The wait gives up the mutex, which lets the test thread call liberer meanwhile. After 5
      // seconds without a release the page is sent anyway, so a forgotten release slows a test but
      // does not hang it.
      cv_.wait_for(l, 5s, [&] { return liberations_ > vague; });
      --en_attente_;
      r.set_content(lire_fixture("paysage_bancaire.html"), "text/html; charset=utf-8");
    });
    // The system picks a free port, and binding happens here rather than in the thread so that
    // port_ is known before url() can be called.
    port_ = srv_->bind_to_any_port("127.0.0.1");
    fil_ = std::thread([this] { srv_->listen_after_bind(); });
  }
  ~ServeurPages() {
    // Waiting handlers are let go first, otherwise stopping could last until their 5 seconds run
    // out. The stop then ends listen_after_bind, without which the join would block.
    liberer();
    srv_->stop();
    fil_.join();
  }

  std::string url(const std::string& chemin, const std::string& schema = "http") const {
    return schema + "://127.0.0.1:" + std::to_string(port_) + chemin;
  }
  int requetes() const { return requetes_; }
  std::string dernier_user_agent() {
    // The string is written by server threads and needs the mutex; the request counter is atomic
    // and is read without it.
    std::lock_guard l(m_);
    return user_agent_;
  }
  void liberer() {
    std::lock_guard l(m_);
    // Changed under the mutex so that a waiter between its check and its sleep cannot miss the
    // notification.
    ++liberations_;
    cv_.notify_all();
  }
  // Until a request waits on /lent.
  bool attendre_requete_lente() {
    std::unique_lock l(m_);
    // Returns false after 10 seconds without a waiting request. Once it returns true, the refresh
    // that sent the request is known to be in the middle of its fetch.
    return cv_.wait_for(l, 10s, [&] { return en_attente_ > 0; });
  }

 private:
  void page(const std::string& chemin, const std::string& fichier, const std::string& type) {
    srv_->Get(chemin, [this, fichier, type](const httplib::Request& rq, httplib::Response& r) {
      noter(rq);
      r.set_content(lire_fixture(fichier), type.c_str());
    });
  }
  void noter(const httplib::Request& rq) {
    std::lock_guard l(m_);
    // Counted before the answer is sent, so a client holding its response already sees its own
    // request in the total. Requests the client gives up on count too.
    ++requetes_;
    user_agent_ = rq.get_header_value("User-Agent");
  }

  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::thread fil_;
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<int> requetes_{0};
  std::string user_agent_;
  // Both counters below are plain integers guarded by m_.
  int liberations_ = 0;
  int en_attente_ = 0;
};

// ---------------------------------------------------------------- reading the page
std::vector<std::string> lignes_non_vides(const std::string& texte) {
  // Blank lines are dropped and outer spaces trimmed, so the cases check where lines break and not
  // how many breaks a tag produces. Tabs and no-break spaces are kept, and would show up as a
  // difference.
  std::vector<std::string> r;
  std::istringstream in(texte);
  for (std::string l; std::getline(in, l);) {
    auto d = l.find_first_not_of(' ');
    if (d == std::string::npos) continue;
    r.push_back(l.substr(d, l.find_last_not_of(' ') - d + 1));
  }
  return r;
}

TEST(PageBanquesMali, HtmlEnTexte) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cas = {
      {"<ul><li>BANQUE A</li><li>BANQUE B</li></ul>", {"- BANQUE A", "- BANQUE B"}},
      // Tag names are tested on their start: link is a list item, pre and track break the line.
      {"<link rel=\"x\">BANQUE C", {"- BANQUE C"}},
      {"A<pre>B</pre><track>C", {"A", "B", "C"}},
      {"A<br>B<p>C</p><div>D</div><table><tr><td>E</td><td>F</td></tr></table><h4>G</h4><h7>H</h7>I",
       {"A", "B", "C", "D", "E F", "G H I"}},
      {"<LI>X</LI><BR>Y<Span>Z</Span>", {"- X", "Y Z"}},
      {"A<script>var x = '<p>B</p>';</script>C<style>p { color: red }</style>D<!-- <p>E</p> -->F",
       {"A C D F"}},
      {"L&#39;INDUSTRIE &amp; CO &eacute;&Eacute; &#x2019;&rsquo;&#146; &lt;BDM&gt;",
       {"L'INDUSTRIE & CO éÉ ’’’ <BDM>"}},
      {"A \t\t B    C", {"A B C"}},
  };
  for (auto& [html, attendu] : cas) EXPECT_EQ(lignes_non_vides(_extraire_texte_html(html)), attendu) << html;
}

std::optional<std::string> candidat_de(const std::string& ligne) {
  // Puts the line where a bank is expected, inside the smallest page that has the landmarks the
  // parser looks for. An empty result therefore means that the line itself was rejected, not the
  // page.
  auto c = _extraire_banques_mali("GUINEE-BISSAU\nMALI\nLISTE DES BANQUES\n" + ligne + "\nNIGER\n");
  if (c.empty()) return std::nullopt;
  EXPECT_EQ(c.size(), 1u) << ligne;
  return c[0];
}

TEST(PageBanquesMali, LignesDuBlocDesBanques) {
  // A name has to be mostly capitals: "Banque Atlantique MALI" has 6 of 20 letters and is dropped.
  // A number at the start rejects a line while one further in does not, which is why the "31
  // DECEMBRE" line passes. "BOA" is too short, with or without its dashes. Bullets and closing
  // punctuation are stripped, but a closing parenthesis stays.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cas = {
      {"NEANT", std::nullopt},
      {"FILIALE UNIQUE", std::nullopt},
      {"SUCCURSALES : NEANT", std::nullopt},
      {"2 FILIALES", std::nullopt},
      {"12 BANQUE X", std::nullopt},
      {"Banques en activité", std::nullopt},
      {"Banque Atlantique MALI", std::nullopt},
      {"BOA", std::nullopt},
      {"- BOA -", std::nullopt},
      {"• BANQUE MALIENNE DE SOLIDARITE (BMS-SA) ;", "BANQUE MALIENNE DE SOLIDARITE (BMS-SA)"},
      {"SITUATION AU 31 DECEMBRE", "SITUATION AU 31 DECEMBRE"},
      {"- * ECOBANK MALI .", "ECOBANK MALI"},
      {"ECOBANK \u00A0  MALI", "ECOBANK MALI"},
      {"ÉCOBANK MALI", "ÉCOBANK MALI"},
      {"BANQUE POUR LE COMMERCE ET L’INDUSTRIE DU MALI (BCI - MALI)",
       "BANQUE POUR LE COMMERCE ET L’INDUSTRIE DU MALI (BCI - MALI)"},
      {"ORABANK MALI SA (Succ.)", "ORABANK MALI SA (Succ.)"},  // 14 capitals of 17 letters
      {"ORABANK MALI (Succursale)", std::nullopt},             // 11 of 21
  };
  for (auto& [ligne, attendu] : cas) EXPECT_EQ(candidat_de(ligne), attendu) << ligne;
}

TEST(PageBanquesMali, StructureDeLaPage) {
  const std::string bloc = "LISTE DES BANQUES\nBANQUE UNE DU MALI\nBANQUE DEUX DU MALI\n";
  // The block read runs from the last mention of Guinea-Bissau, through Mali and the list title,
  // to a following Niger; if one landmark is missing the result is empty. The last mention matters
  // because a menu may name the countries first. Case, accents and the spacing of the titles do
  // not count, and the financial institutions' title ends the list. Repeated names are left for
  // the caller.
  const std::vector<std::tuple<const char*, std::string, std::vector<std::string>>> cas = {
      {"sans Guinée-Bissau", "MALI\n" + bloc + "NIGER\n", {}},
      {"sans Niger après la Guinée-Bissau", "NIGER\nGUINEE-BISSAU\nMALI\n" + bloc, {}},
      {"sans liste des banques au Mali", "GUINEE-BISSAU\nMALI\nBANQUE UNE DU MALI\nNIGER\n" + bloc, {}},
      {"nom accentué",
       "Guinée-Bissau\nMali\n" + bloc + "Niger\n",
       {"BANQUE UNE DU MALI", "BANQUE DEUX DU MALI"}},
      {"dernière mention de la Guinée-Bissau",
       "GUINEE-BISSAU, MALI, NIGER\nGUINEE-BISSAU\nLISTE DES BANQUES\nBANCO DA AFRICA "
       "OCIDENTAL\nGUINEE-BISSAU "
       "(suite)\nMALI\n" +
           bloc + "NIGER\n",
       {"BANQUE UNE DU MALI", "BANQUE DEUX DU MALI"}},
      {"titre sur plusieurs lignes",
       "GUINEE-BISSAU\nMALI\nListe\u00A0des \n banques\nBANQUE UNE DU MALI\nNIGER",
       {"BANQUE UNE DU MALI"}},
      {"établissements financiers exclus",
       "GUINEE-BISSAU\nMALI\n" + bloc + "Liste des établissements financiers\nALIOS FINANCE MALI\nNIGER",
       {"BANQUE UNE DU MALI", "BANQUE DEUX DU MALI"}},
      {"établissements financiers sans accent",
       "GUINEE-BISSAU\nMALI\n" + bloc + "LISTE DES ETABLISSEMENTS   FINANCIERS\nALIOS FINANCE MALI\nNIGER",
       {"BANQUE UNE DU MALI", "BANQUE DEUX DU MALI"}},
      {"doublons gardés",
       "GUINEE-BISSAU\nMALI\n" + bloc + "BANQUE UNE DU MALI\nNIGER",
       {"BANQUE UNE DU MALI", "BANQUE DEUX DU MALI", "BANQUE UNE DU MALI"}},
  };
  for (auto& [nom, texte, attendu] : cas) EXPECT_EQ(_extraire_banques_mali(texte), attendu) << nom;
}

TEST(PageBanquesMali, DecodageDuCorps) {
  // The announced set is tried first, then UTF-8, then Windows-1252. When all fail, the bad bytes
  // are replaced under UTF-8 rules: 0xFF becomes U+FFFD, though Windows-1252 would have read it as
  // ÿ. The literal holding 0x81 is split in two because the B after it would otherwise be taken as
  // another hexadecimal digit.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cas = {
      {"caf\xC3\xA9", std::nullopt, "café"},
      {"caf\xE9", std::nullopt, "café"},
      {"L\x92INDUSTRIE \x80", std::nullopt, "L’INDUSTRIE €"},
      {"caf\xE9", "utf-8", "café"},  // a wrong announcement is tried first, then the others
      {"caf\xE9", "windows-1252", "café"},
      {"caf\xC3\xA9", "iso-8859-1", "cafÃ©"},  // the announced set decodes without error: it wins
      {"caf\xC3\xA9", "x-inconnu", "café"},
      {"A\x81"
       "B\xFF",
       std::nullopt, "A\uFFFDB\uFFFD"},  // 0x81 is not Windows-1252 either
  };
  for (auto& [corps, charset, attendu] : cas)
    EXPECT_EQ(decoder_page_banques(corps, charset), attendu) << corps << " / " << charset.value_or("-");
}

TEST(PageBanquesMali, AdresseDeLaPage) {
  // The variable belongs to the whole process, so the test starts from a known state and removes
  // it at the end.
  unsetenv("BCEAO_PAYSAGE_BANCAIRE_URL");
  EXPECT_EQ(adresse_page_banques_mali(), BCEAO_PAYSAGE_BANCAIRE_URL);
  // An empty variable counts as unset and gives the built-in address.
  setenv("BCEAO_PAYSAGE_BANCAIRE_URL", "", 1);
  EXPECT_EQ(adresse_page_banques_mali(), BCEAO_PAYSAGE_BANCAIRE_URL);
  setenv("BCEAO_PAYSAGE_BANCAIRE_URL", "http://127.0.0.1:9/paysage", 1);
  EXPECT_EQ(adresse_page_banques_mali(), "http://127.0.0.1:9/paysage");
  // A default source picks up the variable when it is constructed, so the environment must be set
  // before that point.
  EXPECT_EQ(SourceBanquesMali{}.adresse, "http://127.0.0.1:9/paysage");
  EXPECT_EQ(SourceBanquesMali{}.delai, 12s);
  unsetenv("BCEAO_PAYSAGE_BANCAIRE_URL");
}

// ---------------------------------------------------------------- refresh
class RafraichissementBanques : public test::BaseRhPaie {
 protected:
  void SetUp() override {
    test::BaseRhPaie::SetUp();
    // Without a database there is nothing to seed. The seed supplies the 14 banks that the tests
    // below count from.
    if (!base) return;
    db::Session s(*base);
    run_seed(s);
  }
  // One server serves the whole suite, so its request count carries over from test to test. Tests
  // compare it with a value read just before the call, not with a fixed number.
  static void SetUpTestSuite() { serveur = new ServeurPages(); }
  static void TearDownTestSuite() {
    delete serveur;
    serveur = nullptr;
  }

  // Forced by default, which bypasses the once-a-day limit and lets a test run several refreshes
  // in a row.
  ResultatBanquesMali rafraichir(const std::string& chemin, bool forcer = true,
                                 std::chrono::milliseconds delai = 5s) {
    return _rafraichir_banques_mali(*base, forcer, SourceBanquesMali{serveur->url(chemin), delai});
  }
  // Reads through a session of its own, and so sees what the refresh committed. Being a set, it
  // shows a name once even if two rows carry it.
  std::set<std::string> banques() {
    db::Session s(*base);
    std::set<std::string> r;
    for (auto& b : s.query<Bank>().all()) r.insert(b.nom);
    return r;
  }
  Organisation org() {
    db::Session s(*base);
    return Organisation::get(s);
  }

  static ServeurPages* serveur;
};
ServeurPages* RafraichissementBanques::serveur = nullptr;

struct CasRafraichissement {
  const char* nom;
  std::string adresse;  // a path of the loopback server, or a whole address
  IssueBanquesMali issue;
  std::string statut;
  const char* categorie;
  // Names this run must add to those already present; empty when the list has to stay as it was.
  std::set<std::string> ajoutees;
};

// One database through successive forced runs: failures leave the list alone,
// the normal page adds what the defaults lack, the same page again adds nothing.
TEST_P(RafraichissementBanques, IssuesSuccessives) {
  // The order matters, since each case starts from the list the previous one left. The first
  // normal page finds 15 banks and adds 5, the other 10 being recognised among the defaults; the
  // same page again then finds 15 and adds none. The Windows-1252 page adds its one new name on
  // its first reading, so the two later readings must find nothing new, which shows that they
  // decoded the same names.
  const std::vector<CasRafraichissement> cas = {
      {"page qui n'arrive pas",
       "/lent",
       IssueBanquesMali::echec_connexion,
       "Échec de connexion au site BCEAO (Timeout) — liste inchangée.",
       "danger",
       {}},
      {"statut d'erreur",
       "/erreur",
       IssueBanquesMali::echec_connexion,
       "Échec de connexion au site BCEAO (HTTPError) — liste inchangée.",
       "danger",
       {}},
      {"connexion refusée",
       "http://127.0.0.1:1/paysage",
       IssueBanquesMali::echec_connexion,
       "Échec de connexion au site BCEAO (ConnectionError) — liste inchangée.",
       "danger",
       {}},
      {"adresse invalide",
       "ftp://127.0.0.1/paysage",
       IssueBanquesMali::echec_connexion,
       "Échec de connexion au site BCEAO (InvalidURL) — liste inchangée.",
       "danger",
       {}},
      {"page sans les sections attendues",
       "/sans-sections",
       IssueBanquesMali::contenu_inattendu,
       "Contenu inattendu sur le site BCEAO (0 candidat(s), 0 reconnu(s)) — liste inchangée par prudence.",
       "warning",
       {}},
      {"page normale",
       "/normal",
       IssueBanquesMali::ajouts,
       "5 nouvelle(s) banque(s) ajoutée(s) depuis le site BCEAO.",
       "success",
       {"ECOBANK MALI", "BANQUE MALIENNE DE SOLIDARITE (BMS-SA)", "ORABANK MALI", "BANQUE ATLANTIQUE MALI",
        "AFRICAN GUARANTEE FUND BANK MALI (AFG BANK MALI)"}},
      {"même page",
       "/normal",
       IssueBanquesMali::a_jour,
       "Liste à jour (15 banque(s) trouvée(s) sur le site BCEAO, aucune nouveauté).",
       "success",
       {}},
      {"page Windows-1252 sans jeu annoncé",
       "/cp1252",
       IssueBanquesMali::ajouts,
       "1 nouvelle(s) banque(s) ajoutée(s) depuis le site BCEAO.",
       "success",
       {"SOCIÉTÉ GÉNÉRALE MALI (SGM)"}},
      {"page Windows-1252 annoncée en UTF-8",
       "/cp1252-faux",
       IssueBanquesMali::a_jour,
       "Liste à jour (9 banque(s) trouvée(s) sur le site BCEAO, aucune nouveauté).",
       "success",
       {}},
      {"page Windows-1252 annoncée",
       "/cp1252-annonce",
       IssueBanquesMali::a_jour,
       "Liste à jour (9 banque(s) trouvée(s) sur le site BCEAO, aucune nouveauté).",
       "success",
       {}},
  };
  std::set<std::string> attendues = banques();
  // Fixes the starting point: if the default list changes, the counts in the messages above have
  // to be worked out again.
  ASSERT_EQ(attendues.size(), 14u);
  int ajouts = 0;
  for (auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Taken before the run so that the stored time can be shown to come from this run, failures
    // included.
    Horodatage avant = maintenant_utc();
    std::string adresse = c.adresse[0] == '/' ? serveur->url(c.adresse) : c.adresse;
    // The held page gets 300 ms, well under the 5 seconds the server may hold it, so the client
    // gives up first and the timeout is certain.
    auto r = _rafraichir_banques_mali(*base, true,
                                      SourceBanquesMali{adresse, c.adresse == "/lent" ? 300ms : 5000ms});
    // Frees the handler the client has abandoned, so it does not keep a server thread for the rest
    // of its 5 seconds. On the other paths nobody is waiting and the call has no effect.
    serveur->liberer();
    EXPECT_EQ(r.issue, c.issue);
    EXPECT_EQ(r.statut, c.statut);
    EXPECT_STREQ(categorie_message_banques_mali(r.issue), c.categorie);
    attendues.insert(c.ajoutees.begin(), c.ajoutees.end());
    // The whole set is compared after each run, so a failed refresh that removed or renamed a bank
    // would show as well.
    EXPECT_EQ(banques(), attendues);
    Organisation o = org();
    EXPECT_EQ(o.banques_mali_dernier_statut, c.statut);
    ASSERT_TRUE(o.banques_mali_derniere_maj);
    EXPECT_GE(*o.banques_mali_derniere_maj, avant);
    if (!c.ajoutees.empty()) ++ajouts;
  }
  db::Session s(*base);
  auto audit = s.query<AuditLog>().where("action = ?", {"maj_automatique_banques"}).order_by("id").all();
  // Runs that add banks leave one audit entry whatever the number of banks: two here, one for 5
  // banks and one for 1. Failures and runs without news leave none.
  ASSERT_EQ(static_cast<int>(audit.size()), ajouts);
  EXPECT_EQ(audit[0].entite, "bank");
  // The entry covers several banks at once, so it names no single row.
  EXPECT_EQ(audit[0].entite_id, "");
  EXPECT_EQ(audit[0].username, "console");
  EXPECT_EQ(audit[0].details, "5 banque(s) ajoutee(s) depuis BCEAO");
  EXPECT_FALSE(s.query<Bank>().where("code IS NOT NULL").first()) << "added banks carry no code";
  EXPECT_EQ(serveur->dernier_user_agent(), "Velmarosine/1.0 (usage interne - mise a jour liste des banques)");
}

TEST_P(RafraichissementBanques, UneTentativeAutomatiqueParJourUTC) {
  // Writes the last attempt straight into the row, which lets the test place it on either side of
  // midnight without waiting. An empty value stores NULL.
  auto fixer = [&](std::optional<Horodatage> quand) {
    db::Session s(*base);
    s.execute("UPDATE organisation SET banques_mali_derniere_maj = ? WHERE id = 1", {quand});
    s.commit();
  };
  // Flooring to days gives midnight in UTC, the limit the rule is based on, whatever the machine's
  // time zone.
  auto minuit = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::sys_days{std::chrono::floor<std::chrono::days>(maintenant_utc())});
  struct Etape {
    const char* nom;
    // The two levels differ: an empty outer value keeps what the previous step stored, while an
    // empty inner one writes NULL, meaning no attempt yet.
    std::optional<std::optional<Horodatage>> derniere;  // set before the run when given
    std::string chemin;
    bool forcer;
    IssueBanquesMali issue;
  };
  // A failed attempt uses up the day as a success does, and forcing passes over the limit. The
  // last two steps lie one second apart: 23:59:59 yesterday allows a run, 00:00:00 today does not.
  const std::vector<Etape> etapes = {
      {"jamais tentée", std::optional<Horodatage>{}, "/erreur", false, IssueBanquesMali::echec_connexion},
      {"après un échec le même jour", std::nullopt, "/normal", false, IssueBanquesMali::deja_fait_aujourdhui},
      {"le bouton passe outre", std::nullopt, "/normal", true, IssueBanquesMali::ajouts},
      {"après un succès le même jour", std::nullopt, "/normal", false,
       IssueBanquesMali::deja_fait_aujourdhui},
      {"dernière tentative hier à 23:59:59 UTC", minuit - 1s, "/normal", false, IssueBanquesMali::a_jour},
      {"dernière tentative aujourd'hui à 00:00:00 UTC", minuit, "/normal", false,
       IssueBanquesMali::deja_fait_aujourdhui},
  };
  for (auto& e : etapes) {
    SCOPED_TRACE(e.nom);
    if (e.derniere) fixer(*e.derniere);
    int avant = serveur->requetes();
    auto r = rafraichir(e.chemin, e.forcer);
    EXPECT_EQ(r.issue, e.issue);
    bool sans_effet = e.issue == IssueBanquesMali::deja_fait_aujourdhui;
    // The limit has to be checked before the page is requested, so a skipped run leaves the count
    // unchanged and the others raise it by exactly one.
    EXPECT_EQ(serveur->requetes(), sans_effet ? avant : avant + 1)
        << "a run that does nothing fetches nothing";
    EXPECT_EQ(r.statut.empty(), sans_effet);
  }
}

// A refresh started while another runs returns at once and changes nothing.
TEST_P(RafraichissementBanques, UnSeulRafraichissementALaFois) {
  ResultatBanquesMali premier;
  // The client waits up to 10 seconds, longer than the server holds the page, so this first run
  // ends with the page and not with a timeout.
  std::thread t([&] { premier = rafraichir("/lent", true, 10s); });
  // Once the request is held, the first refresh surely has the lock. Starting the second one
  // earlier would leave to chance which of them gets it.
  ASSERT_TRUE(serveur->attendre_requete_lente());
  int avant = serveur->requetes();
  auto second = rafraichir("/normal");
  EXPECT_EQ(second.issue, IssueBanquesMali::occupe);
  EXPECT_TRUE(second.statut.empty());
  EXPECT_STREQ(categorie_message_banques_mali(second.issue), "info");
  // The second run gives up before fetching, so the page it was given is not requested.
  EXPECT_EQ(serveur->requetes(), avant);
  EXPECT_FALSE(org().banques_mali_dernier_statut) << "the running refresh has not finished";
  serveur->liberer();
  // The result is written by the other thread and may be read only after the join.
  t.join();
  EXPECT_EQ(premier.issue, IssueBanquesMali::ajouts);
  EXPECT_EQ(rafraichir("/normal").issue, IssueBanquesMali::a_jour) << "the lock is free again";
}

// Certificates are verified: a page served over TLS with a certificate no
// authority signed is a failure, whatever it holds.
TEST_P(RafraichissementBanques, CertificatNonReconnuRefuse) {
  // The process number keeps test programs running at the same time out of each other's key files.
  fs::path dir = fs::temp_directory_path() / ("solvenar-tls-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " +
      (dir / "cle.pem").string() + " -out " + (dir / "cert.pem").string() + " >/dev/null 2>&1";
  // The certificate is made by the command-line tool, and a machine without it skips the test
  // instead of failing.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl indisponible";
  ServeurPages tls(
      std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "cle.pem").c_str()));
  // The path is the one that adds banks over plain HTTP, so the failure can only come from the
  // connection.
  auto r = _rafraichir_banques_mali(*base, true, SourceBanquesMali{tls.url("/normal", "https"), 5s});
  EXPECT_EQ(r.issue, IssueBanquesMali::echec_connexion);
  EXPECT_EQ(r.statut, "Échec de connexion au site BCEAO (SSLError) — liste inchangée.");
  EXPECT_EQ(banques().size(), 14u);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Bases, RafraichissementBanques,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

// The automatic run starts on its own thread and the caller goes on at once.
TEST(RafraichissementBanquesArrierePlan, RendLaMainAussitot) {
  test::preparer_application();
  ServeurPages serveur;
  // The background launcher takes no source, so the environment is the way to point it at the
  // loopback server.
  setenv("BCEAO_PAYSAGE_BANCAIRE_URL", serveur.url("/lent").c_str(), 1);
  _lancer_rafraichissement_banques_mali_arriere_plan();
  unsetenv("BCEAO_PAYSAGE_BANCAIRE_URL");  // the address was taken when the run was started
  ASSERT_TRUE(serveur.attendre_requete_lente()) << "the thread fetches the page";
  // Opens a new session at each call, since the value is committed by another thread while the
  // test polls.
  auto statut = [] {
    db::Session s(db::principale());
    return Organisation::get(s).banques_mali_dernier_statut;
  };
  EXPECT_FALSE(statut()) << "the caller got back before the page came";
  serveur.liberer();
  // Polls for up to 200 x 50 ms = 10 seconds and leaves as soon as a status is stored.
  for (int i = 0; i < 200 && !statut(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(statut());
  // The count depends on what the database held beforehand: 14 here, against 5 for the same page
  // in the seeded databases above.
  EXPECT_EQ(*statut(), "14 nouvelle(s) banque(s) ajoutée(s) depuis le site BCEAO.");
}

// While a restore has the database to itself, the background run waits, as a request would.
TEST(RafraichissementBanquesArrierePlan, AttendLaFinDUneRestauration) {
  test::preparer_application();
  ServeurPages serveur;
  auto derniere = [] {
    db::Session s(db::principale());
    return Organisation::get(s).banques_mali_derniere_maj;
  };
  // The main database may already hold the time of another test's refresh, so only a time from
  // this moment on proves that this run finished.
  Horodatage debut = maintenant_utc();
  setenv("BCEAO_PAYSAGE_BANCAIRE_URL", serveur.url("/normal").c_str(), 1);
  avec_acces_exclusif([&] {
    // Another test may have used up today's attempt in this database, yet this run is expected to
    // fetch the page, hence the argument.
    _lancer_rafraichissement_banques_mali_arriere_plan(true);
    // Leaves the new thread time to reach the point where it must wait; checking at once would
    // pass even if it did not wait at all.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(serveur.requetes(), 0) << "nothing read or fetched during the restore";
  });
  unsetenv("BCEAO_PAYSAGE_BANCAIRE_URL");
  // The stored time marks the end of the run, so the request count below is read after the fetch
  // and not during it.
  for (int i = 0; i < 200 && !(derniere() && *derniere() >= debut); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(serveur.requetes(), 1) << "the run goes on once the restore is over";
  ASSERT_TRUE(derniere());
  EXPECT_GE(*derniere(), debut);
}

// ---------------------------------------------------------------- the button
// The button of the reference-list page through the request pipeline: guarded,
// forced, and reporting the last status with a category that follows the outcome.
class BoutonBanquesMali : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::preparer_application();
    // The application outlives the suite, and the suite can be set up again in the same process
    // when tests are repeated. The flag keeps the routes from being registered twice.
    static bool fait = false;
    if (!fait) {
      fait = true;
      installer_chargement_compte(app());
      enregistrer_routes_banques_mali(app());
    }
    serveur = new ServeurPages();
  }
  static void TearDownTestSuite() {
    delete serveur;
    serveur = nullptr;
    unsetenv("BCEAO_PAYSAGE_BANCAIRE_URL");
  }
  static User compte(const std::string& role) {
    db::Session s(db::principale());
    User u;
    // The main database is shared, and the process number keeps the name apart from accounts left
    // by another run.
    u.username = role + "-" + std::to_string(getpid());
    u.nom_complet = role;
    u.role = role;
    u.password_hash = "x";
    // Gives the account its session token, which appuyer needs to present a logged-in session.
    u.renouveler_jeton_session();
    s.insert(u);
    s.commit();
    return u;
  }
  // Presses the button; the one-shot message it leaves.
  static std::pair<Response, json> appuyer(const User& u, const std::string& chemin) {
    // The route reads its address from the environment, so each press chooses its page here. The
    // variable stays set until the suite ends.
    setenv("BCEAO_PAYSAGE_BANCAIRE_URL", serveur->url(chemin).c_str(), 1);
    Request rq = test::requete_post("/listes/banques/rafraichir", {});
    // The session is filled directly with the account and its current token, which stands in for
    // going through the login form.
    rq.session.set("_user_id", u.id);
    rq.session.set("_jeton", *u.jeton_session);
    Response r = app().traiter(rq);
    json messages = rq.pop_flashes();
    // A single message is returned unwrapped. With none or several the whole array comes back, so
    // the comparison with one object fails and shows what was there.
    return {std::move(r), messages.size() == 1 ? messages[0] : messages};
  }
  static ServeurPages* serveur;
};
ServeurPages* BoutonBanquesMali::serveur = nullptr;

TEST_F(BoutonBanquesMali, CategorieSelonLIssue) {
  {
    // The database of the in-process application may have seen other tests.
    db::Session s(db::principale());
    Organisation::get(s);
    // The status must be NULL for the busy press below, which expects the fallback text. Removing
    // the banks makes the first refresh report additions.
    s.execute("UPDATE organisation SET banques_mali_dernier_statut = NULL, banques_mali_derniere_maj = NULL");
    s.execute("DELETE FROM banks");
    s.commit();
  }
  User admin = compte("admin_validateur");
  User preparateur = compte("preparateur");

  int avant = serveur->requetes();
  // An account without the right role is sent to the home page before the refresh is reached.
  auto [refus, message_refus] = appuyer(preparateur, "/normal");
  EXPECT_EQ(refus.status, 302);
  EXPECT_EQ(*refus.header("Location"), "/");
  EXPECT_EQ(serveur->requetes(), avant) << "a refused account fetches nothing";

  // Busy before any attempt: the previous status is none.
  ResultatBanquesMali lent;
  std::thread t([&] {
    // Calls the refresh directly with its own source, because the button would need the
    // environment variable that the second press is about to change.
    lent = _rafraichir_banques_mali(db::principale(), true, SourceBanquesMali{serveur->url("/lent"), 10s});
  });
  ASSERT_TRUE(serveur->attendre_requete_lente());
  auto [occupe, message_occupe] = appuyer(admin, "/normal");
  serveur->liberer();
  t.join();
  EXPECT_EQ(*occupe.header("Location"), "/listes");
  // A busy run has no status of its own, so the button shows the stored one. None is stored yet,
  // which leaves the neutral sentence.
  EXPECT_EQ(message_occupe, (json{{"categorie", "info"}, {"message", "Vérification effectuée."}}));
  EXPECT_EQ(lent.issue, IssueBanquesMali::ajouts);

  // The held page has the same content as the normal one and has already added its banks, so the
  // last case finds 15 and nothing new.
  const std::vector<std::tuple<const char*, const char*, std::string>> cas = {
      {"/erreur", "danger", "Échec de connexion au site BCEAO (HTTPError) — liste inchangée."},
      {"/sans-sections", "warning",
       "Contenu inattendu sur le site BCEAO (0 candidat(s), 0 reconnu(s)) — liste inchangée par prudence."},
      {"/normal", "success", "Liste à jour (15 banque(s) trouvée(s) sur le site BCEAO, aucune nouveauté)."},
  };
  for (auto& [chemin, categorie, statut] : cas) {
    int n = serveur->requetes();
    auto [r, message] = appuyer(admin, chemin);
    EXPECT_EQ(r.status, 302) << chemin;
    EXPECT_EQ(*r.header("Location"), "/listes") << chemin;
    EXPECT_EQ(message, (json{{"categorie", categorie}, {"message", statut}})) << chemin;
    EXPECT_EQ(serveur->requetes(), n + 1) << "the button fetches whatever the day";
  }
}

// ---------------------------------------------------------------- merge
class FusionBanques : public test::BaseRhPaie {
 protected:
  // What the warnings of the merge say.
  std::ostringstream journal_;
  // Declared after journal_ because the sink keeps a reference to that stream, and members are
  // initialised in order of declaration.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> puits_ =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(journal_);
  void SetUp() override {
    test::BaseRhPaie::SetUp();
    journal::app().sinks().push_back(puits_);
  }
  void TearDown() override {
    auto& puits = journal::app().sinks();
    // The logger outlives the test while the stream does not. A sink left behind would write to a
    // destroyed stream at the next message.
    puits.erase(std::remove(puits.begin(), puits.end(), puits_), puits.end());
  }
};

struct BanqueDepart {
  std::int64_t id;
  std::string nom;
  std::optional<std::string> code;
};
// The rows kept follow a few rules that the cases show one by one. A name in mixed case wins over
// capitals; among capitals the one with a code wins, then the lowest id. A name holding the
// replacement character loses to an intact one. For UBA, row 20 is kept for its mixed case and
// takes 01605 from row 22, so both others merge into it.
struct CasFusion {
  const char* nom;
  std::vector<BanqueDepart> banques;
  std::vector<std::pair<std::string, std::string>> employes;  // bank name before, after
  std::vector<BanqueDepart> restantes;
};

// Cases use names and codes of their own, so that one merge shows them all.
const std::vector<CasFusion> CAS_FUSION = {
    {"casse différente : le nom tapé par une personne est gardé",
     {{3, "Orabank Mali", {}}, {9, "ORABANK MALI", {}}},
     {{"ORABANK MALI ", "Orabank Mali"},
      {"Orabank Mali", "Orabank Mali"},
      {"ORABANK  MALI", "ORABANK  MALI"}},
     {{3, "Orabank Mali", {}}}},
    {"capitales seulement : la banque codée est gardée",
     {{4, "BANQUE ATLANTIQUE MALI", {}}, {10, "BANQUE ATLANTIQUE - MALI", "01601"}},
     {{"BANQUE ATLANTIQUE MALI", "BANQUE ATLANTIQUE - MALI"}},
     {{10, "BANQUE ATLANTIQUE - MALI", "01601"}}},
    {"capitales sans code : la plus ancienne est gardée",
     {{5, "ECOBANK MALI", {}}, {11, "ECOBANK-MALI", {}}},
     {{"ECOBANK-MALI", "ECOBANK MALI"}},
     {{5, "ECOBANK MALI", {}}}},
    {"un nom abîmé n'est jamais gardé",
     {{6, "Banque pour le commerce et l\xEF\xBF\xBDindustrie", {}},
      {12, "BANQUE POUR LE COMMERCE ET L'INDUSTRIE", {}}},
     {{"Banque pour le commerce et l\xEF\xBF\xBDindustrie", "BANQUE POUR LE COMMERCE ET L'INDUSTRIE"}},
     {{12, "BANQUE POUR LE COMMERCE ET L'INDUSTRIE", {}}}},
    {"même code et même nom normalisé : fusionnées",
     {{7, "BDM-SA", "D0045C"}, {13, "BDM SA", " D0045C "}},
     {{"BDM SA", "BDM-SA"}},
     {{7, "BDM-SA", "D0045C"}}},
    {"même code sous deux noms différents : laissées à l'administrateur",
     {{8, "BIM", "01602"}, {14, "Banque Internationale pour le Mali", "01602"}},
     {{"BIM", "BIM"}},
     {{8, "BIM", "01602"}, {14, "Banque Internationale pour le Mali", "01602"}}},
    {"codes écrits différemment : pas le même code",
     {{15, "SGM", "D0046C"}, {16, "Société Générale Mali", "D 0046 C"}},
     {},
     {{15, "SGM", "D0046C"}, {16, "Société Générale Mali", "D 0046 C"}}},
    {"codes blancs jamais regroupés",
     {{23, "Banque du Sahel", "  "}, {24, "Banque du Fleuve", "  "}},
     {},
     {{23, "Banque du Sahel", "  "}, {24, "Banque du Fleuve", "  "}}},
    {"la banque gardée prend le code de l'autre",
     {{17, "Coris Bank International", {}}, {18, "CORIS BANK INTERNATIONAL", "01603"}},
     {},
     {{17, "Coris Bank International", "01603"}}},
    {"trois noms pour une banque",
     {{20, "UBA Mali", {}}, {21, "UBA MALI", {}}, {22, "UBA-MALI", "01605"}},
     {{"UBA MALI", "UBA Mali"}, {"UBA-MALI", "UBA Mali"}},
     {{20, "UBA Mali", "01605"}}},
};

TEST_P(FusionBanques, GroupesParCodePuisParNom) {
  std::vector<std::pair<std::int64_t, std::string>> employes;  // id, bank name expected after
  std::int64_t ligne_paie = 0;
  {
    db::Session s(*base);
    int n = 0;
    for (auto& c : CAS_FUSION) {
      for (auto& b : c.banques) {
        Bank x;
        // Ids are set by hand, since the oldest row is recognised by the lowest id and the
        // expected rows are looked up by it.
        x.id = b.id;
        x.nom = b.nom;
        x.code = b.code;
        s.insert(x);
      }
      // Employees refer to their bank by name, so a merge has to rewrite it. "ORABANK MALI " with
      // a trailing space follows the merge, whereas "ORABANK  MALI" with two inner spaces is left
      // as typed.
      for (auto& [avant, apres] : c.employes) {
        Employee e = test::nouvel_employe(s, "B" + std::to_string(++n));
        e.nom_banque = avant;
        s.update(e);
        employes.emplace_back(e.id, apres);
      }
    }
    // A past payslip keeps the bank name it was paid to.
    PayrollLine l;
    l.period_id = test::ligne_minimale(s, "payroll_periods");
    l.employee_id = employes[0].first;
    // This spelling belongs to a row that is merged away, so the snapshot would change if the
    // merge touched past payslips.
    l.nom_banque_snap = "ORABANK MALI";
    s.insert(l);
    ligne_paie = l.id;
    s.commit();
  }
  std::ostringstream sortie;
  {
    db::Session s(*base);
    _fusionner_banques_doublons(s, sortie);
  }
  // One merge per row removed: one each for Orabank, Atlantique, Ecobank, the damaged name, BDM
  // and Coris, and two for UBA, so 8.
  EXPECT_EQ(sortie.str(), "[migration] 8 doublon(s) de banque fusionne(s)\n");

  db::Session s(*base);
  for (auto& c : CAS_FUSION) {
    SCOPED_TRACE(c.nom);
    // Limits the check to this case's ids, so that the rows of the other cases and any default
    // banks do not disturb it.
    std::set<std::int64_t> ids;
    for (auto& b : c.banques) ids.insert(b.id);
    std::vector<Bank> restantes;
    for (auto& b : s.query<Bank>().order_by("id").all())
      if (ids.count(b.id)) restantes.push_back(b);
    // Stops here on a difference in number, because the loop below indexes both lists together.
    ASSERT_EQ(restantes.size(), c.restantes.size());
    for (std::size_t i = 0; i < restantes.size(); ++i) {
      EXPECT_EQ(restantes[i].id, c.restantes[i].id);
      EXPECT_EQ(restantes[i].nom, c.restantes[i].nom);
      EXPECT_EQ(restantes[i].code, c.restantes[i].code);
    }
  }
  for (auto& [id, nom] : employes) EXPECT_EQ(s.find<Employee>(id)->nom_banque.valeur(), nom) << id;
  EXPECT_EQ(s.find<PayrollLine>(ligne_paie)->nom_banque_snap.valeur(), "ORABANK MALI");

  auto audit = s.query<AuditLog>().where("action = ?", {"fusion_banque_doublon"}).order_by("id").all();
  ASSERT_EQ(audit.size(), 8u);
  EXPECT_EQ(audit[0].entite, "bank");
  EXPECT_EQ(audit[0].entite_id, "7");  // the code pass runs first
  EXPECT_EQ(audit[0].details, "« BDM SA » fusionnee dans « BDM-SA »");
  // Looked up by the kept row's id, so the check does not depend on the order of merges within the
  // name pass.
  auto orabank =
      std::find_if(audit.begin(), audit.end(), [](const AuditLog& a) { return a.entite_id == "3"; });
  ASSERT_NE(orabank, audit.end());
  EXPECT_EQ(orabank->details, "« ORABANK MALI » fusionnee dans « Orabank Mali »");

  std::string avertissements = journal_.str();
  // One code under two unrelated names is reported and not merged, and the warning gives both
  // names so that someone can decide. "D0046C" and "D 0046 C" are different codes and cause no
  // warning.
  EXPECT_NE(avertissements.find("01602"), std::string::npos) << avertissements;
  EXPECT_NE(avertissements.find("« BIM », « Banque Internationale pour le Mali »"), std::string::npos)
      << avertissements;
  EXPECT_EQ(avertissements.find("D0046C"), std::string::npos) << avertissements;

  // A second start finds nothing to merge and writes nothing.
  std::ostringstream seconde;
  // A new session starts its commit count from zero, which lets the last check show that the
  // second pass committed nothing.
  db::Session s2(*base);
  _fusionner_banques_doublons(s2, seconde);
  EXPECT_EQ(seconde.str(), "");
  EXPECT_EQ(s2.nombre_commits(), 0);
}

// The merge runs on both database engines, since its queries and updates must give the same result
// on each.
INSTANTIATE_TEST_SUITE_P(Bases, FusionBanques,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
