// The platform documents' frame: a stock issue request of 300 lines with its approval chain,
// built through every scale down to the smallest (goal < 300 ms), and one of 10 lines that
// fits at the first (for comparison).
#include <cstdio>
#include <string>

#include "core/noyau_records.h"
#include "harnais_bench.h"
#include "pdf/cadre_plateforme.h"

using namespace solvenar;
using namespace solvenar::banc;

namespace {

pdf::DocumentPlateforme demande(int n, const Organisation& org) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = "Ets Kanté & Fils";
  d.organisation = &org;
  d.titre = "Demande de sortie de stock";
  d.numero = "DSS-2026-0300";
  d.titre_metadonnees = "Demande de sortie de stock - DSS-2026-0300";
  d.module = "Stocks";
  d.grille = {
      {"Demandeur", "Awa Traoré"}, {"Date", "05/09/2026"}, {"Magasin", "Central"}, {"Statut", "Soumis"}};
  std::vector<std::vector<std::string>> lignes;
  for (int i = 1; i <= n; ++i)
    lignes.push_back({"Ramette A4 n°" + std::to_string(i), pdf::quantite_pdf(i * 2.5), pdf::fmt(i * 1250.0)});
  d.sections = {
      pdf::TitreSection{"Articles demandés"},
      pdf::TableLignes{{{"Article", 90}, {"Quantité", 30, true}, {"Valeur", 40, true}}, std::move(lignes)}};
  d.chaine = {{"Superviseur", "Moussa Diarra", "approuve", maintenant_utc()},
              {"Validation finale", std::nullopt, "en_attente", std::nullopt}};
  return d;
}

}  // namespace

int main() {
  Organisation org;
  org.adresse = "Hamdallaye ACI 2000, Bamako";
  for (auto [lignes, but, nom] : {std::tuple{10, 100.0, "request of 10 lines (scale 1.0)"},
                                  std::tuple{300, 300.0, "request of 300 lines (down to scale 0.42)"}}) {
    auto d = demande(lignes, org);
    double echelle = 0;
    ligne_resultat(nom, chronometrer(10, [&] { pdf::pdf_document_plateforme(d, &echelle); }), but);
    std::printf("(kept at scale %.2f)\n", echelle);
  }
  return 0;
}
