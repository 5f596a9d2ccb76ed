// Training requests: the employee's drafts, programme file, submission and
// cancellation; the three fixed approval levels; the feedback after the
// training. Every status change is a conditional update from the status the
// page saw, so two deciders at once give one decision and one training record.
#include <algorithm>
#include <map>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/i18n.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "hr/fichiers_employes.h"
#include "hr/formations.h"
#include "hr/personnel_records.h"
#include "hr/routes_performance.h"
#include "hr/training_engine.h"

namespace solvenar {

namespace {

// Saving, reading and deleting a programme file all pass this folder. The request row keeps just
// the stored name, so a new value here would cut existing rows off from their files.
const char* const DOSSIER_PROGRAMMES = "formation_programmes";
// A draft, a rejected request and one already cancelled are absent, so formation_annuler refuses
// them. formation_detail tests the same list to decide whether the page offers cancellation.
const std::vector<std::string> STATUTS_ANNULABLES = {"soumis", "approuve_superviseur",
                                                     "approuve_responsable_formation", "approuve"};
const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";
// Shown both when the status read has no expected level and when another decision changes the
// status before the update, so whoever comes second gets the same answer in either case.
const char* const MESSAGE_PAS_EN_ATTENTE = "Cette demande n'est pas en attente d'approbation.";

std::string url_detail(std::int64_t id) {
  return url_for("formation_detail", {{"demande_id", std::to_string(id)}});
}
std::string url_approbations() {
  return url_for("formations_approbations");
}

// The map is built once and holds the French source texts; translation happens on each call
// because the language belongs to the request. A status absent from the map is returned as it is
// stored.
std::string libelle_statut(Request& rq, const std::string& statut) {
  static const std::map<std::string, std::string> l = {
      {"brouillon", "Brouillon"},
      {"soumis", "Soumise"},
      {"approuve_superviseur", "Approuvée par le superviseur"},
      {"approuve_responsable_formation", "Approuvée par le responsable formation"},
      {"approuve", "Approuvée"},
      {"rejete", "Rejetée"},
      {"annule", "Annulée"}};
  auto it = l.find(statut);
  return it == l.end() ? statut : rq.t(it->second);
}

// Gives JSON null when the status awaits no decision, which lets a template tell "no next step"
// from a label. The level doubles as the index into LIBELLE_NIVEAU.
json libelle_niveau_attendu(Request& rq, const std::string& statut) {
  auto n = training::niveau_attendu(statut);
  if (!n) return nullptr;
  return rq.t(training::LIBELLE_NIVEAU[static_cast<std::size_t>(*n)]);
}

// `employe`: the employee's name when the page shows it, read by the caller (once
// for a whole list).
json vue_demande(Request& rq, const TrainingRequest& d, const std::string* employe = nullptr) {
  // Empty optionals become "" because the same view also fills the form fields. The date goes out
  // twice: date_fr for reading and date_iso for the form, whose value lire_saisie parses back with
  // lire_date_iso. The cost is wrapped in json on both sides so that the conditional has a single
  // type.
  json v = {{"id", d.id},
            {"intitule", d.intitule},
            {"organisme", d.organisme.value_or("")},
            {"objectif", d.objectif.value_or("")},
            {"competence_visee", d.competence_visee.value_or("")},
            {"date_prevue", d.date_prevue ? date_fr(*d.date_prevue) : ""},
            {"date_prevue_iso", d.date_prevue ? date_iso(*d.date_prevue) : ""},
            {"duree_libelle", d.duree_libelle.value_or("")},
            {"lieu", d.lieu.value_or("")},
            {"formation_en_ligne", d.formation_en_ligne},
            {"cout_estime", d.cout_estime ? json(nombre_court(*d.cout_estime)) : json("")},
            {"devise", d.devise},
            {"justification", d.justification.value_or("")},
            {"nom_fichier_programme", d.nom_fichier_programme.value_or("")},
            {"statut", d.statut},
            {"libelle_statut", libelle_statut(rq, d.statut)},
            {"url", url_detail(d.id)}};
  // The key is absent when no file is stored, so a template has to test for url_programme before
  // making a link.
  if (d.chemin_stockage_programme)
    v["url_programme"] = url_for("formation_programme_telecharger", {{"demande_id", std::to_string(d.id)}});
  // A null pointer leaves the key out, while a pointer to an empty string still writes "employe"
  // as "". formations_approbations relies on the second case for names it can't find.
  if (employe) v["employe"] = *employe;
  return v;
}

// ---------------------------------------------------------------- the form
struct Saisie {
  // Holds just the fields the form can set. The id, employee_id and statut keep their defaults, so
  // this object is a source for appliquer_saisie and not a row to insert or update.
  TrainingRequest valeurs;
  // Empty when no file was chosen, which appliquer_saisie takes as "keep the earlier file".
  std::optional<std::pair<std::string, std::string>> programme;  // (safe name, bytes)
};

// The form read in the order its checks are made; the refusal text or the values.
std::variant<std::string, Saisie> lire_saisie(Request& rq) {
  Saisie r;
  auto& d = r.valeurs;
  auto intitule = rogner(rq.form.get("intitule"));
  if (intitule.empty()) return rq.t("L'intitulé de la formation est obligatoire.");
  d.intitule = tronquer_caracteres(intitule, 200);
  const std::string cout = rogner(rq.form.get("cout_estime"));
  // A blank cost is accepted and leaves cout_estime unset, which differs from a typed 0. For
  // example "0" is stored as 0, "-5" is refused, and text that lire_reel can't read is refused
  // too.
  if (!cout.empty()) {
    auto v = lire_reel(nombre_a_la_francaise(cout));
    if (!v || *v < 0) return rq.t("Coût estimé invalide.");
    d.cout_estime = *v;
  }
  const std::string date = rogner(rq.form.get("date_prevue"));
  // The date is optional as well: blank leaves it unset, while a value that is present but
  // unreadable refuses the whole form and isn't dropped silently.
  if (!date.empty()) {
    auto v = lire_date_iso(date);
    if (!v) return rq.t("Date prévue invalide.");
    d.date_prevue = *v;
  }
  d.organisme = rogne_ou_rien(rq.form.get("organisme"), 150);
  d.objectif = rogne_ou_rien(rq.form.get("objectif"));
  d.competence_visee = rogne_ou_rien(rq.form.get("competence_visee"), 200);
  d.duree_libelle = rogne_ou_rien(rq.form.get("duree_libelle"), 50);
  d.lieu = rogne_ou_rien(rq.form.get("lieu"), 150);
  d.justification = rogne_ou_rien(rq.form.get("justification"));
  // A browser sends a checkbox field only when it is ticked, so presence alone means yes and the
  // value is not looked at.
  d.formation_en_ligne = rq.form.has("formation_en_ligne");
  // A form without a currency falls back to XOF, the same default that formation_nouvelle puts in
  // the blank form.
  d.devise = rogne_ou_rien(rq.form.get("devise"), 10).value_or("XOF");
  const UploadedFile* f = rq.file("programme");
  // Browsers send a file field with an empty name when nothing was picked, so that case counts as
  // no upload and not as a bad format.
  if (f && !f->nom_fichier.empty()) {
    // The extension is taken from the name as uploaded and compared in lower case, so "Plan.PDF"
    // is judged as a pdf. The content itself is not examined here.
    const std::string ext = extension_minuscule(f->nom_fichier);
    const auto& autorisees = EXTENSIONS_DOCUMENT_AUTORISEES();
    if (std::find(autorisees.begin(), autorisees.end(), ext) == autorisees.end())
      return rq.t("Format non supporté : utilisez un fichier PDF, PNG ou JPG.");
    r.programme = std::make_pair(tronquer_caracteres(nom_telechargement(f->nom_fichier), 200), f->contenu);
  }
  return r;
}

// Copies the form onto the request and stores a new programme file under a name
// of its own; the earlier file stays where it is. The stored name, if any.
std::optional<std::string> appliquer_saisie(Saisie& saisie, TrainingRequest& d) {
  auto& v = saisie.valeurs;
  // Copied field by field so that the id, owner, status and decision dates of d survive. Empty
  // optionals are copied too: clearing the cost on the form clears the stored cost.
  d.intitule = v.intitule;
  d.organisme = v.organisme;
  d.objectif = v.objectif;
  d.competence_visee = v.competence_visee;
  d.date_prevue = v.date_prevue;
  d.duree_libelle = v.duree_libelle;
  d.lieu = v.lieu;
  d.formation_en_ligne = v.formation_en_ligne;
  d.cout_estime = v.cout_estime;
  d.devise = v.devise;
  d.justification = v.justification;
  // Without a new upload both file fields of d stay as they were, so saving other changes does not
  // detach the programme sent earlier.
  if (!saisie.programme) return std::nullopt;
  // A unique part: two saves of one name within a second keep both files.
  std::string stocke = nom_stockage(d.employee_id, saisie.programme->first);
  sauvegarder_upload(DOSSIER_PROGRAMMES, stocke, saisie.programme->second);
  // Two names are kept: the one from the user's file, offered again at download, and the storage
  // name, used to find the bytes.
  d.nom_fichier_programme = saisie.programme->first;
  d.chemin_stockage_programme = stocke;
  return stocke;
}

// Commits; a stored file whose reference was not committed is removed.
void valider_avec_fichier(db::Session& s, const std::optional<std::string>& stocke) {
  try {
    s.commit();
  } catch (...) {
    s.rollback();
    if (stocke) supprimer_fichiers({{DOSSIER_PROGRAMMES, *stocke}});
    throw;
  }
}

// ---------------------------------------------------------------- self-service
Response mes_formations(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // A page visit gets a message and a return to the dashboard, whereas the creation handlers
  // answer forbidden() in the same situation.
  if (!c || !c->employee_id) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  db::Session& s = rq.db();
  json demandes = json::array(), prochaine = json::object();
  // Newest first and capped at 30 requests. The list of trainings further down has no such cap.
  for (auto& d : s.query<TrainingRequest>()
                     .where("employee_id = ?", {*c->employee_id})
                     .order_by("id DESC")
                     .limit(30)
                     .all()) {
    json v = vue_demande(rq, d);
    v["prochaine_etape"] = libelle_niveau_attendu(rq, d.statut);
    // The same value is given inside each request and in a map keyed by id. The id is turned into
    // text because JSON object keys are strings.
    prochaine[std::to_string(d.id)] = v["prochaine_etape"];
    demandes.push_back(std::move(v));
  }
  json trainings = json::array(), feedbacks = json::object();
  auto liste = s.query<EmployeeTraining>()
                   .where("employee_id = ?", {*c->employee_id})
                   .order_by("cree_le DESC, id DESC")
                   .all();
  // All the feedback is read in one query and indexed by training, which avoids one query per
  // training in the loop below. emplace keeps the first row met if a training has several.
  std::map<std::int64_t, TrainingFeedback> par_formation;
  for (auto& f : s.query<TrainingFeedback>()
                     .where("training_id IN (SELECT id FROM employee_trainings WHERE employee_id = ?)",
                            {*c->employee_id})
                     .all())
    par_formation.emplace(f.training_id, f);
  for (auto& t : liste) {
    json v = {{"id", t.id},
              {"intitule", t.intitule},
              {"organisme", t.organisme.value_or("")},
              {"date_debut", t.date_debut ? date_fr(*t.date_debut) : ""},
              {"duree_libelle", t.duree_libelle.value_or("")},
              {"url_evaluer", url_for("formation_evaluer", {{"training_id", std::to_string(t.id)}})},
              {"feedback", nullptr}};
    // A training without feedback keeps the null set above and gets no entry in feedbacks, so the
    // page can tell "not yet evaluated" from an evaluation with blank answers.
    if (auto it = par_formation.find(t.id); it != par_formation.end()) {
      const auto& f = it->second;
      json vf = {{"confirmation_suivie", f.confirmation_suivie},
                 {"utilite", f.utilite.value_or("")},
                 {"competences_acquises", f.competences_acquises.value_or("")},
                 {"besoins_complementaires", f.besoins_complementaires.value_or("")}};
      v["feedback"] = vf;
      feedbacks[std::to_string(t.id)] = vf;
    }
    trainings.push_back(std::move(v));
  }
  return rq.render("hr/mes_formations.html", {{"titre", rq.t("Mes formations")},
                                              {"demandes", demandes},
                                              {"prochaine_etape", prochaine},
                                              {"trainings", trainings},
                                              {"feedbacks", feedbacks},
                                              {"url_nouvelle", url_for("formation_nouvelle")}});
}

Response formation_nouvelle(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  // The template is shared with formation_detail. A null "demande" marks a request that does not
  // exist yet, and "saisie" carries just the title and currency defaults.
  return rq.render("hr/formation_form.html", {{"titre", rq.t("Demande de formation")},
                                              {"demande", nullptr},
                                              {"est_proprietaire", true},
                                              {"modifiable", true},
                                              {"saisie", {{"intitule", ""}, {"devise", "XOF"}}},
                                              {"url_formulaire", url_for("formation_creer")},
                                              {"url_mes_formations", url_for("mes_formations")}});
}

// Order matters: the form is checked first, then owner and status are set, then the file is
// stored, and the row is inserted before log_action, which needs d.id. Row and log entry are
// committed together.
Response formation_creer(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  auto saisie = lire_saisie(rq);
  if (auto* refus = std::get_if<std::string>(&saisie))
    return rq.refuse("danger", *refus, url_for("formation_nouvelle"));
  db::Session& s = rq.db();
  TrainingRequest d;
  d.employee_id = *c->employee_id;
  d.statut = "brouillon";
  auto stocke = appliquer_saisie(std::get<Saisie>(saisie), d);
  s.insert(d);
  log_action(s, "creation_demande_formation", "training_request", std::to_string(d.id), d.intitule);
  valider_avec_fichier(s, stocke);
  rq.flash("success", rq.t("Demande de formation enregistrée en brouillon."));
  return redirect(url_detail(d.id));
}

// Shared entry check of the save, submit and cancel handlers. It returns either a ready answer
// (not found, or forbidden for someone other than the owner) or a copy of the request. The status
// in that copy may be out of date by the time the caller writes, which is why each caller repeats
// it in the WHERE of an update.
std::variant<Response, TrainingRequest> demande_du_proprietaire(Request& rq, std::int64_t demande_id) {
  auto d = rq.db().find<TrainingRequest>(demande_id);
  if (!d) return not_found();
  if (!est_proprietaire(compte_connecte(rq), *d)) return forbidden();
  return *d;
}

Response formation_enregistrer(Request& rq, std::int64_t demande_id) {
  auto t = demande_du_proprietaire(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& d = std::get<TrainingRequest>(t);
  const std::string retour = url_detail(d.id);
  // Only a draft or a rejected request may be edited. This early test spares reading the form and
  // storing a file; the conditional update further down settles the matter.
  if (d.statut != "brouillon" && d.statut != "rejete")
    return rq.refuse("danger",
                     rq.t("Cette demande est verrouillée (soumise ou traitée) : modification impossible."),
                     retour);
  auto saisie = lire_saisie(rq);
  if (auto* refus = std::get_if<std::string>(&saisie)) return rq.refuse("danger", *refus, retour);
  db::Session& s = rq.db();
  // Kept apart as the status the page was allowed to edit; the update below matches only if the
  // row still has it.
  const std::string statut_vu = d.statut;
  auto stocke = appliquer_saisie(std::get<Saisie>(saisie), d);
  // Only while still editable: a submission in between keeps what was submitted.
  if (s.execute("UPDATE training_requests SET statut = statut WHERE id = ? AND statut = ?",
                {d.id, statut_vu}) != 1) {
    s.rollback();
    if (stocke) supprimer_fichiers({{DOSSIER_PROGRAMMES, *stocke}});
    return rq.refuse("danger",
                     rq.t("Cette demande est verrouillée (soumise ou traitée) : modification impossible."),
                     retour);
  }
  s.update(d);
  valider_avec_fichier(s, stocke);
  rq.flash("success", rq.t("Demande de formation enregistrée."));
  return redirect(retour);
}

Response formation_detail(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto d = s.find<TrainingRequest>(demande_id);
  if (!d) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!_peut_voir_demande(s, *d, c)) return forbidden();
  const bool proprietaire = est_proprietaire(c, *d);
  auto niveau = training::niveau_attendu(d->statut);
  // The level is tested first because *niveau may be read only when one is expected. For a draft
  // or a finished request the expression stops there and the page offers no decision.
  const bool peut_decider = niveau && !proprietaire && _utilisateur_peut_decider_niveau(s, *d, c, *niveau);
  json decisions = json::array();
  // Every decision row of the request is shown, including those of earlier rounds, because a new
  // submission does not delete them. A deleted account gives an empty name, and a level outside 1
  // to 3 an empty label, which keeps the index within the levels.
  for (auto& a : s.enfants<TrainingApproval>("training_request_id", d->id, "id")) {
    auto u = s.find<User>(a.approbateur_id);
    decisions.push_back(
        {{"niveau", a.niveau},
         {"libelle_niveau", a.niveau >= 1 && a.niveau <= 3
                                ? rq.t(training::LIBELLE_NIVEAU[static_cast<std::size_t>(a.niveau)])
                                : ""},
         {"par", u ? u->nom_complet : ""},
         {"decision", a.decision},
         {"approuve", a.decision == "approuve"},
         {"commentaire", a.commentaire.value_or("")},
         {"le", date_fr(a.decide_le)}});
  }
  const std::string id = std::to_string(d->id);
  const bool annulable = proprietaire && std::find(STATUTS_ANNULABLES.begin(), STATUTS_ANNULABLES.end(),
                                                   d->statut) != STATUTS_ANNULABLES.end();
  const std::string employe = nom_employe(s, d->employee_id);
  json vue = vue_demande(rq, *d, &employe);
  // "demande" and "saisie" receive the same view: one for display, the other to fill the fields.
  // The flags merely steer what the page offers, as each POST handler checks the request again for
  // itself.
  return rq.render("hr/formation_form.html",
                   {{"titre", rq.t("Demande de formation")},
                    {"demande", vue},
                    {"saisie", vue},
                    {"modifiable", proprietaire && (d->statut == "brouillon" || d->statut == "rejete")},
                    {"annulable", annulable},
                    {"est_proprietaire", proprietaire},
                    {"peut_decider", peut_decider},
                    {"libelle_niveau_attendu", libelle_niveau_attendu(rq, d->statut)},
                    {"decisions", decisions},
                    {"url_formulaire", url_for("formation_enregistrer", {{"demande_id", id}})},
                    {"url_soumettre", url_for("formation_soumettre", {{"demande_id", id}})},
                    {"url_annuler", url_for("formation_annuler", {{"demande_id", id}})},
                    {"url_approuver", url_for("formation_approuver", {{"demande_id", id}})},
                    {"url_rejeter", url_for("formation_rejeter", {{"demande_id", id}})},
                    {"url_mes_formations", url_for("mes_formations")}});
}

Response formation_soumettre(Request& rq, std::int64_t demande_id) {
  auto t = demande_du_proprietaire(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& d = std::get<TrainingRequest>(t);
  const std::string retour = url_detail(d.id);
  const std::string deja = rq.t("Cette demande est déjà soumise ou traitée.");
  if (d.statut != "brouillon" && d.statut != "rejete") return rq.refuse("danger", deja, retour);
  db::Session& s = rq.db();
  const auto maintenant = maintenant_utc();
  // Both starting statuses are accepted in the WHERE, so a double click gives one submission: the
  // first call moves the row to 'soumis', the second matches 0 rows and is refused. decide_le is
  // cleared because a rejected request still carries the date of its rejection.
  if (s.execute(
          "UPDATE training_requests SET statut = 'soumis', soumis_le = ?, decide_le = NULL WHERE id = ? AND "
          "statut IN ('brouillon', 'rejete')",
          {maintenant, d.id}) != 1) {
    s.rollback();
    return rq.refuse("danger", deja, retour);
  }
  log_action(s, "soumission_demande_formation", "training_request", std::to_string(d.id));
  s.commit();
  rq.flash("success", rq.t("Demande de formation soumise pour approbation."));
  // The update went straight to the table, so the copy in memory still has the old status. It is
  // brought into line before _notifier_prochaine_etape reads it.
  d.statut = "soumis";
  d.soumis_le = maintenant;
  d.decide_le = std::nullopt;
  // Called after the commit, so nobody is told about a submission that was then rolled back.
  _notifier_prochaine_etape(s, d);
  return redirect(url_for("mes_formations"));
}

Response formation_annuler(Request& rq, std::int64_t demande_id) {
  auto t = demande_du_proprietaire(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& d = std::get<TrainingRequest>(t);
  const std::string retour = url_detail(d.id);
  const std::string refus = rq.t("Cette demande ne peut plus être annulée.");
  if (std::find(STATUTS_ANNULABLES.begin(), STATUTS_ANNULABLES.end(), d.statut) == STATUTS_ANNULABLES.end())
    return rq.refuse("danger", refus, retour);
  db::Session& s = rq.db();
  // The condition uses the exact status read, not the whole list. If an approver moves the request
  // from 'soumis' to 'approuve_superviseur' in between, the cancellation is refused even though
  // the new status could be cancelled too; the owner can try again.
  if (s.execute("UPDATE training_requests SET statut = 'annule' WHERE id = ? AND statut = ?",
                {d.id, d.statut}) != 1) {
    s.rollback();
    return rq.refuse("danger", refus, retour);
  }
  log_action(s, "annulation_demande_formation", "training_request", std::to_string(d.id));
  s.commit();
  rq.flash("success", rq.t("Demande de formation annulée."));
  return redirect(url_for("mes_formations"));
}

Response formation_programme_telecharger(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto d = s.find<TrainingRequest>(demande_id);
  if (!d) return not_found();
  if (!_peut_voir_demande(s, *d, compte_connecte(rq))) return forbidden();
  // No stored name, a name that nom_de_stockage_valide rejects and a file that can't be read all
  // give the same not-found answer. The name is checked before it is used to reach the storage.
  if (!d->chemin_stockage_programme || !nom_de_stockage_valide(*d->chemin_stockage_programme))
    return not_found();
  auto contenu = lire_upload(DOSSIER_PROGRAMMES, *d->chemin_stockage_programme);
  if (!contenu) return not_found();
  // The download carries the user's own file name, and the content type is derived from that name,
  // not from the storage name.
  const std::string nom = d->nom_fichier_programme.value_or("programme");
  Response r = telechargement(std::move(*contenu), nom, type_contenu_fichier(nom));
  // Tells the browser to keep to the declared type and not guess another from the bytes.
  r.set_header("X-Content-Type-Options", "nosniff");
  return r;
}

// ---------------------------------------------------------------- decisions
Response formations_approbations(Request& rq) {
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  json en_attente = json::array(), prochaine = json::object(), historique = json::array();
  const auto attente = _formations_en_attente_pour(s, c);
  std::vector<TrainingRequest> decidees;
  if (c) {
    // An admin_validateur sees all finished requests, other accounts those on which they recorded
    // a decision at some level. A request approved at level 1 but still waiting for a later level
    // is therefore not yet in that approver's history.
    const bool admin = c->role == "admin_validateur";
    decidees =
        s.query<TrainingRequest>()
            .where(admin ? "statut IN ('approuve', 'rejete')"
                         : "statut IN ('approuve', 'rejete') AND id IN (SELECT training_request_id FROM "
                           "training_approvals WHERE approbateur_id = ?)",
                   admin ? std::vector<db::Param>{} : std::vector<db::Param>{c->id})
            .order_by("decide_le DESC, id DESC")
            .limit(30)
            .all();
  }
  // Employee ids from both lists go into one name lookup, so the page does not run a query per
  // row. An id may occur several times.
  std::vector<std::int64_t> ids;
  for (auto& d : attente) ids.push_back(d.employee_id);
  for (auto& d : decidees) ids.push_back(d.employee_id);
  const auto noms = noms_employes(s, ids);
  const std::string inconnu;
  // Returns a pointer into noms or to inconnu, which both live until the end of the handler. An
  // unknown employee therefore gives an empty name and not a missing key.
  auto nom = [&](std::int64_t id) {
    auto it = noms.find(id);
    return it == noms.end() ? &inconnu : &it->second;
  };
  for (auto& d : attente) {
    json v = vue_demande(rq, d, nom(d.employee_id));
    v["prochaine_etape"] = libelle_niveau_attendu(rq, d.statut);
    prochaine[std::to_string(d.id)] = v["prochaine_etape"];
    v["url_approuver"] = url_for("formation_approuver", {{"demande_id", std::to_string(d.id)}});
    en_attente.push_back(std::move(v));
  }
  for (auto& d : decidees) historique.push_back(vue_demande(rq, d, nom(d.employee_id)));
  return rq.render("hr/formations_approbations.html", {{"titre", rq.t("Approbations de formations")},
                                                       {"en_attente", en_attente},
                                                       {"historique", historique},
                                                       {"prochaine_etape", prochaine}});
}

// The request, its expected level and the answer to whoever may not decide it.
struct ADecider {
  TrainingRequest demande;
  int niveau = 0;
};
// Entry check for both decisions. The level comes from the stored status, not from the form, so a
// decider can't choose which level to act on. A request that awaits nobody gets a message, and an
// account without the right to that level gets forbidden().
std::variant<Response, ADecider> demande_a_decider(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto d = s.find<TrainingRequest>(demande_id);
  if (!d) return not_found();
  auto niveau = training::niveau_attendu(d->statut);
  if (!niveau) return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  if (!_utilisateur_peut_decider_niveau(s, *d, compte_connecte(rq), *niveau)) return forbidden();
  return ADecider{*d, *niveau};
}

// Inserts without committing: the caller commits it with the status change, so a status can't move
// without its decision row, nor the reverse. It must come after the conditional update has
// matched, or a late decider would leave a decision too.
void ajouter_decision(db::Session& s, const TrainingRequest& d, int niveau, std::int64_t approbateur_id,
                      const std::string& decision, std::optional<std::string> commentaire) {
  TrainingApproval a;
  a.training_request_id = d.id;
  a.niveau = niveau;
  a.approbateur_id = approbateur_id;
  a.decision = decision;
  a.commentaire = std::move(commentaire);
  a.decide_le = maintenant_utc();
  s.insert(a);
}

// Text for the audit log. The label is not passed through rq.t, so log entries read the same
// whatever the language of the decider; level 2 gives "Niveau 2 (...)" with its label inside.
std::string details_niveau(int niveau) {
  return "Niveau " + std::to_string(niveau) + " (" +
         training::LIBELLE_NIVEAU[static_cast<std::size_t>(niveau)] + ")";
}

Response formation_approuver(Request& rq, std::int64_t demande_id) {
  auto t = demande_a_decider(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& [d, niveau] = std::get<ADecider>(t);
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  const std::string avant = d.statut;
  // avant has an expected level, as demande_a_decider has just checked, and the next status is
  // read from it directly. The result is 'approuve' at the last level and an intermediate status
  // before that.
  const std::string apres = *training::statut_apres_approbation(avant);
  const bool finale = apres == "approuve";
  const auto maintenant = maintenant_utc();
  // decide_le is written at the final approval alone, so an intermediate one leaves it untouched.
  // Both forms require the status read: if two approvers saw 'soumis', the first update changes 1
  // row, the second 0, and the second request stops before any decision or training record is
  // made.
  const auto changees = finale
                            ? s.execute(
                                  "UPDATE training_requests SET statut = ?, decide_le = ? WHERE id = ? AND "
                                  "statut = ?",
                                  {apres, maintenant, d.id, avant})
                            : s.execute("UPDATE training_requests SET statut = ? WHERE id = ? AND statut = ?",
                                        {apres, d.id, avant});
  if (changees != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  d.statut = apres;
  if (finale) {
    // Set in memory as well, so that _creer_suivi_formation receives the request as decided. The
    // new record's id is then written to the request, linking the two within the same transaction.
    d.decide_le = maintenant;
    auto id = _creer_suivi_formation(s, d, c->id);
    s.execute("UPDATE training_requests SET training_id = ? WHERE id = ?", {id, d.id});
  }
  // niveau is still the level that was just decided, although d.statut has already moved on.
  ajouter_decision(s, d, niveau, c->id, "approuve", std::nullopt);
  log_action(s, "approbation_demande_formation", "training_request", std::to_string(d.id),
             details_niveau(niveau));
  s.commit();
  rq.flash("success",
           remplir(rq.t("Demande de formation de {nom} approuvée ({niveau})."),
                   {{"nom", nom_employe(s, d.employee_id)},
                    {"niveau", rq.t(training::LIBELLE_NIVEAU[static_cast<std::size_t>(niveau)])}}));
  // Runs after the commit and with the updated status in d, on which the next step depends.
  _notifier_prochaine_etape(s, d);
  return redirect(url_approbations());
}

Response formation_rejeter(Request& rq, std::int64_t demande_id) {
  auto t = demande_a_decider(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& [d, niveau] = std::get<ADecider>(t);
  db::Session& s = rq.db();
  auto commentaire = rogne_ou_rien(rq.form.get("commentaire"));
  // Refused before anything is written. The answer leads back to the request itself and not to the
  // list, so the decider can enter the reason there.
  if (!commentaire)
    return rq.refuse(
        "danger",
        rq.t("Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit savoir quoi "
             "corriger)."),
        url_detail(d.id));
  // A rejection ends the round at whichever level it falls. The owner may then edit the request,
  // and submitting it again sets it to 'soumis', not to the level that rejected it.
  if (s.execute("UPDATE training_requests SET statut = 'rejete', decide_le = ? WHERE id = ? AND statut = ?",
                {maintenant_utc(), d.id, d.statut}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  ajouter_decision(s, d, niveau, compte_connecte(rq)->id, "rejete", commentaire);
  log_action(s, "rejet_demande_formation", "training_request", std::to_string(d.id), details_niveau(niveau));
  s.commit();
  rq.flash("warning",
           remplir(rq.t("Demande de formation de {nom} rejetée ({niveau}) et renvoyée pour correction."),
                   {{"nom", nom_employe(s, d.employee_id)},
                    {"niveau", rq.t(training::LIBELLE_NIVEAU[static_cast<std::size_t>(niveau)])}}));
  return redirect(url_approbations());
}

// The id is that of the training record, not of the request. Only the employee named on that
// record may evaluate it; a decision right gives no access here.
Response formation_evaluer(Request& rq, std::int64_t training_id) {
  db::Session& s = rq.db();
  auto t = s.find<EmployeeTraining>(training_id);
  if (!t) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id || *c->employee_id != t->employee_id) return forbidden();
  auto f = s.query<TrainingFeedback>().where("training_id = ?", {t->id}).first();
  // Must be noted before emplace, after which f holds a value and could no longer tell an insert
  // from an update.
  const bool nouveau = !f;
  if (nouveau) {
    f.emplace();
    f->training_id = t->id;
  }
  // Each submission replaces all the answers: an unticked box becomes false and a blank field
  // empties the stored text. An existing row is reused, so sending the form again corrects the
  // evaluation.
  f->confirmation_suivie = rq.form.has("confirmation_suivie");
  f->utilite = rogne_ou_rien(rq.form.get("utilite"), 50);
  f->competences_acquises = rogne_ou_rien(rq.form.get("competences_acquises"));
  f->besoins_complementaires = rogne_ou_rien(rq.form.get("besoins_complementaires"));
  f->soumis_le = maintenant_utc();
  if (nouveau)
    s.insert(*f);
  else
    s.update(*f);
  log_action(s, "evaluation_post_formation", "employee_training", std::to_string(t->id));
  s.commit();
  rq.flash("success", rq.t("Évaluation de la formation enregistrée. Merci !"));
  return redirect(url_for("mes_formations"));
}

}  // namespace

// All routes here carry the same login guard and the same ouverte_a list. Who owns a request or
// may decide it is checked inside the handlers, so a new route on a request needs its own check.
// The GET handlers write nothing; changes go through POST.
void enregistrer_routes_training(App& app) {
  auto m = app.module("routes_training");
  const std::vector<Guard> connecte = {login_required()};
  m.get("/mes-formations", EP(mes_formations), connecte).ouverte_a({"employe_timesheet"});
  m.get("/mes-formations/nouvelle", EP(formation_nouvelle), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mes-formations/creer", EP(formation_creer), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mes-formations/demande/<int:demande_id>/enregistrer", EP(formation_enregistrer), connecte)
      .ouverte_a({"employe_timesheet"});
  // Deciders use this address too, despite the prefix: formation_rejeter sends them here when the
  // reason is missing, and _peut_voir_demande decides who may open it.
  m.get("/mes-formations/demande/<int:demande_id>", EP(formation_detail), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-formations/demande/<int:demande_id>/soumettre", EP(formation_soumettre), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-formations/demande/<int:demande_id>/annuler", EP(formation_annuler), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/mes-formations/demande/<int:demande_id>/programme", EP(formation_programme_telecharger), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/formations/approbations", EP(formations_approbations), connecte).ouverte_a({"employe_timesheet"});
  m.post("/formations/<int:demande_id>/approuver", EP(formation_approuver), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/formations/<int:demande_id>/rejeter", EP(formation_rejeter), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-formations/suivi/<int:training_id>/evaluer", EP(formation_evaluer), connecte)
      .ouverte_a({"employe_timesheet"});
  ajouter_entree_menu({"mon_espace", "Mes formations", "mes_formations", "briefcase", "", "lecture", {}, 60});
  ajouter_entree_menu({"evaluations",
                       "Approbations de formations",
                       "formations_approbations",
                       "check-circle",
                       "",
                       "lecture",
                       {},
                       40});
}

}  // namespace solvenar
