// The server program itself (not the handlers in-process) taken through the
// inputs that used to stop it or hold it: an amount beyond any integer already
// stored, workbooks built to exhaust a reader, a body sent a byte at a time.
// After each, it still answers /healthz.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "classeurs_hostiles.h"
#include "core/xlsx.h"
#include "employes_test.h"
#include "outils_pdf.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace robustesse_test {

class ServeurRobuste : public ServeurParBase<ServeurRobuste> {
 protected:
  void vivant() { EXPECT_EQ(Client(*serveur).get("/healthz").status, 200) << serveur->journal(); }
};

// A loan of 10^19 (beyond a 64-bit integer) and a request of the same, as if
// stored before any check: every page and PDF showing them renders.
TEST_P(ServeurRobuste, MontantHorsDeToutEntierStockeSAffichePartout) {
  auto emprunteur = personne_connectee("Emprunteur Extrême");
  admin->get("/prets/nouveau");
  auto r = admin->post("/prets/nouveau", {{"employee_id", std::to_string(emprunteur.employe)},
                                          {"type_pret", "Avance"},
                                          {"montant", "3000"},
                                          {"duree_mois", "3"},
                                          {"date_octroi", "2026-01-05"},
                                          {"date_premiere_echeance", "2026-01-31"}});
  ASSERT_EQ(r.status, 302);
  std::int64_t pret_id = 0;
  {
    db::Session s(serveur->base());
    auto pret = s.query<Loan>().where("employee_id = ?", {emprunteur.employe}).first();
    ASSERT_TRUE(pret);
    pret->montant = 1e19;
    pret->mensualite = 1e19 / 3;
    s.update(*pret);
    Loan demande = *pret;
    demande.id = 0;
    demande.statut = std::string(Loan::STATUT_DEMANDE);
    demande.montant = -1e19;
    s.insert(demande);
    s.commit();
    pret_id = pret->id;
  }
  const std::string pages[] = {
      "/prets",
      "/avances-pret/approbations",
      "/employes/" + std::to_string(emprunteur.employe) + "/modifier",
  };
  for (const auto& p : pages) {
    auto page = admin->get(p);
    EXPECT_EQ(page.status, 200) << p;
  }
  EXPECT_TRUE(contient(admin->get("/prets"), "10 000 000 000 000 000 000"));
  auto pdf = admin->get("/prets/" + std::to_string(pret_id) + "/echeancier.pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_NE(PdfLu(pdf.body).texte().find("10 000 000 000 000 000 000"), std::string::npos);
  auto mes = emprunteur.client->get("/mes-avances-pret");
  EXPECT_EQ(mes.status, 200);
  vivant();
}

// Workbooks of a few kilobytes that asked a naive reader for its stack or for
// gigabytes: refused as unreadable (or read, when harmless), the server alive.
TEST_P(ServeurRobuste, ClasseursHostilesRefusesServeurVivant) {
  const std::pair<const char*, std::string> fichiers[] = {
      {"nested runs", classeur_runs_imbriques(100000)},
      {"one large string named 20 000 times", classeur_grande_chaine_partagee(1 << 20, 20000)},
      {"cells at column XFD", classeur_colonne_xfd(5000)},
  };
  for (const auto& [nom, octets] : fichiers) {
    EXPECT_LT(octets.size(), 200u * 1024) << nom << ": small on the wire";
    admin->get("/employes");
    auto r = admin->post_multipart("/employes/import",
                                   {{"fichier", octets, "hostile.xlsx", xlsx::TYPE_MIME_XLSX}});
    EXPECT_EQ(r.status, 302) << nom;
    auto page = suivre(r);
    EXPECT_EQ(page.status, 200) << nom;
    EXPECT_TRUE(contient(page, "Fichier Excel illisible") || contient(page, "Aucune ligne exploitable"))
        << nom << lisible(page.body).substr(0, 1500);
    vivant();
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, ServeurRobuste, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

// A write held longer than one SQLite busy time-out (ten seconds): another
// account's save waits its turn and is saved, never answered 500.
class AttenteEcriture : public ServeurParBase<AttenteEcriture> {};

TEST_P(AttenteEcriture, EcritureLongueFaitAttendreSansEchec) {
  std::promise<void> tenue;
  std::thread longue([&] {
    db::Session s(serveur->base());
    s.verrou_transaction("attente-ecriture");
    tenue.set_value();
    std::this_thread::sleep_for(std::chrono::seconds(12));
    s.commit();
  });
  tenue.get_future().wait();
  const std::string nom = unique("Patient");
  auto r = admin->post("/employes/nouveau", formulaire(nom, {{"matricule", ""}}));
  longue.join();
  EXPECT_EQ(r.status, 302) << r.body;
  db::Session s(serveur->base());
  EXPECT_EQ(s.query<Employee>().where("prenom_nom = ?", {nom}).count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AttenteEcriture, ::testing::Values(Base::sqlite),
                         [](const auto& i) { return nom_base(i.param); });

// A body trickled a byte at a time, each byte well inside the per-read wait,
// is cut at the request's total deadline instead of holding a worker forever.
TEST(CorpsLent, CoupeALEcheanceTotale) {
  Serveur serveur(OptionsServeur{.env = {{"SOLVENAR_DELAI_REQUETE_SECONDES", "2"}}});
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(serveur.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval attente{0, 500000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &attente, sizeof attente);
  const std::string entete =
      "POST /connexion HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 120\r\n\r\n";
  ASSERT_EQ(::send(fd, entete.data(), entete.size(), MSG_NOSIGNAL), static_cast<ssize_t>(entete.size()));
  // 120 bytes at two a second would take a minute; the server ends it long
  // before the last one (an answer or a closed connection, either way).
  int envoyes = 0;
  std::string recu;
  for (; envoyes < 119; ++envoyes) {
    if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) break;
    char b[4096];
    ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n > 0) recu.append(b, static_cast<std::size_t>(n));
    if (n >= 0 && (n == 0 || !recu.empty())) break;
  }
  ::close(fd);
  EXPECT_LT(envoyes, 119) << "the body was taken a byte at a time to its end";
  if (!recu.empty()) {
    EXPECT_EQ(recu.rfind("HTTP/1.1 400", 0), 0u) << recu;
  }
  EXPECT_EQ(Client(serveur).get("/healthz").status, 200);
}

}  // namespace robustesse_test
