// The thirteen pages of a routed document, written once: own list, new form,
// create, detail, save, cancel, add and remove a line, submit, approvals page,
// approve, reject and PDF. Each member registers them from its own page module
// (so every route keeps that module, the platform switch and the confined
// roles) and gives its own fields through the hooks below; the rights, the
// 403/404 answers, the audit rows, the messages, the commit and the e-mail
// are the circuit's.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/http.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {
class App;
class Request;
struct Response;
struct Formulaire;

struct PagesCircuit {
  std::string type_cle;  // the declared circuit
  std::string module;    // "routes_demande_sortie_stock"
  std::vector<const char*> roles_confines;

  struct Action {
    std::string regle;     // "/mes-sorties-stock/demande/<int:demande_id>"
    std::string endpoint;  // "sortie_stock_detail"
  };
  Action liste, nouvelle, creer, detail, enregistrer, annuler, ligne_ajouter, ligne_supprimer, soumettre,
      approbations, approuver, rejeter, pdf;
  // Documents whose lines are changed in place or copied, and those with a budget-holder phase.
  Action ligne_modifier, ligne_dupliquer, budget_holder_approuver, budget_holder_rejeter;
  std::string parametre = "demande_id";
  // The parent record a document is created under (an advance under its mission), named in the
  // paths of `nouvelle` and `creer`; empty: they take none.
  std::string parametre_creation;
  // Asked by `nouvelle` and `creer` before anything else: 0 to go on, else the status answered
  // (404 for a missing parent, 403 without the right to create under it).
  std::function<int(Request&)> garde_creation;
  std::string parametre_ligne = "ligne_id";
  std::string parametre_projet = "project_id";
  std::string gabarit_liste, gabarit_formulaire, gabarit_approbations;
  std::string titre_liste, titre_nouvelle, titre_approbations;  // French, through `t`
  std::string cle_liste = "demandes";                           // the own list's name in its template
  std::string cle_document = "demande";                         // the document's name in the form template
  // A submission and a cancellation that succeed lead back to the own list (activities), not to
  // the detail page; their refusals stay on the detail page.
  bool retour_liste_apres_soumission_annulation = false;
  // Where a submission that succeeds leads instead (a justification to its advance).
  std::function<std::string(Request&, const EnteteDocument&)> page_apres_soumission;
  // An edit of a submitted document passes the submission's checks again (activities); false:
  // it is never checked again (purchase requests).
  bool controler_editions_en_circuit = true;

  // ---- the member's own fields
  // One row per document of a list, in the order of the ids, each with its "id".
  std::function<nlohmann::json(Request&, const std::vector<std::int64_t>&)> vues_documents;
  // The values of the form page: empty document (none) or the detail's.
  std::function<nlohmann::json(Request&, const EnteteDocument*)> vue_formulaire;
  // Reads the creation form; a refusal is its message (already in the page's
  // language). Otherwise the insertion, called once the number is drawn, adds
  // the draft and returns its id.
  struct Creation {
    std::optional<std::string> refus;
    std::string retour;        // where the refusal leads; empty: the new form
    std::optional<int> annee;  // of the number; none: the current year
    std::function<std::int64_t(db::Session&, const std::string& numero)> inserer;
    // The details of the creation audit row; unset: the number.
    std::function<std::string(const std::string& numero)> details_audit;
  };
  std::function<Creation(Request&, const Formulaire&)> lire_creation;
  // Header save and line addition: a refusal message, or none once the change is written.
  std::function<std::optional<std::string>(Request&, const EnteteDocument&, const Formulaire&)>
      enregistrer_entete;
  std::function<std::optional<std::string>(Request&, const EnteteDocument&, const Formulaire&)> ajouter_ligne;
  // False when the line is not one of the document's (404).
  std::function<bool(Request&, const EnteteDocument&, std::int64_t ligne_id)> supprimer_ligne;
  // What the submission form itself carries (a checklist), read and written before the
  // circuit's checks, in the submission's transaction; a refusal message stops it, nothing kept.
  std::function<std::optional<std::string>(Request&, const EnteteDocument&, const Formulaire&)>
      preparer_soumission;
  // A line changed in place: not one of the document's (404), or refused with its message.
  struct ModificationLigne {
    bool introuvable = false;
    std::optional<std::string> refus;
  };
  std::function<ModificationLigne(Request&, const EnteteDocument&, std::int64_t ligne_id, const Formulaire&)>
      modifier_ligne;
  std::string ligne_modifiee = "Ligne de budget mise à jour.";
  // A copy of one of the document's lines added after the others; false when the line is not one
  // of the document's (404).
  std::function<bool(Request&, const EnteteDocument&, std::int64_t ligne_id)> dupliquer_ligne;
  std::string ligne_dupliquee = "Ligne de budget dupliquée — modifiez-la si besoin.";

  // A document printed under a name of its own, beside or instead of `pdf` ("TDR_{numero}.pdf"):
  // refused in draft with its message, one export audit row per download.
  using ConstructionPdf =
      std::function<std::string(Request&, const EnteteDocument&, const std::vector<WorkflowStepInstance>&)>;
  struct PdfNomme {
    Action action;
    std::string brouillon;   // "Le TDR n'est disponible qu'une fois l'activité soumise."
    std::string code_audit;  // "export_tdr_pdf"
    std::string prefixe;     // "TDR_", before the number and ".pdf"
    ConstructionPdf construire;
  };
  std::vector<PdfNomme> pdfs_nommes;

  // The member's own pages on one document (participants, attachments): the skeleton answers
  // 404 for a missing document and 403 without the right asked, then hands the document over.
  struct PagePropre {
    std::string methode;  // "GET" or "POST"
    Action action;
    bool modification = false;  // the modify right; else the view right
    // The document of the request; unset: the path's `parametre`. None: 404.
    std::function<std::optional<std::int64_t>(Request&)> document;
    std::function<Response(Request&, const EnteteDocument&)> page;
    // A right of the page's own, asked instead of both (a transfer's logistics).
    std::function<bool(Request&, const EnteteDocument&)> droit = {};
    // Guards of the route after the sign-in (a module level), and whether the confined roles reach it.
    std::vector<Guard> gardes = {};
    bool ouverte_aux_roles_confines = true;
  };
  std::vector<PagePropre> pages_propres;
  // The member's own edits of a document (the shares of a line): the modify right, the lines' lock
  // message, and the edit frame (reopening in circuit, commit, e-mail) around the hook, which reads
  // its own path arguments.
  struct EditionPropre {
    Action action;
    std::function<ModificationLigne(Request&, const EnteteDocument&, const Formulaire&)> changer;
    std::string succes;
  };
  std::vector<EditionPropre> editions_propres;
  // The PDF's bytes for the steps of the current cycle.
  ConstructionPdf construire_pdf;
  // A check of the submission that reads the form (a justification), run once the circuit's own
  // checks passed and before the commit; its messages refuse the submission, which is undone.
  std::function<std::vector<std::string>(Request&, const EnteteDocument&, const Formulaire&)>
      controle_soumission_formulaire;
};

void enregistrer_pages_circuit(App& app, PagesCircuit pages);

// A routed document's status as the pages show it: `statut_libelle` set beside `statut`.
void libeller_statut(Request& rq, nlohmann::json& v);

// A member's list rows in one statement: `sql` ends with "IN (", the ids and ")" follow it;
// `vue` makes a row's view from the statement's line, whose first column is the id. The rows
// come back in the order of `ids`.
nlohmann::json vues_dans_l_ordre(db::Session& s, const std::string& sql, const std::vector<std::int64_t>& ids,
                                 const std::function<nlohmann::json(const std::vector<db::Cellule>&)>& vue);

// The approval chain a document's PDF prints: the steps as given, each with its decider's name.
std::vector<pdf::EtapeChaine> chaine_pdf(db::Session& s, const std::vector<WorkflowStepInstance>& etapes);
// The budget-holder rows of a cycle as the chain prints them, by project code: "Budget Holder
// ({code})", the decider's name, else (a pending row) the project's current holder.
std::vector<pdf::EtapeChaine> chaine_budget_holders_pdf(db::Session& s, const std::string& document_type,
                                                        std::int64_t document_id, int cycle);

// The count of pending documents of every declared circuit for the signed-in
// account, feeding the badges of every page (one per circuit, and the total).
int compter_documents_en_attente(Request& rq, const CircuitDocument& c);

}  // namespace solvenar
