// The chain of a platform document on both databases: the climb to the root from each kind of
// document, the ten kinds of node with their numbers, labels and order, the amounts' rounding,
// the nodes hidden from an account that may not open them, and a statement count that does not
// grow with the tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "plateforme_fixture.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "supervision/tracabilite.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;
using json = nlohmann::json;

namespace tracabilite_arbre_test {

// The address a node gets: its type and id, so that a test sees which document it leads to.
std::string lien(const std::string& type, std::int64_t id) {
  return type + "/" + std::to_string(id);
}

// Each helper inserts one row through the session it is given and returns the id read back after
// the insert, so a child can be linked to its parent at once. No helper commits: the test does it
// once its data is complete.
class ArbreTracabilite : public test::BasePlateforme {
 protected:
  // The counter is shared by all the prefixes, so no two documents of a test end with the same
  // figure. In a fresh test the activity of chaine gets ACT-2026-1, its two advances AVM-2026-2
  // and AVM-2026-3, its justification JUS-2026-4.
  std::string numero(const char* prefixe) { return std::string(prefixe) + "-2026-" + std::to_string(++n_); }

  std::int64_t employe(db::Session& s) { return test::ligne_minimale(s, "employees"); }
  std::int64_t compte(db::Session& s) { return test::ligne_minimale(s, "users"); }

  std::int64_t activite(db::Session& s, std::int64_t responsable, const std::string& titre) {
    Activite a;
    a.numero = numero("ACT");
    // Each activity gets a type row of its own, because type_id has to point to an existing row.
    a.type_id = test::ligne_minimale(s, "activite_types");
    a.titre = titre;
    a.date_debut = Date{2026y / March / 2d};
    a.date_fin = Date{2026y / March / 20d};
    a.responsable_id = responsable;
    a.statut = "approuve";
    s.insert(a);
    return a.id;
  }
  // A mission gets no number here, which is why the tests expect it under "Mission #" and its id.
  // Destination and start date are parameters because both show in its label.
  std::int64_t mission(db::Session& s, std::int64_t employe_id, std::optional<std::int64_t> activite_id,
                       const std::string& destination, Date debut = Date{2026y / March / 5d}) {
    MissionOrder m;
    m.employee_id = employe_id;
    m.destination = destination;
    m.motif = "Suivi";
    m.date_debut = debut;
    // A calendar date takes no addition of days, so the start goes through sys_days and back: 5
    // March plus three days gives 8 March, and a start near the end of a month would carry into
    // the next one.
    m.date_fin = Date{sys_days{debut} + days{3}};
    m.statut = "approuve_autorite";
    m.activite_id = activite_id;
    s.insert(m);
    return m.id;
  }
  // Requested and local amounts get the same value, so the label expected of an advance holds
  // whichever of the two the tree reads.
  std::int64_t avance(db::Session& s, std::int64_t mission_id, double montant) {
    AvanceMission a;
    a.numero = numero("AVM");
    a.mission_order_id = mission_id;
    a.montant_demande = montant;
    a.montant_monnaie_locale = montant;
    a.statut = "decaisse";
    s.insert(a);
    return a.id;
  }
  std::int64_t justification(db::Session& s, std::int64_t avance_id) {
    JustificationAvance j;
    j.numero = numero("JUS");
    j.avance_mission_id = avance_id;
    j.statut = "soumis";
    s.insert(j);
    return j.id;
  }
  // Without an activity the request becomes the root of its own chain. Without a justification
  // text it is expected to have an empty label, not a missing one.
  std::int64_t demande(db::Session& s, std::int64_t demandeur, std::optional<std::int64_t> activite_id,
                       std::optional<std::string> justification_texte = std::nullopt) {
    DemandeAchat d;
    d.numero = numero("DA");
    d.demandeur_id = demandeur;
    d.activite_id = activite_id;
    d.date_demande = Date{2026y / March / 3d};
    d.justification = justification_texte;
    d.statut = "approuve";
    s.insert(d);
    return d.id;
  }
  std::int64_t fournisseur(db::Session& s, const std::string& nom) {
    Fournisseur f;
    f.nom = nom;
    s.insert(f);
    return f.id;
  }
  // The retained supplier may be absent: the analysis then stays in the tree with an empty label.
  std::int64_t analyse(db::Session& s, std::int64_t demande_id, std::optional<std::int64_t> retenu) {
    AnalyseOffre a;
    a.numero = numero("ANA");
    a.demande_achat_id = demande_id;
    a.fournisseur_retenu_id = retenu;
    a.statut = "approuve";
    s.insert(a);
    return a.id;
  }
  std::int64_t commande(db::Session& s, std::int64_t demande_id, std::int64_t fournisseur_id) {
    BonCommande b;
    b.numero = numero("BC");
    b.demande_achat_id = demande_id;
    b.fournisseur_id = fournisseur_id;
    b.date_commande = Date{2026y / March / 6d};
    b.statut = "approuve";
    s.insert(b);
    return b.id;
  }
  std::int64_t reception(db::Session& s, std::int64_t bc) {
    Reception r;
    r.numero = numero("BR");
    r.bon_commande_id = bc;
    r.date_reception = Date{2026y / March / 9d};
    r.statut = "approuve";
    s.insert(r);
    return r.id;
  }
  // An invoice draws two numbers from the counter, ours and the supplier's, so the next document
  // skips one figure.
  std::int64_t facture(db::Session& s, std::int64_t bc, double montant) {
    Facture f;
    f.numero = numero("FAC");
    f.numero_facture_fournisseur = numero("F");
    f.bon_commande_id = bc;
    f.date_facture = Date{2026y / March / 10d};
    f.date_reception_facture = Date{2026y / March / 11d};
    f.montant = montant;
    f.statut = "enregistree";
    s.insert(f);
    return f.id;
  }
  // The requester is a parameter because the hidden-node test depends on who made the payment
  // request.
  std::int64_t paiement(db::Session& s, std::int64_t facture_id, std::int64_t demandeur, double montant) {
    DemandePaiement d;
    d.numero = numero("DP");
    d.facture_id = facture_id;
    d.demandeur_id = demandeur;
    d.montant_demande = montant;
    d.date_demande = Date{2026y / March / 12d};
    d.statut = "soumis";
    s.insert(d);
    return d.id;
  }

  // An activity with two missions (the first with two advances, one justified) and two purchase
  // requests, the first with its analysis and two orders (the first received twice and invoiced
  // once, that invoice with two payment requests).
  struct Chaine {
    // Two distinct employees on purpose: one answers for the activity and the purchase requests,
    // the other only asks for the payments. Their accounts must not see the same nodes.
    std::int64_t responsable = 0, demandeur_paiement = 0;
    std::int64_t activite = 0, m1 = 0, m2 = 0, av1 = 0, av2 = 0, j1 = 0;
    std::int64_t da1 = 0, da2 = 0, an1 = 0, bc1 = 0, bc2 = 0, r1 = 0, r2 = 0, fa1 = 0, dp1 = 0, dp2 = 0;
  };
  // Parents are inserted before the documents that carry their id. Each call creates its own
  // activity, employees and supplier, so two chains can live in the same database without sharing
  // a node.
  Chaine chaine(db::Session& s) {
    Chaine c;
    c.responsable = employe(s);
    c.demandeur_paiement = employe(s);
    c.activite = activite(s, c.responsable, "Atelier de Ségou");
    c.m1 = mission(s, c.responsable, c.activite, "Ségou");
    c.m2 = mission(s, c.responsable, c.activite, "Mopti", Date{2026y / March / 12d});
    c.av1 = avance(s, c.m1, 1250000);
    // 12.5 is an exact half and so tells apart the ways of rounding; 1 250 000 above tests the
    // grouping by thousands.
    c.av2 = avance(s, c.m1, 12.5);
    c.j1 = justification(s, c.av1);
    auto f = fournisseur(s, "Sahel Fournitures SARL");
    c.da1 = demande(s, c.responsable, c.activite, "Fournitures de l'atelier");
    c.da2 = demande(s, c.responsable, c.activite);
    // Created out of their display order: the analysis after the orders.
    c.bc1 = commande(s, c.da1, f);
    c.bc2 = commande(s, c.da1, f);
    c.an1 = analyse(s, c.da1, f);
    // 999.6 only reaches four digits once rounded, so its label shows that grouping comes after
    // rounding.
    c.fa1 = facture(s, c.bc1, 999.6);
    c.r1 = reception(s, c.bc1);
    c.r2 = reception(s, c.bc1);
    c.dp1 = paiement(s, c.fa1, c.demandeur_paiement, 13.5);
    c.dp2 = paiement(s, c.fa1, c.demandeur_paiement, 12.5);
    return c;
  }

  // The account exists in memory only and no users row is inserted for its id. Tests vary the role
  // and the employee attached to it; without an employee the role stands alone.
  static CompteConnecte role(const std::string& r, std::optional<std::int64_t> employe = std::nullopt) {
    CompteConnecte c;
    c.id = 999999;
    c.role = r;
    c.employee_id = employe;
    return c;
  }

  // "type/id" of each node, depth first.
  static void parcourir(const json& n, std::vector<std::string>& r) {
    // An entry is the type and the number joined by a colon, for example "mission:Mission #4". A
    // hidden node has an empty number and leaves just "mission:". A parent is pushed before its
    // children, and siblings keep the order of the array.
    r.push_back(n["type"].get<std::string>() + ":" + n["numero"].get<std::string>());
    for (auto& e : n["enfants"]) parcourir(e, r);
  }
  // Searches depth first and returns a reference into the tree it was given, so that tree must
  // outlive the result. When no node matches, it returns the static null value, which stays valid
  // after the call. Every node must hold "url" and "enfants", since the constant access used here
  // does not create a missing key.
  static const json& noeud(const json& n, const std::string& url) {
    static const json rien;
    if (n["url"] == url) return n;
    for (auto& e : n["enfants"]) {
      const json& t = noeud(e, url);
      if (!t.is_null()) return t;
    }
    return rien;
  }
  static std::string numero_de(db::Session& s, const std::string& table, std::int64_t id) {
    // The table name is joined into the text because a placeholder can only stand for a value; the
    // id is bound. The row must exist, as the result is dereferenced without a test.
    return s.scalaire("SELECT numero FROM " + table + " WHERE id = ?", {id})->en_texte();
  }

  // Back to zero for each test, since the framework builds a new fixture object every time.
  int n_ = 0;
};

// The longest climb starts from the payment request: dp2 leads to invoice fa1, then order bc1,
// request da1 and the activity. Every start inside the first chain must end on that same activity.
TEST_P(ArbreTracabilite, RacineDeChaqueSorteDeDocument) {
  db::Session s(*base);
  auto c = chaine(s);
  // A second set of documents attached to no activity: the climb has to stop at the mission on one
  // side and at the purchase request on the other, instead of failing for want of a parent.
  auto seul = employe(s);
  auto m3 = mission(s, seul, std::nullopt, "Kayes");
  auto av3 = avance(s, m3, 1000);
  auto da3 = demande(s, seul, std::nullopt);
  auto bc3 = commande(s, da3, fournisseur(s, "Kayes Services"));
  auto fa3 = facture(s, bc3, 10);
  s.commit();

  const DocumentChaine act{"activite", c.activite};
  struct Cas {
    DocumentChaine document;
    DocumentChaine racine;
  } cas[] = {
      {{"activite", c.activite}, act},
      {{"mission", c.m1}, act},
      {{"avance_mission", c.av1}, act},
      {{"justification_avance", c.j1}, act},
      {{"demande_achat", c.da1}, act},
      {{"analyse_offre", c.an1}, act},
      {{"bon_commande", c.bc1}, act},
      {{"reception", c.r2}, act},
      {{"facture", c.fa1}, act},
      {{"demande_paiement", c.dp2}, act},
      // A mission or a purchase request without activity is its own root.
      {{"mission", m3}, {"mission", m3}},
      {{"avance_mission", av3}, {"mission", m3}},
      {{"demande_achat", da3}, {"demande_achat", da3}},
      {{"bon_commande", bc3}, {"demande_achat", da3}},
      {{"facture", fa3}, {"demande_achat", da3}},
  };
  for (auto& k : cas) {
    // Type and id are compared together, because ids of different tables can be equal; the message
    // names the starting document, as all the cases share this line.
    EXPECT_EQ(_racine_depuis_document(s, k.document), k.racine) << k.document.type << " " << k.document.id;
  }
}

TEST_P(ArbreTracabilite, DixSortesDeNoeudsDansLOrdreDeLaChaine) {
  db::Session s(*base);
  auto c = chaine(s);
  s.commit();
  auto admin = role("admin_validateur");
  json arbre = _arbre(s, {"activite", c.activite}, &admin, lien);

  std::vector<std::string> ordre;
  parcourir(arbre, ordre);
  // Expected numbers are read back from the database, so the list does not depend on how many
  // figures the counter has already given out.
  auto n = [&](const char* type, const std::string& table, std::int64_t id) {
    return std::string(type) + ":" + numero_de(s, table, id);
  };
  // A whole branch is finished before the next sibling: j1 stands between av1 and av2, and the
  // receipts, invoice and payment requests of bc1 all come before bc2. The analysis precedes the
  // orders although it was inserted after them, so sorting by insertion alone would not pass.
  std::vector<std::string> attendu = {
      n("activite", "activites", c.activite),
      "mission:Mission #" + std::to_string(c.m1),
      n("avance_mission", "avances_mission", c.av1),
      n("justification_avance", "justifications_avance", c.j1),
      n("avance_mission", "avances_mission", c.av2),
      "mission:Mission #" + std::to_string(c.m2),
      n("demande_achat", "demandes_achat", c.da1),
      n("analyse_offre", "analyses_offres", c.an1),
      n("bon_commande", "bons_commande", c.bc1),
      n("reception", "receptions", c.r1),
      n("reception", "receptions", c.r2),
      n("facture", "factures", c.fa1),
      n("demande_paiement", "demandes_paiement", c.dp1),
      n("demande_paiement", "demandes_paiement", c.dp2),
      n("bon_commande", "bons_commande", c.bc2),
      n("demande_achat", "demandes_achat", c.da2),
  };
  EXPECT_EQ(ordre, attendu);

  // Labels, statuses and links of each kind; amounts whole, halves to even, grouped by blanks.
  struct Cas {
    // The amounts trace the rounding: 12.5 gives 12 and 13.5 gives 14, each going to the even
    // neighbour, where rounding halves up would give 13 and 14. 999.6 gives "1 000". Receipts and
    // justifications have no label, and a request without a text has an empty one.
    std::string url, label, statut;
  } cas[] = {
      {lien("activite", c.activite), "Atelier de Ségou", "approuve"},
      {lien("mission", c.m1), "Ségou (05/03/2026)", "approuve_autorite"},
      {lien("avance_mission", c.av1), "1 250 000", "decaisse"},
      {lien("avance_mission", c.av2), "12", "decaisse"},
      {lien("justification_avance", c.j1), "", "soumis"},
      {lien("demande_achat", c.da1), "Fournitures de l'atelier", "approuve"},
      {lien("demande_achat", c.da2), "", "approuve"},
      {lien("analyse_offre", c.an1), "Sahel Fournitures SARL", "approuve"},
      {lien("bon_commande", c.bc1), "Sahel Fournitures SARL", "approuve"},
      {lien("reception", c.r1), "", "approuve"},
      {lien("facture", c.fa1), "1 000", "enregistree"},
      {lien("demande_paiement", c.dp1), "14", "soumis"},
      {lien("demande_paiement", c.dp2), "12", "soumis"},
  };
  for (auto& k : cas) {
    const json& x = noeud(arbre, k.url);
    // Stops the test when the node is not found, because reading a field of the null value below
    // would throw and hide which link was missing.
    ASSERT_FALSE(x.is_null()) << k.url;
    EXPECT_EQ(x["label"], k.label) << k.url;
    EXPECT_EQ(x["statut"], k.statut) << k.url;
  }
}

TEST_P(ArbreTracabilite, ActiviteSeuleEtAnalyseSansFournisseurRetenu) {
  db::Session s(*base);
  auto e = employe(s);
  auto a = activite(s, e, "Réunion");
  auto d = demande(s, e, std::nullopt);
  auto an = analyse(s, d, std::nullopt);
  s.commit();
  // Despite the variable's name this is the read-only role, which must get readable labels too.
  auto admin = role("lecture_seule");
  json seule = _arbre(s, {"activite", a}, &admin, lien);
  EXPECT_TRUE(seule["enfants"].empty());
  EXPECT_EQ(seule["label"], "Réunion");
  // The tree may start at a purchase request, and its own analysis still hangs below it.
  json da = _arbre(s, {"demande_achat", d}, &admin, lien);
  // The size is asserted first because the next lines index the first child.
  ASSERT_EQ(da["enfants"].size(), 1u);
  EXPECT_EQ(da["enfants"][0]["url"], lien("analyse_offre", an));
  EXPECT_EQ(da["enfants"][0]["label"], "");
  EXPECT_EQ(da["label"], "");
}

// An account that may open the payment request but none of the documents above it: the whole
// chain keeps its shape, each node it may not open keeping its type and nothing else.
TEST_P(ArbreTracabilite, NoeudsMasquesAQuiNePeutPasLesOuvrir) {
  db::Session s(*base);
  auto c = chaine(s);
  s.commit();
  auto demandeur = role("employe_timesheet", c.demandeur_paiement);

  // The answer has three states: true, false, or empty when the document does not exist. Comparing
  // with a filled optional makes sure that a refusal is not confused with an absence.
  EXPECT_EQ(_peut_voir_document(s, {"demande_paiement", c.dp1}, &demandeur), std::optional<bool>(true));
  EXPECT_EQ(_peut_voir_document(s, {"activite", c.activite}, &demandeur), std::optional<bool>(false));
  EXPECT_EQ(_peut_voir_document(s, {"facture", c.fa1}, &demandeur), std::optional<bool>(false));
  EXPECT_EQ(_peut_voir_document(s, {"mission", c.m1}, &demandeur), std::optional<bool>(false));

  // Control goes up and then down: the root is found from the payment request, and the tree is
  // built from there, although the account may not open that root.
  json arbre = _arbre(s, _racine_depuis_document(s, {"demande_paiement", c.dp1}), &demandeur, lien);
  EXPECT_EQ(arbre["type"], "activite");
  std::vector<std::string> ordre;
  parcourir(arbre, ordre);
  // The same sixteen nodes in the same order as for an administrator. Only dp1 and dp2 keep a
  // number, both having been requested by this employee.
  std::vector<std::string> attendu = {"activite:",
                                      "mission:",
                                      "avance_mission:",
                                      "justification_avance:",
                                      "avance_mission:",
                                      "mission:",
                                      "demande_achat:",
                                      "analyse_offre:",
                                      "bon_commande:",
                                      "reception:",
                                      "reception:",
                                      "facture:",
                                      "demande_paiement:" + numero_de(s, "demandes_paiement", c.dp1),
                                      "demande_paiement:" + numero_de(s, "demandes_paiement", c.dp2),
                                      "bon_commande:",
                                      "demande_achat:"};
  EXPECT_EQ(ordre, attendu);
  // A std::function is used because the lambda calls itself for the children. An empty number
  // marks a hidden node, whose label, status and link must then be empty as well; any node with a
  // number must be one of the payment requests.
  std::function<void(const json&)> verifier = [&](const json& n) {
    if (n["numero"] == "") {
      EXPECT_EQ(n["label"], "") << n["type"];
      EXPECT_EQ(n["statut"], "") << n["type"];
      EXPECT_EQ(n["url"], "") << n["type"];
    } else {
      EXPECT_EQ(n["type"], "demande_paiement");
      EXPECT_EQ(n["statut"], "soumis");
    }
    for (auto& e : n["enfants"]) verifier(e);
  };
  verifier(arbre);

  // The activity's responsible sees his activity, its missions and requests, not the payment
  // requests of another requester.
  auto responsable = role("employe_timesheet", c.responsable);
  json vu = _arbre(s, {"activite", c.activite}, &responsable, lien);
  EXPECT_EQ(vu["label"], "Atelier de Ségou");
  // If the mission were hidden, the search would return null and reading its label would throw, so
  // this line also proves that the node can be opened.
  EXPECT_EQ(noeud(vu, lien("mission", c.m1))["label"], "Ségou (05/03/2026)");
  EXPECT_EQ(noeud(vu, lien("facture", c.fa1))["label"], "1 000");
  // A hidden node has an empty link, so looking for it by its link finds nothing even though its
  // place in the tree remains.
  EXPECT_TRUE(noeud(vu, lien("demande_paiement", c.dp1)).is_null());

  // No account: every node hidden.
  json anonyme = _arbre(s, {"activite", c.activite}, nullptr, lien);
  EXPECT_EQ(anonyme["url"], "");
}

TEST_P(ArbreTracabilite, DocumentAbsentOuTypeInconnu) {
  db::Session s(*base);
  auto admin = role("admin_validateur");
  // Nothing is inserted in this test, so the id matches no row. EXPECT_FALSE on the optional
  // checks that it is empty: an optional holding false counts as true here and would fail, which
  // keeps "absent" apart from "not allowed".
  for (const char* type : {"activite", "mission", "avance_mission", "justification_avance", "demande_achat",
                           "analyse_offre", "bon_commande", "reception", "facture", "demande_paiement"})
    EXPECT_FALSE(_peut_voir_document(s, {type, 777777}, &admin)) << type;
  // An unknown type gives the same empty answer as a missing row, and not an exception.
  EXPECT_FALSE(_peut_voir_document(s, {"inventaire", 1}, &admin));
  EXPECT_FALSE(est_type_tracabilite("inventaire"));
  // Pins the number of kinds: adding one means extending this figure, the list above and the
  // expected orders of the other tests.
  EXPECT_EQ(TYPES_TRACABILITE().size(), 10u);
}

// Each level is read once per document type: a chain twice as wide costs the same statements.
TEST_P(ArbreTracabilite, RequetesFixesQuelleQueSoitLaTaille) {
  db::Session s(*base);
  auto petite = chaine(s);
  auto grande = chaine(s);
  // Each pass adds eight nodes at levels that already exist, taking the large chain from 16 nodes
  // to 40 without making it any deeper or adding a new kind.
  for (int i = 0; i < 3; ++i) {
    auto m = mission(s, grande.responsable, grande.activite, "Sikasso");
    justification(s, avance(s, m, 500));
    auto d = demande(s, grande.responsable, grande.activite);
    auto bc = commande(s, d, fournisseur(s, "Bamako Import"));
    reception(s, bc);
    paiement(s, facture(s, bc, 100), grande.demandeur_paiement, 50);
  }
  s.commit();
  auto admin = role("admin_validateur");
  // Takes the difference of the session's counter around one build, so the inserts made before do
  // not count.
  auto compter = [&](std::int64_t activite_id) {
    long long avant = s.nombre_requetes();
    _arbre(s, {"activite", activite_id}, &admin, lien);
    return s.nombre_requetes() - avant;
  };
  // The two counts are compared with each other and not with a fixed figure: the number of
  // statements may change, as long as it does not depend on the width.
  EXPECT_EQ(compter(petite.activite), compter(grande.activite));
}

// The TEST_P bodies run only through this instantiation, once for each dialect, with nom_dialecte
// supplying the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Bases, ArbreTracabilite, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace tracabilite_arbre_test
