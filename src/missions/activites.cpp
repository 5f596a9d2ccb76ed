/*
 * Supplies the approval circuit with what is particular to activities, and turns a posted form
 * into a budget line. circuit_activite builds a descriptor whose callbacks receive a document
 * header, load the activity again by its id and pass it to the checks and the split. Those
 * functions share one rule: a line's own funder, project or DRL wins, and the activity's serves
 * when the line has none. The line reader produces the converted amount that the split and the
 * ceiling check later add up, so both work in a single currency.
 */
#include "missions/activites.h"

#include <cmath>
#include <map>

#include "approvals/projet_validite.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/devises.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/activite_engine.h"
#include "missions/missions_records.h"

namespace solvenar {

namespace {

// Ordering by id gives the split and the messages the same line order on every run.
std::vector<ActiviteBudgetLigne> lignes_de(db::Session& s, std::int64_t activite_id) {
  return s.query<ActiviteBudgetLigne>().where("activite_id = ?", {activite_id}).order_by("id").all();
}

// An identifier as posted: empty, zero or not a number is no value.
std::optional<std::int64_t> identifiant(std::string_view texte) {
  auto id = lire_entier(rogner(texte));
  if (!id || *id <= 0) return std::nullopt;
  return *id;
}

// An empty identifier passes, since these references are optional; only one that names no row
// fails.
template <class T>
bool existe(db::Session& s, const std::optional<std::int64_t>& id) {
  return !id || s.find<T>(*id).has_value();
}

}  // namespace

// Funder and project fall back separately: a line with its own project but no funder is charged to
// that project under the activity's funder.
std::vector<PartProjet> repartition_activite(db::Session& s, const Activite& a) {
  std::vector<ElementImputation> items;
  for (const auto& l : lignes_de(s, a.id))
    items.push_back({l.funder_id ? l.funder_id : a.funder_id, l.project_id ? l.project_id : a.project_id,
                     l.montant_monnaie_locale, std::to_string(l.id)});
  return repartition_par_projet(items);
}

// Each charge is tested at the start date and at the end date, so one project gives two entries
// per line. The activity's own project is tested even when there is no line yet.
std::vector<std::string> verifier_periode_projet_activite(db::Session& s, const Activite& a) {
  // Remembers each project looked up, including those not found, so that many lines on one project
  // cost a single query.
  std::map<std::int64_t, std::optional<TimesheetProjectCode>> projets;
  // The pointer returned leads into the map. Entries of a std::map do not move when others are
  // added, so earlier pointers stay good while later lines are read; a container that relocates
  // its elements would break this.
  auto projet = [&](std::optional<std::int64_t> id) -> const TimesheetProjectCode* {
    if (!id) return nullptr;
    auto it = projets.find(*id);
    if (it == projets.end()) it = projets.emplace(*id, s.find<TimesheetProjectCode>(*id)).first;
    return it->second ? &*it->second : nullptr;
  };
  std::vector<projet_validite::Imputation> imputations;
  if (auto* p = projet(a.project_id)) {
    imputations.push_back({p, projet_validite::Jour(a.date_debut), std::nullopt});
    imputations.push_back({p, projet_validite::Jour(a.date_fin), std::nullopt});
  }
  for (const auto& l : lignes_de(s, a.id))
    if (auto* p = projet(l.project_id ? l.project_id : a.project_id)) {
      // The line's description goes with the entry to tell it from the activity's own charge,
      // which carries none.
      imputations.push_back({p, projet_validite::Jour(a.date_debut), l.description});
      imputations.push_back({p, projet_validite::Jour(a.date_fin), l.description});
    }
  return projet_validite::messages_indisponibilite(imputations);
}

// Works in three steps: add up this activity's amounts by DRL, read what other activities hold on
// those DRLs in the same year, then compare the sum with each ceiling.
std::vector<std::string> verifier_plafonds_budget(db::Session& s, const Activite& a) {
  std::vector<std::int64_t> ordre;
  std::map<std::int64_t, double> nouveau;
  for (const auto& l : lignes_de(s, a.id)) {
    auto drl = l.budget_line_id ? l.budget_line_id : a.budget_line_id;
    if (!drl) continue;
    // The map sorts by id, so this list keeps the order in which the lines first name a DRL, and
    // the messages follow it. The test must come before the addition below, which creates the
    // entry.
    if (!nouveau.count(*drl)) ordre.push_back(*drl);
    nouveau[*drl] += l.montant_monnaie_locale;
  }
  // Without a DRL there is nothing to compare, and the queries below would be built with an empty
  // IN list.
  if (ordre.empty()) return {};
  std::string marques;
  std::vector<db::Param> ids;
  for (auto id : ordre) {
    // Only question marks are joined into the SQL, the ids being bound as parameters: three DRLs
    // give "?, ?, ?".
    marques += marques.empty() ? "?" : ", ?";
    ids.emplace_back(id);
  }
  int annee = static_cast<int>(a.date_debut.year());
  // The order must match the question marks in the query: this activity, 1 January, 31 December,
  // then the DRLs. The activity is left out of the query because its amount is already in the new
  // total and would count twice once submitted. The start date alone picks the year, so an
  // activity running from 30 December to 5 January falls wholly in the first one.
  std::vector<db::Param> params{a.id, Date{std::chrono::year{annee} / 1 / 1},
                                Date{std::chrono::year{annee} / 12 / 31}};
  params.insert(params.end(), ids.begin(), ids.end());
  // Approved activities count at their full budget; no commitment counter is read.
  std::map<std::int64_t, double> engage;
  for (auto& l :
       s.lignes("SELECT COALESCE(l.budget_line_id, a.budget_line_id), SUM(l.montant_monnaie_locale) "
                "FROM activite_budget_lignes l JOIN activites a ON a.id = l.activite_id "
                "WHERE a.id <> ? AND a.statut IN ('soumis', 'approuve') AND a.date_debut >= ? "
                "AND a.date_debut <= ? AND COALESCE(l.budget_line_id, a.budget_line_id) IN (" +
                    marques + ") GROUP BY COALESCE(l.budget_line_id, a.budget_line_id)",
                params))
    engage[l[0].en_entier()] = l[1].est_nul() ? 0.0 : l[1].en_reel();
  std::map<std::int64_t, std::pair<std::string, std::optional<double>>> drls;
  for (auto& l : s.lignes(
           "SELECT id, nom, plafond_annuel FROM timesheet_budget_lines WHERE id IN (" + marques + ")", ids))
    drls[l[0].en_entier()] = {l[1].en_texte(), l[2].est_nul() ? std::nullopt : std::optional(l[2].en_reel())};
  std::vector<std::string> messages;
  for (auto id : ordre) {
    auto it = drls.find(id);
    // A DRL with no row or no ceiling has no limit to pass, so it gives no message.
    if (it == drls.end() || !it->second.second) continue;
    double plafond = *it->second.second;
    // A DRL that no other activity charges is absent from the query's result, and the map then
    // yields 0. With a ceiling of 1,000 and 700 already held, 300 more passes and 301 gives a
    // message.
    if (verifier_disponibilite_budget(plafond, engage[id], nouveau[id])) continue;
    messages.push_back(remplir(t("Plafond annuel dépassé pour la ligne budgétaire « {ligne} » ({annee}) : "
                                 "{engage} déjà engagés + {nouveau} demandés > plafond {plafond}."),
                               {{"ligne", it->second.first},
                                {"annee", std::to_string(annee)},
                                {"engage", entier_groupe(engage[id], ",")},
                                {"nouveau", entier_groupe(nouveau[id], ",")},
                                {"plafond", entier_groupe(plafond, ",")}}));
  }
  return messages;
}

// Stops at the first refusal, so the user sees one message at a time. The line may be only partly
// filled when a refusal is set: test the refusal before using it. Nothing is saved here.
LigneBudgetLue lire_ligne_budget(db::Session& s, const Activite& a, const Formulaire& f) {
  LigneBudgetLue r;
  auto& l = r.ligne;
  auto nature = identifiant(f.get("nature_depense_id"));
  std::string description = f.rogne("description");
  if (!nature || description.empty()) {
    r.refus = "Nature de dépense et description sont obligatoires.";
    return r;
  }
  if (!s.find<NatureDepense>(*nature)) {
    r.refus = "Sélectionnez une nature de dépense valide.";
    return r;
  }
  if (auto trop = refus_longueur<ActiviteBudgetLigne>("description", description, "Description")) {
    r.refus = trop->message;
    return r;
  }
  // A blank field takes its default, while text that is not a finite number gives no value and is
  // refused below. The two must stay distinct: a blank quantity means 1, "abc" is an error.
  auto nombre = [&](const char* champ, double defaut) -> std::optional<double> {
    std::string texte = f.rogne(champ);
    if (texte.empty()) return defaut;
    auto v = lire_reel(texte);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  };
  auto quantite = nombre("quantite", 1), nb_jours = nombre("nb_jours", 1), cout = nombre("cout_unitaire", 0);
  if (!quantite || !nb_jours || !cout) {
    r.refus = "Quantité, nombre de jours et coût unitaire doivent être numériques.";
    return r;
  }
  // A unit cost of 0 is accepted, and is also what a blank cost becomes.
  if (*quantite <= 0 || *nb_jours <= 0 || *cout < 0) {
    r.refus = "Quantité et nombre de jours doivent être positifs, le coût unitaire ne peut pas être négatif.";
    return r;
  }
  // Finite factors can still overflow when multiplied, so the product is tested again. For example
  // 3 units over 2 days at 5,000 give 30,000.
  l.montant = calcul_montant_ligne(*quantite, *nb_jours, *cout);
  if (!std::isfinite(l.montant) || l.montant > MONTANT_MAX_SAISIE) {
    r.refus = "Montant de la ligne trop grand.";
    return r;
  }
  l.activite_id = a.id;
  l.nature_depense_id = *nature;
  l.description = description;
  l.quantite = *quantite;
  l.nb_jours = *nb_jours;
  l.cout_unitaire = *cout;
  // An optional reference that is not a positive number reads as left blank, without refusal; the
  // checks below only catch numbers that name no row.
  l.devise_id = identifiant(f.get("devise_id"));
  l.funder_id = identifiant(f.get("funder_id"));
  l.project_id = identifiant(f.get("project_id"));
  l.budget_line_id = identifiant(f.get("budget_line_id"));
  if (!existe<TimesheetProject>(s, l.funder_id))
    r.refus = "Sélectionnez un bailleur valide.";
  else if (!existe<TimesheetProjectCode>(s, l.project_id))
    r.refus = "Sélectionnez un projet valide.";
  else if (!existe<TimesheetBudgetLine>(s, l.budget_line_id))
    r.refus = "Sélectionnez une ligne budgétaire (DRL) valide.";
  else if (!existe<Currency>(s, l.devise_id))
    r.refus = "Sélectionnez une devise valide.";
  // Leave before the rate lookup, which needs a currency known to exist.
  if (r.refus) return r;
  std::string sens = "multiplication";
  // With no currency the rate stays empty, and the conversion then returns the amount unchanged.
  l.taux_change.reset();
  if (l.devise_id) {
    // The rate of the activity's start month, else the latest earlier one; never typed in.
    auto taux = resoudre_taux_mensuel(s, *l.devise_id, static_cast<int>(a.date_debut.year()),
                                      static_cast<int>(static_cast<unsigned>(a.date_debut.month())));
    if (!taux) {
      r.refus =
          "Aucun taux de change disponible pour cette devise à la date de l'activité — saisissez d'abord un "
          "taux "
          "mensuel dans Listes de référence.";
      return r;
    }
    // The rate is kept on the line beside the converted amount, so the line shows which rate it
    // was computed with.
    l.taux_change = *taux;
    sens = resoudre_sens_taux(s, *l.devise_id);
  }
  l.montant_monnaie_locale = calcul_montant_monnaie_locale(l.montant, l.taux_change, sens);
  return r;
}

// The callbacks capture nothing and reload the activity at each call, so they see its present
// state in the session they are given.
CircuitDocument circuit_activite() {
  CircuitDocument c;
  c.type_cle = TYPE_ACTIVITE;
  c.table = "activites";
  c.scope_numero = TYPE_ACTIVITE;
  c.colonne_proprietaire = "responsable_id";
  c.statuts_modifiables = {"brouillon", "rejete", "soumis"};
  // An account not tied to an employee is never a participant. This test answers for one document
  // and the SQL below gives the ids for an employee; change both together or they will disagree on
  // who takes part.
  c.autres_lecteurs = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    return compte.employee_id &&
           s.query<ActiviteParticipant>()
                   .where("activite_id = ? AND employee_id = ?", {d.id, *compte.employee_id})
                   .count() > 0;
  };
  c.sql_documents_des_lecteurs = "SELECT activite_id FROM activite_participants WHERE employee_id = ?";
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<ActiviteBudgetLigne>().where("activite_id = ?", {d.id}).count();
  };
  c.controles_bloquants = [](db::Session& s, const EnteteDocument& d) {
    auto a = s.find<Activite>(d.id);
    return a ? verifier_periode_projet_activite(s, *a) : std::vector<std::string>{};
  };
  // Ceiling overruns are kept apart from the project validity messages above, which are in the
  // blocking group. Moving a check from one group to the other changes how strict it is.
  c.controles_forcables = [](db::Session& s, const EnteteDocument& d) {
    auto a = s.find<Activite>(d.id);
    return a ? verifier_plafonds_budget(s, *a) : std::vector<std::string>{};
  };
  c.code_audit_force = "depassement_plafond_budget_force";
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& d) {
    auto a = *s.find<Activite>(d.id);
    MontantDimensions m;
    // The total is filled whatever the status; the approved figure would still be 0 for an
    // activity awaiting its decision.
    m.montant = a.budget(s).total;
    m.project_id = a.project_id;
    m.funder_id = a.funder_id;
    // The department is that of the employee responsible for the activity, and stays unset when
    // that employee is not found.
    if (auto e = s.find<Employee>(a.responsable_id)) m.departement = e->departement;
    m.activite_type_id = a.type_id;
    return m;
  };
  // This phase receives the split by project, so an activity whose lines charge several projects
  // is presented with each project's part.
  c.phase_budget_holder =
      PhaseBudgetHolder{[](db::Session& s, const EnteteDocument& d) {
                          auto a = s.find<Activite>(d.id);
                          return a ? repartition_activite(s, *a) : std::vector<PartProjet>{};
                        },
                        "Indiquez le motif du rejet : le commentaire est obligatoire (le responsable doit "
                        "savoir quoi corriger).",
                        "Activité {numero} rejetée (projet {code}) et renvoyée pour correction."};
  // Words in braces, such as {numero}, are markers to be filled in: keep them unchanged when
  // rewording a phrase.
  auto& p = c.phrases;
  p.creee = "Activité enregistrée en brouillon.";
  p.verrouillee = "Cette activité est verrouillée (soumise ou traitée) : modification impossible.";
  p.verrouillee_lignes = "Cette activité est verrouillée : impossible de modifier le budget.";
  p.mise_a_jour = "Activité mise à jour.";
  p.ligne_ajoutee = "Ligne de budget ajoutée.";
  p.ligne_supprimee = "Ligne de budget supprimée.";
  p.deja_soumise = "Cette activité est déjà soumise ou traitée.";
  p.sans_ligne = "Ajoutez au moins une ligne de budget avant de soumettre l'activité.";
  p.soumise = "Activité soumise pour approbation.";
  p.pas_en_attente = "Cette activité n'est pas en attente d'approbation.";
  p.approuvee = "Activité {numero} approuvée.";
  p.motif_rejet =
      "Indiquez le motif du rejet : le commentaire est obligatoire (le responsable doit savoir quoi "
      "corriger).";
  p.rejetee = "Activité {numero} rejetée et renvoyée pour correction.";
  p.deja_annulee = "Cette activité est déjà annulée.";
  p.annulee = "Activité annulée.";
  // The spaces at the ends of these pieces matter, as does the one before the bracket: they are
  // fragments of longer text. The callback gives the title in brackets, or nothing if the activity
  // is gone.
  c.courriel = {"Activité à approuver — ", "L'activité ", "Activités",
                [](db::Session& s, const EnteteDocument& d) {
                  auto a = s.find<Activite>(d.id);
                  return a ? " (" + a->titre + ")" : std::string();
                }};
  return c;
}

}  // namespace solvenar
