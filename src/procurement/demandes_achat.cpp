/*
 * Loads a purchase request with its lines and shares, checks it, reads its entry forms and plugs
 * its rules into the shared approval circuit. `lire_demande` gathers the stored rows into one
 * `DemandeLue`, on which the totals, the recap and the submission checks then work. The circuit's
 * callbacks load the request again at each call, so they act on what is stored at that moment.
 * Budget amounts are compared and reserved in the bookkeeping currency; the final approval effect
 * reserves them and its reversal releases them. Status labels are computed for many requests at
 * once, and the single-request form goes through the same path.
 */
#include "procurement/demandes_achat.h"

#include <cmath>
#include <set>

#include "approvals/approval_runtime.h"
#include "approvals/projet_validite.h"
#include "approvals/workflow_records.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compteurs.h"
#include "core/dates.h"
#include "core/devises.h"
#include "core/noyau_records.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "stock/stocks_records.h"

namespace solvenar {

namespace {

// An identifier as posted: empty, zero or not a number is no value.
std::optional<std::int64_t> identifiant(std::string_view texte) {
  auto id = lire_entier(rogner(texte));
  if (!id || *id <= 0) return std::nullopt;
  return *id;
}

// Builds the placeholders of an IN clause and appends the ids to `params` in the same order: three
// ids give "?,?,?". An empty list gives an empty text, which does not make a valid clause, so
// callers return before that case.
std::string marques(const std::vector<std::int64_t>& ids, std::vector<db::Param>& params) {
  std::string r;
  for (auto id : ids) {
    r += r.empty() ? "?" : ",?";
    params.emplace_back(id);
  }
  return r;
}

}  // namespace

const std::vector<DemandeAchatLigneImputation>& DemandeLue::imputations_de(const DemandeAchatLigne& l) const {
  // The function returns a reference, so the empty result must outlive the call, hence the static.
  // Otherwise the reference points into `imputations` and is valid only as long as this
  // `DemandeLue`.
  static const std::vector<DemandeAchatLigneImputation> aucune;
  auto it = imputations.find(l.id);
  return it == imputations.end() ? aucune : it->second;
}

std::optional<DemandeLue> lire_demande(db::Session& s, std::int64_t id) {
  auto demande = s.find<DemandeAchat>(id);
  if (!demande) return std::nullopt;
  DemandeLue d{*demande, s.enfants<DemandeAchatLigne>("demande_achat_id", id), {}};
  // One query brings the shares of all the lines, then each goes under its line's id. Sorting by
  // id keeps the shares of a line in a stable order. A line without shares gets no entry, which
  // `imputations_de` turns into an empty list.
  for (auto& i : s.query<DemandeAchatLigneImputation>()
                     .where("demande_achat_ligne_id IN (SELECT id FROM demande_achat_lignes WHERE "
                            "demande_achat_id = ?)",
                            {id})
                     .order_by("id")
                     .all())
    d.imputations[i.demande_achat_ligne_id].push_back(std::move(i));
  return d;
}

std::vector<ChargeEffective> imputations_effectives(const DemandeLue& d, const DemandeAchatLigne& l) {
  return l.charges_effectives(d.demande, d.imputations_de(l));
}

double total_local(const DemandeLue& d) {
  std::vector<MontantsLigneAchat> montants;
  montants.reserve(d.lignes.size());
  for (const auto& l : d.lignes) montants.push_back({l.budget_estime, l.montant_monnaie_locale});
  return total_montant_monnaie_locale(montants);
}

// Percentages are measured against the total of the lines, not of the charges, so charges that do
// not cover their line entirely leave the groups below 100 together.
std::vector<GroupeRecap> recap_demande(const DemandeLue& d) {
  std::vector<ChargeRecap> charges;
  for (const auto& l : d.lignes)
    for (const auto& c : imputations_effectives(d, l))
      charges.push_back({c.funder_id, c.project_id, c.budget_line_id, l.article_service, c.montant,
                         c.montant_monnaie_locale});
  return recap_par_projet(charges, total_local(d));
}

// Gives at most one message, naming all the incomplete lines, or an empty list when the request
// may go on. A share must name its funder, project and budget line itself, whereas a line without
// shares is judged on its effective charge.
std::vector<std::string> controle_imputations(const DemandeLue& d) {
  std::vector<LigneControle> lignes;
  for (const auto& l : d.lignes) {
    LigneControle c{l.article_service, {}, false};
    for (const auto& i : d.imputations_de(l))
      c.imputations.push_back({i.pourcentage, i.funder_id && i.project_id && i.budget_line_id});
    if (c.imputations.empty()) {
      // `front()` needs `charges_effectives` to return at least one charge for a line without
      // shares, even when that charge names nothing.
      auto charge = imputations_effectives(d, l).front();
      c.charge_complete = charge.funder_id && charge.project_id && charge.budget_line_id;
    }
    lignes.push_back(std::move(c));
  }
  auto noms = designations_incompletes(lignes);
  if (noms.empty()) return {};
  return {
      "Renseignez le Bailleur, le Projet et la DRL de chaque ligne avant de soumettre (imputation "
      "incomplète : " +
      joindre(noms, ", ") + ")."};
}

std::vector<std::string> verifier_periode_projet_demande(db::Session& s, const DemandeLue& d) {
  std::map<std::int64_t, std::optional<TimesheetProjectCode>> projets;
  // Reads each project once and remembers it, including an id that was not found, which is kept as
  // an empty value. The returned pointers stay valid while more projects are added because a
  // `std::map` does not move its elements; a container that relocates them would break the list
  // built below.
  auto projet = [&](std::optional<std::int64_t> id) -> const TimesheetProjectCode* {
    if (!id) return nullptr;
    auto it = projets.find(*id);
    if (it == projets.end()) it = projets.emplace(*id, s.find<TimesheetProjectCode>(*id)).first;
    return it->second ? &*it->second : nullptr;
  };
  projet_validite::Jour jour(d.demande.date_demande);
  std::vector<projet_validite::Imputation> imputations;
  // The header's project is checked even when no line charges it, and it carries no designation
  // since it belongs to no line.
  if (auto* p = projet(d.demande.project_id)) imputations.push_back({p, jour, std::nullopt});
  for (const auto& l : d.lignes)
    for (const auto& c : imputations_effectives(d, l))
      if (auto* p = projet(c.project_id)) imputations.push_back({p, jour, l.article_service});
  return projet_validite::messages_indisponibilite(imputations);
}

std::vector<std::string> verifier_disponibilite_lignes(db::Session& s, const DemandeLue& d) {
  std::vector<std::int64_t> ids;
  for (const auto& l : d.lignes)
    if (l.activite_budget_ligne_id) ids.push_back(*l.activite_budget_ligne_id);
  // Stops here when no line is linked to an activity budget line, since the query below needs at
  // least one id.
  if (ids.empty()) return {};
  std::vector<db::Param> params;
  const std::string in = marques(ids, params);
  std::map<std::int64_t, ActiviteBudgetLigne> lignes_activite;
  for (auto& a : s.query<ActiviteBudgetLigne>().where("id IN (" + in + ")", params).all())
    lignes_activite.emplace(a.id, a);
  // Each line is compared alone with what is consumed so far: nothing is reserved before approval.
  std::vector<std::string> messages;
  // With 1,000 left on an activity line, two request lines of 600 each pass, as neither sees the
  // other. The comparison uses the line's amount in the bookkeeping currency, like the ceiling and
  // the consumed amount.
  for (const auto& l : d.lignes) {
    if (!l.activite_budget_ligne_id) continue;
    auto it = lignes_activite.find(*l.activite_budget_ligne_id);
    // A linked activity line that no longer exists has no ceiling to compare with, so it gives no
    // message.
    if (it == lignes_activite.end()) continue;
    const auto& a = it->second;
    if (auto m = message_budget_insuffisant(a.montant_monnaie_locale, a.montant_consomme,
                                            l.montant_monnaie_locale, a.description, l.article_service))
      messages.push_back(*m);
  }
  return messages;
}

namespace {

// Raises (`signe` 1) or releases (-1, never below 0) what the request's linked lines hold on their
// activity budget lines and on those lines' own budget lines.
void deplacer_reservation(db::Session& s, const DemandeLue& d, double signe) {
  // A line of 500 adds 500 at approval and takes 500 off at cancellation. The release is worked
  // out from the lines as stored at that time, not from a record of what was reserved, so the
  // lines of an approved request must not change in between.
  for (const auto& l : d.lignes) {
    // The activity line's own budget line moves with it (a line gone since moves nothing).
    if (l.activite_budget_ligne_id)
      ActiviteBudgetLigne::deplacer_consomme(s, *l.activite_budget_ligne_id, signe * l.montant_monnaie_locale,
                                             signe > 0 ? Plancher::aucun : Plancher::zero);
  }
}

}  // namespace

// Gathers the facts for all the requests in five queries, whatever their number, then labels each
// one. An id that matches no request gets no entry from the first query.
std::map<std::int64_t, std::string> statuts_etendus(db::Session& s, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> r;
  if (ids.empty()) return r;
  std::vector<db::Param> p;
  std::string in = marques(ids, p);
  std::map<std::int64_t, FaitsStatutDemande> faits;
  std::map<std::int64_t, int> cycles;
  for (auto& l :
       s.lignes("SELECT id, statut, workflow_cycle_actuel FROM demandes_achat WHERE id IN (" + in + ")", p)) {
    faits[l[0].en_entier()].statut = l[1].en_texte();
    // A request whose cycle number is null counts as being in cycle 1, so that its steps and
    // budget holder approvals can still be matched below.
    cycles[l[0].en_entier()] = l[2].est_nul() ? 1 : static_cast<int>(l[2].en_entier());
  }
  // Orders of any status are counted, and the closed ones separately: one closed order out of two
  // gives 2 and 1, which does not amount to a closed request.
  for (auto& l : s.lignes("SELECT demande_achat_id, COUNT(*), SUM(CASE WHEN statut = 'cloture' THEN 1 ELSE 0 "
                          "END) FROM bons_commande WHERE demande_achat_id IN (" +
                              in + ") GROUP BY demande_achat_id",
                          p)) {
    auto& f = faits[l[0].en_entier()];
    f.nb_bons_commande = static_cast<int>(l[1].en_entier());
    f.nb_bons_commande_clotures = l[2].est_nul() ? 0 : static_cast<int>(l[2].en_entier());
  }
  for (auto& l :
       s.lignes("SELECT demande_achat_id FROM analyses_offres WHERE demande_achat_id IN (" + in + ")", p))
    faits[l[0].en_entier()].a_analyse = true;
  // The document type goes first because its placeholder comes before the IN list in both queries
  // below; `in` was built for the ids alone.
  std::vector<db::Param> p2{std::string(TYPE_DEMANDE_ACHAT)};
  p2.insert(p2.end(), p.begin(), p.end());
  // The query returns one row per cycle, and only the row of the request's current cycle is kept.
  // For a request in cycle 2, a step still pending from cycle 1 does not become the current step.
  for (auto& l : s.lignes("SELECT document_id, cycle, MIN(ordre) FROM workflow_step_instances WHERE "
                          "document_type = ? AND statut = 'en_attente' AND document_id IN (" +
                              in + ") GROUP BY document_id, cycle",
                          p2))
    if (cycles[l[0].en_entier()] == l[1].en_entier())
      faits[l[0].en_entier()].ordre_etape_courante = static_cast<int>(l[2].en_entier());
  // Approvals are filtered by current cycle too: two approvals obtained in cycle 1 count for
  // nothing once the request is in cycle 2.
  for (auto& l :
       s.lignes("SELECT document_id, cycle, COUNT(*), SUM(CASE WHEN statut = 'approuve' THEN 1 ELSE 0 "
                "END) FROM budget_holder_approvals WHERE document_type = ? AND document_id IN (" +
                    in + ") GROUP BY document_id, cycle",
                p2))
    if (cycles[l[0].en_entier()] == l[1].en_entier()) {
      auto& f = faits[l[0].en_entier()];
      f.nb_budget_holders = static_cast<int>(l[2].en_entier());
      f.nb_budget_holders_approuves = l[3].est_nul() ? 0 : static_cast<int>(l[3].en_entier());
    }
  for (auto& [id, f] : faits) {
    // The current step exists only while the request is submitted.
    if (f.statut != "soumis") f.ordre_etape_courante.reset();
    r[id] = libelle_statut_etendu(f);
  }
  return r;
}

std::string statut_etendu(db::Session& s, const DemandeAchat& d) {
  // For an id that is not found, the map's `[]` gives an empty text instead of failing.
  return statuts_etendus(s, {d.id})[d.id];
}

// Completes the charge from the most precise level upwards: a budget line supplies its project,
// and a project supplies its funder. Posting the budget line alone is therefore enough to fill in
// all three where those links exist. A value posted at a higher level is never overwritten; if it
// contradicts the lower one, `refus` is set and the caller must not use the charge.
ChargeLue lire_ventilation(db::Session& s, const Formulaire& f) {
  ChargeLue c;
  c.funder_id = identifiant(f.get("funder_id"));
  c.project_id = identifiant(f.get("project_id"));
  c.budget_line_id = identifiant(f.get("budget_line_id"));
  if (c.budget_line_id) {
    auto drl = s.find<TimesheetBudgetLine>(*c.budget_line_id);
    if (!drl) {
      c.refus = "DRL introuvable.";
      return c;
    }
    if (c.project_id && drl->project_id != c.project_id) {
      c.refus = "La DRL sélectionnée n'appartient pas au projet choisi.";
      return c;
    }
    if (!c.project_id) c.project_id = drl->project_id;
  }
  // This has to follow the budget line's block, which may just have filled in the project; the
  // funder is then checked against that project or taken from it.
  if (c.project_id) {
    auto projet = s.find<TimesheetProjectCode>(*c.project_id);
    if (!projet) {
      c.refus = "Projet introuvable.";
      return c;
    }
    if (c.funder_id && projet->funder_id != c.funder_id) {
      c.refus = "Le projet sélectionné n'appartient pas au bailleur choisi.";
      return c;
    }
    if (!c.funder_id) c.funder_id = projet->funder_id;
  }
  // A funder alone is kept; it must still name one (a link to nothing is refused by the database).
  if (c.funder_id && !s.find<TimesheetProject>(*c.funder_id)) c.refus = "Sélectionnez un bailleur valide.";
  return c;
}

// Returns the refusal message, or nothing on success. `l` is written only after every check has
// passed, so a refused entry leaves the caller's line as it was.
std::optional<std::string> lire_ligne_demande(db::Session& s, const DemandeAchat& d, const Formulaire& f,
                                              DemandeAchatLigne& l) {
  std::string designation = f.rogne("article_service");
  if (designation.empty()) return "La désignation de l'article/service est obligatoire.";
  if (auto trop = refus_longueur<DemandeAchatLigne>("article_service", designation, "Désignation"))
    return trop->message;
  // A blank field takes the default, 1 for the quantity and 0 for the price, whereas a text that
  // is not a finite number gives no value and is refused below.
  auto nombre = [&](const char* champ, double defaut) -> std::optional<double> {
    std::string texte = f.rogne(champ);
    if (texte.empty()) return defaut;
    auto v = lire_reel(texte);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  };
  auto quantite = nombre("quantite", 1), prix = nombre("prix_estime", 0);
  if (!quantite || !prix) return "Quantité et prix estimé doivent être numériques.";
  if (*quantite <= 0 || *prix < 0)
    return "La quantité doit être positive, le prix estimé ne peut pas être négatif.";
  double montant = calcul_montant_ligne(*quantite, *prix);
  // The quantity has its own limit because a price of 0 makes the amount 0 however large the
  // quantity is.
  if (!std::isfinite(montant) || montant > MONTANT_MAX_SAISIE || *quantite > MONTANT_MAX_SAISIE)
    return "Montant de la ligne trop grand.";
  auto activite_ligne = identifiant(f.get("activite_budget_ligne_id"));
  if (activite_ligne) {
    auto a = s.find<ActiviteBudgetLigne>(*activite_ligne);
    // The budget line must belong to the request's own activity, so a request without an activity
    // cannot link any.
    if (!a || !d.activite_id || a->activite_id != *d.activite_id)
      return "La ligne de budget sélectionnée n'appartient pas à l'activité de cette demande.";
  }
  auto charge = lire_ventilation(s, f);
  if (charge.refus) return charge.refus;
  auto devise = identifiant(f.get("devise_id"));
  std::optional<double> taux;
  std::string sens = "multiplication";
  if (devise) {
    if (!s.find<Currency>(*devise)) return "Sélectionnez une devise valide.";
    // The rate of the request's month, else the latest earlier one, whatever the day of entry.
    taux = resoudre_taux_mensuel(s, *devise, static_cast<int>(d.date_demande.year()),
                                 static_cast<int>(static_cast<unsigned>(d.date_demande.month())));
    if (!taux)
      return "Aucun taux de change disponible pour cette devise à la date de la demande — saisissez d'abord "
             "un "
             "taux mensuel dans Listes de référence.";
    sens = resoudre_sens_taux(s, *devise);
  }
  double local = calcul_montant_monnaie_locale(montant, taux, sens);
  // The limit is tested again because conversion can push an amount over it: 1,000 multiplied by a
  // rate of 600 becomes 600,000.
  if (!std::isfinite(local) || std::fabs(local) > MONTANT_MAX_SAISIE)
    return "Montant de la ligne trop grand.";
  auto article = identifiant(f.get("article_id"));
  if (article && !s.find<Article>(*article)) return "Sélectionnez un article valide.";
  l.demande_achat_id = d.id;
  l.article_service = designation;
  l.quantite = *quantite;
  l.prix_estime = *prix;
  l.budget_estime = montant;
  l.activite_budget_ligne_id = activite_ligne;
  l.funder_id = charge.funder_id;
  l.project_id = charge.project_id;
  l.budget_line_id = charge.budget_line_id;
  l.devise_id = devise;
  // The rate is stored beside the converted amount, so a monthly rate changed later does not alter
  // this line.
  l.taux_change = taux;
  l.montant_monnaie_locale = local;
  l.article_id = article;
  return std::nullopt;
}

// Each link is optional and is checked by itself; the project is not compared with the funder
// here. `liens` is assigned only at the end, so a refusal leaves the caller's links unchanged.
std::optional<std::string> lire_liens_entete(db::Session& s, const Formulaire& f, LiensEntete& liens) {
  LiensEntete lu{identifiant(f.get("funder_id")), identifiant(f.get("project_id")),
                 identifiant(f.get("activite_id")), identifiant(f.get("mission_order_id"))};
  if (lu.funder_id && !s.find<TimesheetProject>(*lu.funder_id))
    return "Bailleur : sélectionnez un bailleur valide.";
  if (lu.project_id && !s.find<TimesheetProjectCode>(*lu.project_id))
    return "Projet : sélectionnez un projet valide.";
  if (lu.activite_id) {
    auto a = s.find<Activite>(*lu.activite_id);
    if (!a || a->statut != "approuve") return "Activité liée : sélectionnez une activité approuvée.";
  }
  if (lu.mission_order_id) {
    auto m = s.find<MissionOrder>(*lu.mission_order_id);
    if (!m || m->statut != "approuve") return "Mission liée : sélectionnez un ordre de mission approuvé.";
  }
  liens = lu;
  return std::nullopt;
}

CircuitDocument circuit_demande_achat(std::function<void(db::Session&, const DemandeAchat&)> archiver) {
  CircuitDocument c;
  c.type_cle = TYPE_DEMANDE_ACHAT;
  c.table = "demandes_achat";
  c.scope_numero = TYPE_DEMANDE_ACHAT;
  c.colonne_proprietaire = "demandeur_id";
  // "approuve" is left out: the reservation was made from the lines as they stood at approval, and
  // its release reads them again.
  c.statuts_modifiables = {"brouillon", "rejete", "soumis"};
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<DemandeAchatLigne>().where("demande_achat_id = ?", {d.id}).count();
  };
  // A request that cannot be found gives no messages here, and likewise in the two checks that
  // follow.
  c.controles_prealables = [](db::Session& s, const EnteteDocument& d) {
    auto lue = lire_demande(s, d.id);
    return lue ? controle_imputations(*lue) : std::vector<std::string>{};
  };
  c.controles_bloquants = [](db::Session& s, const EnteteDocument& d) {
    auto lue = lire_demande(s, d.id);
    return lue ? verifier_periode_projet_demande(s, *lue) : std::vector<std::string>{};
  };
  c.controles_forcables = [](db::Session& s, const EnteteDocument& d) {
    auto lue = lire_demande(s, d.id);
    return lue ? verifier_disponibilite_lignes(s, *lue) : std::vector<std::string>{};
  };
  c.code_audit_force = "depassement_budget_demande_achat_force";
  // The amount is the total of the lines in the bookkeeping currency, while project, funder and
  // department come from the header, even when the lines are charged elsewhere.
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& d) {
    auto lue = *lire_demande(s, d.id);
    MontantDimensions m;
    m.montant = total_local(lue);
    m.project_id = lue.demande.project_id;
    m.funder_id = lue.demande.funder_id;
    m.departement = lue.demande.departement;
    return m;
  };
  // Whoever decided a step of the cycle decides no other: approvals of a purchase take two people.
  c.additions_decision = [](db::Session& s, const EnteteDocument& d, const WorkflowStepInstance& etape,
                            const CompteConnecte& compte, bool) -> std::optional<RefusDecision> {
    // The question is asked only for a pending step and within the document's current cycle, whose
    // number is passed along.
    if (etape.statut == "en_attente" &&
        meme_decideur_etape_precedente(s, TYPE_DEMANDE_ACHAT, d.id, d.cycle, compte.id))
      return RefusDecision{
          "Vous avez déjà décidé une étape de cette demande : une autre personne doit décider celle-ci."};
    return std::nullopt;
  };
  c.additions_aux_decisions_seules = true;
  // The budget is reserved before the archiving callback runs. That callback is optional and is
  // captured by copy, since the circuit is used after this function has returned.
  c.effet_final = [archiver](db::Session& s, const EnteteDocument& d, const CompteConnecte&) {
    auto lue = lire_demande(s, d.id);
    if (!lue) return;
    deplacer_reservation(s, *lue, 1.0);
    if (archiver) archiver(s, lue->demande);
  };
  // Only the reservation is reversed; what the archiving callback did is left alone.
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte&) {
    if (auto lue = lire_demande(s, d.id)) deplacer_reservation(s, *lue, -1.0);
  };
  // The parts come from the recap, so there is one per funder and project pair: two lines of 300
  // and 200 in the bookkeeping currency, charged to the same pair, make a single part of 500.
  c.phase_budget_holder = PhaseBudgetHolder{
      [](db::Session& s, const EnteteDocument& d) {
        auto lue = lire_demande(s, d.id);
        return lue ? parts_du_recap(recap_demande(*lue)) : std::vector<PartProjet>{};
      },
      "Indiquez le motif du rejet : le commentaire est obligatoire (le demandeur doit savoir quoi corriger).",
      "Demande d'achat {numero} rejetée (projet {code}) et renvoyée pour correction."};
  // `{numero}` is literal text at this point and has to stay spelled this way in the sentences
  // that name the request.
  auto& p = c.phrases;
  p.creee = "Demande d'achat enregistrée en brouillon.";
  p.mise_a_jour = "Demande d'achat mise à jour.";
  p.ligne_ajoutee = "Article/service ajouté.";
  p.ligne_supprimee = "Article/service supprimé.";
  p.sans_ligne = "Ajoutez au moins un article/service avant de soumettre la demande.";
  p.soumise = "Demande d'achat soumise pour approbation.";
  p.approuvee = "Demande d'achat {numero} approuvée.";
  p.motif_rejet =
      "Indiquez le motif du rejet : le commentaire est obligatoire (le demandeur doit savoir quoi corriger).";
  p.rejetee = "Demande d'achat {numero} rejetée et renvoyée pour correction.";
  p.annulee = "Demande d'achat annulée.";
  c.courriel = {"Demande d'achat à approuver — ", "La demande d'achat ", "Achats", {}};
  return c;
}

}  // namespace solvenar
