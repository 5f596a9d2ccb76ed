/*
 * Serves the web pages of every routed document from one set of handlers, driven by a member's
 * `PagesCircuit` (routes, templates, hooks) and by the `CircuitDocument` declared under the same
 * type key. `enregistrer_pages_circuit` binds each action to a handler and gives them all one
 * shared, constant `Contexte`. A handler loads the header and checks the right and the status,
 * then calls a hook or a circuit operation, which leaves the commit to it. The pending-step e-mail
 * goes out only after that commit. Outcomes are flashed and followed by a redirect, while reading
 * pages render JSON views whose flags repeat the handlers' guards.
 */
#include "approvals/pages_circuit.h"

#include <fmt/format.h>

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "approvals/attentes_approbation.h"
#include "approvals/budget_holder_workflow.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/numerotation.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// One instance is shared by all the routes of a document kind and is never changed after
// registration, so handlers can read it from concurrent requests.
struct Contexte {
  PagesCircuit p;
  // The circuit is looked up at each call instead of being stored, so pages may be registered
  // before their circuit is declared. It must exist by the first request, otherwise this throws.
  const CircuitDocument& c() const {
    const CircuitDocument* x = circuit_document(p.type_cle);
    if (!x) throw std::logic_error("circuit non déclaré : " + p.type_cle);
    return *x;
  }
  // Empty for an action the document does not have.
  std::string url(const PagesCircuit::Action& a, std::int64_t id = 0) const {
    if (a.regle.empty()) return "";
    // An id of 0 stands for "no document": the address is then built without the document
    // parameter, as for the list or the creation form.
    if (!id) return url_for(a.endpoint);
    return url_for(a.endpoint, {{p.parametre, std::to_string(id)}});
  }
  // The new form and its creation, under the request's parent when they have one.
  std::string url_creation(Request& rq, const PagesCircuit::Action& a) const {
    // When creation hangs under a parent record, the parent's id is copied from the current path.
    // Call this only from a request whose own path carries `parametre_creation`.
    if (a.regle.empty() || p.parametre_creation.empty()) return url(a);
    return url_for(a.endpoint, {{p.parametre_creation, rq.path_arg(p.parametre_creation)}});
  }
};
using Ctx = std::shared_ptr<const Contexte>;

// Translates first and fills in `{numero}` afterwards, because the sentence with its placeholder
// is the translation key. A sentence already holding a number would match no key.
std::string phrase(Request& rq, const std::string& texte, const std::string& numero = "") {
  return remplir(rq.t(texte), {{"numero", numero}});
}

std::int64_t argument(Request& rq, const std::string& nom) {
  return std::stoll(rq.path_arg(nom));
}

// The document of the path, with the right asked; a response when refused (404, 403).
struct Document {
  // On a 404 `d` is empty, but on a 403 it is filled. Callers must therefore test `refus`, not
  // `d`, before going on.
  std::optional<EnteteDocument> d;
  std::optional<Response> refus;
};
enum class Droit { voir, modifier };
// An explicit `id` takes the place of the path's parameter, which lets `page_propre` reach a
// document through another record. Existence is checked before the right, so an unknown id answers
// 404 and a known but refused one 403.
Document document(Request& rq, const Contexte& x, Droit droit,
                  std::optional<std::int64_t> id = std::nullopt) {
  db::Session& s = rq.db();
  Document r;
  if (!id) id = argument(rq, x.p.parametre);
  // Zero and negative ids skip the query and end as a 404.
  if (*id > 0) r.d = lire_entete(s, x.c(), *id);
  if (!r.d) {
    r.refus = not_found();
    return r;
  }
  const CompteConnecte* compte = compte_connecte(rq);
  bool permis =
      droit == Droit::voir ? peut_voir(s, x.c(), *r.d, compte) : peut_modifier(s, x.c(), *r.d, compte);
  if (!permis) r.refus = forbidden();
  return r;
}

void libeller_statuts(Request& rq, json& lignes) {
  for (auto& l : lignes) libeller_statut(rq, l);
}

// Every key is present whatever the step's state: missing values become empty strings, so a
// template can read them without testing. `decideur` also stays empty when the deciding account is
// not in `noms`.
json vue_etape(const WorkflowStepInstance& e, const std::map<std::int64_t, std::string>& noms) {
  json v = {{"ordre", e.ordre},
            {"libelle", e.libelle_etape.value_or("")},
            {"strategie", e.strategie},
            {"statut", e.statut},
            {"commentaire", e.commentaire.value_or("")},
            {"decide_le", e.decide_le ? date_fr(*e.decide_le) : ""},
            {"decideur", ""}};
  if (e.decide_par_id)
    if (auto it = noms.find(*e.decide_par_id); it != noms.end()) v["decideur"] = it->second;
  return v;
}

// Names all the deciders in one statement. With three steps of which two are decided, `marques` is
// "?,?" with two parameters. An account that decided twice is simply listed twice, and the map
// keeps it once.
std::map<std::int64_t, std::string> noms_decideurs(db::Session& s,
                                                   const std::vector<WorkflowStepInstance>& etapes) {
  std::map<std::int64_t, std::string> noms;
  std::string marques;
  std::vector<db::Param> params;
  for (const auto& e : etapes)
    if (e.decide_par_id) {
      marques += marques.empty() ? "?" : ",?";
      params.emplace_back(*e.decide_par_id);
    }
  // Without any decided step the statement would read `IN ()`, which is not portable SQL, so the
  // empty map is returned before querying.
  if (params.empty()) return noms;
  for (auto& l :
       s.lignes("SELECT id, nom_complet, username FROM users WHERE id IN (" + marques + ")", params))
    noms[l[0].en_entier()] = l[1].est_nul() || l[1].en_texte().empty() ? l[2].en_texte() : l[1].en_texte();
  return noms;
}

// ---------------------------------------------------------------- pages

Response liste(Request& rq, const Contexte& x) {
  auto ids = documents_propres(rq.db(), x.c(), *compte_connecte(rq));
  json lignes = x.p.vues_documents(rq, ids);
  libeller_statuts(rq, lignes);
  // Each view returned by the member's hook must hold an integer `id`: it is what the link to the
  // detail page is built from.
  for (auto& l : lignes) l["url"] = x.url(x.p.detail, l["id"].get<std::int64_t>());
  // The "new" link is left empty when creation needs a parent record, since the list's path names
  // no parent to create under.
  return rq.render(x.p.gabarit_liste,
                   {{"titre", rq.t(x.p.titre_liste)},
                    {x.p.cle_liste, lignes},
                    {"url_nouvelle", x.p.parametre_creation.empty() ? x.url(x.p.nouvelle) : ""}});
}

// The member's hook answers with an HTTP code: 0, or no hook at all, lets the request through, 404
// gives a not-found page, and any other value gives a 403.
std::optional<Response> garde_creation(Request& rq, const Contexte& x) {
  int code = x.p.garde_creation ? x.p.garde_creation(rq) : 0;
  if (code == 404) return not_found();
  if (code) return forbidden();
  return std::nullopt;
}

// Shares its template with the detail page. The null header asks the hook for a blank form, and
// the keys set after the call replace those of the same name that the hook may have filled.
Response nouvelle(Request& rq, const Contexte& x) {
  if (auto r = garde_creation(rq, x)) return *r;
  json vue = x.p.vue_formulaire(rq, nullptr);
  vue["titre"] = rq.t(x.p.titre_nouvelle);
  vue[x.p.cle_document] = nullptr;
  vue["modifiable"] = true;
  vue["url_creer"] = x.url_creation(rq, x.p.creer);
  vue["url_liste"] = x.url(x.p.liste);
  return rq.render(x.p.gabarit_formulaire, vue);
}

// Repeats the guard of the form, because a POST can arrive without the form having been opened.
Response creer(Request& rq, const Contexte& x) {
  if (auto r = garde_creation(rq, x)) return *r;
  auto f = Formulaire::depuis(rq.form);
  // The hook only reads and checks the form. It returns either a refusal or the `inserer`
  // function, so a refused form draws no number.
  auto creation = x.p.lire_creation(rq, f);
  if (creation.refus)
    return rq.refuse("danger", *creation.refus,
                     creation.retour.empty() ? x.url_creation(rq, x.p.nouvelle) : creation.retour);
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  // The number is drawn (and committed) before the document is added.
  int annee = creation.annee.value_or(static_cast<int>(std::chrono::year_month_day(aujourdhui()).year()));
  std::string numero = generer_numero(s, c.scope_numero, annee);
  std::int64_t id = creation.inserer(s, numero);
  // Logged after the insertion, because the audit row needs the new id, and before the commit, so
  // that the document and its audit row are stored together.
  log_action(rq, audit_code("creation_", c), c.type_cle, std::to_string(id),
             creation.details_audit ? creation.details_audit(numero) : numero);
  s.commit();
  rq.flash("success", phrase(rq, c.phrases.creee, numero));
  return redirect(x.url(x.p.detail, id));
}

// What the detail page shows of the budget holders' phase of the current cycle.
void vues_budget_holders(Request& rq, const Contexte& x, const EnteteDocument& d, json& vue) {
  // Requires `phase_budget_holder` to be set: it is dereferenced without a test, and
  // `detail_document` calls this only after checking it.
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  auto detail = detail_budget_holders(s, c.type_cle, d.id, d.cycle, c.phase_budget_holder->repartition(s, d),
                                      compte_connecte(rq), d.proprietaire);
  // These addresses carry two parameters, the document and the project, because a budget-holder
  // row is found by its project within the document's current cycle.
  auto url_projet = [&](const PagesCircuit::Action& a, std::int64_t projet) {
    if (a.regle.empty()) return std::string();
    return url_for(a.endpoint,
                   {{x.p.parametre, std::to_string(d.id)}, {x.p.parametre_projet, std::to_string(projet)}});
  };
  json lignes = json::array(), par_projet = json::object(), peut = json::object();
  for (const auto& l : detail.resume.lignes) {
    const auto& b = l.approbation;
    // An approval missing from `peut_decider` counts as not decidable by this account.
    auto it = detail.peut_decider.find(b.id);
    bool decide = it != detail.peut_decider.end() && it->second;
    json v = {{"id", b.id},
              {"project_id", b.project_id},
              {"projet_code", l.projet ? l.projet->code : std::to_string(b.project_id)},
              {"projet_nom", l.projet ? l.projet->nom : ""},
              {"bailleur", l.bailleur ? l.bailleur->code : ""},
              {"montant", entier_groupe(b.montant)},
              {"statut", b.statut},
              {"en_attente", b.statut == "en_attente"},
              {"commentaire", b.commentaire.value_or("")},
              {"decide_le", b.decide_le ? date_fr(*b.decide_le) : ""},
              {"peut_decider", decide},
              {"url_approuver", url_projet(x.p.budget_holder_approuver, b.project_id)},
              {"url_rejeter", url_projet(x.p.budget_holder_rejeter, b.project_id)}};
    // The two maps use different keys: `par_projet` goes by project id, while `peut` goes by
    // approval id and holds pending rows only. The ids are written as text because JSON object
    // keys are strings. `v` is copied here, so the move into `lignes` has to stay last.
    par_projet[std::to_string(b.project_id)] = v;
    if (b.statut == "en_attente") peut[std::to_string(b.id)] = decide;
    lignes.push_back(std::move(v));
  }
  std::map<std::int64_t, std::string> codes_projets, codes_bailleurs;
  // Both code tables are read whole, once, so the summary below needs no query per line. The
  // funder codes come from `timesheet_projects` and the project codes from
  // `timesheet_project_codes`.
  for (auto& l : s.lignes("SELECT id, code FROM timesheet_project_codes"))
    codes_projets[l[0].en_entier()] = l[1].en_texte();
  for (auto& l : s.lignes("SELECT id, code FROM timesheet_projects"))
    codes_bailleurs[l[0].en_entier()] = l[1].en_texte();
  // An absent id gives an empty text, while an id whose record is gone gives the id itself, so the
  // line can still be identified.
  auto code = [](const std::map<std::int64_t, std::string>& codes, const std::optional<std::int64_t>& id) {
    if (!id) return std::string();
    auto it = codes.find(*id);
    return it == codes.end() ? std::to_string(*id) : it->second;
  };
  // A part without a project is flagged `non_ventile` and has an empty project code. Percentages
  // keep one decimal: 33.333 is shown as "33.3".
  json recap = json::array();
  for (const auto& r : detail.recap_par_projet)
    recap.push_back({{"bailleur", code(codes_bailleurs, r.part.funder_id)},
                     {"projet", code(codes_projets, r.part.project_id)},
                     {"non_ventile", !r.part.project_id},
                     {"montant", entier_groupe(r.part.montant)},
                     {"pourcentage", fmt::format("{:.1f}", r.pourcentage)},
                     {"nb_lignes", r.part.references.size()}});
  // Labels are added to `lignes` only. The entries of `par_projet` were copied earlier and carry
  // the status code alone.
  libeller_statuts(rq, lignes);
  vue["a_budget_holders"] = !lignes.empty();
  vue["budget_holders_lignes"] = lignes;
  vue["budget_holders_statut"] = rq.t(detail.resume.statut);
  vue["budget_holders_par_projet"] = par_projet;
  vue["peut_decider_budget_holder"] = peut;
  vue["recap_par_projet"] = recap;
  vue["attente_budget_holder_avant_etape"] = detail.attente_budget_holder_avant_etape;
}

// Works out the flags that show or hide each button. They follow the same conditions as the POST
// handlers, which check again for themselves, so a change to a rule must be made on both sides.
Response detail_document(Request& rq, const Contexte& x) {
  auto doc = document(rq, x, Droit::voir);
  if (doc.refus) return *doc.refus;
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  const EnteteDocument& d = *doc.d;
  const CompteConnecte* compte = compte_connecte(rq);
  auto courante = etape_courante_document(s, c, d);
  auto etapes = etapes_du_cycle(s, c, d);
  auto noms = noms_decideurs(s, etapes);
  json vue = x.p.vue_formulaire(rq, &d);
  // The document's view is labelled only when the hook supplied an object under `cle_document`; a
  // missing key or a null is left alone.
  if (auto it = vue.find(x.p.cle_document); it != vue.end() && it->is_object()) libeller_statut(rq, *it);
  vue["titre"] = d.numero;
  // `modifiable` needs both the status and the right, whereas `peut_modifier` is the right alone.
  // On an approved document, with the default statuses, an administrator may get the second
  // without the first.
  vue["modifiable"] = statut_parmi(d.statut, c.statuts_modifiables) && peut_modifier(s, c, d, compte);
  vue["peut_modifier"] = peut_modifier(s, c, d, compte);
  vue["peut_soumettre"] = statut_parmi(d.statut, c.statuts_soumettables) && vue["peut_modifier"].get<bool>();
  // An empty `statuts_annulables` accepts every status but `annule`, so an approved document can
  // then be cancelled. With a list, only its statuses offer the button.
  vue["peut_annuler"] = d.statut != "annule" && vue["peut_modifier"].get<bool>() &&
                        (c.statuts_annulables.empty() || statut_parmi(d.statut, c.statuts_annulables));
  // `refus_decision` returns a value when it refuses, hence the negation. It is asked for an
  // approval, and this single flag stands for both decisions; the handlers ask again with the
  // actual one.
  vue["peut_decider"] = courante && !refus_decision(s, c, d, *courante, compte, true) &&
                        !attend_budget_holders(s, c, *courante);
  if (c.phase_budget_holder) vues_budget_holders(rq, x, d, vue);
  vue["etape_courante"] = courante ? vue_etape(*courante, noms) : json(nullptr);
  json liste_etapes = json::array();
  for (const auto& e : etapes) liste_etapes.push_back(vue_etape(e, noms));
  libeller_statuts(rq, liste_etapes);
  vue["etapes"] = liste_etapes;
  // Either the standard PDF or a named one is enough, but never on a draft, which `pdf_nomme`
  // refuses as well.
  vue["pdf_disponible"] = d.statut != "brouillon" && (!x.p.pdf.regle.empty() || !x.p.pdfs_nommes.empty());
  // An action that the document does not have yields an empty address here, so the template can
  // tell which buttons to leave out.
  vue["urls"] = {{"enregistrer", x.url(x.p.enregistrer, d.id)},
                 {"annuler", x.url(x.p.annuler, d.id)},
                 {"ligne_ajouter", x.url(x.p.ligne_ajouter, d.id)},
                 {"soumettre", x.url(x.p.soumettre, d.id)},
                 {"approuver", x.url(x.p.approuver, d.id)},
                 {"rejeter", x.url(x.p.rejeter, d.id)},
                 {"pdf", x.url(x.p.pdf, d.id)},
                 {"liste", x.url(x.p.liste)}};
  return rq.render(x.p.gabarit_formulaire, vue);
}

// The edit pages' guard: modify right, then a modifiable status.
std::optional<Response> garde_edition(Request& rq, const Contexte& x, Document& doc,
                                      const std::string& verrou) {
  // This test has to come first: after a 404 `doc.d` is empty, and the next line dereferences it.
  if (doc.refus) return *doc.refus;
  if (!statut_parmi(doc.d->statut, x.c().statuts_modifiables))
    return rq.refuse("danger", rq.t(verrou), x.url(x.p.detail, doc.d->id));
  return std::nullopt;
}

// An edit of a submitted document passes the submission's checks again on the changed document:
// a blocking refusal stops it for everyone (audited as at submission), a forceable one for all but
// an administrator, who goes on with the `_force` audit row. A refused edit is undone whole: it
// changes and reopens nothing.
std::optional<Response> controles_en_circuit(Request& rq, const Contexte& x, const EnteteDocument& d) {
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  std::string retour = x.url(x.p.detail, d.id);
  // The order matters: the rollback drops the refused edit, and the audit row is then written and
  // committed on its own. Logged before the rollback, the row would vanish with the edit. An empty
  // code leaves no audit row.
  auto refuser = [&](const std::vector<std::string>& messages, const std::string& code_audit) {
    s.rollback();
    if (!code_audit.empty()) {
      log_action(rq, code_audit, c.type_cle, std::to_string(d.id), joindre(messages, " | "));
      s.commit();
    }
    for (const auto& m : messages) rq.flash("danger", m);
    return redirect(retour);
  };
  // The hooks query the session after the edit was written but before its commit, so they judge
  // the changed rows. `d` is still the header as read before the edit.
  if (c.controles_bloquants)
    if (auto messages = c.controles_bloquants(s, d); !messages.empty())
      return refuser(messages, c.auditer_refus_bloquants ? audit_code("refus_periode_projet_", c) : "");
  if (c.controles_forcables)
    if (auto messages = c.controles_forcables(s, d); !messages.empty()) {
      if (compte_connecte(rq)->role != "admin_validateur") return refuser(messages, "");
      // No commit here: the row is stored by the commit of `appliquer_edition`, together with the
      // edit it explains.
      log_action(rq, c.code_audit_force, c.type_cle, std::to_string(d.id), joindre(messages, " | "));
    }
  return std::nullopt;
}

// An edit of the document (header, lines). While the document is in circuit with a budget-holder
// phase, the approvals the change affects are reopened before the commit, and the pending step is
// notified after it.
struct ResultatEdition {
  // With neither field set, the edit was written. `refus` is shown without being translated again,
  // so a hook must return it already in the page's language.
  bool introuvable = false;
  std::optional<std::string> refus;
};
// Runs every edit in one transaction: split before, change, checks, reopening, commit, then
// e-mail. Callers pass through `garde_edition` first, so a `soumis` document gets here only when
// its circuit lists that status in `statuts_modifiables`, which the default does not.
Response appliquer_edition(Request& rq, const Contexte& x, const EnteteDocument& d,
                           const std::function<ResultatEdition()>& changer, const std::string& succes) {
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  bool en_circuit = c.phase_budget_holder && d.statut == "soumis";
  std::vector<PartProjet> avant;
  // The split must be read before `changer` runs. `reouvrir_apres_edition` compares it with the
  // new one to find the projects affected, and afterwards the old figures can no longer be
  // queried.
  if (en_circuit) avant = c.phase_budget_holder->repartition(s, d);
  auto r = changer();
  if (r.introuvable) {
    // The hook may have written something before finding that the target is missing, so even a 404
    // rolls back.
    s.rollback();
    return not_found();
  }
  if (r.refus) {
    s.rollback();
    return rq.refuse("danger", *r.refus, x.url(x.p.detail, d.id));
  }
  if (d.statut == "soumis" && x.p.controler_editions_en_circuit)
    if (auto refus = controles_en_circuit(rq, x, d)) return *refus;
  // Reopening belongs to the same transaction as the edit, so changed figures are never stored
  // beside approvals given for the old ones.
  bool rouvert = en_circuit && reouvrir_apres_edition(s, c, d, avant);
  s.commit();
  rq.flash("success", rq.t(succes));
  if (rouvert) notifier_etape_en_attente(s, c, d.id);
  return redirect(x.url(x.p.detail, d.id));
}

// A posted edit (header or new line): the member's hook writes it or refuses it.
using EditionPostee =
    std::function<std::optional<std::string>(Request&, const EnteteDocument&, const Formulaire&)>;
// Shared by the header form and the new-line form. Their hooks can only accept or refuse with a
// message, so `introuvable` is always false here.
Response editer(Request& rq, const Contexte& x, const std::string& verrou, const EditionPostee& ecrire,
                const std::string& succes) {
  auto doc = document(rq, x, Droit::modifier);
  if (auto r = garde_edition(rq, x, doc, verrou)) return *r;
  return appliquer_edition(
      rq, x, *doc.d,
      [&] {
        return ResultatEdition{false, ecrire(rq, *doc.d, Formulaire::depuis(rq.form))};
      },
      succes);
}

Response enregistrer(Request& rq, const Contexte& x) {
  return editer(rq, x, x.c().phrases.verrouillee, x.p.enregistrer_entete, x.c().phrases.mise_a_jour);
}

Response ligne_ajouter(Request& rq, const Contexte& x) {
  return editer(rq, x, x.c().phrases.verrouillee_lignes, x.p.ajouter_ligne, x.c().phrases.ligne_ajoutee);
}

Response ligne_modifier(Request& rq, const Contexte& x) {
  auto doc = document(rq, x, Droit::modifier);
  if (auto r = garde_edition(rq, x, doc, x.c().phrases.verrouillee_lignes)) return *r;
  return appliquer_edition(
      rq, x, *doc.d,
      [&] {
        // The hook receives the document as well as the line id, because the id comes from the
        // path and may belong to another document; it reports that as `introuvable`.
        auto m =
            x.p.modifier_ligne(rq, *doc.d, argument(rq, x.p.parametre_ligne), Formulaire::depuis(rq.form));
        return ResultatEdition{m.introuvable, m.refus};
      },
      x.p.ligne_modifiee);
}

// A line of the document removed or copied by the member's hook, false when the line is not one
// of the document's (404).
using OperationLigne = std::function<bool(Request&, const EnteteDocument&, std::int64_t)>;
Response operer_ligne(Request& rq, const Contexte& x, const OperationLigne& operation,
                      const std::string& succes, const std::string& verrou) {
  auto doc = document(rq, x, Droit::modifier);
  if (auto r = garde_edition(rq, x, doc, verrou)) return *r;
  return appliquer_edition(
      rq, x, *doc.d,
      [&] {
        // The hook's result is inverted: false, meaning the line was not found, becomes
        // `introuvable`, which rolls back and answers 404.
        return ResultatEdition{!operation(rq, *doc.d, argument(rq, x.p.parametre_ligne)), {}};
      },
      succes);
}

Response ligne_supprimer(Request& rq, const Contexte& x) {
  const auto& phrases = x.c().phrases;
  return operer_ligne(
      rq, x, x.p.supprimer_ligne, phrases.ligne_supprimee,
      phrases.verrouillee_suppression.empty() ? phrases.verrouillee_lignes : phrases.verrouillee_suppression);
}

// One of the member's own edits (a line's shares): the edit frame of the lines, the member's hook
// for the change.
Response edition_propre(Request& rq, const Contexte& x, const PagesCircuit::EditionPropre& e) {
  auto doc = document(rq, x, Droit::modifier);
  if (auto r = garde_edition(rq, x, doc, x.c().phrases.verrouillee_lignes)) return *r;
  return appliquer_edition(
      rq, x, *doc.d,
      [&] {
        auto m = e.changer(rq, *doc.d, Formulaire::depuis(rq.form));
        return ResultatEdition{m.introuvable, m.refus};
      },
      e.succes);
}

Response ligne_dupliquer(Request& rq, const Contexte& x) {
  return operer_ligne(rq, x, x.p.dupliquer_ligne, x.p.ligne_dupliquee, x.c().phrases.verrouillee_lignes);
}

// Only the modify right is checked here. The status is judged by `soumettre_document`, whose
// result selects the message and decides between commit and rollback.
Response soumettre(Request& rq, const Contexte& x) {
  auto doc = document(rq, x, Droit::modifier);
  if (doc.refus) return *doc.refus;
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  std::string retour = x.url(x.p.detail, doc.d->id);
  // The hook may write posted fields before the submission, so it runs only in a submittable
  // status. Its writes share the submission's transaction, and the checks that follow see them.
  if (x.p.preparer_soumission && statut_parmi(doc.d->statut, c.statuts_soumettables))
    if (auto refus = x.p.preparer_soumission(rq, *doc.d, Formulaire::depuis(rq.form))) {
      s.rollback();
      return rq.refuse("danger", *refus, retour);
    }
  auto issue = soumettre_document(s, c, *doc.d, *compte_connecte(rq));
  switch (issue.issue) {
    case IssueSoumission::deja_soumise:
      s.rollback();
      return rq.refuse("danger", rq.t(c.phrases.deja_soumise), retour);
    case IssueSoumission::sans_ligne:
      s.rollback();
      return rq.refuse("danger", rq.t(c.phrases.sans_ligne), retour);
    case IssueSoumission::bloquee:
      s.commit();  // the refusal's audit row stays
      for (const auto& m : issue.messages) rq.flash("danger", m);
      return redirect(retour);
    case IssueSoumission::incomplete:
    // Unlike a blocking refusal, these two leave no audit row to keep, so everything is rolled
    // back and only the messages remain.
    case IssueSoumission::a_forcer:
      s.rollback();
      for (const auto& m : issue.messages) rq.flash("danger", m);
      return redirect(retour);
    case IssueSoumission::soumise:
      break;
  }
  // Runs when the document is already `soumis` and its chain frozen, but before the commit. A
  // refusal here therefore undoes the whole submission, steps included.
  if (x.p.controle_soumission_formulaire)
    if (auto messages = x.p.controle_soumission_formulaire(rq, *doc.d, Formulaire::depuis(rq.form));
        !messages.empty()) {
      s.rollback();
      for (const auto& m : messages) rq.flash("danger", m);
      return redirect(retour);
    }
  s.commit();
  rq.flash("success", phrase(rq, c.phrases.soumise, doc.d->numero));
  notifier_etape_en_attente(s, c, doc.d->id);
  // The member's own page comes first when it has one; otherwise the flag chooses between the list
  // and the document.
  if (x.p.page_apres_soumission) return redirect(x.p.page_apres_soumission(rq, *doc.d));
  return redirect(x.p.retour_liste_apres_soumission_annulation ? x.url(x.p.liste) : retour);
}

// Shows two lists: the documents awaiting this account and those already decided. Status labels
// are added to the history only.
Response approbations(Request& rq, const Contexte& x) {
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  const CompteConnecte& compte = *compte_connecte(rq);
  json en_attente = x.p.vues_documents(rq, documents_en_attente(s, c, compte));
  for (auto& l : en_attente) {
    auto id = l["id"].get<std::int64_t>();
    l["url"] = x.url(x.p.detail, id);
    l["url_approuver"] = x.url(x.p.approuver, id);
    l["url_rejeter"] = x.url(x.p.rejeter, id);
    l["url_pdf"] = x.url(x.p.pdf, id);
  }
  json historique = x.p.vues_documents(rq, documents_historique(s, c, compte));
  libeller_statuts(rq, historique);
  for (auto& l : historique) {
    auto id = l["id"].get<std::int64_t>();
    l["url"] = x.url(x.p.detail, id);
    l["url_pdf"] = x.url(x.p.pdf, id);
  }
  return rq.render(
      x.p.gabarit_approbations,
      {{"titre", rq.t(x.p.titre_approbations)}, {"en_attente", en_attente}, {"historique", historique}});
}

// The guards of both decisions, in their order: 404, not pending, 403 (or the document's own refusal).
struct Decision {
  std::optional<EnteteDocument> d;
  std::optional<WorkflowStepInstance> etape;
};
// Fills `dec` as it goes: `d` and `etape` are both set once it returns no response. The view right
// is not asked, since the right to decide is what counts here.
std::optional<Response> garde_decision(Request& rq, const Contexte& x, Decision& dec, bool approbation) {
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  dec.d = lire_entete(s, c, argument(rq, x.p.parametre));
  if (!dec.d) return not_found();
  dec.etape = etape_courante_document(s, c, *dec.d);
  if (!dec.etape) return rq.refuse("danger", rq.t(c.phrases.pas_en_attente), x.url(x.p.approbations));
  if (auto refus = refus_decision(s, c, *dec.d, *dec.etape, compte_connecte(rq), approbation)) {
    if (refus->message.empty()) return forbidden();
    if (refus->interdit) {
      rq.flash("danger", rq.t(refus->message));
      return forbidden();
    }
    return rq.refuse("danger", refus->message, x.url(x.p.approbations));
  }
  // Tested after the right to decide, so an account without that right gets its refusal instead of
  // this message. The redirect goes to the document, where the budget holders' rows can be seen.
  if (attend_budget_holders(s, c, *dec.etape))
    return rq.refuse("danger", rq.t(MESSAGE_ETAPE_APRES_BUDGET_HOLDERS), x.url(x.p.detail, dec.d->id));
  return std::nullopt;
}

// The rollback comes first, to discard whatever the losing decision had written before the
// conflict was noticed.
Response concurrente(Request& rq, const Contexte& x, const std::string& url) {
  rq.db().rollback();
  return rq.refuse("danger", rq.t(x.c().phrases.decision_concurrente), url);
}

Response approuver(Request& rq, const Contexte& x) {
  Decision dec;
  if (auto r = garde_decision(rq, x, dec, true)) return *r;
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  bool finale = false;
  try {
    // The result is true only when this step approved the whole document. The operation and its
    // commit share the `try`, so a conflict or a refused final approval leaves the step pending.
    finale = approuver_document(s, c, *dec.d, *dec.etape, *compte_connecte(rq), rq.form.get("commentaire"));
    s.commit();
  } catch (const DecisionConcurrente&) {
    return concurrente(rq, x, x.url(x.p.approbations));
  } catch (const ApprobationRefusee& e) {
    s.rollback();
    for (const auto& m : e.messages) rq.flash("danger", m);
    return redirect(x.url(x.p.approbations));
  }
  rq.flash("success", phrase(rq, c.phrases.approuvee, dec.d->numero));
  // In a chain of three steps, approving the first or the second e-mails the next person, while
  // the third leaves nobody to notify.
  if (!finale) notifier_etape_en_attente(s, c, dec.d->id);
  return redirect(x.url(x.p.approbations));
}

Response rejeter(Request& rq, const Contexte& x) {
  Decision dec;
  if (auto r = garde_decision(rq, x, dec, false)) return *r;
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  // Trimmed before the test, so a comment made of spaces is refused like an empty one, before
  // anything is written.
  std::string commentaire = rogner(rq.form.get("commentaire"));
  if (commentaire.empty()) return rq.refuse("danger", rq.t(c.phrases.motif_rejet), x.url(x.p.approbations));
  try {
    rejeter_document(s, c, *dec.d, *dec.etape, *compte_connecte(rq), commentaire);
    s.commit();
  } catch (const DecisionConcurrente&) {
    return concurrente(rq, x, x.url(x.p.approbations));
  } catch (const std::invalid_argument& e) {
    s.rollback();
    return rq.refuse("danger", e.what(), x.url(x.p.approbations));
  }
  rq.flash("warning", phrase(rq, c.phrases.rejetee, dec.d->numero));
  return redirect(x.url(x.p.approbations));
}

Response annuler(Request& rq, const Contexte& x) {
  auto doc = document(rq, x, Droit::modifier);
  if (doc.refus) return *doc.refus;
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  std::string retour = x.url(x.p.detail, doc.d->id);
  // Both refusals return from inside the `switch`, so the commit is reached only after an actual
  // cancellation. A status changed meanwhile raises the exception and is rolled back.
  try {
    switch (annuler_document(s, c, *doc.d, *compte_connecte(rq))) {
      case IssueAnnulation::deja_annulee:
        return rq.refuse("danger", rq.t(c.phrases.deja_annulee), retour);
      case IssueAnnulation::non_annulable:
        return rq.refuse("danger", rq.t(c.phrases.non_annulable), retour);
      case IssueAnnulation::annulee:
        break;
    }
    s.commit();
  } catch (const DecisionConcurrente&) {
    return concurrente(rq, x, retour);
  }
  rq.flash("success", phrase(rq, c.phrases.annulee, doc.d->numero));
  return redirect(x.p.retour_liste_apres_soumission_annulation ? x.url(x.p.liste) : retour);
}

// The guards of both budget-holder decisions, in their order: 404, not pending, no such row of
// the current cycle (404), already decided, 403.
struct DecisionBudgetHolder {
  std::optional<EnteteDocument> d;
  std::optional<BudgetHolderApproval> ligne;
};
// Needs no current step: the rows of a cycle are decided independently of one another, so the
// document's status and the row's own are what is tested.
std::optional<Response> garde_budget_holder(Request& rq, const Contexte& x, DecisionBudgetHolder& dec) {
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  dec.d = lire_entete(s, c, argument(rq, x.p.parametre));
  if (!dec.d) return not_found();
  if (dec.d->statut != "soumis")
    return rq.refuse("danger", rq.t(c.phrases.pas_en_attente), x.url(x.p.approbations));
  // The cycle is part of the search. A document rejected in cycle 1 and submitted again is in
  // cycle 2, so its old rows no longer match and cannot be decided.
  dec.ligne = s.query<BudgetHolderApproval>()
                  .where("document_type = ? AND document_id = ? AND cycle = ? AND project_id = ?",
                         {c.type_cle, dec.d->id, dec.d->cycle, argument(rq, x.p.parametre_projet)})
                  .first();
  if (!dec.ligne) return not_found();
  if (dec.ligne->statut != "en_attente")
    return rq.refuse("danger", rq.t(MESSAGE_BUDGET_HOLDER_DEJA_DECIDE), x.url(x.p.detail, dec.d->id));
  if (!budget_holder_peut_decider(s, *dec.ligne, compte_connecte(rq), dec.d->proprietaire))
    return forbidden();
  return std::nullopt;
}

Response budget_holder_approuver(Request& rq, const Contexte& x) {
  DecisionBudgetHolder dec;
  if (auto r = garde_budget_holder(rq, x, dec)) return *r;
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  std::string retour = x.url(x.p.detail, dec.d->id);
  try {
    approuver_budget_holder_document(s, c, *dec.d, *dec.ligne, *compte_connecte(rq),
                                     rq.form.get("commentaire"));
    s.commit();
  } catch (const DecisionConcurrente& e) {
    // Shows the exception's own text, used as a translation key, where the step decisions show
    // `decision_concurrente`. Whoever raises it must supply a translatable sentence.
    s.rollback();
    return rq.refuse("danger", rq.t(e.what()), retour);
  }
  rq.flash("success", remplir(rq.t("Approbation budgétaire du projet {code} enregistrée."),
                              {{"code", code_projet(s, dec.ligne->project_id)}}));
  return redirect(retour);
}

Response budget_holder_rejeter(Request& rq, const Contexte& x) {
  DecisionBudgetHolder dec;
  if (auto r = garde_budget_holder(rq, x, dec)) return *r;
  db::Session& s = rq.db();
  const CircuitDocument& c = x.c();
  std::string retour = x.url(x.p.detail, dec.d->id);
  std::string commentaire = rogner(rq.form.get("commentaire"));
  // `phase_budget_holder` is read without a test, so only a document that sets it may declare the
  // budget-holder routes.
  if (commentaire.empty()) return rq.refuse("danger", rq.t(c.phase_budget_holder->motif_rejet), retour);
  try {
    rejeter_budget_holder_document(s, c, *dec.d, *dec.ligne, *compte_connecte(rq), commentaire);
    s.commit();
  } catch (const DecisionConcurrente& e) {
    s.rollback();
    return rq.refuse("danger", rq.t(e.what()), retour);
  } catch (const std::invalid_argument& e) {
    s.rollback();
    return rq.refuse("danger", rq.t(e.what()), retour);
  }
  rq.flash("warning", remplir(rq.t(c.phase_budget_holder->rejetee),
                              {{"numero", dec.d->numero}, {"code", code_projet(s, dec.ligne->project_id)}}));
  return redirect(x.url(x.p.approbations));
}

// Open to whoever may view the document, once it has left `brouillon`. The content is built before
// the audit row, so an export that fails by an exception leaves no trace of a download.
Response pdf_nomme(Request& rq, const Contexte& x, const PagesCircuit::PdfNomme& pdf) {
  auto doc = document(rq, x, Droit::voir);
  if (doc.refus) return *doc.refus;
  const CircuitDocument& c = x.c();
  if (doc.d->statut == "brouillon")
    return rq.refuse("danger", rq.t(pdf.brouillon), x.url(x.p.detail, doc.d->id));
  db::Session& s = rq.db();
  std::string contenu = pdf.construire(rq, *doc.d, etapes_du_cycle(s, c, *doc.d));
  log_action(rq, pdf.code_audit, c.type_cle, std::to_string(doc.d->id));
  s.commit();
  // The name joins prefix, number and extension: an empty prefix with "DS-2026-0001" gives
  // "DS-2026-0001.pdf".
  return telechargement(std::move(contenu), pdf.prefixe + doc.d->numero + ".pdf", "application/pdf");
}

Response page_pdf(Request& rq, const Contexte& x) {
  const CircuitDocument& c = x.c();
  // Expresses the standard PDF as a named one, so both follow the same path. The braces fill
  // `PdfNomme` by position, so their order must follow its fields.
  return pdf_nomme(
      rq, x, {x.p.pdf, c.phrases.pdf_brouillon, "export_" + c.type_cle + "_pdf", "", x.p.construire_pdf});
}

// Serves a member's own page in one of two ways. With a `droit` hook, that hook alone decides on
// access; without it, the usual view or modify right applies. `document`, when set, finds the id
// from the request in place of the path's parameter.
Response page_propre(Request& rq, const Contexte& x, const PagesCircuit::PagePropre& p) {
  std::optional<std::int64_t> id;
  if (p.document) {
    id = p.document(rq);
    if (!id) return not_found();
  }
  if (p.droit) {
    // The header is read directly because `document()` would also apply the standard right, which
    // the hook is there to replace.
    auto d = lire_entete(rq.db(), x.c(), id ? *id : argument(rq, x.p.parametre));
    if (!d) return not_found();
    if (!p.droit(rq, *d)) return forbidden();
    return p.page(rq, *d);
  }
  // An empty `id` makes `document()` fall back to the path's parameter.
  auto doc = document(rq, x, p.modification ? Droit::modifier : Droit::voir, id);
  if (doc.refus) return *doc.refus;
  return p.page(rq, *doc.d);
}

using Page = Response (*)(Request&, const Contexte&);

}  // namespace

// A status as the pages show it: its label beside its code (the code picks the label's colour).
void libeller_statut(Request& rq, json& v) {
  static const std::map<std::string, std::string> libelles = {
      {"brouillon", "Brouillon"}, {"soumis", "Soumis"},  {"approuve", "Approuvé"},
      {"rejete", "Rejeté"},       {"annule", "Annulé"},  {"en_attente", "En attente"},
      {"payee", "Payée"},         {"cloture", "Clôturé"}};
  const std::string statut = v.value("statut", "");
  auto it = libelles.find(statut);
  // A status without an entry is shown as its bare code, and a view without a status gets an empty
  // label.
  v["statut_libelle"] = it == libelles.end() ? statut : rq.t(it->second);
}

// `sql` must end with an open `IN (`, since the marks and the closing parenthesis are appended,
// and its first column must be the id. The database may return rows in any order: for ids 7, 3, 9
// and rows 3, 7, the result is 7, 3.
json vues_dans_l_ordre(db::Session& s, const std::string& sql, const std::vector<std::int64_t>& ids,
                       const std::function<json(const std::vector<db::Cellule>&)>& vue) {
  json r = json::array();
  if (ids.empty()) return r;
  std::string marques;
  std::vector<db::Param> params;
  for (auto id : ids) {
    marques += marques.empty() ? "?" : ",?";
    params.emplace_back(id);
  }
  std::map<std::int64_t, json> par_id;
  for (auto& l : s.lignes(sql + marques + ")", params)) par_id[l[0].en_entier()] = vue(l);
  // Ids without a row are dropped. Each view is moved out of the map, so `ids` must not repeat: a
  // second occurrence would find a value already emptied.
  for (auto id : ids)
    if (auto it = par_id.find(id); it != par_id.end()) r.push_back(std::move(it->second));
  return r;
}

// A step not yet decided, or whose account cannot be found, keeps an absent `decideur` instead of
// an empty name.
std::vector<pdf::EtapeChaine> chaine_pdf(db::Session& s, const std::vector<WorkflowStepInstance>& etapes) {
  auto noms = noms_decideurs(s, etapes);
  std::vector<pdf::EtapeChaine> r;
  for (const auto& e : etapes) {
    pdf::EtapeChaine x{e.libelle_etape, std::nullopt, e.statut, e.decide_le};
    if (e.decide_par_id)
      if (auto it = noms.find(*e.decide_par_id); it != noms.end()) x.decideur = it->second;
    r.push_back(std::move(x));
  }
  return r;
}

std::vector<pdf::EtapeChaine> chaine_budget_holders_pdf(db::Session& s, const std::string& document_type,
                                                        std::int64_t document_id, int cycle) {
  // Absent id, missing row, null and empty text all come back as "no name", so the caller has a
  // single case to test for its fallback.
  auto nom = [&](const std::string& sql, std::optional<std::int64_t> id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    auto v = s.scalaire(sql, {*id});
    if (!v || v->est_nul() || v->en_texte().empty()) return std::nullopt;
    return v->en_texte();
  };
  std::vector<pdf::EtapeChaine> r;
  for (const auto& l : resume_budget_holders(s, document_type, document_id, cycle).lignes) {
    const auto& b = l.approbation;
    auto decideur =
        nom("SELECT COALESCE(NULLIF(nom_complet, ''), username) FROM users WHERE id = ?", b.decide_par_id);
    // A row without a deciding account's name shows the project's budget holder instead, so a
    // pending row already names the person expected to decide. When the project is gone too, the
    // name stays absent.
    if (!decideur && l.projet)
      decideur = nom("SELECT prenom_nom FROM employees WHERE id = ?", l.projet->budget_holder_id);
    r.push_back({"Budget Holder (" + (l.projet ? l.projet->code : std::string("-")) + ")", decideur, b.statut,
                 b.decide_le});
  }
  return r;
}

// Counts the very list that the approvals page shows, so the counter and the page agree. Without a
// signed-in account it is 0.
int compter_documents_en_attente(Request& rq, const CircuitDocument& c) {
  const CompteConnecte* compte = compte_connecte(rq);
  if (!compte) return 0;
  return static_cast<int>(documents_en_attente(rq.db(), c, *compte).size());
}

void enregistrer_pages_circuit(App& app, PagesCircuit pages) {
  // The shared pointer is copied into every route's closure, which keeps the configuration alive
  // after this function returns.
  auto x = std::make_shared<const Contexte>(Contexte{std::move(pages)});
  auto m = app.module(x->p.module, Module::plateforme_administrative);
  auto ajouter_page = [&](std::vector<std::string> methodes, const PagesCircuit::Action& a,
                          std::function<Response(Request&)> page, const std::vector<Guard>& gardes = {},
                          bool confinee = true) {
    // An empty rule registers nothing, so a member leaves out an action simply by not filling it.
    // `Contexte::url` gives an empty address in the same case, so no link points to a missing
    // route.
    if (a.regle.empty()) return;
    // The login guard is added to every route, ahead of the page's own guards. The handlers
    // dereference `compte_connecte(rq)` directly and depend on it.
    std::vector<Guard> toutes{login_required()};
    toutes.insert(toutes.end(), gardes.begin(), gardes.end());
    Route& r =
        m.route(std::move(methodes), a.regle, Endpoint{a.endpoint, std::move(page)}, std::move(toutes));
    // The confined roles of the configuration are admitted on each route unless the caller says
    // otherwise, which only the member's own pages can do.
    if (confinee)
      for (const char* role : x->p.roles_confines) r.roles_confines_admis.emplace_back(role);
  };
  auto ajouter = [&](std::vector<std::string> methodes, const PagesCircuit::Action& a, Page page) {
    ajouter_page(std::move(methodes), a, [garde = Ctx(x), page](Request& rq) { return page(rq, *garde); });
  };
  const auto& p = x->p;
  ajouter({"GET"}, p.liste, liste);
  ajouter({"GET"}, p.nouvelle, nouvelle);
  ajouter({"POST"}, p.creer, creer);
  ajouter({"GET"}, p.detail, detail_document);
  ajouter({"POST"}, p.enregistrer, enregistrer);
  ajouter({"POST"}, p.annuler, annuler);
  ajouter({"POST"}, p.ligne_ajouter, ligne_ajouter);
  ajouter({"POST"}, p.ligne_supprimer, ligne_supprimer);
  ajouter({"POST"}, p.ligne_modifier, ligne_modifier);
  ajouter({"POST"}, p.budget_holder_approuver, budget_holder_approuver);
  ajouter({"POST"}, p.budget_holder_rejeter, budget_holder_rejeter);
  ajouter({"POST"}, p.soumettre, soumettre);
  ajouter({"GET"}, p.approbations, approbations);
  ajouter({"POST"}, p.approuver, approuver);
  ajouter({"POST"}, p.rejeter, rejeter);
  ajouter({"POST"}, p.ligne_dupliquer, ligne_dupliquer);
  ajouter({"GET"}, p.pdf, page_pdf);
  // Each closure keeps an index and the shared context, and finds its entry at each request. The
  // two loops below do the same.
  for (std::size_t i = 0; i < p.pdfs_nommes.size(); ++i)
    ajouter_page({"GET"}, p.pdfs_nommes[i].action,
                 [garde = Ctx(x), i](Request& rq) { return pdf_nomme(rq, *garde, garde->p.pdfs_nommes[i]); });
  for (std::size_t i = 0; i < p.editions_propres.size(); ++i)
    ajouter_page({"POST"}, p.editions_propres[i].action, [garde = Ctx(x), i](Request& rq) {
      return edition_propre(rq, *garde, garde->p.editions_propres[i]);
    });
  for (std::size_t i = 0; i < p.pages_propres.size(); ++i)
    ajouter_page(
        {p.pages_propres[i].methode}, p.pages_propres[i].action,
        [garde = Ctx(x), i](Request& rq) { return page_propre(rq, *garde, garde->p.pages_propres[i]); },
        p.pages_propres[i].gardes, p.pages_propres[i].ouverte_aux_roles_confines);
  // The counter is a function run per request, and it resolves the circuit only then, so
  // registering it here does not require the circuit to be declared yet.
  declarer_attentes_approbation(
      p.type_cle, [garde = x](Request& rq) { return compter_documents_en_attente(rq, garde->c()); },
      p.type_cle);
}

}  // namespace solvenar
