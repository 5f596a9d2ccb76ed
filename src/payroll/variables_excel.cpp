#include "payroll/variables_excel.h"

#include <map>
#include <set>

#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "hr/personnel_records.h"
#include "payroll/entrees_paie.h"
#include "payroll/periodes_paie.h"
#include "payroll/recalcul_ligne.h"

namespace solvenar {

namespace {

struct Colonne {
  const char* entete;
  double largeur;
};
const Colonne COLONNES[] = {{"Matricule", 12},           {"Nom et prénoms", 30},     {"Jours d'absence", 14},
                            {"Jours de congé pris", 16}, {"Heures supplémentaires", 18}, {"Prime exceptionnelle", 18},
                            {"Ajustement brut", 16},     {"Avantage en nature", 16}, {"Avance ponctuelle", 16}};

std::vector<double> valeurs(const PayrollLine& l) {
  return {l.jours_absence,
          l.jours_conges_pris,
          l.heures_supplementaires,
          static_cast<double>(l.prime_exceptionnelle),
          static_cast<double>(l.ajustement_brut),
          static_cast<double>(l.avantage_nature),
          static_cast<double>(l.avance_ponctuelle)};
}

void affecter(PayrollLine& l, const std::vector<double>& v) {
  l.jours_absence = v[0];
  l.jours_conges_pris = v[1];
  l.heures_supplementaires = v[2];
  l.prime_exceptionnelle = v[3];
  l.ajustement_brut = v[4];
  l.avantage_nature = v[5];
  l.avance_ponctuelle = v[6];
}

// A number, an empty cell as 0; none for anything else (a word, a date, an error).
std::optional<double> nombre_de(const xlsx::CelluleLue& c) {
  using T = xlsx::CelluleLue::Type;
  if (c.type == T::vide) return 0.0;
  if (c.type == T::nombre) return c.nombre;
  if (c.type == T::texte) {
    const std::string t = rogner(c.texte.get());
    if (t.empty()) return 0.0;
    return lire_reel(nombre_a_la_francaise(t));
  }
  return std::nullopt;
}

}  // namespace

std::string _construire_modele_variables_xlsx(db::Session& s, const PayrollPeriod& period) {
  struct Ligne {
    std::string matricule, nom;
    PayrollLine l;
  };
  const auto employes = employes_des_lignes(s, period.id);
  std::vector<Ligne> lignes;
  for (auto& l : s.query<PayrollLine>().where("period_id = ?", {period.id}).order_by("id").all()) {
    auto it = employes.find(l.employee_id);
    if (it != employes.end()) lignes.push_back({it->second.matricule, it->second.prenom_nom, l});
  }
  lignes = _trier_par_matricule(std::move(lignes), [](const Ligne& l) -> const std::string& { return l.matricule; });

  xlsx::Classeur c;
  const auto entete = c.style(xlsx::style_entete_rh());
  const auto cellule = c.style(xlsx::style_cellule_rh());
  auto d = xlsx::style_cellule_rh();
  d.fond = 0xF0F0F0;
  const auto reference = c.style(d);
  auto& f = c.feuille("Éléments variables");
  for (int k = 0; k < 9; ++k) {
    f.texte(0, k, COLONNES[k].entete, entete);
    f.largeur(k, COLONNES[k].largeur);
  }
  f.figer(1, 2);
  int r = 1;
  for (auto& l : lignes) {
    f.texte(r, 0, l.matricule, reference);
    f.texte(r, 1, l.nom, reference);
    auto v = valeurs(l.l);
    for (int k = 0; k < 7; ++k) f.nombre(r, 2 + k, v[static_cast<std::size_t>(k)], cellule);
    ++r;
  }
  return c.octets();
}

ResultatImportVariables importer_variables_excel(db::Session& s, const PayrollPeriod& period, const std::string& octets) {
  const auto feuille = xlsx::lire_feuille_active(octets);
  ResultatImportVariables r;
  // The period's lines by their employee's matricule.
  const auto employes = employes_des_lignes(s, period.id);
  auto lignes = s.query<PayrollLine>().where("period_id = ?", {period.id}).order_by("id").all();
  std::map<std::string, PayrollLine*> par_matricule;
  for (auto& l : lignes)
    if (auto it = employes.find(l.employee_id); it != employes.end())
      par_matricule.emplace(it->second.matricule, &l);

  // A sheet narrower than the template's nine columns has no usable row.
  std::size_t largeur = 0;
  for (auto& ligne : feuille.lignes) largeur = std::max(largeur, ligne.size());
  struct Saisie {
    PayrollLine* ligne;
    std::vector<double> v;
  };
  std::vector<Saisie> saisies;
  static const xlsx::CelluleLue vide;
  for (std::size_t i = 1; i < feuille.lignes.size() && largeur >= 9; ++i) {
    const auto& ligne = feuille.lignes[i];
    auto cel = [&](std::size_t k) -> const xlsx::CelluleLue& { return k < ligne.size() ? ligne[k] : vide; };
    const std::string matricule = rogner(cel(0).comme_texte());
    if (cel(0).est_vide() || matricule.empty()) continue;
    auto it = par_matricule.find(matricule);
    if (it == par_matricule.end()) {
      r.ignores.push_back(matricule + " (matricule introuvable dans cette période)");
      continue;
    }
    std::vector<double> v;
    for (std::size_t k = 2; k < 9; ++k)
      if (auto x = nombre_de(cel(k))) v.push_back(*x);
    if (v.size() != 7) {
      r.ignores.push_back(matricule + " (valeur non numérique)");
      continue;
    }
    saisies.push_back({it->second, std::move(v)});
    r.mis_a_jour.push_back(matricule);
  }

  if (!saisies.empty()) {
    // One pass: the inputs of every line taken read together, each line computed
    // once with its last row's values, then written together.
    std::set<std::int64_t> ids;
    std::vector<std::int64_t> ids_lignes, emp_ids;
    for (auto& x : saisies) {
      if (ids.insert(x.ligne->employee_id).second) {
        ids_lignes.push_back(x.ligne->id);
        emp_ids.push_back(x.ligne->employee_id);
      }
    }
    auto ctx = ContexteCalculPaie::charger(s, period, ids);
    ctx.charger_lignes_libres(s, ids_lignes);
    if (period.type_periode != "speciale") ctx.charger_soldes_cp(s, emp_ids);
    std::map<std::int64_t, PayrollLine*> finales;
    std::map<std::int64_t, PayrollLine> telles_que_lues;  // to write only what moved
    for (auto& x : saisies) {
      if (finales.emplace(x.ligne->id, x.ligne).second) telles_que_lues.emplace(x.ligne->id, *x.ligne);
      affecter(*x.ligne, x.v);
    }
    std::vector<PayrollLine> lues, calculees;
    for (auto& [id, l] : finales) {
      lues.push_back(std::move(telles_que_lues.at(id)));
      const Employee& e = employes.at(l->employee_id);
      deriver_jours_travailles(
          *l, jours_calendaires_effectifs_employe(e, period, _debut_periode_emploi_courante(ctx.periodes_de(e.id))));
      calculer_ligne(s, ctx, *l, e);
      calculees.push_back(*l);
    }
    ecrire_lignes_recalculees(s, lues, calculees);
  }
  log_action(s, "import_variables_excel", "period", std::to_string(period.id),
             std::to_string(r.mis_a_jour.size()) + " ligne(s) mises a jour, " + std::to_string(r.ignores.size()) +
                 " ignoree(s)");
  return r;
}

}  // namespace solvenar
