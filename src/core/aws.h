// Signed requests to Amazon S3 and SES (API version 2) over libcurl.
// Credentials come from the standard AWS environment variables
// (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN); the endpoints
// from AWS_ENDPOINT_URL_S3 / AWS_ENDPOINT_URL_SESV2 / AWS_ENDPOINT_URL when set.
#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace solvenar::aws {

// The service answered, with an error status (missing object, access refused,
// rejected message ...). Failures to reach it at all are std::runtime_error.
struct ErreurService : std::runtime_error {
  long status;
  ErreurService(long s, const std::string& message) : std::runtime_error(message), status(s) {}
};

struct Reponse {
  long status = 0;
  std::string corps;
};

// Bucket names as S3 accepts them (3 to 63 of a-z 0-9 . -); nothing else reaches a URL.
bool nom_bucket_valide(const std::string& bucket);

// Region of S3 calls: AWS_REGION, else AWS_DEFAULT_REGION, else "us-east-1".
std::string region_s3();
// Region of SES calls: AWS_REGION, else VELMAROSINE_SES_REGION, else "eu-west-3".
std::string region_ses();

// One signed request on an object (cle empty: on the bucket itself). Answers any
// status; throws std::runtime_error when the service cannot be reached.
Reponse requete_s3(const std::string& methode, const std::string& bucket, const std::string& cle,
                   const std::string& corps = "", const std::map<std::string, std::string>& entetes = {});

// Object operations; ErreurService on an error answer.
void s3_deposer(const std::string& bucket, const std::string& cle, const std::string& donnees,
                const std::string& chiffrement_serveur, const std::string& type = "application/octet-stream");
std::string s3_lire(const std::string& bucket, const std::string& cle);
void s3_supprimer(const std::string& bucket, const std::string& cle);

// SES v2 SendEmail with raw content; returns the message id.
std::string ses_envoyer_brut(const std::string& expediteur, const std::string& destinataire,
                             const std::string& message_brut);

// libcurl's global set-up, once per process (thread-safe).
void initialiser_curl();
// The CA bundle to trust instead of the system's, when SSL_CERT_FILE names one.
std::optional<std::string> fichier_ca();

}  // namespace solvenar::aws
