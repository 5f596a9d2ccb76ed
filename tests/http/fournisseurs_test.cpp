// The supplier register's pages end to end, on SQLite and PostgreSQL: search
// and filter, the supplier form and its refusals, deactivation and justified
// reactivation, accreditations, guarded deletion, the reference lists,
// contracts with the automatic switch-off, bank-account versions decided on
// the circuit by two people, and the spreadsheet import.
#include <gtest/gtest.h>

#include <regex>

#include "approvals/workflow_records.h"
#include "employes_test.h"
#include "simultane.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace fournisseurs_http_test {

using namespace std::chrono;

// Drives the running server over HTTP as several logged-in roles, then checks both what the page
// answers and what the database holds. Forms go through the server, while the helpers that read
// records, and those that prepare contracts or settings, open their own database session or run
// SQL directly. A test therefore posts first and reads afterwards, because a record read earlier
// is a copy that does not follow the server's writes. Each test is a parameterised case and runs
// once per database listed at the end.
class PagesFournisseurs : public ServeurParBase<PagesFournisseurs> {
 protected:
  // Creates a supplier through the form; its id (0 when refused).
  std::int64_t creer(const std::string& nom, const Champs& autres = {}, Client* c = nullptr) {
    // Without an explicit client the supplier is created by the administrator, which is how the
    // tests below use it.
    Client& client = c ? *c : *admin;
    client.get("/fournisseurs");
    auto r = client.post("/fournisseurs/ajouter", avec({{"nom", nom}}, autres));
    std::smatch m;
    // The redirect target is kept in a named string because the match results hold iterators into
    // it; a temporary would leave them dangling.
    std::string lieu = r.location();
    // A successful creation redirects to the record itself, so the path must end in digits.
    // "/fournisseurs/42" gives 42, while a redirect back to "/fournisseurs" does not match and
    // gives 0.
    if (!std::regex_search(lieu, m, std::regex("/fournisseurs/([0-9]+)$"))) return 0;
    client.get(lieu);
    return std::stoll(m[1]);
  }
  static std::string fiche(std::int64_t id) { return "/fournisseurs/" + std::to_string(id); }
  // Opens a new session at each call, so that it reads what the server has committed by then. The
  // result is dereferenced without a check, so the id must belong to an existing supplier.
  Fournisseur fournisseur(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<Fournisseur>(id);
  }
  // Audit rows come oldest first, so at(0) is the first recorded event and a later one takes the
  // next index. The entity id is compared as text, hence the std::to_string in the callers.
  std::vector<AuditLog> audits(const std::string& action, const std::string& entite_id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>()
        .where("action = ? AND entite_id = ?", {action, entite_id})
        .order_by("id")
        .all();
  }
  // The suppliers a search lists (their ids, from the rows of the page).
  std::vector<std::int64_t> liste(const std::string& requete) {
    // The query string is appended as it stands: the caller supplies the leading "?" and has
    // already percent-encoded anything outside plain ASCII.
    auto page = admin->get("/fournisseurs" + requete);
    EXPECT_EQ(page.status, 200);
    std::vector<std::int64_t> ids;
    // The pattern wants a row tag whose sole attribute is data-id. A change to that markup would
    // make the list come back empty rather than raise an error.
    std::regex re("<tr data-id=\"([0-9]+)\">");
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), re), fin; it != fin; ++it)
      ids.push_back(std::stoll((*it)[1]));
    return ids;
  }
  // Writes the contract straight into the table, without the form and its checks, which lets a
  // test set up expired or undated contracts in one call. Nothing is displayed here, so the
  // automatic switch-off has not yet run when it returns.
  std::int64_t contrat(std::int64_t fournisseur, std::optional<Date> debut, std::optional<Date> fin,
                       const std::string& etat = "actif") {
    db::Session s(serveur->base());
    FournisseurContrat c;
    c.fournisseur_id = fournisseur;
    c.date_debut = debut;
    c.date_fin = fin;
    c.etat_administratif = etat;
    s.insert(c);
    // The server reads through its own connection, so the row must be committed before the next
    // request can take it into account.
    s.commit();
    return c.id;
  }
  // The update has no WHERE clause and so sets the switch on every organisation row. The value
  // outlives the calling test, which has to put it back itself.
  void interrupteur(bool actif) {
    executer("UPDATE organisation SET desactivation_auto_fournisseur_contrat_expire = ?", {actif});
  }
  // Versions come in order of creation: after a replacement, index 0 is the earlier account and
  // index 1 the new one.
  std::vector<FournisseurCompteBancaire> comptes(std::int64_t fournisseur) {
    db::Session s(serveur->base());
    return s.query<FournisseurCompteBancaire>()
        .where("fournisseur_id = ?", {fournisseur})
        .order_by("id")
        .all();
  }
  Reponse multipart(Client& c, const std::string& page, const std::string& chemin,
                    const httplib::MultipartFormDataItems& items) {
    // The page is loaded before the token is read, so the token sent belongs to the client's
    // current session.
    c.get(page);
    // The caller's items are const, so the token is added to a copy; it travels as an ordinary
    // field with no file name or content type.
    auto avec_jeton = items;
    avec_jeton.push_back({"csrf_token", c.jeton(), "", ""});
    return c.post_multipart(chemin, avec_jeton);
  }
  // The level of the read-only role on the register, through the permission matrix.
  void niveau_lecture_seule(const std::string& niveau) {
    // The matrix is posted back whole: the current level of each list is read from the page, a
    // single one is changed, and the rest are sent as they were found.
    auto page = admin->get("/parametres/permissions");
    Champs champs;
    // The dot does not match a line break in this regex dialect, so a list is found when its
    // options sit on the same line as its tags. The lazy quantifier stops at the first closing tag
    // instead of swallowing the next lists.
    std::regex re("<select name=\"(niveau__[a-z_]+)\"[^>]*>(.*?)</select>");
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), re), fin; it != fin; ++it) {
      std::smatch choisi;
      // The options are copied into a local string because the inner match keeps iterators into
      // it.
      std::string options = (*it)[2].str();
      std::regex_search(options, choisi, std::regex("value=\"([a-z]+)\" selected"));
      // If no option is marked as selected, the inner match is empty and an empty level is sent
      // for that list.
      champs.emplace_back((*it)[1].str(), choisi[1].str());
    }
    for (auto& [k, v] : champs)
      if (k == "niveau__lecture_seule__fournisseurs") v = niveau;
    admin->post("/parametres/permissions/enregistrer", champs);
  }
  // A date relative to today, counted in UTC days: jour(0) is today, jour(-1) yesterday. Relative
  // dates keep the expiry tests valid whatever day they run.
  static Date jour(int n) { return Date{sys_days(floor<days>(system_clock::now())) + days(n)}; }
};

// A tiny file that starts with the PDF signature. Uploads are checked on their content, so this
// one passes where plain text named .pdf is refused.
const std::string PDF = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// ---------------------------------------------------------------- list and form
TEST_P(PagesFournisseurs, RechercheSansCasseNiJokersEtFiltreDeStatut) {
  // The key appears in all four names, so searches that contain it are confined to the suppliers
  // created here, whatever else the register holds.
  const std::string cle = unique("Zq");
  auto electro = creer("Électro " + cle + " SARL");
  auto rccm = creer("Bâtiment " + cle, {{"numero_rccm", "RC-SARL-" + cle}});
  auto pourcent = creer("Cent%" + cle);
  auto souligne = creer("Sous_" + cle);
  ASSERT_TRUE(electro && rccm && pourcent && souligne);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // holds when the code begins with F. A missing code becomes an empty string and fails.
  EXPECT_NE(fournisseur(electro).code.value_or("").rfind("F", 0), std::string::npos);
  struct Cas {
    std::string q;
    std::vector<std::int64_t> attendus;
  };
  // The percent and underscore cases show that LIKE wildcards are taken literally. As a wildcard,
  // "%" before the key would match all four names, and "t%" would also catch "Bâtiment"; as plain
  // text each finds the one supplier that contains it. The "sarl-" case matches through the
  // register number, since no name contains that text.
  const std::vector<Cas> cas = {
      {"électro " + cle, {electro}}, {"ÉLECTRO " + cle, {electro}}, {"sarl-" + cle, {rccm}},
      {cle + " sarl", {electro}},    {"%" + cle, {pourcent}},       {"_" + cle, {souligne}},
      {"t%" + cle, {pourcent}},
  };
  for (const auto& k : cas) {
    std::string q;
    // Each byte is encoded separately, so "é", two bytes in UTF-8, becomes %C3%A9. Reading it as
    // unsigned matters: a negative char would be sign-extended and print more than two hex digits.
    for (unsigned char ch : k.q) {
      // Four characters are exactly enough for the percent sign, two hex digits and the
      // terminating zero.
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", ch);
      q += b;
    }
    auto ids = liste("?q=" + q);
    // Sorting leaves the order of the page out of the comparison; just the set of suppliers found
    // is under test.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, k.attendus) << k.q;
  }
  // One of the four is switched off so that the status filter has something to separate: the
  // unknown status must still return four, the inactive one this supplier alone.
  admin->get(fiche(souligne));
  admin->post(fiche(souligne) + "/toggle-actif");
  auto tous = liste("?q=" + cle + "&statut=autre");
  EXPECT_EQ(tous.size(), 4u) << "an unknown status filters nothing";
  EXPECT_EQ(liste("?q=" + cle + "&statut=inactif"), std::vector<std::int64_t>{souligne});
}

TEST_P(PagesFournisseurs, FormulaireRefuseSansRienEcrire) {
  // One character over the limit of 200, the smallest length that must be refused.
  const std::string trop_long(201, 'x');
  // Each case holds a label, the posted fields and the expected message. The cases that are not
  // about the name give a valid one, "X", so that the refusal can come from the other field alone.
  const std::vector<std::tuple<std::string, Champs, std::string>> cas = {
      {"raison sociale vide", {{"nom", "  "}}, "La raison sociale est obligatoire."},
      {"raison sociale trop longue", {{"nom", trop_long}}, "Raison sociale : 200 caractères au plus."},
      {"type inconnu", {{"nom", "X"}, {"type_fournisseur_id", "999999"}}, "Type (ID) : valeur non reconnue."},
      {"jours non entiers",
       {{"nom", "X"}, {"delai_paiement_jours_personnalise", "1.5"}},
       "Délai personnalisé (jours) : nombre entier entre 0 et 1000 attendu."},
      {"jours négatifs",
       {{"nom", "X"}, {"delai_paiement_jours_personnalise", "-1"}},
       "Délai personnalisé (jours) : nombre entier entre 0 et 1000 attendu."},
  };
  for (const auto& [nom, champs, msg] : cas)
    refuse_sans_rien_ecrire({nom, admin.get(), "/fournisseurs/ajouter", champs, msg}, "/fournisseurs");
  // The same table is replayed on an existing record, since creation and modification must refuse
  // the same input with the same words. The supplier is created after the first loop, with a valid
  // name.
  auto id = creer(unique("Fiche"));
  for (const auto& [nom, champs, msg] : cas)
    refuse_sans_rien_ecrire({"modification : " + nom, admin.get(), fiche(id), champs, msg}, fiche(id));
}

TEST_P(PagesFournisseurs, ModificationTraceeChampParChamp) {
  const std::string nom = unique("Modif");
  auto id = creer(nom, {{"ville", "Kayes"}});
  // Kept to compare the code afterwards: the form does not send it, and a modification must leave
  // it as it was.
  auto avant = fournisseur(id);
  auto page = apres_post(*admin, fiche(id), fiche(id),
                         {{"nom", nom},
                          {"ville", "Kayes"},
                          {"adresse", "12 rue du Fleuve"},
                          {"delai_paiement_jours_personnalise", "0"}});
  EXPECT_NE(page.find("Fournisseur « " + nom + " » modifié."), std::string::npos);
  auto apres = fournisseur(id);
  EXPECT_EQ(apres.adresse, "12 rue du Fleuve");
  // Zero is a real value here, distinct from an empty field: the stored number is 0 and the trail
  // shows the change as "- → 0".
  EXPECT_EQ(apres.delai_paiement_jours_personnalise, 0);
  EXPECT_EQ(apres.code, avant.code);
  // The town is posted again with its old value, so it must not appear among the changes; just the
  // address and the delay do.
  auto rangs = audits("modification_fournisseur", std::to_string(id));
  ASSERT_EQ(rangs.size(), 1u);
  EXPECT_EQ(rangs[0].details.value_or(""),
            "Adresse : - → 12 rue du Fleuve ; Délai personnalisé (jours) : - → 0");
  // Unchanged: the row is written all the same, empty.
  apres_post(*admin, fiche(id), fiche(id),
             {{"nom", nom},
              {"ville", "Kayes"},
              {"adresse", "12 rue du Fleuve"},
              {"delai_paiement_jours_personnalise", "0"}});
  rangs = audits("modification_fournisseur", std::to_string(id));
  ASSERT_EQ(rangs.size(), 2u);
  EXPECT_EQ(rangs[1].details.value_or(""), "");
  // A reader sees the page and may not post it.
  niveau_lecture_seule("lecture");
  Client lecteur = connecte("lecture_seule");
  EXPECT_EQ(lecteur.get(fiche(id)).status, 200);
  EXPECT_EQ(lecteur.post(fiche(id), {{"nom", "Autre"}}).status, 403);
  // Reading the record again shows that the 403 came before any write, not after it.
  EXPECT_EQ(fournisseur(id).nom, nom);
  niveau_lecture_seule("aucun");
}

TEST_P(PagesFournisseurs, DesactivationPuisReactivationJustifiee) {
  const std::string nom = unique("Reactive");
  auto id = creer(nom);
  const std::string f = fiche(id);
  // Reactivation is tried first on an active supplier, with a valid reason and comment, so that
  // its state is the one ground for refusal.
  EXPECT_NE(apres_post(*admin, f, f + "/reactiver", {{"motif", "nouveau_contrat"}, {"commentaire", "x"}})
                .find("Ce fournisseur est déjà actif."),
            std::string::npos);
  apres_post(*admin, f, f + "/toggle-actif", {});
  EXPECT_FALSE(fournisseur(id).actif);
  EXPECT_EQ(fournisseur(id).statut, "inactif");
  EXPECT_EQ(audits("maj_fournisseur", std::to_string(id)).at(0).details, "statut=inactif");
  // The toggle works in one direction. A second call on the now inactive supplier is turned away
  // and points to the justified route instead of switching it back on.
  EXPECT_NE(apres_post(*admin, f, f + "/toggle-actif", {})
                .find("Un fournisseur inactif ne peut être réactivé qu'avec une justification — utilisez « "
                      "Réactiver »."),
            std::string::npos);
  // Each entry breaks one rule: an unknown reason, a comment made of spaces, then a linked
  // evaluation that does not exist. The supplier stays inactive throughout, so the "already
  // active" refusal cannot hide them.
  const std::vector<std::tuple<Champs, std::string>> refus = {
      {{{"motif", "autre"}, {"commentaire", "x"}}, "Motif de réactivation invalide."},
      {{{"motif", "decision_exceptionnelle"}, {"commentaire", "  "}},
       "Le commentaire est obligatoire pour réactiver un fournisseur."},
      {{{"motif", "decision_exceptionnelle"}, {"commentaire", "x"}, {"evaluation_liee_id", "999999"}},
       "Évaluation liée : valeur non reconnue."},
  };
  for (const auto& [champs, msg] : refus)
    refuse_sans_rien_ecrire({msg, admin.get(), f + "/reactiver", champs, msg}, f);
  // A file that is not what its name says writes nothing either.
  auto avant = contenu_base(serveur->base());
  // The reason and comment are valid and the file carries a .pdf name and the PDF type, so its
  // content alone can cause the refusal.
  auto r = multipart(*admin, f, f + "/reactiver",
                     {{"motif", "renouvellement", "", ""},
                      {"commentaire", "Nouveau marché", "", ""},
                      {"document", "pas un pdf", "justif.pdf", "application/pdf"}});
  EXPECT_EQ(message(*admin, r),
            attendu("danger", "Format de document non supporté (PDF, PNG ou JPG uniquement)."));
  // Comparing the whole database before and after also covers tables this test does not name, such
  // as the history and the audit trail.
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty());

  // The same route with a real PDF succeeds. The document's name holds an accent, a space and a
  // degree sign, so such names must be accepted too.
  r = multipart(*admin, f, f + "/reactiver",
                {{"motif", "decision_exceptionnelle", "", ""},
                 {"commentaire", "Seul fournisseur de la région", "", ""},
                 {"document", PDF, "décision n°3.pdf", "application/pdf"}});
  EXPECT_EQ(message(*admin, r), attendu("success", "Fournisseur « " + nom + " » réactivé."));
  EXPECT_TRUE(fournisseur(id).actif);
  db::Session s(serveur->base());
  auto h = s.query<FournisseurReactivationHistorique>().where("fournisseur_id = ?", {id}).all();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].ancien_statut, "inactif");
  EXPECT_EQ(h[0].nouveau_statut, "actif");
  // One line of the trail carries the change of status, the reason and the comment, in that order
  // and separated by semicolons.
  EXPECT_EQ(audits("reactivation_fournisseur", std::to_string(id)).at(0).details,
            "inactif → actif ; motif=decision_exceptionnelle ; Seul fournisseur de la région");
  // The document is addressed by the id of the history row, not by the supplier's, as a supplier
  // can be reactivated more than once. It must come back byte for byte.
  auto doc = admin->get("/fournisseurs/reactivations/document/" + std::to_string(h[0].id));
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body, PDF);
  EXPECT_EQ(doc.header("Content-Type"), "application/pdf");
}

TEST_P(PagesFournisseurs, AgrementEnVigueurParCategorieEtExpiration) {
  std::int64_t categorie = 0, autre = 0;
  {
    db::Session s(serveur->base());
    // Looping over the addresses of both variables fills each with the id of its new category.
    for (auto* id : {&categorie, &autre}) {
      FournisseurCategorie c;
      // The process id makes the code differ between runs, and the comparison with the second
      // address adds 0 or 1: process 123456 gives "C3456-0" and then "C3456-1".
      c.code = "C" + std::to_string(::getpid() % 10000) + "-" + std::to_string(id == &autre);
      c.libelle = "Catégorie " + c.code;
      s.insert(c);
      *id = c.id;
    }
    // Without this commit the categories would be invisible to the server, and the accreditations
    // below would be refused as naming an unknown category.
    s.commit();
  }
  auto id = creer(unique("Agree"));
  const std::string f = fiche(id);
  const std::string cat = std::to_string(categorie), cat2 = std::to_string(autre);
  // An empty category and an unknown status share one message. The two dates fail for different
  // reasons: 30 February does not exist, whereas 31 December 9999 is a real calendar day that the
  // form still turns down.
  const std::vector<std::tuple<Champs, std::string>> refus = {
      {{{"categorie_id", ""}, {"statut", "agree"}}, "Catégorie et statut sont obligatoires."},
      {{{"categorie_id", cat}, {"statut", "revoque"}}, "Catégorie et statut sont obligatoires."},
      {{{"categorie_id", cat}, {"statut", "agree"}, {"date_agrement", "2026-02-30"}},
       "Date d'agrément ou d'expiration invalide."},
      {{{"categorie_id", cat}, {"statut", "agree"}, {"date_expiration", "9999-12-31"}},
       "Date d'agrément ou d'expiration invalide."},
      {{{"categorie_id", "999999"}, {"statut", "agree"}}, "Catégorie : valeur non reconnue."},
  };
  for (const auto& [champs, msg] : refus)
    refuse_sans_rien_ecrire({msg, admin.get(), f + "/agrements/ajouter", champs, msg}, f);
  // Two categories are used so that each accreditation is the latest of its own category and both
  // are shown as current.
  apres_post(*admin, f, f + "/agrements/ajouter",
             {{"categorie_id", cat}, {"statut", "agree"}, {"date_expiration", date_iso(jour(0))}});
  apres_post(*admin, f, f + "/agrements/ajouter",
             {{"categorie_id", cat2}, {"statut", "agree"}, {"date_expiration", date_iso(jour(-1))}});
  auto page = admin->get(f).body;
  // Checked before the refusal of accreditation is recorded, so that finding the mark further down
  // can be put down to that record.
  EXPECT_EQ(page.find("statut-non_agree"), std::string::npos);
  // Expiring today is not expired; yesterday is: one badge.
  std::regex expire(">expiré<");
  // Counts the matches over the page. The category that ended yesterday gives the one badge; the
  // category that ends today gives none.
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), expire), std::sregex_iterator()), 1);
  auto msg =
      apres_post(*admin, f, f + "/agrements/ajouter", {{"categorie_id", cat}, {"statut", "non_agree"}});
  EXPECT_NE(msg.find("Agrément enregistré."), std::string::npos);
  page = admin->get(f).body;
  EXPECT_NE(page.find("statut-non_agree"), std::string::npos);
  db::Session s(serveur->base());
  // The newer decision for the first category takes over on the page without erasing the older
  // one: two rows for that category and one for the other make three.
  EXPECT_EQ(s.query<FournisseurAgrement>().where("fournisseur_id = ?", {id}).count(), 3);
}

TEST_P(PagesFournisseurs, SuppressionGardee) {
  const std::string nom = unique("Supprime");
  auto libre = creer(nom);
  auto r = apres_post(*admin, fiche(libre), fiche(libre) + "/supprimer", {});
  EXPECT_NE(r.find("Fournisseur « " + nom + " » supprimé."), std::string::npos);
  EXPECT_EQ(admin->get(fiche(libre)).status, 404);
  // The trail outlives the supplier: its row is found by the id of a record that no longer exists.
  EXPECT_EQ(audits("suppression_fournisseur", std::to_string(libre)).size(), 1u);

  const std::string nom2 = unique("Garde");
  auto lie = creer(nom2);
  // An undated contract is enough to block deletion; it need not be running or expired.
  contrat(lie, std::nullopt, std::nullopt);
  {
    // A history row is written directly, without going through a real reactivation. With the
    // contract it makes two obstacles, and the refusal has to name both in one message.
    db::Session s(serveur->base());
    FournisseurReactivationHistorique h;
    h.fournisseur_id = lie;
    h.ancien_statut = "inactif";
    h.nouveau_statut = "actif";
    h.motif = "nouveau_contrat";
    h.commentaire = "x";
    s.insert(h);
    s.commit();
  }
  admin->get(fiche(lie));
  auto rep = admin->post(fiche(lie) + "/supprimer");
  EXPECT_EQ(
      message(*admin, rep),
      attendu("danger", "Impossible de supprimer « " + nom2 +
                            " » : un ou plusieurs contrats sont enregistrés ; un historique de réactivations "
                            "existe. Utilisez plutôt « Désactiver »."));
  EXPECT_EQ(admin->get(fiche(lie)).status, 200);
}

TEST_P(PagesFournisseurs, ReferentielsCodeEnMajusculesUnique) {
  // The code is typed in lower case on purpose, with digits from the process id to avoid meeting
  // an entry left by an earlier run.
  const std::string code = "srv" + std::to_string(::getpid() % 10000);
  std::string code_maj = code;
  // The cast to unsigned char is required because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : code_maj) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string page = "/parametres/fournisseurs-referentiels";
  admin->get(page);
  admin->post(page, {{"kind", "type"}, {"code", code}, {"libelle", "Services"}});
  db::Session s(serveur->base());
  auto t = s.query<FournisseurType>().where("code = ?", {code_maj}).first();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->actif);
  admin->get(page);
  // Posting the lower-case form again must be recognised as the stored upper-case code, so the
  // comparison takes place after conversion.
  auto r = admin->post(page, {{"kind", "type"}, {"code", code}, {"libelle", "Encore"}});
  EXPECT_EQ(message(*admin, r), attendu("warning", "Un type porte déjà ce code."));
  admin->get(page);
  r = admin->post(
      page, {{"kind", "delai_paiement"}, {"code", "D" + code}, {"libelle", "Bizarre"}, {"jours", "12.5"}});
  EXPECT_EQ(message(*admin, r), attendu("danger", "Jours : nombre entier entre 0 et 3650 attendu."));
  // The search uses the upper-case form, the one under which the entry would have been stored had
  // it been accepted.
  EXPECT_EQ(s.query<DelaiPaiementReferentiel>().where("code = ?", {"D" + code_maj}).count(), 0);
  admin->get(page);
  admin->post(page, {{"kind", "type_toggle"}, {"obj_id", std::to_string(t->id)}});
  // The entry is fetched again by id because the copy read earlier still says active.
  EXPECT_FALSE(s.find<FournisseurType>(t->id)->actif);
  EXPECT_EQ(audits("maj_type_fournisseur", std::to_string(t->id)).at(0).details, "actif=False");
  // A role outside the settings must not get the page. The test asks for anything but 200, leaving
  // open how access is denied.
  Client rh = connecte("assistant_logistique_achats");
  EXPECT_NE(rh.get(page).status, 200);
}

// ---------------------------------------------------------------- contracts
TEST_P(PagesFournisseurs, ContratsEtDesactivationAutomatique) {
  auto id = creer(unique("Contrat"));
  const std::string f = fiche(id);
  // Each case isolates one rule: month 13, a year outside the accepted range, an end one day
  // before the start, an amount over the ceiling and an unknown currency. The amount 1e19 would
  // also exceed a signed 64-bit integer, and must be refused as too large rather than wrapped.
  const std::vector<std::tuple<Champs, std::string>> refus = {
      {{{"date_debut", "2026-13-01"}}, "Date de début ou de fin invalide."},
      {{{"date_fin", "0001-01-01"}}, "Date de début ou de fin invalide."},
      {{{"date_debut", "2026-05-02"}, {"date_fin", "2026-05-01"}},
       "La date de fin ne peut pas être antérieure à la date de début."},
      {{{"montant", "1e19"}}, "Montant : montant trop grand (au plus 1 000 000 000 000 000)."},
      {{{"devise_id", "999999"}}, "Devise : valeur non reconnue."},
  };
  for (const auto& [champs, msg] : refus)
    refuse_sans_rien_ecrire({msg, admin.get(), f + "/contrats/ajouter", champs, msg}, f);
  // The number is left empty and the end date is already past: neither prevents a contract from
  // being recorded. The trail then shows a dash in place of the number.
  auto r = multipart(*admin, f, f + "/contrats/ajouter",
                     {{"numero", "", "", ""},
                      {"date_debut", date_iso(jour(-400)), "", ""},
                      {"date_fin", date_iso(jour(-1)), "", ""},
                      {"montant", "2500000", "", ""},
                      {"document", PDF, "contrat.pdf", "application/pdf"}});
  EXPECT_EQ(message(*admin, r), attendu("success", "Contrat ajouté."));
  db::Session s(serveur->base());
  auto c = s.query<FournisseurContrat>().where("fournisseur_id = ?", {id}).first();
  ASSERT_TRUE(c);
  EXPECT_NE(lisible(admin->get(f).body).find("2 500 000"), std::string::npos) << "grouped, never 2.5e+06";
  // Expiry is worked out from the dates and is separate from the administrative state, which stays
  // "actif" although the contract ended yesterday.
  EXPECT_EQ(c->etat_administratif, "actif");
  EXPECT_EQ(admin->get("/fournisseurs/contrats/" + std::to_string(c->id) + "/document").body, PDF);
  EXPECT_EQ(audits("creation_contrat_fournisseur", std::to_string(c->id)).at(0).details,
            "fournisseur=" + fournisseur(id).nom + " ; numero=—");

  // Switch off: nothing happens; on: the first display switches the supplier off, once.
  interrupteur(false);
  admin->get(f);
  EXPECT_TRUE(fournisseur(id).actif);
  // Turning the switch on changes no supplier by itself; the display that follows applies the rule
  // and writes the result.
  interrupteur(true);
  auto page = admin->get(f);
  EXPECT_NE(page.body.find("statut-rejete\">Expiré"), std::string::npos);
  EXPECT_FALSE(fournisseur(id).actif);
  EXPECT_EQ(fournisseur(id).statut, "inactif");
  // A second display finds the supplier already inactive and must add nothing, which the single
  // audit row below confirms.
  admin->get(f);
  auto rangs = audits("desactivation_auto_fournisseur_contrat_expire", std::to_string(id));
  ASSERT_EQ(rangs.size(), 1u);
  EXPECT_EQ(rangs[0].details, "Tous les contrats actifs sont expirés");

  // A renewal needs its reason; a terminated contract no longer counts.
  const std::string etat = "/fournisseurs/contrats/" + std::to_string(c->id) + "/etat";
  EXPECT_NE(apres_post(*admin, f, etat, {{"etat", "inconnu"}}).find("État de contrat inconnu."),
            std::string::npos);
  EXPECT_NE(apres_post(*admin, f, etat, {{"etat", "resilie"}})
                .find("Un commentaire est obligatoire pour résilier ou renouveler un contrat."),
            std::string::npos);
  // The state is accepted with spaces around it and in capitals, so it is normalised before being
  // compared with the known values.
  EXPECT_NE(apres_post(*admin, f, etat, {{"etat", " RESILIE "}, {"commentaire", "Fin anticipée"}})
                .find("Contrat mis à jour."),
            std::string::npos);
  // The first row is the accepted change, so the two refused attempts before it left no trace in
  // the trail.
  EXPECT_EQ(audits("changement_etat_contrat_fournisseur", std::to_string(c->id)).at(0).details,
            "actif → resilie ; Fin anticipée");

  // The list applies the rule to every supplier it shows.
  const std::string cle = unique("Liste");
  // Three situations side by side: one supplier whose sole contract has expired, one with an
  // expired and an undated contract, and one with no contract. Only the first must be switched
  // off; having no contract is not the same as having them all expired.
  auto a = creer("A " + cle), b = creer("B " + cle), sans = creer("C " + cle);
  contrat(a, jour(-30), jour(-1));
  contrat(b, jour(-30), jour(-1));
  contrat(b, std::nullopt, std::nullopt);
  // Called for its effect, not its result: displaying the list is what triggers the rule.
  liste("?q=" + cle);
  EXPECT_FALSE(fournisseur(a).actif);
  EXPECT_TRUE(fournisseur(b).actif) << "an active contract without dates keeps it";
  EXPECT_TRUE(fournisseur(sans).actif);
  // The switch is stored in the database, so it is turned off again to keep later displays from
  // deactivating suppliers.
  interrupteur(false);
}

// ---------------------------------------------------------------- bank accounts
TEST_P(PagesFournisseurs, CompteBancairePropositionEtDecisions) {
  // The key is loaded before any account number is posted. The two-step test below sends a bank
  // name alone and does without it.
  serveur->charger_cle();
  const std::string nom = unique("Banque");
  auto id = creer(nom);
  const std::string f = fiche(id);
  refuse_sans_rien_ecrire({"banque",
                           admin.get(),
                           f + "/comptes-bancaires/ajouter",
                           {{"banque", " "}},
                           "La banque est obligatoire."},
                          f);
  // One character over the limit of 34, with a valid bank so that the length is the one fault.
  refuse_sans_rien_ecrire({"iban",
                           admin.get(),
                           f + "/comptes-bancaires/ajouter",
                           {{"banque", "BDM"}, {"iban", std::string(35, '1')}},
                           "IBAN : 34 caractères au plus."},
                          f);
  // The supplier has no principal account yet, so this proposal needs no reason even though it
  // asks to become the principal.
  auto r = apres_post(*admin, f, f + "/comptes-bancaires/ajouter",
                      {{"banque", "BDM"},
                       {"numero_compte", "00112233445566"},
                       {"iban", "ML13ML0160120102600100668497"},
                       {"principal", "on"}});
  EXPECT_NE(r.find("Compte bancaire proposé, en attente d'approbation."), std::string::npos);
  auto v = comptes(id);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].statut, "soumis");
  {
    // With no active rule for this document type, the circuit still creates one default step, so
    // an account cannot take effect without a decision. This expectation is why the two-step test
    // switches its own rule off when it ends.
    db::Session s(serveur->base());
    auto etapes = s.query<WorkflowStepInstance>()
                      .where("document_type = ? AND document_id = ?",
                             {std::string("fournisseur_compte_bancaire"), v[0].id})
                      .all();
    ASSERT_EQ(etapes.size(), 1u);
    EXPECT_EQ(etapes[0].libelle_etape, "Approbation (aucune règle configurée)");
  }
  // The creator, an administrator, neither sees nor decides it.
  EXPECT_EQ(admin->get("/fournisseurs/comptes-bancaires/approbations")
                .body.find("data-id=\"" + std::to_string(v[0].id)),
            std::string::npos);
  const std::string decision = "/fournisseurs/comptes-bancaires/" + std::to_string(v[0].id);
  // The decisions are posted directly although the page does not offer them: the server must
  // refuse the creator itself, not rely on the account being hidden.
  EXPECT_EQ(admin->post(decision + "/approuver").status, 403);
  EXPECT_EQ(admin->post(decision + "/rejeter", {{"commentaire", "non"}}).status, 403);

  // A second person takes over, and the account absent from the creator's page must appear on
  // theirs.
  Client deux = connecte("admin_validateur");
  EXPECT_NE(deux.get("/fournisseurs/comptes-bancaires/approbations")
                .body.find("data-id=\"" + std::to_string(v[0].id)),
            std::string::npos);
  deux.get("/fournisseurs/comptes-bancaires/approbations");
  // A rejection with a blank comment is refused and leaves the version submitted, which is what
  // allows the approval just after it.
  auto rep = deux.post(decision + "/rejeter", {{"commentaire", " "}});
  EXPECT_EQ(message(deux, rep),
            attendu("danger", "Indiquez le motif du rejet : le commentaire est obligatoire."));
  EXPECT_EQ(comptes(id)[0].statut, "soumis");
  rep = deux.post(decision + "/approuver");
  EXPECT_EQ(message(deux, rep), attendu("success", "Compte bancaire approuvé."));
  v = comptes(id);
  EXPECT_EQ(v[0].statut, "approuve");
  EXPECT_TRUE(v[0].principal);

  // Replacing the principal needs a reason; its approval closes the previous one.
  refuse_sans_rien_ecrire({"motif",
                           admin.get(),
                           f + "/comptes-bancaires/ajouter",
                           {{"banque", "Ecobank"}, {"principal", "on"}},
                           "Le motif est obligatoire pour remplacer le compte bancaire principal actuel."},
                          f);
  apres_post(*admin, f, f + "/comptes-bancaires/ajouter",
             {{"banque", "Ecobank"},
              {"iban", "ML0000000000000000009999"},
              {"principal", "on"},
              {"motif", "Changement de banque"}});
  v = comptes(id);
  ASSERT_EQ(v.size(), 2u);
  // The replacement is again decided by the second person, as the administrator proposed it.
  deux.get("/fournisseurs/comptes-bancaires/approbations");
  deux.post("/fournisseurs/comptes-bancaires/" + std::to_string(v[1].id) + "/approuver");
  v = comptes(id);
  // The earlier version is closed, not overwritten: it loses its principal and active marks,
  // receives an end date and keeps its own bank name.
  EXPECT_FALSE(v[0].principal);
  EXPECT_FALSE(v[0].actif);
  EXPECT_TRUE(v[0].date_fin);
  EXPECT_EQ(v[0].banque, "BDM");
  EXPECT_TRUE(v[1].principal);
  auto page = admin->get(f).body;
  // The page warns that the account in use is recent, a sign that the change can be seen by
  // whoever opens the record.
  EXPECT_NE(page.find("id=\"alerte-compte-recent\""), std::string::npos);
  // The last four digits remain readable while the full number does not, so both the presence of
  // "9999" and the absence of the whole IBAN are checked.
  EXPECT_NE(page.find("9999"), std::string::npos);
  EXPECT_EQ(page.find("ML0000000000000000009999"), std::string::npos) << "shown masked";
  // The approval is logged under the new version's id, and its details point back to the account
  // it replaces and to both banks.
  auto app = audits("approbation_compte_bancaire_fournisseur", std::to_string(v[1].id));
  ASSERT_EQ(app.size(), 1u);
  EXPECT_NE(app[0].details.value_or("").find("ancien_compte=" + std::to_string(v[0].id) +
                                             " ; ancienne_banque=BDM ; nouvelle_banque=Ecobank"),
            std::string::npos);
  // Neither number reaches the trail.
  db::Session s(serveur->base());
  // The search spans the whole trail, not this supplier's rows alone. The numbers contain no
  // percent sign or underscore, so LIKE looks for them literally.
  for (const char* numero : {"00112233445566", "ML13ML0160120102600100668497", "ML0000000000000000009999"})
    EXPECT_EQ(s.query<AuditLog>().where("details LIKE ?", {"%" + std::string(numero) + "%"}).count(), 0)
        << numero;
}

TEST_P(PagesFournisseurs, PersonneNeDecideDeuxEtapesDuMemeCompte) {
  std::int64_t regle = 0;
  {
    db::Session s(serveur->base());
    WorkflowApprovalRule r;
    r.document_type = "fournisseur_compte_bancaire";
    r.libelle = "Deux signatures";
    s.insert(r);
    // The id is kept outside the block so that the rule can be switched off at the end of the
    // test.
    regle = r.id;
    // Both steps accept the same role, so the role alone would let one person sign twice. What
    // stops it is the separate rule on the person.
    for (int ordre : {1, 2}) {
      WorkflowApprovalRuleStep e;
      e.rule_id = r.id;
      e.ordre = ordre;
      e.libelle_etape = "Signature " + std::to_string(ordre);
      e.strategie = "admin_validateur";
      s.insert(e);
    }
    // The rule must be committed before the account is proposed, because the proposal picks up its
    // steps from the active rule.
    s.commit();
  }
  auto id = creer(unique("DeuxEtapes"));
  apres_post(*admin, fiche(id), fiche(id) + "/comptes-bancaires/ajouter", {{"banque", "BOA"}});
  auto v = comptes(id);
  ASSERT_EQ(v.size(), 1u);
  const std::string decision = "/fournisseurs/comptes-bancaires/" + std::to_string(v[0].id);
  const std::string approbations = "/fournisseurs/comptes-bancaires/approbations";
  // Two clients of the same role but different people, as the outcome of the second step requires.
  Client deux = connecte("admin_validateur");
  Client trois = connecte("admin_validateur");
  deux.get(approbations);
  // The message announces an approval after the first step already, while the version itself stays
  // submitted until the second one is signed.
  EXPECT_EQ(message(deux, deux.post(decision + "/approuver")),
            attendu("success", "Compte bancaire approuvé."));
  EXPECT_EQ(comptes(id)[0].statut, "soumis") << "the first of two steps";
  // The same person again: refused, nothing changed, the version off his page.
  auto avant = contenu_base(serveur->base());
  auto page = deux.get(approbations);
  EXPECT_EQ(page.body.find("data-id=\"" + std::to_string(v[0].id) + "\""), std::string::npos);
  // The request is sent although the page no longer lists the account, to reach the server's own
  // check.
  auto rep = deux.post(decision + "/approuver");
  EXPECT_EQ(message(deux, rep), attendu("danger",
                                        "Vous avez déjà décidé une étape de ce compte bancaire : une autre "
                                        "personne doit décider celle-ci."));
  EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{});
  // The supplier's record is a second place where the action could be offered, so its approval
  // link must be gone there too.
  EXPECT_EQ(deux.get(fiche(id)).body.find(decision + "/approuver"), std::string::npos);
  // Another person decides the second step.
  EXPECT_NE(trois.get(approbations).body.find("data-id=\"" + std::to_string(v[0].id) + "\""),
            std::string::npos);
  EXPECT_EQ(message(trois, trois.post(decision + "/approuver")),
            attendu("success", "Compte bancaire approuvé."));
  EXPECT_EQ(comptes(id)[0].statut, "approuve");
  trois.get(approbations);
  // This person has also decided a step already, yet the answer is about the account's state: that
  // is checked before who has signed.
  EXPECT_EQ(message(trois, trois.post(decision + "/approuver")),
            attendu("danger", "Ce compte bancaire n'est pas en attente d'approbation."));
  // Left active, this rule would replace the default step that the previous test expects for the
  // same document type.
  executer("UPDATE workflow_approval_rules SET actif = ? WHERE id = ?", {false, regle});
}

// ---------------------------------------------------------------- import
TEST_P(PagesFournisseurs, ImportCsvApercuConfirmationEtRapport) {
  const std::string cle = unique("Imp");
  // The two suppliers prepare two kinds of conflict: one is found by its register number, the
  // other by its name. The e-mail is there to be cleared by the import.
  auto existant_rccm = creer("Ancien " + cle, {{"numero_rccm", "RC-" + cle}, {"email", "a@exemple.ml"}});
  auto existant_nom = creer("Homonyme " + cle);
  const std::string csv =
      "\xEF\xBB\xBFRaison sociale;RCCM;Statut;E-mail;Type\r\n"
      "EXEMPLE à ignorer;;;;\r\n"
      "Homonyme " +
      cle + ";rc-" + cle +
      ";Inactif;;\r\n"
      "Nouveau " +
      cle +
      ";;;;\r\n"
      "Archive " +
      cle +
      ";;Archive;;\r\n"
      "Inconnu " +
      cle +
      ";;Archive;;Rare\r\n"
      "Homonyme " +
      cle +
      ";;actif;x@y.ml;\r\n"
      ";;;;\r\n";
  auto r = multipart(*admin, "/fournisseurs/import", "/fournisseurs/import/analyser",
                     {{"fichier", csv, "fournisseurs.csv", "text/csv"}});
  std::smatch m;
  std::string lieu = r.location();
  ASSERT_TRUE(std::regex_search(lieu, m, std::regex("/fournisseurs/import/([0-9]+)/apercu$"))) << lieu;
  const std::string lot = m[1];
  db::Session s(serveur->base());
  // A copy of the batch as it stands at the preview, which is why it is read again after the
  // confirmation.
  auto b = *s.find<FournisseurImportBatch>(std::stoll(lot));
  EXPECT_EQ(b.statut, "apercu");
  EXPECT_EQ(b.nb_recues, 5);
  EXPECT_EQ(b.nb_ok, 1);
  EXPECT_EQ(b.nb_erreurs, 2);
  EXPECT_EQ(b.nb_conflits, 2);
  auto lignes = nlohmann::json::parse(b.donnees_json);
  EXPECT_EQ(lignes[0]["ligne"], 3);
  EXPECT_EQ(lignes[0]["fournisseur_id_existant"], existant_rccm) << "the register number wins over the name";
  EXPECT_EQ(lignes[2]["message"], "Statut « Archive » invalide (Actif ou Inactif attendu).");
  EXPECT_EQ(lignes[3]["message"], "Type « Rare » inconnu (non configuré dans les référentiels).");
  EXPECT_EQ(lignes[4]["fournisseur_id_existant"], existant_nom);
  EXPECT_TRUE(lignes[4]["email"].is_null()) << "an E-mail heading is not the e-mail column";
  EXPECT_EQ(admin->get(lieu).status, 200);

  auto rapport = admin->get("/fournisseurs/import/" + lot + "/erreurs.csv");
  // The report lists the rejected rows and leaves out the conflicts, with the line numbers a user
  // sees in the file.
  EXPECT_EQ(rapport.body, "\xEF\xBB\xBFLigne;Raison sociale;Motif du rejet\r\n5;Archive " + cle +
                              ";Statut « Archive » invalide (Actif ou Inactif attendu).\r\n6;Inconnu " + cle +
                              ";Type « Rare » inconnu (non configuré dans les référentiels).\r\n");

  // One conflict ticked; two confirmations at once write once.
  admin->get(lieu);
  // Sized in advance so that each thread writes to its own element and the vector is never resized
  // while they run.
  std::vector<Reponse> reponses(2);
  Client autre = connecte("admin_validateur");
  autre.get(lieu);
  std::vector<Client*> clients{admin.get(), &autre};
  // Each call uses a different client with its own login. The value 3 is the ticked row's line
  // number in the file, not its index.
  simultanement(2, [&](int i) {
    reponses[static_cast<std::size_t>(i)] = clients[static_cast<std::size_t>(i)]->post(
        "/fournisseurs/import/" + lot + "/confirmer", {{"remplacer", "3"}});
  });
  auto ancien = fournisseur(existant_rccm);
  EXPECT_EQ(ancien.nom, "Homonyme " + cle);
  EXPECT_EQ(ancien.statut, "inactif");
  EXPECT_FALSE(ancien.actif);
  EXPECT_FALSE(ancien.email) << "an empty cell clears the stored value";
  EXPECT_EQ(fournisseur(existant_nom).nom, "Homonyme " + cle);
  EXPECT_TRUE(fournisseur(existant_nom).actif) << "not ticked: a duplicate";
  // Exactly one supplier must exist after two confirmations; a second pass would have created a
  // twin.
  auto cree = s.query<Fournisseur>().where("nom = ?", {"Nouveau " + cle}).all();
  ASSERT_EQ(cree.size(), 1u);
  EXPECT_TRUE(cree[0].code && cree[0].code->rfind("F", 0) == 0);
  b = *s.find<FournisseurImportBatch>(std::stoll(lot));
  EXPECT_EQ(b.statut, "confirme");
  EXPECT_EQ(b.nb_crees, 1);
  EXPECT_EQ(b.nb_mises_a_jour, 1);
  EXPECT_EQ(b.nb_doublons, 1);
  EXPECT_EQ(audits("confirmation_import_fournisseurs", lot).at(0).details,
            "créés=1 ; mis à jour=1 ; doublons=1");
  // Either request may win, so the two messages are joined and both texts are looked for,
  // whichever client received them.
  const std::string messages = message(*admin, reponses[0]) + message(autre, reponses[1]);
  EXPECT_NE(messages.find(html("1 créé(s), 1 mis à jour, 1 doublon(s) ignoré(s).")), std::string::npos);
  EXPECT_NE(messages.find(html("Cet import a déjà été traité.")), std::string::npos);
  admin->get("/fournisseurs/import");
  // Once confirmed, the batch cannot be cancelled either: the same refusal covers both actions.
  EXPECT_EQ(message(*admin, admin->post("/fournisseurs/import/" + lot + "/annuler")),
            attendu("warning", "Cet import a déjà été traité."));
}

TEST_P(PagesFournisseurs, ImportModeleRelu_FichiersIllisiblesEtPositions) {
  auto modele = admin->get("/fournisseurs/import/modele.xlsx");
  ASSERT_EQ(modele.status, 200);
  EXPECT_EQ(modele.header("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // The untouched template holds only its example row.
  auto r =
      multipart(*admin, "/fournisseurs/import", "/fournisseurs/import/analyser",
                {{"fichier", modele.body, "Modele_import_fournisseurs.xlsx", "application/octet-stream"}});
  EXPECT_EQ(message(*admin, r), attendu("warning", "Aucune ligne exploitable dans le fichier importé."));
  // The first case has the signature of a zip archive with nothing valid behind it, the second has
  // bytes that are not UTF-8, and the third is refused on its extension. Unreadable content and an
  // unsupported format get different messages.
  const std::vector<std::tuple<std::string, std::string, std::string>> refus = {
      {"PK\x03\x04 cassé", "f.xlsx",
       "Fichier illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."},
      {"\xFF\xFE\x00", "f.csv",
       "Fichier illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."},
      {"x", "f.ods", "Format non supporté : utilisez un fichier .xlsx ou .csv."},
  };
  for (const auto& [contenu, nom, msg] : refus) {
    // The snapshot is taken anew for each file; a refused file must not even leave a batch behind.
    auto avant = contenu_base(serveur->base());
    r = multipart(*admin, "/fournisseurs/import", "/fournisseurs/import/analyser",
                  {{"fichier", contenu, nom, "application/octet-stream"}});
    EXPECT_EQ(message(*admin, r), attendu("danger", msg)) << nom;
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{}) << nom;
  }
  // Without a legal-name heading the columns are the template's; the first row is still headings.
  const std::string cle = unique("Pos");
  // This file is separated by commas where the earlier one used semicolons, so the separator is
  // recognised from the content. The second column is read as the trade name and the seventh as
  // the e-mail.
  r = multipart(*admin, "/fournisseurs/import", "/fournisseurs/import/analyser",
                {{"fichier", "a,b,c,d,e,f,g\r\nPosition " + cle + ",Commercial,,,Awa,+223,awa@exemple.ml\r\n",
                  "p.csv", "text/csv"}});
  std::smatch m;
  std::string lieu = r.location();
  ASSERT_TRUE(std::regex_search(lieu, m, std::regex("/([0-9]+)/apercu$")));
  db::Session s(serveur->base());
  auto lignes = nlohmann::json::parse(s.find<FournisseurImportBatch>(std::stoll(m[1]))->donnees_json);
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(lignes[0]["nom"], "Position " + cle);
  EXPECT_EQ(lignes[0]["nom_commercial"], "Commercial");
  EXPECT_EQ(lignes[0]["email"], "awa@exemple.ml");
  // The file has no status value, and such a row counts as active.
  EXPECT_EQ(lignes[0]["statut_import"], "actif");
  admin->get(lieu);
  // Cancelling is possible while the batch is still a preview, and the supplier it held must not
  // exist afterwards.
  EXPECT_EQ(message(*admin, admin->post("/fournisseurs/import/" + std::string(m[1]) + "/annuler")),
            attendu("success", "Import annulé — aucune donnée n'a été écrite."));
  EXPECT_EQ(s.query<Fournisseur>().where("nom = ?", {"Position " + cle}).count(), 0);
  // The report stays available after cancellation; with no rejected row it comes down to its
  // heading line.
  auto rapport = admin->get("/fournisseurs/import/" + std::string(m[1]) + "/erreurs.csv");
  EXPECT_EQ(rapport.body, "\xEF\xBB\xBFLigne;Raison sociale;Motif du rejet\r\n");
}

// The suite is instantiated for both databases, and the name generator puts the database in each
// test's name so that a failure shows where it happened.
INSTANTIATE_TEST_SUITE_P(Bases, PagesFournisseurs, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace fournisseurs_http_test
