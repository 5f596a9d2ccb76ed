#include "core/valeurs_templates.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "core/auth.h"
#include "core/barrieres.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/icones.h"
#include "core/templates.h"
#include "model/noyau.h"

namespace solvenar {

namespace {
std::string dans_table(const std::map<std::string, std::string>& t, const std::string& code) {
  auto it = t.find(code);
  return it == t.end() ? code : it->second;
}

std::vector<EntreeMenu>& entrees_menu() {
  static std::vector<EntreeMenu> e;
  return e;
}

std::string rogner(const std::string& s) {
  auto d = s.find_first_not_of(" \t\n\r");
  auto f = s.find_last_not_of(" \t\n\r");
  return d == std::string::npos ? "" : s.substr(d, f - d + 1);
}

// "dashboard" or "dashboard 24".
std::string icone_de_texte(const std::string& texte) {
  std::string t = rogner(texte);
  auto sp = t.find(' ');
  int taille = 18;
  if (sp != std::string::npos) {
    try {
      taille = std::stoi(t.substr(sp + 1));
    } catch (...) {
    }
    t = t.substr(0, sp);
  }
  return render_icon(t, taille);
}

// "12, 15,,18" or "[12, 15, null, 18]", oldest first; an empty or unreadable
// entry is an absent value.
std::string sparkline_de_texte(const std::string& texte) {
  std::string t = rogner(texte);
  std::vector<std::optional<double>> valeurs;
  if (!t.empty() && t.front() == '[') {
    auto j = nlohmann::json::parse(t, nullptr, false);
    if (j.is_array())
      for (auto& v : j)
        valeurs.push_back(v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt);
    return render_sparkline(valeurs);
  }
  std::size_t debut = 0;
  while (debut <= t.size()) {
    std::size_t fin = t.find(',', debut);
    if (fin == std::string::npos) fin = t.size();
    std::string piece = rogner(t.substr(debut, fin - debut));
    char* reste = nullptr;
    double v = piece.empty() ? 0 : std::strtod(piece.c_str(), &reste);
    bool lu = !piece.empty() && reste && *reste == '\0' && std::isfinite(v);
    valeurs.push_back(lu ? std::optional<double>(v) : std::nullopt);
    debut = fin + 1;
  }
  return render_sparkline(valeurs);
}
}  // namespace

std::string role_libelle(const std::string& role) {
  static const std::map<std::string, std::string> t = {
      {"admin_validateur", "Administrateur / Validateur"},
      {"preparateur", "Préparateur"},
      {"lecture_seule", "Lecture seule"},
      {"employe_timesheet", "Employé (Timesheet)"},
      {"gestionnaire_stocks", "Gestionnaire Stocks"},
      {"super_view", "Super Vue (lecture seule)"},
      {"assistant_rh", "Assistant RH"},
      {"assistant_logistique_achats", "Assistant Logistique & Achats"},
      {"assistant_comptable", "Assistant Comptable"}};
  return dans_table(t, role);
}

std::string statut_periode_libelle(const std::string& statut) {
  static const std::map<std::string, std::string> t = {
      {"brouillon", "Brouillon"}, {"valide_preparateur", "Validé (préparateur)"}, {"cloture", "Clôturé"}};
  return dans_table(t, statut);
}

std::string libelle_special_periode(const std::string& code) {
  static const std::map<std::string, std::string> t = {
      {"13e_mois", "13e mois"}, {"bonus", "Bonus"}, {"prime_de_bilan", "Prime de bilan"}, {"autre", "Autre"}};
  return dans_table(t, code);
}

std::string libelle_champ_base_prime(const std::string& champ) {
  static const std::map<std::string, std::string> t = {
      {"sal_base_maj", "Salaire de base"},
      {"prime_anciennete", "Prime d'ancienneté"},
      {"indemnite_transport", "Indemnité de transport"},
      {"indemnite_caisse", "Indemnité de caisse"},
      {"allocation_charge_famille", "Allocation charge de famille"},
      {"brut_contrat", "Brut contractuel"},
      {"brut_periode", "Brut de la période"}};
  return dans_table(t, champ);
}

nlohmann::json from_json(const std::string& texte) {
  if (rogner(texte).empty()) return nullptr;
  return nlohmann::json::parse(texte);  // throws: the page fails with the error page
}

void ajouter_entree_menu(EntreeMenu e) {
  e.icone_svg = render_icon(e.icone, 16);
  entrees_menu().push_back(std::move(e));
}

void installer_valeurs_comptes(App& app) {
  // Labels are French and escaped; only icons and sparklines insert markup.
  ajouter_fonction_template("role_libelle", [](const std::string& t) { return role_libelle(rogner(t)); });
  ajouter_fonction_template("statut_periode_libelle",
                            [](const std::string& t) { return statut_periode_libelle(rogner(t)); });
  ajouter_fonction_template("libelle_special_periode",
                            [](const std::string& t) { return libelle_special_periode(rogner(t)); });
  ajouter_fonction_template("libelle_champ_base_prime",
                            [](const std::string& t) { return libelle_champ_base_prime(rogner(t)); });
  ajouter_fonction_template("mois_fr", [](const std::string& t) {
    auto d = lire_date_iso(rogner(t).substr(0, 10));
    return d ? libelle_mois_fr(*d) : rogner(t);
  });
  ajouter_fonction_template("icon", icone_de_texte, true);
  ajouter_section_statique("icon", icone_de_texte);
  ajouter_fonction_template("sparkline", sparkline_de_texte, true);

  app.fournisseur_contexte(valeurs_du_compte);
}

namespace {
// The three accounts designated on the settings row for the mission-order and
// training circuits. Every page of a signed-in account asks, and the row seldom
// changes: it is read again after any commit of this process, and at least every
// two seconds for a change made by another program.
std::array<std::int64_t, 3> designations_missions(db::Session& s) {
  struct Memoire {
    std::mutex verrou;
    bool lue = false;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point quand;
    std::array<std::int64_t, 3> ids{};
  };
  static Memoire m;
  auto maintenant = std::chrono::steady_clock::now();
  std::uint64_t generation = db::generation_des_ecritures();
  {
    std::lock_guard l(m.verrou);
    if (m.lue && m.generation == generation && maintenant - m.quand < std::chrono::seconds(2)) return m.ids;
  }
  std::array<std::int64_t, 3> ids{};
  static const std::string sql =
      "SELECT chef_securite_user_id, autorite_finale_user_id, "
      "responsable_formation_user_id FROM \"" +
      Organisation::table().nom + "\" WHERE id = 1";
  auto lignes = s.lignes(sql);
  if (!lignes.empty())
    for (std::size_t i = 0; i < ids.size() && i < lignes[0].size(); ++i)
      ids[i] = lignes[0][i].est_nul() ? 0 : lignes[0][i].en_entier();
  std::lock_guard l(m.verrou);
  m.lue = true;
  m.generation = generation;
  m.quand = maintenant;
  m.ids = ids;
  return ids;
}
}  // namespace

void valeurs_du_compte(Request& rq, json& vue) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c) return;
  db::Session& s = rq.db();
  if (!vue.contains("mes_rangs_module")) {
    json rangs = json::object();
    for (auto& [cle, libelle] : MODULES()) rangs[cle] = rang_niveau(niveau_effectif(s, c->role, cle));
    vue["mes_rangs_module"] = rangs;
  }
  if (!vue.contains("designe_approbateur_mission")) {
    auto d = designations_missions(s);
    vue["designe_approbateur_mission"] = std::find(d.begin(), d.end(), c->id) != d.end();
  }
  if (!vue.contains("compte"))
    vue["compte"] = {{"username", c->username},
                     {"nom_complet", c->nom_complet},
                     {"role", c->role},
                     {"role_libelle", role_libelle(c->role)}};
  if (!vue.contains("menu")) {
    json menu = json::array();
    for (auto& e : entrees_menu()) {
      if (!solvenar::app().router.par_endpoint(e.endpoint) || !endpoint_permis_au_role(c->role, e.endpoint))
        continue;
      if (!plateforme_administrative_active() && _endpoint_appartient_plateforme_administrative(e.endpoint))
        continue;
      if (!e.roles.empty() && std::find(e.roles.begin(), e.roles.end(), c->role) == e.roles.end()) continue;
      if (!e.module.empty() && vue["mes_rangs_module"].value(e.module, 0) < rang_niveau(e.niveau_min))
        continue;
      menu.push_back({{"libelle", rq.t(e.libelle)},
                      {"url", url_for(e.endpoint)},
                      {"icone", e.icone_svg},
                      {"actif", rq.endpoint == e.endpoint}});
    }
    vue["menu"] = menu;
  }
}

void installer_nb_approbations_attente(App& app) {
  app.fournisseur_contexte([](Request& rq, json& vue) {
    if (!compte_connecte(rq) || vue.contains("nb_approbations_attente")) return;
    vue["nb_approbations_attente"] = {{"timesheet", 0},  {"conges", 0},      {"missions", 0},
                                      {"formations", 0}, {"evaluations", 0}, {"total", 0}};
  });
}

}  // namespace solvenar
