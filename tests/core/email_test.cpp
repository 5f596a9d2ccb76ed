// E-mail: configuration questions, the MIME message as an independent reader
// (Python's email package, in the SMTP stand-in) sees it, and real deliveries
// to the SMTP and SES stand-ins.
#include "core/email.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/config.h"
#include "core/crypto.h"
#include "core/noyau_records.h"
#include "stand_ins.h"

using namespace solvenar;
using nlohmann::json;

namespace {

// The environment belongs to the whole process, so a variable left by one case would decide the
// next one. A test that sets SSL_CERT_FILE or the SES switch must do so after this call, which
// removes them.
void nettoyer_env() {
  for (const char* v : {"VELMAROSINE_USE_SES", "VELMAROSINE_SES_FROM_EMAIL", "SSL_CERT_FILE", "AWS_REGION",
                        "VELMAROSINE_SES_REGION", "AWS_ENDPOINT_URL_SESV2", "AWS_ENDPOINT_URL"})
    unsetenv(v);
}

// The password is filled in even when user is absent, so whether a sign-in takes place depends on
// the user alone.
Organisation org_smtp(int port, bool tls, std::optional<std::string> user = std::nullopt,
                      std::string mdp = "mot-de-passe-smtp") {
  Organisation o;
  o.smtp_host = "127.0.0.1";
  o.smtp_port = port;
  o.smtp_use_tls = tls;
  o.smtp_user = user;
  o.smtp_password = mdp;
  o.smtp_from_email = "paie@exemple.ml";
  return o;
}

// atoi gives 0 for text that is not a number, and the SMTP transport reads port 0 as 587.
int port_env(const char* nom) {
  return std::atoi(test::env_test(nom).c_str());
}

// The bytes 0x9c are neither ASCII nor valid UTF-8 and run on for 3000 without a line break, so
// the file arrives whole only if the attachment is really encoded for transport.
const std::string PDF = "%PDF-1.4\n" + std::string(3000, '\x9c') + "\n%%EOF\n";

}  // namespace

TEST(Email, PretEtExpediteur) {
  nettoyer_env();
  // nullopt and the empty string are both used, since a field never filled in and one that was
  // emptied must give the same answer. A null ses or env_expediteur leaves its variable unset.
  struct Cas {
    std::optional<std::string> hote, expediteur, user;
    const char* ses;
    const char* env_expediteur;
    bool pret;
    std::string attendu;
  };
  // The organisation's own address comes first (second row), then the SES address when SES is on
  // (fourth row), then the account name (first row). Falling back on the account gives a sender
  // but does not make SMTP ready: that takes a host and an address of its own. SES is ready even
  // with no sender at all.
  const std::vector<Cas> cas = {
      {"smtp.exemple.ml", std::nullopt, "compte@exemple.ml", nullptr, nullptr, false, "compte@exemple.ml"},
      {"smtp.exemple.ml", "paie@exemple.ml", "compte@exemple.ml", nullptr, "ses@exemple.ml", true,
       "paie@exemple.ml"},
      {std::nullopt, std::nullopt, std::nullopt, "1", nullptr, true, ""},
      {std::nullopt, std::nullopt, "compte@exemple.ml", "1", "ses@exemple.ml", true, "ses@exemple.ml"},
      {"smtp.exemple.ml", "", std::nullopt, "true", nullptr, false, ""},  // only "1" switches SES on
      {"", "paie@exemple.ml", std::nullopt, nullptr, nullptr, false, "paie@exemple.ml"},
  };
  for (auto& c : cas) {
    // Cleared at every turn, because a row with a null variable would otherwise inherit the value
    // set by the row before.
    nettoyer_env();
    if (c.ses) setenv("VELMAROSINE_USE_SES", c.ses, 1);
    if (c.env_expediteur) setenv("VELMAROSINE_SES_FROM_EMAIL", c.env_expediteur, 1);
    Organisation o;
    o.smtp_host = c.hote;
    o.smtp_from_email = c.expediteur;
    o.smtp_user = c.user;
    EXPECT_EQ(_email_pret(o), c.pret) << c.hote.value_or("-") << " " << (c.ses ? c.ses : "-");
    EXPECT_EQ(_expediteur_email(o), c.attendu);
  }
  nettoyer_env();
}

TEST(Email, EntetesInjectesRefuses) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"a@exemple.ml\r\nBcc: b@exemple.ml", "Sujet"},
      {"a@exemple.ml\nBcc: b@exemple.ml", "Sujet"},
      {"a@exemple.ml", "Sujet\r\nBcc: b@exemple.ml"},
      {"a@exemple.ml", "Sujet\nX: y"},
      {"a@exemple.ml, b@exemple.ml", "Deux destinataires"},
      {"Nom <a@exemple.ml>", "Une seule adresse nue"},
      {"sans-arobase", "Sujet"},
      {"", "Sujet"},
  };
  for (auto& [dest, sujet] : cas)
    EXPECT_THROW(construire_message_email("paie@exemple.ml", dest, sujet, "corps"), std::invalid_argument)
        << dest;
  // An organisation using SES can count as ready with an empty sender, so building the message is
  // the step that has to refuse it.
  EXPECT_THROW(construire_message_email("", "a@exemple.ml", "Sujet", "corps"), std::invalid_argument)
      << "no sender";
}

// One message, read back by Python's MIME parser in the SMTP stand-in.
TEST(Email, MessageLuParUnAutreLecteur) {
  EXIGER_STAND_INS();
  nettoyer_env();
  setenv("SSL_CERT_FILE", test::env_test("SOLVENAR_TEST_SMTP_CA").c_str(), 1);
  auto o = org_smtp(port_env("SOLVENAR_TEST_SMTP_PORT_STARTTLS"), true, "solvenar");
  // Accents and a dash force the subject to be encoded, and its length forces it to be folded over
  // several header lines. The reader must still give back one unbroken text.
  std::string sujet =
      "Bulletin de paie — février 2026 : Aïssata Koné, matricule 00042, à conserver précieusement";
  // A line holding a single dot ends the message in SMTP unless the sender doubles it, and the
  // 1500 letters exceed the 998 characters SMTP allows in a line.
  std::string corps =
      "Bonjour Aïssata,\n\nVeuillez trouver votre bulletin.\n.\nUne ligne avec un point seul au-dessus.\n" +
      std::string(1500, 'x') + "\nFin.";
  // The quotes and the semicolon delimit header parameters, so a name copied as it stands would be
  // cut there. The long tail makes the parameter too large for one ordinary header line.
  for (const std::string& nom :
       std::vector<std::string>{"Bulletin février 2026 Koné.pdf", "Bulletin mars 2026.pdf",
                                "Bulletin \"spécial\"; N°3 " + std::string(120, 'z') + ".pdf"}) {
    std::string dest = test::unique("salarie-") + "@exemple.ml";
    _envoyer_bulletin_email(o, dest, sujet, corps, PDF, nom);
    auto m = test::message_smtp(dest);
    ASSERT_TRUE(m) << nom;
    EXPECT_FALSE(m->contains("erreur_analyse")) << m->dump(2);
    EXPECT_EQ((*m)["defauts"], json::array()) << m->dump(2);
    // Zero although the body holds a line of 1500 letters: the transfer encoding has to break it
    // up.
    EXPECT_EQ((*m)["lignes_longues"], 0);
    EXPECT_EQ((*m)["lf_seuls"], 0) << "every line ends in CRLF";
    EXPECT_EQ((*m)["sujet"], sujet);
    EXPECT_EQ((*m)["de"], "paie@exemple.ml");
    EXPECT_EQ((*m)["a"], dest);
    EXPECT_EQ((*m)["nombre_to"], 1);
    // This is the envelope sender given in the SMTP dialogue, while "de" is the From header. The
    // two are set separately and must agree.
    EXPECT_EQ((*m)["mail_from"], "paie@exemple.ml");
    EXPECT_EQ((*m)["type"], "multipart/mixed");
    EXPECT_EQ((*m)["mime_version"], "1.0");
    EXPECT_TRUE((*m)["date"]);
    EXPECT_TRUE((*m)["message_id"]);
    ASSERT_EQ((*m)["parties"].size(), 2u) << m->dump(2);
    auto& texte = (*m)["parties"][0];
    EXPECT_EQ(texte["type"], "text/plain");
    EXPECT_EQ(texte["charset"], "utf-8");
    // Text travels in canonical form, CRLF line ends.
    std::string lu = std::regex_replace(texte["texte"].get<std::string>(), std::regex("\r\n"), "\n");
    EXPECT_EQ(
        lu,
        "Bonjour Aïssata,\n\nVeuillez trouver votre bulletin.\n.\nUne ligne avec un point seul au-dessus.\n" +
            std::string(1500, 'x') + "\nFin.")
        << "the body survives, dot line and long line included";
    auto& pdf = (*m)["parties"][1];
    EXPECT_EQ(pdf["type"], "application/pdf");
    EXPECT_EQ(pdf["encodage"], "base64");
    EXPECT_EQ(pdf["disposition"], "attachment");
    EXPECT_EQ(pdf["nom_fichier"], nom) << "spaces, accents and quotes survive";
    // The digest is compared because the raw bytes of the file are not valid UTF-8 and could not
    // travel in a JSON answer.
    EXPECT_EQ(pdf["sha256"], crypto::hex(crypto::sha256(PDF)));
  }
  // A plain ASCII message goes as 7bit us-ascii text.
  std::string dest = test::unique("ascii-") + "@exemple.ml";
  // Without an attachment there is a single part, and no accent means no encoding is needed.
  _envoyer_email_simple(o, dest, "Reinitialisation", "Lien : http://127.0.0.1/x\n");
  auto m = test::message_smtp(dest);
  ASSERT_TRUE(m);
  ASSERT_EQ((*m)["parties"].size(), 1u);
  EXPECT_EQ((*m)["parties"][0]["charset"], "us-ascii");
  EXPECT_EQ((*m)["parties"][0]["encodage"], "7bit");
  EXPECT_EQ((*m)["parties"][0]["texte"], "Lien : http://127.0.0.1/x\r\n");
  nettoyer_env();
}

// The SMTP transport: TLS, certificate checks and when credentials may be sent.
TEST(Email, TransportSmtp) {
  EXIGER_STAND_INS();
  int starttls = port_env("SOLVENAR_TEST_SMTP_PORT_STARTTLS"),
      clair = port_env("SOLVENAR_TEST_SMTP_PORT_CLAIR"),
      mauvais_nom = port_env("SOLVENAR_TEST_SMTP_PORT_MAUVAIS_NOM");
  // A row that is not delivered must give a non-null erreur, since it is passed to find. An empty
  // one matches any message, for errors whose wording comes from elsewhere.
  struct Cas {
    const char* quoi;
    Organisation org;
    bool ca_de_test;
    bool livre;
    bool authentifie;
    const char* erreur;  // part of the error's text, when it fails
  };
  // No other test uses this name, so a sign-in attempt recorded under it can only come from a row
  // below where credentials had to stay unsent.
  std::string inconnu = test::unique("jamais-");
  // The wrong password row keeps the known account, since there the sign-in is meant to be tried.
  // The port 0 row expects "587" in the error text, which holds as long as nothing on the test
  // machine answers on that port.
  std::vector<Cas> cas = {
      {"STARTTLS, CA trusted, sign-in after TLS", org_smtp(starttls, true, "solvenar"), true, true, true,
       nullptr},
      {"STARTTLS without user: no sign-in", org_smtp(starttls, true), true, true, false, nullptr},
      {"clear connection to this machine: sign-in allowed", org_smtp(clair, false, "solvenar"), true, true,
       true, nullptr},
      {"clear connection, blank user: no sign-in", org_smtp(clair, false, ""), true, true, false, nullptr},
      {"TLS asked, server without STARTTLS: nothing sent", org_smtp(clair, true, inconnu), true, false, false,
       ""},
      {"certificate for another name", org_smtp(mauvais_nom, true, inconnu), true, false, false, ""},
      {"certificate of an authority not trusted", org_smtp(starttls, true, inconnu), false, false, false, ""},
      {"wrong password", org_smtp(starttls, true, "solvenar", "faux"), true, false, false, ""},
      {"port 0 means 587", org_smtp(0, true), true, false, false, "587"},
  };
  Organisation loin = org_smtp(25, false, inconnu);
  // Names under .invalid never resolve, so the send fails in any case. The expected text proves
  // that it was refused because of the credentials and not by a failed lookup.
  loin.smtp_host = "smtp.exemple.invalid";
  cas.push_back({"clear connection to another machine: credentials never sent", loin, true, false, false,
                 "identifiants non envoyés"});
  Organisation hote_injecte = org_smtp(starttls, true);
  hote_injecte.smtp_host = "127.0.0.1/evil";
  cas.push_back({"a host that is not one", hote_injecte, true, false, false, "invalide"});

  for (auto& c : cas) {
    nettoyer_env();
    if (c.ca_de_test) setenv("SSL_CERT_FILE", test::env_test("SOLVENAR_TEST_SMTP_CA").c_str(), 1);
    std::string dest = test::unique("smtp-") + "@exemple.ml";
    if (c.livre) {
      EXPECT_NO_THROW(_envoyer_email_simple(c.org, dest, "Essai", "Corps")) << c.quoi;
      auto m = test::message_smtp(dest);
      ASSERT_TRUE(m) << c.quoi;
      EXPECT_EQ((*m)["authentifie"], c.authentifie) << c.quoi;
      // Only this listener offers TLS; the clear one has nothing to check here.
      if ((*m)["ecouteur"] == "starttls") {
        EXPECT_TRUE((*m)["tls"]) << c.quoi;
      }
    } else {
      try {
        _envoyer_email_simple(c.org, dest, "Essai", "Corps");
        // ADD_FAILURE records the failure without throwing a standard exception of its own, so the
        // catch below sees what the sending threw.
        ADD_FAILURE() << c.quoi << ": sent";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.erreur), std::string::npos) << c.quoi << ": " << e.what();
      }
      EXPECT_FALSE(test::message_smtp(dest, 300)) << c.quoi;
    }
  }
  EXPECT_TRUE(test::tentatives_auth(inconnu).empty())
      << "no credentials left on a connection that was not safe";
  nettoyer_env();
}

TEST(Email, ParSesV2) {
  EXIGER_STAND_INS();
  nettoyer_env();
  setenv("VELMAROSINE_USE_SES", "1", 1);
  setenv("AWS_ACCESS_KEY_ID", "AKIDSOLVENAR", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "secret-ses", 1);
  setenv("AWS_ENDPOINT_URL_SESV2", test::env_test("SOLVENAR_TEST_SES").c_str(), 1);
  setenv("VELMAROSINE_SES_FROM_EMAIL", "rh@exemple.ml", 1);
  Organisation o;  // no SMTP field: SES needs none
  ASSERT_TRUE(_email_pret(o));
  std::string dest = test::unique("ses-") + "@exemple.ml";
  _envoyer_bulletin_email(o, dest, "Bulletin de paie — mai 2026", "Votre bulletin de mai.", PDF,
                          "Bulletin mai 2026 Traoré.pdf");
  auto r = test::store_ses();
  auto store = json::parse(r);
  // The store may hold emails of other tests, so the unique address picks out ours. Requiring
  // exactly one recipient also catches a copy sent to someone else.
  std::optional<json> recu;
  for (auto& e : store["emails"])
    if (e["destination"]["to"].size() == 1 && e["destination"]["to"][0] == dest) recu = e;
  ASSERT_TRUE(recu) << r.substr(0, 2000);
  EXPECT_EQ((*recu)["from"], "rh@exemple.ml");
  EXPECT_EQ((*recu)["subject"], "Bulletin de paie — mai 2026");
  EXPECT_EQ((*recu)["body"]["text"], "Votre bulletin de mai.");
  ASSERT_EQ((*recu)["attachments"].size(), 1u);
  EXPECT_EQ((*recu)["attachments"][0]["filename"], "Bulletin mai 2026 Traoré.pdf");
  std::string pdf;
  // The service receives the file as base64 text, decoded here to compare the bytes themselves.
  ASSERT_TRUE(crypto::base64_decoder((*recu)["attachments"][0]["content"].get<std::string>(), pdf));
  EXPECT_EQ(pdf, PDF);

  // Without any sender address SES would refuse: refused here first.
  unsetenv("VELMAROSINE_SES_FROM_EMAIL");
  // invalid_argument and not aws::ErreurService: the message was refused before the service was
  // called.
  EXPECT_THROW(_envoyer_email_simple(o, dest, "Sujet", "Corps"), std::invalid_argument);
  // A rejection of the service reaches the caller.
  o.smtp_from_email = "paie@exemple.ml";
  // The sender had to be set first, or the missing address would stop the call before its
  // signature is checked.
  setenv("AWS_SECRET_ACCESS_KEY", "pas-le-bon", 1);
  EXPECT_THROW(_envoyer_email_simple(o, dest, "Sujet", "Corps"), aws::ErreurService) << "signature refused";
  setenv("AWS_SECRET_ACCESS_KEY", "secret-ses", 1);
  // The right secret is back in place, so this failure comes from the path alone.
  setenv("AWS_ENDPOINT_URL_SESV2", (test::env_test("SOLVENAR_TEST_SES") + "/absent").c_str(), 1);
  EXPECT_THROW(_envoyer_email_simple(o, dest, "Sujet", "Corps"), aws::ErreurService);
  nettoyer_env();
}
