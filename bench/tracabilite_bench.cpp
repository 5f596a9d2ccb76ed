// The traceability page of an activity at size: missions each with an advance and its
// justification, purchase requests each with an order, a receipt, an invoice and a payment
// request. The page of a 400-node tree for an administrator (goal < 200 ms) and its statement
// count at about 100 and 400 nodes (goal: flat); the same two counts for the activity's
// responsible and for a payment's requester who may open nothing else of the chain, self-service
// accounts whose view is judged node by node, reported.
#include <cstdio>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

std::int64_t responsable = 0, fournisseur = 0, activite = 0, tiers = 0, paiement_tiers = 0;
int numero = 0;

std::string suivant(const char* prefixe) {
  return std::string(prefixe) + "-B-" + std::to_string(++numero);
}

void preparer() {
  db::Session s(db::principale());
  Employee e;
  e.matricule = "BT0001";
  e.prenom_nom = "Oumar Traçabilité";
  e.date_embauche = jour(2020, 1, 1);
  s.insert(e);
  responsable = e.id;
  Employee t2;
  t2.matricule = "BT0002";
  t2.prenom_nom = "Aminata Paiement";
  t2.date_embauche = jour(2020, 1, 1);
  s.insert(t2);
  tiers = t2.id;
  Fournisseur f;
  f.code = "FT001";
  f.nom = "Fournisseur du banc";
  s.insert(f);
  fournisseur = f.id;
  ActiviteType t;
  t.code = "BANC";
  t.libelle = "Banc";
  s.insert(t);
  Activite a;
  a.numero = suivant("ACT");
  a.type_id = t.id;
  a.titre = "Campagne du banc";
  a.date_debut = jour(2026, 3, 1);
  a.date_fin = jour(2026, 3, 31);
  a.responsable_id = responsable;
  a.statut = "approuve";
  s.insert(a);
  activite = a.id;
  s.commit();
}

// `missions` missions of three nodes and `demandes` requests of five under the activity.
void ajouter(int missions, int demandes) {
  db::Session s(db::principale());
  for (int i = 0; i < missions; ++i) {
    MissionOrder m;
    m.employee_id = responsable;
    m.destination = "Ségou";
    m.motif = "Suivi";
    m.date_debut = jour(2026, 3, 2);
    m.date_fin = jour(2026, 3, 4);
    m.statut = "approuve_autorite";
    m.activite_id = activite;
    s.insert(m);
    AvanceMission av;
    av.numero = suivant("AVM");
    av.mission_order_id = m.id;
    av.montant_demande = av.montant_monnaie_locale = 125000;
    av.statut = "decaisse";
    s.insert(av);
    JustificationAvance j;
    j.numero = suivant("JUS");
    j.avance_mission_id = av.id;
    j.statut = "approuve";
    s.insert(j);
  }
  for (int i = 0; i < demandes; ++i) {
    DemandeAchat d;
    d.numero = suivant("DA");
    d.demandeur_id = responsable;
    d.activite_id = activite;
    d.statut = "approuve";
    s.insert(d);
    BonCommande b;
    b.numero = suivant("BC");
    b.demande_achat_id = d.id;
    b.fournisseur_id = fournisseur;
    b.statut = "approuve";
    s.insert(b);
    Reception r;
    r.numero = suivant("BR");
    r.bon_commande_id = b.id;
    r.statut = "approuve";
    s.insert(r);
    Facture f;
    f.numero = suivant("FAC");
    f.numero_facture_fournisseur = suivant("INV");
    f.bon_commande_id = b.id;
    f.date_facture = jour(2026, 3, 10);
    f.montant = 250000.5;
    f.statut = "enregistree";
    s.insert(f);
    DemandePaiement p;
    p.numero = suivant("DP");
    p.facture_id = f.id;
    p.demandeur_id = responsable;
    p.montant_demande = 250000;
    p.statut = "approuve";
    s.insert(p);
    if (!paiement_tiers) {
      // One payment asked by someone who may open nothing else of the chain.
      p.id = 0;
      p.numero = suivant("DP");
      p.demandeur_id = tiers;
      s.insert(p);
      paiement_tiers = p.id;
    }
  }
  s.commit();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-tracabilite-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string admin = administrateur(app);
  preparer();
  auto compte = utilisateur("responsable", "employe_timesheet");
  {
    db::Session s(db::principale());
    s.execute("UPDATE users SET employee_id = ? WHERE id = ?", {responsable, compte.id});
    s.commit();
  }
  std::string soi = connecter(app, "responsable", "banc-essai-2026");
  auto autre = utilisateur("tiers", "employe_timesheet");
  const std::string chemin = "/tracabilite/activite/" + std::to_string(activite);
  auto page = [&](const std::string& cookie) {
    const bool du_tiers = cookie != admin && cookie != soi;
    auto rq = requete(
        "GET", du_tiers ? "/tracabilite/demande_paiement/" + std::to_string(paiement_tiers) : chemin, cookie);
    auto r = app.traiter(rq);
    if (r.status != 200) std::abort();
    return requetes_sql;
  };

  ajouter(12, 13);  // 1 + 12 x 3 + 13 x 5 + the other payment = 103 nodes
  page(admin);      // the first request also fills the caches of settings and menus
  page(soi);
  {
    db::Session s(db::principale());
    s.execute("UPDATE users SET employee_id = ? WHERE id = ?", {tiers, autre.id});
    s.commit();
  }
  std::string hors = connecter(app, "tiers", "banc-essai-2026");
  page(hors);
  long long admin_100 = page(admin), soi_100 = page(soi), hors_100 = page(hors);
  ajouter(38, 37);  // 1 + 50 x 3 + 50 x 5 + 1 = 402 nodes
  page(admin);
  page(soi);
  page(hors);
  long long admin_400 = page(admin), soi_400 = page(soi), hors_400 = page(hors);

  std::printf("%-46s %lld statements at 103 nodes, %lld at 402  goal: flat  %s\n", "tree, administrator",
              admin_100, admin_400, admin_100 == admin_400 ? "ok" : "OVER");
  std::printf("%-46s %lld statements at 103 nodes, %lld at 402  (view judged per node)\n",
              "tree, the activity's responsible", soi_100, soi_400);
  std::printf("%-46s %lld statements at 103 nodes, %lld at 402  (view judged per node)\n",
              "tree, a payment's requester only", hors_100, hors_400);
  ligne_resultat("tree of 402 nodes, administrator", chronometrer(5, [&] { page(admin); }), 200);
  ligne_resultat("tree of 402 nodes, responsible", chronometrer(5, [&] { page(soi); }), 200);
  ligne_resultat("tree of 402 nodes, a payment's requester", chronometrer(5, [&] { page(hors); }), 200);
  fs::remove_all(dossier);
  return 0;
}
