// The contracts and bank-account versions of the supplier detail page: adding a
// contract, changing its entered state, its document; proposing a bank-account
// version (submitted at once on the approval circuit), the approvals page, and
// the decisions. Registered in the register's module.
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "approvals/attentes_approbation.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/formulaire_domaines.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"
#include "suppliers/fournisseurs.h"
#include "suppliers/pages_fournisseurs.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

std::string tiret_si_vide(const std::optional<std::string>& v) {
  return v && !v->empty() ? *v : "—";
}

// An optional currency: empty or 0 is none, any other id must name a currency.
std::optional<RefusChamp> lire_devise(db::Session& s, const Formulaire& form,
                                      std::optional<std::int64_t>& lu) {
  // Cleared first, so that neither a refusal nor an empty choice leaves an earlier id in `lu`.
  lu.reset();
  auto n = lire_entier(form.rogne("devise_id"));
  // Input that lire_entier gives no number for counts as no currency, just like 0, and is not
  // refused.
  if (!n || *n == 0) return std::nullopt;
  if (!s.find<Currency>(*n)) return RefusChamp{"devise_id", "Devise : valeur non reconnue."};
  lu = *n;
  return std::nullopt;
}

// Passed to refus_longueurs to name the fields; a field without a label here comes back under its
// own name.
std::string libelle_contrat(const std::string& champ) {
  if (champ == "numero") return "Numéro";
  if (champ == "type_contrat") return "Type de contrat";
  if (champ == "categorie") return "Catégorie";
  return champ;
}

std::string libelle_compte(const std::string& champ) {
  static const std::map<std::string, std::string> l = {
      {"banque", "Banque"},       {"agence", "Agence"},
      {"titulaire", "Titulaire"}, {"numero_compte", "Numéro de compte"},
      {"iban", "IBAN"},           {"swift", "SWIFT"},
      {"pays", "Pays"},           {"type_compte", "Type de compte"}};
  auto it = l.find(champ);
  return it == l.end() ? champ : it->second;
}

// ---------------------------------------------------------------- contracts
Response fournisseur_contrat_ajouter(Request& rq, std::int64_t fournisseur_id) {
  // Each check returns to the supplier's page with a message before anything is stored. Only when
  // all fields have passed are the file, the row and the audit entry written, in that order.
  db::Session& s = rq.db();
  auto f = s.find<Fournisseur>(fournisseur_id);
  if (!f) return not_found();
  const std::string retour = url_fournisseur(f->id);
  Formulaire form = Formulaire::depuis(rq.form);
  std::optional<Date> debut, fin;
  // Both dates share one message, so the text of the refusals is dropped and their label stays
  // empty.
  if (refus_date("date_debut", form.rogne("date_debut"), "", debut) ||
      refus_date("date_fin", form.rogne("date_fin"), "", fin))
    return rq.refuse("danger", rq.t("Date de début ou de fin invalide."), retour);
  // Compared only when both dates are given. A contract may start and end on the same day; an end
  // one day before the start is refused.
  if (debut && fin && *fin < *debut)
    return rq.refuse("danger", rq.t("La date de fin ne peut pas être antérieure à la date de début."),
                     retour);
  if (auto r = refus_longueurs<FournisseurContrat>(form, libelle_contrat))
    return rq.refuse("danger", r->message, retour);
  // The column is a texte_long without a length of its own, so the limit is given here.
  if (auto r = refus_longueur_max("commentaire", form.rogne("commentaire"), TEXTE_LONG_MAX_SAISIE,
                                  rq.t("Commentaire")))
    return rq.refuse("danger", r->message, retour);
  std::optional<double> montant;
  if (auto r = refus_montant<FournisseurContrat>("montant", form.rogne("montant"), rq.t("Montant"), montant))
    return rq.refuse("danger", r->message, retour);
  std::optional<std::int64_t> devise;
  if (auto r = lire_devise(s, form, devise)) return rq.refuse("danger", rq.t(r->message), retour);
  // Comes after the other checks because it writes the file: a refusal returned further down would
  // leave a stored file that no row names.
  auto doc = enregistrer_document(rq, DOSSIER_FOURNISSEUR_CONTRATS, f->id);
  if (doc.refus) return rq.refuse("danger", *doc.refus, retour);
  FournisseurContrat c;
  c.fournisseur_id = f->id;
  c.numero = form.rogne_ou_rien("numero");
  c.date_debut = debut;
  c.date_fin = fin;
  c.type_contrat = form.rogne_ou_rien("type_contrat");
  c.categorie = form.rogne_ou_rien("categorie");
  c.montant = montant;
  c.devise_id = devise;
  c.commentaire = form.rogne_ou_rien("commentaire");
  // The state is set here and not read from the form; later changes go through
  // fournisseur_contrat_changer_etat.
  c.etat_administratif = std::string(fournisseur_contrat::ETAT_ACTIF);
  if (doc.document) {
    c.nom_fichier = doc.document->nom;
    c.chemin_stockage = doc.document->stocke;
  }
  if (auto* compte = compte_connecte(rq)) c.cree_par_id = compte->id;
  c.cree_le = maintenant_utc();
  // Must come before the audit entry, which uses the id the row receives on insertion.
  s.insert(c);
  log_action(s, "creation_contrat_fournisseur", "fournisseur_contrat", std::to_string(c.id),
             "fournisseur=" + f->nom + " ; numero=" + tiret_si_vide(c.numero));
  // A plain commit would leave the uploaded file behind if it failed.
  valider_avec_document(s, DOSSIER_FOURNISSEUR_CONTRATS, doc.document);
  rq.flash("success", rq.t("Contrat ajouté."));
  return redirect(retour);
}

// Checks that the new state is one of the known ones, not which state it follows: a contract
// marked "resilie" can be set to "actif" again. Input is lowered first, so "ACTIF" is accepted.
Response fournisseur_contrat_changer_etat(Request& rq, std::int64_t contrat_id) {
  db::Session& s = rq.db();
  auto c = s.find<FournisseurContrat>(contrat_id);
  if (!c) return not_found();
  const std::string retour = url_fournisseur(c->fournisseur_id);
  Formulaire form = Formulaire::depuis(rq.form);
  const std::string etat = minuscules(form.rogne("etat"));
  if (std::find(ETATS_ADMINISTRATIFS_CONTRAT_FOURNISSEUR.begin(),
                ETATS_ADMINISTRATIFS_CONTRAT_FOURNISSEUR.end(),
                etat) == ETATS_ADMINISTRATIFS_CONTRAT_FOURNISSEUR.end())
    return rq.refuse("danger", rq.t("État de contrat inconnu."), retour);
  auto commentaire = form.rogne_ou_rien("commentaire");
  // Ending or renewing a contract needs a reason; a change to "draft" or "actif" may go without.
  if (!commentaire &&
      (etat == fournisseur_contrat::ETAT_RESILIE || etat == fournisseur_contrat::ETAT_RENOUVELE))
    return rq.refuse("danger", rq.t("Un commentaire est obligatoire pour résilier ou renouveler un contrat."),
                     retour);
  if (auto r = refus_longueur_max("commentaire", commentaire.value_or(""), TEXTE_LONG_MAX_SAISIE,
                                  rq.t("Commentaire")))
    return rq.refuse("danger", r->message, retour);
  // Read before the assignment below, because the trail shows both states, for instance "actif →
  // resilie ; fin anticipée".
  const std::string ancien = fournisseur_contrat::etat_normalise(c->etat_administratif);
  c->etat_administratif = etat;
  // An empty comment keeps the stored one; a new comment replaces it.
  if (commentaire) c->commentaire = commentaire;
  s.update(*c);
  log_action(s, "changement_etat_contrat_fournisseur", "fournisseur_contrat", std::to_string(c->id),
             ancien + " → " + etat + " ; " + tiret_si_vide(commentaire));
  s.commit();
  rq.flash("success", rq.t("Contrat mis à jour."));
  return redirect(retour);
}

Response fournisseur_contrat_document(Request& rq, std::int64_t contrat_id) {
  auto c = rq.db().find<FournisseurContrat>(contrat_id);
  if (!c) return not_found();
  // The storage name finds the file and the shown name goes with the download. A contract without
  // a document gives a 404, like an unknown contract.
  return telecharger_document(DOSSIER_FOURNISSEUR_CONTRATS, c->chemin_stockage, c->nom_fichier);
}

// ---------------------------------------------------------------- bank accounts
Response fournisseur_compte_bancaire_ajouter(Request& rq, std::int64_t fournisseur_id) {
  // Creates the version and submits it in the same request: insert as a draft, freeze its approval
  // chain, mark it submitted, log, commit. The current main account is only read here; it stays in
  // use until the new version has its final approval.
  db::Session& s = rq.db();
  auto f = s.find<Fournisseur>(fournisseur_id);
  if (!f) return not_found();
  const std::string retour = url_fournisseur(f->id);
  Formulaire form = Formulaire::depuis(rq.form);
  const std::string banque = form.rogne("banque");
  if (banque.empty()) return rq.refuse("danger", rq.t("La banque est obligatoire."), retour);
  // A ticked box without a value of its own is posted as "on" and an unticked one is not sent, so
  // any other content means not main.
  const bool principal = form.get("principal") == "on";
  auto motif = form.rogne_ou_rien("motif");
  // Looked up even for a secondary account, since the trail names the current main bank in both
  // cases.
  auto actuel = _compte_principal_actuel(s, f->id);
  // A reason is needed only when a main account would be replaced. A first main account or a
  // secondary one can be proposed without it.
  if (principal && actuel && !motif)
    return rq.refuse("danger",
                     rq.t("Le motif est obligatoire pour remplacer le compte bancaire principal actuel."),
                     retour);
  if (auto r = refus_longueurs<FournisseurCompteBancaire>(form, libelle_compte))
    return rq.refuse("danger", rq.t(r->message), retour);
  if (auto r = refus_longueur_max("motif", motif.value_or(""), TEXTE_LONG_MAX_SAISIE, rq.t("Motif")))
    return rq.refuse("danger", r->message, retour);
  std::optional<std::int64_t> devise;
  if (auto r = lire_devise(s, form, devise)) return rq.refuse("danger", rq.t(r->message), retour);
  const CompteConnecte* compte = compte_connecte(rq);
  FournisseurCompteBancaire c;
  c.fournisseur_id = f->id;
  c.banque = banque;
  c.agence = form.rogne_ou_rien("agence");
  c.titulaire = form.rogne_ou_rien("titulaire");
  c.numero_compte = form.rogne_ou_rien("numero_compte");
  c.iban = form.rogne_ou_rien("iban");
  c.swift = form.rogne_ou_rien("swift");
  c.pays = form.rogne_ou_rien("pays");
  c.type_compte = form.rogne_ou_rien("type_compte");
  c.devise_id = devise;
  c.principal = principal;
  c.motif = motif;
  // A draft only until the UPDATE below: the chain is frozen against the row's id, so the row has
  // to exist before it can be submitted.
  c.statut = "brouillon";
  c.workflow_cycle_actuel = 1;
  if (compte) c.cree_par_id = compte->id;
  c.cree_le = maintenant_utc();
  s.insert(c);
  // The cycle given here has to match workflow_cycle_actuel, which is 1 for a new version. An
  // account has no amount, hence the default dimensions.
  geler_chaine(s, DOCUMENT_TYPE_COMPTE_FOURNISSEUR, c.id, 1, MontantDimensions{});
  // Writes these two columns alone. The object `c` still says "brouillon" afterwards, so it must
  // not be saved again as a whole from here on.
  s.execute("UPDATE fournisseur_comptes_bancaires SET statut = ?, soumis_le = ? WHERE id = ?",
            {std::string("soumis"), maintenant_utc(), c.id});
  // Neither the account number nor the IBAN goes into the trail.
  log_action(s, "proposition_compte_bancaire_fournisseur", "fournisseur_compte_bancaire",
             std::to_string(c.id),
             "fournisseur=" + f->nom + " ; ancienne_banque=" + (actuel ? actuel->banque : std::string("—")) +
                 " ; nouvelle_banque=" + banque + " ; motif=" + tiret_si_vide(motif));
  s.commit();
  rq.flash("success", rq.t("Compte bancaire proposé, en attente d'approbation."));
  return redirect(retour);
}

std::string url_approbations() {
  return url_for("fournisseur_comptes_bancaires_approbations");
}

// Shows the versions that comptes_a_decider returns for this account, so two users can see
// different lists. Without an account the list is empty.
Response fournisseur_comptes_bancaires_approbations(Request& rq) {
  db::Session& s = rq.db();
  const CompteConnecte* compte = compte_connecte(rq);
  json lignes = json::array();
  if (compte) {
    auto comptes = comptes_a_decider(s, *compte);
    std::map<std::int64_t, std::string> noms;
    for (auto& c : comptes) {
      // Each supplier is looked up once: three versions of one supplier cost one query. A supplier
      // that is not found appears with an empty name.
      if (!noms.count(c.fournisseur_id))
        if (auto f = s.find<Fournisseur>(c.fournisseur_id)) noms[c.fournisseur_id] = f->nom;
      auto etape = etape_courante_compte(s, c);
      const std::string id = std::to_string(c.id);
      // The account number and the IBAN go through masquer_fin first; the template receives only
      // its result.
      lignes.push_back(
          {{"id", c.id},
           {"fournisseur", noms[c.fournisseur_id]},
           {"url_fournisseur", url_fournisseur(c.fournisseur_id)},
           {"banque", c.banque},
           {"titulaire", c.titulaire.value_or("")},
           {"numero_compte", masquer_fin(c.numero_compte.texte())},
           {"iban", masquer_fin(c.iban.texte())},
           {"principal", c.principal},
           {"motif", c.motif.value_or("")},
           {"etape", etape ? etape->libelle_etape.value_or("") : ""},
           {"url_approuver", url_for("fournisseur_compte_bancaire_approuver", {{"compte_id", id}})},
           {"url_rejeter", url_for("fournisseur_compte_bancaire_rejeter", {{"compte_id", id}})}});
    }
  }
  return rq.render("suppliers/fournisseur_comptes_bancaires_approbations.html",
                   {{"titre", rq.t("Comptes bancaires fournisseurs à approuver")}, {"en_attente", lignes}});
}

// The version, its current step and the account's right: a response when the
// decision cannot go on.
struct Decision {
  // The row as read at the start of the request; the final approval is applied to this same
  // object.
  FournisseurCompteBancaire compte;
  WorkflowStepInstance etape;
  EnteteDocument entete;
};
// Common first half of both decisions. The variant holds either a finished response, which the
// handler returns as it is, or the data needed to decide. `approbation` is true for an approval
// and false for a rejection, and refus_decision receives it.
std::variant<Response, Decision> preparer_decision(Request& rq, std::int64_t compte_id, bool approbation) {
  db::Session& s = rq.db();
  auto c = s.find<FournisseurCompteBancaire>(compte_id);
  if (!c) return not_found();
  auto etape = etape_courante_compte(s, *c);
  // Without a current step there is nothing to decide, as when the page stayed open while a
  // colleague settled the account.
  if (!etape)
    return rq.refuse("danger", rq.t("Ce compte bancaire n'est pas en attente d'approbation."),
                     url_approbations());
  const CircuitDocument* circuit = circuit_document(DOCUMENT_TYPE_COMPTE_FOURNISSEUR);
  auto entete = lire_entete(s, *circuit, c->id);
  if (auto refus = refus_decision(s, *circuit, *entete, *etape, compte_connecte(rq), approbation)) {
    // A refusal without text becomes a bare 403; one with text returns to the approvals list and
    // shows it there.
    if (refus->message.empty()) return forbidden();
    return rq.refuse("danger", rq.t(refus->message), url_approbations());
  }
  return Decision{*c, *etape, *entete};
}

// Approves one step of the chain. While steps remain, only the step is recorded; when
// approuver_etape_document reports true, the account itself is approved and the trail is written.
// With a chain of two steps, the first approval leaves the account waiting and the second puts it
// in use.
Response fournisseur_compte_bancaire_approuver(Request& rq, std::int64_t compte_id) {
  auto p = preparer_decision(rq, compte_id, true);
  if (auto* r = std::get_if<Response>(&p)) return std::move(*r);
  auto& d = std::get<Decision>(p);
  db::Session& s = rq.db();
  // Relies on the route's login_required guard: the pointer would be null without a signed-in
  // account.
  const CompteConnecte& compte = *compte_connecte(rq);
  // Must be read before the approval, which retires the previous main account; afterwards the
  // trail could no longer tell which one was replaced. A secondary account replaces nothing, so
  // the trail shows dashes.
  auto precedent =
      d.compte.principal ? _compte_principal_actuel(s, d.compte.fournisseur_id, d.compte.id) : std::nullopt;
  try {
    if (approuver_etape_document(s, d.etape, compte, rq.form.get("commentaire"))) {
      d.compte.approuver(s, compte.id);
      auto f = s.find<Fournisseur>(d.compte.fournisseur_id);
      log_action(s, "approbation_compte_bancaire_fournisseur", "fournisseur_compte_bancaire",
                 std::to_string(d.compte.id),
                 "fournisseur=" + (f ? f->nom : std::string("—")) +
                     " ; ancien_compte=" + (precedent ? std::to_string(precedent->id) : std::string("—")) +
                     " ; ancienne_banque=" + (precedent ? precedent->banque : std::string("—")) +
                     " ; nouvelle_banque=" + d.compte.banque +
                     " ; approbateur=" + (compte.nom_complet.empty() ? compte.username : compte.nom_complet));
    }
    // Stands outside the condition so that the approval of an intermediate step is saved too.
    s.commit();
  } catch (const DecisionConcurrente&) {
    // The step can be decided by someone else between preparer_decision and this point. This
    // request's changes are then undone and the user gets the same message as for an account that
    // is not waiting. Other exceptions are not caught here.
    s.rollback();
    return rq.refuse("danger", rq.t("Ce compte bancaire n'est pas en attente d'approbation."),
                     url_approbations());
  }
  rq.flash("success", rq.t("Compte bancaire approuvé."));
  return redirect(url_approbations());
}

// A rejection is logged at whichever step it happens, whereas this page's approval entry is
// written only once the last step has passed.
Response fournisseur_compte_bancaire_rejeter(Request& rq, std::int64_t compte_id) {
  auto p = preparer_decision(rq, compte_id, false);
  if (auto* r = std::get_if<Response>(&p)) return std::move(*r);
  auto& d = std::get<Decision>(p);
  db::Session& s = rq.db();
  // Trimmed before the test, so blanks alone do not count as a reason. The right to decide was
  // tested first; a user without it gets that refusal even with an empty comment.
  const std::string commentaire = rogner(rq.form.get("commentaire"));
  if (commentaire.empty())
    return rq.refuse("danger", rq.t("Indiquez le motif du rejet : le commentaire est obligatoire."),
                     url_approbations());
  if (auto r = refus_longueur_max("commentaire", commentaire, TEXTE_LONG_MAX_SAISIE, rq.t("Commentaire")))
    return rq.refuse("danger", r->message, url_approbations());
  try {
    rejeter_etape_document(s, d.etape, *compte_connecte(rq), commentaire);
    log_action(s, "rejet_compte_bancaire_fournisseur", "fournisseur_compte_bancaire",
               std::to_string(d.compte.id), commentaire);
    s.commit();
  } catch (const DecisionConcurrente&) {
    s.rollback();
    return rq.refuse("danger", rq.t("Ce compte bancaire n'est pas en attente d'approbation."),
                     url_approbations());
  }
  rq.flash("warning", rq.t("Compte bancaire rejeté."));
  return redirect(url_approbations());
}

}  // namespace

// Reading a contract's document needs the "lecture" level, and adding or changing needs "gestion".
// The approval routes ask only for a sign-in, because the right to decide depends on the step in
// the circuit: preparer_decision tests it for each decision, and the list holds what
// comptes_a_decider returns.
void enregistrer_routes_contrats_et_comptes(Module& m) {
  const std::vector<Guard> lecture = {login_required(), fournisseurs_lecture()};
  const std::vector<Guard> gestion = {login_required(), fournisseurs_gestion()};
  m.post("/fournisseurs/<int:fournisseur_id>/contrats/ajouter", EP(fournisseur_contrat_ajouter), gestion);
  m.post("/fournisseurs/contrats/<int:contrat_id>/etat", EP(fournisseur_contrat_changer_etat), gestion);
  m.get("/fournisseurs/contrats/<int:contrat_id>/document", EP(fournisseur_contrat_document), lecture);
  m.post("/fournisseurs/<int:fournisseur_id>/comptes-bancaires/ajouter",
         EP(fournisseur_compte_bancaire_ajouter), gestion);
  m.get("/fournisseurs/comptes-bancaires/approbations", EP(fournisseur_comptes_bancaires_approbations),
        {login_required()});
  m.post("/fournisseurs/comptes-bancaires/<int:compte_id>/approuver",
         EP(fournisseur_compte_bancaire_approuver), {login_required()});
  m.post("/fournisseurs/comptes-bancaires/<int:compte_id>/rejeter", EP(fournisseur_compte_bancaire_rejeter),
         {login_required()});
  // Declares the number of bank accounts waiting for the signed-in user. It counts the result of
  // the same function that fills the approvals page, so number and list follow one rule.
  declarer_attentes_approbation(
      "fournisseurs_comptes_bancaires",
      [](Request& rq) {
        const CompteConnecte* c = compte_connecte(rq);
        // Zero without an account.
        return c ? static_cast<int>(comptes_a_decider(rq.db(), *c).size()) : 0;
      },
      DOCUMENT_TYPE_COMPTE_FOURNISSEUR);
}

}  // namespace solvenar
