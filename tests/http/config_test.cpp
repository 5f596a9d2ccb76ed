// The settings page and the fiscal-rule governance end to end, on SQLite and
// PostgreSQL: each form's stored values, audit rows and messages, a refused
// form that stores nothing, the all-or-nothing ITS scale and the rule statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/audit.h"
#include "employes_test.h"
#include "hr/employes_regles.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;
namespace fs = std::filesystem;

namespace {

// Markup, unescaped.
bool balise(const Reponse& r, const std::string& texte) {
  // Plain substring search on the raw body, so the attribute order, quotes and spaces of an
  // expected fragment must match the rendered page exactly.
  return r.body.find(texte) != std::string::npos;
}

// The length 68 has to be given: the data holds zero bytes, and without it the constructor would
// stop at the first one and keep 8 bytes.
const std::string PNG_1X1(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x04\x00"
    "\x00\x00\xb5\x1c\x0c\x02\x00\x00\x00\x0b\x49\x44\x41\x54\x78\xda\x63\x64\x60\x00\x00\x00\x06\x00\x02\x30\x81"
    "\xd0\x2f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    68);

// Fixture for the tests that run once per database. Its reading helpers each open a short session
// of their own, so they report what the request stored and not objects loaded before it.
class PageConfig : public ServeurParBase<PageConfig> {
 protected:
  // Posts one form of a page and returns the page it leads back to.
  Reponse envoyer(const std::string& chemin, const Champs& champs, const std::string& retour = "/config") {
    // The page is loaded before the post and again after it: the second load returns the page on
    // which the tests look for the confirmation or refusal message. A wrong redirect is recorded
    // as a failure but does not stop the helper.
    admin->get(retour);
    auto r = admin->post(chemin, champs);
    EXPECT_EQ(r.location(), retour) << chemin;
    return admin->get(retour);
  }
  Reponse config(const Champs& champs) { return envoyer("/config", champs); }
  Organisation organisation() {
    db::Session s(serveur->base());
    return Organisation::get(s);
  }
  // Rows come oldest first, so back() is the latest action of that kind.
  std::vector<AuditLog> journal(const std::string& action) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ?", {action}).order_by("id").all();
  }
  // The key must name a stored rate, since the row found is read directly.
  double taux(const std::string& cle) {
    db::Session s(serveur->base());
    return s.find<CompanyConfig>(cle)->valeur;
  }
  // Sorted by tier order, so index 0 is the tier that the messages call "tranche 1" and that
  // seuils() replaces under key 1.
  std::vector<ITSBracket> bareme() {
    db::Session s(serveur->base());
    return s.query<ITSBracket>().order_by("ordre").all();
  }
  // The scale's fields as the page posts them, with some thresholds replaced by tier order.
  Champs seuils(const std::map<int, std::string>& remplaces = {}) {
    Champs c;
    for (auto& b : bareme())
      if (b.seuil_max)
        c.emplace_back("seuil_max_" + std::to_string(b.id),
                       remplaces.count(b.ordre) ? remplaces.at(b.ordre) : std::to_string(std::llround(*b.seuil_max)));
    return c;
  }
  // Empty when no version has that name, which is how the tests see that a refused creation stored
  // nothing. No order is set, so names must be unique for the result to be certain.
  std::optional<TaxRuleVersion> version(const std::string& nom) {
    db::Session s(serveur->base());
    return s.query<TaxRuleVersion>().where("nom = ?", {nom}).first();
  }
};

TEST_P(PageConfig, FormulaireOrganisation) {
  auto page = config({{"kind", "organisation"}, {"nom", "  Solvenar Mali  "}, {"adresse", "Bamako"}});
  EXPECT_TRUE(contient(page, "Paramètres de l'organisation mis à jour."));
  // Blank input follows a different rule per field: the name keeps its old value, the address is
  // emptied. The spaces around the tax number are trimmed.
  page = config({{"kind", "organisation"}, {"nom", "   "}, {"adresse", " "}, {"nif", " 123 "}});
  auto org = organisation();
  EXPECT_EQ(org.nom, "Solvenar Mali") << "a blank name keeps the stored one";
  EXPECT_EQ(org.adresse, "") << "a blank address stores empty text";
  EXPECT_EQ(org.nif, "123");
  // At least two rows, not exactly two, so other posts to the same server would not break the
  // check.
  ASSERT_GE(journal("maj_organisation").size(), 2u);
  EXPECT_EQ(journal("maj_organisation").back().entite, "organisation");

  struct Cas {
    std::string saisi;
    std::optional<int> stocke;
  };
  // Digits alone are accepted, and "0042" is read as 42. Since that case runs first, "-5" then
  // proves that unreadable input clears the stored number instead of keeping it; signs, letters
  // and inner spaces all end up as no number, without a refusal.
  for (const Cas& c : std::vector<Cas>{{"0042", 42}, {"-5", {}}, {"12a", {}}, {"", {}}, {"1 2", {}}, {"+7", {}}}) {
    config({{"kind", "organisation"}, {"matricule_prochain_numero", c.saisi}});
    EXPECT_EQ(organisation().matricule_prochain_numero, c.stocke) << c.saisi;
  }

  // Input the page cannot store is refused, naming the field, and nothing of the form is kept.
  struct Refus {
    Champs champs;
    std::string message;
  };
  // One case per kind of refusal: a number too large for an int, text where an id is expected, a
  // well-formed id that matches no currency, and 51 characters in a field limited to 50.
  const std::vector<Refus> refus = {
      {{{"matricule_prochain_numero", "99999999999"}}, "Prochain numéro de matricule : nombre trop grand."},
      {{{"devise_principale_id", "abc"}}, "Devise principale : nombre entier positif ou nul attendu."},
      {{{"devise_conversion_1_id", "999999"}}, "Devise de conversion 1 : choix introuvable."},
      {{{"nif", std::string(51, '9')}}, "NIF : 50 caractères au plus."},
  };
  for (auto& r : refus) {
    // A valid name travels ahead of the bad field. If the page stored fields one by one as it read
    // them, the new name would show up in the check below.
    Champs champs = {{"kind", "organisation"}, {"nom", "Ne doit pas rester"}};
    champs.insert(champs.end(), r.champs.begin(), r.champs.end());
    page = config(champs);
    EXPECT_TRUE(contient(page, r.message)) << r.message;
    EXPECT_EQ(organisation().nom, "Solvenar Mali") << r.message;
  }

  // The currencies: blank stores none, an existing one is kept.
  std::int64_t xof = 0;
  {
    db::Session s(serveur->base());
    auto fcfa = s.query<Currency>().where("code = ?", {"FCFA"}).first();
    ASSERT_TRUE(fcfa);
    xof = fcfa->id;
  }
  config({{"kind", "organisation"}, {"devise_principale_id", std::to_string(xof)}, {"devise_conversion_1_id", ""}});
  EXPECT_EQ(organisation().devise_principale_id, xof);
  EXPECT_FALSE(organisation().devise_conversion_1_id);
}

TEST_P(PageConfig, LogoVerifieParExtensionPuisContenu) {
  // A file needs a multipart body, so this goes around config() and passes the token itself, after
  // a load of the page. The address is derived from the name, which gives two text fields to
  // check. The declared type is the same generic one for each upload, so acceptance cannot rest on
  // it.
  auto envoyer_logo = [&](const std::string& nom_fichier, const std::string& contenu, const std::string& nom) {
    admin->get("/config");
    auto r = admin->post_multipart("/config", {{"csrf_token", admin->jeton(), "", ""},
                                               {"kind", "organisation", "", ""},
                                               {"nom", nom, "", ""},
                                               {"adresse", "Rue " + nom, "", ""},
                                               {"logo", contenu, nom_fichier, "application/octet-stream"}});
    EXPECT_EQ(r.location(), "/config");
    return admin->get("/config");
  };
  auto page = envoyer_logo("Logo.PNG", PNG_1X1, "Avec logo");
  EXPECT_TRUE(contient(page, "Paramètres de l'organisation mis à jour."));
  // The stored name is fixed and its extension lower-cased: "Logo.PNG" becomes
  // "logo_organisation.png", whatever the file was called.
  EXPECT_EQ(organisation().logo_filename, "logo_organisation.png");
  EXPECT_TRUE(fs::exists(serveur->data_dir() / "uploads" / "logo_organisation.png"));
  auto logo = admin->get("/config/logo");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.body, PNG_1X1);

  struct Cas {
    std::string fichier, contenu, message;
  };
  // The extension is judged first: "logo" is refused for having none although its bytes are a real
  // PNG. "notes.png" passes that step and is then refused on its content, with a different
  // message.
  for (auto& c : std::vector<Cas>{
           {"logo.gif", "GIF89a", "Format de logo non supporté : utilisez un fichier PNG ou JPG."},
           {"logo", PNG_1X1, "Format de logo non supporté : utilisez un fichier PNG ou JPG."},
           {"notes.png", "ceci est du texte", "Le fichier envoyé n'est pas une image valide (PNG/JPG)."},
       }) {
    page = envoyer_logo(c.fichier, c.contenu, "Refusé " + c.fichier);
    EXPECT_TRUE(contient(page, c.message)) << c.fichier;
    EXPECT_FALSE(contient(page, "Paramètres de l'organisation mis à jour.")) << c.fichier;
    auto org = organisation();
    EXPECT_EQ(org.nom, "Avec logo") << "the name typed with a refused logo is not saved";
    EXPECT_EQ(org.adresse, "Rue Avec logo");
    EXPECT_EQ(org.logo_filename, "logo_organisation.png");
  }
  EXPECT_FALSE(fs::exists(serveur->data_dir() / "uploads" / "logo_organisation.gif"));
}

TEST_P(PageConfig, SmtpSansJamaisRenvoyerNiJournaliserLeMotDePasse) {
  auto page = config({{"kind", "smtp"},
                      {"smtp_host", " smtp.exemple.ml "},
                      {"smtp_port", ""},
                      {"smtp_user", "paie"},
                      {"smtp_password", " secret-smtp-1 "},
                      {"smtp_from_email", "paie@exemple.ml"}});
  EXPECT_TRUE(contient(page, "Configuration email (SMTP) mise à jour."));
  auto org = organisation();
  EXPECT_EQ(org.smtp_host, "smtp.exemple.ml");
  EXPECT_EQ(org.smtp_port, 587) << "a blank port stores 587";
  EXPECT_FALSE(org.smtp_use_tls) << "an unticked box stores false";
  EXPECT_EQ(org.smtp_password.texte(), " secret-smtp-1 ") << "stored exactly as typed";
  {
    // Raw SQL reads the column as it lies in the table, whereas smtp_password.texte() above
    // returns the clear text.
    db::Session s(serveur->base());
    auto brut = s.scalaire("SELECT smtp_password FROM organisation WHERE id = 1")->en_texte();
    EXPECT_EQ(brut.find("secret-smtp-1"), std::string::npos) << "encrypted at rest";
  }
  config({{"kind", "smtp"},
          {"smtp_host", "smtp.exemple.ml"},
          {"smtp_port", "2525"},
          {"smtp_password", ""},
          {"smtp_use_tls", "1"}});
  org = organisation();
  EXPECT_EQ(org.smtp_password.texte(), " secret-smtp-1 ") << "a blank password keeps the stored one";
  EXPECT_EQ(org.smtp_port, 2525);
  EXPECT_TRUE(org.smtp_use_tls);
  page = admin->get("/config");
  EXPECT_EQ(page.body.find("secret-smtp-1"), std::string::npos) << "never sent back";
  // The audit row says that the settings changed but carries no details, so the password cannot
  // reach the journal through it.
  for (auto& a : journal("maj_smtp")) EXPECT_EQ(a.details.value_or(""), "");

  // 0 and 65536 sit just outside the accepted range of 1 to 65535. The new host sent along must
  // not be stored when the port is refused.
  for (const char* port : {"0", "65536", "abc", "-25"}) {
    page = config({{"kind", "smtp"}, {"smtp_port", port}, {"smtp_host", "autre.exemple.ml"}});
    EXPECT_TRUE(contient(page, "Port SMTP : un nombre entier de 1 à 65535 est attendu.")) << port;
    EXPECT_EQ(organisation().smtp_host, "smtp.exemple.ml") << port;
  }
}

TEST_P(PageConfig, DesignationsMissionsEtFormation) {
  // The login ends in 1 on SQLite and 0 on PostgreSQL, so the two runs do not share an account
  // name.
  std::int64_t id = serveur->creer_compte("chef-secu-" + std::to_string(GetParam() == Base::sqlite), "lecture_seule",
                                          "motdepasse-test-2026");
  auto page = config({{"kind", "missions"}, {"chef_securite_user_id", std::to_string(id)}, {"autorite_finale_user_id", ""}});
  EXPECT_TRUE(contient(page, "Désignations du module Missions mises à jour."));
  EXPECT_EQ(organisation().chef_securite_user_id, id);
  EXPECT_FALSE(organisation().autorite_finale_user_id);
  // The id is a valid number but belongs to no account. This post comes before the valid one,
  // while the field is still empty, so a wrongly stored id would be seen.
  page = config({{"kind", "formation"}, {"responsable_formation_user_id", "987654"}});
  EXPECT_TRUE(contient(page, "Responsable formation : choix introuvable."));
  EXPECT_FALSE(organisation().responsable_formation_user_id);
  page = config({{"kind", "formation"}, {"responsable_formation_user_id", std::to_string(id)}});
  EXPECT_TRUE(contient(page, "Désignation du module Formation mise à jour."));
  EXPECT_EQ(organisation().responsable_formation_user_id, id);
  EXPECT_FALSE(journal("maj_designations_missions").empty());
  EXPECT_FALSE(journal("maj_designation_formation").empty());
}

TEST_P(PageConfig, TauxEtInterrupteurAMO) {
  auto page = admin->get("/config");
  EXPECT_FALSE(balise(page, "<td><input type=\"text\" name=\"its_deduction_amo_salarial_active\""))
      << "the switch is not among the rates";
  std::string description;
  {
    db::Session s(serveur->base());
    // The warning names a rate by its description, not its key; the key stands in when there is no
    // description.
    description = s.find<CompanyConfig>(std::string("taux_inps_salarial"))->description.value_or("taux_inps_salarial");
  }
  double amo = taux("taux_amo_salarial");
  // Unlike the organisation form, this one is not all or nothing: the bad value is skipped with a
  // warning while the others are saved, so both messages appear. "0,5" with a comma counts as not
  // numeric here, an empty field becomes zero, and spaces around 0.17 are trimmed.
  page = config({{"kind", "taux"},
                 {"taux_cnss_inexistant", "9"},
                 {"taux_inps_salarial", "0,5"},
                 {"taux_amo_salarial", ""},
                 {"taux_inps_patronal", " 0.17 "}});
  EXPECT_TRUE(contient(page, "Valeur non numérique ignorée pour : " + description + "."));
  EXPECT_TRUE(contient(page, "Taux mis à jour."));
  EXPECT_EQ(taux("taux_inps_salarial"), 0.036) << "kept";
  EXPECT_EQ(taux("taux_amo_salarial"), 0.0) << "emptied sets zero (was " << amo << ")";
  EXPECT_EQ(taux("taux_inps_patronal"), 0.17);
  page = config({{"kind", "inconnu"}, {"taux_amo_salarial", "0.0306"}});
  EXPECT_TRUE(contient(page, "Taux mis à jour.")) << "an unlisted kind is the rate form";
  EXPECT_EQ(taux("taux_amo_salarial"), 0.0306);
  config({{"taux_inps_patronal", "0.164"}});
  EXPECT_EQ(taux("taux_inps_patronal"), 0.164) << "no kind is the rate form";
  EXPECT_FALSE(journal("maj_config_taux").empty());

  page = config({{"kind", "reforme_cgi"}, {"its_deduction_amo_salarial_active", "1"}});
  EXPECT_TRUE(contient(page, "Déduction de la part salariale AMO de la base ITS activée."));
  EXPECT_EQ(taux("its_deduction_amo_salarial_active"), 1.0);
  // An unticked box sends no field, so a missing switch means off. Going on and then off makes the
  // deactivation the last audit row and leaves the switch off.
  page = config({{"kind", "reforme_cgi"}});
  EXPECT_TRUE(contient(page, "Déduction de la part salariale AMO de la base ITS désactivée."));
  EXPECT_EQ(taux("its_deduction_amo_salarial_active"), 0.0);
  auto a = journal("maj_reforme_cgi_2026");
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a.back().entite, "config");
  EXPECT_EQ(a.back().entite_id, "its_deduction_amo_salarial_active");
  EXPECT_EQ(a.back().details, "Déduction AMO salarial de la base ITS : désactivée");
}

TEST_P(PageConfig, BaremeITSToutOuRien) {
  auto avant = bareme();
  // The test needs two bounded tiers to move against each other, plus the open one at the end.
  ASSERT_GE(avant.size(), 3u);
  ASSERT_TRUE(avant[0].seuil_max && avant[1].seuil_max);
  auto enregistrer = [&](const Champs& c) { return envoyer("/config/bareme-its/enregistrer-tout", c); };
  long long premier = std::llround(*avant[0].seuil_max);
  long long second = std::llround(*avant[1].seuil_max);

  // Same amount, written with digit grouping: it must count as unchanged and write no audit row.
  // This has to run before the successful change below, because the journal is expected to be
  // empty here and to hold exactly one row there.
  auto page = enregistrer(seuils({{1, montant_espaces(static_cast<double>(premier))}}));
  EXPECT_TRUE(contient(page, "Aucune modification du barème ITS.")) << "grouped by spaces reads the same";
  EXPECT_TRUE(journal("maj_bareme_its").empty());

  struct Cas {
    std::map<int, std::string> seuils;
    std::string message;
  };
  const std::string trop = std::to_string(second + 1000);
  // Raising tier 1 to 1000 above tier 2 puts the blame on tier 2, and the message quotes the
  // amount typed for tier 1. "-5" in tier 2 is also below tier 1, yet gets the positivity message,
  // so that check comes first. In the last case the escape takes four hex digits, giving 330, a
  // no-break space and 000, which is refused although the grouping from montant_espaces is
  // accepted.
  const std::vector<Cas> refus = {
      {{{1, trop}},
       "Le seuil de la tranche 2 doit être strictement supérieur à celui de la tranche précédente (" +
           montant_espaces(static_cast<double>(second + 1000)) + " FCFA)."},
      {{{1, "0"}}, "Le seuil de la tranche 1 doit être strictement positif."},
      {{{2, "-5"}}, "Le seuil de la tranche 2 doit être strictement positif."},
      {{{1, "330000.5"}}, "Seuil invalide pour la tranche 1 : un nombre entier est attendu."},
      {{{1, ""}}, "Seuil invalide pour la tranche 1 : un nombre entier est attendu."},
      {{{1, "330\u00A0000"}}, "Seuil invalide pour la tranche 1 : un nombre entier est attendu."},
  };
  for (auto& c : refus) {
    page = enregistrer(seuils(c.seuils));
    EXPECT_TRUE(contient(page, c.message)) << c.message;
    auto apres = bareme();
    for (std::size_t i = 0; i < avant.size(); ++i) EXPECT_EQ(apres[i].seuil_max, avant[i].seuil_max) << c.message;
  }
  // A missing field is refused as well; the open last tier has no field and stays open.
  Champs sans_premier = seuils();
  // Fields follow tier order, so the first one erased is that of tier 1. Its absence gives the
  // same message as an empty value.
  sans_premier.erase(sans_premier.begin());
  page = enregistrer(sans_premier);
  EXPECT_TRUE(contient(page, "Seuil invalide pour la tranche 1 : un nombre entier est attendu."));
  EXPECT_EQ(page.body.find("seuil_max_" + std::to_string(avant.back().id)), std::string::npos);

  // Both thresholds rise by 1000, which keeps them in order. The other tiers are posted unchanged
  // and are not counted, hence 2 in the message.
  page = enregistrer(seuils({{1, std::to_string(premier + 1000)}, {2, std::to_string(second + 1000)}}));
  EXPECT_TRUE(contient(page, "Barème ITS mis à jour (2 tranche(s) modifiée(s))."));
  auto a = journal("maj_bareme_its");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].entite, "its_bracket");
  EXPECT_EQ(a[0].entite_id, "toutes les tranches");
  // The whole form writes one row, with the changed tiers joined in order by a semicolon.
  EXPECT_EQ(a[0].details, "Tranche 1 : " + montant_espaces(premier) + " -> " + montant_espaces(premier + 1000) +
                              " FCFA; Tranche 2 : " + montant_espaces(second) + " -> " +
                              montant_espaces(second + 1000) + " FCFA");
  EXPECT_FALSE(bareme().back().seuil_max);
  // Done after the journal has been checked, since putting the thresholds back is itself a change.
  enregistrer(seuils({{1, std::to_string(premier)}, {2, std::to_string(second)}}));  // as it was
}

TEST_P(PageConfig, GouvernanceDesReglesFiscales) {
  const std::string g = "/parametres/gouvernance-fiscale";
  // Versions are looked up by name, so the suffix keeps those of the SQLite run (L) apart from
  // those of the PostgreSQL run (P).
  std::string suffixe = GetParam() == Base::sqlite ? "L" : "P";
  auto creer = [&](const Champs& c) { return envoyer(g + "/creer", c, g); };
  auto page = creer({{"type_taxe", " "}, {"nom", "x"}});
  EXPECT_TRUE(contient(page, "Le type de règle et le nom sont obligatoires."));
  page = creer({{"type_taxe", "t"}, {"nom", "Valeur texte"}, {"valeur", "moins deux"}});
  EXPECT_TRUE(contient(page, "Valeur invalide : un nombre est attendu (ex. -0.02 pour -2 points)."));
  page = creer({{"type_taxe", "t"}, {"nom", "Date fausse"}, {"date_debut", "01/01/2026"}});
  EXPECT_TRUE(contient(page, "Date de début : date attendue au format AAAA-MM-JJ."));
  EXPECT_FALSE(version("Valeur texte"));
  EXPECT_FALSE(version("Date fausse"));

  // The decimal comma is accepted here, unlike in the rate form: "-0,03" is stored as -0.03. A
  // blank country becomes Mali, and the status posted with the form is ignored in favour of
  // "propose".
  page = creer({{"type_taxe", "its_ajustement_daf"},
                {"nom", "Ajustement 2026 " + suffixe},
                {"valeur", "-0,03"},
                {"pays", " "},
                {"date_debut", "2026-01-01"},
                {"statut", "en_vigueur"}});
  EXPECT_TRUE(contient(page, "Version créée avec le statut « Proposé » — elle ne sera pas utilisée par le moteur de "
                             "paie tant qu'elle n'est pas passée « En vigueur »."));
  auto v = version("Ajustement 2026 " + suffixe);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->valeur, -0.03);
  EXPECT_EQ(v->statut, "propose") << "never created in force";
  EXPECT_EQ(v->pays, "Mali");
  EXPECT_FALSE(v->base_legale_promulguee);
  // An empty value is allowed and stays absent instead of becoming zero.
  creer({{"type_taxe", "doc"}, {"nom", "Sans valeur " + suffixe}, {"valeur", ""}, {"base_legale_promulguee", "1"}});
  EXPECT_FALSE(version("Sans valeur " + suffixe)->valeur);
  EXPECT_EQ(journal("creation_regle_fiscale").back().details, "doc - Sans valeur " + suffixe);

  const std::string statut = g + "/" + std::to_string(v->id) + "/statut";
  // Posted directly because an unknown id answers 404, with no redirect for envoyer() to check.
  EXPECT_EQ(admin->post(g + "/999999/statut", {{"statut", "valide"}}).status, 404);
  page = envoyer(statut, {{"statut", "abroge"}}, g);
  EXPECT_TRUE(contient(page, "Statut invalide."));
  // The status itself is valid here, so an unchanged "propose" shows that the bad validator id
  // stopped the whole update.
  page = envoyer(statut, {{"statut", "valide"}, {"second_validateur_id", "x"}}, g);
  EXPECT_EQ(version(v->nom)->statut, "propose") << "a bad second validator stores nothing";

  std::int64_t second = serveur->creer_compte("second-val-" + suffixe, "lecture_seule", "motdepasse-test-2026");
  page = envoyer(statut, {{"statut", "valide"}, {"second_validateur_id", std::to_string(second)}}, g);
  EXPECT_TRUE(contient(page, "Statut mis à jour : " + v->nom + " est désormais « valide »."));
  auto valide = *version(v->nom);
  EXPECT_TRUE(valide.date_validation);
  EXPECT_TRUE(valide.valide_par_id);
  EXPECT_EQ(valide.second_validateur_id, second);
  // Starts from "valide" and goes to in force, back to proposed, then to proposed again. The
  // validation date and the validator survive each step, even the return to proposed, and a blank
  // second validator keeps the stored one. Posting the current status again is accepted and
  // audited, as the row checked below shows.
  for (const char* s : {"en_vigueur", "propose", "propose"}) {
    envoyer(statut, {{"statut", s}, {"second_validateur_id", ""}}, g);
    auto w = *version(v->nom);
    EXPECT_EQ(w.statut, s);
    EXPECT_EQ(w.date_validation, valide.date_validation) << "only leaving propose records the validation";
    EXPECT_EQ(w.valide_par_id, valide.valide_par_id);
    EXPECT_EQ(w.second_validateur_id, second);
  }
  EXPECT_EQ(journal("changement_statut_regle_fiscale").back().details, "propose -> propose (its_ajustement_daf)");

  // Put in force from 2026-01-01: it replaces the seeded version in force without end from that date.
  envoyer(statut, {{"statut", "en_vigueur"}}, g);
  {
    db::Session s(serveur->base());
    // The start date decides: on 2026-03-01 the new version applies, while on 2025-12-31, the day
    // before it starts, another one is still found.
    EXPECT_EQ(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", Date{std::chrono::year(2026) / 3 / 1})->id, v->id);
    EXPECT_NE(TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", Date{std::chrono::year(2025) / 12 / 31})->id, v->id);
  }
  page = admin->get(g);
  EXPECT_TRUE(balise(page, "data-version=\"" + std::to_string(v->id) + "\" data-statut=\"en_vigueur\""));
  envoyer(statut, {{"statut", "propose"}}, g);  // leaving force is never blocked
}

TEST_P(PageConfig, GardeEtValeursDeLaPage) {
  // A read-only account is sent to the home page from both settings pages.
  Client lecteur = connecte("lecture_seule");
  EXPECT_EQ(lecteur.get("/config").location(), "/");
  EXPECT_EQ(lecteur.get("/parametres/gouvernance-fiscale").location(), "/");
  auto page = admin->get("/config");
  ASSERT_EQ(page.status, 200);
  // This server is expected to run without the SES setting; the test at the end covers the marker
  // when it is on.
  EXPECT_EQ(page.body.find("id=\"ses-actif\""), std::string::npos);
  for (auto& b : bareme())
    if (b.seuil_max) {
      // The form must hold bare digits, such as 330000 with neither grouping nor decimals.
      EXPECT_TRUE(balise(page, "name=\"seuil_max_" + std::to_string(b.id) + "\" value=\"" +
                                     std::to_string(std::llround(*b.seuil_max)) + "\""))
          << "plain digits";
    }
  EXPECT_TRUE(balise(page, "id=\"ajustement-its\""));
  EXPECT_TRUE(balise(page, "name=\"taux_inps_salarial\""));
}

// The environment is given when a server is built, so each value needs a server and an
// administrator account of its own. "1" turns the marker on; "true" does not.
TEST(PageConfigSES, LaPageSaitQueLesEmailsPartentParSES) {
  for (auto [valeur, attendu] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"true", false}}) {
    Serveur s({.env = {{"VELMAROSINE_USE_SES", valeur}}});
    s.creer_compte("admin-ses", "admin_validateur", "motdepasse-ses-2026");
    Client c(s);
    c.connecter("admin-ses", "motdepasse-ses-2026");
    auto page = c.get("/config");
    EXPECT_EQ(page.body.find("id=\"ses-actif\"") != std::string::npos, attendu) << valeur;
  }
}

// Runs each TEST_P above once per database and names the runs after it. The SES test is a plain
// TEST and is not repeated.
INSTANTIATE_TEST_SUITE_P(Bases, PageConfig, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
