/*
 * Handles what hangs on an activity beside its own form: employees and outside people taking part,
 * attached files, and two printed PDFs. The two tables near the end hand the handlers and PDF
 * builders to PagesCircuit, and each receives the activity's header as an EnteteDocument.
 * Participant changes check the status, write, then go through one helper that logs and commits;
 * an upload commits by itself because it must also take back the stored file on failure. Both PDFs
 * start from the same printed copy of the activity, and the JSON view supplies the links to these
 * routes.
 */
#include "missions/pages_activite_annexes.h"

#include <algorithm>
#include <map>

#include "approvals/budget_holder_workflow.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/pdf_entete.h"
#include "core/stockage.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/activites.h"
#include "missions/missions_records.h"
#include "missions/pdf_activite.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Compared with the lower-case extension, dot included, so a new entry must be written the same
// way.
const std::vector<std::string> EXTENSIONS_PIECE_JOINTE_AUTORISEES{".pdf",  ".png",  ".jpg",
                                                                  ".jpeg", ".xlsx", ".docx"};

std::string url_detail(std::int64_t id) {
  return url_for("activite_detail", {{"activite_id", std::to_string(id)}});
}

// std::stoll throws on text that is not a number, so this is meant for the parameters the routes
// declare as int.
std::int64_t argument(Request& rq, const char* nom) {
  return std::stoll(rq.path_arg(nom));
}

// A blank or unreadable text, 0 and a negative number all give none, so the caller skips the
// lookup.
std::optional<std::int64_t> identifiant(std::string_view texte) {
  auto id = lire_entier(rogner(texte));
  if (!id || *id <= 0) return std::nullopt;
  return *id;
}

// The list of open statuses belongs to the activity's approval circuit, so a change of the circuit
// changes when participants can be edited.
bool modifiable(const EnteteDocument& d) {
  return statut_parmi(d.statut, circuit_document(TYPE_ACTIVITE)->statuts_modifiables);
}

// A change of the participants committed with its audit row, then back to the detail page.
Response enregistrer(Request& rq, const EnteteDocument& d, const std::string& action,
                     const std::string& details, const std::string& succes) {
  log_action(rq, action, TYPE_ACTIVITE, std::to_string(d.id), details);
  rq.db().commit();
  rq.flash("success", rq.t(succes));
  return redirect(url_detail(d.id));
}

// Gives refus_longueurs the label to put in its message; a column missing from the map is shown by
// its own name.
std::string libelle_externe(const std::string& champ) {
  static const std::map<std::string, std::string> libelles{{"nom", "Nom"},
                                                           {"organisation", "Organisation"},
                                                           {"fonction", "Fonction"},
                                                           {"telephone", "Téléphone"},
                                                           {"email", "E-mail"}};
  auto it = libelles.find(champ);
  return t(it == libelles.end() ? champ : it->second);
}

std::string libelle_participant(const std::string& champ) {
  return t(champ == "fonction" ? "Fonction" : champ);
}

// The duplicate is caught twice: by the count in the usual case, and by the failing insert when
// two requests pass the count together, which relies on the table refusing the second row.
Response participant_ajouter(Request& rq, const EnteteDocument& d) {
  std::string retour = url_detail(d.id);
  if (!modifiable(d))
    return rq.refuse("danger", rq.t("Cette activité est verrouillée : impossible d'ajouter un participant."),
                     retour);
  db::Session& s = rq.db();
  auto f = Formulaire::depuis(rq.form);
  auto id = identifiant(f.get("employee_id"));
  auto employe = id ? s.find<Employee>(*id) : std::nullopt;
  if (!employe) return rq.refuse("danger", rq.t("Sélectionnez un employé valide."), retour);
  if (auto trop = refus_longueurs<ActiviteParticipant>(f, libelle_participant))
    return rq.refuse("danger", trop->message, retour);
  auto deja = [&] {
    return s.query<ActiviteParticipant>()
               .where("activite_id = ? AND employee_id = ?", {d.id, employe->id})
               .count() > 0;
  };
  const std::string deja_la = rq.t("Cet employé est déjà participant de cette activité.");
  if (deja()) return rq.refuse("danger", deja_la, retour);
  ActiviteParticipant p;
  p.activite_id = d.id;
  p.employee_id = employe->id;
  // What was typed wins; a blank field falls back to the employee's job. The typed text was
  // refused above if too long, whereas the copied text is shortened.
  p.fonction = f.rogne_ou_rien("fonction");
  // The employee's own job and department, cut to the columns, copied once.
  if (!p.fonction && employe->fonction) p.fonction = tronquer_caracteres(*employe->fonction, 100);
  if (employe->departement) p.departement = tronquer_caracteres(*employe->departement, 80);
  // The commit inside enregistrer is covered too, so a constraint reported at either step rolls
  // the session back before the reply.
  try {
    s.insert(p);
    return enregistrer(rq, d, "ajout_participant_activite", employe->prenom_nom, "Participant ajouté.");
  } catch (const db::ErreurBase&) {
    s.rollback();  // added meanwhile by another request
    return rq.refuse("danger", deja_la, retour);
  }
}

Response participant_supprimer(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  auto p = s.find<ActiviteParticipant>(argument(rq, "participant_id"));
  // The participant's id and the activity's are separate inputs: without this test, a row of
  // another activity could be removed under this one's status.
  if (!p || p->activite_id != d.id) return not_found();
  if (!modifiable(d))
    return rq.refuse("danger",
                     rq.t("Cette activité est verrouillée : impossible de supprimer un participant."),
                     url_detail(d.id));
  // Read before the removal for the audit row; the number stands in when the employee no longer
  // exists.
  auto e = s.find<Employee>(p->employee_id);
  s.remove(*p);
  return enregistrer(rq, d, "suppression_participant_activite",
                     e ? e->prenom_nom : std::to_string(p->employee_id), "Participant retiré.");
}

Response participant_externe_ajouter(Request& rq, const EnteteDocument& d) {
  std::string retour = url_detail(d.id);
  if (!modifiable(d))
    return rq.refuse("danger", rq.t("Cette activité est verrouillée : impossible d'ajouter un participant."),
                     retour);
  auto f = Formulaire::depuis(rq.form);
  ActiviteParticipantExterne p;
  // The name is trimmed first, so one made of spaces counts as missing. No duplicate test follows:
  // two outside people may share a name.
  p.nom = f.rogne("nom");
  if (p.nom.empty())
    return rq.refuse("danger", rq.t("Le nom du participant externe est obligatoire."), retour);
  if (auto trop = refus_longueurs<ActiviteParticipantExterne>(f, libelle_externe))
    return rq.refuse("danger", trop->message, retour);
  p.activite_id = d.id;
  p.organisation = f.rogne_ou_rien("organisation");
  p.fonction = f.rogne_ou_rien("fonction");
  p.telephone = f.rogne_ou_rien("telephone");
  p.email = f.rogne_ou_rien("email");
  rq.db().insert(p);
  return enregistrer(rq, d, "ajout_participant_externe_activite", p.nom, "Participant externe ajouté.");
}

Response participant_externe_supprimer(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  auto p = s.find<ActiviteParticipantExterne>(argument(rq, "participant_id"));
  if (!p || p->activite_id != d.id) return not_found();
  if (!modifiable(d))
    return rq.refuse("danger",
                     rq.t("Cette activité est verrouillée : impossible de supprimer un participant."),
                     url_detail(d.id));
  // The record in memory outlives its row, so its name can still go to the audit.
  s.remove(*p);
  return enregistrer(rq, d, "suppression_participant_externe_activite", p->nom,
                     "Participant externe retiré.");
}

Response piece_jointe_ajouter(Request& rq, const EnteteDocument& d) {
  std::string retour = url_detail(d.id);
  // Wider than modifiable: files can still be added once participants are locked, as long as the
  // activity is not cancelled.
  if (d.statut == "annule")
    return rq.refuse("danger",
                     rq.t("Cette activité est verrouillée : impossible d'ajouter une pièce jointe."), retour);
  const UploadedFile* fichier = rq.file("fichier");
  if (!fichier || fichier->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier."), retour);
  const std::string extension = extension_minuscule(fichier->nom_fichier);
  if (std::find(EXTENSIONS_PIECE_JOINTE_AUTORISEES.begin(), EXTENSIONS_PIECE_JOINTE_AUTORISEES.end(),
                extension) == EXTENSIONS_PIECE_JOINTE_AUTORISEES.end())
    return rq.refuse("danger", rq.t("Format non supporté (PDF, image, Excel ou Word uniquement)."), retour);
  ActivitePieceJointe p;
  // The cleaned name is the one stored and shown, so the length is checked on it and not on the
  // name received.
  p.nom_fichier = nom_fichier_sur(fichier->nom_fichier);
  if (auto trop = refus_longueur<ActivitePieceJointe>("nom_fichier", p.nom_fichier, rq.t("Nom du fichier")))
    return rq.refuse("danger", trop->message, retour);
  // Unique even for two uploads of one name in one second: both files are kept.
  p.chemin_stockage = nom_stockage(d.id, p.nom_fichier);
  p.activite_id = d.id;
  p.depose_par_id = compte_connecte(rq)->id;
  p.depose_le = maintenant_utc();
  // The file goes first, so a committed row has its file. If the insert, the audit row or the
  // commit throws, the file is deleted again and the exception passes on; the reverse order could
  // leave a row pointing at nothing.
  sauvegarder_upload(DOSSIER_PIECES_ACTIVITES, p.chemin_stockage, fichier->contenu);
  try {
    rq.db().insert(p);
    log_action(rq, "ajout_piece_jointe_activite", TYPE_ACTIVITE, std::to_string(d.id), p.nom_fichier);
    rq.db().commit();
  } catch (...) {
    supprimer_fichiers({{DOSSIER_PIECES_ACTIVITES, p.chemin_stockage}});
    throw;
  }
  rq.flash("success", rq.t("Pièce jointe ajoutée."));
  return redirect(retour);
}

Response piece_jointe_telecharger(Request& rq, const EnteteDocument& d) {
  auto p = rq.db().find<ActivitePieceJointe>(argument(rq, "piece_id"));
  if (!p || p->activite_id != d.id) return not_found();
  // A row whose file cannot be read answers not found, like a missing row. The download carries
  // the name kept at upload, not the storage name.
  auto contenu = lire_upload(DOSSIER_PIECES_ACTIVITES, p->chemin_stockage);
  if (!contenu) return not_found();
  return telechargement(std::move(*contenu), p->nom_fichier, type_contenu_fichier(p->nom_fichier));
}

// ---------------------------------------------------------------- printed documents

std::string code_de(db::Session& s, const char* table, std::optional<std::int64_t> id) {
  // An id without a row or code prints as its number, so the gap stays visible; nom_de prints
  // nothing there. SQL cannot bind a table name, hence the concatenation: table must be a constant
  // of the program.
  if (!id) return "";
  auto c = s.scalaire(std::string("SELECT code FROM ") + table + " WHERE id = ?", {*id});
  return c && !c->est_nul() ? c->en_texte() : std::to_string(*id);
}

std::string nom_de(db::Session& s, const char* sql, std::optional<std::int64_t> id) {
  if (!id) return "";
  auto c = s.scalaire(sql, {*id});
  return c && !c->est_nul() ? c->en_texte() : "";
}

std::string nom_employe(db::Session& s, std::optional<std::int64_t> id) {
  return nom_de(s, "SELECT prenom_nom FROM employees WHERE id = ?", id);
}

// Flattens the activity into plain values for both PDFs, with ids resolved at printing time: a
// label renamed since the submission prints under its new name.
ActiviteImprimee activite_imprimee(db::Session& s, const Activite& a) {
  ActiviteImprimee r;
  r.numero = a.numero;
  r.titre = a.titre;
  r.type = nom_de(s, "SELECT libelle FROM activite_types WHERE id = ?", a.type_id);
  auto responsable = s.find<Employee>(a.responsable_id);
  if (responsable) {
    r.responsable = responsable->prenom_nom;
    r.departement = responsable->departement.value_or("");
  }
  r.lieu = a.lieu.value_or("");
  r.region = nom_de(s, "SELECT nom FROM regions WHERE id = ?", a.region_id);
  r.cercle = nom_de(s, "SELECT nom FROM cercles WHERE id = ?", a.cercle_id);
  r.date_debut = a.date_debut;
  r.date_fin = a.date_fin;
  // The table names mislead: funders are read from timesheet_projects and projects from
  // timesheet_project_codes.
  r.bailleur = code_de(s, "timesheet_projects", a.funder_id);
  r.projet = code_de(s, "timesheet_project_codes", a.project_id);
  r.objectif = a.objectif;
  r.description = a.description;
  r.transport = a.transport_besoin;
  r.hebergement = a.hebergement_besoin;
  r.restauration = a.restauration_besoin;
  r.autres_besoins = a.autres_besoins_logistiques;
  // The left join keeps a participant whose employee row is missing, with an empty name.
  for (auto& l :
       s.lignes("SELECT e.prenom_nom, p.fonction FROM activite_participants p LEFT JOIN employees e ON "
                "e.id = p.employee_id WHERE p.activite_id = ? ORDER BY p.id",
                {a.id}))
    r.participants.emplace_back(l[0].est_nul() ? "" : l[0].en_texte(), l[1].est_nul() ? "" : l[1].en_texte());
  // Loaded whole, to spare a query per budget line; a nature not found gives an empty label
  // through operator[].
  std::map<std::int64_t, std::string> natures;
  for (auto& l : s.lignes("SELECT id, libelle FROM natures_depense"))
    natures[l[0].en_entier()] = l[1].en_texte();
  // Keyed by table and id, since one number can exist in both tables. try_emplace adds an empty
  // slot and tells whether it is new, so each code is read once.
  std::map<std::pair<std::string, std::int64_t>, std::string> codes;
  auto code = [&](const char* table, std::optional<std::int64_t> id) {
    if (!id) return std::string();
    auto [it, nouveau] = codes.try_emplace({table, *id});
    if (nouveau) it->second = code_de(s, table, id);
    return it->second;
  };
  // Funder and project each fall back to the activity's. With 3 and 7 on the activity, a line with
  // neither prints the codes of 3 and 7, and a line with funder 5 alone prints those of 5 and 7.
  for (const auto& l : s.query<ActiviteBudgetLigne>().where("activite_id = ?", {a.id}).order_by("id").all())
    r.lignes.push_back({natures[l.nature_depense_id], l.description, l.quantite, l.nb_jours, l.cout_unitaire,
                        l.montant, code("timesheet_projects", l.funder_id ? l.funder_id : a.funder_id),
                        code("timesheet_project_codes", l.project_id ? l.project_id : a.project_id),
                        l.montant_monnaie_locale});
  return r;
}

std::string tdr(Request& rq, const EnteteDocument& d, const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto a = *s.find<Activite>(d.id);
  auto org = _org_pdf_params(s);
  return build_tdr_pdf(org.nom, org.logo, activite_imprimee(s, a), org.organisation, chaine_pdf(s, etapes),
                       chaine_budget_holders_pdf(s, TYPE_ACTIVITE, d.id, d.cycle));
}

// The steps are not used, but PdfNomme takes both builders with one signature.
std::string budget(Request& rq, const EnteteDocument& d, const std::vector<WorkflowStepInstance>&) {
  db::Session& s = rq.db();
  auto a = *s.find<Activite>(d.id);
  auto org = _org_pdf_params(s);
  // Restricted to the current cycle: decisions from an earlier round do not show in the recap.
  std::map<std::int64_t, std::string> statuts;
  for (const auto& b : s.query<BudgetHolderApproval>()
                           .where("document_type = ? AND document_id = ? AND cycle = ?",
                                  {std::string(TYPE_ACTIVITE), d.id, d.cycle})
                           .all())
    statuts[b.project_id] = b.statut;
  auto parts = repartition_activite(s, a);
  double total = 0;
  for (const auto& p : parts) total += p.montant;
  std::vector<RecapImprime> recap;
  for (const auto& p : parts) {
    RecapImprime r;
    r.bailleur = code_de(s, "timesheet_projects", p.funder_id);
    // A share without a project has no budget holder to name and keeps the default status.
    if (p.project_id) {
      r.projet = code_de(s, "timesheet_project_codes", p.project_id);
      auto projet = s.find<TimesheetProjectCode>(*p.project_id);
      if (projet) r.budget_holder = nom_employe(s, projet->budget_holder_id);
      if (auto it = statuts.find(*p.project_id); it != statuts.end()) r.statut = it->second;
    }
    r.montant = p.montant;
    // Shares of 300 and 100 give 75 and 25. A total of 0 gives 0, where the division would not
    // yield a number.
    r.pourcentage = total == 0 ? 0.0 : p.montant / total * 100;
    recap.push_back(std::move(r));
  }
  return build_budget_activite_pdf(org.nom, org.logo, activite_imprimee(s, a), a.budget(s), recap);
}

}  // namespace

std::vector<PagesCircuit::PagePropre> pages_annexes_activite(const std::string& url_activite) {
  // The download route carries the attachment's id alone, so this finds the activity it belongs
  // to; the other routes have the activity in url_activite and leave the slot empty.
  auto piece = [](Request& rq) -> std::optional<std::int64_t> {
    auto l = rq.db().scalaire("SELECT activite_id FROM activite_pieces_jointes WHERE id = ?",
                              {argument(rq, "piece_id")});
    if (!l || l->est_nul()) return std::nullopt;
    return l->en_entier();
  };
  return {
      {"POST",
       {url_activite + "/participant/ajouter", "activite_participant_ajouter"},
       true,
       {},
       participant_ajouter},
      {"POST",
       {url_activite + "/participant/<int:participant_id>/supprimer", "activite_participant_supprimer"},
       true,
       {},
       participant_supprimer},
      {"POST",
       {url_activite + "/participant-externe/ajouter", "activite_participant_externe_ajouter"},
       true,
       {},
       participant_externe_ajouter},
      {"POST",
       {url_activite + "/participant-externe/<int:participant_id>/supprimer",
        "activite_participant_externe_supprimer"},
       true,
       {},
       participant_externe_supprimer},
      {"POST",
       {url_activite + "/piece-jointe/ajouter", "activite_piece_jointe_ajouter"},
       false,
       {},
       piece_jointe_ajouter},
      {"GET",
       {"/mes-activites/piece-jointe/<int:piece_id>", "activite_piece_jointe_telecharger"},
       false,
       piece,
       piece_jointe_telecharger},
  };
}

// The endpoint names here and in pages_annexes_activite are the ones vue_annexes_activite passes
// to url_for: rename them together.
std::vector<PagesCircuit::PdfNomme> pdfs_activite() {
  return {{{"/activites/<int:activite_id>/tdr.pdf", "activite_tdr_pdf"},
           "Le TDR n'est disponible qu'une fois l'activité soumise.",
           "export_tdr_pdf",
           "TDR_",
           tdr},
          {{"/activites/<int:activite_id>/budget.pdf", "activite_budget_pdf"},
           "Le budget n'est disponible qu'une fois l'activité soumise.",
           "export_budget_activite_pdf",
           "Budget_",
           budget}};
}

json vue_annexes_activite(Request& rq, const Activite& a) {
  db::Session& s = rq.db();
  // Links carry the activity's id; a second parameter is added when named, as for the removal of
  // one participant.
  auto url = [&](const char* endpoint, const char* parametre = nullptr, std::int64_t id = 0) {
    std::vector<std::pair<std::string, std::string>> args{{"activite_id", std::to_string(a.id)}};
    if (parametre) args.emplace_back(parametre, std::to_string(id));
    return url_for(endpoint, args);
  };
  // Created as an array, because a default json is null and an activity with no participants must
  // give an empty list.
  json participants = json::array();
  for (auto& l :
       s.lignes("SELECT p.id, e.prenom_nom, p.fonction, p.departement FROM activite_participants p LEFT "
                "JOIN employees e ON e.id = p.employee_id WHERE p.activite_id = ? ORDER BY p.id",
                {a.id}))
    participants.push_back(
        {{"id", l[0].en_entier()},
         {"nom", l[1].est_nul() ? "" : l[1].en_texte()},
         {"fonction", l[2].est_nul() ? "" : l[2].en_texte()},
         {"departement", l[3].est_nul() ? "" : l[3].en_texte()},
         {"url_supprimer", url("activite_participant_supprimer", "participant_id", l[0].en_entier())}});
  json externes = json::array();
  for (const auto& p :
       s.query<ActiviteParticipantExterne>().where("activite_id = ?", {a.id}).order_by("id").all())
    externes.push_back(
        {{"id", p.id},
         {"nom", p.nom},
         {"organisation", p.organisation.value_or("")},
         {"fonction", p.fonction.value_or("")},
         {"telephone", p.telephone.value_or("")},
         {"email", p.email.value_or("")},
         {"url_supprimer", url("activite_participant_externe_supprimer", "participant_id", p.id)}});
  json pieces = json::array();
  for (const auto& p : s.query<ActivitePieceJointe>().where("activite_id = ?", {a.id}).order_by("id").all())
    pieces.push_back(
        {{"id", p.id},
         {"nom_fichier", p.nom_fichier},
         {"depose_le", date_fr(p.depose_le)},
         {"url", url_for("activite_piece_jointe_telecharger", {{"piece_id", std::to_string(p.id)}})}});
  // pieces_ouvertes repeats the status test of piece_jointe_ajouter so that the page and the
  // handler agree; change both together.
  return {{"participants", participants},
          {"participants_externes", externes},
          {"pieces_jointes", pieces},
          {"pieces_ouvertes", a.statut != "annule"},
          {"url_participant_ajouter", url("activite_participant_ajouter")},
          {"url_participant_externe_ajouter", url("activite_participant_externe_ajouter")},
          {"url_piece_jointe_ajouter", url("activite_piece_jointe_ajouter")},
          {"url_tdr", url("activite_tdr_pdf")},
          {"url_budget_pdf", url("activite_budget_pdf")}};
}

}  // namespace solvenar
