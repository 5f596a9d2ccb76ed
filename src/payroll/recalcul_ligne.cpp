/*
 * Recomputes pay lines in memory from a context loaded beforehand, then saves what moved.
 * calculer_ligne sends a special period to calculer_speciale and handles a monthly one itself;
 * both settle the tax through regulariser and store it through ecrire_resultats. calculer_lignes
 * does this for a whole list, spreading over threads the lines that need no database read and
 * keeping the others on the calling thread. LignesRecalculees notes which lines and columns
 * changed and writes them in one batch. It holds pointers to the computed lines, so these must
 * stay alive and in place until ecrire has run.
 */
#include "payroll/recalcul_ligne.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/commun/parallele.h"
#include "leave/leave_engine.h"
#include "payroll/totaux_periode.h"

namespace solvenar {

namespace {

// The seven sums of the free lines and the net-only total.
struct SommesLignesLibres {
  // Lines that come on top of the gross: their total, then the part of it whose rubrique is not
  // deductible for each levy.
  double brut = 0, exclues_inps_amo = 0, exclues_its = 0, exclues_tl_cfe = 0;
  // The same split for the lines already contained in the contractual gross.
  double incluses = 0, incluses_inps_amo = 0, incluses_its = 0, incluses_tl_cfe = 0;
  double net_seul = 0;
};

// Each amount goes to exactly one of three totals: incluses, brut or net_seul. For example 10 000
// on a rubrique deductible for ITS only, outside the contractual gross, adds 10 000 to brut,
// exclues_inps_amo and exclues_tl_cfe, and nothing to exclues_its.
SommesLignesLibres sommer_lignes_libres(const ContexteCalculPaie& ctx, const PayrollLine& line,
                                        bool mode_contractuel) {
  SommesLignesLibres r;
  if (line.id == 0) return r;
  auto it = ctx.lignes_libres.find(line.id);
  if (it == ctx.lignes_libres.end()) return r;
  for (auto& l : it->second) {
    double m = l.montant;
    const RubriquePaieConfig* rub = nullptr;
    // A rubrique id that the context does not know is treated like no rubrique at all.
    if (l.rubrique_id)
      if (auto f = ctx.rubriques.find(*l.rubrique_id); f != ctx.rubriques.end()) rub = &f->second;
    if (l.inclus_dans_brut_contractuel && mode_contractuel) {
      r.incluses += m;
      // Without a rubrique, an included amount counts as not deductible for all three levies.
      if (!rub || !rub->deductible_inps_amo) r.incluses_inps_amo += m;
      if (!rub || !rub->deductible_its) r.incluses_its += m;
      if (!rub || !rub->deductible_tl_cfe) r.incluses_tl_cfe += m;
    } else if (rub) {
      r.brut += m;
      if (!rub->deductible_inps_amo) r.exclues_inps_amo += m;
      if (!rub->deductible_its) r.exclues_its += m;
      if (!rub->deductible_tl_cfe) r.exclues_tl_cfe += m;
    } else {
      // No rubrique and not included: the amount skips the calculation and is only added to the
      // net to pay. A line flagged as included but without a rubrique also lands here when there
      // is no contractual gross.
      r.net_seul += m;
    }
  }
  return r;
}

// A key missing from the rates reads as 0 without any error.
double taux(const ContexteCalculPaie& ctx, const char* cle) {
  auto it = ctx.rates.find(cle);
  return it == ctx.rates.end() ? 0.0 : it->second;
}

// The inputs shared by the monthly and the special paths.
void entrees_communes(const ContexteCalculPaie& ctx, const Employee& e, const SommesLignesLibres& ll,
                      double taux_reduction, PayrollInput& in) {
  in.taux_reduction_its = taux_reduction;
  in.ajustement_effectif_its = ctx.ajustement_its;
  in.rubrique_config = ctx.rubrique_config;
  in.lignes_libres_brut = ll.brut;
  in.lignes_libres_exclues_inps_amo = ll.exclues_inps_amo;
  in.lignes_libres_exclues_its = ll.exclues_its;
  in.lignes_libres_exclues_tl_cfe = ll.exclues_tl_cfe;
  in.taux_inps_sal = taux(ctx, "taux_inps_salarial");
  in.taux_amo_sal = taux(ctx, "taux_amo_salarial");
  in.taux_inps_pat = taux(ctx, "taux_inps_patronal");
  in.taux_amo_pat = taux(ctx, "taux_amo_patronal");
  in.taux_tl = taux(ctx, "taux_taxe_logement");
  in.taux_cfe = taux(ctx, "taux_cfe");
  in.its_brackets = ctx.bareme;
  in.exonere_its = e.exonere_its;
  in.exonere_inps_amo = e.exonere_inps_amo;
  in.exonere_cfe = e.exonere_cfe;
  // This switch is stored among the rates: a missing key or 0 leaves it off, any other value turns
  // it on.
  in.deduire_amo_base_its_projet_cgi_2026 = taux(ctx, "its_deduction_amo_salarial_active") != 0.0;
}

// Pass 1 gives the month's tax; the regularisation settles the year's gap and the
// final pass carries it.
PayrollResult regulariser(const ContexteCalculPaie& ctx, const Employee& e, PayrollInput& in,
                          double& regularisation) {
  // The regularisation must not have been set in the input before this call, or the month's own
  // tax would already carry a gap.
  PayrollResult passe1 = calculate_payroll_line(in);
  static const std::vector<LigneAnterieure> aucune;
  // An employee without earlier lines in the context goes on with an empty list, not an error.
  auto it = ctx.anterieures.find(e.id);
  const auto& anterieures = it == ctx.anterieures.end() ? aucune : it->second;
  EntreeRegularisationIts r;
  r.nb_mois = _nb_mois_ecoules_annee(anterieures, ctx.periode);
  r.cumul_base_imposable_anterieure = _cumuls_its_annee_precedents(anterieures).first;
  r.cumul_its_net_anterieur = its_net_anterieur_annee(anterieures);
  r.salaire_brut_imposable_passe1 = passe1.salaire_brut_imposable;
  r.its_passe1 = passe1.its_net;
  r.taux_reduction_its = in.taux_reduction_its;
  r.brackets = ctx.bareme;
  r.ajustement_effectif_its = ctx.ajustement_its;
  r.regularisation_its_plancher_zero = ctx.cfg("regularisation_its_plancher_zero", 1.0);
  regularisation = regularisation_its_ligne(r);
  in.regularisation_its = regularisation;
  // The input differs from pass 1 by the regularisation alone. It stays changed in the caller's
  // variable, so the same input cannot serve for another pass 1.
  return calculate_payroll_line(in);
}

// Fields both paths write from the final result.
void ecrire_resultats(const ContexteCalculPaie& ctx, PayrollLine& l, const Employee& e,
                      const PayrollResult& R, double regularisation, double net_seul, double taux_reduction) {
  l.taux_anciennete = R.taux_anciennete;
  l.prime_anciennete = R.prime_anciennete;
  l.sal_base_maj = R.sal_base_maj;
  l.sursalaire = R.sursalaire;
  l.indemnite_transport = R.indemnite_transport;
  l.indemnite_caisse = R.indemnite_caisse;
  l.brut_periode = R.brut_periode;
  l.base_inps_amo = R.base_inps_amo;
  l.salaire_brut_imposable = R.salaire_brut_imposable;
  l.base_tl_cfe = R.base_tl_cfe;
  l.inps_salarial = R.inps_salarial;
  l.amo_salarial = R.amo_salarial;
  l.its_net = R.its_net;
  l.salaire_net = R.salaire_net;
  l.augmentation_performance_cumul = R.augmentation_performance_cumul;
  l.augmentation_performance_annee = R.augmentation_performance_annee;
  l.indemnite_maladie = R.indemnite_maladie;
  l.regularisation_its = regularisation;
  l.its_tax_rule_version_id =
      ctx.version_ajustement ? std::optional<std::int64_t>(ctx.version_ajustement->id) : std::nullopt;
  l.avance_deduite = R.avance_deduite;
  l.avance_ponctuelle = R.avance_ponctuelle_deduite;
  // The net-only lines never enter PayrollInput, so they move neither the gross nor a levy. A
  // computed net of 200 000 with -5 000 of such lines gives 195 000 to pay.
  l.net_a_payer = R.net_a_payer + net_seul;
  l.inps_patronal = R.inps_patronal;
  l.amo_patronal = R.amo_patronal;
  l.taxe_logement = R.taxe_logement;
  l.cfe = R.cfe;
  l.masse_salariale = R.masse_salariale;
  l.cout_mensuel_total = R.masse_salariale;
  l.taux_pression_its = R.taux_pression_its;
  l.montant_exonere_its = R.montant_exonere_its;
  l.plafond_retenues_saisissables = R.plafond_retenues_saisissables;
  l.retenues_depassent_plafond = R.retenues_depassent_plafond;
  l.taux_reduction_its = taux_reduction;

  // Year to date: the earlier lines of the year and this one.
  double cout = R.masse_salariale, base = R.salaire_brut_imposable, retenu = R.its_net - regularisation;
  if (auto it = ctx.anterieures.find(e.id); it != ctx.anterieures.end())
    for (auto& a : it->second) {
      cout += a.masse_salariale;
      base += a.salaire_brut_imposable;
      // Tax is cumulated without the regularisations, for the earlier lines as for this one. A
      // month with a net tax of 12 000, of which 2 000 is regularisation, adds 10 000.
      retenu += a.its_net - a.regularisation_its;
    }
  l.cout_cumul_annuel = cout;
  l.cumul_its_base_annee = base;
  l.cumul_its_retenu_annee = retenu;

  // Copies of the employee's situation, so that a later change to the employee's record does not
  // alter this line until it is recomputed.
  l.situation_matrimoniale_snap = e.situation_matrimoniale;
  l.nombre_enfants_snap = e.nombre_enfants_a_charge;
  l.departement_snap = e.departement;
  l.categorie_snap = e.categorie;
  l.type_emploi_snap = e.type_emploi;
  l.methode_paiement_snap = e.methode_paiement;
  l.nom_banque_snap = e.nom_banque.valeur();
  l.parametres_appliques =
      _snapshot_parametres_appliques(ctx.rates, taux_reduction, ctx.ajustement_its, ctx.bareme);
}

// Adds the configured rate, 0.1 by default, for each disabled child: a family rate of 0.15 with
// two such children gives 0.35. No cap is applied here.
double taux_reduction_total(const ContexteCalculPaie& ctx, const Employee& e, double taux_familial) {
  return taux_familial + ctx.cfg("its_reduction_par_enfant_handicape", 0.1) * e.enfant_handicape_a_charge;
}

// One-off period: the pay comes only from the exceptional bonus, the gross adjustment and the free
// lines. Free lines are summed outside contractual mode, so the inclusion flag has no effect. The
// session is not a parameter, and lit_la_base counts on this path never needing one.
void calculer_speciale(const ContexteCalculPaie& ctx, PayrollLine& l, const Employee& e) {
  auto ll = sommer_lignes_libres(ctx, l, false);
  // Only the rate of the family computation is used here.
  double taux_red =
      taux_reduction_total(ctx, e, _allocation_et_reduction_familiale(ctx.config, e, std::nullopt).second);
  PayrollInput in;
  int d = jours_dans_periode(ctx.periode);
  // A period of 0 days is passed as 1, so the calculation never receives a month of zero length.
  in.jours_du_mois = d == 0 ? 1 : d;
  in.jours_travailles = 0;
  in.jours_absence = 0;
  in.prime_exceptionnelle = l.prime_exceptionnelle;
  in.ajustement_brut = l.ajustement_brut;
  entrees_communes(ctx, e, ll, taux_red, in);
  double regularisation = 0;
  PayrollResult R = regulariser(ctx, e, in, regularisation);
  ecrire_resultats(ctx, l, e, R, regularisation, ll.net_seul, taux_red);
  l.anciennete_annees = 0.0;
  l.taux_anciennete = 0.0;
  // These resets must follow ecrire_resultats, which has just written several of the same fields.
  // They also clear amounts left on the line by an earlier monthly calculation.
  for (FloatChiffre* f : {&l.prime_anciennete,
                          &l.sal_base_maj,
                          &l.sursalaire,
                          &l.indemnite_transport,
                          &l.indemnite_caisse,
                          &l.allocation_charge_famille,
                          &l.brut_contrat,
                          &l.avantage_nature,
                          &l.augmentation_performance_cumul,
                          &l.augmentation_performance_annee,
                          &l.indemnite_maladie,
                          &l.avance_deduite,
                          &l.avance_ponctuelle,
                          &l.indemnite_licenciement,
                          &l.indemnite_services_rendus,
                          &l.indemnite_depart_retraite,
                          &l.indemnite_speciale_brute,
                          &l.indemnite_precarite,
                          &l.indemnite_conge_non_pris,
                          &l.salaire_compensatoire_preavis,
                          &l.salaire_moyen_reference_utilise,
                          &l.salaire_brut_courant_reference})
    *f = 0.0;
  l.jours_conge_non_pris_utilise = 0.0;
  l.jours_conges_acquis = 0.0;
  l.est_solde_tout_compte = false;
  l.motif_fin_contrat = std::nullopt;
  l.anciennete_depart_annees = std::nullopt;
  // No leave is earned or taken here, so the balance after the line is the employee's current one.
  l.solde_conges_apres = e.solde_conges_jours;
}

// Final settlement: only with a reason; a contract ending without one is an ordinary month.
bool solde_tout_compte(const Employee& e, const PayrollPeriod& p) {
  // calculer_ligne dereferences the reason as soon as this returns true, so the test that it is
  // present must stay here.
  return _contrat_se_termine_cette_periode(e, p) && e.motif_fin_contrat && !e.motif_fin_contrat->empty();
}

// Whether calculer_ligne reads the session for this line: keep in step with it.
bool lit_la_base(const ContexteCalculPaie& ctx, const Employee& e) {
  if (ctx.periode.type_periode == "speciale") return false;
  if (solde_tout_compte(e, ctx.periode)) return true;
  // A true answer keeps the line on the calling thread. If calculer_ligne gains another use of the
  // session without a matching case here, worker threads would share that session. Today it reads
  // it for the final settlement and for a CP balance absent from the context.
  return ctx.type_cp_id && !ctx.solde_cp_avant.count(e.id);
}

}  // namespace

void calculer_ligne(db::Session& s, ContexteCalculPaie& ctx, PayrollLine& l, const Employee& e) {
  verifier_pays_supporte(ctx.code_pays ? std::optional<std::string_view>(*ctx.code_pays) : std::nullopt);
  const PayrollPeriod& p = ctx.periode;
  if (p.type_periode == "speciale") {
    calculer_speciale(ctx, l, e);
    return;
  }
  const auto& periodes = ctx.periodes_de(e.id);
  const double D = jours_dans_periode(p);
  const double prorata = l.jours_travailles / D;
  const double anciennete = e.anciennete_annees(p.date_fin, periodes);
  const double base_mensuelle = e.salaire_base_mensuel;

  // Cap base of the family allowance: the employee's own prorated base and its seniority bonus.
  double base_ref = r0(base_mensuelle * prorata);
  double anciennete_ref = r0(base_ref * taux_anciennete_from_years(anciennete));

  std::vector<EvaluationPerformance> evals;
  if (auto it = ctx.evaluations.find(e.id); it != ctx.evaluations.end()) evals = it->second;
  auto [aug_cumul, aug_annee] =
      calcule_augmentations_performance(base_mensuelle, evals, int(p.date_fin.year()));

  std::string statut_pro = e.statut_professionnel.value_or("");
  double brut_contractuel = e.salaire_brut_contractuel;
  // One day is a thirtieth whatever the length of the month: 300 000 gives 10 000. The contractual
  // gross comes first, the base salary only when that gross is 0.
  double salaire_jour = (brut_contractuel != 0.0 ? brut_contractuel : base_mensuelle) / 30.0;
  double maladie =
      indemnite_maladie(l.jours_maladie_pris, duree_preavis_jours(statut_pro), anciennete, salaire_jour);

  auto [allocation, taux_familial] =
      _allocation_et_reduction_familiale(ctx.config, e, base_ref + anciennete_ref);
  double taux_red = taux_reduction_total(ctx, e, taux_familial);

  // A non-zero contractual gross is what turns this mode on; only then are flagged free lines
  // counted inside the gross.
  bool mode_contractuel = brut_contractuel != 0.0;
  auto ll = sommer_lignes_libres(ctx, l, mode_contractuel);

  double avance = 0.0;
  if (auto it = ctx.prets.find(e.id); it != ctx.prets.end())
    for (auto& pc : it->second)
      if (pret_retenu_sur_periode(pc.pret, p, pc.solde, pc.echeance_de_la_periode))
        avance += std::min(static_cast<double>(pc.pret.mensualite), pc.solde);

  // Stays null when the employee has no category or the context has no such grade; the three grade
  // amounts below are then 0.
  const CategoryGrade* grade = nullptr;
  if (e.categorie)
    if (auto it = ctx.grades.find(*e.categorie); it != ctx.grades.end()) grade = &it->second;

  double avantage = l.avantage_nature;
  // A benefit in kind of 0 on the line counts as not entered and takes the employee's monthly
  // amount. The amount kept is stored back on the line further down.
  if (avantage == 0.0) avantage = e.avantage_nature_mensuel;

  PayrollInput in;
  in.jours_du_mois = static_cast<int>(D);
  in.jours_travailles = l.jours_travailles;
  in.jours_absence = l.jours_absence;
  in.heures_supplementaires = l.heures_supplementaires;
  in.prime_exceptionnelle = l.prime_exceptionnelle;
  in.ajustement_brut = l.ajustement_brut;
  in.avance_ponctuelle = l.avance_ponctuelle;
  in.avantage_nature = avantage;
  in.salaire_base_mensuel = base_mensuelle;
  in.salaire_brut_contractuel = brut_contractuel;
  in.eligible_transport = e.eligible_transport;
  in.eligible_caisse = e.eligible_caisse;
  in.indemnite_responsabilite = e.indemnite_responsabilite;
  in.salaire_minimum_categorie = grade ? grade->salaire_base_mensuel : 0.0;
  in.ind_speciale_1982 = grade ? grade->ind_speciale_1982 : 0.0;
  in.ind_solidarite_1991 = grade ? grade->ind_solidarite_1991 : 0.0;
  in.anciennete_annees = anciennete;
  in.allocation_charge_famille = allocation;
  // The performance raises are computed on the full monthly base, so they are prorated here: 6 000
  // at half a month gives 3 000.
  in.augmentation_performance_cumul = r0(aug_cumul * prorata);
  in.augmentation_performance_annee = r0(aug_annee * prorata);
  in.indemnite_maladie = maladie;
  in.avance_du_mois = avance;
  in.taux_transport = taux(ctx, "taux_indemnite_transport");
  in.taux_caisse = taux(ctx, "taux_indemnite_caisse");
  in.lignes_libres_incluses_brut_contractuel = ll.incluses;
  in.lignes_libres_incluses_brut_exonerees_inps_amo = ll.incluses_inps_amo;
  in.lignes_libres_incluses_brut_exonerees_its = ll.incluses_its;
  in.lignes_libres_incluses_brut_exonerees_tl_cfe = ll.incluses_tl_cfe;
  entrees_communes(ctx, e, ll, taux_red, in);
  // A first pass without any end-of-contract indemnity. The settlement needs its result, for the
  // notice base and for the contract's total gross, before the indemnities can be known.
  PayrollResult pass0 = calculate_payroll_line(in);

  const bool solde = solde_tout_compte(e, p);
  // Keeps its default values in an ordinary month. It is still copied to the input and to the
  // line, which replaces the amounts of an earlier settlement if the contract no longer ends in
  // this period.
  DroitsFinContrat droits;
  double anciennete_depart = 0, ref = 0, base_preavis = 0, jours_non_pris = 0;
  if (solde) {
    anciennete_depart = e.anciennete_annees(*e.date_fin_contrat, periodes);
    ref = _salaire_moyen_reference(s, e, p);
    // Without a contractual gross, the notice is based on the gross of the first pass, which holds
    // no indemnity yet.
    base_preavis = brut_contractuel != 0.0 ? brut_contractuel : pass0.brut_periode;
    // Days entered on the line win over the employee's balance, even when the entry is 0.
    jours_non_pris = l.jours_conge_non_pris_saisi ? *l.jours_conge_non_pris_saisi : e.solde_conges_jours;
    double total_contrat = _remuneration_brute_totale_contrat(s, e, p, pass0);
    l.remuneration_totale_contrat_reference = total_contrat;
    ParametresDroitsFinContrat pd;
    pd.motif = *e.motif_fin_contrat;
    pd.anciennete_annees = anciennete_depart;
    pd.salaire_moyen_mensuel = ref;
    pd.base_preavis = base_preavis;
    pd.jours_conge_non_pris = jours_non_pris;
    pd.jours_preavis = l.jours_preavis;
    // When the context has no scale, the tiers already in the parameters are kept.
    if (ctx.tranches_fin_contrat) pd.tranches_bareme = *ctx.tranches_fin_contrat;
    pd.taux_precarite = ctx.cfg("taux_indemnite_precarite_cdd", 0.025);
    pd.remuneration_totale_contrat = total_contrat;
    droits = calcule_droits_fin_contrat(pd);
  }
  in.indemnite_licenciement = droits.indemnite_licenciement;
  in.indemnite_services_rendus = droits.indemnite_services_rendus;
  in.indemnite_depart_retraite = droits.indemnite_depart_retraite;
  in.indemnite_speciale_brute = droits.indemnite_speciale_brute;
  in.indemnite_precarite = droits.indemnite_precarite;
  in.indemnite_conge_non_pris = droits.indemnite_conge_non_pris;
  in.salaire_compensatoire_preavis = droits.salaire_compensatoire_preavis;
  in.est_solde_tout_compte = solde;

  double regularisation = 0;
  // Runs only once the settlement amounts are in the input, so that both of its passes include
  // them.
  PayrollResult R = regulariser(ctx, e, in, regularisation);

  // Paid leave of the month.
  double acquis = 0, avant = 0, ecart = 0;
  // Without a CP leave type the three figures stay 0, and so does the balance written at the end.
  if (ctx.type_cp_id) {
    const LeavePolicy* pol = nullptr;
    // The first policy of the employee's own category wins; failing that, the first policy without
    // a category. With neither, only the seniority days are earned.
    if (e.categorie && !e.categorie->empty())
      for (auto& x : ctx.politiques_cp)
        if (x.categorie && *x.categorie == *e.categorie) {
          pol = &x;
          break;
        }
    if (!pol)
      for (auto& x : ctx.politiques_cp)
        if (!x.categorie) {
          pol = &x;
          break;
        }
    // The seniority bonus is in days per year, hence the twelfth: 2.5 days a month with a bonus of
    // 2 days a year gives about 2.67.
    acquis = (pol ? pol->jours_acquis_par_mois : 0.0) +
             leave::majoration_anciennete_cp_jours_an(anciennete) / 12.0;
    // The preloaded balance avoids the session. The other branch needs it, which is the case
    // lit_la_base tests for.
    if (auto it = ctx.solde_cp_avant.find(e.id); it != ctx.solde_cp_avant.end())
      avant = it->second;
    else
      avant = LeaveBalance::get_or_create(s, e.id, *ctx.type_cp_id, int(p.date_fin.year()))
                  .solde_disponible_total();
    auto it = ctx.deja_reserve_cp.find(e.id);
    // Leaves only the part of the days taken that deja_reserve_cp does not hold yet. With 3 days
    // taken and a stored value of -2, the gap is -3 + 2 = -1, so one more day comes off the
    // balance.
    ecart = -l.jours_conges_pris - (it == ctx.deja_reserve_cp.end() ? 0.0 : it->second);
  }

  // The fields that only the monthly path sets are written after this common part.
  ecrire_resultats(ctx, l, e, R, regularisation, ll.net_seul, taux_red);
  l.anciennete_annees = anciennete;
  l.allocation_charge_famille = allocation;
  l.brut_contrat = base_mensuelle;
  l.avantage_nature = avantage;
  l.est_solde_tout_compte = solde;
  l.motif_fin_contrat = solde ? e.motif_fin_contrat : std::nullopt;
  l.indemnite_licenciement = droits.indemnite_licenciement;
  l.indemnite_services_rendus = droits.indemnite_services_rendus;
  l.indemnite_depart_retraite = droits.indemnite_depart_retraite;
  l.indemnite_speciale_brute = droits.indemnite_speciale_brute;
  l.indemnite_precarite = droits.indemnite_precarite;
  l.indemnite_conge_non_pris = droits.indemnite_conge_non_pris;
  l.salaire_compensatoire_preavis = droits.salaire_compensatoire_preavis;
  l.anciennete_depart_annees = solde ? std::optional<double>(anciennete_depart) : std::nullopt;
  l.salaire_moyen_reference_utilise = ref;
  l.jours_conge_non_pris_utilise = jours_non_pris;
  l.salaire_brut_courant_reference = base_preavis;
  l.jours_conges_acquis = acquis;
  // The balance never goes below zero: 1 day before, a gap of -4 and 2.5 earned make -0.5, stored
  // as 0.
  l.solde_conges_apres = std::max(0.0, avant + ecart + acquis);
}

// Computes and saves one line at once, writing the full record, and invalidates the totals of its
// period. Lists go through calculer_lignes and LignesRecalculees instead, which write only the
// changed columns.
PayrollLine& recompute_line(db::Session& s, ContexteCalculPaie& ctx, PayrollLine& line,
                            const Employee& employee) {
  calculer_ligne(s, ctx, line, employee);
  s.update(line);
  invalider_totaux_periode(s, line.period_id);
  return line;
}

// One flag per column of the record, at the same index as in PayrollLine::table(); the other
// methods rely on that match.
LignesRecalculees::LignesRecalculees() : colonnes_(PayrollLine::table().colonnes.size(), false) {}

// Compares two states of one line column by column and flags the columns that differ. The flags
// are shared by all the noted lines. Only the address of the new state is kept, so the caller must
// not move or destroy it before ecrire.
void LignesRecalculees::noter(const PayrollLine& avant, const PayrollLine& apres) {
  if (avant.id != apres.id) throw std::logic_error("ecrire_lignes_recalculees : lignes non appariees");
  const db::Table& t = PayrollLine::table();
  bool changee = false;
  for (std::size_t k = 0; k < t.colonnes.size(); ++k) {
    // The key identifies the row and is never counted as a change.
    if (k == t.pk) continue;
    const auto& c = t.colonnes[k];
    const db::Valeur a = c.valeur(&avant);
    bool differe = !db::valeurs_egales(a, c.valeur(&apres));
    // An encrypted amount read as NULL also reads 0.0: the 0.0 computed over
    // it is still written, as every full save did.
    if (!differe && c.decl.genre == db::Genre::chiffre && std::holds_alternative<double>(a) &&
        std::get<double>(a) == 0.0) {
      // The decoded values are equal, so the stored forms are compared instead: the column counts
      // as changed when the old state would be written as NULL and the new one would not.
      db::Cellule lu, calcule;
      c.ecrire(&avant, lu);
      if (lu.est_nul()) {
        c.ecrire(&apres, calcule);
        differe = !calcule.est_nul();
      }
    }
    if (differe) colonnes_[k] = changee = true;
  }
  if (changee) changees_.push_back(&apres);
}

// Merges another collector: the flagged columns are united and the line pointers appended. Both
// must be indexed on the same table, which the constructor ensures.
void LignesRecalculees::reprendre(LignesRecalculees&& autre) {
  for (std::size_t k = 0; k < colonnes_.size(); ++k)
    if (autre.colonnes_[k]) colonnes_[k] = true;
  changees_.insert(changees_.end(), autre.changees_.begin(), autre.changees_.end());
  autre.changees_.clear();
}

void LignesRecalculees::ecrire(db::Session& s) {
  if (changees_.empty()) return;
  const db::Table& t = PayrollLine::table();
  std::set<std::int64_t> periodes;
  // The pointers are untyped for the batch update, but noter only ever stores addresses of
  // PayrollLine, so the cast back is valid.
  for (const void* l : changees_) periodes.insert(static_cast<const PayrollLine*>(l)->period_id);
  // Going through a set invalidates each period once, however many of its lines changed.
  for (auto p : periodes) invalider_totaux_periode(s, p);
  // The record's own layout cut down to its key and the moved columns.
  db::Table reduite = t;
  reduite.colonnes.clear();
  for (std::size_t k = 0; k < t.colonnes.size(); ++k) {
    // The key's index has to be its place in the shortened list, which is the list's size just
    // before it is added. With key 2 and changed columns 1 and 4, the list is 1, 2, 4 and the key
    // index becomes 1.
    if (k == t.pk) reduite.pk = reduite.colonnes.size();
    if (k == t.pk || colonnes_[k]) reduite.colonnes.push_back(t.colonnes[k]);
  }
  // Each changed line writes all the flagged columns, including those that moved only on another
  // line; there it writes back the value it already had.
  s.mettre_a_jour_lot(reduite, changees_);
  changees_.clear();
  // Clears the flags as well as the lines, so the collector can be used again without carrying old
  // columns into the next batch.
  colonnes_.assign(t.colonnes.size(), false);
}

// The two lists are paired by position, so they must be in the same order; noter throws when two
// ids do not match.
void ecrire_lignes_recalculees(db::Session& s, const std::vector<PayrollLine>& avant,
                               const std::vector<PayrollLine>& apres) {
  if (avant.size() != apres.size())
    throw std::logic_error("ecrire_lignes_recalculees : listes de tailles differentes");
  LignesRecalculees changees;
  for (std::size_t i = 0; i < apres.size(); ++i) changees.noter(avant[i], apres[i]);
  changees.ecrire(s);
}

namespace {
// Below a few dozen lines a thread costs more than the lines it computes.
constexpr std::size_t LIGNES_PAR_FIL = 64;
}  // namespace

// Computes the lines in place, each with the employee at the same index. A line whose employee is
// null is left untouched. Nothing is saved: when a collector is given, it receives the changes,
// and the caller writes them before resizing or destroying the list.
void calculer_lignes(db::Session& s, ContexteCalculPaie& ctx, std::vector<PayrollLine>& lignes,
                     const std::vector<const Employee*>& employes, LignesRecalculees* changees) {
  if (employes.size() != lignes.size())
    throw std::logic_error("calculer_lignes : listes de tailles differentes");
  std::vector<std::size_t> sur_les_coeurs;
  PayrollLine lue;
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    if (!employes[i]) continue;
    if (!lit_la_base(ctx, *employes[i])) {
      sur_les_coeurs.push_back(i);
      continue;
    }
    // The old state has to be copied first, because the calculation overwrites the line.
    if (changees) lue = lignes[i];
    calculer_ligne(s, ctx, lignes[i], *employes[i]);
    if (changees) changees->noter(lue, lignes[i]);
  }
  const std::size_t n = sur_les_coeurs.size();
  // Rounds up: 130 lines make three packets of 64, 64 and 2, and no line makes none.
  const std::size_t paquets = (n + LIGNES_PAR_FIL - 1) / LIGNES_PAR_FIL;
  // One collector per packet, so the threads never write to the same one and need no lock.
  std::vector<LignesRecalculees> notees(changees ? paquets : 0);
  en_parallele(paquets, 1, [&](std::size_t b) {
    PayrollLine avant;
    for (std::size_t k = b * LIGNES_PAR_FIL; k < std::min(n, (b + 1) * LIGNES_PAR_FIL); ++k) {
      auto& l = lignes[sur_les_coeurs[k]];
      if (changees) avant = l;
      // The session is passed on but not used, since lit_la_base was false for these lines. Each
      // index belongs to one packet, so no line is computed twice.
      calculer_ligne(s, ctx, l, *employes[sur_les_coeurs[k]]);
      if (changees) notees[b].noter(avant, l);
    }
  });
  if (!changees) return;
  // Merged by the calling thread once the parallel part is over, in packet order, so the result
  // does not depend on which thread finished first.
  for (auto& x : notees) changees->reprendre(std::move(x));
}

// For a caller without a context: loads one limited to this employee, adds the free lines of this
// line, then computes and saves as above. The free lines must be loaded before the calculation,
// which finds them by line id.
PayrollLine& recompute_line(db::Session& s, PayrollLine& line, const Employee& employee,
                            const PayrollPeriod& period) {
  auto ctx = ContexteCalculPaie::charger(s, period, {employee.id});
  ctx.charger_lignes_libres(s, {line.id});
  return recompute_line(s, ctx, line, employee);
}

}  // namespace solvenar
