// The employee form end to end, on SQLite and PostgreSQL: the contract rules,
// the responsibility allowance, the working age, the category, the matricule,
// the supervisor loop, what a refusal keeps, the audit rows, the recurring
// payslip lines and the self-service account handed over once.
#include <gtest/gtest.h>

#include "accounts/comptes_records.h"
#include "employes_test.h"
#include "hr/performance_formation_records.h"
#include "payroll/paie_records.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Adds nothing to the shared fixture. Tests that use the fixture's server give their employees
// unique names, since they look rows up by name; those that need special settings or an exact
// number of holders start a server of their own.
class FicheEmploye : public ServeurParBase<FicheEmploye> {};

// Each case posts a new employee made of the default form plus the fields it overrides. An
// accepted case must redirect and leave a row; a refused one must show the form with its message
// and leave none.
TEST_P(FicheEmploye, ReglesDuContratEtDeLAge) {
  // The label does double duty: it goes into the employee's name and is the key used to find that
  // name again after the loop.
  struct Cas {
    const char* nom;
    Champs champs;
    std::string message;  // empty: saved
  };
  // Limits are tried on both sides where they matter. 2026-01-01 to 2028-01-01 is 365 + 365 = 730
  // days and passes; 2024-01-01 to 2026-01-01 holds a leap day, 366 + 365 = 731, and is refused.
  // Birth on 2010-01-01 and hiring on 2024-01-01 are 5113 days apart, 5113 / 365.25 = 13.9986
  // years: refused although the message rounds it to 14.0, so the age is compared before rounding.
  // A case that names no hiring date relies on the default form's.
  const std::vector<Cas> cas = {
      {"CDD de 730 jours",
       {{"type_contrat", "CDD"}, {"date_embauche", "2026-01-01"}, {"date_fin_contrat", "2028-01-01"}},
       ""},
      {"CDD de 731 jours",
       {{"type_contrat", "CDD"}, {"date_embauche", "2024-01-01"}, {"date_fin_contrat", "2026-01-01"}},
       "Durée du CDD (731 jours) supérieure au maximum légal de 2 ans"},
      {"CDD renouvelé 2 fois",
       {{"type_contrat", "CDD"}, {"date_fin_contrat", "2025-01-15"}, {"nombre_renouvellements_cdd", "2"}},
       ""},
      {"CDD renouvelé 3 fois",
       {{"type_contrat", "CDD"}, {"date_fin_contrat", "2025-01-15"}, {"nombre_renouvellements_cdd", "3"}},
       "Ce CDD a été renouvelé 3 fois"},
      {"ouvrage de trois ans",
       {{"type_contrat", "CDD"}, {"date_fin_contrat", "2027-01-15"}, {"cdd_ouvrage_determine", "1"}},
       ""},
      {"ouvrage renouvelé",
       {{"type_contrat", "CDD"},
        {"date_fin_contrat", "2027-01-15"},
        {"cdd_ouvrage_determine", "1"},
        {"nombre_renouvellements_cdd", "1"}},
       "Un contrat pour ouvrage ou tâche déterminé(e) n'est pas renouvelable"},
      {"CDI finissant avant l'embauche",
       {{"date_fin_contrat", "2023-01-01"}},
       "Date de fin de contrat : la date ne peut pas précéder « Date d'embauche »."},
      {"CDI finissant le jour de l'embauche", {{"date_fin_contrat", "2024-01-15"}}, ""},
      {"embauche en l'an 0",
       {{"date_embauche", "0000-01-01"}},
       "Date d'embauche, de fin de contrat ou de naissance invalide."},
      {"fin en 9999",
       {{"date_fin_contrat", "9999-12-31"}},
       "Date d'embauche, de fin de contrat ou de naissance invalide."},
      {"naissance en 1899",
       {{"date_naissance", "1899-12-31"}},
       "Date d'embauche, de fin de contrat ou de naissance invalide."},
      {"date d'embauche manquante",
       {{"date_embauche", ""}},
       "Date d'embauche, de fin de contrat ou de naissance invalide."},
      {"date de naissance illisible",
       {{"date_naissance", "2026-02-30"}},
       "Date d'embauche, de fin de contrat ou de naissance invalide."},
      {"13,9986 ans",
       {{"date_naissance", "2010-01-01"}, {"date_embauche", "2024-01-01"}},
       "Enregistrement bloqué : à la date d'embauche indiquée (01/01/2024), cette personne aurait 14.0 "
       "an(s)"},
      {"actif sans catégorie",
       {{"categorie", ""}},
       "Impossible d'enregistrer un employé actif sans catégorie salariale"},
      {"inactif sans catégorie", {{"categorie", ""}, {"actif", ""}}, ""},
      {"indemnité de 50000",
       {{"indemnite_responsabilite", "50000"}},
       "Indemnité de responsabilité : seuls les montants suivants sont autorisés : 0 ou 60 000 ou 80 000 "
       "FCFA/mois."},
      {"salaire illisible",
       {{"salaire_brut_contractuel", "beaucoup"}},
       "Salaire brut contractuel : nombre invalide."},
      {"enfants négatifs",
       {{"nombre_enfants_a_charge", "-1"}},
       "Nombre d'enfants à charge : nombre entier entre 0 et 99 attendu."},
      {"enfants par milliers",
       {{"nombre_enfants_a_charge", "999999999"}},
       "Nombre d'enfants à charge : nombre entier entre 0 et 99 attendu."},
      {"renouvellements par milliers",
       {{"nombre_renouvellements_cdd", "999999999"}},
       "Nombre de renouvellements du CDD : nombre entier entre 0 et 99 attendu."},
      {"salaire de 1e308",
       {{"salaire_brut_contractuel", "1e308"}},
       "Salaire brut contractuel : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"avantage de vingt chiffres",
       {{"avantage_nature_mensuel", "99999999999999999999"}},
       "Avantage en nature mensuel : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"salaire de référence NaN",
       {{"salaire_moyen_reference_manuel", "NaN"}},
       "Salaire moyen de référence (manuel) : nombre invalide."},
      {"statut inconnu", {{"statut_professionnel", "pdg"}}, "Statut professionnel : valeur non reconnue."},
      {"statut offert", {{"statut_professionnel", "cadre"}}, ""},
      {"motif inconnu", {{"motif_fin_contrat", "fatigue"}}, "Motif de fin de contrat : valeur non reconnue."},
      {"banque inconnue", {{"nom_banque", "Banque de Nulle Part"}}, "Banque : valeur non reconnue."},
      {"opérateur inconnu",
       {{"operateur_mobile_money", "Opérateur Fantôme"}},
       "Opérateur Mobile Money : valeur non reconnue."},
      {"grade inexistant", {{"categorie", "Cat 99"}}, "Catégorie : valeur non reconnue."},
      {"compte bancaire de 10 000 caractères",
       {{"numero_compte_bancaire", std::string(10000, '7')}},
       "Numéro de compte bancaire : 50 caractères au plus."},
      {"numéro INPS trop long",
       {{"numero_inps", std::string(51, '1')}},
       "Numéro INPS : 50 caractères au plus."},
      {"e-mail trop long",
       {{"email", std::string(250, 'a') + "@exemple.ml"}},
       "E-mail : 254 caractères au plus."},
      {"nom vide", {{"prenom_nom", "  "}}, "Le nom complet est obligatoire."},
      {"type de contrat inconnu", {{"type_contrat", "Stage"}}, "Type de contrat : valeur non reconnue."},
      {"e-mail invalide", {{"email", "awa chez exemple"}}, "Adresse e-mail invalide."},
      {"fonction trop longue", {{"fonction", std::string(151, 'x')}}, "Fonction : 150 caractères au plus."},
      {"superviseur inexistant",
       {{"superviseur_id", "987654"}},
       "Superviseur introuvable : choisissez un employé de la liste."},
      {"superviseur illisible", {{"superviseur_id", "abc"}}, "Superviseur : choix invalide."},
  };
  // Keeps the generated name of each case, because unique() would not give the same one again.
  std::map<std::string, std::string> noms;
  for (auto& c : cas) {
    std::string nom = noms[c.nom] = unique(std::string("Règle ") + c.nom);
    auto r = admin->post("/employes/nouveau", formulaire(nom, c.champs));
    if (c.message.empty()) {
      // Only for the failure report: when a case that should pass is refused, up to 300 characters
      // from the error block are printed, which shows the rule that refused it.
      auto erreur = r.body.find("message-danger");
      EXPECT_EQ(r.status, 302) << c.nom << ": "
                               << (erreur == std::string::npos ? "" : r.body.substr(erreur, 300));
      EXPECT_TRUE(employe_nomme(nom)) << c.nom;
    } else {
      // A refusal is an ordinary page with status 200, not a redirect, so what was typed can be
      // shown again in the same answer.
      EXPECT_EQ(r.status, 200) << c.nom << ": the form is shown again";
      EXPECT_TRUE(contient(r, c.message)) << c.nom;
      EXPECT_FALSE(employe_nomme(nom)) << c.nom << ": nothing written";
    }
  }
  // Being inactive lifts the need for a category. With no grade to take a salary from, the base
  // salary is stored as 0 and the category stays empty.
  auto inactif = employe_nomme(noms["inactif sans catégorie"]);
  ASSERT_TRUE(inactif);
  EXPECT_DOUBLE_EQ(inactif->salaire_base_mensuel, 0.0);
  EXPECT_FALSE(inactif->categorie);
}

// A name that is not UTF-8 once answered an error page after the employee and
// its account were saved, and a retry made a duplicate.
TEST_P(FicheEmploye, OctetsNonUtf8RefusesAvantToutEnregistrement) {
  admin->get("/employes/nouveau");
  auto avant = contenu_base(serveur->base());
  // The byte FF cannot occur in UTF-8. The escape ends there because the N that follows is not a
  // hexadecimal digit. The matricule is left empty, as for an ordinary creation where the server
  // generates it.
  auto r = admin->post("/employes/nouveau", formulaire("Bad\xFFName", {{"matricule", ""}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("caractères non valides dans le champ « prenom_nom »"), std::string::npos) << r.body;
  // The refusal must be a deliberate answer, not an exception that escaped from the handler and
  // was reported in a header.
  EXPECT_EQ(r.header("EXCEPTION_WHAT"), "");
  // Compares every table with the snapshot, so neither the employee nor its account may be left
  // behind.
  EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{});
}

TEST_P(FicheEmploye, UnRefusGardeCeQuiAEteSaisiEtNommeLeChamp) {
  std::string nom = unique("Saisie Gardée");
  // Only the salary is wrong. The other fields are valid or harmless and are there to be found
  // again in the page; the angle brackets in the job title also show that typed text is escaped
  // when it is put back.
  auto r = admin->post("/employes/nouveau", formulaire(nom, {{"fonction", "Comptable <principal>"},
                                                             {"salaire_brut_contractuel", "12x"},
                                                             {"numero_compte_bancaire", "ML13 A0012"},
                                                             {"eligible_transport", "1"},
                                                             {"ligne_rubrique_id", "1"},
                                                             {"ligne_libelle", "Prime de panier"},
                                                             {"ligne_montant", "15000"},
                                                             {"ligne_sens", "retenue"},
                                                             {"ligne_inclus_brut_contractuel", "oui"}}));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(contient(r, "Salaire brut contractuel : nombre invalide."));
  // The attribute carries the name of the refused field, which ties the error to its input and not
  // just to the message at the top.
  EXPECT_NE(r.body.find("data-champ-erreur=\"salaire_brut_contractuel\""), std::string::npos);
  // Covers the different ways a value comes back: plain inputs, the refused amount as typed, a
  // ticked box, the selected option, and the fields of a recurring line.
  for (auto* typed :
       {"value=\"12x\"", "value=\"Comptable &lt;principal&gt;\"", "value=\"ML13 A0012\"",
        "value=\"Prime de panier\"", "value=\"15000\"", "name=\"eligible_transport\" value=\"1\" checked",
        "<option value=\"retenue\" selected>"})
    EXPECT_NE(r.body.find(typed), std::string::npos) << typed;
  EXPECT_TRUE(contient(r, nom));
  EXPECT_FALSE(employe_nomme(nom));
}

TEST_P(FicheEmploye, CreationCompteTimesheetEtIdentifiantsRemisUneFois) {
  std::string nom = unique("Awa Traoré");
  // An empty matricule asks the server for a generated one. The employee is new, so a self-service
  // account is made in the same save.
  auto r =
      admin->post("/employes/nouveau", formulaire(nom, {{"email", "awa@exemple.ml"}, {"matricule", ""}}));
  ASSERT_EQ(r.status, 302);
  // The redirect goes to the page that hands over the credentials, not to the employee's page.
  EXPECT_EQ(r.location(), "/identifiants-generes");
  // The password is not known at this point, so the cookie is searched for the field's name.
  EXPECT_EQ(admin->cookies["session"].find("mot_de_passe"), std::string::npos);
  auto e = employe_nomme(nom);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->matricule.empty()) << "generated";
  // The form sends no base salary that would win here: the amount comes from the category.
  EXPECT_DOUBLE_EQ(e->salaire_base_mensuel, 153750) << "from the grade Cat 2";
  db::Session s(serveur->base());
  // The account is found through its link to the employee, since its username is derived by the
  // server.
  auto u = s.query<User>().where("employee_id = ?", {e->id}).first();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->role, "employe_timesheet");
  // The password handed over is temporary: the account is marked to change it.
  EXPECT_TRUE(u->doit_changer_mdp);
  // This first visit uses the credentials up, so the checks below work on the saved page. Asking
  // again, as the last visit does, only redirects to the home page.
  auto page = admin->get("/identifiants-generes");
  EXPECT_TRUE(contient(page, "Compte Timesheet créé pour " + nom));
  EXPECT_TRUE(contient(page, u->username));
  EXPECT_TRUE(contient(page, "Compte Timesheet créé pour " + nom + " (identifiant : " + u->username + ")"));
  EXPECT_EQ(admin->get("/identifiants-generes").location(), "/") << "shown once";
  EXPECT_EQ(audits(e->matricule, "creation").size(), 1u);
  // Without e-mail settings the creation must still succeed, and no access message may appear in
  // the server's log.
  EXPECT_EQ(serveur->journal().find("Votre accès Timesheet"), std::string::npos)
      << "e-mail is not configured";
}

TEST_P(FicheEmploye, EMailDAccesAvecLienSansLeMotDePasse) {
  if (std::getenv("SOLVENAR_TEST_SMTP_PORT_CLAIR") == nullptr)
    GTEST_SKIP() << "stand-ins absents (scripts/stand-ins.sh)";
  // A server of its own: e-mail configured changes what the other tests expect.
  Serveur seul({.base = GetParam()});
  seul.creer_compte("rh3", "admin_validateur", "motdepasse-rh-2026");
  // Must come before the employee is created, since the access message goes out with the creation.
  seul.smtp_vers_stand_in();
  Client c(seul);
  c.connecter("rh3", "motdepasse-rh-2026");
  c.get("/employes");
  // The process id and the database name make the address differ between runs and between the two
  // databases, so message_smtp cannot pick up a message meant for another test.
  std::string adresse = "kadia." + std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  auto r = c.post("/employes/nouveau", formulaire("Kadia Sangaré", {{"email", adresse}}));
  ASSERT_EQ(r.location(), "/identifiants-generes");
  auto page = c.get("/identifiants-generes");
  std::smatch m;
  // The page is shown once, so the temporary password is read from it here and kept; the checks on
  // the message need its real value.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("id=\"mdp-temporaire\" value=\"([^\"]+)\"")));
  std::string mot_de_passe = m[1];
  auto recu = message_smtp(adresse);
  ASSERT_TRUE(recu) << seul.journal();
  EXPECT_EQ((*recu)["sujet"], "Votre accès Timesheet");
  std::string corps = (*recu)["parties"][0]["texte"];
  // The username is the initial, a dot and the surname without its accent: Kadia Sangaré gives
  // k.sangare.
  EXPECT_NE(corps.find("Identifiant : k.sangare"), std::string::npos) << corps;
  // The message gives a link to choose a password, ending in a token of 43 letters, digits,
  // hyphens or underscores. That is how the new user gets in without the password being sent.
  EXPECT_TRUE(std::regex_search(corps, std::regex("/reinitialiser-mdp/[A-Za-z0-9_-]{43}"))) << corps;
  EXPECT_EQ(corps.find(mot_de_passe), std::string::npos) << "the password is never e-mailed";
  // The readable part is not enough: the "eml" field of the received message is searched for the
  // password too.
  EXPECT_EQ(recu->value("eml", std::string()).find(mot_de_passe), std::string::npos);
}

TEST_P(FicheEmploye, MatriculeDejaPrisEtMatriculeConserve) {
  // The process id keeps the matricule different from one run to the next, and the remainder keeps
  // it to four digits at most after the prefix.
  std::string m = "DUP-" + std::to_string(::getpid() % 10000);
  creer(unique("Premier"), {{"matricule", m}});
  std::string nom = unique("Second");
  auto r = admin->post("/employes/nouveau", formulaire(nom, {{"matricule", m}}));
  EXPECT_TRUE(contient(r, "Ce matricule existe déjà."));
  // The refused employee left no row, so the same name can be created just below with another
  // matricule.
  EXPECT_FALSE(employe_nomme(nom));
  // The matricule of an existing employee never changes.
  auto id = creer(nom);
  admin->get(fiche(id));
  admin->post(fiche(id), formulaire(nom, {{"matricule", "AUTRE"}}));
  // The submitted value is ignored for a saved employee. Audit rows are looked up by matricule in
  // these tests, so a change would cut an employee off from its earlier rows.
  EXPECT_NE(employe(id)->matricule, "AUTRE");
}

// The limit of two is tested on creation, then on the saving of an employee who already holds the
// allowance.
TEST_P(FicheEmploye, IndemniteDeResponsabiliteAuPlusDeuxTitulaires) {
  // A server of its own: the holders are counted over every active employee.
  Serveur seul({.base = GetParam()});
  seul.creer_compte("rh2", "admin_validateur", "motdepasse-rh-2026");
  Client c(seul);
  c.connecter("rh2", "motdepasse-rh-2026");
  c.get("/employes");
  // Two holders fill the quota, and both must be accepted.
  for (auto* nom : {"Titulaire Un", "Titulaire Deux"})
    EXPECT_EQ(c.post("/employes/nouveau", formulaire(nom, {{"indemnite_responsabilite", "60000"}})).status,
              302);
  // The amount is typed with a space. The answer is about the number of holders and not about an
  // invalid amount, so "80 000" is read as 80000.
  auto r =
      c.post("/employes/nouveau", formulaire("Titulaire Trois", {{"indemnite_responsabilite", "80 000"}}));
  EXPECT_TRUE(contient(r,
                       "Indemnité de responsabilité déjà attribuée au maximum autorisé (2 personnes) : "
                       "Titulaire Un, Titulaire Deux."));
  // Zero is an allowed amount and does not make the employee a holder, so the same person can be
  // saved while the quota is full.
  EXPECT_EQ(
      c.post("/employes/nouveau", formulaire("Titulaire Trois", {{"indemnite_responsabilite", "0"}})).status,
      302);
  // A third holder put in directly: re-saving one of the three is refused, even unchanged.
  seul.charger_cle();
  db::Session s(seul.base());
  auto trois = s.query<Employee>().where("prenom_nom = ?", {"Titulaire Trois"}).first();
  // Written past the form's check, which gives three holders: a state that the form itself refuses
  // to create.
  trois->indemnite_responsabilite = 60000.0;
  s.update(*trois);
  s.commit();
  auto un = s.query<Employee>().where("prenom_nom = ?", {"Titulaire Un"}).first();
  c.get(fiche(un->id));
  // The message names Deux and Trois but not Un: the employee being saved is left out of the
  // count. The two others already reach the limit, so even an unchanged amount is refused.
  auto resave = c.post(fiche(un->id), formulaire("Titulaire Un", {{"indemnite_responsabilite", "60000"}}));
  EXPECT_TRUE(contient(resave, "Titulaire Deux, Titulaire Trois."));
}

TEST_P(FicheEmploye, BoucleHierarchiqueRefuseeSansRienEnregistrer) {
  // Builds a chain in which A supervises B and B supervises C. Putting A under C would close it
  // into a loop that only shows when the chain is followed over more than one step.
  std::string na = unique("Chef A"), nb = unique("Adjoint B"), nc = unique("Agent C");
  auto a = creer(na);
  auto b = creer(nb, {{"superviseur_id", std::to_string(a)}});
  auto c = creer(nc, {{"superviseur_id", std::to_string(b)}});
  admin->get(fiche(a));
  // The job title is changed in the same post, to show that the refusal covers the whole form and
  // not just the supervisor.
  auto r =
      admin->post(fiche(a), formulaire(na, {{"superviseur_id", std::to_string(c)}, {"fonction", "Changée"}}));
  // Unlike the field errors, which show the form again with status 200, this refusal redirects to
  // the employee's page, and the message is read after following it.
  EXPECT_EQ(r.location(), fiche(a)) << "a redirect, not the form again";
  EXPECT_TRUE(contient(suivre(r), "Superviseur refusé : ce rattachement créerait une boucle hiérarchique"));
  auto apres = employe(a);
  EXPECT_FALSE(apres->superviseur_id);
  EXPECT_FALSE(apres->fonction) << "nothing of the submission is saved";
  // Itself as supervisor is a loop too.
  admin->get(fiche(c));
  EXPECT_EQ(admin->post(fiche(c), formulaire(nc, {{"superviseur_id", std::to_string(c)}})).location(),
            fiche(c));
  // The earlier supervisor is kept; the refused choice does not clear it.
  EXPECT_EQ(employe(c)->superviseur_id, b);
}

// Two saves of the same employee, one that changes only an untracked field and one that changes
// tracked ones, show what the audit records.
TEST_P(FicheEmploye, AuditDesChampsSuivisEtAlertes) {
  std::string nom = unique("Suivi Audit");
  auto id = creer(nom, {{"fonction", "Chauffeur"}, {"numero_compte_bancaire", "111"}});
  auto m = employe(id)->matricule;
  admin->get(fiche(id));
  // Only the bank account differs from the creation, from 111 to 222.
  admin->post(fiche(id), formulaire(nom, {{"fonction", "Chauffeur"}, {"numero_compte_bancaire", "222"}}));
  admin->get(fiche(id));
  // Three tracked fields change at once, while the bank account is sent again as stored.
  admin->post(fiche(id), formulaire(nom, {{"fonction", "Logisticien"},
                                          {"categorie", "Cat 3"},
                                          {"numero_compte_bancaire", "222"},
                                          {"actif", ""}}));
  auto rows = audits(m, "modification");
  // One row per save, in the order of the saves, even when nothing tracked has changed.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].details.value_or(""), "") << "bank details are not tracked";
  // The order is that of the tracked fields, not of the form: the category comes first although
  // the job title was posted before it. Booleans are written as True and False.
  EXPECT_EQ(rows[1].details,
            "Catégorie : Cat 2 → Cat 3 ; Fonction : Chauffeur → Logisticien ; Actif : True → False");
  EXPECT_EQ(employe(id)->numero_compte_bancaire.texte(), "222");

  // A second head of the organisation warns without blocking; a minor is saved with an alert.
  std::string p1 = unique("Directrice"), p2 = unique("Directeur");
  creer(p1, {{"premier_responsable_organisation", "1"}});
  // One post sets off both warnings. From 2008-06-01 to 2025-01-01 there are 6058 days, and 6058 /
  // 365.25 = 16.59, shown as 16.6.
  auto r = admin->post("/employes/nouveau", formulaire(p2, {{"premier_responsable_organisation", "1"},
                                                            {"date_naissance", "2008-06-01"},
                                                            {"date_embauche", "2025-01-01"}}));
  // Both warnings are read on the page after the redirect: they go with a successful save and do
  // not replace it.
  auto suite = suivre(r);
  EXPECT_TRUE(contient(suite, "Attention : " + p1 + " est déjà désigné(e) comme premier responsable"));
  EXPECT_TRUE(contient(suite, "Alerte : " + p2 + " avait 16.6 an(s) à la date d'embauche (01/01/2025)"));
  EXPECT_TRUE(employe_nomme(p2)->premier_responsable_organisation);
  std::string majeur = unique("Tout Juste Majeur");
  // From 2008-01-01 to 2026-01-01 there are 6575 days, five of them leap days, and 6575 / 365.25 =
  // 18.0014: just over 18, so no alert.
  auto r2 =
      admin->post("/employes/nouveau",
                  formulaire(majeur, {{"date_naissance", "2008-01-01"}, {"date_embauche", "2026-01-01"}}));
  EXPECT_FALSE(contient(suivre(r2), "Alerte :")) << "18.0014 years: no alert";
}

TEST_P(FicheEmploye, LignesDeBulletinRecurrentes) {
  db::Session s(serveur->base());
  // Both pay items must already be in the configuration; the test does not create them.
  auto prime = s.query<RubriquePaieConfig>().where("cle = 'prime_exceptionnelle'").first();
  auto autre = s.query<RubriquePaieConfig>().where("cle = 'heures_supplementaires'").first();
  ASSERT_TRUE(prime && autre);
  // An open period: the new lines go to it at once.
  PayrollPeriod p;
  p.date_debut = Date{std::chrono::year{2031}, std::chrono::month{1}, std::chrono::day{1}};
  p.date_fin = Date{std::chrono::year{2031}, std::chrono::month{1}, std::chrono::day{31}};
  // The insert fills in the id that is used further down, and the commit makes the period visible
  // to the server before the employee is posted.
  s.insert(p);
  s.commit();
  std::string nom = unique("Lignes Récurrentes");
  std::string rp = std::to_string(prime->id), ra = std::to_string(autre->id);
  auto r = admin->post("/employes/nouveau", formulaire(nom, {{"ligne_rubrique_id", rp},
                                                             {"ligne_libelle", "Prime A"},
                                                             {"ligne_montant", "-5000"},
                                                             {"ligne_sens", "gain"},
                                                             {"ligne_inclus_brut_contractuel", "oui"},
                                                             {"ligne_rubrique_id", rp},
                                                             {"ligne_libelle", "Prime B"},
                                                             {"ligne_montant", "1000"},
                                                             {"ligne_sens", "gain"},
                                                             {"ligne_inclus_brut_contractuel", "non"},
                                                             {"ligne_rubrique_id", ra},
                                                             {"ligne_libelle", "Retenue C"},
                                                             {"ligne_montant", "2500"},
                                                             {"ligne_sens", "retenue"},
                                                             {"ligne_inclus_brut_contractuel", "non"},
                                                             {"ligne_rubrique_id", ""},
                                                             {"ligne_libelle", ""},
                                                             {"ligne_montant", ""},
                                                             {"ligne_sens", "gain"},
                                                             {"ligne_inclus_brut_contractuel", "non"}}));
  auto suite = suivre(r);
  // The second line is reported, not silently dropped: one employee cannot have the same pay item
  // active twice. The empty row gets no message.
  EXPECT_TRUE(contient(suite, "Non ajoutée(s), déjà active(s) pour " + nom + " : " + prime->libelle + "."));
  EXPECT_TRUE(contient(suite, "2 ligne(s) de bulletin ajoutée(s) pour " + nom));
  auto e = employe_nomme(nom);
  // Sorted by id, so the lines come in the order in which they were created: Prime A, then Retenue
  // C.
  auto lignes = s.query<LigneBulletinRecurrente>().where("employee_id = ?", {e->id}).order_by("id").all();
  ASSERT_EQ(lignes.size(), 2u);
  // The sign comes from the direction chosen, not from what was typed: -5000 as a gain is stored
  // as 5000, and 2500 as a deduction is stored as -2500.
  EXPECT_DOUBLE_EQ(lignes[0].montant, 5000) << "a gain is the absolute value";
  EXPECT_TRUE(lignes[0].inclus_dans_brut_contractuel);
  EXPECT_DOUBLE_EQ(lignes[1].montant, -2500);
  // Saving the employee also created its payslip line for the open period, and the two recurring
  // lines were copied under it as free lines.
  auto pl = s.query<PayrollLine>().where("employee_id = ? AND period_id = ?", {e->id, p.id}).first();
  ASSERT_TRUE(pl) << "applied to the open period";
  EXPECT_EQ(s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {pl->id}).count(), 2);
  EXPECT_EQ(audits(e->matricule, "creation_ligne_recurrente").size(), 2u);
  // Rows that refer to others go first: free lines, then payslip lines, then the period. A period
  // left open would receive the lines of employees created by later tests on the same database.
  s.execute("DELETE FROM lignes_bulletin_libres WHERE payroll_line_id = ?", {pl->id});
  s.execute("DELETE FROM payroll_lines WHERE period_id = ?", {p.id});
  s.execute("DELETE FROM payroll_periods WHERE id = ?", {p.id});
  s.commit();
}

TEST_P(FicheEmploye, MontantIllisibleDUneLigneRecurrenteRefuseSansRienEnregistrer) {
  std::string rubrique;
  {
    db::Session s(serveur->base());
    auto prime = s.query<RubriquePaieConfig>().where("cle = 'prime_exceptionnelle'").first();
    ASSERT_TRUE(prime);
    rubrique = std::to_string(prime->id);
  }
  // Makes the five fields that describe one recurring line, ready to be appended after those of
  // another line.
  auto ligne = [&](const std::string& libelle, const std::string& montant) {
    return Champs{{"ligne_rubrique_id", rubrique},
                  {"ligne_libelle", libelle},
                  {"ligne_montant", montant},
                  {"ligne_sens", "gain"},
                  {"ligne_inclus_brut_contractuel", "non"}};
  };
  std::string nom = unique("Ligne Illisible");
  auto id = creer(nom, {{"fonction", "Avant"}});
  // A number followed by a letter, a value that is not a number, one too large for a double, and
  // two signs in a row.
  for (std::string montant : {"12x", "nan", "1e999", "+-5000"}) {
    // Creating and editing are both tried, so that neither way of saving can skip the check.
    for (bool nouveau : {true, false}) {
      SCOPED_TRACE(montant + (nouveau ? ", new employee" : ", saved employee"));
      std::string adresse = nouveau ? "/employes/nouveau" : fiche(id);
      Champs champs = {{"fonction", "Après"}};
      // The readable line comes first, so a save that stored lines while still reading them would
      // leave it behind and be caught by the comparison.
      for (auto& l : {ligne("Prime lisible", "1000"), ligne("Prime illisible", montant)})
        champs.insert(champs.end(), l.begin(), l.end());
      admin->get(adresse);
      // Taken after the page was opened, so only the post itself can make a difference.
      auto avant = contenu_base(serveur->base());
      auto r = admin->post(adresse, formulaire(nouveau ? unique("Nouvelle Ligne Illisible") : nom, champs));
      EXPECT_EQ(r.status, 200) << "the form again";
      EXPECT_TRUE(contient(r, "Montant d'une ligne de bulletin récurrente : nombre invalide."));
      // The search covers the value and the attributes right after it, which ties the error mark
      // to this amount and not to another input. The value goes through html() because the page
      // escapes it.
      EXPECT_NE(r.body.find("value=\"" + html(montant) + "\" inputmode=\"decimal\" aria-invalid=\"true\""),
                std::string::npos)
          << "kept as typed and pointed out";
      // In the valid line the label follows at once, with no error mark in between.
      EXPECT_NE(r.body.find("value=\"1000\" inputmode=\"decimal\" aria-label="), std::string::npos)
          << "the valid line is not pointed out";
      EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{})
          << "nothing of the save is written";
    }
  }
}

// A pay item id that names no pay item is refused with its message, new employee or
// saved one, instead of dropping the line while the save is announced.
TEST_P(FicheEmploye, RubriqueInconnueDUneLigneRecurrenteRefusee) {
  // The saved employee starts with another job title than the one posted, so a partial save would
  // show in the comparison.
  std::string nom = unique("Rubrique Inconnue");
  auto id = creer(nom, {{"fonction", "Avant"}});
  // Text that is not a number, an id that no pay item has, a negative id and zero. They get the
  // same message, since for the user they are all a choice outside the list.
  for (std::string rubrique : {"abc", "987654321", "-1", "0"}) {
    for (bool nouveau : {true, false}) {
      SCOPED_TRACE(rubrique + (nouveau ? ", new employee" : ", saved employee"));
      std::string adresse = nouveau ? "/employes/nouveau" : fiche(id);
      admin->get(adresse);
      auto avant = contenu_base(serveur->base());
      auto r = admin->post(adresse, formulaire(nouveau ? unique("Nouvelle Rubrique Inconnue") : nom,
                                               {{"fonction", "Après"},
                                                {"ligne_rubrique_id", rubrique},
                                                {"ligne_libelle", "Prime"},
                                                {"ligne_montant", "1000"},
                                                {"ligne_sens", "gain"},
                                                {"ligne_inclus_brut_contractuel", "non"}}));
      EXPECT_EQ(r.status, 200) << "the form again";
      EXPECT_TRUE(
          contient(r, "Rubrique d'une ligne de bulletin récurrente : choisissez une rubrique de la liste."));
      // The success message must be absent too: announcing a save here would hide the lost line.
      EXPECT_FALSE(contient(r, "Fiche employé enregistrée"));
      EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{});
    }
  }
}

// The account made last refuses: the employee, its audit row and its recurring
// line go with it.
TEST_P(FicheEmploye, UneSauvegardeQuiEchoueALaFinNeLaisseRien) {
  // A server of its own: its accounts table takes no new row.
  Serveur seul({.base = GetParam()});
  // The account that will log in has to exist before the trigger is in place, since the trigger
  // blocks new accounts.
  seul.creer_compte("rh4", "admin_validateur", "motdepasse-rh-2026");
  std::string rubrique;
  {
    db::Session s(seul.base());
    // SQLite takes the body inside the trigger itself, while PostgreSQL needs a function created
    // first, which the trigger then calls for each row.
    if (s.dialecte() == db::Dialecte::sqlite) {
      s.execute(
          "CREATE TRIGGER compte_refuse BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT, 'refus'); END");
    } else {
      s.execute(
          "CREATE FUNCTION compte_refuse() RETURNS trigger LANGUAGE plpgsql AS "
          "$$ BEGIN RAISE EXCEPTION 'refus'; END $$");
      s.execute(
          "CREATE TRIGGER compte_refuse BEFORE INSERT ON users FOR EACH ROW EXECUTE FUNCTION "
          "compte_refuse()");
    }
    rubrique =
        std::to_string(s.query<RubriquePaieConfig>().where("cle = 'prime_exceptionnelle'").first()->id);
    // Without the commit the server, which uses its own connection, would not see the trigger and
    // the save would succeed.
    s.commit();
  }
  Client c(seul);
  c.connecter("rh4", "motdepasse-rh-2026");
  c.get("/employes/nouveau");
  // Taken after the login and the first page, so that anything they write is not blamed on the
  // failed save.
  auto avant = contenu_base(seul.base());
  auto r =
      c.post("/employes/nouveau", formulaire("Compte Refusé", {{"fonction", "Comptable"},
                                                               {"ligne_rubrique_id", rubrique},
                                                               {"ligne_libelle", "Prime"},
                                                               {"ligne_montant", "1000"},
                                                               {"ligne_sens", "gain"},
                                                               {"ligne_inclus_brut_contractuel", "non"}}));
  // The database error comes back as a server error: the form had nothing to correct.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(tables_changees(seul.base(), avant), std::vector<std::string>{});
}

// A text field's "maxlength" is its column's length.
TEST_P(FicheEmploye, LongueursDesChampsCellesDesColonnes) {
  // The page of a saved employee is used because it also holds the forms for children, documents,
  // reviews and training, whose fields are checked below.
  auto page = admin->get(fiche(creer(unique("Longueurs"))));
  // Relies on "name" being the first attribute of the input. The length may be empty, so that an
  // empty maxlength is caught as a difference and not overlooked.
  std::regex champ("<input name=\"([a-z_]+)\"[^>]* maxlength=\"([0-9]*)\"");
  std::map<std::string, std::string> vus;
  // When a name appears several times on the page, the last length seen is kept.
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), champ), fin; it != fin; ++it)
    vus[(*it)[1]] = (*it)[2];
  // Pairs a field with the table that stores it; the field's name is also the column's name.
  const std::pair<const char*, const db::Table*> tables[] = {
      {"prenom_nom", &Employee::table()},
      {"fonction", &Employee::table()},
      {"departement", &Employee::table()},
      {"centre_cout", &Employee::table()},
      {"nationalite", &Employee::table()},
      {"echelon", &Employee::table()},
      {"adresse", &Employee::table()},
      {"nom_prenom", &EmployeeDependentChild::table()},
      {"libelle", &EmployeeDocument::table()},
      {"evaluateur", &EmployeePerformanceReview::table()},
      {"appreciation", &EmployeePerformanceReview::table()},
      {"intitule", &EmployeeTraining::table()},
      {"organisme", &EmployeeTraining::table()},
      {"duree_libelle", &EmployeeTraining::table()},
      {"resultat", &EmployeeTraining::table()},
  };
  // A field that is missing from the page reads as an empty string from the map and so fails the
  // comparison.
  for (auto& [nom, table] : tables)
    EXPECT_EQ(vus[nom], std::to_string(table->colonne(nom)->decl.longueur)) << nom;
  // Checked apart because the form's name for this field differs from the column's.
  EXPECT_EQ(vus["ligne_libelle"],
            std::to_string(LigneBulletinRecurrente::table().colonne("libelle")->decl.longueur));
}

// Goes up through the roles: reading opens the list only, the preparer may also open the creation
// form, and deleting asks for more than that.
TEST_P(FicheEmploye, GardesEtAdressesInconnues) {
  Client lecteur = connecte("lecture_seule");
  EXPECT_EQ(lecteur.get("/employes").status, 200);
  EXPECT_EQ(lecteur.get("/employes/nouveau").location(), "/");
  Client prep = connecte("preparateur");
  EXPECT_EQ(prep.get("/employes/nouveau").status, 200);
  auto id = creer(unique("Gardé"));
  prep.get("/employes");
  auto r = prep.post("/employes/" + std::to_string(id) + "/supprimer");
  EXPECT_EQ(r.location(), "/") << "deleting needs the administration level";
  EXPECT_TRUE(contient(prep.suivre(r), "Accès refusé : rôle insuffisant pour cette action."));
  // The employee is still there: the refusal came before the deletion, not after it.
  EXPECT_TRUE(employe(id));
  Client ts = connecte("employe_timesheet");
  // The self-service role is sent to its own timesheet instead of the home page.
  EXPECT_EQ(ts.get("/employes").location(), "/mon-timesheet");
}

// Every page of the dossier: a read-only account is turned away before the
// handler runs (nothing written), and an unknown id answers 404.
TEST_P(FicheEmploye, GardesEtIdsInconnusDeChaquePage) {
  struct Page {
    bool post;
    std::string chemin;  // {E}: an employee id, {X}: the id of a document, review, training or child
  };
  // A page added to the dossier needs a line here to have its guard and its 404 checked.
  const std::vector<Page> pages = {
      {false, "/employes/{E}/modifier"},
      {true, "/employes/{E}/modifier"},
      {true, "/employes/{E}/suspendre"},
      {true, "/employes/{E}/reactiver"},
      {true, "/employes/{E}/supprimer"},
      {true, "/employes/{E}/documents/ajouter"},
      {false, "/employes/document/{X}/telecharger"},
      {true, "/employes/document/{X}/supprimer"},
      {true, "/employes/{E}/photo/televerser"},
      {true, "/employes/{E}/photo/supprimer"},
      {true, "/employes/{E}/entretiens/ajouter"},
      {true, "/employes/entretien/{X}/supprimer"},
      {true, "/employes/{E}/formations/ajouter"},
      {false, "/employes/formation/{X}/telecharger"},
      {true, "/employes/formation/{X}/supprimer"},
      {true, "/employes/{E}/enfants-a-charge/ajouter"},
      {true, "/employes/enfant-a-charge/{X}/modifier"},
      {true, "/employes/enfant-a-charge/{X}/override"},
      {true, "/employes/enfant-a-charge/{X}/supprimer"},
  };
  auto id = creer(unique("Dossier gardé"));
  // Kept to compare with the state after the loop, in which the read-only account tries to
  // suspend, reactivate and delete this employee.
  auto avant = employe(id);
  Client lecteur = connecte("lecture_seule");
  // Takes the path by value, so the table of pages is left as it is. At most one of each
  // placeholder is replaced, which is enough for these paths.
  auto adresse = [](std::string c, const std::string& e, const std::string& x) {
    if (auto p = c.find("{E}"); p != std::string::npos) c.replace(p, 3, e);
    if (auto p = c.find("{X}"); p != std::string::npos) c.replace(p, 3, x);
    return c;
  };
  // One set of fields serves the different forms, and a page ignores those it does not use. With
  // plausible values sent, a refusal is less likely to come from an empty field than from the
  // guard or the unknown id.
  const Champs champs = {{"categorie_suspension", "Autre"},
                         {"nom_prenom", "X"},
                         {"date_naissance", "2020-01-01"},
                         {"intitule", "X"},
                         {"date_entretien", "2026-01-01"}};
  for (auto& p : pages) {
    SCOPED_TRACE(p.chemin);
    // The employee exists but the other id does not. A redirect to the home page instead of a 404
    // shows that the role is checked before the record is looked up.
    std::string chez_lui = adresse(p.chemin, std::to_string(id), "987654");
    auto r = p.post ? lecteur.post(chez_lui, champs) : lecteur.get(chez_lui);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location(), "/") << "needs the gestion level at least";
    // The administrator passes the role check, so here the answer depends on the id alone.
    std::string inconnu = adresse(p.chemin, "987654", "987654");
    EXPECT_EQ((p.post ? admin->post(inconnu, champs) : admin->get(inconnu)).status, 404);
  }
  auto apres = employe(id);
  // The employee has survived the delete request, and the suspension left neither a changed flag
  // nor an audit row.
  ASSERT_TRUE(apres);
  EXPECT_EQ(apres->suspendu, avant->suspendu);
  EXPECT_TRUE(audits(apres->matricule, "suspension_employe").empty());
  // The photo is the one page open at the read level.
  EXPECT_EQ(lecteur.get(adresse("/employes/{E}/photo", std::to_string(id), "")).status, 404) << "no photo";
  EXPECT_EQ(admin->get("/employes/987654/photo").status, 404);
}

// The suite runs in full on both databases, since the transactions, triggers and column lengths
// tested here depend on the engine.
INSTANTIATE_TEST_SUITE_P(Bases, FicheEmploye, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
