// Mission advances: the pages of the approval circuit with the advance's own fields (amount,
// currency at the mission's monthly rate, activity budget line, motif), created under their
// mission; and the disbursement and its receipt, which the circuit does not have.
#include "missions/routes_avances_mission.h"

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "missions/avance_mission_engine.h"
#include "missions/avances_mission.h"
#include "missions/pdf_avance_mission.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Connects mission advances to the approval circuit and adds two pages of their own, the
// disbursement and its receipt. An advance is always created under the mission named in the path:
// garde_creation checks that mission first, and the later creation steps rely on it being there.
// Status governs the rest: lire_creation starts at "brouillon", decaisser moves "approuve" to
// "decaisse", and recu answers only for "decaisse". The circuit callbacks leave the transaction
// open, while decaisser and recu commit their own work.
std::string texte_ou_vide(const db::Cellule& c) {
  return c.est_nul() ? "" : c.en_texte();
}

// The advance holds neither employee nor destination: both come from its mission, which is
// therefore joined strictly. Employee and currency are LEFT JOINs, so an advance without a
// currency stays in the list with an empty text.
json vues_avances(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT a.id, a.numero, a.statut, a.montant_demande, c.code, a.montant_monnaie_locale, m.destination, "
      "e.prenom_nom, m.date_debut FROM avances_mission a JOIN mission_orders m ON m.id = a.mission_order_id "
      "LEFT JOIN employees e ON e.id = m.employee_id LEFT JOIN currencies c ON c.id = a.devise_id "
      "WHERE a.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        // The date shown is the start of the mission, read from the first ten characters and left
        // empty if it does not parse.
        auto debut = lire_date_iso(l[8].en_texte().substr(0, 10));
        return {{"id", l[0].en_entier()},
                {"numero", l[1].en_texte()},
                {"statut", l[2].en_texte()},
                {"montant_demande", entier_groupe(l[3].en_reel())},
                {"devise", texte_ou_vide(l[4])},
                {"montant_monnaie_locale", entier_groupe(l[5].en_reel())},
                {"destination", l[6].en_texte()},
                {"employe", texte_ou_vide(l[7])},
                {"date_mission", debut ? date_fr(*debut) : ""}};
      });
}

// Gives nothing both for an id that does not parse and for a mission that does not exist, which
// garde_creation turns into the same 404.
std::optional<MissionOrder> mission_du_chemin(Request& rq) {
  auto id = lire_entier(rq.path_arg("mission_id"));
  return id ? rq.db().find<MissionOrder>(*id) : std::nullopt;
}

// False for a visitor without an account and for an account linked to no employee.
bool est_employe_de_la_mission(const CompteConnecte* c, const MissionOrder& m) {
  return c && c->employee_id && *c->employee_id == m.employee_id;
}

// A missing estimate is sent as null, so a template can tell it from an estimate of 0.
json vue_mission(db::Session& s, const MissionOrder& m) {
  auto e = s.find<Employee>(m.employee_id);
  return {{"id", m.id},
          {"destination", m.destination},
          {"date_debut", date_fr(m.date_debut)},
          {"date_fin", date_fr(m.date_fin)},
          {"employe", e ? e->prenom_nom : ""},
          {"budget_estime", m.budget_estime ? json(entier_groupe(*m.budget_estime)) : json(nullptr)}};
}

// A mission without an activity gives an empty array. vue_avance relies on that emptiness to
// decide whether to suggest an amount.
json lignes_budget(db::Session& s, const MissionOrder& m) {
  json r = json::array();
  if (!m.activite_id) return r;
  for (auto& l : s.enfants<ActiviteBudgetLigne>("activite_id", *m.activite_id))
    r.push_back({{"id", l.id},
                 {"description", l.description},
                 {"montant", entier_groupe(l.montant_monnaie_locale)},
                 {"disponible", entier_groupe(l.disponible())}});
  return r;
}

json devises(db::Session& s) {
  json r = json::array();
  for (auto& l : s.lignes("SELECT id, code, libelle FROM currencies ORDER BY code"))
    r.push_back({{"id", l[0].en_entier()}, {"code", l[1].en_texte()}, {"nom", texte_ou_vide(l[2])}});
  return r;
}

// Without a document it prepares the creation form from the mission in the path; with one it finds
// the mission through the advance. Both branches set `mission`, `lignes_budget` and `currencies`,
// while `avance` exists only in the second.
json vue_avance(Request& rq, const EnteteDocument* d) {
  db::Session& s = rq.db();
  const CompteConnecte* compte = compte_connecte(rq);
  json vue;
  if (!d) {
    auto m = *mission_du_chemin(rq);  // the creation guard has found it
    vue["mission"] = vue_mission(s, m);
    vue["lignes_budget"] = lignes_budget(s, m);
    vue["currencies"] = devises(s);
    // The suggestion is made only when there is no budget line to draw on and the mission has an
    // estimate.
    if (vue["lignes_budget"].empty() && m.budget_estime) {
      std::vector<AvanceEngagee> avances;
      // Every advance of the mission is passed with its status, leaving deja_engage_sur_mission to
      // decide which ones count.
      for (auto& a : s.enfants<AvanceMission>("mission_order_id", m.id))
        avances.push_back({a.id, a.statut, a.montant_monnaie_locale});
      // Never below zero: an estimate of 500,000 with 200,000 engaged suggests 300,000, and with
      // 600,000 engaged it suggests 0 instead of -100,000.
      vue["montant_suggere_mission"] =
          entier_groupe(std::max(0.0, *m.budget_estime - deja_engage_sur_mission(avances)));
    }
    return vue;
  }
  auto a = *s.find<AvanceMission>(d->id);
  auto m = *s.find<MissionOrder>(a.mission_order_id);
  std::string devise;
  if (a.devise_id)
    if (auto c = s.find<Currency>(*a.devise_id)) devise = c->code;
  // The requested amount goes out twice, through repr_float as a plain number and through
  // entier_groupe for display. Absent optional values become empty strings.
  json avance = {
      {"id", a.id},
      {"numero", a.numero},
      {"statut", a.statut},
      {"montant_demande", repr_float(a.montant_demande)},
      {"montant_demande_affiche", entier_groupe(a.montant_demande)},
      {"devise_id", a.devise_id ? std::to_string(*a.devise_id) : ""},
      {"devise", devise},
      {"taux_change", a.taux_change ? repr_float(*a.taux_change) : ""},
      {"montant_monnaie_locale", entier_groupe(a.montant_monnaie_locale)},
      {"activite_budget_ligne_id",
       a.activite_budget_ligne_id ? std::to_string(*a.activite_budget_ligne_id) : ""},
      {"motif", a.motif.value_or("")},
      {"decaisse_le", a.decaisse_le ? date_fr(*a.decaisse_le) : ""},
      {"mode_decaissement", a.mode_decaissement.value_or("")},
      {"reference_decaissement", a.reference_decaissement.value_or("")},
      {"url_decaisser", url_for("avance_mission_decaisser", {{"avance_id", std::to_string(a.id)}})},
      {"url_recu", url_for("avance_mission_recu_pdf", {{"avance_id", std::to_string(a.id)}})}};
  // At most one of the two links is present. An existing justification is linked; otherwise the
  // link to create one appears only when the advance is disbursed and the account may manage it.
  // In the remaining cases neither key exists, so the template must test for them.
  if (auto j = s.query<JustificationAvance>().where("avance_mission_id = ?", {a.id}).first())
    avance["url_justification"] =
        url_for("justification_avance_detail", {{"justification_id", std::to_string(j->id)}});
  else if (a.statut == "decaisse" && _peut_gerer_avance(m, compte))
    avance["url_creer_justification"] =
        url_for("justification_avance_creer", {{"avance_id", std::to_string(a.id)}});
  vue["avance"] = avance;
  vue["mission"] = vue_mission(s, m);
  vue["lignes_budget"] = lignes_budget(s, m);
  vue["currencies"] = devises(s);
  // An advance without a budget line marks none, since an empty optional never equals an id. The
  // currencies below work the same way.
  for (auto& l : vue["lignes_budget"])
    l["choisie"] = a.activite_budget_ligne_id == l["id"].get<std::int64_t>();
  for (auto& c : vue["currencies"]) c["choisie"] = a.devise_id == c["id"].get<std::int64_t>();
  // Without an account the level is "aucun", which fails the test that follows.
  std::string niveau = compte ? niveau_effectif(s, compte->role, "avances_mission") : "aucun";
  // Decides only whether the page offers the disbursement. The same conditions are enforced on the
  // route itself, by its guards, its `droit` and the status test in decaisser, and the two sides
  // must stay in step.
  vue["peut_decaisser"] = a.statut == "approuve" && !est_employe_de_la_mission(compte, m) &&
                          (niveau == "gestion" || niveau == "administration");
  return vue;
}

json vue_formulaire(Request& rq, const EnteteDocument* d) {
  json vue = vue_avance(rq, d);
  vue["a_lignes_budget"] = !vue["lignes_budget"].empty();
  return vue;
}

// Returns 0 to let the creation go on, or the HTTP status to answer: 404 when there is no such
// mission, 403 when the account may not manage its advances.
int garde_creation(Request& rq) {
  auto m = mission_du_chemin(rq);
  if (!m) return 404;
  return _peut_gerer_avance(*m, compte_connecte(rq)) ? 0 : 403;
}

// Dereferences the mission without a test, so garde_creation must have passed first. The advance
// is not stored here: the returned function inserts it once the number is known.
PagesCircuit::Creation lire_creation(Request& rq, const Formulaire& f) {
  db::Session& s = rq.db();
  auto m = *mission_du_chemin(rq);
  PagesCircuit::Creation c;
  AvanceMission a;
  if (auto refus = lire_formulaire_avance(s, m, f, a)) {
    c.refus = rq.t(*refus);
    return c;
  }
  // Mission and status are set after the form is read, from the path and from the code, so they do
  // not depend on posted fields.
  a.mission_order_id = m.id;
  a.statut = "brouillon";
  // The year is that of the mission's start, not of the request: an advance asked for in December
  // 2025 for a mission of January 2026 gives 2026.
  c.annee = static_cast<int>(m.date_debut.year());
  // Captures the advance by value, since it runs after this scope has ended, and is mutable
  // because it writes the number into its own copy.
  c.inserer = [a](db::Session& s, const std::string& numero) mutable {
    a.numero = numero;
    s.insert(a);
    return a.id;
  };
  return c;
}

// The mission is loaded again because the form is checked against it. `a` is a local copy, so a
// refusal leaves the stored advance unchanged.
std::optional<std::string> enregistrer(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  db::Session& s = rq.db();
  auto a = *s.find<AvanceMission>(d.id);
  auto m = *s.find<MissionOrder>(a.mission_order_id);
  if (auto refus = lire_formulaire_avance(s, m, f, a)) return rq.t(*refus);
  s.update(a);
  return std::nullopt;
}

// Recorded once the advance is approved, by a manager of the advances who is not its beneficiary.
Response decaisser(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  std::string retour = url_for("avance_mission_detail", {{"avance_id", std::to_string(d.id)}});
  // Gives an early answer from the status already loaded. It is not enough alone, as the status
  // may change before the write; the UPDATE below tests it again.
  if (d.statut != "approuve")
    return rq.refuse("danger", rq.t("Seule une avance approuvée peut être décaissée."), retour);
  auto f = Formulaire::depuis(rq.form);
  std::string mode = f.rogne("mode_decaissement");
  if (mode.empty()) return rq.refuse("danger", rq.t("Le mode de décaissement est obligatoire."), retour);
  auto reference = f.rogne_ou_rien("reference_decaissement");
  // The values go straight into an UPDATE statement, so their lengths are checked here against the
  // fields of the record. An absent reference is allowed and skips the check.
  if (auto r = refus_longueur<AvanceMission>("mode_decaissement", mode, rq.t("Mode de décaissement")))
    return rq.refuse("danger", r->message, retour);
  if (reference)
    if (auto r = refus_longueur<AvanceMission>("reference_decaissement", *reference, rq.t("Référence")))
      return rq.refuse("danger", r->message, retour);
  // The order must follow the placeholders: five values to set, then the id and the status
  // expected in the row.
  std::vector<db::Param> params{
      std::string("decaisse"), maintenant_utc(), compte_connecte(rq)->id, mode, reference, d.id,
      std::string("approuve")};
  // From the approved status only: two disbursements at once record one.
  if (s.execute("UPDATE avances_mission SET statut = ?, decaisse_le = ?, decaisse_par_id = ?, "
                "mode_decaissement = ?, reference_decaissement = ? WHERE id = ? AND statut = ?",
                params) != 1) {
    // Reached when no row matched, for example because another request disbursed the advance after
    // this one had read it. The user gets the same message as in the early test.
    s.rollback();
    return rq.refuse("danger", rq.t("Seule une avance approuvée peut être décaissée."), retour);
  }
  // Logged before the commit, so that the entry and the change of status are kept together.
  log_action(rq, "decaissement_avance_mission", TYPE_AVANCE_MISSION, std::to_string(d.id),
             d.numero + " (" + mode + ")");
  s.commit();
  rq.flash("success", remplir(rq.t("Avance {numero} marquée comme décaissée."), {{"numero", d.numero}}));
  return redirect(retour);
}

Response recu(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  // The receipt states when and how the money was paid out, which decaisser records, so it is
  // refused for any other status.
  if (d.statut != "decaisse")
    return rq.refuse("danger", rq.t("Le reçu n'est disponible qu'une fois l'avance décaissée."),
                     url_for("avance_mission_detail", {{"avance_id", std::to_string(d.id)}}));
  auto a = *s.find<AvanceMission>(d.id);
  auto m = *s.find<MissionOrder>(a.mission_order_id);
  AvanceMissionImprimee x;
  x.numero = a.numero;
  // If the employee is not found, the receipt is still produced, with these fields left at their
  // defaults.
  if (auto e = s.find<Employee>(m.employee_id)) {
    x.matricule = e->matricule;
    x.nom = e->prenom_nom;
    x.fonction = e->fonction;
    x.departement = e->departement;
  }
  x.destination = m.destination;
  x.date_debut = m.date_debut;
  x.date_fin = m.date_fin;
  x.montant_demande = a.montant_demande;
  if (a.devise_id)
    if (auto c = s.find<Currency>(*a.devise_id)) x.devise = c->code;
  x.montant_monnaie_locale = a.montant_monnaie_locale;
  x.decaisse_le = a.decaisse_le;
  x.mode_decaissement = a.mode_decaissement;
  x.reference_decaissement = a.reference_decaissement;
  // NULLIF turns an empty full name into NULL and COALESCE then takes the username: an empty name
  // with username "compta" prints "compta". If the account no longer exists, the field stays
  // unset.
  if (a.decaisse_par_id)
    if (auto nom = s.scalaire("SELECT COALESCE(NULLIF(nom_complet, ''), username) FROM users WHERE id = ?",
                              {*a.decaisse_par_id});
        nom && !nom->est_nul())
      x.decaisse_par = nom->en_texte();
  x.motif = a.motif;
  auto org = _org_pdf_params(s);
  std::string contenu = build_avance_mission_pdf(org.nom, org.logo, x, org.organisation);
  // The only change made by this GET page is the audit entry, which is why it needs a commit of
  // its own.
  log_action(rq, "export_recu_avance_mission_pdf", TYPE_AVANCE_MISSION, std::to_string(d.id));
  s.commit();
  return telechargement(std::move(contenu), "Recu_" + a.numero + ".pdf", "application/pdf");
}

// Compares the owner of the document with the employee of the signed-in account, and is false only
// when both are known and equal. An account linked to no employee therefore passes this test and
// is left to the other guards.
bool pas_le_beneficiaire(Request& rq, const EnteteDocument& d) {
  return !(d.proprietaire && compte_connecte(rq)->employee_id &&
           *d.proprietaire == *compte_connecte(rq)->employee_id);
}

// No route for budget lines is declared: an advance has none of its own and only points to one
// line of the mission's activity.
PagesCircuit pages_avances() {
  PagesCircuit p;
  p.type_cle = TYPE_AVANCE_MISSION;
  p.module = "routes_avances_mission";
  p.roles_confines = {"employe_timesheet"};
  p.parametre = "avance_id";
  // Creation paths carry the mission's id because the advance has none yet. The name must match
  // the one read by mission_du_chemin.
  p.parametre_creation = "mission_id";
  const std::string avance = "/mes-avances-mission/avance/<int:avance_id>";
  const std::string mission = "/mes-missions/mission/<int:mission_id>/avance";
  p.liste = {"/mes-avances-mission", "mes_avances_mission"};
  p.nouvelle = {mission + "/nouvelle", "avance_mission_nouvelle"};
  p.creer = {mission + "/creer", "avance_mission_creer"};
  p.detail = {avance, "avance_mission_detail"};
  p.enregistrer = {avance + "/enregistrer", "avance_mission_enregistrer"};
  p.soumettre = {avance + "/soumettre", "avance_mission_soumettre"};
  p.annuler = {avance + "/annuler", "avance_mission_annuler"};
  p.approbations = {"/avances-mission/approbations", "avances_mission_approbations"};
  p.approuver = {"/avances-mission/<int:avance_id>/approuver", "avance_mission_approuver"};
  p.rejeter = {"/avances-mission/<int:avance_id>/rejeter", "avance_mission_rejeter"};
  p.gabarit_liste = "missions/mes_avances_mission.html";
  p.gabarit_formulaire = "missions/avance_mission_form.html";
  p.gabarit_approbations = "missions/avances_mission_approbations.html";
  p.titre_liste = "Mes avances de mission";
  p.titre_nouvelle = "Nouvelle demande d'avance";
  p.titre_approbations = "Approbations des avances de mission";
  p.cle_liste = "avances";
  p.cle_document = "avance";
  p.retour_liste_apres_soumission_annulation = true;
  p.garde_creation = garde_creation;
  p.vues_documents = vues_avances;
  p.vue_formulaire = vue_formulaire;
  p.lire_creation = lire_creation;
  p.enregistrer_entete = enregistrer;
  PagesCircuit::PagePropre decaissement;
  decaissement.methode = "POST";
  decaissement.action = {"/avances-mission/<int:avance_id>/decaisser", "avance_mission_decaisser"};
  decaissement.page = decaisser;
  // Keeps the beneficiary from recording the payment of their own advance, even with the access
  // level required by the guard below.
  decaissement.droit = pas_le_beneficiaire;
  decaissement.gardes = {module_required("avances_mission", "gestion")};
  decaissement.ouverte_aux_roles_confines = false;
  p.pages_propres.push_back(std::move(decaissement));
  // A read page under the advance's id; the test that the advance is disbursed is made inside
  // recu.
  PagesCircuit::PagePropre recu_pdf;
  recu_pdf.methode = "GET";
  recu_pdf.action = {"/avances-mission/<int:avance_id>/recu.pdf", "avance_mission_recu_pdf"};
  recu_pdf.page = recu;
  p.pages_propres.push_back(std::move(recu_pdf));
  return p;
}

}  // namespace

// The endpoint names in the menu entries must be those declared as `liste` and `approbations` in
// pages_avances.
void enregistrer_routes_avances_mission(App& app) {
  enregistrer_pages_circuit(app, pages_avances());
  ajouter_entree_menu({"mon_espace",
                       "Mes avances de mission",
                       "mes_avances_mission",
                       "briefcase",
                       "",
                       "lecture",
                       {"employe_timesheet"},
                       87});
  ajouter_entree_menu({"missions",
                       "Approbations avances de mission",
                       "avances_mission_approbations",
                       "check-circle",
                       "",
                       "lecture",
                       {},
                       15});
}

}  // namespace solvenar
