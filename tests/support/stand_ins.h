// The stand-ins of the outside services that scripts/stand-ins.sh starts on
// loopback (SMTP, S3, SES v2): their addresses and what they received.
#pragma once
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/aws.h"
#include "core/crypto.h"

namespace solvenar::test {

inline std::string env_test(const char* nom) {
  const char* v = std::getenv(nom);
  return v ? v : "";
}

// Skips the test when the stand-ins are not running (outside scripts/test.sh).
#define EXIGER_STAND_INS()                                                                   \
  do {                                                                                       \
    if (::solvenar::test::env_test("SOLVENAR_TEST_STAND_INS_DIR").empty())                   \
      GTEST_SKIP() << "stand-ins absents : lancer scripts/stand-ins.sh (make test le fait)"; \
  } while (0)

inline std::string unique(const std::string& prefixe) {
  return prefixe + crypto::hex(crypto::octets_aleatoires(5));
}

inline std::string lire_fichier(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The record the SMTP stand-in wrote for the message to `destinataire`, waiting
// for it a few seconds.
inline std::optional<nlohmann::json> message_smtp(const std::string& destinataire, int attente_ms = 5000) {
  namespace fs = std::filesystem;
  fs::path dossier = env_test("SOLVENAR_TEST_SMTP_MESSAGES");
  for (int t = 0; t <= attente_ms; t += 100) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dossier, ec)) {
      if (e.path().extension() != ".json") continue;
      auto j = nlohmann::json::parse(lire_fichier(e.path()), nullptr, false);
      if (j.is_object() && j.contains("rcpt_tos") && j["rcpt_tos"].size() == 1 &&
          j["rcpt_tos"][0] == destinataire) {
        j["eml"] = lire_fichier(fs::path(e.path()).replace_extension(".eml"));
        return j;
      }
    }
    if (attente_ms == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The AUTH attempts the SMTP stand-in saw with that login.
inline std::vector<nlohmann::json> tentatives_auth(const std::string& login) {
  std::vector<nlohmann::json> r;
  std::istringstream in(lire_fichier(env_test("SOLVENAR_TEST_SMTP_AUTH")));
  std::string ligne;
  while (std::getline(in, ligne)) {
    auto j = nlohmann::json::parse(ligne, nullptr, false);
    if (j.is_object() && j["login"] == login) r.push_back(j);
  }
  return r;
}

// What the SES stand-in received (its own store page, unsigned).
inline std::string store_ses() {
  std::string url = env_test("SOLVENAR_TEST_SES_STORE"), corps;
  aws::initialiser_curl();
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t t, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(p, t * n);
        return t * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &corps);
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  return corps;
}

// The S3 stand-in's own credentials and address, for this process.
inline void environnement_s3() {
  setenv("AWS_ACCESS_KEY_ID", "S3RVER", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "S3RVER", 1);
  setenv("AWS_ENDPOINT_URL_S3", env_test("SOLVENAR_TEST_S3").c_str(), 1);
}

// A new, empty bucket on the S3 stand-in.
inline std::string nouveau_bucket() {
  environnement_s3();
  std::string b = unique("solvenar-t-");
  auto r = aws::requete_s3("PUT", b, "");
  EXPECT_EQ(r.status, 200) << r.corps;
  return b;
}

}  // namespace solvenar::test
