/*
 * Reads and validates the supplier form, searches the register, creates suppliers under a drawn
 * code, switches off those whose contracts have run out, and applies the approval rules of their
 * bank accounts. Form reading only fills the record and leaves saving to the caller, whereas
 * creation and automatic deactivation commit by themselves. Bank-account decisions go through the
 * shared approval circuit: `circuit_compte_fournisseur` describes it, and the functions below it
 * look it up by document type to find the current step and who may decide it.
 */
#include "suppliers/fournisseurs.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "approvals/approval_runtime.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/formulaire_domaines.h"
#include "core/noyau_records.h"

namespace solvenar {

// The keys are also the form's field names, which lets `libelle_champ_fournisseur` use the same
// labels in refusal messages.
const ChampsSuivis& CHAMPS_AUDIT_MODIFICATION_FOURNISSEUR() {
  static const ChampsSuivis c = {
      {"nom", "Raison sociale"},
      {"nom_commercial", "Nom commercial"},
      {"type_fournisseur_id", "Type (ID)"},
      {"categorie_id", "Catégorie (ID)"},
      {"contact_nom", "Contact principal"},
      {"telephone", "Téléphone"},
      {"email", "Email"},
      {"adresse", "Adresse"},
      {"ville", "Ville"},
      {"region", "Région"},
      {"pays", "Pays"},
      {"numero_rccm", "Numéro d'enregistrement (RCCM)"},
      {"numero_fiscal", "Numéro fiscal"},
      {"delai_paiement_id", "Délai de paiement (ID)"},
      {"delai_paiement_jours_personnalise", "Délai personnalisé (jours)"},
      {"date_reference_paiement", "Date de référence de paiement"},
      {"conditions_paiement_particulieres", "Conditions de paiement particulières"},
      {"commentaire_paiement", "Commentaire (paiement)"}};
  return c;
}

std::string libelle_champ_fournisseur(const std::string& champ) {
  for (const auto& [c, libelle] : CHAMPS_AUDIT_MODIFICATION_FOURNISSEUR())
    if (c == champ) return libelle;
  return champ;
}

namespace {
// An id field: empty, unreadable or 0 is none; any other number must name a row.
std::optional<RefusChamp> lire_id(db::Session& s, const Formulaire& form, const std::string& champ,
                                  const std::string& table, std::optional<std::int64_t>& lu) {
  // Cleared first, so an empty field or a refusal leaves no earlier value behind.
  lu.reset();
  auto n = lire_entier(form.rogne(champ));
  if (!n || *n == 0) return std::nullopt;
  // The table name is joined into the text and must stay a literal of the caller; the id is bound.
  if (!s.scalaire("SELECT id FROM \"" + table + "\" WHERE id = ?", {*n}))
    return RefusChamp{champ, libelle_champ_fournisseur(champ) + " : valeur non reconnue."};
  lu = *n;
  return std::nullopt;
}
}  // namespace

// Every check runs into local variables before the first assignment to `f`, so a refused form
// leaves the record untouched. The first refusal found is the one returned. A new check belongs
// above the assignments for the same reason.
std::optional<RefusChamp> lire_formulaire_fournisseur(db::Session& s, const Formulaire& form,
                                                      Fournisseur& f) {
  if (auto r = refus_longueurs<Fournisseur>(form, libelle_champ_fournisseur)) return r;
  for (const char* champ : {"adresse", "conditions_paiement_particulieres", "commentaire_paiement"})
    if (auto r = refus_longueur_max(champ, form.rogne(champ), TEXTE_LONG_MAX_SAISIE,
                                    libelle_champ_fournisseur(champ)))
      return r;
  std::optional<std::int64_t> type, categorie, delai;
  if (auto r = lire_id(s, form, "type_fournisseur_id", "fournisseur_types", type)) return r;
  if (auto r = lire_id(s, form, "categorie_id", "fournisseur_categories", categorie)) return r;
  if (auto r = lire_id(s, form, "delai_paiement_id", "delais_paiement", delai)) return r;
  std::optional<long long> jours;
  if (auto r =
          refus_entier("delai_paiement_jours_personnalise", form.rogne("delai_paiement_jours_personnalise"),
                       libelle_champ_fournisseur("delai_paiement_jours_personnalise"), jours))
    return r;
  f.nom = form.rogne("nom");
  f.nom_commercial = form.rogne_ou_rien("nom_commercial");
  f.type_fournisseur_id = type;
  f.categorie_id = categorie;
  f.contact_nom = form.rogne_ou_rien("contact_nom");
  f.telephone = form.rogne_ou_rien("telephone");
  f.email = form.rogne_ou_rien("email");
  f.adresse = form.rogne_ou_rien("adresse");
  f.ville = form.rogne_ou_rien("ville");
  f.region = form.rogne_ou_rien("region");
  f.pays = form.rogne_ou_rien("pays");
  f.numero_rccm = form.rogne_ou_rien("numero_rccm");
  f.numero_fiscal = form.rogne_ou_rien("numero_fiscal");
  f.delai_paiement_id = delai;
  f.delai_paiement_jours_personnalise = jours ? std::optional<int>(static_cast<int>(*jours)) : std::nullopt;
  // This field is never left without a value: when nothing is entered, the invoice reception date
  // becomes the reference.
  f.date_reference_paiement =
      form.rogne_ou_rien("date_reference_paiement").value_or("date_reception_facture");
  f.conditions_paiement_particulieres = form.rogne_ou_rien("conditions_paiement_particulieres");
  f.commentaire_paiement = form.rogne_ou_rien("commentaire_paiement");
  return std::nullopt;
}

std::vector<Fournisseur> rechercher_fournisseurs(db::Session& s, const std::string& q,
                                                 const std::string& statut) {
  auto requete = s.query<Fournisseur>();
  // A status outside the known list is ignored, so it shows all suppliers rather than an empty
  // result.
  if (std::find(STATUTS_FOURNISSEUR.begin(), STATUTS_FOURNISSEUR.end(), statut) != STATUTS_FOURNISSEUR.end())
    requete.where("statut = ?", {statut});
  // The id breaks ties between suppliers of the same name and keeps the order stable from one call
  // to the next.
  auto tous = requete.order_by("nom, id").all();
  const std::string cherche = casse_repliee(rogner_unicode(q));
  // A search made only of blanks is empty once trimmed and returns the whole selection.
  if (cherche.empty()) return tous;
  // Folded here rather than in SQL: neither database folds accented capitals
  // alike, and "%" or "_" typed stay plain characters.
  auto contient = [&](const std::optional<std::string>& v) {
    // An absent optional field does not match and is not an error.
    return v && casse_repliee(*v).find(cherche) != std::string::npos;
  };
  std::vector<Fournisseur> r;
  for (auto& f : tous)
    if (contient(f.nom) || contient(f.nom_commercial) || contient(f.code) || contient(f.numero_rccm))
      r.push_back(std::move(f));
  return r;
}

// The insertion and its log entry are committed together, so neither is kept without the other.
// The commit and the rollback act on the session, so the caller should have no pending writes of
// its own when calling this.
void creer_fournisseur_avec_code(db::Session& s, Fournisseur& f) {
  // Five tries at most: `essai` runs from 0 to 4, and a collision on the last one is thrown to the
  // caller.
  for (int essai = 0;; ++essai) {
    f.code = Fournisseur::prochain_code(s);
    try {
      s.insert(f);
      log_action(s, "creation_fournisseur", "fournisseur", std::to_string(f.id), f.nom);
      s.commit();
      return;
    } catch (const db::ErreurBase& e) {
      // Another creation took the code at the same moment: draw again.
      if (e.genre != db::ErreurBase::unicite || essai >= 4) throw;
      // The failed transaction must be closed before the next pass can query for a new code.
      s.rollback();
      // The record goes back to the state of a new one before it is inserted again.
      f.id = 0;
    }
  }
}

fournisseur_contrat::Contrat contrat_engine(const FournisseurContrat& c) {
  return {c.date_debut, c.date_fin, c.etat_administratif};
}

// Updates both the stored suppliers and the records passed in. It writes and commits, so it must
// not be called in the middle of another transaction.
void verifier_expiration_et_desactiver(db::Session& s, std::vector<Fournisseur>& fournisseurs, Date jour) {
  // The pointers refer to elements of `fournisseurs`, which must not be resized while this map is
  // in use.
  std::map<std::int64_t, Fournisseur*> actifs;
  for (auto& f : fournisseurs)
    if (f.actif) actifs.emplace(f.id, &f);
  // The setting is read only when at least one active supplier is present; with the option off, no
  // contract is read.
  if (actifs.empty() || !Organisation::get(s).desactivation_auto_fournisseur_contrat_expire) return;
  std::map<std::int64_t, std::vector<fournisseur_contrat::Contrat>> contrats;
  std::string sql =
      "SELECT c.fournisseur_id, c.date_debut, c.date_fin, c.etat_administratif FROM fournisseur_contrats c ";
  std::vector<db::Param> params;
  // A single supplier, as on its own page, is selected by id. For several, the statement ignores
  // which ones were passed, and the loop below keeps only those.
  if (actifs.size() == 1) {
    sql += "WHERE c.fournisseur_id = ?";
    params.emplace_back(actifs.begin()->first);
  } else {
    // The list shows a large part of the register: its active suppliers' contracts, in one statement.
    sql += "JOIN fournisseurs f ON f.id = c.fournisseur_id WHERE f.actif = ?";
    params.emplace_back(true);
  }
  auto date = [](const db::Cellule& c) -> std::optional<Date> {
    if (c.est_nul()) return std::nullopt;
    // Only the first ten characters are read, so a date stored with a time, such as "2025-03-31
    // 00:00:00", still gives 2025-03-31.
    return lire_date_iso(c.en_texte().substr(0, 10));
  };
  for (auto& l : s.lignes(sql, params)) {
    auto id = l[0].en_entier();
    // Drops the contracts of active suppliers that the caller did not pass; `actifs.at` further
    // down relies on it.
    if (!actifs.count(id)) continue;
    contrats[id].push_back({date(l[1]), date(l[2]), l[3].est_nul() ? "" : l[3].en_texte()});
  }
  // A supplier without contracts has no entry here and therefore stays active.
  for (auto& [id, liste] : contrats) {
    if (!fournisseur_contrat::tous_les_contrats_actifs_sont_expires(liste, jour)) continue;
    Fournisseur* f = actifs.at(id);
    // Only a supplier still active is switched off, so a page shown twice at once writes one row.
    if (s.execute("UPDATE fournisseurs SET actif = ?, statut = ? WHERE id = ? AND actif = ?",
                  {false, std::string("inactif"), id, true}) == 1) {
      log_action(s, "desactivation_auto_fournisseur_contrat_expire", "fournisseur", std::to_string(id),
                 "Tous les contrats actifs sont expirés");
      // Each supplier is committed separately with its log entry, so a failure on a later one does
      // not undo those already switched off.
      s.commit();
    } else {
      // No row changed, so there is nothing to log; the transaction is simply closed.
      s.rollback();
    }
    // Done in both cases: when another request made the change first, the record in memory must
    // still show the supplier as inactive.
    f->definir_statut("inactif");
  }
}

// Each check only asks whether one row exists. All of them run even after a match, so the user
// sees every reason at once, in the order listed; an empty result means that none of these tables
// refers to the supplier.
std::vector<std::string> _fournisseur_blocages_suppression(db::Session& s, const Fournisseur& f) {
  // The purchasing documents are read by table: that area stands above this one.
  const std::vector<std::pair<std::string, std::string>> verifications = {
      {"SELECT 1 FROM offres_fournisseur WHERE fournisseur_id = ?",
       "au moins une offre a été soumise en son nom dans une analyse d'offres"},
      {"SELECT 1 FROM analyses_offres WHERE fournisseur_retenu_id = ?",
       "il a été retenu dans au moins une analyse d'offres"},
      {"SELECT 1 FROM bons_commande WHERE fournisseur_id = ?",
       "au moins un bon de commande (et ses réceptions/factures/paiements éventuels) lui est rattaché"},
      {"SELECT 1 FROM fournisseur_comptes_bancaires WHERE fournisseur_id = ?",
       "un historique de comptes bancaires existe"},
      {"SELECT 1 FROM fournisseur_contrats WHERE fournisseur_id = ?",
       "un ou plusieurs contrats sont enregistrés"},
      {"SELECT 1 FROM fournisseur_agrements WHERE fournisseur_id = ?",
       "un ou plusieurs agréments par catégorie sont enregistrés"},
      {"SELECT 1 FROM fournisseur_reactivations WHERE fournisseur_id = ?",
       "un historique de réactivations existe"},
  };
  std::vector<std::string> r;
  for (const auto& [sql, raison] : verifications)
    if (s.scalaire(sql + " LIMIT 1", {f.id})) r.push_back(raison);
  return r;
}

// ---------------------------------------------------------------- bank-account versions
CircuitDocument circuit_compte_fournisseur() {
  CircuitDocument c;
  c.type_cle = DOCUMENT_TYPE_COMPTE_FOURNISSEUR;
  c.table = "fournisseur_comptes_bancaires";
  c.colonne_numero = "";
  c.en_attente_a_son_tour = true;
  // Bank details are changed by two people at least: whoever decided a step of
  // a version decides no further step of it.
  c.additions_decision = [](db::Session& s, const EnteteDocument& d, const WorkflowStepInstance&,
                            const CompteConnecte& compte, bool) -> std::optional<RefusDecision> {
    // The question is put for the document's current cycle. A refusal returned here blocks the
    // decision, while an empty result adds no objection of its own.
    if (meme_decideur_etape_precedente(s, DOCUMENT_TYPE_COMPTE_FOURNISSEUR, d.id, d.cycle, compte.id))
      return RefusDecision{
          "Vous avez déjà décidé une étape de ce compte bancaire : une autre personne doit décider "
          "celle-ci."};
    return std::nullopt;
  };
  return c;
}

// Only approved versions count, so a principal account still awaiting a decision does not replace
// the current one. `exclure_id` lets a caller look for the principal account other than a given
// version.
std::optional<FournisseurCompteBancaire> _compte_principal_actuel(db::Session& s, std::int64_t fournisseur_id,
                                                                  std::optional<std::int64_t> exclure_id) {
  auto q = s.query<FournisseurCompteBancaire>().where("fournisseur_id = ? AND principal = ? AND statut = ?",
                                                      {fournisseur_id, true, std::string("approuve")});
  if (exclure_id) q.where("id <> ?", {*exclure_id});
  // If several versions qualify, the latest decision wins, and the higher id settles equal times.
  return q.order_by("decide_le DESC, id DESC").first();
}

std::optional<FournisseurCompteBancaire> _alerte_compte_recent(db::Session& s, std::int64_t fournisseur_id,
                                                               Horodatage maintenant) {
  // Looking at the newest approved account is enough: if that one is too old for an alert, so are
  // the earlier ones.
  auto c = s.query<FournisseurCompteBancaire>()
               .where("fournisseur_id = ? AND statut = ? AND decide_le IS NOT NULL",
                      {fournisseur_id, std::string("approuve")})
               .order_by("decide_le DESC, id DESC")
               .first();
  if (!c || !c->decide_le) return std::nullopt;
  // Whole elapsed days are counted, so 5 days and 23 hours make 5. The comparison below includes
  // the threshold day itself.
  auto jours = std::chrono::floor<std::chrono::days>(maintenant - *c->decide_le).count();
  if (jours > SEUIL_ALERTE_COMPTE_RECENT_JOURS) return std::nullopt;
  return c;
}

std::optional<WorkflowStepInstance> etape_courante_compte(db::Session& s,
                                                          const FournisseurCompteBancaire& c) {
  // An account that is not submitted has no step to decide, whatever steps its circuit may have
  // recorded.
  if (c.statut != "soumis") return std::nullopt;
  return etape_courante(s, DOCUMENT_TYPE_COMPTE_FOURNISSEUR, c.id, c.workflow_cycle_actuel);
}

bool _peut_decider_compte(db::Session& s, const FournisseurCompteBancaire& c, const CompteConnecte* compte) {
  // Whoever entered the account may not decide it. This is tested first, before any query.
  if (!compte || (c.cree_par_id && *c.cree_par_id == compte->id)) return false;
  auto etape = etape_courante_compte(s, c);
  if (!etape) return false;
  const CircuitDocument* circuit = circuit_document(DOCUMENT_TYPE_COMPTE_FOURNISSEUR);
  // The header stays empty when the circuit is not registered, so the test of `d` on the next line
  // also protects the dereference of `circuit`.
  auto d = circuit ? lire_entete(s, *circuit, c.id) : std::nullopt;
  return d && !refus_decision(s, *circuit, *d, *etape, compte, true);
}

std::vector<FournisseurCompteBancaire> comptes_a_decider(db::Session& s, const CompteConnecte& compte) {
  const CircuitDocument* circuit = circuit_document(DOCUMENT_TYPE_COMPTE_FOURNISSEUR);
  if (!circuit) return {};
  std::vector<FournisseurCompteBancaire> r;
  // The circuit selects the documents awaiting this account; an id whose record can no longer be
  // found is skipped.
  for (auto id : documents_en_attente(s, *circuit, compte))
    if (auto c = s.find<FournisseurCompteBancaire>(id)) r.push_back(std::move(*c));
  return r;
}

std::string masquer_fin(const std::string& valeur) {
  if (valeur.empty()) return "";
  std::size_t n = nombre_caracteres(valeur);
  // This test also protects the subtraction below: `n` is unsigned, and `n - 4` would wrap to a
  // huge number for a shorter value.
  if (n <= 4) return "•••• " + valeur;
  // The last four characters, counted as people count them.
  std::size_t debut = 0, vus = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut cannot
  // fall inside one. For "É12345", `n` is 6 and the wanted start is character 2 counting from 0; É
  // takes two bytes, so `debut` is 3 and "2345" remains.
  for (std::size_t i = 0; i < valeur.size(); ++i)
    if ((static_cast<unsigned char>(valeur[i]) & 0xC0) != 0x80 && vus++ == n - 4) {
      debut = i;
      break;
    }
  return "•••• " + valeur.substr(debut);
}

}  // namespace solvenar
