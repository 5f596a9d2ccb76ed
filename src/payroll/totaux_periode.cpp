#include "payroll/totaux_periode.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/chiffrement.h"

namespace solvenar {

double TotauxPeriode::operator[](std::string_view nom) const {
  for (std::size_t i = 0; i < N; ++i)
    if (NOMS[i] == nom) return sommes[i];
  return 0.0;
}

TotauxPeriode sommer_lignes(const std::vector<PayrollLine>& lignes) {
  TotauxPeriode t;
  for (const auto& l : lignes) {
    const double v[TotauxPeriode::N] = {l.brut_periode, l.inps_salarial,  l.amo_salarial, l.its_net,
                                        l.net_a_payer,  l.inps_patronal,  l.amo_patronal, l.taxe_logement,
                                        l.cfe,          l.masse_salariale};
    for (std::size_t i = 0; i < TotauxPeriode::N; ++i) t.sommes[i] += v[i];
  }
  return t;
}

TotauxPeriode sommer_lignes_stockees(db::Session& s, std::int64_t period_id, std::size_t* nb_lignes) {
  std::string cols;
  for (auto c : TotauxPeriode::COLONNES) cols += (cols.empty() ? "" : ", ") + std::string(c);
  std::vector<std::optional<std::string>> jetons;
  std::size_t n = 0;
  for (auto& r :
       s.lignes("SELECT " + cols + " FROM payroll_lines WHERE period_id = ? ORDER BY id", {period_id})) {
    ++n;
    for (std::size_t i = 0; i < TotauxPeriode::N; ++i)
      jetons.push_back(r[i].est_nul() ? std::nullopt : std::optional<std::string>(r[i].en_texte()));
  }
  const auto montants = chiffrement::decrypt_floats(jetons);
  TotauxPeriode t;
  for (std::size_t k = 0; k < montants.size(); ++k) t.sommes[k % TotauxPeriode::N] += montants[k];
  if (nb_lignes) *nb_lignes = n;
  return t;
}

namespace {
std::string jeton_totaux(const TotauxPeriode& t) {
  return *chiffrement::encrypt_str(nlohmann::json(t.sommes).dump());
}

std::optional<TotauxPeriode> lire_jeton(const std::string& jeton) {
  auto clair = chiffrement::decrypt_str(jeton);
  if (!clair) return std::nullopt;
  auto j = nlohmann::json::parse(*clair, nullptr, false);
  if (!j.is_array() || j.size() != TotauxPeriode::N) return std::nullopt;
  TotauxPeriode t;
  for (std::size_t i = 0; i < TotauxPeriode::N; ++i) {
    if (!j[i].is_number()) return std::nullopt;
    t.sommes[i] = j[i].get<double>();
  }
  return t;
}
}  // namespace

void invalider_totaux_periode(db::Session& s, std::int64_t period_id) {
  s.execute(
      "INSERT INTO payroll_period_totaux (period_id, nb_lignes, totaux, version) VALUES (?, 0, NULL, 1) "
      "ON CONFLICT (period_id) DO UPDATE SET totaux = NULL, version = payroll_period_totaux.version + 1",
      {period_id});
}

void enregistrer_totaux_periode(db::Session& s, std::int64_t period_id, const TotauxPeriode& t,
                                std::size_t nb_lignes) {
  s.execute(
      "INSERT INTO payroll_period_totaux (period_id, nb_lignes, totaux, version) VALUES (?, ?, ?, 1) "
      "ON CONFLICT (period_id) DO UPDATE SET nb_lignes = excluded.nb_lignes, totaux = excluded.totaux, "
      "version = payroll_period_totaux.version + 1",
      {period_id, static_cast<std::int64_t>(nb_lignes), jeton_totaux(t)});
}

void actualiser_totaux_periode(db::Session& s, std::int64_t period_id) {
  std::size_t n = 0;
  const TotauxPeriode t = sommer_lignes_stockees(s, period_id, &n);
  enregistrer_totaux_periode(s, period_id, t, n);
}

void supprimer_totaux_periode(db::Session& s, std::int64_t period_id) {
  s.execute("DELETE FROM payroll_period_totaux WHERE period_id = ?", {period_id});
}

TotauxPeriode totaux_periode(db::Session& s, std::int64_t period_id) {
  auto compte = s.scalaire("SELECT COUNT(*) FROM payroll_lines WHERE period_id = ?", {period_id});
  return totaux_periode(s, period_id, compte ? compte->en_entier() : 0);
}

TotauxPeriode totaux_periode(db::Session& s, std::int64_t period_id, std::int64_t nb) {
  auto stockes = s.lignes("SELECT nb_lignes, totaux, version FROM payroll_period_totaux WHERE period_id = ?",
                          {period_id});
  if (!stockes.empty() && !stockes[0][1].est_nul() && stockes[0][0].en_entier() == nb)
    if (auto t = lire_jeton(stockes[0][1].en_texte())) return *t;
  std::size_t n = 0;
  const TotauxPeriode t = sommer_lignes_stockees(s, period_id, &n);
  // Kept only if no write came since the version was read; a store that cannot
  // be made now (another writer first) is left to the next reader.
  try {
    if (stockes.empty())
      s.execute(
          "INSERT INTO payroll_period_totaux (period_id, nb_lignes, totaux, version) VALUES (?, ?, ?, 0) "
          "ON CONFLICT (period_id) DO NOTHING",
          {period_id, static_cast<std::int64_t>(n), jeton_totaux(t)});
    else
      s.execute(
          "UPDATE payroll_period_totaux SET nb_lignes = ?, totaux = ? WHERE period_id = ? AND version = ?",
          {static_cast<std::int64_t>(n), jeton_totaux(t), period_id, stockes[0][2].en_entier()});
    s.commit();
  } catch (const std::exception&) {
    s.rollback();
  }
  return t;
}

std::map<std::int64_t, TotauxEtEffectif> totaux_des_periodes(db::Session& s) {
  std::map<std::int64_t, TotauxEtEffectif> r;
  for (auto& l : s.lignes("SELECT period_id, COUNT(*) FROM payroll_lines GROUP BY period_id"))
    r[l[0].en_entier()].effectif = l[1].en_entier();
  std::map<std::int64_t, std::optional<TotauxPeriode>> gardes;
  for (auto& l : s.lignes("SELECT period_id, nb_lignes, totaux FROM payroll_period_totaux"))
    if (auto it = r.find(l[0].en_entier());
        it != r.end() && !l[2].est_nul() && l[1].en_entier() == it->second.effectif)
      gardes[it->first] = lire_jeton(l[2].en_texte());
  for (auto& [id, x] : r) {
    auto g = gardes.find(id);
    x.totaux = g != gardes.end() && g->second ? *g->second : totaux_periode(s, id);
  }
  return r;
}

}  // namespace solvenar
