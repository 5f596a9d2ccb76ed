// Loans and salary advances: the list with balances, direct creation, early
// repayments and the schedule PDF (module `avances`); the employee's requests,
// the approvals inbox and the decisions (sign-in only, open to self-service).
#include "payroll/routes_prets.h"

#include <algorithm>
#include <map>

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "approvals/attentes_approbation.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/formulaire_domaines.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/idempotence.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "payroll/pdf_echeancier_pret.h"
#include "payroll/prets.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using json = nlohmann::json;
using pdf::fmt;

// Shared by the direct creation form and the employee's request form. Their form names,
// "formulaire-pret" and "demande-pret", keep a refused entry of one from being taken for the
// other's.
const SujetPage PAGE_PRETS{"loan", 0};

// Also called with id 0 by the list, which uses the result as a pattern for its rows.
std::string url_paiement(std::int64_t id) {
  return url_for("loan_paiement_anticipe", {{"loan_id", std::to_string(id)}});
}
// Leads to the approval form; a refused approval returns here so that the approver can correct the
// terms.
std::string url_approbation(std::int64_t id) {
  return url_for("avance_pret_approuver", {{"loan_id", std::to_string(id)}});
}

// Common base of the list, self-service, repayment and approval pages; callers add names, balances
// or addresses to it. Amounts and dates are already formatted for display, so a form that needs
// raw values must add its own keys, as avance_pret_approuver does.
json vue_pret(const Loan& l) {
  return {{"id", l.id},
          {"type_pret", l.type_pret},
          {"montant", fmt(static_cast<double>(l.montant))},
          {"mensualite", fmt(static_cast<double>(l.mensualite))},
          {"duree_mois", l.duree_mois},
          {"date_octroi", date_fr(l.date_octroi)},
          {"date_premiere_echeance", date_fr(l.date_premiere_echeance)},
          {"date_fin", date_fr(l.date_fin())},
          {"statut", l.statut},
          {"motif", l.motif.value_or("")},
          {"en_cours", l.statut == Loan::STATUT_EN_COURS}};
}

// The schedule fields' refusal, in the page's language.
std::string message_echeancier(Request& rq, const LectureEcheancier& l, bool avec_employe) {
  // Callers test for `aucun` first, since the default branch would word it as an incomplete form.
  // The `domaine` case reads l.domaine directly and so relies on it being filled whenever that
  // refusal is set.
  switch (l.refus) {
    case RefusEcheancier::domaine:
      return l.domaine->message;
    case RefusEcheancier::montant:
      return rq.t("Le montant du prêt/avance doit être supérieur à 0.");
    case RefusEcheancier::duree:
      return rq.t("La durée (en mois) doit être supérieure à 0.");
    default:
      // The employee is mentioned only for direct creation, where one is picked in the form; the
      // request and approval forms have no such field.
      return avec_employe
                 ? rq.t(
                       "Formulaire incomplet ou invalide : vérifiez le montant, la durée, l'employé et les "
                       "dates.")
                 : rq.t("Formulaire incomplet ou invalide : vérifiez le montant, la durée et les dates.");
  }
}

// Creation, request and approval all read their terms here, so the same limits apply at each
// stage. The values are trimmed first, and their order must follow lire_echeancier's parameters.
LectureEcheancier lire_formulaire_echeancier(const Formulaire& f) {
  return lire_echeancier(f.rogne("montant"), f.rogne("duree_mois"), f.rogne("date_octroi"),
                         f.rogne("date_premiere_echeance"));
}

// The kind as sent, `Avance` when missing; longer than its column: refused.
std::optional<RefusChamp> lire_type_pret(Request& rq, const Formulaire& f, std::string& type) {
  // An absent field and a blank one end alike: "   " is trimmed to an empty string and then
  // becomes "Avance". `type` is filled even when a refusal is returned; an empty result means it
  // was accepted.
  type = f.champs.count("type_pret") ? f.rogne("type_pret") : "Avance";
  if (type.empty()) type = "Avance";
  return refus_longueur<Loan>("type_pret", type, rq.t("Type"));
}

// Starting values for both forms, keyed by field name. Everything is text, as in a submitted form,
// so defaults and resumed entries can be treated alike.
json defauts_echeancier() {
  std::string jour = date_iso(aujourdhui());
  return {
      {"montant", ""},         {"duree_mois", "1"}, {"date_octroi", jour}, {"date_premiere_echeance", jour},
      {"type_pret", "Avance"}, {"employee_id", ""}, {"motif", ""}};
}

// ---------------------------------------------------------------- list
Response loans_list(Request& rq) {
  db::Session& s = rq.db();
  auto liste = liste_prets(s, aujourdhui());
  // Balances are kept twice: as raw numbers in this object, keyed by the loan id as text because
  // JSON keys are strings, and as formatted text in each row.
  json loans = json::array(), solde_par_pret = json::object();
  // Two addresses per row: built once around a marker, then filled in.
  const std::string marque = "0", paiement = url_paiement(0),
                    pdf = url_for("loan_echeancier_pdf", {{"loan_id", marque}});
  // Replaces the 0 that stands as a whole path segment, searching from the end. With id 42,
  // "/prets/0/paiement-anticipe" matches at index 6, and the character at index 7 becomes "42",
  // giving "/prets/42/paiement-anticipe". The second search covers an address that ends with the
  // marker. The pattern is copied first because later rows reuse it.
  auto adresse = [&](const std::string& modele, std::int64_t id) {
    std::string u = modele;
    auto p = u.rfind("/0/");
    if (p == std::string::npos) p = u.rfind("/0");
    return u.replace(p + 1, 1, std::to_string(id));
  };
  for (auto& l : liste.lignes) {
    json v = vue_pret(l.loan);
    v["matricule"] = l.matricule;
    v["prenom_nom"] = l.prenom_nom;
    v["solde"] = fmt(l.solde);
    v["en_retard"] = l.en_retard;
    v["url_paiement"] = adresse(paiement, l.loan.id);
    v["url_pdf"] = adresse(pdf, l.loan.id);
    solde_par_pret[std::to_string(l.loan.id)] = l.solde;
    loans.push_back(std::move(v));
  }
  return rq.render("payroll/loans_list.html",
                   {{"titre", rq.t("Avances / Prêts")},
                    {"loans", std::move(loans)},
                    {"solde_par_pret", std::move(solde_par_pret)},
                    {"nb_prets_actifs", liste.nb_prets_actifs},
                    {"capital_restant_total", fmt(liste.capital_restant_total)},
                    {"echeances_du_mois_total", fmt(liste.echeances_du_mois_total)},
                    {"url_nouveau", url_for("loan_new")},
                    {"l_mois", rq.t("mois")},
                    {"l_retard", rq.t("En retard")},
                    {"l_paiement", rq.t("Paiement anticipé")},
                    {"l_pdf", rq.t("Échéancier PDF")}});
}

// ---------------------------------------------------------------- creation
Response loan_new(Request& rq) {
  // On POST, the type is checked first, then the schedule and employee together, and the loan is
  // written only after all have passed.
  db::Session& s = rq.db();
  if (rq.method == "POST") {
    auto f = Formulaire::depuis(rq.form);
    // Names the faulty field along with the message; the GET branch then picks the entry up with
    // reprendre_saisie so the user need not retype it.
    auto refuser = [&](const std::string& champ, const std::string& message) {
      return refuser_saisie(rq, PAGE_PRETS, "formulaire-pret", {champ, message}, url_for("loan_new"));
    };
    std::string type;
    if (auto r = lire_type_pret(rq, f, type)) return refuser(r->champ, r->message);
    auto l = lire_formulaire_echeancier(f);
    // Text that isn't an integer leaves employe_id empty, and an id matching nobody leaves
    // `employe` empty; both end in the same refusal below.
    auto employe_id = lire_entier(f.rogne("employee_id"));
    std::optional<Employee> employe;
    if (employe_id) employe = s.find<Employee>(*employe_id);
    // Unreadable fields and a missing employee come before the finer refusals. An amount of 0 with
    // no employee therefore gives the general message on employee_id, not the amount's.
    if (l.refus == RefusEcheancier::illisible || !employe) {
      // A blank reading marked `illisible` forces the general wording, because `l` itself may hold
      // another refusal or none when the employee is what is missing.
      LectureEcheancier illisible;
      illisible.refus = RefusEcheancier::illisible;
      return refuser(l.refus == RefusEcheancier::illisible ? l.champ : "employee_id",
                     message_echeancier(rq, illisible, true));
    }
    // What remains here is a readable form with a value out of range, reported on its own field.
    if (l.refus != RefusEcheancier::aucun) return refuser(l.champ, message_echeancier(rq, l, true));
    // Unlike a self-service request, which goes through deposer_demande_pret, this creates the
    // loan directly. The employee's id is taken from the record found, not from the form text.
    creer_pret(s, employe->id, type, l.valeurs);
    s.commit();
    rq.flash(
        "success",
        rq.t("Prêt / avance enregistré. La déduction sera automatique dès la prochaine période concernée."));
    return redirect(url_for("loans_list"));
  }
  json employes = json::array();
  for (auto& e : s.query<Employee>().where("actif = ?", {true}).order_by("prenom_nom, id").all())
    employes.push_back({{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}});
  auto saisie = reprendre_saisie(rq, PAGE_PRETS);
  json valeurs = valeurs_formulaire(saisie, "formulaire-pret", defauts_echeancier());
  // The resumed employee_id is text while the list holds numbers, so 12 is turned into "12" before
  // comparing. The type test guards against a value that isn't text, and the default "" selects
  // nobody.
  for (auto& e : employes)
    e["choisi"] = valeurs["employee_id"].is_string() &&
                  valeurs["employee_id"] == std::to_string(e["id"].get<long long>());
  return rq.render("payroll/loan_form.html", {{"titre", rq.t("Nouveau prêt / avance")},
                                              {"employees", employes},
                                              {"valeurs", valeurs},
                                              {"longueurs", longueurs_colonnes(Loan::table())},
                                              {"url_liste", url_for("loans_list")}});
}

// ---------------------------------------------------------------- early repayment
Response loan_paiement_anticipe(Request& rq, std::int64_t loan_id) {
  // GET shows the balance and past repayments; POST records a new one, then returns to the same
  // page so that the new balance is visible.
  db::Session& s = rq.db();
  auto loan = s.find<Loan>(loan_id);
  if (!loan) return not_found();
  const std::string retour = url_paiement(loan_id);
  if (rq.method == "POST") {
    // Prepared once because the loan can be found no longer running at two points: just below, and
    // inside enregistrer_paiement_anticipe.
    const std::string pas_en_cours =
        rq.t("Ce prêt n'est plus en cours ; aucun paiement anticipé ne peut y être enregistré.");
    if (loan->statut != Loan::STATUT_EN_COURS) return rq.refuse("danger", pas_en_cours, retour);
    auto f = Formulaire::depuis(rq.form);
    // French number writing is converted before parsing. The finite test is needed as well as the
    // sign test: NaN <= 0 is false, so NaN would otherwise get past it.
    auto montant = lire_reel(nombre_a_la_francaise(f.rogne("montant")));
    auto date = lire_date_iso(f.rogne("date_paiement"));
    if (!montant || !std::isfinite(*montant) || !date)
      return rq.refuse("danger", rq.t("Montant ou date invalide."), retour);
    if (*montant <= 0)
      return rq.refuse("danger", rq.t("Le montant du paiement anticipé doit être positif."), retour);
    // The author is optional: without a signed-in account the repayment is recorded with no user
    // id.
    const auto* compte = compte_connecte(rq);
    auto r = enregistrer_paiement_anticipe(s, loan_id, *montant, *date, f.get("note"),
                                           compte ? std::optional<std::int64_t>(compte->id) : std::nullopt);
    // The status is judged again at recording time, since it may have changed after the check
    // above. Rolling back before answering leaves nothing of the attempt in the session.
    if (r.refus == ResultatPaiementAnticipe::pas_en_cours) {
      s.rollback();
      return rq.refuse("danger", pas_en_cours, retour);
    }
    // The message quotes the balance before the repayment: with 50000 left and 60000 entered, both
    // figures are shown and nothing is kept.
    if (r.refus == ResultatPaiementAnticipe::depasse) {
      s.rollback();
      return rq.refuse(
          "danger",
          remplir(rq.t("Le montant saisi ({montant} FCFA) dépasse le solde restant dû ({solde} FCFA)."),
                  {{"montant", fmt(*montant)}, {"solde", fmt(r.solde_avant)}}),
          retour);
    }
    s.commit();
    // Built after the commit, so the user is told of a new balance only once it is stored. The
    // extra sentence appears when this repayment settles the loan.
    std::string m = remplir(
        rq.t("Paiement anticipé de {montant} FCFA enregistré. Nouveau solde restant dû : {solde} FCFA."),
        {{"montant", fmt(*montant)}, {"solde", fmt(r.solde_apres)}});
    if (r.solde) m += " " + rq.t("Le prêt est désormais soldé.");
    rq.flash("success", m);
    return redirect(retour);
  }
  auto employe = s.find<Employee>(loan->employee_id);
  json historique = json::array();
  auto paiements = loan->paiements_anticipes(s);
  // Latest repayment first. The stable sort leaves repayments of the same day in the order in
  // which they were loaded. The dates are converted to sys_days to be compared as day counts.
  std::stable_sort(paiements.begin(), paiements.end(),
                   [](const LoanEarlyPayment& a, const LoanEarlyPayment& b) {
                     return std::chrono::sys_days(a.date_paiement) > std::chrono::sys_days(b.date_paiement);
                   });
  // date_paiement is already a calendar date, whereas date_saisie is a point in time and has to be
  // floored to its day before it can be formatted.
  for (auto& p : paiements)
    historique.push_back({{"date_paiement", date_fr(p.date_paiement)},
                          {"montant", fmt(static_cast<double>(p.montant))},
                          {"note", p.note.value_or("")},
                          {"date_saisie", date_fr(std::chrono::year_month_day(
                                              std::chrono::floor<std::chrono::days>(p.date_saisie)))}});
  // A missing employee is sent as null and the page still opens, unlike the PDF below, which needs
  // the record.
  return rq.render(
      "payroll/loan_paiement_anticipe.html",
      {{"titre", rq.t("Paiement anticipé")},
       {"loan", vue_pret(*loan)},
       {"employee", employe ? json{{"matricule", employe->matricule}, {"prenom_nom", employe->prenom_nom}}
                            : json(nullptr)},
       {"solde_restant", fmt(loan->solde_restant(s))},
       {"historique", historique},
       {"aujourd_hui", date_iso(aujourdhui())},
       {"url_pdf", url_for("loan_echeancier_pdf", {{"loan_id", std::to_string(loan_id)}})},
       {"url_liste", url_for("loans_list")}});
}

// ---------------------------------------------------------------- schedule PDF
Response loan_echeancier_pdf(Request& rq, std::int64_t loan_id) {
  // Both the loan and its employee must exist, because the builder and the file name use the
  // employee's record.
  db::Session& s = rq.db();
  auto loan = s.find<Loan>(loan_id);
  if (!loan) return not_found();
  auto employe = s.find<Employee>(loan->employee_id);
  if (!employe) return not_found();
  // The schedule is computed as of today, so the same loan can give a different document on
  // another day.
  auto echeances = _calculer_echeancier_pret(s, *loan, aujourdhui());
  auto org = _org_pdf_params(s);
  std::string pdf =
      build_echeancier_pret_pdf(org.nom, org.logo, *employe, *loan, echeances, &org.organisation);
  // Logged after the PDF is built, so a build that throws leaves no export entry. The commit is
  // there for this entry, although the request is a GET.
  log_action(rq, "export_echeancier_pret", "loan", std::to_string(loan_id));
  s.commit();
  return telechargement(std::move(pdf), "Echeancier_" + loan->type_pret + "_" + employe->matricule + ".pdf",
                        "application/pdf");
}

// ---------------------------------------------------------------- self-service
Response mes_avances_pret(Request& rq) {
  // Must stay first: the lines below use the account and its employee_id without testing them.
  if (auto r = refus_sans_fiche(rq)) return *r;
  db::Session& s = rq.db();
  // The same listing as the management page, narrowed to the signed-in employee by the third
  // argument.
  auto liste = liste_prets(s, aujourdhui(), compte_connecte(rq)->employee_id);
  json loans = json::array(), soldes = json::object();
  bool en_attente = false;
  for (auto& l : liste.lignes) {
    json v = vue_pret(l.loan);
    // Only running loans receive a balance. A pending or refused request has no `solde` key at
    // all, so the template has to allow for its absence.
    if (l.loan.statut == Loan::STATUT_EN_COURS) {
      soldes[std::to_string(l.loan.id)] = l.solde;
      v["solde"] = fmt(l.solde);
    }
    // A single pending request is enough to set the flag, whatever follows it in the list.
    en_attente = en_attente || l.loan.statut == Loan::STATUT_DEMANDE;
    loans.push_back(std::move(v));
  }
  return rq.render("payroll/mes_avances_pret.html", {{"titre", rq.t("Mes avances / prêts")},
                                                     {"loans", loans},
                                                     {"solde_par_pret", soldes},
                                                     {"demande_en_attente", en_attente},
                                                     {"url_demander", url_for("avance_pret_demander")}});
}

Response avance_pret_demander(Request& rq) {
  // Returns early for an account without an employee record, which is what allows
  // *compte->employee_id to be read below.
  if (auto r = refus_sans_fiche(rq)) return *r;
  db::Session& s = rq.db();
  const auto* compte = compte_connecte(rq);
  const std::int64_t employe = *compte->employee_id;
  const std::string deja = rq.t("Vous avez déjà une demande en attente d'approbation.");
  // A lambda, so the count runs only when a form is sent; opening the page costs no such query.
  auto attente = [&] {
    return s.query<Loan>()
               .where("employee_id = ? AND statut = ?", {employe, std::string(Loan::STATUT_DEMANDE)})
               .count() > 0;
  };
  if (rq.method == "POST") {
    // Gives a quick answer before the form is read. It doesn't replace the outcome of
    // deposer_demande_pret, which can still refuse for the same reason.
    if (attente()) return rq.refuse("danger", deja, url_for("mes_avances_pret"));
    auto f = Formulaire::depuis(rq.form);
    auto refuser = [&](const std::string& champ, const std::string& message) {
      return refuser_saisie(rq, PAGE_PRETS, "demande-pret", {champ, message},
                            url_for("avance_pret_demander"));
    };
    std::string type;
    if (auto r = lire_type_pret(rq, f, type)) return refuser(r->champ, r->message);
    auto l = lire_formulaire_echeancier(f);
    if (l.refus != RefusEcheancier::aucun) return refuser(l.champ, message_echeancier(rq, l, false));
    // The reason is checked last, against a fixed limit, whereas the type's limit comes from its
    // column.
    if (auto r = refus_longueur_max("motif", f.rogne("motif"), TEXTE_LONG_MAX_SAISIE, rq.t("Motif")))
      return refuser(r->champ, r->message);
    auto pret = deposer_demande_pret(s, employe, compte->id, type, f.get("motif"), l.valeurs);
    // An empty result means another request was already pending at the time of writing, for
    // instance after a second submission. It is rolled back and answered like the early check.
    if (!pret) {
      s.rollback();
      return rq.refuse("danger", deja, url_for("mes_avances_pret"));
    }
    s.commit();
    rq.flash("success", rq.t("Demande soumise pour approbation."));
    return redirect(url_for("mes_avances_pret"));
  }
  auto saisie = reprendre_saisie(rq, PAGE_PRETS);
  return rq.render("payroll/avance_pret_demande_form.html",
                   {{"titre", rq.t("Demander une avance / un prêt")},
                    {"valeurs", valeurs_formulaire(saisie, "demande-pret", defauts_echeancier())},
                    {"longueurs", longueurs_colonnes(Loan::table())},
                    {"url_retour", url_for("mes_avances_pret")}});
}

Response avances_pret_approbations(Request& rq) {
  db::Session& s = rq.db();
  const auto* compte = compte_connecte(rq);
  std::map<std::int64_t, std::string> noms;
  // Names are loaded once for both lists, reading just the two columns needed. An employee id not
  // found here shows as an empty name.
  for (auto& r : s.lignes("SELECT id, prenom_nom FROM employees")) noms[r[0].en_entier()] = r[1].en_texte();
  json en_attente = json::array();
  // The same selection gives the count declared at registration, so the number announced and the
  // requests listed follow one rule.
  for (auto& l : demandes_a_decider(s, compte)) {
    json x = vue_pret(l);
    x["prenom_nom"] = noms[l.employee_id];
    x["url_approuver"] = url_approbation(l.id);
    en_attente.push_back(std::move(x));
  }
  // Restricting to decided loans is also what lets the loop below dereference decide_le.
  auto requete = s.query<Loan>().where("decide_le IS NOT NULL");
  // Roles other than admin_validateur see only loans on which they decided a step themselves. The
  // document type is part of the filter because ids are numbered per kind of document: step rows
  // for document 12 of another kind must not bring in loan 12.
  if (compte && compte->role != "admin_validateur")
    requete.where(
        "id IN (SELECT document_id FROM workflow_step_instances WHERE document_type = ? AND decide_par_id = "
        "?)",
        {std::string(DOCUMENT_TYPE_AVANCE_PRET), compte->id});
  json historique = json::array();
  // The 30 latest decisions; the id settles the order when two have the same time.
  for (auto& l : requete.order_by("decide_le DESC, id DESC").limit(30).all()) {
    json x = vue_pret(l);
    x["prenom_nom"] = noms[l.employee_id];
    x["decide_le"] =
        date_fr(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*l.decide_le)));
    historique.push_back(std::move(x));
  }
  return rq.render("payroll/avances_pret_approbations.html", {{"titre", rq.t("Approbations avances / prêts")},
                                                              {"en_attente", en_attente},
                                                              {"historique", historique}});
}

// The guards of both decisions, in their order: 404, not pending, 403.
struct Decision {
  // Filled by garder_decision. Both members are set once it has returned empty; after a refusal
  // either may still be missing.
  std::optional<Loan> loan;
  std::optional<WorkflowStepInstance> etape;
};
// An empty result means the caller may go on; otherwise it must return the response as it is.
std::optional<Response> garder_decision(Request& rq, std::int64_t loan_id, Decision& d) {
  db::Session& s = rq.db();
  d.loan = s.find<Loan>(loan_id);
  if (!d.loan) return not_found();
  // Having no current step is how a request that isn't pending shows itself. It leads to a message
  // and the inbox, not an error page, as someone else may just have decided it.
  d.etape = _etape_courante_loan(s, *d.loan);
  if (!d.etape)
    return rq.refuse("danger", rq.t("Cette demande n'est pas en attente d'approbation."),
                     url_for("avances_pret_approbations"));
  // Comes last because the right to decide depends on the current step as well as on the loan and
  // the account.
  if (!_peut_decider_loan(s, *d.etape, *d.loan, compte_connecte(rq))) return forbidden();
  return std::nullopt;
}

// Shared ending for approval and rejection when the decision was taken elsewhere in the meantime.
// The rollback comes first, so that the message is true: nothing was recorded.
Response decision_concurrente(Request& rq) {
  rq.db().rollback();
  return rq.refuse(
      "danger", rq.t("Ce document n'est plus en attente de décision : la décision n'a pas été enregistrée."),
      url_for("avances_pret_approbations"));
}

// The guards run for both methods, so the form can't be opened by someone who couldn't submit it.
// The approver sends a full set of terms, which may differ from those requested.
Response avance_pret_approuver(Request& rq, std::int64_t loan_id) {
  Decision d;
  if (auto r = garder_decision(rq, loan_id, d)) return *r;
  db::Session& s = rq.db();
  if (rq.method == "POST") {
    auto f = Formulaire::depuis(rq.form);
    auto l = lire_formulaire_echeancier(f);
    if (l.refus != RefusEcheancier::aucun)
      return rq.refuse("danger", message_echeancier(rq, l, false), url_approbation(loan_id));
    // The commit is inside the try block, so a concurrent decision detected at either point ends
    // in the same answer.
    try {
      auto issue =
          approuver_demande_pret(s, *d.loan, *d.etape, *compte_connecte(rq), l.valeurs, f.get("commentaire"));
      // Approvers may lower the amount but not raise it: for 100000 requested, 80000 can go
      // through while 120000 is refused and rolled back.
      if (issue == IssueApprobation::montant_superieur) {
        s.rollback();
        return rq.refuse(
            "danger",
            remplir(rq.t("Le montant approuvé ne peut pas dépasser le montant demandé ({m} FCFA)."),
                    {{"m", fmt(static_cast<double>(d.loan->montant))}}),
            url_approbation(loan_id));
      }
      s.commit();
    } catch (const DecisionConcurrente&) {
      return decision_concurrente(rq);
    }
    rq.flash("success", rq.t("Demande approuvée."));
    return redirect(url_for("avances_pret_approbations"));
  }
  auto employe = s.find<Employee>(d.loan->employee_id);
  json loan = vue_pret(*d.loan);
  loan["prenom_nom"] = employe ? employe->prenom_nom : "";
  // Raw amount and ISO dates to prefill the inputs, beside the display versions set by vue_pret,
  // which a number or date field couldn't read back.
  loan["montant_saisie"] = repr_float(d.loan->montant);
  loan["date_octroi_iso"] = date_iso(d.loan->date_octroi);
  loan["date_premiere_echeance_iso"] = date_iso(d.loan->date_premiere_echeance);
  return rq.render("payroll/avance_pret_approuver_form.html",
                   {{"titre", rq.t("Approuver la demande")},
                    {"loan", loan},
                    {"etape", {{"libelle", d.etape->libelle_etape.value_or("")}, {"ordre", d.etape->ordre}}},
                    {"url_rejeter", url_for("avance_pret_rejeter", {{"loan_id", std::to_string(loan_id)}})},
                    {"url_retour", url_for("avances_pret_approbations")}});
}

// The guards come before the comment check, so a request that is no longer pending is reported as
// such even when the comment is empty.
Response avance_pret_rejeter(Request& rq, std::int64_t loan_id) {
  Decision d;
  if (auto r = garder_decision(rq, loan_id, d)) return *r;
  db::Session& s = rq.db();
  // Trimmed before the test: a comment made of spaces counts as missing.
  std::string commentaire = rogner(rq.form.get("commentaire"));
  if (commentaire.empty())
    return rq.refuse("danger", rq.t("Indiquez le motif du rejet : le commentaire est obligatoire."),
                     url_for("avances_pret_approbations"));
  // The text of an invalid_argument is shown to the user unchanged, so whatever
  // rejeter_demande_pret throws must be readable on the page.
  try {
    rejeter_demande_pret(s, *d.loan, *d.etape, *compte_connecte(rq), commentaire);
    s.commit();
  } catch (const DecisionConcurrente&) {
    return decision_concurrente(rq);
  } catch (const std::invalid_argument& e) {
    s.rollback();
    return rq.refuse("danger", e.what(), url_for("avances_pret_approbations"));
  }
  rq.flash("warning", rq.t("Demande rejetée."));
  return redirect(url_for("avances_pret_approbations"));
}

}  // namespace

// The first four routes need rights on the "avances" module. The others ask only for sign-in and
// leave the finer control to their handlers: refus_sans_fiche for the employee's own pages,
// garder_decision for decisions.
void enregistrer_routes_prets(App& app) {
  auto m = app.module("routes_prets");
  m.get("/prets", EP(loans_list), {login_required(), module_required("avances", "lecture")});
  // action_unique wraps the forms that add a loan, a repayment or a request, where a repeated
  // submission could add a second one. Decisions are not wrapped; they rely on the current step
  // and DecisionConcurrente.
  m.get_post("/prets/nouveau", action_unique(EP(loan_new)),
             {login_required(), module_required("avances", "gestion")});
  m.get_post("/prets/<int:loan_id>/paiement-anticipe", action_unique(EP(loan_paiement_anticipe)),
             {login_required(), module_required("avances", "gestion")});
  // Reading the schedule takes "gestion", a higher right than the list's "lecture".
  m.get("/prets/<int:loan_id>/echeancier.pdf", EP(loan_echeancier_pdf),
        {login_required(), module_required("avances", "gestion")});

  m.get("/mes-avances-pret", EP(mes_avances_pret), {login_required()}).ouverte_a({"employe_timesheet"});
  m.get_post("/mes-avances-pret/demander", action_unique(EP(avance_pret_demander)), {login_required()})
      .ouverte_a({"employe_timesheet"});
  m.get("/avances-pret/approbations", EP(avances_pret_approbations), {login_required()})
      .ouverte_a({"employe_timesheet"});
  m.get_post("/avances-pret/<int:loan_id>/approuver", EP(avance_pret_approuver), {login_required()})
      .ouverte_a({"employe_timesheet"});
  m.post("/avances-pret/<int:loan_id>/rejeter", EP(avance_pret_rejeter), {login_required()})
      .ouverte_a({"employe_timesheet"});

  // The callback runs the inbox's own selection for the signed-in account and returns its size, so
  // it costs as much as loading those requests.
  declarer_attentes_approbation(
      "avances_pret",
      [](Request& rq) { return static_cast<int>(demandes_a_decider(rq.db(), compte_connecte(rq)).size()); },
      DOCUMENT_TYPE_AVANCE_PRET);
  // The module and level match the guard on the list's route; keep them in step so the entry isn't
  // offered to someone the route would turn away.
  ajouter_entree_menu({"paie", "Avances / Prêts", "loans_list", "wallet", "avances", "lecture", {}, 30});
  // No module is named because the page asks only for sign-in; the role given is the one the route
  // is opened to.
  ajouter_entree_menu({"mon_espace",
                       "Mes avances / prêts",
                       "mes_avances_pret",
                       "wallet",
                       "",
                       "lecture",
                       {"employe_timesheet"},
                       50});
  ajouter_entree_menu({"paie",
                       "Approbations avances / prêts",
                       "avances_pret_approbations",
                       "check-circle",
                       "",
                       "lecture",
                       {},
                       35});
}

}  // namespace solvenar
