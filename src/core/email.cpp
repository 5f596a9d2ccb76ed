/*
 * Builds a MIME message as one string with CRLF line ends and hands it, with its envelope, to
 * Amazon SES or to an SMTP server through libcurl. The two convenience senders choose the sender
 * address, call construire_message_email, then pass the result to _envoyer_message_email, which
 * picks the transport. Addresses and subject are checked before the first header is written,
 * because they are joined into raw header lines. Small helpers decide for each value whether plain
 * ASCII will do or an encoded form is needed.
 */
#include "core/email.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "core/aws.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/noyau_records.h"

namespace solvenar {

namespace {

bool non_vide(const std::optional<std::string>& s) {
  return s && !s->empty();
}

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// One plain address: no line break or control character that could add a
// header or a recipient, no space, no list separator.
void verifier_adresse(const std::string& adresse, const char* role) {
  if (adresse.find('\r') != std::string::npos || adresse.find('\n') != std::string::npos)
    throw std::invalid_argument(std::string("Retour à la ligne refusé dans l'adresse ") + role);
  bool ok =
      !adresse.empty() && adresse.size() <= 320 && adresse.find('@') != std::string::npos && ascii(adresse);
  for (unsigned char c : adresse)
    if (c <= 0x20 || c == 0x7f || std::strchr("<>,;\"()[]\\", c)) ok = false;
  if (!ok) throw std::invalid_argument(std::string("Adresse ") + role + " invalide : " + adresse);
}

// RFC 2047 encoded words of at most 75 characters, cut between characters.
std::string mots_encodes(const std::string& texte) {
  std::string r;
  std::size_t i = 0;
  while (i < texte.size()) {
    // 45 bytes become 60 base64 characters; the 12 characters of =?utf-8?b? and ?= make 72, under
    // the limit of 75. The loop below steps back while the cut would fall on a UTF-8 continuation
    // byte, so a character stays whole.
    std::size_t fin = std::min(texte.size(), i + 45);
    while (fin < texte.size() && fin > i && (static_cast<unsigned char>(texte[fin]) & 0xC0) == 0x80) --fin;
    // Stepping back all the way to i happens only with invalid UTF-8; cutting at 45 bytes anyway
    // moves i forward, without which the loop would not end.
    if (fin == i) fin = std::min(texte.size(), i + 45);
    if (!r.empty()) r += "\r\n ";
    r += "=?utf-8?b?" + crypto::base64(std::string_view(texte).substr(i, fin - i)) + "?=";
    i = fin;
  }
  return r;
}

// ASCII text holding =? is encoded too, otherwise a mail reader could take part of it for an
// encoded word. The 900 limit leaves room for the header name within the 998 characters a line may
// have.
std::string entete_texte(const std::string& texte) {
  bool simple =
      ascii(texte) && texte.size() <= 900 &&
      std::none_of(texte.begin(), texte.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }) &&
      texte.find("=?") == std::string::npos;
  return simple ? texte : mots_encodes(texte);
}

// A parameter that survives spaces and accents: quoted when plain ASCII, else
// RFC 2231 (charset, percent-encoding, continuations when long).
std::string parametre(const std::string& nom, const std::string& valeur) {
  bool imprimable =
      std::all_of(valeur.begin(), valeur.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
  if (imprimable && valeur.size() <= 200) {
    std::string q;
    for (char c : valeur) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return nom + "=\"" + q + "\"";
  }
  static const char* hex = "0123456789ABCDEF";
  std::vector<std::string> morceaux(1);
  for (unsigned char c : valeur) {
    std::string e;
    // Other bytes become % and two hex digits: é is C3 A9 in UTF-8, so it gives %C3%A9.
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c))
      e = std::string(1, static_cast<char>(c));
    else
      e = std::string("%") + hex[c >> 4] + hex[c & 15];
    // The size is checked before a whole unit of one or three characters is added, so a %XX
    // triplet is not split between two pieces.
    if (morceaux.back().size() + e.size() > 60) morceaux.emplace_back();
    morceaux.back() += e;
  }
  if (morceaux.size() == 1) return nom + "*=utf-8''" + morceaux[0];
  std::string r;
  for (std::size_t i = 0; i < morceaux.size(); ++i) {
    if (i) r += ";\r\n ";
    r += nom + "*" + std::to_string(i) + "*=" + (i == 0 ? "utf-8''" : "") + morceaux[i];
  }
  return r;
}

std::string avec_crlf(const std::string& s) {
  std::string r;
  r.reserve(s.size() + s.size() / 40);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      r += "\r\n";
      // The LF of an existing CRLF is skipped, otherwise it would come out as a second line end.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      r += "\r\n";
    } else {
      r += c;
    }
  }
  return r;
}

// A full line of 76 characters holds 57 bytes. The last line ends in CRLF too, so a boundary can
// follow directly; empty data gives no line.
std::string base64_en_lignes(std::string_view donnees) {
  std::string b = crypto::base64(donnees), r;
  for (std::size_t i = 0; i < b.size(); i += 76) r += b.substr(i, 76) + "\r\n";
  return r;
}

bool lignes_courtes(const std::string& crlf) {
  std::size_t debut = 0;
  while (debut <= crlf.size()) {
    std::size_t fin = crlf.find("\r\n", debut);
    if (fin == std::string::npos) fin = crlf.size();
    if (fin - debut > 998) return false;
    debut = fin + 2;
  }
  return true;
}

std::string date_rfc5322() {
  static const char* jours[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* mois[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  long decalage = tm.tm_gmtoff / 60;
  // The sign is taken before labs removes it. An offset of -12600 seconds is -210 minutes: '-' is
  // kept, then 210 is written as 03 and 30, giving -0330.
  char signe = decalage < 0 ? '-' : '+';
  decalage = std::labs(decalage);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", jours[tm.tm_wday],
                tm.tm_mday, mois[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, signe,
                decalage / 60, decalage % 60);
  return buf;
}

// ---- SMTP through libcurl
struct Lecture {
  // Not owned: the string must stay alive and unchanged until the transfer ends.
  const std::string* texte;
  std::size_t pos = 0;
};

// Read callback for libcurl: copies at most taille * n bytes and advances pos, so the next call
// goes on from there. Once the text is used up it returns 0, which ends the message.
size_t lire_message(char* tampon, size_t taille, size_t n, void* ud) {
  auto* l = static_cast<Lecture*>(ud);
  std::size_t reste = l->texte->size() - l->pos;
  std::size_t k = std::min(reste, taille * n);
  std::memcpy(tampon, l->texte->data() + l->pos, k);
  l->pos += k;
  return k;
}

// envoyer_smtp puts the host into a URL, so characters such as / or @ that would change its
// meaning are refused. A colon switches to the IPv6 character set; brackets are refused there,
// since envoyer_smtp adds them itself.
bool hote_valide(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  bool ipv6 = h.find(':') != std::string::npos;
  for (unsigned char c : h) {
    if (ipv6 ? !(std::isxdigit(c) || c == ':' || c == '.') : !(std::isalnum(c) || c == '.' || c == '-'))
      return false;
  }
  return true;
}

void envoyer_smtp(const Organisation& org, const MessageEmail& msg) {
  std::string hote = org.smtp_host.value_or("");
  if (!hote_valide(hote)) throw std::invalid_argument("Serveur SMTP invalide : " + hote);
  int port = org.smtp_port > 0 ? org.smtp_port : 587;
  std::string utilisateur = org.smtp_user.value_or("");
  // The user name and password never cross the network in clear: over STARTTLS,
  // or to this machine itself.
  if (!utilisateur.empty() && !org.smtp_use_tls && !hote_local(hote))
    throw std::runtime_error("Connexion SMTP sans TLS vers " + hote +
                             " : identifiants non envoyés. Activez TLS (STARTTLS) dans la configuration.");
  aws::initialiser_curl();
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) throw std::runtime_error("libcurl indisponible");
  CURL* h = c.get();
  std::string url = "smtp://" + (hote.find(':') != std::string::npos ? "[" + hote + "]" : hote) + ":" +
                    std::to_string(port);
  std::string from = "<" + msg.expediteur + ">";
  // libcurl keeps pointers to this list and to lecture, so both must outlive curl_easy_perform;
  // string options such as the URL and the sender are copied.
  curl_slist* rcpt = curl_slist_append(nullptr, ("<" + msg.destinataire + ">").c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> garde_rcpt(rcpt, curl_slist_free_all);
  Lecture lecture{&msg.brut};
  // Starts empty, so that when libcurl writes no detail the final message falls back to
  // curl_easy_strerror.
  char erreur[CURL_ERROR_SIZE] = {0};
  std::string mdp = org.smtp_password.texte();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  // CURLUSESSL_ALL makes the transfer fail when TLS cannot be set up; CURLUSESSL_TRY would carry
  // on in clear.
  curl_easy_setopt(h, CURLOPT_USE_SSL,
                   org.smtp_use_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  auto ca = aws::fichier_ca();
  if (ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
  if (!utilisateur.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, utilisateur.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, mdp.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, lire_message);
  curl_easy_setopt(h, CURLOPT_READDATA, &lecture);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(msg.brut.size()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erreur);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  // A server silent for 20 seconds ends the exchange.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 20L);
  CURLcode rc = curl_easy_perform(h);
  // curl_easy_cleanup (the guard) says QUIT on the connection, after a failure too.
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("Envoi SMTP impossible : ") +
                             (*erreur ? erreur : curl_easy_strerror(rc)));
}

}  // namespace

// No name is resolved: a host name that reaches this machine only through DNS gives false, and
// envoyer_smtp then refuses to send credentials to it without TLS.
bool hote_local(const std::string& hote) {
  std::string h = hote;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  if (h == "localhost" || h == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, h.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

std::string _expediteur_email(const Organisation& org) {
  if (non_vide(org.smtp_from_email)) return *org.smtp_from_email;
  if (auto e = env_non_vide("VELMAROSINE_SES_FROM_EMAIL")) return *e;
  if (non_vide(org.smtp_user)) return *org.smtp_user;
  return "";
}

// Only the value "1" turns SES on, and it settles the answer without a look at the SMTP settings.
// For SMTP, the fallback senders of _expediteur_email do not count.
bool _email_pret(const Organisation& org) {
  if (env_non_vide("VELMAROSINE_USE_SES").value_or("") == "1") return true;
  return non_vide(org.smtp_host) && non_vide(org.smtp_from_email);
}

MessageEmail construire_message_email(const std::string& expediteur, const std::string& destinataire,
                                      const std::string& sujet, const std::string& corps,
                                      const std::optional<PieceJointePdf>& piece) {
  if (expediteur.empty()) throw std::invalid_argument("Aucune adresse d'expéditeur configurée");
  verifier_adresse(expediteur, "d'expéditeur");
  verifier_adresse(destinataire, "du destinataire");
  if (sujet.find('\r') != std::string::npos || sujet.find('\n') != std::string::npos)
    throw std::invalid_argument("Retour à la ligne refusé dans le sujet");

  // 12 random bytes give 24 hex digits, shared by the boundary and the Message-ID. The boundary's
  // underscore is outside the base64 alphabet, so an encoded line cannot match it.
  std::string alea = crypto::hex(crypto::octets_aleatoires(12));
  std::string frontiere = "=_solvenar_" + alea;
  std::string domaine = expediteur.substr(expediteur.rfind('@') + 1);
  std::string m;
  m += "From: " + expediteur + "\r\n";
  m += "To: " + destinataire + "\r\n";
  m += "Subject: " + entete_texte(sujet) + "\r\n";
  m += "Date: " + date_rfc5322() + "\r\n";
  m += "Message-ID: <" + alea + "@" + domaine + ">\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"" + frontiere + "\"\r\n\r\n";

  std::string texte = avec_crlf(corps);
  bool pur_ascii = ascii(texte);
  m += "--" + frontiere + "\r\n";
  m += std::string("Content-Type: text/plain; charset=\"") + (pur_ascii ? "us-ascii" : "utf-8") + "\"\r\n";
  // Text goes out unencoded only when both tests hold; one accent or one line over 998 characters
  // switches the whole body to base64.
  if (pur_ascii && lignes_courtes(texte)) {
    // The line end before a boundary belongs to the boundary, not to the text.
    m += "Content-Transfer-Encoding: 7bit\r\n\r\n" + texte + "\r\n";
  } else {
    m += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_en_lignes(texte);
  }
  if (piece) {
    std::string nom;
    // CR, LF and other control characters become "_" because the name is written into two header
    // lines.
    for (unsigned char c : piece->nom_fichier) nom += (c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
    if (nom.empty()) nom = "document.pdf";
    m += "--" + frontiere + "\r\n";
    // The file name is sent twice: when not ASCII, as an encoded word in name and in RFC 2231 form
    // in filename.
    m += "Content-Type: application/pdf; " +
         (ascii(nom) ? parametre("name", nom) : std::string("name=\"") + mots_encodes(nom) + "\"") + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: attachment;\r\n " + parametre("filename", nom) + "\r\n\r\n";
    m += base64_en_lignes(piece->contenu);
  }
  m += "--" + frontiere + "--\r\n";
  return MessageEmail{expediteur, destinataire, std::move(m)};
}

void _envoyer_message_email(const Organisation& org, const std::string& destinataire,
                            const MessageEmail& msg) {
  // Both transports send to the recipient stored in the message; the separate argument serves only
  // as a check that the caller paired them correctly.
  if (destinataire != msg.destinataire)
    throw std::invalid_argument("Destinataire différent de celui du message");
  if (env_non_vide("VELMAROSINE_USE_SES").value_or("") == "1") {
    aws::ses_envoyer_brut(msg.expediteur, msg.destinataire, msg.brut);
    return;
  }
  envoyer_smtp(org, msg);
}

void _envoyer_email_simple(const Organisation& org, const std::string& destinataire, const std::string& sujet,
                           const std::string& corps) {
  _envoyer_message_email(org, destinataire,
                         construire_message_email(_expediteur_email(org), destinataire, sujet, corps));
}

// PieceJointePdf is filled in member order, content then name; both are strings, so a swap would
// still compile.
void _envoyer_bulletin_email(const Organisation& org, const std::string& destinataire,
                             const std::string& sujet, const std::string& corps, const std::string& pdf_bytes,
                             const std::string& pdf_filename) {
  _envoyer_message_email(org, destinataire,
                         construire_message_email(_expediteur_email(org), destinataire, sujet, corps,
                                                  PieceJointePdf{pdf_bytes, pdf_filename}));
}

}  // namespace solvenar
