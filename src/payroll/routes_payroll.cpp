// Pay periods: the list, the creation of a month or of a special run, the detail
// page and its actions (line edit and delete, period delete, recompute all).
#include "payroll/routes_payroll.h"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/chiffrement.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/lignes_html.h"
#include "core/log.h"
#include "core/pagination.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "hr/employes_regles.h"
#include "payroll/apercu_periode.h"
#include "payroll/cloture_periode.h"
#include "payroll/libelles_paie.h"
#include "payroll/pdf_variance.h"
#include "payroll/periodes_paie.h"
#include "payroll/totaux_periode.h"
#include "payroll/variables_excel.h"
#include "payroll/variance.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// The form fields that `period_line_update` accepts, by name. A posted field outside this list is
// ignored; worked days, for instance, are shown on the page but cannot be set through it.
const char* const CHAMPS_LIGNE[] = {
    "jours_absence",        "jours_conges_pris",         "jours_maladie_pris", "heures_supplementaires",
    "prime_exceptionnelle", "ajustement_brut",           "avantage_nature",    "avance_ponctuelle",
    "jours_preavis",        "jours_conge_non_pris_saisi"};

std::string url_detail(std::int64_t id) {
  return url_for("period_detail", {{"period_id", std::to_string(id)}});
}

// Text for values shown in input fields: a whole number loses its ".0", so 12.0 gives "12" while
// 12.5 stays "12.5". The size test comes first because the comparison starts two characters before
// the end, which a shorter text does not have.
std::string nombre(double v) {
  std::string t = repr_float(v);
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return t;
}

// The common description of a period for the list, the creation form, the detail page and the
// variance page. The templates get ready-made flags and so do not have to compare status texts.
json vue_periode(const PayrollPeriod& p) {
  bool speciale = p.type_periode == "speciale";
  return {{"id", p.id},
          {"date_debut", date_fr(p.date_debut)},
          {"date_fin", date_fr(p.date_fin)},
          {"date_paiement", p.date_paiement ? json(date_fr(*p.date_paiement)) : json(nullptr)},
          {"statut", p.statut},
          {"statut_libelle", statut_periode_libelle(p.statut)},
          {"speciale", speciale},
          {"libelle",
           speciale ? libelle_special_periode(p.libelle_special.value_or("")) + " — " + date_fr(p.date_debut)
                    : libelle_mois_fr(p.date_debut)},
          {"cloturee", p.statut == "cloture"},
          {"brouillon", p.statut == "brouillon"},
          {"url", url_detail(p.id)}};
}

// Used after a creation and after a full recalculation. It only informs: the amounts have already
// been stored without being reduced.
std::string quotite_message(Request& rq, const std::vector<std::string>& noms) {
  return remplir(
      rq.t("Quotité cessible dépassée (retenues d'avances/prêts au-delà du plafond légal du mois) pour : "
           "{noms}. Le montant n'a pas été réduit automatiquement — à examiner ligne par ligne."),
      {{"noms", joindre(noms, ", ")}});
}

// ---------------------------------------------------------------- list
// A period's sums as its pages show them, with the employer charges and the two contributions
// (employee and employer shares together).
json vue_sommes(const TotauxPeriode& t) {
  json v;
  // Every named sum is copied under its own name, so a name added to `NOMS` reaches the pages
  // without a change here.
  for (auto nom : TotauxPeriode::NOMS) v[std::string(nom)] = montant_espaces(t[nom]);
  // Combined figures are added as numbers before being formatted. With an employee share of 3600
  // and an employer share of 16400, `inps` shows 20000.
  v["charges_patronales"] = montant_espaces(t["inps_pat"] + t["amo_pat"]);
  v["inps"] = montant_espaces(t["inps_sal"] + t["inps_pat"]);
  v["amo"] = montant_espaces(t["amo_sal"] + t["amo_pat"]);
  return v;
}

Response periods_list(Request& rq) {
  db::Session& s = rq.db();
  // Newest first; the id settles the order of periods that start on the same day, such as a
  // monthly period and a special run.
  auto periodes = s.query<PayrollPeriod>().order_by("date_debut DESC, id DESC").all();
  // Each period's sums as kept beside it: no line is decrypted while they are current.
  const auto agregats = totaux_des_periodes(s);
  json liste = json::array();
  for (auto& p : periodes) {
    json v = vue_periode(p);
    // A period without kept sums gets no `agregats` key at all, so the template can tell missing
    // sums from sums of zero.
    if (auto it = agregats.find(p.id); it != agregats.end()) {
      json a = vue_sommes(it->second.totaux);
      a["effectif"] = static_cast<long long>(it->second.effectif);
      v["agregats"] = std::move(a);
    }
    liste.push_back(v);
  }
  return rq.render("payroll/periods_list.html", {{"titre", rq.t("Périodes de paie")},
                                                 {"periods", liste},
                                                 {"url_nouvelle", url_for("period_new")},
                                                 {"url_speciale", url_for("period_speciale_new")},
                                                 {"url_recurrentes", url_for("lignes_recurrentes_list")}});
}

// ---------------------------------------------------------------- creation
Response period_new(Request& rq) {
  db::Session& s = rq.db();
  // A POST creates the period and always ends in a redirect or a refusal; anything else falls
  // through to the empty form at the end.
  if (rq.method == "POST") {
    // The month and the payment date are passed as raw text. Their validation belongs to
    // `creer_periode_mensuelle`, which reports the first obstacle in `refus`.
    auto r = creer_periode_mensuelle(s, rq.form.get("mois"), rq.form.get("date_paiement"));
    switch (r.refus) {
      // Here `r.periode` is the earlier period that is still open, not a new one; the message
      // names it and the redirect leads to it so that it can be closed.
      case ResultatCreation::periode_non_cloturee:
        return rq.refuse(
            "danger",
            remplir(rq.t("Impossible de créer une nouvelle période : la période {mois} n'est pas encore "
                         "clôturée. Clôturez-la d'abord."),
                    {{"mois", libelle_mois_fr(r.periode->date_debut)}}),
            url_detail(r.periode->id));
      case ResultatCreation::mois_invalide:
        return rq.refuse("danger", rq.t("Mois invalide."), url_for("period_new"));
      case ResultatCreation::date_paiement_invalide:
        return rq.refuse("danger", rq.t("Date de paiement invalide : attendu AAAA-MM-JJ."),
                         url_for("period_new"));
      case ResultatCreation::existe_deja:
        return rq.refuse("danger", rq.t("Cette période existe déjà."), url_for("periods_list"));
      // No refusal is left, so from here on `r.periode` is the period just created.
      default:
        break;
    }
    std::string m =
        remplir(rq.t("Période créée et pré-calculée pour {n} employé(s)."), {{"n", std::to_string(r.n)}});
    // Adds one sentence to the message for each group that has names; an empty group leaves no
    // trace. The template text is translated before the names are filled in.
    auto phrase = [&](const std::vector<std::string>& noms, const char* modele) {
      if (!noms.empty()) m += " " + remplir(rq.t(modele), {{"noms", joindre(noms, ", ")}});
    };
    phrase(r.contrat_termine, "Exclus (contrat terminé avant le début de la période) : {noms}.");
    phrase(r.suspendus, "Exclus (suspendus) : {noms}.");
    phrase(r.proteges,
           "Congé accumulé malgré la suspension (Art. L.149 : maternité/accident du travail/maladie < 6 "
           "mois) pour : "
           "{noms}.");
    phrase(r.pas_embauches, "Exclus (pas encore embauché à cette période) : {noms}.");
    // Employees who keep accruing leave while suspended are mentioned but do not turn the message
    // into a warning; only exclusions from the period do.
    bool propre = r.contrat_termine.empty() && r.suspendus.empty() && r.pas_embauches.empty();
    rq.flash(propre ? "success" : "warning", m);
    // A separate message, because the period was created even though some deductions exceed the
    // legal ceiling.
    if (!r.quotite.empty()) rq.flash("danger", quotite_message(rq, r.quotite));
    return redirect(url_detail(r.periode->id));
  }
  // The form shows the latest monthly period for orientation, or nothing when there is none yet.
  auto derniere = derniere_periode_mensuelle(s);
  return rq.render("payroll/period_new.html",
                   {{"titre", rq.t("Nouvelle période")},
                    {"derniere_periode", derniere ? vue_periode(*derniere) : json(nullptr)},
                    {"url_liste", url_for("periods_list")}});
}

Response period_speciale_new(Request& rq) {
  db::Session& s = rq.db();
  if (rq.method == "POST") {
    // The employee field is repeated once per selected person, hence `get_all`. As with the
    // monthly creation, all checks are done in the called function.
    auto r = creer_periode_speciale(s, rq.form.get("libelle_special"), rq.form.get("date_reference"),
                                    rq.form.get_all("employee_ids"));
    std::string retour = url_for("period_speciale_new");
    switch (r.refus) {
      case ResultatCreation::libelle_invalide:
        return rq.refuse("danger", rq.t("Libellé invalide."), retour);
      case ResultatCreation::date_invalide:
        return rq.refuse("danger", rq.t("Date invalide."), retour);
      case ResultatCreation::aucun_employe:
        return rq.refuse("danger", rq.t("Sélectionnez au moins un employé."), retour);
      // The exact date must be free. A run refused on the 15th can be created on the 16th of the
      // same month.
      case ResultatCreation::date_prise:
        return rq.refuse(
            "danger",
            rq.t("Un bulletin existe déjà à cette date exacte — choisissez une autre date (ex. un autre "
                 "jour du même mois)."),
            retour);
      default:
        break;
    }
    // The run starts without its special items; the user adds them line by line on the detail page
    // opened next.
    rq.flash("success",
             remplir(rq.t("Bulletin spécial créé pour {n} employé(s). Ajoutez maintenant les lignes (13e "
                          "mois, bonus...) pour chacun."),
                     {{"n", std::to_string(r.n)}}));
    return redirect(url_detail(r.periode->id));
  }
  // The label is sent both as the stored value and as the text to display, since the creation
  // expects the stored value.
  json libelles = json::array();
  for (auto l : PayrollPeriod::VALEURS_LIBELLE_SPECIAL_PERIODE)
    libelles.push_back({{"valeur", std::string(l)}, {"libelle", libelle_special_periode(std::string(l))}});
  // Only active employees are offered. They are read by id, then sorted by staff number with the
  // shared sorting function.
  auto employes = _trier_par_matricule(s.query<Employee>().where("actif = ?", {true}).order_by("id").all(),
                                       [](const Employee& e) -> const std::string& { return e.matricule; });
  json liste = json::array();
  for (auto& e : employes)
    liste.push_back({{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}});
  return rq.render("payroll/period_speciale_new.html", {{"titre", rq.t("Nouveau bulletin spécial")},
                                                        {"libelles", libelles},
                                                        {"employes", liste},
                                                        {"aujourdhui", date_iso(aujourdhui())},
                                                        {"url_liste", url_for("periods_list")}});
}

// ---------------------------------------------------------------- detail
Response period_detail(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // The content comes from `vue_period_detail`, which knows nothing of the user; the rights are
  // added afterwards.
  json vue = vue_period_detail(s, *p, rq.args);
  const CompteConnecte* c = compte_connecte(rq);
  // With no account the rank is -1, and both flags below also test the account itself.
  const int rang = c ? rang_niveau(niveau_effectif(s, c->role, "paie")) : -1;
  vue["peut_gerer"] = c && rang >= rang_niveau("gestion");
  // Closing is offered only once the preparer has validated the period. The flag merely shows or
  // hides the action: `period_close` has its own guard, and `cloturer_periode` checks the state
  // again.
  vue["peut_cloturer"] = c && rang >= rang_niveau("administration") && p->statut == "valide_preparateur";
  vue["titre"] = rq.t("Période de paie");
  return rq.render("payroll/period_detail.html", vue);
}

// ---------------------------------------------------------------- line actions
Response period_line_update(Request& rq, std::int64_t period_id, std::int64_t line_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // Answers early for a closed period. The function doing the update can report closure as well,
  // and both cases give the same message.
  if (p->statut == "cloture")
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
  auto l = s.find<PayrollLine>(line_id);
  // The line must belong to the period in the address. Otherwise the closed-period test above
  // would have been made on a different period than the one being changed.
  if (!l || l->period_id != period_id) return not_found();
  SaisieLigne champs;
  // A field missing from the form is not entered in `champs`, while one sent blank is entered as
  // blank, so the update can tell the two apart.
  for (auto nom : CHAMPS_LIGNE)
    if (auto v = rq.form.find(nom)) champs[nom] = *v;
  auto r = maj_ligne_paie(s, *p, *l, champs);
  if (r.refus == ResultatLigne::cloturee)
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
  // A number that reads correctly but lies outside its allowed range brings its own message; text
  // that is not a number is handled by the next case, which names the field.
  if (r.refus == ResultatLigne::hors_domaine)
    return rq.refuse("danger", r.refus_domaine->message + " " + rq.t("Ligne inchangée."),
                     url_detail(period_id));
  if (r.refus == ResultatLigne::champ_invalide)
    return rq.refuse(
        "danger",
        remplir(rq.t("Valeur invalide pour le champ « {champ} » : un nombre est attendu. Ligne inchangée."),
                {{"champ", r.champ}}),
        url_detail(period_id));
  rq.flash("success", remplir(rq.t("Ligne recalculée pour {nom}."), {{"nom", r.nom}}));
  // Exceeding the ceiling does not undo the update: the success message has been issued and the
  // line stays recalculated, with this alert next to it.
  if (r.quotite_depassee)
    rq.flash(
        "danger",
        remplir(rq.t("Quotité cessible dépassée pour {nom} : le total des retenues d'avances/prêts de ce "
                     "mois dépasse le plafond légal ({plafond} FCFA)."),
                {{"nom", r.nom}, {"plafond", montant_espaces(r.plafond)}}));
  return redirect(url_detail(period_id));
}

// Same order of checks as `period_line_update`: period found, period open, line found and
// belonging to that period. The employee's name for the message comes from the result, because the
// line is gone by then.
Response period_line_delete(Request& rq, std::int64_t period_id, std::int64_t line_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  if (p->statut == "cloture")
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
  auto l = s.find<PayrollLine>(line_id);
  if (!l || l->period_id != period_id) return not_found();
  auto r = supprimer_ligne_paie(s, *p, *l);
  if (r.refus == ResultatLigne::cloturee)
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
  rq.flash("success",
           remplir(rq.t("Ligne de bulletin de {nom} supprimée de cette période."), {{"nom", r.nom}}));
  return redirect(url_detail(period_id));
}

Response period_delete(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // Both conditions, draft status and absence of dependent records, are tested inside
  // `supprimer_periode`. This handler only words the answer.
  auto r = supprimer_periode(s, *p);
  if (r.refus == ResultatSuppressionPeriode::pas_brouillon)
    return rq.refuse("danger", rq.t("Seule une période encore en Brouillon peut être supprimée."),
                     url_detail(period_id));
  // `references` lists what still depends on the period, so the user learns what blocks the
  // deletion.
  if (r.refus == ResultatSuppressionPeriode::referencee)
    return rq.refuse(
        "danger",
        remplir(rq.t("Suppression impossible : des enregistrements dépendent de cette période ({liste})."),
                {{"liste", joindre(r.references, ", ")}}),
        url_detail(period_id));
  // Returns to the list, since the detail page of this period no longer exists.
  rq.flash("success", rq.t("Période supprimée."));
  return redirect(url_for("periods_list"));
}

Response period_recalculer_tout(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // One wording for the two moments at which closure can be noticed: when the period is loaded,
  // and when the recalculation itself reports it.
  auto refus = [&] {
    return rq.refuse("danger", rq.t("Période clôturée : recalcul impossible."), url_detail(period_id));
  };
  if (p->statut == "cloture") return refus();
  auto r = recalculer_periode(s, *p);
  if (r.cloturee) return refus();
  // The count covers the recalculated payslips. Employees who were missing from the period may
  // have been added on the way and are named in a second message.
  rq.flash("success", remplir(rq.t("{n} bulletin(s) recalculé(s) pour l'ensemble du mois."),
                              {{"n", std::to_string(r.n)}}));
  if (!r.ajoutes.empty())
    rq.flash("success",
             remplir(rq.t("{n} employé(s) ajouté(s) à cette période : {noms}."),
                     {{"n", std::to_string(r.ajoutes.size())}, {"noms", joindre(r.ajoutes, ", ")}}));
  if (!r.quotite.empty()) rq.flash("danger", quotite_message(rq, r.quotite));
  return redirect(url_detail(period_id));
}

// ---------------------------------------------------------------- validation and close
Response period_validate_preparateur(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  // Takes the period id rather than a loaded record, so existence and status are both judged by
  // the called function. Id 0 stands for no connected account.
  switch (valider_preparateur(s, period_id, c ? c->id : 0)) {
    case IssueValidation::introuvable:
      return not_found();
    case IssueValidation::deja_cloturee:
      return rq.refuse("danger", rq.t("Cette période est déjà clôturée et verrouillée définitivement."),
                       url_detail(period_id));
    case IssueValidation::validee:
      break;
  }
  rq.flash("success", rq.t("Période validée par le préparateur. En attente de validation finale."));
  return redirect(url_detail(period_id));
}

Response period_close(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  // Unlike the preparer's validation, closing requires an account, because the person closing is
  // passed along and compared with the one who validated.
  if (!c) return not_found();
  auto r = cloturer_periode(s, period_id, *c);
  switch (r.refus) {
    case ResultatCloture::introuvable:
      return not_found();
    // Closing comes second: a period that the preparer has not validated is sent back to its page.
    case ResultatCloture::non_validee:
      return rq.refuse("danger", rq.t("La période doit d'abord être validée par le préparateur."),
                       url_detail(period_id));
    case ResultatCloture::deja_cloturee:
      return rq.refuse("danger", rq.t("Cette période est déjà clôturée et verrouillée définitivement."),
                       url_detail(period_id));
    // The preparer may not close the same period. The name in the message is that of the current
    // user, who is the one who validated it.
    case ResultatCloture::separation:
      return rq.refuse(
          "danger",
          remplir(rq.t("Séparation des tâches : {nom} a déjà validé cette période au niveau préparateur — "
                       "la clôture finale doit être effectuée par un autre utilisateur habilité."),
                  {{"nom", c->username}}),
          url_detail(period_id));
    // An active employee with 0 days worked blocks the whole closure, and the names concerned are
    // listed. The detail page shows the same situation beforehand in `lignes_actif_zero_jour`.
    case ResultatCloture::jours_travailles_nuls:
      return rq.refuse(
          "danger",
          remplir(rq.t("Un salarié actif présente 0 jour travaillé. Vérifiez sa période d'emploi, son "
                       "contrat ou ses éléments variables. Employé(s) concerné(s) : {noms}."),
                  {{"noms", joindre(r.jours_nuls, ", ")}}),
          url_detail(period_id));
    case ResultatCloture::aucun:
      break;
  }
  rq.flash("success",
           r.speciale ? rq.t("Bulletin spécial clôturé et archivé. Il est désormais verrouillé.")
                      : rq.t("Période clôturée et archivée. Elle est désormais verrouillée et consultable "
                             "dans l'historique."));
  // The closure stands. This only warns that some loans ran past their schedule and that the
  // balance will still be withheld the next month.
  if (!r.prets_au_dela.empty())
    rq.flash("warning",
             remplir(rq.t("Prêt(s) au-delà de l'échéancier, solde restant retenu le mois suivant : {noms}."),
                     {{"noms", joindre(r.prets_au_dela, ", ")}}));
  return redirect(url_detail(period_id));
}

// ---------------------------------------------------------------- variable items workbook
Response period_import_variables_modele(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // The workbook is built before the audit row is written, so a failure while building leaves no
  // record of an export.
  std::string octets = _construire_modele_variables_xlsx(s, *p);
  log_action(s, "export_modele_variables", "period", std::to_string(period_id));
  s.commit();
  // The file is named after the month in which the period ends.
  return telechargement(std::move(octets), "Modele_variables_" + mois_annee(p->date_fin) + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

Response period_import_variables(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // Used both for the quick status test and for the failed lock further down, so the user reads
  // the same answer either way.
  auto fermee = [&] {
    return rq.refuse("danger", rq.t("Période clôturée : import impossible."), url_detail(period_id));
  };
  if (p->statut == "cloture") return fermee();
  const UploadedFile* fichier = nullptr;
  // Keeps a pointer into the request's own list, which stays unchanged until the end. If several
  // parts carry this field name, the last one is used.
  for (auto& f : rq.files)
    if (f.champ == "fichier") fichier = &f;
  // A form sent without choosing a file can still contain the part, with an empty file name, so
  // both cases are tested.
  if (!fichier || fichier->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier Excel à importer."), url_detail(period_id));
  // The period is locked as open before any line is written. The status read above may have
  // changed in the meantime, and a closure between the two would otherwise let the import alter a
  // closed period.
  if (!verrouiller_periode_ouverte(s, period_id)) return fermee();
  ResultatImportVariables r;
  try {
    r = importer_variables_excel(s, *p, fichier->contenu);
  } catch (const xlsx::ClasseurIllisible& e) {
    s.rollback();
    journal::app().warn("Echec de l'import Excel des elements variables (fichier={}) : {}",
                        fichier->nom_fichier, e.what());
    return rq.refuse(
        "danger",
        rq.t("Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."),
        url_detail(period_id));
  }
  // All lines of the workbook are committed together, before the messages are composed.
  s.commit();
  if (!r.mis_a_jour.empty())
    rq.flash("success",
             remplir(rq.t("{n} ligne(s) mise(s) à jour depuis le fichier importé : {noms}."),
                     {{"n", std::to_string(r.mis_a_jour.size())}, {"noms", joindre(r.mis_a_jour, ", ")}}));
  if (!r.ignores.empty())
    rq.flash("warning", remplir(rq.t("Non pris en compte : {noms}."), {{"noms", joindre(r.ignores, ", ")}}));
  // Neither updated nor ignored lines means the workbook was readable but held nothing to use,
  // which would otherwise leave the user without any message.
  if (r.mis_a_jour.empty() && r.ignores.empty())
    rq.flash("warning", rq.t("Aucune ligne exploitable dans le fichier importé."));
  return redirect(url_detail(period_id));
}

// ---------------------------------------------------------------- variance control
std::string url_variance(std::int64_t id) {
  return url_for("period_variance", {{"period_id", std::to_string(id)}});
}

// The detail's rows written here, as the template would write them: ten thousand rows of a
// dozen cells.
std::string lignes_variance_html(const Comparaison& c, const std::vector<std::string>& cles) {
  // Whether a column is numeric is worked out once per key instead of once per cell. The lookup is
  // dereferenced without a test, so the keys must come from the catalogue of comparable items.
  std::vector<bool> numerique;
  for (auto& k : cles) numerique.push_back(rubrique_comparable(k)->numerique);
  return mustache::lignes_html(c.detail.size(), [&](std::size_t i, mustache::Balisage& h) {
    // A missing amount gives an empty cell, not 0: someone present in only one of the two periods
    // has no value on the other side.
    auto montant = [&](std::optional<double> v) {
      h.cellule("<td class=\"nombre\">", v ? montant_espaces(*v) : std::string());
    };
    const LigneVariance& v = c.detail[i];
    h << "<tr>";
    h.cellule("<td>", v.matricule);
    h.cellule("<td>", v.nom);
    h.cellule("<td>", v.presence);
    // `valeurs` follows the order of `cles`, so one index serves both. A numeric item takes three
    // cells and another one a single cell: two numeric items and one text item make 3 + 2 × 3 + 1
    // = 10 cells per row, and the column headings must match.
    for (std::size_t k = 0; k < cles.size(); ++k) {
      const ValeurVariance& x = v.valeurs[k];
      if (numerique[k]) {
        montant(x.avant);
        montant(x.apres);
        montant(x.ecart);
      } else {
        // A text item has no difference to compute; a change is shown through the cell's class.
        h.cellule(x.change ? "<td class=\"change\">" : "<td>", x.valeur.value_or(""));
      }
    }
    h << "</tr>";
  });
}

Response period_variance(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // Resolves the reference period and the chosen items from the query. Only an unknown reference
  // gives a 404: having none is allowed here, and the page then shows without a previous period.
  auto params = _params_variance(s, *p, rq.args);
  if (params.introuvable) return not_found();
  auto c = _comparer_periodes(s, *p, params.avant, params.cles);
  json colonnes = json::array();
  // Column descriptions follow the order of the keys, the same order in which
  // `lignes_variance_html` writes the cells.
  for (auto& cle : params.cles) {
    auto* r = rubrique_comparable(cle);
    colonnes.push_back(
        {{"cle", cle}, {"libelle", rq.t(std::string(r->libelle))}, {"numerique", r->numerique}});
  }
  json totaux = json::array();
  for (auto& cle : params.cles) {
    auto* r = rubrique_comparable(cle);
    auto& t = c.totaux[cle];
    totaux.push_back({{"libelle", rq.t(std::string(r->libelle))},
                      {"numerique", r->numerique},
                      {"avant", montant_espaces(t.avant)},
                      {"apres", montant_espaces(t.apres)},
                      {"ecart_abs", montant_espaces(t.ecart_abs)},
                      {"ecart_pct", pourcentage_signe(t.ecart_pct)},
                      {"nb_changements", t.nb_changements}});
  }
  // All periods are offered as a reference, with the one in use marked. The labels are those of
  // `vue_periode`, so they read as in the list.
  json periodes = json::array();
  for (auto& x : s.query<PayrollPeriod>().order_by("date_debut DESC, id DESC").all())
    periodes.push_back({{"id", x.id},
                        {"libelle", vue_periode(x)["libelle"]},
                        {"choisie", params.avant && params.avant->id == x.id}});
  // The whole catalogue is sent with the chosen items marked, so the user can change the selection
  // from the page.
  json catalogue = json::array();
  for (auto& r : RUBRIQUES_COMPARABLES)
    catalogue.push_back(
        {{"cle", std::string(r.cle)},
         {"libelle", rq.t(std::string(r.libelle))},
         {"choisie", std::find(params.cles.begin(), params.cles.end(), r.cle) != params.cles.end()}});
  // The exports' query: the period, then the comparison as the page has it.
  std::vector<std::pair<std::string, std::string>> q{{"period_id", std::to_string(period_id)}};
  // The reference is added only when there is one, and the item parameter is repeated once per
  // key. Both exports therefore compare exactly what is on screen.
  if (params.avant) q.emplace_back("compare_id", std::to_string(params.avant->id));
  for (auto& k : params.cles) q.emplace_back("rubriques", k);
  return rq.render("payroll/period_variance.html",
                   {{"titre", rq.t("Contrôle de variation")},
                    {"period", vue_periode(*p)},
                    {"prev", params.avant ? vue_periode(*params.avant) : json(nullptr)},
                    {"lignes_detail", lignes_variance_html(c, params.cles)},
                    {"totaux", totaux},
                    {"colonnes", colonnes},
                    {"toutes_periodes", periodes},
                    {"cles_rubriques", params.cles},
                    {"rubriques_catalogue", catalogue},
                    {"url_page", url_variance(period_id)},
                    {"url_detail", url_detail(period_id)},
                    {"url_excel", url_for("period_variance_excel", q)},
                    {"url_pdf", url_for("period_variance_pdf", q)}});
}

// The earlier period comes first in the name, then the examined one. For March 2024 and April 2024
// the name reads Controle_variation_, March, _vs_, April.
std::string nom_export_variance(const PayrollPeriod& a, const PayrollPeriod& b, const char* extension) {
  return "Controle_variation_" + mois_annee(a.date_debut) + "_vs_" + mois_annee(b.date_debut) + "." +
         extension;
}

// The two periods of an export and their comparison, or the answer that refuses it.
struct ExportVariance {
  // `apres` is the period in the address and `avant` the reference. The members are filled by
  // position in `preparer_export_variance`, so changing their order would silently swap the two
  // periods.
  PayrollPeriod apres, avant;
  std::vector<std::string> cles;
  Comparaison comparaison;
};
// Common start of the Excel and PDF exports, so both refuse in the same cases and compare in the
// same way. The caller must look for a `Response` first and return it as it is.
std::variant<Response, ExportVariance> preparer_export_variance(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  auto params = _params_variance(s, *p, rq.args);
  if (params.introuvable) return not_found();
  // The page can do without a reference period, but an export has nothing to compare then, so the
  // user is sent back to choose one.
  if (!params.avant)
    return rq.refuse("danger", rq.t("Choisissez une période de référence avant d'exporter."),
                     url_variance(period_id));
  auto c = _comparer_periodes(s, *p, params.avant, params.cles);
  // The periods are copied into the result because the records loaded here disappear with this
  // function; the comparison, which can be large, is moved.
  return ExportVariance{*p, *params.avant, params.cles, std::move(c)};
}

Response period_variance_excel(Request& rq, std::int64_t period_id) {
  auto pret = preparer_export_variance(rq, period_id);
  // The refusal is moved out of the variant and returned; past this line the variant is known to
  // hold the export.
  if (auto* refus = std::get_if<Response>(&pret)) return std::move(*refus);
  auto& e = std::get<ExportVariance>(pret);
  // The file is complete before its audit row is written and committed, so only an export that
  // could be built is recorded.
  std::string octets = classeur_variance(e.avant, e.apres, e.cles, e.comparaison);
  log_action(rq.db(), "export_variance_xlsx", "period", std::to_string(period_id));
  rq.db().commit();
  return telechargement(std::move(octets), nom_export_variance(e.avant, e.apres, "xlsx"),
                        xlsx::TYPE_MIME_XLSX);
}

// Follows the same steps as the Excel export. The PDF also needs the organisation's name and the
// catalogue of items, which supplies the wording of the keys.
Response period_variance_pdf(Request& rq, std::int64_t period_id) {
  auto pret = preparer_export_variance(rq, period_id);
  if (auto* refus = std::get_if<Response>(&pret)) return std::move(*refus);
  auto& e = std::get<ExportVariance>(pret);
  std::string octets = build_variance_pdf(_org_pdf_params(rq.db()).nom, e.avant, e.apres, e.cles,
                                          RUBRIQUES_COMPARABLES, e.comparaison.detail, e.comparaison.totaux);
  log_action(rq.db(), "export_variance_pdf", "period", std::to_string(period_id));
  rq.db().commit();
  return telechargement(std::move(octets), nom_export_variance(e.avant, e.apres, "pdf"), "application/pdf");
}

}  // namespace

// ---------------------------------------------------------------- detail values
json vue_period_detail(db::Session& s, const PayrollPeriod& p, const Params& args) {
  const bool speciale = p.type_periode == "speciale";
  // Every line, with only what the order, the totals and the checks need.
  const auto lu = apercu_periode(s, p);
  // References into the overview held by `lu`, which must therefore live until the function ends.
  const ApercuPeriode& apercu = *lu;
  const auto& resumes = apercu.lignes;
  // The sums are kept with the period: no line's amounts are decrypted for them.
  const TotauxPeriode sommes = totaux_periode(s, p.id, static_cast<std::int64_t>(resumes.size()));

  // Finds a line's summary through its position in the overview. `at` throws for an unknown id, so
  // the id lists used below must come from this same overview.
  auto resume_json = [&](std::int64_t id) {
    auto& x = resumes[apercu.par_id.at(id)];
    return json{{"id", x.id}, {"matricule", x.matricule}, {"nom", x.nom}};
  };
  json zero = json::array();
  for (auto id : apercu.jours_nuls) zero.push_back(resume_json(id));

  json population;
  // A special run has no expected population: whoever was selected is expected, so the gap is 0
  // and nobody is missing.
  if (speciale) {
    population = {{"nb_attendus", resumes.size()},
                  {"nb_generes", resumes.size()},
                  {"ecart", 0},
                  {"employes_manquants", json::array()}};
  } else {
    json manquants = json::array();
    for (auto& e : apercu.manquants)
      manquants.push_back({{"id", e.id}, {"matricule", e.matricule}, {"nom", e.nom}});
    // The count is made signed before the subtraction: 48 payslips for 50 expected employees give
    // a gap of -2.
    const auto nb_generes = static_cast<long long>(resumes.size());
    population = {{"nb_attendus", apercu.nb_attendus},
                  {"nb_generes", nb_generes},
                  {"ecart", nb_generes - apercu.nb_attendus},
                  {"employes_manquants", manquants}};
  }

  json t = vue_sommes(sommes);
  // The headcount is the number of lines in the whole period, not of those on the page shown.
  t["effectif"] = resumes.size();
  json suspendus = json::array();
  // Suspended employees who nevertheless have a line in this period, listed so the user can check
  // them.
  for (auto id : apercu.suspendus_payes) suspendus.push_back(resume_json(id));

  // The page shown: whole records for its lines only.
  auto pagination = calculer_pagination(args, static_cast<long long>(resumes.size()), 50);
  json lines = json::array();
  // A page beyond the last one gives an empty table instead of an error.
  if (pagination.page <= pagination.pages) {
    // Bounds of the page within the overview: page 3 with 50 lines per page starts at index 100,
    // and with 120 lines in total it stops at 120 instead of 150.
    std::size_t debut = static_cast<std::size_t>((pagination.page - 1) * pagination.taille);
    std::size_t fin = std::min(resumes.size(), debut + static_cast<std::size_t>(pagination.taille));
    std::set<std::int64_t> ids;
    for (std::size_t i = debut; i < fin; ++i) ids.insert(resumes[i].id);
    std::map<std::int64_t, PayrollLine> completes;
    std::map<std::int64_t, std::vector<LigneBulletinLibre>> libres;
    // With no id on the page both queries are skipped, which avoids a condition on an empty list.
    if (!ids.empty()) {
      std::vector<db::Param> p_lignes, p_libres;
      // Each condition fills its own parameter list, so the two queries cannot mix their values
      // even though the ids are the same.
      const auto par_id = db::parmi(s.dialecte(), "id", ids, p_lignes);
      const auto par_ligne = db::parmi(s.dialecte(), "payroll_line_id", ids, p_libres);
      for (auto& l : s.query<PayrollLine>().where(par_id, p_lignes).all()) completes.emplace(l.id, l);
      // One query fetches the free items of all lines on the page, and they are then grouped by
      // line. Ordering by id keeps them in a stable order within each line.
      for (auto& l : s.query<LigneBulletinLibre>().where(par_ligne, p_libres).order_by("id").all())
        libres[l.payroll_line_id].push_back(l);
    }
    // The overview is walked again to keep its order, because the full records were put in a map
    // sorted by id.
    for (std::size_t i = debut; i < fin; ++i) {
      auto& x = resumes[i];
      auto it = completes.find(x.id);
      // A line listed in the overview but no longer returned by the query is left out of the page.
      if (it == completes.end()) continue;
      const PayrollLine& l = it->second;
      json ll = json::array();
      // A line without free items gets an empty group here, hence an empty list in the page.
      for (auto& f : libres[l.id])
        ll.push_back(
            {{"id", f.id},
             {"libelle", f.libelle},
             {"montant", montant_espaces(f.montant)},
             {"url_supprimer", url_for("ligne_libre_delete", {{"ligne_libre_id", std::to_string(f.id)}})}});
      std::string lid = std::to_string(l.id), pid = std::to_string(p.id);
      // Values that can be edited go through `nombre`, so that they can be posted back as plain
      // numbers; computed amounts go through `montant_espaces` and are for reading only. Staff
      // number and name come from the overview.
      lines.push_back(
          {{"id", l.id},
           {"matricule", x.matricule},
           {"nom", x.nom},
           {"jours_travailles", nombre(l.jours_travailles)},
           {"jours_absence", nombre(l.jours_absence)},
           {"jours_conges_pris", nombre(l.jours_conges_pris)},
           {"jours_maladie_pris", nombre(l.jours_maladie_pris)},
           {"heures_supplementaires", nombre(l.heures_supplementaires)},
           {"prime_exceptionnelle", nombre(l.prime_exceptionnelle)},
           {"ajustement_brut", nombre(l.ajustement_brut)},
           {"avantage_nature", nombre(l.avantage_nature)},
           {"avance_ponctuelle", nombre(l.avance_ponctuelle)},
           {"jours_preavis", nombre(l.jours_preavis)},
           {"jours_conge_non_pris_saisi",
            l.jours_conge_non_pris_saisi ? nombre(*l.jours_conge_non_pris_saisi) : std::string()},
           {"brut", montant_espaces(l.brut_periode)},
           {"its", montant_espaces(l.its_net)},
           {"regularisation_its", montant_espaces(l.regularisation_its)},
           {"net", montant_espaces(l.net_a_payer)},
           {"retenues_depassent_plafond", l.retenues_depassent_plafond},
           {"est_solde_tout_compte", l.est_solde_tout_compte},
           {"lignes_libres", ll},
           {"url_maj", url_for("period_line_update", {{"period_id", pid}, {"line_id", lid}})},
           {"url_supprimer", url_for("period_line_delete", {{"period_id", pid}, {"line_id", lid}})},
           {"url_ligne_libre", url_for("ligne_libre_add", {{"period_id", pid}, {"line_id", lid}})},
           {"url_bulletin",
            url_for("bulletin_pdf", {{"period_id", pid}, {"employee_id", std::to_string(l.employee_id)}})}});
    }
  }
  json pages = pagination.vers_json();
  std::string pid = std::to_string(p.id);
  // The link keys exist only when there is such a page, so the template must rely on the
  // `has_prev` and `has_next` information or test for the key.
  if (pagination.has_prev)
    pages["url_prev"] =
        url_for("period_detail", {{"period_id", pid}, {"page", std::to_string(pagination.prev_num)}});
  if (pagination.has_next)
    pages["url_next"] =
        url_for("period_detail", {{"period_id", pid}, {"page", std::to_string(pagination.next_num)}});

  // Gives null both when nobody has validated yet and when the account no longer exists, so the
  // page still opens. Only the two names are read from the account.
  auto utilisateur = [&](const std::optional<std::int64_t>& id) -> json {
    if (!id) return nullptr;
    auto r = s.lignes("SELECT username, nom_complet FROM users WHERE id = ?", {*id});
    if (r.empty()) return nullptr;
    return {{"username", r[0][0].en_texte()}, {"nom_complet", r[0][1].en_texte()}};
  };
  // The pay items offered when adding a free item to a line; the id settles equal positions.
  json rubriques = json::array();
  for (auto& r : s.query<RubriquePaieConfig>().order_by("ordre, id").all())
    rubriques.push_back({{"id", r.id}, {"libelle", r.libelle}});

  return {{"period", vue_periode(p)},
          {"lines", lines},
          {"pagination", pages},
          {"totaux", t},
          {"population", population},
          {"jours_du_mois", jours_dans_periode(p)},
          {"lignes_suspendus_non_exclus", suspendus},
          {"lignes_actif_zero_jour", zero},
          {"preparateur_user", utilisateur(p.valide_preparateur_par)},
          {"validateur_user", utilisateur(p.valide_validateur_par)},
          {"rubriques", rubriques},
          {"url_supprimer", url_for("period_delete", {{"period_id", pid}})},
          {"url_recalculer", url_for("period_recalculer_tout", {{"period_id", pid}})},
          {"sorties",
           {{"url_virement_fichier", url_for("virement_fichier_apercu", {{"period_id", pid}})},
            {"url_virement_pdf", url_for("virement_bancaire_pdf", {{"period_id", pid}})},
            {"url_inps_csv", url_for("declaration_inps_csv", {{"period_id", pid}})},
            {"url_etat_xlsx", url_for("etat_salaires_xlsx", {{"period_id", pid}})}}},
          {"url_bulletins_zip", url_for("bulletins_zip", {{"period_id", pid}})},
          {"url_envoyer_bulletins", url_for("bulletins_envoyer_email", {{"period_id", pid}})},
          {"url_valider_preparateur", url_for("period_validate_preparateur", {{"period_id", pid}})},
          {"url_cloturer", url_for("period_close", {{"period_id", pid}})},
          {"url_modele_variables", url_for("period_import_variables_modele", {{"period_id", pid}})},
          {"url_import_variables", url_for("period_import_variables", {{"period_id", pid}})},
          {"url_variance", url_for("period_variance", {{"period_id", pid}})},
          {"url_liste", url_for("periods_list")}};
}

// Reading pages ask for "lecture", changes and file exports for "gestion", and the final closure
// for "administration". The variance page can thus be read at a level that does not allow its
// Excel or PDF export. The handlers rely on these guards and do not check the level again.
void enregistrer_routes_payroll(App& app) {
  auto m = app.module("routes_payroll");
  m.get("/periodes", EP(periods_list), {module_required("paie", "lecture")});
  m.get_post("/periodes/nouvelle", EP(period_new), {module_required("paie", "gestion")});
  m.get_post("/periodes/speciales/nouvelle", EP(period_speciale_new), {module_required("paie", "gestion")});
  m.get("/periodes/<int:period_id>", EP(period_detail), {module_required("paie", "lecture")});
  m.post("/periodes/<int:period_id>/ligne/<int:line_id>", EP(period_line_update),
         {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/ligne/<int:line_id>/supprimer", EP(period_line_delete),
         {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/supprimer", EP(period_delete), {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/recalculer-tout", EP(period_recalculer_tout),
         {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/valider-preparateur", EP(period_validate_preparateur),
         {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/cloturer", EP(period_close), {module_required("paie", "administration")});
  m.get("/periodes/<int:period_id>/import-variables/modele.xlsx", EP(period_import_variables_modele),
        {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/import-variables", EP(period_import_variables),
         {module_required("paie", "gestion")});
  m.get("/periodes/<int:period_id>/variance", EP(period_variance), {module_required("paie", "lecture")});
  m.get("/periodes/<int:period_id>/variance/excel", EP(period_variance_excel),
        {module_required("paie", "gestion")});
  m.get("/periodes/<int:period_id>/variance/pdf", EP(period_variance_pdf),
        {module_required("paie", "gestion")});
  // The line and payslip addresses linked from the detail page, such as those of free items and
  // payslip PDFs, are registered by these two calls; without them `url_for` would lack their
  // names.
  enregistrer_routes_payroll_lignes(app);
  enregistrer_routes_payroll_bulletins(app);
  // The menu entry asks for the same module and level as the list it opens, so it is not offered
  // to someone whom the page would refuse.
  ajouter_entree_menu({"paie", "Périodes de paie", "periods_list", "calendar", "paie", "lecture", {}, 10});
}

}  // namespace solvenar
