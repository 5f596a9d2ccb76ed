#include "payroll/primes.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/chiffrement.h"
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
  return calculer_montants_primes(s, regle, {employe}, annee_reference).front();
}

namespace {

// Employees read a few hundred at a time, so that no statement outgrows its parameter limit.
constexpr std::size_t LOT_PRIMES = 400;

std::string marques(std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += i ? ",?" : "?";
  return r;
}

// What a base is made of; both empty without a base.
struct ComposantsBase {
  std::vector<std::string> champs;  // among the seven system fields only
  std::vector<std::int64_t> rubriques;
};

ComposantsBase composants_base(db::Session& s, std::optional<std::int64_t> base_id) {
  ComposantsBase c;
  if (!base_id) return c;
  for (auto& ch : s.enfants<PrimeBaseChampSysteme>("base_id", *base_id))
    if (PrimeBaseChampSysteme::valeur(PayrollLine{}, ch.champ)) c.champs.push_back(ch.champ);
  for (auto& r : s.enfants<PrimeBaseRubrique>("base_id", *base_id)) c.rubriques.push_back(r.rubrique_id);
  return c;
}

// The base's value on each stored line: its fields, then the free lines of its pay items.
// Only the columns the base names are read and decrypted.
std::map<std::int64_t, double> valeurs_base_lignes(db::Session& s, const ComposantsBase& b,
                                                   const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, double> r;
  for (auto id : ids) r[id] = 0.0;
  for (std::size_t debut = 0; debut < ids.size(); debut += LOT_PRIMES) {
    const std::size_t n = std::min(LOT_PRIMES, ids.size() - debut);
    std::vector<db::Param> params(ids.begin() + debut, ids.begin() + debut + n);
    if (!b.champs.empty()) {
      std::string colonnes;
      for (auto& c : b.champs) colonnes += ", " + c;
      auto lignes = s.lignes("SELECT id" + colonnes + " FROM payroll_lines WHERE id IN (" + marques(n) + ")", params);
      std::vector<std::optional<std::string>> jetons;
      jetons.reserve(lignes.size() * b.champs.size());
      for (auto& l : lignes)
        for (std::size_t i = 1; i < l.size(); ++i)
          jetons.push_back(l[i].est_nul() ? std::nullopt : std::optional<std::string>(l[i].en_texte()));
      auto valeurs = chiffrement::decrypt_floats(jetons);
      std::size_t k = 0;
      for (auto& l : lignes) {
        double& total = r[l[0].en_entier()];
        for (std::size_t i = 1; i < l.size(); ++i) total += valeurs[k++];
      }
    }
    if (!b.rubriques.empty()) {
      std::vector<db::Param> p2(b.rubriques.begin(), b.rubriques.end());
      p2.insert(p2.end(), params.begin(), params.end());
      auto libres = s.lignes("SELECT payroll_line_id, montant FROM lignes_bulletin_libres WHERE rubrique_id IN (" +
                                 marques(b.rubriques.size()) + ") AND payroll_line_id IN (" + marques(n) +
                                 ") ORDER BY id",
                             p2);
      std::vector<std::optional<std::string>> jetons;
      for (auto& l : libres) jetons.push_back(l[1].est_nul() ? std::nullopt : std::optional<std::string>(l[1].en_texte()));
      auto valeurs = chiffrement::decrypt_floats(jetons);
      for (std::size_t i = 0; i < libres.size(); ++i) r[libres[i][0].en_entier()] += valeurs[i];
    }
  }
  return r;
}

struct LigneLue {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  Date fin;
};

// The lines of these employees in the periods `periodes` (id -> end date).
std::vector<LigneLue> lignes_des_employes(db::Session& s, const std::vector<Employee>& employes,
                                          const std::map<std::int64_t, Date>& periodes) {
  std::vector<LigneLue> r;
  if (periodes.empty()) return r;
  std::vector<db::Param> ids_periodes;
  for (auto& [id, fin] : periodes) ids_periodes.push_back(id);
  for (std::size_t debut = 0; debut < employes.size(); debut += LOT_PRIMES) {
    const std::size_t n = std::min(LOT_PRIMES, employes.size() - debut);
    std::vector<db::Param> params = ids_periodes;
    for (std::size_t i = debut; i < debut + n; ++i) params.push_back(employes[i].id);
    for (auto& l : s.lignes("SELECT id, employee_id, period_id FROM payroll_lines WHERE period_id IN (" +
                                marques(ids_periodes.size()) + ") AND employee_id IN (" + marques(n) +
                                ") ORDER BY id",
                            params))
      r.push_back({l[0].en_entier(), l[1].en_entier(), periodes.at(l[2].en_entier())});
  }
  return r;
}

}  // namespace

std::vector<ResultatPrimeEmploye> calculer_montants_primes(db::Session& s, const PrimeRule& regle,
                                                           const std::vector<Employee>& employes,
                                                           std::optional<int> annee_reference) {
  const int annee = annee_reference.value_or(static_cast<int>(aujourdhui().year()));
  ReglePrimeCalcul calcul;
  calcul.methode_calcul = regle.methode_calcul;
  calcul.taux = regle.taux;
  calcul.montant_fixe = en_double(regle.montant_fixe);
  calcul.plancher = en_double(regle.plancher);
  calcul.plafond = en_double(regle.plafond);
  calcul.regle_prorata = regle.regle_prorata;

  // Each employee's months in date order, as (line id, end date).
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, Date>>> mois_par_employe;
  ComposantsBase composants;
  if (!regle.montant_fixe && !employes.empty()) {
    if (regle.base_id && s.find<PrimeBaseConfig>(*regle.base_id)) composants = composants_base(s, regle.base_id);
    using namespace std::chrono;
    std::map<std::int64_t, Date> periodes;
    if (regle.methode_calcul == "cumul_annuel") {
      for (auto& p : s.query<PayrollPeriod>()
                         .where("type_periode = ? AND date_fin >= ? AND date_fin <= ?",
                                {"mensuelle", Date{year{annee} / January / 1}, Date{year{annee} / December / 31}})
                         .all())
        periodes[p.id] = p.date_fin;
      for (auto& l : lignes_des_employes(s, employes, periodes))
        mois_par_employe[l.employee_id].emplace_back(l.id, l.fin);
      for (auto& [id, mois] : mois_par_employe)
        std::stable_sort(mois.begin(), mois.end(), [](auto& a, auto& b) { return a.second < b.second; });
    } else {
      for (auto& p : s.query<PayrollPeriod>().where("type_periode = ? AND statut = ?", {"mensuelle", "cloture"}).all())
        periodes[p.id] = p.date_fin;
      // The reference month's closed line when there is one, else the latest closed line.
      std::map<std::int64_t, LigneLue> reference, derniere;
      const bool avec_mois = regle.mois_reference && *regle.mois_reference >= 1 && *regle.mois_reference <= 12;
      for (auto& l : lignes_des_employes(s, employes, periodes)) {
        if (avec_mois && static_cast<int>(l.fin.year()) == annee &&
            static_cast<int>(static_cast<unsigned>(l.fin.month())) == *regle.mois_reference &&
            !reference.count(l.employee_id))
          reference[l.employee_id] = l;
        auto it = derniere.find(l.employee_id);
        if (it == derniere.end() || l.fin > it->second.fin) derniere[l.employee_id] = l;
      }
      for (auto& [id, l] : derniere) {
        auto ref = reference.find(id);
        const LigneLue& choisie = ref != reference.end() ? ref->second : l;
        mois_par_employe[id].emplace_back(choisie.id, choisie.fin);
      }
    }
  }
  std::vector<std::int64_t> ids_lignes;
  for (auto& [id, mois] : mois_par_employe)
    for (auto& m : mois) ids_lignes.push_back(m.first);
  const auto valeurs = valeurs_base_lignes(s, composants, ids_lignes);

  std::vector<ResultatPrimeEmploye> resultats;
  resultats.reserve(employes.size());
  for (const auto& employe : employes) {
    std::vector<MoisBasePrime> mois;
    if (auto it = mois_par_employe.find(employe.id); it != mois_par_employe.end())
      for (auto& [ligne, fin] : it->second) mois.push_back({mois_texte(fin), valeurs.at(ligne)});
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
    resultats.push_back(std::move(e));
  }
  return resultats;
}

std::vector<Employee> _population_eligible(db::Session& s, const PrimeRule& regle, Date aujourdhui) {
  return _trier_par_matricule(regle.population_eligible(s, aujourdhui),
                              [](const Employee& e) -> const std::string& { return e.matricule; });
}

}  // namespace solvenar
