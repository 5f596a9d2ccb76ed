// A pay period's summed amounts, kept beside the period: its page reads them
// instead of decrypting every line. The writes of a period's lines keep them
// true: a line recomputed alone marks them stale (and moves their version), an
// operation holding the period stores them again; a reader finding them stale,
// or counted over another number of lines, sums the lines and stores the result
// unless a write came in between.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "payroll/paie_records.h"

namespace solvenar {

struct TotauxPeriode {
  // The page's names of the sums, and the line columns summed, in the same order.
  static constexpr std::size_t N = 10;
  static constexpr std::array<std::string_view, N> NOMS{
      "brut", "inps_sal", "amo_sal", "its", "net", "inps_pat", "amo_pat", "tl", "cfe", "masse_salariale"};
  static constexpr std::array<std::string_view, N> COLONNES{
      "brut_periode",  "inps_salarial", "amo_salarial",  "its_net", "net_a_payer",
      "inps_patronal", "amo_patronal",  "taxe_logement", "cfe",     "masse_salariale"};
  std::array<double, N> sommes{};

  double operator[](std::string_view nom) const;
  bool operator==(const TotauxPeriode&) const = default;
};

// The sums over lines in memory, in their order.
TotauxPeriode sommer_lignes(const std::vector<PayrollLine>& lignes);
// The sums over the period's stored lines (in id order), their amounts decrypted
// together; `nb_lignes`, if given, receives their number.
TotauxPeriode sommer_lignes_stockees(db::Session& s, std::int64_t period_id,
                                     std::size_t* nb_lignes = nullptr);

// After a line of the period was written alone: the stored sums are stale.
void invalider_totaux_periode(db::Session& s, std::int64_t period_id);
// After a write of the period's lines, in its transaction (the period row held):
// the sums of its `nb_lignes` lines stored.
void enregistrer_totaux_periode(db::Session& s, std::int64_t period_id, const TotauxPeriode& t,
                                std::size_t nb_lignes);
// The same, summed from the stored lines.
void actualiser_totaux_periode(db::Session& s, std::int64_t period_id);
// The period deleted: its sums go with it.
void supprimer_totaux_periode(db::Session& s, std::int64_t period_id);

// The sums of the period for its page: the stored ones, or summed from the lines
// when none are stored (a database from before, or a line written alone since),
// then stored and committed unless a write moved the period's version meanwhile.
TotauxPeriode totaux_periode(db::Session& s, std::int64_t period_id);
// The same, the period's number of lines already read by the caller.
TotauxPeriode totaux_periode(db::Session& s, std::int64_t period_id, std::int64_t nb_lignes);

struct TotauxEtEffectif {
  TotauxPeriode totaux;
  std::int64_t effectif = 0;
};
// The same for every period having lines, by id, in two statements while the sums
// kept are current (a stale period's read as above).
std::map<std::int64_t, TotauxEtEffectif> totaux_des_periodes(db::Session& s);

}  // namespace solvenar
