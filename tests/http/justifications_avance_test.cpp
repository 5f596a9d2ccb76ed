// Advance justifications on SQLite and PostgreSQL: created once per disbursed advance, expense
// lines with their scanned receipts (checked against their bytes, stored under unique names, none
// left by a refused line), the circuit that closes the advance, the statement of the gap, and the
// rights of each page.
#include <filesystem>

#include "avances_mission_test.h"
#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace avances_http_test {

// Every test here drives the server over HTTP through the helpers below, then reads the database
// directly to check what was written. The pages prove the messages and rights, and the sessions
// prove the stored state. The fixture takes the server, the users and the advance helpers from
// Avances and adds one expense nature, so that a plain call to depense() is valid by default.
class Justifications : public Avances {
 protected:
  // Page of the employee's side. It is also the prefix of the actions posted there: "/soumettre",
  // "/enregistrer", "/ligne/ajouter" and "/etat.pdf".
  static std::string page(std::int64_t id) {
    return "/mes-avances-mission/justification/" + std::to_string(id);
  }
  // Path of the approvers' side, where action is "approuver" or "rejeter".
  static std::string decision_j(std::int64_t id, const std::string& action) {
    return "/justifications-avance/" + std::to_string(id) + "/" + action;
  }
  // Creates the advance's justification; its id, 0 when refused.
  std::int64_t justifier(Client& c, std::int64_t avance_id) {
    c.get(detail(avance_id));
    auto r = c.post(detail(avance_id) + "/justification/creer");
    std::smatch m;
    std::string lieu = r.location();
    c.get(lieu);
    // The id is read from the redirect, so a repeated creation that redirects to the existing
    // justification returns that id. The pattern is anchored at the end only: a host in front does
    // not matter, but anything after the digits makes the result 0. The tests check for an id
    // above 0 before building on it where a 0 would mislead them.
    if (!std::regex_search(lieu, m, std::regex("/mes-avances-mission/justification/([0-9]+)$"))) return 0;
    return std::stoll(m[1]);
  }
  // A nature left at nullopt sends the fixture's own nature, whereas an empty string sends the
  // field empty; the refusal cases need that difference. The receipt part is sent even without a
  // file, with an empty name and empty content, as a browser does for a file field left blank. The
  // page is loaded here, so callers can post a line without visiting it first.
  Reponse depense(Client& c, std::int64_t id, const std::string& montant,
                  const std::string& description = "Taxi", const std::string& fichier = "",
                  const std::string& contenu = "", const std::string& date = "2025-11-04",
                  std::optional<std::string> nature = std::nullopt) {
    c.get(page(id));
    return c.post_multipart(page(id) + "/ligne/ajouter",
                            {{"date_depense", date, "", ""},
                             {"nature_depense_id", nature ? *nature : std::to_string(nature_id), "", ""},
                             {"description", description, "", ""},
                             {"montant", montant, "", ""},
                             {"piece_jointe", contenu, fichier, "application/octet-stream"}});
  }
  // A new session on each call reads what the server has committed since the last one. The result
  // is dereferenced unchecked, so the id must exist. The copy does not follow later changes: call
  // again after each action.
  JustificationAvance justification(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<JustificationAvance>(id);
  }
  // Ordered by id, so index 0 is the line added first; the tests rely on this to match lines with
  // what they sent.
  std::vector<JustificationLigne> lignes(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<JustificationLigne>().where("justification_id = ?", {id}).order_by("id").all();
  }
  // The receipts stored for the justification, by their storage names.
  std::vector<std::string> fichiers_stockes(std::int64_t id) {
    // Storage names start with the justification's id and an underscore. The underscore matters:
    // without it, id 1 would also pick up the files of 12. A folder that does not exist yet counts
    // as no receipts.
    std::vector<std::string> r;
    auto dossier = serveur->data_dir() / "justifications_avances_pieces";
    if (!std::filesystem::exists(dossier)) return r;
    for (auto& f : std::filesystem::directory_iterator(dossier))
      if (f.path().filename().string().starts_with(std::to_string(id) + "_"))
        r.push_back(f.path().filename());
    return r;
  }
  std::int64_t nature_id = 0;
  void SetUp() override {
    Avances::SetUp();
    // A skip inside the parent's SetUp only returns from that function, so it has to be tested
    // again here before the server is used.
    if (IsSkipped()) return;
    db::Session s(serveur->base());
    NatureDepense n;
    n.libelle = "Taxi " + suffixe();
    s.insert(n);
    // Without the commit, the server's own sessions would not see the nature and the default
    // expense would be refused.
    s.commit();
    nature_id = n.id;
  }
};

// Follows one justification through its whole life, each step relying on the state left by the one
// before: refused before disbursement, created, filled, submitted, approved twice, printed.
TEST_P(Justifications, DeLAvanceDecaisseeALAvanceJustifiee) {
  auto e = equipe();
  Client& agent = *e.agent.client;
  auto m = mission(e.agent.employe);
  // An approved advance not yet disbursed cannot be justified.
  auto approuvee = creer(agent, m, "40");
  soumettre(agent, approuvee);
  // Both approvals are given but no disbursement follows, so the advance stops just short of the
  // status that allows a justification.
  approuver(*e.chef.client, approuvee);
  approuver(*admin, approuvee);
  agent.get(detail(approuvee));
  EXPECT_EQ(message(agent, agent.post(detail(approuvee) + "/justification/creer")),
            attendu("danger", "La justification n'est possible qu'une fois l'avance décaissée."));

  auto avance_id = decaissee(e, m, "100");
  ASSERT_EQ(avance(avance_id).statut, "decaisse");
  auto id = justifier(agent, avance_id);
  ASSERT_GT(id, 0);
  auto j = justification(id);
  const int annee = static_cast<int>(std::chrono::year_month_day(aujourdhui()).year());
  EXPECT_TRUE(std::regex_match(j.numero, std::regex("JUS-" + std::to_string(annee) + "-[0-9]{4}")))
      << "the creation day's year, not the mission's";
  EXPECT_EQ(audit("creation_justification_avance", id)->details, j.numero);
  EXPECT_EQ(justifier(agent, avance_id), id) << "a second creation leads to the first";
  EXPECT_EQ(message(agent, agent.post(detail(avance_id) + "/justification/creer")),
            attendu("danger", "Cette avance a déjà une justification."));

  // Has to run while the justification has no line, before the first expense below.
  EXPECT_EQ(message(agent, agent.post(page(id) + "/soumettre")),
            attendu("danger", "Ajoutez au moins une dépense avant de soumettre la justification."));
  EXPECT_EQ(message(agent, depense(agent, id, "70", "Taxi aéroport", "Reçu taxi.PDF", "%PDF-1.4 taxi")),
            attendu("success", "Dépense ajoutée."));
  // Read before the second expense is added: the same call further down returns that later line's
  // entry instead. The amount is logged as a decimal number, so "70" becomes 70.0.
  EXPECT_EQ(audit("ajout_ligne_justification_avance", id)->details, "Taxi aéroport : 70.0");
  EXPECT_EQ(message(agent, depense(agent, id, "50.25", "Repas")), attendu("success", "Dépense ajoutée."));
  auto l = lignes(id);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].nom_fichier, "Recu_taxi.PDF") << "upper-case extension kept, name made safe";
  EXPECT_EQ(l[1].chemin_stockage, std::nullopt) << "an empty file field adds no receipt";
  EXPECT_EQ(audit("ajout_ligne_justification_avance", id)->details, "Repas : 50.25");

  // The receipt comes back as an attachment, to the viewers only.
  auto r = agent.get("/mes-avances-mission/justification/piece-jointe/" + std::to_string(l[0].id));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "%PDF-1.4 taxi");
  EXPECT_NE(r.header("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  // A line without a receipt answers 404 even to its owner, while someone with no right to the
  // justification gets 403.
  EXPECT_EQ(agent.get("/mes-avances-mission/justification/piece-jointe/" + std::to_string(l[1].id)).status,
            404);
  auto tiers = personne_connectee("Tiers Just");
  EXPECT_EQ(
      tiers.client->get("/mes-avances-mission/justification/piece-jointe/" + std::to_string(l[0].id)).status,
      403);
  EXPECT_EQ(tiers.client->get(page(id)).status, 403);
  EXPECT_EQ(agent.get(page(id) + "/etat.pdf").status, 302) << "no statement in draft";

  agent.get(page(id));
  auto soumise = agent.post(page(id) + "/soumettre");
  EXPECT_NE(soumise.location().find(detail(avance_id)), std::string::npos) << "back to the advance";
  EXPECT_EQ(message(agent, soumise), attendu("success", "Justification soumise pour approbation."));
  EXPECT_EQ(message(agent, depense(agent, id, "5")),
            attendu("danger", "Cette justification est verrouillée : impossible d'ajouter une dépense."));

  // The supervisor, then the administrator; the advance is closed.
  Client& chef = *e.chef.client;
  chef.get("/justifications-avance/approbations");
  EXPECT_EQ(message(chef, chef.post(decision_j(id, "approuver"))),
            attendu("success", "Justification " + j.numero + " approuvée."));
  // One approval is not enough: the supervisor's leaves the advance disbursed, and the
  // administrator's, the last step, turns it to "justifiee".
  EXPECT_EQ(avance(avance_id).statut, "decaisse");
  admin->get("/justifications-avance/approbations");
  EXPECT_EQ(message(*admin, admin->post(decision_j(id, "approuver"))),
            attendu("success", "Justification " + j.numero + " approuvée."));
  EXPECT_EQ(justification(id).statut, "approuve");
  EXPECT_EQ(avance(avance_id).statut, "justifiee");
  admin->get(detail(avance_id));
  // The receipt depends on the current status, not on the advance having once been disbursed, so
  // closing the advance withdraws it with the same message a draft gets.
  EXPECT_EQ(message(*admin, admin->get(decision(avance_id, "recu.pdf"))),
            attendu("danger", "Le reçu n'est disponible qu'une fois l'avance décaissée."));
  EXPECT_EQ(admin->get("/avances-mission/approbations").body.find(avance(avance_id).numero),
            std::string::npos)
      << "a justified advance leaves the approvers' history";

  // The statement: the lines, the totals and the complement owed.
  auto etat = agent.get(page(id) + "/etat.pdf");
  ASSERT_EQ(etat.status, 200);
  EXPECT_NE(etat.header("Content-Disposition").find(j.numero + ".pdf"), std::string::npos);
  // Exactly one entry, for the download just made: the attempt redirected while in draft logged
  // nothing.
  EXPECT_EQ(audits("export_etat_justification_avance_pdf", id), 1);
  PdfLu lu(etat.body, "etat");
  EXPECT_EQ(lu.titre(), "Justification - " + j.numero);
  const auto texte = lu.texte_aplati();
  // Lines of 70 and 50.25 make 120.25 against an advance of 100, so 20.25 is owed to the employee.
  // The search is for substrings, so "120" and "20" match whether or not decimals are printed
  // after them. Inside the loop, the variable attendu hides the function of the same name.
  for (const std::string& attendu :
       {"Avance " + avance(avance_id).numero + " — " + e.agent.nom + " (" + e.agent.matricule +
            ") — Mission : Kidal",
        std::string("Taxi aéroport 70 Oui"), std::string("Montant avancé 100"),
        std::string("Montant justifié 120"), std::string("Complément dû à l'employé 20")})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
}

// Covers the receipt of the advance itself, which needs no justification: refused for a draft,
// served once disbursed, and forbidden to a third person.
TEST_P(Justifications, LeRecuDeLAvanceDecaissee) {
  auto e = equipe();
  auto m = mission(e.agent.employe);
  Client& agent = *e.agent.client;
  auto brouillon = creer(agent, m, "10");
  EXPECT_EQ(message(agent, agent.get(decision(brouillon, "recu.pdf"))),
            attendu("danger", "Le reçu n'est disponible qu'une fois l'avance décaissée."));
  auto id = decaissee(e, m, "2500", {{"motif", "Per diem"}});
  auto r = agent.get(decision(id, "recu.pdf"));
  ASSERT_EQ(r.status, 200);
  auto numero = avance(id).numero;
  EXPECT_NE(r.header("Content-Disposition").find("Recu_" + numero + ".pdf"), std::string::npos);
  EXPECT_EQ(audits("export_recu_avance_mission_pdf", id), 1);
  PdfLu lu(r.body, "recu");
  EXPECT_TRUE(lu.rendu_sans_erreur());
  EXPECT_EQ(lu.titre(), "Reçu avance - " + numero);
  const auto texte = lu.texte_aplati();
  // The reason passed to decaissee() must come out in the document, and the amount 2500 must be
  // printed with its thousands apart, as "2 500".
  for (const std::string& attendu : {"REÇU D'AVANCE DE MISSION — " + numero, "Nom et prénoms " + e.agent.nom,
                                     std::string("Montant demandé 2 500 Montant (devise de tenue) 2 500"),
                                     std::string("Mode Espèces"), std::string("Motif Per diem")})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  EXPECT_EQ(personne_connectee("Tiers Recu").client->get(decision(id, "recu.pdf")).status, 403);
}

TEST_P(Justifications, DepensesRefuseesSansRienEcrireNiStocker) {
  auto e = equipe();
  Client& agent = *e.agent.client;
  auto id = justifier(agent, decaissee(e, mission(e.agent.employe), "100"));
  ASSERT_GT(id, 0);
  const std::string illisible = "Date ou montant de la dépense invalide.";
  const std::string format = "Format de pièce jointe non supporté (PDF, PNG ou JPG uniquement).";
  // Each case spoils one aspect of an otherwise valid expense, so the message expected can only
  // come from that aspect. Limits are tested just past the edge: 256 characters for a column of
  // 255, or 2025-02-30, well formed but not a day. "inf" and "NaN" are there because common number
  // parsers accept them. An empty amount gets the message of a negative one, not that of
  // unreadable text.
  struct Cas {
    const char* nom;
    // The file cases separate name from bytes: "recu" has PDF bytes but no extension, "recu.pdf"
    // has the extension but other bytes, and "photo.jpg" holds a PDF, an accepted format that does
    // not match its extension.
    std::string montant, description, fichier, contenu, date;
    // {} uses the fixture's valid nature, "" sends none, and "99999999" is a readable id that
    // names no row.
    std::optional<std::string> nature;
    std::string message;
  } cas[] = {
      {"no description",
       "5",
       "  ",
       "",
       "",
       "2025-11-04",
       {},
       "Nature de dépense et description sont obligatoires."},
      {"no nature", "5", "Taxi", "", "", "2025-11-04", "",
       "Nature de dépense et description sont obligatoires."},
      {"a nature naming nothing", "5", "Taxi", "", "", "2025-11-04", "99999999",
       "Nature de dépense : valeur non reconnue."},
      {"a description beyond its column",
       "5",
       std::string(256, 'x'),
       "",
       "",
       "2025-11-04",
       {},
       "Description : 255 caractères au plus."},
      {"no date", "5", "Taxi", "", "", "", {}, illisible},
      {"not a day", "5", "Taxi", "", "", "2025-02-30", {}, illisible},
      {"text amount", "cinq", "Taxi", "", "", "2025-11-04", {}, illisible},
      {"infinity", "inf", "Taxi", "", "", "2025-11-04", {}, illisible},
      {"not a number", "NaN", "Taxi", "", "", "2025-11-04", {}, illisible},
      {"empty amount", "", "Taxi", "", "", "2025-11-04", {}, "Le montant doit être positif."},
      {"negative", "-3", "Taxi", "", "", "2025-11-04", {}, "Le montant doit être positif."},
      {"a program named pdf", "5", "Taxi", "recu.pdf.exe", "MZ\x90", "2025-11-04", {}, format},
      {"no extension", "5", "Taxi", "recu", "%PDF-1.4", "2025-11-04", {}, format},
      {"bytes that are no PDF", "5", "Taxi", "recu.pdf", "MZ\x90 programme", "2025-11-04", {}, format},
      {"bytes that are no image", "5", "Taxi", "photo.jpg", "%PDF-1.4", "2025-11-04", {}, format},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    agent.get(page(id));
    // Taken after the page is loaded and just before the post, so that only writes caused by the
    // refused expense can show up as changed tables.
    auto avant = contenu_base(serveur->base());
    auto r = depense(agent, id, c.montant, c.description, c.fichier, c.contenu, c.date, c.nature);
    EXPECT_EQ(message(agent, r), attendu("danger", c.message));
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{});
  }
  // Checked once for all the cases, and before the accepted uploads below, which do leave files
  // under this id.
  EXPECT_TRUE(fichiers_stockes(id).empty()) << "a refused line stores no file";

  // Two receipts of one name in one second keep their own files.
  depense(agent, id, "1", "Taxi", "recu.pdf", "%PDF-1.4 un");
  depense(agent, id, "2", "Taxi", "recu.pdf", "%PDF-1.4 deux");
  auto l = lignes(id);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].chemin_stockage, l[1].chemin_stockage);
  EXPECT_EQ(fichiers_stockes(id).size(), 2u);
  // Distinct paths alone would not prove the contents right; downloading through each line's id
  // shows that neither file overwrote the other and that they are not swapped.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(agent.get("/mes-avances-mission/justification/piece-jointe/" + std::to_string(l[i].id)).body,
              i == 0 ? "%PDF-1.4 un" : "%PDF-1.4 deux");
}

// Takes a justification through a rejection and a second submission, checking at each point who
// may decide and what may still be edited.
TEST_P(Justifications, RejetCorrectionEtDroitsDeDecision) {
  auto e = equipe();
  Client& agent = *e.agent.client;
  auto avance_id = decaissee(e, mission(e.agent.employe), "100");
  auto id = justifier(agent, avance_id);
  depense(agent, id, "80");
  agent.get(page(id));
  agent.post(page(id) + "/enregistrer", {{"commentaire", "  Reste rendu en espèces  "}});
  // Spaces around the comment are trimmed before it is stored.
  EXPECT_EQ(justification(id).commentaire, "Reste rendu en espèces");
  agent.get(page(id));
  message(agent, agent.post(page(id) + "/soumettre"));
  auto numero = justification(id).numero;
  EXPECT_EQ(message(agent, agent.post(page(id) + "/enregistrer", {{"commentaire", "x"}})),
            attendu("danger", "Cette justification est verrouillée (soumise ou traitée)."));
  // The administrator decides no step of a justification that is not his under the rules.
  admin->get("/justifications-avance/approbations");
  // Tried while the supervisor's step is pending: the administrator is refused here although he
  // approves the later step in the first test. The employee cannot approve his own justification
  // either.
  EXPECT_EQ(admin->post(decision_j(id, "approuver")).status, 403);
  EXPECT_EQ(agent.post(decision_j(id, "approuver")).status, 403);
  Client& chef = *e.chef.client;
  chef.get("/justifications-avance/approbations");
  // A rejection without a comment changes nothing: the step stays open, and the same post with a
  // comment succeeds next.
  EXPECT_EQ(message(chef, chef.post(decision_j(id, "rejeter"))),
            attendu("danger", "Indiquez le motif du rejet : le commentaire est obligatoire."));
  EXPECT_EQ(message(chef, chef.post(decision_j(id, "rejeter"), {{"commentaire", "Reçus manquants"}})),
            attendu("warning", "Justification " + numero + " rejetée et renvoyée pour correction."));
  EXPECT_EQ(justification(id).statut, "rejete");
  EXPECT_EQ(avance(avance_id).statut, "decaisse") << "the advance stays disbursed";

  // Corrected: every line removed, one another's line answers 404; then submitted again.
  auto l = lignes(id);
  agent.get(page(id));
  EXPECT_EQ(agent.post(page(id) + "/ligne/99999999/supprimer").status, 404);
  EXPECT_EQ(message(agent, agent.post(page(id) + "/ligne/" + std::to_string(l[0].id) + "/supprimer")),
            attendu("success", "Dépense supprimée."));
  EXPECT_TRUE(lignes(id).empty());
  auto etat = agent.get(page(id) + "/etat.pdf");
  // With its only line removed, nothing is justified, so 100 - 0 = 100 is to be paid back by the
  // employee, the reverse of the complement in the first test.
  ASSERT_EQ(etat.status, 200) << "a rejected justification still prints";
  EXPECT_NE(PdfLu(etat.body).texte_aplati().find("Reliquat à rembourser par l'employé 100"),
            std::string::npos);
  // An empty justification cannot be submitted, so a line is needed again before the second round.
  depense(agent, id, "100");
  agent.get(page(id));
  EXPECT_EQ(message(agent, agent.post(page(id) + "/soumettre")),
            attendu("success", "Justification soumise pour approbation."));
  // Submitted twice with a rejection in between, the circuit is in its second cycle.
  EXPECT_EQ(justification(id).workflow_cycle_actuel, 2);
  // The lines are read again because the one held in l has been deleted; the id must be that of
  // the new line for the lock to be what refuses.
  EXPECT_EQ(
      message(agent, agent.post(page(id) + "/ligne/" + std::to_string(lignes(id)[0].id) + "/supprimer")),
      attendu("danger", "Cette justification est verrouillée : impossible de supprimer une dépense."));
}

// Each test runs once per database. The names from nom_base() become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bases, Justifications, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& info) { return nom_base(info.param); });

}  // namespace avances_http_test
