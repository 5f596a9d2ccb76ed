/*
 * Follows a loan from its request, or its direct creation, to full repayment. A request keeps its
 * terms and passes an approval chain; once the loan runs, each monthly close records a
 * withholding, and early repayments are recorded apart. The balance is worked out from the amount
 * less both kinds of repayment, and a remainder up to SEUIL_SOLDE_PRET counts as paid. The
 * schedule, the list and the close all rest on that rule. The functions that write add their rows
 * to the caller's session and call no commit themselves.
 */
#include "payroll/prets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "accounts/comptes_records.h"
#include "approvals/approval_runtime.h"
#include "approvals/circuit_document.h"
#include "core/arrondis.h"
#include "core/audit.h"
#include "core/i18n.h"
#include "core/formulaire.h"
#include "core/chiffrement.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "hr/personnel_records.h"

namespace solvenar {

namespace {
using namespace std::chrono;

// (year, month) `n` months after the given one.
std::pair<int, unsigned> mois_plus(int annee, unsigned mois, int n) {
  // Months are counted in one running index with January as 0, so the year carries by itself:
  // November 2024 plus 3 gives 2024 * 12 + 10 + 3 = 24301, which is year 2025, month 2.
  int index = annee * 12 + static_cast<int>(mois) - 1 + n;
  return {index / 12, static_cast<unsigned>(index % 12 + 1)};
}

// Gives the 28th or the 29th for February, as the year requires.
Date dernier_jour(int annee, unsigned mois) {
  return year_month_day(year(annee) / month(mois) / last);
}

Date premier_jour(int annee, unsigned mois) {
  return year(annee) / month(mois) / day(1);
}

// A null cell counts as 0, so it leaves a sum unchanged.
double dechiffrer(const db::Cellule& c) {
  return c.est_nul() ? 0.0 : chiffrement::decrypt_float(c.en_texte());
}

std::optional<Date> date_de(const db::Cellule& c) {
  if (c.est_nul()) return std::nullopt;
  std::string t = c.en_texte();
  // Only the first ten characters are read, so a stored date with a time gives its date.
  return lire_date_iso(std::string_view(t).substr(0, 10));
}

// Withholdings of the given loans with the month of their period and its close, by loan.
std::map<std::int64_t, std::vector<RetenuePret>> retenues_par_pret(db::Session& s,
                                                                   std::optional<std::int64_t> loan_id) {
  std::string sql =
      "SELECT i.loan_id, i.montant_deduit, p.date_fin, p.valide_validateur_le FROM loan_installments i "
      "JOIN payroll_periods p ON p.id = i.period_id";
  std::vector<db::Param> params;
  if (loan_id) {
    sql += " WHERE i.loan_id = ?";
    params.push_back(*loan_id);
  }
  std::map<std::int64_t, std::vector<RetenuePret>> r;
  // Each loan's vector keeps this order, and the schedule relies on it to list withholdings from
  // the oldest to the newest.
  for (auto& l : s.lignes(sql + " ORDER BY p.date_fin, i.id", params)) {
    auto fin = date_de(l[2]);
    if (!fin) continue;
    // The period's validation date becomes the withholding's date; it stays empty as long as the
    // period has none.
    r[l[0].en_entier()].push_back(
        {int(fin->year()), unsigned(fin->month()), dechiffrer(l[1]), date_de(l[3])});
  }
  return r;
}

bool egal_mois(const RetenuePret& r, int annee, unsigned mois) {
  return r.annee == annee && r.mois == mois;
}
}  // namespace

// The duration must be above zero, which lire_echeancier checks. Rounding means that the
// instalments may not add up exactly to the amount, so the schedule and the close both cap an
// instalment at what is still owed.
double mensualite_pret(double montant, int duree_mois) {
  return r0(montant / duree_mois);
}

// ---------------------------------------------------------------- schedule
std::vector<EcheancePret> calculer_echeancier(const Loan& loan, std::vector<RetenuePret> retenues,
                                              std::vector<LoanEarlyPayment> paiements, Date aujourdhui) {
  // One index, `suivant`, walks the repayments through the loops below and lists each once, which
  // works only in date order. The stable sort keeps repayments of the same day in their input
  // order.
  std::stable_sort(paiements.begin(), paiements.end(),
                   [](const LoanEarlyPayment& a, const LoanEarlyPayment& b) {
                     return sys_days(a.date_paiement) < sys_days(b.date_paiement);
                   });
  // Balance after all recorded repayments, whatever their date. When it is cleared, a month
  // without a withholding shows as cancelled even if the running balance at that row is still
  // positive, as when a later repayment settled the loan.
  double reel = loan.montant;
  for (auto& r : retenues) reel -= r.montant;
  for (auto& p : paiements) reel -= p.montant;
  const bool deja_rembourse = arrondi_2(reel) <= SEUIL_SOLDE_PRET;

  const sys_days debut_mois_courant =
      sys_days(premier_jour(int(aujourdhui.year()), unsigned(aujourdhui.month())));
  const int annee0 = int(loan.date_premiere_echeance.year());
  const unsigned mois0 = unsigned(loan.date_premiere_echeance.month());
  const double mensualite = loan.mensualite;

  std::vector<EcheancePret> r;
  // Marks the withholdings already listed, so that the last loop takes only the others.
  std::vector<bool> listee(retenues.size(), false);
  std::size_t suivant = 0;
  // Running balance in row order. Both real repayments and forecasts lower it, so each row sees
  // what the rows above leave.
  double courant = loan.montant;

  // The row gets no number: an early repayment comes on top of the planned months and does not use
  // one up.
  auto lister_paiement = [&](const LoanEarlyPayment& p) {
    EcheancePret e;
    e.annee = int(p.date_paiement.year());
    e.mois = unsigned(p.date_paiement.month());
    e.montant_prevu = p.montant;
    e.statut = "paiement_anticipe";
    e.montant_reel = p.montant;
    e.date_prelevement = p.date_paiement;
    e.note = p.note;
    r.push_back(e);
    courant = arrondi_2(courant - p.montant);
  };
  // `numero` is empty for a withholding that does not fill one of the planned months.
  auto lister_retenue = [&](std::size_t i, std::optional<int> numero) {
    const auto& rt = retenues[i];
    EcheancePret e;
    e.numero = numero;
    e.annee = rt.annee;
    e.mois = rt.mois;
    e.montant_prevu = rt.montant;
    e.statut = "preleve";
    e.montant_reel = rt.montant;
    e.date_prelevement = rt.cloture;
    r.push_back(e);
    listee[i] = true;
    courant = arrondi_2(courant - rt.montant);
  };

  for (int n = 1; n <= loan.duree_mois; ++n) {
    auto [annee, mois] = mois_plus(annee0, mois0, n - 1);
    const sys_days fin = sys_days(dernier_jour(annee, mois));
    // Withholdings before the first numbered month come first, as they happened.
    if (n == 1)
      for (std::size_t i = 0; i < retenues.size(); ++i)
        if (std::tuple(retenues[i].annee, retenues[i].mois) < std::tuple(annee, mois))
          lister_retenue(i, std::nullopt);
    // Repayments up to the end of the month are listed before its instalment, so that the forecast
    // is capped by what they leave.
    while (suivant < paiements.size() && sys_days(paiements[suivant].date_paiement) <= fin)
      lister_paiement(paiements[suivant++]);

    // Takes the first withholding of the month. A second one in the same month stays unmarked and
    // comes out after the numbered months, without a number.
    auto it = std::find_if(retenues.begin(), retenues.end(),
                           [&](const RetenuePret& x) { return egal_mois(x, annee, mois); });
    if (it != retenues.end()) {
      lister_retenue(static_cast<std::size_t>(it - retenues.begin()), n);
      // A month with a withholding gets no forecast, even when less than the usual instalment was
      // taken.
      continue;
    }
    EcheancePret e;
    e.numero = n;
    e.annee = annee;
    e.mois = mois;
    // With 90000 over 3 months at 30000 and 40000 repaid early in the first month, the rows are
    // the 40000, then 30000, then min(30000, 20000) = 20000, and the third month is cancelled with
    // 0.
    if (deja_rembourse || courant <= SEUIL_SOLDE_PRET) {
      e.statut = "annule_anticipe";
      e.montant_prevu = 0.0;
    } else {
      // Whole months are compared: the current month and the past ones without a withholding are
      // en_attente, and a_venir starts with the next month.
      e.statut = sys_days(premier_jour(annee, mois)) > debut_mois_courant ? "a_venir" : "en_attente";
      e.montant_prevu = std::min(mensualite, courant);
      courant = arrondi_2(courant - e.montant_prevu);
    }
    r.push_back(e);
  }

  // After the numbered months: later early repayments and withholdings of an
  // overdue loan, in date order.
  for (std::size_t i = 0; i < retenues.size(); ++i) {
    if (listee[i]) continue;
    // Repayments of the withholding's own month go before it, as in the numbered months.
    const sys_days fin = sys_days(dernier_jour(retenues[i].annee, retenues[i].mois));
    while (suivant < paiements.size() && sys_days(paiements[suivant].date_paiement) <= fin)
      lister_paiement(paiements[suivant++]);
    lister_retenue(i, std::nullopt);
  }
  while (suivant < paiements.size()) lister_paiement(paiements[suivant++]);
  return r;
}

std::vector<EcheancePret> _calculer_echeancier_pret(db::Session& s, const Loan& loan, Date aujourdhui) {
  auto retenues = retenues_par_pret(s, loan.id);
  // The map holds this loan at most; when nothing was withheld, the brackets create an empty list.
  return calculer_echeancier(loan, retenues[loan.id], loan.paiements_anticipes(s), aujourdhui);
}

// `prevu` adds up all the rows, while `rembourse` takes only money received. Early repayments are
// in both `rembourse` and `anticipe`, so those two must not be added together. The balance stops
// at 0 if more than the amount was repaid.
TotauxEcheancier totaux_echeancier(const Loan& loan, const std::vector<EcheancePret>& echeances) {
  TotauxEcheancier t;
  for (auto& e : echeances) {
    t.prevu += e.montant_prevu;
    if (e.statut == "preleve" || e.statut == "paiement_anticipe") t.rembourse += e.montant_reel.value_or(0.0);
    if (e.statut == "paiement_anticipe") t.anticipe += e.montant_reel.value_or(0.0);
  }
  t.solde = std::max(0.0, arrondi_2(loan.montant - t.rembourse));
  return t;
}

// ---------------------------------------------------------------- list
ListePrets liste_prets(db::Session& s, Date aujourdhui, std::optional<std::int64_t> employee_id) {
  ListePrets r;
  auto requete = s.query<Loan>();
  if (employee_id) requete.where("employee_id = ?", {*employee_id});
  auto prets = requete.order_by(employee_id ? "id DESC" : "date_octroi DESC, id DESC").all();

  // Only the names the list shows: the borrowers, not the whole staff.
  std::map<std::int64_t, std::pair<std::string, std::string>> employes;
  std::string sql_emp = "SELECT id, matricule, prenom_nom FROM employees";
  std::vector<db::Param> p_emp;
  if (employee_id) {
    sql_emp += " WHERE id = ?";
    p_emp.push_back(*employee_id);
  } else {
    sql_emp += " WHERE id IN (SELECT employee_id FROM loans)";
  }
  for (auto& l : s.lignes(sql_emp, p_emp)) employes[l[0].en_entier()] = {l[1].en_texte(), l[2].en_texte()};

  // Summed here, the amounts being encrypted; decrypted in one batch.
  std::unordered_map<std::int64_t, double> rembourse;
  // Uses `p_emp` again: this filter has the same single placeholder as the employee query, or none
  // when the list is not limited to one employee.
  std::string filtre = employee_id ? " WHERE loan_id IN (SELECT id FROM loans WHERE employee_id = ?)" : "";
  std::vector<std::int64_t> ids;
  std::vector<std::optional<std::string>> jetons;
  for (const char* sql : {"SELECT loan_id, montant_deduit FROM loan_installments",
                          "SELECT loan_id, montant FROM loan_early_payments"})
    for (auto& l : s.lignes(sql + filtre, p_emp)) {
      // The two vectors grow in step, and the sums below match loan and amount by index. A null
      // amount therefore keeps its place as an empty entry instead of being skipped.
      ids.push_back(l[0].en_entier());
      jetons.push_back(l[1].est_nul() ? std::nullopt : std::optional<std::string>(l[1].en_texte()));
    }
  auto montants = chiffrement::decrypt_floats(jetons);
  // Withholdings and early repayments of a loan add up in the same entry.
  for (std::size_t i = 0; i < ids.size(); ++i) rembourse[ids[i]] += montants[i];

  const sys_days jour = sys_days(aujourdhui);
  r.lignes.reserve(prets.size());
  for (auto& loan : prets) {
    LignePret lp;
    auto it_r = rembourse.find(loan.id);
    // A loan without any repayment has no entry and owes its full amount. Unlike in
    // totaux_echeancier, the balance is not raised to 0 when it is negative.
    lp.solde = arrondi_2(loan.montant - (it_r == rembourse.end() ? 0.0 : it_r->second));
    if (auto it = employes.find(loan.employee_id); it != employes.end()) {
      lp.matricule = it->second.first;
      lp.prenom_nom = it->second.second;
    }
    // Loans in another status, such as requests and settled loans, are listed with their balance
    // but stay out of the totals.
    if (loan.statut == Loan::STATUT_EN_COURS) {
      ++r.nb_prets_actifs;
      r.capital_restant_total += lp.solde;
      // A loan counts from its first due date on, and for no more than it still owes: 12000 left
      // at 30000 a month adds 12000.
      if (sys_days(loan.date_premiere_echeance) <= jour && lp.solde > SEUIL_SOLDE_PRET)
        r.echeances_du_mois_total += std::min(static_cast<double>(loan.mensualite), lp.solde);
      // On the last day itself the loan is not yet late; it is from the next day, if more than the
      // tolerance is owed.
      lp.en_retard = lp.solde > SEUIL_SOLDE_PRET && jour > sys_days(loan.date_fin());
    }
    // Comes last because the move empties `loan`, which the lines above still read.
    lp.loan = std::move(loan);
    r.lignes.push_back(std::move(lp));
  }
  return r;
}

// ---------------------------------------------------------------- forms
LectureEcheancier lire_echeancier(const std::string& montant, const std::string& duree_mois,
                                  const std::string& date_octroi, const std::string& date_premiere_echeance) {
  // Reads all four fields first and applies the domain rules afterwards, so an unreadable field is
  // reported before a readable one out of range. The first refusal ends the reading, and `valeurs`
  // is filled only when everything passed.
  LectureEcheancier l;
  auto refuser = [&](RefusEcheancier r, const char* champ) {
    l.refus = r;
    l.champ = champ;
    return l;
  };
  auto m = lire_reel(nombre_a_la_francaise(montant));
  // The finite test is needed because a NaN would get past the `<= 0` comparison below.
  if (!m || !std::isfinite(*m)) return refuser(RefusEcheancier::illisible, "montant");
  auto d = lire_entier(duree_mois);
  // This bound keeps the value well inside an int for the casts below. A duration of -5000 is
  // refused here as unreadable, while -5 goes on to the `duree` refusal.
  if (!d || *d > 1200 || *d < -1200) return refuser(RefusEcheancier::illisible, "duree_mois");
  auto o = lire_date_iso(rogner(date_octroi));
  if (!o) return refuser(RefusEcheancier::illisible, "date_octroi");
  auto p = lire_date_iso(rogner(date_premiere_echeance));
  if (!p) return refuser(RefusEcheancier::illisible, "date_premiere_echeance");
  if (*m <= 0) return refuser(RefusEcheancier::montant, "montant");
  if (*d <= 0) return refuser(RefusEcheancier::duree, "duree_mois");
  // The field name is copied before `r` is moved, since the move may leave it empty.
  auto hors_domaine = [&](RefusChamp r) {
    l.refus = RefusEcheancier::domaine;
    l.champ = r.champ;
    l.domaine = std::move(r);
    return l;
  };
  // Filled by the checks below. Only the two dates are used again, by the order check; the result
  // takes the values read above.
  std::optional<double> lu;
  std::optional<long long> mois;
  std::optional<Date> octroi, premiere;
  if (auto r = refus_montant<Loan>("montant", montant, t("Montant (FCFA)"), lu)) return hors_domaine(*r);
  if (auto r = refus_entier("duree_mois", duree_mois, t("Durée (mois)"), mois, 1, DUREE_MAX_PRET_MOIS))
    return hors_domaine(*r);
  if (auto r = refus_date("date_octroi", date_octroi, t("Date d'octroi"), octroi)) return hors_domaine(*r);
  if (auto r = refus_date("date_premiere_echeance", date_premiere_echeance, t("1ère échéance"), premiere))
    return hors_domaine(*r);
  // Has to follow the two date checks, which fill `octroi` and `premiere`.
  if (auto r = refus_ordre_dates("date_premiere_echeance", octroi, premiere, t("1ère échéance"), t("Date d'octroi")))
    return hors_domaine(*r);
  // The instalment is computed here and not read from the form, so it agrees with the amount and
  // the duration.
  l.valeurs = {*m, static_cast<int>(*d), *o, *p, mensualite_pret(*m, static_cast<int>(*d))};
  return l;
}

// ---------------------------------------------------------------- direct creation
Loan creer_pret(db::Session& s, std::int64_t employee_id, const std::string& type_pret, const Echeancier& e) {
  // The loan runs at once, with no approval chain. The terms are stored as given, so they should
  // come from an accepted lire_echeancier.
  Loan l;
  l.employee_id = employee_id;
  l.type_pret = type_pret;
  l.montant = e.montant;
  l.duree_mois = e.duree_mois;
  l.date_octroi = e.date_octroi;
  l.date_premiere_echeance = e.date_premiere_echeance;
  l.mensualite = e.mensualite;
  l.statut = std::string(Loan::STATUT_EN_COURS);
  s.insert(l);
  // The audit row carries the employee's id, as for an early repayment; requests and decisions
  // carry the loan's id.
  log_action(s, "creation_pret", "loan", std::to_string(employee_id),
             type_pret + " sur " + std::to_string(e.duree_mois) + " mois");
  return l;
}

// ---------------------------------------------------------------- early repayment
ResultatPaiementAnticipe enregistrer_paiement_anticipe(db::Session& s, std::int64_t loan_id, double montant,
                                                       Date date_paiement, const std::string& note,
                                                       std::optional<std::int64_t> saisi_par_id) {
  ResultatPaiementAnticipe r;
  // The lock first: the status and balance read below are then those every
  // other repayment of this loan will see.
  s.execute("UPDATE loans SET statut = statut WHERE id = ?", {loan_id});
  auto loan = s.find<Loan>(loan_id);
  // Two simultaneous posts queue on the lock, so if the first settles the loan, the second is
  // refused here.
  if (!loan || loan->statut != Loan::STATUT_EN_COURS) {
    r.refus = ResultatPaiementAnticipe::pas_en_cours;
    return r;
  }
  r.solde_avant = loan->solde_restant(s);
  // The tolerance lets a full repayment through when rounding puts it slightly above the balance.
  if (montant > r.solde_avant + SEUIL_SOLDE_PRET) {
    r.refus = ResultatPaiementAnticipe::depasse;
    return r;
  }
  LoanEarlyPayment p;
  p.loan_id = loan_id;
  p.date_paiement = date_paiement;
  p.montant = montant;
  // A note that is blank once trimmed is not set on the row.
  std::string n = tronquer_caracteres(rogner(note), 255);
  if (!n.empty()) p.note = n;
  p.saisi_par_id = saisi_par_id;
  p.date_saisie = maintenant_utc();
  s.insert(p);
  // May fall slightly below 0, by the tolerance accepted above; that also counts as settled.
  r.solde_apres = arrondi_2(r.solde_avant - montant);
  r.solde = r.solde_apres <= SEUIL_SOLDE_PRET;
  // The new status takes the loan out of the next closes, which select running loans only.
  if (r.solde)
    s.execute("UPDATE loans SET statut = ? WHERE id = ?", {std::string(Loan::STATUT_SOLDE), loan_id});
  std::string details = "le " + date_iso(date_paiement);
  if (r.solde) details += " — prêt soldé";
  log_action(s, "paiement_anticipe_pret", "loan", std::to_string(loan->employee_id), details);
  return r;
}

// ---------------------------------------------------------------- monthly close
std::vector<Loan> retenir_prets_cloture(db::Session& s, const PayrollPeriod& period,
                                        const std::vector<std::int64_t>& employee_ids) {
  // Withholds one instalment per running loan of the given employees and returns the loans that
  // still owe money at or after their last month. Balances are computed in memory first, and the
  // writes follow the loop.
  std::vector<Loan> au_dela;
  // A special run withholds nothing, so a month with such a run is not charged twice.
  if (period.type_periode == "speciale" || employee_ids.empty()) return au_dela;
  std::set<std::int64_t> employes(employee_ids.begin(), employee_ids.end());
  std::vector<Loan> prets;
  // The end of the period decides: a loan first due on 5 March is taken by a period ending on 31
  // March, not by one ending on 28 February.
  for (auto& loan : s.query<Loan>()
                        .where("statut = ? AND date_premiere_echeance <= ?",
                               {std::string(Loan::STATUT_EN_COURS), period.date_fin})
                        .order_by("id")
                        .all())
    if (employes.count(loan.employee_id)) prets.push_back(std::move(loan));
  // Their instalments and early repayments read for all loans at once, not loan by loan.
  std::map<std::int64_t, std::vector<LoanInstallment>> echeances;
  std::map<std::int64_t, std::vector<LoanEarlyPayment>> paiements;
  if (!prets.empty()) {
    std::vector<std::int64_t> ids;
    for (auto& l : prets) ids.push_back(l.id);
    std::vector<db::Param> params;
    // db::parmi adds the ids to `params` as it builds the clause, so the same pair serves both
    // queries.
    const auto clause = db::parmi(s.dialecte(), "loan_id", ids, params);
    for (auto& e : s.query<LoanInstallment>().where(clause, params).order_by("id").all())
      echeances[e.loan_id].push_back(std::move(e));
    for (auto& p : s.query<LoanEarlyPayment>().where(clause, params).order_by("id").all())
      paiements[p.loan_id].push_back(std::move(p));
  }
  // New instalments and settled loans are collected here, then written with one insert and one
  // update for the whole period.
  std::vector<LoanInstallment> nouvelles;
  std::vector<std::int64_t> soldes;
  for (auto& loan : prets) {
    const auto& ech = echeances[loan.id];
    double reste = loan.solde_restant(ech, paiements[loan.id]);
    // An instalment already recorded for this period is not taken again. The loan still goes
    // through the settling test below with its current balance.
    bool deja = std::any_of(ech.begin(), ech.end(),
                            [&](const LoanInstallment& e) { return e.period_id == period.id; });
    if (!deja && reste > SEUIL_SOLDE_PRET) {
      LoanInstallment i;
      i.loan_id = loan.id;
      i.period_id = period.id;
      // With 10000 left at 25000 a month, the instalment is 10000, `reste` falls to 0 and the loan
      // is settled in this same close.
      i.montant_deduit = std::min(static_cast<double>(loan.mensualite), reste);
      reste = arrondi_2(reste - i.montant_deduit);
      nouvelles.push_back(std::move(i));
    }
    // Reaching the last month no longer writes off what is still owed.
    if (reste <= SEUIL_SOLDE_PRET)
      soldes.push_back(loan.id);
    else if (period.date_fin >= loan.date_fin())
      au_dela.push_back(loan);
  }
  if (!nouvelles.empty()) s.insert_all(nouvelles, db::Envoi::une_requete);
  if (!soldes.empty()) {
    // The status goes in before the ids because its placeholder comes first in the statement.
    std::vector<db::Param> p{std::string(Loan::STATUT_SOLDE)};
    const auto clause = db::parmi(s.dialecte(), "id", soldes, p);
    s.execute("UPDATE loans SET statut = ? WHERE " + clause, p);
  }
  // These loans keep their running status, so the following closes go on withholding from them.
  return au_dela;
}

// ---------------------------------------------------------------- requests
std::optional<Loan> deposer_demande_pret(db::Session& s, std::int64_t employee_id, std::int64_t user_id,
                                         const std::string& type_pret, const std::string& motif,
                                         const Echeancier& e) {
  // Serialises the requests of one employee: the check below then sees any
  // request filed by a simultaneous post.
  s.execute("UPDATE employees SET id = id WHERE id = ?", {employee_id});
  // One pending request per employee: a request already decided, or a running loan, does not block
  // a new one.
  if (s.query<Loan>()
          .where("employee_id = ? AND statut = ?", {employee_id, std::string(Loan::STATUT_DEMANDE)})
          .count())
    return std::nullopt;
  Loan l;
  l.employee_id = employee_id;
  l.cree_par_id = user_id;
  l.type_pret = type_pret;
  std::string m = rogner(motif);
  if (!m.empty()) l.motif = m;
  l.statut = std::string(Loan::STATUT_DEMANDE);
  l.soumis_le = maintenant_utc();
  l.montant = e.montant;
  l.duree_mois = e.duree_mois;
  l.date_octroi = e.date_octroi;
  l.date_premiere_echeance = e.date_premiere_echeance;
  l.mensualite = e.mensualite;
  // The chain is frozen under this cycle number, and _etape_courante_loan looks up the step with
  // the same one.
  l.workflow_cycle_actuel = 1;
  // Inserted before the chain and the audit row, which both need the loan's id.
  s.insert(l);
  std::optional<std::string> departement;
  if (auto emp = s.find<Employee>(employee_id)) departement = emp->departement;
  // The chain is chosen from the amount and the borrower's department, which stays empty when the
  // employee is not found.
  MontantDimensions dims;
  dims.montant = static_cast<double>(l.montant);
  dims.departement = departement;
  geler_chaine(s, DOCUMENT_TYPE_AVANCE_PRET, l.id, l.workflow_cycle_actuel, dims);
  log_action(s, "demande_avance_pret", "loan", std::to_string(l.id),
             type_pret + " sur " + std::to_string(e.duree_mois) + " mois");
  return l;
}

// Outside the request status there is no current step, whatever the chain holds.
std::optional<WorkflowStepInstance> _etape_courante_loan(db::Session& s, const Loan& loan) {
  if (loan.statut != Loan::STATUT_DEMANDE) return std::nullopt;
  return etape_courante(s, DOCUMENT_TYPE_AVANCE_PRET, loan.id, loan.workflow_cycle_actuel);
}

bool _peut_decider_loan(db::Session& s, const WorkflowStepInstance& etape, const Loan& loan,
                        const CompteConnecte* compte) {
  if (!compte) return false;
  // Comes before the role test on purpose: even an admin_validateur may not decide on a loan of
  // their own.
  if (compte->employee_id && *compte->employee_id == loan.employee_id) return false;
  if (compte->role == "admin_validateur") return true;
  return utilisateur_peut_decider(s, etape, compte, loan.employee_id);
}

CircuitDocument circuit_avance_pret() {
  CircuitDocument c;
  c.type_cle = DOCUMENT_TYPE_AVANCE_PRET;
  c.table = "loans";
  c.colonne_numero = "";
  c.colonne_proprietaire = "employee_id";
  // Matches the role test in _peut_decider_loan, so the two have to change together.
  c.administrateur_decide_toujours = true;
  c.en_attente_a_son_tour = true;
  return c;
}

std::vector<Loan> demandes_a_decider(db::Session& s, const CompteConnecte* compte) {
  // Without an account or a registered circuit there is nothing to decide, and the list is empty.
  const CircuitDocument* circuit = circuit_document(DOCUMENT_TYPE_AVANCE_PRET);
  if (!compte || !circuit) return {};
  std::vector<Loan> r;
  // The order of the waiting documents is kept, and an id that no longer finds a loan is passed
  // over.
  for (auto id : documents_en_attente(s, *circuit, *compte))
    if (auto l = s.find<Loan>(id)) r.push_back(std::move(*l));
  return r;
}

IssueApprobation approuver_demande_pret(db::Session& s, Loan& loan, WorkflowStepInstance& etape,
                                        const CompteConnecte& compte, const Echeancier& e,
                                        const std::optional<std::string>& commentaire) {
  // The chain was chosen from the amount asked for: an approver may lower it, never raise it.
  if (e.montant > static_cast<double>(loan.montant)) return IssueApprobation::montant_superieur;
  // Each step may change the terms, and the amount set here becomes the ceiling of the next one: a
  // request for 500000 lowered to 300000 can't go back to 400000 later. The instalment is replaced
  // along with the amount and duration it comes from.
  loan.montant = e.montant;
  loan.duree_mois = e.duree_mois;
  loan.mensualite = e.mensualite;
  loan.date_octroi = e.date_octroi;
  loan.date_premiere_echeance = e.date_premiere_echeance;
  // Saved before the step is decided, so the row read again below already has the new terms.
  s.update(loan);
  bool derniere = approuver_etape_document(s, etape, compte, commentaire.value_or(""));
  // After the last step the loan is read again, so that the caller's copy shows what the approval
  // code wrote to the row.
  if (derniere)
    if (auto relu = s.find<Loan>(loan.id)) loan = *relu;
  log_action(s, "approbation_avance_pret", "loan", std::to_string(loan.id), etape.libelle_etape.value_or(""));
  return derniere ? IssueApprobation::approuvee_finale : IssueApprobation::approuvee_etape;
}

void rejeter_demande_pret(db::Session& s, Loan& loan, WorkflowStepInstance& etape,
                          const CompteConnecte& compte, const std::string& commentaire) {
  // The loan row first, as the approval does, so that two decisions queue on it.
  s.execute("UPDATE loans SET statut = statut WHERE id = ?", {loan.id});
  rejeter_etape_document(s, etape, compte, commentaire);
  // The status is not set in this function; reading the row again brings the caller's copy in line
  // with what the rejection stored.
  if (auto relu = s.find<Loan>(loan.id)) loan = *relu;
  log_action(s, "rejet_avance_pret", "loan", std::to_string(loan.id), etape.libelle_etape.value_or(""));
}

}  // namespace solvenar
