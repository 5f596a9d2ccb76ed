// Peak memory of the upload reader over hostile workbooks (and an honest one
// for scale): each file read in a child process of its own, its peak resident
// memory above the child's start printed beside the file's size and the
// outcome. Goal: any file, accepted or refused, stays within a small multiple
// of the reader's limits (its largest part's XML tree: about ten times the
// part), never the gigabytes a naive reader took.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "classeurs_hostiles.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"

using namespace solvenar;

namespace {

long pic_ko() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// 1 000 rows of 35 short texts, as an employee import of a large organisation.
std::string classeur_honnete() {
  xlsx::Classeur c;
  auto& f = c.feuille("Employés");
  for (int r = 0; r < 1000; ++r)
    for (int k = 0; k < 35; ++k) f.texte(r, k, "valeur " + std::to_string(r) + "-" + std::to_string(k));
  return c.octets();
}

}  // namespace

int main() {
  const xlsx::LimitesLecture limites;
  std::printf("limits: part %zu MB, %d rows, %d columns, %zu cells, text %zu MB, %zu characters a cell\n",
              limites.taille_partie >> 20, limites.lignes, limites.colonnes, limites.cellules,
              limites.texte >> 20, limites.caracteres_cellule);
  const std::vector<std::pair<std::string, std::function<std::string()>>> fichiers = {
      {"honest: 1 000 rows x 35 texts", classeur_honnete},
      {"rich text runs nested 200 000 deep", [] { return test::classeur_runs_imbriques(200000); }},
      {"30 000-char string named 20 000 times",
       [] { return test::classeur_grande_chaine_partagee(30000, 20000); }},
      {"1 MB string named 20 000 times",
       [] { return test::classeur_grande_chaine_partagee(1 << 20, 20000); }},
      {"a cell at column XFD on 20 000 rows", [] { return test::classeur_colonne_xfd(20000); }},
  };
  std::printf("%-40s %10s %12s  %s\n", "file", "size (KB)", "peak (MB)", "outcome");
  for (const auto& [nom, construire] : fichiers) {
    const std::string octets = construire();
    int tube[2];
    if (pipe(tube) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      close(tube[0]);
      const long avant = pic_ko();
      std::string issue;
      try {
        auto f = xlsx::lire_feuille_active(octets);
        issue = "read, " + std::to_string(f.lignes.size()) + " rows";
      } catch (const std::exception& e) {
        issue = std::string("refused: ") + e.what();
      }
      const std::string ligne = std::to_string(pic_ko() - avant) + " " + issue;
      [[maybe_unused]] auto n = write(tube[1], ligne.data(), ligne.size());
      _exit(0);
    }
    close(tube[1]);
    std::string recu;
    char b[512];
    for (ssize_t n; (n = read(tube[0], b, sizeof b)) > 0;) recu.append(b, static_cast<std::size_t>(n));
    close(tube[0]);
    int statut = 0;
    waitpid(pid, &statut, 0);
    const auto espace = recu.find(' ');
    if (!WIFEXITED(statut) || espace == std::string::npos) {
      std::printf("%-40s %10zu %12s  the reader died\n", nom.c_str(), octets.size() / 1024, "-");
      continue;
    }
    std::printf("%-40s %10zu %12.1f  %s\n", nom.c_str(), octets.size() / 1024,
                std::stol(recu.substr(0, espace)) / 1024.0, recu.substr(espace + 1).c_str());
  }
  return 0;
}
