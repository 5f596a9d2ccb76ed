// The stock catalogue's pages end to end, on SQLite and PostgreSQL: the two
// screens and their kinds, generated codes, the history lock, thresholds as
// typed, the warehouse record, the import template read back and the import.
#include <gtest/gtest.h>

#include <regex>

#include "classeurs_hostiles.h"
#include "core/noyau_records.h"
#include "core/xlsx.h"
#include "employes_test.h"
#include "lecture_xlsx.h"
#include "stock/stocks_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace stocks_referentiels_http_test {

// Drives the stock catalogue's pages over HTTP, then reads the database directly to confirm what
// was stored, refused or audited. The suite runs once per database through the instantiation at
// the end. Data from one test stays in place for the next, so tests build their codes from
// suffixe() and compare counts before and after instead of expecting fixed totals. The helpers
// insert prerequisites without going through the pages, build a form that is valid by default, and
// fetch the latest audit row for an action, which is why audit checks directly follow the request
// they concern.
class StocksReferentiels : public ServeurParBase<StocksReferentiels> {
 protected:
  // Joins the process number modulo 1000 to a counter that is never reset: process 41234 gives
  // "234x1", then "234x2". Two tests of one run therefore can't collide on a unique code.
  static std::string suffixe() {
    static int n = 0;
    return std::to_string(::getpid() % 1000) + "x" + std::to_string(++n);
  }
  static constexpr const char* ADMIN = "/parametres/stocks-referentiels";
  static constexpr const char* GESTION = "/mon-espace-stocks/catalogue";
  // Writes the row directly, so it leaves no audit entry of its own. insert fills in c.id, which
  // is why it can be returned.
  std::int64_t categorie(const std::string& code) {
    db::Session s(serveur->base());
    ArticleCategorie c;
    c.code = code;
    c.libelle = "Catégorie " + code;
    s.insert(c);
    s.commit();
    return c.id;
  }
  // Opens a session for this one read, after the server has committed. The result is empty when no
  // article has the code, which the deletion test relies on.
  std::optional<Article> article(const std::string& code) {
    db::Session s(serveur->base());
    return s.query<Article>().where("code = ?", {code}).first();
  }
  // Returns the first value of the query as an integer, so it also serves to fetch an id. The
  // query must yield a row, since the result is dereferenced unchecked.
  long long compte(const std::string& sql, const std::vector<db::Param>& p = {}) {
    db::Session s(serveur->base());
    return s.scalaire(sql, p)->en_entier();
  }
  // The highest id is the latest entry. A later request with the same action would hide the one
  // being checked.
  std::optional<AuditLog> dernier_audit(const std::string& action) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ?", {action}).order_by("id DESC").first();
  }
  // The defaults make a form that is accepted although its code is blank and its destination
  // unknown: the first is generated, the second replaced by "magasin". autres overrides single
  // fields, so a test states only what matters to it.
  Champs nouvel_article(const std::string& designation, std::int64_t categorie, const Champs& autres = {}) {
    return avec({{"kind", "article"},
                 {"code", ""},
                 {"designation", designation},
                 {"categorie_id", std::to_string(categorie)},
                 {"destination_par_defaut", "inconnue"},
                 {"seuil_alerte", "2.5"},
                 {"stock_max", ""}},
                autres);
  }
  // The bytes are declared as a workbook whatever they hold, so a refusal comes from reading the
  // contents and not from the announced type.
  Reponse envoyer(Client& c, const std::string& octets, const std::string& nom = "articles.xlsx") {
    c.get(GESTION);
    return c.post_multipart("/parametres/stocks-referentiels/articles/import",
                            {{"fichier", octets, nom, xlsx::TYPE_MIME_XLSX}});
  }
};

TEST_P(StocksReferentiels, EcransEtLeursKinds) {
  const std::string x = suffixe();
  admin->get(ADMIN);
  // Categories: required fields, a taken code, the order after the highest, the switch.
  EXPECT_EQ(message(*admin, admin->post(ADMIN, {{"kind", "categorie"}, {"code", ""}, {"libelle", "L"}})),
            attendu("danger", "Le code et le libellé de la catégorie sont obligatoires."));
  // An empty message is what success looks like here: this screen creates records without a
  // confirmation.
  EXPECT_EQ(message(*admin,
                    admin->post(ADMIN, {{"kind", "categorie"}, {"code", "C" + x}, {"libelle", "Papeterie"}})),
            "");
  EXPECT_EQ(
      message(*admin, admin->post(ADMIN, {{"kind", "categorie"}, {"code", "C" + x}, {"libelle", "Autre"}})),
      attendu("warning", "Une catégorie porte déjà ce code."));
  db::Session s(serveur->base());
  auto cat = *s.query<ArticleCategorie>().where("code = ?", {"C" + x}).first();
  EXPECT_EQ(cat.ordre, compte("SELECT MAX(ordre) FROM article_categories"));
  EXPECT_EQ(dernier_audit("creation_article_categorie")->entite_id, "C" + x);
  // Switched off, then on again below, so that the category is active when the articles are
  // created.
  admin->post(ADMIN, {{"kind", "categorie_toggle"}, {"obj_id", std::to_string(cat.id)}});
  EXPECT_FALSE(s.find<ArticleCategorie>(cat.id)->actif);
  EXPECT_EQ(dernier_audit("maj_article_categorie")->details, "actif=False");
  admin->post(ADMIN, {{"kind", "categorie_toggle"}, {"obj_id", std::to_string(cat.id)}});
  EXPECT_EQ(dernier_audit("maj_article_categorie")->details, "actif=True");

  // Articles: generated codes after the largest ART- number, other forms ignored.
  Client gs = connecte("gestionnaire_stocks");
  gs.get(GESTION);
  // Other tests may have left articles behind, so only the difference is checked later.
  const auto avant = compte("SELECT COUNT(*) FROM articles");
  // Only ART-9998 counts towards the next number. PAPIER- has another prefix, and ART-12A has the
  // right one but isn't followed by digits alone, so the next generated code is 9998 + 1 =
  // ART-9999.
  for (const auto& [code, designation] : std::vector<std::pair<std::string, std::string>>{
           {"ART-9998", "Neuf " + x}, {"PAPIER-" + x, "Papier " + x}, {"ART-12A" + x, "Autre " + x}})
    EXPECT_EQ(message(gs, gs.post(GESTION, nouvel_article(designation, cat.id, {{"code", code}}))), "")
        << code;
  EXPECT_EQ(message(gs, gs.post(GESTION, nouvel_article("Genere " + x, cat.id))), "");
  auto genere = *s.query<Article>().where("designation = ?", {"Genere " + x}).first();
  EXPECT_EQ(genere.code, "ART-9999");
  EXPECT_EQ(genere.destination_par_defaut, "magasin") << "an unknown destination";
  EXPECT_EQ(genere.seuil_alerte, 2.5);
  EXPECT_FALSE(genere.stock_max);
  gs.post(GESTION, nouvel_article("Genere2 " + x, cat.id));
  // The number grows from four digits to five, so the width of a code isn't fixed.
  EXPECT_EQ(s.query<Article>().where("designation = ?", {"Genere2 " + x}).first()->code, "ART-10000");
  // Each case starts from the valid form and spoils one field, so the message can only come from
  // that field. For "nan" this matters: common number parsers accept it, so reading the text
  // without an error isn't enough to refuse it.
  struct Cas {
    const char* nom;
    Champs champs;
    std::string message;
  } cas[] = {
      {"no designation", nouvel_article("", cat.id), "danger: La désignation de l'article est obligatoire."},
      {"no category", nouvel_article("Sans " + x, cat.id, {{"categorie_id", ""}}),
       "danger: La catégorie de l'article est obligatoire."},
      {"a category of no record", nouvel_article("Sans " + x, cat.id, {{"categorie_id", "99999999"}}),
       "danger: La catégorie de l'article est obligatoire."},
      {"code taken", nouvel_article("Double " + x, cat.id, {{"code", "ART-9998"}}),
       "warning: Un article porte déjà ce code."},
      {"threshold with a comma", nouvel_article("Seuil " + x, cat.id, {{"seuil_alerte", "2,5"}}),
       "danger: Seuil d'alerte : nombre attendu, avec un point comme séparateur décimal."},
      {"maximum not a number", nouvel_article("Max " + x, cat.id, {{"stock_max", "nan"}}),
       "danger: Stock max : nombre attendu, avec un point comme séparateur décimal."},
      {"designation too long", nouvel_article(std::string(10000, 'a'), cat.id),
       "danger: Désignation : 200 caractères au plus."},
  };
  for (const auto& c : cas) {
    // A fresh snapshot for each case, so a table changed by one refused form is reported under
    // that case's name.
    auto contenu = contenu_base(serveur->base());
    auto r = gs.post(GESTION, c.champs);
    auto m = message(gs, r);
    // Cuts after the first ": ", which ends the level, and passes only the rest through lisible.
    // "danger: Seuil d'alerte : nombre..." is cut after "danger: ", and the later colon stays in
    // the text. The newline added to the expected value matches what lisible puts at the end.
    EXPECT_EQ(m.substr(0, m.find(": ") + 2) + lisible(m.substr(m.find(": ") + 2)), c.message + "\n") << c.nom;
    EXPECT_EQ(tables_changees(serveur->base(), contenu), std::vector<std::string>{}) << c.nom;
  }
  // The stock manager's screen ignores the warehouse kinds without a word.
  EXPECT_EQ(message(gs, gs.post(GESTION, {{"kind", "magasin"}, {"nom", "Interdit " + x}})), "");
  // Success is silent too, so the empty message alone would not show that nothing was stored.
  EXPECT_EQ(compte("SELECT COUNT(*) FROM magasins WHERE nom = ?", {"Interdit " + x}), 0);
  // Three articles with a given code plus two with a generated one; the refused forms added none.
  EXPECT_EQ(compte("SELECT COUNT(*) FROM articles") - avant, 5);
  // The administration screen creates warehouses with generated codes.
  EXPECT_EQ(message(*admin, admin->post(ADMIN, {{"kind", "magasin"}, {"code", ""}, {"nom", ""}})),
            attendu("danger", "Le nom du magasin est obligatoire."));
  admin->post(ADMIN, {{"kind", "magasin"}, {"code", ""}, {"nom", "Central " + x}});
  auto central = *s.query<Magasin>().where("nom = ?", {"Central " + x}).first();
  // Only the shape is checked, because the number depends on the warehouses already present.
  EXPECT_TRUE(std::regex_match(central.code, std::regex("M[0-9]{3,}"))) << central.code;
  EXPECT_EQ(
      message(*admin, admin->post(ADMIN, {{"kind", "magasin"}, {"code", central.code}, {"nom", "Autre"}})),
      attendu("warning", "Un magasin porte déjà ce code."));
  // Both screens answer and the guard keeps other roles out.
  EXPECT_EQ(gs.get(GESTION).status, 200);
  EXPECT_EQ(admin->get(ADMIN).status, 200);
  // Two refusals that look different: the stock manager is redirected to a page of their own,
  // while the role below gets a message.
  EXPECT_EQ(gs.get(ADMIN).location(), "/mes-sorties-stock") << "the stock manager's barrier";
  Client prep = connecte("preparateur");
  EXPECT_EQ(message(prep, prep.get(GESTION)),
            attendu("danger", "Accès refusé : rôle insuffisant pour cette action."));
}

// Both articles get a threshold, but only HIS has an inventory line and only LIB a conversion. HIS
// being locked and LIB not shows that the inventory line counts as history, while thresholds and
// conversions don't.
TEST_P(StocksReferentiels, VerrouDeLHistoriqueEtSuppression) {
  const std::string x = suffixe();
  auto cat = categorie("H" + x);
  Client gs = connecte("gestionnaire_stocks");
  gs.get(GESTION);
  gs.post(GESTION, nouvel_article("Historique " + x, cat, {{"code", "HIS-" + x}}));
  gs.post(GESTION, nouvel_article("Libre " + x, cat, {{"code", "LIB-" + x}}));
  auto his = *article("HIS-" + x), lib = *article("LIB-" + x);
  // Declared outside the block because the threshold count at the end still needs it after the
  // session is gone.
  std::int64_t magasin;
  {
    // The rows are committed before the next request, since the server reads through its own
    // connection and could not see them otherwise. Within the block, parents go in first: the
    // inventory line needs inv.id, which insert has just filled in.
    db::Session s(serveur->base());
    Magasin m;
    m.code = "MH" + x;
    m.nom = "Historique " + x;
    s.insert(m);
    magasin = m.id;
    Inventaire inv;
    inv.numero = "INV-" + x;
    inv.magasin_id = m.id;
    inv.date_inventaire = aujourdhui();
    s.insert(inv);
    InventaireLigne l;
    l.inventaire_id = inv.id;
    l.article_id = his.id;
    l.quantite_theorique = 0;
    s.insert(l);
    for (auto id : {his.id, lib.id}) {
      ArticleMagasinSeuil o;
      o.article_id = id;
      o.magasin_id = m.id;
      o.stock_max = 9;
      s.insert(o);
    }
    UniteMesure u;
    u.code = "U" + x;
    u.libelle = "Carton";
    s.insert(u);
    ArticleConversion c;
    c.article_id = lib.id;
    c.unite_id = u.id;
    c.facteur_vers_unite_base = 12;
    s.insert(c);
    s.commit();
  }
  const std::string modifier =
      "/parametres/stocks-referentiels/articles/" + std::to_string(his.id) + "/modifier";
  const std::string verrou =
      "« HIS-" + x +
      " » est déjà rattaché à des données réelles (mouvement de stock, ligne d'achat...) : seule "
      "la désactivation reste possible.";
  // The lock is checked on the form and on its submission, because a post can be sent without
  // opening the form.
  EXPECT_EQ(message(gs, gs.get(modifier)), attendu("warning", verrou));
  EXPECT_EQ(
      message(gs, gs.post(modifier, {{"designation", "Changé"}, {"categorie_id", std::to_string(cat)}})),
      attendu("warning", verrou));
  // The message alone would not prove that the designation was kept.
  EXPECT_EQ(article("HIS-" + x)->designation, "Historique " + x);
  EXPECT_EQ(
      message(gs,
              gs.post("/parametres/stocks-referentiels/articles/" + std::to_string(his.id) + "/supprimer")),
      attendu("danger", "Impossible de supprimer « HIS-" + x +
                            " » : cet article est rattaché à des données réelles (mouvement de stock, ligne "
                            "d'achat...). Utilisez plutôt « Désactiver »."));
  // Switching off goes through the catalogue screen, and the lock doesn't reach it.
  gs.post(GESTION, {{"kind", "article_toggle"}, {"obj_id", std::to_string(his.id)}});
  EXPECT_FALSE(article("HIS-" + x)->actif) << "still switched off";

  // An article without history is edited, then deleted with its thresholds and conversions.
  const std::string modifier_lib =
      "/parametres/stocks-referentiels/articles/" + std::to_string(lib.id) + "/modifier";
  EXPECT_EQ(gs.get(modifier_lib).status, 200);
  // The code belongs to the other article. The edit is refused, so LIB keeps its own code until
  // the next request renames it.
  EXPECT_EQ(message(gs, gs.post(modifier_lib, {{"code", "HIS-" + x},
                                               {"designation", "Libre " + x},
                                               {"categorie_id", std::to_string(cat)}})),
            attendu("warning", "Un article porte déjà ce code."));
  EXPECT_EQ(message(gs, gs.post(modifier_lib, {{"code", "LIB2-" + x},
                                               {"designation", "Libre modifié " + x},
                                               {"categorie_id", std::to_string(cat)},
                                               {"stock_max", "40"},
                                               {"gestion_par_lot", "1"}})),
            attendu("success", "Article « LIB2-" + x + " » modifié."));
  auto modifie = *article("LIB2-" + x);
  EXPECT_EQ(modifie.stock_max, 40.0);
  EXPECT_TRUE(modifie.gestion_par_lot);
  EXPECT_EQ(dernier_audit("modification_article")->entite_id, "LIB2-" + x);
  EXPECT_EQ(message(gs, gs.post("/parametres/stocks-referentiels/articles/" + std::to_string(lib.id) +
                                "/supprimer")),
            attendu("success", "Article « LIB2-" + x + " » supprimé définitivement."));
  EXPECT_FALSE(article("LIB2-" + x));
  EXPECT_EQ(compte("SELECT COUNT(*) FROM article_magasin_seuils WHERE article_id = ?", {lib.id}), 0);
  EXPECT_EQ(compte("SELECT COUNT(*) FROM article_conversions WHERE article_id = ?", {lib.id}), 0);
  // Two thresholds were inserted for this warehouse. The one left belongs to HIS, so the deletion
  // went by article and not by warehouse.
  EXPECT_EQ(compte("SELECT COUNT(*) FROM article_magasin_seuils WHERE magasin_id = ?", {magasin}), 1);
  EXPECT_EQ(gs.post("/parametres/stocks-referentiels/articles/99999999/supprimer").status, 404);
}

TEST_P(StocksReferentiels, ConversionsDUnite) {
  const std::string x = suffixe();
  auto cat = categorie("V" + x);
  admin->get(ADMIN);
  admin->post(ADMIN, nouvel_article("Conv " + x, cat, {{"code", "CONV-" + x}}));
  admin->post(ADMIN, {{"kind", "unite_mesure"}, {"code", "CT" + x}, {"libelle", "Carton"}});
  auto a = *article("CONV-" + x);
  // compte reads an id here, not a count.
  auto unite = compte("SELECT id FROM unites_mesure WHERE code = ?", {"CT" + x});
  const std::string url =
      "/parametres/stocks-referentiels/articles/" + std::to_string(a.id) + "/conversions/ajouter";
  // The order matters: the fourth case creates the conversion and the fifth needs it to exist,
  // with another factor for the same unit. "1,5" and "0" are told apart, the first not being a
  // number and the second not being positive.
  struct Cas {
    Champs champs;
    std::string message;
  } cas[] = {
      {{{"unite_id", ""}, {"facteur_vers_unite_base", "2"}},
       attendu("danger", "L'unité et le facteur de conversion sont obligatoires.")},
      {{{"unite_id", std::to_string(unite)}, {"facteur_vers_unite_base", "1,5"}},
       attendu("danger", "Le facteur de conversion doit être numérique.")},
      {{{"unite_id", std::to_string(unite)}, {"facteur_vers_unite_base", "0"}},
       attendu("danger", "Le facteur de conversion doit être positif.")},
      {{{"unite_id", std::to_string(unite)}, {"facteur_vers_unite_base", "12"}},
       attendu("success", "Conversion ajoutée.")},
      {{{"unite_id", std::to_string(unite)}, {"facteur_vers_unite_base", "6"}},
       attendu("warning", "Cette unité a déjà un facteur de conversion pour cet article.")},
  };
  for (const auto& c : cas) EXPECT_EQ(message(*admin, admin->post(url, c.champs)), c.message);
  // Still the entry of the fourth case, since the refused duplicate after it writes none. The
  // factor 12 is logged as a decimal number, "12.0".
  EXPECT_EQ(dernier_audit("creation_article_conversion")->details,
            "unite=" + std::to_string(unite) + " facteur=12.0");
  Client gs = connecte("gestionnaire_stocks");
  gs.get(GESTION);
  // Sends the form that succeeded for the administrator, so the redirection is due to the role and
  // not to the values.
  EXPECT_EQ(gs.post(url, cas[3].champs).location(), "/mes-sorties-stock")
      << "not on the stock manager's list";
}

TEST_P(StocksReferentiels, FicheMagasinResponsablesEtSeuils) {
  const std::string x = suffixe();
  std::int64_t a_id, b_id, article_id;
  Magasin m;
  {
    db::Session s(serveur->base());
    // The pairs hold the addresses of a_id and b_id, so each turn of the loop fills one of the two
    // variables.
    for (auto [id, lettre] : {std::pair{&a_id, "A"}, std::pair{&b_id, "B"}}) {
      Employee e;
      e.matricule = "MG" + x + lettre;
      e.prenom_nom = "Responsable " + x + lettre;
      e.date_embauche = aujourdhui();
      s.insert(e);
      *id = e.id;
    }
    m.code = "MF" + x;
    m.nom = "Fiche " + x;
    // Set directly in the database, so no history row is opened for A. The single row expected
    // further down depends on this.
    m.responsable_id = a_id;
    s.insert(m);
    Article a;
    a.code = "SEU-" + x;
    a.designation = "Seuils " + x;
    s.insert(a);
    article_id = a.id;
    s.commit();
  }
  const std::string fiche = "/parametres/magasins/" + std::to_string(m.id);
  admin->get(fiche);
  // Counts for this warehouse alone, since other tests may log the same actions.
  auto audits = [&](const std::string& action) {
    return compte("SELECT COUNT(*) FROM audit_log WHERE action = ? AND entite_id = ?",
                  {action, std::to_string(m.id)});
  };
  // Repeats the stored values, so posting it as it stands changes nothing. Later requests add
  // their differences to it.
  Champs base = {{"nom", m.nom}, {"responsable_id", std::to_string(a_id)}};
  EXPECT_EQ(message(*admin, admin->post(fiche, base)),
            attendu("success", "Magasin « " + m.nom + " » modifié."));
  // A form saved without a change is confirmed to the user but leaves no audit entry of either
  // kind.
  EXPECT_EQ(audits("modification_magasin") + audits("changement_responsable_magasin"), 0)
      << "nothing changed";
  message(*admin, admin->post(fiche, avec(base, {{"ville", "Bamako"},
                                                 {"responsable_id", std::to_string(b_id)},
                                                 {"motif_changement_responsable", "Mutation"}})));
  // Only the changed field is listed, and an empty former value is written as "-".
  EXPECT_EQ(dernier_audit("modification_magasin")->details, "Ville : - → Bamako");
  EXPECT_EQ(dernier_audit("changement_responsable_magasin")->details,
            "nouveau responsable=" + std::to_string(b_id));
  // The town is sent again with its stored value, so that removing the manager is the only change.
  message(*admin, admin->post(fiche, avec(base, {{"ville", "Bamako"}, {"responsable_id", ""}})));
  EXPECT_EQ(dernier_audit("changement_responsable_magasin")->details, "nouveau responsable=—");
  {
    db::Session s(serveur->base());
    auto h = s.query<MagasinResponsableHistorique>().where("magasin_id = ?", {m.id}).order_by("id").all();
    // Two changes, A to B and then B to nobody, give one row: B's is opened by the first and
    // closed by the second.
    ASSERT_EQ(h.size(), 1u) << "the manager given at creation has no row";
    EXPECT_EQ(h[0].employee_id, b_id);
    EXPECT_EQ(h[0].motif, "Mutation");
    EXPECT_EQ(h[0].date_fin, aujourdhui()) << "closed when the manager is removed";
    EXPECT_FALSE(s.find<Magasin>(m.id)->responsable_id);
  }
  EXPECT_EQ(message(*admin, admin->post(fiche, avec(base, {{"type_magasin_id", "99999999"}}))),
            attendu("danger", "Sélectionnez un type de magasin valide."));
  EXPECT_EQ(admin->get("/parametres/magasins/99999999").status, 404);

  // Thresholds: both values replaced each time; a value that is no number changes nothing.
  const std::string definir = fiche + "/seuil/definir";
  EXPECT_EQ(message(*admin, admin->post(definir, {{"article_id", "99999999"}, {"seuil_alerte", "1"}})),
            attendu("danger", "Sélectionnez un article valide."));
  // The article is valid but neither value is sent, and a threshold row with nothing in it is
  // refused.
  EXPECT_EQ(message(*admin, admin->post(definir, {{"article_id", std::to_string(article_id)}})),
            attendu("danger", "Renseignez au moins un seuil ou un stock max."));
  EXPECT_EQ(message(*admin, admin->post(definir,
                                        {{"article_id", std::to_string(article_id)}, {"seuil_alerte", "5"}})),
            attendu("success", "Seuil enregistré pour « Seuils " + x + " »."));
  // Common number parsers read "inf" as a number, so the refusal needs a check that the value is
  // finite.
  EXPECT_EQ(message(*admin,
                    admin->post(definir, {{"article_id", std::to_string(article_id)}, {"stock_max", "inf"}})),
            attendu("danger", "Stock max : nombre attendu, avec un point comme séparateur décimal."));
  // Sends only the maximum. The alert threshold of 5 stored earlier is therefore cleared, not
  // kept.
  admin->post(definir, {{"article_id", std::to_string(article_id)}, {"stock_max", "50"}});
  db::Session s(serveur->base());
  auto seuils = s.query<ArticleMagasinSeuil>().where("magasin_id = ?", {m.id}).all();
  // The second definition replaced the row for this article and warehouse instead of adding one.
  // The index below also needs this to hold.
  ASSERT_EQ(seuils.size(), 1u);
  EXPECT_FALSE(seuils[0].seuil_alerte) << "cleared by the second definition";
  EXPECT_EQ(seuils[0].stock_max, 50.0);
  EXPECT_EQ(dernier_audit("definition_seuil_article_magasin")->details, "article=SEU-" + x);
  EXPECT_EQ(admin->post(fiche + "/seuil/99999999/supprimer").status, 404);
  EXPECT_EQ(message(*admin, admin->post(fiche + "/seuil/" + std::to_string(seuils[0].id) + "/supprimer")),
            attendu("success", "Seuil retiré : le seuil global de l'article s'applique de nouveau."));
  // The row itself is gone, which is what lets the article's global threshold apply again.
  EXPECT_EQ(s.query<ArticleMagasinSeuil>().where("magasin_id = ?", {m.id}).count(), 0);
}

TEST_P(StocksReferentiels, ModeleDImportRelu) {
  const std::string x = suffixe();
  admin->get(ADMIN);
  // Gives the template's list of categories a known entry to look for at the end.
  admin->post(ADMIN, {{"kind", "categorie"}, {"code", "MOD" + x}, {"libelle", "Modèle"}});
  Client gs = connecte("gestionnaire_stocks");
  auto r = gs.get("/parametres/stocks-referentiels/articles/import/modele.xlsx");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Modele_import_articles.xlsx"), std::string::npos);
  auto c = lire_xlsx(r.body);
  EXPECT_EQ(c.titre_feuille, "Nouveaux articles");
  EXPECT_EQ(c.titres_feuilles, (std::vector<std::string>{"Nouveaux articles", "Listes"}));
  const char* entetes[] = {"Code Article (optionnel)", "Description",           "Code Catégorie (optionnel)",
                           "Unité (optionnel)",        "Stock Min (optionnel)", "Stock Max (optionnel)",
                           "Actif (Oui/Non)"};
  // The column letter comes from the index: 0 gives A1 and 6 gives G1.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(c.valeur(std::string(1, char('A' + i)) + "1"), entetes[i]);
  EXPECT_EQ(c.valeur("B2"), "EXEMPLE Rame de papier A4 (à supprimer)");
  EXPECT_EQ(c.valeur("E2"), "10");
  EXPECT_TRUE(c.cellules.at("E2").texte) << "the example's numbers as text";
  // The pane is frozen at A2, so the header row stays in view while scrolling.
  EXPECT_EQ(c.volet_fige, "A2");
  EXPECT_EQ(c.hauteurs.at(1), 42);
  // The writer adds the cell padding to each width (18 is stored as 18.71).
  const double largeurs[] = {18, 40, 20, 14, 16, 16, 12};
  // Columns are numbered from 1 in the workbook and from 0 in the array, hence i + 1.
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(c.largeurs[i + 1], largeurs[i] + 0.71, 0.01) << i;
  auto entete = c.description_style(c.cellules.at("A1").style);
  // The loop variable attendu hides the helper of the same name inside this loop. Fragments are
  // searched one by one, so their order in the style description doesn't matter.
  for (const char* attendu :
       {"1A2B4C", "FFFFFF", "<b", "sz val=\"10\"", "C8CDD6", "wrapText=\"1\"", "center"})
    EXPECT_NE(entete.find(attendu), std::string::npos) << attendu << " in " << entete;
  auto exemple = c.description_style(c.cellules.at("B2").style);
  for (const char* attendu : {"FFF6DE", "8A6D00", "<i", "sz val=\"9\""})
    EXPECT_NE(exemple.find(attendu), std::string::npos) << attendu << " in " << exemple;
  // Must stop the test on failure, since both entries are indexed below.
  ASSERT_EQ(c.validations.size(), 2u);
  const std::string feuille = c.parties.at("xl/worksheets/sheet1.xml");
  // Starts at row 3 because row 1 holds the headers and row 2 the example.
  EXPECT_EQ(c.validations[0].cellules, "C3:C1000");
  // Only the start of the range is compared: its last row depends on how many categories the
  // database holds.
  EXPECT_TRUE(c.validations[0].source.rfind("Listes!$A$2:$A$", 0) == 0) << c.validations[0].source;
  EXPECT_EQ(c.validations[1].cellules, "G3:G1000");
  EXPECT_NE(feuille.find("errorTitle=\"Valeur hors liste\""), std::string::npos);
  EXPECT_NE(feuille.find("\"Oui,Non\""), std::string::npos);
  // Takes the 200 characters before the cell range, where the attributes written ahead of it
  // stand. The range must be present for this position to be valid; the check on the second
  // validation above covers that.
  auto oui_non = feuille.substr(feuille.find("sqref=\"G3:G1000\"") - 200, 200);
  EXPECT_EQ(oui_non.find("showErrorMessage=\"1\""), std::string::npos) << "no error alert on Oui/Non";
  // The same file read again, this time for its second sheet, which feeds the category list.
  auto listes = lire_xlsx(r.body, 2);
  EXPECT_TRUE(listes.cachee);
  EXPECT_EQ(listes.valeur("A1"), "Code Catégorie");
  bool trouve = false;
  // Scans all the cells, because the row of this category depends on those left by other tests.
  for (auto& [ref, cellule] : listes.cellules) trouve |= cellule.valeur == "MOD" + x + " — Modèle";
  EXPECT_TRUE(trouve);
  EXPECT_EQ(dernier_audit("export_modele_import_articles")->entite, "article");
}

TEST_P(StocksReferentiels, ImportDArticles) {
  const std::string x = suffixe();
  auto cat = categorie("IMP" + x);
  (void)cat;
  Client gs = connecte("gestionnaire_stocks");
  // A workbook as a spreadsheet program saves it: shared strings, numbers typed as numbers,
  // the example row kept, an empty row left in the middle.
  auto s_ = [](int i) { return "t=\"s\"><v>" + std::to_string(i) + "</v></c>"; };
  std::string partages;
  // The position in this list is the number given to s_, from 0 for the first header to 14 for the
  // blank string. A string inserted in the middle would shift all the cells that refer to later
  // ones. Whitespace is marked as preserved so that entry 14 keeps its two blanks.
  for (const std::string& t : std::vector<std::string>{
           "Code Article (optionnel)", "Description", "EXEMPLE Rame de papier A4 (à supprimer)", "Stylo " + x,
           "Cahier " + x, "Gomme " + x, "DUP-" + x, "Agrafes " + x, "Trombones " + x,
           "IMP" + x + " — Fournitures", "INCONNUE", "Non", "carton", "beaucoup", "  "})
    partages += "<si><t xml:space=\"preserve\">" + t + "</t></si>";
  // Row 2 is the example and row 5 holds only blanks, so both are passed over. Rows 3, 4, 6 and 9
  // are imported, which makes the four articles. Row 7 repeats the code of row 6, and row 8 has a
  // unit but no description.
  std::string lignes =
      "<row r=\"1\"><c r=\"A1\" " + s_(0) + "<c r=\"B1\" " + s_(1) + "</row>" + "<row r=\"2\"><c r=\"B2\" " +
      s_(2) + "</row>" + "<row r=\"3\"><c r=\"B3\" " + s_(3) + "<c r=\"C3\" " + s_(9) + "<c r=\"D3\" " +
      s_(12) + "<c r=\"E3\" t=\"n\"><v>10</v></c><c r=\"F3\" " + s_(13) + "</row>" +
      "<row r=\"4\"><c r=\"B4\" " + s_(4) + "<c r=\"C4\" " + s_(10) + "<c r=\"G4\" " + s_(11) + "</row>" +
      "<row r=\"5\"><c r=\"A5\" " + s_(14) + "<c r=\"B5\" " + s_(14) + "</row>" +
      "<row r=\"6\"><c r=\"A6\" " + s_(6) + "<c r=\"B6\" " + s_(5) +
      "<c r=\"C6\" t=\"inlineStr\"><is><t>IMP" + x + "</t></is></c></row>" + "<row r=\"7\"><c r=\"A7\" " +
      s_(6) + "<c r=\"B7\" " + s_(7) + "</row>" + "<row r=\"8\"><c r=\"D8\" " + s_(12) + "</row>" +
      "<row r=\"9\"><c r=\"B9\" " + s_(8) + "</row>";
  const auto avant = compte("SELECT COUNT(*) FROM articles");
  auto r = envoyer(gs, classeur_de_parties(lignes, partages));
  auto m = lisible(message(gs, r));
  // Row numbers are those of the sheet, so skipped rows still count. An unknown category is only a
  // warning and its article is created; a taken code or a missing description drops the row. The
  // blank row 5 is silent, while row 8 is reported because it holds a unit.
  EXPECT_EQ(m,
            "success: 4 article(s) importé(s) avec succès.\n"
            "warning: Ligne 4 (Cahier " +
                x +
                ") : catégorie « INCONNUE » introuvable - article créé sans catégorie.\n"
                "danger: Ligne 7 (Agrafes " +
                x + ") : le code « DUP-" + x +
                " » existe déjà - ligne ignorée.\n"
                "danger: Ligne 8 : description manquante - ligne ignorée.\n");
  EXPECT_EQ(compte("SELECT COUNT(*) FROM articles") - avant, 4);
  db::Session s(serveur->base());
  // The article must exist, since the result is dereferenced unchecked; the count above has
  // already confirmed four new ones.
  auto lu = [&](const std::string& designation) {
    return *s.query<Article>().where("designation = ?", {designation}).first();
  };
  auto stylo = lu("Stylo " + x), cahier = lu("Cahier " + x), gomme = lu("Gomme " + x),
       trombones = lu("Trombones " + x);
  // The label in the cell is "Fournitures" while the stored one starts with "Catégorie", so the
  // match rests on the code before the dash.
  EXPECT_EQ(stylo.categorie_id, cat) << "code, em dash and label";
  EXPECT_EQ(gomme.categorie_id, cat) << "the code alone";
  EXPECT_FALSE(cahier.categorie_id);
  EXPECT_EQ(stylo.seuil_alerte, 10.0);
  EXPECT_FALSE(stylo.stock_max) << "not a number: empty, without a message";
  EXPECT_EQ(stylo.unite_mesure, "carton");
  EXPECT_TRUE(stylo.actif);
  EXPECT_FALSE(cahier.actif) << "Non";
  // The first row with this code wins, and the later one doesn't overwrite it.
  EXPECT_EQ(gomme.code, "DUP-" + x);
  // Generated codes follow each other within the file.
  auto numero = [](const std::string& code) { return std::stoi(code.substr(4)); };
  EXPECT_EQ(numero(cahier.code), numero(stylo.code) + 1);
  // Gomme stands between these two rows but brings its own code, so it uses up no number.
  EXPECT_EQ(numero(trombones.code), numero(cahier.code) + 1);
  // One entry for the whole file, counting only the imported rows.
  EXPECT_EQ(dernier_audit("import_masse_article")->details, "4 article(s)");
}

TEST_P(StocksReferentiels, ImportIllisibleOuVideRienNEstEnregistre) {
  Client gs = connecte("gestionnaire_stocks");
  gs.get(GESTION);
  auto sans_fichier = gs.post_multipart("/parametres/stocks-referentiels/articles/import", {});
  EXPECT_EQ(message(gs, sans_fichier), attendu("danger", "Sélectionnez un fichier Excel à importer."));
  // The second case is a readable workbook whose only row is an example. Its text is in lower case
  // while the template writes "EXEMPLE", so the row must be recognised in either case.
  struct Cas {
    const char* nom;
    std::string octets;
    std::string message;
  } cas[] = {
      {"not a workbook", "pas un classeur",
       attendu("danger",
               "Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application.")},
      {"only the example",
       classeur_de_parties(
           "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>exemple à effacer</t></is></c></row>"),
       attendu("warning", "Aucun article importé - vérifiez le fichier.")},
  };
  for (const auto& c : cas) {
    // The snapshot is compared after the upload, so a failed import must leave the tables as they
    // were.
    auto avant = contenu_base(serveur->base());
    EXPECT_EQ(message(gs, envoyer(gs, c.octets)), c.message) << c.nom;
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{}) << c.nom;
  }
}

// Names each run after its database, so a failure shows which of the two it concerns.
INSTANTIATE_TEST_SUITE_P(Bases, StocksReferentiels, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace stocks_referentiels_http_test
