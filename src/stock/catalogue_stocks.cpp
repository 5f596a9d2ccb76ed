/*
 * Reads and writes the article catalogue around one shared rule set: audited warehouse fields,
 * history and deletion of an article, threshold parsing, and an Excel round trip. The template
 * builder and the importer depend on each other: column order, the example row's first word and
 * the dash inside category choices are written by one and interpreted by the other. The importer
 * loads existing codes and categories once, then works row by row in memory, inserting into the
 * session without committing.
 */
#include "stock/catalogue_stocks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "core/codes_sequentiels.h"
#include "core/commun/texte.h"
#include "core/i18n.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "stock/stock_engine.h"

namespace solvenar {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const ChampsSuivis& champs_audit_modification_magasin() {
  static const ChampsSuivis c = {{"nom", "Nom"},         {"type_magasin_id", "Type"},
                                 {"adresse", "Adresse"}, {"quartier", "Quartier"},
                                 {"ville", "Ville"},     {"region", "Région"},
                                 {"pays", "Pays"},       {"gps_coordonnees", "Coordonnées GPS"},
                                 {"equipe", "Équipe"}};
  return c;
}

// Probes the tables one by one and stops at the first row found. The table name can be
// concatenated because it comes from this fixed list, while the id stays a bound parameter. A new
// table that refers to articles has to be added here to count as history.
bool article_a_historique(db::Session& s, std::int64_t article_id) {
  for (const char* table : {"stock_mouvements", "demande_sortie_stock_lignes", "transfert_stock_lignes",
                            "inventaire_lignes", "demande_achat_lignes", "bon_commande_lignes"})
    if (s.scalaire(std::string("SELECT 1 FROM ") + table + " WHERE article_id = ? LIMIT 1", {article_id}))
      return true;
  return false;
}

// Dependent rows go first, so that none is left pointing at an article that is gone. History is
// not consulted here: article_a_historique has to be asked before the call.
void supprimer_article(db::Session& s, const Article& a) {
  s.execute("DELETE FROM article_magasin_seuils WHERE article_id = ?", {a.id});
  s.execute("DELETE FROM article_conversions WHERE article_id = ?", {a.id});
  s.remove(a);
}

// Two levels of optional keep three answers apart: "" gives an outer value holding none, "12.5"
// gives 12.5 at both levels, and "abc" gives no outer value. Blank text is tested before parsing
// so that it means no threshold rather than zero.
std::optional<std::optional<double>> lire_seuil(std::string_view texte) {
  std::string t = rogner(texte);
  if (t.empty()) return std::optional<double>{};
  auto q = lire_quantite(t);
  if (!q) return std::nullopt;
  return std::optional<double>{*q};
}

std::string modele_import_articles(db::Session& s, const std::function<std::string(std::string_view)>& t) {
  xlsx::Classeur c;
  auto entete = c.style(xlsx::style_entete_rh());
  auto exemple = c.style(xlsx::style_exemple_rh());
  std::vector<std::string> titres(COLONNES_IMPORT_ARTICLES.begin(), COLONNES_IMPORT_ARTICLES.end());
  auto& f =
      xlsx::feuille_avec_entetes(c, "Nouveaux articles", titres, {18, 40, 20, 14, 16, 16, 12}, entete, 42);
  // The word EXEMPLE opening the description is what makes importer_articles skip this row if the
  // user leaves it in place.
  const char* ligne[] = {"", "EXEMPLE Rame de papier A4 (à supprimer)", "", "unité", "10", "500", "Oui"};
  for (int col = 0; col < 7; ++col) {
    if (*ligne[col])
      f.texte(1, col, ligne[col], exemple);
    else
      f.vide(1, col, exemple);
  }
  auto& listes = c.feuille("Listes");
  listes.texte(0, 0, "Code Catégorie");
  int n = 0;
  // Choices are written as code, dash, label; the importer cuts at the dash to get the code back.
  for (auto& cat :
       s.query<ArticleCategorie>().where("actif = ?", {true}).order_by("ordre, libelle, id").all())
    listes.texte(++n, 0, cat.code + " — " + cat.libelle);
  listes.cacher();
  // The heading occupies A1, so n choices end at row n + 1: three categories give $A$2:$A$4. With
  // no active category the range would be empty, hence no validation at all.
  if (n > 0)
    f.validation_liste(
        {2,
         999,
         2,
         "Listes!$A$2:$A$" + std::to_string(n + 1),
         {},
         t("Valeur hors liste"),
         t("Choisissez une valeur dans la liste déroulante (clic sur la flèche) : une valeur tapée "
           "librement ne sera pas reconnue à l'import.")});
  f.validation_liste({2, 999, 6, "", {"Oui", "Non"}, "", ""});
  return c.octets();
}

// A rejected row adds a message and the loop goes on, so one bad row does not stop the others.
// Errors mean the row was not imported; warnings accompany an article that was still created.
ResultatImport importer_articles(db::Session& s, const std::string& octets) {
  auto feuille = xlsx::lire_feuille_active(octets);
  ResultatImport r;
  std::set<std::string> codes;
  // This set holds the database codes and grows with each insertion, which also catches a code
  // repeated inside the same file.
  for (auto& l : s.lignes("SELECT code FROM articles")) codes.insert(l[0].en_texte());
  // Generated codes follow each other within one file.
  auto prochain = [&] {
    return code_suivant(std::vector<std::string>(codes.begin(), codes.end()), "ART-", 4);
  };
  std::map<std::string, std::int64_t> categories;
  for (auto& l : s.lignes("SELECT code, id FROM article_categories"))
    categories[l[0].en_texte()] = l[1].en_entier();
  // Index 0 is the heading row. Messages use i + 1, the row number seen in the spreadsheet: i = 1
  // is reported as row 2.
  for (std::size_t i = 1; i < feuille.lignes.size(); ++i) {
    const auto& ligne = feuille.lignes[i];
    const int idx = static_cast<int>(i) + 1;
    if (std::all_of(ligne.begin(), ligne.end(), [](const xlsx::CelluleLue& c) {
          return c.est_vide() || rogner(c.comme_texte()).empty();
        }))
      continue;
    // Rows may be shorter than the heading; a column past the end reads as an empty cell instead
    // of going out of bounds.
    auto cellule = [&](std::size_t col) { return col < ligne.size() ? ligne[col] : xlsx::CelluleLue{}; };
    std::string description = rogner(cellule(1).comme_texte());
    if (description.size() >= 7 &&
        std::equal(description.begin(), description.begin() + 7, "EXEMPLE",
                   [](char a, char b) { return std::toupper((unsigned char)a) == b; }))
      continue;
    if (description.empty()) {
      r.erreurs.push_back(
          remplir("Ligne {idx} : description manquante - ligne ignorée.", {{"idx", std::to_string(idx)}}));
      continue;
    }
    std::string code = rogner(cellule(0).comme_texte());
    if (code.empty()) code = prochain();
    if (codes.count(code)) {
      r.erreurs.push_back(
          remplir("Ligne {idx} ({description}) : le code « {code} » existe déjà - ligne ignorée.",
                  {{"idx", std::to_string(idx)}, {"description", description}, {"code", code}}));
      continue;
    }
    // Texts longer than their columns are cut rather than refused: the column is the domain.
    Article a;
    a.code = tronquer_caracteres(code, 30);
    a.designation = tronquer_caracteres(description, 200);
    if (a.code != code) {
      r.erreurs.push_back(
          remplir("Ligne {idx} ({description}) : le code « {code} » existe déjà - ligne ignorée.",
                  {{"idx", std::to_string(idx)}, {"description", description}, {"code", code}}));
      continue;
    }
    std::string categorie = cellule(2).comme_texte();
    if (!rogner(categorie).empty()) {
      // When there is no dash, find returns npos and the whole text is taken as the code, so a
      // bare code typed by hand works too. Inactive categories are also matched, although the
      // template does not offer them.
      std::string cle = rogner(categorie.substr(0, categorie.find("—")));
      if (auto it = categories.find(cle); it != categories.end())
        a.categorie_id = it->second;
      else
        r.avertissements.push_back(remplir(
            "Ligne {idx} ({description}) : catégorie « {valeur} » introuvable - article créé sans catégorie.",
            {{"idx", std::to_string(idx)}, {"description", description}, {"valeur", categorie}}));
    }
    std::string unite = rogner(cellule(3).comme_texte());
    if (!unite.empty()) a.unite_mesure = tronquer_caracteres(unite, 20);
    // A finite numeric cell within the quantity limit is taken directly; anything else goes
    // through lire_seuil on its text. Blank and non-numeric text both end as no threshold.
    auto nombre = [&](std::size_t col) -> std::optional<double> {
      const auto& c = cellule(col);
      if (c.type == xlsx::CelluleLue::Type::nombre && std::isfinite(c.nombre) &&
          std::fabs(c.nombre) <= QUANTITE_STOCK_MAX)
        return c.nombre;
      auto lu = lire_seuil(c.comme_texte());
      return lu ? *lu : std::nullopt;
    };
    a.seuil_alerte = nombre(4);
    a.stock_max = nombre(5);
    // An empty or blank cell means active; only a filled cell is put to the yes test.
    a.actif = cellule(6).est_vide() || rogner(cellule(6).comme_texte()).empty() || xlsx::_oui(cellule(6));
    a.destination_par_defaut = "magasin";
    a.gestion_par_lot = false;
    s.insert(a);
    // Must follow each insertion, since both the duplicate check and the next generated code read
    // this set.
    codes.insert(a.code);
    ++r.importes;
  }
  return r;
}

}  // namespace solvenar
