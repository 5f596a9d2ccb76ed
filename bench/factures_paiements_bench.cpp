// Invoices and payment requests at size. An order with 500 invoices: the invoice page with
// 1 000 payment requests on it, and a submission (its triangulation reads every invoice of the
// order), each under 200 ms with a statement count that does not grow; registering an invoice
// for a supplier that already has 10 000 (duplicate detection), under 100 ms.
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

// Both stay 0 until main inserts the employee and the supplier; commande and demandes read them
// for the records they write, so neither can run before that block.
std::int64_t fournisseur_id = 0, demandeur_id = 0;

// An approved order of 1 000 000 fully received, with `factures` invoices of 1 000 each.
std::pair<std::int64_t, std::vector<std::int64_t>> commande(int numero, int factures) {
  db::Session s(db::principale());
  DemandeAchat da;
  da.numero = "DA-B-" + std::to_string(numero);
  da.demandeur_id = demandeur_id;
  da.statut = "approuve";
  s.insert(da);
  DemandeAchatLigne dl;
  dl.demande_achat_id = da.id;
  dl.article_service = "Fournitures";
  s.insert(dl);
  BonCommande bc;
  bc.numero = "BC-B-" + std::to_string(numero);
  bc.demande_achat_id = da.id;
  bc.fournisseur_id = fournisseur_id;
  bc.statut = "approuve";
  s.insert(bc);
  BonCommandeLigne l;
  l.bon_commande_id = bc.id;
  l.demande_achat_ligne_id = dl.id;
  l.article_service = "Fournitures";
  // 1 000 units at 1 000 make the 1 000 000 of the line, all received. With 500 invoices of 1 000
  // each, 500 000 is invoiced, so half of the order stays free for the registrations main adds
  // later.
  l.quantite = l.quantite_recue = 1000;
  l.prix_unitaire = 1000;
  l.montant = 1000000;
  s.insert(l);
  std::vector<Facture> fs;
  for (int i = 0; i < factures; ++i) {
    Facture f;
    f.numero = "FAC-B-" + std::to_string(numero) + "-" + std::to_string(i);
    f.numero_facture_fournisseur = "F-" + std::to_string(numero) + "-" + std::to_string(i);
    f.bon_commande_id = bc.id;
    f.date_facture = f.date_reception_facture = jour(2026, 3, 1);
    f.montant = 1000;
    fs.push_back(f);
  }
  // The ids are read only once insert_all has run. They are collected in insertion order, so
  // front() in main is the invoice numbered 0 and back() the last one.
  s.insert_all(fs);
  s.commit();
  std::vector<std::int64_t> ids;
  for (auto& f : fs) ids.push_back(f.id);
  return {bc.id, ids};
}

// Adds n rejected requests of 1 to one invoice. debut shifts the number's suffix so that two calls
// on the same invoice don't collide: (10, 0) gives 0 to 9 and (990, 10) gives 10 to 999.
void demandes(std::int64_t facture_id, int n, int debut) {
  db::Session s(db::principale());
  std::vector<DemandePaiement> ds;
  for (int i = 0; i < n; ++i) {
    DemandePaiement d;
    d.numero = "DP-B-" + std::to_string(facture_id) + "-" + std::to_string(debut + i);
    d.facture_id = facture_id;
    d.demandeur_id = demandeur_id;
    d.montant_demande = 1;
    d.statut = "rejete";
    ds.push_back(d);
  }
  s.insert_all(ds);
  s.commit();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-factures-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  {
    db::Session s(db::principale());
    Employee e;
    e.matricule = "B0001";
    e.prenom_nom = "Awa Banc";
    e.date_embauche = jour(2020, 1, 1);
    s.insert(e);
    demandeur_id = e.id;
    Fournisseur f;
    f.nom = "Fournisseur du banc";
    s.insert(f);
    fournisseur_id = f.id;
    s.commit();
  }
  // Aborting on any status but 200 keeps an error page from being timed as a fast one. The SQL
  // count is read straight after the request, before other work can change it.
  auto page = [&](const std::string& chemin) {
    auto rq = requete("GET", chemin, cookie);
    if (app.traiter(rq).status != 200) std::abort();
    return requetes_sql;
  };

  // The invoice page: statements with 10 requests, then with 1 000.
  auto [bc, factures] = commande(1, 500);
  const std::int64_t facture_id = factures.front();
  const std::string url_facture = "/factures/facture/" + std::to_string(facture_id);
  demandes(facture_id, 10, 0);
  page(url_facture);  // the first request also fills the caches of settings and menus
  long long petit = page(url_facture);
  // 10 + 990 makes 1 000, numbered from 10 because 0 to 9 are taken. The read that follows is
  // thrown away like the one before, so both counts come from a page already read in its current
  // state.
  demandes(facture_id, 990, 10);
  page(url_facture);
  long long grand = page(url_facture);
  std::printf("%-46s %lld statements at 10 requests, %lld at 1 000  goal: flat  %s\n", "invoice page", petit,
              grand, petit == grand ? "ok" : "OVER");
  ligne_resultat("invoice page, 1 000 requests, 500 invoices", chronometrer(10, [&] { page(url_facture); }),
                 200);

  // A submission on an order of 500 invoices: one invoice against everything received fails the
  // first leg, which the administrator forces each time.
  std::int64_t demande_id = 0;
  {
    db::Session s(db::principale());
    DemandePaiement d;
    d.numero = "DP-B-SOUMISE";
    d.facture_id = factures.back();
    d.demandeur_id = demandeur_id;
    d.montant_demande = 500;
    s.insert(d);
    s.commit();
    demande_id = d.id;
  }
  const std::string detail = "/mes-demandes-paiement/demande/" + std::to_string(demande_id);
  long long statements = 0;
  // Each run resets the status, reads the detail page for a token, then posts the form. Only the
  // post is timed.
  auto soumettre = [&] {
    {
      db::Session s(db::principale());
      // Without the reset, the check at the end could find the 'soumis' left by an earlier run and
      // take a refused submission for a success.
      s.execute("UPDATE demandes_paiement SET statut = 'rejete' WHERE id = ?", {demande_id});
      s.commit();
    }
    auto formulaire = requete("GET", detail, cookie);
    auto r = app.traiter(formulaire);
    // The token sent below comes from this response, so the cookie is updated from it first and
    // then carried from run to run.
    cookie = cookie_de(r, cookie);
    auto rq = requete("POST", detail + "/soumettre", cookie);
    rq.form.add("csrf_token", jeton(r));
    for (const char* champ :
         {"checklist_bc_conforme", "checklist_reception_conforme", "checklist_facture_verifiee",
          "checklist_montants_concordants", "checklist_aucun_doublon", "declaration_signee"})
      rq.form.add(champ, "on");
    auto a = Horloge::now();
    Response envoi = app.traiter(rq);
    double duree = ms(a, Horloge::now());
    // Copied before the check below sends its own query.
    statements = requetes_sql;
    if (envoi.status != 302) std::abort();
    cookie = cookie_de(envoi, cookie);
    db::Session s(db::principale());
    // A redirect is not enough to prove the submission went through; the stored status decides.
    if (s.lignes("SELECT statut FROM demandes_paiement WHERE id = ?", {demande_id})[0][0].en_texte() !=
        "soumis") {
      std::fprintf(stderr, "the submission was refused\n");
      std::abort();
    }
    return duree;
  };
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) t.push_back(soumettre());
  long long sur_500 = statements;
  std::printf("%-46s %9.1f ms  goal < %4.0f ms  %s  (%lld statements)\n",
              "submission, triangulation on 500 invoices", mediane(t), 200.0,
              mediane(t) < 200 ? "ok" : "OVER", sur_500);

  // Registering for a supplier with 10 000 invoices.
  for (int n = 2; n < 21; ++n) commande(n, 500);
  {
    db::Session s(db::principale());
    std::printf("invoices of the supplier: %lld\n",
                s.query<Facture>()
                    .where("bon_commande_id IN (SELECT id FROM bons_commande WHERE fournisseur_id = ?)",
                           {fournisseur_id})
                    .count());
  }
  int essai = 0;
  auto enregistrer = [&] {
    auto formulaire = requete("GET", url_facture, cookie);
    auto r = app.traiter(formulaire);
    cookie = cookie_de(r, cookie);
    auto rq = requete("POST", "/bons-commande/bon-commande/" + std::to_string(bc) + "/facture/creer", cookie);
    rq.form.add("csrf_token", jeton(r));
    // The counter gives NOUVELLE-1 to NOUVELLE-5, so no run repeats a supplier number already
    // stored, the seeded ones being F-order-index.
    rq.form.add("numero_facture_fournisseur", "NOUVELLE-" + std::to_string(++essai));
    rq.form.add("date_facture", "2026-03-02");
    rq.form.add("montant", "10");
    auto a = Horloge::now();
    Response envoi = app.traiter(rq);
    double duree = ms(a, Horloge::now());
    if (envoi.status != 302) std::abort();
    cookie = cookie_de(envoi, cookie);
    return duree;
  };
  std::vector<double> e;
  for (int i = 0; i < 5; ++i) e.push_back(enregistrer());
  {
    db::Session s(db::principale());
    // A refusal that also answers with a redirect would pass the 302 test, so the five rows are
    // counted afterwards.
    if (s.query<Facture>().where("numero_facture_fournisseur LIKE 'NOUVELLE-%'").count() != 5) {
      std::fprintf(stderr, "a registration was refused\n");
      std::abort();
    }
  }
  std::printf("%-46s %9.1f ms  goal < %4.0f ms  %s\n", "registration, supplier with 10 000 invoices",
              mediane(e), 100.0, mediane(e) < 100 ? "ok" : "OVER");
  fs::remove_all(dossier);
  return 0;
}
