// The contract rules on reference days, as tables: one row a case.
#include "suppliers/fournisseur_contrat_engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace solvenar;
using namespace solvenar::fournisseur_contrat;
using namespace std::chrono;

namespace {

// Nothing checks that the day exists, so the rows must name real dates.
Date j(int a, unsigned m, unsigned d) {
  return year{a} / month{m} / day{d};
}

// The first four values after the name are the input: start, end, stored state and reference day.
// The others are the results expected from the six functions. An empty jours means there is
// nothing to count, for want of an end date or because it has passed.
struct CasContrat {
  const char* nom;
  std::optional<Date> debut, fin;
  const char* etat;
  Date jour;
  const char* statut;  // period status
  const char* affiche;
  std::optional<int> jours;
  // The alert level reached, empty when there is none: it is the smallest level that still covers
  // the days left, so 8 days give 15 and 7 days give 7.
  std::optional<int> seuil;
  const char* badge;
  bool expire;
};

// Stands for a missing start or end date in the tables.
const std::optional<Date> SANS;

TEST(FournisseurContratEngine, StatutsAlertesEtBadgesParDate) {
  // Most rows share this period. On 2 October 29 + 30 + 31 = 90 days are left, which opens the
  // alerts; on 31 December 0 are left and the contract still runs; it expires the next day.
  const Date d1 = j(2026, 1, 1), f1 = j(2026, 12, 31);
  // The period status follows the dates alone, while label and badge also follow the stored state:
  // a cancelled contract stays "actif" by its dates but shows "Résilié" and raises no alert. The
  // state is read without regard to capitals or outer blanks, and an empty one behaves like
  // "actif". Past its end, only an active or empty state counts as expired.
  const std::vector<CasContrat> cas = {
      {"90 jours restants", d1, f1, "actif", j(2026, 10, 2), "expire_bientot", "Expire bientôt", 90, 90,
       "suspendu", false},
      {"119 jours restants", d1, f1, "actif", j(2026, 9, 3), "actif", "Actif", 119, std::nullopt, "approuve",
       false},
      {"dernier jour", d1, f1, "actif", f1, "expire_bientot", "Expire bientôt", 0, 7, "suspendu", false},
      {"lendemain de la fin", d1, f1, "actif", j(2027, 1, 1), "expire", "Expiré", std::nullopt, std::nullopt,
       "rejete", true},
      {"91 jours : pas d'alerte", d1, f1, "", j(2026, 10, 1), "actif", "Actif", 91, std::nullopt, "approuve",
       false},
      {"45 jours : alerte 60", d1, f1, "actif", j(2026, 11, 16), "expire_bientot", "Expire bientôt", 45, 60,
       "suspendu", false},
      {"10 jours : alerte 15", d1, f1, "actif", j(2026, 12, 21), "expire_bientot", "Expire bientôt", 10, 15,
       "suspendu", false},
      {"7 jours : alerte 7", d1, f1, "actif", j(2026, 12, 24), "expire_bientot", "Expire bientôt", 7, 7,
       "suspendu", false},
      {"8 jours : alerte 15", d1, f1, "actif", j(2026, 12, 23), "expire_bientot", "Expire bientôt", 8, 15,
       "suspendu", false},
      {"pas encore commencé", d1, f1, "actif", j(2025, 12, 31), "a_venir", "À venir", 365, std::nullopt,
       "en_attente", false},
      {"sans début : indéterminé, alerte quand même", SANS, f1, "actif", j(2026, 12, 1), "indetermine",
       "Indéterminé", 30, 30, "brouillon", false},
      {"sans fin", d1, SANS, "actif", j(2030, 1, 1), "indetermine", "Indéterminé", std::nullopt, std::nullopt,
       "brouillon", false},
      {"résilié en cours de validité", d1, f1, "resilie", j(2026, 6, 1), "actif", "Résilié", 213,
       std::nullopt, "rejete", false},
      {"renouvelé après sa fin", d1, f1, " Renouvele ", j(2027, 3, 1), "expire", "Renouvelé", std::nullopt,
       std::nullopt, "approuve", false},
      {"brouillon échu", d1, f1, "DRAFT", j(2027, 3, 1), "expire", "Brouillon", std::nullopt, std::nullopt,
       "brouillon", false},
      {"état vide échu", d1, f1, "  ", j(2027, 3, 1), "expire", "Expiré", std::nullopt, std::nullopt,
       "rejete", true},
      {"même jour début et fin", f1, f1, "actif", f1, "expire_bientot", "Expire bientôt", 0, 7, "suspendu",
       false},
  };
  for (const auto& k : cas) {
    // Adds the row's name to any failure below, since all the rows share the same checks.
    SCOPED_TRACE(k.nom);
    Contrat c{k.debut, k.fin, k.etat};
    EXPECT_EQ(statut_periode(c, k.jour), k.statut);
    EXPECT_EQ(statut_affiche(c, k.jour), k.affiche);
    EXPECT_EQ(jours_avant_expiration(c, k.jour), k.jours);
    EXPECT_EQ(seuil_alerte_franchi(c, k.jour), k.seuil);
    EXPECT_EQ(badge_classe(c, k.jour), k.badge);
    EXPECT_EQ(contrat_expire(c, k.jour), k.expire);
  }
}

TEST(FournisseurContratEngine, DesactivationQuandTousLesContratsActifsSontExpires) {
  const Date jour = j(2026, 6, 15);
  // Ended the day before the reference day, the nearest case that counts as expired.
  const Contrat echu{j(2025, 1, 1), j(2026, 6, 14), "actif"};
  const Contrat en_cours{j(2026, 1, 1), j(2026, 12, 31), "actif"};
  const Contrat sans_dates{SANS, SANS, "actif"};
  // The empty state counts as active, so this contract, not yet begun, prevents the deactivation.
  const Contrat a_venir{j(2026, 7, 1), j(2027, 6, 30), ""};
  const Contrat renouvele{j(2026, 1, 1), j(2026, 12, 31), "renouvele"};
  const Contrat resilie_echu{j(2025, 1, 1), j(2025, 12, 31), "resilie"};
  struct Cas {
    const char* nom;
    std::vector<Contrat> contrats;
    bool desactiver;
  };
  // Deactivation needs at least one active contract, and all the active ones expired. A renewed or
  // cancelled contract is left out of the count: it neither prevents the deactivation, as the
  // third row shows, nor causes it by itself. An active contract without dates never expires and
  // so prevents it.
  const std::vector<Cas> cas = {
      {"sans contrat", {}, false},
      {"un seul contrat actif échu hier", {echu}, true},
      {"échu et renouvelé", {echu, renouvele}, true},
      {"échu et un actif sans dates", {echu, sans_dates}, false},
      {"échu et un actif à venir", {echu, a_venir}, false},
      {"échu et un en cours", {echu, en_cours}, false},
      {"seulement résilié échu", {resilie_echu}, false},
      {"deux actifs échus", {echu, echu}, true},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    EXPECT_EQ(tous_les_contrats_actifs_sont_expires(k.contrats, jour), k.desactiver);
  }
}

}  // namespace
