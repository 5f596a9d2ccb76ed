// The administrative dashboards at size: 20 000 documents (activities with their budget lines,
// mission orders, purchase requests, purchase orders with their lines, invoices, with pending
// approval steps and audit rows), 1 000 articles with thresholds, 10 warehouses and 200 000 stock
// movements. The supervision page over all of it (goal < 500 ms), the stock manager's page, and the
// supervision page's statement count at a small size and at the full size (goal: flat).
#include <cstdio>
#include <string>
#include <vector>

#include "approvals/workflow_records.h"
#include "core/noyau_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "stock/stocks_records.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Seeds a small set of documents, counts the statements of the supervision page, adds the
// remaining documents and the stock, then counts again and times two pages. Four ids created first
// are passed to the document seeding, because documents point to them. Inside it, parent rows are
// inserted before their children, which copy the new ids. Quantities and states derive from loop
// counters, so the mix stays the same from run to run, while the dates of missions, audit rows and
// movements follow the clock.
struct References {
  std::int64_t employe = 0, fournisseur = 0, type_activite = 0, nature = 0;
};

// Commits on its own before returning, so the ids it hands back stand for stored rows when the
// document seeding opens its session.
References references() {
  db::Session s(db::principale());
  References r;
  Employee e;
  e.matricule = "BT0001";
  e.prenom_nom = "Awa Supervision";
  e.date_embauche = jour(2020, 1, 1);
  s.insert(e);
  r.employe = e.id;
  Fournisseur f;
  f.code = "FT0001";
  f.nom = "Fournisseur du banc";
  s.insert(f);
  r.fournisseur = f.id;
  ActiviteType t;
  t.code = "BANC";
  t.libelle = "Banc";
  s.insert(t);
  r.type_activite = t.id;
  NatureDepense n;
  n.libelle = "Nature du banc";
  s.insert(n);
  r.nature = n.id;
  s.commit();
  return r;
}

const char* statut_de(int i) {
  static const char* statuts[] = {"brouillon", "soumis", "approuve", "approuve", "rejete", "annule"};
  // Two of the six states are approved, so about a third of the documents are. The position counts
  // from 0 in each call: document 20, the first of the second call, is again a draft.
  return statuts[i % 6];
}

// Documents `debut` to `fin` of each of the five kinds (five documents per number), in one
// transaction, with a pending step per request and per order and two audit rows per number.
void ajouter_documents(const References& ref, int debut, int fin) {
  db::Session s(db::principale());
  // Document numbers are built from debut + i, so the ranges of separate calls must not overlap or
  // numbers would repeat.
  const int n = fin - debut;
  const Date aujourdhui_ = aujourdhui();
  std::vector<Activite> activites(n);
  for (int i = 0; i < n; ++i) {
    auto& a = activites[i];
    a.numero = "ACT-T-" + std::to_string(debut + i);
    a.type_id = ref.type_activite;
    a.titre = "Activité " + std::to_string(debut + i);
    a.date_debut = a.date_fin = jour(2026, 1 + i % 12, 1 + i % 28);
    a.responsable_id = ref.employe;
    a.statut = statut_de(i);
  }
  s.insert_all(activites);
  std::vector<ActiviteBudgetLigne> budgets(n);
  for (int i = 0; i < n; ++i) {
    auto& l = budgets[i];
    l.activite_id = activites[i].id;
    l.nature_depense_id = ref.nature;
    l.description = "Ligne";
    l.cout_unitaire = l.montant = l.montant_monnaie_locale = 100000 + i % 1000;
    l.montant_consomme = i % 3 * 1000;
  }
  s.insert_all(budgets);
  std::vector<MissionOrder> missions(n);
  for (int i = 0; i < n; ++i) {
    auto& m = missions[i];
    m.employee_id = ref.employe;
    m.destination = "Ségou";
    m.motif = "Supervision";
    // One-day missions from 200 days ago to 199 days ahead: number 0 falls 200 days back, 200
    // falls today, 399 at the far end, and 400 starts over. With 4 000 numbers, ten missions fall
    // on each of these days.
    m.date_debut = m.date_fin =
        Date{std::chrono::sys_days{aujourdhui_} + std::chrono::days{(debut + i) % 400 - 200}};
    m.statut = statut_de(i);
  }
  s.insert_all(missions);
  std::vector<DemandeAchat> demandes(n);
  for (int i = 0; i < n; ++i) {
    demandes[i].numero = "DA-T-" + std::to_string(debut + i);
    demandes[i].demandeur_id = ref.employe;
    demandes[i].statut = statut_de(i);
  }
  s.insert_all(demandes);
  std::vector<DemandeAchatLigne> lignes_da(n);
  for (int i = 0; i < n; ++i) {
    lignes_da[i].demande_achat_id = demandes[i].id;
    lignes_da[i].article_service = "Fournitures";
  }
  s.insert_all(lignes_da);
  std::vector<BonCommande> bons(n);
  for (int i = 0; i < n; ++i) {
    bons[i].numero = "BC-T-" + std::to_string(debut + i);
    bons[i].demande_achat_id = demandes[i].id;
    bons[i].fournisseur_id = ref.fournisseur;
    bons[i].statut = statut_de(i);
    // Year and month both follow i, so even positions give odd months of 2025 and odd ones give
    // even months of 2026: 2025-01-01, 2026-02-02, 2025-03-03.
    bons[i].date_commande = jour(2025 + i % 2, 1 + i % 12, 1 + i % 28);
  }
  s.insert_all(bons);
  std::vector<BonCommandeLigne> lignes;
  std::vector<Facture> factures(n);
  std::vector<WorkflowStepInstance> etapes;
  std::vector<AuditLog> audits;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 2; ++k) {
      BonCommandeLigne l;
      l.bon_commande_id = bons[i].id;
      l.demande_achat_ligne_id = lignes_da[i].id;
      l.article_service = "Fournitures";
      l.quantite = 10;
      l.prix_unitaire = 1000 + k;
      l.montant = 10 * l.prix_unitaire;
      lignes.push_back(l);
    }
    auto& f = factures[i];
    f.numero = "FAC-T-" + std::to_string(debut + i);
    f.numero_facture_fournisseur = "INV-T-" + std::to_string(debut + i);
    f.bon_commande_id = bons[i].id;
    f.date_facture = jour(2026, 6, 1);
    f.montant = 20000;
    // Nothing, half or all of the invoice amount, in turn.
    f.montant_engage = i % 3 * 10000;
    f.statut = i % 10 ? "enregistree" : "annulee";
    for (auto [type, id] :
         {std::pair{"demande_achat", demandes[i].id}, std::pair{"bon_commande", bons[i].id}}) {
      WorkflowStepInstance e;
      e.document_type = type;
      e.document_id = id;
      e.ordre = 1;
      e.strategie = "role";
      // Odd positions wait and even ones are approved. Submitted documents, at positions 1, 7, 13
      // and so on, all fall on odd ones and so have a waiting step; approved ones at 3 or 9 have
      // one too.
      e.statut = i % 2 ? "en_attente" : "approuve";
      etapes.push_back(e);
    }
    for (const char* action : {"doublon_facture_force", "rejet_demande_achat"}) {
      AuditLog a;
      // Spreads the rows over the last 3 000 hours, or 125 days; number 3 000 lands as far back as
      // number 0.
      a.horodatage = maintenant_utc() - std::chrono::hours{(debut + i) % 3000};
      a.username = "banc";
      a.action = action;
      a.entite = "facture";
      a.entite_id = std::to_string(debut + i);
      audits.push_back(a);
    }
  }
  s.insert_all(lignes);
  s.insert_all(factures);
  s.insert_all(etapes);
  s.insert_all(audits);
  s.commit();
}

// 1 000 articles with thresholds, 10 warehouses and 200 000 movements spread over 200 days.
void ajouter_stock() {
  db::Session s(db::principale());
  std::vector<Magasin> magasins(10);
  for (int m = 0; m < 10; ++m) {
    magasins[m].code = "MT" + std::to_string(m);
    magasins[m].nom = "Magasin " + std::to_string(m);
  }
  s.insert_all(magasins);
  std::vector<Article> articles(1000);
  for (int a = 0; a < 1000; ++a) {
    articles[a].code = "AT-" + std::to_string(a);
    articles[a].designation = "Article " + std::to_string(a);
    articles[a].seuil_alerte = 10 + a % 50;
  }
  s.insert_all(articles);
  std::vector<StockMouvement> mouvements(200000);
  const Horodatage maintenant = maintenant_utc();
  for (int i = 0; i < 200000; ++i) {
    auto& m = mouvements[i];
    m.article_id = articles[i % 1000].id;
    // i % 1000 picks the article and i / 1000 the warehouse, so the 10 000 pairs are all visited
    // once before one repeats, and 20 times in all.
    m.magasin_id = magasins[(i / 1000) % 10].id;
    // As 1 000 is a multiple of 4, i % 4 depends on the article alone: article 4 has twenty
    // receipts per warehouse, 20 x 5 = 100, and article 5 twenty issues, -20. A quarter of the
    // articles thus hold stock and the others lie under their threshold, which is at least 10.
    m.type_mouvement = i % 4 ? "sortie" : "entree";
    m.quantite_signee = i % 4 ? -1.0 : 5.0;
    m.date_mouvement = maintenant - std::chrono::hours{i % 4800};
  }
  s.insert_all(mouvements);
  s.commit();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-tableaux-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  const std::string supervision = "/tableaux-de-bord", stocks = "/mon-espace-stocks/tableau-de-bord";
  auto page = [&](const std::string& chemin) {
    auto rq = requete("GET", chemin, cookie);
    auto r = app.traiter(rq);
    if (r.status != 200) std::abort();
    return requetes_sql;
  };
  auto ref = references();
  ajouter_documents(ref, 0, 20);
  page(supervision);  // the first request also fills the caches of settings and menus
  long long petit = page(supervision);
  // Goes on where the first call stopped: 4 000 numbers of five kinds make the 20 000 documents.
  // The stock also comes after the small count, so the second count covers both kinds of growth.
  ajouter_documents(ref, 20, 4000);
  ajouter_stock();
  page(supervision);  // the session's last-seen time, written once after the long seeding
  long long grand = page(supervision);
  std::printf(
      "%-46s %lld statements at 100 documents, %lld at 20 000 and 200 000 movements  goal: flat  %s\n",
      supervision.c_str(), petit, grand, petit == grand ? "ok" : "OVER");
  ligne_resultat("supervision page, 20 000 documents", chronometrer(5, [&] { page(supervision); }), 500);
  ligne_resultat("stock page, 10 000 pairs, 200 000 movements", chronometrer(5, [&] { page(stocks); }), 500);
  fs::remove_all(dossier);
  return 0;
}
