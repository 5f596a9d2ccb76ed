// Mission advances: the approvals page of an administrator with 5 000 submitted advances
// (goal < 200 ms), its statement count as advances grow (goal: flat); the statement PDF of a
// justification of 300 expense lines (goal < 300 ms).
#include <cstdio>
#include <string>
#include <vector>

#include "approvals/workflow_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Fills one mission with submitted advances, each with a pending approval step, and compares the
// statements of the approvals page at 100 and 5 000 advances before timing it. It then adds a
// disbursed advance with a long justification and times the PDF of its statement. The seeding
// functions commit before returning ids, so the next request or seeding call can use the rows.
// This counter runs across all seeding calls, which keeps advance numbers distinct between
// batches.
std::int64_t numero_suivant() {
  static std::int64_t n = 0;
  return ++n;
}

// One employee without supervisor and one mission of his, holding every advance.
std::int64_t mission() {
  db::Session s(db::principale());
  Employee e;
  e.matricule = "AV1";
  e.prenom_nom = "Awa Coulibaly";
  e.date_embauche = jour(2019, 1, 1);
  s.insert(e);
  MissionOrder m;
  m.employee_id = e.id;
  m.destination = "Bamako → Ségou → Mopti";
  m.motif = "Supervision des agents de terrain";
  m.date_debut = m.date_fin = jour(2026, 3, 2);
  m.statut = "approuve";
  s.insert(m);
  s.commit();
  return m.id;
}

// `n` advances in `statut`, each submitted with its administrator's step pending.
std::vector<std::int64_t> ajouter_avances(std::int64_t mission_id, int n, const std::string& statut) {
  db::Session s(db::principale());
  std::vector<AvanceMission> avances(n);
  for (auto& a : avances) {
    a.numero = "AVM-2026-" + std::to_string(numero_suivant());
    a.mission_order_id = mission_id;
    a.montant_demande = a.montant_monnaie_locale = 150000;
    a.statut = statut;
    a.soumis_le = maintenant_utc();
  }
  // The advances get their ids here, and each step below takes the id at its own index as
  // `document_id`.
  s.insert_all(avances);
  std::vector<WorkflowStepInstance> etapes(n);
  for (int i = 0; i < n; ++i) {
    auto& e = etapes[i];
    e.document_type = "avance_mission";
    e.document_id = avances[i].id;
    e.ordre = 1;
    e.libelle_etape = "Administrateur";
    e.strategie = "admin_validateur";
    // Only a submitted advance waits for approval. Another status, such as the "decaisse" used for
    // the PDF, gets a step already approved.
    e.statut = statut == "soumis" ? "en_attente" : "approuve";
  }
  s.insert_all(etapes);
  s.commit();
  std::vector<std::int64_t> ids;
  for (auto& a : avances) ids.push_back(a.id);
  return ids;
}

// Stores one submitted justification with its lines and returns its id. The number JUS-2026-0001
// is fixed, so a second call on the same database would repeat it.
std::int64_t justification(std::int64_t avance_id, int lignes) {
  db::Session s(db::principale());
  NatureDepense n;
  n.libelle = "Taxi et transport urbain";
  s.insert(n);
  JustificationAvance j;
  j.numero = "JUS-2026-0001";
  j.avance_mission_id = avance_id;
  j.statut = "soumis";
  s.insert(j);
  std::vector<JustificationLigne> l(lignes);
  for (int i = 0; i < lignes; ++i) {
    l[i].justification_id = j.id;
    l[i].date_depense = jour(2026, 3, static_cast<unsigned>(1 + i % 28));
    l[i].nature_depense_id = n.id;
    l[i].description =
        "Taxi de la gare routière au bureau régional, aller et retour " + std::to_string(i + 1);
    // Amounts differ by line, from 2 500 to 2 799 for 300 lines. Their sum is 794 850, well above
    // the advance of 150 000.
    l[i].montant = 2500 + i;
    if (i % 3 == 0) l[i].chemin_stockage = "recu.pdf";
  }
  s.insert_all(l);
  s.commit();
  return j.id;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-avances-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  auto page = [&] {
    auto rq = requete("GET", "/avances-mission/approbations", cookie);
    if (app.traiter(rq).status != 200) std::abort();
    return requetes_sql;
  };
  auto m = mission();
  ajouter_avances(m, 100, "soumis");
  page();  // the first request also fills the caches of settings and menus
  long long a_100 = page();
  ajouter_avances(m, 4900, "soumis");
  page();  // the session's last-seen time, written once after the long seeding
  long long a_5000 = page();
  std::printf("%-46s %lld statements at 100 advances, %lld at 5 000  goal: flat  %s\n",
              "advance approvals statements", a_100, a_5000, a_100 == a_5000 ? "ok" : "OVER");
  ligne_resultat("/avances-mission/approbations, 5 000 submitted", chronometrer(10, [&] { page(); }), 200);

  // Added once the approvals page has been timed, so the figures above cover exactly 5 000
  // advances.
  auto decaissee = ajouter_avances(m, 1, "decaisse").front();
  auto j = justification(decaissee, 300);
  const std::string etat = "/mes-avances-mission/justification/" + std::to_string(j) + "/etat.pdf";
  auto releve = [&] {
    auto rq = requete("GET", etat, cookie);
    if (app.traiter(rq).status != 200) std::abort();
  };
  // One untimed request first checks that the PDF is served and takes the cost of a first
  // rendering out of the timing.
  releve();
  ligne_resultat("justification statement PDF, 300 lines", chronometrer(10, releve), 300);
  fs::remove_all(dossier);
  return 0;
}
