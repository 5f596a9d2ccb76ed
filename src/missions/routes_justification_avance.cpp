// Advance justifications: the pages of the approval circuit with the justification's own fields
// (comment, expense lines with their scanned receipts), created from the disbursed advance; and
// the statement of the gap between the justified total and the advance.
#include "missions/routes_justification_avance.h"

#include <algorithm>
#include <cmath>

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/pdf_entete.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "missions/avances_mission.h"
#include "missions/justifications_avance.h"
#include "missions/pdf_justification_avance.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

std::string url_avance(std::int64_t id) {
  return url_for("avance_mission_detail", {{"avance_id", std::to_string(id)}});
}
std::string url_justification(std::int64_t id) {
  return url_for("justification_avance_detail", {{"justification_id", std::to_string(id)}});
}

// Rows for a list page. The SELECT stops at the open parenthesis because the ids are handed over
// apart, as the next argument. The inner joins need the advance and its mission to exist, while
// the LEFT JOIN keeps a justification whose employee record is missing. The total is summed by a
// subquery, and COALESCE makes it 0 for a justification without lines.
json vues_justifications(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT j.id, j.numero, j.statut, a.numero, e.prenom_nom, m.destination, a.montant_monnaie_locale, "
      "(SELECT COALESCE(SUM(l.montant), 0) FROM justification_lignes l WHERE l.justification_id = j.id) "
      "FROM justifications_avance j JOIN avances_mission a ON a.id = j.avance_mission_id "
      "JOIN mission_orders m ON m.id = a.mission_order_id LEFT JOIN employees e ON e.id = m.employee_id "
      "WHERE j.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        // The indexes follow the column order of the SELECT above, 0 for j.id up to 7 for the sum.
        // A column inserted in the middle shifts all those after it.
        return {{"id", l[0].en_entier()},
                {"numero", l[1].en_texte()},
                {"statut", l[2].en_texte()},
                {"avance", l[3].en_texte()},
                {"employe", l[4].est_nul() ? "" : l[4].en_texte()},
                {"destination", l[5].en_texte()},
                {"montant_avance", entier_groupe(l[6].en_reel())},
                {"total_justifie", entier_groupe(l[7].en_reel())}};
      });
}

// Fills the form page of one justification: its header, its lines, the advance it answers and the
// natures to choose from. The document pointer, the justification and its advance are dereferenced
// without a test, so it must be called for a justification that exists.
json vue_formulaire(Request& rq, const EnteteDocument* d) {
  db::Session& s = rq.db();
  json vue;
  auto j = *s.find<JustificationAvance>(d->id);
  auto a = *s.find<AvanceMission>(j.avance_mission_id);
  // The total and the gap come from the shared calculation rather than from a sum over the lines
  // below.
  auto chiffres = chiffres_justification(s, j);
  const std::string id = std::to_string(j.id);
  vue["justification"] = {
      {"id", j.id},
      {"numero", j.numero},
      {"statut", j.statut},
      {"commentaire", j.commentaire.value_or("")},
      {"url_ligne_ajouter", url_for("justification_ligne_ajouter", {{"justification_id", id}})},
      {"url_etat", url_for("justification_avance_etat_pdf", {{"justification_id", id}})}};
  json lignes = json::array();
  // Read without the actif filter on purpose: a line entered under a nature that was later
  // switched off must still show its label. The list offered for new lines is a separate query,
  // further down.
  std::map<std::int64_t, std::string> natures;
  for (auto& n : s.lignes("SELECT id, libelle FROM natures_depense"))
    natures[n[0].en_entier()] = n[1].en_texte();
  // Ordered by id, so the lines appear in the order they were entered, as in the printed
  // statement.
  for (auto& l : s.query<JustificationLigne>().where("justification_id = ?", {j.id}).order_by("id").all()) {
    const std::string lid = std::to_string(l.id);
    // A nature that no longer exists shows as "-". The receipt link is an empty string when the
    // line has no stored file, which lets the page tell the two cases apart.
    lignes.push_back(
        {{"id", l.id},
         {"date_depense", date_fr(l.date_depense)},
         {"nature", natures.count(l.nature_depense_id) ? natures[l.nature_depense_id] : "-"},
         {"description", l.description},
         {"montant", entier_groupe(l.montant)},
         {"nom_fichier", l.nom_fichier.value_or("")},
         {"url_piece_jointe",
          l.chemin_stockage ? url_for("justification_ligne_piece_jointe", {{"ligne_id", lid}}) : ""},
         {"url_supprimer",
          url_for("justification_ligne_supprimer", {{"justification_id", id}, {"ligne_id", lid}})}});
  }
  vue["lignes"] = lignes;
  vue["avance"] = {{"id", a.id},
                   {"numero", a.numero},
                   {"montant_monnaie_locale", entier_groupe(a.montant_monnaie_locale)},
                   {"url", url_avance(a.id)}};
  vue["total_justifie"] = entier_groupe(chiffres.total);
  vue["ecart"] = entier_groupe(chiffres.ecart);
  // New lines may take active natures only, sorted by their set order and then by label.
  json natures_actives = json::array();
  for (auto& n :
       s.lignes("SELECT id, libelle FROM natures_depense WHERE actif = ? ORDER BY ordre, libelle", {true}))
    natures_actives.push_back({{"id", n[0].en_entier()}, {"libelle", n[1].en_texte()}});
  vue["natures"] = natures_actives;
  return vue;
}

// The advance named in the URL. An id that can't be read and an id that matches no row both come
// back as nullopt, so callers have one case to handle.
std::optional<AvanceMission> avance_du_chemin(Request& rq) {
  auto id = lire_entier(rq.path_arg("avance_id"));
  return id ? rq.db().find<AvanceMission>(*id) : std::nullopt;
}

// Returns 0 to let the creation go on, otherwise the HTTP status to answer: 404 for an unknown
// advance, 403 when the account may not manage it. An advance whose mission can't be found also
// gives 403. It has to run before lire_creation, which dereferences the same advance without a
// test.
int garde_creation(Request& rq) {
  auto a = avance_du_chemin(rq);
  if (!a) return 404;
  auto m = rq.db().find<MissionOrder>(a->mission_order_id);
  return m && _peut_gerer_avance(*m, compte_connecte(rq)) ? 0 : 403;
}

// Decides whether a justification can be created for the advance. The result carries either a
// refusal with the page to go back to, or the function that inserts the draft once a number is
// available.
PagesCircuit::Creation lire_creation(Request& rq, const Formulaire&) {
  db::Session& s = rq.db();
  auto a = *avance_du_chemin(rq);
  PagesCircuit::Creation c;
  // An advance has at most one justification. This test comes before the one on the status, so a
  // second attempt leads to the existing justification whatever the advance's status is now.
  if (auto j = s.query<JustificationAvance>().where("avance_mission_id = ?", {a.id}).first()) {
    c.refus = rq.t("Cette avance a déjà une justification.");
    c.retour = url_justification(j->id);
    return c;
  }
  if (a.statut != "decaisse") {
    c.refus = rq.t("La justification n'est possible qu'une fois l'avance décaissée.");
    c.retour = url_avance(a.id);
    return c;
  }
  // The function is run after this one has returned, so it takes a copy of the advance's id. A
  // reference to the local record would no longer be valid by then. The number arrives as an
  // argument because it isn't known here.
  c.inserer = [avance = a.id](db::Session& s, const std::string& numero) {
    JustificationAvance j;
    j.numero = numero;
    j.avance_mission_id = avance;
    j.statut = "brouillon";
    s.insert(j);
    return j.id;
  };
  return c;
}

// Saves the one header field the user can edit. The update names the comment column alone, so the
// status and the number stay as they are. It has nothing to refuse, hence the constant nullopt,
// and it doesn't commit by itself.
std::optional<std::string> enregistrer_commentaire(Request& rq, const EnteteDocument& d,
                                                   const Formulaire& f) {
  rq.db().execute("UPDATE justifications_avance SET commentaire = ? WHERE id = ?",
                  {f.rogne_ou_rien("commentaire"), d.id});
  return std::nullopt;
}

// A new expense line, its receipt stored before the commit and removed when the line is not kept.
Response ligne_ajouter(Request& rq, const EnteteDocument& d) {
  // The steps run in a fixed order: status, text fields, date and amount, receipt, and only then
  // the first write. A refusal therefore leaves neither a file nor a row behind.
  db::Session& s = rq.db();
  const std::string retour = url_justification(d.id);
  auto refus = [&](const std::string& message) { return rq.refuse("danger", message, retour); };
  // Lines can be added to a draft or to a justification sent back after a rejection. In any other
  // status the total must stay what the approvers see.
  if (d.statut != "brouillon" && d.statut != "rejete")
    return refus(rq.t("Cette justification est verrouillée : impossible d'ajouter une dépense."));
  auto f = Formulaire::depuis(rq.form);
  auto nature = lire_entier(f.rogne("nature_depense_id"));
  std::string description = f.rogne("description");
  if (!nature || description.empty())
    return refus(rq.t("Nature de dépense et description sont obligatoires."));
  if (!s.find<NatureDepense>(*nature)) return refus(rq.t("Nature de dépense : valeur non reconnue."));
  if (auto trop = refus_longueur<JustificationLigne>("description", description, rq.t("Description")))
    return refus(trop->message);
  auto date = lire_date_iso(f.rogne("date_depense"));
  std::string texte_montant = f.rogne("montant");
  // An empty amount is read as 0 so that it gets the message about a positive amount. "abc" can't
  // be read and gets the message about an invalid date or amount instead.
  auto montant = texte_montant.empty() ? std::optional<double>(0.0) : lire_reel(texte_montant);
  // Infinity and not-a-number are unreadable amounts.
  if (!date || !date_dans_les_bornes(*date) || !montant || !std::isfinite(*montant))
    return refus(rq.t("Date ou montant de la dépense invalide."));
  // Together with the next test this keeps the amount above 0 and at most MONTANT_MAX_SAISIE, that
  // value included.
  if (*montant <= 0) return refus(rq.t("Le montant doit être positif."));
  if (*montant > MONTANT_MAX_SAISIE) return refus(rq.t("Le montant de la dépense est trop grand."));
  JustificationLigne l;
  l.justification_id = d.id;
  l.date_depense = *date;
  l.nature_depense_id = *nature;
  l.description = description;
  l.montant = *montant;
  // The receipt is optional. A browser sends a file field left blank with an empty file name, so
  // the name is tested as well as the pointer. Without a receipt both file columns stay null.
  const UploadedFile* fichier = rq.file("piece_jointe");
  if (fichier && !fichier->nom_fichier.empty()) {
    // Lowercased so that "Scan.PDF" and "scan.pdf" are judged alike by the list and by the content
    // test.
    const std::string extension = extension_minuscule(fichier->nom_fichier);
    const auto& permises = EXTENSIONS_PIECE_JOINTE_AUTORISEES_JUSTIFICATION;
    // The bytes must be what the name says: a renamed program is refused like a wrong name.
    if (std::find(permises.begin(), permises.end(), extension) == permises.end() ||
        !contenu_conforme(fichier->contenu, extension))
      return refus(rq.t("Format de pièce jointe non supporté (PDF, PNG ou JPG uniquement)."));
    // The length limit is tested on this converted name, not on the one the browser sent, because
    // this is the value that goes into the column.
    l.nom_fichier = nom_telechargement(fichier->nom_fichier);
    if (auto trop = refus_longueur<JustificationLigne>("nom_fichier", *l.nom_fichier, rq.t("Nom du fichier")))
      return refus(trop->message);
    // Unique even for two receipts of one name in one second.
    l.chemin_stockage = nom_stockage(d.id, *l.nom_fichier);
  }
  // Written before the row, so that no committed line points to a receipt that was not stored. It
  // stays outside the try because the cleanup below is meant for failures of the insert, the audit
  // entry or the commit.
  if (l.chemin_stockage)
    sauvegarder_upload(DOSSIER_PIECES_JUSTIFICATIONS, *l.chemin_stockage, fichier->contenu);
  try {
    s.insert(l);
    log_action(rq, "ajout_ligne_justification_avance", TYPE_JUSTIFICATION_AVANCE, std::to_string(d.id),
               l.description + " : " + repr_float(l.montant));
    // Must stay the last statement of the try. Anything that threw after it would make the handler
    // delete the receipt of a line already saved.
    s.commit();
  } catch (...) {
    if (l.chemin_stockage) supprimer_fichiers({{DOSSIER_PIECES_JUSTIFICATIONS, *l.chemin_stockage}});
    throw;
  }
  rq.flash("success", rq.t("Dépense ajoutée."));
  return redirect(retour);
}

bool supprimer_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<JustificationLigne>(ligne_id);
  if (!l || l->justification_id != d.id) return false;
  s.remove(*l);
  log_action(rq, "suppression_ligne_justification_avance", TYPE_JUSTIFICATION_AVANCE, std::to_string(d.id));
  return true;
}

// Finds the justification behind a receipt URL that carries the line id alone. It returns nullopt
// when the id can't be read or names no line.
std::optional<std::int64_t> justification_de_la_ligne(Request& rq) {
  auto id = lire_entier(rq.path_arg("ligne_id"));
  auto l = id ? rq.db().find<JustificationLigne>(*id) : std::nullopt;
  if (!l) return std::nullopt;
  return l->justification_id;
}

// Both dereferences rely on justification_de_la_ligne having already found this line from the same
// path argument. A line without a receipt and a receipt that can't be read from storage both
// answer 404.
Response piece_jointe(Request& rq, const EnteteDocument&) {
  auto l = *rq.db().find<JustificationLigne>(*lire_entier(rq.path_arg("ligne_id")));
  if (!l.chemin_stockage) return not_found();
  auto contenu = lire_upload(DOSSIER_PIECES_JUSTIFICATIONS, *l.chemin_stockage);
  if (!contenu) return not_found();
  // The content type is worked out from this name, so a line without a recorded file name is
  // served under the fallback, which has no extension.
  std::string nom = l.nom_fichier.value_or("piece_jointe");
  return telechargement(std::move(*contenu), nom, type_contenu_fichier(nom));
}

// Gathers the printed statement from the justification, its advance and its mission, all three of
// which must exist. The approval steps are supplied by the caller and turned into the printed
// chain at the end.
std::string etat_pdf(Request& rq, const EnteteDocument& d, const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto j = *s.find<JustificationAvance>(d.id);
  auto a = *s.find<AvanceMission>(j.avance_mission_id);
  auto m = *s.find<MissionOrder>(a.mission_order_id);
  JustificationImprimee x;
  x.numero = j.numero;
  x.numero_avance = a.numero;
  // When the employee record is missing, the name and matricule keep their default values and the
  // statement is still printed.
  if (auto e = s.find<Employee>(m.employee_id)) {
    x.nom = e->prenom_nom;
    x.matricule = e->matricule;
  }
  x.destination = m.destination;
  x.montant_avance = a.montant_monnaie_locale;
  // The date column is cut to its first ten characters, so "2024-03-15 00:00:00" is read as
  // "2024-03-15". The LEFT JOIN keeps a line whose nature is gone, with no label. The last value
  // only says whether a receipt exists, and an empty path counts as none.
  for (auto& l :
       s.lignes("SELECT l.date_depense, n.libelle, l.description, l.montant, l.chemin_stockage "
                "FROM justification_lignes l LEFT JOIN natures_depense n ON n.id = l.nature_depense_id "
                "WHERE l.justification_id = ? ORDER BY l.id",
                {j.id}))
    x.lignes.push_back({lire_date_iso(l[0].en_texte().substr(0, 10)),
                        l[1].est_nul() ? std::optional<std::string>() : l[1].en_texte(), l[2].en_texte(),
                        l[3].en_reel(), !l[4].est_nul() && !l[4].en_texte().empty()});
  auto org = _org_pdf_params(s);
  return build_justification_avance_pdf(org.nom, org.logo, x, chaine_pdf(s, etapes));
}

// Describes the whole circuit as data: routes, templates and the functions above. The parameter
// names must match the placeholders in the paths, and the endpoint names must match those passed
// to url_for in this file, since both are plain strings the compiler can't check.
PagesCircuit pages_justifications() {
  PagesCircuit p;
  p.type_cle = TYPE_JUSTIFICATION_AVANCE;
  p.module = "routes_justification_avance";
  p.roles_confines = {"employe_timesheet"};
  p.parametre = "justification_id";
  p.parametre_creation = "avance_id";
  const std::string justification = "/mes-avances-mission/justification/<int:justification_id>";
  p.creer = {"/mes-avances-mission/avance/<int:avance_id>/justification/creer", "justification_avance_creer"};
  p.detail = {justification, "justification_avance_detail"};
  p.enregistrer = {justification + "/enregistrer", "justification_avance_enregistrer"};
  p.ligne_supprimer = {justification + "/ligne/<int:ligne_id>/supprimer", "justification_ligne_supprimer"};
  p.soumettre = {justification + "/soumettre", "justification_avance_soumettre"};
  p.approbations = {"/justifications-avance/approbations", "justifications_avance_approbations"};
  p.approuver = {"/justifications-avance/<int:justification_id>/approuver", "justification_avance_approuver"};
  p.rejeter = {"/justifications-avance/<int:justification_id>/rejeter", "justification_avance_rejeter"};
  p.gabarit_formulaire = "missions/justification_avance_form.html";
  p.gabarit_approbations = "missions/justifications_avance_approbations.html";
  p.titre_approbations = "Approbations des justifications d'avance";
  p.cle_document = "justification";
  p.garde_creation = garde_creation;
  // After a submission the user lands on the advance's page rather than on the justification.
  p.page_apres_soumission = [](Request& rq, const EnteteDocument& d) {
    auto j = rq.db().find<JustificationAvance>(d.id);
    return url_avance(j->avance_mission_id);
  };
  p.vues_documents = vues_justifications;
  p.vue_formulaire = vue_formulaire;
  p.lire_creation = lire_creation;
  p.enregistrer_entete = enregistrer_commentaire;
  p.supprimer_ligne = supprimer_ligne;
  // The first message is the one about a statement asked for before submission. The endpoint name
  // is the one vue_formulaire uses for its link.
  p.pdfs_nommes.push_back({{justification + "/etat.pdf", "justification_avance_etat_pdf"},
                           "L'état de justification n'est disponible qu'une fois la justification soumise.",
                           "export_etat_justification_avance_pdf",
                           "",
                           etat_pdf});
  // Adding a line and downloading a receipt have no slot of their own among the fields set above,
  // so they are declared as extra pages.
  PagesCircuit::PagePropre ajout;
  ajout.methode = "POST";
  ajout.action = {justification + "/ligne/ajouter", "justification_ligne_ajouter"};
  ajout.modification = true;
  ajout.page = ligne_ajouter;
  p.pages_propres.push_back(std::move(ajout));
  PagesCircuit::PagePropre telechargement_piece;
  telechargement_piece.methode = "GET";
  telechargement_piece.action = {"/mes-avances-mission/justification/piece-jointe/<int:ligne_id>",
                                 "justification_ligne_piece_jointe"};
  // This path has no justification_id, so the document has to be found from the line.
  telechargement_piece.document = justification_de_la_ligne;
  telechargement_piece.page = piece_jointe;
  p.pages_propres.push_back(std::move(telechargement_piece));
  return p;
}

}  // namespace

// The menu entry points to the approvals page by its endpoint name, which must stay equal to the
// one set in pages_justifications.
void enregistrer_routes_justification_avance(App& app) {
  enregistrer_pages_circuit(app, pages_justifications());
  ajouter_entree_menu({"missions",
                       "Approbations justifications d'avance",
                       "justifications_avance_approbations",
                       "check-circle",
                       "",
                       "lecture",
                       {},
                       16});
}

}  // namespace solvenar
