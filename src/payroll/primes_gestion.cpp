/*
 * Turns form text into stored bonus rules, calculation bases and exclusions, then pays a rule out
 * as free lines on pay lines and lets a computed amount be corrected by hand. Entries are parsed
 * and checked into local records before the main rows are written. Editing, toggling and
 * generating all take the rule's row lock through verrouiller_regle and trust the status it
 * returns, not one read earlier. Generation picks or creates a period, computes the amounts,
 * stores the free lines, recomputes the pay lines that carry them and keeps a calculation record
 * per employee, which the correction later edits.
 */
#include "payroll/primes_gestion.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/i18n.h"
#include "core/formulaire_domaines.h"
#include "hr/personnel_records.h"
#include "payroll/periodes_paie.h"
#include "payroll/primes.h"
#include "payroll/recalcul_ligne.h"
#include "payroll/totaux_periode.h"

namespace solvenar {

namespace {

std::vector<std::string> valeurs(const auto& liste) {
  return std::vector<std::string>(liste.begin(), liste.end());
}

// A whole number typed in a form; none for empty, `lisible` false for anything else unreadable.
std::optional<long long> entier_saisi(const std::string& texte, bool& lisible) {
  lisible = true;
  std::string v = rogner(texte);
  if (v.empty()) return std::nullopt;
  // The empty case has already returned, so no number here means unreadable text. Callers must
  // look at `lisible` to tell the two empty results apart.
  auto n = lire_entier(v, {.plus = false, .moins = false});
  if (!n) lisible = false;
  return n;
}

// Largest selection that generer_prime reads by a list of ids: 400 ids still use the filtered
// query, 401 read the whole employee table and filter in memory.
constexpr std::size_t LOT_EMPLOYES = 400;

RefusChamp refus_valeur(const std::string& champ, const std::string& libelle) {
  return {champ, remplir(t("{champ} : valeur non reconnue."), {{"champ", libelle}})};
}

// An absent amount stays absent instead of becoming zero, so an unset floor or cap differs from
// one entered as 0.
std::optional<Decimal> decimal_de(const std::optional<double>& v) {
  return v ? std::optional<Decimal>(dec(*v)) : std::nullopt;
}

}  // namespace

// Trimming comes before the replacement, so outer blanks leave no underscore: " brut mois " gives
// "BRUT_MOIS". Two inner spaces give two underscores.
std::string normaliser_code_base(std::string_view code) {
  std::string r = majuscules(rogner(code));
  std::replace(r.begin(), r.end(), ' ', '_');
  return r;
}

// Tries the plain key and label first, then counts up from 2: for code "noel", "prime_noel" is
// followed by "prime_noel_2" with " (2)" after the label. The three flags are copied as they are
// onto the item's deductible fields.
RubriquePaieConfig _creer_rubrique_pour_regle(db::Session& s, const std::string& libelle, const std::string& code,
                                              bool imposable, bool cotisable, bool soumis_tl_cfe) {
  const std::size_t max_libelle = longueur_colonne<RubriquePaieConfig>("libelle").value_or(150);
  // A clash on either the key or the label moves the counter on for both, so the two carry the
  // same number.
  auto pris = [&](const std::string& cle, const std::string& lib) {
    return s.query<RubriquePaieConfig>().where("cle = ? OR libelle = ?", {cle, lib}).count() > 0;
  };
  std::string cle = "prime_" + code, lib = tronquer_caracteres(libelle, max_libelle);
  for (int n = 2; pris(cle, lib); ++n) {
    // With a limit of 150 characters, " (2)" leaves 146 for the label and " (10)" leaves 145.
    const std::string suffixe = " (" + std::to_string(n) + ")";
    cle = "prime_" + code + "_" + std::to_string(n);
    // The counter stays visible even on a label as long as its column.
    lib = tronquer_caracteres(libelle, max_libelle - nombre_caracteres(suffixe)) + suffixe;
  }
  RubriquePaieConfig r;
  r.cle = cle;
  r.libelle = lib;
  r.systeme = false;
  r.deductible_its = imposable;
  r.deductible_inps_amo = cotisable;
  r.deductible_tl_cfe = soumis_tl_cfe;
  s.insert(r);
  return r;
}

// Setting the status to itself changes no data but makes the database lock the row. The read comes
// after the UPDATE, so the caller sees what the previous holder of the lock committed; reading
// first could return an outdated status.
std::optional<PrimeRule> verrouiller_regle(db::Session& s, std::int64_t rule_id) {
  if (s.execute("UPDATE prime_rules SET statut = statut WHERE id = ?", {rule_id}) != 1) return std::nullopt;
  return s.find<PrimeRule>(rule_id);
}

// ---------------------------------------------------------------- rules
ResultatRegle enregistrer_regle_prime(db::Session& s, std::optional<std::int64_t> rule_id, const Formulaire& f,
                                      std::optional<std::int64_t> auteur_id) {
  ResultatRegle r;
  // Fills in the result only and does not roll back. A refusal made once the rule is locked must
  // therefore call s.rollback() itself beforehand.
  auto refuser = [&](RefusChamp c, ResultatRegle::Refus genre = ResultatRegle::champ_invalide) {
    r.refus = genre;
    r.champ = std::move(c);
    return r;
  };
  const std::string code = PrimeRule::normaliser_code(f.get("code"));
  const std::string libelle = f.rogne("libelle");
  // Both values are already trimmed, so blanks alone count as missing. When both are missing, the
  // code is the field reported.
  if (code.empty() || libelle.empty())
    return refuser({code.empty() ? "code" : "libelle", t("Code et libellé sont obligatoires.")},
                   ResultatRegle::requis);

  // Every field read and checked before anything is written.
  PrimeRule v;
  v.code = code;
  v.libelle = libelle;
  const std::string description = f.rogne("description");
  if (!description.empty()) v.description = description;
  v.type_prime = f.rogne("type_prime");
  if (v.type_prime.empty()) v.type_prime = "personnalisee";
  v.frequence = f.rogne("frequence");
  if (v.frequence.empty()) v.frequence = "annuelle";
  for (auto [champ, valeur, libelle_champ] :
       {std::tuple<const char*, const std::string*, const char*>{"code", &v.code, "Code"},
        {"libelle", &v.libelle, "Libellé"},
        {"type_prime", &v.type_prime, "Type de prime"},
        {"frequence", &v.frequence, "Fréquence"}})
    if (auto c = refus_longueur<PrimeRule>(champ, *valeur, t(libelle_champ))) return refuser(*c);

  // An empty entry is replaced by the default before the check, so `cible` ends up holding exactly
  // the text that was checked.
  auto choix = [&](const char* champ, const char* defaut, const auto& liste, const char* libelle_champ,
                   std::string& cible) -> std::optional<RefusChamp> {
    cible = f.rogne(champ);
    if (cible.empty()) cible = defaut;
    return refus_choix(champ, cible, valeurs(liste), t(libelle_champ));
  };
  if (auto c = choix("methode_calcul", "instantanee", PrimeRule::METHODES_CALCUL_PRIME, "Méthode de calcul",
                     v.methode_calcul))
    return refuser(*c);
  if (auto c = choix("regle_prorata", "aucun", PrimeRule::REGLES_PRORATA_PRIME, "Prorata", v.regle_prorata))
    return refuser(*c);
  if (auto c = choix("traitement_sortie", "droits_acquis_uniquement", PrimeRule::TRAITEMENTS_SORTIE_PRIME,
                     "Traitement en cas de sortie", v.traitement_sortie))
    return refuser(*c);
  if (auto c = choix("mode_bulletin", "separe", PrimeRule::MODES_BULLETIN_PRIME, "Mode de bulletin",
                     v.mode_bulletin))
    return refuser(*c);

  bool lisible = true;
  // Empty and 0 both mean that the rule has no base, and base_id stays unset. Another number must
  // match a stored base.
  if (auto id = entier_saisi(f.get("base_id"), lisible); !lisible || (id && *id != 0 && !s.find<PrimeBaseConfig>(*id)))
    return refuser(refus_valeur("base_id", t("Base de calcul")));
  else if (id && *id != 0)
    v.base_id = *id;
  std::optional<long long> mois;
  if (auto c = refus_entier("mois_reference", f.get("mois_reference"), t("Mois de référence"), mois, 0, 12))
    return refuser(*c);
  // 0 lies within the accepted range 0 to 12, but it is stored as no reference month.
  if (mois && *mois != 0) v.mois_reference = static_cast<int>(*mois);

  std::optional<double> taux, fixe, plancher, plafond;
  if (auto c = refus_nombre("taux", f.get("taux"), t("Taux"), taux, 0, TAUX_MAX_PRIME)) return refuser(*c);
  for (auto [champ, cible, libelle_champ] :
       {std::tuple<const char*, std::optional<double>*, const char*>{"montant_fixe", &fixe, "Montant fixe"},
        {"plancher", &plancher, "Plancher"},
        {"plafond", &plafond, "Plafond"}})
    if (auto c = refus_montant<PrimeRule>(champ, f.get(champ), t(libelle_champ), *cible)) return refuser(*c);
  if (auto c = refus_ordre_nombres("plafond", plancher, plafond, t("Plafond"), t("Plancher"))) return refuser(*c);
  v.taux = taux;
  v.montant_fixe = decimal_de(fixe);
  v.plancher = decimal_de(plancher);
  v.plafond = decimal_de(plafond);

  PrimeRuleEligibilite elig;
  // The three arrays run in parallel: index i gives the target field, its column and its label. A
  // new criterion has to be added at the same position in each, and the loop bound raised.
  std::optional<std::string>* textes[] = {&elig.departement, &elig.categorie, &elig.type_contrat,
                                          &elig.statut_professionnel, &elig.centre_cout};
  const char* colonnes[] = {"departement", "categorie", "type_contrat", "statut_professionnel", "centre_cout"};
  const char* libelles[] = {"Département", "Catégorie", "Type de contrat", "Statut professionnel",
                            "Centre de coût"};
  for (int i = 0; i < 5; ++i) {
    const std::string champ = std::string("elig_") + colonnes[i];
    const std::string valeur = f.rogne(champ);
    // The length check needs the bare column name, while the form input is called "elig_" plus
    // that name. The refusal is rebuilt under the input's name so that the message lands on the
    // right field.
    if (auto c = refus_longueur<PrimeRuleEligibilite>(colonnes[i], valeur, t(libelles[i])))
      return refuser({champ, c->message});
    if (!valeur.empty()) *textes[i] = valeur;
  }
  std::optional<long long> anciennete;
  if (auto c = refus_entier("elig_anciennete_minimum_mois", f.get("elig_anciennete_minimum_mois"),
                            t("Ancienneté minimum (mois)"), anciennete, 0, 1200))
    return refuser(*c);
  // 0 months is stored as no minimum, which makes PrimeRule::population_eligible skip the
  // seniority test.
  if (anciennete && *anciennete != 0) elig.anciennete_minimum_mois = static_cast<int>(*anciennete);

  std::optional<PrimeRule> stockee;
  // The lock is taken only after the checks above have passed, so a mistyped field never holds up
  // another request on the same rule.
  if (rule_id) {
    stockee = verrouiller_regle(s, *rule_id);
    if (!stockee) {
      r.refus = ResultatRegle::introuvable;
      return r;
    }
    // Saving an archived version would archive it again beside the active one.
    if (stockee->statut == "archivee") {
      s.rollback();
      r.refus = ResultatRegle::archivee;
      return r;
    }
  }

  // Handled after the lock because an empty field creates a pay item, which must not remain if the
  // rule turns out to be archived. Unlike base_id, 0 has no special meaning here and is looked up
  // like other ids. The rollback releases the rule's lock.
  if (auto id = entier_saisi(f.get("rubrique_id"), lisible); !lisible || (id && !s.find<RubriquePaieConfig>(*id))) {
    s.rollback();
    return refuser(refus_valeur("rubrique_id", t("Rubrique de paie")));
  } else if (id) {
    v.rubrique_id = *id;
  } else {
    v.rubrique_id =
        _creer_rubrique_pour_regle(s, libelle, code, f.coche("imposable"), f.coche("cotisable"), f.coche("soumis_tl_cfe"))
            .id;
  }

  if (!stockee) {
    v.version = 1;
    v.statut = "actif";
    v.cree_par_id = auteur_id;
    v.cree_le = maintenant_utc();
    s.insert(v);
  } else {
    v.id = stockee->id;
    // The status and provision_mensuelle are not read from the form, so they are carried over from
    // the locked row; otherwise an edit would reset them.
    v.statut = stockee->statut;
    v.provision_mensuelle = stockee->provision_mensuelle;
    v.cree_par_id = auteur_id;  // a new version's author; kept from the stored row when edited in place
    // The record may come back with another id, when a paid version is archived and its successor
    // inserted. `v` must be reassigned, since the eligibility row and the audit entry below use
    // that id.
    v = PrimeRule::enregistrer(s, v);
  }

  // The lookup uses the id left by the save. An edit in place finds its row and updates it; a new
  // rule or a new version finds none and inserts one, so the criteria of an archived version stay
  // as they were.
  auto existante = v.eligibilite(s);
  elig.rule_id = v.id;
  if (existante) {
    elig.id = existante->id;
    s.update(elig);
  } else {
    s.insert(elig);
  }
  log_action(s, stockee ? "modification_regle_prime" : "creation_regle_prime", "prime_rule", std::to_string(v.id),
             v.code + " v" + std::to_string(v.version));
  s.commit();
  r.regle = v;
  return r;
}

// The caller's record is replaced by the locked row before the switch, so the toggle starts from
// the stored status even if the page was loaded earlier. Two requests in a row thus take "actif"
// to "inactif" and back.
std::optional<std::string> basculer_statut_regle(db::Session& s, PrimeRule& regle) {
  auto verrouillee = verrouiller_regle(s, regle.id);
  if (!verrouillee || verrouillee->statut == "archivee") {
    s.rollback();
    return std::nullopt;
  }
  regle = *verrouillee;
  regle.statut = regle.statut == "actif" ? "inactif" : "actif";
  s.update(regle);
  log_action(s, "changement_statut_regle_prime", "prime_rule", std::to_string(regle.id), regle.statut);
  s.commit();
  return regle.statut;
}

// No refusal covers three outcomes: the exclusion was added, the employee was left empty, or the
// employee was already excluded. The last two return without a commit.
std::optional<RefusChamp> ajouter_exclusion(db::Session& s, const PrimeRule& regle, const std::string& employee_id,
                                            const std::string& motif) {
  bool lisible = true;
  auto id = entier_saisi(employee_id, lisible);
  if (!lisible || (id && !s.find<Employee>(*id))) return refus_valeur("employee_id", t("Employé"));
  const std::string m = rogner(motif);
  if (auto c = refus_longueur<PrimeRuleExclusion>("motif", m, t("Motif"))) return c;
  if (!id) return std::nullopt;
  // Looking first keeps a repeated submission from running into the unique constraint on rule and
  // employee.
  if (s.query<PrimeRuleExclusion>().where("rule_id = ? AND employee_id = ?", {regle.id, *id}).count() > 0)
    return std::nullopt;
  PrimeRuleExclusion x;
  x.rule_id = regle.id;
  x.employee_id = *id;
  if (!m.empty()) x.motif = m;
  s.insert(x);
  s.commit();
  return std::nullopt;
}

// ---------------------------------------------------------------- bases
ResultatBase enregistrer_base_prime(db::Session& s, std::optional<std::int64_t> base_id, const std::string& code_saisi,
                                    const std::string& libelle_saisi, const std::vector<std::string>& champs,
                                    const std::vector<std::string>& rubrique_ids) {
  ResultatBase r;
  const std::string code = normaliser_code_base(code_saisi), libelle = rogner(libelle_saisi);
  if (code.empty() || libelle.empty()) {
    r.refus = ResultatBase::requis;
    r.champ = {code.empty() ? "code" : "libelle", t("Code et libellé sont obligatoires.")};
    return r;
  }
  for (auto [champ, valeur, libelle_champ] : {std::tuple<const char*, const std::string*, const char*>{
                                                  "code", &code, "Code"},
                                              {"libelle", &libelle, "Libellé"}})
    if (auto c = refus_longueur<PrimeBaseConfig>(champ, *valeur, t(libelle_champ))) {
      r.refus = ResultatBase::champ_invalide;
      r.champ = *c;
      return r;
    }
  std::vector<std::string> retenus;
  for (auto& c : champs) {
    const std::string v = rogner(c);
    // valeur is used here as a membership test on an empty pay line: what counts is whether an
    // optional comes back, not the amount in it. Repeated names are dropped because the table
    // allows a field once per base.
    if (PrimeBaseChampSysteme::valeur(PayrollLine{}, v) && std::find(retenus.begin(), retenus.end(), v) == retenus.end())
      retenus.push_back(v);
  }
  std::vector<std::int64_t> rubriques;
  for (auto& texte : rubrique_ids) {
    bool lisible = true;
    auto id = entier_saisi(texte, lisible);
    // One unreadable or unknown pay item refuses the whole save, whereas an unknown system field
    // above is just skipped. Empty entries are passed over, and duplicates are removed to respect
    // the unique constraint on base and item.
    if (!lisible || (id && !s.find<RubriquePaieConfig>(*id))) {
      r.refus = ResultatBase::champ_invalide;
      r.champ = refus_valeur("rubrique_ids", t("Rubriques de paie"));
      return r;
    }
    if (id && std::find(rubriques.begin(), rubriques.end(), *id) == rubriques.end()) rubriques.push_back(*id);
  }

  std::optional<PrimeBaseConfig> base;
  if (base_id) {
    base = s.find<PrimeBaseConfig>(*base_id);
    // ResultatBase has no refusal value for an unknown base, so the caller gets an exception
    // instead.
    if (!base) throw std::invalid_argument("base de prime introuvable");
  }
  // The code is unique: taken by another base, nothing is saved.
  if (s.query<PrimeBaseConfig>().where("code = ? AND id <> ?", {code, base ? base->id : std::int64_t{0}}).count() > 0) {
    r.refus = ResultatBase::code_pris;
    r.champ = {"code", t("Ce code de base est déjà utilisé.")};
    return r;
  }
  if (!base) {
    base.emplace();
    base->code = code;
    base->libelle = libelle;
    s.insert(*base);
  } else {
    base->code = code;
    base->libelle = libelle;
    s.update(*base);
    // The selection is replaced as a whole. The old rows must go before the new ones are inserted,
    // or a field or item kept by the edit would break its unique constraint.
    s.execute("DELETE FROM prime_base_champs_systeme WHERE base_id = ?", {base->id});
    s.execute("DELETE FROM prime_base_rubriques WHERE base_id = ?", {base->id});
  }
  std::vector<PrimeBaseChampSysteme> cs;
  for (auto& c : retenus) {
    PrimeBaseChampSysteme x;
    x.base_id = base->id;
    x.champ = c;
    cs.push_back(std::move(x));
  }
  std::vector<PrimeBaseRubrique> rs;
  for (auto id : rubriques) {
    PrimeBaseRubrique x;
    x.base_id = base->id;
    x.rubrique_id = id;
    rs.push_back(std::move(x));
  }
  if (!cs.empty()) s.insert_all(cs);
  if (!rs.empty()) s.insert_all(rs);
  s.commit();
  r.base = base;
  return r;
}

// ---------------------------------------------------------------- generation
ResultatGeneration generer_prime(db::Session& s, std::int64_t rule_id, int annee,
                                 const std::vector<std::string>& employee_ids, const std::string& date_reference,
                                 std::optional<std::int64_t> auteur_id) {
  ResultatGeneration r;
  // Refusals in this function all pass through here, so the rule's lock is released whichever step
  // refuses.
  auto refuser = [&](ResultatGeneration::Refus refus) {
    s.rollback();
    r.refus = refus;
    r.periode.reset();
    return r;
  };
  std::vector<std::int64_t> ids;
  // Empty entries are skipped and repeats dropped in order of first appearance: "7", "", "3", "7"
  // gives 7 and 3. One unreadable entry refuses the whole request.
  for (auto& texte : employee_ids) {
    bool lisible = true;
    auto id = entier_saisi(texte, lisible);
    if (!lisible) return refuser(ResultatGeneration::employe_inconnu);
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  if (ids.empty()) return refuser(ResultatGeneration::aucun_employe);

  // Before anything is looked up: a second request for this rule waits here until
  // the first one has committed, then sees its period or its free lines.
  auto regle = verrouiller_regle(s, rule_id);
  if (!regle) throw std::invalid_argument("règle de prime introuvable");
  if (regle->statut != "actif") return refuser(ResultatGeneration::inactive);

  std::vector<Employee> employes;
  {
    // A large selection is read with every employee at once, so the reads stay as few.
    std::map<std::int64_t, Employee> lus;
    const std::set<std::int64_t> voulus(ids.begin(), ids.end());
    if (ids.size() > LOT_EMPLOYES) {
      for (auto& e : s.query<Employee>().all())
        if (voulus.count(e.id)) lus.emplace(e.id, e);
    } else {
      std::vector<db::Param> params;
      const auto clause = db::parmi(s.dialecte(), "id", ids, params);
      for (auto& e : s.query<Employee>().where(clause, params).all()) lus.emplace(e.id, e);
    }
    // Comparing sizes works because `ids` holds no duplicates: 3 ids with 2 employees read means
    // that one does not exist, and nobody is paid.
    if (lus.size() != ids.size()) return refuser(ResultatGeneration::employe_inconnu);
    // An inactive employee is left out without a refusal, does not count in r.n and is not named
    // in the result.
    for (auto id : ids)
      if (lus.at(id).actif) employes.push_back(lus.at(id));
  }
  // This order carries through to the inserted lines and to the names reported as skipped.
  employes = _trier_par_matricule(std::move(employes), [](const Employee& e) -> const std::string& { return e.matricule; });

  PayrollPeriod periode;
  std::map<std::int64_t, PayrollLine> lignes;  // by employee
  if (regle->mode_bulletin == "fusionne") {
    auto derniere = derniere_periode_mensuelle(s);
    // The order of the tests matters: the lock is requested only when there is a period that does
    // not already read as closed. A lock that cannot be had is refused in the same way as a closed
    // period.
    if (!derniere || derniere->statut == "cloture" || !verrouiller_periode_ouverte(s, derniere->id))
      return refuser(ResultatGeneration::pas_de_periode_ouverte);
    periode = *derniere;
    for (auto& l : s.query<PayrollLine>().where("period_id = ?", {periode.id}).all()) lignes.emplace(l.employee_id, l);
    std::vector<Employee> avec_ligne;
    // A merged bonus needs an existing pay line, so employees without one are only reported.
    // Removing them from `employes` is also what keeps the later lignes.at calls from throwing.
    for (auto& e : employes) {
      if (lignes.count(e.id))
        avec_ligne.push_back(e);
      else
        r.sans_ligne.push_back(e.prenom_nom);
    }
    employes = std::move(avec_ligne);
  } else {
    auto date = lire_date_iso(rogner(date_reference));
    if (!date) return refuser(ResultatGeneration::date_invalide);
    // A special period lasts one day, so it clashes only with a period that starts and ends on
    // that same date, whichever rule created it. A monthly period that merely contains the date
    // does not count.
    if (s.query<PayrollPeriod>().where("date_debut = ? AND date_fin = ?", {*date, *date}).count() > 0)
      return refuser(ResultatGeneration::date_prise);
    periode.type_periode = "speciale";
    periode.statut = "brouillon";
    periode.date_debut = *date;
    periode.date_fin = *date;
    periode.prime_rule_id = regle->id;
    periode.cree_le = maintenant_utc();
    // Inserted before the lines are built because they need the period's id.
    s.insert(periode);
    std::vector<PayrollLine> nouvelles;
    for (auto& e : employes) {
      PayrollLine l;
      l.period_id = periode.id;
      l.employee_id = e.id;
      l.jours_travailles = 0;
      l.jours_absence = 0;
      nouvelles.push_back(std::move(l));
    }
    if (!nouvelles.empty()) s.insert_all(nouvelles);
    // The map is filled after insert_all because the steps below read the line ids from it.
    for (auto& l : nouvelles) lignes.emplace(l.employee_id, std::move(l));
  }

  // A line carries at most one free line of a rule version.
  std::set<std::int64_t> deja;
  // This finds something only in the merged mode, when the version has already been paid on the
  // month; a special period has just been created and holds no free lines. The match is on the
  // version's id, so a line from an earlier version of the rule does not count.
  for (auto& c : s.lignes("SELECT f.payroll_line_id FROM lignes_bulletin_libres f JOIN payroll_lines l ON "
                          "l.id = f.payroll_line_id WHERE l.period_id = ? AND f.prime_rule_id = ?",
                          {periode.id, regle->id}))
    deja.insert(c[0].en_entier());
  std::vector<Employee> a_payer;
  for (auto& e : employes) {
    if (deja.count(lignes.at(e.id).id))
      r.deja_generes.push_back(e.prenom_nom);
    else
      a_payer.push_back(e);
  }

  const auto montants = calculer_montants_primes(s, *regle, a_payer, annee);
  std::vector<LigneBulletinLibre> libres;
  std::vector<PrimeCalculLigne> calculs;
  const Horodatage maintenant = maintenant_utc();
  // montants[i] belongs to a_payer[i], so the list must not be filtered or reordered between the
  // calculation and this loop.
  for (std::size_t i = 0; i < a_payer.size(); ++i) {
    const auto& m = montants[i];
    const PayrollLine& ligne = lignes.at(a_payer[i].id);
    LigneBulletinLibre libre;
    libre.payroll_line_id = ligne.id;
    libre.rubrique_id = regle->rubrique_id;
    libre.libelle = regle->libelle;
    libre.montant = m.montant;
    libre.prime_rule_id = regle->id;
    libre.cree_le = maintenant;
    libres.push_back(std::move(libre));
    // Keeps how the amount was reached. A later correction changes the free line but not
    // montant_calcule here. Once such a record exists, PrimeRule::enregistrer no longer edits the
    // version in place.
    PrimeCalculLigne c;
    c.rule_id = regle->id;
    c.employee_id = a_payer[i].id;
    c.period_id = periode.id;
    c.payroll_line_id = ligne.id;
    c.base_retenue = m.base_retenue;
    c.mois_utilises = m.mois_utilises;
    c.taux_applique = m.taux_applique;
    c.prorata_applique = m.prorata_applique;
    c.montant_calcule = m.montant;
    c.prepare_par_id = auteur_id;
    c.calcule_le = maintenant;
    calculs.push_back(std::move(c));
  }
  if (!libres.empty()) {
    // The free lines have to be stored before the context loads them for these pay lines, or the
    // recompute would miss the bonus.
    s.insert_all(libres);
    // The lines recomputed through one input context read for all of them.
    std::set<std::int64_t> emp_ids;
    std::vector<std::int64_t> ids_lignes, ids_employes;
    for (auto& e : a_payer) {
      emp_ids.insert(e.id);
      ids_employes.push_back(e.id);
      ids_lignes.push_back(lignes.at(e.id).id);
    }
    // The context decides by itself when reading every employee costs less.
    auto ctx = ContexteCalculPaie::charger(s, periode, emp_ids);
    ctx.charger_lignes_libres(s, ids_lignes);
    if (periode.type_periode != "speciale") ctx.charger_soldes_cp(s, ids_employes);
    std::vector<PayrollLine> calculees;
    calculees.reserve(a_payer.size());
    for (auto& e : a_payer) {
      // A reference into `lignes`: the recompute fills in the map's own line, and the copy taken
      // afterwards goes into the single batch update.
      PayrollLine& l = lignes.at(e.id);
      calculer_ligne(s, ctx, l, e);
      calculees.push_back(l);
    }
    s.update_all(calculees);
    // Totals kept for the period were made from the lines as they stood before this recompute.
    invalider_totaux_periode(s, periode.id);
    s.insert_all(calculs);
  }
  // When the selected employees were all skipped, n is 0 and the run is still logged and
  // committed, with the names in deja_generes and sans_ligne to explain it.
  r.n = static_cast<int>(a_payer.size());
  log_action(s, "generation_prime", "prime_rule", std::to_string(regle->id),
             regle->code + " ; " + std::to_string(r.n) + " employé(s) ; période " + std::to_string(periode.id));
  s.commit();
  r.periode = periode;
  return r;
}

// ---------------------------------------------------------------- correction
ResultatCorrection corriger_calcul_prime(db::Session& s, PrimeCalculLigne& calcul, const std::string& montant,
                                         const std::string& justification) {
  ResultatCorrection r;
  auto v = lire_reel(nombre_a_la_francaise(rogner(montant)));
  const std::string motif = rogner(justification);
  // The limit applies to the absolute value, so zero and negative corrections are accepted. An
  // unusable amount and a missing justification give the same refusal.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > MONTANT_MAX_SAISIE || motif.empty()) {
    r.refus = ResultatCorrection::requis;
    return r;
  }
  // A calculation without a period, or whose period no longer exists, needs no period lock: only
  // its own record is corrected. A period that is no longer open refuses the correction before
  // anything changes.
  std::optional<PayrollPeriod> periode;
  if (calcul.period_id) {
    periode = s.find<PayrollPeriod>(*calcul.period_id);
    if (periode && !verrouiller_periode_ouverte(s, periode->id)) {
      s.rollback();
      r.refus = ResultatCorrection::cloturee;
      return r;
    }
  }
  calcul.montant_final = *v;
  calcul.justification_modification = motif;
  s.update(calcul);
  if (calcul.payroll_line_id && periode) {
    auto ligne = s.find<PayrollLine>(*calcul.payroll_line_id);
    // Should several free lines match, the one with the lowest id is taken.
    auto libre = s.query<LigneBulletinLibre>()
                     .where("payroll_line_id = ? AND prime_rule_id = ?", {*calcul.payroll_line_id, calcul.rule_id})
                     .order_by("id")
                     .first();
    auto employe = ligne ? s.find<Employee>(ligne->employee_id) : std::nullopt;
    if (ligne && libre && employe) {
      // The free line must be saved before recompute_line, so that the pay line is worked out with
      // the corrected amount. If the line, the free line or the employee is gone, the correction
      // stays on the calculation record alone.
      libre->montant = *v;
      s.update(*libre);
      recompute_line(s, *ligne, *employe, *periode);
    }
  }
  log_action(s, "modification_manuelle_prime", "prime_calcul", std::to_string(calcul.id), motif);
  s.commit();
  return r;
}

}  // namespace solvenar
