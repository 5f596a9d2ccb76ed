// Choosing the approval rule of a document among 1 000 rules of its type
// (goal: under 1 ms per choice), then the same choice with the rules read from
// a SQLite database and the chain stored, as a submission does it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "approvals/approval_engine.h"
#include "approvals/approval_runtime.h"
#include "approvals/workflow_records.h"
#include "core/db.h"
#include "core/db_schema.h"

using namespace solvenar;
using horloge = std::chrono::steady_clock;

namespace {

const char* const DEPARTEMENTS[] = {"Programmes", "Finances", "Logistique", "Direction",
                                    "Ressources humaines"};

// Rules spread over every criterion, a few of them matching the document below.
std::vector<RegleApprobation> regles(int n) {
  std::vector<RegleApprobation> r;
  for (int i = 1; i <= n; ++i) {
    RegleApprobation g;
    g.id = i;
    if (i % 2) g.montant_min = (i % 7) * 100000.0;
    if (i % 3 == 0) g.montant_max = (i % 11 + 1) * 500000.0;
    if (i % 5 == 0) g.project_id = i % 40;
    if (i % 7 == 0) g.funder_id = i % 9;
    if (i % 4 == 0) g.departement = DEPARTEMENTS[i % 5];
    if (i % 13 == 0) g.activite_type_id = i % 6;
    g.ordre_priorite = i % 10;
    g.actif = i % 17 != 0;
    g.etapes = {{1, 1, std::string("Superviseur"), "superviseur_direct", std::nullopt, std::nullopt},
                {2, 2, std::string("Direction"), "admin_validateur", std::nullopt, std::nullopt}};
    r.push_back(std::move(g));
  }
  return r;
}

}  // namespace

int main() {
  const auto rules = regles(1000);
  const std::optional<std::string> departement = std::string("Finances");
  const int tours = 20000;
  int trouvees = 0;
  auto t0 = horloge::now();
  for (int i = 0; i < tours; ++i) {
    double montant = 250000.0 + (i % 50) * 10000.0;
    const RegleApprobation* r = meilleure_regle(rules, montant, 15 + i % 2, 3, departement, 2);
    trouvees += r != nullptr;
  }
  double us = std::chrono::duration<double, std::micro>(horloge::now() - t0).count() / tours;
  std::printf(
      "best rule among 1000 rules (engine):          %8.2f us per choice (goal < 1000 us), %d of %d "
      "matched\n",
      us, trouvees, tours);

  // The same from the database: the type's active rules read, the chain stored.
  auto dossier =
      std::filesystem::temp_directory_path() / ("solvenar-bench-approbation-" + std::to_string(getpid()));
  std::filesystem::create_directories(dossier);
  {
    db::Base base((dossier / "bench.db").string());
    db::Session s(base);
    db::creer_tables_manquantes(s, {&ApprovalRole::table(), &WorkflowApprovalRule::table(),
                                    &WorkflowApprovalRuleStep::table(), &WorkflowStepInstance::table()});
    for (const auto& g : rules) {
      WorkflowApprovalRule r;
      r.document_type = "demande_achat";
      r.montant_min = g.montant_min;
      r.montant_max = g.montant_max;
      r.project_id = g.project_id;
      r.funder_id = g.funder_id;
      r.departement = g.departement;
      r.activite_type_id = g.activite_type_id;
      r.ordre_priorite = g.ordre_priorite;
      r.actif = g.actif;
      s.insert(r);
      for (const auto& e : g.etapes) {
        WorkflowApprovalRuleStep p;
        p.rule_id = r.id;
        p.ordre = e.ordre;
        p.libelle_etape = e.libelle_etape;
        p.strategie = e.strategie;
        s.insert(p);
      }
    }
    s.commit();
    // The page commits once per request; its commit is left out of the figure.
    const int soumissions = 200;
    double total = 0;
    for (int i = 0; i < soumissions; ++i) {
      t0 = horloge::now();
      materialiser_etapes(s, "demande_achat", i + 1, 1, 250000.0 + i * 1000.0, 15, 3, departement);
      total += std::chrono::duration<double, std::micro>(horloge::now() - t0).count();
      s.commit();
    }
    std::printf(
        "submission among 1000 stored rules (SQLite):  %8.2f us per document (rules read, chain added)\n",
        total / soumissions);
    // The same chain stored for a type without rules: what the reading of the 1000 rules adds.
    total = 0;
    for (int i = 0; i < soumissions; ++i) {
      t0 = horloge::now();
      materialiser_etapes(s, "inventaire", i + 1, 1, 0.0);
      total += std::chrono::duration<double, std::micro>(horloge::now() - t0).count();
      s.commit();
    }
    std::printf("submission of a type without rules (SQLite):  %8.2f us per document (fallback step added)\n",
                total / soumissions);
  }
  std::filesystem::remove_all(dossier);
  return 0;
}
