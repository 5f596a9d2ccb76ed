#include "settings/routes_listes.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "labour_law/chiffres_legaux.h"
#include "leave/conges_timesheet_records.h"
#include "missions/missions_records.h"
#include "payroll/paie_records.h"
#include "settings/banques.h"
#include "settings/listes_reference.h"
#include "settings/routes_listes_internes.h"

namespace solvenar {
namespace listes {

// ---------------------------------------------------------------- shared

Issue ignorer_champ_vide(Request& rq, const std::string& libelle) {
  rq.flash("warning", remplir(rq.t("Champ obligatoire non renseigné : {champ}. Rien n'a été ajouté."),
                              {{"champ", libelle}}));
  return Issue::ignore;
}
Issue ignorer_doublon(Request& rq, const std::string& nom) {
  rq.flash("warning",
           remplir(rq.t("« {nom} » existe déjà dans la liste : rien n'a été ajouté."), {{"nom", nom}}));
  return Issue::ignore;
}
Issue refuser(Request& rq, const std::string& categorie, const std::string& message) {
  rq.flash(categorie, message);
  return Issue::refuse;
}

int ordre_suivant(db::Session& s, const std::string& table) {
  auto m = s.scalaire("SELECT MAX(ordre) FROM \"" + table + "\"");
  return (m && !m->est_nul() ? static_cast<int>(m->en_entier()) : 0) + 1;
}

std::set<std::int64_t> ids(db::Session& s, const std::string& sql) {
  std::set<std::int64_t> r;
  for (auto& l : s.lignes(sql)) r.insert(l[0].en_entier());
  return r;
}

IdLu lire_id(Request& rq, const std::string& champ, const std::string& libelle) {
  std::string texte = rogner(rq.form.get(champ));
  if (texte.empty()) return {};
  auto n = lire_entier(texte, {.blancs = "", .plus = false, .moins = false});
  if (!n)
    return {std::nullopt,
            remplir(rq.t("{champ} : nombre entier positif ou nul attendu."), {{"champ", libelle}})};
  return {*n, std::nullopt};
}

Response vers_listes() {
  return redirect(url_for("lists_view"));
}

Response _supprimer_entite_liste_reference(Request& rq, std::int64_t id, const Suppression& d) {
  db::Session& s = rq.db();
  std::optional<std::string> refus = d.garde ? d.garde() : std::nullopt;
  if (!refus) {
    // No deletion may leave a record pointing at nothing.
    auto liens = references_restantes(s, d.table, id, d.emportes);
    if (!liens.empty())
      refus = remplir(rq.t("Impossible de supprimer « {nom} » : encore référencé par {liens}."),
                      {{"nom", d.nom}, {"liens", joindre(liens, ", ")}});
  }
  if (refus) {
    s.rollback();
    return rq.refuse("danger", *refus, url_for("lists_view"));
  }
  d.supprimer();
  log_action(rq, d.action, d.entite, d.nom);
  s.commit();
  rq.flash("success", remplir(rq.t("{entite} « {nom} » supprimé(e)."),
                              {{"entite", rq.t(d.libelle_entite)}, {"nom", d.nom}}));
  return vers_listes();
}

}  // namespace listes

namespace {
using namespace listes;

const std::map<std::string, int>& _SECTION_LISTE_PAR_KIND() {
  static const std::map<std::string, int> m = {{"departement", 1},
                                               {"banque", 2},
                                               {"operateur_mobile_money", 3},
                                               {"centre_cout", 4},
                                               {"nationalite", 5},
                                               {"projet_timesheet", 6},
                                               {"projet_code_timesheet", 7},
                                               {"ligne_budgetaire_timesheet", 8},
                                               {"categorie", 9},
                                               {"grade_colonne", 9},
                                               {"rubrique_ajout", 10},
                                               {"type_conge", 11},
                                               {"jour_ferie", 12},
                                               {"funder", 13},
                                               {"devise", 14},
                                               {"devise_sens_taux", 14},
                                               {"taux_devise", 14}};
  return m;
}

const char* CLES_MASQUEES[] = {"indemnite_transport", "indemnite_caisse"};

bool cle_moteur(const std::string& cle) {
  for (auto& r : RUBRIQUES_SYSTEME_DEFAUT)
    if (cle == r.cle) return true;
  return false;
}

// A text as typed in French for a decimal reader: the comma read as the point.
std::optional<double> lire_decimal(const std::string& texte) {
  return lire_reel(nombre_a_la_francaise(texte));
}

// The key of a grid column: that of a pay item, "colonne" when nothing is left.
std::string cle_colonne(const std::string& libelle) {
  std::string cle = RubriquePaieConfig::cle_depuis_libelle(libelle);
  if (cle == "rubrique" && RubriquePaieConfig::cle_depuis_libelle(libelle + " x") == "x") return "colonne";
  return cle;
}

json noms_json(const std::set<std::string>& noms) {
  json r = json::array();
  for (auto& n : noms) r.push_back(n);
  return r;
}

// Departments some closed payslip refers to through an employee now in them.
std::set<std::string> departements_avec_archive(db::Session& s) {
  std::set<std::string> r;
  for (auto& l : s.lignes("SELECT DISTINCT e.departement FROM payroll_lines pl "
                          "JOIN payroll_periods pp ON pp.id = pl.period_id "
                          "JOIN employees e ON e.id = pl.employee_id "
                          "WHERE pp.statut = 'cloture' AND e.departement IS NOT NULL"))
    r.insert(l[0].en_texte());
  return r;
}

// ---------------------------------------------------------------- GET

template <class T>
json liste_noms(db::Session& s, const std::set<std::string>& utilises, const char* url_suppression,
                const char* parametre) {
  json r = json::array();
  for (auto& x : s.query<T>().order_by("nom").all())
    r.push_back({{"id", x.id},
                 {"nom", x.nom},
                 {"utilise", utilises.count(rogner(x.nom)) > 0},
                 {"url_supprimer", url_for(url_suppression, {{parametre, std::to_string(x.id)}})}});
  return r;
}

void contexte_section(Request& rq, int n, json& vue) {
  db::Session& s = rq.db();
  switch (n) {
    case 1: {
      auto archives = departements_avec_archive(s);
      json deps = json::array();
      for (auto& d : s.query<Department>().order_by("nom").all())
        deps.push_back({{"id", d.id},
                        {"nom", d.nom},
                        {"archive", archives.count(d.nom) > 0},
                        {"url_modifier", url_for("department_update", {{"dept_id", std::to_string(d.id)}})}});
      vue["departments"] = deps;
      vue["departements_avec_archive"] = noms_json(archives);
      break;
    }
    case 2: {
      auto utilisees = banques_employes(s);
      auto banques = s.query<Bank>().all();
      std::stable_sort(banques.begin(), banques.end(), [](const Bank& a, const Bank& b) {
        std::string ca = rogner(a.code.value_or("")), cb = rogner(b.code.value_or(""));
        if (ca.empty() != cb.empty()) return !ca.empty();
        if (!ca.empty() && ca != cb) return ca < cb;
        return a.nom < b.nom;
      });
      json r = json::array();
      for (auto& b : banques)
        r.push_back({{"id", b.id},
                     {"nom", b.nom},
                     {"code", b.code.value_or("")},
                     {"utilise", utilisees.cles.count(_normaliser_nom_banque(b.nom)) > 0},
                     {"url_modifier", url_for("bank_update", {{"bank_id", std::to_string(b.id)}})},
                     {"url_supprimer", url_for("bank_delete", {{"bank_id", std::to_string(b.id)}})}});
      vue["banks"] = r;
      vue["banques_utilisees"] = noms_json(utilisees.noms);
      break;
    }
    case 3: {
      auto u = valeurs_employes(s, "operateur_mobile_money");
      vue["mobile_money_operators"] =
          liste_noms<MobileMoneyOperator>(s, u, "mobile_money_operator_delete", "operator_id");
      vue["operateurs_utilises"] = noms_json(u);
      vue["liste_noms"] = {{"kind", "operateur_mobile_money"}, {"entrees", vue["mobile_money_operators"]}};
      break;
    }
    case 4: {
      auto u = valeurs_employes(s, "centre_cout");
      vue["cost_centers"] = liste_noms<CostCenter>(s, u, "cost_center_delete", "cost_center_id");
      vue["centres_cout_utilises"] = noms_json(u);
      vue["liste_noms"] = {{"kind", "centre_cout"}, {"entrees", vue["cost_centers"]}};
      break;
    }
    case 5: {
      auto u = valeurs_employes(s, "nationalite");
      vue["nationalities"] = liste_noms<Nationality>(s, u, "nationality_delete", "nationality_id");
      vue["nationalites_utilisees"] = noms_json(u);
      vue["liste_noms"] = {{"kind", "nationalite"}, {"entrees", vue["nationalities"]}};
      break;
    }
    case 6:
    case 7:
    case 8:
      contexte_financement(rq, n, vue);
      break;
    case 9: {
      auto colonnes = s.query<GradeCustomColumn>().order_by("ordre").all();
      json cols = json::array();
      for (auto& c : colonnes) cols.push_back({{"id", c.id}, {"cle", c.cle}, {"libelle", c.libelle}});
      json grades = json::array();
      for (auto& g : s.query<CategoryGrade>().order_by("ordre").all()) {
        json valeurs = json::array();
        for (auto& c : colonnes)
          valeurs.push_back({{"champ", "col_" + c.cle + "_" + std::to_string(g.id)},
                             {"valeur", g.valeur_colonne(c.cle).value_or("")}});
        grades.push_back({{"id", g.id},
                          {"libelle", g.libelle},
                          {"salaire_base_mensuel", repr_float(g.salaire_base_mensuel)},
                          {"ind_speciale_1982", repr_float(g.ind_speciale_1982)},
                          {"ind_solidarite_1991", repr_float(g.ind_solidarite_1991)},
                          {"colonnes", valeurs}});
      }
      vue["grades"] = grades;
      vue["grade_columns"] = cols;
      break;
    }
    case 10: {
      auto utilisees =
          ids(s, "SELECT DISTINCT rubrique_id FROM lignes_bulletin_libres WHERE rubrique_id IS NOT NULL");
      json r = json::array();
      for (auto& x : s.query<RubriquePaieConfig>().order_by("ordre").all()) {
        if (x.cle == CLES_MASQUEES[0] || x.cle == CLES_MASQUEES[1]) continue;
        r.push_back({{"id", x.id},
                     {"cle", x.cle},
                     {"libelle", x.libelle},
                     {"deductible_inps_amo", x.deductible_inps_amo},
                     {"deductible_its", x.deductible_its},
                     {"deductible_tl_cfe", x.deductible_tl_cfe},
                     {"systeme", x.systeme},
                     {"categorie", x.categorie.value_or("")},
                     {"moteur", cle_moteur(x.cle)},
                     {"utilisee", utilisees.count(x.id) > 0},
                     {"url_modifier", url_for("rubrique_update", {{"rubrique_id", std::to_string(x.id)}})},
                     {"url_supprimer", url_for("rubrique_delete", {{"rubrique_id", std::to_string(x.id)}})}});
      }
      vue["rubriques"] = r;
      vue["rubriques_utilisees"] = utilisees;
      json cles = json::array();
      for (auto& k : RUBRIQUES_SYSTEME_DEFAUT) cles.push_back(k.cle);
      vue["cles_rubriques_moteur"] = cles;
      break;
    }
    case 11: {
      auto utilises = ids(s, "SELECT DISTINCT leave_type_id FROM leave_requests");
      json r = json::array();
      json politiques = json::object();
      for (auto& x : s.query<LeaveType>().order_by("ordre").all()) {
        auto p = s.query<LeavePolicy>()
                     .where("leave_type_id = ? AND (categorie IS NULL OR categorie = '')", {x.id})
                     .order_by("id")
                     .first();
        auto f = [](const std::optional<double>& v) { return v ? repr_float(*v) : std::string(); };
        json pol = p ? json{{"jours_acquis_par_mois", repr_float(p->jours_acquis_par_mois)},
                            {"duree_fixe_jours", f(p->duree_fixe_jours)},
                            {"plafond_report_jours", f(p->plafond_report_jours)},
                            {"plafond_exceptionnel_jours", f(p->plafond_exceptionnel_jours)},
                            {"fractionnement_min_jours", f(p->fractionnement_min_jours)}}
                     : json{{"jours_acquis_par_mois", "0.0"}};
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
      break;
    }
    case 12: {
      json r = json::array();
      for (auto& h : s.query<Holiday>().order_by("date").all())
        r.push_back(
            {{"id", h.id},
             {"date", date_iso(h.date)},
             {"libelle", h.libelle},
             {"recurrent_annuel", h.recurrent_annuel},
             {"url_modifier", url_for("jour_ferie_update", {{"holiday_id", std::to_string(h.id)}})},
             {"url_supprimer", url_for("jour_ferie_delete", {{"holiday_id", std::to_string(h.id)}})}});
      vue["holidays"] = r;
      break;
    }
    case 13: {
      auto utilises =
          ids(s, "SELECT DISTINCT funder_id FROM mission_itineraries WHERE funder_id IS NOT NULL");
      json r = json::array();
      for (auto& f : s.query<Funder>().order_by("code").all())
        r.push_back({{"id", f.id},
                     {"code", f.code},
                     {"nom", f.nom.value_or("")},
                     {"actif", f.actif},
                     {"utilise", utilises.count(f.id) > 0},
                     {"url_modifier", url_for("funder_update", {{"funder_id", std::to_string(f.id)}})},
                     {"url_supprimer", url_for("funder_delete", {{"funder_id", std::to_string(f.id)}})}});
      vue["funders"] = r;
      vue["bailleurs_utilises"] = utilises;
      break;
    }
    case 14: {
      Organisation org = Organisation::get(s);
      std::set<std::int64_t> utilisees;
      for (auto& id : {org.devise_principale_id, org.devise_conversion_1_id, org.devise_conversion_2_id})
        if (id) utilisees.insert(*id);
      json r = json::array();
      std::map<std::int64_t, std::string> codes;
      for (auto& c : s.query<Currency>().order_by("code").all()) {
        codes[c.id] = c.code;
        r.push_back({{"id", c.id},
                     {"code", c.code},
                     {"libelle", c.libelle},
                     {"symbole", c.symbole.value_or("")},
                     {"actif", c.actif},
                     {"multiplication", c.sens_taux != "division"},
                     {"sens_taux", c.sens_taux},
                     {"utilisee", utilisees.count(c.id) > 0},
                     {"url_supprimer", url_for("currency_delete", {{"currency_id", std::to_string(c.id)}})}});
      }
      json taux = json::array();
      for (auto& t : s.query<CurrencyMonthlyRate>().order_by("annee DESC, mois DESC, id").all())
        taux.push_back({{"id", t.id},
                        {"currency_id", t.currency_id},
                        {"code", codes[t.currency_id]},
                        {"annee", t.annee},
                        {"mois", t.mois},
                        {"taux", repr_float(t.taux)}});
      vue["currencies"] = r;
      vue["devises_utilisees"] = utilisees;
      vue["currency_rates"] = taux;
      break;
    }
  }
}

Response afficher_listes(Request& rq) {
  std::optional<int> section;
  if (auto n = lire_entier(rq.args.get("section"), {.blancs = ""}); n && *n >= 1 && *n <= 14)
    section = static_cast<int>(*n);
  json ruban = json::array();
  const char* titres[] = {"Départements",
                          "Banques",
                          "Opérateurs Mobile Money",
                          "Centres de coût",
                          "Nationalités",
                          "Bailleurs",
                          "Projets",
                          "DRL",
                          "Grille salariale",
                          "Rubriques de paie",
                          "Types de congé",
                          "Jours fériés",
                          "Bailleurs de missions",
                          "Devises"};
  for (int i = 1; i <= 14; ++i)
    ruban.push_back({{"n", i},
                     {"titre", rq.t(titres[i - 1])},
                     {"actif", section == i},
                     {"url", url_for("lists_view", {{"section", std::to_string(i)}})}});
  json vue = {{"titre", rq.t("Listes de référence")}, {"ruban", ruban}, {"section_active", nullptr}};
  if (section) {
    vue["section_active"] = *section;
    vue["section_" + std::to_string(*section)] = true;
    vue["section_titre"] = rq.t(titres[*section - 1]);
    Organisation org = Organisation::get(rq.db());
    vue["org"] = {{"banques_mali_derniere_maj",
                   org.banques_mali_derniere_maj
                       ? date_iso(std::chrono::floor<std::chrono::days>(*org.banques_mali_derniere_maj))
                       : ""},
                  {"banques_mali_dernier_statut", org.banques_mali_dernier_statut.value_or("")}};
    contexte_section(rq, *section, vue);
  }
  return rq.render("settings/lists_view.html", vue);
}

// ---------------------------------------------------------------- creations

template <class T>
Issue creer_nom(Request& rq, const char* action, const char* entite) {
  db::Session& s = rq.db();
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty()) return ignorer_champ_vide(rq, rq.t("Nom"));
  if (auto r = refus_longueur<T>("nom", nom, rq.t("Nom"))) return refuser(rq, "danger", r->message);
  if (s.query<T>().where("nom = ?", {nom}).count()) return ignorer_doublon(rq, nom);
  T x;
  x.nom = nom;
  s.insert(x);
  log_action(rq, action, entite, nom);
  return Issue::ecrit;
}

Issue creer_banque(Request& rq) {
  db::Session& s = rq.db();
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty()) return ignorer_champ_vide(rq, rq.t("Nom"));
  if (auto r = refus_longueur<Bank>("nom", nom, rq.t("Nom"))) return refuser(rq, "danger", r->message);
  std::string cle = _normaliser_nom_banque(nom);
  for (auto& b : s.query<Bank>().all())
    if (_normaliser_nom_banque(b.nom) == cle)
      return refuser(
          rq, "warning",
          remplir(rq.t("« {nom} » correspond déjà à la banque « {existant} » (casse/accents différents) — "
                       "non ajoutée en double."),
                  {{"nom", nom}, {"existant", b.nom}}));
  Bank b;
  b.nom = nom;
  s.insert(b);
  log_action(rq, "creation_banque", "bank", nom);
  return Issue::ecrit;
}

Issue creer_categorie(Request& rq) {
  db::Session& s = rq.db();
  std::string libelle = rogner(rq.form.get("libelle"));
  std::string base = rogner(rq.form.get("salaire_base_mensuel"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  if (base.empty()) return ignorer_champ_vide(rq, rq.t("Salaire de base mensuel"));
  if (auto r = refus_longueur<CategoryGrade>("libelle", libelle, rq.t("Libellé")))
    return refuser(rq, "danger", r->message);
  CategoryGrade g;
  const std::tuple<const char*, const char*, double*> montants[] = {
      {"salaire_base_mensuel", "Salaire de base mensuel", &g.salaire_base_mensuel},
      {"ind_speciale_1982", "Indemnité spéciale 1982", &g.ind_speciale_1982},
      {"ind_solidarite_1991", "Indemnité de solidarité 1991", &g.ind_solidarite_1991}};
  for (auto& [champ, lib, cible] : montants) {
    std::string texte = rogner(rq.form.get(champ));
    if (texte.empty()) {
      *cible = 0.0;
      continue;
    }
    auto v = lire_decimal(texte);
    if (!v)
      return refuser(rq, "danger", remplir(rq.t("{champ} : un nombre est attendu."), {{"champ", rq.t(lib)}}));
    *cible = *v;
  }
  if (s.query<CategoryGrade>().where("libelle = ?", {libelle}).count()) return ignorer_doublon(rq, libelle);
  g.libelle = libelle;
  g.ordre = ordre_suivant(s, "category_grades");
  g.colonnes_supplementaires = "{}";
  s.insert(g);
  log_action(rq, "creation_categorie", "category_grade", libelle);
  return Issue::ecrit;
}

Issue creer_colonne(Request& rq) {
  db::Session& s = rq.db();
  std::string libelle = rogner(rq.form.get("libelle_colonne"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé de la colonne"));
  if (auto r = refus_longueur<GradeCustomColumn>("libelle", libelle, rq.t("Libellé de la colonne")))
    return refuser(rq, "danger", r->message);
  std::string cle = tronquer_caracteres(cle_colonne(libelle), *longueur_colonne<GradeCustomColumn>("cle"));
  if (s.query<GradeCustomColumn>().where("cle = ?", {cle}).count())
    return refuser(rq, "warning", rq.t("Une colonne avec un nom équivalent existe déjà."));
  GradeCustomColumn c;
  c.cle = cle;
  c.libelle = libelle;
  c.ordre = ordre_suivant(s, "grade_custom_columns");
  s.insert(c);
  log_action(rq, "creation_colonne_grille", "grade_custom_column", libelle);
  return Issue::ecrit;
}

Issue creer_rubrique(Request& rq) {
  db::Session& s = rq.db();
  std::string libelle = rogner(rq.form.get("libelle_rubrique"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé de la rubrique"));
  RubriquePaieConfig r;
  r.libelle = libelle;
  r.categorie = rogner(rq.form.get("categorie_rubrique"));
  r.limite_condition = rogner(rq.form.get("limite_condition_rubrique"));
  const std::pair<const char*, std::string> textes[] = {
      {"libelle", libelle}, {"categorie", *r.categorie}, {"limite_condition", *r.limite_condition}};
  for (auto& [champ, v] : textes)
    if (auto refus = refus_longueur<RubriquePaieConfig>(
            champ, v,
            rq.t(champ == std::string("libelle")     ? "Libellé"
                 : champ == std::string("categorie") ? "Catégorie"
                                                     : "Limite ou condition")))
      return refuser(rq, "danger", refus->message);
  if (s.query<RubriquePaieConfig>().where("libelle = ?", {libelle}).count())
    return refuser(rq, "warning", rq.t("Une rubrique porte déjà ce libellé."));
  r.cle = tronquer_caracteres(RubriquePaieConfig::cle_depuis_libelle(libelle),
                              *longueur_colonne<RubriquePaieConfig>("cle"));
  if (s.query<RubriquePaieConfig>().where("cle = ?", {r.cle}).count())
    return refuser(rq, "warning", rq.t("Une rubrique équivalente existe déjà."));
  r.deductible_inps_amo = rq.form.get("deductible_inps_amo") == "oui";
  r.deductible_its = rq.form.get("deductible_its") == "oui";
  r.deductible_tl_cfe = rq.form.get("deductible_tl_cfe") == "oui";
  r.caractere_remboursement = rq.form.get("caractere_remboursement_rubrique") == "oui";
  r.systeme = false;
  r.ordre = ordre_suivant(s, "rubriques_paie_config");
  if (r.categorie->empty()) r.categorie.reset();
  if (r.limite_condition->empty()) r.limite_condition.reset();
  std::string justification = rogner(rq.form.get("justification_rubrique"));
  if (!justification.empty()) r.justification_remboursement = justification;
  s.insert(r);
  log_action(rq, "creation_rubrique", "rubrique_paie_config", libelle);
  return Issue::ecrit;
}

Issue creer_devise(Request& rq) {
  db::Session& s = rq.db();
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string libelle = rogner(rq.form.get("libelle"));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  std::string symbole = rogner(rq.form.get("symbole"));
  if (symbole.empty()) symbole = code;
  const std::pair<const char*, std::string> textes[] = {
      {"code", code}, {"libelle", libelle}, {"symbole", symbole}};
  for (auto& [champ, v] : textes)
    if (auto r = refus_longueur<Currency>(champ, v,
                                          rq.t(champ == std::string("code")      ? "Code"
                                               : champ == std::string("libelle") ? "Libellé"
                                                                                 : "Symbole")))
      return refuser(rq, "danger", r->message);
  if (s.query<Currency>().where("code = ?", {code}).count())
    return refuser(rq, "warning", rq.t("Une devise porte déjà ce code."));
  Currency c;
  c.code = code;
  c.libelle = libelle;
  c.symbole = symbole;
  c.sens_taux = rq.form.get("sens_taux") == "division" ? "division" : "multiplication";
  s.insert(c);
  log_action(rq, "creation_devise", "currency", code);
  return Issue::ecrit;
}

Issue maj_sens_taux(Request& rq) {
  db::Session& s = rq.db();
  auto id = lire_id(rq, "currency_id", rq.t("Devise"));
  if (id.refus) return refuser(rq, "danger", *id.refus);
  if (!id.id) return ignorer_champ_vide(rq, rq.t("Devise"));
  std::string sens = rq.form.get("sens_taux");
  if (sens != "multiplication" && sens != "division")
    return refuser(rq, "danger", rq.t("Sens du taux invalide."));
  auto c = s.find<Currency>(*id.id);
  if (!c)
    return refuser(rq, "danger", remplir(rq.t("{champ} : choix introuvable."), {{"champ", rq.t("Devise")}}));
  c->sens_taux = sens;
  s.update(*c);
  log_action(rq, "maj_sens_taux_devise", "currency", c->code);
  return Issue::ecrit;
}

// A rate of 0 would divide by zero for a `division` currency: month, rate and
// currency are checked before anything is stored.
Issue creer_taux_devise(Request& rq) {
  db::Session& s = rq.db();
  auto invalide = [&] { return refuser(rq, "danger", rq.t("Année, mois ou taux invalide.")); };
  auto id = lire_id(rq, "currency_id", rq.t("Devise"));
  auto annee = lire_entier(rogner(rq.form.get("annee")), {.blancs = "", .plus = false, .moins = false});
  auto mois = lire_entier(rogner(rq.form.get("mois")), {.blancs = "", .plus = false, .moins = false});
  auto taux = lire_decimal(rogner(rq.form.get("taux")));
  if (id.refus || !id.id || !annee || !mois || !taux) return invalide();
  if (*annee < 1900 || *annee > 9999 || *mois < 1 || *mois > 12 || !(*taux > 0)) return invalide();
  if (!s.find<Currency>(*id.id)) return invalide();
  if (auto t = s.query<CurrencyMonthlyRate>()
                   .where("currency_id = ? AND annee = ? AND mois = ?", {*id.id, *annee, *mois})
                   .first()) {
    t->taux = *taux;
    s.update(*t);
    log_action(rq, "maj_taux_devise", "currency_monthly_rate", std::to_string(t->id));
    return Issue::ecrit;
  }
  CurrencyMonthlyRate t;
  t.currency_id = *id.id;
  t.annee = static_cast<int>(*annee);
  t.mois = static_cast<int>(*mois);
  t.taux = *taux;
  s.insert(t);
  log_action(rq, "creation_taux_devise", "currency_monthly_rate",
             std::to_string(*id.id) + "-" + std::to_string(*annee) + "-" + std::to_string(*mois));
  return Issue::ecrit;
}

// The figures of a leave policy from the form; a refusal names the field.
std::optional<std::string> lire_politique(Request& rq, LeavePolicy& p) {
  std::string acquis = rogner(rq.form.get("jours_acquis_par_mois"));
  if (acquis.empty()) {
    p.jours_acquis_par_mois = 0.0;
  } else if (auto v = lire_decimal(acquis)) {
    p.jours_acquis_par_mois = *v;
  } else {
    return remplir(rq.t("{champ} : un nombre est attendu."), {{"champ", rq.t("Jours acquis par mois")}});
  }
  const std::tuple<const char*, const char*, std::optional<double>*> options[] = {
      {"duree_fixe_jours", "Durée fixe (jours)", &p.duree_fixe_jours},
      {"plafond_report_jours", "Plafond de report (jours)", &p.plafond_report_jours},
      {"plafond_exceptionnel_jours", "Plafond exceptionnel (jours)", &p.plafond_exceptionnel_jours},
      {"fractionnement_min_jours", "Fractionnement minimal (jours)", &p.fractionnement_min_jours}};
  for (auto& [champ, lib, cible] : options) {
    std::string texte = rogner(rq.form.get(champ));
    if (texte.empty()) {
      cible->reset();
      continue;
    }
    auto v = lire_decimal(texte);
    if (!v) return remplir(rq.t("{champ} : un nombre est attendu."), {{"champ", rq.t(lib)}});
    *cible = *v;
  }
  return std::nullopt;
}

Issue creer_type_conge(Request& rq) {
  db::Session& s = rq.db();
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string libelle = rogner(rq.form.get("libelle"));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  if (auto r = refus_longueur<LeaveType>("code", code, rq.t("Code")))
    return refuser(rq, "danger", r->message);
  if (auto r = refus_longueur<LeaveType>("libelle", libelle, rq.t("Libellé")))
    return refuser(rq, "danger", r->message);
  if (s.query<LeaveType>().where("code = ?", {code}).count())
    return refuser(rq, "warning", rq.t("Un type de congé porte déjà ce code."));
  LeaveType t;
  t.code = code;
  t.libelle = libelle;
  t.remunere = !rq.form.get("remunere").empty();
  t.justificatif_requis = !rq.form.get("justificatif_requis").empty();
  t.genere_acquisition = !rq.form.get("genere_acquisition").empty();
  t.ordre = ordre_suivant(s, "leave_types");
  s.insert(t);
  LeavePolicy p;  // the default policy, figures at their defaults
  p.leave_type_id = t.id;
  s.insert(p);
  log_action(rq, "creation_type_conge", "leave_type", code);
  return Issue::ecrit;
}

Issue creer_jour_ferie(Request& rq) {
  db::Session& s = rq.db();
  std::string libelle = rogner(rq.form.get("libelle"));
  std::string texte = rogner(rq.form.get("date"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  if (texte.empty()) return ignorer_champ_vide(rq, rq.t("Date"));
  auto d = lire_date_iso(texte);
  if (!d) return refuser(rq, "danger", rq.t("Date de jour férié invalide."));
  if (auto r = refus_longueur<Holiday>("libelle", libelle, rq.t("Libellé")))
    return refuser(rq, "danger", r->message);
  if (s.query<Holiday>().where("date = ?", {*d}).count())
    return refuser(rq, "warning", rq.t("Un jour férié existe déjà à cette date."));
  Holiday h;
  h.date = *d;
  h.libelle = libelle;
  h.recurrent_annuel = !rq.form.get("recurrent_annuel").empty();
  s.insert(h);
  log_action(rq, "creation_jour_ferie", "holiday", date_iso(*d));
  return Issue::ecrit;
}

Issue creer_bailleur_mission(Request& rq) {
  db::Session& s = rq.db();
  std::string code = majuscules(rogner(rq.form.get("code")));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  std::string nom = rogner(rq.form.get("nom"));
  if (auto r = refus_longueur<Funder>("code", code, rq.t("Code"))) return refuser(rq, "danger", r->message);
  if (auto r = refus_longueur<Funder>("nom", nom, rq.t("Nom"))) return refuser(rq, "danger", r->message);
  if (s.query<Funder>().where("code = ?", {code}).count())
    return refuser(rq, "warning", rq.t("Un bailleur porte déjà ce code."));
  Funder f;
  f.code = code;
  if (!nom.empty()) f.nom = nom;
  s.insert(f);
  log_action(rq, "creation_bailleur", "funder", code);
  return Issue::ecrit;
}

Issue creer(Request& rq, const std::string& kind) {
  if (kind == "departement") return creer_nom<Department>(rq, "creation_departement", "department");
  if (kind == "operateur_mobile_money")
    return creer_nom<MobileMoneyOperator>(rq, "creation_operateur_mobile_money", "mobile_money_operator");
  if (kind == "centre_cout") return creer_nom<CostCenter>(rq, "creation_centre_cout", "cost_center");
  if (kind == "nationalite") return creer_nom<Nationality>(rq, "creation_nationalite", "nationality");
  if (kind == "banque") return creer_banque(rq);
  if (kind == "categorie") return creer_categorie(rq);
  if (kind == "grade_colonne") return creer_colonne(rq);
  if (kind == "rubrique_ajout") return creer_rubrique(rq);
  if (kind == "devise") return creer_devise(rq);
  if (kind == "devise_sens_taux") return maj_sens_taux(rq);
  if (kind == "taux_devise") return creer_taux_devise(rq);
  if (kind == "type_conge") return creer_type_conge(rq);
  if (kind == "jour_ferie") return creer_jour_ferie(rq);
  if (kind == "funder") return creer_bailleur_mission(rq);
  return *creer_financement(rq, kind);
}

Response lists_view(Request& rq) {
  if (rq.method != "POST") return afficher_listes(rq);
  std::string kind = rq.form.get("kind");
  auto it = _SECTION_LISTE_PAR_KIND().find(kind);
  if (it == _SECTION_LISTE_PAR_KIND().end()) return vers_listes();
  db::Session& s = rq.db();
  // "Liste mise à jour." only when a record was written; a refusal or an
  // ignored form shows its own message alone.
  if (creer(rq, kind) == Issue::ecrit) {
    s.commit();
    rq.flash("success", rq.t("Liste mise à jour."));
  } else {
    s.rollback();
  }
  return redirect(url_for("lists_view", {{"section", std::to_string(it->second)}}));
}

// ---------------------------------------------------------------- changes

Response department_update(Request& rq, std::int64_t dept_id) {
  db::Session& s = rq.db();
  auto d = s.find<Department>(dept_id);
  if (!d) return not_found();
  auto refus = [&](const std::string& m) { return rq.refuse("danger", m, url_for("lists_view")); };
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty()) return refus(rq.t("Le nom du département ne peut pas être vide."));
  if (nom == d->nom) return vers_listes();
  if (auto r = refus_longueur<Department>("nom", nom, rq.t("Nom"))) return refus(r->message);
  if (s.query<Department>().where("nom = ? AND id <> ?", {nom, d->id}).count())
    return refus(rq.t("Un autre département porte déjà ce nom."));
  if (departements_avec_archive(s).count(d->nom))
    return refus(remplir(
        rq.t("Impossible de renommer « {nom} » : des bulletins déjà clôturés référencent ce département. "
             "Le renommage est bloqué pour préserver l'historique archivé."),
        {{"nom", d->nom}}));
  std::string ancien = d->nom;
  d->nom = nom;
  s.update(*d);
  // Every employee, active or not, in one statement.
  s.execute("UPDATE employees SET departement = ? WHERE departement = ?", {nom, ancien});
  log_action(rq, "renommage_departement", "department", ancien + " -> " + nom);
  s.commit();
  rq.flash("success", remplir(rq.t("Département renommé : « {ancien} » → « {nouveau} »."),
                              {{"ancien", ancien}, {"nouveau", nom}}));
  return vers_listes();
}

Response grades_update_tout(Request& rq) {
  db::Session& s = rq.db();
  auto refus = [&](const std::string& m) { return rq.refuse("danger", m, url_for("lists_view")); };
  auto grades = s.query<CategoryGrade>().order_by("ordre").all();
  auto colonnes = s.query<GradeCustomColumn>().order_by("ordre").all();
  for (auto& g : grades) {
    std::string id = std::to_string(g.id);
    std::string libelle = rogner(rq.form.get("libelle_" + id));
    if (!libelle.empty()) g.libelle = libelle;
    if (auto r = refus_longueur<CategoryGrade>("libelle", g.libelle, rq.t("Libellé")))
      return refus(r->message);
    const std::pair<const char*, double*> montants[] = {{"salaire_base_mensuel_", &g.salaire_base_mensuel},
                                                        {"ind_speciale_1982_", &g.ind_speciale_1982},
                                                        {"ind_solidarite_1991_", &g.ind_solidarite_1991}};
    for (auto& [prefixe, cible] : montants) {
      std::string texte = rogner(rq.form.get(prefixe + id));
      if (texte.empty()) continue;  // keeps the current value
      auto v = lire_decimal(texte);
      if (!v)
        return refus(
            remplir(rq.t("Montant invalide pour la catégorie « {libelle} »."), {{"libelle", g.libelle}}));
      *cible = *v;
    }
    json valeurs = json::object();
    for (auto& c : colonnes) {
      std::string v = rogner(rq.form.get("col_" + c.cle + "_" + id));
      if (!v.empty()) valeurs[c.cle] = v;
    }
    g.colonnes_supplementaires = valeurs.dump();
  }
  std::set<std::string> vus;
  for (auto& g : grades)
    if (!vus.insert(g.libelle).second)
      return refus(
          remplir(rq.t("Libellé en double dans la grille : « {libelle} ». Chaque catégorie doit avoir un "
                       "libellé unique."),
                  {{"libelle", g.libelle}}));
  // Labels may be exchanged between grades: free them all before writing, so
  // that no row trips the unique label while the others still hold theirs.
  for (auto& g : grades)
    s.execute("UPDATE category_grades SET libelle = ? WHERE id = ?", {"~" + std::to_string(g.id), g.id});
  for (auto& g : grades) s.update(g);
  log_action(rq, "maj_grille_salaire", "category_grade", "toutes les catégories",
             std::to_string(grades.size()) + " catégorie(s) enregistrée(s)");
  s.commit();
  rq.flash("success", remplir(rq.t("Grille de salaire enregistrée ({n} catégorie(s))."),
                              {{"n", std::to_string(grades.size())}}));
  return vers_listes();
}

Response rubrique_update(Request& rq, std::int64_t rubrique_id) {
  db::Session& s = rq.db();
  auto r = s.find<RubriquePaieConfig>(rubrique_id);
  if (!r) return not_found();
  r->deductible_inps_amo = rq.form.get("deductible_inps_amo") == "oui";
  r->deductible_its = rq.form.get("deductible_its") == "oui";
  r->deductible_tl_cfe = rq.form.get("deductible_tl_cfe") == "oui";
  s.update(*r);
  log_action(rq, "maj_rubrique", "rubrique_paie_config", r->libelle);
  s.commit();
  rq.flash("success",
           remplir(rq.t("Déductibilité de « {libelle} » mise à jour."), {{"libelle", r->libelle}}));
  return vers_listes();
}

Response bank_update(Request& rq, std::int64_t bank_id) {
  db::Session& s = rq.db();
  auto b = s.find<Bank>(bank_id);
  if (!b) return not_found();
  std::string code = majuscules(rogner(rq.form.get("code")));
  if (!code.empty() && !code_banque_valide(code))
    return rq.refuse(
        "danger",
        remplir(rq.t("Code banque invalide pour « {nom} » : attendu soit 5 chiffres (code interbancaire, "
                     "ex: 01601), soit un n° d'agrément BCEAO (ex: D 0045 C), non enregistré."),
                {{"nom", b->nom}}),
        url_for("lists_view"));
  b->code = code.empty() ? std::nullopt : std::optional<std::string>(code);
  s.update(*b);
  log_action(rq, "modification_banque", "bank", b->nom,
             "code=" + (code.empty() ? std::string("(vide)") : code));
  s.commit();
  rq.flash("success", remplir(rq.t("Code banque de « {nom} » mis à jour."), {{"nom", b->nom}}));
  return vers_listes();
}

Response type_conge_update(Request& rq, std::int64_t type_id) {
  db::Session& s = rq.db();
  auto t = s.find<LeaveType>(type_id);
  if (!t) return not_found();
  std::string libelle = rogner(rq.form.get("libelle"));
  if (!libelle.empty()) t->libelle = libelle;
  if (auto r = refus_longueur<LeaveType>("libelle", t->libelle, rq.t("Libellé")))
    return rq.refuse("danger", r->message, url_for("lists_view"));
  t->remunere = !rq.form.get("remunere").empty();
  t->justificatif_requis = !rq.form.get("justificatif_requis").empty();
  t->genere_acquisition = !rq.form.get("genere_acquisition").empty();
  t->actif = !rq.form.get("actif").empty();
  auto p = s.query<LeavePolicy>()
               .where("leave_type_id = ? AND (categorie IS NULL OR categorie = '')", {t->id})
               .order_by("id")
               .first();
  LeavePolicy politique = p.value_or(LeavePolicy{});
  politique.leave_type_id = t->id;
  if (auto refus = lire_politique(rq, politique)) return rq.refuse("danger", *refus, url_for("lists_view"));
  s.update(*t);
  if (p)
    s.update(politique);
  else
    s.insert(politique);
  log_action(rq, "maj_type_conge", "leave_type", t->code);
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
  h->recurrent_annuel = !rq.form.get("recurrent_annuel").empty();
  s.update(*h);
  log_action(rq, "maj_jour_ferie", "holiday", date_iso(h->date));
  s.commit();
  rq.flash("success", remplir(rq.t("Jour férié « {libelle} » mis à jour."), {{"libelle", h->libelle}}));
  return vers_listes();
}

Response funder_update(Request& rq, std::int64_t funder_id) {
  db::Session& s = rq.db();
  auto f = s.find<Funder>(funder_id);
  if (!f) return not_found();
  std::string nom = rogner(rq.form.get("nom"));
  if (auto r = refus_longueur<Funder>("nom", nom, rq.t("Nom")))
    return rq.refuse("danger", r->message, url_for("lists_view"));
  f->nom = nom.empty() ? std::nullopt : std::optional<std::string>(nom);
  f->actif = !rq.form.get("actif").empty();
  s.update(*f);
  log_action(rq, "maj_bailleur", "funder", f->code);
  s.commit();
  rq.flash("success", remplir(rq.t("Bailleur « {code} » mis à jour."), {{"code", f->code}}));
  return vers_listes();
}

// ---------------------------------------------------------------- deletes

Response rubrique_delete(Request& rq, std::int64_t rubrique_id) {
  db::Session& s = rq.db();
  auto r = s.find<RubriquePaieConfig>(rubrique_id);
  if (!r) return not_found();
  return _supprimer_entite_liste_reference(
      rq, r->id,
      {"rubriques_paie_config",
       r->libelle,
       [&]() -> std::optional<std::string> {
         if (cle_moteur(r->cle))
           return remplir(
               rq.t("« {libelle} » est une rubrique structurelle du moteur de calcul : elle ne peut pas être "
                    "supprimée."),
               {{"libelle", r->libelle}});
         if (s.query<LigneBulletinLibre>().where("rubrique_id = ?", {r->id}).count())
           return remplir(
               rq.t("Impossible de supprimer « {libelle} » : déjà utilisée sur au moins un bulletin."),
               {{"libelle", r->libelle}});
         return std::nullopt;
       },
       [&] { s.remove(*r); },
       {},
       "suppression_rubrique",
       "rubrique_paie_config",
       "Rubrique"});
}

std::string message_employe_rattache(Request& rq, const std::string& nom) {
  return remplir(rq.t("Impossible de supprimer « {nom} » : au moins un employé y est rattaché."),
                 {{"nom", nom}});
}

Response bank_delete(Request& rq, std::int64_t bank_id) {
  db::Session& s = rq.db();
  auto b = s.find<Bank>(bank_id);
  if (!b) return not_found();
  return _supprimer_entite_liste_reference(
      rq, b->id,
      {"banks",
       b->nom,
       [&]() -> std::optional<std::string> {
         // Names as employees typed them may differ in case, accents or spaces.
         if (banques_employes(s).cles.count(_normaliser_nom_banque(b->nom)))
           return message_employe_rattache(rq, b->nom);
         return std::nullopt;
       },
       [&] { s.remove(*b); },
       {},
       "suppression_banque",
       "bank",
       "Banque"});
}

template <class T>
Response supprimer_nom(Request& rq, std::int64_t id, const char* table, const char* colonne_employe,
                       const char* action, const char* entite, const char* libelle) {
  db::Session& s = rq.db();
  auto x = s.find<T>(id);
  if (!x) return not_found();
  return _supprimer_entite_liste_reference(rq, x->id,
                                           {table,
                                            x->nom,
                                            [&]() -> std::optional<std::string> {
                                              if (valeurs_employes(s, colonne_employe).count(rogner(x->nom)))
                                                return message_employe_rattache(rq, x->nom);
                                              return std::nullopt;
                                            },
                                            [&] { s.remove(*x); },
                                            {},
                                            action,
                                            entite,
                                            libelle});
}

Response mobile_money_operator_delete(Request& rq, std::int64_t operator_id) {
  return supprimer_nom<MobileMoneyOperator>(rq, operator_id, "mobile_money_operators",
                                            "operateur_mobile_money", "suppression_operateur_mobile_money",
                                            "mobile_money_operator", "Opérateur");
}
Response cost_center_delete(Request& rq, std::int64_t cost_center_id) {
  return supprimer_nom<CostCenter>(rq, cost_center_id, "cost_centers", "centre_cout",
                                   "suppression_centre_cout", "cost_center", "Centre de coût");
}
Response nationality_delete(Request& rq, std::int64_t nationality_id) {
  return supprimer_nom<Nationality>(rq, nationality_id, "nationalities", "nationalite",
                                    "suppression_nationalite", "nationality", "Nationalité");
}

Response currency_delete(Request& rq, std::int64_t currency_id) {
  db::Session& s = rq.db();
  auto c = s.find<Currency>(currency_id);
  if (!c) return not_found();
  return _supprimer_entite_liste_reference(
      rq, c->id,
      {"currencies",
       c->code,
       [&]() -> std::optional<std::string> {
         Organisation org = Organisation::get(s);
         for (auto& id : {org.devise_principale_id, org.devise_conversion_1_id, org.devise_conversion_2_id})
           if (id == c->id)
             return remplir(
                 rq.t("Impossible de supprimer « {nom} » : utilisée comme devise de tenue de la paie ou de "
                      "conversion de l'organisation."),
                 {{"nom", c->code}});
         return std::nullopt;
       },
       [&] { s.remove(*c); },
       {{"organisation", "devise_principale_id"},
        {"organisation", "devise_conversion_1_id"},
        {"organisation", "devise_conversion_2_id"}},
       "suppression_devise",
       "currency",
       "Devise"});
}

Response type_conge_delete(Request& rq, std::int64_t type_id) {
  db::Session& s = rq.db();
  auto t = s.find<LeaveType>(type_id);
  if (!t) return not_found();
  return _supprimer_entite_liste_reference(
      rq, t->id,
      {"leave_types",
       t->libelle,
       [&]() -> std::optional<std::string> {
         if (s.query<LeaveRequest>().where("leave_type_id = ?", {t->id}).count())
           return remplir(
               rq.t(
                   "Impossible de supprimer « {libelle} » : déjà utilisé sur au moins une demande de congé."),
               {{"libelle", t->libelle}});
         // Only its default policy goes with the type; a category's policy holds it.
         if (s.query<LeavePolicy>()
                 .where("leave_type_id = ? AND categorie IS NOT NULL AND categorie <> ''", {t->id})
                 .count())
           return remplir(rq.t("Impossible de supprimer « {nom} » : encore référencé par {liens}."),
                          {{"nom", t->libelle}, {"liens", rq.t("des politiques de congé")}});
         return std::nullopt;
       },
       [&] {
         s.execute("DELETE FROM leave_policies WHERE leave_type_id = ?", {t->id});
         s.remove(*t);
       },
       {{"leave_policies", "leave_type_id"}},
       "suppression_type_conge",
       "leave_type",
       "Type de congé"});
}

Response jour_ferie_delete(Request& rq, std::int64_t holiday_id) {
  db::Session& s = rq.db();
  auto h = s.find<Holiday>(holiday_id);
  if (!h) return not_found();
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

Response funder_delete(Request& rq, std::int64_t funder_id) {
  db::Session& s = rq.db();
  auto f = s.find<Funder>(funder_id);
  if (!f) return not_found();
  return _supprimer_entite_liste_reference(
      rq, f->id,
      {"funders",
       f->code,
       [&]() -> std::optional<std::string> {
         if (s.query<MissionItinerary>().where("funder_id = ?", {f->id}).count())
           return remplir(rq.t("Impossible de supprimer « {code} » : déjà utilisé sur au moins un itinéraire "
                               "de mission."),
                          {{"code", f->code}});
         return std::nullopt;
       },
       [&] { s.remove(*f); },
       {},
       "suppression_bailleur",
       "funder",
       "Bailleur"});
}

}  // namespace

void enregistrer_routes_listes(App& app) {
  auto m = app.module("routes_config");
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.get_post("/listes", EP(lists_view), g);
  m.post("/listes/departement/<int:dept_id>/modifier", EP(department_update), g);
  m.post("/listes/categories/enregistrer-tout", EP(grades_update_tout), g);
  m.post("/listes/rubrique/<int:rubrique_id>/modifier", EP(rubrique_update), g);
  m.post("/listes/rubrique/<int:rubrique_id>/supprimer", EP(rubrique_delete), g);
  m.post("/listes/banque/<int:bank_id>/modifier", EP(bank_update), g);
  m.post("/listes/banque/<int:bank_id>/supprimer", EP(bank_delete), g);
  m.post("/listes/operateur-mobile-money/<int:operator_id>/supprimer", EP(mobile_money_operator_delete), g);
  m.post("/listes/centre-cout/<int:cost_center_id>/supprimer", EP(cost_center_delete), g);
  m.post("/listes/nationalite/<int:nationality_id>/supprimer", EP(nationality_delete), g);
  m.post("/listes/devise/<int:currency_id>/supprimer", EP(currency_delete), g);
  m.post("/listes/type-conge/<int:type_id>/modifier", EP(type_conge_update), g);
  m.post("/listes/type-conge/<int:type_id>/supprimer", EP(type_conge_delete), g);
  m.post("/listes/jour-ferie/<int:holiday_id>/modifier", EP(jour_ferie_update), g);
  m.post("/listes/jour-ferie/<int:holiday_id>/supprimer", EP(jour_ferie_delete), g);
  m.post("/listes/bailleur/<int:funder_id>/modifier", EP(funder_update), g);
  m.post("/listes/bailleur/<int:funder_id>/supprimer", EP(funder_delete), g);
  listes::enregistrer_routes_financement(m);
  ajouter_entree_menu(
      {"Listes", "lists_view", "list", "parametres", "administration", {}, rangs::menu::lists_view});
}

}  // namespace solvenar
