/*
 * Adds the payroll part to the employee page: recurring payslip lines typed in the form, the
 * employee's pay lines and loans, and the last gross paid in a closed period.
 * installer_fiche_employe_paie registers one extension whose callbacks fill the view, check the
 * entry and store it. The form's parallel lists are turned into rows by lignes_saisies, which
 * display, check and storage all call, so a row means the same thing in each of them. The gross
 * lookup is separate: one query serves both a single employee and the map supplied for all of
 * them.
 */
#include "payroll/fiche_employe_paie.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "hr/employes_formulaire.h"
#include "hr/employes_regles.h"
#include "hr/fiche_employe_extensions.h"
#include "hr/personnel_records.h"
#include "hr/vue_fiche_employe.h"
#include "payroll/lignes_recurrentes.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

namespace solvenar {

using json = nlohmann::json;

namespace {

// One recurring payslip line as entered (parallel lists of the page).
struct LigneSaisie {
  // The fields stay as raw text so that a refused form can be shown again exactly as typed;
  // numbers are parsed only when checked or stored.
  std::string rubrique_id, libelle, montant, sens, inclus_brut;
};

// Rebuilds the rows by position: index i of each list belongs to row i. The pay item list sets the
// number of rows, so extra values in the other lists are ignored.
std::vector<LigneSaisie> lignes_saisies(const FormulaireEmploye& f) {
  auto& ids = f.liste("ligne_rubrique_id");
  auto& libelles = f.liste("ligne_libelle");
  auto& montants = f.liste("ligne_montant");
  auto& sens = f.liste("ligne_sens");
  auto& inclus = f.liste("ligne_inclus_brut_contractuel");
  // A list shorter than the pay item list reads as empty text past its end instead of being
  // indexed out of range.
  auto a = [](const std::vector<std::string>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::string();
  };
  std::vector<LigneSaisie> r;
  // An empty direction becomes "gain" and an empty inclusion becomes "non", so later code only has
  // to test for "retenue" and "oui".
  for (std::size_t i = 0; i < ids.size(); ++i)
    r.push_back({ids[i], a(libelles, i), a(montants, i), a(sens, i).empty() ? "gain" : a(sens, i),
                 a(inclus, i).empty() ? "non" : a(inclus, i)});
  return r;
}

double lire_chiffre(const db::Cellule& c) {
  FloatChiffre f;
  db::Conv<FloatChiffre>::depuis(f, c, db::chiffre());
  return f;
}

// The optional conversion lets a NULL date come back as no date, which the caller then passes to
// date_ou_vide.
std::optional<Date> lire_date(const db::Cellule& c) {
  std::optional<Date> d;
  db::Conv<std::optional<Date>>::depuis(d, c, db::date());
  return d;
}

// The form: the pay items offered, and the lines typed before a refusal as they
// were (otherwise one empty line).
void vue_formulaire(db::Session& s, const FormulaireEmploye* saisie, json& vue) {
  json rubriques = json::array();
  for (auto& r : s.query<RubriquePaieConfig>().order_by("ordre, id").all())
    rubriques.push_back({{"id", r.id}, {"libelle", r.libelle}});
  vue["rubriques"] = rubriques;
  // With no typed form to restore, this array stays empty but the key is still set.
  json saisies = json::array();
  if (saisie)
    for (auto& l : lignes_saisies(*saisie)) {
      // Each row gets its own copy of the options because the selected one differs. Ids are
      // compared as text: "7" selects item 7, while "07" selects nothing.
      json opts = json::array();
      for (auto& r : rubriques)
        opts.push_back({{"id", r["id"]},
                        {"libelle", r["libelle"]},
                        {"choisi", std::to_string(r["id"].get<std::int64_t>()) == l.rubrique_id}});
      // A blank amount is not flagged as refused; only text that remains after trimming and does
      // not parse as a number is.
      saisies.push_back({{"rubriques", opts},
                         {"libelle", l.libelle},
                         {"montant", l.montant},
                         {"montant_refuse", !rogner(l.montant).empty() && !lire_nombre(l.montant)},
                         {"retenue", l.sens == "retenue"},
                         {"inclus_brut", l.inclus_brut == "oui"}});
    }
  vue["lignes_saisies"] = saisies;
  vue["longueurs"]["ligne"] = longueurs_colonnes(LigneBulletinRecurrente::table());
}

// The dossier: recurring lines, locked once they produced a payslip line in a
// closed period; the pay lines, newest first; the loans.
void vue_dossier(db::Session& s, const Employee& e, json& vue) {
  auto lignes =
      s.query<LigneBulletinRecurrente>().where("employee_id = ?", {e.id}).order_by("cree_le, id").all();
  // The lock is derived from the payslip lines at each display, not stored on the recurring line.
  // One generated line in a period with status "cloture" is enough, and the query is skipped when
  // the employee has no recurring line.
  std::set<std::int64_t> verrouillees;
  if (!lignes.empty())
    for (auto& l :
         s.lignes("SELECT DISTINCT lbl.ligne_recurrente_id FROM lignes_bulletin_libres lbl "
                  "JOIN payroll_lines pl ON pl.id = lbl.payroll_line_id "
                  "JOIN payroll_periods pp ON pp.id = pl.period_id "
                  "WHERE pl.employee_id = ? AND pp.statut = ? AND lbl.ligne_recurrente_id IS NOT NULL",
                  {e.id, "cloture"}))
      verrouillees.insert(l[0].en_entier());
  // The labels are loaded once for the whole loop; a line whose pay item is no longer found shows
  // an empty label.
  std::map<std::int64_t, std::string> rubriques;
  for (auto& r : s.query<RubriquePaieConfig>().all()) rubriques[r.id] = r.libelle;
  json lb = json::array();
  for (auto& l : lignes)
    lb.push_back({{"id", l.id},
                  {"rubrique", rubriques.count(l.rubrique_id) ? rubriques[l.rubrique_id] : ""},
                  {"libelle", l.libelle},
                  {"montant", montant_espaces(l.montant)},
                  {"retenue", static_cast<double>(l.montant) < 0},
                  {"inclus_brut", l.inclus_dans_brut_contractuel},
                  {"actif", l.actif},
                  {"verrouillee", verrouillees.count(l.id) > 0}});
  vue["lignes_bulletin"] = lb;
  vue["a_lignes_bulletin"] = !lb.empty();
  json lv = json::array();
  for (auto v : verrouillees) lv.push_back(v);
  vue["lignes_verrouillees"] = lv;

  // Cells are read by position below, so the order of the selected columns and the indexes 0 to 6
  // must change together. Special periods are listed too and carry a flag.
  json paie = json::array();
  for (auto& l :
       s.lignes("SELECT pp.date_debut, pp.date_fin, pp.statut, pp.type_periode, pl.brut_periode, "
                "pl.net_a_payer, pp.id FROM payroll_lines pl JOIN payroll_periods pp ON pp.id = pl.period_id "
                "WHERE pl.employee_id = ? ORDER BY pp.date_debut DESC, pl.id DESC",
                {e.id}))
    paie.push_back({{"debut", date_ou_vide(lire_date(l[0]))},
                    {"fin", date_ou_vide(lire_date(l[1]))},
                    {"statut", statut_libelle(l[2].en_texte())},
                    {"speciale", l[3].en_texte() == "speciale"},
                    {"brut", montant_espaces(lire_chiffre(l[4]))},
                    {"net", montant_espaces(lire_chiffre(l[5]))},
                    {"url_bulletin", url_for("bulletin_pdf", {{"period_id", l[6].en_texte()},
                                                              {"employee_id", std::to_string(e.id)}})}});
  vue["lignes_paie"] = paie;

  json prets = json::array();
  for (auto& p : s.query<Loan>().where("employee_id = ?", {e.id}).order_by("date_octroi DESC, id DESC").all())
    prets.push_back({{"type_pret", p.type_pret},
                     {"montant", montant_espaces(p.montant)},
                     {"mensualite", montant_espaces(p.mensualite)},
                     {"date_octroi", date_fr(p.date_octroi)},
                     {"duree_mois", p.duree_mois},
                     {"statut", p.statut}});
  vue["loans"] = prets;

  const std::string id = std::to_string(e.id);
  vue["url_simulation_net"] = url_for("employee_simulation_net", {{"emp_id", id}});
  vue["url_carriere"] = url_for("employee_carriere", {{"emp_id", id}});
}

// A recurring line whose amount does not read, or whose pay item is none of the
// list, would be lost without a word.
std::optional<RefusChamp> verifier_lignes(db::Session& s, const FormulaireEmploye& f) {
  // Rows are checked in order and the first refusal ends the check. The amount is tested before
  // the pay item, even on a row where no item was chosen.
  for (auto& l : lignes_saisies(f)) {
    std::optional<double> v;
    if (auto r = refus_montant<LigneBulletinRecurrente>(
            "montant", l.montant, t("Montant d'une ligne de bulletin récurrente"), v, true))
      return RefusChamp{"ligne_montant", r->message};
    const std::string id = rogner(l.rubrique_id);
    // A row without a pay item is not refused here, and ajouter_lignes_recurrentes skips it.
    if (id.empty()) continue;
    auto rubrique_id = lire_entier_positif(id);
    if (!rubrique_id || !s.find<RubriquePaieConfig>(*rubrique_id))
      return RefusChamp{"ligne_rubrique_id",
                        t("Rubrique d'une ligne de bulletin récurrente : choisissez une rubrique de la liste.")};
  }
  return std::nullopt;
}

// Each complete entry becomes an active recurring line, applied to the open
// period at once; a pay item already active is reported, not added twice.
fiche_employe::Annonces ajouter_lignes_recurrentes(Request& rq, db::Session& s, const FormulaireEmploye& f,
                                                   const Employee& e) {
  int ajoutees = 0;
  std::vector<std::string> doublons;
  for (auto& saisie : lignes_saisies(f)) {
    std::string id = rogner(saisie.rubrique_id), libelle = rogner(saisie.libelle);
    // A row needs a pay item, a label and an amount to be stored; this is also how the blank row
    // of the form is passed over.
    if (id.empty() || libelle.empty() || rogner(saisie.montant).empty()) continue;
    auto rubrique_id = lire_entier_positif(id);
    auto montant = lire_nombre(saisie.montant);
    if (!rubrique_id || !montant) continue;
    auto rubrique = s.find<RubriquePaieConfig>(*rubrique_id);
    if (!rubrique) continue;
    // The test runs again for each row, after the earlier rows of the same form have been
    // inserted.
    if (ligne_recurrente_deja_existante(s, e.id, rubrique->id)) {
      doublons.push_back(rubrique->libelle);
      continue;
    }
    LigneBulletinRecurrente l;
    l.employee_id = e.id;
    l.rubrique_id = rubrique->id;
    // Cuts the label to the column's length; the dereference relies on that column declaring one.
    l.libelle = tronquer_caracteres(libelle, *longueur_colonne<LigneBulletinRecurrente>("libelle"));
    // The direction alone decides the sign, whatever sign was typed: 1500 or -1500 with "retenue"
    // is stored as -1500, and -1500 with "gain" as 1500. vue_dossier later recognises a deduction
    // by its negative amount.
    l.montant = std::fabs(*montant) * (saisie.sens == "retenue" ? -1.0 : 1.0);
    l.inclus_dans_brut_contractuel = saisie.inclus_brut == "oui";
    l.actif = true;
    s.insert(l);
    // Runs after the insert, so the recurring line exists before it is carried into the open
    // period.
    synchroniser_ligne_recurrente_periode_ouverte(s, l);
    log_action(s, "creation_ligne_recurrente", "employee", e.matricule, l.libelle);
    ++ajoutees;
  }
  // Both messages can be present at once, when some rows were added and others were duplicates.
  fiche_employe::Annonces a;
  if (!doublons.empty())
    a.avant.emplace_back("danger", remplir(rq.t("Non ajoutée(s), déjà active(s) pour {nom} : {rubriques}."),
                                           {{"nom", e.prenom_nom}, {"rubriques", joindre(doublons, ", ")}}));
  if (ajoutees)
    a.apres.emplace_back(
        "success",
        remplir(rq.t("{n} ligne(s) de bulletin ajoutée(s) pour {nom} — appliquée(s) à la période en "
                     "cours (si non clôturée) et à chaque nouvelle période."),
                {{"n", std::to_string(ajoutees)}, {"nom", e.prenom_nom}}));
  return a;
}

// employee -> gross of its line in the latest closed period (by end date, then id).
std::unordered_map<std::int64_t, double> derniers_bruts_payes(db::Session& s, const std::string& filtre,
                                                              const std::vector<db::Param>& params) {
  // The filter is pasted into the SQL right after "l.employee_id", so it must be a fixed fragment
  // such as "= ?" or "IS NOT NULL", with values passed through params.
  std::unordered_map<std::int64_t, double> r;
  // Holds, per employee, the end date and period id of the gross currently kept in r.
  std::unordered_map<std::int64_t, std::pair<std::string, std::int64_t>> cle;
  auto lignes = s.lignes(
      "SELECT l.employee_id, p.date_fin, p.id, l.brut_periode FROM payroll_lines l "
      "JOIN payroll_periods p ON p.id = l.period_id WHERE p.statut = 'cloture' AND l.employee_id " +
          filtre +
          " AND p.date_fin = (SELECT MAX(q2.date_fin) FROM payroll_lines m2 JOIN payroll_periods q2 ON q2.id "
          "= m2.period_id "
          " WHERE q2.statut = 'cloture' AND m2.employee_id = l.employee_id)",
      params);
  for (auto& l : lignes) {
    std::int64_t emp = l[0].en_entier(), periode = l[2].en_entier();
    // The query already keeps only the latest closed end date of each employee, so the period id
    // settles ties: with periods 7 and 9 ending the same day, the gross of 9 wins in whatever
    // order the rows arrive. Only the first ten characters of the date take part.
    auto k = std::pair{l[1].en_texte().substr(0, 10), periode};
    auto it = cle.find(emp);
    // An equal key is skipped as well, so for two lines in the same period the first one read
    // stays.
    if (it != cle.end() && it->second >= k) continue;
    cle[emp] = k;
    FloatChiffre brut;
    db::Conv<FloatChiffre>::depuis(brut, l[3], db::chiffre());
    // A NULL gross counts as 0.0, yet the employee still has an entry in the map.
    r[emp] = brut.nul() ? 0.0 : static_cast<double>(brut);
  }
  return r;
}

}  // namespace

// Returns 0.0 when the employee has no line in a closed period, which the caller cannot tell apart
// from a gross of zero.
double _dernier_salaire_brut_paye(db::Session& s, std::int64_t employee_id) {
  auto r = derniers_bruts_payes(s, "= ?", {employee_id});
  auto it = r.find(employee_id);
  return it == r.end() ? 0.0 : it->second;
}

// Registers a function rather than a result, so the query runs when the figures are asked for.
// Employees without a closed pay line are absent from the map.
void declarer_derniers_bruts_payes() {
  fiche_employe::fournir_derniers_bruts(
      [](db::Session& s) { return derniers_bruts_payes(s, "IS NOT NULL", {}); });
}

// Registers the form lists and the three callbacks together. The names in listes are the ones
// lignes_saisies reads, so a renamed field must change in both places.
void installer_fiche_employe_paie() {
  fiche_employe::ajouter(
      {.listes = {"ligne_rubrique_id", "ligne_libelle", "ligne_montant", "ligne_sens",
                  "ligne_inclus_brut_contractuel"},
       .vue =
           [](Request&, db::Session& s, const Employee* enregistre, const FormulaireEmploye* saisie,
              json& vue) {
             vue_formulaire(s, saisie, vue);
             // The lists are set to empty arrays first so that the page finds them for an employee
             // not yet saved; vue_dossier then replaces them for a saved one.
             for (const char* liste : {"lignes_bulletin", "lignes_verrouillees", "lignes_paie", "loans"})
               vue[liste] = json::array();
             if (enregistre) vue_dossier(s, *enregistre, vue);
           },
       .verifier = verifier_lignes,
       .enregistrer = ajouter_lignes_recurrentes});
}

}  // namespace solvenar
