/*
 * Turns a spreadsheet of appraisal interviews into review records in two stages. The analysis
 * reads the rows, matches each to an employee and a date, and yields JSON lines marked ok, erreur
 * or conflit, without writing. The confirmation later parses those stored lines and writes the ok
 * ones and the ticked conflicts. The JSON keys are therefore a contract between the two functions,
 * and stored batches depend on it as well.
 */
#include "hr/import_performance.h"

#include <map>
#include <nlohmann/json.hpp>

#include "accounts/comptes.h"
#include "core/commun/csv.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/i18n.h"
#include "core/xlsx.h"

namespace solvenar {

using json = nlohmann::json;

// Two headers, "date" and "dateentretien", lead to the same field; the values must match the names
// in CHAMPS.
const std::map<std::string, std::string>& CLES_NORMALISEES_PERFORMANCE() {
  static const std::map<std::string, std::string> m = {
      {"matricule", "matricule"},   {"dateentretien", "date_entretien"}, {"date", "date_entretien"},
      {"evaluateur", "evaluateur"}, {"appreciation", "appreciation"},    {"commentaire", "commentaire"}};
  return m;
}

namespace {
// Same order as the template's columns, because the fallback takes a field's index here as its
// column.
const std::array<const char*, 5> CHAMPS = {"matricule", "date_entretien", "evaluateur", "appreciation",
                                           "commentaire"};

std::string en_clair(const xlsx::CelluleLue& c) {
  return c.est_vide() ? "" : rogner_unicode(c.comme_texte());
}
}  // namespace

std::string _construire_modele_import_performance_xlsx() {
  xlsx::Classeur c;
  auto& f = c.feuille("Évaluations");
  auto entete = c.style(xlsx::style_entete_rh());
  auto exemple = c.style(xlsx::style_exemple_rh());
  // The first value begins with EXEMPLE, the prefix the analysis skips, so a sample row left in
  // the file is not imported.
  const std::array<const char*, 5> valeurs = {"EXEMPLE 0001", "01/06/2026", "Chef Service",
                                              "Très satisfaisant", "À supprimer avant import"};
  const std::array<double, 5> largeurs = {16, 16, 22, 22, 40};
  for (int i = 0; i < 5; ++i) {
    f.texte(0, i, COLONNES_IMPORT_PERFORMANCE[static_cast<std::size_t>(i)], entete);
    f.texte(1, i, valeurs[static_cast<std::size_t>(i)], exemple);
    f.largeur(i, largeurs[static_cast<std::size_t>(i)]);
  }
  f.hauteur(0, 28);
  f.figer(1, 0);
  return c.octets();
}

std::vector<std::vector<xlsx::CelluleLue>> _lire_lignes_fichier(const std::string& nom_fichier,
                                                                const std::string& contenu) {
  // Whatever the reader throws becomes one type, so a caller can tell an unreadable file from
  // other failures.
  try {
    return xlsx::lire_lignes_import(nom_fichier, contenu);
  } catch (const std::exception& e) {
    throw FichierImportIllisible(e.what());
  }
}

std::map<std::string, std::size_t> _detecter_colonnes(const std::vector<xlsx::CelluleLue>& entete) {
  std::map<std::string, std::size_t> trouves;
  for (std::size_t i = 0; i < entete.size(); ++i) {
    // Spaces, tabs, no-break spaces and both apostrophes go first, so that "Date entretien" can
    // meet the key "dateentretien".
    std::string cle = _normaliser_login(
        sans_caracteres(entete[i].est_vide() ? "" : entete[i].comme_texte(), " \t\u00A0'\u2019"));
    auto it = CLES_NORMALISEES_PERFORMANCE().find(cle);
    // emplace keeps the first match: with both "Date" and "Date entretien" present, the leftmost
    // column wins.
    if (it != CLES_NORMALISEES_PERFORMANCE().end()) trouves.emplace(it->second, i);
  }
  // Names count only when all five fields are found; with four, every field falls back to its
  // position, 0 to 4.
  if (trouves.size() == CHAMPS.size()) return trouves;
  std::map<std::string, std::size_t> fixe;
  for (std::size_t i = 0; i < CHAMPS.size(); ++i) fixe[CHAMPS[i]] = i;
  return fixe;
}

AnalyseImport _analyser_import_performance(db::Session& s,
                                           const std::vector<std::vector<xlsx::CelluleLue>>& lignes,
                                           const Traduire& t) {
  AnalyseImport a;
  a.lignes = json::array();
  if (lignes.empty()) return a;
  // The header is not counted: 1001 rows pass, 1002 throw. The empty test must come first, as 0 -
  // 1 would wrap to a huge unsigned number.
  if (lignes.size() - 1 > LIGNES_MAX_IMPORT_PERFORMANCE) throw ImportPerformanceTropLong();
  auto colonnes = _detecter_colonnes(lignes[0]);
  // (employee, date) -> the file's first line holding it.
  std::map<std::pair<std::int64_t, std::string>, std::size_t> du_fichier;
  // Every employee and every review date once, rather than a statement per line.
  std::map<std::string, std::pair<std::int64_t, std::string>> employes;
  for (auto& l : s.lignes("SELECT matricule, id, prenom_nom FROM employees WHERE matricule IS NOT NULL"))
    employes.emplace(l[0].en_texte(), std::make_pair(l[1].en_entier(), l[2].en_texte()));
  // Ordered by id with emplace, the lowest id is kept when an employee has several reviews on one
  // date. The first 10 characters keep only the date, to match date_iso below.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> existantes;
  for (auto& l :
       s.lignes("SELECT employee_id, date_entretien, id FROM employee_performance_reviews ORDER BY id"))
    existantes.emplace(std::make_pair(l[0].en_entier(), l[1].en_texte().substr(0, 10)), l[2].en_entier());

  // Static so that the lambda can return a reference to it when a row is shorter than the header.
  static const xlsx::CelluleLue vide;
  for (std::size_t n = 1; n < lignes.size(); ++n) {
    const auto& ligne = lignes[n];
    auto cellule = [&](const char* champ) -> const xlsx::CelluleLue& {
      std::size_t col = colonnes.at(champ);
      return col < ligne.size() ? ligne[col] : vide;
    };
    std::string matricule = en_clair(cellule("matricule"));
    if (matricule.empty() || majuscules(matricule).rfind("EXEMPLE", 0) == 0) continue;
    json v = {{"ligne", n + 1},
              {"matricule", matricule},
              {"date_entretien_brute", en_clair(cellule("date_entretien"))},
              {"evaluateur", en_clair(cellule("evaluateur"))},
              {"appreciation", en_clair(cellule("appreciation"))},
              {"commentaire", en_clair(cellule("commentaire"))},
              {"employee_id", nullptr},
              {"nom_employe", nullptr},
              {"review_id_existant", nullptr},
              {"statut_ligne", "ok"},
              {"message", nullptr}};
    auto e = employes.find(matricule);
    auto date = _parse_date_import(cellule("date_entretien"));
    if (e == employes.end()) {
      v["statut_ligne"] = "erreur";
      v["message"] =
          remplir(t("Employé introuvable pour le matricule « {matricule} »."), {{"matricule", matricule}});
    } else {
      v["employee_id"] = e->second.first;
      v["nom_employe"] = e->second.second;
      if (!date) {
        v["statut_ligne"] = "erreur";
        v["message"] = t("Date d'entretien manquante ou invalide.");
      } else {
        v["date_entretien"] = date_iso(*date);
        auto [premiere, nouvelle] =
            du_fichier.emplace(std::make_pair(e->second.first, date_iso(*date)), n + 1);
        if (!nouvelle) {
          v["statut_ligne"] = "conflit";
          v["message"] =
              remplir(t("La ligne {ligne} du fichier porte déjà un entretien de {nom} à cette date — "
                        "cette ligne sera ignorée."),
                      {{"ligne", std::to_string(premiere->second)}, {"nom", e->second.second}});
        } else if (auto x = existantes.find({e->second.first, date_iso(*date)}); x != existantes.end()) {
          v["statut_ligne"] = "conflit";
          v["review_id_existant"] = x->second;
          v["message"] =
              remplir(t("Un entretien existe déjà pour {nom} à cette date — sera ignoré sauf si vous "
                        "cochez « Remplacer »."),
                      {{"nom", e->second.second}});
        }
      }
    }
    const std::string st = v["statut_ligne"];
    (st == "ok" ? a.nb_ok : st == "erreur" ? a.nb_erreurs : a.nb_conflits)++;
    a.lignes.push_back(std::move(v));
  }
  return a;
}

int _ecrire_reviews_import(db::Session& s, const PerformanceImportBatch& lot,
                           const std::set<std::string>& remplacer, std::optional<std::int64_t> auteur) {
  json lignes = json::parse(lot.donnees_json);
  // Cut to the column's length: a file's cell is not bounded as a form field is.
  auto texte = [](const json& v, const char* cle, std::size_t max = 0) -> std::optional<std::string> {
    // Missing, non-string and empty values all become none; a max of 0 means no cut.
    if (!v.contains(cle) || !v[cle].is_string() || v[cle].get<std::string>().empty()) return std::nullopt;
    return max ? tronquer_caracteres(v[cle].get<std::string>(), max) : v[cle].get<std::string>();
  };
  // A conflict is written only if its line number is ticked and it names an existing review, which
  // rules out duplicates within the file. The id key is read without a presence test, relying on
  // the analysis to set it, if only to null.
  auto cochee = [&](const json& v) {
    return v.value("statut_ligne", "") == "conflit" && remplacer.count(std::to_string(v.value("ligne", 0))) &&
           v["review_id_existant"].is_number();
  };
  // The reviews that ticked conflicts replace, read in one statement.
  std::map<std::int64_t, EmployeePerformanceReview> existantes;
  std::vector<std::int64_t> ids;
  for (auto& v : lignes)
    if (cochee(v)) ids.push_back(v["review_id_existant"].get<std::int64_t>());
  if (!ids.empty()) {
    std::vector<db::Param> params;
    const auto clause = db::parmi(s.dialecte(), "id", ids, params);
    for (auto& r : s.query<EmployeePerformanceReview>().where(clause, params).all())
      existantes.emplace(r.id, r);
  }
  std::vector<EmployeePerformanceReview> nouvelles;
  int n = 0;
  for (auto& v : lignes) {
    const std::string st = v.value("statut_ligne", "");
    std::optional<EmployeePerformanceReview> r;
    if (st == "conflit") {
      if (!cochee(v)) continue;
      auto it = existantes.find(v["review_id_existant"].get<std::int64_t>());
      // The review may have been deleted since the preview; the line is then passed over and not
      // counted.
      if (it == existantes.end()) continue;
      r = it->second;
    } else if (st == "ok") {
      auto d = lire_date_iso(v.value("date_entretien", ""));
      if (!d || !v["employee_id"].is_number()) continue;
      r.emplace();
      r->employee_id = v["employee_id"].get<std::int64_t>();
      r->date_entretien = *d;
      r->cree_le = maintenant_utc();
    } else {
      continue;
    }
    // On a replaced review these fields are overwritten, an empty cell clearing the old text,
    // while its employee, date and creation time stay.
    r->evaluateur = texte(v, "evaluateur", 150);
    r->appreciation = texte(v, "appreciation", 200);
    r->commentaire = texte(v, "commentaire");
    r->cree_par_id = auteur;
    if (st == "conflit")
      s.update(*r);
    else
      nouvelles.push_back(std::move(*r));
    ++n;
  }
  // New reviews are gathered and inserted together after the loop, whereas replacements were
  // updated one by one; n counts both.
  if (!nouvelles.empty()) s.insert_all(nouvelles);
  return n;
}

}  // namespace solvenar
