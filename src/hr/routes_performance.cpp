// Appraisal cycles (HR: create, open, close) and the cycle reviews: the
// employee's objectives and submission, the decider's results, validation and
// send-back. Status changes are conditional updates from the expected status, so
// that two clicks at once act once.
#include "hr/routes_performance.h"

#include <map>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"
#include "hr/performance_cycles.h"
#include "hr/personnel_records.h"

namespace solvenar {

namespace {

// Kept as source text because translation goes through the request; mes_evaluations passes it to
// rq.t when it refuses an account without an employee record.
const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";

// Gives no value when the text cannot be read as a number. Callers test for blank input first,
// because blank has its own meaning in each field: weight 0, no target, or a cleared result.
std::optional<double> nombre_saisi(const std::string& s) {
  return lire_reel(nombre_a_la_francaise(rogner(s)));
}

// The name given to url_for matches the handler passed to EP at the end of the file, so the two
// have to be renamed together.
std::string url_cycle(std::int64_t id) {
  return url_for("performance_cycle_detail", {{"cycle_id", std::to_string(id)}});
}
std::string url_review(std::int64_t id) {
  return url_for("evaluation_detail", {{"review_id", std::to_string(id)}});
}

// An unlisted status is shown as stored instead of blank: "ouvert" gives the translation of
// "Ouvert", while a code absent from the table comes back unchanged.
std::string libelle_statut_cycle(Request& rq, const std::string& s) {
  // Static, so built on the first call and then shared by all requests; it therefore holds source
  // texts, and the translation is done at each lookup.
  static const std::map<std::string, std::string> l = {
      {"planifie", "Planifié"}, {"ouvert", "Ouvert"}, {"cloture", "Clôturé"}};
  auto it = l.find(s);
  return it == l.end() ? s : rq.t(it->second);
}
// A review may have no status at all, which gives an empty label; an unknown one is shown as
// stored.
std::string libelle_statut_review(Request& rq, const std::optional<std::string>& s) {
  static const std::map<std::string, std::string> l = {
      {"brouillon", "Brouillon"}, {"soumis", "Soumise"}, {"valide_manager", "Validée"}};
  if (!s) return "";
  auto it = l.find(*s);
  return it == l.end() ? *s : rq.t(it->second);
}
std::string libelle_statut_objectif(Request& rq, const std::string& s) {
  static const std::map<std::string, std::string> l = {{"en_cours", "En cours"},
                                                       {"atteint", "Atteint"},
                                                       {"partiel", "Partiel"},
                                                       {"non_atteint", "Non atteint"}};
  auto it = l.find(s);
  return it == l.end() ? s : rq.t(it->second);
}

// JSON null keeps "nothing entered" apart from zero: a result of 0 becomes the text of a number, a
// missing one stays null for the page to test.
json nombre_ou_rien(const std::optional<double>& v) {
  return v ? json(nombre_court(*v)) : json(nullptr);
}

// Dates and label are ready to print, while `statut` keeps the stored code next to its
// translation. A missing department becomes empty text, so the page has no null to handle there.
json vue_cycle(Request& rq, const PerformanceCycle& c) {
  return {{"id", c.id},
          {"libelle", c.libelle},
          {"type_cycle", c.type_cycle},
          {"date_debut", date_fr(c.date_debut)},
          {"date_limite", date_fr(c.date_limite)},
          {"departement", c.departement.value_or("")},
          {"statut", c.statut},
          {"libelle_statut", libelle_statut_cycle(rq, c.statut)},
          {"url", url_cycle(c.id)}};
}

// `employe`: the employee's name, read by the caller (once for a whole list).
json vue_review(Request& rq, db::Session& s, const EmployeePerformanceReview& r, const std::string& employe,
                std::map<std::int64_t, std::string>* cycles = nullptr) {
  json v = {{"id", r.id},
            {"employe", employe},
            {"date_entretien", date_fr(r.date_entretien)},
            {"statut", r.statut.value_or("")},
            {"libelle_statut", libelle_statut_review(rq, r.statut)},
            {"soumis_le", r.soumis_le ? date_fr(*r.soumis_le) : ""},
            {"url", url_review(r.id)}};
  // With a map, each cycle label is read once for the whole list: ten reviews of one cycle cost
  // one lookup. A cycle that is not found is remembered as empty text, so it is not searched for
  // again. Without a map, or for a review outside any cycle, the "cycle" key is simply not set.
  if (cycles && r.cycle_id) {
    auto it = cycles->find(*r.cycle_id);
    if (it == cycles->end()) {
      auto c = s.find<PerformanceCycle>(*r.cycle_id);
      it = cycles->emplace(*r.cycle_id, c ? c->libelle : "").first;
    }
    v["cycle"] = it->second;
  }
  return v;
}

// ---------------------------------------------------------------- cycles (HR)
Response performance_cycles_list(Request& rq) {
  db::Session& s = rq.db();
  json cycles = json::array();
  // The id settles the order of cycles that start on the same day, so the list does not shuffle
  // between two displays.
  for (auto& c : s.query<PerformanceCycle>().order_by("date_debut DESC, id DESC").all())
    cycles.push_back(vue_cycle(rq, c));
  json departements = json::array();
  // The choices come from the records of active employees, not from a table of departments: one
  // whose last active employee leaves is no longer offered.
  for (auto& l :
       s.lignes("SELECT DISTINCT departement FROM employees WHERE actif = ? AND departement IS NOT NULL "
                "AND departement <> '' ORDER BY departement",
                {true}))
    departements.push_back(l[0].en_texte());
  return rq.render("hr/performance_cycles.html", {{"titre", rq.t("Cycles d'évaluation")},
                                                  {"cycles", cycles},
                                                  {"departements", departements},
                                                  {"url_creer", url_for("performance_cycle_creer")}});
}

// All checks run before the session is used, so a refusal has nothing to undo. The cycle is stored
// as "planifie" and without reviews; performance_cycle_ouvrir generates them later.
Response performance_cycle_creer(Request& rq) {
  const std::string retour = url_for("performance_cycles_list");
  auto libelle = rogner(rq.form.get("libelle"));
  auto type = rogner(rq.form.get("type_cycle"));
  if (libelle.empty() || type.empty())
    return rq.refuse("danger", rq.t("Le libellé et le type de cycle sont obligatoires."), retour);
  auto debut = lire_date_iso(rogner(rq.form.get("date_debut")));
  auto limite = lire_date_iso(rogner(rq.form.get("date_limite")));
  if (!debut || !limite) return rq.refuse("danger", rq.t("Dates invalides."), retour);
  // Only a limit before the start is refused: a cycle that begins and ends on the same day is
  // accepted.
  if (*limite < *debut)
    return rq.refuse("danger", rq.t("La date limite ne peut pas être antérieure à la date de début."),
                     retour);
  db::Session& s = rq.db();
  PerformanceCycle c;
  // Text that is too long is shortened instead of refused, here to 200, then to 100 for the type
  // and 80 for the department.
  c.libelle = tronquer_caracteres(libelle, 200);
  c.type_cycle = tronquer_caracteres(type, 100);
  c.date_debut = *debut;
  c.date_limite = *limite;
  // Left unset when the field is blank, so the stored department is null and not empty text.
  if (auto d = rogne_ou_rien(rq.form.get("departement"))) c.departement = tronquer_caracteres(*d, 80);
  c.statut = "planifie";
  if (auto* cc = compte_connecte(rq)) c.cree_par_id = cc->id;
  c.cree_le = maintenant_utc();
  // The insert comes first because the log entry and the final redirect both use c.id, which has
  // no value of its own before it.
  s.insert(c);
  log_action(s, "creation_cycle_performance", "performance_cycle", std::to_string(c.id), c.libelle);
  s.commit();
  rq.flash("success", remplir(rq.t("Cycle « {libelle} » créé."), {{"libelle", c.libelle}}));
  return redirect(url_cycle(c.id));
}

Response performance_cycle_detail(Request& rq, std::int64_t cycle_id) {
  db::Session& s = rq.db();
  auto c = s.find<PerformanceCycle>(cycle_id);
  if (!c) return not_found();
  // Indexed by employee so that the loop below needs no query per person. emplace keeps the first
  // entry: if an employee had two reviews in this cycle, the first row read would be shown and the
  // second ignored.
  std::map<std::int64_t, EmployeePerformanceReview> par_employe;
  for (auto& r : s.query<EmployeePerformanceReview>().where("cycle_id = ?", {c->id}).all())
    par_employe.emplace(r.employee_id, r);
  json employes = json::array(), reviews = json::object();
  // The employees in scope drive the list, not the reviews. Someone without a review still
  // appears, with "review" left null, while a review whose employee is outside the scope is not
  // shown.
  for (auto& e : _perimetre_employes_cycle(s, *c)) {
    json v = {{"id", e.id},
              {"prenom_nom", e.prenom_nom},
              {"matricule", e.matricule},
              {"departement", e.departement.value_or("")},
              {"review", nullptr}};
    if (auto it = par_employe.find(e.id); it != par_employe.end()) {
      const auto& r = it->second;
      json vr = {{"id", r.id},
                 {"statut", r.statut.value_or("")},
                 {"libelle_statut", libelle_statut_review(rq, r.statut)},
                 {"url", url_review(r.id)}};
      v["review"] = vr;
      // The same summary is also indexed by employee id for direct access from the page; JSON
      // object keys are text, hence the conversion.
      reviews[std::to_string(e.id)] = vr;
    }
    employes.push_back(std::move(v));
  }
  const std::string id = std::to_string(c->id);
  // `ouvrable` and `cloturable` only tell the page what to offer. The opening and closing handlers
  // test the status again, since it may have changed since the page was displayed.
  return rq.render("hr/performance_cycle_detail.html",
                   {{"titre", c->libelle},
                    {"cycle", vue_cycle(rq, *c)},
                    {"employes", employes},
                    {"reviews_par_employe", reviews},
                    {"ouvrable", c->statut == "planifie"},
                    {"cloturable", c->statut == "ouvert"},
                    {"url_ouvrir", url_for("performance_cycle_ouvrir", {{"cycle_id", id}})},
                    {"url_cloturer", url_for("performance_cycle_cloturer", {{"cycle_id", id}})},
                    {"url_liste", url_for("performance_cycles_list")}});
}

Response performance_cycle_ouvrir(Request& rq, std::int64_t cycle_id) {
  db::Session& s = rq.db();
  auto c = s.find<PerformanceCycle>(cycle_id);
  if (!c) return not_found();
  const std::string retour = url_cycle(c->id);
  // Conditional: of two openings at once, one generates the reviews.
  if (c->statut != "planifie" ||
      s.execute("UPDATE performance_cycles SET statut = 'ouvert' WHERE id = ? AND statut = 'planifie'",
                {c->id}) != 1) {
    // Reached in two cases: the status read was already past "planifie", or another request moved
    // it after the read and the update touched 0 rows. The rollback ends the transaction in both.
    s.rollback();
    return rq.refuse("danger", rq.t("Ce cycle a déjà été ouvert."), retour);
  }
  const CompteConnecte* cc = compte_connecte(rq);
  // The object was read before the UPDATE, so c->statut still says "planifie" here although the
  // row is now "ouvert"; the generation must not depend on that field.
  int n = _generer_evaluations_cycle(s, *c, cc ? std::optional<std::int64_t>(cc->id) : std::nullopt);
  log_action(s, "ouverture_cycle_performance", "performance_cycle", std::to_string(c->id),
             std::to_string(n) + " évaluation(s) générée(s)");
  s.commit();
  rq.flash("success",
           remplir(rq.t("Cycle ouvert — {n} évaluation(s) générée(s)."), {{"n", std::to_string(n)}}));
  return redirect(retour);
}

Response performance_cycle_cloturer(Request& rq, std::int64_t cycle_id) {
  db::Session& s = rq.db();
  auto c = s.find<PerformanceCycle>(cycle_id);
  if (!c) return not_found();
  const std::string retour = url_cycle(c->id);
  // Cycles move one way, from "planifie" to "ouvert" to "cloture". A planned cycle cannot be
  // closed without being opened first, and a second closing finds 0 rows to update.
  if (c->statut != "ouvert" ||
      s.execute("UPDATE performance_cycles SET statut = 'cloture' WHERE id = ? AND statut = 'ouvert'",
                {c->id}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t("Seul un cycle ouvert peut être clôturé."), retour);
  }
  log_action(s, "cloture_cycle_performance", "performance_cycle", std::to_string(c->id));
  s.commit();
  rq.flash("success", rq.t("Cycle clôturé — validation finale effectuée."));
  return redirect(retour);
}

// ---------------------------------------------------------------- reviews
Response mes_evaluations(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // An account can exist without an employee record. This test also protects the uses of
  // *c->employee_id below, which need a value.
  if (!c || !c->employee_id) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  db::Session& s = rq.db();
  std::map<std::int64_t, std::string> cycles;
  json reviews = json::array();
  // Read once outside the loop, since all the reviews listed belong to the same employee.
  const std::string nom = nom_employe(s, *c->employee_id);
  // Reviews attached to no cycle are left out of this list, newest first; evaluation_detail does
  // accept them.
  for (auto& r : s.query<EmployeePerformanceReview>()
                     .where("employee_id = ? AND cycle_id IS NOT NULL", {*c->employee_id})
                     .order_by("id DESC")
                     .all())
    reviews.push_back(vue_review(rq, s, r, nom, &cycles));
  return rq.render("hr/mes_evaluations.html", {{"titre", rq.t("Mes évaluations")}, {"reviews", reviews}});
}

// One page serves both the employee and the decider: the rights are worked out here and passed as
// flags, and the handlers behind the links check them again.
Response evaluation_detail(Request& rq, std::int64_t review_id) {
  db::Session& s = rq.db();
  auto r = s.find<EmployeePerformanceReview>(review_id);
  if (!r) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!_utilisateur_peut_voir_review(s, *r, c)) return forbidden();
  const bool proprietaire = c && c->employee_id && *c->employee_id == r->employee_id;
  // The owner is ruled out before _peut_valider_review is asked, so employees are not offered a
  // decision on their own review. The status is optional, and an empty one equals neither "soumis"
  // nor "brouillon", which leaves such a review read-only on this page.
  const bool peut_valider = !proprietaire && r->statut == "soumis" && _peut_valider_review(s, *r, c);
  const std::string id = std::to_string(r->id);
  // The weight counts for each objective, the score only where one exists. With weights 40 and 60,
  // a score of 32 on the first and none on the second, the page shows 32 for a total weight of
  // 100, not of 40.
  double score_total = 0, poids_total = 0;
  json objectifs = json::array();
  // Ordered by id so that objectives keep their place when a result is recorded on one of them.
  for (auto& o : s.enfants<PerformanceObjective>("review_id", r->id, "id")) {
    auto sc = o.score();
    if (sc) score_total += *sc;
    poids_total += o.poids;
    const std::string oid = std::to_string(o.id);
    // Both links are given whatever the status and the reader; their handlers decide who may
    // delete an objective or record a result.
    objectifs.push_back(
        {{"id", o.id},
         {"objectif", o.objectif},
         {"strategie", o.strategie.value_or("")},
         {"indicateur", o.indicateur.value_or("")},
         {"valeur_cible", nombre_ou_rien(o.valeur_cible)},
         {"valeur_realisee", nombre_ou_rien(o.valeur_realisee)},
         {"unite", o.unite.value_or("")},
         {"poids", nombre_court(o.poids)},
         {"statut", o.statut},
         {"libelle_statut", libelle_statut_objectif(rq, o.statut)},
         {"score", nombre_ou_rien(sc)},
         {"url_supprimer", url_for("evaluation_objectif_supprimer", {{"review_id", id}, {"obj_id", oid}})},
         {"url_resultat", url_for("evaluation_objectif_resultat", {{"review_id", id}, {"obj_id", oid}})}});
  }
  json review = vue_review(rq, s, *r, nom_employe(s, r->employee_id));
  // None rather than empty text, so that the page leaves out an empty comment.
  review["commentaire_employe"] = r->commentaire_employe ? json(*r->commentaire_employe) : json(nullptr);
  review["commentaire_manager"] = r->commentaire_manager ? json(*r->commentaire_manager) : json(nullptr);
  review["objectifs"] = objectifs;
  // vue_review was called without a map and so set no "cycle" key. It is added here, and stays
  // absent if the review has no cycle or the cycle is not found.
  if (r->cycle_id)
    if (auto cy = s.find<PerformanceCycle>(*r->cycle_id)) review["cycle"] = cy->libelle;
  return rq.render("hr/evaluation_detail.html",
                   {{"titre", rq.t("Évaluation")},
                    {"review", review},
                    {"est_proprietaire", proprietaire},
                    {"modifiable_employe", proprietaire && r->statut == "brouillon"},
                    {"peut_valider", peut_valider},
                    {"score_total", nombre_court(score_total)},
                    {"poids_total", nombre_court(poids_total)},
                    {"url_ajouter", url_for("evaluation_objectif_ajouter", {{"review_id", id}})},
                    {"url_enregistrer", url_for("evaluation_enregistrer", {{"review_id", id}})},
                    {"url_soumettre", url_for("evaluation_soumettre", {{"review_id", id}})},
                    {"url_valider", url_for("evaluation_valider", {{"review_id", id}})},
                    {"url_renvoyer", url_for("evaluation_renvoyer", {{"review_id", id}})}});
}

// The review of the signed-in employee (404, then 403 for anyone else).
std::variant<Response, EmployeePerformanceReview> review_du_proprietaire(Request& rq,
                                                                         std::int64_t review_id) {
  // Proves ownership only: the status is left to the callers, which each refuse anything but
  // "brouillon" with their own message. The review returned is a copy as read at this moment, so
  // later changes by another request do not show in it.
  auto r = rq.db().find<EmployeePerformanceReview>(review_id);
  if (!r) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id || *c->employee_id != r->employee_id) return forbidden();
  return *r;
}

Response evaluation_objectif_ajouter(Request& rq, std::int64_t review_id) {
  auto t = review_du_proprietaire(rq, review_id);
  // The variant holds either the refusal, to be returned as it is, or the review. The explicit
  // move is needed to avoid a copy, because *refus refers to an object inside `t`.
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& r = std::get<EmployeePerformanceReview>(t);
  const std::string retour = url_review(r.id);
  if (r.statut != "brouillon")
    return rq.refuse("danger", rq.t("Cette évaluation est verrouillée : impossible d'ajouter un objectif."),
                     retour);
  auto objectif = rogner(rq.form.get("objectif"));
  if (objectif.empty()) return rq.refuse("danger", rq.t("L'objectif est obligatoire."), retour);
  const std::string poids_txt = rogner(rq.form.get("poids")), cible_txt = rogner(rq.form.get("valeur_cible"));
  // A blank weight counts as 0 and a blank target means none, whereas text that cannot be read
  // gives no value and is refused just below.
  auto poids = poids_txt.empty() ? std::optional<double>(0.0) : nombre_saisi(poids_txt);
  auto cible = cible_txt.empty() ? std::nullopt : nombre_saisi(cible_txt);
  // An empty `cible` alone is ambiguous: it stands for both a blank field and an unreadable one.
  // Testing the text as well separates them, so "abc" is refused and a blank field accepted.
  if (!poids || (!cible_txt.empty() && !cible))
    return rq.refuse("danger", rq.t("Poids ou valeur cible invalide."), retour);
  PerformanceObjective o;
  o.review_id = r.id;
  o.objectif = objectif;
  o.poids = *poids;
  o.valeur_cible = cible;
  if (auto v = rogne_ou_rien(rq.form.get("strategie"))) o.strategie = tronquer_caracteres(*v, 200);
  if (auto v = rogne_ou_rien(rq.form.get("indicateur"))) o.indicateur = tronquer_caracteres(*v, 200);
  if (auto v = rogne_ou_rien(rq.form.get("unite"))) o.unite = tronquer_caracteres(*v, 30);
  // The starting status; evaluation_objectif_resultat replaces it once the decider records a
  // result.
  o.statut = "en_cours";
  o.cree_le = maintenant_utc();
  db::Session& s = rq.db();
  s.insert(o);
  s.commit();
  rq.flash("success", rq.t("Objectif ajouté."));
  return redirect(retour);
}

Response evaluation_objectif_supprimer(Request& rq, std::int64_t review_id, std::int64_t obj_id) {
  auto t = review_du_proprietaire(rq, review_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& r = std::get<EmployeePerformanceReview>(t);
  const std::string retour = url_review(r.id);
  if (r.statut != "brouillon")
    return rq.refuse("danger",
                     rq.t("Cette évaluation est verrouillée : impossible de supprimer un objectif."), retour);
  db::Session& s = rq.db();
  auto o = s.find<PerformanceObjective>(obj_id);
  // The objective id comes from the URL separately from the review id, and only the review's owner
  // has been checked. Without this comparison, /mon-evaluation/5/objectif/12/supprimer would
  // delete objective 12 even if it belonged to review 9.
  if (!o || o->review_id != r.id) return not_found();
  s.remove(*o);
  s.commit();
  rq.flash("success", rq.t("Objectif supprimé."));
  return redirect(retour);
}

Response evaluation_enregistrer(Request& rq, std::int64_t review_id) {
  auto t = review_du_proprietaire(rq, review_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& r = std::get<EmployeePerformanceReview>(t);
  const std::string retour = url_review(r.id);
  if (r.statut != "brouillon")
    return rq.refuse("danger", rq.t("Cette évaluation est verrouillée : modification impossible."), retour);
  db::Session& s = rq.db();
  // A blank field gives no value and so clears the stored comment. evaluation_valider does the
  // opposite with the manager's comment and keeps it.
  auto commentaire = rogne_ou_rien(rq.form.get("commentaire_employe"));
  // The status is tested again inside the UPDATE because the review may be submitted, from another
  // tab for instance, after it was read above; the comment is then refused instead of changing a
  // submitted review.
  if (s.execute("UPDATE employee_performance_reviews SET commentaire_employe = ? WHERE id = ? AND statut = "
                "'brouillon'",
                {commentaire, r.id}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t("Cette évaluation est verrouillée : modification impossible."), retour);
  }
  s.commit();
  rq.flash("success", rq.t("Commentaire enregistré."));
  return redirect(retour);
}

Response evaluation_soumettre(Request& rq, std::int64_t review_id) {
  auto t = review_du_proprietaire(rq, review_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& r = std::get<EmployeePerformanceReview>(t);
  const std::string retour = url_review(r.id);
  // Prepared once for two refusals: the status already read, and the update that finds the draft
  // gone.
  const std::string deja = rq.t("Cette évaluation est déjà soumise ou traitée.");
  if (r.statut != "brouillon") return rq.refuse("danger", deja, retour);
  db::Session& s = rq.db();
  // One objective is enough, whatever its weight: nothing requires the weights to reach a given
  // total, and a single objective of weight 0 can be submitted.
  if (s.query<PerformanceObjective>().where("review_id = ?", {r.id}).count() == 0)
    return rq.refuse("danger", rq.t("Ajoutez au moins un objectif avant de soumettre."), retour);
  // Status and submission date change in one statement, so a submitted review has its date.
  // evaluation_renvoyer resets the two together in the same way.
  if (s.execute("UPDATE employee_performance_reviews SET statut = 'soumis', soumis_le = ? WHERE id = ? AND "
                "statut = "
                "'brouillon'",
                {maintenant_utc(), r.id}) != 1) {
    s.rollback();
    return rq.refuse("danger", deja, retour);
  }
  log_action(s, "soumission_evaluation_performance", "employee_performance_review", std::to_string(r.id));
  s.commit();
  rq.flash("success", rq.t("Évaluation soumise pour validation."));
  return redirect(url_for("mes_evaluations"));
}

Response performance_approbations(Request& rq) {
  db::Session& s = rq.db();
  std::map<std::int64_t, std::string> cycles;
  json en_attente = json::array();
  // Kept in a local list because it is walked twice: first to collect the employee ids, then to
  // build the rows. One noms_employes call thus replaces a lookup per review.
  const auto reviews = _reviews_en_attente_pour(s, compte_connecte(rq));
  std::vector<std::int64_t> ids;
  for (auto& r : reviews) ids.push_back(r.employee_id);
  const auto noms = noms_employes(s, ids);
  for (auto& r : reviews) {
    // A name that is not found leaves the cell empty but keeps the row, so the review can still be
    // opened and decided. Two reviews of one employee share the same entry.
    auto nom = noms.find(r.employee_id);
    en_attente.push_back(vue_review(rq, s, r, nom == noms.end() ? "" : nom->second, &cycles));
  }
  return rq.render("hr/performance_approbations.html",
                   {{"titre", rq.t("Évaluations à valider")}, {"en_attente", en_attente}});
}

// The submitted review the signed-in account may decide on (404, then 403).
std::variant<Response, EmployeePerformanceReview> review_a_decider(Request& rq, std::int64_t review_id) {
  db::Session& s = rq.db();
  auto r = s.find<EmployeePerformanceReview>(review_id);
  if (!r) return not_found();
  // A review that is no longer submitted gets the same 403 as a missing right. A second click on
  // validate or send back, once the first has been committed, therefore ends here and not in the
  // UPDATE.
  if (r->statut != "soumis" || !_peut_valider_review(s, *r, compte_connecte(rq))) return forbidden();
  return *r;
}

Response evaluation_objectif_resultat(Request& rq, std::int64_t review_id, std::int64_t obj_id) {
  db::Session& s = rq.db();
  // Review and objective are looked up before the right to decide, so a wrong id, or an objective
  // of another review, answers 404 whoever asks. review_a_decider then reads the review again for
  // the status and the right.
  auto r0 = s.find<EmployeePerformanceReview>(review_id);
  if (!r0) return not_found();
  auto o = s.find<PerformanceObjective>(obj_id);
  if (!o || o->review_id != r0->id) return not_found();
  auto t = review_a_decider(rq, review_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  const std::string retour = url_review(review_id);
  const std::string saisi = rogner(rq.form.get("valeur_realisee"));
  std::optional<double> valeur;
  // Blank input is valid and clears the recorded result, while "0" is a real result of zero. Only
  // text that is present but unreadable is refused.
  if (!saisi.empty()) {
    valeur = nombre_saisi(saisi);
    if (!valeur) return rq.refuse("danger", rq.t("Valeur réalisée invalide."), retour);
  }
  o->valeur_realisee = valeur;
  // Has to follow the assignment above: the method takes no argument, so it can only see the new
  // result once it is in the object.
  o->statut = o->statut_selon_valeurs();
  s.update(*o);
  s.commit();
  return redirect(retour);
}

Response evaluation_valider(Request& rq, std::int64_t review_id) {
  auto t = review_a_decider(rq, review_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& r = std::get<EmployeePerformanceReview>(t);
  db::Session& s = rq.db();
  auto commentaire = rogne_ou_rien(rq.form.get("commentaire_manager"));
  // COALESCE keeps the comment already stored when the field is blank. If a review was sent back
  // with "Préciser la cible", then resubmitted and validated without a comment, that text remains;
  // a new comment replaces it.
  if (s.execute("UPDATE employee_performance_reviews SET statut = 'valide_manager', valide_le = ?, "
                "commentaire_manager = COALESCE(?, commentaire_manager) WHERE id = ? AND statut = 'soumis'",
                {maintenant_utc(), commentaire, r.id}) != 1) {
    s.rollback();
    // Another decision was made between the read and the update. The answer is the one
    // review_a_decider gives for a review no longer submitted.
    return forbidden();
  }
  log_action(s, "validation_evaluation_performance", "employee_performance_review", std::to_string(r.id));
  s.commit();
  rq.flash("success",
           remplir(rq.t("Évaluation de {nom} validée."), {{"nom", nom_employe(s, r.employee_id)}}));
  return redirect(url_for("performance_approbations"));
}

Response evaluation_renvoyer(Request& rq, std::int64_t review_id) {
  auto t = review_a_decider(rq, review_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& r = std::get<EmployeePerformanceReview>(t);
  db::Session& s = rq.db();
  auto commentaire = rogne_ou_rien(rq.form.get("commentaire_manager"));
  // Checked before the update, so a refused send-back leaves the review submitted. It also means
  // the comment is never null in the statement below, which needs no COALESCE.
  if (!commentaire)
    return rq.refuse(
        "danger",
        rq.t("Indiquez le motif du renvoi : le commentaire est obligatoire (l'employé doit savoir quoi "
             "corriger)."),
        url_review(r.id));
  // Back to "brouillon", the review can be changed by its owner again and must go through
  // evaluation_soumettre once more. The objectives, their recorded results and the employee's
  // comment are not touched.
  if (s.execute("UPDATE employee_performance_reviews SET statut = 'brouillon', soumis_le = NULL, "
                "commentaire_manager = ? WHERE id = ? AND statut = 'soumis'",
                {commentaire, r.id}) != 1) {
    s.rollback();
    return forbidden();
  }
  log_action(s, "renvoi_evaluation_performance", "employee_performance_review", std::to_string(r.id));
  s.commit();
  rq.flash("warning", remplir(rq.t("Évaluation renvoyée à {nom} pour correction."),
                              {{"nom", nom_employe(s, r.employee_id)}}));
  return redirect(url_for("performance_approbations"));
}

}  // namespace

void enregistrer_routes_performance(App& app) {
  auto m = app.module("routes_performance");
  // Two levels of access. The cycle pages rely on `gestion` alone and their handlers check no
  // rights. Behind `connecte` there is only a login, so each handler must limit access itself,
  // through review_du_proprietaire, review_a_decider, _utilisateur_peut_voir_review or a list
  // restricted to the signed-in account.
  const std::vector<Guard> gestion = {login_required(), module_required("performance", "gestion")};
  const std::vector<Guard> connecte = {login_required()};
  m.get("/performance/cycles", EP(performance_cycles_list), gestion);
  m.post("/performance/cycles/creer", EP(performance_cycle_creer), gestion);
  m.get("/performance/cycles/<int:cycle_id>", EP(performance_cycle_detail), gestion);
  m.post("/performance/cycles/<int:cycle_id>/ouvrir", EP(performance_cycle_ouvrir), gestion);
  m.post("/performance/cycles/<int:cycle_id>/cloturer", EP(performance_cycle_cloturer), gestion);
  // From here on, each route guarded by `connecte` also carries this ouverte_a call; the cycle
  // routes above do not.
  m.get("/mon-evaluation", EP(mes_evaluations), connecte).ouverte_a({"employe_timesheet"});
  m.get("/mon-evaluation/<int:review_id>", EP(evaluation_detail), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mon-evaluation/<int:review_id>/objectif/ajouter", EP(evaluation_objectif_ajouter), connecte)
      .ouverte_a({"employe_timesheet"});
  // The placeholders follow the order of the handler's parameters, review_id then obj_id. Both are
  // integers, so swapping them would still compile and look up the wrong rows.
  m.post("/mon-evaluation/<int:review_id>/objectif/<int:obj_id>/supprimer", EP(evaluation_objectif_supprimer),
         connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mon-evaluation/<int:review_id>/enregistrer", EP(evaluation_enregistrer), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mon-evaluation/<int:review_id>/soumettre", EP(evaluation_soumettre), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/performance/approbations", EP(performance_approbations), connecte).ouverte_a({"employe_timesheet"});
  // Used by the decider despite a path shared with the employee's pages: the right comes from
  // review_a_decider, not from the URL.
  m.post("/mon-evaluation/<int:review_id>/objectif/<int:obj_id>/resultat", EP(evaluation_objectif_resultat),
         connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/performance/<int:review_id>/valider", EP(evaluation_valider), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/performance/<int:review_id>/renvoyer", EP(evaluation_renvoyer), connecte)
      .ouverte_a({"employe_timesheet"});
  ajouter_entree_menu(
      {"mon_espace", "Mes évaluations", "mes_evaluations", "trending-up", "", "lecture", {}, 70});
  ajouter_entree_menu({"evaluations",
                       "Évaluations à valider",
                       "performance_approbations",
                       "check-circle",
                       "",
                       "lecture",
                       {},
                       10});
  // Names the same module and level as the `gestion` guard of the page; change them together, or
  // the menu and the page no longer agree on who has access.
  ajouter_entree_menu({"evaluations",
                       "Cycles d'évaluation",
                       "performance_cycles_list",
                       "activity",
                       "performance",
                       "gestion",
                       {},
                       20});
}

}  // namespace solvenar
