/*
 * Holds two registries filled by declarations, the labels of tables and the sections of the lists
 * page, with the helpers that creation and delete forms share. Sections stay sorted by rank, and
 * their ranks and kinds stay unique because declarer_section checks them before inserting. A
 * delete goes through the entity's guard, then through a search of the declared foreign keys,
 * before anything is removed. Declarations must be complete before several threads read the
 * registries.
 */
#include "core/listes_reference.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"

namespace solvenar {

namespace {
// Built on the first call, so a declaration made while another file's statics are initialised
// finds the map ready.
std::map<std::string, std::string>& libelles_tables() {
  static std::map<std::string, std::string> m = {{"currency_monthly_rates", "des taux mensuels de devise"}};
  return m;
}

std::vector<listes::Section>& registre_sections() {
  static std::vector<listes::Section> v;
  return v;
}
}  // namespace

void declarer_libelle_references(const std::string& table, const std::string& libelle) {
  libelles_tables()[table] = libelle;
}

std::vector<std::string> references_restantes(db::Session& s, const std::string& table, std::int64_t id,
                                              const std::set<std::pair<std::string, std::string>>& ignores) {
  std::vector<std::string> r;
  std::set<std::string> vus;
  for (const db::Table* tb : db::registre()) {
    for (auto& c : tb->colonnes) {
      // Table and column names come from the registry of declared tables and are joined into the
      // SQL, since a name cannot be bound; the id is bound.
      if (!c.decl.fk_ || table != c.decl.fk_ || ignores.count({tb->nom, std::string(c.nom)})) continue;
      auto n = s.scalaire(
          "SELECT 1 FROM \"" + tb->nom + "\" WHERE \"" + std::string(c.nom) + "\" = ? LIMIT 1", {id});
      // A table with two columns pointing at the row is named once.
      if (!n || vus.count(tb->nom)) continue;
      vus.insert(tb->nom);
      auto it = libelles_tables().find(tb->nom);
      r.push_back(it != libelles_tables().end()
                      ? t(it->second)
                      : remplir(t("des enregistrements liés (table {table})"), {{"table", tb->nom}}));
    }
  }
  return r;
}

namespace listes {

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
  // MAX over an empty table is NULL, which counts as 0 and gives 1; a highest value of 7 gives 8.
  return (m && !m->est_nul() ? static_cast<int>(m->en_entier()) : 0) + 1;
}

std::set<std::int64_t> ids(db::Session& s, const std::string& sql) {
  std::set<std::int64_t> r;
  for (auto& l : s.lignes(sql)) r.insert(l[0].en_entier());
  return r;
}

// Three outcomes: both members empty for a blank field, only id for a number, only refus for bad
// input. Callers should test refus first, since an empty id alone does not tell blank from
// invalid.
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
    // Ends the transaction before answering, so nothing the guard may have written is kept.
    s.rollback();
    return rq.refuse("danger", *refus, url_for("lists_view"));
  }
  d.supprimer();
  // The deletion and its audit entry come before the commit; if either throws, the commit here is
  // not reached.
  log_action(rq, d.action, d.entite, d.nom);
  s.commit();
  rq.flash("success", remplir(rq.t("{entite} « {nom} » supprimé(e)."),
                              {{"entite", rq.t(d.libelle_entite)}, {"nom", d.nom}}));
  return vers_listes();
}

// The checks run over all sections before the insert, so a throw leaves the registry as it was.
void declarer_section(Section section) {
  auto& v = registre_sections();
  for (auto& x : v) {
    if (x.rang == section.rang)
      throw std::logic_error("section de liste " + std::to_string(section.rang) + " déclarée deux fois");
    for (auto& [kind, f] : section.creations)
      if (x.creations.count(kind)) throw std::logic_error("kind de liste « " + kind + " » déclaré deux fois");
  }
  // Finds the first section of higher rank: with 10 and 30 present, 20 goes before 30.
  auto pos = std::upper_bound(v.begin(), v.end(), section.rang,
                              [](int rang, const Section& x) { return rang < x.rang; });
  v.insert(pos, std::move(section));
}

const std::vector<Section>& sections() {
  return registre_sections();
}

// The pointer leads into the registry's vector, so a later declarer_section can invalidate it.
// Null for an unknown rank.
const Section* section(int rang) {
  for (auto& x : registre_sections())
    if (x.rang == rang) return &x;
  return nullptr;
}

const Section* section_du_kind(const std::string& kind) {
  for (auto& x : registre_sections())
    if (x.creations.count(kind)) return &x;
  return nullptr;
}

}  // namespace listes
}  // namespace solvenar
