/*
 * Turns a salary budget version into projected costs, syntheses and alerts, and manages the
 * versions and positions behind them. Positions come from staff records or from an earlier
 * version; each is combined with its employee, the raise hypotheses and the charge rates, then
 * projected month by month and summed by budget year. The syntheses and the dashboard read that
 * projection instead of computing it again, so it must be built first. Alerts share one rule
 * function, fed either from the database or from data the dashboard already holds. Budget years
 * count from 1, while the vectors that store them start at 0.
 */
#include "payroll_outputs/budget_salarial.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/formulaire.h"
#include "core/i18n.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "payroll/entrees_paie.h"

namespace solvenar {

namespace {
// Makes an empty text and an absent one the same, so that grouping does not produce two separate
// "no value" entries.
std::optional<std::string> texte_ou_rien(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Keeps the first ten characters, so a stored "2026-03-15 08:30:00" is read as 2026-03-15. A null
// cell gives no date.
std::optional<Date> date_lue(const db::Cellule& c) {
  if (c.est_nul()) return std::nullopt;
  auto t = c.en_texte();
  return lire_date_iso(std::string_view(t).substr(0, 10));
}

std::string pourcentage_texte(double v) {
  // One decimal, as the alerts write it (90 -> "90.0").
  if (auto t = texte_non_fini(v)) return *t;
  // The longest finite value takes 309 digits, a sign, a point, one decimal and the terminator:
  // 313 characters.
  char tampon[400];  // room for the largest double written in full
  std::snprintf(tampon, sizeof tampon, "%.1f", v);
  return tampon;
}

// Adds field by field: an amount added to the structure must be added here too, or the dashboard's
// yearly totals will miss it.
void ajouter(TotauxAnneeBudget& a, const TotauxAnneeBudget& b) {
  a.salaire += b.salaire;
  a.charges += b.charges;
  a.avantages += b.avantages;
  a.provision += b.provision;
  a.total += b.total;
}

// Codes of the funding hierarchy by id (small reference tables).
template <class T>
std::map<std::int64_t, T> par_id(db::Session& s) {
  std::map<std::int64_t, T> r;
  for (auto& x : s.query<T>().all()) r.emplace(x.id, std::move(x));
  return r;
}

// No id and an unknown id both give no code, so the dashboard puts both costs in the same group of
// absent values.
template <class T>
std::optional<std::string> code_de(const std::map<std::int64_t, T>& m,
                                   const std::optional<std::int64_t>& id) {
  if (!id) return std::nullopt;
  auto it = m.find(*id);
  if (it == m.end()) return std::nullopt;
  return it->second.code;
}
}  // namespace

// The list names the statuses that are open, so a new status stays locked until it is added there.
bool _version_modifiable(const BudgetSalarialVersion& v) {
  return std::ranges::find(STATUTS_MODIFIABLES_BUDGET, v.statut) != STATUTS_MODIFIABLES_BUDGET.end();
}

// Trimming comes after the replacement, and the fallback after both, so a name made only of spaces
// becomes "Budget".
std::string nom_sur_budget(const std::string& nom) {
  auto r = rogner(nom_de_fichier_sans_reserves(nom));
  return r.empty() ? "Budget" : r;
}

CodesFinancement codes_financement(db::Session& s) {
  CodesFinancement c;
  for (auto& x : s.query<TimesheetProject>().all()) c.bailleurs[x.id] = x.code;
  for (auto& x : s.query<TimesheetProjectCode>().all()) c.projets[x.id] = x.code;
  for (auto& x : s.query<TimesheetBudgetLine>().all()) c.lignes_budget[x.id] = x.code;
  return c;
}

std::string code_financement(const std::map<std::int64_t, std::string>& codes,
                             const std::optional<std::int64_t>& id) {
  if (!id) return "";
  auto it = codes.find(*id);
  return it == codes.end() ? "" : it->second;
}

// ---------------------------------------------------------------- versions
BudgetSalarialVersion dupliquer_version(db::Session& s, const BudgetSalarialVersion& source,
                                        const std::string& nom, const std::string& type_version,
                                        const std::optional<std::string>& justification,
                                        std::optional<std::int64_t> cree_par_id) {
  // The fields are set one by one instead of copying `source`, so its status, author and creation
  // time do not pass to the new draft.
  BudgetSalarialVersion v;
  v.nom = nom;
  v.date_debut = source.date_debut;
  v.duree_annees = source.duree_annees;
  v.devise_tenue_id = source.devise_tenue_id;
  v.type_version = type_version.empty() ? "Draft" : type_version;
  v.justification = justification;
  // This link is what `chaine_versions` follows to rebuild the history.
  v.version_precedente_id = source.id;
  v.statut = "brouillon";
  v.cree_par_id = cree_par_id;
  v.cree_le = maintenant_utc();
  // The version goes in first because the copied positions and hypotheses need its new id.
  s.insert(v);

  auto postes = s.query<BudgetPosteLigne>().where("version_id = ?", {source.id}).order_by("id").all();
  // `postes` keeps the source ids while the copies receive new ones; both lists must stay in the
  // same order for the pairing below.
  std::vector<BudgetPosteLigne> copies = postes;
  for (auto& c : copies) {
    // The copy must not carry the key of the row it was read from.
    c.id = 0;
    c.version_id = v.id;
  }
  s.insert_all(copies);
  std::map<std::int64_t, std::int64_t> copie_de;
  // Pairs old and new ids by rank: source positions 11 and 12 saved as 40 and 41 give 11 -> 40 and
  // 12 -> 41. This relies on `insert_all` writing the ids back into `copies`.
  for (std::size_t i = 0; i < postes.size(); ++i) copie_de[postes[i].id] = copies[i].id;

  // Allocations hang from positions, so a version without positions has none to copy.
  if (!postes.empty()) {
    auto allocations =
        s.query<BudgetAllocationLigne>()
            .where("poste_ligne_id IN (SELECT id FROM budget_poste_lignes WHERE version_id = ?)", {source.id})
            .order_by("id")
            .all();
    for (auto& a : allocations) {
      a.id = 0;
      // `at` throws if the position has no copy, where `[]` would quietly attach the allocation to
      // position 0.
      a.poste_ligne_id = copie_de.at(a.poste_ligne_id);
    }
    s.insert_all(allocations);
  }
  auto hypotheses =
      s.query<HypotheseAugmentation>().where("version_id = ?", {source.id}).order_by("id").all();
  for (auto& h : hypotheses) {
    h.id = 0;
    h.version_id = v.id;
  }
  s.insert_all(hypotheses);
  return v;
}

std::vector<BudgetSalarialVersion> chaine_versions(db::Session& s, const BudgetSalarialVersion& v) {
  std::vector<BudgetSalarialVersion> chaine{v};
  // Remembers the ids already met, so links that form a loop end the walk instead of repeating
  // forever.
  std::set<std::int64_t> vus{v.id};
  auto precedente = v.version_precedente_id;
  while (precedente && !vus.count(*precedente)) {
    auto p = s.find<BudgetSalarialVersion>(*precedente);
    if (!p) break;
    vus.insert(p->id);
    // The link is read before the record is moved into the chain on the next line.
    precedente = p->version_precedente_id;
    chaine.push_back(std::move(*p));
  }
  // The walk goes from newest to oldest: 5, then 3, then 1 is returned as 1, 3, 5.
  std::ranges::reverse(chaine);
  return chaine;
}

// ---------------------------------------------------------------- positions
int generer_postes_depuis_paie(db::Session& s, const BudgetSalarialVersion& v) {
  // Employees already in the version are skipped, so a second run adds only those who are new.
  // Positions without an employee play no part in this test.
  std::set<std::int64_t> deja;
  for (auto& l :
       s.lignes("SELECT employee_id FROM budget_poste_lignes WHERE version_id = ? AND employee_id IS "
                "NOT NULL",
                {v.id}))
    deja.insert(l[0].en_entier());
  std::vector<BudgetPosteLigne> nouveaux;
  // The explicit null test is needed because SQL does not count `NULL = false` as true, and
  // employees with no suspension value would be left out.
  for (auto& e : s.query<Employee>()
                     .where("actif = ? AND (suspendu = ? OR suspendu IS NULL)", {true, false})
                     .order_by("prenom_nom, id")
                     .all()) {
    if (deja.count(e.id)) continue;
    BudgetPosteLigne p;
    p.version_id = v.id;
    p.employee_id = e.id;
    // An employee without a job title gets a position named after them, so the title is not left
    // blank for that reason.
    p.intitule_poste = e.fonction && !e.fonction->empty() ? *e.fonction : e.prenom_nom;
    p.departement = texte_ou_rien(e.departement);
    p.centre_cout = texte_ou_rien(e.centre_cout);
    p.categorie = texte_ou_rien(e.categorie);
    p.echelon = texte_ou_rien(e.echelon);
    p.type_contrat = e.type_contrat.empty() ? "CDI" : e.type_contrat;
    // The position starts at the later of the two dates. With a budget from 2026-01-01, a hire in
    // 2023 starts on 2026-01-01 and a hire on 2026-05-10 keeps that date.
    p.date_debut_ligne = std::chrono::sys_days{e.date_embauche} > std::chrono::sys_days{v.date_debut}
                             ? e.date_embauche
                             : v.date_debut;
    p.date_fin_ligne = e.date_fin_contrat;
    p.salaire_base_mensuel = static_cast<double>(e.salaire_base_mensuel);
    p.salaire_brut_contractuel = static_cast<double>(e.salaire_brut_contractuel);
    p.avantage_nature_mensuel = static_cast<double>(e.avantage_nature_mensuel);
    p.indemnite_responsabilite = static_cast<double>(e.indemnite_responsabilite);
    p.statut_poste = "occupe";
    p.methode_provision = "progressive";
    nouveaux.push_back(std::move(p));
  }
  s.insert_all(nouveaux);
  return static_cast<int>(nouveaux.size());
}

// Loads the employees of all the positions in one query. Positions without an employee give nulls
// in the subquery, which match no id.
std::map<std::int64_t, EmployePourBudget> employes_des_postes(db::Session& s, std::int64_t version_id) {
  std::map<std::int64_t, EmployePourBudget> r;
  for (auto& l :
       s.lignes("SELECT id, matricule, prenom_nom, date_embauche, solde_conges_jours FROM employees "
                "WHERE id IN (SELECT employee_id FROM budget_poste_lignes WHERE version_id = ?)",
                {version_id})) {
    EmployePourBudget e;
    e.id = l[0].en_entier();
    e.matricule = l[1].en_texte();
    e.prenom_nom = l[2].en_texte();
    e.date_embauche = date_lue(l[3]);
    e.solde_conges_jours = l[4].est_nul() ? 0.0 : l[4].en_reel();
    r.emplace(e.id, std::move(e));
  }
  return r;
}

// Gathers the values a hypothesis can target. An individual raise is matched on `matricule`, not
// on the id, and the grade comes from `echelon`.
AttributsPosteBudget _attrs_employee_pour_hypothese(const BudgetPosteLigne& p, const EmployePourBudget* e) {
  AttributsPosteBudget a;
  if (e) a.employee = e->matricule;
  a.departement = texte_ou_rien(p.departement);
  a.categorie = texte_ou_rien(p.categorie);
  a.grade = texte_ou_rien(p.echelon);
  return a;
}

// Starts from the hypothesis attributes, so both uses describe a position the same way, then adds
// pay, contract and dates.
AttributsPosteBudget _attrs_poste_pour_projection(const BudgetPosteLigne& p, const EmployePourBudget* e) {
  AttributsPosteBudget a = _attrs_employee_pour_hypothese(p, e);
  a.salaire_base_mensuel = p.salaire_base_mensuel;
  a.avantage_nature_mensuel = p.avantage_nature_mensuel;
  a.indemnite_responsabilite = p.indemnite_responsabilite;
  a.type_contrat = p.type_contrat;
  a.date_debut_ligne = p.date_debut_ligne;
  a.date_fin_ligne = p.date_fin_ligne;
  a.methode_provision = p.methode_provision;
  // Seniority counts from the hire date when it is known, even if that is years before the budget.
  // Otherwise it counts from the start of the position, as for a vacant one.
  a.date_reference_anciennete =
      e && e->date_embauche ? e->date_embauche : std::optional<Date>(p.date_debut_ligne);
  a.solde_conges_jours = e ? e->solde_conges_jours : 0.0;
  return a;
}

std::vector<HypotheseBudget> _hypotheses_brutes(db::Session& s, std::int64_t version_id) {
  std::vector<HypotheseBudget> r;
  // A global hypothesis loses its stored value, whatever it holds, since it targets no particular
  // group.
  for (auto& h : s.query<HypotheseAugmentation>().where("version_id = ?", {version_id}).order_by("id").all())
    r.push_back({h.annee_index, h.dimension,
                 h.dimension == "global" ? std::nullopt : std::optional<std::string>(h.valeur_dimension),
                 h.taux});
  return r;
}

// ---------------------------------------------------------------- projections
ProjectionsVersion _projections_tous_postes(db::Session& s, const BudgetSalarialVersion& v) {
  ProjectionsVersion r;
  // Hypotheses, rates and employees are read once for the whole version. The first two stay in the
  // result so that callers can reuse them.
  r.hypotheses = _hypotheses_brutes(s, v.id);
  r.taux = get_config_rates(s);
  const auto employes = employes_des_postes(s, v.id);
  // A negative duration counts as 0, because converting it directly to an unsigned size would give
  // a huge number.
  const auto n = static_cast<std::size_t>(std::max(v.duree_annees, 0));
  for (auto& p :
       s.query<BudgetPosteLigne>().where("version_id = ?", {v.id}).order_by("intitule_poste, id").all()) {
    ProjectionPoste pp;
    // Points into `employes`, which lasts only for this call; the result therefore keeps its own
    // copy of the employee.
    const EmployePourBudget* e = nullptr;
    if (p.employee_id)
      if (auto it = employes.find(*p.employee_id); it != employes.end()) e = &it->second;
    if (e) pp.employe = *e;
    pp.mensuel = projection_poste_mensuelle(_attrs_poste_pour_projection(p, e), v.duree_annees, v.date_debut,
                                            r.hypotheses, r.taux);
    // Every year gets an entry, so one in which the position has no month stays at zero and the
    // indexes still match the years.
    pp.par_annee.assign(n, {});
    for (const auto& m : pp.mensuel) {
      // A month of year 2 is added to `par_annee[1]`. The index is not checked, so the monthly
      // projection must stay within 1 to `duree_annees`.
      auto& a = pp.par_annee[static_cast<std::size_t>(m.annee_index - 1)];
      a.salaire += m.salaire;
      a.charges += m.charges.total;
      // Benefits in kind and the responsibility allowance share one column here; the monthly lines
      // keep them apart.
      a.avantages += m.avantage_nature + m.indemnite_responsabilite;
      a.provision += m.provision_mouvement;
      // The total is the monthly cost given by the projection, not a sum of the four columns
      // above.
      a.total += m.cout_total;
    }
    for (const auto& a : pp.par_annee) pp.total += a.total;
    // The position is moved last because the projection above still reads it.
    pp.poste = std::move(p);
    r.postes.push_back(std::move(pp));
  }
  return r;
}

// An unknown or empty key falls back to the department, so a request parameter can be passed in
// without being checked first.
std::string dimension_synthese(std::string_view demandee) {
  for (auto& [cle, libelle] : LIBELLES_DIMENSION_SYNTHESE)
    if (cle == demandee) return std::string(cle);
  return "departement";
}

namespace {
std::optional<std::string> valeur_synthese(const BudgetPosteLigne& p, std::string_view dimension) {
  if (dimension == "poste") return p.intitule_poste;
  if (dimension == "categorie") return texte_ou_rien(p.categorie);
  if (dimension == "grade") return texte_ou_rien(p.echelon);
  // The contract type is a plain string, not an optional one, so its empty case is handled here.
  if (dimension == "type_contrat")
    return p.type_contrat.empty() ? std::nullopt : std::optional(p.type_contrat);
  if (dimension == "localisation") return texte_ou_rien(p.localisation);
  if (dimension == "centre_cout") return texte_ou_rien(p.centre_cout);
  return texte_ou_rien(p.departement);
}
}  // namespace

// `duree_annees` must not exceed the duration used for the projection, because each position's
// years are indexed without a check. The dimension is normalised once, before the loop.
std::vector<MontantParCle> synthese_par_annee(const ProjectionsVersion& p, int duree_annees,
                                              std::string_view dimension) {
  std::vector<MontantParCle> r;
  const std::string d = dimension_synthese(dimension);
  for (int annee = 1; annee <= duree_annees; ++annee) {
    std::vector<std::pair<std::optional<std::string>, double>> lignes;
    for (const auto& pp : p.postes)
      lignes.emplace_back(valeur_synthese(pp.poste, d),
                          pp.par_annee[static_cast<std::size_t>(annee - 1)].total);
    r.push_back(agreger(lignes));
  }
  return r;
}

namespace {
// What the alerts read, loaded by their caller.
struct DonneesAlertes {
  std::set<int> annees_couvertes;               // years with an increase hypothesis
  // These pointers do not own the positions: the caller's container must stay alive and unchanged
  // while the alerts are built.
  std::vector<const BudgetPosteLigne*> postes;  // by id
  std::map<std::int64_t, std::vector<BudgetAllocationLigne>> allocations_par_poste;  // by id within a year
  std::map<std::int64_t, TimesheetProjectCode> projets;
};

// Reads no database, so both callers get the same rules and the same order: missing hypotheses,
// missing rates, then the alerts of each position.
std::vector<AlerteBudget> alertes_de(const BudgetSalarialVersion& v, const TauxChargesBudget& taux,
                                     const DonneesAlertes& d, Date aujourdhui, const Traduire& t) {
  std::vector<AlerteBudget> alertes;
  const auto& annees_couvertes = d.annees_couvertes;
  // One hypothesis of any dimension is enough to cover a year, even if it targets a single
  // department.
  for (int n = 1; n <= v.duree_annees; ++n)
    if (!annees_couvertes.count(n))
      alertes.push_back(
          {"inflation_manquante",
           remplir(t("Aucune hypothèse d'augmentation définie pour l'année {n} (taux 0% appliqué par "
                     "défaut)."),
                   {{"n", std::to_string(n)}}),
           std::nullopt});
  std::vector<std::string> manquantes;
  for (auto cle : CLES_TAUX_CHARGES_PATRONALES) {
    auto it = taux.find(cle);
    // A rate that is absent and a rate of zero are treated alike. All such keys go into a single
    // alert, separated by commas.
    if (it == taux.end() || it->second == 0.0) manquantes.emplace_back(cle);
  }
  if (!manquantes.empty()) {
    std::string cles;
    for (auto& c : manquantes) cles += (cles.empty() ? "" : ", ") + c;
    alertes.push_back({"charge_manquante",
                       remplir(t("Taux de charges patronales non paramétré(s) dans Paramètres : {cles}."),
                               {{"cles", cles}}),
                       std::nullopt});
  }
  const auto& projets = d.projets;
  const auto& allocations_par_poste = d.allocations_par_poste;
  const auto jour = std::chrono::sys_days{aujourdhui};
  // Gives the reference below something to bind to when a position has no allocations, without
  // copying the list when it has some.
  const std::vector<BudgetAllocationLigne> aucune;
  for (const auto* poste : d.postes) {
    const auto& p = *poste;
    const std::string& titre = p.intitule_poste;
    if (p.statut_poste == "vacant" && !p.date_recrutement_prevue)
      alertes.push_back(
          {"poste_vacant_sans_date",
           remplir(t("Poste vacant « {poste} » sans date de recrutement prévue."), {{"poste", titre}}),
           titre});
    if (p.salaire_base_mensuel == 0.0)
      alertes.push_back(
          {"salaire_manquant", remplir(t("Salaire manquant pour « {poste} »."), {{"poste", titre}}), titre});
    if (p.date_fin_ligne) {
      const auto fin = std::chrono::sys_days{*p.date_fin_ligne};
      // Both ends are included: on 2026-01-01, with a threshold of 90 days, the last date reported
      // is 2026-04-01. A contract that has already ended is not reported.
      if (fin >= jour && fin <= jour + std::chrono::days{SEUIL_EXPIRATION_CONTRAT_JOURS})
        alertes.push_back({"contrat_expire_bientot",
                           remplir(t("Le contrat de « {poste} » arrive à expiration le {date}."),
                                   {{"poste", titre}, {"date", date_fr(*p.date_fin_ligne)}}),
                           titre});
    }
    auto it_alloc = allocations_par_poste.find(p.id);
    const auto& allocations = it_alloc == allocations_par_poste.end() ? aucune : it_alloc->second;
    for (int n = 1; n <= v.duree_annees; ++n) {
      std::vector<double> pourcentages;
      std::vector<const BudgetAllocationLigne*> de_l_annee;
      for (const auto& a : allocations)
        if (a.annee_index == n) {
          pourcentages.push_back(a.pourcentage);
          de_l_annee.push_back(&a);
        }
      // A year with no allocation at all raises no alert; only shares that were entered are
      // checked.
      if (pourcentages.empty()) continue;
      if (!verifier_allocation_100(pourcentages)) {
        // The sum is needed only for the message: shares of 60 and 30 are shown as "90.0%".
        double total = 0;
        for (double x : pourcentages) total += x;
        alertes.push_back(
            {"allocation_invalide",
             remplir(t("Allocation de « {poste} » (année {n}) = {total}% (doit être 100%)."),
                     {{"poste", titre}, {"n", std::to_string(n)}, {"total", pourcentage_texte(total)}}),
             titre});
      }
      for (const auto* a : de_l_annee) {
        if (!a->project_id) continue;
        auto it = projets.find(*a->project_id);
        // An unknown project or one without an end date is not reported, and a project ending
        // today still counts as running. The test uses today's date, whatever the budget year.
        if (it == projets.end() || !it->second.date_fin ||
            std::chrono::sys_days{*it->second.date_fin} >= jour)
          continue;
        alertes.push_back(
            {"projet_expire",
             remplir(
                 t("Le projet « {projet} » alloué à « {poste} » (année {n}) est expiré depuis le {date}."),
                 {{"projet", it->second.code},
                  {"poste", titre},
                  {"n", std::to_string(n)},
                  {"date", date_fr(*it->second.date_fin)}}),
             titre});
      }
    }
  }
  return alertes;
}
}  // namespace

std::vector<AlerteBudget> _calculer_alertes(db::Session& s, const BudgetSalarialVersion& v,
                                            const TauxChargesBudget& taux, Date aujourdhui,
                                            const Traduire& t) {
  DonneesAlertes d;
  for (auto& l : s.lignes(
           "SELECT DISTINCT annee_index FROM budget_hypotheses_augmentation WHERE version_id = ?", {v.id}))
    d.annees_couvertes.insert(static_cast<int>(l[0].en_entier()));
  // Declared outside the loop and not changed afterwards, because `d.postes` points to its
  // elements.
  auto postes = s.query<BudgetPosteLigne>().where("version_id = ?", {v.id}).order_by("id").all();
  for (auto& p : postes) d.postes.push_back(&p);
  if (!postes.empty()) {
    d.projets = par_id<TimesheetProjectCode>(s);
    // Every allocation of the version at once, not one query per position.
    for (auto& a :
         s.query<BudgetAllocationLigne>()
             .where("poste_ligne_id IN (SELECT id FROM budget_poste_lignes WHERE version_id = ?)", {v.id})
             .order_by("id")
             .all())
      d.allocations_par_poste[a.poste_ligne_id].push_back(std::move(a));
  }
  return alertes_de(v, taux, d, aujourdhui, t);
}

// Takes positions, hypotheses and rates from `p`, which must therefore be the projection of this
// same version `v`.
TableauBordBudget tableau_de_bord(db::Session& s, const BudgetSalarialVersion& v, const ProjectionsVersion& p,
                                  Date aujourdhui, const Traduire& t) {
  TableauBordBudget d;
  d.nb_postes = static_cast<int>(p.postes.size());
  d.totaux_par_annee.assign(static_cast<std::size_t>(std::max(v.duree_annees, 0)), {});
  std::vector<std::pair<std::optional<std::string>, double>> par_departement, par_bailleur, par_projet;
  std::map<std::int64_t, const ProjectionPoste*> par_poste;
  for (const auto& pp : p.postes) {
    // Counts the positions that name an employee, so an employee holding two positions counts
    // twice.
    if (pp.poste.employee_id) ++d.nb_salaries;
    // Stops at the shorter of the two lists, so a projection and a version of different durations
    // cannot cause an access out of range.
    for (std::size_t i = 0; i < pp.par_annee.size() && i < d.totaux_par_annee.size(); ++i)
      ajouter(d.totaux_par_annee[i], pp.par_annee[i]);
    par_departement.emplace_back(texte_ou_rien(pp.poste.departement), pp.total);
    par_poste[pp.poste.id] = &pp;
  }
  for (const auto& a : d.totaux_par_annee) {
    d.salaire_total += a.salaire;
    d.charges_total += a.charges;
    d.provision_total += a.provision;
    d.cout_total += a.total;
  }
  d.cout_par_departement = agreger(par_departement);

  // The alerts reuse what is read here: positions, allocations, projects and hypothesis years.
  DonneesAlertes donnees;
  // The years come from the hypotheses already loaded, which replaces the query made by
  // `_calculer_alertes`.
  for (const auto& h : p.hypotheses) donnees.annees_couvertes.insert(h.annee_index);
  for (const auto& pp : p.postes) donnees.postes.push_back(&pp.poste);
  // The projection is ordered by title, while alerts follow the ids. Sorting the pointers leaves
  // the projection's own order alone.
  std::sort(donnees.postes.begin(), donnees.postes.end(),
            [](const BudgetPosteLigne* a, const BudgetPosteLigne* b) { return a->id < b->id; });
  if (!p.postes.empty()) {
    const auto bailleurs = par_id<TimesheetProject>(s);
    donnees.projets = par_id<TimesheetProjectCode>(s);
    for (auto& a :
         s.query<BudgetAllocationLigne>()
             .where("poste_ligne_id IN (SELECT id FROM budget_poste_lignes WHERE version_id = ?)", {v.id})
             .order_by("poste_ligne_id, annee_index, id")
             .all()) {
      auto it = par_poste.find(a.poste_ligne_id);
      // An allocation for a year outside the budget adds no cost, since there is no yearly total
      // to share out.
      if (it != par_poste.end() && a.annee_index >= 1 &&
          a.annee_index <= static_cast<int>(it->second->par_annee.size())) {
        // The share applies to the position's cost for that year: 40% of 12,000,000 gives
        // 4,800,000. A share left unallocated appears in neither breakdown, so these can add up to
        // less than the total cost.
        const double part =
            it->second->par_annee[static_cast<std::size_t>(a.annee_index - 1)].total * a.pourcentage / 100.0;
        par_bailleur.emplace_back(code_de(bailleurs, a.funder_id), part);
        par_projet.emplace_back(code_de(donnees.projets, a.project_id), part);
      }
      // The move comes last, after the funder, project and percentage have been read.
      donnees.allocations_par_poste[a.poste_ligne_id].push_back(std::move(a));
    }
  }
  d.cout_par_bailleur = agreger(par_bailleur);
  d.cout_par_projet = agreger(par_projet);
  d.alertes = alertes_de(v, p.taux, donnees, aujourdhui, t);
  return d;
}
}  // namespace solvenar
