// The currency section of the reference lists: currencies, the direction of
// their rates and their monthly rates, and the delete entry.
#include <map>
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/devises.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "core/noyau_records.h"
#include "settings/listes_devises.h"
#include "settings/routes_listes_internes.h"

namespace solvenar::listes {

namespace {

// Fills the values the section template reads. The first loop builds the id-to-code map that the
// second loop uses to label each rate, so the currencies must be read before the rates.
void vue_devises(Request& rq, json& vue) {
  db::Session& s = rq.db();
  auto utilisees = devises_de_l_organisation(s);
  json r = json::array();
  std::map<std::int64_t, std::string> codes;
  for (auto& c : s.query<Currency>().order_by("code").all()) {
    codes[c.id] = c.code;
    // A stored direction other than SENS_TAUX_DIVISION counts as multiplication, the same default
    // creer_devise applies. The utilisee flag comes from the set that currency_delete tests, so
    // the page and the delete agree on which currencies are in use.
    r.push_back({{"id", c.id},
                 {"code", c.code},
                 {"libelle", c.libelle},
                 {"symbole", c.symbole.value_or("")},
                 {"actif", c.actif},
                 {"multiplication", c.sens_taux != SENS_TAUX_DIVISION},
                 {"sens_taux", c.sens_taux},
                 {"utilisee", utilisees.count(c.id) > 0},
                 {"url_supprimer", url_for("currency_delete", {{"currency_id", std::to_string(c.id)}})}});
  }
  json taux = json::array();
  // Newest month first, with the id settling ties. The map lookup yields an empty code for a
  // currency id it does not hold, so such a rate is still listed.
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
}

// Blank code or label ends as an ignored form, while an overlong text or a duplicate ends as a
// refusal. Nothing is committed here: lists_view commits on Issue::ecrit and rolls back on the
// other outcomes.
Issue creer_devise(Request& rq) {
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string libelle = rogner(rq.form.get("libelle"));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  std::string symbole = rogner(rq.form.get("symbole"));
  // The fallback comes before the length checks, so the symbol that is checked is the one that
  // gets stored: a blank symbol with code EUR is stored as EUR.
  if (symbole.empty()) symbole = code;
  const std::tuple<const char*, std::string, const char*> textes[] = {
      {"code", code, "Code"}, {"libelle", libelle, "Libellé"}, {"symbole", symbole, "Symbole"}};
  for (auto& [champ, v, lib] : textes)
    if (auto r = refus_longueur<Currency>(champ, v, rq.t(lib))) return refuser(rq, "danger", r->message);
  Currency c;
  c.code = code;
  c.libelle = libelle;
  c.symbole = symbole;
  // An absent or unknown direction is taken as multiplication here instead of being refused,
  // unlike in creer_sens_taux.
  c.sens_taux =
      rq.form.get("sens_taux") == SENS_TAUX_DIVISION ? SENS_TAUX_DIVISION : SENS_TAUX_MULTIPLICATION;
  if (!ajouter_devise(rq.db(), c)) return refuser(rq, "warning", rq.t("Une devise porte déjà ce code."));
  return Issue::ecrit;
}

// An unreadable id is refused, a missing one is ignored as a blank field, and an id without a
// currency is refused after the lookup.
Issue creer_sens_taux(Request& rq) {
  auto id = lire_id(rq, "currency_id", rq.t("Devise"));
  if (id.refus) return refuser(rq, "danger", *id.refus);
  if (!id.id) return ignorer_champ_vide(rq, rq.t("Devise"));
  std::string sens = rq.form.get("sens_taux");
  if (sens != SENS_TAUX_MULTIPLICATION && sens != SENS_TAUX_DIVISION)
    return refuser(rq, "danger", rq.t("Sens du taux invalide."));
  auto c = rq.db().find<Currency>(*id.id);
  if (!c)
    return refuser(rq, "danger", remplir(rq.t("{champ} : choix introuvable."), {{"champ", rq.t("Devise")}}));
  maj_sens_taux(rq.db(), *c, sens);
  return Issue::ecrit;
}

// A rate of 0 would divide by zero for a division currency: month, rate and
// currency are checked before anything is stored.
Issue creer_taux_devise(Request& rq) {
  // One shared message for each failed check: the user is not told which of the fields was wrong.
  auto invalide = [&] { return refuser(rq, "danger", rq.t("Année, mois ou taux invalide.")); };
  auto id = lire_id(rq, "currency_id", rq.t("Devise"));
  auto annee = lire_entier(rogner(rq.form.get("annee")), {.blancs = "", .plus = false, .moins = false});
  auto mois = lire_entier(rogner(rq.form.get("mois")), {.blancs = "", .plus = false, .moins = false});
  auto taux = lire_reel(nombre_a_la_francaise(rogner(rq.form.get("taux"))));
  if (id.refus || !id.id || !annee || !mois || !taux) return invalide();
  // Writing the test as !(x > 0) also rejects NaN, which x <= 0 would let through. The year and
  // month bounds come before the casts to int, so narrowing cannot change them: 2025 and 12 pass,
  // month 13 or year 1899 does not.
  if (*annee < 1900 || *annee > 9999 || *mois < 1 || *mois > 12 || !(*taux > 0)) return invalide();
  if (!rq.db().find<Currency>(*id.id)) return invalide();
  enregistrer_taux_devise(rq.db(), *id.id, static_cast<int>(*annee), static_cast<int>(*mois), *taux);
  return Issue::ecrit;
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
         // An empty result means this check has no objection; a text is the reason for refusing
         // the delete.
         if (devises_de_l_organisation(s).count(c->id))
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

}  // namespace

// The kind names are the keys lists_view looks up from the posted form, so they must match what
// the creation forms send. The route placeholder currency_id must keep the name vue_devises gives
// to url_for.
void enregistrer_listes_devises(Module& m) {
  declarer_section({14,
                    "Devises",
                    "settings/listes_devises.html",
                    vue_devises,
                    {{"devise", creer_devise},
                     {"devise_sens_taux", creer_sens_taux},
                     {"taux_devise", creer_taux_devise}}});
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.post("/listes/devise/<int:currency_id>/supprimer", EP(currency_delete), g);
}

}  // namespace solvenar::listes
