/*
 * Serves the web side of bank transfer files, in two halves joined by the stored formats and their
 * columns. The settings handlers create, edit, reorder, disable and delete formats. The generation
 * handlers preview a pay period's payment lines, then turn the valid ones into a download using
 * one chosen format. A handler loads its rows first and answers not found when one is missing,
 * validates the form next, and writes last with a single commit before redirecting or sending the
 * file. A format therefore needs at least one column before generation accepts it, and a recorded
 * generation later blocks its deletion.
 */
#include "payroll_outputs/routes_bank_transfer.h"

#include <algorithm>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"
#include "payroll_outputs/virement_fichier.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

std::string id_texte(std::int64_t id) {
  return std::to_string(id);
}
std::string url_format(std::int64_t id) {
  return url_for("bank_format_detail", {{"format_id", id_texte(id)}});
}
std::string url_liste() {
  return url_for("bank_formats_list");
}
// Used both for the format links on the preview page and as the return address of a refused
// generation, so the user comes back with the same format still selected.
std::string url_apercu(std::int64_t period_id, std::int64_t format_id) {
  return url_for("virement_fichier_apercu",
                 {{"period_id", id_texte(period_id)}, {"format_id", id_texte(format_id)}});
}

// The id breaks ties because two columns may hold the same ordre: bank_format_colonne_ordre stores
// the posted rank without renumbering the others. The detail page and the generation both read
// columns through here, so the order shown is the order handed to the file writer.
std::vector<BankFileColumn> colonnes_de(db::Session& s, std::int64_t format_id) {
  return s.query<BankFileColumn>().where("format_id = ?", {format_id}).order_by("ordre, id").all();
}

// A key absent from the table is returned as it stands, so a stored column whose field has since
// left the table still shows something on the detail page.
std::string libelle_champ(std::string_view cle) {
  for (auto& c : CHAMPS_COLONNE_VIREMENT)
    if (c.cle == cle) return std::string(c.libelle);
  return std::string(cle);
}

// ---------------------------------------------------------------- generation page
json vue_element(Request& rq, const ElementVirement& e) {
  // Valid and excluded lines share this shape, so the page can lay both out alike. The motif is a
  // translation key, passed to rq.t only when there is one.
  return {{"matricule", e.employee.matricule},
          {"prenom_nom", e.employee.prenom_nom},
          {"numero_compte", e.employee.numero_compte_bancaire.texte()},
          {"nom_banque", e.employee.nom_banque.texte()},
          {"methode_paiement", e.employee.methode_paiement},
          {"net_a_payer", pdf::fmt(static_cast<double>(e.line.net_a_payer))},
          {"motif", e.motif.empty() ? "" : rq.t(e.motif)}};
}

// Read-only preview: it picks a format, analyses the period's lines and shows both groups. Nothing
// of this analysis is kept for the generation step, which runs its own.
Response virement_fichier_apercu(Request& rq, std::int64_t period_id) {
  db::Session& s = rq.db();
  auto period = s.find<PayrollPeriod>(period_id);
  if (!period) return not_found();
  // Disabled formats are left out of the choices. The name order also decides the default, since
  // the first row is selected when the address names no format.
  auto formats = s.query<BankFileFormat>().where("actif = ?", {true}).order_by("nom, id").all();
  std::optional<BankFileFormat> choisi;
  // An explicit format_id is looked up by id alone, whatever its active flag, which is why the
  // page also receives "actif" for the chosen format. An id that is not a number or matches no row
  // leaves choisi empty; it does not fall back to the first format.
  if (auto demande = rq.args.get("format_id"); !demande.empty()) {
    if (auto id = lire_entier(demande)) choisi = s.find<BankFileFormat>(*id);
  } else if (!formats.empty()) {
    choisi = formats.front();
  }
  auto analyse = _analyser_lignes_virement(s, *period);
  json vue_formats = json::array();
  for (auto& f : formats)
    vue_formats.push_back({{"id", f.id},
                           {"nom", f.nom},
                           {"banque", f.banque ? json(*f.banque) : json(nullptr)},
                           {"url", url_apercu(period_id, f.id)},
                           {"choisi", choisi && choisi->id == f.id}});
  // Excluded lines are sent with their motif as well, so the user can see why an employee will be
  // missing from the file.
  json valides = json::array(), exclues = json::array();
  for (auto& e : analyse.valides) valides.push_back(vue_element(rq, e));
  for (auto& e : analyse.exclues) exclues.push_back(vue_element(rq, e));
  json vue = {{"titre", rq.t("Fichier de virement bancaire")},
              {"period",
               {{"id", period->id},
                {"date_debut", date_fr(period->date_debut)},
                {"date_fin", date_fr(period->date_fin)},
                {"url", url_for("period_detail", {{"period_id", id_texte(period_id)}})}}},
              {"formats", vue_formats},
              {"valides", valides},
              {"exclues", exclues},
              {"nb_valides", analyse.valides.size()},
              {"nb_exclues", analyse.exclues.size()},
              {"montant_total", pdf::fmt(analyse.montant_total)},
              {"url_parametres", url_liste()}};
  // The "format_choisi" key exists only when a format was found, so the template has to test for
  // it before offering the generation button.
  if (choisi) {
    const auto nb_colonnes = s.query<BankFileColumn>().where("format_id = ?", {choisi->id}).count();
    vue["format_choisi"] = {
        {"id", choisi->id},
        {"nom", choisi->nom},
        {"actif", choisi->actif},
        {"nb_colonnes", nb_colonnes},
        {"url_generer", url_for("virement_fichier_generer",
                                {{"period_id", id_texte(period_id)}, {"format_id", id_texte(choisi->id)}})}};
  }
  return rq.render("payroll_outputs/virement_fichier_apercu.html", vue);
}

// Every refusal returns before the insert below, so a failed attempt leaves no generation row and
// no audit entry, and the format can still be deleted if it has no other generation.
Response virement_fichier_generer(Request& rq, std::int64_t period_id, std::int64_t format_id) {
  db::Session& s = rq.db();
  auto period = s.find<PayrollPeriod>(period_id);
  auto format_ = s.find<BankFileFormat>(format_id);
  if (!period || !format_) return not_found();
  const std::string retour = url_apercu(period_id, format_id);
  auto colonnes = colonnes_de(s, format_id);
  if (colonnes.empty())
    return rq.refuse("danger",
                     rq.t("Ce format n'a aucune colonne configurée — complétez-le depuis Paramètres avant de "
                          "générer un fichier."),
                     retour);
  // The lines are analysed again here, so the file reflects the data at the time of the click. If
  // pay lines changed after the preview was opened, the count and total can differ from what that
  // page showed.
  auto analyse = _analyser_lignes_virement(s, *period);
  if (analyse.valides.empty())
    return rq.refuse("danger",
                     rq.t("Aucune ligne valide à inclure dans le fichier (voir les anomalies ci-dessous)."),
                     retour);
  auto fichier = ecrire_fichier_virement(*format_, colonnes, *period, analyse.valides);
  // The writer gives a refusal when a character does not exist in the format's encoding. The whole
  // file is then abandoned; nothing is sent with the character replaced or dropped.
  if (fichier.refus) {
    const auto& r = *fichier.refus;
    // With an employee set, the character comes from that person's line, and the message gives the
    // column and matricule to correct. Without one, it comes from the header or the delimiter, so
    // the format itself has to be changed.
    std::string message =
        r.employee
            ? remplir(rq.t("Le caractère « {caractere} » ({colonne}, {matricule} — {nom}) ne peut pas être "
                           "écrit dans l'encodage {encodage} : aucun fichier n'a été généré."),
                      {{"caractere", r.caractere},
                       {"colonne", r.colonne},
                       {"matricule", r.employee->matricule},
                       {"nom", r.employee->prenom_nom},
                       {"encodage", format_->encodage}})
            : remplir(rq.t("Le caractère « {caractere} » de l'en-tête ou du délimiteur ne peut pas être "
                           "écrit dans l'encodage {encodage} : aucun fichier n'a été généré."),
                      {{"caractere", r.caractere}, {"encodage", format_->encodage}});
    return rq.refuse("danger", message, retour);
  }
  const std::string nom = nom_fichier_virement(*format_, *period);
  // The row keeps its own copy of the file name, counts and total, so the history stays as it was
  // at generation time even if pay lines or the format's settings change later. The format's name
  // is not copied; the history page looks it up through format_id.
  BankFileGeneration g;
  g.period_id = period_id;
  g.format_id = format_id;
  if (auto* c = compte_connecte(rq)) g.genere_par_id = c->id;
  g.nom_fichier = nom;
  g.nb_lignes = static_cast<int>(analyse.valides.size());
  g.nb_exclus = static_cast<int>(analyse.exclues.size());
  g.montant_total = analyse.montant_total;
  // Inserted before the audit call because that entry refers to g.id.
  s.insert(g);
  log_action(rq, "generation_fichier_virement", "bank_file_generation", id_texte(g.id),
             format_->nom + " — " + std::to_string(g.nb_lignes) + " ligne(s), " +
                 std::to_string(g.nb_exclus) + " exclue(s)");
  // Committed before the response is built, so a file is handed out only once its generation and
  // audit rows are saved.
  s.commit();
  return telechargement(std::move(fichier.octets), nom,
                        format_->extension == ".csv" ? "text/csv" : "text/plain");
}

// ---------------------------------------------------------------- formats
Response bank_formats_list(Request& rq) {
  // Builds the settings page: all formats, active or not, followed by the most recent generations.
  // The lookups are grouped so that the number of queries does not grow with the number of formats
  // or generations.
  db::Session& s = rq.db();
  json formats = json::array();
  std::map<std::int64_t, std::string> noms;
  std::map<std::int64_t, long long> nb_colonnes;
  // One grouped count replaces a query per format. A format without columns has no row in the
  // result; indexing the map with its id further down then creates the entry with 0, which is the
  // right count.
  for (auto& l : s.lignes("SELECT format_id, COUNT(*) FROM bank_file_columns GROUP BY format_id"))
    nb_colonnes[l[0].en_entier()] = l[1].en_entier();
  for (auto& f : s.query<BankFileFormat>().order_by("nom, id").all()) {
    noms[f.id] = f.nom;
    formats.push_back({{"id", f.id},
                       {"nom", f.nom},
                       {"banque", f.banque.value_or("")},
                       {"extension", f.extension},
                       {"encodage", f.encodage},
                       {"actif", f.actif},
                       {"nb_colonnes", nb_colonnes[f.id]},
                       {"url", url_format(f.id)},
                       {"url_toggle", url_for("bank_format_toggle_actif", {{"format_id", id_texte(f.id)}})},
                       {"url_supprimer", url_for("bank_format_supprimer", {{"format_id", id_texte(f.id)}})}});
  }
  json historique = json::array();
  // Limited to the 30 latest; the id settles the order of generations that carry the same
  // timestamp.
  auto generations = s.query<BankFileGeneration>().order_by("genere_le DESC, id DESC").limit(30).all();
  std::map<std::int64_t, Date> fins_periodes;
  // Skipped when there is no history, so no clause is built from an empty id list. The ids may
  // repeat, as one period can have several generations, which does no harm in a membership test.
  if (!generations.empty()) {
    std::vector<std::int64_t> ids;
    for (auto& g : generations) ids.push_back(g.period_id);
    std::vector<db::Param> params;
    // Builds the membership condition for the current database dialect and fills params with its
    // values, so the clause and params must be passed on together.
    const auto clause = db::parmi(s.dialecte(), "id", ids, params);
    for (auto& p : s.query<PayrollPeriod>().where(clause, params).all()) fins_periodes[p.id] = p.date_fin;
  }
  // A period or format that cannot be found gives an empty text, so the history row is still
  // listed.
  for (auto& g : generations) {
    auto p = fins_periodes.find(g.period_id);
    historique.push_back({{"id", g.id},
                          {"genere_le", db::texte_horodatage(g.genere_le).substr(0, 16)},
                          {"periode", p != fins_periodes.end() ? mois_annee(p->second) : ""},
                          {"format", g.format_id && noms.count(*g.format_id) ? noms[*g.format_id] : ""},
                          {"nom_fichier", g.nom_fichier.value_or("")},
                          {"nb_lignes", g.nb_lignes},
                          {"nb_exclus", g.nb_exclus},
                          {"montant_total", pdf::fmt(g.montant_total)}});
  }
  json encodages = json::array();
  for (auto e : ENCODAGES_DISPONIBLES) encodages.push_back(std::string(e));
  return rq.render("payroll_outputs/bank_formats_list.html",
                   {{"titre", rq.t("Formats de fichier de virement")},
                    {"formats", formats},
                    {"historique", historique},
                    {"encodages", encodages},
                    {"url_creer", url_for("bank_format_creer")}});
}

// The posted fields with their defaults; a refusal names its field.
struct SaisieFormat {
  std::string nom;
  std::optional<std::string> banque;
  std::string extension, delimiteur, format_date, separateur_decimal, encodage;
  bool avec_entete = false;
  int nb_decimales = 0;
};

// Fills x and returns a translated refusal, or nothing when the input is acceptable. Choices from
// a closed list fall back to a default, while free text that breaks a rule is refused. An empty
// name is not reported here: x.nom is set first, whatever the outcome, so callers can test it and
// give that message ahead of any other refusal.
std::optional<std::string> lire_saisie_format(Request& rq, SaisieFormat& x,
                                              const std::string& encodage_actuel) {
  auto f = Formulaire::depuis(rq.form);
  x.nom = rogner_unicode(f.get("nom"));
  std::string banque = rogner_unicode(f.get("banque"));
  x.banque = banque.empty() ? std::nullopt : std::optional<std::string>(banque);
  x.extension = f.get("extension");
  if (std::find(EXTENSIONS_FICHIER_VIREMENT.begin(), EXTENSIONS_FICHIER_VIREMENT.end(), x.extension) ==
      EXTENSIONS_FICHIER_VIREMENT.end())
    x.extension = ".csv";
  x.delimiteur = rogner_unicode(f.get("delimiteur"));
  if (x.delimiteur.empty()) x.delimiteur = ";";
  x.avec_entete = f.coche("avec_entete");
  x.format_date = rogner_unicode(f.get("format_date"));
  if (x.format_date.empty()) x.format_date = "%d/%m/%Y";
  x.separateur_decimal = rogner_unicode(f.get("separateur_decimal"));
  if (x.separateur_decimal.empty()) x.separateur_decimal = ",";
  // An unknown encoding keeps the caller's value: the stored one when editing, "utf-8-sig" when
  // creating.
  x.encodage = f.get("encodage");
  if (std::find(ENCODAGES_DISPONIBLES.begin(), ENCODAGES_DISPONIBLES.end(), x.encodage) ==
      ENCODAGES_DISPONIBLES.end())
    x.encodage = encodage_actuel;
  auto non_reconnu = [&](const char* libelle) {
    return remplir(rq.t("{champ} : valeur non reconnue."), {{"champ", rq.t(libelle)}});
  };
  // Counted in characters rather than bytes, so a separator such as "§", two bytes in UTF-8, still
  // counts as one.
  if (nombre_caracteres(x.delimiteur) != 1) return non_reconnu("Délimiteur");
  if (nombre_caracteres(x.separateur_decimal) != 1) return non_reconnu("Séparateur décimal");
  const std::string dec = rogner_unicode(f.get("nb_decimales_montant"));
  if (!dec.empty()) {
    // The digit and length tests come first so that std::stoi only ever sees one or two digits and
    // cannot throw. "6" and "06" both give 6; "12" passes the first test but is refused as above
    // 6; "100" is refused on its length and "-1" on its sign. An empty field skips the block and
    // leaves 0 decimals.
    const bool chiffres = dec.find_first_not_of("0123456789") == std::string::npos && dec.size() <= 2;
    if (!chiffres || std::stoi(dec) > 6) return non_reconnu("Décimales du montant");
    x.nb_decimales = std::stoi(dec);
  }
  // The pattern is checked when it is saved, so a bad one is reported to the person editing the
  // format and not at generation time.
  if (!motif_date_valide(x.format_date) || nombre_caracteres(x.format_date) > 20)
    return non_reconnu("Format de date");
  if (nombre_caracteres(x.nom) > 150) return non_reconnu("Nom");
  if (x.banque && nombre_caracteres(*x.banque) > 150) return non_reconnu("Banque");
  return std::nullopt;
}

// Shared by creation and editing. It leaves the id, the active flag and the creator alone, so
// editing a disabled format does not reactivate it. A new field in SaisieFormat has to be copied
// here too, or the posted value is lost.
void appliquer(BankFileFormat& f, const SaisieFormat& x) {
  f.nom = x.nom;
  f.banque = x.banque;
  f.extension = x.extension;
  f.delimiteur = x.delimiteur;
  f.avec_entete = x.avec_entete;
  f.format_date = x.format_date;
  f.nb_decimales_montant = x.nb_decimales;
  f.separateur_decimal = x.separateur_decimal;
  f.encodage = x.encodage;
}

Response bank_format_creer(Request& rq) {
  SaisieFormat x;
  auto refus = lire_saisie_format(rq, x, "utf-8-sig");
  // Tested before the other refusal, so a form with several mistakes reports the missing name
  // first.
  if (x.nom.empty()) return rq.refuse("danger", rq.t("Le nom du format est obligatoire."), url_liste());
  if (refus) return rq.refuse("danger", *refus, url_liste());
  db::Session& s = rq.db();
  BankFileFormat f;
  appliquer(f, x);
  if (auto* c = compte_connecte(rq)) f.cree_par_id = c->id;
  // The format is inserted before its columns because each of them stores f.id.
  s.insert(f);
  // A new format starts with these columns so that it can be used for generation at once. The
  // success message below states their number and content, so both must change together. The keys
  // should be ones found in CHAMPS_COLONNE_VIREMENT, otherwise the detail page shows the raw key
  // as the label.
  const std::pair<const char*, const char*> depart[] = {{"prenom_nom", "Nom et prénoms"},
                                                        {"numero_compte_bancaire", "Numéro de compte"},
                                                        {"montant_net", "Montant net"}};
  int ordre = 0;
  for (auto& [champ, libelle] : depart) {
    BankFileColumn c;
    c.format_id = f.id;
    c.ordre = ++ordre;
    c.champ = champ;
    c.libelle_entete = libelle;
    s.insert(c);
  }
  log_action(rq, "creation_format_virement", "bank_file_format", id_texte(f.id), f.nom);
  // The format, its starting columns and the audit entry are committed together, so a failure
  // before this point does not leave a format saved without its columns.
  s.commit();
  rq.flash("success",
           remplir(rq.t("Format « {nom} » créé avec les 3 colonnes de départ (nom, compte, montant net) — "
                        "à compléter ci-dessous si besoin."),
                   {{"nom", f.nom}}));
  return redirect(url_format(f.id));
}

Response bank_format_detail(Request& rq, std::int64_t format_id) {
  db::Session& s = rq.db();
  auto f = s.find<BankFileFormat>(format_id);
  if (!f) return not_found();
  json colonnes = json::array();
  for (auto& c : colonnes_de(s, format_id)) {
    // Both column links need the format id as well as the column id, since the handlers check that
    // the two belong together.
    auto url_col = [&](const char* ep) {
      return url_for(ep, {{"format_id", id_texte(format_id)}, {"col_id", id_texte(c.id)}});
    };
    colonnes.push_back({{"id", c.id},
                        {"ordre", c.ordre},
                        {"champ", c.champ},
                        {"libelle_champ", rq.t(libelle_champ(c.champ))},
                        {"libelle_entete", c.libelle_entete.value_or("")},
                        {"valeur_constante", c.valeur_constante.value_or("")},
                        {"url_supprimer", url_col("bank_format_colonne_supprimer")},
                        {"url_ordre", url_col("bank_format_colonne_ordre")}});
  }
  // The same labels are sent in two forms: the array keeps the table's order, for a list of
  // choices, while the object gives a label by key. The JSON object sorts its keys, so it cannot
  // stand in for the array.
  json champs = json::array(), dict = json::object();
  for (auto& c : CHAMPS_COLONNE_VIREMENT) {
    champs.push_back({{"cle", std::string(c.cle)}, {"libelle", rq.t(c.libelle)}});
    dict[std::string(c.cle)] = rq.t(c.libelle);
  }
  json encodages = json::array();
  for (auto e : ENCODAGES_DISPONIBLES)
    encodages.push_back({{"cle", std::string(e)}, {"choisi", e == f->encodage}});
  json extensions = json::array();
  for (auto e : EXTENSIONS_FICHIER_VIREMENT)
    extensions.push_back({{"cle", std::string(e)}, {"choisi", e == f->extension}});
  // Tells the page whether the format has already produced a file. It is only for display:
  // bank_format_supprimer runs the same count again before deleting.
  const bool utilise = s.query<BankFileGeneration>().where("format_id = ?", {format_id}).count() > 0;
  return rq.render(
      "payroll_outputs/bank_format_detail.html",
      {{"titre", f->nom},
       {"fmt",
        {{"id", f->id},
         {"nom", f->nom},
         {"banque", f->banque.value_or("")},
         {"delimiteur", f->delimiteur},
         {"avec_entete", f->avec_entete},
         {"format_date", f->format_date},
         {"nb_decimales_montant", f->nb_decimales_montant},
         {"separateur_decimal", f->separateur_decimal},
         {"actif", f->actif},
         {"colonnes", colonnes}}},
       {"champs_disponibles", champs},
       {"champs_disponibles_dict", dict},
       {"encodages", encodages},
       {"extensions", extensions},
       {"deja_utilise", utilise},
       {"url_modifier", url_for("bank_format_modifier", {{"format_id", id_texte(format_id)}})},
       {"url_ajouter", url_for("bank_format_colonne_ajouter", {{"format_id", id_texte(format_id)}})},
       {"url_liste", url_liste()}});
}

Response bank_format_modifier(Request& rq, std::int64_t format_id) {
  db::Session& s = rq.db();
  auto f = s.find<BankFileFormat>(format_id);
  if (!f) return not_found();
  SaisieFormat x;
  // The stored encoding is passed as the fallback, so an unrecognised value leaves it unchanged.
  // The input goes into x and not into the row, so a refusal below leaves the format as it was.
  auto refus = lire_saisie_format(rq, x, f->encodage);
  if (x.nom.empty())
    return rq.refuse("danger", rq.t("Le nom du format est obligatoire."), url_format(format_id));
  if (refus) return rq.refuse("danger", *refus, url_format(format_id));
  appliquer(*f, x);
  s.update(*f);
  log_action(rq, "modification_format_virement", "bank_file_format", id_texte(format_id), f->nom);
  s.commit();
  rq.flash("success", rq.t("Format mis à jour."));
  return redirect(url_format(format_id));
}

// Flips the flag, so the same address serves both directions and posting twice restores the first
// state. Disabling removes the format from the choices of the preview page without touching its
// columns or history.
Response bank_format_toggle_actif(Request& rq, std::int64_t format_id) {
  db::Session& s = rq.db();
  auto f = s.find<BankFileFormat>(format_id);
  if (!f) return not_found();
  f->actif = !f->actif;
  s.update(*f);
  // The flag has already been flipped here, so true means the format was just reactivated. The
  // flash message below reads it the same way.
  log_action(rq, f->actif ? "reactivation_format_virement" : "desactivation_format_virement",
             "bank_file_format", id_texte(format_id));
  s.commit();
  rq.flash("success", f->actif ? rq.t("Format réactivé.") : rq.t("Format désactivé."));
  return redirect(url_liste());
}

Response bank_format_supprimer(Request& rq, std::int64_t format_id) {
  db::Session& s = rq.db();
  auto f = s.find<BankFileFormat>(format_id);
  if (!f) return not_found();
  // Generations point to their format, so one that has been used must stay for the history to
  // remain readable. Disabling is the way to retire it.
  if (s.query<BankFileGeneration>().where("format_id = ?", {format_id}).count() > 0)
    return rq.refuse(
        "danger",
        rq.t("Ce format a déjà été utilisé pour générer un fichier réel : désactivez-le plutôt que "
             "de le supprimer (traçabilité)."),
        url_liste());
  // Takes part in the same commit as the two deletions, so the audit entry and the removal are
  // saved together.
  log_action(rq, "suppression_format_virement", "bank_file_format", id_texte(format_id), f->nom);
  // Columns go explicitly: SQLite does not enforce the foreign key.
  s.execute("DELETE FROM bank_file_columns WHERE format_id = ?", {format_id});
  s.remove(*f);
  s.commit();
  rq.flash("success", remplir(rq.t("Format « {nom} » supprimé."), {{"nom", f->nom}}));
  return redirect(url_liste());
}

Response bank_format_colonne_ajouter(Request& rq, std::int64_t format_id) {
  db::Session& s = rq.db();
  auto f = s.find<BankFileFormat>(format_id);
  if (!f) return not_found();
  auto form = Formulaire::depuis(rq.form);
  const std::string champ = rogner_unicode(form.get("champ"));
  // The key must be one of the known fields, because it is stored as it is and later decides what
  // the column holds.
  const bool connu = std::any_of(CHAMPS_COLONNE_VIREMENT.begin(), CHAMPS_COLONNE_VIREMENT.end(),
                                 [&](const ChampColonneVirement& c) { return c.cle == champ; });
  if (!connu) return rq.refuse("danger", rq.t("Champ de colonne invalide."), url_format(format_id));
  // Unlike the format's own fields, text that is too long is cut to max characters and not
  // refused. A blank value is stored as absent, which the detail page shows as an empty text.
  auto optionnel = [&](const char* nom, std::size_t max) -> std::optional<std::string> {
    std::string v = tronquer_caracteres(rogner_unicode(form.get(nom)), max);
    return v.empty() ? std::nullopt : std::optional<std::string>(v);
  };
  BankFileColumn c;
  c.format_id = format_id;
  // The new column goes after the highest rank, not after the number of columns: ranks 1, 2 and 5
  // give 6. Starting from 0 means a format with no columns, or with only negative ranks, gives 1.
  int max_ordre = 0;
  for (auto& x : s.query<BankFileColumn>().where("format_id = ?", {format_id}).all())
    max_ordre = std::max(max_ordre, x.ordre);
  c.ordre = max_ordre + 1;
  c.champ = champ;
  c.libelle_entete = optionnel("libelle_entete", 100);
  c.valeur_constante = optionnel("valeur_constante", 200);
  s.insert(c);
  log_action(rq, "ajout_colonne_format_virement", "bank_file_format", id_texte(format_id), champ);
  s.commit();
  rq.flash("success", rq.t("Colonne ajoutée."));
  return redirect(url_format(format_id));
}

Response bank_format_colonne_supprimer(Request& rq, std::int64_t format_id, std::int64_t col_id) {
  db::Session& s = rq.db();
  auto f = s.find<BankFileFormat>(format_id);
  auto c = s.find<BankFileColumn>(col_id);
  if (!f || !c) return not_found();
  // A column of another format is left untouched: the user is sent back to the format named in the
  // address without a message. The same test guards the reordering below.
  if (c->format_id != format_id) return redirect(url_format(format_id));
  s.remove(*c);
  log_action(rq, "suppression_colonne_format_virement", "bank_file_format", id_texte(format_id));
  s.commit();
  rq.flash("success", rq.t("Colonne supprimée."));
  return redirect(url_format(format_id));
}

Response bank_format_colonne_ordre(Request& rq, std::int64_t format_id, std::int64_t col_id) {
  db::Session& s = rq.db();
  auto f = s.find<BankFileFormat>(format_id);
  auto c = s.find<BankFileColumn>(col_id);
  if (!f || !c) return not_found();
  if (c->format_id != format_id) return redirect(url_format(format_id));
  // Sets one column's rank and leaves the others as they are. With ranks 1, 2, 3, posting 0 for
  // the third column puts it first, as the ranks become 1, 2, 0.
  auto ordre = lire_entier(rogner_unicode(Formulaire::depuis(rq.form).get("ordre")));
  // A value that is not a number or is out of range is ignored, and the page simply reloads with
  // the old order. The bounds keep the cast to int exact and leave room for the "highest rank plus
  // one" computed when a column is added.
  if (ordre && *ordre >= -1000000 && *ordre <= 1000000) {
    c->ordre = static_cast<int>(*ordre);
    s.update(*c);
    s.commit();
  }
  return redirect(url_format(format_id));
}
}  // namespace

// Binds the handlers to their addresses and adds the menu entry. Pages are GET routes, while
// handlers that write are POST. The url_for calls above use these handlers' names as text, so
// renaming one means changing those strings too.
void enregistrer_routes_bank_transfer(App& app) {
  auto m = app.module("routes_bank_transfer");
  // Two access levels on the same module: previewing and generating need "gestion", changing
  // formats needs "administration". The login guard is listed ahead of the module guard in both.
  // Each call builds a new list, so every route gets its own.
  auto gestion = [] {
    return std::vector<Guard>{login_required(), module_required("virement_bancaire", "gestion")};
  };
  auto admin = [] {
    return std::vector<Guard>{login_required(), module_required("virement_bancaire", "administration")};
  };
  m.get("/periodes/<int:period_id>/virement-fichier", EP(virement_fichier_apercu), gestion());
  m.post("/periodes/<int:period_id>/virement-fichier/<int:format_id>/generer", EP(virement_fichier_generer),
         gestion());
  m.get("/parametres/virement-bancaire", EP(bank_formats_list), admin());
  m.post("/parametres/virement-bancaire/creer", EP(bank_format_creer), admin());
  m.get("/parametres/virement-bancaire/<int:format_id>", EP(bank_format_detail), admin());
  m.post("/parametres/virement-bancaire/<int:format_id>/modifier", EP(bank_format_modifier), admin());
  m.post("/parametres/virement-bancaire/<int:format_id>/desactiver", EP(bank_format_toggle_actif), admin());
  m.post("/parametres/virement-bancaire/<int:format_id>/supprimer", EP(bank_format_supprimer), admin());
  m.post("/parametres/virement-bancaire/<int:format_id>/colonne/ajouter", EP(bank_format_colonne_ajouter),
         admin());
  m.post("/parametres/virement-bancaire/<int:format_id>/colonne/<int:col_id>/supprimer",
         EP(bank_format_colonne_supprimer), admin());
  m.post("/parametres/virement-bancaire/<int:format_id>/colonne/<int:col_id>/ordre",
         EP(bank_format_colonne_ordre), admin());
  // The entry names the same module and level as the admin guards, so the menu and the pages it
  // leads to must be changed together.
  ajouter_entree_menu({"declarations",
                       "Formats de virement",
                       "bank_formats_list",
                       "landmark",
                       "virement_bancaire",
                       "administration",
                       {},
                       30});
}

}  // namespace solvenar
