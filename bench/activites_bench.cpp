// Activities: a submission checked against its DRL's yearly ceiling while 10 000 other activities
// of the year are submitted or approved on that DRL (goal < 100 ms, statements flat from 100 to
// 10 000 activities); the detail page and the detailed budget PDF of an activity of 200 lines
// (goals < 150 ms and < 300 ms).
#include <cstdio>
#include <string>
#include <vector>

#include "funding/financement_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Submits draft activities through the web form while the number of other activities on the same
// DRL grows from 100 to 10 000, then times the detail page and budget PDF of one large activity.
// `preparer` must run before `ajouter_activites`, which copies these shared ids into each row it
// builds. Rows are written directly to the database, while submissions pass through the
// application with the session cookie and form token taken from a first page.
std::int64_t type_id = 0, nature_id = 0, drl_id = 0, projet_id = 0, responsable_id = 0;

void preparer() {
  db::Session s(db::principale());
  ActiviteType t;
  t.code = "ATL-BANC";
  t.libelle = "Atelier";
  s.insert(t);
  type_id = t.id;
  NatureDepense n;
  n.libelle = "Per diem banc";
  s.insert(n);
  nature_id = n.id;
  TimesheetProject f;
  f.code = "USAID";
  f.nom = "USAID Mali";
  s.insert(f);
  TimesheetProjectCode p;
  p.code = "SANTE-01";
  p.nom = "Santé";
  p.funder_id = f.id;
  s.insert(p);
  projet_id = p.id;
  TimesheetBudgetLine l;
  l.code = "DRL-01";
  l.nom = "Formations";
  // The ceiling is far out of reach: 10 000 activities at 37 500 come to 375 million against 1e15.
  // Submissions are thus checked against it without being stopped by it.
  l.plafond_annuel = 1e15;
  s.insert(l);
  drl_id = l.id;
  Employee e;
  e.matricule = "R001";
  e.prenom_nom = "Awa Coulibaly";
  e.date_embauche = jour(2018, 1, 1);
  s.insert(e);
  responsable_id = e.id;
  s.commit();
}

// `n` activities of the year with `lignes` lines each on the DRL, in `statut`.
std::vector<std::int64_t> ajouter_activites(int debut, int n, int lignes, const std::string& statut) {
  db::Session s(db::principale());
  std::vector<Activite> activites(n);
  for (int i = 0; i < n; ++i) {
    auto& a = activites[i];
    // Callers pass ranges that do not overlap (0, 100, 200 and 20000 onward), which keeps the
    // numbers distinct; activity 200 becomes ACT-2026-100200.
    a.numero = "ACT-2026-" + std::to_string(100000 + debut + i);
    a.type_id = type_id;
    a.titre = "Atelier " + std::to_string(debut + i);
    a.date_debut = jour(2026, 1 + i % 12, 1 + i % 28);
    a.date_fin = a.date_debut;
    a.responsable_id = responsable_id;
    a.project_id = projet_id;
    a.statut = statut;
    a.objectif = "Former les relais communautaires";
  }
  s.insert_all(activites);
  std::vector<ActiviteBudgetLigne> toutes;
  for (auto& a : activites)
    for (int k = 0; k < lignes; ++k) {
      ActiviteBudgetLigne l;
      l.activite_id = a.id;
      l.nature_depense_id = nature_id;
      l.description = "Per diem " + std::to_string(k + 1);
      l.quantite = 2.5;
      l.nb_jours = 3;
      l.cout_unitaire = 5000;
      // The product is written out, 2.5 * 3 * 5 000 = 37 500, and must follow any change to those
      // three factors.
      l.montant = l.montant_monnaie_locale = 37500;
      l.budget_line_id = drl_id;
      toutes.push_back(l);
    }
  s.insert_all(toutes);
  s.commit();
  std::vector<std::int64_t> ids;
  for (auto& a : activites) ids.push_back(a.id);
  return ids;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-activites-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  preparer();
  auto liste = requete("GET", "/mes-activites", cookie);
  Response vue = app.traiter(liste);
  cookie = cookie_de(vue, cookie);
  // Every submission below reuses this token, together with the cookie as it stands after the same
  // page.
  std::string csrf = jeton(vue);
  auto soumettre = [&](std::int64_t id) {
    auto rq = requete("POST", "/mes-activites/activite/" + std::to_string(id) + "/soumettre", cookie);
    rq.form.add("csrf_token", csrf);
    Response r = app.traiter(rq);
    if (r.status != 302) std::abort();
  };

  ajouter_activites(0, 100, 1, "approuve");
  // A draft is submitted once, so each measurement needs its own: the first gives the count at 100
  // activities and the other ten give the median at 10 000.
  auto brouillons = ajouter_activites(100, 11, 3, "brouillon");
  soumettre(brouillons[0]);
  long long a_100 = requetes_sql;
  ajouter_activites(200, 9900, 1, "soumis");
  std::vector<Mesure> fois;
  for (std::size_t i = 1; i < brouillons.size(); ++i)
    fois.push_back(une_fois([&] { soumettre(brouillons[i]); }));
  auto m = mediane(fois);
  std::printf("%-46s %lld statements at 100 activities, %lld at 10 000  goal: flat  %s\n",
              "activity submission statements", a_100, m.sql, a_100 == m.sql ? "ok" : "OVER");
  ligne_resultat("submission, 10 000 activities on its DRL", m, 100);

  // Starts at 20000, beyond the last seeded number, and comes after the submission figures so that
  // its 200 lines do not weigh on them.
  auto grande = ajouter_activites(20000, 1, 200, "soumis")[0];
  const std::string id = std::to_string(grande);
  auto detail = mesurer("detail", 10, [&](int) {
    auto rq = requete("GET", "/mes-activites/activite/" + id, cookie);
    return app.traiter(rq);
  });
  ligne_resultat("activity detail, 200 lines", detail, 150);
  auto budget = mesurer("budget", 10, [&](int) {
    auto rq = requete("GET", "/activites/" + id + "/budget.pdf", cookie);
    return app.traiter(rq);
  });
  ligne_resultat("budget PDF, 200 lines", budget, 300);
  fs::remove_all(dossier);
  return 0;
}
