// The stock ledger at size: 1 000 000 rows over 2 000 articles × 20 warehouses.
// One balance (goal < 2 ms); each report page (goal < 1.5 s) and its statement
// count as the pairs grow (goal: flat); the detail page of a request of 50 lines
// among 200 lots and its submission (goals < 100 ms).
#include <cstdio>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "stock/stocks_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Measures how stock pages and queries behave as the ledger grows, in an order that matters. A
// first batch of 2 000 pairs gives the reference statement counts, a second brings the ledger to
// full size, and the same pages are then counted again and timed. The ids gathered while seeding
// are shared with the later steps, which pick articles and warehouses by position. Lots and a
// request are added only after the reports are measured, and the requester then signs in to view
// and submit that request.
constexpr int ARTICLES = 2000, MAGASINS = 20, LIGNES_PAR_PAIRE = 25;
std::vector<std::int64_t> articles, magasins;

// Articles and warehouses from `debut` on; each pair gets its rows: an opening, dated
// receipt entries at a cost, issues and an adjustment.
void ajouter_paires(int articles_debut, int articles_fin) {
  db::Session s(db::principale());
  // Warehouses are created by the first call alone; the second reuses them, so pairs grow through
  // articles only: 100 x 20 = 2 000, then 2 000 x 20 = 40 000.
  if (magasins.empty()) {
    for (int m = 0; m < MAGASINS; ++m) {
      Magasin x;
      x.code = "M" + std::to_string(100 + m);
      x.nom = "Magasin " + std::to_string(100 + m);
      s.insert(x);
      magasins.push_back(x.id);
    }
  }
  std::vector<Article> nouveaux;
  for (int a = articles_debut; a < articles_fin; ++a) {
    Article x;
    x.code = "ART-" + std::to_string(10000 + a);
    x.designation = "Article " + std::to_string(10000 + a);
    x.seuil_alerte = 50;
    x.stock_max = 400;
    nouveaux.push_back(x);
  }
  s.insert_all(nouveaux);
  std::vector<StockMouvement> lignes;
  for (auto& a : nouveaux) {
    articles.push_back(a.id);
    for (auto m : magasins) {
      for (int i = 0; i < LIGNES_PAR_PAIRE; ++i) {
        StockMouvement r;
        r.article_id = a.id;
        r.magasin_id = m;
        r.date_mouvement = maintenant_utc();
        // A pair ends with 100 + 8 x 20 - 15 x 7 - 1.5 = 153.5 in stock, between the threshold of
        // 50 and the maximum of 400. The adjustment falls on i = 24, which works because 24 % 3 is
        // 0; with 26 rows per pair the last index, 25, would be taken by the receipt branch
        // instead.
        if (i == 0) {
          r.type_mouvement = "ouverture_stock";
          r.quantite_signee = 100;
        } else if (i % 3 == 1) {
          r.type_mouvement = "entree";
          r.quantite_signee = 20;
          r.cout_unitaire = 150 + i;
          r.date_peremption = jour(2027, 1 + i % 12, 1 + i % 28);
        } else if (i == LIGNES_PAR_PAIRE - 1) {
          r.type_mouvement = "ajustement_manuel";
          r.quantite_signee = -1.5;
        } else {
          r.type_mouvement = "sortie";
          r.quantite_signee = -7;
        }
        lignes.push_back(std::move(r));
      }
      // Holds memory to about 50 000 rows. A hundred articles make exactly 100 x 20 x 25 = 50 000,
      // so both calls end on a full batch and the insertion after the loop receives an empty list.
      if (lignes.size() >= 50000) {
        s.insert_all(lignes);
        lignes.clear();
      }
    }
  }
  s.insert_all(lignes);
  s.commit();
}

}  // namespace

int main() {
  // Each result line leaves the buffer as it ends, so an abort later in the run does not lose it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-stocks-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  const char* rapports[] = {"/rapports/stocks/peremption", "/rapports/stocks/alertes",
                            "/rapports/stocks/reconciliation"};
  auto page = [&](const std::string& chemin) {
    auto rq = requete("GET", chemin, cookie);
    if (app.traiter(rq).status != 200) std::abort();
    return requetes_sql;
  };
  ajouter_paires(0, 100);
  std::vector<long long> petit;
  for (auto r : rapports) {
    page(r);  // the first request also fills the caches of settings and menus
    petit.push_back(page(r));
  }
  ajouter_paires(100, ARTICLES);
  {
    db::Session s(db::principale());
    std::printf("ledger rows: %lld\n", s.query<StockMouvement>().count());
  }
  for (int i = 0; i < 3; ++i) {
    page(rapports[i]);  // the session's last-seen time, written once after the long seeding
    long long grand = page(rapports[i]);
    std::printf("%-46s %lld statements at 2 000 pairs, %lld at 40 000  goal: flat  %s\n", rapports[i],
                petit[i], grand, petit[i] == grand ? "ok" : "OVER");
    ligne_resultat(rapports[i], chronometrer(3, [&] { page(rapports[i]); }), 1500);
  }
  {
    db::Session s(db::principale());
    int i = 0;
    ligne_resultat("one balance (article, warehouse)",
                   chronometrer(200,
                                [&] {
                                  // Both indexes move together, and 20 divides 2 000, so an
                                  // article is read in one warehouse only: i = 1 reads article 1
                                  // in warehouse 1, i = 21 reads article 21 in warehouse 1 again.
                                  ++i;
                                  StockMouvement::solde(s, articles[i % articles.size()],
                                                        magasins[i % magasins.size()]);
                                }),
                   2);
  }
  // A request of 50 lines among 200 lots of lot-managed articles, all in one warehouse.
  std::int64_t demande_id = 0, demandeur_id = 0;
  {
    db::Session s(db::principale());
    Employee chef;
    chef.matricule = "B0001";
    chef.prenom_nom = "Moussa Banc";
    chef.date_embauche = jour(2018, 1, 1);
    s.insert(chef);
    Employee e;
    e.matricule = "B0002";
    e.prenom_nom = "Awa Banc";
    e.date_embauche = jour(2020, 1, 1);
    e.superviseur_id = chef.id;
    s.insert(e);
    demandeur_id = e.id;
    std::vector<StockLot> lots;
    for (int l = 0; l < 200; ++l) {
      StockLot x;
      // Four lots per article: the first one gets L0, L50, L100 and L150.
      x.article_id = articles[l % 50];
      x.numero_lot = "L" + std::to_string(l);
      lots.push_back(x);
    }
    s.insert_all(lots);
    // Selects the first 50 articles by id, which holds as long as ids rise in insertion order.
    s.execute("UPDATE articles SET gestion_par_lot = ? WHERE id <= ?", {true, articles[49]});
    std::vector<StockMouvement> entrees;
    for (auto& l : lots) {
      StockMouvement r;
      r.article_id = l.article_id;
      r.magasin_id = magasins[0];
      r.type_mouvement = "entree";
      r.quantite_signee = 10;
      r.lot_id = l.id;
      r.date_mouvement = maintenant_utc();
      entrees.push_back(r);
    }
    s.insert_all(entrees);
    DemandeSortieStock d;
    d.numero = "DS-2026-900001";
    d.demandeur_id = e.id;
    d.magasin_id = magasins[0];
    d.date_demande = jour(2026, 3, 1);
    d.statut = "brouillon";
    s.insert(d);
    demande_id = d.id;
    std::vector<DemandeSortieStockLigne> lignes;
    for (int i = 0; i < 50; ++i) {
      DemandeSortieStockLigne l;
      l.demande_id = d.id;
      l.article_id = articles[i];
      l.quantite = 1;
      // Lot i belongs to article i for i below 50, so the line's lot matches its article, with 1
      // asked of the 10 received.
      l.lot_id = lots[i].id;
      lignes.push_back(l);
    }
    s.insert_all(lignes);
    s.commit();
  }
  // The request's owner signs in: the detail and the submission are its own.
  {
    User u = utilisateur("awa", "employe_timesheet");
    db::Session s(db::principale());
    s.execute("UPDATE users SET employee_id = ? WHERE id = ?", {demandeur_id, u.id});
    s.commit();
  }
  // The page function captures this variable by reference, so from here on it asks as the
  // requester and no longer as the administrator.
  cookie = connecter(app, "awa", "banc-essai-2026");
  const std::string detail = "/mes-sorties-stock/demande/" + std::to_string(demande_id);
  ligne_resultat("request detail, 50 lines, 200 lots", chronometrer(10, [&] { page(detail); }), 100);
  auto soumettre = [&] {
    {
      db::Session s(db::principale());
      // Puts the request back to draft under a new cycle number, so that it can be submitted again
      // in the next run.
      s.execute(
          "UPDATE demandes_sortie_stock SET statut = 'brouillon', workflow_cycle_actuel = "
          "workflow_cycle_actuel + 1 WHERE id = ?",
          {demande_id});
      s.commit();
    }
    auto formulaire = requete("GET", detail, cookie);
    auto r = app.traiter(formulaire);
    cookie = cookie_de(r, cookie);  // the session carries the page's form token
    auto rq = requete("POST", detail + "/soumettre", cookie);
    rq.form.add("csrf_token", jeton(r));
    // The clock covers the submission alone; the reset and the page that supplies the token stay
    // outside, which is why each run returns its own duration.
    auto a = Horloge::now();
    Response envoi = app.traiter(rq);
    double duree = ms(a, Horloge::now());
    if (envoi.status != 302) std::abort();
    cookie = cookie_de(envoi, cookie);
    db::Session s(db::principale());
    // The redirect alone does not prove that the submission went through, so the stored status
    // decides.
    if (s.lignes("SELECT statut FROM demandes_sortie_stock WHERE id = ?", {demande_id})[0][0].en_texte() !=
        "soumis") {
      auto suite = requete("GET", detail, cookie);
      std::string page_suite = app.traiter(suite).body;
      std::smatch m;
      std::regex_search(page_suite, m, std::regex("class=\"message[^>]*>([^<]*)"));
      std::fprintf(stderr, "the submission was refused: %s\n", m.str(1).c_str());
      std::abort();
    }
    return duree;
  };
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) t.push_back(soumettre());
  std::printf("%-46s %9.1f ms  goal < %4.0f ms  %s\n", "request submission, 50 lines", mediane(t), 100.0,
              mediane(t) < 100 ? "ok" : "OVER");
  fs::remove_all(dossier);
  return 0;
}
