// The salary budget's workbooks: the import template, the import of positions
// and the four-sheet export.
#include <cctype>
#include <cmath>
#include <map>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/formulaire.h"
#include "core/i18n.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "hr/personnel_records.h"
#include "payroll_outputs/budget_salarial.h"

namespace solvenar {

namespace {
// Headers of the import columns A to O, in sheet order.
constexpr std::array<const char*, 15> COLONNES_IMPORT_POSTES_BUDGET{
    "Matricule (optionnel — employé existant)",
    "Intitulé du poste",
    "Département (optionnel)",
    "Centre de coût (optionnel)",
    "Catégorie (optionnel)",
    "Échelon (optionnel)",
    "Localisation (optionnelle)",
    "Type de contrat (CDI/CDD)",
    "Date de début (JJ/MM/AAAA)",
    "Date de fin (optionnelle)",
    "Salaire de base mensuel",
    "Salaire brut contractuel (optionnel)",
    "Avantage en nature mensuel (optionnel)",
    "Indemnité de responsabilité (optionnelle)",
    "Méthode de provision (progressive/charge_totale_annee_sortie)",
};
// One width for each import heading, matched by index: the template loop reads both arrays with
// the same i, so a column added to one must be added to the other.
constexpr std::array<double, 15> LARGEURS_MODELE{22, 32, 18, 18, 16, 12, 18, 14, 16, 16, 18, 20, 20, 20, 26};

// Rounds to four decimals before a value goes into a cell: 0.123456 becomes 1234.56, then 1235,
// then 0.1235. Ties follow the current rounding mode, which by default goes to the even digit.
double quatre_decimales(double v) {
  return std::nearbyint(v * 10000.0) / 10000.0;
}

// Month first with two digits, then the year, as text: month 3 of 2027 gives "03/2027". The size
// passed to snprintf bounds the write to the 16-byte buffer.
std::string mois_annee(const LigneMensuelleBudget& m) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u/%04d", m.mois, m.annee_civile);
  return t;
}

struct Styles {
  xlsx::Style entete, cellule;
};
// Registers the two styles once per workbook. The result is only meaningful for the workbook it
// was made from, and all four sheets share it.
Styles styles_export(xlsx::Classeur& c) {
  return {c.style(xlsx::style_entete_rh()), c.style(xlsx::style_cellule_rh())};
}

// The headings take row 0, which is why each export section starts its row counter at 1.
xlsx::Feuille& feuille_export(xlsx::Classeur& c, const Styles& st, const std::string& titre,
                              const std::vector<std::string>& entetes, const std::vector<double>& largeurs) {
  return xlsx::feuille_avec_entetes(c, titre, entetes, largeurs, st.entete, 30);
}
}  // namespace

std::string _construire_modele_import_postes_budget_xlsx() {
  xlsx::Classeur c;
  auto entete = xlsx::style_entete_rh();
  const auto st_entete = c.style(entete), st_exemple = c.style(xlsx::style_exemple_rh());

  auto& f = c.feuille("Postes budgétaires");
  for (std::size_t i = 0; i < COLONNES_IMPORT_POSTES_BUDGET.size(); ++i) {
    f.texte(0, static_cast<int>(i), COLONNES_IMPORT_POSTES_BUDGET[i], st_entete);
    f.largeur(static_cast<int>(i), LARGEURS_MODELE[i]);
  }
  f.hauteur(0, 42);
  f.figer(1, 0);
  // Keys are zero-based columns. The title has to keep its EXEMPLE prefix: commence_par_exemple
  // looks for it on import, so a sample row left in the sheet creates no position.
  const std::map<int, std::string> ligne_exemple{{1, "EXEMPLE Chargé de programme (à supprimer)"},
                                                 {7, "CDI"},
                                                 {8, "01/01/2027"},
                                                 {10, "500000"},
                                                 {14, "progressive"}};
  // Walks all 15 columns, so those without a sample value still get a blank cell in the example
  // style.
  for (int col = 0; col < 15; ++col) {
    auto it = ligne_exemple.find(col);
    if (it != ligne_exemple.end())
      f.texte(1, col, it->second, st_exemple);
    else
      f.vide(1, col, st_exemple);
  }
  // The two drop-downs take their choices from the "Listes" sheet filled below: A2:A3 holds the
  // contract types, B2:B3 the provision methods. A choice added there stays out of the drop-down
  // until the range is widened too.
  f.validation_liste({.premiere = 2, .derniere = 999, .colonne = 7, .source_plage = "Listes!$A$2:$A$3"});
  f.validation_liste({.premiere = 2, .derniere = 999, .colonne = 14, .source_plage = "Listes!$B$2:$B$3"});

  // Row 0 holds the headings, so the values at rows 1 and 2 are what the ranges above call rows 2
  // and 3. The method names must match the import's and the engine's text exactly.
  auto& listes = c.feuille("Listes");
  listes.texte(0, 0, "Type de contrat");
  listes.texte(1, 0, "CDI");
  listes.texte(2, 0, "CDD");
  listes.texte(0, 1, "Méthode de provision");
  listes.texte(1, 1, "progressive");
  listes.texte(2, 1, "charge_totale_annee_sortie");
  listes.cacher();
  return c.octets();
}

// Writes projections that are already calculated; only the allocations, the funding codes and the
// hypotheses are read from the database here. The projections must come from the same version and
// cover its whole duration, since the yearly columns are counted from v.
std::string classeur_export_budget(db::Session& s, const BudgetSalarialVersion& v,
                                   const ProjectionsVersion& p) {
  // A negative duration counts as 0: the sheet then has no yearly columns and its last heading
  // reads "Total 0 an(s)".
  const int n = std::max(v.duree_annees, 0);
  const auto [bailleurs, projets, lignes_budget] = codes_financement(s);
  // One query fetches the allocations of the whole version, grouped here by position. Within a
  // position they keep the query's order, by year and then by id, which both the main-allocation
  // choice and the second sheet rely on.
  std::map<std::int64_t, std::vector<BudgetAllocationLigne>> allocations;
  for (auto& a :
       s.query<BudgetAllocationLigne>()
           .where("poste_ligne_id IN (SELECT id FROM budget_poste_lignes WHERE version_id = ?)", {v.id})
           .order_by("annee_index, id")
           .all())
    allocations[a.poste_ligne_id].push_back(std::move(a));

  xlsx::Classeur c(true);  // every sheet is written top to bottom
  const auto st = styles_export(c);

  // 1. Multi-year projection.
  std::vector<std::string> entetes{"Matricule", "Nom",    "Poste", "Département",
                                   "Bailleur",  "Projet", "DRL",   "Salaire actuel"};
  std::vector<double> largeurs{14, 24, 24, 16, 12, 14, 12, 14};
  // Each year adds five headings and five widths, in the order in which the row loop below writes
  // its cells. With three years the sheet has 8 + 15 + 1 = 24 columns.
  for (int a = 1; a <= n; ++a) {
    for (const char* h : {"Inflation Y", "Salaire Y", "Charges Y", "Provision Y", "Total Y"})
      entetes.push_back(h + std::to_string(a));
    largeurs.insert(largeurs.end(), {10, 12, 12, 12, 14});
  }
  entetes.push_back("Total " + std::to_string(n) + " an(s)");
  largeurs.push_back(16);
  auto& f1 = feuille_export(c, st, "Projection pluriannuelle", entetes, largeurs);
  int ligne = 1;
  for (const auto& pp : p.postes) {
    // A row has room for one funding source, so it shows the year 1 allocation with the largest
    // percentage. The comparison is strict, so a tie keeps the lower id: with 20, 40 and 40 the
    // first 40 wins. With no year 1 allocation the three codes stay empty.
    const BudgetAllocationLigne* principale = nullptr;
    if (auto it = allocations.find(pp.poste.id); it != allocations.end())
      for (const auto& a : it->second)
        if (a.annee_index == 1 && (!principale || a.pourcentage > principale->pourcentage)) principale = &a;
    int col = 0;
    // A position without an employee still writes both cells, as empty text, so the columns after
    // them do not shift.
    f1.texte(ligne, col++, pp.employe ? pp.employe->matricule : "", st.cellule);
    f1.texte(ligne, col++, pp.employe ? pp.employe->prenom_nom : "", st.cellule);
    f1.texte(ligne, col++, pp.poste.intitule_poste, st.cellule);
    f1.texte(ligne, col++, pp.poste.departement.value_or(""), st.cellule);
    f1.texte(ligne, col++, principale ? code_financement(bailleurs, principale->funder_id) : "", st.cellule);
    f1.texte(ligne, col++, principale ? code_financement(projets, principale->project_id) : "", st.cellule);
    f1.texte(ligne, col++, principale ? code_financement(lignes_budget, principale->budget_line_id) : "",
             st.cellule);
    f1.nombre(ligne, col++, quatre_decimales(pp.poste.salaire_base_mensuel), st.cellule);
    // Built once per position, because the attributes do not depend on the year; only the year
    // passed to the rate resolution changes.
    const auto attrs = _attrs_employee_pour_hypothese(pp.poste, pp.employe ? &*pp.employe : nullptr);
    for (int a = 1; a <= n; ++a) {
      // Budget years count from 1 but the vector from 0, hence the shift. There is no bounds
      // check, so par_annee needs at least n entries.
      const auto& t = pp.par_annee[static_cast<std::size_t>(a - 1)];
      // The rate is resolved again from the hypotheses and written as a fraction, so a 5 % raise
      // shows as 0.05 here, while the "Hypothèses" sheet shows 5.
      f1.nombre(ligne, col++, quatre_decimales(resoudre_taux_augmentation(p.hypotheses, a, attrs).taux),
                st.cellule);
      for (double x : {t.salaire, t.charges, t.provision, t.total})
        f1.nombre(ligne, col++, quatre_decimales(x), st.cellule);
    }
    f1.nombre(ligne, col++, quatre_decimales(pp.total), st.cellule);
    ++ligne;
  }

  // 2. Allocations.
  auto& f2 =
      feuille_export(c, st, "Allocations", {"Poste", "Année", "Bailleur", "Projet", "DRL", "Pourcentage"},
                     {28, 10, 14, 14, 14, 12});
  ligne = 1;
  // Follows the order of the projections and not of the map, so positions come in the same order
  // as on the first sheet. A position without allocations gets no row.
  for (const auto& pp : p.postes) {
    auto it = allocations.find(pp.poste.id);
    if (it == allocations.end()) continue;
    for (const auto& a : it->second) {
      f2.texte(ligne, 0, pp.poste.intitule_poste, st.cellule);
      f2.nombre(ligne, 1, a.annee_index, st.cellule);
      f2.texte(ligne, 2, code_financement(bailleurs, a.funder_id), st.cellule);
      f2.texte(ligne, 3, code_financement(projets, a.project_id), st.cellule);
      f2.texte(ligne, 4, code_financement(lignes_budget, a.budget_line_id), st.cellule);
      f2.nombre(ligne, 5, a.pourcentage, st.cellule);
      ++ligne;
    }
  }

  // 3. Monthly detail.
  auto& f3 = feuille_export(
      c, st, "Détail mensuel",
      {"Poste", "Année", "Mois", "Salaire", "Charges patronales", "Avantages", "Provision", "Coût total"},
      {28, 10, 12, 14, 16, 14, 14, 14});
  ligne = 1;
  for (const auto& pp : p.postes)
    for (const auto& m : pp.mensuel) {
      f3.texte(ligne, 0, pp.poste.intitule_poste, st.cellule);
      f3.nombre(ligne, 1, m.annee_index, st.cellule);
      f3.texte(ligne, 2, mois_annee(m), st.cellule);
      f3.nombre(ligne, 3, m.salaire, st.cellule);
      f3.nombre(ligne, 4, m.charges.total, st.cellule);
      // Benefits and responsibility allowance share one column, just as the engine adds them into
      // the total cost. The salary, charges, benefits and provision columns therefore account for
      // the last one.
      f3.nombre(ligne, 5, m.avantage_nature + m.indemnite_responsabilite, st.cellule);
      // The month's movement, not the accumulated stock, because only the movement is part of that
      // month's cost.
      f3.nombre(ligne, 6, m.provision_mouvement, st.cellule);
      f3.nombre(ligne, 7, m.cout_total, st.cellule);
      ++ligne;
    }

  // 4. Hypotheses.
  auto& f4 =
      feuille_export(c, st, "Hypothèses", {"Année", "Dimension", "Valeur", "Taux (%)"}, {10, 28, 24, 12});
  ligne = 1;
  for (auto& h :
       s.query<HypotheseAugmentation>().where("version_id = ?", {v.id}).order_by("annee_index, id").all()) {
    f4.nombre(ligne, 0, h.annee_index, st.cellule);
    f4.texte(ligne, 1, std::string(libelle_de(LIBELLES_DIMENSION_HYPOTHESE, h.dimension)), st.cellule);
    // A global hypothesis applies to every position, so its value cell is left empty whatever the
    // record holds.
    f4.texte(ligne, 2, h.dimension == "global" ? "" : h.valeur_dimension, st.cellule);
    // Turns the stored fraction into a percentage with two decimals: 0.03456 becomes 345.6, then
    // 346, then 3.46.
    f4.nombre(ligne, 3, std::nearbyint(h.taux * 100.0 * 100.0) / 100.0, st.cellule);
    ++ligne;
  }
  return c.octets();
}

// ---------------------------------------------------------------- import
namespace {
// A row may hold fewer cells than the template has columns. A missing cell reads as empty text, so
// callers treat missing, empty and blank cells alike.
std::string texte_cellule(const std::vector<xlsx::CelluleLue>& ligne, std::size_t col) {
  if (col >= ligne.size()) return "";
  return rogner(ligne[col].comme_texte());
}

std::optional<Date> date_cellule(const std::vector<xlsx::CelluleLue>& ligne, std::size_t col) {
  if (col >= ligne.size()) return std::nullopt;
  return xlsx::_parse_date_import(ligne[col]);
}

// Compares the first seven bytes without regard to case, so "Exemple de poste" matches too. The
// cast is needed because accented UTF-8 bytes can be negative as char, which toupper does not
// accept.
bool commence_par_exemple(const std::string& titre) {
  static constexpr std::string_view mot = "EXEMPLE";
  if (titre.size() < mot.size()) return false;
  for (std::size_t i = 0; i < mot.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(titre[i])) != mot[i]) return false;
  return true;
}

// A number cell, or text that is wholly a number (point decimal); nothing else.
std::optional<double> nombre_cellule(const std::vector<xlsx::CelluleLue>& ligne, std::size_t col) {
  if (col >= ligne.size()) return std::nullopt;
  const auto& c = ligne[col];
  // An infinite or NaN number counts as no value, so it cannot reach the amounts.
  if (c.type == xlsx::CelluleLue::Type::nombre)
    return std::isfinite(c.nombre) ? std::optional(c.nombre) : std::nullopt;
  if (c.type == xlsx::CelluleLue::Type::texte) return lire_reel(c.texte.get());
  return std::nullopt;
}
}  // namespace

// Reads the sheet row by row. A row with an error is reported and dropped without stopping the
// others, a row with a warning is kept with a default, and the accepted positions are inserted
// together at the end.
ResultatImportBudget _importer_postes_budget_depuis_excel(db::Session& s, const std::string& octets,
                                                          const BudgetSalarialVersion& v, const Traduire& t) {
  ResultatImportBudget r;
  const auto feuille = xlsx::lire_feuille_active(octets);
  // Loaded once so that each row's lookup needs no query. The match is exact, including case,
  // after the cell has been trimmed.
  std::map<std::string, std::int64_t> matricules;
  for (auto& l : s.lignes("SELECT matricule, id FROM employees"))
    matricules[l[0].en_texte()] = l[1].en_entier();

  // The order matters: entry k is read from column k + 1, so these six must follow columns B to G.
  // The first text names the field whose length is checked, the second is shown to the user.
  const std::array<std::pair<const char*, const char*>, 6> textes{{{"intitule_poste", "Intitulé du poste"},
                                                                   {"departement", "Département"},
                                                                   {"centre_cout", "Centre de coût"},
                                                                   {"categorie", "Catégorie"},
                                                                   {"echelon", "Échelon"},
                                                                   {"localisation", "Localisation"}}};
  std::vector<BudgetPosteLigne> nouveaux;
  // Row 0 holds the headings. Messages count rows from 1, as a spreadsheet does, so the first data
  // row, i = 1, is reported as 2.
  for (std::size_t i = 1; i < feuille.lignes.size(); ++i) {
    const auto& ligne = feuille.lignes[i];
    const std::string idx = std::to_string(i + 1);
    // A row whose first 15 cells hold nothing but spaces is passed over without a message; content
    // further right does not count.
    bool vide = true;
    for (std::size_t c = 0; c < ligne.size() && c < 15; ++c)
      if (!ligne[c].est_vide() && !rogner(ligne[c].comme_texte()).empty()) vide = false;
    if (vide) continue;

    const std::string poste = texte_cellule(ligne, 1);
    // The sample row is dropped silently, before the checks that would report it as an error.
    if (commence_par_exemple(poste)) continue;
    if (poste.empty()) {
      r.erreurs.push_back(
          remplir(t("Ligne {idx} : intitulé du poste manquant - ligne ignorée."), {{"idx", idx}}));
      continue;
    }
    // Fills the row number and title for every message, plus one optional placeholder. The default
    // key "-" stands in when the message has no third value.
    auto erreur = [&](std::string_view modele, std::string_view cle = "-", const std::string& valeur = "") {
      r.erreurs.push_back(remplir(t(modele), {{"idx", idx}, {"poste", poste}, {cle, valeur}}));
    };
    auto debut = date_cellule(ligne, 8);
    if (!debut) {
      erreur("Ligne {idx} ({poste}) : date de début manquante ou invalide - ligne ignorée.");
      continue;
    }
    auto salaire = nombre_cellule(ligne, 10);
    // Zero is treated as missing, and so is text that is not wholly a number, since nombre_cellule
    // returns nothing for it.
    if (!salaire || *salaire == 0.0) {
      erreur("Ligne {idx} ({poste}) : salaire de base manquant - ligne ignorée.");
      continue;
    }
    const std::string matricule = texte_cellule(ligne, 0);
    std::optional<std::int64_t> employe;
    if (!matricule.empty()) {
      auto it = matricules.find(matricule);
      // An unknown employee number rejects the row; importing it as vacant would lose the link the
      // user asked for. An empty one is accepted and gives a vacant position.
      if (it == matricules.end()) {
        erreur("Ligne {idx} ({poste}) : matricule « {matricule} » introuvable - ligne ignorée.", "matricule",
               matricule);
        continue;
      }
      employe = it->second;
    }
    // Texts longer than their column would fail the whole import at the database.
    BudgetPosteLigne p;
    std::optional<std::string> trop_long;
    // Stops at the first text that is too long, so a row yields at most one such message.
    for (std::size_t k = 0; k < textes.size() && !trop_long; ++k) {
      const std::string valeur = texte_cellule(ligne, k + 1);
      if (auto refus = refus_longueur<BudgetPosteLigne>(textes[k].first, valeur, t(textes[k].second)))
        trop_long = refus->message;
    }
    if (trop_long) {
      erreur("Ligne {idx} ({poste}) : {motif} - ligne ignorée.", "motif", *trop_long);
      continue;
    }
    // An empty cell means CDI without comment. Other text, even "cdi" in lower case, also becomes
    // CDI but with a warning that quotes the cell as typed.
    std::string contrat = texte_cellule(ligne, 7);
    if (contrat.empty()) contrat = "CDI";
    if (contrat != "CDI" && contrat != "CDD") {
      r.avertissements.push_back(remplir(
          t("Ligne {idx} ({poste}) : type de contrat « {valeur} » non reconnu - CDI appliqué par défaut."),
          {{"idx", idx}, {"poste", poste}, {"valeur", ligne.size() > 7 ? ligne[7].comme_texte() : ""}}));
      contrat = "CDI";
    }
    // Everything except the exact exit-year name, an empty cell included, becomes progressive,
    // with no warning.
    std::string methode = texte_cellule(ligne, 14);
    if (methode != "charge_totale_annee_sortie") methode = "progressive";

    // Blank text becomes an absent value, not an empty string, so the field is stored as not
    // filled in.
    auto optionnel = [&](std::size_t col) -> std::optional<std::string> {
      auto x = texte_cellule(ligne, col);
      if (x.empty()) return std::nullopt;
      return x;
    };
    p.version_id = v.id;
    p.employee_id = employe;
    p.intitule_poste = poste;
    p.departement = optionnel(2);
    p.centre_cout = optionnel(3);
    p.categorie = optionnel(4);
    p.echelon = optionnel(5);
    p.localisation = optionnel(6);
    p.type_contrat = contrat;
    p.date_debut_ligne = *debut;
    p.date_fin_ligne = date_cellule(ligne, 9);
    p.salaire_base_mensuel = *salaire;
    p.salaire_brut_contractuel = nombre_cellule(ligne, 11).value_or(0.0);
    p.avantage_nature_mensuel = nombre_cellule(ligne, 12).value_or(0.0);
    p.indemnite_responsabilite = nombre_cellule(ligne, 13).value_or(0.0);
    // The status follows from the employee number alone; the sheet has no column for it.
    p.statut_poste = employe ? "occupe" : "vacant";
    p.methode_provision = methode;
    nouveaux.push_back(std::move(p));
    r.crees.push_back(poste);
  }
  // Nothing is written until the whole sheet has been read, so r.crees lists titles that were
  // accepted before this insertion took place.
  s.insert_all(nouveaux);
  return r;
}

}  // namespace solvenar
