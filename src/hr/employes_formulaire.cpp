/*
 * Takes a posted employee form through two routes that share one copying step. On the saving
 * route, verifier_formulaire_employe reads the text into a LectureEmploye and stops at the first
 * refusal; once it returns none, appliquer_formulaire_employe moves the typed values from that
 * structure and the plain texts from the form onto the record. On the redisplay route,
 * _apercu_employe_depuis_formulaire fills a LectureEmploye leniently and calls the same copying
 * step on a temporary record. The audit functions compare a snapshot taken before the copy with
 * the record after it. The choice lists and field tables are function statics, built on first use
 * and shared by later calls.
 */
#include "hr/employes_formulaire.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/i18n.h"
#include "hr/employes_regles.h"
#include "hr/fiche_employe_extensions.h"
#include "hr/personnel_records.h"
#include "labour_law/droit_travail_engine.h"

namespace solvenar {

// ---------------------------------------------------------------- readers
std::optional<double> lire_nombre(const std::string& texte) {
  // The blanks to drop go to the normalising step, so lire_reel is told to tolerate none of its
  // own. With "1 250,5" the space goes and the comma becomes a point, giving 1250.5.
  return lire_reel(nombre_a_la_francaise(texte, " \t\u00A0"), {.blancs = ""});
}

// The limit counts the bytes of the trimmed text, leading zeros included. The largest value is
// 999999999, below the 2147483647 an int holds, which is what lets the preview cast the result
// without a range test.
std::optional<long long> lire_entier_positif(const std::string& texte) {
  // Nine digits keep the counters it reads within an int.
  if (rogner(texte).size() > 9) return std::nullopt;
  // With both signs turned off, "+3" and "-3" give none, while "0" is a digit like the others and
  // reads as zero. Callers needing a lower or upper bound must add it themselves.
  return lire_entier(texte, {.plus = false, .moins = false});
}

// ---------------------------------------------------------------- lists
const std::vector<std::string>& TYPES_CONTRAT() {
  // "CDI" is also the value assumed for an empty field, in the checks and in the copy alike.
  // Renaming it here means changing it in both places.
  static const std::vector<std::string> v = {"CDI", "CDD"};
  return v;
}
const std::vector<std::string>& SITUATIONS_MATRIMONIALES() {
  // "Célibataire" is repeated as a literal in appliquer_formulaire_employe, which stores it when
  // the field is empty, so the two spellings must stay identical.
  static const std::vector<std::string> v = {"Célibataire", "Marié"};
  return v;
}
const std::vector<std::string>& TYPES_EMPLOI() {
  // "Local" is what the copy stores for an empty field; it must remain one of the permitted
  // values.
  static const std::vector<std::string> v = {"Local", "Expatrié"};
  return v;
}
const std::vector<std::string>& SEXES() {
  // Unlike the other lists here, this one has no default value in the copy: an empty field reaches
  // the record as an empty string.
  static const std::vector<std::string> v = {"M", "F"};
  return v;
}
const std::vector<std::string>& METHODES_PAIEMENT() {
  // "Virement bancaire" is also the literal stored when no method was posted, so it has to stay in
  // this list.
  static const std::vector<std::string> v = {"Virement bancaire", "Espèces", "Mobile Money"};
  return v;
}

// The table holds the untranslated labels and t() runs on each call, so no translation is frozen
// into the static map. A field missing from the table is named by its own key, passed through t()
// too, rather than causing a failure.
std::string libelle_champ_employe(const std::string& champ) {
  static const std::map<std::string, std::string> l = {
      {"matricule", "Matricule"},
      {"prenom_nom", "Nom complet"},
      {"fonction", "Fonction"},
      {"departement", "Département"},
      {"centre_cout", "Centre de coût"},
      {"sexe", "Sexe"},
      {"nationalite", "Nationalité"},
      {"echelon", "Échelon"},
      {"adresse", "Adresse"},
      {"email", "E-mail"},
      {"date_embauche", "Date d'embauche"},
      {"date_fin_contrat", "Date de fin de contrat"},
      {"date_naissance", "Date de naissance"},
      {"type_emploi", "Type d'emploi"},
      {"type_contrat", "Type de contrat"},
      {"statut_professionnel", "Statut professionnel"},
      {"motif_fin_contrat", "Motif de fin de contrat"},
      {"nombre_renouvellements_cdd", "Nombre de renouvellements du CDD"},
      {"nombre_enfants_a_charge", "Nombre d'enfants à charge"},
      {"enfant_handicape_a_charge", "Enfants handicapés à charge"},
      {"situation_matrimoniale", "Situation matrimoniale"},
      {"categorie", "Catégorie"},
      {"salaire_brut_contractuel", "Salaire brut contractuel"},
      {"avantage_nature_mensuel", "Avantage en nature mensuel"},
      {"indemnite_responsabilite", "Indemnité de responsabilité"},
      {"salaire_moyen_reference_manuel", "Salaire moyen de référence (manuel)"},
      {"methode_paiement", "Méthode de paiement"},
      {"nom_banque", "Banque"},
      {"numero_compte_bancaire", "Numéro de compte bancaire"},
      {"numero_mobile_money", "Numéro Mobile Money"},
      {"operateur_mobile_money", "Opérateur Mobile Money"},
      {"numero_inps", "Numéro INPS"},
      {"numero_allocation_inps", "Numéro d'allocation INPS"},
      {"numero_amo", "Numéro AMO"},
      {"superviseur_id", "Superviseur"},
  };
  auto it = l.find(champ);
  return t(it == l.end() ? champ : it->second);
}

namespace {

// Plain text fields copied as typed (trimmed, empty meaning none).
const std::vector<std::pair<const char*, std::optional<std::string> Employee::*>>& CHAMPS_TEXTE() {
  // Pairs a posted field name with the member that receives it, so one loop in
  // appliquer_formulaire_employe copies them all. A field added here is copied on the next save,
  // but a choice or format check for it has to be added separately.
  static const std::vector<std::pair<const char*, std::optional<std::string> Employee::*>> v = {
      {"fonction", &Employee::fonction},
      {"departement", &Employee::departement},
      {"centre_cout", &Employee::centre_cout},
      {"nationalite", &Employee::nationalite},
      {"echelon", &Employee::echelon},
      {"adresse", &Employee::adresse},
      {"operateur_mobile_money", &Employee::operateur_mobile_money}};
  return v;
}
const std::vector<std::pair<const char*, TexteChiffre Employee::*>>& CHAMPS_CHIFFRES() {
  // Kept apart from the plain texts because the member type differs: a TexteChiffre may hold a
  // stored value that cannot be read, and the copy has to test for that before overwriting it.
  static const std::vector<std::pair<const char*, TexteChiffre Employee::*>> v = {
      {"email", &Employee::email},
      {"nom_banque", &Employee::nom_banque},
      {"numero_compte_bancaire", &Employee::numero_compte_bancaire},
      {"numero_mobile_money", &Employee::numero_mobile_money},
      {"numero_inps", &Employee::numero_inps},
      {"numero_allocation_inps", &Employee::numero_allocation_inps},
      {"numero_amo", &Employee::numero_amo}};
  return v;
}
const std::vector<std::pair<const char*, bool Employee::*>>& CASES() {
  // Each of these boxes is written on every copy, so one that does not come back ticked is stored
  // as false. The first-officer box is left out on purpose of this table's loop: the caller sets
  // it.
  static const std::vector<std::pair<const char*, bool Employee::*>> v = {
      {"exonere_its", &Employee::exonere_its},
      {"exonere_inps_amo", &Employee::exonere_inps_amo},
      {"exonere_cfe", &Employee::exonere_cfe},
      {"cdd_ouvrage_determine", &Employee::cdd_ouvrage_determine},
      {"eligible_transport", &Employee::eligible_transport},
      {"eligible_caisse", &Employee::eligible_caisse},
      {"actif", &Employee::actif}};
  return v;
}

RefusChamp refus(const std::string& champ, std::string message) {
  return {champ, std::move(message)};
}

}  // namespace

bool email_plausible(const std::string& e) {
  auto arobase = e.find('@');
  if (arobase == std::string::npos || arobase == 0 || e.find('@', arobase + 1) != std::string::npos)
    return false;
  std::string domaine = e.substr(arobase + 1);
  // Three characters is the shortest domain with a dot inside it, such as "b.c". Testing the size
  // first also keeps front() and back() from being called on an empty string, as "a@" would
  // otherwise cause.
  if (domaine.size() < 3 || domaine.find('.') == std::string::npos || domaine.front() == '.' ||
      domaine.back() == '.')
    return false;
  return std::none_of(e.begin(), e.end(),
                      [](unsigned char c) { return c <= ' ' || c == '<' || c == '>' || c == ','; });
}

namespace {

// Keeps "nothing typed" distinct from an empty text in optional columns. The copy of the encrypted
// fields also relies on it, since it compares this result with the optional value already stored.
std::optional<std::string> valeur_ou_rien(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

}  // namespace

// Expects a fresh `lu`: an empty optional field leaves the matching member as it was, so leftovers
// would pass for input. After a refusal `lu` is only partly filled and must not be applied. The
// order of the blocks decides which message the user sees when several fields are wrong.
std::optional<RefusChamp> verifier_formulaire_employe(db::Session& s, const FormulaireEmploye& f,
                                                      const Employee* existant, LectureEmploye& lu) {
  // 1. The responsibility allowance: a number, then its legal amounts and holders.
  lu.matricule = f.rogne("matricule");
  std::string texte_indemnite = f.rogne("indemnite_responsabilite");
  if (!texte_indemnite.empty()) {
    auto v = lire_nombre(texte_indemnite);
    if (!v)
      return refus("indemnite_responsabilite",
                   remplir(t("{champ} : nombre invalide."),
                           {{"champ", libelle_champ_employe("indemnite_responsabilite")}}));
    lu.indemnite_responsabilite = *v;
  }
  // Runs for an empty field too, with the 0 that a fresh LectureEmploye carries. The id of the
  // edited employee goes along, none for a new one.
  if (auto m = _valider_indemnite_responsabilite(
          s, lu.indemnite_responsabilite,
          existant ? std::optional<std::int64_t>(existant->id) : std::nullopt))
    return refus("indemnite_responsabilite", *m);

  // Every other number must read, finite and within reason, before anything depends on it.
  for (auto [champ, cible] : {std::pair{"salaire_brut_contractuel", &lu.salaire_brut_contractuel},
                              std::pair{"avantage_nature_mensuel", &lu.avantage_nature_mensuel}}) {
    // Declared inside the loop so that one field's amount cannot carry over to the next. When it
    // stays none, the target keeps its default of 0.
    std::optional<double> v;
    if (auto r = refus_montant<Employee>(champ, f.rogne(champ), libelle_champ_employe(champ), v)) return r;
    if (v) *cible = *v;
  }
  if (auto r = refus_montant<Employee>(
          "salaire_moyen_reference_manuel", f.rogne("salaire_moyen_reference_manuel"),
          libelle_champ_employe("salaire_moyen_reference_manuel"), lu.salaire_moyen_reference_manuel))
    return r;
  for (auto [champ, cible] : {std::pair{"nombre_renouvellements_cdd", &lu.nombre_renouvellements_cdd},
                              std::pair{"nombre_enfants_a_charge", &lu.nombre_enfants_a_charge},
                              std::pair{"enfant_handicape_a_charge", &lu.enfant_handicape_a_charge}}) {
    // Read as long long and checked against 0 to COMPTE_MAX_EMPLOYE, that is 99, before the
    // narrowing to int below, which therefore cannot lose anything.
    std::optional<long long> v;
    if (auto r = refus_entier(champ, f.rogne(champ), libelle_champ_employe(champ), v, 0, COMPTE_MAX_EMPLOYE))
      return r;
    if (v) *cible = static_cast<int>(*v);
  }
  if (std::string texte = f.rogne("superviseur_id"); !texte.empty()) {
    // Only the form of the id is checked at this point. Whether such an employee exists is asked
    // further down, after the choice lists.
    auto v = lire_entier_positif(texte);
    if (!v) return refus("superviseur_id", t("Superviseur : choix invalide."));
    lu.superviseur_id = *v;
  }

  // 2. Dates.
  // An unreadable date, or one out of 1900-2100, is refused, never stored as none.
  auto embauche = lire_date_iso(f.rogne("date_embauche"));
  // An out-of-range hire date is turned into none, so the test below treats it like a missing or
  // unreadable one. The hire date is mandatory, whereas an empty end or birth date is simply
  // skipped.
  if (embauche && !date_dans_les_bornes(*embauche)) embauche.reset();
  std::optional<std::string> date_invalide;
  if (!embauche) date_invalide = "date_embauche";
  for (auto [champ, cible] : {std::pair{"date_fin_contrat", &lu.date_fin_contrat},
                              std::pair{"date_naissance", &lu.date_naissance}}) {
    std::string texte = f.rogne(champ);
    if (texte.empty()) continue;
    *cible = lire_date_iso(texte);
    if (*cible && !date_dans_les_bornes(**cible)) cible->reset();
    // Keeps the first faulty field only, in the order hire, end of contract, birth. The message is
    // common to the three, so the field name is what tells the user where to look.
    if (!*cible && !date_invalide) date_invalide = champ;
  }
  if (date_invalide)
    return refus(*date_invalide, t("Date d'embauche, de fin de contrat ou de naissance invalide."));
  // The dereference relies on the return just above: an empty `embauche` has set date_invalide.
  // The order, contract and age checks that follow all read this member, so it must be assigned
  // before them.
  lu.date_embauche = *embauche;
  if (auto r = refus_ordre_dates("date_fin_contrat", lu.date_embauche, lu.date_fin_contrat,
                                 libelle_champ_employe("date_fin_contrat"),
                                 libelle_champ_employe("date_embauche")))
    return r;

  // 3. The fixed-term contract.
  std::string type_contrat = f.rogne("type_contrat");
  // The same default as in appliquer_formulaire_employe, so the contract that is checked is the
  // contract that is saved.
  if (type_contrat.empty()) type_contrat = "CDI";
  // On a refusal the rule is run again with zero renewals to find the field to blame. If the
  // contract is still refused, the dates are at fault; if it now passes, the count is. With 5
  // renewals typed, refused at 5 but accepted at 0, the refusal goes to
  // nombre_renouvellements_cdd. The message shown remains that of the first call.
  if (auto m = _valider_duree_cdd(type_contrat, lu.date_embauche, lu.date_fin_contrat,
                                  f.coche("cdd_ouvrage_determine"), lu.nombre_renouvellements_cdd))
    return refus(_valider_duree_cdd(type_contrat, lu.date_embauche, lu.date_fin_contrat,
                                    f.coche("cdd_ouvrage_determine"), 0)
                     ? "date_fin_contrat"
                     : "nombre_renouvellements_cdd",
                 *m);

  // 4. The category decides the base salary of an active employee.
  if (f.coche("actif") && f.rogne("categorie").empty())
    return refus("categorie",
                 t("Impossible d'enregistrer un employé actif sans catégorie salariale : la catégorie "
                   "détermine le salaire de base utilisé en paie. Sélectionnez une catégorie ou décochez "
                   "« Employé actif »."));

  // 5. Working age.
  if (lu.date_naissance) {
    // The age is taken at the hire date, not today, and with its fraction: someone hired at 13.5
    // is refused. Without a birth date no age check takes place.
    double age = age_a_l_embauche(*lu.date_naissance, lu.date_embauche);
    if (age < AGE_MINIMUM_TRAVAIL)
      return refus(
          "date_naissance",
          remplir(t("Enregistrement bloqué : à la date d'embauche indiquée ({date}), cette personne aurait "
                    "{age} an(s), soit en dessous de l'âge minimum légal au travail (14 ans, Art. L.187 du "
                    "Code du travail). Vérifiez les dates saisies."),
                  {{"date", date_fr(lu.date_embauche)}, {"age", fmt::format("{:.1f}", age)}}));
    // Reached only by ages that were not refused, so this informs the caller without blocking.
    // Someone hired at 16.5 passes, with age_mineur set to 16.5.
    if (age < AGE_ALERTE_MINEUR) lu.age_mineur = age;
  }

  // What the record's columns and the offered lists accept.
  if (f.rogne("prenom_nom").empty()) return refus("prenom_nom", t("Le nom complet est obligatoire."));
  // The label function itself is handed over, so the length check can name whichever field is too
  // long.
  if (auto r = refus_longueurs<Employee>(f, libelle_champ_employe)) return r;
  // Choices among those the page offers (the stored value of an older record stays acceptable).
  auto actuel_texte = [&](std::optional<std::string> Employee::*m) {
    // This lambda and the two after it do the same job for three member types: optional text,
    // plain text and TexteChiffre. For a new employee they all give none, so no value outside the
    // lists is excused.
    return existant ? existant->*m : std::nullopt;
  };
  auto actuel = [&](std::string Employee::*m) {
    return existant ? std::optional(existant->*m) : std::nullopt;
  };
  auto actuel_chiffre = [&](TexteChiffre Employee::*m) {
    return existant ? (existant->*m).valeur() : std::nullopt;
  };
  std::vector<std::string> statuts, motifs;
  for (auto& x : STATUTS_PROFESSIONNELS) statuts.emplace_back(x.code);
  for (auto& x : MOTIFS_FIN_CONTRAT) motifs.emplace_back(x);
  std::vector<std::string> grades, banques, operateurs;
  // Grades, banks and operators are read again at each check, so the accepted values follow the
  // current tables rather than a cached copy.
  for (auto& g : s.query<CategoryGrade>().all()) grades.push_back(g.libelle);
  for (auto& b : s.query<Bank>().all()) banques.push_back(b.nom);
  for (auto& o : s.query<MobileMoneyOperator>().all()) operateurs.push_back(o.nom);
  // `permis` refers to a list without copying it. The local vectors above and the function statics
  // all outlive the array, so any list added here must do so too.
  struct Choix {
    const char* champ;
    const std::vector<std::string>& permis;
    std::optional<std::string> actuel;
  };
  const Choix choix[] = {
      {"type_contrat", TYPES_CONTRAT(), actuel(&Employee::type_contrat)},
      {"situation_matrimoniale", SITUATIONS_MATRIMONIALES(), actuel(&Employee::situation_matrimoniale)},
      {"type_emploi", TYPES_EMPLOI(), actuel(&Employee::type_emploi)},
      {"methode_paiement", METHODES_PAIEMENT(), actuel(&Employee::methode_paiement)},
      {"sexe", SEXES(), actuel(&Employee::sexe)},
      {"statut_professionnel", statuts, actuel_texte(&Employee::statut_professionnel)},
      {"motif_fin_contrat", motifs, actuel_texte(&Employee::motif_fin_contrat)},
      {"categorie", grades, actuel_texte(&Employee::categorie)},
      {"nom_banque", banques, actuel_chiffre(&Employee::nom_banque)},
      {"operateur_mobile_money", operateurs, actuel_texte(&Employee::operateur_mobile_money)},
  };
  // The order of the table is the order of refusal. The posted name, the label and the stored
  // value all hang on the same field, so a new choice needs just one row above.
  for (auto& c : choix)
    if (auto r = refus_choix(c.champ, f.rogne(c.champ), c.permis, libelle_champ_employe(c.champ), c.actuel))
      return r;
  if (std::string e = f.rogne("email"); !e.empty() && !email_plausible(e))
    return refus("email", t("Adresse e-mail invalide."));
  // Done after the choices because it needs a read of the employee table; an empty field left
  // superviseur_id at none and skips the lookup.
  if (lu.superviseur_id && !s.find<Employee>(*lu.superviseur_id))
    return refus("superviseur_id", t("Superviseur introuvable : choisissez un employé de la liste."));

  // 6. The matricule of a new employee.
  if (!existant) {
    // A generated number is only a proposal here: the save draws it again once no
    // other creation can draw meanwhile, so another creation taking it now is no fault.
    if (lu.matricule.empty())
      lu.matricule = _generer_matricule(s);
    else if (s.query<Employee>().where("matricule = ?", {lu.matricule}).count() > 0)
      return refus("matricule", t("Ce matricule existe déjà."));
  } else {
    // The posted number is ignored for an existing employee: whatever the form sent, the stored
    // matricule takes its place.
    lu.matricule = existant->matricule;
  }

  // 7. The parts other areas add to the form.
  for (auto& x : fiche_employe::extensions())
    if (x.verifier)
      if (auto r = x.verifier(s, f)) return r;
  // Only here is `lu` complete and fit for appliquer_formulaire_employe.
  return std::nullopt;
}

const std::vector<std::string>& FormulaireEmploye::liste(const std::string& nom) const {
  // A reference is returned, so an absent field needs an object that outlives the call; the shared
  // empty list serves for every unknown name.
  static const std::vector<std::string> aucune;
  auto it = listes.find(nom);
  return it == listes.end() ? aucune : it->second;
}

// The grade is matched by its label, not by an id, so a category must be spelled exactly as in the
// grade table. A label that matches no grade gives 0.0, the same as no category.
double salaire_base_categorie(db::Session& s, const std::optional<std::string>& categorie) {
  if (!categorie || categorie->empty()) return 0.0;
  auto g = s.query<CategoryGrade>().where("libelle = ?", {*categorie}).first();
  return g ? g->salaire_base_mensuel : 0.0;
}

// A full overwrite, not a merge: an optional text left empty clears what the record held. It
// performs no check of its own and trusts `lu`, so a save must call verifier_formulaire_employe
// first. It changes only the object `e`, which is why the preview can reuse it, and it does not
// touch the matricule.
void appliquer_formulaire_employe(db::Session& s, const FormulaireEmploye& f, const LectureEmploye& lu,
                                  Employee& e) {
  for (auto& [champ, membre] : CHAMPS_TEXTE()) e.*membre = valeur_ou_rien(f.rogne(champ));
  e.prenom_nom = f.rogne("prenom_nom");
  e.sexe = f.rogne("sexe");
  // A value that could not be read, sent back unchanged by the form, keeps its stored token: writing
  // the marker over it would lose the real value.
  for (auto& [champ, membre] : CHAMPS_CHIFFRES()) {
    auto v = valeur_ou_rien(f.rogne(champ));
    // The write is skipped only when both hold: the form sent back what the record displays, and
    // the stored value is unreadable. A newly typed value differs from the marker, so it still
    // replaces the token.
    if ((e.*membre).valeur() != v || !(e.*membre).illisible()) e.*membre = v;
  }
  for (auto& [champ, membre] : CASES()) e.*membre = f.coche(champ);
  e.date_embauche = lu.date_embauche;
  e.date_fin_contrat = lu.date_fin_contrat;
  e.date_naissance = lu.date_naissance;
  std::string type_emploi = f.rogne("type_emploi");
  e.type_emploi = type_emploi.empty() ? "Local" : type_emploi;
  std::string type_contrat = f.rogne("type_contrat");
  e.type_contrat = type_contrat.empty() ? "CDI" : type_contrat;
  e.statut_professionnel = valeur_ou_rien(f.rogne("statut_professionnel"));
  e.motif_fin_contrat = valeur_ou_rien(f.rogne("motif_fin_contrat"));
  e.nombre_renouvellements_cdd = lu.nombre_renouvellements_cdd;
  e.nombre_enfants_a_charge = lu.nombre_enfants_a_charge;
  e.enfant_handicape_a_charge = lu.enfant_handicape_a_charge;
  std::string situation = f.rogne("situation_matrimoniale");
  e.situation_matrimoniale = situation.empty() ? "Célibataire" : situation;
  e.categorie = valeur_ou_rien(f.rogne("categorie"));
  // Must follow the assignment of the category, from which it is derived. The amount is never
  // taken from the form.
  e.salaire_base_mensuel = salaire_base_categorie(s, e.categorie);
  e.salaire_brut_contractuel = lu.salaire_brut_contractuel;
  e.avantage_nature_mensuel = lu.avantage_nature_mensuel;
  e.indemnite_responsabilite = lu.indemnite_responsabilite;
  // An empty field is stored as none rather than 0, so that a typed zero stays distinguishable
  // from no manual reference.
  e.salaire_moyen_reference_manuel = lu.salaire_moyen_reference_manuel
                                         ? FloatChiffre(*lu.salaire_moyen_reference_manuel)
                                         : FloatChiffre::aucun();
  std::string methode = f.rogne("methode_paiement");
  e.methode_paiement = methode.empty() ? "Virement bancaire" : methode;
}

Employee _apercu_employe_depuis_formulaire(db::Session& s, const FormulaireEmploye& f,
                                           const Employee* emp_existant, const std::string& matricule) {
  // Works on a copy, so the caller's record is untouched and members the form does not carry keep
  // their stored values. For a new employee it starts from a blank one.
  Employee e = emp_existant ? *emp_existant : Employee{};
  LectureEmploye lu;
  // An unreadable amount falls back to the given default, not to the stored amount. Nothing is
  // refused here, unlike in the checks.
  auto nombre = [&](const char* champ, double defaut) {
    return lire_nombre(f.rogne(champ)).value_or(defaut);
  };
  auto entier = [&](const char* champ) {
    return static_cast<int>(lire_entier_positif(f.rogne(champ)).value_or(0));
  };
  // Falls back to the date already in the copy because the member is not optional. The other two
  // dates are, so unreadable text leaves them at none; no 1900-2100 limit applies to this display.
  lu.date_embauche = lire_date_iso(f.rogne("date_embauche")).value_or(e.date_embauche);
  lu.date_fin_contrat = lire_date_iso(f.rogne("date_fin_contrat"));
  lu.date_naissance = lire_date_iso(f.rogne("date_naissance"));
  lu.indemnite_responsabilite = nombre("indemnite_responsabilite", 0);
  lu.salaire_brut_contractuel = nombre("salaire_brut_contractuel", 0);
  lu.avantage_nature_mensuel = nombre("avantage_nature_mensuel", 0);
  lu.salaire_moyen_reference_manuel = lire_nombre(f.rogne("salaire_moyen_reference_manuel"));
  lu.nombre_renouvellements_cdd = entier("nombre_renouvellements_cdd");
  lu.nombre_enfants_a_charge = entier("nombre_enfants_a_charge");
  lu.enfant_handicape_a_charge = entier("enfant_handicape_a_charge");
  // Using the save's own copying step keeps the redisplayed form in line with what a save would
  // store, the base salary of the chosen category included.
  appliquer_formulaire_employe(s, f, lu, e);
  // The copying step leaves out the supervisor and the first-officer box, so they are set here.
  // Text that does not read as a number clears the supervisor inherited from the copy, and the id
  // is not looked up.
  if (auto sup = lire_entier_positif(f.rogne("superviseur_id")))
    e.superviseur_id = *sup;
  else
    e.superviseur_id.reset();
  e.premier_responsable_organisation = f.coche("premier_responsable_organisation");
  std::string posted = f.rogne("matricule");
  // The typed number comes first, even for an existing employee, since the aim is to show the
  // input again. Next comes the stored number, and the `matricule` argument serves only a new
  // employee whose field was left empty.
  e.matricule = !posted.empty() ? posted : emp_existant ? emp_existant->matricule : matricule;
  return e;
}

// ---------------------------------------------------------------- audit
const ChampsSuivis& CHAMPS_AUDIT_MODIFICATION_EMPLOYE() {
  // Decides what the audit compares. Members absent from it, such as the address or the bank
  // account, are not handed to the audit helpers, so a field to be traced must be added here.
  static const ChampsSuivis c = {
      {"situation_matrimoniale", "Situation matrimoniale"},
      {"nombre_enfants_a_charge", "Nombre d'enfants à charge"},
      {"enfant_handicape_a_charge", "Enfants handicapés à charge"},
      {"categorie", "Catégorie"},
      {"echelon", "Échelon"},
      {"departement", "Département"},
      {"fonction", "Fonction"},
      {"type_contrat", "Type de contrat"},
      {"date_embauche", "Date d'embauche"},
      {"date_fin_contrat", "Date de fin de contrat"},
      {"salaire_brut_contractuel", "Salaire brut contractuel"},
      {"indemnite_responsabilite", "Indemnité de responsabilité"},
      {"eligible_transport", "Éligible indemnité transport"},
      {"eligible_caisse", "Éligible indemnité caisse"},
      {"exonere_its", "Exonéré ITS"},
      {"exonere_inps_amo", "Exonéré INPS/AMO"},
      {"exonere_cfe", "Exonéré CFE"},
      {"actif", "Actif"},
      {"superviseur_id", "Superviseur (ID)"},
      {"premier_responsable_organisation", "Premier responsable de l'organisation"},
  };
  return c;
}

// Take it before appliquer_formulaire_employe runs, because that function changes the record in
// place and the old values are then gone.
Instantane _instantane_champs_audit(const Employee& emp) {
  return instantane_champs(emp, CHAMPS_AUDIT_MODIFICATION_EMPLOYE());
}

// `avant` must come from the function above, so that both sides cover the same fields. Call it
// once the supervisor and first-officer box are set as well: both are tracked, but the caller
// assigns them after the common copy.
std::string _diff_champs_audit(const Instantane& avant, const Employee& emp) {
  return diff_champs(avant, emp, CHAMPS_AUDIT_MODIFICATION_EMPLOYE());
}

}  // namespace solvenar
