// Pay periods: the list, the creation of a month or of a special run, the detail
// page and its actions (line edit and delete, period delete, recompute all).
#include "payroll/routes_payroll.h"

#include <algorithm>
#include <map>
#include <set>

#include "accounts/auth.h"
#include "core/chiffrement.h"
#include "core/dates.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/pagination.h"
#include "core/valeurs_templates.h"
#include "hr/employes_regles.h"
#include "payroll/libelles_paie.h"
#include "payroll/periodes_paie.h"
#include "payroll/population_engine.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

const char* const CHAMPS_LIGNE[] = {"jours_absence",       "jours_conges_pris", "jours_maladie_pris",
                                    "heures_supplementaires", "prime_exceptionnelle", "ajustement_brut",
                                    "avantage_nature",     "avance_ponctuelle", "jours_preavis",
                                    "jours_conge_non_pris_saisi"};

std::string joindre(const std::vector<std::string>& noms) {
  std::string r;
  for (auto& n : noms) r += (r.empty() ? "" : ", ") + n;
  return r;
}

std::string url_detail(std::int64_t id) {
  return url_for("period_detail", {{"period_id", std::to_string(id)}});
}

double dechiffrer(const db::Cellule& c) {
  return c.est_nul() ? 0.0 : chiffrement::decrypt_float(c.en_texte());
}

std::string nombre(double v) {
  std::string t = repr_float(v);
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return t;
}

json vue_periode(const PayrollPeriod& p) {
  bool speciale = p.type_periode == "speciale";
  return {{"id", p.id},
          {"date_debut", date_fr(p.date_debut)},
          {"date_fin", date_fr(p.date_fin)},
          {"date_paiement", p.date_paiement ? json(date_fr(*p.date_paiement)) : json(nullptr)},
          {"statut", p.statut},
          {"statut_libelle", statut_periode_libelle(p.statut)},
          {"speciale", speciale},
          {"libelle", speciale ? libelle_special_periode(p.libelle_special.value_or("")) + " — " + date_fr(p.date_debut)
                               : libelle_mois_fr(p.date_debut)},
          {"cloturee", p.statut == "cloture"},
          {"brouillon", p.statut == "brouillon"},
          {"url", url_detail(p.id)}};
}

std::string quotite_message(Request& rq, const std::vector<std::string>& noms) {
  return remplir(rq.t("Quotité cessible dépassée (retenues d'avances/prêts au-delà du plafond légal du mois) pour : "
                      "{noms}. Le montant n'a pas été réduit automatiquement — à examiner ligne par ligne."),
                 {{"noms", joindre(noms)}});
}

// ---------------------------------------------------------------- list
Response periods_list(Request& rq) {
  db::Session& s = rq.db();
  auto periodes = s.query<PayrollPeriod>().order_by("date_debut DESC, id DESC").all();
  // Totals summed in code: the amounts are encrypted.
  std::map<std::int64_t, std::map<std::string, double>> agregats;
  for (auto& r : s.lignes("SELECT period_id, brut_periode, net_a_payer, inps_patronal, amo_patronal, its_net, "
                          "inps_salarial, amo_salarial FROM payroll_lines")) {
    auto& a = agregats[r[0].en_entier()];
    double inps_pat = dechiffrer(r[3]), amo_pat = dechiffrer(r[4]);
    a["effectif"] += 1;
    a["brut"] += dechiffrer(r[1]);
    a["net"] += dechiffrer(r[2]);
    a["charges_patronales"] += inps_pat + amo_pat;
    a["its"] += dechiffrer(r[5]);
    a["inps"] += dechiffrer(r[6]) + inps_pat;
    a["amo"] += dechiffrer(r[7]) + amo_pat;
  }
  json liste = json::array();
  for (auto& p : periodes) {
    json v = vue_periode(p);
    if (auto it = agregats.find(p.id); it != agregats.end()) {
      json a;
      for (auto& [k, x] : it->second) a[k] = k == "effectif" ? json(static_cast<long long>(x)) : json(montant_espaces(x));
      v["agregats"] = a;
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
  if (rq.method == "POST") {
    auto r = creer_periode_mensuelle(s, rq.form.get("mois"), rq.form.get("date_paiement"));
    switch (r.refus) {
      case ResultatCreation::periode_non_cloturee:
        return rq.refuse("danger",
                         remplir(rq.t("Impossible de créer une nouvelle période : la période {mois} n'est pas encore "
                                      "clôturée. Clôturez-la d'abord."),
                                 {{"mois", libelle_mois_fr(r.periode->date_debut)}}),
                         url_detail(r.periode->id));
      case ResultatCreation::mois_invalide:
        return rq.refuse("danger", rq.t("Mois invalide."), url_for("period_new"));
      case ResultatCreation::date_paiement_invalide:
        return rq.refuse("danger", rq.t("Date de paiement invalide : attendu AAAA-MM-JJ."), url_for("period_new"));
      case ResultatCreation::existe_deja:
        return rq.refuse("danger", rq.t("Cette période existe déjà."), url_for("periods_list"));
      default:
        break;
    }
    std::string m = remplir(rq.t("Période créée et pré-calculée pour {n} employé(s)."), {{"n", std::to_string(r.n)}});
    auto phrase = [&](const std::vector<std::string>& noms, const char* modele) {
      if (!noms.empty()) m += " " + remplir(rq.t(modele), {{"noms", joindre(noms)}});
    };
    phrase(r.contrat_termine, "Exclus (contrat terminé avant le début de la période) : {noms}.");
    phrase(r.suspendus, "Exclus (suspendus) : {noms}.");
    phrase(r.proteges,
           "Congé accumulé malgré la suspension (Art. L.149 : maternité/accident du travail/maladie < 6 mois) pour : "
           "{noms}.");
    phrase(r.pas_embauches, "Exclus (pas encore embauché à cette période) : {noms}.");
    bool propre = r.contrat_termine.empty() && r.suspendus.empty() && r.pas_embauches.empty();
    rq.flash(propre ? "success" : "warning", m);
    if (!r.quotite.empty()) rq.flash("danger", quotite_message(rq, r.quotite));
    return redirect(url_detail(r.periode->id));
  }
  auto derniere = derniere_periode_mensuelle(s);
  return rq.render("payroll/period_new.html", {{"titre", rq.t("Nouvelle période")},
                                               {"derniere_periode", derniere ? vue_periode(*derniere) : json(nullptr)},
                                               {"url_liste", url_for("periods_list")}});
}

Response period_speciale_new(Request& rq) {
  db::Session& s = rq.db();
  if (rq.method == "POST") {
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
      case ResultatCreation::date_prise:
        return rq.refuse("danger",
                         rq.t("Un bulletin existe déjà à cette date exacte — choisissez une autre date (ex. un autre "
                              "jour du même mois)."),
                         retour);
      default:
        break;
    }
    rq.flash("success", remplir(rq.t("Bulletin spécial créé pour {n} employé(s). Ajoutez maintenant les lignes (13e "
                                     "mois, bonus...) pour chacun."),
                                {{"n", std::to_string(r.n)}}));
    return redirect(url_detail(r.periode->id));
  }
  json libelles = json::array();
  for (auto l : PayrollPeriod::VALEURS_LIBELLE_SPECIAL_PERIODE)
    libelles.push_back({{"valeur", std::string(l)}, {"libelle", libelle_special_periode(std::string(l))}});
  auto employes = _trier_par_matricule(s.query<Employee>().where("actif = ?", {true}).order_by("id").all(),
                                       [](const Employee& e) -> const std::string& { return e.matricule; });
  json liste = json::array();
  for (auto& e : employes) liste.push_back({{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}});
  return rq.render("payroll/period_speciale_new.html", {{"titre", rq.t("Nouveau bulletin spécial")},
                                                        {"libelles", libelles},
                                                        {"employes", liste},
                                                        {"aujourdhui", date_iso(aujourdhui())},
                                                        {"url_liste", url_for("periods_list")}});
}

// ---------------------------------------------------------------- detail
struct LigneResume {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::string matricule, nom;
  double jours_travailles = 0;
  bool suspendu = false;
};

Response period_detail(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  json vue = vue_period_detail(s, *p, rq.args);
  const CompteConnecte* c = compte_connecte(rq);
  vue["peut_gerer"] = c && rang_niveau(niveau_effectif(s, c->role, "paie")) >= rang_niveau("gestion");
  vue["titre"] = rq.t("Période de paie");
  return rq.render("payroll/period_detail.html", vue);
}

// ---------------------------------------------------------------- line actions
Response period_line_update(Request& rq, std::int64_t period_id, std::int64_t line_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  if (p->statut == "cloture")
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
  auto l = s.find<PayrollLine>(line_id);
  if (!l || l->period_id != period_id) return not_found();
  SaisieLigne champs;
  for (auto nom : CHAMPS_LIGNE)
    if (auto v = rq.form.find(nom)) champs[nom] = *v;
  auto r = maj_ligne_paie(s, *p, *l, champs);
  if (r.refus == ResultatLigne::cloturee)
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
  if (r.refus == ResultatLigne::champ_invalide)
    return rq.refuse("danger",
                     remplir(rq.t("Valeur invalide pour le champ « {champ} » : un nombre est attendu. Ligne inchangée."),
                             {{"champ", r.champ}}),
                     url_detail(period_id));
  rq.flash("success", remplir(rq.t("Ligne recalculée pour {nom}."), {{"nom", r.nom}}));
  if (r.quotite_depassee)
    rq.flash("danger", remplir(rq.t("Quotité cessible dépassée pour {nom} : le total des retenues d'avances/prêts de ce "
                                    "mois dépasse le plafond légal ({plafond} FCFA)."),
                               {{"nom", r.nom}, {"plafond", montant_espaces(r.plafond)}}));
  return redirect(url_detail(period_id));
}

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
  rq.flash("success", remplir(rq.t("Ligne de bulletin de {nom} supprimée de cette période."), {{"nom", r.nom}}));
  return redirect(url_detail(period_id));
}

Response period_delete(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  auto r = supprimer_periode(s, *p);
  if (r.refus == ResultatSuppressionPeriode::pas_brouillon)
    return rq.refuse("danger", rq.t("Seule une période encore en Brouillon peut être supprimée."), url_detail(period_id));
  if (r.refus == ResultatSuppressionPeriode::referencee)
    return rq.refuse("danger",
                     remplir(rq.t("Suppression impossible : des enregistrements dépendent de cette période ({liste})."),
                             {{"liste", joindre(r.references)}}),
                     url_detail(period_id));
  rq.flash("success", rq.t("Période supprimée."));
  return redirect(url_for("periods_list"));
}

Response period_recalculer_tout(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  auto refus = [&] { return rq.refuse("danger", rq.t("Période clôturée : recalcul impossible."), url_detail(period_id)); };
  if (p->statut == "cloture") return refus();
  auto r = recalculer_periode(s, *p);
  if (r.cloturee) return refus();
  rq.flash("success", remplir(rq.t("{n} bulletin(s) recalculé(s) pour l'ensemble du mois."), {{"n", std::to_string(r.n)}}));
  if (!r.ajoutes.empty())
    rq.flash("success", remplir(rq.t("{n} employé(s) ajouté(s) à cette période : {noms}."),
                                {{"n", std::to_string(r.ajoutes.size())}, {"noms", joindre(r.ajoutes)}}));
  if (!r.quotite.empty()) rq.flash("danger", quotite_message(rq, r.quotite));
  return redirect(url_detail(period_id));
}

}  // namespace

// ---------------------------------------------------------------- detail values
json vue_period_detail(db::Session& s, const PayrollPeriod& p, const Params& args) {
  const bool speciale = p.type_periode == "speciale";
  // Every line, with only what the order, the totals and the checks need.
  std::vector<LigneResume> resumes;
  std::map<std::int64_t, std::size_t> par_id;
  std::map<std::string, double> totaux{{"brut", 0}, {"inps_sal", 0}, {"amo_sal", 0}, {"its", 0}, {"net", 0},
                                       {"inps_pat", 0}, {"amo_pat", 0}, {"tl", 0}, {"cfe", 0}, {"masse_salariale", 0}};
  const char* colonnes[] = {"brut", "inps_sal", "amo_sal", "its", "net", "inps_pat", "amo_pat", "tl", "cfe",
                            "masse_salariale"};
  std::vector<std::int64_t> suspendus_payes;
  // The amounts are decrypted together afterwards, over a few threads: at ten
  // thousand lines they are most of the page's time.
  constexpr std::size_t NB = 10;
  std::vector<std::optional<std::string>> jetons;
  for (auto& r : s.lignes("SELECT l.id, l.employee_id, e.matricule, e.prenom_nom, l.jours_travailles, e.suspendu, "
                          "l.brut_periode, l.inps_salarial, l.amo_salarial, l.its_net, l.net_a_payer, l.inps_patronal, "
                          "l.amo_patronal, l.taxe_logement, l.cfe, l.masse_salariale "
                          "FROM payroll_lines l JOIN employees e ON e.id = l.employee_id WHERE l.period_id = ?",
                          {p.id})) {
    LigneResume x;
    x.id = r[0].en_entier();
    x.employee_id = r[1].en_entier();
    x.matricule = r[2].en_texte();
    x.nom = r[3].en_texte();
    x.jours_travailles = r[4].est_nul() ? 0.0 : r[4].en_reel();
    x.suspendu = r[5].en_entier() != 0;
    for (std::size_t i = 0; i < NB; ++i)
      jetons.push_back(r[6 + i].est_nul() ? std::nullopt : std::optional<std::string>(r[6 + i].en_texte()));
    resumes.push_back(std::move(x));
  }
  {
    const auto montants = chiffrement::decrypt_floats(jetons);
    double somme[NB] = {};
    for (std::size_t l = 0; l < resumes.size(); ++l) {
      for (std::size_t i = 0; i < NB; ++i) somme[i] += montants[l * NB + i];
      if (resumes[l].suspendu && montants[l * NB + 4] > 0) suspendus_payes.push_back(resumes[l].id);
    }
    for (std::size_t i = 0; i < NB; ++i) totaux[colonnes[i]] += somme[i];
  }
  resumes = _trier_par_matricule(std::move(resumes), [](const LigneResume& l) -> const std::string& { return l.matricule; });
  for (std::size_t i = 0; i < resumes.size(); ++i) par_id[resumes[i].id] = i;

  json t;
  for (auto& [k, v] : totaux) t[k] = montant_espaces(v);
  t["effectif"] = resumes.size();
  t["charges_patronales"] = montant_espaces(totaux["inps_pat"] + totaux["amo_pat"]);
  t["inps"] = montant_espaces(totaux["inps_sal"] + totaux["inps_pat"]);
  t["amo"] = montant_espaces(totaux["amo_sal"] + totaux["amo_pat"]);

  auto resume_json = [&](std::int64_t id) {
    auto& x = resumes[par_id[id]];
    return json{{"id", x.id}, {"matricule", x.matricule}, {"nom", x.nom}};
  };
  json suspendus = json::array();
  for (auto id : suspendus_payes) suspendus.push_back(resume_json(id));

  // Lines with no worked day: only those are looked at further.
  json zero = json::array();
  if (!speciale) {
    std::vector<PayrollLine> candidates;
    for (auto& x : resumes)
      if (x.jours_travailles <= 0) {
        PayrollLine l;
        l.id = x.id;
        l.period_id = p.id;
        l.employee_id = x.employee_id;
        l.jours_travailles = x.jours_travailles;
        candidates.push_back(l);
      }
    for (auto& l : controle_jours_travailles_nuls(s, candidates)) zero.push_back(resume_json(l.id));
  }

  json population;
  if (speciale) {
    population = {{"nb_attendus", resumes.size()}, {"nb_generes", resumes.size()}, {"ecart", 0},
                  {"employes_manquants", json::array()}};
  } else {
    struct Eligible {
      std::int64_t id;
      std::string matricule, nom;
    };
    std::vector<Eligible> eligibles;
    // Suspended employees are never eligible: only the contract dates are left to compare.
    for (auto& r : s.lignes("SELECT id, matricule, prenom_nom, date_embauche, date_fin_contrat FROM employees "
                            "WHERE actif = ? AND suspendu = ? ORDER BY id",
                            {true, false})) {
      auto embauche = lire_date_iso(r[3].en_texte().substr(0, 10)).value_or(Date{});
      std::optional<Date> fin_contrat;
      if (!r[4].est_nul()) fin_contrat = lire_date_iso(r[4].en_texte().substr(0, 10));
      if (Employee::contrat_couvre_periode(embauche, fin_contrat, p.date_debut, p.date_fin))
        eligibles.push_back({r[0].en_entier(), r[1].en_texte(), r[2].en_texte()});
    }
    struct Ligne {
      std::int64_t employee_id;
    };
    std::vector<Ligne> lignes;
    for (auto& x : resumes) lignes.push_back({x.employee_id});
    auto pop = population_attendue_et_ecart(eligibles, lignes);
    json manquants = json::array();
    for (auto& e : pop.employes_manquants) manquants.push_back({{"id", e.id}, {"matricule", e.matricule}, {"nom", e.nom}});
    population = {{"nb_attendus", pop.nb_attendus}, {"nb_generes", pop.nb_generes}, {"ecart", pop.ecart},
                  {"employes_manquants", manquants}};
  }

  // The page shown: whole records for its lines only.
  auto pagination = calculer_pagination(args, static_cast<long long>(resumes.size()), 50);
  json lines = json::array();
  if (pagination.page <= pagination.pages) {
    std::size_t debut = static_cast<std::size_t>((pagination.page - 1) * pagination.taille);
    std::size_t fin = std::min(resumes.size(), debut + static_cast<std::size_t>(pagination.taille));
    std::set<std::int64_t> ids;
    for (std::size_t i = debut; i < fin; ++i) ids.insert(resumes[i].id);
    std::string marques;
    std::vector<db::Param> params;
    for (auto id : ids) {
      marques += marques.empty() ? "?" : ", ?";
      params.emplace_back(static_cast<long long>(id));
    }
    std::map<std::int64_t, PayrollLine> completes;
    std::map<std::int64_t, std::vector<LigneBulletinLibre>> libres;
    if (!ids.empty()) {
      for (auto& l : s.query<PayrollLine>().where("id IN (" + marques + ")", params).all()) completes.emplace(l.id, l);
      for (auto& l : s.query<LigneBulletinLibre>().where("payroll_line_id IN (" + marques + ")", params).order_by("id").all())
        libres[l.payroll_line_id].push_back(l);
    }
    for (std::size_t i = debut; i < fin; ++i) {
      auto& x = resumes[i];
      auto it = completes.find(x.id);
      if (it == completes.end()) continue;
      const PayrollLine& l = it->second;
      json ll = json::array();
      for (auto& f : libres[l.id])
        ll.push_back({{"id", f.id},
                      {"libelle", f.libelle},
                      {"montant", montant_espaces(f.montant)},
                      {"url_supprimer", url_for("ligne_libre_delete", {{"ligne_libre_id", std::to_string(f.id)}})}});
      std::string lid = std::to_string(l.id), pid = std::to_string(p.id);
      lines.push_back({{"id", l.id},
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
                       {"url_ligne_libre", url_for("ligne_libre_add", {{"period_id", pid}, {"line_id", lid}})}});
    }
  }
  json pages = pagination.vers_json();
  std::string pid = std::to_string(p.id);
  if (pagination.has_prev)
    pages["url_prev"] = url_for("period_detail", {{"period_id", pid}, {"page", std::to_string(pagination.prev_num)}});
  if (pagination.has_next)
    pages["url_next"] = url_for("period_detail", {{"period_id", pid}, {"page", std::to_string(pagination.next_num)}});

  auto utilisateur = [&](const std::optional<std::int64_t>& id) -> json {
    if (!id) return nullptr;
    auto r = s.lignes("SELECT username, nom_complet FROM users WHERE id = ?", {*id});
    if (r.empty()) return nullptr;
    return {{"username", r[0][0].en_texte()}, {"nom_complet", r[0][1].en_texte()}};
  };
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
          {"sorties", {{"url_virement_fichier", url_for("virement_fichier_apercu", {{"period_id", pid}})},
                       {"url_virement_pdf", url_for("virement_bancaire_pdf", {{"period_id", pid}})},
                       {"url_inps_csv", url_for("declaration_inps_csv", {{"period_id", pid}})},
                       {"url_etat_xlsx", url_for("etat_salaires_xlsx", {{"period_id", pid}})}}},
          {"url_liste", url_for("periods_list")}};
}

void enregistrer_routes_payroll(App& app) {
  auto m = app.module("routes_payroll");
  m.get("/periodes", EP(periods_list), {module_required("paie", "lecture")});
  m.get_post("/periodes/nouvelle", EP(period_new), {module_required("paie", "gestion")});
  m.get_post("/periodes/speciales/nouvelle", EP(period_speciale_new), {module_required("paie", "gestion")});
  m.get("/periodes/<int:period_id>", EP(period_detail), {module_required("paie", "lecture")});
  m.post("/periodes/<int:period_id>/ligne/<int:line_id>", EP(period_line_update), {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/ligne/<int:line_id>/supprimer", EP(period_line_delete),
         {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/supprimer", EP(period_delete), {module_required("paie", "gestion")});
  m.post("/periodes/<int:period_id>/recalculer-tout", EP(period_recalculer_tout), {module_required("paie", "gestion")});
  enregistrer_routes_payroll_lignes(app);
  ajouter_entree_menu({"Périodes de paie", "periods_list", "calendar", "paie", "lecture", {}, 30});
}

}  // namespace solvenar
