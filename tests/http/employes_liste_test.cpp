// The employee list, the contracts view, suspension and reactivation, and the
// guarded deletion, end to end on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "accounts/comptes_records.h"
#include "employes_test.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;
using namespace std::chrono;

namespace {

// Drives the employee pages over HTTP as the admin client and checks both what the pages show and
// what the database holds afterwards. Tests create their employees with creer, mostly under names
// or departments made by unique, then filter on these so that other rows do not disturb the
// expected lists. Rows that need a particular state are adjusted directly with executer. Results
// are read back from the HTML, through employe and audits, or through a session on the same base.
class ListeEmployes : public ServeurParBase<ListeEmployes> {
 protected:
  // The matricules of the list's rows, in their order.
  static std::vector<std::string> lignes(const Reponse& r, const std::string& attribut = "data-matricule") {
    // The attribute name goes into the pattern as it is, and the capture stops at the next quote,
    // so an empty attribute still yields an entry. The regex has a name because the iterator keeps
    // a pointer to it during the loop.
    std::vector<std::string> m;
    std::regex re(attribut + "=\"([^\"]*)\"");
    for (std::sregex_iterator it(r.body.begin(), r.body.end(), re), fin; it != fin; ++it)
      m.push_back((*it)[1]);
    return m;
  }
  // Counts in calendar days through sys_days, so month and year ends roll over: -1 on 1 March
  // gives the last day of February.
  static std::string jour_decale(int jours) { return date_iso(Date{sys_days{aujourdhui()} + days{jours}}); }
};

TEST_P(ListeEmployes, RechercheFiltresEtOrdreDesMatricules) {
  std::string dep = unique("Dép Recherche");
  creer(unique("Awa Traoré"), {{"departement", dep}, {"matricule", "10"}});
  creer(unique("Moussa Diarra"), {{"departement", dep}, {"matricule", "2"}});
  // The contract type is left blank on purpose: the CDI filter below must still return this row.
  creer(unique("Fanta Keïta"), {{"departement", dep}, {"matricule", "A7"}, {"type_contrat", ""}});
  auto q = [&](const std::string& extra) {
    return lignes(admin->get("/employes?departement=" + url_encode(dep) + extra));
  };
  // Numeric matricules sort by value, 2 before 10, where a plain text sort would put 10 first. A7,
  // which is not a number, comes after them.
  EXPECT_EQ(q(""), (std::vector<std::string>{"2", "10", "A7"}));
  EXPECT_EQ(q("&q=" + url_encode("Awa T")), (std::vector<std::string>{"10"}));
  // The search ignores case and accents: keita finds Keïta.
  EXPECT_EQ(q("&q=" + url_encode("keita")), (std::vector<std::string>{"A7"}));
  EXPECT_EQ(q("&q=" + url_encode("?!")), (std::vector<std::string>{"2", "10", "A7"}))
      << "punctuation matches all";
  // All three match, including A7 with its blank type, so the list treats a missing contract type
  // as CDI.
  EXPECT_EQ(q("&type_contrat=CDI"), (std::vector<std::string>{"2", "10", "A7"}));
  EXPECT_EQ(q("&type_contrat=CDD"), (std::vector<std::string>{}));
  auto page = admin->get("/employes?departement=" + url_encode(dep));
  // The filtered department must also come back as the selected option, escaped by html just as
  // the page writes it.
  EXPECT_NE(page.body.find("<option value=\"" + html(dep) + "\" selected>"), std::string::npos)
      << "the departments offered come from every employee";
}

TEST_P(ListeEmployes, ContratsExpirantsEtExpires) {
  std::string dep = unique("Dép Contrats");
  auto cdd = [&](const std::string& m, int jours) {
    creer(unique("Contrat " + m), {{"departement", dep},
                                   {"matricule", m},
                                   {"date_embauche", "2024-01-01"},
                                   {"type_contrat", "CDD"},
                                   {"date_fin_contrat", jour_decale(jours)},
                                   {"cdd_ouvrage_determine", "1"}});
  };
  // The prefix differs by process and by base. With pid 4321 it is C3211- on SQLite and C3210- on
  // PostgreSQL. All rows of a run share it, so only the suffixes tell them apart.
  std::string p = "C" + std::to_string(::getpid() % 1000) + std::to_string(GetParam() == Base::sqlite) + "-";
  // These three rows sit on the edges of the expiry window: 60 days ahead is still expiring, 61 is
  // merely running, and a contract ending today is expiring, not yet expired.
  cdd(p + "60", 60);
  cdd(p + "61", 61);
  cdd(p + "0", 0);
  // Created while still running, then left yesterday.
  auto hier = creer(unique("Contrat hier"), {{"departement", dep}, {"matricule", p + "H"}});
  executer("UPDATE employees SET date_fin_contrat = ? WHERE id = ?", {jour_decale(-1), hier});
  auto inactif =
      creer(unique("Contrat parti"), {{"departement", dep}, {"matricule", p + "X"}, {"actif", ""}});
  // An end date ten days ahead would make this row expiring if only the date counted, so its
  // absence below shows that inactive employees are left out.
  executer("UPDATE employees SET date_fin_contrat = ? WHERE id = ?", {jour_decale(10), inactif});
  auto sans_type = creer(unique("Contrat sans type"), {{"departement", dep}, {"matricule", p + "N"}});
  executer("UPDATE employees SET type_contrat = NULL WHERE id = ?", {sans_type});

  auto r = admin->get("/employes/contrats?departement=" + url_encode(dep));
  // Status outranks matricule here: sorted by matricule alone, 61 would come before H.
  EXPECT_EQ(lignes(r), (std::vector<std::string>{p + "0", p + "60", p + "H", p + "61", p + "N"}))
      << "expiring soonest first, then expired, then running; the inactive one is absent";
  // Read from the same response, so each status matches the matricule at the same position above.
  EXPECT_EQ(lignes(r, "data-statut"),
            (std::vector<std::string>{"expirant", "expirant", "expire", "actif", "actif"}));
  auto cdi = admin->get("/employes/contrats?type=CDI&departement=" + url_encode(dep));
  EXPECT_EQ(lignes(cdi), (std::vector<std::string>{p + "H"})) << "no contract type is not CDI here";
  // The same employee without a type is handled differently by the two pages: the contracts view
  // drops it under CDI, the list keeps it. The test looks for it anywhere in the result, whatever
  // its position.
  auto liste = admin->get("/employes?type_contrat=CDI&departement=" + url_encode(dep));
  auto m = lignes(liste);
  EXPECT_NE(std::find(m.begin(), m.end(), p + "N"), m.end()) << "but it is in the employee list";
}

TEST_P(ListeEmployes, SuspensionEtReactivation) {
  std::string nom = unique("Mariam Coulibaly");
  auto id = creer(nom);
  std::string url = "/employes/" + std::to_string(id);
  // A detail without a category is refused: the message is shown and the employee stays
  // unsuspended.
  auto vide = suivre(
      admin->post(url + "/suspendre", {{"categorie_suspension", ""}, {"motif_suspension_detail", "arrêt"}}));
  EXPECT_TRUE(contient(vide, "Choisissez un motif de suspension avant de confirmer."));
  EXPECT_FALSE(employe(id)->suspendu);
  // The dialog opens again for that employee, with the detail typed and the field named.
  EXPECT_NE(vide.body.find("id=\"suspension-refusee\" hidden data-url=\"" + url + "/suspendre\""),
            std::string::npos);
  EXPECT_NE(vide.body.find("data-detail=\"arrêt\" data-champ=\"categorie_suspension\""), std::string::npos);
  EXPECT_EQ(admin->get("/employes").body.find("id=\"suspension-refusee\""), std::string::npos) << "once";

  // A protected category sets suspension_protegee on both the employee and the history row, and
  // adds the leave sentence to the message. Category and detail are joined by a dash into one
  // reason, which the audit row repeats.
  auto r = admin->post(url + "/suspendre", {{"categorie_suspension", "Congé de maternité"},
                                            {"motif_suspension_detail", "jusqu'en juin"}});
  auto page = suivre(r);
  EXPECT_TRUE(
      contient(page, nom + " est suspendu(e) du calcul de paie. Aucun impact sur son contrat - réactivable à "
                           "tout moment. Motif protégé (Art. L.149) : le solde de congés continuera de "
                           "s'accumuler pendant la suspension."));
  auto e = employe(id);
  EXPECT_TRUE(e->suspendu);
  EXPECT_EQ(e->motif_suspension, "Congé de maternité — jusqu'en juin");
  EXPECT_TRUE(e->suspension_protegee);
  // This session is reused after later requests, so its repeated queries must see what the server
  // has committed in between.
  db::Session s(serveur->base());
  auto rows = s.query<EmployeeSuspension>().where("employee_id = ?", {id}).all();
  ASSERT_EQ(rows.size(), 1u);
  // A history row without an end date is the suspension still open.
  EXPECT_FALSE(rows[0].date_fin);
  EXPECT_TRUE(rows[0].protegee);
  EXPECT_EQ(audits(e->matricule, "suspension_employe").at(0).details, "Congé de maternité — jusqu'en juin");

  // Suspended again: the open row stays as it was.
  admin->post(url + "/suspendre", {{"categorie_suspension", "Autre"}});
  rows = s.query<EmployeeSuspension>().where("employee_id = ?", {id}).all();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].motif, "Congé de maternité — jusqu'en juin");
  // The employee record does follow the second category, which is not protected, while the history
  // row keeps the first reason.
  EXPECT_FALSE(employe(id)->suspension_protegee);

  auto re = suivre(admin->post(url + "/reactiver"));
  EXPECT_TRUE(
      contient(re, nom + " est réintégré(e) dans le calcul de paie à partir de la prochaine période."));
  e = employe(id);
  EXPECT_FALSE(e->suspendu);
  EXPECT_FALSE(e->motif_suspension);
  EXPECT_TRUE(e->suspendu_le) << "the time of the suspension is kept";
  rows = s.query<EmployeeSuspension>().where("employee_id = ?", {id}).all();
  // Reactivation closes the open row with today's date instead of deleting it.
  EXPECT_EQ(rows[0].date_fin, aujourdhui());
  EXPECT_EQ(audits(e->matricule, "reactivation_employe").size(), 1u);
}

TEST_P(ListeEmployes, CompteursDeLaListe) {
  auto avant = admin->get("/employes");
  // If the counter is missing from the page, the capture is empty and stoi throws, which fails the
  // test instead of giving a false zero.
  auto compteur = [](const Reponse& r, const std::string& id) {
    std::smatch m;
    std::regex_search(r.body, m, std::regex("id=\"" + id + "\">([0-9]+)<"));
    return std::stoi(m[1]);
  };
  // The counters cover the whole base, so the test compares differences with these starting
  // values, not absolute numbers.
  int actifs = compteur(avant, "nb-actifs"), sans = compteur(avant, "nb-sans-superviseur");
  auto chef = creer(unique("Chef Compteur"), {{"premier_responsable_organisation", "1"}});
  creer(unique("Sans Superviseur"));
  creer(unique("Rattaché"), {{"superviseur_id", std::to_string(chef)}});
  creer(unique("Parti"), {{"actif", ""}});
  auto suspendu = creer(unique("Suspendu"));
  admin->post("/employes/" + std::to_string(suspendu) + "/suspendre", {{"categorie_suspension", "Autre"}});
  auto apres = admin->get("/employes");
  // The three are the chief, the unsupervised employee and the attached one. The inactive and the
  // suspended employees do not count as active.
  EXPECT_EQ(compteur(apres, "nb-actifs"), actifs + 3);
  // Only Sans Superviseur adds to this count. The chief is exempt as head of the organisation, and
  // the suspended employee is skipped although created with the same default fields.
  EXPECT_EQ(compteur(apres, "nb-sans-superviseur"), sans + 1);
}

TEST_P(ListeEmployes, SuppressionGardeeEtCompteDesactive) {
  std::string nom = unique("Éphémère Sow");
  auto id = creer(nom, {{"email", "sow@exemple.ml"}});
  // Read before the deletion, because the matricule is still needed afterwards for the message and
  // the audit lookup.
  auto e = employe(id);
  std::string url = "/employes/" + std::to_string(id);
  // A document and a child go with the employee; the stored file after the commit.
  admin->get(fiche(id));
  auto doc = admin->post_multipart(
      url + "/documents/ajouter",
      {{"type_document", "Diplôme", "", ""}, {"fichier", "%PDF-1.4\n%%EOF", "d.pdf", "application/pdf"}});
  ASSERT_EQ(doc.status, 302);
  admin->post(url + "/enfants-a-charge/ajouter",
              {{"nom_prenom", "Petit Sow"}, {"date_naissance", "2020-01-01"}});
  db::Session s(serveur->base());
  // The stored path is relative to the employe_documents folder. It must be read now, since the
  // document row goes with the employee.
  auto stocke = s.query<EmployeeDocument>().where("employee_id = ?", {id}).first()->chemin_stockage;
  auto fichier = serveur->data_dir() / "employe_documents" / stocke;
  EXPECT_TRUE(std::filesystem::exists(fichier));
  // The account's id is kept from here because deletion clears employee_id, after which this query
  // could no longer find it.
  auto compte = s.query<User>().where("employee_id = ?", {id}).first();
  ASSERT_TRUE(compte);

  // A subordinate blocks, with the page's text.
  std::string sub = unique("Subordonné");
  auto sid = creer(sub, {{"superviseur_id", std::to_string(id)}});
  auto refus = suivre(admin->post(url + "/supprimer"));
  EXPECT_TRUE(contient(refus, "Impossible de supprimer " + nom +
                                  " : cette fiche est rattachée à des employés dont "
                                  "il/elle est le superviseur. Utilisez plutôt « Suspendre »"));
  EXPECT_TRUE(employe(id));
  admin->get(fiche(sid));
  // Saving the subordinate's form without naming a supervisor detaches it, which lifts the block
  // for the deletion that follows.
  admin->post(fiche(sid), formulaire(sub));

  auto ok = suivre(admin->post(url + "/supprimer"));
  EXPECT_TRUE(
      contient(ok, "Fiche employé " + nom + " (matricule " + e->matricule + ") supprimée définitivement."));
  EXPECT_FALSE(employe(id));
  EXPECT_FALSE(std::filesystem::exists(fichier));
  auto u = s.find<User>(compte->id);
  ASSERT_TRUE(u) << "the account is kept with its history";
  EXPECT_FALSE(u->actif);
  EXPECT_FALSE(u->employee_id);
  EXPECT_EQ(audits(e->matricule, "suppression_employe").at(0).details, nom);
  EXPECT_EQ(s.query<EmployeeDependentChild>().where("employee_id = ?", {id}).count(), 0);

  // A pay line blocks too.
  auto paye = creer(unique("Payé"));
  PayrollPeriod p;
  p.date_debut = Date{year{2019}, month{1}, day{1}};
  p.date_fin = Date{year{2019}, month{1}, day{31}};
  p.statut = "cloture";
  // The period goes in first because the line needs its generated id. The commit must come before
  // the request, or the server would not see the pay line and would not refuse.
  s.insert(p);
  PayrollLine l;
  l.period_id = p.id;
  l.employee_id = paye;
  s.insert(l);
  s.commit();
  EXPECT_TRUE(contient(suivre(admin->post("/employes/" + std::to_string(paye) + "/supprimer")),
                       "des lignes de bulletin de paie"));
  EXPECT_TRUE(employe(paye));
}

// Each action of the list sends the user back to the list with its message in
// the category the page gives it.
TEST_P(ListeEmployes, RetourALaListeEtCategorieDesMessages) {
  std::string nom = unique("Kadia Sangaré");
  auto id = creer(nom);
  std::string url = "/employes/" + std::to_string(id);
  std::string sub = unique("Subalterne");
  creer(sub, {{"superviseur_id", std::to_string(id)}});
  // Kept in advance, since the record is gone when the final message is checked.
  auto matricule = employe(id)->matricule;
  struct Cas {
    std::string action;
    Champs champs;
    std::string categorie, debut_du_message;
  };
  // The cases run in order on one employee: the reactivation needs the suspension before it, and
  // the deletion is refused because of the subordinate created above.
  const std::vector<Cas> cas = {
      {"/suspendre", {{"categorie_suspension", ""}}, "danger", "Choisissez un motif de suspension"},
      {"/suspendre",
       {{"categorie_suspension", "Autre"}},
       "warning",
       nom + " est suspendu(e) du calcul de paie."},
      {"/reactiver", {}, "success", nom + " est réintégré(e) dans le calcul de paie"},
      {"/supprimer", {}, "danger", "Impossible de supprimer " + nom},
  };
  for (auto& c : cas) {
    SCOPED_TRACE(c.action + " " + c.categorie);
    auto r = admin->post(url + c.action, c.champs);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location(), "/employes");
    auto page = suivre(r);
    // Category and message start are searched as one string, so both must belong to the same
    // message block.
    EXPECT_NE(page.body.find("<div class=\"message message-" + c.categorie + "\" role=\"status\">" +
                             html(c.debut_du_message)),
              std::string::npos);
  }
  // Removes the supervisor link behind the refused deletion, and the suspension history left by
  // the cases, so that the next attempt succeeds.
  executer("UPDATE employees SET superviseur_id = NULL WHERE superviseur_id = ?", {id});
  executer("DELETE FROM employee_suspensions WHERE employee_id = ?", {id});
  auto r = admin->post(url + "/supprimer");
  EXPECT_EQ(r.location(), "/employes");
  EXPECT_NE(suivre(r).body.find("<div class=\"message message-success\" role=\"status\">" +
                                html("Fiche employé " + nom + " (matricule " + matricule + ")")),
            std::string::npos);
}

// Runs every test of the suite once per base, with the base's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Bases, ListeEmployes, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
