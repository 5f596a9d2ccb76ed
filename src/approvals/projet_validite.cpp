/*
 * Combines two readings of a project, its administrative state and the position of a day against
 * its dates, into yes/no answers, display labels and French refusal texts. The availability tests
 * look at the switch first, then the state, then the period. The project lists and the messages
 * for a document are built on those tests, so a change to one test spreads to them. A second group
 * searches activities, purchase requests and budget lines before dates are moved or a project is
 * closed. No answer is cached here: it is worked out again from the record, the configuration and
 * the database.
 */
#include "approvals/projet_validite.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <tuple>

#include "core/commun/texte.h"
#include "core/config.h"

namespace solvenar::projet_validite {

namespace {

std::string en_majuscules(std::string texte) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, which bytes above 127 become where char is signed.
  for (auto& c : texte) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return texte;
}

Date jour_ou_aujourdhui(const std::optional<Jour>& d) {
  return d ? d->date : aujourdhui();
}

// An unknown key gives an empty view. The result points into the constant tables, so it does not
// depend on the lifetime of `cle`.
std::string_view libelle(const auto& table, std::string_view cle) {
  for (const auto& [c, l] : table)
    if (c == cle) return l;
  return {};
}

// Exact comparison: the caller uppercases the text first.
bool connu(std::string_view etat) {
  return std::find(ETATS.begin(), ETATS.end(), etat) != ETATS.end();
}

// Dates read through plain SQL come back as "2026-01-15" (SQLite) or with a time (PostgreSQL).
std::optional<Date> date_lue(const db::Cellule& c) {
  if (c.est_nul()) return std::nullopt;
  std::string t = c.en_texte();
  // Keeps the ten characters of the day, so "2026-01-15 08:30:00" is read as 2026-01-15. substr
  // stops at the end of a shorter text.
  return lire_date_iso(std::string_view(t).substr(0, 10));
}

// A project with no positive id has no rows pointing to it yet, so the searches by project_id
// return early on it.
bool enregistre(const TimesheetProjectCode* projet) {
  return projet && projet->id > 0;
}

// "n element(s) ... : A, B, C" with the first ten numbers.
std::string liste_numeros(const std::vector<std::vector<db::Cellule>>& lignes) {
  // Reads the first column of each row, so the queries that feed it must select `numero` first.
  std::string r;
  for (std::size_t i = 0; i < lignes.size() && i < 10; ++i) {
    if (i) r += ", ";
    r += lignes[i][0].en_texte();
  }
  return r;
}

}  // namespace

bool regle_active() {
  return periode_validite_projet_active();
}

// Returns the matching element of ETATS, not the local string: a view of `etat` would dangle after
// the return. Case is ignored. An empty or unknown state falls back on `actif`, and a missing
// project reads as SUSPENDU.
std::string_view etat_administratif(const TimesheetProjectCode* projet) {
  if (!projet) return "SUSPENDU";
  std::string etat = en_majuscules(rogner(projet->etat_administratif));
  for (auto e : ETATS)
    if (e == etat) return e;
  return projet->actif ? "ACTIF" : "SUSPENDU";
}

// All bounds are inclusive and the order of the tests matters. With a period from 2026-01-01 to
// 2026-12-31 and settlement until 2027-03-31, 2025-12-31 gives A_VENIR, 2026-12-31 ACTIF,
// 2027-01-01 EN_LIQUIDATION and 2027-04-01 EXPIRE. Without a settlement date the end date stands
// in for it, so EN_LIQUIDATION cannot occur.
std::string_view statut_periode(const TimesheetProjectCode* projet, std::optional<Jour> d) {
  if (!projet || !projet->date_debut || !projet->date_fin) return "INDETERMINE";
  Date jour = jour_ou_aujourdhui(d);
  Date fin_liquidation = projet->date_fin_liquidation.value_or(*projet->date_fin);
  if (jour < *projet->date_debut) return "A_VENIR";
  if (jour <= *projet->date_fin) return "ACTIF";
  if (jour <= fin_liquidation) return "EN_LIQUIDATION";
  return "EXPIRE";
}

// A suspension or closing hides the period: a suspended project shows "Suspendu" even when its
// dates have expired. Only an ACTIF state lets the period label through.
std::string_view statut_affiche(const TimesheetProjectCode* projet, std::optional<Jour> d) {
  std::string_view etat = etat_administratif(projet);
  if (etat == "SUSPENDU" || etat == "CLOTURE") return libelle(LIBELLES_ETAT, etat);
  return libelle(LIBELLES_STATUT, statut_periode(projet, d));
}

bool disponible_pour_nouvelle_imputation(const TimesheetProjectCode* projet, std::optional<Jour> d) {
  if (!projet) return false;
  if (!regle_active()) return projet->actif;
  return etat_administratif(projet) == "ACTIF" && statut_periode(projet, d) == "ACTIF";
}

// Differs from the test for a new charge in two ways: SUSPENDU is accepted, and so are the days
// between the end date and the settlement end. With the switch off, both tests give the same
// answer.
bool disponible_pour_liquidation(const TimesheetProjectCode* projet, std::optional<Jour> d) {
  if (!projet) return false;
  if (!regle_active()) return projet->actif;
  if (etat_administratif(projet) == "CLOTURE") return false;
  auto statut = statut_periode(projet, d);
  return statut == "ACTIF" || statut == "EN_LIQUIDATION";
}

bool imputation_periode_autorisee(const TimesheetProjectCode* projet, std::optional<Jour> periode_debut,
                                  std::optional<Jour> periode_fin) {
  if (!projet) return false;
  if (!regle_active()) return projet->actif;
  if (etat_administratif(projet) != "ACTIF") return false;
  // Without this check a missing bound would reach statut_periode, which would take it for today
  // and could accept the period.
  if (!periode_debut || !periode_fin) return false;
  // Testing the two ends is enough when they are in order, because the ACTIF days form one
  // unbroken interval. A project ending on 15 June refuses the whole month of June.
  return statut_periode(projet, periode_debut) == "ACTIF" && statut_periode(projet, periode_fin) == "ACTIF";
}

std::vector<TimesheetProjectCode> projets_disponibles(db::Session& s, std::optional<Jour> d) {
  // The day is fixed once, so that every project is judged on the same day even if midnight passes
  // during the filtering.
  Date jour = jour_ou_aujourdhui(d);
  auto projets = s.query<TimesheetProjectCode>().order_by("ordre, code").all();
  // Filtered in memory rather than in SQL, because the answer depends on the switch and on the
  // fallback from state to `actif`.
  std::erase_if(
      projets, [&](const TimesheetProjectCode& p) { return !disponible_pour_nouvelle_imputation(&p, jour); });
  return projets;
}

std::vector<TimesheetProjectCode> projets_disponibles_sur_periode(db::Session& s,
                                                                  std::optional<Jour> periode_debut,
                                                                  std::optional<Jour> periode_fin) {
  // With the rule on, a missing bound empties the list; with it off, the bounds are ignored and
  // the active projects remain.
  auto projets = s.query<TimesheetProjectCode>().order_by("ordre, code").all();
  std::erase_if(projets, [&](const TimesheetProjectCode& p) {
    return !imputation_periode_autorisee(&p, periode_debut, periode_fin);
  });
  return projets;
}

// Tests the state before the period, so a suspended and expired project is reported as suspended.
// Each test relies on the earlier returns, and the empty text is left for an ACTIF state with an
// ACTIF period.
std::string motif_indisponibilite(const TimesheetProjectCode* projet, std::optional<Jour> d) {
  if (!projet) return "projet introuvable";
  auto etat = etat_administratif(projet);
  if (etat == "SUSPENDU") {
    std::string motif = projet->motif_etat.value_or("");
    return "projet suspendu" + (motif.empty() ? std::string() : " (" + motif + ")");
  }
  if (etat == "CLOTURE") return "projet cloture";
  auto statut = statut_periode(projet, d);
  if (statut == "INDETERMINE") return "periode de validite non documentee sur ce projet";
  if (statut == "A_VENIR") return "periode non commencee, debut le " + date_iso(*projet->date_debut);
  // Both dates can be dereferenced from here on, since INDETERMINE, the status of a project
  // missing either one, has already returned.
  Date fin_liquidation = projet->date_fin_liquidation.value_or(*projet->date_fin);
  if (statut == "EN_LIQUIDATION")
    return fmt::format(
        "periode d'eligibilite close le {} : seule la liquidation d'un engagement anterieur reste possible "
        "jusqu'au {}",
        date_iso(*projet->date_fin), date_iso(fin_liquidation));
  if (statut == "EXPIRE") return "projet expire depuis le " + date_iso(fin_liquidation);
  return "";
}

std::vector<std::string> messages_indisponibilite(const std::vector<Imputation>& imputations) {
  std::vector<std::string> messages;
  if (!regle_active()) return messages;
  std::set<std::pair<std::int64_t, Date>> signales;
  for (const auto& imp : imputations) {
    // A charge without a project or a date cannot be judged and gives no message.
    if (!imp.projet || !imp.date) continue;
    Date jour = imp.date->date;
    if (disponible_pour_nouvelle_imputation(imp.projet, jour)) continue;
    // insert returns false in `second` for a pair already reported. Three refused lines on one
    // project and day give a single message, carrying the label of the first.
    if (!signales.insert({imp.projet->id, jour}).second) continue;
    std::string code = imp.projet->code.empty() ? "?" : imp.projet->code;
    std::string ligne = imp.libelle && !imp.libelle->empty() ? " Ligne : " + *imp.libelle + "." : "";
    messages.push_back(fmt::format("Imputation refusee sur le projet {} au {} : {}.{}", code, date_fr(jour),
                                   motif_indisponibilite(imp.projet, jour), ligne));
  }
  return messages;
}

bool periode_incluse(std::optional<Date> enfant_debut, std::optional<Date> enfant_fin,
                     std::optional<Date> parent_debut, std::optional<Date> parent_fin) {
  // The order of these tests sets the rule for missing dates: a parent lacking a bound constrains
  // nothing, a child with no dates at all is accepted, and a child with only one is refused. Equal
  // bounds fit.
  if (!parent_debut || !parent_fin) return true;
  if (!enfant_debut && !enfant_fin) return true;
  if (!enfant_debut || !enfant_fin) return false;
  return *parent_debut <= *enfant_debut && *enfant_fin <= *parent_fin;
}

std::vector<TimesheetBudgetLine> drl_hors_periode(db::Session& s, const TimesheetProjectCode* projet,
                                                  std::optional<Date> nouvelle_debut,
                                                  std::optional<Date> nouvelle_fin) {
  std::vector<TimesheetBudgetLine> r;
  if (!enregistre(projet)) return r;
  // A project from 2026-01-01 to 2026-12-31 given only a new end of 2026-09-30 is compared from
  // 2026-01-01 to 2026-09-30, so a line ending on 2026-10-31 is returned.
  auto debut = nouvelle_debut ? nouvelle_debut : projet->date_debut;
  auto fin = nouvelle_fin ? nouvelle_fin : projet->date_fin;
  for (auto& ligne : s.enfants<TimesheetBudgetLine>("project_id", projet->id, "ordre, code"))
    if (!periode_incluse(ligne.date_debut, ligne.date_fin, debut, fin)) r.push_back(std::move(ligne));
  return r;
}

std::vector<TransactionImputee> transactions_hors_periode(db::Session& s, const TimesheetProjectCode* projet,
                                                          std::optional<Date> nouvelle_debut,
                                                          std::optional<Date> nouvelle_fin,
                                                          std::optional<std::size_t> limite) {
  std::vector<TransactionImputee> r;
  // Unlike drl_hors_periode, this does not fall back on the project's current dates: one missing
  // bound gives an empty result.
  if (!enregistre(projet) || !nouvelle_debut || !nouvelle_fin) return r;
  // Tests one date at a time, bounds included in the period. An activity that starts too early and
  // ends too late therefore gives two entries, one for each date. Unreadable or null dates are
  // skipped.
  auto ajouter = [&](const char* module, const db::Cellule& numero, const db::Cellule& date) {
    auto d = date_lue(date);
    if (d && (*d < *nouvelle_debut || *d > *nouvelle_fin))
      r.push_back({module, numero.est_nul() ? std::string() : numero.en_texte(), *d});
  };
  // Documents count whatever their status; split imputations of request lines are not searched.
  for (auto& l :
       s.lignes("SELECT numero, date_debut, date_fin FROM activites WHERE project_id = ?", {projet->id})) {
    ajouter("Activite", l[0], l[1]);
    ajouter("Activite", l[0], l[2]);
  }
  // The join returns an activity once per budget line on the project, so identical entries pile up
  // here and are removed below.
  for (auto& l : s.lignes("SELECT a.numero, a.date_debut, a.date_fin FROM activite_budget_lignes b "
                          "JOIN activites a ON a.id = b.activite_id WHERE b.project_id = ?",
                          {projet->id})) {
    ajouter("Activite (ligne)", l[0], l[1]);
    ajouter("Activite (ligne)", l[0], l[2]);
  }
  for (auto& l :
       s.lignes("SELECT numero, date_demande FROM demandes_achat WHERE project_id = ?", {projet->id}))
    ajouter("Demande d'achat", l[0], l[1]);
  for (auto& l : s.lignes("SELECT d.numero, d.date_demande FROM demande_achat_lignes b "
                          "JOIN demandes_achat d ON d.id = b.demande_achat_id WHERE b.project_id = ?",
                          {projet->id}))
    ajouter("Demande d'achat (ligne)", l[0], l[1]);

  // std::tie holds references, so `t` must be taken by reference; a copy would be gone when the
  // tuples are compared.
  auto cle = [](const TransactionImputee& t) { return std::tie(t.date, t.module, t.numero); };
  std::sort(r.begin(), r.end(), [&](const auto& a, const auto& b) { return cle(a) < cle(b); });
  // std::unique only drops neighbours, hence the sort on the same key just before.
  r.erase(std::unique(r.begin(), r.end(), [&](const auto& a, const auto& b) { return cle(a) == cle(b); }),
          r.end());
  // Cut last, so the limit counts distinct entries and keeps the earliest dates.
  if (limite && r.size() > *limite) r.resize(*limite);
  return r;
}

std::vector<std::string> controler_modification_dates(db::Session& s, const TimesheetProjectCode* projet,
                                                      std::optional<Date> nouvelle_debut,
                                                      std::optional<Date> nouvelle_fin,
                                                      std::optional<Date> nouvelle_fin_liquidation) {
  std::vector<std::string> erreurs;
  if (!nouvelle_debut) erreurs.push_back("La date de debut du projet est obligatoire.");
  if (!nouvelle_fin) erreurs.push_back("La date de fin du projet est obligatoire.");
  // The comparisons below dereference both dates, so a missing one has to stop here.
  if (!erreurs.empty()) return erreurs;
  if (*nouvelle_fin < *nouvelle_debut)
    erreurs.push_back(fmt::format("La date de fin ({}) ne peut pas etre anterieure a la date de debut ({}).",
                                  date_iso(*nouvelle_fin), date_iso(*nouvelle_debut)));
  // A settlement end equal to the end date is accepted. This check and the previous one are
  // independent, so both messages can come back together.
  if (nouvelle_fin_liquidation && *nouvelle_fin_liquidation < *nouvelle_fin)
    erreurs.push_back(
        fmt::format("La date de fin de liquidation ({}) ne peut pas etre anterieure a la date de fin ({}).",
                    date_iso(*nouvelle_fin_liquidation), date_iso(*nouvelle_fin)));
  // The database is searched only with a coherent period; with reversed bounds every dated charge
  // would fall outside.
  if (!erreurs.empty()) return erreurs;

  // The count covers every charge left outside, the list shows the first ten.
  auto hors = transactions_hors_periode(s, projet, nouvelle_debut, nouvelle_fin, std::nullopt);
  if (!hors.empty()) {
    std::string liste;
    for (std::size_t i = 0; i < hors.size() && i < 10; ++i)
      liste += (i ? " ; " : "") +
               fmt::format("{} {} du {}", hors[i].module, hors[i].numero, date_iso(hors[i].date));
    erreurs.push_back(fmt::format(
        "Periode refusee : {} transaction(s) deja imputee(s) tomberaient hors de la nouvelle periode - {}.",
        hors.size(), liste));
  }
  auto lignes = drl_hors_periode(s, projet, nouvelle_debut, nouvelle_fin);
  if (!lignes.empty()) {
    std::vector<std::string> codes;
    for (const auto& l : lignes) codes.push_back(l.code);
    // The lines arrive by `ordre` then code; sorting lists them by code alone.
    std::sort(codes.begin(), codes.end());
    erreurs.push_back(fmt::format(
        "Periode refusee : les DRL suivantes sortiraient de la periode du projet - {}. Ajustez-les d'abord.",
        fmt::join(codes, ", ")));
  }
  return erreurs;
}

std::vector<std::string> blocages_cloture(db::Session& s, const TimesheetProjectCode* projet) {
  std::vector<std::string> r;
  if (!enregistre(projet)) return r;
  // Drafts and submitted documents block closing, other statuses do not. The message gives the
  // full count but names only the first ten by id.
  auto activites = s.lignes(
      "SELECT numero FROM activites WHERE project_id = ? AND statut IN ('brouillon', 'soumis') ORDER BY id",
      {projet->id});
  if (!activites.empty())
    r.push_back(fmt::format("{} activite(s) encore dans le circuit : {}", activites.size(),
                            liste_numeros(activites)));
  auto demandes = s.lignes(
      "SELECT numero FROM demandes_achat WHERE project_id = ? AND statut IN ('brouillon', 'soumis') ORDER BY "
      "id",
      {projet->id});
  if (!demandes.empty())
    r.push_back(fmt::format("{} demande(s) d'achat encore dans le circuit : {}", demandes.size(),
                            liste_numeros(demandes)));
  return r;
}

// All refusals come before changer_etat, so a refused call leaves the project untouched. The
// reason is required even when the target equals the current state.
std::vector<std::string> appliquer_etat(db::Session& s, TimesheetProjectCode* projet, const std::string& etat,
                                        const std::string& motif, std::optional<std::int64_t> utilisateur_id,
                                        bool verifier_cloture) {
  if (!projet) return {"Projet introuvable."};
  std::string cible = en_majuscules(rogner(etat));
  if (!connu(cible)) return {"Etat administratif inconnu : " + cible + "."};
  std::string raison = rogner(motif);
  if (raison.empty()) return {"Le motif est obligatoire pour tout changement d'etat d'un projet."};
  // With `verifier_cloture` false, the project is closed without looking for documents still in
  // the circuit.
  if (cible == "CLOTURE" && verifier_cloture) {
    auto blocages = blocages_cloture(s, projet);
    if (!blocages.empty()) return {fmt::format("Cloture impossible : {}", fmt::join(blocages, " ; "))};
  }
  projet->changer_etat(cible, raison, utilisateur_id);
  // An unsaved project is changed in memory only; storing it is left to the caller. There is no
  // commit here either way.
  if (projet->id > 0) s.update(*projet);
  return {};
}

// Only closing forbids an extension. A suspended or expired project can still get one, as neither
// the period nor the switch is consulted.
bool prorogation_autorisee(const TimesheetProjectCode* projet) {
  return etat_administratif(projet) != "CLOTURE";
}

// These are the projects that statut_periode reads as INDETERMINE, hence refused for new charges
// while the rule is on. A missing settlement end does not count.
std::vector<TimesheetProjectCode> projets_sans_periode(db::Session& s) {
  return s.query<TimesheetProjectCode>()
      .where("date_debut IS NULL OR date_fin IS NULL")
      .order_by("code")
      .all();
}

int initialiser_etats_administratifs(db::Session& s) {
  // Shared by the count and the update so that both target the same rows. A non-empty but unknown
  // state is not matched and keeps its fallback on `actif`.
  const char* sans_etat = "etat_administratif IS NULL OR TRIM(etat_administratif) = ''";
  auto n = s.scalaire(std::string("SELECT COUNT(*) FROM timesheet_project_codes WHERE ") + sans_etat);
  if (!n || n->en_entier() == 0) return 0;
  // A NULL `actif` counts as inactive, as in the reading of the effective state.
  long long changes =
      s.execute(std::string("UPDATE timesheet_project_codes SET etat_administratif = CASE WHEN "
                            "actif = ? THEN 'ACTIF' ELSE 'SUSPENDU' END WHERE ") +
                    sans_etat,
                {true});
  // Commits whatever else is pending in the session's transaction too. Once stored, the state
  // takes precedence: a later change to `actif` alone no longer alters what etat_administratif
  // returns.
  s.commit();
  return static_cast<int>(changes);
}

}  // namespace solvenar::projet_validite
