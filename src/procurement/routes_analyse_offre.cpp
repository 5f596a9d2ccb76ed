// Bid analyses on the circuit's pages, with their own: the creation from the request's page, the
// offers with their quote files and their notes on the analysis's criteria, and the submission
// that freezes the scores and records the retained supplier before the circuit routes it.
#include "procurement/routes_analyse_offre.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/numerotation.h"
#include "core/pdf_entete.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "procurement/analyse_offre_engine.h"
#include "procurement/analyses_offres.h"
#include "procurement/demandes_achat.h"
#include "procurement/pdf_analyse_offre.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

const std::string URL_ANALYSE = "/analyses-offres/analyse/<int:analyse_id>";
const std::string URL_OFFRE = URL_ANALYSE + "/offre/<int:offre_id>";

std::int64_t argument(Request& rq, const char* nom) {
  return std::stoll(rq.path_arg(nom));
}

std::string url_detail(std::int64_t id) {
  return url_for("analyse_offre_detail", {{"analyse_id", std::to_string(id)}});
}

std::string url_demande(std::int64_t id) {
  return url_for("demande_achat_detail", {{"demande_id", std::to_string(id)}});
}

std::string texte_score(const std::optional<double>& s) {
  return s ? fmt::format("{:.2f}", *s) : "";
}

// ---------------------------------------------------------------- views

json vues_analyses(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT a.id, a.numero, da.numero, e.prenom_nom, f.nom, o.montant_propose, a.statut FROM "
      "analyses_offres a "
      "JOIN demandes_achat da ON da.id = a.demande_achat_id LEFT JOIN employees e ON e.id = da.demandeur_id "
      "LEFT JOIN fournisseurs f ON f.id = a.fournisseur_retenu_id LEFT JOIN offres_fournisseur o ON "
      "o.analyse_id = a.id AND o.fournisseur_id = a.fournisseur_retenu_id WHERE a.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        auto texte = [&](std::size_t i) { return l[i].est_nul() ? std::string() : l[i].en_texte(); };
        return {{"id", l[0].en_entier()},
                {"numero", texte(1)},
                {"demande_numero", texte(2)},
                {"demandeur", texte(3)},
                {"fournisseur_retenu", texte(4)},
                {"montant", l[5].est_nul() ? std::string() : entier_groupe(l[5].en_reel())},
                {"statut", texte(6)}};
      });
}

json options(db::Session& s, const std::string& sql) {
  json r = json::array();
  for (auto& l : s.lignes(sql)) r.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
  return r;
}

json vue_formulaire(Request& rq, const EnteteDocument* e) {
  db::Session& s = rq.db();
  auto a = *s.find<AnalyseOffre>(e->id);
  auto d = *s.find<DemandeAchat>(a.demande_achat_id);
  auto criteres = criteres_et_poids_pour_analyse(s, a);
  auto offres = offres_analyse(s, a.id);
  auto meilleure = a.meilleure_offre(s);
  std::map<std::int64_t, std::string> fournisseurs;
  for (auto& l : s.lignes("SELECT f.id, f.nom FROM fournisseurs f WHERE f.id IN (SELECT fournisseur_id FROM "
                          "offres_fournisseur WHERE analyse_id = ?)",
                          {a.id}))
    fournisseurs[l[0].en_entier()] = l[1].en_texte();
  std::map<std::int64_t, std::map<std::int64_t, NoteCritereOffre>> notes;
  for (auto& n : s.query<NoteCritereOffre>()
                     .where("offre_id IN (SELECT id FROM offres_fournisseur WHERE analyse_id = ?)", {a.id})
                     .all())
    notes[n.offre_id][n.critere_id] = n;
  const std::string id = std::to_string(a.id);
  json vues_offres = json::array();
  for (const auto& o : offres) {
    auto url = [&](const char* endpoint) {
      return url_for(endpoint, {{"analyse_id", id}, {"offre_id", std::to_string(o.id)}});
    };
    json vues_notes = json::array();
    for (const auto& c : criteres) {
      auto it = notes[o.id].find(c.critere.id);
      bool notee = it != notes[o.id].end();
      vues_notes.push_back({{"critere_id", c.critere.id},
                            {"libelle", c.critere.libelle},
                            {"note", notee ? nombre_decimal(it->second.note) : ""},
                            {"poids_applique", notee ? nombre_decimal(it->second.poids_applique) : ""}});
    }
    auto nom = fournisseurs.find(o.fournisseur_id);
    vues_offres.push_back(
        {{"id", o.id},
         {"fournisseur_id", o.fournisseur_id},
         {"fournisseur", nom == fournisseurs.end() ? std::to_string(o.fournisseur_id) : nom->second},
         {"montant_propose", entier_groupe(o.montant_propose)},
         {"delai_livraison_jours", o.delai_livraison_jours ? std::to_string(*o.delai_livraison_jours) : ""},
         {"reference_devis", o.reference_devis.value_or("")},
         {"nom_fichier", o.nom_fichier.value_or("")},
         {"score_pondere", texte_score(o.score_pondere)},
         {"retenue", a.fournisseur_retenu_id == o.fournisseur_id},
         {"meilleure", meilleure && meilleure->id == o.id},
         {"notes", vues_notes},
         {"url_devis", o.chemin_stockage ? url("offre_fournisseur_devis_telecharger") : ""},
         {"url_supprimer", url("offre_fournisseur_supprimer")},
         {"url_noter", url("offre_fournisseur_noter")}});
  }
  json vue;
  vue["analyse"] = {
      {"id", a.id},
      {"numero", a.numero},
      {"statut", a.statut},
      {"demande_numero", d.numero},
      {"url_demande", url_demande(d.id)},
      {"demandeur", nom_employe(s, d.demandeur_id)},
      {"grille", ""},
      {"motif_derogation_nombre_offres", a.motif_derogation_nombre_offres.value_or("")},
      {"justification_choix", a.justification_choix.value_or("")},
      {"fournisseur_retenu", a.fournisseur_retenu_id && fournisseurs.count(*a.fournisseur_retenu_id)
                                 ? fournisseurs[*a.fournisseur_retenu_id]
                                 : ""},
      {"soumis_le", a.soumis_le ? date_fr(*a.soumis_le) : ""},
      {"offres", vues_offres}};
  if (a.grille_id)
    if (auto g = s.find<GrilleEvaluation>(*a.grille_id)) vue["analyse"]["grille"] = g->nom;
  vue["meilleure_offre"] = nullptr;
  for (const auto& o : vues_offres)
    if (o["meilleure"].get<bool>()) vue["meilleure_offre"] = o;
  vue["derogation_requise"] = derogation_requise(static_cast<int>(offres.size()));
  json vues_criteres = json::array();
  for (const auto& c : criteres)
    vues_criteres.push_back(
        {{"id", c.critere.id}, {"libelle", c.critere.libelle}, {"poids", nombre_decimal(c.poids)}});
  vue["criteres_analyse"] = vues_criteres;
  vue["fournisseurs"] = options(s, "SELECT id, nom FROM fournisseurs WHERE actif = TRUE ORDER BY nom, id");
  vue["criteres"] = options(
      s, "SELECT id, libelle FROM criteres_evaluation WHERE actif = TRUE ORDER BY ordre, libelle, id");
  vue["grilles"] = options(s, "SELECT id, nom FROM grilles_evaluation WHERE actif = TRUE ORDER BY nom, id");
  vue["url_offre_ajouter"] = url_for("offre_fournisseur_ajouter", {{"analyse_id", id}});
  vue["url_soumettre"] = url_for("analyse_offre_soumettre", {{"analyse_id", id}});
  vue["longueurs"] = longueurs_colonnes(OffreFournisseur::table());
  return vue;
}

// ---------------------------------------------------------------- creation

Response creer(Request& rq) {
  db::Session& s = rq.db();
  auto d = s.find<DemandeAchat>(argument(rq, "demande_id"));
  if (!d) return not_found();
  const CircuitDocument* circuit = circuit_document(TYPE_DEMANDE_ACHAT);
  auto entete = lire_entete(s, *circuit, d->id);
  if (!peut_modifier(s, *circuit, *entete, compte_connecte(rq))) return forbidden();
  const std::string retour = url_demande(d->id);
  if (d->statut != "approuve")
    return rq.refuse("danger",
                     rq.t("L'analyse des offres ne peut être lancée que sur une demande d'achat approuvée."),
                     retour);
  auto existante = [&]() -> std::optional<Response> {
    auto a = s.query<AnalyseOffre>().where("demande_achat_id = ?", {d->id}).first();
    if (!a) return std::nullopt;
    return rq.refuse("danger", rq.t("Une analyse des offres existe déjà pour cette demande."),
                     url_detail(a->id));
  };
  if (auto r = existante()) return *r;
  std::optional<std::int64_t> grille;
  if (auto id = lire_entier(rogner(rq.form.get("grille_id"))); id && *id > 0) {
    auto g = s.find<GrilleEvaluation>(*id);
    if (!g || !g->actif) return rq.refuse("danger", rq.t("Grille d'évaluation invalide."), retour);
    grille = *id;
  }
  // The number is drawn (and committed) before the analysis is added.
  std::string numero = generer_numero(s, TYPE_ANALYSE_OFFRE,
                                      static_cast<int>(std::chrono::year_month_day(aujourdhui()).year()));
  AnalyseOffre a;
  a.numero = numero;
  a.demande_achat_id = d->id;
  a.cree_par_id = compte_connecte(rq)->id;
  a.grille_id = grille;
  a.statut = "brouillon";
  a.workflow_cycle_actuel = 1;
  try {
    s.insert(a);
    log_action(rq, "creation_analyse_offre", TYPE_ANALYSE_OFFRE, std::to_string(a.id), numero);
    s.commit();
  } catch (const std::exception&) {
    // Two creations at once: the request's one analysis is the other's.
    s.rollback();
    if (auto r = existante()) return *r;
    throw;
  }
  rq.flash("success", rq.t("Analyse des offres créée."));
  return redirect(url_detail(a.id));
}

// ---------------------------------------------------------------- offers and notes

bool modifiable(const EnteteDocument& e) {
  return statut_parmi(e.statut, {"brouillon", "rejete"});
}

std::optional<OffreFournisseur> offre_du_chemin(Request& rq, const EnteteDocument& e) {
  auto o = rq.db().find<OffreFournisseur>(argument(rq, "offre_id"));
  if (!o || o->analyse_id != e.id) return std::nullopt;
  return o;
}

Response offre_ajouter(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  const std::string retour = url_detail(e.id);
  auto refus = [&](const std::string& message) { return rq.refuse("danger", message, retour); };
  if (!modifiable(e)) return refus(rq.t("Cette analyse est verrouillée : impossible d'ajouter une offre."));
  auto f = Formulaire::depuis(rq.form);
  auto fournisseur = lire_entier(f.rogne("fournisseur_id"));
  if (!fournisseur || *fournisseur <= 0 ||
      !s.scalaire("SELECT id FROM fournisseurs WHERE id = ?", {*fournisseur}))
    return refus(rq.t("Sélectionnez un fournisseur valide."));
  if (s.query<OffreFournisseur>()
          .where("analyse_id = ? AND fournisseur_id = ?", {e.id, *fournisseur})
          .count() > 0)
    return refus(rq.t("Ce fournisseur a déjà une offre pour cette analyse."));
  std::string texte_montant = f.rogne("montant_propose");
  auto montant = texte_montant.empty() ? std::optional<double>(0.0) : lire_reel(texte_montant);
  if (!montant || !std::isfinite(*montant)) return refus(rq.t("Le montant proposé doit être numérique."));
  if (*montant <= 0) return refus(rq.t("Le montant proposé doit être positif."));
  if (*montant > MONTANT_MAX_SAISIE) {
    std::optional<double> lu;
    if (auto trop =
            refus_montant<OffreFournisseur>("montant_propose", texte_montant, rq.t("Montant proposé"), lu))
      return refus(trop->message);
    return refus(rq.t("Le montant proposé doit être numérique."));
  }
  OffreFournisseur o;
  o.analyse_id = e.id;
  o.fournisseur_id = *fournisseur;
  o.montant_propose = *montant;
  // A whole number of days; anything else (a fraction, a negative, beyond an int) gives none.
  if (auto jours = lire_entier(f.rogne("delai_livraison_jours")); jours && *jours >= 0 && *jours <= INT_MAX)
    o.delai_livraison_jours = static_cast<int>(*jours);
  o.reference_devis = f.rogne_ou_rien("reference_devis");
  if (o.reference_devis)
    if (auto trop = refus_longueur<OffreFournisseur>("reference_devis", *o.reference_devis,
                                                     rq.t("Référence du devis")))
      return refus(trop->message);
  const UploadedFile* fichier = rq.file("devis");
  if (fichier && !fichier->nom_fichier.empty()) {
    const std::string extension = extension_minuscule(fichier->nom_fichier);
    const auto& permises = extensions_devis_autorisees();
    // The bytes must be what the name says: an executable renamed .pdf is refused.
    if (std::find(permises.begin(), permises.end(), extension) == permises.end() ||
        !contenu_conforme(fichier->contenu, extension))
      return refus(rq.t("Format de devis non supporté (PDF, image, Excel ou Word uniquement)."));
    o.nom_fichier = nom_fichier_sur(fichier->nom_fichier);
    if (auto trop = refus_longueur<OffreFournisseur>("nom_fichier", *o.nom_fichier, rq.t("Nom du fichier")))
      return refus(trop->message);
    o.chemin_stockage = std::to_string(e.id) + "_" + nom_stockage(*fournisseur, *o.nom_fichier);
  }
  if (o.chemin_stockage)
    sauvegarder_upload(DOSSIER_DEVIS_ANALYSES_OFFRES, *o.chemin_stockage, fichier->contenu);
  try {
    s.insert(o);
    log_action(rq, "ajout_offre_fournisseur", TYPE_ANALYSE_OFFRE, std::to_string(e.id),
               "fournisseur=" + std::to_string(*fournisseur));
    s.commit();
  } catch (...) {
    s.rollback();
    if (o.chemin_stockage) supprimer_fichiers({{DOSSIER_DEVIS_ANALYSES_OFFRES, *o.chemin_stockage}});
    // The same supplier added twice at once: the second is the refusal above.
    if (s.query<OffreFournisseur>()
            .where("analyse_id = ? AND fournisseur_id = ?", {e.id, *fournisseur})
            .count() > 0)
      return refus(rq.t("Ce fournisseur a déjà une offre pour cette analyse."));
    throw;
  }
  rq.flash("success", rq.t("Offre ajoutée."));
  return redirect(retour);
}

Response offre_supprimer(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  const std::string retour = url_detail(e.id);
  if (!modifiable(e))
    return rq.refuse("danger", rq.t("Cette analyse est verrouillée : impossible de supprimer une offre."),
                     retour);
  auto o = offre_du_chemin(rq, e);
  if (!o) return not_found();
  // The quote file stays in storage.
  s.execute("DELETE FROM notes_critere_offre WHERE offre_id = ?", {o->id});
  s.remove(*o);
  log_action(rq, "suppression_offre_fournisseur", TYPE_ANALYSE_OFFRE, std::to_string(e.id));
  s.commit();
  rq.flash("success", rq.t("Offre supprimée."));
  return redirect(retour);
}

Response devis_telecharger(Request& rq, const EnteteDocument& e) {
  auto o = offre_du_chemin(rq, e);
  if (!o || !o->chemin_stockage || !o->nom_fichier) return not_found();
  auto contenu = lire_upload(DOSSIER_DEVIS_ANALYSES_OFFRES, *o->chemin_stockage);
  if (!contenu) return not_found();
  return telechargement(std::move(*contenu), *o->nom_fichier, type_contenu_fichier(*o->nom_fichier));
}

Response offre_noter(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  const std::string retour = url_detail(e.id);
  if (!modifiable(e))
    return rq.refuse("danger", rq.t("Cette analyse est verrouillée : impossible de noter une offre."),
                     retour);
  auto o = offre_du_chemin(rq, e);
  if (!o) return not_found();
  auto a = *s.find<AnalyseOffre>(e.id);
  auto f = Formulaire::depuis(rq.form);
  // Every field is read before anything is written: a refusal stores none of the form's notes.
  std::vector<std::tuple<std::int64_t, double, double>> notes;
  for (const auto& c : criteres_et_poids_pour_analyse(s, a)) {
    std::string texte = f.rogne("note_" + std::to_string(c.critere.id));
    if (texte.empty()) continue;
    auto note = lire_reel(texte);
    if (!note || !std::isfinite(*note))
      return rq.refuse("danger", rq.t("Les notes doivent être numériques."), retour);
    if (*note < 0 || *note > 10)
      return rq.refuse("danger", rq.t("Chaque note doit être comprise entre 0 et 10."), retour);
    notes.emplace_back(c.critere.id, *note, c.poids);
  }
  for (const auto& [critere, note, poids] : notes) NoteCritereOffre::noter(s, o->id, critere, note, poids);
  log_action(rq, "notation_offre_fournisseur", TYPE_ANALYSE_OFFRE, std::to_string(e.id),
             "offre=" + std::to_string(o->id));
  s.commit();
  rq.flash("success", rq.t("Notation enregistrée."));
  return redirect(retour);
}

// ---------------------------------------------------------------- submission

Response soumettre(Request& rq, const EnteteDocument& e) {
  db::Session& s = rq.db();
  const CircuitDocument& c = *circuit_document(TYPE_ANALYSE_OFFRE);
  const std::string retour = url_detail(e.id);
  auto refus = [&](const std::string& message) {
    s.rollback();
    return rq.refuse("danger", message, retour);
  };
  if (!modifiable(e)) return refus(rq.t(c.phrases.deja_soumise));
  if (c.nombre_lignes(s, e) == 0) return refus(rq.t(c.phrases.sans_ligne));
  auto a = *s.find<AnalyseOffre>(e.id);
  auto f = Formulaire::depuis(rq.form);
  if (auto r = preparer_soumission_analyse(s, a,
                                           {f.get("motif_derogation_nombre_offres"),
                                            f.get("fournisseur_retenu_id"), f.get("justification_choix")}))
    return refus(remplir(rq.t(r->message), {{"fournisseur", r->fournisseur}, {"criteres", r->criteres}}));
  EnteteDocument d = e;
  auto issue = soumettre_document(s, c, d, *compte_connecte(rq));
  if (issue.issue != IssueSoumission::soumise) return refus(rq.t(c.phrases.deja_soumise));
  s.commit();
  rq.flash("success", rq.t(c.phrases.soumise));
  notifier_etape_en_attente(s, c, e.id);
  return redirect(retour);
}

// ---------------------------------------------------------------- minutes

std::string pdf_pv(Request& rq, const EnteteDocument& e, const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto a = *s.find<AnalyseOffre>(e.id);
  auto d = s.find<DemandeAchat>(a.demande_achat_id);
  AnalyseOffreImprimee p;
  p.numero = a.numero;
  if (d) {
    p.demande_numero = d->numero;
    p.demandeur = nom_employe(s, d->demandeur_id);
  }
  p.soumis_le = a.soumis_le;
  p.motif_derogation = a.motif_derogation_nombre_offres;
  p.justification = a.justification_choix;
  std::map<std::int64_t, std::string> noms;
  for (auto& l : s.lignes("SELECT f.id, f.nom FROM fournisseurs f WHERE f.id IN (SELECT fournisseur_id FROM "
                          "offres_fournisseur WHERE analyse_id = ?)",
                          {a.id}))
    noms[l[0].en_entier()] = l[1].en_texte();
  for (const auto& o : offres_analyse(s, a.id))
    p.offres.push_back(
        {noms.count(o.fournisseur_id) ? noms[o.fournisseur_id] : std::to_string(o.fournisseur_id),
         a.fournisseur_retenu_id == o.fournisseur_id, o.montant_propose, o.delai_livraison_jours,
         o.score_pondere});
  auto org = _org_pdf_params(s);
  return build_analyse_offre_pdf(org.nom, org.logo, p, &org.organisation, chaine_pdf(s, etapes));
}

PagesCircuit pages_analyses_offres() {
  PagesCircuit p;
  p.type_cle = TYPE_ANALYSE_OFFRE;
  p.module = "routes_analyse_offre";
  p.roles_confines = {"employe_timesheet"};
  p.parametre = "analyse_id";
  p.parametre_ligne = "offre_id";
  p.detail = {URL_ANALYSE, "analyse_offre_detail"};
  p.approbations = {"/analyses-offres/approbations", "analyses_offres_approbations"};
  p.approuver = {"/analyses-offres/<int:analyse_id>/approuver", "analyse_offre_approuver"};
  p.rejeter = {"/analyses-offres/<int:analyse_id>/rejeter", "analyse_offre_rejeter"};
  p.pdf = {"/analyses-offres/<int:analyse_id>/pv.pdf", "analyse_offre_pv_pdf"};
  p.gabarit_formulaire = "procurement/analyse_offre_form.html";
  p.gabarit_approbations = "procurement/analyses_offres_approbations.html";
  p.titre_approbations = "Approbations des analyses des offres";
  p.cle_document = "analyse";
  p.vues_documents = vues_analyses;
  p.vue_formulaire = vue_formulaire;
  p.construire_pdf = pdf_pv;
  p.pages_propres = {
      {"POST", {URL_ANALYSE + "/offre/ajouter", "offre_fournisseur_ajouter"}, true, {}, offre_ajouter},
      {"POST", {URL_OFFRE + "/supprimer", "offre_fournisseur_supprimer"}, true, {}, offre_supprimer},
      {"GET", {URL_OFFRE + "/devis", "offre_fournisseur_devis_telecharger"}, false, {}, devis_telecharger},
      {"POST", {URL_OFFRE + "/noter", "offre_fournisseur_noter"}, true, {}, offre_noter},
      {"POST", {URL_ANALYSE + "/soumettre", "analyse_offre_soumettre"}, true, {}, soumettre}};
  return p;
}

}  // namespace

void enregistrer_routes_analyse_offre(App& app) {
  enregistrer_pages_circuit(app, pages_analyses_offres());
  auto m = app.module("routes_analyse_offre", Module::plateforme_administrative);
  m.post("/mes-demandes-achat/demande/<int:demande_id>/analyse/creer", Endpoint{"analyse_offre_creer", creer},
         {login_required()})
      .roles_confines_admis.emplace_back("employe_timesheet");
  ajouter_entree_menu({"achats",
                       "Approbations analyses des offres",
                       "analyses_offres_approbations",
                       "shopping-cart",
                       "",
                       "lecture",
                       {},
                       12});
}

}  // namespace solvenar
