// Stock transfers and inventories over a ledger of 1 000 000 rows (SQLite):
// submitting a 500-line transfer, whose stock check reads the source balance
// of each article (goal < 200 ms), and approving it, which writes 1 000 rows
// (goal < 300 ms); adding 2 000 lines to an inventory through its page, one
// balance read each (goal < 2 s in all), and approving it, every balance read
// again and the gaps written (goal < 500 ms).
#include <cstdio>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "stock/stocks_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Each ARTICLES consecutive ledger rows make one pass over the articles, so 1 000 000 rows give
// every article 500 rows, 250 in each warehouse.
constexpr int ARTICLES = 2000;
constexpr int LIGNES_GRAND_LIVRE = 1000000;
std::int64_t source = 0, destination = 0, compte_auteur = 0;
std::vector<std::int64_t> articles;

void preparer() {
  db::Session s(db::principale());
  Magasin a, b;
  a.code = "M001";
  a.nom = "Magasin central";
  b.code = "M002";
  b.nom = "Magasin de Ségou";
  s.insert(a);
  s.insert(b);
  source = a.id;
  destination = b.id;
  // The ids are copied into `articles` only after insert_all, which has to fill them in;
  // everything below picks its articles by position in that vector.
  std::vector<Article> liste(ARTICLES);
  for (int i = 0; i < ARTICLES; ++i) {
    liste[i].code = "ART-" + std::to_string(10000 + i);
    liste[i].designation = "Article de bureau " + std::to_string(i);
  }
  s.insert_all(liste);
  for (auto& x : liste) articles.push_back(x.id);
  s.commit();
  // The ledger: each article in both warehouses, entries and issues alike.
  const int par_lot = 50000;
  // Twenty batches of 50 000 rows, each committed on its own so that no single transaction holds
  // the whole ledger. par_lot must divide LIGNES_GRAND_LIVRE, since each batch is written full: a
  // remainder would push the ledger past its stated size.
  for (int debut = 0; debut < LIGNES_GRAND_LIVRE; debut += par_lot) {
    std::vector<StockMouvement> lignes(par_lot);
    for (int i = 0; i < par_lot; ++i) {
      int n = debut + i;
      auto& m = lignes[i];
      m.article_id = articles[static_cast<std::size_t>(n % ARTICLES)];
      // The warehouse changes after each full pass over the articles: rows 0 to 1999 go to the
      // source, 2000 to 3999 to the destination, 4000 to 5999 to the source again.
      m.magasin_id = (n / ARTICLES) % 2 ? destination : source;
      bool sortie = n % 5 == 4;
      m.type_mouvement = sortie ? "sortie" : "entree";
      m.quantite_signee = sortie ? -1.0 : 2.0;
      m.date_mouvement = maintenant_utc();
    }
    s.insert_all(lignes);
    s.commit();
  }
  compte_auteur = utilisateur("auteur", "gestionnaire_stocks").id;
}

// A draft transfer of `n` lines, one per article, made by another account than the bench's.
std::int64_t transfert(int numero, int n) {
  // The header is inserted first because each line needs its id. Nothing here goes through the
  // application's pages, so building the draft stays out of the timings.
  db::Session s(db::principale());
  TransfertStock t;
  t.numero = "TR-2026-" + std::to_string(10000 + numero);
  t.magasin_source_id = source;
  t.magasin_destination_id = destination;
  t.cree_par_id = compte_auteur;
  t.date_demande = jour(2026, 3, 2);
  t.statut = "brouillon";
  s.insert(t);
  std::vector<TransfertStockLigne> lignes(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    lignes[i].transfert_id = t.id;
    // Each transfer starts 97 articles further on: number 0 takes articles 0 to 499, number 4
    // takes 388 to 887. The modulo wraps at the end of the list, and the articles of one transfer
    // stay distinct as long as n does not exceed ARTICLES.
    lignes[i].article_id = articles[static_cast<std::size_t>((numero * 97 + i) % ARTICLES)];
    lignes[i].quantite = 1.5;
  }
  s.insert_all(lignes);
  s.commit();
  return t.id;
}

// An empty draft on the source warehouse. Its lines are left out on purpose: adding them through
// the page is what main times.
std::int64_t inventaire(int numero) {
  db::Session s(db::principale());
  Inventaire i;
  i.numero = "INV-2026-" + std::to_string(10000 + numero);
  i.magasin_id = source;
  i.cree_par_id = compte_auteur;
  i.date_inventaire = jour(2026, 3, 2);
  i.statut = "brouillon";
  s.insert(i);
  s.commit();
  return i.id;
}

// Every line counted one above its balance, justified and confirmed.
void compter_tout(std::int64_t id) {
  db::Session s(db::principale());
  // Written straight in SQL, so it must run after the lines exist and before the inventory is
  // submitted. The extra unit gives every line a gap, so that the approval has 2 000 of them to
  // handle.
  s.execute(
      "UPDATE inventaire_lignes SET quantite_comptee = quantite_theorique + 1, justification_ecart = ?, "
      "verifie_par_id = ?, verifie_le = ? WHERE inventaire_id = ?",
      {std::string("Carton retrouvé"), compte_auteur, maintenant_utc(), id});
  s.commit();
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-transferts-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  auto debut = Horloge::now();
  preparer();
  std::printf("ledger of %d rows written in %.1f s\n", LIGNES_GRAND_LIVRE, ms(debut, Horloge::now()) / 1000);
  // One page is read first to obtain the session cookie and the form token that every later POST
  // sends back.
  auto liste = requete("GET", "/mes-transferts-stock", cookie);
  Response vue = app.traiter(liste);
  cookie = cookie_de(vue, cookie);
  std::string csrf = jeton(vue);
  // Any status but a redirect stops the bench, so that an error page answered quickly cannot pass
  // for a good timing.
  auto poster = [&](const std::string& chemin, std::vector<std::pair<std::string, std::string>> champs = {}) {
    auto rq = requete("POST", chemin, cookie);
    rq.form.add("csrf_token", csrf);
    for (auto& [k, v] : champs) rq.form.add(k, v);
    Response r = app.traiter(rq);
    if (r.status != 302) {
      std::fprintf(stderr, "%s: status %d\n", chemin.c_str(), r.status);
      std::abort();
    }
  };

  std::vector<Mesure> soumissions, approbations;
  // Each round needs a new transfer, as submitting and approving move it out of its draft state.
  // Only the two POSTs are timed, and the median of five is kept.
  for (int i = 0; i < 5; ++i) {
    auto id = transfert(i, 500);
    const std::string t = std::to_string(id);
    soumissions.push_back(une_fois([&] { poster("/mes-transferts-stock/transfert/" + t + "/soumettre"); }));
    approbations.push_back(une_fois([&] { poster("/transferts-stock/" + t + "/approuver"); }));
    // The redirect is not taken as proof of approval: the stored status is read back in a session
    // opened after the POST.
    db::Session s(db::principale());
    if (s.find<TransfertStock>(id)->statut != "approuve") std::abort();
  }
  ligne_resultat("submitting a 500-line transfer", mediane(soumissions), 200);
  ligne_resultat("approving it (1 000 ledger rows)", mediane(approbations), 300);

  std::vector<Mesure> ajouts, approbations_inventaire;
  for (int i = 0; i < 3; ++i) {
    auto id = inventaire(i);
    const std::string chemin = "/mes-inventaires/inventaire/" + std::to_string(id);
    // The 2 000 POSTs form a single measure, so the goal of 2 000 ms leaves about 1 ms for each
    // line.
    auto ajout = une_fois([&] {
      for (int a = 0; a < ARTICLES; ++a)
        poster(chemin + "/ligne/ajouter", {{"article_id", std::to_string(articles[a])}});
    });
    ajouts.push_back(ajout);
    compter_tout(id);
    // The submission has to come between the counting and the approval, but it is not timed.
    poster(chemin + "/soumettre");
    approbations_inventaire.push_back(
        une_fois([&] { poster("/inventaires/" + std::to_string(id) + "/approuver"); }));
    db::Session s(db::principale());
    if (s.find<Inventaire>(id)->statut != "approuve") std::abort();
  }
  ligne_resultat("adding 2 000 inventory lines (in all)", mediane(ajouts), 2000);
  ligne_resultat("approving a 2 000-line inventory", mediane(approbations_inventaire), 500);
  fs::remove_all(dossier);
  return 0;
}
