/*
 * S3 and SES calls all go through executer, which signs one request with libcurl's SigV4 support,
 * performs it and hands back status and body. The object and mail functions turn a status outside
 * 200 to 299 into ErreurService, apart from a 404 on deletion, while requete_s3 returns it as it
 * is. Credentials, region and endpoint are looked up again at each call, and bodies are held whole
 * in memory in both directions.
 */
#include "core/aws.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <regex>

#include "core/config.h"
#include "core/crypto.h"

namespace solvenar::aws {

namespace {

struct Identifiants {
  std::string cle, secret, jeton;
};

// Throws before any connection is made when the key or the secret is missing. The session token is
// optional: when empty, its header is left out.
Identifiants identifiants() {
  auto cle = env_non_vide("AWS_ACCESS_KEY_ID");
  auto secret = env_non_vide("AWS_SECRET_ACCESS_KEY");
  if (!cle || !secret)
    throw std::runtime_error("Identifiants AWS absents (AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY)");
  return {*cle, *secret, env_non_vide("AWS_SESSION_TOKEN").value_or("")};
}

std::string sans_barre_finale(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Each byte outside the unreserved set, "/" kept: the object key as S3 signs it.
std::string encoder_cle(const std::string& cle) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  // Unsigned, so that a byte above 127 shifts to an index from 8 to 15 instead of a negative one:
  // "é" is the bytes C3 A9 in UTF-8 and gives %C3%A9, while a space gives %20.
  for (unsigned char c : cle) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// libcurl calls this for each piece received, so the body is appended; returning anything but the
// full size would make it abort the transfer.
size_t recevoir(char* p, size_t taille, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, taille * n);
  return taille * n;
}

struct Liste {
  curl_slist* l = nullptr;
  ~Liste() { curl_slist_free_all(l); }
  void ajouter(const std::string& s) {
    curl_slist* n = curl_slist_append(l, s.c_str());
    // A failed append returns null and leaves the list as it was, so l is replaced only afterwards
    // and the destructor still frees it.
    if (!n) throw std::bad_alloc();
    l = n;
  }
};

// Returns any HTTP status without throwing; missing credentials or a failed transfer raise
// std::runtime_error. corps must be empty unless methode is PUT or POST, since its hash is signed
// but other methods do not send it.
Reponse executer(const std::string& service, const std::string& region, const std::string& methode,
                 const std::string& url, const std::string& corps, const std::map<std::string, std::string>& entetes) {
  initialiser_curl();
  Identifiants id = identifiants();
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) throw std::runtime_error("libcurl indisponible");
  CURL* h = c.get();
  Reponse rep;
  char erreur[CURL_ERROR_SIZE] = {0};
  Liste l;
  for (auto& [k, v] : entetes) l.ajouter(k + ": " + v);
  // The payload's hash travels with the request, as S3 requires it signed.
  l.ajouter("x-amz-content-sha256: " + crypto::hex(crypto::sha256(corps)));
  if (!id.jeton.empty()) l.ajouter("x-amz-security-token: " + id.jeton);
  // An empty value removes libcurl's own Expect header, so a large upload does not wait for a 100
  // Continue answer.
  l.ajouter("Expect:");
  // For S3 in eu-west-3 this gives aws:amz:eu-west-3:s3; region and service enter the signature,
  // so they must match the address called.
  std::string signature = "aws:amz:" + region + ":" + service;
  std::string userpwd = id.cle + ":" + id.secret;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, signature.c_str());
  curl_easy_setopt(h, CURLOPT_USERPWD, userpwd.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, l.l);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &rep.corps);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erreur);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  // No overall limit (a backup may be large), but a stalled transfer ends.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  auto ca = fichier_ca();
  if (ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
  if (methode == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (methode == "PUT" || methode == "POST") {
    // Sent as fields so that the signature covers the body.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, corps.data());
    // The size is explicit because the body may hold zero bytes. libcurl keeps the pointer without
    // copying, so corps must stay unchanged until curl_easy_perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps.size()));
    if (methode == "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methode.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  // An HTTP error status still counts as CURLE_OK here. The error buffer can be empty, hence the
  // fallback to libcurl's generic text.
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("Service AWS injoignable : ") + (*erreur ? erreur : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &rep.status);
  return rep;
}

// "<Code>NoSuchKey</Code> ... <Message>...</Message>" or a JSON "message".
std::string texte_erreur(const Reponse& r) {
  std::smatch m;
  std::string code, message;
  static const std::regex re_code("<Code>([^<]*)</Code>"), re_msg("<Message>([^<]*)</Message>");
  if (std::regex_search(r.corps, m, re_code)) code = m[1];
  if (std::regex_search(r.corps, m, re_msg)) message = m[1];
  // JSON is tried only when neither XML tag gave a text. Parsing without exceptions yields a
  // non-object for an empty or HTML body, and the result is then just the status, such as "HTTP
  // 503".
  if (code.empty() && message.empty()) {
    auto j = nlohmann::json::parse(r.corps, nullptr, false);
    if (j.is_object()) {
      for (const char* k : {"message", "Message"})
        if (j.contains(k) && j[k].is_string()) message = j[k];
      // The last key present wins: code over type, and type over __type.
      for (const char* k : {"__type", "type", "code"})
        if (j.contains(k) && j[k].is_string()) code = j[k];
    }
  }
  std::string t = "HTTP " + std::to_string(r.status);
  if (!code.empty()) t += " " + code;
  if (!message.empty()) t += " : " + message;
  return t;
}

std::string url_objet(const std::string& bucket, const std::string& cle) {
  if (!nom_bucket_valide(bucket)) throw std::invalid_argument("Nom de bucket S3 invalide : " + bucket);
  std::string chemin = cle.empty() ? "" : "/" + encoder_cle(cle);
  auto point = env_non_vide("AWS_ENDPOINT_URL_S3");
  if (!point) point = env_non_vide("AWS_ENDPOINT_URL");
  // A configured endpoint takes the bucket in the path, so it needs no host name per bucket.
  if (point) return sans_barre_finale(*point) + "/" + bucket + chemin;
  std::string region = region_s3();
  // Dotted names do not match the wildcard certificate of the virtual-host form.
  if (bucket.find('.') != std::string::npos)
    return "https://s3." + region + ".amazonaws.com/" + bucket + chemin;
  return "https://" + bucket + ".s3." + region + ".amazonaws.com" + (chemin.empty() ? "/" : chemin);
}

}  // namespace

void initialiser_curl() {
  static std::once_flag fait;
  // curl_global_init must finish before a handle is made; call_once makes concurrent first callers
  // wait for it.
  std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> fichier_ca() { return env_non_vide("SSL_CERT_FILE"); }

bool nom_bucket_valide(const std::string& b) {
  static const std::regex re("[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]");
  // One character at each end and 1 to 61 between them make the 3 to 63. The pattern alone would
  // let "a..b" through, so consecutive dots are refused separately.
  return std::regex_match(b, re) && b.find("..") == std::string::npos;
}

std::string region_s3() {
  if (auto r = env_non_vide("AWS_REGION")) return *r;
  if (auto r = env_non_vide("AWS_DEFAULT_REGION")) return *r;
  return "us-east-1";
}

std::string region_ses() {
  if (auto r = env_non_vide("AWS_REGION")) return *r;
  if (auto r = env_non_vide("VELMAROSINE_SES_REGION")) return *r;
  return "eu-west-3";
}

Reponse requete_s3(const std::string& methode, const std::string& bucket, const std::string& cle,
                   const std::string& corps, const std::map<std::string, std::string>& entetes) {
  return executer("s3", region_s3(), methode, url_objet(bucket, cle), corps, entetes);
}

void s3_deposer(const std::string& bucket, const std::string& cle, const std::string& donnees,
                const std::string& chiffrement_serveur, const std::string& type) {
  auto r = requete_s3("PUT", bucket, cle, donnees,
                      {{"Content-Type", type}, {"x-amz-server-side-encryption", chiffrement_serveur}});
  if (r.status < 200 || r.status >= 300) throw ErreurService(r.status, texte_erreur(r));
}

std::string s3_lire(const std::string& bucket, const std::string& cle) {
  auto r = requete_s3("GET", bucket, cle);
  if (r.status < 200 || r.status >= 300) throw ErreurService(r.status, texte_erreur(r));
  return std::move(r.corps);
}

void s3_supprimer(const std::string& bucket, const std::string& cle) {
  auto r = requete_s3("DELETE", bucket, cle);
  // S3 answers 204 whether or not the object existed; 404 only from look-alikes.
  if (r.status == 404) return;
  if (r.status < 200 || r.status >= 300) throw ErreurService(r.status, texte_erreur(r));
}

std::string ses_envoyer_brut(const std::string& expediteur, const std::string& destinataire,
                             const std::string& message_brut) {
  std::string region = region_ses();
  auto point = env_non_vide("AWS_ENDPOINT_URL_SESV2");
  if (!point) point = env_non_vide("AWS_ENDPOINT_URL");
  std::string base = point ? sans_barre_finale(*point) : "https://email." + region + ".amazonaws.com";
  nlohmann::json corps = {{"FromEmailAddress", expediteur},
                          {"Destination", {{"ToAddresses", {destinataire}}}},
                          {"Content", {{"Raw", {{"Data", crypto::base64(message_brut)}}}}}};
  auto r = executer("ses", region, "POST", base + "/v2/email/outbound-emails", corps.dump(),
                    {{"Content-Type", "application/json"}});
  if (r.status < 200 || r.status >= 300) throw ErreurService(r.status, "SES : " + texte_erreur(r));
  auto j = nlohmann::json::parse(r.corps, nullptr, false);
  // An accepted message whose answer has no readable id gives an empty string, not an error.
  return j.is_object() && j.contains("MessageId") && j["MessageId"].is_string() ? j["MessageId"].get<std::string>() : "";
}

}  // namespace solvenar::aws
