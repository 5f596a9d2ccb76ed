// Timesheets served by the application in process on SQLite, each against its
// goal: the pending counts every page of a supervisor computes, with 200
// subordinates among 10 000 timesheets and 5 000 leave requests (under 2 ms, the
// statement count flat from 20 to 200 subordinates); saving a grid of 10 lines
// of 23 working days (under 30 ms); the export of 1 000 expected employees
// (under 2 s).
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "accounts/comptes_records.h"
#include "harnais_bench.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/http.h"
#include "hr/personnel_records.h"
#include "leave/timesheets.h"
#include "missions/missions_en_attente.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Seeds employees, accounts, timesheets and leave requests, then runs three measures in turn. The
// pending counts are called as functions, on a hand-made account for each supervisor; the grid
// save and the export go through signed-in requests. The grid is fetched once to learn its token
// and cell names, then posted repeatedly. The export comes last, since the sheets of the other
// employees are filled after the grid is measured. A goal counts as met only when the median is
// strictly below it.
void ligne(const char* quoi, int n, double mediane, long long sql, double but_ms) {
  std::printf("%-40s %6d %10.2f %6lld   goal < %.0f ms: %s\n", quoi, n, mediane, sql, but_ms,
              mediane < but_ms ? "met" : "MISSED");
}

// Adds an account that can sign in, without committing: the caller's commit stores it. An empty
// employe makes an account tied to no employee, as for the administrator.
std::int64_t compte(db::Session& s, const std::string& nom, const std::string& role,
                    std::optional<std::int64_t> employe) {
  User u;
  u.username = nom;
  u.nom_complet = nom;
  u.role = role;
  u.doit_changer_mdp = false;
  u.set_password("banc-essai-2026");
  u.renouveler_jeton_session();
  u.employee_id = employe;
  s.insert(u);
  return u.id;
}

// The three counts of one page, timed; the statements they ran.
std::pair<double, long long> compter(const CompteConnecte& c) {
  std::vector<double> t;
  long long sql = 0;
  for (int i = 0; i < 51; ++i) {
    // A new session per run, opened before the clock starts: its opening is not timed and nothing
    // it holds carries over to the next.
    db::Session s(db::principale());
    auto a = Horloge::now();
    const long long avant = s.nombre_requetes();
    int n = compter_timesheets_en_attente(s, &c) + compter_conges_en_attente(s, &c) +
            static_cast<int>(_missions_en_attente_pour(s, &c).size());
    sql = s.nombre_requetes() - avant;
    auto b = Horloge::now();
    if (n < 0) std::exit(1);
    // The first run is dropped as a warm-up, leaving 50 of the 51 for the median.
    if (i > 0) t.push_back(ms(a, b));
  }
  return {mediane(t), sql};
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-timesheet-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  const Date today = aujourdhui();
  const int annee = static_cast<int>(today.year()), mois = static_cast<int>(static_cast<unsigned>(today.month()));

  // 1 000 employees with self-service accounts: 2 supervisors (20 and 200 subordinates), the rest alone.
  std::int64_t petit = 0, grand = 0, employe = 0;
  {
    db::Session s(db::principale());
    for (int i = 0; i < 1000; ++i) {
      Employee e;
      e.matricule = std::to_string(i + 1);
      e.prenom_nom = "Employé " + std::to_string(i + 1) + " Traoré";
      e.date_embauche = Date{std::chrono::year{2015}, std::chrono::month{1}, std::chrono::day{5}};
      // The supervisors are the first two inserted, so their ids are known by now: positions 2 to
      // 21 go to the first (20 people), 22 to 221 to the second (200).
      if (i >= 2 && i < 22) e.superviseur_id = petit;
      if (i >= 22 && i < 222) e.superviseur_id = grand;
      s.insert(e);
      if (i == 0) petit = e.id;
      if (i == 1) grand = e.id;
      if (i == 500) employe = e.id;
      s.execute("INSERT INTO users (username, nom_complet, password_hash, role, doit_changer_mdp, employee_id) VALUES "
                "(?, ?, 'x', 'employe_timesheet', ?, ?)",
                {"e" + std::to_string(i), e.prenom_nom, false, e.id});
    }
    s.execute("UPDATE users SET username = 'employe-banc' WHERE employee_id = ?", {employe});
    s.commit();
    compte(s, "banc", "admin_validateur", std::nullopt);
    User u = *s.query<User>().where("username = 'employe-banc'").first();
    u.set_password("banc-essai-2026");
    u.renouveler_jeton_session();
    s.update(u);
    // 10 000 timesheets over ten years of months, a tenth submitted; 5 000 leave requests.
    auto type = s.scalaire("SELECT id FROM leave_types ORDER BY id")->en_entier();
    for (int i = 0; i < 10000; ++i) {
      // Counts on employee ids running from 1 to 1 000 in a new database: this gives 3 to 1 000,
      // leaving out the two supervisors, 1 and 2.
      const int emp = 3 + i % 998;
      // The divisors keep employee, year and month unique together: i = 0 is employee 3 in January
      // 2010, i = 998 the same employee in January 2011, and i = 9 980, after ten years, in
      // February 2010. Years stop at 2019, so the current month stays free for the steps below.
      s.execute("INSERT INTO timesheets (employee_id, annee, mois, statut, soumis_le) VALUES (?, ?, ?, ?, "
                "CURRENT_TIMESTAMP)",
                {emp, 2010 + (i / 998) % 10, 1 + (i / 9980) % 12, i % 10 == 0 ? "soumis" : "approuve"});
    }
    for (int i = 0; i < 5000; ++i)
      s.execute("INSERT INTO leave_requests (employee_id, leave_type_id, date_debut, date_fin, jours_ouvres, statut) "
                "VALUES (?, ?, '2026-03-02', '2026-03-03', 2, ?)",
                {3 + i % 998, type, i % 5 == 0 ? "soumis" : "approuve"});
    s.commit();
  }
  std::printf("%-40s %6s %10s %6s\n", "measure", "n", "median ms", "SQL");
  auto [t20, sql20] = compter({0, "p", "p", "employe_timesheet", petit});
  auto [t200, sql200] = compter({0, "g", "g", "employe_timesheet", grand});
  ligne("pending counts, 20 subordinates", 20, t20, sql20, 2);
  ligne("pending counts, 200 subordinates", 200, t200, sql200, 2);
  std::printf("%-40s statements %lld then %lld: %s\n", "pending counts, SQL flat", sql20, sql200,
              sql20 == sql200 ? "met" : "MISSED");

  // Saving a grid of 10 lines × 23 working days.
  {
    db::Session s(db::principale());
    // The sheet and its ten lines must be stored before the page is fetched, as the cells to post
    // are read from that page.
    auto ts = _get_or_create_timesheet(s, employe, annee, mois);
    auto projet = s.scalaire("SELECT id FROM timesheet_projects ORDER BY id")->en_entier();
    for (int k = 0; k < 10; ++k)
      s.execute("INSERT INTO timesheet_rows (timesheet_id, project_id) VALUES (?, ?)", {ts.id, projet});
    s.commit();
  }
  std::string cookie = connecter(app, "employe-banc", "banc-essai-2026");
  auto rq_page = requete("GET", "/mon-timesheet", cookie);
  Response page = app.traiter(rq_page);
  cookie = cookie_de(page, cookie);
  std::smatch m;
  std::regex_search(page.body, m, std::regex("name=\"csrf-token\" content=\"([^\"]+)\""));
  const std::string jeton = m[1];
  std::vector<std::string> cellules;
  // Has to be a named object: the iterator below keeps a pointer to the expression, and a
  // temporary would not live long enough.
  const std::regex champ("name=\"(h_[0-9]+_[0-9-]+)\"");
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), champ), fin; it != fin; ++it)
    cellules.push_back((*it)[1]);
  std::vector<double> t;
  long long sql = 0;
  for (int i = 0; i < 16; ++i) {
    auto rq = requete("POST", "/mon-timesheet/enregistrer", cookie);
    rq.form.add("csrf_token", jeton);
    rq.form.add("annee", std::to_string(annee));
    rq.form.add("mois", std::to_string(mois));
    // Alternates 8 and 7,5 so that each save changes the cells; repeating one value could leave
    // nothing to write.
    for (auto& c : cellules) rq.form.add(c, i % 2 ? "7,5" : "8");
    // The form is filled before the clock starts, so only the handling of the request is timed.
    auto a = Horloge::now();
    Response r = app.traiter(rq);
    auto b = Horloge::now();
    if (r.status != 302) {
      std::fprintf(stderr, "save: status %d\n", r.status);
      return 1;
    }
    // Drops the first save, which fills empty cells, and keeps the 15 that change existing ones.
    if (i > 0) t.push_back(ms(a, b));
    sql = requetes_sql;
  }
  ligne("grid save (cells)", static_cast<int>(cellules.size()), mediane(t), sql, 30);

  // Every other expected employee's sheet of the month: 2 lines of 8 hours a working day.
  {
    db::Session s(db::principale());
    auto projet = s.scalaire("SELECT id FROM timesheet_projects ORDER BY id")->en_entier();
    for (auto& e : s.query<Employee>().where("id <> ?", {employe}).all()) {
      auto ts = _get_or_create_timesheet(s, e.id, annee, mois);
      for (int k = 0; k < 2; ++k) {
        s.execute("INSERT INTO timesheet_rows (timesheet_id, project_id) VALUES (?, ?)", {ts.id, projet});
        // The highest id is the line just added, as long as nothing else writes to the table and
        // ids rise.
        auto row = s.scalaire("SELECT MAX(id) FROM timesheet_rows")->en_entier();
        // With 22 working days in the month, this makes 999 x 2 x 22 = 43 956 entries.
        for (Date d : timesheet::_mois_jours(annee, mois))
          if (!timesheet::est_weekend(d))
            s.execute("INSERT INTO timesheet_entries (row_id, jour, heures) VALUES (?, ?, 8)", {row, d});
      }
    }
    s.commit();
  }
  std::string admin = connecter(app, "banc", "banc-essai-2026");
  auto x = mesurer(app, admin,
                   "/timesheet-dashboard/export.xlsx?annee=" + std::to_string(annee) + "&mois=" + std::to_string(mois), 5);
  ligne("export workbook (expected employees)", 1000, x.mediane_ms, x.sql, 2000);
  fs::remove_all(dossier);
  // Needed because _Exit may leave buffered output unwritten.
  std::fflush(stdout);
  std::_Exit(0);
}
