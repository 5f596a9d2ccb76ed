/*
 * Serves two sections of the reference lists, leave types and public holidays: what they show, how
 * an entry is created, and the routes that change or delete one. enregistrer_listes_conges hands
 * the views and the creation functions to declarer_section, which puts them at the disposal of the
 * lists page, and registers the changes and deletions as POST routes. A creation returns an Issue
 * and does not commit, while an update finds its row, checks the form, writes, commits and only
 * then flashes success. Deletions describe themselves to _supprimer_entite_liste_reference through
 * callbacks.
 */
#include "leave/routes_listes_conges.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "accounts/auth.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "leave/conges_timesheet_records.h"
#include "leave/listes_conges.h"

namespace solvenar {

namespace {
using namespace listes;

void vue_types_conges(Request& rq, json& vue) {
  db::Session& s = rq.db();
  // Fetched once for the whole list, then tested per type to fill utilise.
  auto utilises = types_conges_utilises(s);
  json r = json::array();
  json politiques = json::object();
  for (auto& x : s.query<LeaveType>().order_by("ordre").all()) {
    auto p = politique_defaut(s, x.id);
    // An unset figure becomes an empty text, which lire_politique reads back as unset. Saving the
    // form untouched thus does not turn "no ceiling" into a ceiling of zero.
    auto f = [](const std::optional<double>& v) { return v ? repr_float(*v) : std::string(); };
    // A type without a default policy shows a monthly accrual of "0.0" and lacks the other four
    // keys.
    json pol = p ? json{{"jours_acquis_par_mois", repr_float(p->jours_acquis_par_mois)},
                        {"duree_fixe_jours", f(p->duree_fixe_jours)},
                        {"plafond_report_jours", f(p->plafond_report_jours)},
                        {"plafond_exceptionnel_jours", f(p->plafond_exceptionnel_jours)},
                        {"fractionnement_min_jours", f(p->fractionnement_min_jours)}}
                 : json{{"jours_acquis_par_mois", "0.0"}};
    // The same policy is given twice, inside its row and in this object, whose keys are the ids as
    // text because JSON keys are strings.
    politiques[std::to_string(x.id)] = pol;
    r.push_back({{"id", x.id},
                 {"code", x.code},
                 {"libelle", x.libelle},
                 {"remunere", x.remunere},
                 {"justificatif_requis", x.justificatif_requis},
                 {"genere_acquisition", x.genere_acquisition},
                 {"actif", x.actif},
                 {"politique", pol},
                 {"utilise", utilises.count(x.id) > 0},
                 {"url_modifier", url_for("type_conge_update", {{"type_id", std::to_string(x.id)}})},
                 {"url_supprimer", url_for("type_conge_delete", {{"type_id", std::to_string(x.id)}})}});
  }
  vue["leave_types"] = r;
  vue["politiques_defaut_par_type"] = politiques;
  vue["types_conges_utilises"] = utilises;
}

void vue_jours_feries(Request& rq, json& vue) {
  json r = json::array();
  for (auto& h : rq.db().query<Holiday>().order_by("date").all())
    r.push_back({{"id", h.id},
                 {"date", date_iso(h.date)},
                 {"libelle", h.libelle},
                 {"recurrent_annuel", h.recurrent_annuel},
                 {"url_modifier", url_for("jour_ferie_update", {{"holiday_id", std::to_string(h.id)}})},
                 {"url_supprimer", url_for("jour_ferie_delete", {{"holiday_id", std::to_string(h.id)}})}});
  vue["holidays"] = r;
}

// The figures of a leave policy from the form; a refusal names the field.
std::optional<std::string> lire_politique(Request& rq, LeavePolicy& p) {
  std::string acquis = rogner(rq.form.get("jours_acquis_par_mois"));
  // A blank accrual means zero, since this figure is not optional. A blank in the four fields
  // below means no value at all.
  if (acquis.empty()) {
    p.jours_acquis_par_mois = 0.0;
  } else if (auto v = lire_reel(nombre_a_la_francaise(acquis))) {
    p.jours_acquis_par_mois = *v;
  } else {
    return remplir(rq.t("{champ} : un nombre est attendu."), {{"champ", rq.t("Jours acquis par mois")}});
  }
  // Ties each form field to its label and to the member it fills. The pointers lead into p, so a
  // refusal on a later field leaves the earlier ones already changed: the caller must drop p when
  // a message comes back.
  const std::tuple<const char*, const char*, std::optional<double>*> options[] = {
      {"duree_fixe_jours", "Durée fixe (jours)", &p.duree_fixe_jours},
      {"plafond_report_jours", "Plafond de report (jours)", &p.plafond_report_jours},
      {"plafond_exceptionnel_jours", "Plafond exceptionnel (jours)", &p.plafond_exceptionnel_jours},
      {"fractionnement_min_jours", "Fractionnement minimal (jours)", &p.fractionnement_min_jours}};
  for (auto& [champ, lib, cible] : options) {
    std::string texte = rogner(rq.form.get(champ));
    if (texte.empty()) {
      // p may come in with stored figures, so a cleared field has to erase the old one explicitly.
      cible->reset();
      continue;
    }
    auto v = lire_reel(nombre_a_la_francaise(texte));
    if (!v) return remplir(rq.t("{champ} : un nombre est attendu."), {{"champ", rq.t(lib)}});
    *cible = *v;
  }
  // No message means that p is complete and may be written.
  return std::nullopt;
}

// ---------------------------------------------------------------- creations

Issue creer_type_conge(Request& rq) {
  // Upper-cased before the length check and the insertion, so "abc" and "ABC" count as the same
  // code.
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string libelle = rogner(rq.form.get("libelle"));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  if (auto r = refus_longueur<LeaveType>("code", code, rq.t("Code")))
    return refuser(rq, "danger", r->message);
  if (auto r = refus_longueur<LeaveType>("libelle", libelle, rq.t("Libellé")))
    return refuser(rq, "danger", r->message);
  LeaveType t;
  t.code = code;
  t.libelle = libelle;
  // A browser does not send an unticked box, so an empty field means no. actif is not read here: a
  // new type keeps the default of LeaveType.
  t.remunere = !rq.form.get("remunere").empty();
  t.justificatif_requis = !rq.form.get("justificatif_requis").empty();
  t.genere_acquisition = !rq.form.get("genere_acquisition").empty();
  // A false result means the code is already taken, which the user sees as a warning and not as an
  // error.
  if (!ajouter_type_conge(rq.db(), t))
    return refuser(rq, "warning", rq.t("Un type de congé porte déjà ce code."));
  return Issue::ecrit;
}

Issue creer_jour_ferie(Request& rq) {
  std::string libelle = rogner(rq.form.get("libelle"));
  std::string texte = rogner(rq.form.get("date"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  if (texte.empty()) return ignorer_champ_vide(rq, rq.t("Date"));
  // Parsed after the blank test, so a missing date is treated as an empty field and not as an
  // invalid date.
  auto d = lire_date_iso(texte);
  if (!d) return refuser(rq, "danger", rq.t("Date de jour férié invalide."));
  if (auto r = refus_longueur<Holiday>("libelle", libelle, rq.t("Libellé")))
    return refuser(rq, "danger", r->message);
  Holiday h;
  h.date = *d;
  h.libelle = libelle;
  h.recurrent_annuel = !rq.form.get("recurrent_annuel").empty();
  if (!ajouter_jour_ferie(rq.db(), h))
    return refuser(rq, "warning", rq.t("Un jour férié existe déjà à cette date."));
  return Issue::ecrit;
}

// ---------------------------------------------------------------- changes

Response type_conge_update(Request& rq, std::int64_t type_id) {
  db::Session& s = rq.db();
  auto t = s.find<LeaveType>(type_id);
  if (!t) return not_found();
  std::string libelle = rogner(rq.form.get("libelle"));
  // A blank label keeps the current one. The length check then runs on whichever label results,
  // and the code of the type is not read from this form.
  if (!libelle.empty()) t->libelle = libelle;
  if (auto r = refus_longueur<LeaveType>("libelle", t->libelle, rq.t("Libellé")))
    return rq.refuse("danger", r->message, url_for("lists_view"));
  // The four flags are overwritten from the form, so a request that leaves one out switches it
  // off.
  t->remunere = !rq.form.get("remunere").empty();
  t->justificatif_requis = !rq.form.get("justificatif_requis").empty();
  t->genere_acquisition = !rq.form.get("genere_acquisition").empty();
  t->actif = !rq.form.get("actif").empty();
  auto p = politique_defaut(s, t->id);
  // Starts from the stored default policy when there is one, so members the form does not cover
  // keep their values. p.has_value() then tells maj_type_conge whether that policy already
  // existed.
  LeavePolicy politique = p.value_or(LeavePolicy{});
  if (auto refus = lire_politique(rq, politique)) return rq.refuse("danger", *refus, url_for("lists_view"));
  maj_type_conge(s, *t, politique, p.has_value());
  s.commit();
  rq.flash("success", remplir(rq.t("Type de congé « {libelle} » mis à jour."), {{"libelle", t->libelle}}));
  return vers_listes();
}

Response jour_ferie_update(Request& rq, std::int64_t holiday_id) {
  db::Session& s = rq.db();
  auto h = s.find<Holiday>(holiday_id);
  if (!h) return not_found();
  std::string libelle = rogner(rq.form.get("libelle"));
  if (!libelle.empty()) h->libelle = libelle;
  if (auto r = refus_longueur<Holiday>("libelle", h->libelle, rq.t("Libellé")))
    return rq.refuse("danger", r->message, url_for("lists_view"));
  // The date is not read here: a change touches the label and the yearly recurrence.
  h->recurrent_annuel = !rq.form.get("recurrent_annuel").empty();
  maj_jour_ferie(s, *h);
  s.commit();
  rq.flash("success", remplir(rq.t("Jour férié « {libelle} » mis à jour."), {{"libelle", h->libelle}}));
  return vers_listes();
}

// ---------------------------------------------------------------- deletes

Response type_conge_delete(Request& rq, std::int64_t type_id) {
  db::Session& s = rq.db();
  auto t = s.find<LeaveType>(type_id);
  if (!t) return not_found();
  // The first callback returns the reason for refusing, or nothing to let the deletion go on, and
  // the second removes the row. Both capture s and t by reference, so they may run only while this
  // call lasts.
  return _supprimer_entite_liste_reference(
      rq, t->id,
      {"leave_types",
       t->libelle,
       [&]() -> std::optional<std::string> {
         switch (refus_suppression_type_conge(s, *t)) {
           case RefusSuppressionTypeConge::demandes:
             return remplir(rq.t("Impossible de supprimer « {libelle} » : déjà utilisé sur au moins une "
                                 "demande de congé."),
                            {{"libelle", t->libelle}});
           case RefusSuppressionTypeConge::politiques_categorie:
             return remplir(rq.t("Impossible de supprimer « {nom} » : encore référencé par {liens}."),
                            {{"nom", t->libelle}, {"liens", rq.t("des politiques de congé")}});
           case RefusSuppressionTypeConge::aucun:
             break;
         }
         return std::nullopt;
       },
       [&] { supprimer_type_conge(s, *t); },
       {{"leave_policies", "leave_type_id"}},
       "suppression_type_conge",
       "leave_type",
       "Type de congé"});
}

Response jour_ferie_delete(Request& rq, std::int64_t holiday_id) {
  db::Session& s = rq.db();
  auto h = s.find<Holiday>(holiday_id);
  if (!h) return not_found();
  // nullptr in place of the check: a holiday has no refusal of its own, and its row is removed
  // directly through the session.
  return _supprimer_entite_liste_reference(rq, h->id,
                                           {"holidays",
                                            h->libelle,
                                            nullptr,
                                            [&] { s.remove(*h); },
                                            {},
                                            "suppression_jour_ferie",
                                            "holiday",
                                            "Jour férié"});
}

}  // namespace

void enregistrer_listes_conges(App& app) {
  // The last member links a creation kind to its function: "type_conge" leads to creer_type_conge,
  // as "jour_ferie" does to creer_jour_ferie below.
  declarer_section({11,
                    "Types de congé",
                    "leave/listes_types_conges.html",
                    vue_types_conges,
                    {{"type_conge", creer_type_conge}}});
  declarer_section({12,
                    "Jours fériés",
                    "leave/listes_jours_feries.html",
                    vue_jours_feries,
                    {{"jour_ferie", creer_jour_ferie}}});
  auto m = app.module("routes_listes_conges");
  // The four change and delete routes share one demand, administration of the parametres module.
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.post("/listes/type-conge/<int:type_id>/modifier", EP(type_conge_update), g);
  m.post("/listes/type-conge/<int:type_id>/supprimer", EP(type_conge_delete), g);
  m.post("/listes/jour-ferie/<int:holiday_id>/modifier", EP(jour_ferie_update), g);
  m.post("/listes/jour-ferie/<int:holiday_id>/supprimer", EP(jour_ferie_delete), g);
}

}  // namespace solvenar
