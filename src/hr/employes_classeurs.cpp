/*
 * Moves employees in and out of spreadsheets: a template to fill in, the import of the filled
 * file, and an export. Template and import share one column order and meet by position, not by
 * header text. The import first checks every row into a list kept in memory, then writes that list
 * in batches, each with its employees, accounts and audit lines in one transaction. Refused rows
 * become messages in the result, while an unreadable number cell throws before anything is
 * written. The export has its own columns and blanks the protected ones unless the caller asks for
 * them.
 */
#include "hr/employes_classeurs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "accounts/comptes.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/parallele.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/i18n.h"
#include "core/numerotation.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "hr/employes_regles.h"
#include "hr/fiche_employe_extensions.h"

namespace solvenar {

// The order is a contract: the template's example row and drop-downs, and the import's txt(n) and
// c[n], all use these positions counted from 0. Inserting or moving a column means renumbering
// them all. The header text is free to change, since the import never compares it; it only quotes
// it when a value is too long.
const std::vector<Colonne> COLONNES_IMPORT_EMPLOYES = {
    {"Matricule (optionnel)", 16},
    {"Nom et prénoms", 26},
    {"Fonction", 18},
    {"Département", 16},
    {"Centre de coût", 16},
    {"Date d'embauche (JJ/MM/AAAA)", 16},
    {"Date de naissance (JJ/MM/AAAA)", 16},
    {"Genre (F ou M)", 10},
    {"Nationalité", 14},
    {"Type d'emploi (Local ou Expatrié)", 16},
    {"Catégorie", 14},
    {"Échelon", 10},
    {"Situation matrimoniale (Célibataire ou Marié)", 16},
    {"Nombre d'enfants à charge", 12},
    {"Enfant(s) handicapé(s) à charge", 12},
    {"Salaire brut contractuel (FCFA)", 16},
    {"Avantage en nature mensuel (FCFA)", 16},
    {"Éligible transport (Oui/Non)", 12},
    {"Éligible caisse (Oui/Non)", 12},
    {"Indemnité de responsabilité (FCFA)", 16},
    {"Adresse", 22},
    {"Email", 22},
    {"Méthode de paiement (Virement bancaire/Espèces/Mobile Money)", 20},
    {"Nom de la banque", 16},
    {"Numéro de compte bancaire", 18},
    {"Numéro mobile money", 16},
    {"Opérateur mobile money", 18},
    {"Numéro INPS", 12},
    {"Numéro allocation INPS", 16},
    {"Numéro AMO", 12},
    {"Actif (Oui/Non)", 10},
};

// The export loop writes its cells in exactly this order with a running counter, so a column added
// here needs its matching call there. The order differs from the import's, so an exported file
// can't be imported as it stands.
const std::vector<Colonne> COLONNES_EXPORT_EMPLOYES = {
    {"Matricule", 12},
    {"Nom et prénoms", 26},
    {"Statut", 10},
    {"Date d'embauche", 14},
    {"Type de contrat", 12},
    {"Date de fin de contrat", 14},
    {"Motif de fin de contrat", 20},
    {"Fonction", 18},
    {"Département", 16},
    {"Centre de coût", 16},
    {"Catégorie", 12},
    {"Échelon", 10},
    {"Superviseur", 20},
    {"Date de naissance", 14},
    {"Genre", 8},
    {"Nationalité", 14},
    {"Type d'emploi", 12},
    {"Situation matrimoniale", 14},
    {"Nombre d'enfants à charge", 10},
    {"Enfant(s) handicapé(s) à charge", 10},
    {"Salaire brut contractuel ou dernier brut payé (FCFA)", 18},
    {"Indemnité de responsabilité (FCFA)", 18},
    {"Avantage en nature mensuel (FCFA)", 18},
    {"Éligible transport", 12},
    {"Éligible caisse", 12},
    {"Adresse", 22},
    {"Email", 22},
    {"Méthode de paiement", 18},
    {"Nom de la banque", 18},
    {"Numéro de compte bancaire", 18},
    {"Numéro mobile money", 16},
    {"Opérateur mobile money", 18},
    {"Numéro INPS", 16},
    {"Numéro allocation INPS", 16},
    {"Numéro AMO", 16},
};

namespace {

constexpr int DERNIERE_LIGNE_VALIDATION = 500;  // rows 3..500 (0-based 2..499)

// ---------------------------------------------------------------- template
std::vector<std::string> noms(db::Session& s, const std::string& table) {
  // The table name is joined into the SQL text, as a bound parameter can't stand for an
  // identifier; the callers here pass literals.
  std::vector<std::string> r;
  for (auto& l : s.lignes("SELECT nom FROM \"" + table + "\"")) r.push_back(l[0].en_texte());
  // The order is by bytes, so in UTF-8 a name starting with an accented capital such as É comes
  // after those starting with Z.
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

std::string _construire_modele_import_employes_xlsx(db::Session& s) {
  xlsx::Classeur c;
  auto entete = c.style(xlsx::style_entete_rh());
  auto exemple = c.style(xlsx::style_exemple_rh());

  auto& f = c.feuille("Nouveaux employés");
  // One value per import column, 31 in all: the loop below indexes this list by column, and a
  // missing entry would be read past the end. The name starts with EXEMPLE so that the import
  // skips the row if the user leaves it in.
  static const std::vector<std::string> EXEMPLE = {"",
                                                   "EXEMPLE Sira Volenka (à supprimer)",
                                                   "Comptable",
                                                   "",
                                                   "",
                                                   "15/01/2024",
                                                   "01/01/1990",
                                                   "F",
                                                   "Malienne",
                                                   "Local",
                                                   "",
                                                   "",
                                                   "Célibataire",
                                                   "0",
                                                   "0",
                                                   "0",
                                                   "0",
                                                   "Oui",
                                                   "Non",
                                                   "0",
                                                   "",
                                                   "",
                                                   "Virement bancaire",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "Oui"};
  for (int i = 0; i < static_cast<int>(COLONNES_IMPORT_EMPLOYES.size()); ++i) {
    f.texte(0, i, COLONNES_IMPORT_EMPLOYES[i].entete, entete);
    if (EXEMPLE[i].empty())
      f.vide(1, i, exemple);
    else
      f.texte(1, i, EXEMPLE[i], exemple);
    f.largeur(i, COLONNES_IMPORT_EMPLOYES[i].largeur);
  }
  f.hauteur(0, 42);
  f.figer(1, 1);

  // Lists that grow with the data live in cells of a hidden sheet, because Excel limits a list
  // written inside the validation itself to 255 characters.
  auto& listes = c.feuille("Listes");
  listes.cacher();
  std::vector<std::string> grades;
  for (auto& g : s.query<CategoryGrade>().order_by("ordre, id").all()) grades.push_back(g.libelle);
  const std::vector<std::pair<std::string, std::vector<std::string>>> colonnes = {
      {"Département", noms(s, "departments")},
      {"Centre de coût", noms(s, "cost_centers")},
      {"Catégorie", grades},
      {"Nationalité", noms(s, "nationalities")},
      {"Banque", noms(s, "banks")},
      {"Opérateur mobile money", noms(s, "mobile_money_operators")}};
  // Last row of each list, counted from 1 as in a cell reference. Five names fill rows 2 to 6, so
  // 6 is kept; an empty table gives 2 rather than 1, which keeps the range from running backwards
  // to its title.
  std::vector<int> derniere;
  for (int col = 0; col < static_cast<int>(colonnes.size()); ++col) {
    listes.texte(0, col, colonnes[col].first);
    int ligne = 1;
    for (auto& v : colonnes[col].second) listes.texte(ligne++, col, v);
    derniere.push_back(std::max(2, static_cast<int>(colonnes[col].second.size()) + 1));
  }
  const std::string titre = t("Valeur hors liste");
  const std::string message =
      t("Choisissez une valeur dans la liste déroulante (clic sur la flèche) : une valeur tapée librement ne "
        "sera pas "
        "reconnue à l'import.");
  // Import column (0-based) -> column of the lists sheet.
  const std::pair<int, char> depuis_listes[] = {{3, 'A'}, {4, 'B'},  {10, 'C'},
                                                {8, 'D'}, {23, 'E'}, {26, 'F'}};
  // The letter is both the column on the lists sheet and, less 'A', the index into `derniere`, so
  // the letters must follow the order of `colonnes`. Nationality, import column 8, is the fourth
  // list: letter D, derniere[3].
  for (auto [col, lettre] : depuis_listes) {
    std::string l(1, lettre);
    xlsx::Feuille::ValidationListe v;
    v.premiere = 2;
    v.derniere = DERNIERE_LIGNE_VALIDATION - 1;
    v.colonne = col;
    // With 12 grades in the third list this gives Listes!$C$2:$C$13. The dollar signs keep the
    // range fixed for each row the validation covers.
    v.source_plage = "Listes!$" + l + "$2:$" + l + "$" + std::to_string(derniere[lettre - 'A']);
    v.titre_erreur = titre;
    v.message_erreur = message;
    f.validation_liste(v);
  }
  // Short fixed choices are written into the validation itself and need no range on the hidden
  // sheet.
  const std::pair<int, std::vector<std::string>> choix[] = {
      {7, {"F", "M"}},
      {9, {"Local", "Expatrié"}},
      {12, {"Célibataire", "Marié"}},
      {17, {"Oui", "Non"}},
      {18, {"Oui", "Non"}},
      {30, {"Oui", "Non"}},
      {22, {"Virement bancaire", "Espèces", "Mobile Money"}}};
  for (auto& [col, valeurs] : choix) {
    xlsx::Feuille::ValidationListe v;
    v.premiere = 2;
    v.derniere = DERNIERE_LIGNE_VALIDATION - 1;
    v.colonne = col;
    v.valeurs = valeurs;
    f.validation_liste(v);
  }
  return c.octets();
}

// ---------------------------------------------------------------- import
namespace {

// Trimming makes a cell holding nothing but blanks count as empty in the checks of the import.
std::string texte_cellule(const xlsx::CelluleLue& c) {
  return rogner_unicode(c.comme_texte());
}

// Python-like: a number cell is cut to its whole part, a text must be a whole number.
int entier_cellule(const xlsx::CelluleLue& c, int ligne, const char* colonne) {
  // A blank cell means zero, not an error, so optional counts can be left out.
  if (c.est_vide()) return 0;
  // The bound keeps the cast within int, since converting a larger double is undefined. 3.9 gives
  // 3 and -2.7 gives -2. A number outside the bound goes on to the text path, where the same limit
  // refuses it.
  if (c.type == xlsx::CelluleLue::Type::nombre && std::isfinite(c.nombre) && std::fabs(c.nombre) < 1e9)
    return static_cast<int>(c.nombre);
  std::string t = texte_cellule(c);
  if (t.empty()) return 0;
  if (auto v = lire_entier(t); v && std::llabs(*v) < 1000000000LL) return static_cast<int>(*v);
  // Nothing in the import catches this, so one bad cell ends the whole import, naming its row and
  // column letter.
  throw CelluleIllisible("ligne " + std::to_string(ligne) + ", colonne " + colonne);
}

// Works as entier_cellule does but keeps decimals and sets no upper bound; text passes through the
// French number format before it is read, and a value that isn't finite is refused.
double reel_cellule(const xlsx::CelluleLue& c, int ligne, const char* colonne) {
  if (c.est_vide()) return 0.0;
  if (c.type == xlsx::CelluleLue::Type::nombre && std::isfinite(c.nombre)) return c.nombre;
  std::string t = texte_cellule(c);
  if (t.empty()) return 0.0;
  if (auto v = lire_reel(nombre_a_la_francaise(t)); v && std::isfinite(*v)) return *v;
  throw CelluleIllisible("ligne " + std::to_string(ligne) + ", colonne " + colonne);
}

bool commence_par(const std::string& texte, const std::string& prefixe) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text isn't
  // scanned. Both sides are case-folded: "EXPATRIÉE" starts with "expat".
  return casse_repliee(texte).rfind(casse_repliee(prefixe), 0) == 0;
}

}  // namespace

ResultatImportEmployes _importer_employes_depuis_excel(db::Session& s, const std::string& octets) {
  const xlsx::FeuilleLue feuille = xlsx::lire_feuille_active(octets);
  ResultatImportEmployes r;
  // A sheet with no row under its header gives an empty result, not an error.
  if (feuille.lignes.size() < 2) return r;
  // The header isn't counted against the limit, but blank rows and the example row are.
  if (feuille.lignes.size() - 1 > LIGNES_MAX_IMPORT_EMPLOYES) throw ImportTropLong{};

  // Read once for the whole file; each created row is added as it goes.
  std::unordered_set<std::string> matricules;
  // Numbers of inactive employees count as well, since the query has no filter. Rows kept from the
  // file join this set, so it also catches a number repeated within the file.
  for (auto& l : s.lignes("SELECT matricule FROM employees")) matricules.insert(l[0].en_texte());
  std::optional<NumerotationMatricule> numerotation;
  // Starts with the holders already recorded and grows with the rows kept below, so each row is
  // judged against those before it in the file too.
  std::vector<std::string> titulaires = titulaires_indemnite_responsabilite(s, std::nullopt);
  std::map<std::string, CategoryGrade> grades_exacts;
  std::map<std::string, CategoryGrade> grades_replies;
  // emplace keeps the first entry for a key, so when two labels differ only in case or outer
  // blanks, the folded map holds the one with the lowest id. Both maps are filled before the rows
  // are read and don't change afterwards.
  for (auto& g : s.query<CategoryGrade>().order_by("id").all()) {
    grades_replies.emplace(casse_repliee(rogner_unicode(g.libelle)), g);
    grades_exacts.emplace(g.libelle, g);
  }

  // A text longer than its column refuses the row, naming the column.
  auto trop_long = [](const std::string& valeur, const char* colonne_record) -> std::optional<std::size_t> {
    // A column without a declared length accepts any text.
    auto n = longueur_colonne<Employee>(colonne_record);
    if (n && nombre_caracteres(valeur) > *n) return n;
    return std::nullopt;
  };

  // The whole file is checked before anything is written: an unreadable cell
  // refuses the file with nothing imported.
  struct LigneRetenue {
    Employee e;
    int idx;
    bool generer;  // its number drawn at writing
  };
  std::vector<LigneRetenue> retenues;
  const std::size_t N = COLONNES_IMPORT_EMPLOYES.size();
  for (std::size_t i = 1; i < feuille.lignes.size(); ++i) {
    // Sheet rows are counted from 1 in messages: the first row under the header, index 1, is
    // reported as row 2.
    const int idx = static_cast<int>(i) + 1;
    std::vector<xlsx::CelluleLue> c = feuille.lignes[i];
    // A row may end before the last column. Padding it to the full width makes the fixed positions
    // below valid, with missing cells read as empty; cells beyond the last column are dropped.
    c.resize(N);
    // Each cell's text worked out once: the record and the length checks both read it.
    std::vector<std::string> textes_ligne(N);
    for (std::size_t k = 0; k < N; ++k) textes_ligne[k] = texte_cellule(c[k]);
    auto txt = [&](int col) -> const std::string& { return textes_ligne[col]; };
    const std::string nom = txt(1);
    // Rows without a name and the example row are passed over with no message, before any other
    // cell is judged.
    if (nom.empty() || commence_par(nom, "EXEMPLE")) continue;
    // The name as far as a message needs it: a file of long names would
    // otherwise hold a copy of each in its messages.
    auto erreur = [&](std::string_view modele, std::string_view cle = "-", std::string valeur = "") {
      // The default key "-" fills the third pair for messages that use only the row and the name.
      r.erreurs.push_back(remplir(
          t(modele), {{"idx", std::to_string(idx)}, {"nom", tronquer_caracteres(nom, 200)}, {cle, valeur}}));
    };

    auto embauche = xlsx::_parse_date_import(c[5]);
    // The hiring date is required, and it is settled first because the age check below needs it.
    if (!embauche) {
      erreur("Ligne {idx} ({nom}) : date d'embauche manquante ou invalide - ligne ignorée.");
      continue;
    }
    auto naissance = xlsx::_parse_date_import(c[6]);
    // A blank cell means active, so that a file which leaves the column empty creates working
    // employees.
    const bool actif = txt(30).empty() ? true : xlsx::_oui(c[30]);
    const std::string categorie = txt(10);
    // An inactive employee may come without a category; the base salary then stays at 0.
    if (actif && categorie.empty()) {
      erreur("Ligne {idx} ({nom}) : catégorie manquante alors que l'employé est actif - ligne ignorée.");
      continue;
    }
    // The birth date is optional: when it is missing or can't be read, the row goes on without one
    // and no age is computed.
    if (naissance) {
      double age = age_a_l_embauche(*naissance, *embauche);
      if (age < AGE_MINIMUM_TRAVAIL) {
        erreur(
            "Ligne {idx} ({nom}) : âge à l'embauche ({age} an(s)) sous le minimum légal (14 ans, Art. L.187) "
            "- "
            "ligne ignorée.",
            "age", fmt::format("{:.1f}", age));
        continue;
      }
    }
    std::string matricule = txt(0);
    if (!matricule.empty() && matricules.count(matricule)) {
      erreur("Ligne {idx} ({nom}) : matricule « {matricule} » déjà utilisé - ligne ignorée.", "matricule",
             matricule);
      continue;
    }
    // The number cells are read only once the checks above have passed. A row already ignored
    // therefore can't stop the file, whereas an unreadable amount in a row that got this far does.
    const double indemnite = reel_cellule(c[19], idx, "T");
    // The validator returns the reason for refusing, or nothing when the amount is accepted; the
    // reason is placed inside the row's message.
    if (auto refus = _valider_indemnite_responsabilite(indemnite, titulaires)) {
      erreur("Ligne {idx} ({nom}) : {erreur} - ligne ignorée.", "erreur", *refus);
      continue;
    }
    const int enfants = entier_cellule(c[13], idx, "N");
    const int handicapes = entier_cellule(c[14], idx, "O");
    const double brut = reel_cellule(c[15], idx, "P");
    const double avantage = reel_cellule(c[16], idx, "Q");

    Employee e;
    e.prenom_nom = nom;
    e.fonction = txt(2);
    e.departement = txt(3);
    e.centre_cout = txt(4);
    e.nationalite = txt(8);
    e.echelon = txt(11);
    e.adresse = txt(20);
    e.email = txt(21);
    e.nom_banque = txt(23);
    e.numero_compte_bancaire = txt(24);
    e.numero_mobile_money = txt(25);
    e.operateur_mobile_money = txt(26);
    e.numero_inps = txt(27);
    e.numero_allocation_inps = txt(28);
    e.numero_amo = txt(29);
    e.date_embauche = *embauche;
    e.date_naissance = naissance;
    e.sexe = majuscules(txt(7));
    // Matching on a prefix accepts "expat" or "Expatriée" and stores one spelling. Anything else,
    // a blank cell included, becomes Local; in the same way, what doesn't start with "mar" becomes
    // Célibataire.
    e.type_emploi = commence_par(txt(9), "expat") ? "Expatrié" : "Local";
    e.situation_matrimoniale = commence_par(txt(12), "mar") ? "Marié" : "Célibataire";
    e.nombre_enfants_a_charge = enfants;
    e.enfant_handicape_a_charge = handicapes;
    e.salaire_brut_contractuel = brut;
    e.avantage_nature_mensuel = avantage;
    e.eligible_transport = xlsx::_oui(c[17]);
    e.eligible_caisse = xlsx::_oui(c[18]);
    e.indemnite_responsabilite = indemnite;
    std::string methode = txt(22);
    // Only a blank gets the default; other text is stored as typed.
    e.methode_paiement = methode.empty() ? "Virement bancaire" : methode;
    e.actif = actif;

    bool categorie_inconnue = false;
    e.salaire_base_mensuel = 0.0;
    if (!categorie.empty()) {
      // An exact label wins over one that matches only after case folding. The pointer refers to a
      // map entry, which stays in place because the maps are no longer modified.
      const CategoryGrade* g = nullptr;
      if (auto it = grades_exacts.find(categorie); it != grades_exacts.end())
        g = &it->second;
      else if (auto it2 = grades_replies.find(casse_repliee(categorie)); it2 != grades_replies.end())
        g = &it2->second;
      if (g) {
        // The record takes the label from the salary grid, not the spelling typed, along with that
        // grade's base salary. The file itself has no base salary column.
        e.categorie = g->libelle;
        e.salaire_base_mensuel = g->salaire_base_mensuel;
      } else {
        // An unknown category doesn't refuse the row: it is kept as typed, with a base salary of
        // 0.
        e.categorie = categorie;
        categorie_inconnue = true;
      }
    }

    // Texts that do not fit their column refuse the row, naming the column.
    const std::pair<const char*, std::pair<std::string, int>> textes[] = {
        {"prenom_nom", {nom, 1}},
        {"fonction", {txt(2), 2}},
        {"departement", {txt(3), 3}},
        {"centre_cout", {txt(4), 4}},
        {"nationalite", {txt(8), 8}},
        {"categorie", {categorie, 10}},
        {"echelon", {txt(11), 11}},
        {"adresse", {txt(20), 20}},
        {"email", {txt(21), 21}},
        {"methode_paiement", {methode, 22}},
        {"nom_banque", {txt(23), 23}},
        {"numero_compte_bancaire", {txt(24), 24}},
        {"numero_mobile_money", {txt(25), 25}},
        {"operateur_mobile_money", {txt(26), 26}},
        {"numero_inps", {txt(27), 27}},
        {"numero_allocation_inps", {txt(28), 28}},
        {"numero_amo", {txt(29), 29}},
        {"sexe", {e.sexe, 7}},
        {"matricule", {matricule, 0}}};
    std::optional<std::string> refus_longueur;
    // Each entry pairs a record column with the text to measure and its import position, which
    // supplies the header for the message. The search stops at the first text that is too long, so
    // a row gets one length message at most.
    for (auto& [champ, v] : textes)
      if (auto n = trop_long(v.first, champ)) {
        refus_longueur =
            remplir(t("{colonne} : {n} caractères au plus"),
                    {{"colonne", t(COLONNES_IMPORT_EMPLOYES[v.second].entete)}, {"n", std::to_string(*n)}});
        break;
      }
    if (refus_longueur) {
      erreur("Ligne {idx} ({nom}) : {erreur} - ligne ignorée.", "erreur", *refus_longueur);
      continue;
    }
    // Held back until the length check has passed, so that an ignored row doesn't also produce a
    // warning.
    if (categorie_inconnue)
      r.avertissements.push_back(remplir(
          t("Ligne {idx} ({nom}) : catégorie « {categorie} » inconnue de la grille de salaire - salaire de "
            "base à 0 FCFA, à corriger sur la fiche employé."),
          {{"idx", std::to_string(idx)}, {"nom", nom}, {"categorie", categorie}}));

    e.matricule = matricule;
    // Recorded only now that the row is kept: a row refused above doesn't block its number for a
    // later one.
    if (!matricule.empty()) matricules.insert(matricule);
    // Only an active employee with a positive allowance counts as a holder for the rows that
    // follow.
    if (actif && indemnite > 0) titulaires.push_back(nom);
    retenues.push_back({std::move(e), idx, matricule.empty()});
  }

  // Written in batches, each its own short transaction, the batch's passwords
  // hashed before it opens: other users' saves and sign-ins wait a batch at
  // most, never the whole file.
  auto ecrire = [&](LigneRetenue& l, const MotDePassePrepare& mdp) {
    // Works on a copy, so the retained row stays without a number. If the transaction is rolled
    // back, the row can be written again and draws a fresh one.
    Employee e = l.e;
    if (l.generer) {
      // The numbering is reserved and loaded at the first row of a transaction that needs it, in
      // that order, so the counter is read under the reservation. A batch whose numbers are all
      // typed never reserves it. The loop then skips numbers in `matricules`, which by now
      // includes those typed further down the file.
      if (!numerotation) {
        reserver_numerotation(s, "matricule");
        numerotation = NumerotationMatricule::charger(s);
      }
      // A number typed in the file or taken meanwhile may already hold the next one.
      do e.matricule = numerotation->suivant();
      while (matricules.count(e.matricule));
    }
    // The insert comes before the account, which is tied to the employee by the id.
    s.insert(e);
    if (numerotation) numerotation->noter(e.matricule);
    auto compte = _creer_compte_timesheet(s, e.id, e.prenom_nom, e.matricule, mdp);
    log_action(s, "import_masse_employe", "employee", e.matricule, e.prenom_nom);
    // When no account was created, both the login and the password are null in the result.
    return nlohmann::json{
        {"prenom_nom", e.prenom_nom},
        {"matricule", e.matricule},
        {"identifiant", compte ? nlohmann::json(compte->first) : nlohmann::json(nullptr)},
        {"mot_de_passe", compte ? nlohmann::json(compte->second) : nlohmann::json(nullptr)}};
  };
  auto terminer = [&] {
    numerotation.reset();  // the reservation ends with the transaction
  };
  // The last batch may be shorter. Batches already committed stay in the database if a later one
  // fails.
  for (std::size_t debut = 0; debut < retenues.size(); debut += LIGNES_PAR_LOT_IMPORT) {
    const std::size_t fin = std::min(retenues.size(), debut + LIGNES_PAR_LOT_IMPORT);
    std::vector<MotDePassePrepare> mdp(fin - debut);
    // Each task fills its own slot, so the threads share no element and need no lock. Slot k
    // belongs to row debut + k: in a batch starting at 100, row 103 uses slot 3.
    en_parallele(mdp.size(), 4, [&](std::size_t k) { mdp[k] = preparer_mot_de_passe_temporaire(); });
    nlohmann::json lot = nlohmann::json::array();
    try {
      // Results wait in `lot` until the commit succeeds, so the caller never receives credentials
      // for employees that were rolled back.
      for (std::size_t k = debut; k < fin; ++k) lot.push_back(ecrire(retenues[k], mdp[k - debut]));
      s.commit();
      terminer();
      for (auto& c : lot) r.crees.push_back(std::move(c));
      // Goes straight to the next batch; the row-by-row pass below is reached only after a
      // database error.
      continue;
    } catch (const db::ErreurBase&) {
      // The rollback undoes the whole batch, including rows that went in without trouble, which is
      // why the second pass starts again from `debut`.
      s.rollback();
      terminer();
    }
    // A row another save contradicted meanwhile (its number taken): the batch
    // again row by row, that row reported, the others kept.
    for (std::size_t k = debut; k < fin; ++k) {
      // Each row now has its own transaction, so a failure costs that row alone. The passwords
      // prepared for the batch are used again, as the first attempt handed none of them out.
      try {
        auto c = ecrire(retenues[k], mdp[k - debut]);
        s.commit();
        r.crees.push_back(std::move(c));
      } catch (const db::ErreurBase&) {
        s.rollback();
        r.erreurs.push_back(
            remplir(t("Ligne {idx} ({nom}) : matricule « {matricule} » déjà utilisé - ligne ignorée."),
                    {{"idx", std::to_string(retenues[k].idx)},
                     {"nom", retenues[k].e.prenom_nom},
                     {"matricule", retenues[k].e.matricule}}));
      }
      // Runs after success and failure alike: both end the transaction, so the next row needing a
      // number must reserve again.
      terminer();
    }
  }
  return r;
}

// ---------------------------------------------------------------- export
std::string _statut_libelle_employe(const Employee& emp) {
  // Inactive is tested first and wins: an employee who is both inactive and suspended shows as
  // "Inactif".
  if (!emp.actif) return "Inactif";
  if (emp.suspendu) return "Suspendu";
  return "Actif";
}

std::string _oui_non(bool valeur) {
  return valeur ? "Oui" : "Non";
}

// Without `donnees_protegees` the protected columns keep their headers and styled blank cells, so
// the layout is the same for both kinds of reader.
std::string _construire_export_employes_xlsx(db::Session& s, bool inclure_inactifs, bool donnees_protegees) {
  auto q = s.query<Employee>();
  if (!inclure_inactifs) q.where("actif = ?", {true});
  auto employes = q.all();
  // Numbers are compared as text, so "10" comes before "9". Equal ones keep the order the query
  // gave.
  std::stable_sort(employes.begin(), employes.end(),
                   [](const Employee& a, const Employee& b) { return a.matricule < b.matricule; });
  // Covers every employee, whatever the filter above, so that an inactive supervisor is still
  // named in an export of active staff.
  std::unordered_map<std::int64_t, std::string> noms;
  for (auto& l : s.lignes("SELECT id, prenom_nom FROM employees")) noms[l[0].en_entier()] = l[1].en_texte();
  std::unordered_map<std::int64_t, double> derniers;
  // Loaded only when the salary columns will be filled.
  if (donnees_protegees) derniers = fiche_employe::derniers_bruts(s);

  xlsx::Classeur c;
  auto entete = c.style(xlsx::style_entete_rh());
  auto cellule = c.style(xlsx::style_cellule_rh());
  auto& f = c.feuille("Employés");
  for (int i = 0; i < static_cast<int>(COLONNES_EXPORT_EMPLOYES.size()); ++i) {
    f.texte(0, i, COLONNES_EXPORT_EMPLOYES[i].entete, entete);
    f.largeur(i, COLONNES_EXPORT_EMPLOYES[i].largeur);
  }
  f.hauteur(0, 32);
  f.figer(1, 0);
  auto date = [](const std::optional<Date>& d) { return d ? date_fr(*d) : std::string(); };
  auto opt = [](const std::optional<std::string>& v) { return v.value_or(""); };
  // An empty value is ruled out before the result of valeur() is dereferenced.
  auto clair = [](const TexteChiffre& v) { return v.vide() ? std::string() : *v.valeur(); };
  int ligne = 1;
  for (auto& e : employes) {
    // Each helper writes one cell and moves one column on, so every branch below must make the
    // same number of calls; one missing would shift all the cells to its right under the wrong
    // headers.
    int col = 0;
    auto txt = [&](const std::string& v) { f.texte(ligne, col++, v, cellule); };
    auto num = [&](double v) { f.nombre(ligne, col++, v, cellule); };
    auto rien = [&] { f.vide(ligne, col++, cellule); };
    txt(e.matricule);
    txt(e.prenom_nom);
    txt(_statut_libelle_employe(e));
    txt(date_fr(e.date_embauche));
    txt(e.type_contrat.empty() ? "CDI" : e.type_contrat);
    txt(date(e.date_fin_contrat));
    txt(opt(e.motif_fin_contrat));
    txt(opt(e.fonction));
    txt(opt(e.departement));
    txt(opt(e.centre_cout));
    txt(opt(e.categorie));
    txt(opt(e.echelon));
    std::string sup;
    // An employee without a supervisor, or whose supervisor's id isn't found, gets an empty cell.
    if (e.superviseur_id)
      if (auto it = noms.find(*e.superviseur_id); it != noms.end()) sup = it->second;
    txt(sup);
    txt(date(e.date_naissance));
    txt(e.sexe);
    txt(opt(e.nationalite));
    txt(e.type_emploi.empty() ? "Local" : e.type_emploi);
    txt(e.situation_matrimoniale);
    num(e.nombre_enfants_a_charge);
    num(e.enfant_handicape_a_charge);
    if (donnees_protegees) {
      // A contractual gross of exactly 0 is replaced by the last gross paid, if there is one: 0
      // with a last pay of 250000 shows 250000, while a contract of 300000 is shown as it is.
      double brut = e.salaire_brut_contractuel;
      if (brut == 0.0)
        if (auto it = derniers.find(e.id); it != derniers.end()) brut = it->second;
      num(brut);
      num(e.indemnite_responsabilite);
      num(e.avantage_nature_mensuel);
    } else {
      // Three blanks stand in for the gross, the allowance and the benefit in kind.
      rien();
      rien();
      rien();
    }
    txt(_oui_non(e.eligible_transport));
    txt(_oui_non(e.eligible_caisse));
    txt(opt(e.adresse));
    donnees_protegees ? txt(clair(e.email)) : rien();
    txt(e.methode_paiement);
    // Bank and mobile money numbers are protected, but the payment method and the operator around
    // them are written for every reader.
    if (donnees_protegees) {
      txt(clair(e.nom_banque));
      txt(clair(e.numero_compte_bancaire));
      txt(clair(e.numero_mobile_money));
    } else {
      rien();
      rien();
      rien();
    }
    txt(opt(e.operateur_mobile_money));
    if (donnees_protegees) {
      txt(clair(e.numero_inps));
      txt(clair(e.numero_allocation_inps));
      txt(clair(e.numero_amo));
    } else {
      rien();
      rien();
      rien();
    }
    ++ligne;
  }
  return c.octets();
}

}  // namespace solvenar
