#include "payroll/primes.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/i18n.h"
#include "payroll/periodes_paie.h"
#include "payroll/primes_engine.h"

namespace solvenar {

namespace {

std::string mois_texte(Date fin) {
  return fmt::format("{:04d}-{:02d}", static_cast<int>(fin.year()), static_cast<unsigned>(fin.month()));
}

// The employee's lines among the periods `periodes`, keyed by their period.
std::vector<std::pair<PayrollLine, Date>> lignes_des_periodes(db::Session& s, std::int64_t employee_id,
                                                              const std::vector<PayrollPeriod>& periodes) {
  std::vector<std::pair<PayrollLine, Date>> r;
  for (const auto& p : periodes)
    if (auto l = s.query<PayrollLine>().where("period_id = ? AND employee_id = ?", {p.id, employee_id}).first())
      r.emplace_back(std::move(*l), p.date_fin);
  return r;
}

std::optional<double> en_double(const std::optional<Decimal>& d) {
  return d ? std::optional<double>(d->to_double()) : std::nullopt;
}

}  // namespace

double _valeur_base_pour_ligne(db::Session& s, const std::optional<PrimeBaseConfig>& base, const PayrollLine& ligne) {
  return base ? base->valeur_sur_ligne(s, ligne) : 0.0;
}

std::optional<PayrollLine> _dernier_mois_clos(db::Session& s, std::int64_t employee_id,
                                              std::optional<int> mois_reference,
                                              std::optional<int> annee_reference) {
  const std::string sous_requete =
      "SELECT id FROM payroll_periods WHERE type_periode = ? AND statut = ?";
  if (mois_reference && annee_reference && *mois_reference >= 1 && *mois_reference <= 12) {
    using namespace std::chrono;
    const year_month mois{year{*annee_reference}, month{static_cast<unsigned>(*mois_reference)}};
    const Date debut = mois / day{1};
    const Date fin = mois / last;
    if (auto l = s.query<PayrollLine>()
                     .where("employee_id = ? AND period_id IN (" + sous_requete + " AND date_fin >= ? AND date_fin <= ?)",
                            {employee_id, "mensuelle", "cloture", debut, fin})
                     .first())
      return l;
  }
  auto lignes = s.query<PayrollLine>()
                    .where("employee_id = ? AND period_id IN (" + sous_requete + ")",
                           {employee_id, "mensuelle", "cloture"})
                    .all();
  std::optional<PayrollLine> derniere;
  std::optional<Date> fin_derniere;
  for (auto& l : lignes) {
    auto p = s.find<PayrollPeriod>(l.period_id);
    if (p && (!fin_derniere || p->date_fin > *fin_derniere)) {
      fin_derniere = p->date_fin;
      derniere = std::move(l);
    }
  }
  return derniere;
}

std::vector<std::pair<PayrollLine, Date>> _lignes_mensuelles_annee(db::Session& s, std::int64_t employee_id,
                                                                   int annee) {
  using namespace std::chrono;
  const Date debut = year{annee} / January / 1;
  const Date fin = year{annee} / December / 31;
  auto periodes = s.query<PayrollPeriod>()
                      .where("type_periode = ? AND date_fin >= ? AND date_fin <= ?", {"mensuelle", debut, fin})
                      .order_by("date_fin, id")
                      .all();
  return lignes_des_periodes(s, employee_id, periodes);
}

ResultatPrimeEmploye calculer_montant_prime_employe(db::Session& s, const PrimeRule& regle, const Employee& employe,
                                                    std::optional<int> annee_reference) {
  const int annee = annee_reference.value_or(static_cast<int>(aujourdhui().year()));
  ReglePrimeCalcul calcul;
  calcul.methode_calcul = regle.methode_calcul;
  calcul.taux = regle.taux;
  calcul.montant_fixe = en_double(regle.montant_fixe);
  calcul.plancher = en_double(regle.plancher);
  calcul.plafond = en_double(regle.plafond);
  calcul.regle_prorata = regle.regle_prorata;

  std::vector<MoisBasePrime> mois;
  if (!regle.montant_fixe) {
    std::optional<PrimeBaseConfig> base;
    if (regle.base_id) base = s.find<PrimeBaseConfig>(*regle.base_id);
    if (regle.methode_calcul == "cumul_annuel") {
      for (const auto& [ligne, fin] : _lignes_mensuelles_annee(s, employe.id, annee))
        mois.push_back({mois_texte(fin), _valeur_base_pour_ligne(s, base, ligne)});
    } else if (auto ligne = _dernier_mois_clos(s, employe.id, regle.mois_reference, annee)) {
      auto p = s.find<PayrollPeriod>(ligne->period_id);
      mois.push_back({p ? mois_texte(p->date_fin) : std::string{}, _valeur_base_pour_ligne(s, base, *ligne)});
    }
  }

  const ResultatPrime r = calculer_resultat_prime(calcul, annee, employe.date_embauche, mois);
  ResultatPrimeEmploye e{r.montant, r.base_retenue, r.mois_utilises, r.taux_applique, r.prorata_applique, {}};
  switch (r.avertissement) {
    case AvertissementPrime::aucun_mois_reel:
      e.avertissement = fmt::format(fmt::runtime(t("Aucun mois réel trouvé pour cet employé sur l'année {annee}.")),
                                    fmt::arg("annee", annee));
      break;
    case AvertissementPrime::aucun_bulletin_cloture:
      e.avertissement = t("Aucun bulletin mensuel clôturé trouvé pour cet employé — base à 0.");
      break;
    case AvertissementPrime::aucun:
      break;
  }
  return e;
}

std::vector<Employee> _population_eligible(db::Session& s, const PrimeRule& regle, Date aujourdhui) {
  return _trier_par_matricule(regle.population_eligible(s, aujourdhui),
                              [](const Employee& e) -> const std::string& { return e.matricule; });
}

}  // namespace solvenar
