/*
 * Builds the JSON object the employee form template renders. vue_fiche_employe turns a record into
 * field values, lays the posted text over them after a refusal, derives the select lists from the
 * result, then adds the dossier of a saved employee and the parts of the registered extensions.
 * The order matters: the lists mark their chosen option from the merged values, and the extensions
 * receive an object that already holds everything else. Building the dossier also uses up the kept
 * input of a refused section form, so a second call would no longer show it.
 */
#include "hr/vue_fiche_employe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "hr/employes_formulaire.h"
#include "hr/employes_regles.h"
#include "hr/enfants_charge.h"
#include "hr/fiche_employe_extensions.h"
#include "hr/fichiers_employes.h"
#include "hr/performance_formation_records.h"
#include "hr/personnel_records.h"
#include "labour_law/droit_travail_engine.h"

namespace solvenar {

using json = nlohmann::json;

// Whole numbers print without decimals, others with at most four. The tolerance absorbs
// floating-point noise: 0.07 * 100 is slightly above 7 and still gives "7".
std::string nombre_saisie(double v) {
  if (std::fabs(v - std::round(v)) < 1e-9) return fmt::format("{:.0f}", v);
  // 2.5 becomes "2.5000", then "2.5". The point stops the loop, so zeros of the whole part are
  // never removed: 0.00001 becomes "0.0000", then "0.", then "0".
  std::string r = fmt::format("{:.4f}", v);
  while (r.back() == '0') r.pop_back();
  if (r.back() == '.') r.pop_back();
  return r;
}

std::string date_ou_vide(const std::optional<Date>& d) {
  return d ? date_fr(*d) : "";
}

std::string statut_libelle(const std::string& statut) {
  static const std::map<std::string, std::string> l = {{"brouillon", "Brouillon"},
                                                       {"soumis", "Soumis"},
                                                       {"approuve", "Approuvé"},
                                                       {"rejete", "Rejeté"},
                                                       {"annule", "Annulé"},
                                                       {"cloture", "Clôturé"},
                                                       {"valide_preparateur", "Validé (préparateur)"}};
  auto it = l.find(statut);
  // A status missing from the table is shown as its raw code, untranslated.
  return it == l.end() ? statut : t(it->second);
}

namespace {

// ISO dates fill the form fields; the rows that are only displayed use date_ou_vide instead.
std::string iso_ou_vide(const std::optional<Date>& d) {
  return d ? date_iso(*d) : "";
}
std::string id_texte(std::int64_t id) {
  return std::to_string(id);
}

// Splits the timestamp into its day and the minutes since midnight. Seconds are cut, not rounded,
// so 14:05:59 shows 14:05, and no time zone shift is applied.
std::string horodatage_fr(Horodatage h) {
  auto jour = std::chrono::floor<std::chrono::days>(h);
  std::chrono::hh_mm_ss<std::chrono::minutes> hm{std::chrono::floor<std::chrono::minutes>(h - jour)};
  return date_fr(Date{jour}) + fmt::format(" {:02d}:{:02d}", hm.hours().count(), hm.minutes().count());
}

// The values the form's fields show, from a record.
json valeurs_depuis(const Employee& e) {
  // An absent text becomes an empty string, so the template and the select lists never meet a null
  // here.
  auto opt = [](const std::optional<std::string>& s) { return s.value_or(""); };
  // The JSON types matter. Boxes are booleans and all other values are strings, numbers included,
  // because vue_fiche_employe tells boxes from text fields by that type when it puts posted input
  // back. A record without an id has an empty hiring date rather than the default one of the
  // structure.
  return {
      {"matricule", e.matricule},
      {"prenom_nom", e.prenom_nom},
      {"fonction", opt(e.fonction)},
      {"departement", opt(e.departement)},
      {"centre_cout", opt(e.centre_cout)},
      {"sexe", e.sexe},
      {"nationalite", opt(e.nationalite)},
      {"echelon", opt(e.echelon)},
      {"adresse", opt(e.adresse)},
      {"email", e.email.texte()},
      {"date_embauche", e.id ? date_iso(e.date_embauche) : ""},
      {"date_fin_contrat", iso_ou_vide(e.date_fin_contrat)},
      {"date_naissance", iso_ou_vide(e.date_naissance)},
      {"type_emploi", e.type_emploi},
      {"exonere_its", e.exonere_its},
      {"exonere_inps_amo", e.exonere_inps_amo},
      {"exonere_cfe", e.exonere_cfe},
      {"cdd_ouvrage_determine", e.cdd_ouvrage_determine},
      {"eligible_transport", e.eligible_transport},
      {"eligible_caisse", e.eligible_caisse},
      {"actif", e.actif},
      {"premier_responsable_organisation", e.premier_responsable_organisation},
      {"type_contrat", e.type_contrat},
      {"statut_professionnel", opt(e.statut_professionnel)},
      {"motif_fin_contrat", opt(e.motif_fin_contrat)},
      {"nombre_renouvellements_cdd", std::to_string(e.nombre_renouvellements_cdd)},
      {"nombre_enfants_a_charge", std::to_string(e.nombre_enfants_a_charge)},
      {"enfant_handicape_a_charge", std::to_string(e.enfant_handicape_a_charge)},
      {"situation_matrimoniale", e.situation_matrimoniale},
      {"categorie", opt(e.categorie)},
      {"salaire_brut_contractuel", nombre_saisie(e.salaire_brut_contractuel)},
      {"avantage_nature_mensuel", nombre_saisie(e.avantage_nature_mensuel)},
      {"indemnite_responsabilite", nombre_saisie(e.indemnite_responsabilite)},
      {"salaire_moyen_reference_manuel",
       e.salaire_moyen_reference_manuel.nul() ? "" : nombre_saisie(e.salaire_moyen_reference_manuel)},
      {"methode_paiement", e.methode_paiement},
      {"nom_banque", e.nom_banque.texte()},
      {"numero_compte_bancaire", e.numero_compte_bancaire.texte()},
      {"numero_mobile_money", e.numero_mobile_money.texte()},
      {"operateur_mobile_money", opt(e.operateur_mobile_money)},
      {"numero_inps", e.numero_inps.texte()},
      {"numero_allocation_inps", e.numero_allocation_inps.texte()},
      {"numero_amo", e.numero_amo.texte()},
      {"superviseur_id", e.superviseur_id ? std::to_string(*e.superviseur_id) : ""},
  };
}

// The boxes of the form, which must name every boolean key of valeurs_depuis. The loop that
// restores posted text skips booleans, so a box missing here would show the record's value after a
// refusal instead of what the user ticked.
const std::vector<std::string> CASES_FORMULAIRE = {
    "exonere_its",        "exonere_inps_amo", "exonere_cfe", "cdd_ouvrage_determine",
    "eligible_transport", "eligible_caisse",  "actif",       "premier_responsable_organisation"};

// Options of a select: the offered values, the current one added when it is not among them.
json options(const std::vector<std::pair<std::string, std::string>>& offertes, const std::string& choisi,
             bool vide = true) {
  // An empty choice counts as found, so it never adds an option of its own. With offered values A
  // and B and C chosen, the list ends with C, labelled by its raw value and selected; without it,
  // saving the form again could silently replace a stored value that is no longer offered.
  json r = json::array();
  if (vide) r.push_back({{"valeur", ""}, {"libelle", ""}, {"choisi", choisi.empty()}});
  bool trouve = choisi.empty();
  for (auto& [v, l] : offertes) {
    r.push_back({{"valeur", v}, {"libelle", l}, {"choisi", v == choisi}});
    trouve = trouve || v == choisi;
  }
  if (!trouve) r.push_back({{"valeur", choisi}, {"libelle", choisi}, {"choisi", true}});
  return r;
}

// For lists whose stored value is also the text shown.
std::vector<std::pair<std::string, std::string>> memes(const std::vector<std::string>& v) {
  std::vector<std::pair<std::string, std::string>> r;
  for (auto& x : v) r.emplace_back(x, x);
  return r;
}

// Reads a reference table by name. The name serves as both value and label, since the employee
// record holds the name of the bank or operator and not its id. T needs a nom column.
template <class T>
std::vector<std::pair<std::string, std::string>> noms(db::Session& s) {
  std::vector<std::pair<std::string, std::string>> r;
  for (auto& x : s.query<T>().order_by("nom").all()) r.emplace_back(x.nom, x.nom);
  return r;
}

// Keeps only the first of each pair and marks no choice, unlike options.
json liste_noms(const std::vector<std::pair<std::string, std::string>>& v) {
  json r = json::array();
  for (auto& [n, l] : v) r.push_back(n);
  return r;
}

// The codes of a list as options, the one in `valeurs[champ]` chosen.
json options_codes(const std::vector<std::pair<std::string, std::string>>& codes, const json& valeurs,
                   const std::string& champ, Request& rq) {
  // Unlike options, a code outside the list is not added: no entry is then marked as chosen. A
  // missing key reads as empty text, with the same result.
  json r = json::array();
  std::string choisi = valeurs.value(champ, std::string());
  for (auto& [code, libelle] : codes)
    r.push_back({{"code", code}, {"libelle", rq.t(libelle)}, {"choisi", code == choisi}});
  return r;
}

// ---------------------------------------------------------------- dossier
void ajouter_dossier(Request& rq, db::Session& s, const Employee& e, json& vue) {
  std::string id = id_texte(e.id);
  const std::string matricule = e.matricule;
  // A section form refused just before: what was typed comes back in it.
  auto saisie = reprendre_saisie(rq, page_employe(e.id));
  auto& statuts_enfant = enfants_charge::STATUTS_ENFANT_A_CHARGE();

  // One date is taken for the whole dossier, so that document expiry, ages and dependent status
  // all refer to the same day.
  Date jour = aujourdhui();
  json docs = json::array();
  // A document is expired from the day after its date: one that expires today is still valid, and
  // one without a date never expires. The id breaks ties between documents filed at the same
  // moment, which keeps the order stable.
  for (auto& d :
       s.query<EmployeeDocument>().where("employee_id = ?", {e.id}).order_by("depose_le DESC, id DESC").all())
    docs.push_back(
        {{"type_document", d.type_document},
         {"libelle", d.libelle.value_or("")},
         {"nom_fichier", d.nom_fichier},
         {"date_expiration", date_ou_vide(d.date_expiration)},
         {"expire", d.date_expiration && *d.date_expiration < jour},
         {"depose_le", horodatage_fr(d.depose_le)},
         {"url_telecharger", url_for("employee_document_telecharger", {{"doc_id", id_texte(d.id)}})},
         {"url_supprimer", url_for("employee_document_supprimer", {{"doc_id", id_texte(d.id)}})}});
  vue["documents"] = docs;

  json revues = json::array();
  // The raise is stored as a fraction and shown as a percentage: 0.025 gives "2.5 %". An absent
  // rate gives empty text, while a rate of zero gives "0 %".
  for (auto& r : s.enfants<EmployeePerformanceReview>("employee_id", e.id, "date_entretien DESC, id DESC"))
    revues.push_back(
        {{"date_entretien", date_fr(r.date_entretien)},
         {"evaluateur", r.evaluateur.value_or("")},
         {"appreciation", r.appreciation.value_or("")},
         {"commentaire", r.commentaire.value_or("")},
         {"taux", r.taux_augmentation_performance
                      ? nombre_saisie(*r.taux_augmentation_performance * 100) + " %"
                      : ""},
         {"cycle", r.cycle_id.has_value()},
         {"url_supprimer", url_for("employee_performance_supprimer", {{"review_id", id_texte(r.id)}})}});
  vue["performance_reviews"] = revues;

  json formations = json::array();
  // The test for a null start date sorts first and is 0 for dated rows, so trainings without a
  // start date come last, after the dated ones from newest to oldest.
  for (auto& f :
       s.enfants<EmployeeTraining>("employee_id", e.id, "date_debut IS NULL, date_debut DESC, id DESC"))
    formations.push_back(
        {{"intitule", f.intitule},
         {"organisme", f.organisme.value_or("")},
         {"date_debut", date_ou_vide(f.date_debut)},
         {"date_fin", date_ou_vide(f.date_fin)},
         {"duree_libelle", f.duree_libelle.value_or("")},
         {"resultat", f.resultat.value_or("")},
         {"certificat", f.chemin_stockage.has_value()},
         {"url_telecharger", url_for("employee_training_telecharger", {{"training_id", id_texte(f.id)}})},
         {"url_supprimer", url_for("employee_training_supprimer", {{"training_id", id_texte(f.id)}})}});
  vue["trainings"] = formations;

  json suspensions = json::array();
  // A suspension without an end date is the one marked en_cours; an end date in the future does
  // not count as ongoing here.
  for (auto& x : s.query<EmployeeSuspension>()
                     .where("employee_id = ?", {e.id})
                     .order_by("date_debut DESC, id DESC")
                     .all())
    suspensions.push_back({{"date_debut", date_fr(x.date_debut)},
                           {"date_fin", date_ou_vide(x.date_fin)},
                           {"en_cours", !x.date_fin.has_value()},
                           {"motif", x.motif.value_or("")},
                           {"protegee", x.protegee}});
  vue["suspensions"] = suspensions;

  json audit = json::array();
  // Audit rows are found by matricule and not by the numeric id, so entries written under another
  // matricule are not listed. Only the 50 most recent are read, which bounds the page for an old
  // file.
  for (auto& a : s.query<AuditLog>()
                     .where("entite = ? AND entite_id = ?", {"employee", matricule})
                     .order_by("horodatage DESC, id DESC")
                     .limit(50)
                     .all())
    audit.push_back({{"horodatage", horodatage_fr(a.horodatage)},
                     {"username", a.username},
                     {"action", a.action},
                     {"details", a.details.value_or("")}});
  vue["audit_entries"] = audit;

  // Tracked children, youngest first, with their effective status at today.
  json enfants = json::array();
  // Each child has two forms, both looked up with the child's id. If the change of child 7 was
  // refused, only child 7 gets the typed text back and its siblings keep their stored values.
  for (auto& c : s.enfants<EmployeeDependentChild>("employee_id", e.id, "date_naissance DESC, id DESC")) {
    std::string cid = id_texte(c.id);
    std::string libelle;
    // Stays empty when the stored code is not in the list; the row then shows the code itself.
    for (auto& [code, l] : statuts_enfant)
      if (code == c.statut) libelle = rq.t(l);
    json modifier = valeurs_formulaire(
        saisie, "modifier-enfant",
        {{"nom_prenom", c.nom_prenom}, {"date_naissance", date_iso(c.date_naissance)}, {"statut", c.statut}},
        c.id);
    // Added after the typed values are merged, so that the status the user picked is the one
    // selected, not the stored one.
    modifier["statuts"] = options_codes(statuts_enfant, modifier, "statut", rq);
    // The override has three states: absent leaves the automatic rule in charge, true forces the
    // child to count as dependent, false forces it not to. Testing the optional before its value
    // keeps "no override" apart from "forced to no".
    std::string force = !c.override_a_charge ? "auto" : *c.override_a_charge ? "oui" : "non";
    json forcer = valeurs_formulaire(
        saisie, "forcer-enfant",
        {{"override_a_charge", force}, {"override_motif", c.override_motif.value_or("")}}, c.id);
    forcer["choix"] = options_codes(
        {{"auto", "Règle automatique"}, {"oui", "Forcer à charge"}, {"non", "Forcer non à charge"}}, forcer,
        "override_a_charge", rq);
    auto fin = date_limite_a_charge(c, jour);
    // Name, age and dependent status come from the stored record even after a refusal; typed text
    // appears only inside modifier and forcer. ouvert is true when either of them has a refused
    // field, which tells the page which child the error is about.
    enfants.push_back({{"id", c.id},
                       {"nom_prenom", c.nom_prenom},
                       {"date_naissance", date_fr(c.date_naissance)},
                       {"age", enfants_charge::_age_a_la_date(c.date_naissance, jour)},
                       {"statut_libelle", libelle.empty() ? c.statut : libelle},
                       {"a_charge", enfant_est_a_charge(c, jour)},
                       {"date_limite", date_ou_vide(fin)},
                       {"force", c.override_a_charge.has_value()},
                       {"override_motif", c.override_motif.value_or("")},
                       {"modifier", modifier},
                       {"forcer", forcer},
                       {"ouvert", modifier["champ_erreur"] != "" || forcer["champ_erreur"] != ""},
                       {"url_modifier", url_for("employee_enfant_modifier", {{"enfant_id", cid}})},
                       {"url_override", url_for("employee_enfant_override", {{"enfant_id", cid}})},
                       {"url_supprimer", url_for("employee_enfant_supprimer", {{"enfant_id", cid}})}});
  }
  vue["enfants_a_charge"] = enfants;
  vue["a_enfants_suivis"] = !enfants.empty();
  // Passes no row, so input kept for an existing child cannot land in the form that adds one.
  json ajout_enfant = valeurs_formulaire(saisie, "ajout-enfant",
                                         {{"nom_prenom", ""}, {"date_naissance", ""}, {"statut", "aucun"}});
  ajout_enfant["statuts"] = options_codes(statuts_enfant, ajout_enfant, "statut", rq);
  vue["saisie_enfant"] = ajout_enfant;

  // The keys given here decide which posted fields can come back: a field added to the form must
  // be added here too, or its text is lost after a refusal.
  json document = valeurs_formulaire(saisie, "ajout-document",
                                     {{"type_document", ""}, {"libelle", ""}, {"date_expiration", ""}});
  json types = json::array();
  // The loop variable hides the function t, hence the call through rq.
  for (auto& t : TYPES_DOCUMENT_EMPLOYE())
    types.push_back({{"valeur", t}, {"libelle", rq.t(t)}, {"choisi", t == document["type_document"]}});
  document["types"] = types;
  vue["saisie_document"] = document;
  // No default keys, so the result holds champ_erreur alone: the photo form has no text to give
  // back.
  vue["saisie_photo"] = valeurs_formulaire(saisie, "photo-identite", json::object());
  vue["saisie_entretien"] = valeurs_formulaire(saisie, "ajout-entretien",
                                               {{"date_entretien", ""},
                                                {"evaluateur", ""},
                                                {"appreciation", ""},
                                                {"commentaire", ""},
                                                {"taux_augmentation_performance", ""}});
  vue["saisie_formation"] = valeurs_formulaire(saisie, "ajout-formation",
                                               {{"intitule", ""},
                                                {"organisme", ""},
                                                {"date_debut", ""},
                                                {"date_fin", ""},
                                                {"duree_libelle", ""},
                                                {"resultat", ""}});

  // The key is absent when no account is linked to the employee, so the template must test for it.
  if (auto u = s.query<User>().where("employee_id = ?", {e.id}).first())
    vue["compte_timesheet"] = {{"username", u->username}, {"actif", u->actif}};

  vue["url_document_ajouter"] = url_for("employee_document_ajouter", {{"emp_id", id}});
  vue["url_photo_televerser"] = url_for("employee_photo_televerser", {{"emp_id", id}});
  vue["url_photo_supprimer"] = url_for("employee_photo_supprimer", {{"emp_id", id}});
  vue["url_performance_ajouter"] = url_for("employee_performance_ajouter", {{"emp_id", id}});
  vue["url_training_ajouter"] = url_for("employee_training_ajouter", {{"emp_id", id}});
  vue["url_enfant_ajouter"] = url_for("employee_enfant_ajouter", {{"emp_id", id}});
  // Also absent without a photo, so that the page does not link to an image that does not exist.
  if (e.photo_filename && !e.photo_filename->empty())
    vue["url_photo"] = url_for("employee_photo_afficher", {{"emp_id", id}});
}

}  // namespace

// enregistre decides between the edit page and the page of a new employee; it is null for the
// latter, and each use below tests it. affiche supplies the values and is always needed, even when
// saisie replaces most of them.
nlohmann::json vue_fiche_employe(Request& rq, db::Session& s, const Employee* enregistre,
                                 const Employee& affiche, const FormulaireEmploye* saisie,
                                 const std::string& champ_erreur,
                                 const std::optional<std::string>& matricule_propose) {
  json valeurs = valeurs_depuis(affiche);
  if (!enregistre && !saisie) valeurs["actif"] = true;  // a new employee starts active
  if (saisie) {
    // Exactly what was typed, boxes included.
    for (auto it = valeurs.begin(); it != valeurs.end(); ++it)
      if (!it.value().is_boolean()) it.value() = saisie->get(it.key());
    // Browsers do not send an unticked box, so boxes are read through coche rather than as text.
    for (auto& c : CASES_FORMULAIRE) valeurs[c] = saisie->coche(c);
    // The matricule of a saved employee comes from the record, whatever was posted.
    if (enregistre) valeurs["matricule"] = enregistre->matricule;
  }
  // Set after the posted text is merged, so the base salary shown is that of the record. The id
  // follows for the same reason; 0 stands for a new employee.
  valeurs["salaire_base_mensuel"] = montant_espaces(affiche.salaire_base_mensuel);
  valeurs["id"] = enregistre ? enregistre->id : 0;
  json vue = {
      {"titre", enregistre ? rq.t("Fiche employé") + " — " + enregistre->prenom_nom : rq.t("Nouvel employé")},
      {"nouveau", enregistre == nullptr},
      {"emp", valeurs},
      {"champ_erreur", champ_erreur},
      {"matricule_propose", matricule_propose ? json(*matricule_propose) : json(nullptr)}};
  // Gives the template one flag per field: a refusal on email sets erreur_email to true.
  if (!champ_erreur.empty()) vue["erreur_" + champ_erreur] = true;

  // Reads the merged values. A missing key gives empty text, but a value that is not a string
  // throws, so this must not be called for a box or for the id.
  auto choix = [&](const char* champ) { return valeurs.value(champ, std::string()); };
  // The false argument leaves out the blank entry: these lists offer no empty choice, unlike those
  // for sex, professional status or grade.
  vue["types_contrat"] = options(memes(TYPES_CONTRAT()), choix("type_contrat"), false);
  vue["situations_matrimoniales"] =
      options(memes(SITUATIONS_MATRIMONIALES()), choix("situation_matrimoniale"), false);
  vue["types_emploi"] = options(memes(TYPES_EMPLOI()), choix("type_emploi"), false);
  vue["methodes_paiement"] = options(memes(METHODES_PAIEMENT()), choix("methode_paiement"), false);
  vue["sexes"] = options({{"M", rq.t("Masculin")}, {"F", rq.t("Féminin")}}, choix("sexe"));
  std::vector<std::pair<std::string, std::string>> statuts;
  for (auto& x : STATUTS_PROFESSIONNELS)
    statuts.emplace_back(std::string(x.code), rq.t(std::string(x.libelle)));
  vue["statuts_professionnels"] = options(statuts, choix("statut_professionnel"));
  // The braces hold two iterators, which build the vector of strings memes takes from an array of
  // string views.
  vue["motifs"] =
      options(memes({MOTIFS_FIN_CONTRAT.begin(), MOTIFS_FIN_CONTRAT.end()}), choix("motif_fin_contrat"));

  std::vector<std::pair<std::string, std::string>> grades;
  // The label adds the grade's base salary, but the value stays the bare label, which is what the
  // employee's categorie is compared with.
  for (auto& g : s.query<CategoryGrade>().order_by("ordre, id").all())
    grades.emplace_back(g.libelle, g.libelle + " — " + montant_espaces(g.salaire_base_mensuel) + " FCFA");
  vue["grades"] = options(grades, choix("categorie"));
  vue["banks"] = options(noms<Bank>(s), choix("nom_banque"));
  vue["mobile_money_operators"] = options(noms<MobileMoneyOperator>(s), choix("operateur_mobile_money"));
  // Departments, cost centers and nationalities go out as plain names without a chosen mark; the
  // current value is in emp.
  vue["departments"] = liste_noms(noms<Department>(s));
  vue["cost_centers"] = liste_noms(noms<CostCenter>(s));
  vue["nationalities"] = liste_noms(noms<Nationality>(s));

  // Every employee but this one, active or not, by name.
  std::vector<std::pair<std::string, std::string>> superviseurs;
  for (auto& l : s.lignes("SELECT id, prenom_nom, matricule, actif FROM employees ORDER BY prenom_nom, id")) {
    // Leaves the employee out of their own list of supervisors. A new employee has no id yet, so
    // nobody is skipped.
    if (enregistre && l[0].en_entier() == enregistre->id) continue;
    std::string libelle = l[1].en_texte() + " (" + l[2].en_texte() + ")";
    // Inactive employees stay selectable but are marked, so that an existing link to one keeps its
    // full label instead of a bare id.
    if (!l[3].en_entier()) libelle += " — " + rq.t("inactif");
    superviseurs.emplace_back(l[0].en_texte(), libelle);
  }
  vue["employees_pour_superviseur"] = options(superviseurs, choix("superviseur_id"));

  json types = json::array();
  for (auto& t : TYPES_DOCUMENT_EMPLOYE()) types.push_back({{"valeur", t}, {"libelle", rq.t(t)}});
  vue["types_document"] = types;
  json statuts_enfant = json::array();
  // The same labels keyed by code, for looking one up without walking the list.
  json dict = json::object();
  for (auto& [code, l] : enfants_charge::STATUTS_ENFANT_A_CHARGE()) {
    statuts_enfant.push_back({{"code", code}, {"libelle", rq.t(l)}});
    dict[code] = rq.t(l);
  }
  vue["statuts_enfant_a_charge"] = statuts_enfant;
  vue["statuts_enfant_a_charge_dict"] = dict;

  vue["url_action"] =
      enregistre ? url_for("employee_edit", {{"emp_id", id_texte(enregistre->id)}}) : url_for("employee_new");
  vue["url_liste"] = url_for("employees_list");
  // The fields' "maxlength", as the records declare them.
  vue["longueurs"] = {{"employe", longueurs_colonnes(Employee::table())},
                      {"enfant", longueurs_colonnes(EmployeeDependentChild::table())},
                      {"document", longueurs_colonnes(EmployeeDocument::table())},
                      {"entretien", longueurs_colonnes(EmployeePerformanceReview::table())},
                      {"formation", longueurs_colonnes(EmployeeTraining::table())}};
  // Every dossier list exists even for a new employee, so the template can loop over them without
  // a test. This must run before ajouter_dossier, whose lists replace the empty ones.
  for (const char* liste :
       {"documents", "performance_reviews", "trainings", "suspensions", "audit_entries", "enfants_a_charge"})
    vue[liste] = json::array();
  if (enregistre) ajouter_dossier(rq, s, *enregistre, vue);
  // Runs last, so an extension can read or replace what is already in the view. The hook is
  // optional, hence the test before the call, and it also runs for a new employee, with a null
  // enregistre.
  for (auto& x : fiche_employe::extensions())
    if (x.vue) x.vue(rq, s, enregistre, saisie, vue);
  return vue;
}

}  // namespace solvenar
