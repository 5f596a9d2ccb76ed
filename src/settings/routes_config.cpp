/*
 * Serves the settings page, the stored logo, the ITS scale and the versions of fiscal rules. The
 * settings page posts several forms to one address, and config_view picks the handler from the
 * `kind` field. A handler loads its rows, checks the submitted fields, then updates, logs,
 * commits, flashes a message and redirects, so a refused form leaves the stored rows as they were.
 * The scale has its own route, which checks the whole sequence before it touches a row. A fiscal
 * rule version is created as `propose` and changes status through a separate route.
 */
#include "settings/routes_config.h"

#include <climits>
#include <cstdlib>
#include <map>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "hr/employes_regles.h"
#include "payroll/paie_records.h"

namespace solvenar {
namespace {

// Serves both as the key of the configuration row and as the name of the form field that switches
// it, so the template must use the same text.
const char* CLE_REFORME_AMO = "its_deduction_amo_salarial_active";

Response vers_config() {
  return redirect(url_for("config_view"));
}
Response vers_gouvernance() {
  return redirect(url_for("gouvernance_fiscale_view"));
}

// Turns a blank optional field into an absent value, so the column holds null and not empty text.
std::optional<std::string> ou_aucun(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Digits only, no sign: what an identifier or a counter field may hold.
const FormeNombre CHIFFRES_SEULS{.blancs = "", .plus = false, .moins = false};

// A whole-number field naming a row: blank gives none; anything else must be
// digits naming an existing row of `T`.
template <class T>
std::optional<RefusChamp> lire_reference(Request& rq, const std::string& champ, const std::string& libelle,
                                         std::optional<std::int64_t>& sortie) {
  std::string texte = rogner(rq.form.get(champ));
  // Cleared before anything is read, so `sortie` holds no earlier id after a blank field or a
  // refusal.
  sortie.reset();
  if (texte.empty()) return std::nullopt;
  // Only the outer blanks were trimmed: " 12 " reads as 12, while "-3", "+3" and "1 000" are
  // refused.
  auto n = lire_entier(texte, CHIFFRES_SEULS);
  if (!n)
    return RefusChamp{champ,
                      remplir(rq.t("{champ} : nombre entier positif ou nul attendu."), {{"champ", libelle}})};
  // The row is looked up here so that an unknown id gives the user a message before any write is
  // tried.
  if (!rq.db().find<T>(static_cast<std::int64_t>(*n)))
    return RefusChamp{champ, remplir(rq.t("{champ} : choix introuvable."), {{"champ", libelle}})};
  sortie = *n;
  return std::nullopt;
}

// Drops what the session holds before redirecting, so a handler may refuse halfway through its
// fields. `vers` is the redirect to use, which keeps the helper independent of the page.
Response refuser(Request& rq, const RefusChamp& r, Response (*vers)()) {
  rq.db().rollback();
  rq.flash("danger", r.message);
  return vers();
}

// ---------------------------------------------------------------- the page

json options_comptes(const std::vector<User>& comptes, std::optional<std::int64_t> choisi) {
  // An empty `choisi` equals no id, so passing none yields a list with nothing preselected.
  json r = json::array();
  for (auto& u : comptes) r.push_back({{"id", u.id}, {"nom", u.nom_complet}, {"choisi", choisi == u.id}});
  return r;
}

json options_devises(const std::vector<Currency>& devises, std::optional<std::int64_t> choisie) {
  json r = json::array();
  // The same comparison as for accounts: a currency field that is not set marks no entry as
  // chosen.
  for (auto& d : devises)
    r.push_back({{"id", d.id}, {"code", d.code}, {"libelle", d.libelle}, {"choisie", choisie == d.id}});
  return r;
}

// A threshold as the field shows it: plain digits, so that saving the page
// unchanged reads back the same numbers.
std::string seuil_en_chiffres(double v) {
  // The empty separator leaves the digits ungrouped: 330000.0 gives "330000". Rounding drops any
  // decimals, as the scale form reads whole numbers only.
  return entier_groupe(std::round(v), "");
}

std::string pourcentage(double taux) {
  std::string s = repr_float(taux * 100.0);
  if (s.size() > 2 && s.substr(s.size() - 2) == ".0") s.resize(s.size() - 2);
  return s + " %";
}

// Builds the whole settings page from the stored rows. It writes nothing, and after a form
// redirects here the page shows what was really stored.
Response afficher_config(Request& rq) {
  db::Session& s = rq.db();
  Organisation org = Organisation::get(s);
  json configs = json::array();
  for (auto& c : s.query<CompanyConfig>().order_by("cle").all()) {
    // This row is an on/off switch with its own form and its own `reforme_amo_active` value, so it
    // is kept out of the list of rates.
    if (c.cle == CLE_REFORME_AMO) continue;
    configs.push_back({{"cle", c.cle},
                       {"valeur", repr_float(c.valeur)},
                       {"description", c.description.value_or("")},
                       {"libelle", c.description.value_or(c.cle).empty() ? c.cle : *c.description}});
  }
  json brackets = json::array();
  // A tier without `seuil_max` is the open last one: `a_seuil` is false and both texts are empty.
  // Other tiers carry the threshold twice, as plain digits for the field and grouped for reading.
  for (auto& b : s.query<ITSBracket>().order_by("ordre").all())
    brackets.push_back({{"id", b.id},
                        {"ordre", b.ordre},
                        {"a_seuil", b.seuil_max.has_value()},
                        {"seuil_max", b.seuil_max ? seuil_en_chiffres(*b.seuil_max) : ""},
                        {"seuil_affiche", b.seuil_max ? montant_espaces(*b.seuil_max) : ""},
                        {"taux", pourcentage(b.taux)}});
  // Only active accounts and currencies are offered as choices; the same two lists feed each
  // selector, with a different preselected id.
  auto comptes = s.query<User>().where("actif = ?", {true}).order_by("nom_complet").all();
  auto devises = s.query<Currency>().where("actif = ?", {true}).order_by("code").all();
  // Stays null when no adjustment version is in force today, so the template can tell that case
  // from a version whose value is blank.
  json ajustement = nullptr;
  if (auto v = TaxRuleVersion::en_vigueur(s, "its_ajustement_daf", aujourdhui()))
    ajustement = {{"id", v->id},
                  {"nom", v->nom},
                  {"valeur", v->valeur ? repr_float(*v->valeur) : ""},
                  {"date_debut", v->date_debut ? date_iso(*v->date_debut) : ""},
                  {"date_fin", v->date_fin ? json(date_iso(*v->date_fin)) : json(nullptr)},
                  {"reference_legale", v->reference_legale.value_or("")}};
  // Absent texts become empty strings for the form fields. The SMTP password itself is not sent to
  // the page; a boolean only says whether one is stored.
  json organisation = {
      {"nom", org.nom},
      {"adresse", org.adresse.value_or("")},
      {"nif", org.nif.value_or("")},
      {"numero_inps_employeur", org.numero_inps_employeur.value_or("")},
      {"numero_amo_employeur", org.numero_amo_employeur.value_or("")},
      {"numero_accord_cadre", org.numero_accord_cadre.value_or("")},
      {"direction_impots", org.direction_impots.value_or("")},
      {"centre_impots", org.centre_impots.value_or("")},
      {"matricule_prefixe", org.matricule_prefixe.value_or("")},
      {"matricule_suffixe", org.matricule_suffixe.value_or("")},
      {"matricule_prochain_numero",
       org.matricule_prochain_numero ? std::to_string(*org.matricule_prochain_numero) : ""},
      {"logo_filename", org.logo_filename.value_or("")},
      {"a_logo", org.logo_filename && !org.logo_filename->empty()},
      {"smtp_host", org.smtp_host.value_or("")},
      {"smtp_port", org.smtp_port},
      {"smtp_user", org.smtp_user.value_or("")},
      {"smtp_from_email", org.smtp_from_email.value_or("")},
      {"smtp_use_tls", org.smtp_use_tls},
      {"smtp_password_enregistre", !org.smtp_password.vide()},
  };
  // getenv gives null when the variable is not set, hence the pointer test before the comparison.
  // Only the exact value "1" turns the flag on.
  const char* ses = std::getenv("VELMAROSINE_USE_SES");
  return rq.render(
      "settings/config.html",
      {{"titre", rq.t("Paramètres")},
       {"configs", configs},
       {"brackets", brackets},
       {"organisation", organisation},
       {"longueurs", longueurs_colonnes(Organisation::table())},
       {"reforme_amo_active", CompanyConfig::get(s, CLE_REFORME_AMO, 0.0) > 0},
       {"users_pour_missions", options_comptes(comptes, std::nullopt)},
       {"choix_chef_securite", options_comptes(comptes, org.chef_securite_user_id)},
       {"choix_autorite_finale", options_comptes(comptes, org.autorite_finale_user_id)},
       {"choix_responsable_formation", options_comptes(comptes, org.responsable_formation_user_id)},
       {"ses_actif", ses && std::string(ses) == "1"},
       {"currencies", options_devises(devises, std::nullopt)},
       {"choix_devise_principale", options_devises(devises, org.devise_principale_id)},
       {"choix_devise_conversion_1", options_devises(devises, org.devise_conversion_1_id)},
       {"choix_devise_conversion_2", options_devises(devises, org.devise_conversion_2_id)},
       {"ajustement_its_version", ajustement}});
}

// ---------------------------------------------------------------- the six forms

struct ChampTexte {
  // The name of the form field, also handed to refus_longueur to find the matching column of the
  // organisation.
  const char* champ;
  // The French label, translated through rq.t when it is used and not here, since the language
  // depends on the request.
  const char* libelle;
};

// An entry added here, `nom` apart, also needs a branch in champ_organisation: form_organisation
// writes through the pointer it returns.
const ChampTexte TEXTES_ORGANISATION[] = {
    {"nom", "Nom de l'organisation"},
    {"adresse", "Adresse"},
    {"nif", "NIF"},
    {"numero_inps_employeur", "Numéro INPS employeur"},
    {"numero_amo_employeur", "Numéro AMO employeur"},
    {"numero_accord_cadre", "Numéro d'accord-cadre"},
    {"direction_impots", "Direction des impôts"},
    {"centre_impots", "Centre des impôts"},
    {"matricule_prefixe", "Préfixe du matricule"},
    {"matricule_suffixe", "Suffixe du matricule"},
};

// The stored text field of the organisation row named `champ`.
std::optional<std::string>* champ_organisation(Organisation& o, const std::string& champ) {
  // `nom` has no branch because it is a required text with its own rule for blanks. An unknown
  // name gives a null pointer.
  if (champ == "adresse") return &o.adresse;
  if (champ == "nif") return &o.nif;
  if (champ == "numero_inps_employeur") return &o.numero_inps_employeur;
  if (champ == "numero_amo_employeur") return &o.numero_amo_employeur;
  if (champ == "numero_accord_cadre") return &o.numero_accord_cadre;
  if (champ == "direction_impots") return &o.direction_impots;
  if (champ == "centre_impots") return &o.centre_impots;
  if (champ == "matricule_prefixe") return &o.matricule_prefixe;
  if (champ == "matricule_suffixe") return &o.matricule_suffixe;
  return nullptr;
}

// Works from the extension alone, in any letter case. Uploads are limited to .png, .jpg and .jpeg,
// so what is not PNG is served as JPEG.
std::string type_image(const std::string& nom) {
  auto point = nom.rfind('.');
  std::string ext = point == std::string::npos ? "" : minuscules(nom.substr(point));
  return ext == ".png" ? "image/png" : "image/jpeg";
}

// Fills an in-memory copy of the organisation field by field and stores it once at the end. A
// refusal at any field therefore discards the whole form, including the fields already accepted.
Response form_organisation(Request& rq) {
  db::Session& s = rq.db();
  Organisation org = Organisation::get(s);
  for (auto& c : TEXTES_ORGANISATION) {
    std::string v = rogner(rq.form.get(c.champ));
    // The length is checked on the trimmed text, the one that would be stored, so outer blanks do
    // not count against the limit.
    if (auto r = refus_longueur<Organisation>(c.champ, v, rq.t(c.libelle)))
      return refuser(rq, *r, vers_config);
    if (std::string(c.champ) == "nom") {
      if (!v.empty()) org.nom = v;  // a blank name keeps the stored one
    } else {
      *champ_organisation(org, c.champ) = v;  // blank stores empty text
    }
  }
  // Only plain digits make a number ("0042" is 42); anything else stores none.
  std::string numero = rogner(rq.form.get("matricule_prochain_numero"));
  org.matricule_prochain_numero.reset();
  // Past this test the text is digits only, so a failed read means the number is too long. That
  // case and values above INT_MAX, which the int field cannot hold, share the "too large" message:
  // 2147483647 passes and 2147483648 is refused.
  if (!numero.empty() && numero.find_first_not_of("0123456789") == std::string::npos) {
    auto n = lire_entier(numero, CHIFFRES_SEULS);
    if (!n || *n > INT_MAX)
      return refuser(
          rq,
          {"matricule_prochain_numero",
           remplir(rq.t("{champ} : nombre trop grand."), {{"champ", rq.t("Prochain numéro de matricule")}})},
          vers_config);
    org.matricule_prochain_numero = static_cast<int>(*n);
  }
  const std::pair<const char*, const char*> devises[] = {
      {"devise_principale_id", "Devise principale"},
      {"devise_conversion_1_id", "Devise de conversion 1"},
      {"devise_conversion_2_id", "Devise de conversion 2"}};
  // Each blank selector clears its currency, since lire_reference then returns an empty id without
  // a refusal.
  for (auto& [champ, libelle] : devises) {
    std::optional<std::int64_t> id;
    if (auto r = lire_reference<Currency>(rq, champ, rq.t(libelle), id)) return refuser(rq, *r, vers_config);
    // Copied to a std::string so that the comparisons below test the text; comparing two `const
    // char*` would test addresses. The last branch catches everything else, so a fourth currency
    // would need its own case.
    std::string c = champ;
    (c == "devise_principale_id"     ? org.devise_principale_id
     : c == "devise_conversion_1_id" ? org.devise_conversion_1_id
                                     : org.devise_conversion_2_id) = id;
  }
  // Held in memory until the row has been updated, because the upload is only written near the
  // end.
  std::optional<std::pair<std::string, std::string>> logo;  // stored name, bytes
  // A browser sends a file part with an empty name when nothing was chosen; that leaves the stored
  // logo in place.
  if (const UploadedFile* f = rq.file("logo"); f && !f->nom_fichier.empty()) {
    auto point = f->nom_fichier.rfind('.');
    std::string ext = point == std::string::npos ? "" : minuscules(f->nom_fichier.substr(point));
    // The extension was lowered first, so "Logo.PNG" is accepted. A name without a dot has an
    // empty extension and is refused.
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") {
      s.rollback();
      return rq.refuse("danger", rq.t("Format de logo non supporté : utilisez un fichier PNG ou JPG."),
                       url_for("config_view"));
    }
    // The extension is only a claim by the sender, so the bytes themselves are checked as well.
    if (!image_valide(f->contenu)) {
      s.rollback();
      return rq.refuse("danger", rq.t("Le fichier envoyé n'est pas une image valide (PNG/JPG)."),
                       url_for("config_view"));
    }
    // The stored name is fixed and keeps only the extension of the upload: "Mon logo.PNG" becomes
    // "logo_organisation.png". The name chosen by the user thus cannot decide where the file goes.
    logo.emplace("logo_organisation" + ext, f->contenu);
    org.logo_filename = logo->first;
  }
  s.update(org);
  log_action(rq, "maj_organisation", "organisation", "");
  // The file last: a refused form leaves no new file behind.
  if (logo) sauvegarder_upload("uploads", logo->first, logo->second);
  s.commit();
  rq.flash("success", rq.t("Paramètres de l'organisation mis à jour."));
  return vers_config();
}

// Follows the same pattern as the organisation form: checks on a copy, one update at the end.
// Blank texts are stored as empty, whereas the port and the password each treat a blank in their
// own way.
Response form_smtp(Request& rq) {
  db::Session& s = rq.db();
  Organisation org = Organisation::get(s);
  const ChampTexte textes[] = {{"smtp_host", "Serveur SMTP"},
                               {"smtp_user", "Utilisateur SMTP"},
                               {"smtp_from_email", "Adresse d'expédition"}};
  for (auto& c : textes) {
    std::string v = rogner(rq.form.get(c.champ));
    if (auto r = refus_longueur<Organisation>(c.champ, v, rq.t(c.libelle)))
      return refuser(rq, *r, vers_config);
    // The final branch takes any name other than the first two, so a field added to `textes` needs
    // a branch of its own or it would overwrite the sender address.
    std::string champ = c.champ;
    (champ == "smtp_host" ? org.smtp_host : champ == "smtp_user" ? org.smtp_user : org.smtp_from_email) = v;
  }
  std::string port = rogner(rq.form.get("smtp_port"));
  if (port.empty()) {
    // A blank port falls back to 587, the standard port for mail submission, and is not an error.
    org.smtp_port = 587;
  } else {
    auto n = lire_entier(port, CHIFFRES_SEULS);
    // The bounds are those of a TCP port: 0 and 65536 are refused, 1 and 65535 pass.
    if (!n || *n < 1 || *n > 65535)
      return refuser(rq, {"smtp_port", rq.t("Port SMTP : un nombre entier de 1 à 65535 est attendu.")},
                     vers_config);
    org.smtp_port = static_cast<int>(*n);
  }
  // Kept exactly as typed; an empty field keeps the stored password.
  std::string mdp = rq.form.get("smtp_password");
  if (!mdp.empty()) org.smtp_password = mdp;
  // An unticked checkbox is not submitted at all, so an empty value means off.
  org.smtp_use_tls = !rq.form.get("smtp_use_tls").empty();
  s.update(org);
  log_action(rq, "maj_smtp", "organisation", "");  // no details: the password never reaches the trail
  s.commit();
  rq.flash("success", rq.t("Configuration email (SMTP) mise à jour."));
  return vers_config();
}

// Serves two forms that share their ending. `missions` selects which designations are read, and
// the others keep their stored value, so saving one form cannot clear the fields of the other.
Response form_designations(Request& rq, bool missions) {
  db::Session& s = rq.db();
  Organisation org = Organisation::get(s);
  if (missions) {
    // Both ids are read before either is assigned. A blank selector leaves its id empty, which
    // removes the designation.
    std::optional<std::int64_t> chef, autorite;
    if (auto r = lire_reference<User>(rq, "chef_securite_user_id", rq.t("Chef sécurité"), chef))
      return refuser(rq, *r, vers_config);
    if (auto r = lire_reference<User>(rq, "autorite_finale_user_id", rq.t("Autorité finale"), autorite))
      return refuser(rq, *r, vers_config);
    org.chef_securite_user_id = chef;
    org.autorite_finale_user_id = autorite;
  } else {
    std::optional<std::int64_t> resp;
    if (auto r =
            lire_reference<User>(rq, "responsable_formation_user_id", rq.t("Responsable formation"), resp))
      return refuser(rq, *r, vers_config);
    org.responsable_formation_user_id = resp;
  }
  s.update(org);
  log_action(rq, missions ? "maj_designations_missions" : "maj_designation_formation", "organisation", "");
  s.commit();
  rq.flash("success", missions ? rq.t("Désignations du module Missions mises à jour.")
                               : rq.t("Désignation du module Formation mise à jour."));
  return vers_config();
}

// Switches the deduction of the employee's AMO share from the ITS base on or off.
Response form_reforme_cgi(Request& rq) {
  db::Session& s = rq.db();
  // The row must already exist: without it the handler redirects, and nothing is created, logged
  // or announced.
  auto ligne = s.find<CompanyConfig>(std::string(CLE_REFORME_AMO));
  if (!ligne) return vers_config();
  bool active = !rq.form.get(CLE_REFORME_AMO).empty();
  // The switch lives in the numeric column shared with the rates. afficher_config reads it back as
  // active when it is above zero.
  ligne->valeur = active ? 1.0 : 0.0;
  s.update(*ligne);
  log_action(rq, "maj_reforme_cgi_2026", "config", CLE_REFORME_AMO,
             std::string("Déduction AMO salarial de la base ITS : ") + (active ? "activée" : "désactivée"));
  s.commit();
  rq.flash("success", active ? rq.t("Déduction de la part salariale AMO de la base ITS activée.")
                             : rq.t("Déduction de la part salariale AMO de la base ITS désactivée."));
  return vers_config();
}

// Saves each rate that can be read and reports the rest. This is the one settings form where a bad
// field does not refuse the others.
Response form_taux(Request& rq) {
  db::Session& s = rq.db();
  std::vector<std::string> ignores;
  // Walks the submitted fields, not the stored rows, so a rate missing from the form keeps its
  // value.
  for (auto& [cle, brut] : rq.form.items) {
    if (cle == "kind") continue;
    auto ligne = s.find<CompanyConfig>(cle);
    if (!ligne) continue;  // the form token and any stray field
    std::string v = rogner(brut);
    if (v.empty()) {
      ligne->valeur = 0.0;  // emptying a field sets the rate to zero
    } else if (auto x = lire_reel(v)) {
      ligne->valeur = *x;
    } else {
      // Remembered under its description, or under its key when there is none, for the warning
      // shown after the commit.
      ignores.push_back(ligne->description && !ligne->description->empty() ? *ligne->description
                                                                           : ligne->cle);
      // Skips the update below, so the unreadable field keeps its stored rate.
      continue;
    }
    s.update(*ligne);
  }
  // One audit entry covers the whole form, whatever the number of rates saved.
  log_action(rq, "maj_config_taux", "config", "");
  s.commit();
  if (!ignores.empty()) {
    std::string noms;
    // Joins the names with commas: two ignored fields "A" and "B" read as "A, B".
    for (auto& n : ignores) noms += (noms.empty() ? "" : ", ") + n;
    rq.flash("warning", remplir(rq.t("Valeur non numérique ignorée pour : {noms}."), {{"noms", noms}}));
  }
  rq.flash("success", rq.t("Taux mis à jour."));
  return vers_config();
}

// Any method other than POST shows the page. A `kind` that matches no named form, or none at all,
// is handled as the rates form, so a new form must be added above that last line.
Response config_view(Request& rq) {
  if (rq.method != "POST") return afficher_config(rq);
  std::string kind = rq.form.get("kind");
  if (kind == "organisation") return form_organisation(rq);
  if (kind == "smtp") return form_smtp(rq);
  if (kind == "missions") return form_designations(rq, true);
  if (kind == "formation") return form_designations(rq, false);
  if (kind == "reforme_cgi") return form_reforme_cgi(rq);
  return form_taux(rq);
}

// The stored logo, for the settings page.
Response config_logo(Request& rq) {
  Organisation org = Organisation::get(rq.db());
  // The stored name is checked again before it is used to read a file, and a missing or unsuitable
  // one gives a plain 404.
  if (!org.logo_filename || !nom_de_stockage_valide(*org.logo_filename)) return not_found();
  auto octets = lire_upload("uploads", *org.logo_filename);
  // The row may name a file that can no longer be read; that also ends in a 404.
  if (!octets) return not_found();
  Response r;
  r.body = std::move(*octets);
  r.content_type = type_image(*org.logo_filename);
  // A new logo with the same extension reuses the same file name, so a cached copy would keep
  // showing the old image.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// ---------------------------------------------------------------- ITS scale, all or nothing

Response brackets_update_tout(Request& rq) {
  // Works in three passes over the tiers: read every threshold, check that they rise, then write
  // the ones that changed. A refusal can only come from the first two, before any row is modified.
  db::Session& s = rq.db();
  // The sort by `ordre` matters: the second pass compares each threshold with the one before it in
  // this list.
  auto tranches = s.query<ITSBracket>().order_by("ordre").all();
  std::map<std::int64_t, long long> nouveaux;
  for (auto& b : tranches) {
    if (!b.seuil_max) continue;  // the open last tier never changes
    std::string ordre = std::to_string(b.ordre);
    // `champ` is null when the form lacks the field. `n` then stays empty and the form is refused,
    // so each bounded tier has to be submitted.
    const std::string* champ = rq.form.find("seuil_max_" + std::to_string(b.id));
    std::optional<long long> n;
    // Spaces are removed first, so a threshold typed in groups, "330 000", reads as 330000.
    if (champ) n = lire_entier(sans_caracteres(rogner(*champ), " "), {.blancs = ""});
    if (!n)
      return rq.refuse("danger",
                       remplir(rq.t("Seuil invalide pour la tranche {ordre} : un nombre entier est attendu."),
                               {{"ordre", ordre}}),
                       url_for("config_view"));
    // Zero is refused along with negative numbers.
    if (*n <= 0)
      return rq.refuse(
          "danger",
          remplir(rq.t("Le seuil de la tranche {ordre} doit être strictement positif."), {{"ordre", ordre}}),
          url_for("config_view"));
    nouveaux[b.id] = *n;
  }
  // The order of the submitted sequence, never against stored values.
  std::optional<long long> precedent;
  for (auto& b : tranches) {
    auto it = nouveaux.find(b.id);
    if (it == nouveaux.end()) continue;
    // Equal neighbours are refused too: 100, 200, 200 stops at the third tier. The first tier has
    // no predecessor, so only the positive test applies to it.
    if (precedent && it->second <= *precedent)
      return rq.refuse(
          "danger",
          remplir(rq.t("Le seuil de la tranche {ordre} doit être strictement supérieur à celui de la "
                       "tranche précédente ({precedent} FCFA)."),
                  {{"ordre", std::to_string(b.ordre)},
                   {"precedent", montant_espaces(static_cast<double>(*precedent))}}),
          url_for("config_view"));
    precedent = it->second;
  }
  std::vector<std::string> details;
  // Only tiers whose value differs from the stored one are written and described, so the audit
  // text lists real changes alone.
  for (auto& b : tranches) {
    auto it = nouveaux.find(b.id);
    if (it == nouveaux.end() || static_cast<double>(it->second) == *b.seuil_max) continue;
    // Built before the assignment below, while `seuil_max` still holds the old threshold.
    details.push_back("Tranche " + std::to_string(b.ordre) + " : " + montant_espaces(*b.seuil_max) + " -> " +
                      montant_espaces(static_cast<double>(it->second)) + " FCFA");
    b.seuil_max = static_cast<double>(it->second);
    s.update(b);
  }
  // Resubmitting the same scale ends here, with neither an audit entry nor a commit.
  if (details.empty()) {
    rq.flash("warning", rq.t("Aucune modification du barème ITS."));
    return vers_config();
  }
  std::string texte;
  for (auto& d : details) texte += (texte.empty() ? "" : "; ") + d;
  log_action(rq, "maj_bareme_its", "its_bracket", "toutes les tranches", texte);
  s.commit();
  rq.flash("success", remplir(rq.t("Barème ITS mis à jour ({n} tranche(s) modifiée(s))."),
                              {{"n", std::to_string(details.size())}}));
  return vers_config();
}

// ---------------------------------------------------------------- fiscal-rule governance

std::string libelle_statut(Request& rq, const std::string& code) {
  // A code outside the three known ones is shown as it is, so a row with another status still
  // displays.
  if (code == "propose") return rq.t("Proposé");
  if (code == "valide") return rq.t("Validé");
  if (code == "en_vigueur") return rq.t("En vigueur");
  return code;
}

// Shows the versions grouped by type, each with its dates, validators and status choices.
Response gouvernance_fiscale_view(Request& rq) {
  db::Session& s = rq.db();
  Date ajd = aujourdhui();
  auto versions = s.query<TaxRuleVersion>().order_by("type_taxe").all();
  // Within a type: latest start first, versions without a start last.
  std::stable_sort(versions.begin(), versions.end(), [](const TaxRuleVersion& a, const TaxRuleVersion& b) {
    // The order is total: type, then start date, then id for equal starts. Starts of 2025-01-01,
    // none and 2026-01-01 come out as 2026, 2025, none.
    if (a.type_taxe != b.type_taxe) return a.type_taxe < b.type_taxe;
    if (a.date_debut.has_value() != b.date_debut.has_value()) return a.date_debut.has_value();
    if (a.date_debut && *a.date_debut != *b.date_debut) return *a.date_debut > *b.date_debut;
    return a.id < b.id;
  });
  // Holds inactive accounts as well, so a version validated by someone since deactivated still
  // shows the name.
  std::map<std::int64_t, std::string> noms;
  auto comptes = s.query<User>().order_by("nom_complet").all();
  for (auto& u : comptes) noms[u.id] = u.nom_complet;
  json par_type = json::array();
  for (auto& v : versions) {
    // A new group opens when the type differs from the last group's. This relies on the sort
    // above; unsorted rows would split one type into several groups.
    if (par_type.empty() || par_type.back()["type_taxe"] != v.type_taxe)
      par_type.push_back({{"type_taxe", v.type_taxe}, {"versions", json::array()}});
    // A missing date leaves that side open, and both bounds are inclusive: a version ending today
    // still covers today. This looks at dates only; the status is reported separately in
    // `utilisee`.
    bool couvre = (!v.date_debut || *v.date_debut <= ajd) && (!v.date_fin || ajd <= *v.date_fin);
    json statuts = json::array();
    for (auto code : TaxRuleVersion::STATUTS)
      statuts.push_back(
          {{"code", code}, {"libelle", libelle_statut(rq, std::string(code))}, {"choisi", code == v.statut}});
    // Tests the map before indexing it, so an unset or unknown id gives an empty text and adds no
    // entry to `noms`.
    auto nom_de = [&](std::optional<std::int64_t> id) {
      return id && noms.count(*id) ? noms[*id] : std::string();
    };
    par_type.back()["versions"].push_back(
        {{"id", v.id},
         {"nom", v.nom},
         {"pays", v.pays},
         {"valeur", v.valeur ? repr_float(*v.valeur) : ""},
         {"date_debut", v.date_debut ? date_iso(*v.date_debut) : ""},
         {"date_fin", v.date_fin ? date_iso(*v.date_fin) : ""},
         {"statut", v.statut},
         {"statut_libelle", libelle_statut(rq, v.statut)},
         {"utilisee", v.statut == "en_vigueur"},
         {"couvre_aujourdhui", couvre},
         {"reference_legale", v.reference_legale.value_or("")},
         {"article", v.article.value_or("")},
         {"source", v.source.value_or("")},
         {"base_legale_promulguee", v.base_legale_promulguee},
         {"commentaire", v.commentaire ? json(*v.commentaire) : json(nullptr)},
         {"date_validation",
          v.date_validation ? date_iso(std::chrono::floor<std::chrono::days>(*v.date_validation)) : ""},
         {"valide_par", nom_de(v.valide_par_id)},
         {"second_validateur", v.second_validateur_id ? json(nom_de(v.second_validateur_id)) : json(nullptr)},
         {"statuts", statuts},
         {"url_statut",
          url_for("gouvernance_fiscale_changer_statut", {{"version_id", std::to_string(v.id)}})}});
  }
  json statuts = json::array();
  for (auto code : TaxRuleVersion::STATUTS) statuts.push_back(code);
  json validateurs = json::array();
  // Only active accounts can be picked as second validator, unlike the names above.
  for (auto& u : comptes)
    if (u.actif) validateurs.push_back({{"id", u.id}, {"nom", u.nom_complet}});
  return rq.render("settings/gouvernance_fiscale.html",
                   {{"titre", rq.t("Gouvernance des règles fiscales")},
                    {"par_type", par_type},
                    {"statuts", statuts},
                    {"validateurs", validateurs},
                    {"longueurs", longueurs_colonnes(TaxRuleVersion::table())},
                    {"aujourdhui", date_iso(ajd)}});
}

// Checks the whole form before the single insert near the end, so each refusal returns with
// nothing written.
Response gouvernance_fiscale_creer(Request& rq) {
  auto refus = [&](const std::string& m) {
    return rq.refuse("danger", m, url_for("gouvernance_fiscale_view"));
  };
  std::string type = rogner(rq.form.get("type_taxe"));
  std::string nom = rogner(rq.form.get("nom"));
  if (type.empty() || nom.empty()) return refus(rq.t("Le type de règle et le nom sont obligatoires."));
  TaxRuleVersion v;
  v.type_taxe = type;
  v.nom = nom;
  std::string valeur = rogner(rq.form.get("valeur"));
  // A blank value leaves `valeur` unset, which is distinct from zero; the views show it as empty
  // text.
  if (!valeur.empty()) {
    std::string virgule = valeur;  // -0,02 reads as -0.02
    for (char& c : virgule)
      if (c == ',') c = '.';
    auto x = lire_reel(virgule);
    if (!x) return refus(rq.t("Valeur invalide : un nombre est attendu (ex. -0.02 pour -2 points)."));
    v.valeur = *x;
  }
  std::string pays = rogner(rq.form.get("pays"));
  // The default is set before the length check, which therefore tests the country that will be
  // stored.
  v.pays = pays.empty() ? "Mali" : pays;
  const std::pair<const char*, const char*> dates[] = {{"date_debut", "Date de début"},
                                                       {"date_fin", "Date de fin"}};
  for (auto& [champ, libelle] : dates) {
    std::string texte = rogner(rq.form.get(champ));
    std::optional<Date> d;
    // A blank date is accepted and leaves the period open on that side, as the governance page
    // reads it.
    if (!texte.empty()) {
      d = lire_date_iso(texte);
      if (!d)
        return refus(
            remplir(rq.t("{champ} : date attendue au format AAAA-MM-JJ."), {{"champ", rq.t(libelle)}}));
    }
    (std::string(champ) == "date_debut" ? v.date_debut : v.date_fin) = d;
  }
  v.reference_legale = ou_aucun(rogner(rq.form.get("reference_legale")));
  v.article = ou_aucun(rogner(rq.form.get("article")));
  v.source = ou_aucun(rogner(rq.form.get("source")));
  v.commentaire = ou_aucun(rogner(rq.form.get("commentaire")));
  // The box is only submitted when ticked, so its mere presence means true.
  v.base_legale_promulguee = !rq.form.get("base_legale_promulguee").empty();
  const std::pair<const char*, const char*> textes[] = {
      {"type_taxe", "Type de règle"},           {"nom", "Nom"},         {"pays", "Pays"},
      {"reference_legale", "Référence légale"}, {"article", "Article"}, {"source", "Source"}};
  for (auto& [champ, libelle] : textes) {
    // `pays` is taken from the record because a blank field was replaced by the default; the other
    // texts are read again from the form.
    std::string texte = std::string(champ) == "pays" ? v.pays : rogner(rq.form.get(champ));
    if (auto r = refus_longueur<TaxRuleVersion>(champ, texte, rq.t(libelle))) return refus(r->message);
  }
  v.statut = "propose";  // only the status change records who validated it
  v.cree_le = maintenant_utc();
  db::Session& s = rq.db();
  // Inserted before the audit entry, which needs the id of the new row.
  s.insert(v);
  log_action(rq, "creation_regle_fiscale", "tax_rule_version", std::to_string(v.id),
             v.type_taxe + " - " + v.nom);
  s.commit();
  rq.flash("success",
           rq.t("Version créée avec le statut « Proposé » — elle ne sera pas utilisée par le moteur de paie "
                "tant qu'elle n'est pas passée « En vigueur »."));
  return vers_gouvernance();
}

// Changes the status of one version and, when it leaves `propose`, records who validated it and
// when.
Response gouvernance_fiscale_changer_statut(Request& rq, std::int64_t version_id) {
  db::Session& s = rq.db();
  auto v = s.find<TaxRuleVersion>(version_id);
  if (!v) return not_found();
  auto refus = [&](const std::string& m) {
    return rq.refuse("danger", m, url_for("gouvernance_fiscale_view"));
  };
  std::string statut = rogner(rq.form.get("statut"));
  bool connu = false;
  // Accepts only the codes listed in STATUTS, the same list the page offers, so stray text cannot
  // end up in the column.
  for (auto code : TaxRuleVersion::STATUTS) connu = connu || code == statut;
  if (!connu) return refus(rq.t("Statut invalide."));
  std::optional<std::int64_t> second;
  // Checked for every status change, so a bad id refuses the form even when the second validator
  // would not be recorded.
  if (auto r = lire_reference<User>(rq, "second_validateur_id", rq.t("Second validateur"), second))
    return refus(r->message);
  // Kept before the overwrite, as both the validation test and the audit text need the former
  // status.
  std::string ancien = v->statut;
  v->statut = statut;
  // Validation is recorded on leaving `propose`, even directly for `en_vigueur`. Going from
  // `valide` to `en_vigueur` keeps the date and validator already stored.
  if (ancien == "propose" && (statut == "valide" || statut == "en_vigueur")) {
    v->date_validation = maintenant_utc();
    const CompteConnecte* c = compte_connecte(rq);
    v->valide_par_id = c ? std::optional<std::int64_t>(c->id) : std::nullopt;
    // A blank field keeps any second validator already on the row.
    if (second) v->second_validateur_id = second;
  }
  s.update(*v);
  log_action(rq, "changement_statut_regle_fiscale", "tax_rule_version", std::to_string(v->id),
             ancien + " -> " + statut + " (" + v->type_taxe + ")");
  s.commit();
  rq.flash("success", remplir(rq.t("Statut mis à jour : {nom} est désormais « {statut} »."),
                              {{"nom", v->nom}, {"statut", statut}}));
  return vers_gouvernance();
}

}  // namespace

// Registers the routes and the menu entry. The url_for calls above use the handler names given
// here, so renaming a handler means changing those texts too.
void enregistrer_routes_config(App& app) {
  auto m = app.module("routes_config");
  // Each route below receives the same guards, login first and then administration rights on
  // `parametres`; the handlers make no access check of their own.
  std::vector<Guard> admin = {login_required(), module_required("parametres", "administration")};
  m.get_post("/config", EP(config_view), admin);
  m.get("/config/logo", EP(config_logo), admin);
  m.post("/config/bareme-its/enregistrer-tout", EP(brackets_update_tout), admin);
  m.get("/parametres/gouvernance-fiscale", EP(gouvernance_fiscale_view), admin);
  m.post("/parametres/gouvernance-fiscale/creer", EP(gouvernance_fiscale_creer), admin);
  m.post("/parametres/gouvernance-fiscale/<int:version_id>/statut", EP(gouvernance_fiscale_changer_statut),
         admin);
  ajouter_entree_menu(
      {"parametres", "Paramètres", "config_view", "settings", "parametres", "administration", {}, 10});
}

}  // namespace solvenar
