/*
 * Turns a supplier sheet into register changes in two stages that meet only through a batch's
 * JSON. The analysis maps headings to fields, checks each data row it keeps against the reference
 * lists and the register, and marks it "ok", "conflit" or "erreur". The write stage and the error
 * report parse those rows back from donnees_json and branch on the same marks, so key names and
 * marks must change on both sides together. The template builder shares its column order with the
 * layout assumed when no name heading is recognised.
 */
#include "suppliers/fournisseurs_import.h"

#include <nlohmann/json.hpp>

#include "accounts/comptes.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/i18n.h"
#include "core/xlsx.h"
#include "suppliers/fournisseurs.h"

namespace solvenar {

using json = nlohmann::json;

// Keys must be in the reduced form that _detecter_colonnes_fournisseurs gives a heading, or they
// never match: "N° RCCM" loses its space and degree sign, hence "nrccm". Several keys may lead to
// one field, as "raisonsociale" and "nom" do.
const std::map<std::string, std::string>& CLES_NORMALISEES_FOURNISSEURS() {
  static const std::map<std::string, std::string> m = {{"raisonsociale", "nom"},
                                                       {"nom", "nom"},
                                                       {"nomcommercial", "nom_commercial"},
                                                       {"type", "type"},
                                                       {"categorie", "categorie"},
                                                       {"contactprincipal", "contact_nom"},
                                                       {"contact", "contact_nom"},
                                                       {"telephone", "telephone"},
                                                       {"email", "email"},
                                                       {"adresse", "adresse"},
                                                       {"ville", "ville"},
                                                       {"region", "region"},
                                                       {"pays", "pays"},
                                                       {"nrccm", "numero_rccm"},
                                                       {"rccm", "numero_rccm"},
                                                       {"numerofiscal", "numero_fiscal"},
                                                       {"statut", "statut"}};
  return m;
}

namespace {
// The fields in the template's column order.
const std::array<const char*, 14> CHAMPS = {
    "nom",     "nom_commercial", "type",   "categorie", "contact_nom", "telephone",     "email",
    "adresse", "ville",          "region", "pays",      "numero_rccm", "numero_fiscal", "statut"};

// A numeric cell holding 0 counts as blank, like an empty one. A text cell holding "0" is kept,
// because the test looks at the cell's type first.
std::string valeur_cellule(const xlsx::CelluleLue& c) {
  if (c.est_vide()) return "";
  if (c.type == xlsx::CelluleLue::Type::nombre && c.nombre == 0) return "";
  return rogner_unicode(c.comme_texte());
}

// Keeps "no value" as a JSON null in the batch, which appliquer_ligne later turns into an empty
// optional.
json texte_ou_nul(const std::string& v) {
  return v.empty() ? json(nullptr) : json(v);
}

// Pads to four digits and lets longer numbers grow: 7 gives "F0007", 12345 gives "F12345". The
// size test also keeps the unsigned subtraction from wrapping on five digits or more.
std::string code_numero(long long n) {
  std::string chiffres = std::to_string(n);
  if (chiffres.size() < 4) chiffres.insert(0, 4 - chiffres.size(), '0');
  return "F" + chiffres;
}
}  // namespace

std::string _construire_modele_import_fournisseurs_xlsx(db::Session& s) {
  xlsx::Classeur c;
  auto& f = c.feuille("Fournisseurs");
  auto entete = c.style(xlsx::style_entete_rh());
  auto exemple = c.style(xlsx::style_exemple_rh());
  // Follows the order of COLONNES_IMPORT_FOURNISSEURS, since one index drives heading, value and
  // width. The first value must go on starting with "EXEMPLE": that prefix is how the analysis
  // passes over this row when it is left in the sheet.
  const std::array<const char*, 14> valeurs = {"EXEMPLE Fournisseur SARL",
                                               "Nom Commercial Exemple",
                                               "",
                                               "",
                                               "Personne à contacter",
                                               "+223 00 00 00 00",
                                               "contact@example.com",
                                               "Adresse complète",
                                               "Bamako",
                                               "District de Bamako",
                                               "Mali",
                                               "RCCM-EXEMPLE",
                                               "NIF-EXEMPLE",
                                               "Actif"};
  const std::array<double, 14> largeurs = {26, 22, 16, 16, 20, 16, 24, 26, 14, 18, 12, 16, 16, 10};
  for (int i = 0; i < 14; ++i) {
    auto k = static_cast<std::size_t>(i);
    f.texte(0, i, COLONNES_IMPORT_FOURNISSEURS[k], entete);
    // Tests the first character, so an empty string becomes a blank cell that still carries the
    // example style.
    if (valeurs[k][0])
      f.texte(1, i, valeurs[k], exemple);
    else
      f.vide(1, i, exemple);
    f.largeur(i, largeurs[k]);
  }
  f.hauteur(0, 28);
  f.figer(1, 0);
  auto& listes = c.feuille("Listes");
  // Each counter is the next free row while its list is written, then the last row of the
  // drop-down's range: five types fill rows 0 to 4 and give $A$1:$A$5.
  int nb_types = 0, nb_categories = 0;
  for (auto& t : s.query<FournisseurType>().where("actif = ?", {true}).order_by("ordre, libelle, id").all())
    listes.texte(nb_types++, 0, t.libelle);
  for (auto& t :
       s.query<FournisseurCategorie>().where("actif = ?", {true}).order_by("ordre, libelle, id").all())
    listes.texte(nb_categories++, 1, t.libelle);
  listes.texte(0, 2, "Actif");
  listes.texte(1, 2, "Inactif");
  listes.cacher();
  // With no active type the range would end at row 0, which is no valid reference, so the
  // drop-down is left out. Here and below, 2, 3 and 13 are the positions from 0 of Type, Catégorie
  // and Statut; reordering the columns means changing them too.
  if (nb_types) f.validation_liste({2, 999, 2, "Listes!$A$1:$A$" + std::to_string(nb_types), {}, "", ""});
  if (nb_categories)
    f.validation_liste({2, 999, 3, "Listes!$B$1:$B$" + std::to_string(nb_categories), {}, "", ""});
  f.validation_liste({2, 999, 13, "Listes!$C$1:$C$2", {}, "", ""});
  return c.octets();
}

std::map<std::string, std::size_t> _detecter_colonnes_fournisseurs(
    const std::vector<xlsx::CelluleLue>& entete) {
  std::map<std::string, std::size_t> trouves;
  for (std::size_t i = 0; i < entete.size(); ++i) {
    // Spaces, tabs, non-breaking spaces, both apostrophes and the degree sign are dropped, so
    // spacing and punctuation in a heading don't matter.
    std::string cle = _normaliser_login(
        sans_caracteres(entete[i].est_vide() ? "" : entete[i].comme_texte(), " \t\u00A0'\u2019°"));
    auto it = CLES_NORMALISEES_FOURNISSEURS().find(cle);
    // emplace keeps the first match: with both "Raison sociale" and "Nom" present, the leftmost
    // column supplies the name.
    if (it != CLES_NORMALISEES_FOURNISSEURS().end()) trouves.emplace(it->second, i);
  }
  // The name is the one field a row can't do without. When no heading gives it, the other matches
  // are discarded as well and every field is read by position.
  if (trouves.count("nom")) return trouves;
  std::map<std::string, std::size_t> fixe;
  for (std::size_t i = 0; i < CHAMPS.size(); ++i) fixe[CHAMPS[i]] = i;
  return fixe;
}

// A row stops at its first failed check, in the order type, category, status, text length; only
// one that passes them all is looked up in the register. Each reported row therefore adds to
// exactly one of the three counters. No rows at all gives an empty array and zero counts.
AnalyseImportFournisseurs _analyser_import_fournisseurs(
    db::Session& s, const std::vector<std::vector<xlsx::CelluleLue>>& lignes, const Traduire& t) {
  AnalyseImportFournisseurs a;
  a.lignes = json::array();
  if (lignes.empty()) return a;
  const auto colonnes = _detecter_colonnes_fournisseurs(lignes[0]);
  // The lists and the register read once, compared folded.
  std::map<std::string, std::int64_t> types, categories;
  // Inactive entries aren't loaded, so a row naming one is refused as unknown. If two labels fold
  // to the same key, the first by `ordre` wins.
  for (auto& x : s.query<FournisseurType>().where("actif = ?", {true}).order_by("ordre, id").all())
    types.emplace(casse_repliee(rogner_unicode(x.libelle)), x.id);
  for (auto& x : s.query<FournisseurCategorie>().where("actif = ?", {true}).order_by("ordre, id").all())
    categories.emplace(casse_repliee(rogner_unicode(x.libelle)), x.id);
  std::map<std::string, std::pair<std::int64_t, std::string>> par_rccm, par_nom;
  // Reading by id makes the lowest id win when several suppliers share a folded name or register
  // number.
  for (auto& l : s.lignes("SELECT id, nom, numero_rccm FROM fournisseurs ORDER BY id")) {
    std::pair<std::int64_t, std::string> f{l[0].en_entier(), l[1].en_texte()};
    par_nom.emplace(casse_repliee(f.second), f);
    if (!l[2].est_nul()) par_rccm.emplace(casse_repliee(l[2].en_texte()), f);
  }
  // Stands in for cells beyond the end of a row shorter than the headings.
  static const xlsx::CelluleLue vide;
  for (std::size_t n = 1; n < lignes.size(); ++n) {
    const auto& ligne = lignes[n];
    auto champ = [&](const char* nom) -> std::string {
      auto it = colonnes.find(nom);
      if (it == colonnes.end()) return "";
      return valeur_cellule(it->second < ligne.size() ? ligne[it->second] : vide);
    };
    const std::string nom = champ("nom");
    // Rows without a name and example rows, whatever their case, leave no trace in the result or
    // the counters.
    if (nom.empty() || majuscules(nom).rfind("EXEMPLE", 0) == 0) continue;
    const std::string type = champ("type"), categorie = champ("categorie"), statut = champ("statut");
    json v = json::object();
    // Index 1 is the sheet's second line, so the number shown is n + 1. The confirmation
    // recognises ticked rows by this number.
    v["ligne"] = n + 1;
    v["nom"] = nom;
    v["nom_commercial"] = texte_ou_nul(champ("nom_commercial"));
    v["type_libelle"] = type;
    v["categorie_libelle"] = categorie;
    for (const char* c : {"contact_nom", "telephone", "email", "adresse", "ville", "region", "pays",
                          "numero_rccm", "numero_fiscal"})
      v[c] = texte_ou_nul(champ(c));
    v["statut_libelle"] = statut;
    v["fournisseur_id_existant"] = nullptr;
    // Moves `v` away, so the caller must `continue` straight after. An error row may lack the keys
    // set further down; the write stage skips such rows before reading them.
    auto erreur = [&](const std::string& message) {
      v["statut_ligne"] = "erreur";
      v["message"] = message;
      ++a.nb_erreurs;
      a.lignes.push_back(std::move(v));
    };
    if (!type.empty() && !types.count(casse_repliee(type))) {
      erreur(remplir(t("Type « {type} » inconnu (non configuré dans les référentiels)."), {{"type", type}}));
      continue;
    }
    // `at` can't throw here: an unknown type has already left the loop.
    v["type_fournisseur_id"] = type.empty() ? json(nullptr) : json(types.at(casse_repliee(type)));
    if (!categorie.empty() && !categories.count(casse_repliee(categorie))) {
      erreur(remplir(t("Catégorie « {categorie} » inconnue (non configurée dans les référentiels)."),
                     {{"categorie", categorie}}));
      continue;
    }
    v["categorie_id"] = categorie.empty() ? json(nullptr) : json(categories.at(casse_repliee(categorie)));
    const std::string st = minuscules(statut);
    if (!statut.empty() && st != "actif" && st != "inactif") {
      erreur(remplir(t("Statut « {statut} » invalide (Actif ou Inactif attendu)."), {{"statut", statut}}));
      continue;
    }
    // A blank status means active. "INACTIF" is stored as "inactif", while statut_libelle keeps
    // the text as typed.
    v["statut_import"] = statut.empty() ? "actif" : st;
    // A text longer than its column is reported on its row, never cut.
    std::optional<RefusChamp> trop_long;
    // The three fields left out were matched against fixed values above. CHAMPS and the column
    // titles share the index, which lets the refusal name the heading.
    for (std::size_t i = 0; i < CHAMPS.size() && !trop_long; ++i) {
      std::string c = CHAMPS[i];
      if (c == "type" || c == "categorie" || c == "statut") continue;
      trop_long = refus_longueur<Fournisseur>(c, champ(CHAMPS[i]), t(COLONNES_IMPORT_FOURNISSEURS[i]));
    }
    if (trop_long) {
      erreur(trop_long->message);
      continue;
    }
    // The register number is tried first and the name only if it finds nothing, so a row with a
    // new number but a known name is still a conflict. The pointer stays valid because the maps no
    // longer change.
    const std::string rccm = champ("numero_rccm");
    const std::pair<std::int64_t, std::string>* existant = nullptr;
    if (!rccm.empty())
      if (auto it = par_rccm.find(casse_repliee(rccm)); it != par_rccm.end()) existant = &it->second;
    if (!existant)
      if (auto it = par_nom.find(casse_repliee(nom)); it != par_nom.end()) existant = &it->second;
    if (existant) {
      v["fournisseur_id_existant"] = existant->first;
      v["statut_ligne"] = "conflit";
      // Names the stored supplier, which can differ from the row's name when the match came from
      // the register number.
      v["message"] =
          remplir(t("Un fournisseur « {nom} » existe déjà — sera ignoré (doublon) sauf si vous cochez "
                    "« Remplacer » (mise à jour)."),
                  {{"nom", existant->second}});
      ++a.nb_conflits;
    } else {
      v["statut_ligne"] = "ok";
      v["message"] = nullptr;
      ++a.nb_ok;
    }
    a.lignes.push_back(std::move(v));
  }
  return a;
}

namespace {
// Overwrites rather than merges: a null in the row clears the supplier's field. `at` throws on a
// missing key, so this is only for rows that passed the analysis.
void appliquer_ligne(const json& l, Fournisseur& f) {
  auto texte = [&](const char* c) -> std::optional<std::string> {
    const auto& v = l.at(c);
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    return std::nullopt;
  };
  auto id = [&](const char* c) -> std::optional<std::int64_t> {
    const auto& v = l.at(c);
    return v.is_number() ? std::optional<std::int64_t>(v.get<std::int64_t>()) : std::nullopt;
  };
  f.nom = l.at("nom").get<std::string>();
  f.nom_commercial = texte("nom_commercial");
  f.type_fournisseur_id = id("type_fournisseur_id");
  f.categorie_id = id("categorie_id");
  f.contact_nom = texte("contact_nom");
  f.telephone = texte("telephone");
  f.email = texte("email");
  f.adresse = texte("adresse");
  f.ville = texte("ville");
  f.region = texte("region");
  f.pays = texte("pays");
  f.numero_rccm = texte("numero_rccm");
  f.numero_fiscal = texte("numero_fiscal");
  f.definir_statut(l.at("statut_import").get<std::string>());
}
}  // namespace

ResultatImportFournisseurs _ecrire_import_fournisseurs(db::Session& s, const FournisseurImportBatch& lot,
                                                       const std::set<std::string>& remplacer) {
  ResultatImportFournisseurs r;
  const json lignes = json::parse(lot.donnees_json);
  std::vector<Fournisseur> nouveaux;
  // Drops the "F" and keeps the number: "F0042" gives 42, then new rows take F0042, F0043 and so
  // on. The count runs in memory because nothing is inserted until the loop ends, and asking again
  // would return the same code.
  long long prochain = std::stoll(Fournisseur::prochain_code(s).substr(1));
  const Date jour = aujourdhui();
  for (const auto& l : lignes) {
    const std::string statut = l.value("statut_ligne", "");
    if (statut == "erreur") continue;
    if (statut == "conflit") {
      // `remplacer` holds line numbers as text, not supplier ids.
      if (!remplacer.count(std::to_string(l.value("ligne", 0)))) {
        ++r.doublons;
        continue;
      }
      const auto& id = l.at("fournisseur_id_existant");
      auto f = id.is_number() ? s.find<Fournisseur>(id.get<std::int64_t>()) : std::nullopt;
      if (!f) continue;  // deleted since the analysis
      appliquer_ligne(l, *f);
      s.update(*f);
      ++r.mis_a_jour;
      continue;
    }
    // Code and creation date are set here only; a replaced supplier keeps its own.
    Fournisseur f;
    appliquer_ligne(l, f);
    f.code = code_numero(prochain++);
    f.date_creation = jour;
    nouveaux.push_back(std::move(f));
    ++r.crees;
  }
  if (!nouveaux.empty()) s.insert_all(nouveaux);
  return r;
}

std::string rapport_erreurs_import_fournisseurs(const FournisseurImportBatch& lot, const Traduire& t) {
  auto champ = [](std::string v) {
    // A text read as a formula by a spreadsheet opening the report is shown as text.
    if (!v.empty() && std::string_view("=+-@\t\r").find(v[0]) != std::string_view::npos) v.insert(0, "'");
    // Quoting comes after the apostrophe, so both can apply: =A;"B" becomes "'=A;""B""".
    if (v.find_first_of(";\"\r\n") == std::string::npos) return v;
    std::string r = "\"";
    for (char c : v) {
      if (c == '"') r += '"';
      r += c;
    }
    return r + "\"";
  };
  std::string csv = "\xEF\xBB\xBF" + champ(t("Ligne")) + ";" + champ(t("Raison sociale")) + ";" +
                    champ(t("Motif du rejet")) + "\r\n";
  for (const auto& l : json::parse(lot.donnees_json)) {
    if (l.value("statut_ligne", "") != "erreur") continue;
    csv += std::to_string(l.value("ligne", 0)) + ";" + champ(l.value("nom", "")) + ";" +
           champ(l.at("message").is_string() ? l.at("message").get<std::string>() : "") + "\r\n";
  }
  return csv;
}

}  // namespace solvenar
