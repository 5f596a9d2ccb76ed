// Default data of currencies and of the administrative platform: the main
// currency of the organisation, the euro rate, expense natures, the activity
// type, evaluation criteria, payment terms, the approval role and the default
// approval rules.
#include <optional>
#include <string>
#include <vector>

#include "accounts/comptes_records.h"
#include "approvals/workflow_records.h"
#include "core/db.h"
#include "core/noyau_records.h"
#include "missions/missions_records.h"
#include "procurement/achats_records.h"
#include "startup/donnees_defaut.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {
namespace {

struct Devise {
  const char* code;
  const char* libelle;
  const char* symbole;
};
// The franc is not in this list because devise_fcfa creates it earlier and returns its id.
const std::vector<Devise> AUTRES_DEVISES = {
    {"EUR", "Euro", "€"}, {"USD", "Dollar US", "$"}, {"GBP", "Livre sterling", "£"}};
// One franc in euros (1 / 655.957); the rate of January 2000 serves every later month.
constexpr double TAUX_EURO = 0.0015244901723741038;

const std::vector<const char*> NATURES_DEPENSE = {
    "Transport",     "Carburant",   "Hébergement", "Per diem",   "Restauration", "Location de salle",
    "Communication", "Fournitures", "Matériel",    "Impression", "Sécurité",     "Autres"};

// The default weights add up to 10; keep that total in mind when adding a criterion, as it is not
// checked.
const std::vector<std::pair<const char*, double>> CRITERES = {{"Prix", 3.0},
                                                              {"Qualité", 2.0},
                                                              {"Délai de livraison", 2.0},
                                                              {"Références / expérience", 1.5},
                                                              {"Conditions de paiement", 1.5}};

// An empty day count is not the same as 0: IMMEDIAT is due after 0 days, while PERSONNALISE has no
// fixed number.
const std::vector<std::tuple<const char*, const char*, std::optional<int>>> DELAIS_PAIEMENT = {
    {"IMMEDIAT", "Immédiat", 0}, {"7J", "7 jours", 7},
    {"15J", "15 jours", 15},     {"30J", "30 jours", 30},
    {"45J", "45 jours", 45},     {"60J", "60 jours", 60},
    {"90J", "90 jours", 90},     {"PERSONNALISE", "Personnalisé", std::nullopt}};

// One approval step of a default rule. strategie is stored as text in the rule's step and
// role_expert makes regle link the step to the approval role as well.
struct Etape {
  const char* libelle;
  const char* strategie;
  bool role_expert = false;  // the step names the approval role expert_technique
};
const std::vector<Etape> SUPERVISEUR_PUIS_ADMIN = {{"Superviseur", "superviseur_direct"},
                                                   {"Administrateur", "admin_validateur"}};
const std::vector<Etape> ADMIN_SEUL = {{"Administrateur", "admin_validateur"}};
const std::vector<Etape> EXPERT_PUIS_ADMIN = {{"Expert technique", "approval_role", true},
                                              {"Administrateur", "admin_validateur"}};

constexpr const char* CODE_ROLE_EXPERT = "expert_technique";

std::int64_t devise_fcfa(db::Session& s) {
  // An existing franc is used even if it is inactive, since only the code is compared. Either way
  // the caller gets an id, which after an insertion is the one the session has put in c.
  if (auto d = s.query<Currency>().where("code = ?", {"FCFA"}).first()) return d->id;
  Currency c;
  c.code = "FCFA";
  c.libelle = "Franc CFA (BCEAO)";
  c.symbole = "FCFA";
  c.actif = true;
  c.sens_taux = "multiplication";
  s.insert(c);
  return c.id;
}

void organisation(db::Session& s, std::int64_t fcfa) {
  // A new database: the settings row is created in a transaction of its own, and
  // the rows written so far are committed with it, as a later block may fail and
  // the next start completes the missing blocks through their triggers.
  if (!s.find<Organisation>(1LL)) s.commit();
  Organisation o = Organisation::get(s);
  // The NULL test is made again inside the UPDATE: if another connection chose a main currency
  // after the row was read, the statement matches no row and that choice stays.
  if (!o.devise_principale_id)
    s.execute(
        "UPDATE organisation SET devise_principale_id = ? WHERE id = ? AND devise_principale_id IS NULL",
        {fcfa, o.id});
}

void autres_devises(db::Session& s) {
  for (const Devise& d : AUTRES_DEVISES) {
    if (s.query<Currency>().where("code = ?", {d.code}).count()) continue;
    Currency c;
    c.code = d.code;
    c.libelle = d.libelle;
    c.symbole = d.symbole;
    c.actif = true;
    s.insert(c);
  }
}

void taux_euro(db::Session& s) {
  auto eur = s.query<Currency>().where("code = ?", {"EUR"}).first();
  // A euro rate for whatever month is enough to stop here, so an administrator's own rates are
  // never joined by this one. Without a EUR row there is nothing to attach it to.
  if (!eur || s.query<CurrencyMonthlyRate>().where("currency_id = ?", {eur->id}).count()) return;
  CurrencyMonthlyRate t;
  t.currency_id = eur->id;
  t.annee = 2000;
  t.mois = 1;
  t.taux = TAUX_EURO;
  s.insert(t);
}

void natures_depense(db::Session& s) {
  int ordre = 0;
  for (const char* libelle : NATURES_DEPENSE) {
    // Counted before the test, so a label that is skipped still uses its number: with "Carburant"
    // already present, "Hébergement" gets 3 as in a new database.
    ++ordre;
    if (s.query<NatureDepense>().where("libelle = ?", {libelle}).count()) continue;
    NatureDepense n;
    n.libelle = libelle;
    n.ordre = ordre;
    s.insert(n);
  }
}

void type_activite(db::Session& s) {
  if (s.query<ActiviteType>().where("code = ?", {"GEN"}).count()) return;
  ActiviteType t;
  t.code = "GEN";
  t.libelle = "Activité générique";
  t.ordre = 1;
  s.insert(t);
}

void criteres_evaluation(db::Session& s) {
  int ordre = 0;
  for (auto& [libelle, poids] : CRITERES) {
    ++ordre;
    // The label is the only key here, as for the expense natures. A renamed criterion no longer
    // matches, so the default comes back beside it at the next start.
    if (s.query<CritereEvaluation>().where("libelle = ?", {libelle}).count()) continue;
    CritereEvaluation c;
    c.libelle = libelle;
    c.poids_defaut = poids;
    c.ordre = ordre;
    s.insert(c);
  }
}

void delais_paiement(db::Session& s) {
  int ordre = 0;
  for (auto& [code, libelle, jours] : DELAIS_PAIEMENT) {
    ++ordre;
    // The code is compared, so a payment term can be relabelled without its default being added
    // again.
    if (s.query<DelaiPaiementReferentiel>().where("code = ?", {code}).count()) continue;
    DelaiPaiementReferentiel d;
    d.code = code;
    d.libelle = libelle;
    d.jours = jours;
    d.ordre = ordre;
    s.insert(d);
  }
}

void role_expert_technique(db::Session& s) {
  if (s.query<ApprovalRole>().where("code = ?", {CODE_ROLE_EXPERT}).count()) return;
  ApprovalRole r;
  r.code = CODE_ROLE_EXPERT;
  r.libelle = "Expert technique";
  // The role is written even when there is no user named admin, and then has no holder. An
  // existing role returns above, so its holder is never replaced.
  if (auto admin = s.query<User>().where("username = ?", {"admin"}).first()) r.user_id = admin->id;
  s.insert(r);
}

// A default rule is written only while its document type has no rule at all,
// active or not: an administrator's own rules are never completed.
void regle(db::Session& s, const char* document_type, const char* libelle, const std::vector<Etape>& etapes) {
  if (s.query<WorkflowApprovalRule>().where("document_type = ?", {document_type}).count()) return;
  WorkflowApprovalRule r;
  r.document_type = document_type;
  r.libelle = libelle;
  r.ordre_priorite = 0;
  r.actif = true;
  // Inserted before its steps because each of them needs r.id.
  s.insert(r);
  int ordre = 0;
  for (const Etape& e : etapes) {
    WorkflowApprovalRuleStep st;
    st.rule_id = r.id;
    st.ordre = ++ordre;
    st.libelle_etape = e.libelle;
    st.strategie = e.strategie;
    // Without the role in the table, the step is still written, with no approval_role_id.
    if (e.role_expert)
      if (auto role = s.query<ApprovalRole>().where("code = ?", {CODE_ROLE_EXPERT}).first())
        st.approval_role_id = role->id;
    s.insert(st);
  }
}

}  // namespace

void seed_devises_plateforme(db::Session& s) {
  // Comes first because organisation needs this id, and because the franc must be among the rows
  // committed before the settings row is created.
  std::int64_t fcfa = devise_fcfa(s);
  organisation(s, fcfa);
  autres_devises(s);
  // Must follow autres_devises, which creates the EUR row this rate belongs to.
  taux_euro(s);
  natures_depense(s);
  type_activite(s);
  regle(s, "activite", "Règle par défaut (toutes activités)", SUPERVISEUR_PUIS_ADMIN);
  regle(s, "avance_mission", "Règle par défaut (toutes avances de mission)", SUPERVISEUR_PUIS_ADMIN);
  regle(s, "justification_avance", "Règle par défaut (toutes justifications d'avances)",
        SUPERVISEUR_PUIS_ADMIN);
  regle(s, "demande_achat", "Règle par défaut (toutes demandes d'achat)", SUPERVISEUR_PUIS_ADMIN);
  criteres_evaluation(s);
  delais_paiement(s);
  regle(s, "analyse_offre", "Règle par défaut (toutes analyses des offres)", SUPERVISEUR_PUIS_ADMIN);
  regle(s, "bon_commande", "Règle par défaut (tous bons de commande)", SUPERVISEUR_PUIS_ADMIN);
  // Must precede the reception rule. Otherwise its expert step would be stored without a role on a
  // new database, and later starts would not repair it, because regle skips a document type that
  // already has a rule.
  role_expert_technique(s);
  regle(s, "reception", "Règle par défaut (toutes réceptions)", EXPERT_PUIS_ADMIN);
  regle(s, "demande_sortie_stock", "Règle par défaut (toutes sorties de stock)", SUPERVISEUR_PUIS_ADMIN);
  regle(s, "transfert_stock", "Règle par défaut (tous transferts de stock)", ADMIN_SEUL);
  regle(s, "inventaire", "Règle par défaut (tous inventaires)", ADMIN_SEUL);
  regle(s, "demande_paiement", "Règle par défaut (toutes demandes de paiement)", SUPERVISEUR_PUIS_ADMIN);
}

}  // namespace solvenar
