// The write side of the reconciliation of a period: declarations, payments,
// receipts and gap justifications with their proofs, due dates; the penalty
// settings and the alert list.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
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
#include "core/stockage.h"
#include "payroll_outputs/fiscal_social_engine.h"
#include "payroll_outputs/reconciliation_fiscale.h"
#include "payroll_outputs/routes_reconciliation_fiscale_internes.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Refusal texts are kept as source strings and go through rq.t where they are used. The deposit
// wording serves the handlers that go through depot; the modification wording serves status
// changes and due dates.
const char* const VERROU_DEPOT =
    "Cette période est en cours de vérification ou clôturée : aucun dépôt n'est possible.";
const char* const VERROU_MODIFICATION =
    "Cette période est en cours de vérification ou clôturée : aucune modification n'est possible.";
const char* const FORMAT_DOCUMENT = "Format de document non supporté (PDF, PNG ou JPG uniquement).";

// Each folder name is used both when a proof is stored and when it is downloaded. Changing a value
// would leave proofs already stored under the old folder out of reach of document_de.
const char* const DOSSIER_DECLARATIONS = "declarations_fiscales";
const char* const DOSSIER_PAIEMENTS = "paiements_fiscaux";
const char* const DOSSIER_RECUS = "recus_administration";
const char* const DOSSIER_JUSTIFICATIONS = "justifications_ecart_fiscal";

// Thrown for input the user can correct, with a message already translated. Only depot catches it,
// so a handler that doesn't go through depot must return rq.refuse instead of throwing this.
struct Refus {
  std::string message;
};

// A field that is absent or holds only spaces becomes nullopt, so the record keeps "no value"
// instead of an empty string.
std::optional<std::string> texte_optionnel(const Request& rq, const char* champ) {
  std::string v = rogner(rq.form.get(champ));
  if (v.empty()) return std::nullopt;
  return v;
}

// Exact comparison against a list of accepted codes; the value must already be trimmed.
template <class T>
bool un_de(const T& codes, const std::string& v) {
  return std::find(codes.begin(), codes.end(), v) != codes.end();
}

// The checked proof, held in memory until the record is ready, so nothing is on disk while the
// form can still be refused.
struct Document {
  std::string nom;
  std::string octets;
};
// The optional proof: none without a file or name; refused when its extension
// is not accepted or its bytes are not what the extension says.
std::optional<Document> _extraire_document(Request& rq, const UploadedFile* fichier) {
  if (!fichier || fichier->nom_fichier.empty()) return std::nullopt;
  std::string ext = extension_minuscule(fichier->nom_fichier);
  // The extension is tested first, so contenu_conforme is only asked about extensions in the
  // accepted list.
  if (!un_de(EXTENSIONS_DOCUMENT_AUTORISEES(), ext) || !contenu_conforme(fichier->contenu, ext))
    throw Refus{rq.t(FORMAT_DOCUMENT)};
  // This shortened name goes into the record and is also the one from which the stored name is
  // built.
  return Document{tronquer_caracteres(nom_telechargement(fichier->nom_fichier), 200), fichier->contenu};
}

// Stores the proof under its stored name and points the record to it; the
// file is removed again when the commit fails.
struct Preuve {
  // Both stay empty when the deposit has no proof; valider reads an empty stocke as "no file to
  // remove".
  std::string dossier, stocke;
  template <class T>
  void joindre(T& record, std::int64_t obligation_id, const std::optional<Document>& d, const char* sous_dossier) {
    // Without a proof the record's two file fields stay unset, which document_de later answers
    // with a 404.
    if (!d) return;
    dossier = sous_dossier;
    stocke = nom_stockage(obligation_id, d->nom);
    // The file is written before the row is committed, so a committed row does not point to a file
    // still to be written.
    sauvegarder_upload(dossier, stocke, d->octets);
    // Two names are kept: the user's name, given back on download, and the stored name, used to
    // find the file on disk.
    record.nom_fichier = d->nom;
    record.chemin_stockage = stocke;
  }
  // Adds the record and its audit row, then commits; a failure anywhere
  // removes the file already written, so no file is left without its record.
  template <class Ecrire>
  void valider(db::Session& s, Ecrire&& ecrire) {
    // The insert and the commit share one try block because either can fail, for example on a
    // database constraint, once the file already exists.
    try {
      ecrire();
      s.commit();
    } catch (...) {
      s.rollback();
      if (!stocke.empty()) supprimer_fichiers({{dossier, stocke}});
      // Rethrown after the cleanup so the failure still reaches the caller; depot turns only a
      // Refus into a message and lets other exceptions go on.
      throw;
    }
  }
};

// The tail of every deposit: the optional proof read and stored, then the
// record and its audit row committed together.
template <class T>
void enregistrer_depot(Request& rq, const ObligationFiscaleSociale& o, T& record, const char* dossier,
                       const char* action, std::string details) {
  // The record is taken by reference because joindre completes it before the insert. Callers must
  // have finished their own field checks, since from here on a file may be written.
  db::Session& s = rq.db();
  // Read before anything is stored: a refused document throws here and leaves neither a file nor a
  // row.
  auto doc = _extraire_document(rq, rq.file("document"));
  Preuve preuve;
  // Must come before the insert, so that the inserted row already carries the file names.
  preuve.joindre(record, o.id, doc, dossier);
  preuve.valider(s, [&] {
    s.insert(record);
    log_action(rq, action, "obligation_fiscale_sociale", std::to_string(o.id), details);
  });
}

// The obligation of a deposit, or 404, or the locked-period refusal.
std::optional<Response> obligation_ouverte(Request& rq, std::int64_t obligation_id,
                                           std::optional<ObligationFiscaleSociale>& o, const char* verrou) {
  // On success o is filled and nullopt is returned; otherwise the caller must return the response
  // at once, and o may be empty.
  o = rq.db().find<ObligationFiscaleSociale>(obligation_id);
  if (!o) return not_found();
  // The lock belongs to the period, so one locked period blocks the changes on all its obligations
  // that go through this check.
  if (!_periode_modifiable(rq.db(), o->period_id))
    return rq.refuse("danger", rq.t(verrou), url_periode_fiscale(o->period_id));
  return std::nullopt;
}

// Amounts in audit details use the plain number form of repr_float, not the page format of
// pdf::fmt.
std::string montant_audit(double v) { return repr_float(v); }

// ---------------------------------------------------------------- deposits
template <class Remplir>
Response depot(Request& rq, std::int64_t obligation_id, Remplir&& remplir) {
  // Common frame of the four deposits: it loads the obligation, checks the period, runs the
  // handler's own part, then redirects to the period page. The remplir argument must commit its
  // work itself and return the success text.
  std::optional<ObligationFiscaleSociale> o;
  if (auto r = obligation_ouverte(rq, obligation_id, o, VERROU_DEPOT)) return *r;
  const std::string retour = url_periode_fiscale(o->period_id);
  try {
    std::string succes = remplir(*o);
    rq.flash("success", succes);
  } catch (const Refus& r) {
    // A refusal can come after queries or a lock were taken in the transaction, as for receipts;
    // the rollback ends it before the answer is built.
    rq.db().rollback();
    return rq.refuse("danger", r.message, retour);
  }
  return redirect(retour);
}

// Compares the text with the limit known for that column of the table, so a value that is too long
// gives a readable refusal naming the field instead of a database error. An absent value passes.
void verifier_longueur(const db::Table& t, const std::string& champ, const std::optional<std::string>& v,
                       const std::string& libelle) {
  if (!v) return;
  if (auto r = refus_longueur(t, champ, *v, libelle)) throw Refus{r->message};
}

Response fiscal_social_declaration_ajouter(Request& rq, std::int64_t obligation_id) {
  // Checks run one after the other and the first failure gives the message, so a form with several
  // errors shows them one at a time. Nothing is written before enregistrer_depot.
  return depot(rq, obligation_id, [&](const ObligationFiscaleSociale& o) {
    std::string type = rogner(rq.form.get("type_declaration"));
    if (!un_de(TYPES_DECLARATION_FISCALE, type)) throw Refus{rq.t("Type de déclaration invalide.")};
    // Only a readable number is required; unlike for a payment, there is no test on the sign.
    auto montant = lire_reel(rq.form.get("montant_declare"));
    if (!montant) throw Refus{rq.t("Le montant déclaré doit être numérique.")};
    auto date = lire_date_iso(rogner(rq.form.get("date_declaration")));
    if (!date) throw Refus{rq.t("Date de déclaration invalide.")};
    DeclarationFiscale d;
    d.obligation_id = o.id;
    d.type_declaration = type;
    d.montant_declare = *montant;
    d.date_declaration = *date;
    d.reference = texte_optionnel(rq, "reference");
    verifier_longueur(DeclarationFiscale::table(), "reference", d.reference, rq.t("Référence"));
    // Dereferenced without a test because the route is registered with login_required.
    d.depose_par_id = compte_connecte(rq)->id;
    d.depose_le = maintenant_utc();
    enregistrer_depot(
        rq, o, d, DOSSIER_DECLARATIONS, "depot_declaration_fiscale",
        "type=" + o.type_impot_cotisation + " ; " + type + " ; montant=" + montant_audit(*montant));
    return rq.t("Déclaration enregistrée.");
  });
}

Response fiscal_social_paiement_ajouter(Request& rq, std::int64_t obligation_id) {
  return depot(rq, obligation_id, [&](const ObligationFiscaleSociale& o) {
    auto montant = lire_reel(rq.form.get("montant"));
    if (!montant) throw Refus{rq.t("Le montant doit être numérique.")};
    // Zero is refused too. Payments are summed to compute the gap of the obligation, so a negative
    // one would lower the amount paid.
    if (*montant <= 0) throw Refus{rq.t("Le montant du paiement doit être positif.")};
    auto date = lire_date_iso(rogner(rq.form.get("date_paiement")));
    if (!date) throw Refus{rq.t("Date de paiement invalide.")};
    // The means of payment may be left out, but once given it must be one of the known codes.
    auto moyen = texte_optionnel(rq, "moyen_paiement");
    if (moyen && !un_de(MOYENS_PAIEMENT_FISCAL, *moyen)) throw Refus{rq.t("Moyen de paiement invalide.")};
    PaiementFiscal p;
    p.obligation_id = o.id;
    p.montant = *montant;
    p.date_paiement = *date;
    p.moyen_paiement = moyen;
    p.reference_bancaire = texte_optionnel(rq, "reference_bancaire");
    verifier_longueur(PaiementFiscal::table(), "reference_bancaire", p.reference_bancaire, rq.t("Référence bancaire"));
    p.depose_par_id = compte_connecte(rq)->id;
    p.depose_le = maintenant_utc();
    enregistrer_depot(rq, o, p, DOSSIER_PAIEMENTS, "depot_paiement_fiscal",
                      "type=" + o.type_impot_cotisation + " ; montant=" + montant_audit(*montant));
    return rq.t("Paiement enregistré.");
  });
}

Response fiscal_social_recu_ajouter(Request& rq, std::int64_t obligation_id) {
  return depot(rq, obligation_id, [&](const ObligationFiscaleSociale& o) {
    db::Session& s = rq.db();
    // The number is trimmed before the duplicate search, so surrounding spaces don't make the same
    // number look new.
    std::string numero = rogner(rq.form.get("numero"));
    if (numero.empty()) throw Refus{rq.t("Le numéro du reçu est obligatoire.")};
    verifier_longueur(RecuAdministration::table(), "numero", numero, rq.t("Numéro"));
    // One number per administration (the obligation's type), in any period;
    // checked under a lock per type, so two deposits at once cannot both pass.
    s.verrou_transaction("recus_administration:" + o.type_impot_cotisation);
    // A receipt row holds only its obligation, so the type is reached through the join; the period
    // is joined to tell the user where the number was used. With several matches the lowest id is
    // reported.
    auto existant = s.lignes(
        "SELECT r.id, p.date_debut FROM recus_administration r "
        "JOIN obligations_fiscales_sociales o ON o.id = r.obligation_id "
        "JOIN payroll_periods p ON p.id = o.period_id "
        "WHERE o.type_impot_cotisation = ? AND r.numero = ? ORDER BY r.id LIMIT 1",
        {o.type_impot_cotisation, numero});
    if (!existant.empty()) {
      // Only the first ten characters are kept, so "2024-03-01 00:00:00" is read as 2024-03-01. If
      // the text can't be read as a date, the message shows an empty one.
      auto debut = lire_date_iso(existant[0][1].en_texte().substr(0, 10));
      // Here remplir is the function that fills the {id} and {debut} placeholders, not the
      // callable that depot receives under the same name.
      throw Refus{remplir(
          rq.t("Ce numéro de reçu est déjà enregistré pour cette administration (reçu #{id}, période du {debut})."),
          {{"id", std::to_string(existant[0][0].en_entier())}, {"debut", debut ? date_fr(*debut) : ""}})};
    }
    auto montant = lire_reel(rq.form.get("montant"));
    if (!montant) throw Refus{rq.t("Le montant doit être numérique.")};
    auto date = lire_date_iso(rogner(rq.form.get("date_recu")));
    if (!date) throw Refus{rq.t("Date du reçu invalide.")};
    std::optional<std::int64_t> paiement_id;
    // An unreadable value or 0 means that the receipt is tied to no payment, which is accepted.
    if (auto n = lire_entier(rq.form.get("paiement_id")); n && *n != 0) {
      auto p = s.find<PaiementFiscal>(static_cast<std::int64_t>(*n));
      // An id that is given must exist and belong to this same obligation; otherwise the deposit
      // is refused, so a receipt can't be tied to a payment of another obligation.
      if (!p || p->obligation_id != o.id) throw Refus{rq.t("Paiement sélectionné invalide.")};
      paiement_id = p->id;
    }
    RecuAdministration r;
    r.obligation_id = o.id;
    r.numero = numero;
    r.montant = *montant;
    r.date_recu = *date;
    r.paiement_id = paiement_id;
    r.depose_par_id = compte_connecte(rq)->id;
    r.depose_le = maintenant_utc();
    // Insert and commit happen in the transaction that took the lock above, so the duplicate check
    // still holds when the row is written.
    enregistrer_depot(rq, o, r, DOSSIER_RECUS, "depot_recu_administration",
                      "type=" + o.type_impot_cotisation + " ; numero=" + numero);
    return rq.t("Reçu enregistré.");
  });
}

Response fiscal_social_justification_ecart_ajouter(Request& rq, std::int64_t obligation_id) {
  return depot(rq, obligation_id, [&](const ObligationFiscaleSociale& o) {
    db::Session& s = rq.db();
    std::string texte = rogner(rq.form.get("justification"));
    if (texte.empty()) throw Refus{rq.t("La justification est obligatoire.")};
    auto decision = texte_optionnel(rq, "decision_traitement");
    if (decision && !un_de(DECISIONS_TRAITEMENT_TROP_PAYE, *decision))
      throw Refus{rq.t("Décision de traitement invalide.")};
    std::optional<Date> cible;
    // Blank means no target date, while text that is not a valid date is refused and not silently
    // dropped.
    if (auto t = texte_optionnel(rq, "date_cible")) {
      cible = lire_date_iso(*t);
      if (!cible) throw Refus{rq.t("Date cible invalide.")};
    }
    // Anything but the id of an existing account counts as none.
    std::optional<std::int64_t> responsable;
    if (auto n = lire_entier(rq.form.get("responsable_id")); n && *n > 0)
      if (s.find<User>(static_cast<std::int64_t>(*n))) responsable = static_cast<std::int64_t>(*n);
    // The gap is computed from the payments recorded at this moment and is not read from the form;
    // with no payment the sum stays 0.
    double paye = 0.0;
    for (auto& l : s.lignes("SELECT montant FROM paiements_fiscaux WHERE obligation_id = ?", {o.id}))
      paye += l[0].en_reel();
    JustificationEcartFiscal j;
    j.obligation_id = o.id;
    // Positive means overpaid, negative means still owed. With 1000 due, payments of 400 and 500
    // give -100, and a single payment of 1200 gives 200.
    j.ecart = paye - o.montant_du;
    j.justification = texte;
    j.action_corrective = texte_optionnel(rq, "action_corrective");
    j.decision_traitement = decision;
    j.responsable_id = responsable;
    j.date_cible = cible;
    // Every new justification starts open; the status handler below changes it later.
    j.statut = "ouvert";
    j.cree_par_id = compte_connecte(rq)->id;
    j.cree_le = maintenant_utc();
    enregistrer_depot(rq, o, j, DOSSIER_JUSTIFICATIONS, "justification_ecart_fiscal",
                      "type=" + o.type_impot_cotisation + " ; ecart=" + montant_audit(j.ecart));
    return rq.t("Justification enregistrée.");
  });
}

Response fiscal_social_justification_ecart_statut(Request& rq, std::int64_t justification_id) {
  db::Session& s = rq.db();
  auto j = s.find<JustificationEcartFiscal>(justification_id);
  if (!j) return not_found();
  std::optional<ObligationFiscaleSociale> o;
  // The justification leads to its obligation, and so to the period, so the lock applies here as
  // it does to deposits.
  if (auto r = obligation_ouverte(rq, j->obligation_id, o, VERROU_MODIFICATION)) return *r;
  const std::string retour = url_periode_fiscale(o->period_id);
  std::string statut = rogner(rq.form.get("statut"));
  // Checked before the record is touched, so a refusal leaves nothing to undo.
  if (!un_de(STATUTS_JUSTIFICATION_ECART_FISCAL, statut)) return rq.refuse("danger", rq.t("Statut invalide."), retour);
  j->statut = statut;
  s.update(*j);
  // The audit row is written before the commit, so the new status and its trace are saved
  // together.
  log_action(rq, "changement_statut_justification_ecart_fiscal", "obligation_fiscale_sociale", std::to_string(o->id),
             "justification=" + std::to_string(j->id) + " ; statut=" + statut);
  s.commit();
  rq.flash("success", rq.t("Statut mis à jour."));
  return redirect(retour);
}

// ---------------------------------------------------------------- proofs
template <class T>
Response document_de(Request& rq, std::int64_t id, const char* dossier) {
  // The folder passed must be the one used when a record of type T was deposited; the template
  // can't check this.
  auto r = rq.db().find<T>(id);
  // A missing record, a record without a proof and a file absent from disk all give the same 404.
  if (!r || !r->chemin_stockage || !r->nom_fichier) return not_found();
  auto contenu = lire_upload(dossier, *r->chemin_stockage);
  if (!contenu) return not_found();
  // The content type comes from the name kept in the record.
  Response rep = telechargement(std::move(*contenu), *r->nom_fichier, type_contenu_fichier(*r->nom_fichier));
  // Tells the browser to keep to the declared type and not guess another one from the bytes.
  rep.set_header("X-Content-Type-Options", "nosniff");
  return rep;
}
Response fiscal_social_declaration_document(Request& rq, std::int64_t declaration_id) {
  return document_de<DeclarationFiscale>(rq, declaration_id, DOSSIER_DECLARATIONS);
}
Response fiscal_social_paiement_document(Request& rq, std::int64_t paiement_id) {
  return document_de<PaiementFiscal>(rq, paiement_id, DOSSIER_PAIEMENTS);
}
Response fiscal_social_recu_document(Request& rq, std::int64_t recu_id) {
  return document_de<RecuAdministration>(rq, recu_id, DOSSIER_RECUS);
}
Response fiscal_social_justification_ecart_document(Request& rq, std::int64_t justification_id) {
  return document_de<JustificationEcartFiscal>(rq, justification_id, DOSSIER_JUSTIFICATIONS);
}

// ---------------------------------------------------------------- due dates
Response fiscal_social_echeance_definir(Request& rq, std::int64_t obligation_id) {
  std::optional<ObligationFiscaleSociale> o;
  if (auto r = obligation_ouverte(rq, obligation_id, o, VERROU_MODIFICATION)) return *r;
  db::Session& s = rq.db();
  const std::string retour = url_periode_fiscale(o->period_id);
  Date echeance;
  // Any non-blank value asks for the computed date, and it wins over a date typed in the same
  // form.
  if (!rogner(rq.form.get("calculer_depuis_delai")).empty()) {
    auto p = s.query<ParametrePenaliteFiscale>().where("type_impot_cotisation = ?", {o->type_impot_cotisation}).first();
    // A missing settings row and an unset delay are refused alike. A delay of 0 counts as set and
    // puts the due date on the last day of the period.
    if (!p || !p->delai_jours_echeance)
      return rq.refuse(
          "danger", rq.t("Aucun délai n'est configuré pour ce type d'obligation (Paramètres > Pénalités fiscales)."),
          retour);
    auto periode = s.find<PayrollPeriod>(o->period_id);
    // Calendar days are counted from the end of the period, through sys_days so that month ends
    // and leap years are handled. An end on 2024-01-31 with a delay of 15 gives 2024-02-15; a
    // negative delay gives a date before the end.
    echeance = Date{std::chrono::sys_days{periode->date_fin} + std::chrono::days{*p->delai_jours_echeance}};
  } else {
    std::string t = rogner(rq.form.get("date_echeance"));
    if (t.empty())
      return rq.refuse("danger", rq.t("Indiquez une date d'échéance ou demandez le calcul automatique."), retour);
    auto d = lire_date_iso(t);
    if (!d) return rq.refuse("danger", rq.t("Date d'échéance invalide."), retour);
    echeance = *d;
  }
  // Replaces any due date set earlier; the audit row records only the new one.
  o->date_echeance = echeance;
  s.update(*o);
  log_action(rq, "definition_echeance_obligation_fiscale", "obligation_fiscale_sociale", std::to_string(o->id),
             "echeance=" + date_iso(echeance));
  s.commit();
  rq.flash("success", rq.t("Échéance enregistrée."));
  return redirect(retour);
}

// ---------------------------------------------------------------- penalty settings
Response fiscal_social_parametres_penalites(Request& rq) {
  db::Session& s = rq.db();
  // The same rows serve both the form display and its submission.
  auto parametres = _parametres_penalite_existants(s);
  // The missing rows stay even when the form below is refused.
  s.commit();
  const std::string retour = url_for("fiscal_social_parametres_penalites");
  // The rows are changed in memory first and saved only after the whole form has passed, so one
  // bad field leaves every type as it was.
  if (rq.method == "POST") {
    for (auto& p : parametres) {
      // Each type has its own fields: for a type X, the delay is read from
      // type_X_delai_jours_echeance. The template must build the same names.
      const std::string prefixe = "type_" + p.type_impot_cotisation + "_";
      const std::string libelle = rq.t(libelle_de(LIBELLES_TYPE_OBLIGATION, p.type_impot_cotisation));
      std::string delai = rogner(rq.form.get(prefixe + "delai_jours_echeance"));
      std::string taux = rogner(rq.form.get(prefixe + "taux_penalite_retard"));
      std::string methode = rogner(rq.form.get(prefixe + "methode_penalite"));
      // Cleared first, so emptying the field removes the setting instead of keeping the old value.
      p.delai_jours_echeance = std::nullopt;
      if (!delai.empty()) {
        auto n = lire_entier(delai);
        // The bounds make the conversion to int below lossless. A number outside them gets the
        // same message as text that is not a whole number.
        if (!n || *n > 100000 || *n < -100000)
          return rq.refuse("danger",
                           remplir(rq.t("{type} : le délai d'échéance doit être un nombre entier de jours."),
                                   {{"type", libelle}}),
                           retour);
        p.delai_jours_echeance = static_cast<int>(*n);
      }
      // Same rule as for the delay: blank means no rate, which differs from a rate of 0.
      p.taux_penalite_retard = std::nullopt;
      if (!taux.empty()) {
        // The rate is a fraction, not a percentage: 0.05 stands for 5 %.
        auto t = lire_reel(taux);
        if (!t)
          return rq.refuse("danger",
                           remplir(rq.t("{type} : le taux de pénalité doit être un nombre (0.05 pour 5 %)."),
                                   {{"type", libelle}}),
                           retour);
        p.taux_penalite_retard = *t;
      }
      // Any other value, blank included, means no method and is not refused.
      p.methode_penalite =
          methode == "jour" || methode == "mois" ? std::optional<std::string>(methode) : std::nullopt;
    }
    // All types are saved with a single audit row in one commit, whether or not their values
    // changed.
    for (auto& p : parametres) s.update(p);
    log_action(rq, "modification_parametres_penalite_fiscale", "parametre_penalite_fiscale", "*");
    s.commit();
    rq.flash("success", rq.t("Paramètres enregistrés."));
    return redirect(retour);
  }
  // Unset values are shown as empty text, so sending the form back unchanged keeps them unset. For
  // an unset method both "jour" and "mois" are false.
  json lignes = json::array();
  for (auto& p : parametres)
    lignes.push_back({{"type", p.type_impot_cotisation},
                      {"libelle", rq.t(libelle_de(LIBELLES_TYPE_OBLIGATION, p.type_impot_cotisation))},
                      {"delai", p.delai_jours_echeance ? std::to_string(*p.delai_jours_echeance) : ""},
                      {"taux", p.taux_penalite_retard ? repr_float(*p.taux_penalite_retard) : ""},
                      {"jour", p.methode_penalite == "jour"},
                      {"mois", p.methode_penalite == "mois"}});
  return rq.render("payroll_outputs/fiscal_social_parametres_penalites.html",
                   {{"titre", rq.t("Pénalités fiscales")},
                    {"parametres", lignes},
                    {"url_retour", url_for("fiscal_social_periodes")}});
}

// ---------------------------------------------------------------- alerts
Response fiscal_social_alertes(Request& rq) {
  db::Session& s = rq.db();
  // Read once, so the alert levels and the date printed on the page refer to the same day.
  const Date today = aujourdhui();
  auto alertes = alertes_echeance(s, today);
  // The periods are loaded in one query and indexed by id, instead of one query per alert, and not
  // at all when there is no alert.
  std::map<std::int64_t, PayrollPeriod> periodes;
  if (!alertes.empty())
    for (auto& p : s.query<PayrollPeriod>()
                       .where("id IN (SELECT period_id FROM obligations_fiscales_sociales WHERE date_echeance IS NOT "
                              "NULL)")
                       .all())
      periodes[p.id] = p;
  json lignes = json::array();
  for (auto& a : alertes) {
    // The map lookup would add an empty period for an unknown id, so the query above must cover
    // the period of every alert; it selects by the presence of a due date, which each line below
    // also relies on.
    auto& p = periodes[a.obligation.period_id];
    lignes.push_back({{"obligation_id", a.obligation.id},
                      {"periode", date_fr(p.date_debut) + " – " + date_fr(p.date_fin)},
                      {"url", url_periode_fiscale(p.id)},
                      {"type_libelle", rq.t(libelle_de(LIBELLES_TYPE_OBLIGATION, a.obligation.type_impot_cotisation))},
                      {"echeance", date_fr(*a.obligation.date_echeance)},
                      {"niveau", a.niveau},
                      {"niveau_libelle", rq.t(libelle_de(LIBELLES_NIVEAU_ALERTE_ECHEANCE, a.niveau))},
                      {"en_retard", a.niveau == "en_retard"},
                      {"jours_retard", a.jours_retard},
                      {"montant_du", pdf::fmt(a.obligation.montant_du)},
                      {"penalite", pdf::fmt(a.penalite_estimee)},
                      {"statut_libelle", rq.t(libelle_de(LIBELLES_STATUT_RECONCILIATION, a.statut))}});
  }
  return rq.render("payroll_outputs/fiscal_social_alertes.html", {{"titre", rq.t("Alertes d'échéance fiscale")},
                                                                  {"lignes", lignes},
                                                                  {"aujourdhui", date_fr(today)},
                                                                  {"url_retour", url_for("fiscal_social_periodes")}});
}

}  // namespace

void enregistrer_routes_reconciliation_fiscale_depots(App& app) {
  auto m = app.module("routes_reconciliation_fiscale");
  // Login comes first in each list, then the right on the module. Changing a period's data needs
  // "gestion"; viewing alerts and downloading proofs need "lecture".
  const std::vector<Guard> gestion{login_required(), module_required("reconciliation_fiscale", "gestion")};
  const std::vector<Guard> lecture{login_required(), module_required("reconciliation_fiscale", "lecture")};
  m.post("/fiscal-social/obligation/<int:obligation_id>/declaration/ajouter", EP(fiscal_social_declaration_ajouter),
         gestion);
  m.post("/fiscal-social/obligation/<int:obligation_id>/paiement/ajouter", EP(fiscal_social_paiement_ajouter), gestion);
  m.post("/fiscal-social/obligation/<int:obligation_id>/recu/ajouter", EP(fiscal_social_recu_ajouter), gestion);
  m.post("/fiscal-social/obligation/<int:obligation_id>/justification-ecart/ajouter",
         EP(fiscal_social_justification_ecart_ajouter), gestion);
  // This route takes the id of the justification, not of the obligation; the handler finds the
  // obligation from it.
  m.post("/fiscal-social/justification-ecart/<int:justification_id>/statut",
         EP(fiscal_social_justification_ecart_statut), gestion);
  m.get("/fiscal-social/declaration/<int:declaration_id>/document", EP(fiscal_social_declaration_document), lecture);
  m.get("/fiscal-social/paiement/<int:paiement_id>/document", EP(fiscal_social_paiement_document), lecture);
  m.get("/fiscal-social/recu/<int:recu_id>/document", EP(fiscal_social_recu_document), lecture);
  m.get("/fiscal-social/justification-ecart/<int:justification_id>/document",
        EP(fiscal_social_justification_ecart_document), lecture);
  m.post("/fiscal-social/obligation/<int:obligation_id>/echeance/definir", EP(fiscal_social_echeance_definir), gestion);
  // One handler both shows and saves the settings, telling the two apart by the request method. It
  // needs "administration" even for viewing, since the values apply to a whole obligation type and
  // not to one period.
  m.get_post("/fiscal-social/parametres-penalites", EP(fiscal_social_parametres_penalites),
             {login_required(), module_required("reconciliation_fiscale", "administration")});
  m.get("/fiscal-social/alertes", EP(fiscal_social_alertes), lecture);
}

}  // namespace solvenar
