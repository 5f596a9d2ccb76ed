// The traceability page end to end, on SQLite and PostgreSQL: the chain of a payment request with
// a link to each document's own page, nothing written by the visit, 404 for an unknown type or
// document, 403 for a document the account may not open, the self-service account's own chain
// with the others' documents hidden, and no page at all while the platform is switched off.
#include "factures_paiements_test.h"

namespace factures_http_test {

class Tracabilite : public FacturesPaiements {
 protected:
  static std::string url_arbre(const std::string& type, std::int64_t id) {
    return "/tracabilite/" + type + "/" + std::to_string(id);
  }
  std::int64_t paiement(std::int64_t facture_id, std::int64_t demandeur, double montant) {
    db::Session s(serveur->base());
    DemandePaiement d;
    d.numero = code("DP-T-");
    d.facture_id = facture_id;
    d.demandeur_id = demandeur;
    d.montant_demande = montant;
    d.statut = "soumis";
    s.insert(d);
    s.commit();
    return d.id;
  }
  static bool contient(const std::string& texte, const std::string& morceau) {
    return texte.find(morceau) != std::string::npos;
  }
};

TEST_P(Tracabilite, ChaineDUneDemandeDePaiementAvecSesLiens) {
  auto demandeur = employe("Demandeur chaine");
  auto c = commande(fournisseur(), demandeur.employe, 1000, 1000);
  reception(c.bc, "2026-02-12");
  auto fid = facture(*admin, c.bc, code("T"), "999.6");
  ASSERT_GT(fid, 0);
  auto dp = paiement(fid, demandeur.employe, 999.6);

  auto avant = contenu_base(serveur->base());
  auto r = admin->get(url_arbre("demande_paiement", dp));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty()) << "a visit writes nothing";
  for (const std::string& lien : {"/mes-demandes-achat/demande/" + std::to_string(c.demande), url_bc(c.bc),
                                  url_facture(fid), "/mes-demandes-paiement/demande/" + std::to_string(dp)})
    EXPECT_TRUE(contient(r.body, "href=\"" + lien + "\"")) << lien;
  EXPECT_TRUE(contient(r.body, c.numero));
  EXPECT_TRUE(contient(r.body, ">1 000<")) << "the invoice's amount, whole and grouped";
  EXPECT_TRUE(contient(r.body, "noeud-tracabilite courant\" data-type=\"demande_paiement\""));
  // The order's page it leads to answers.
  EXPECT_EQ(admin->get(url_bc(c.bc)).status, 200);
}

TEST_P(Tracabilite, TypeOuDocumentInconnus404) {
  struct Cas {
    std::string chemin;
    int statut;
  } cas[] = {
      {"/tracabilite/inventaire/1", 404},
      {"/tracabilite/bon_commande/987654", 404},
      {"/tracabilite/activite/987654", 404},
      {"/tracabilite/Facture/1", 404},
  };
  for (auto& k : cas) EXPECT_EQ(admin->get(k.chemin).status, k.statut) << k.chemin;
}

TEST_P(Tracabilite, AccesSelonLeDocumentDemande) {
  auto demandeur = employe("Demandeur paye");
  auto tiers = employe("Tiers");
  auto acheteur = employe("Acheteur");
  auto c = commande(fournisseur(), acheteur.employe, 500, 500);
  auto fid = facture(*admin, c.bc, code("T"), "500");
  ASSERT_GT(fid, 0);
  auto dp = paiement(fid, demandeur.employe, 500);

  // A self-service account that asked for the payment sees its chain: its own request, the
  // others only by their kind.
  auto r = demandeur.client->get(url_arbre("demande_paiement", dp));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(contient(r.body, "href=\"/mes-demandes-paiement/demande/" + std::to_string(dp) + "\""));
  EXPECT_FALSE(contient(r.body, "href=\"" + url_bc(c.bc) + "\""));
  EXPECT_FALSE(contient(r.body, c.numero));
  EXPECT_TRUE(contient(r.body, "Document non accessible"));
  // The order itself is not his: 403, as on its own page.
  EXPECT_EQ(demandeur.client->get(url_arbre("bon_commande", c.bc)).status, 403);
  EXPECT_EQ(demandeur.client->get(url_bc(c.bc)).status, 403);
  // Someone else entirely.
  EXPECT_EQ(tiers.client->get(url_arbre("demande_paiement", dp)).status, 403);
  // The buyer sees the whole chain from his request.
  auto b = acheteur.client->get(url_arbre("facture", fid));
  ASSERT_EQ(b.status, 200);
  EXPECT_TRUE(contient(b.body, "href=\"" + url_bc(c.bc) + "\""));
}

INSTANTIATE_TEST_SUITE_P(Bases, Tracabilite, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

TEST(TracabilitePlateforme, DesactiveeRepond404) {
  Serveur s({.env = {{"SOLVENAR_PLATEFORME_ADMINISTRATIVE_ACTIVE", "off"}}});
  Client anonyme(s);
  EXPECT_EQ(anonyme.get("/tracabilite/activite/1").status, 404);
  s.creer_compte("rh", "admin_validateur", "motdepasse-rh-2026");
  Client rh(s);
  rh.connecter("rh", "motdepasse-rh-2026");
  EXPECT_EQ(rh.get("/tracabilite/activite/1").status, 404);
}

}  // namespace factures_http_test
