/*
 * Builds one row per employee paid in the year by folding the stored pay lines, then sets the tax
 * withheld against a recomputed annual tax. The encrypted amounts of all lines go into one flat
 * list, are decrypted in a single call and are put back by position; only then are the lines
 * sorted and grouped. A group becomes a row with the help of the employee record, the company
 * settings, the tax brackets and the adjustment in force at its last period end.
 */
#include "payroll_outputs/declaration_art29.h"

#include <map>
#include <sstream>

#include "core/chiffrement.h"
#include "core/noyau_records.h"
#include "payroll/entrees_paie.h"
#include "payroll/impot_its_engine.h"
#include "payroll/periodes_paie.h"

namespace solvenar {

std::string _sit_fam_code(const std::string& situation_matrimoniale) {
  return situation_matrimoniale == "Marié" ? "M" : "C";
}

std::pair<std::string, std::string> nom_et_prenoms(const std::string& prenom_nom) {
  // Extraction skips leading and repeated blanks, so "A  B C" gives ("A", "B C"); an empty text
  // gives two empty strings.
  std::istringstream in(prenom_nom);
  std::string mot, nom, prenoms;
  in >> nom;
  while (in >> mot) prenoms += (prenoms.empty() ? "" : " ") + mot;
  return {nom, prenoms};
}

namespace {
struct LigneAnnee {
  std::int64_t employee_id = 0;
  std::string matricule;
  Date date_fin;
  bool speciale = false;
  double montants[6] = {};  // brut, inps salarial, avantage, base imposable, its net, exonéré
};
}  // namespace

std::vector<LigneArt29> lignes_declaration_art29(db::Session& s, int annee) {
  const std::string debut = std::to_string(annee) + "-01-01", fin = std::to_string(annee) + "-12-31";
  std::vector<LigneAnnee> lignes;
  std::vector<std::optional<std::string>> jetons;
  for (auto& r : s.lignes("SELECT l.employee_id, e.matricule, p.date_fin, p.type_periode, l.brut_periode, "
                          "l.inps_salarial, l.avantage_nature, l.salaire_brut_imposable, l.its_net, "
                          "l.montant_exonere_its FROM payroll_lines l JOIN payroll_periods p ON p.id = l.period_id "
                          "JOIN employees e ON e.id = l.employee_id WHERE p.date_fin >= ? AND p.date_fin <= ? "
                          "ORDER BY l.id",
                          {*lire_date_iso(debut), *lire_date_iso(fin)})) {
    LigneAnnee l;
    l.employee_id = r[0].en_entier();
    l.matricule = r[1].en_texte();
    // Only the first ten characters are parsed, so a time after the date is ignored.
    l.date_fin = *lire_date_iso(r[2].en_texte().substr(0, 10));
    l.speciale = r[3].en_texte() == "speciale";
    // A null amount still takes its place in the list; dropping it would shift all later amounts.
    for (int k = 0; k < 6; ++k)
      jetons.push_back(r[4 + k].est_nul() ? std::nullopt : std::optional<std::string>(r[4 + k].en_texte()));
    lignes.push_back(std::move(l));
  }
  const auto montants = chiffrement::decrypt_floats(jetons);
  // Line i owns positions i * 6 to i * 6 + 5: for i = 2, k = 3 the base is at 15.
  for (std::size_t i = 0; i < lignes.size(); ++i)
    for (int k = 0; k < 6; ++k) lignes[i].montants[k] = montants[i * 6 + k];
  // Sorting has to wait until the amounts are placed, because their positions follow the query
  // order.
  lignes = _trier_par_matricule(std::move(lignes), [](const LigneAnnee& l) -> const std::string& { return l.matricule; });

  // Employees in the order of their first line.
  std::vector<std::int64_t> ordre;
  // Holds pointers into `lignes`, which must not grow or be reordered from here on.
  std::map<std::int64_t, std::vector<const LigneAnnee*>> par_employe;
  for (auto& l : lignes) {
    auto& v = par_employe[l.employee_id];
    if (v.empty()) ordre.push_back(l.employee_id);
    v.push_back(&l);
  }
  std::vector<LigneArt29> r;
  if (ordre.empty()) return r;
  std::map<std::string, double, std::less<>> config;
  for (auto& c : s.query<CompanyConfig>().all()) config[c.cle] = c.valeur;
  // Presence is tested rather than value, so a stored rate of 0 stays 0 and 0.1 applies only when
  // the key is absent.
  const double par_handicape =
      config.count("its_reduction_par_enfant_handicape") ? config["its_reduction_par_enfant_handicape"] : 0.1;
  const BaremeITS bareme = get_bracket_table(s);
  std::map<Date, double> ajustements;
  std::map<std::int64_t, Employee> employes;
  std::vector<db::Param> params;
  const auto clause = db::parmi(s.dialecte(), "id", ordre, params);
  for (auto& e : s.query<Employee>().where(clause, params).all()) employes.emplace(e.id, std::move(e));
  for (auto id : ordre) {
    auto it = employes.find(id);
    if (it == employes.end()) continue;
    const Employee* e = &it->second;
    const auto& ls = par_employe[id];
    LigneArt29 x;
    x.matricule = e->matricule;
    std::tie(x.nom, x.prenoms) = nom_et_prenoms(e->prenom_nom);
    x.sit_fam = _sit_fam_code(e->situation_matrimoniale);
    x.nb_enfants = e->nombre_enfants_a_charge;
    x.nb_enfants_handicapes = e->enfant_handicape_a_charge;
    Date derniere = ls.front()->date_fin;
    for (auto* l : ls) {
      x.salaire_brut += l->montants[0];
      x.retraite_inps += l->montants[1];
      x.avantage_nature += l->montants[2];
      x.base_imposition += l->montants[3];
      x.its_retenu += l->montants[4];
      x.non_soumis += l->montants[5];
      // A "speciale" period adds its amounts but no month: twelve ordinary lines and one special
      // give thirteen amounts over 12 months.
      if (!l->speciale) ++x.mois;
      derniere = std::max(derniere, l->date_fin);
    }
    const double reduction =
        _allocation_et_reduction_familiale(config, *e, std::nullopt).second + par_handicape * e->enfant_handicape_a_charge;
    // Looked up once per distinct date, as many employees share the same last period end.
    if (!ajustements.count(derniere)) ajustements[derniere] = resolve_ajustement_its_en_vigueur(s, derniere);
    // With only special lines `mois` is 0, so nothing is annualised and the balance becomes minus
    // the tax withheld.
    x.its_calcule = x.base_imposition == 0 || x.mois == 0
                        ? 0.0
                        : impot_its_annuel_proportionne(x.base_imposition, x.mois, reduction, bareme,
                                                        ajustements[derniere]);
    x.solde_its = x.its_calcule - x.its_retenu;
    if (e->date_fin_contrat && static_cast<int>(e->date_fin_contrat->year()) == annee)
      x.commentaire = "Départ en cours d'année";
    r.push_back(std::move(x));
  }
  return r;
}

}  // namespace solvenar
