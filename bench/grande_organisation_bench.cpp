// A large organisation, in process: 10 000 employees with closed months behind
// them, leave, loans, recurring bonuses and timesheets, seeded once through the
// services where they exist (records in bulk elsewhere). Then every page of the
// menu (its first page), the detail pages and the downloads, each read a few
// times: median time, statements and bytes, against the goals. The same staff is
// first measured at a tenth of its size: a page whose statement count grows with
// the data is listed at the end. On SQLite, then on PostgreSQL when the test
// server's env (SOLVENAR_TEST_PG) is present, each in a process of its own so
// that each prints its own resident memory; PostgreSQL's figures are also set
// against twice SQLite's, taken just before. On PostgreSQL the tables are
// vacuumed and analysed after the bulk seeding, as autovacuum would have done.
//
// Settings (env): BANC_EMPLOYES (10 000), BANC_MOIS_CLOS (closed months behind
// the open one, 3: five years is 60 and takes a long while to seed),
// BANC_FOIS (reads per page, 3), BANC_ZIP=0 to leave out the month's archive,
// BANC_PAGES (a pattern: only the pages whose label matches are read).
// The peak memory counts from the first month's work: the bulk seeding of the
// staff by this program itself is left out (its peak is printed apart).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/compte.h"
#include "core/valeurs_templates.h"
#include "funding/financement_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/cloture_periode.h"
#include "payroll/paie_records.h"
#include "payroll/periodes_paie.h"
#include "payroll/prets.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

int reglage(const char* nom, int defaut) {
  const char* v = std::getenv(nom);
  return v && *v ? std::atoi(v) : defaut;
}

const int EMPLOYES = reglage("BANC_EMPLOYES", 10000);
const int MOIS_CLOS = std::max(1, reglage("BANC_MOIS_CLOS", 3));
const int FOIS = std::max(1, reglage("BANC_FOIS", 3));
const bool ZIP = reglage("BANC_ZIP", 1) != 0;

bool page_lue(const std::string& libelle) {
  static const char* motif = std::getenv("BANC_PAGES");
  if (!motif || !*motif) return true;
  static const std::regex re(motif, std::regex::icase);
  return std::regex_search(libelle, re);
}

// The peak resident memory starts again from the current one (Linux).
void repartir_pic() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Employees `debut` .. `debut + n - 1` of the grid, and what each brings along:
// a paid leave taken in the first closed month for one in five, a running loan
// for one in ten, a recurring bonus line for one in four, and a timesheet of
// five days in the first closed month for every one.
void ajouter_personnel(int debut, int n, Date premier_mois) {
  db::Session s(db::principale());
  const double grille[] = {142774, 153750, 175050, 204350, 336850, 402650, 570500, 707600};
  std::vector<Employee> employes;
  for (int i = debut; i < debut + n; ++i) {
    Employee e;
    e.matricule = std::to_string(100000 + i);
    e.prenom_nom = "Employé " + std::to_string(i) + " Coulibaly";
    e.fonction = "Chargé de programme";
    e.departement = i % 3 ? "Programmes" : "Administration";
    e.date_embauche = jour(2005 + i % 15, 1 + i % 12, 1);
    e.salaire_base_mensuel = grille[i % 8];
    e.eligible_transport = i % 3 != 0;
    e.situation_matrimoniale = i % 2 ? "Marié" : "Célibataire";
    e.nombre_enfants_a_charge = i % 5;
    if (i % 7 == 0) e.salaire_brut_contractuel = grille[i % 8] * 1.5;
    employes.push_back(std::move(e));
  }
  s.insert_all(employes);

  auto cp = s.query<LeaveType>().where("code = ?", {std::string("CP")}).first();
  std::vector<LeaveRequest> conges;
  std::vector<Loan> prets;
  std::vector<LigneBulletinRecurrente> primes;
  auto rubrique = s.query<RubriquePaieConfig>().where("cle = ?", {std::string("banc_prime_terrain")}).first();
  if (!rubrique) {
    RubriquePaieConfig r;
    r.cle = "banc_prime_terrain";
    r.libelle = "Prime de terrain";
    s.insert(r);
    rubrique = r;
  }
  auto projet = s.query<TimesheetProject>().where("code = ?", {std::string("BANC")}).first();
  if (!projet) {
    TimesheetProject p;
    p.code = "BANC";
    p.nom = "Programme du banc d'essai";
    s.insert(p);
    projet = p;
  }
  const Date pm = premier_mois;
  for (std::size_t k = 0; k < employes.size(); ++k) {
    const auto& e = employes[k];
    const int i = debut + static_cast<int>(k);
    if (cp && i % 5 == 0) {
      LeaveRequest c;
      c.employee_id = e.id;
      c.leave_type_id = cp->id;
      c.date_debut = std::chrono::sys_days{pm} + std::chrono::days{9};
      c.date_fin = std::chrono::sys_days{pm} + std::chrono::days{13};
      c.jours_ouvres = 5;
      c.statut = statut_conge::approuve;
      conges.push_back(c);
    }
    if (i % 10 == 0) {
      Loan l;
      l.employee_id = e.id;
      l.type_pret = i % 20 ? "Prêt" : "Avance";
      l.montant = 600000;
      l.duree_mois = 24;
      l.mensualite = mensualite_pret(600000, 24);
      l.date_octroi = std::chrono::sys_days{pm} - std::chrono::days{20};
      l.date_premiere_echeance = std::chrono::sys_days{pm} + std::chrono::days{27};
      l.statut = "En cours";
      prets.push_back(l);
    }
    if (i % 4 == 0) {
      LigneBulletinRecurrente b;
      b.employee_id = e.id;
      b.rubrique_id = rubrique->id;
      b.libelle = "Prime de terrain";
      b.montant = 25000;
      b.actif = true;
      primes.push_back(b);
    }
  }
  s.insert_all(conges);
  s.insert_all(prets);
  s.insert_all(primes);
  std::vector<Timesheet> feuilles;
  for (auto& e : employes) {
    Timesheet t;
    t.employee_id = e.id;
    t.annee = static_cast<int>(pm.year());
    t.mois = static_cast<int>(static_cast<unsigned>(pm.month()));
    t.statut = "approuve";
    feuilles.push_back(t);
  }
  s.insert_all(feuilles);
  std::vector<TimesheetRow> rangs;
  for (auto& t : feuilles) {
    TimesheetRow r;
    r.timesheet_id = t.id;
    r.project_id = projet->id;
    rangs.push_back(r);
  }
  s.insert_all(rangs);
  std::vector<TimesheetEntry> heures;
  for (auto& r : rangs)
    for (int d = 0; d < 5; ++d) {
      TimesheetEntry h;
      h.row_id = r.id;
      h.jour = std::chrono::sys_days{pm} + std::chrono::days{d};
      h.heures = 8;
      heures.push_back(h);
    }
  s.insert_all(heures);
  s.commit();
}

std::string mois_texte(Date d) {
  char t[16];
  std::snprintf(t, sizeof t, "%04d-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
  return t;
}

struct Temps {
  std::vector<double> creation, recalcul, cloture;
  long long sql_creation = 0, sql_recalcul = 0, sql_cloture = 0;
};

double chrono(auto&& f) {
  auto a = Horloge::now();
  f();
  return ms(a, Horloge::now());
}

// The month `mois` created and recomputed through the services (timed), then,
// unless it is to stay open, validated and closed. Its id.
std::int64_t preparateur = 0;  // validates, the signed-in account closes: two people

std::int64_t faire_mois(Date mois, const CompteConnecte& compte, Temps& t, bool clore) {
  std::int64_t id = 0;
  {
    db::Session s(db::principale());
    ResultatCreation r;
    t.creation.push_back(chrono([&] { r = creer_periode_mensuelle(s, mois_texte(mois), ""); }));
    t.sql_creation = s.nombre_requetes();
    if (!r.periode) {
      std::fprintf(stderr, "month %s not created (%d)\n", mois_texte(mois).c_str(),
                   static_cast<int>(r.refus));
      std::exit(1);
    }
    id = r.periode->id;
  }
  {
    db::Session s(db::principale());
    auto p = s.find<PayrollPeriod>(id);
    t.recalcul.push_back(chrono([&] { recalculer_periode(s, *p); }));
    t.sql_recalcul = s.nombre_requetes();
  }
  if (!clore) return id;
  {
    db::Session s(db::principale());
    valider_preparateur(s, id, preparateur);
  }
  db::Session s(db::principale());
  ResultatCloture r;
  t.cloture.push_back(chrono([&] { r = cloturer_periode(s, id, compte); }));
  t.sql_cloture = s.nombre_requetes();
  if (r.refus != ResultatCloture::aucun) {
    std::fprintf(stderr, "month %s not closed (%d)\n", mois_texte(mois).c_str(), static_cast<int>(r.refus));
    std::exit(1);
  }
  return id;
}

struct Page {
  std::string libelle, chemin;
  double but;
};

// The pages read: every menu entry the administrator sees (a first page), the
// detail pages and the downloads.
// The provisions downloads ask for the open month, as its page's links do: at a
// tenth of the staff that month is an earlier one than December.
std::vector<Page> pages(std::int64_t ouverte, Date mois_ouvert, std::int64_t close, std::int64_t employe,
                        std::int64_t pret, int lignes) {
  std::vector<Page> r;
  const std::string o = std::to_string(ouverte), c = std::to_string(close);
  const std::string q_mois = "?annee=" + std::to_string(static_cast<int>(mois_ouvert.year())) +
                             "&mois=" + std::to_string(static_cast<unsigned>(mois_ouvert.month()));
  r.push_back({"period page (open, first page)", "/periodes/" + o, 50});
  r.push_back({"period page (open, last page)",
               "/periodes/" + o + "?page=" + std::to_string((lignes + 49) / 50), 50});
  r.push_back({"period page (closed)", "/periodes/" + c, 50});
  r.push_back({"variance (open month)", "/periodes/" + o + "/variance", 300});
  r.push_back({"provisions preview", "/provisions", 300});
  r.push_back({"employee record", "/employes/" + std::to_string(employe) + "/modifier", 100});
  r.push_back(
      {"download: payslip PDF", "/periodes/" + o + "/bulletin/" + std::to_string(employe) + ".pdf", 100});
  r.push_back({"download: variance XLSX", "/periodes/" + o + "/variance/excel", 300});
  r.push_back({"download: variance PDF", "/periodes/" + o + "/variance/pdf", 300});
  r.push_back({"download: provisions XLSX", "/provisions/export.xlsx" + q_mois, 300});
  r.push_back({"download: provisions imputation XLSX", "/provisions/imputation.xlsx" + q_mois, 300});
  r.push_back({"download: loan schedule PDF", "/prets/" + std::to_string(pret) + "/echeancier.pdf", 100});
  // Every menu entry, but a page named above once, under its own goal: the
  // Provisions entry is the open month's preview.
  std::vector<Page> menu;
  for (const auto& e : entrees_menu()) {
    std::string url;
    try {
      url = url_for(e.endpoint);
    } catch (...) {
      continue;
    }
    if (url.empty() || url.find('<') != std::string::npos) continue;
    if (std::any_of(r.begin(), r.end(), [&](const Page& p) { return p.chemin == url; })) continue;
    menu.push_back({e.groupe + " / " + e.libelle, url, 100});
  }
  r.insert(r.begin(), menu.begin(), menu.end());
  return r;
}

struct Lu {
  Mesure m;
  int statut = 0;
  // The fewest statements of the reads: a read may refill a cache that a commit elsewhere (a
  // background job) made stale, which is not the page's own count growing.
  long long sql_min = 0;
};

// PostgreSQL plans each of a connection's prepared statements for its parameters on
// its first five runs, then keeps one generic plan when that costs no more. On a
// page of a millisecond that planning is most of the time; a server answering all
// day runs the generic plans. So a light page is read five times before it is timed.
constexpr int LECTURES_AVANT_PLAN_GENERIQUE = 5;
constexpr double PAGE_LEGERE_MS = 20;

// `fois` reads after those that warm the caches; 0: a single read, for the heaviest.
Lu lire(App& app, const std::string& cookie, const std::string& chemin, int fois) {
  std::vector<Mesure> v;
  Lu lu;
  int echauffements = 1;
  for (int i = 0; i < echauffements + fois; ++i) {
    auto rq = requete("GET", chemin, cookie);
    Response r;
    Mesure m = une_fois([&] { r = app.traiter(rq); });
    m.octets = r.fichier ? r.fichier->taille() : r.body.size();
    lu.statut = r.status;
    if (i == 0 && fois > 0 && m.mediane_ms < PAGE_LEGERE_MS) echauffements = LECTURES_AVANT_PLAN_GENERIQUE;
    if (i >= echauffements || fois == 0) v.push_back(m);
  }
  lu.m = mediane(v);
  lu.sql_min = std::min_element(v.begin(), v.end(), [](const Mesure& a, const Mesure& b) {
                 return a.sql < b.sql;
               })->sql;
  return lu;
}

// Each figure by its label: SQLite's are handed to the PostgreSQL process, which
// prints its own against twice them.
std::map<std::string, double> releves, releves_sqlite;

std::string face_a_sqlite(const std::string& libelle, double ms) {
  releves[libelle] = ms;
  auto it = releves_sqlite.find(libelle);
  if (it == releves_sqlite.end() || it->second <= 0) return "";
  const double x = ms / it->second;
  char t[48];
  std::snprintf(t, sizeof t, "  %4.1fx SQLite %s", x, x <= 2.0 ? "ok" : "OVER");
  return t;
}

void ecrire_releves(const fs::path& chemin) {
  std::ofstream f(chemin);
  for (auto& [libelle, ms] : releves) f << ms << '\t' << libelle << '\n';
}

void lire_releves(const fs::path& chemin) {
  std::ifstream f(chemin);
  double ms = 0;
  std::string libelle;
  while (f >> ms && f.get() == '\t' && std::getline(f, libelle)) releves_sqlite[libelle] = ms;
}

void entete(const char* titre) {
  std::printf("\n%s\n%-58s %9s %6s %10s %7s  %s\n", titre, "page", "ms", "SQL", "bytes", "goal",
              releves_sqlite.empty() ? "" : "      PostgreSQL within 2x SQLite");
}

void ligne(const std::string& libelle, const Lu& l, double but) {
  const std::string x = face_a_sqlite(libelle, l.m.mediane_ms);
  std::printf("%-58s %9.1f %6lld %10zu %7.0f  %-4s%s%s\n", libelle.substr(0, 58).c_str(), l.m.mediane_ms, l.m.sql,
              l.m.octets, but, l.m.mediane_ms < but ? "ok" : "OVER", x.c_str(),
              l.statut == 200 ? "" : (" (status " + std::to_string(l.statut) + ")").c_str());
}

// On PostgreSQL, what autovacuum does on a live database within a minute of a
// bulk load: the planner's statistics and the visibility map that index-only
// scans need. Right after seeding, every statement would be planned as if the
// tables were empty, which no organisation's database is for long.
void comme_autovacuum(const std::string& base) {
  if (base.empty()) return;
  if (std::system(("psql \"" + base + "\" -q -c 'VACUUM ANALYZE' >/dev/null").c_str()) != 0)
    std::printf("(VACUUM ANALYZE failed: PostgreSQL figures taken without statistics)\n");
}

int executer(const std::string& base, const char* nom_base) {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-grande-" + std::to_string(getpid()));
  App& app = demarrer(dossier, base);
  std::string cookie = administrateur(app);
  preparateur = utilisateur("banc-preparateur", "admin_validateur").id;
  CompteConnecte compte;
  {
    db::Session s(db::principale());
    auto u = s.query<User>().where("username = ?", {std::string("banc")}).first();
    compte.id = u->id;
    compte.username = u->username;
    compte.nom_complet = u->nom_complet;
    compte.role = u->role;
  }
  std::printf(
      "== %s: %d employees, %d closed month(s) behind the open one (BANC_MOIS_CLOS + 1), %d reads a page\n",
      nom_base, EMPLOYES, MOIS_CLOS + 1, FOIS);

  // The open month is December 2026; the closed ones run up to it.
  const Date ouvert = jour(2026, 12, 1);
  auto mois_avant = [&](int k) {
    auto ym = std::chrono::year_month{ouvert.year(), ouvert.month()} - std::chrono::months{k};
    return Date{ym / std::chrono::day{1}};
  };
  const int petit = std::max(1, EMPLOYES / 10);
  Temps petit_t, t;

  // A tenth of the staff, its first month closed and the next open: the pages' statements.
  auto a = Horloge::now();
  ajouter_personnel(0, petit, mois_avant(MOIS_CLOS + 1));
  faire_mois(mois_avant(MOIS_CLOS + 1), compte, petit_t, true);
  std::int64_t ouverte = faire_mois(mois_avant(MOIS_CLOS), compte, petit_t, false);
  std::int64_t employe = 0, pret = 0;
  {
    db::Session s(db::principale());
    employe = s.query<Employee>().order_by("id").first()->id;
    pret = s.query<Loan>().order_by("id").first()->id;
  }
  std::map<std::string, long long> sql_petit;
  auto liste_petite = pages(ouverte, mois_avant(MOIS_CLOS), ouverte - 1, employe, pret, petit);
  for (auto& p : liste_petite)
    if (page_lue(p.libelle)) sql_petit[p.libelle] = lire(app, cookie, p.chemin, 1).sql_min;
  std::printf("seeded %d employees and 2 months in %.1f s\n", petit, ms(a, Horloge::now()) / 1000);
  {
    db::Session s(db::principale());
    valider_preparateur(s, ouverte, preparateur);
    cloturer_periode(s, ouverte, compte);
  }

  // The whole staff, the closed months, then the open one.
  a = Horloge::now();
  ajouter_personnel(petit, EMPLOYES - petit, mois_avant(MOIS_CLOS - 1));
  const double pic_semis = memoire_mo().second;
  repartir_pic();
  std::int64_t derniere_close = ouverte;
  for (int k = MOIS_CLOS - 1; k >= 1; --k) derniere_close = faire_mois(mois_avant(k), compte, t, true);
  std::printf("seeded %d more employees and %d closed month(s) in %.1f s\n", EMPLOYES - petit, MOIS_CLOS - 1,
              ms(a, Horloge::now()) / 1000);
  comme_autovacuum(base);
  t.creation.clear();
  t.recalcul.clear();
  ouverte = faire_mois(ouvert, compte, t, false);
  {  // recompute-all again, for a median
    db::Session s(db::principale());
    auto p = s.find<PayrollPeriod>(ouverte);
    for (int i = 0; i < 2; ++i) t.recalcul.push_back(chrono([&] { recalculer_periode(s, *p); }));
  }

  comme_autovacuum(base);  // the open month's lines, as they would be a minute later

  std::printf("\n%-58s %9s %6s %7s  %s\n", "month, through the services", "ms", "SQL", "goal",
              releves_sqlite.empty() ? "" : "      PostgreSQL within 2x SQLite");
  auto etape = [](const char* quoi, const std::vector<double>& v, long long sql, double but) {
    if (v.empty()) return;
    double m = mediane(v);
    std::printf("%-58s %9.1f %6lld %7.0f  %-4s%s\n", quoi, m, sql, but, m < but ? "ok" : "OVER",
                face_a_sqlite(quoi, m).c_str());
  };
  etape("month created (December, every line computed)", t.creation, t.sql_creation, 1500);
  etape("recompute-all (median of 3)", t.recalcul, t.sql_recalcul, 1500);
  etape("close (median of the closed months at full staff)", t.cloture, t.sql_cloture, 1000);

  entete("pages, first page of each list; median of the reads");
  std::vector<std::string> croissantes;
  auto liste = pages(ouverte, ouvert, derniere_close, employe, pret, EMPLOYES);
  for (std::size_t i = 0; i < liste.size(); ++i) {
    auto& p = liste[i];
    if (!page_lue(p.libelle)) continue;
    Lu l = lire(app, cookie, p.chemin, FOIS);
    ligne(p.libelle, l, p.but);
    if (auto it = sql_petit.find(p.libelle); it != sql_petit.end() && l.sql_min > it->second)
      croissantes.push_back(p.libelle + " (" + std::to_string(it->second) + " -> " +
                            std::to_string(l.sql_min) + ")");
  }
  if (ZIP && page_lue("download: the month's payslips zipped")) {
    Lu l = lire(app, cookie, "/periodes/" + std::to_string(ouverte) + "/bulletins.zip", 0);
    ligne("download: the month's payslips zipped (goal 3 s a 1 000)", l, 3.0 * EMPLOYES);
  }

  std::printf("\npages whose statements grow with the data (%d -> %d employees):%s\n", petit, EMPLOYES,
              croissantes.empty() ? " none" : "");
  for (auto& c : croissantes) std::printf("  %s\n", c.c_str());
  auto [rss, pic] = memoire_mo();
  std::printf("resident memory: VmRSS %.0f MB, peak from the first month on %.0f MB (goal < 500 MB)  %s\n",
              rss, pic, pic < 500 ? "ok" : "OVER");
  std::printf("(peak while this program seeded the staff in bulk: %.0f MB)\n", pic_semis);
  fs::remove_all(dossier);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--postgresql") {
    if (argc > 3) lire_releves(argv[3]);
    std::_Exit(executer(argv[2], "PostgreSQL"));
  }
  executer("", "SQLite");
  const fs::path chiffres =
      fs::temp_directory_path() / ("solvenar-bench-grande-sqlite-" + std::to_string(getpid()));
  ecrire_releves(chiffres);
  // PostgreSQL in a process of its own, on a database made for it and dropped after.
  if (const char* pg = std::getenv("SOLVENAR_TEST_PG")) {
    const std::string nom = "banc_grande_" + std::to_string(getpid());
    const std::string serveur = std::string("psql \"") + pg + "\" -q -c ";
    if (std::system((serveur + "'CREATE DATABASE " + nom + "' >/dev/null").c_str()) == 0) {
      std::string conn = std::regex_replace(std::string(pg), std::regex("dbname=\\S+"), "dbname=" + nom);
      std::fflush(stdout);
      std::system(("'" + fs::read_symlink("/proc/self/exe").string() + "' --postgresql '" + conn + "' '" +
                   chiffres.string() + "'")
                      .c_str());
      std::system((serveur + "'DROP DATABASE " + nom + "' >/dev/null").c_str());
    }
  } else {
    std::printf("\n(PostgreSQL: no SOLVENAR_TEST_PG in the env, not measured)\n");
  }
  fs::remove(chiffres);
  std::fflush(stdout);
  std::_Exit(0);
}
