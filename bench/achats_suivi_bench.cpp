// Purchase tracking at size: 10 000 approved orders of 3 lines, each with an approved receipt
// and an invoice. The triangulation board over all of them (goal < 1 s) and its statement count
// from 1 000 orders to 10 000 (goal: flat); the order report's workbook of 30 000 rows
// (goal < 3 s).
#include <cstdio>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Seeds approved orders in two calls, 1 000 and then 9 000 more, and after each asks the
// application in process for the triangulation board to compare the statements it takes. The full
// set then serves to time the board and the workbook export. Seeding goes straight to the main
// database, so requests see the rows only after its commit. These two ids carry the employee and
// supplier from the first call to the second.
std::int64_t demandeur = 0, fournisseur = 0;

// Orders `debut` to `fin`, each with its request, three lines, an approved receipt and an invoice.
void ajouter_commandes(int debut, int fin) {
  db::Session s(db::principale());
  // A zero id means that nothing is seeded yet. The second call skips this block, so employee
  // BA0001 and supplier F0001 are inserted once and every order shares them.
  if (!demandeur) {
    Employee e;
    e.matricule = "BA0001";
    e.prenom_nom = "Awa Achats";
    e.date_embauche = jour(2020, 1, 1);
    s.insert(e);
    demandeur = e.id;
    Fournisseur f;
    f.code = "F0001";
    f.nom = "Fournisseur du banc";
    s.insert(f);
    fournisseur = f.id;
  }
  constexpr int TRANCHE = 1000;
  for (int t = debut; t < fin; t += TRANCHE) {
    int n = std::min(fin, t + TRANCHE) - t;
    std::vector<DemandeAchat> demandes(n);
    for (int i = 0; i < n; ++i) {
      demandes[i].numero = "DA-B-" + std::to_string(t + i);
      demandes[i].demandeur_id = demandeur;
      demandes[i].statut = "approuve";
    }
    // This insert gives the requests the ids that their lines and orders copy below, so parents go
    // in before the rows pointing to them.
    s.insert_all(demandes);
    std::vector<DemandeAchatLigne> lignes_da;
    for (auto& d : demandes)
      for (int k = 0; k < 3; ++k) {
        DemandeAchatLigne l;
        l.demande_achat_id = d.id;
        l.article_service = "Article " + std::to_string(k);
        l.code_budgetaire = "CC-" + std::to_string(k);
        lignes_da.push_back(l);
      }
    s.insert_all(lignes_da);
    std::vector<BonCommande> bons(n);
    for (int i = 0; i < n; ++i) {
      bons[i].numero = "BC-B-" + std::to_string(t + i);
      bons[i].demande_achat_id = demandes[i].id;
      bons[i].fournisseur_id = fournisseur;
      bons[i].statut = "approuve";
      bons[i].date_commande = jour(2026, 1 + (t + i) % 12, 1 + (t + i) % 28);
    }
    s.insert_all(bons);
    std::vector<BonCommandeLigne> lignes;
    std::vector<Reception> receptions;
    std::vector<Facture> factures;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) {
        BonCommandeLigne l;
        l.bon_commande_id = bons[i].id;
        l.demande_achat_ligne_id = lignes_da[static_cast<std::size_t>(i * 3 + k)].id;
        l.article_service = "Article " + std::to_string(k);
        l.quantite = 10;
        l.prix_unitaire = 1000 + k;
        l.montant = 10 * l.prix_unitaire;
        // Quantities alternate, 5, 10, 5 on even orders and 10, 5, 10 on odd ones, so each order
        // keeps at least one line short of the 10 ordered.
        l.quantite_recue = (i + k) % 2 ? 10 : 5;
        lignes.push_back(l);
      }
      Reception r;
      r.numero = "BR-B-" + std::to_string(t + i);
      r.bon_commande_id = bons[i].id;
      r.statut = "approuve";
      receptions.push_back(r);
      Facture f;
      f.numero = "FAC-B-" + std::to_string(t + i);
      f.numero_facture_fournisseur = "INV-" + std::to_string(t + i);
      f.bon_commande_id = bons[i].id;
      f.date_facture = jour(2026, 6, 1);
      // Over 10 000 orders the invoices run from 20 000 to 29 999, below the order total of 10 000
      // + 10 010 + 10 020 = 30 030.
      f.montant = 20000 + (t + i) % 20000;
      f.statut = "enregistree";
      factures.push_back(f);
    }
    s.insert_all(lignes);
    s.insert_all(receptions);
    s.insert_all(factures);
  }
  s.commit();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-achats-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  const std::string tableau = "/achats/triangulation";
  // Reads the statement count straight after its own request. A status other than 200 ends the
  // run, so a redirect is not measured as the board.
  auto page = [&](const std::string& chemin) {
    auto rq = requete("GET", chemin, cookie);
    auto r = app.traiter(rq);
    if (r.status != 200) std::abort();
    return std::make_pair(requetes_sql, r.body.size());
  };
  ajouter_commandes(0, 1000);
  page(tableau);  // the first request also fills the caches of settings and menus
  long long petit = page(tableau).first;
  ajouter_commandes(1000, 10000);
  page(tableau);  // the session's last-seen time, written once after the long seeding
  long long grand = page(tableau).first;
  // Flat means equal: a single extra statement at 10 000 orders prints OVER, while the exit code
  // stays 0.
  std::printf("%-46s %lld statements at 1 000 orders, %lld at 10 000  goal: flat  %s\n", tableau.c_str(),
              petit, grand, petit == grand ? "ok" : "OVER");
  ligne_resultat("board, 10 000 approved orders", chronometrer(3, [&] { page(tableau); }), 1000);
  std::size_t octets = 0;
  ligne_resultat("report workbook, 30 000 rows",
                 chronometrer(3,
                              [&] {
                                auto rq = requete("GET", "/bons-commande/rapport/export.xlsx", cookie);
                                auto r = app.traiter(rq);
                                if (r.status != 200) std::abort();
                                octets = r.body.size();
                              }),
                 3000);
  std::printf("report workbook size: %zu bytes\n", octets);
  fs::remove_all(dossier);
  return 0;
}
