// Purchase requests: the approvals inbox of a supervisor over 2 000 submitted requests of his team
// (goal < 200 ms, statements flat from 100 to 2 000 requests); the detail page of a request of 200
// lines of 3 shares each (goal < 200 ms); the PDF of a request of 300 lines (goal < 400 ms, its
// pages printed); the same supervisor's inbox over 2 000 submitted bid analyses (goal < 200 ms,
// statements flat) and an analysis's minutes (goal < 400 ms).
#include <cstdio>
#include <string>
#include <vector>

#include "approvals/workflow_records.h"
#include "core/dates.h"
#include "funding/financement_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "procurement/achats_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Seeds a small procurement database in stages and times its pages through the application's own
// request handling. The ids kept here are filled once by preparer and read by the seeding
// functions below, so preparer has to run before them. Each inbox is measured at 100 documents and
// again at 2 000, which shows whether its SQL statement count depends on the volume. Bid analyses
// are built on approved requests from the same seeding function, so both document types share one
// requester, one supervisor and one set of projects.
std::int64_t demandeur_id = 0, bailleur_id = 0;
std::vector<std::int64_t> projets, drls;

// Position i of projets and drls belongs together: the budget line drls[i] is created under
// projets[i]. Code that picks both with the same index therefore gets a line of the right project.
void preparer() {
  db::Session s(db::principale());
  TimesheetProject f;
  f.code = "USAID";
  f.nom = "USAID Mali";
  s.insert(f);
  bailleur_id = f.id;
  for (int i = 0; i < 3; ++i) {
    TimesheetProjectCode p;
    p.code = "SANTE-0" + std::to_string(i + 1);
    p.nom = "Santé " + std::to_string(i + 1);
    p.funder_id = f.id;
    s.insert(p);
    projets.push_back(p.id);
    TimesheetBudgetLine l;
    l.code = "DRL-0" + std::to_string(i + 1);
    l.nom = "Fournitures " + std::to_string(i + 1);
    l.project_id = p.id;
    s.insert(l);
    drls.push_back(l.id);
  }
  Employee chef;
  chef.matricule = "C001";
  chef.prenom_nom = "Moussa Diarra";
  chef.date_embauche = jour(2015, 1, 1);
  s.insert(chef);
  Employee e;
  e.matricule = "R001";
  e.prenom_nom = "Awa Coulibaly";
  e.date_embauche = jour(2018, 1, 1);
  // This link makes Moussa the direct supervisor of the only requester, so all the seeded
  // supervisor steps concern him.
  e.superviseur_id = chef.id;
  s.insert(e);
  demandeur_id = e.id;
  // Ends the write transaction before utilisateur, which is not handed this session, creates the
  // account.
  s.commit();
  auto u = utilisateur("chef", "preparateur");
  // Ties the login "chef" to the supervisor's employee record; without it the account would have
  // no link to the team whose requests fill the inbox.
  u.employee_id = chef.id;
  s.update(u);
  s.commit();
}

// The pending supervisor step of a submitted document.
WorkflowStepInstance etape_superviseur(const std::string& type, std::int64_t id) {
  // Only builds the record. Callers gather these and insert them in one batch, once the documents
  // have their ids.
  WorkflowStepInstance e;
  e.document_type = type;
  e.document_id = id;
  e.ordre = 1;
  e.libelle_etape = "Superviseur";
  e.strategie = "superviseur_direct";
  return e;
}

// `n` requests of `lignes` lines (each split over the three projects when `parts`), in `statut`,
// with their supervisor step pending when submitted.
std::vector<std::int64_t> ajouter_demandes(int debut, int n, int lignes, bool parts,
                                           const std::string& statut) {
  db::Session s(db::principale());
  std::vector<DemandeAchat> demandes(n);
  for (int i = 0; i < n; ++i) {
    auto& d = demandes[i];
    // debut shifts the number range so that successive calls do not collide: 0 with n = 100 gives
    // DA-2026-100000 to 100099, and the next call starts at 100.
    d.numero = "DA-2026-" + std::to_string(100000 + debut + i);
    d.demandeur_id = demandeur_id;
    // The remainder keeps the day between 1 and 28, valid in any month.
    d.date_demande = jour(2026, 3, 1 + i % 28);
    d.funder_id = bailleur_id;
    d.project_id = projets[0];
    d.statut = statut;
    d.justification = "Fournitures de l'atelier & du bureau";
  }
  // Has to come before the lines are built, since they read d.id, which this insert fills in. The
  // same order holds below for the lines and their shares.
  s.insert_all(demandes);
  std::vector<DemandeAchatLigne> toutes;
  for (auto& d : demandes)
    for (int k = 0; k < lignes; ++k) {
      DemandeAchatLigne l;
      l.demande_achat_id = d.id;
      l.article_service = "Ramettes A4 lot " + std::to_string(k + 1);
      l.quantite = 2.5;
      l.prix_estime = 5000;
      // 2.5 × 5000 = 12 500, the same amount in both fields.
      l.budget_estime = l.montant_monnaie_locale = 12500;
      l.project_id = projets[k % 3];
      l.budget_line_id = drls[k % 3];
      toutes.push_back(l);
    }
  s.insert_all(toutes);
  if (parts) {
    std::vector<DemandeAchatLigneImputation> imputations;
    for (auto& l : toutes)
      for (int k = 0; k < 3; ++k) {
        DemandeAchatLigneImputation i;
        i.demande_achat_ligne_id = l.id;
        i.funder_id = bailleur_id;
        i.project_id = projets[k];
        i.budget_line_id = drls[k];
        // The three shares are 50, 25 and 25, so each line is split to exactly 100 %. A request of
        // 200 lines gets 600 shares.
        i.pourcentage = k == 0 ? 50 : 25;
        imputations.push_back(i);
      }
    s.insert_all(imputations);
  }
  // Requests in another status, such as the approved ones under the analyses, get no pending step.
  if (statut == "soumis") {
    std::vector<WorkflowStepInstance> etapes;
    for (auto& d : demandes) etapes.push_back(etape_superviseur("demande_achat", d.id));
    s.insert_all(etapes);
  }
  s.commit();
  std::vector<std::int64_t> ids;
  for (auto& d : demandes) ids.push_back(d.id);
  return ids;
}

// `n` submitted bid analyses, one per approved request, each with three scored offers and its
// supervisor step pending.
std::vector<std::int64_t> ajouter_analyses(int debut, int n) {
  // One line per request and no shares. demandes[i] is later paired with analyses[i], so both
  // lists keep the same length and order.
  auto demandes = ajouter_demandes(debut, n, 1, false, "approuve");
  db::Session s(db::principale());
  // Static, so the second call reuses the three suppliers instead of inserting them again.
  static std::vector<std::int64_t> fournisseurs;
  if (fournisseurs.empty()) {
    for (const char* nom : {"Sahel Bureautique", "Niger Fournitures", "Kati Papeterie"}) {
      s.execute("INSERT INTO fournisseurs (nom, statut, actif) VALUES (?, 'actif', TRUE)",
                {std::string(nom)});
      // Read in the same session right after the insert, so the highest id is that of the supplier
      // just added.
      fournisseurs.push_back(s.scalaire("SELECT MAX(id) FROM fournisseurs")->en_entier());
    }
  }
  std::vector<AnalyseOffre> analyses(n);
  for (int i = 0; i < n; ++i) {
    auto& a = analyses[i];
    a.numero = "ANA-2026-" + std::to_string(100000 + debut + i);
    a.demande_achat_id = demandes[i];
    a.statut = "soumis";
    // The second supplier is retained; the loop below gives it an offer of 310 000, 11 days and a
    // score of 7.5.
    a.fournisseur_retenu_id = fournisseurs[1];
    a.soumis_le = maintenant_utc();
  }
  s.insert_all(analyses);
  std::vector<OffreFournisseur> offres;
  std::vector<WorkflowStepInstance> etapes;
  for (auto& a : analyses) {
    for (int k = 0; k < 3; ++k) {
      OffreFournisseur o;
      o.analyse_id = a.id;
      o.fournisseur_id = fournisseurs[k];
      o.montant_propose = 300000 + 10000 * k;
      o.delai_livraison_jours = 10 + k;
      o.score_pondere = 6.5 + k;
      offres.push_back(o);
    }
    etapes.push_back(etape_superviseur("analyse_offre", a.id));
  }
  s.insert_all(offres);
  s.insert_all(etapes);
  s.commit();
  std::vector<std::int64_t> ids;
  for (auto& a : analyses) ids.push_back(a.id);
  return ids;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-achats-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string admin = administrateur(app);
  preparer();
  // Possible only after preparer, which creates this account.
  std::string chef = connecter(app, "chef", "banc-essai-2026");
  auto boite = [&] {
    auto rq = requete("GET", "/achats/approbations", chef);
    return app.traiter(rq);
  };

  ajouter_demandes(0, 100, 2, false, "soumis");
  // The first call lets one-time work happen, so the count read afterwards comes from a repeat
  // request.
  boite();
  boite();
  long long a_100 = requetes_sql;  // the statements of the last request
  // Brings the total to 2 000, with numbers following on from the first 100.
  ajouter_demandes(100, 1900, 2, false, "soumis");
  auto inbox = mesurer("inbox", 10, [&](int) { return boite(); });
  std::printf("%-46s %lld statements at 100 requests, %lld at 2 000  goal: flat  %s\n",
              "approvals inbox statements", a_100, inbox.sql, a_100 == inbox.sql ? "ok" : "OVER");
  ligne_resultat("approvals inbox, 2 000 submitted requests", inbox, 200);

  // Created after the inbox was measured: it is submitted too, and would otherwise add a 2 001st
  // entry there.
  auto grande = ajouter_demandes(5000, 1, 200, true, "soumis")[0];
  auto detail = mesurer("detail", 10, [&](int) {
    auto rq = requete("GET", "/mes-demandes-achat/demande/" + std::to_string(grande), admin);
    return app.traiter(rq);
  });
  ligne_resultat("request detail, 200 lines of 3 shares", detail, 200);

  auto longue = ajouter_demandes(6000, 1, 300, false, "soumis")[0];
  Response dernier;
  auto pdf = mesurer("pdf", 5, [&](int) {
    auto rq = requete("GET", "/achats/" + std::to_string(longue) + "/demande-achat.pdf", admin);
    // Keeps the last PDF so that its pages can be counted outside the timed calls.
    dernier = app.traiter(rq);
    return dernier;
  });
  int pages = 0;
  // The search text also matches the page tree's "/Type /Pages", so the 12-character comparison
  // adds 1 only when the hit is not that longer form. Seven pages under one tree node give eight
  // hits and a count of 7.
  for (std::size_t p = dernier.body.find("/Type /Page"); p != std::string::npos;
       p = dernier.body.find("/Type /Page", p + 1))
    pages += dernier.body.compare(p, 12, "/Type /Pages") != 0;
  std::printf("%-46s %d page(s)\n", "request PDF, 300 lines", pages);
  ligne_resultat("request PDF, 300 lines", pdf, 400);

  // Bid analyses: the inbox of the same supervisor over 2 000 submitted analyses, and the minutes.
  auto boite_analyses = [&] {
    auto rq = requete("GET", "/analyses-offres/approbations", chef);
    return app.traiter(rq);
  };
  // Kept because the minutes are later requested for the first of these analyses. Numbers from
  // 10000 stay clear of the requests seeded above.
  auto premieres = ajouter_analyses(10000, 100);
  boite_analyses();
  boite_analyses();
  // Copied now, before later requests change the counter.
  long long analyses_100 = requetes_sql;
  ajouter_analyses(10100, 1900);
  auto inbox_analyses = mesurer("inbox analyses", 10, [&](int) { return boite_analyses(); });
  std::printf("%-46s %lld statements at 100 analyses, %lld at 2 000  goal: flat  %s\n",
              "analysis inbox statements", analyses_100, inbox_analyses.sql,
              analyses_100 == inbox_analyses.sql ? "ok" : "OVER");
  ligne_resultat("analysis inbox, 2 000 submitted analyses", inbox_analyses, 200);
  auto pv = mesurer("pv", 5, [&](int) {
    auto rq = requete("GET", "/analyses-offres/" + std::to_string(premieres[0]) + "/pv.pdf", admin);
    return app.traiter(rq);
  });
  ligne_resultat("bid analysis minutes PDF", pv, 400);
  fs::remove_all(dossier);
  return 0;
}
