// Purchase requests on the circuit's pages, with their own fields: the header (requester,
// priority, desired date, charge, activity and mission), the lines and their split shares, the
// attachments and the official copy archived at final approval.
#include "procurement/routes_demandes_achat.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "approvals/projet_validite.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/pdf_entete.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/pdf_activite.h"
#include "procurement/demandes_achat.h"
#include "procurement/pdf_demande_achat.h"
#include "procurement/routes_bons_commande.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Fields that modifier_ligne compares before and after an edit, with the label for each. The
// line's charge is not listed: it is made of ids, so that method compares it separately, as codes,
// through libelle_ventilation.
const ChampsSuivis CHAMPS_AUDIT_LIGNE_ACHAT{{"article_service", "Désignation"},
                                            {"quantite", "Quantité"},
                                            {"prix_estime", "Prix estimé"},
                                            {"budget_estime", "Montant"}};
// Header fields compared by enregistrer_entete. The department is absent because it has no input
// of its own: it is copied again from the employee each time the requester is set.
const ChampsSuivis CHAMPS_AUDIT_DEMANDE_ACHAT{{"demandeur_id", "Demandeur"},
                                              {"funder_id", "Bailleur"},
                                              {"project_id", "Projet"},
                                              {"activite_id", "Activité liée"},
                                              {"mission_order_id", "Mission liée"},
                                              {"priorite", "Priorité"},
                                              {"date_souhaitee", "Date souhaitée"},
                                              {"justification", "Justification"}};
// Compared for equality with the result of extension_minuscule, so an entry must be in lower case
// with its dot. An extension added here must also be one that contenu_conforme accepts, since
// piece_jointe_ajouter requires both.
const std::vector<std::string> EXTENSIONS_PIECE_JOINTE_AUTORISEES{".pdf",  ".png",  ".jpg",
                                                                  ".jpeg", ".xlsx", ".docx"};
// Common start of the request's paths. The parameter name demande_id is also the key given to
// url_for throughout this code, so renaming it here means renaming it there.
const std::string URL_DEMANDE = "/mes-demandes-achat/demande/<int:demande_id>";

// Reads an id from a form field. Blank text, unreadable text, zero and negative numbers all give
// nothing, so a caller cannot tell a missing choice from a malformed one: " 12 " gives 12, "0"
// gives nullopt.
std::optional<std::int64_t> identifiant(std::string_view texte) {
  auto id = lire_entier(rogner(texte));
  if (!id || *id <= 0) return std::nullopt;
  return *id;
}

// std::stoll throws on text that is not a number, so this is only for path parameters declared as
// <int:...> in pages_demandes_achat, which ligne_id, imputation_id and piece_id are.
std::int64_t argument(Request& rq, const char* nom) {
  return std::stoll(rq.path_arg(nom));
}

std::string url_detail(std::int64_t id) {
  return url_for("demande_achat_detail", {{"demande_id", std::to_string(id)}});
}

// Codes of a reference table by id, read once per page.
using Codes = std::map<std::int64_t, std::string>;
// The query must return the id first and the code second, as the cells are read by position.
Codes codes_de(db::Session& s, const char* sql) {
  Codes r;
  for (auto& l : s.lignes(sql)) r[l[0].en_entier()] = l[1].en_texte();
  return r;
}
// No id gives an empty text, while an id missing from the table gives the number itself: 42
// without a row prints "42", so a broken reference stays visible instead of looking like an absent
// one.
std::string code(const Codes& codes, std::optional<std::int64_t> id) {
  if (!id) return "";
  auto it = codes.find(*id);
  return it == codes.end() ? std::to_string(*id) : it->second;
}
// Reads four whole tables when constructed. Build one per page or document and pass it along;
// building it inside a loop over lines would repeat the four queries for each line.
struct CodesCharges {
  Codes bailleurs, projets, drls, devises;
  // No filter on actif here, unlike the lists offered in the form: an old request must still show
  // the code of a funder or project that has since been retired.
  explicit CodesCharges(db::Session& s)
      : bailleurs(codes_de(s, "SELECT id, code FROM timesheet_projects")),
        projets(codes_de(s, "SELECT id, code FROM timesheet_project_codes")),
        drls(codes_de(s, "SELECT id, code FROM timesheet_budget_lines")),
        devises(codes_de(s, "SELECT id, code FROM currencies")) {}
};

// A line's own charge as codes, "-" when it names none; shares and header are not looked at.
std::string libelle_ventilation(const CodesCharges& c, const DemandeAchatLigne& l) {
  // Levels that are not set are skipped rather than left blank: funder "F1" with budget line "B2"
  // and no project gives "F1 / B2", so the position of a code does not tell its level.
  std::vector<std::string> parts;
  if (l.funder_id) parts.push_back(code(c.bailleurs, l.funder_id));
  if (l.project_id) parts.push_back(code(c.projets, l.project_id));
  if (l.budget_line_id) parts.push_back(code(c.drls, l.budget_line_id));
  return parts.empty() ? "-" : joindre(parts, " / ");
}

std::string devise_principale(db::Session& s) {
  // The inner join drops an organisation with no main currency, so the fallback below serves both
  // an empty table and an organisation left without one. Ordering by id keeps the answer stable if
  // there are several rows.
  auto c = s.scalaire(
      "SELECT c.code FROM organisation o JOIN currencies c ON c.id = o.devise_principale_id ORDER BY o.id "
      "LIMIT 1");
  return c && !c->est_nul() ? c->en_texte() : "FCFA";
}

// The query must return the id, then the label. With no choice given, every row has `choisi`
// false.
json options(db::Session& s, const std::string& sql, std::optional<std::int64_t> choisi = std::nullopt) {
  json r = json::array();
  for (auto& l : s.lignes(sql))
    r.push_back({{"id", l[0].en_entier()},
                 {"nom", l[1].en_texte()},
                 {"choisi", choisi && *choisi == l[0].en_entier()}});
  return r;
}

// The reference lists of the form, projects open to a charge at `date_reference`.
json referentiels(Request& rq, std::optional<Date> date_reference, const DemandeAchat* d) {
  db::Session& s = rq.db();
  // Reads an optional id of the request through a member pointer, or nothing when there is no
  // request yet, so the same list code serves creation and editing.
  auto choix = [&](std::optional<std::int64_t> DemandeAchat::*m) {
    return d ? d->*m : std::optional<std::int64_t>();
  };
  json vue;
  vue["funders"] =
      options(s, "SELECT id, code FROM timesheet_projects WHERE actif = TRUE ORDER BY ordre, code",
              choix(&DemandeAchat::funder_id));
  // The projects are kept in two forms: one with a label and a selection mark, the other with the
  // funder's id, turned into JSON text below. A project without a funder carries null, not 0, so
  // it cannot be mistaken for one attached to a real id.
  json projets = json::array(), projets_json = json::array();
  // vue_formulaire passes today's date for a new request and the request's own date for an
  // existing one, so the projects offered follow the date of the document and not the day it is
  // reopened.
  std::optional<projet_validite::Jour> jour;
  if (date_reference) jour = projet_validite::Jour(*date_reference);
  for (const auto& p : projet_validite::projets_disponibles(s, jour)) {
    projets.push_back(
        {{"id", p.id}, {"nom", p.code + " — " + p.nom}, {"choisi", d && d->project_id == p.id}});
    projets_json.push_back({{"id", p.id},
                            {"code", p.code},
                            {"nom", p.nom},
                            {"funder_id", p.funder_id ? json(*p.funder_id) : json(nullptr)}});
  }
  vue["projects"] = projets;
  vue["project_codes_json"] = projets_json.dump();
  // Budget lines get the same two forms, with the project as parent. There is no selection mark
  // because the header has no budget line: each purchase line gives its own through budget_line_id
  // in vue_formulaire.
  json drl = json::array(), drl_json = json::array();
  for (auto& l : s.lignes("SELECT id, code, nom, project_id FROM timesheet_budget_lines WHERE actif = TRUE "
                          "ORDER BY ordre, code")) {
    drl.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
    drl_json.push_back({{"id", l[0].en_entier()},
                        {"code", l[1].en_texte()},
                        {"nom", l[2].en_texte()},
                        {"project_id", l[3].est_nul() ? json(nullptr) : json(l[3].en_entier())}});
  }
  vue["budget_lines"] = drl;
  vue["budget_lines_json"] = drl_json.dump();
  // Only approved activities and missions are listed, in keeping with the check on the header's
  // links when the form is read.
  vue["activites"] = options(
      s, "SELECT id, numero || ' — ' || titre FROM activites WHERE statut = 'approuve' ORDER BY numero DESC",
      choix(&DemandeAchat::activite_id));
  vue["missions"] =
      options(s, "SELECT id, destination FROM mission_orders WHERE statut = 'approuve' ORDER BY id DESC",
              choix(&DemandeAchat::mission_order_id));
  // The employees' names go only to an account that may designate someone else; other accounts get
  // an empty list. lire_demandeur repeats the same test on the way in, so the page is not what
  // enforces the rule.
  bool designer = peut_designer_autrui_comme_demandeur(compte_connecte(rq));
  vue["peut_designer_demandeur"] = designer;
  vue["employes"] = designer ? options(s,
                                       "SELECT id, prenom_nom FROM employees WHERE actif = TRUE ORDER BY "
                                       "prenom_nom, id",
                                       d ? std::optional(d->demandeur_id) : std::nullopt)
                             : json::array();
  json priorites = json::array();
  // `valeur` keeps the untranslated priority, which is what is compared and stored, and `libelle`
  // its translation. A new request preselects "Normale"; the std::string is needed there because
  // comparing two char pointers would compare addresses.
  for (const char* p : PRIORITES)
    priorites.push_back({{"valeur", p},
                         {"libelle", rq.t(p)},
                         {"choisi", d ? d->priorite == p : std::string(p) == "Normale"}});
  vue["priorites"] = priorites;
  vue["fournisseurs"] = options(s, "SELECT id, nom FROM fournisseurs WHERE actif = TRUE ORDER BY nom, id");
  vue["articles"] =
      options(s, "SELECT id, designation FROM articles WHERE actif = TRUE ORDER BY designation, id");
  vue["currencies"] = options(s, "SELECT id, code FROM currencies WHERE actif = TRUE ORDER BY code");
  vue["devise_principale"] = devise_principale(s);
  return vue;
}

// Rows for the list and inbox pages, in the order of `ids`. The query text stops at the open
// parenthesis because vues_dans_l_ordre completes it with the ids, so nothing may be added after
// the IN.
json vues_demandes(Request& rq, const std::vector<std::int64_t>& ids) {
  db::Session& s = rq.db();
  // Fetched for all the ids in one call, then attached to the rows at the end, rather than asked
  // for once per row.
  auto statuts = statuts_etendus(s, ids);
  json r = vues_dans_l_ordre(
      s,
      "SELECT d.id, d.numero, e.prenom_nom, d.date_demande, d.priorite, d.statut, "
      "(SELECT SUM(l.montant_monnaie_locale) FROM demande_achat_lignes l WHERE l.demande_achat_id = d.id) "
      "FROM demandes_achat d LEFT JOIN employees e ON e.id = d.demandeur_id WHERE d.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        // Only the first ten characters are read, so a value with a time such as "2024-03-05
        // 10:20:00" still gives its date. An unreadable date shows as empty. Further down, the sum
        // is NULL for a request with no lines and is shown as 0.
        auto date = lire_date_iso(l[3].en_texte().substr(0, 10));
        return {{"id", l[0].en_entier()},
                {"numero", l[1].en_texte()},
                {"demandeur", l[2].est_nul() ? "" : l[2].en_texte()},
                {"date_demande", date ? date_fr(*date) : ""},
                {"priorite", l[4].en_texte()},
                {"statut", l[5].en_texte()},
                {"total", entier_groupe(l[6].est_nul() ? 0.0 : l[6].en_reel())}};
      });
  // `statut` stays raw so that templates can test it; the translated text goes in its own key.
  for (auto& v : r) v["statut_affiche"] = rq.t(statuts[v["id"].get<std::int64_t>()]);
  return r;
}

// With no document this is the creation page: reference lists and a null `demande`, which is how a
// template can tell the two cases apart. With one, it is the full page, from the lines and their
// shares to the attachments and orders.
json vue_formulaire(Request& rq, const EnteteDocument* e) {
  db::Session& s = rq.db();
  if (!e) {
    json vue = referentiels(rq, aujourdhui(), nullptr);
    vue["demande"] = nullptr;
    vue["lignes_budget_activite"] = json::array();
    return vue;
  }
  auto lue = *lire_demande(s, e->id);
  const DemandeAchat& d = lue.demande;
  json vue = referentiels(rq, d.date_demande, &d);
  // Label of a linked record. A missing id, a missing row and a NULL column all come out as an
  // empty text.
  auto nom = [&](const char* sql, std::optional<std::int64_t> id) {
    if (!id) return std::string();
    auto v = s.scalaire(sql, {*id});
    return v && !v->est_nul() ? v->en_texte() : std::string();
  };
  // The desired date is given twice: in ISO form for the input field and in French form for
  // reading.
  vue["demande"] = {
      {"id", d.id},
      {"numero", d.numero},
      {"statut", d.statut},
      {"demandeur", nom_employe(s, d.demandeur_id)},
      {"departement", d.departement.value_or("")},
      {"date_demande", date_fr(d.date_demande)},
      {"priorite", rq.t(d.priorite)},
      {"date_souhaitee", d.date_souhaitee ? date_iso(*d.date_souhaitee) : ""},
      {"date_souhaitee_fr", d.date_souhaitee ? date_fr(*d.date_souhaitee) : ""},
      {"justification", d.justification.value_or("")},
      {"activite", nom("SELECT numero FROM activites WHERE id = ?", d.activite_id)},
      {"mission", nom("SELECT destination FROM mission_orders WHERE id = ?", d.mission_order_id)},
      {"officiel", d.pdf_archive_filename.has_value()}};
  vue["statut_affiche"] = rq.t(statut_etendu(s, d));
  vue["total_budget_estime"] = entier_groupe(total_local(lue));
  CodesCharges codes(s);
  // The budget lines of the linked activity serve twice: as choices in the line form, and as a
  // lookup for the label of each purchase line. Both stay empty when the request has no activity.
  std::map<std::int64_t, std::string> lignes_activite;
  json budget_activite = json::array();
  if (d.activite_id)
    for (auto& l :
         s.lignes("SELECT id, description FROM activite_budget_lignes WHERE activite_id = ? ORDER BY id",
                  {*d.activite_id})) {
      lignes_activite[l[0].en_entier()] = l[1].en_texte();
      budget_activite.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
    }
  vue["lignes_budget_activite"] = budget_activite;
  // No id becomes an empty text, not "0", so that it matches an empty choice in a select and is
  // read back by `identifiant` as nothing.
  auto texte_id = [](std::optional<std::int64_t> id) { return id ? std::to_string(*id) : std::string(); };
  json lignes = json::array();
  for (const auto& l : lue.lignes) {
    auto url = [&](const char* endpoint) {
      return url_for(endpoint, {{"demande_id", std::to_string(d.id)}, {"ligne_id", std::to_string(l.id)}});
    };
    // The percentage is rounded for display only: a share stored as 33.33 shows "33.3", while its
    // amount is worked out from 33.33.
    json parts = json::array();
    for (const auto& i : lue.imputations_de(l))
      parts.push_back(
          {{"id", i.id},
           {"bailleur", code(codes.bailleurs, i.funder_id)},
           {"projet", code(codes.projets, i.project_id)},
           {"drl", code(codes.drls, i.budget_line_id)},
           {"pourcentage", fmt::format("{:.1f}", i.pourcentage)},
           {"montant", entier_groupe(montant_imputation(l.montant_monnaie_locale, i.pourcentage))},
           {"url_supprimer",
            url_for("demande_achat_ligne_imputation_supprimer", {{"demande_id", std::to_string(d.id)},
                                                                 {"ligne_id", std::to_string(l.id)},
                                                                 {"imputation_id", std::to_string(i.id)}})}});
    // The id is looked up among the lines of the current activity only. If the header has since
    // moved to another activity, the label stays empty instead of showing a bare number.
    std::string activite;
    if (l.activite_budget_ligne_id)
      if (auto it = lignes_activite.find(*l.activite_budget_ligne_id); it != lignes_activite.end())
        activite = it->second;
    // Each line carries values to read and values to edit. The form must be filled from
    // quantite_saisie, prix_saisie and the ids as text: the grouped amounts are formatted for
    // reading and would not be a faithful value to post back. The line's own charge is shown only
    // when it has no shares, otherwise "Multi".
    lignes.push_back({{"id", l.id},
                      {"article_service", l.article_service},
                      {"quantite", nombre_court(l.quantite)},
                      {"prix_estime", entier_groupe(l.prix_estime)},
                      {"budget_estime", entier_groupe(l.budget_estime)},
                      {"devise", l.devise_id ? code(codes.devises, l.devise_id) : ""},
                      {"montant_monnaie_locale", entier_groupe(l.montant_monnaie_locale)},
                      {"ventilation", parts.empty() ? libelle_ventilation(codes, l) : "Multi"},
                      {"ligne_activite", activite},
                      {"imputations", parts},
                      {"quantite_saisie", nombre_decimal(l.quantite)},
                      {"prix_saisie", nombre_decimal(l.prix_estime)},
                      {"devise_id", texte_id(l.devise_id)},
                      {"funder_id", texte_id(l.funder_id)},
                      {"project_id", texte_id(l.project_id)},
                      {"budget_line_id", texte_id(l.budget_line_id)},
                      {"activite_budget_ligne_id", texte_id(l.activite_budget_ligne_id)},
                      {"article_id", texte_id(l.article_id)},
                      {"url_modifier", url("demande_achat_ligne_modifier")},
                      {"url_supprimer", url("demande_achat_ligne_supprimer")},
                      {"url_imputation_ajouter", url("demande_achat_ligne_imputation_ajouter")}});
  }
  vue["lignes"] = lignes;
  vue["grilles_evaluation"] =
      options(s, "SELECT id, nom FROM grilles_evaluation WHERE actif = TRUE ORDER BY nom");
  // The bid analysis: its page once created, else its creation form on an approved request.
  auto analyse = s.lignes("SELECT id, numero FROM analyses_offres WHERE demande_achat_id = ?", {d.id});
  vue["analyse_offre"] =
      analyse.empty() ? json(nullptr)
                      : json{{"numero", analyse[0][1].en_texte()},
                             {"url", url_for("analyse_offre_detail",
                                             {{"analyse_id", std::to_string(analyse[0][0].en_entier())}})}};
  // Tested in this order so that rights are consulted only for an approved request that has no
  // analysis yet.
  vue["peut_creer_analyse"] =
      analyse.empty() && d.statut == "approuve" &&
      peut_modifier(s, *circuit_document(TYPE_DEMANDE_ACHAT), *e, compte_connecte(rq));
  vue["url_analyse_creer"] = url_for("analyse_offre_creer", {{"demande_id", std::to_string(d.id)}});
  json pieces = json::array();
  for (const auto& p : s.enfants<DemandeAchatPieceJointe>("demande_achat_id", d.id))
    pieces.push_back(
        {{"nom_fichier", p.nom_fichier},
         {"depose_le", date_fr(p.depose_le)},
         {"url", url_for("demande_achat_piece_jointe_telecharger", {{"piece_id", std::to_string(p.id)}})}});
  vue["pieces_jointes"] = pieces;
  // Same condition as in piece_jointe_ajouter, which decides when the file is posted: attachments
  // stay open in every status but "annule", approval included. Change both together.
  vue["pieces_ouvertes"] = d.statut != "annule";
  vue["url_piece_jointe_ajouter"] =
      url_for("demande_achat_piece_jointe_ajouter", {{"demande_id", std::to_string(d.id)}});
  vue["url_pdf_officiel"] = url_for("demande_achat_pdf_officiel", {{"demande_id", std::to_string(d.id)}});
  // Merges the keys of the purchase orders into the page. json::update overwrites a key of the
  // same name, so a key added on one side must not already exist on the other.
  vue.update(vue_bons_commande_demande(rq, d));
  return vue;
}

// The requester for the creation: the form's for an account that may designate one (else its
// own employee), always its own employee for any other account.
std::optional<std::string> lire_demandeur(Request& rq, const Formulaire& f,
                                          std::optional<std::int64_t>& demandeur, bool creation) {
  // On an edit, leaving `demandeur` empty without a refusal means that the current requester is
  // kept; enregistrer_entete relies on this.
  const CompteConnecte* compte = compte_connecte(rq);
  bool designer = peut_designer_autrui_comme_demandeur(compte);
  // A demandeur_id posted by an account without the right is ignored rather than refused, and the
  // request falls back to the rules below.
  demandeur = designer ? identifiant(f.get("demandeur_id")) : std::nullopt;
  if (demandeur && !rq.db().find<Employee>(*demandeur))
    return rq.t("Demandeur : sélectionnez un employé valide.");
  // Reached with nothing chosen only: an account that designated someone keeps that choice.
  if (!demandeur && creation) demandeur = compte->employee_id;
  // Happens on creation when the account itself has no employee attached, since there is then
  // nobody to fall back on.
  if (!demandeur && creation) return rq.t("Le demandeur est obligatoire.");
  return std::nullopt;
}

// An empty field is valid and means no desired date. On a refusal `date` may still hold a parsed
// value that is out of bounds, so callers must return the message without using it.
std::optional<std::string> lire_date_souhaitee(Request& rq, const Formulaire& f, std::optional<Date>& date) {
  std::string texte = f.rogne("date_souhaitee");
  date.reset();
  if (texte.empty()) return std::nullopt;
  date = lire_date_iso(texte);
  if (!date || !date_dans_les_bornes(*date)) return rq.t("Date souhaitée invalide.");
  return std::nullopt;
}

// An unknown employee and one without a department give the same answer, nothing.
std::optional<std::string> departement_de(db::Session& s, std::int64_t employee_id) {
  auto e = s.find<Employee>(employee_id);
  if (!e || !e->departement) return std::nullopt;
  return e->departement;
}

// Checks and prepares, but writes nothing. The result holds either a refusal or the function that
// will insert the request once its number is known, never both.
PagesCircuit::Creation lire_creation(Request& rq, const Formulaire& f) {
  PagesCircuit::Creation c;
  db::Session& s = rq.db();
  DemandeAchat d;
  std::optional<std::int64_t> demandeur;
  std::optional<Date> souhaitee;
  LiensEntete liens;
  if (auto refus = lire_demandeur(rq, f, demandeur, true)) {
    c.refus = refus;
    return c;
  }
  if (auto refus = lire_date_souhaitee(rq, f, souhaitee)) {
    c.refus = refus;
    return c;
  }
  // Every link names a record, and the activity and mission an approved one, before the number is drawn.
  if (auto refus = lire_liens_entete(s, f, liens)) {
    c.refus = rq.t(*refus);
    return c;
  }
  d.demandeur_id = *demandeur;
  // The department is copied into the request, so a later move of the employee does not change the
  // requests already made.
  d.departement = departement_de(s, *demandeur);
  d.priorite = DemandeAchat::priorite_saisie(f.rogne("priorite"), std::nullopt);
  d.date_souhaitee = souhaitee;
  d.justification = f.rogne_ou_rien("justification");
  d.funder_id = liens.funder_id;
  d.project_id = liens.project_id;
  d.activite_id = liens.activite_id;
  d.mission_order_id = liens.mission_order_id;
  d.date_demande = aujourdhui();
  // Runs after this function has returned, so it captures the request and the author's id by
  // value; it is mutable because it completes its own copy. It uses the session it is handed, not
  // the one above.
  c.inserer = [d, auteur = compte_connecte(rq)->id](db::Session& s, const std::string& numero) mutable {
    d.numero = numero;
    d.cree_par_id = auteur;
    d.statut = "brouillon";
    // Steps and budget-holder approvals are looked up by cycle, so a new request starts at cycle
    // 1.
    d.workflow_cycle_actuel = 1;
    s.insert(d);
    // Read after the insert, which is what gives the record its id.
    return d.id;
  };
  return c;
}

std::optional<std::string> enregistrer_entete(Request& rq, const EnteteDocument& e, const Formulaire& f) {
  db::Session& s = rq.db();
  auto d = *s.find<DemandeAchat>(e.id);
  // Must be taken before any assignment to `d`, or the logged comparison would find no difference.
  auto avant = instantane_champs(d, CHAMPS_AUDIT_DEMANDE_ACHAT);
  std::optional<std::int64_t> demandeur;
  std::optional<Date> souhaitee;
  LiensEntete liens;
  // The three reads go into local variables and come before the first change, so a refusal leaves
  // the record as it was.
  if (auto refus = lire_date_souhaitee(rq, f, souhaitee)) return refus;
  if (auto refus = lire_demandeur(rq, f, demandeur, false)) return refus;
  if (auto refus = lire_liens_entete(s, f, liens)) return rq.t(*refus);
  // Hands over the priority in place, where the creation has none to give.
  d.priorite = DemandeAchat::priorite_saisie(f.rogne("priorite"), d.priorite);
  // Empty when the account may not designate a requester or chose none; the requester and the
  // department then stay together as they were.
  if (demandeur) {
    d.demandeur_id = *demandeur;
    d.departement = departement_de(s, *demandeur);
  }
  // Assigned without a condition, unlike the requester: a link left empty in the form is cleared
  // from the request.
  d.funder_id = liens.funder_id;
  d.project_id = liens.project_id;
  d.activite_id = liens.activite_id;
  d.mission_order_id = liens.mission_order_id;
  d.date_souhaitee = souhaitee;
  d.justification = f.rogne_ou_rien("justification");
  s.update(d);
  // Edits of a draft leave no trace in the log; only changes made while the request is in the
  // approval circuit are recorded, with the old and new values.
  if (e.statut == "soumis")
    log_action(rq, "modification_entete_demande_achat", TYPE_DEMANDE_ACHAT, std::to_string(e.id),
               diff_champs(avant, d, CHAMPS_AUDIT_DEMANDE_ACHAT));
  return std::nullopt;
}

std::optional<std::string> ajouter_ligne(Request& rq, const EnteteDocument& e, const Formulaire& f) {
  db::Session& s = rq.db();
  auto d = *s.find<DemandeAchat>(e.id);
  DemandeAchatLigne l;
  if (auto refus = lire_ligne_demande(s, d, f, l)) return rq.t(*refus);
  // The quantity already ordered is a running figure of the line, not something typed in the form,
  // and it starts at zero.
  l.quantite_commandee = 0;
  s.insert(l);
  log_action(rq, "ajout_ligne_demande_achat", TYPE_DEMANDE_ACHAT, std::to_string(e.id),
             l.article_service + " : " + repr_float(l.montant_monnaie_locale));
  return std::nullopt;
}

// The result has three cases, shared with the share handlers below: {true, {}} when the line is
// not found on this request, {false, message} for a refused input, and {} for success.
PagesCircuit::ModificationLigne modifier_ligne(Request& rq, const EnteteDocument& e, std::int64_t ligne_id,
                                               const Formulaire& f) {
  db::Session& s = rq.db();
  auto l = s.find<DemandeAchatLigne>(ligne_id);
  // The line id comes from the path, while rights are judged on the request. A line of another
  // request must count as missing, otherwise access to one request would open the lines of all the
  // others.
  if (!l || l->demande_achat_id != e.id) return {true, {}};
  auto d = *s.find<DemandeAchat>(e.id);
  CodesCharges codes(s);
  auto avant = instantane_champs(*l, CHAMPS_AUDIT_LIGNE_ACHAT);
  std::string ventilation_avant = libelle_ventilation(codes, *l);
  // The form is read into a copy of the stored line, so a field that the reading leaves alone
  // keeps its value, and a refusal halfway changes nothing.
  DemandeAchatLigne nouvelle = *l;
  if (auto refus = lire_ligne_demande(s, d, f, nouvelle)) return {false, rq.t(*refus)};
  s.update(nouvelle);
  std::string details = diff_champs(avant, nouvelle, CHAMPS_AUDIT_LIGNE_ACHAT);
  std::string ventilation_apres = libelle_ventilation(codes, nouvelle);
  // Appended after the other differences, with " ; " only if there are some. A project changed
  // from P1 to P2 under funder F1 adds "Ventilation : F1 / P1 → F1 / P2".
  if (ventilation_apres != ventilation_avant)
    details +=
        (details.empty() ? "" : " ; ") + ("Ventilation : " + ventilation_avant + " → " + ventilation_apres);
  // Saving without changing a tracked field still writes an entry, so it gets the designation and
  // amount instead of an empty detail.
  if (details.empty())
    details = nouvelle.article_service + " : " + repr_float(nouvelle.montant_monnaie_locale);
  log_action(rq, "modification_ligne_demande_achat", TYPE_DEMANDE_ACHAT, std::to_string(e.id), details);
  return {};
}

bool supprimer_ligne(Request& rq, const EnteteDocument& e, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<DemandeAchatLigne>(ligne_id);
  if (!l || l->demande_achat_id != e.id) return false;
  // The shares go first: they refer to the line by id, and removing the line before them would
  // leave them pointing at nothing or be blocked by a foreign key.
  s.execute("DELETE FROM demande_achat_ligne_imputations WHERE demande_achat_ligne_id = ?", {l->id});
  s.remove(*l);
  log_action(rq, "suppression_ligne_demande_achat", TYPE_DEMANDE_ACHAT, std::to_string(e.id));
  return true;
}

// The line of the path, when it is one of the request's.
std::optional<DemandeAchatLigne> ligne_du_chemin(Request& rq, const EnteteDocument& e) {
  // Gives both share handlers the same ownership test as modifier_ligne, so they need only check
  // what hangs from the line.
  auto l = rq.db().find<DemandeAchatLigne>(argument(rq, "ligne_id"));
  if (!l || l->demande_achat_id != e.id) return std::nullopt;
  return l;
}

PagesCircuit::ModificationLigne imputation_ajouter(Request& rq, const EnteteDocument& e,
                                                   const Formulaire& f) {
  db::Session& s = rq.db();
  auto l = ligne_du_chemin(rq, e);
  if (!l) return {true, {}};
  std::string texte = f.rogne("pourcentage");
  // An empty field counts as 0, so it falls through to the range message below rather than being
  // called non-numeric.
  auto pourcentage = texte.empty() ? std::optional<double>(0.0) : lire_reel(texte);
  // The finite test is needed because every comparison with NaN is false: "nan" would pass both
  // bounds of the next check and be stored as a percentage.
  if (!pourcentage || !std::isfinite(*pourcentage))
    return {false, rq.t("Le pourcentage doit être numérique.")};
  // Zero is excluded and 100 included, so 0.5 and 100 are accepted while 0 and 100.1 are refused.
  if (*pourcentage <= 0 || *pourcentage > 100)
    return {false, rq.t("Le pourcentage doit être compris entre 0 (exclu) et 100.")};
  // The charge is checked before the record is built, so nothing has been inserted if it is
  // refused.
  auto charge = lire_ventilation(s, f);
  if (charge.refus) return {false, rq.t(*charge.refus)};
  DemandeAchatLigneImputation i;
  i.demande_achat_ligne_id = l->id;
  i.funder_id = charge.funder_id;
  i.project_id = charge.project_id;
  i.budget_line_id = charge.budget_line_id;
  i.pourcentage = *pourcentage;
  s.insert(i);
  // For a share of 25 on a line named "Papier", the logged detail is "Papier : +25.0%".
  log_action(rq, "ajout_imputation_ligne_demande_achat", TYPE_DEMANDE_ACHAT, std::to_string(e.id),
             fmt::format("{} : +{:.1f}%", l->article_service, *pourcentage));
  return {};
}

PagesCircuit::ModificationLigne imputation_supprimer(Request& rq, const EnteteDocument& e,
                                                     const Formulaire&) {
  db::Session& s = rq.db();
  auto l = ligne_du_chemin(rq, e);
  if (!l) return {true, {}};
  auto i = s.find<DemandeAchatLigneImputation>(argument(rq, "imputation_id"));
  // Completes the chain from share to line to request: ligne_du_chemin has tied the line to the
  // request, and this ties the share to that line.
  if (!i || i->demande_achat_ligne_id != l->id) return {true, {}};
  s.remove(*i);
  log_action(rq, "suppression_imputation_ligne_demande_achat", TYPE_DEMANDE_ACHAT, std::to_string(e.id),
             l->article_service);
  return {};
}

// Unlike the line edits, which return a result to the shared pages, this handler produces the
// whole response, so it does its own commit, flash message and redirect.
Response piece_jointe_ajouter(Request& rq, const EnteteDocument& e) {
  std::string retour = url_detail(e.id);
  if (e.statut == "annule")
    return rq.refuse("danger", rq.t("Cette demande est verrouillée : impossible d'ajouter une pièce jointe."),
                     retour);
  // A browser that submits the form without a choice still sends the field with an empty file
  // name, hence the second test.
  const UploadedFile* fichier = rq.file("fichier");
  if (!fichier || fichier->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier."), retour);
  const std::string extension = extension_minuscule(fichier->nom_fichier);
  // The bytes must be what the name says: an executable renamed .docx is refused.
  if (std::find(EXTENSIONS_PIECE_JOINTE_AUTORISEES.begin(), EXTENSIONS_PIECE_JOINTE_AUTORISEES.end(),
                extension) == EXTENSIONS_PIECE_JOINTE_AUTORISEES.end() ||
      !contenu_conforme(fichier->contenu, extension))
    return rq.refuse("danger", rq.t("Format non supporté (PDF, image, Excel ou Word uniquement)."), retour);
  DemandeAchatPieceJointe p;
  // This cleaned name, not the posted one, is what is measured, shown on the page, logged and
  // offered again at download.
  p.nom_fichier = nom_fichier_sur(fichier->nom_fichier);
  // Checked before the file is written, so a name too long for the column gives a message on the
  // page and leaves nothing on disk.
  if (auto trop =
          refus_longueur<DemandeAchatPieceJointe>("nom_fichier", p.nom_fichier, rq.t("Nom du fichier")))
    return rq.refuse("danger", trop->message, retour);
  p.chemin_stockage = nom_stockage(e.id, p.nom_fichier);
  p.demande_achat_id = e.id;
  p.depose_par_id = compte_connecte(rq)->id;
  p.depose_le = maintenant_utc();
  // The file is written before its row, so that a committed row has its file behind it. The
  // reverse order could leave an attachment on the page that cannot be downloaded.
  sauvegarder_upload(DOSSIER_PIECES_DEMANDES_ACHAT, p.chemin_stockage, fichier->contenu);
  // The row and its log entry are committed together. If the insert, the log or the commit throws,
  // the file just written is removed, since the database rollback does not reach the disk, and the
  // error goes on to the caller.
  try {
    rq.db().insert(p);
    log_action(rq, "ajout_piece_jointe_demande_achat", TYPE_DEMANDE_ACHAT, std::to_string(e.id),
               p.nom_fichier);
    rq.db().commit();
  } catch (...) {
    supprimer_fichiers({{DOSSIER_PIECES_DEMANDES_ACHAT, p.chemin_stockage}});
    throw;
  }
  rq.flash("success", rq.t("Pièce jointe ajoutée."));
  return redirect(retour);
}

// The path holds only the attachment's id; the request `e` is found from it by the `piece`
// function in pages_demandes_achat.
Response piece_jointe_telecharger(Request& rq, const EnteteDocument& e) {
  auto p = rq.db().find<DemandeAchatPieceJointe>(argument(rq, "piece_id"));
  if (!p || p->demande_achat_id != e.id) return not_found();
  // The row can outlive its file. That case answers not found, like an unknown attachment.
  auto contenu = lire_upload(DOSSIER_PIECES_DEMANDES_ACHAT, p->chemin_stockage);
  if (!contenu) return not_found();
  return telechargement(std::move(*contenu), p->nom_fichier, type_contenu_fichier(p->nom_fichier));
}

// ---------------------------------------------------------------- printed document

DemandeAchatImprimee demande_imprimee(db::Session& s, const DemandeLue& lue, int cycle) {
  // Resolves ids into codes and names here, so that the PDF builder works from plain values and
  // needs no session of its own for them.
  const DemandeAchat& d = lue.demande;
  CodesCharges codes(s);
  DemandeAchatImprimee r;
  r.numero = d.numero;
  r.demandeur = nom_employe(s, d.demandeur_id);
  r.departement = d.departement.value_or("");
  r.priorite = d.priorite;
  r.date_demande = d.date_demande;
  r.date_souhaitee = d.date_souhaitee;
  if (d.activite_id)
    if (auto v = s.scalaire("SELECT numero FROM activites WHERE id = ?", {*d.activite_id});
        v && !v->est_nul())
      r.activite = v->en_texte();
  r.bailleur = code(codes.bailleurs, d.funder_id);
  r.projet = code(codes.projets, d.project_id);
  r.justification = d.justification;
  for (const auto& l : lue.lignes) {
    LigneAchatImprimee li;
    li.article_service = l.article_service;
    li.quantite = l.quantite;
    li.budget_estime = l.budget_estime;
    li.devise = code(codes.devises, l.devise_id);
    li.multi = !lue.imputations_de(l).empty();
    // The line's own funder comes first, then the header's: a line with none under a header
    // charged to F1 prints F1. The project follows the same rule, but the budget line has no value
    // in the header to fall back on. This differs from the page, where libelle_ventilation shows
    // "-".
    li.bailleur = code(codes.bailleurs, l.funder_id ? l.funder_id : d.funder_id);
    li.projet = code(codes.projets, l.project_id ? l.project_id : d.project_id);
    li.drl = code(codes.drls, l.budget_line_id);
    li.montant_monnaie_locale = l.montant_monnaie_locale;
    r.lignes.push_back(std::move(li));
  }
  // Only the rows of the printed cycle are read, so decisions taken before a resubmission do not
  // appear next to the current ones.
  std::map<std::int64_t, std::string> statuts;
  for (const auto& b : s.query<BudgetHolderApproval>()
                           .where("document_type = ? AND document_id = ? AND cycle = ?",
                                  {std::string(TYPE_DEMANDE_ACHAT), d.id, cycle})
                           .all())
    statuts[b.project_id] = b.statut;
  // A group without a project keeps its project, budget holder and status empty, as does the
  // status of a project with no approval row in this cycle.
  for (const auto& g : recap_demande(lue)) {
    GroupeAchatImprime gi;
    gi.bailleur = code(codes.bailleurs, g.funder_id);
    if (g.project_id) {
      gi.projet = code(codes.projets, g.project_id);
      // The holder's name comes from the project record as it is now, whereas the status comes
      // from the approval rows of the cycle.
      if (auto p = s.find<TimesheetProjectCode>(*g.project_id); p && p->budget_holder_id)
        gi.budget_holder = nom_employe(s, *p->budget_holder_id);
      if (auto it = statuts.find(*g.project_id); it != statuts.end()) gi.statut = it->second;
    }
    gi.montant = g.montant;
    gi.pourcentage = g.pourcentage;
    r.recap.push_back(std::move(gi));
  }
  return r;
}

// The document as it stands, with the steps and budget-holder rows of its current cycle: the rows
// right after the step numbered 1, alone when there is no step, none when no step is numbered 1.
std::string pdf_demande(db::Session& s, const DemandeLue& lue,
                        const std::vector<WorkflowStepInstance>& etapes) {
  const int cycle = lue.demande.workflow_cycle_actuel;
  auto budget_holders = chaine_budget_holders_pdf(s, TYPE_DEMANDE_ACHAT, lue.demande.id, cycle);
  // Only the first step is looked at, so `etapes` must arrive sorted by ordre. A list starting at
  // step 2 drops the budget holders; an empty list keeps them.
  if (!etapes.empty() && etapes.front().ordre != 1) budget_holders.clear();
  auto org = _org_pdf_params(s);
  return build_demande_achat_pdf(org.nom, org.logo, demande_imprimee(s, lue, cycle), &org.organisation,
                                 chaine_avec_budget_holders(chaine_pdf(s, etapes), budget_holders));
}

// Built again from current data at each call, so it follows every edit, unlike pdf_officiel, which
// returns stored bytes.
std::string pdf_vivant(Request& rq, const EnteteDocument& e,
                       const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  return pdf_demande(s, *lire_demande(s, e.id), etapes);
}

// Serves the copy written by archiver_pdf_officiel_demande and never rebuilds it, so what was
// approved does not change with later edits to codes or names.
Response pdf_officiel(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  auto d = *s.find<DemandeAchat>(e.id);
  if (!d.pdf_archive_filename)
    return rq.refuse(
        "danger",
        rq.t("Aucune version officielle archivée : disponible uniquement une fois la demande entièrement "
             "approuvée."),
        url_detail(e.id));
  auto contenu = lire_upload(DOSSIER_PDF_OFFICIELS_DEMANDES_ACHAT, *d.pdf_archive_filename);
  if (!contenu) return not_found();
  // The download carries the request's number, while the stored file is named after its id.
  return telechargement(std::move(*contenu), d.numero + "_officiel.pdf", "application/pdf");
}

// Describes the request to the shared circuit pages: paths, templates, titles and the functions
// above as callbacks. The endpoint names here are the ones that url_for and the menu entries use,
// so a rename must be made in each place.
PagesCircuit pages_demandes_achat() {
  PagesCircuit p;
  p.type_cle = TYPE_DEMANDE_ACHAT;
  p.module = "routes_demandes_achat";
  p.roles_confines = {"employe_timesheet"};
  p.liste = {"/mes-demandes-achat", "mes_demandes_achat"};
  p.nouvelle = {"/mes-demandes-achat/nouvelle", "demande_achat_nouvelle"};
  p.creer = {"/mes-demandes-achat/creer", "demande_achat_creer"};
  p.detail = {URL_DEMANDE, "demande_achat_detail"};
  p.enregistrer = {URL_DEMANDE + "/enregistrer", "demande_achat_enregistrer"};
  p.annuler = {URL_DEMANDE + "/annuler", "demande_achat_annuler"};
  p.ligne_ajouter = {URL_DEMANDE + "/ligne/ajouter", "demande_achat_ligne_ajouter"};
  p.ligne_modifier = {URL_DEMANDE + "/ligne/<int:ligne_id>/modifier", "demande_achat_ligne_modifier"};
  p.ligne_supprimer = {URL_DEMANDE + "/ligne/<int:ligne_id>/supprimer", "demande_achat_ligne_supprimer"};
  p.soumettre = {URL_DEMANDE + "/soumettre", "demande_achat_soumettre"};
  p.approbations = {"/achats/approbations", "demandes_achat_approbations"};
  p.approuver = {"/achats/<int:demande_id>/approuver", "demande_achat_approuver"};
  p.rejeter = {"/achats/<int:demande_id>/rejeter", "demande_achat_rejeter"};
  p.budget_holder_approuver = {"/achats/<int:demande_id>/budget-holder/<int:project_id>/approuver",
                               "demande_achat_budget_holder_approuver"};
  p.budget_holder_rejeter = {"/achats/<int:demande_id>/budget-holder/<int:project_id>/rejeter",
                             "demande_achat_budget_holder_rejeter"};
  p.pdf = {"/achats/<int:demande_id>/demande-achat.pdf", "demande_achat_pdf"};
  p.gabarit_liste = "procurement/mes_demandes_achat.html";
  p.gabarit_formulaire = "procurement/demande_achat_form.html";
  p.gabarit_approbations = "procurement/demandes_achat_approbations.html";
  p.titre_liste = "Mes demandes d'achat";
  p.titre_nouvelle = "Nouvelle demande d'achat";
  p.titre_approbations = "Approbations des demandes d'achat";
  p.cle_liste = "demandes";
  p.cle_document = "demande";
  p.retour_liste_apres_soumission_annulation = true;
  p.controler_editions_en_circuit = false;
  // From here on the callbacks are plugged in. lire_creation only prepares an insertion, and the
  // edit callbacks return refusals as values, leaving the response to the shared pages.
  p.vues_documents = vues_demandes;
  p.vue_formulaire = vue_formulaire;
  p.lire_creation = lire_creation;
  p.enregistrer_entete = enregistrer_entete;
  p.ajouter_ligne = ajouter_ligne;
  p.modifier_ligne = modifier_ligne;
  p.ligne_modifiee = "Article/service mis à jour.";
  p.supprimer_ligne = supprimer_ligne;
  p.construire_pdf = pdf_vivant;
  // Edits specific to this document, each with its path, its handler and the message for a
  // success. The handlers return the same result type as modifier_ligne.
  p.editions_propres = {
      {{URL_DEMANDE + "/ligne/<int:ligne_id>/imputation/ajouter", "demande_achat_ligne_imputation_ajouter"},
       imputation_ajouter,
       "Imputation ajoutée."},
      {{URL_DEMANDE + "/ligne/<int:ligne_id>/imputation/<int:imputation_id>/supprimer",
        "demande_achat_ligne_imputation_supprimer"},
       imputation_supprimer,
       "Imputation supprimée."}};
  // Finds the request an attachment belongs to, because that path has no demande_id. An unknown
  // attachment gives nothing.
  auto piece = [](Request& rq) -> std::optional<std::int64_t> {
    auto l = rq.db().scalaire("SELECT demande_achat_id FROM demande_achat_pieces_jointes WHERE id = ?",
                              {argument(rq, "piece_id")});
    if (!l || l->est_nul()) return std::nullopt;
    return l->en_entier();
  };
  // Pages that build their own response. The finder is left empty where the path itself contains
  // demande_id; only the attachment download needs one.
  p.pages_propres = {
      {"POST",
       {URL_DEMANDE + "/piece-jointe/ajouter", "demande_achat_piece_jointe_ajouter"},
       false,
       {},
       piece_jointe_ajouter},
      {"GET",
       {"/mes-demandes-achat/piece-jointe/<int:piece_id>", "demande_achat_piece_jointe_telecharger"},
       false,
       piece,
       piece_jointe_telecharger},
      {"GET",
       {"/achats/<int:demande_id>/demande-achat-officielle.pdf", "demande_achat_pdf_officiel"},
       false,
       {},
       pdf_officiel}};
  return p;
}

}  // namespace

void archiver_pdf_officiel_demande(db::Session& s, const DemandeAchat& d) {
  // Reads the request again by id, so whatever must appear in the archive has to be written to the
  // session before this call.
  auto lue = *lire_demande(s, d.id);
  // Set on the copy in memory only. The sole column this function writes is pdf_archive_filename.
  lue.demande.statut = "approuve";
  // Sorted because pdf_demande decides from the first step whether the budget holders are printed,
  // and limited to the current cycle so that earlier rounds stay out.
  auto etapes = s.query<WorkflowStepInstance>()
                    .where("document_type = ? AND document_id = ? AND cycle = ?",
                           {std::string(TYPE_DEMANDE_ACHAT), d.id, d.workflow_cycle_actuel})
                    .order_by("ordre, id")
                    .all();
  // One fixed name per request: request 12 always archives to "12_officiel.pdf", so a new archive
  // replaces the former one.
  std::string nom = std::to_string(d.id) + "_officiel.pdf";
  // Stored before the commit: a failed commit leaves a file the next archiving overwrites.
  sauvegarder_upload(DOSSIER_PDF_OFFICIELS_DEMANDES_ACHAT, nom, pdf_demande(s, lue, etapes));
  // Updates one column, inside the caller's transaction and without committing. `d` is not
  // modified, so a caller that keeps using it still sees the previous file name.
  s.execute("UPDATE demandes_achat SET pdf_archive_filename = ? WHERE id = ?", {nom, d.id});
}

void enregistrer_routes_demandes_achat(App& app) {
  enregistrer_pages_circuit(app, pages_demandes_achat());
  // The third value is the endpoint declared in p.liste, and the role listed is the same one as in
  // p.roles_confines.
  ajouter_entree_menu({"mon_espace",
                       "Mes demandes d'achat",
                       "mes_demandes_achat",
                       "shopping-cart",
                       "",
                       "lecture",
                       {"employe_timesheet"},
                       86});
  // Leads to the inbox endpoint declared in p.approbations; unlike the entry above, it lists no
  // role.
  ajouter_entree_menu({"achats",
                       "Approbations demandes d'achat",
                       "demandes_achat_approbations",
                       "shopping-cart",
                       "",
                       "lecture",
                       {},
                       10});
}

}  // namespace solvenar
