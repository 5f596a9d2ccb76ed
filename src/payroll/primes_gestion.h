// Bonus rules and their calculation bases as the settings pages save them, the
// named exclusions, the generation of a rule's bonus into pay lines and the
// manual correction of a computed amount. Each operation that changes something
// writes its audit row (where there is one) and commits once; a refusal writes
// nothing. Messages of refusals are already in the request's language.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/formulaire.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

namespace solvenar {

// Trimmed, upper case, blanks replaced by "_".
std::string normaliser_code_base(std::string_view code);

// The dedicated pay item of a rule: key "prime_{code}" and the rule's label, with a
// counter on both while either is taken. Added and flushed; never commits.
RubriquePaieConfig _creer_rubrique_pour_regle(db::Session& s, const std::string& libelle, const std::string& code,
                                              bool imposable, bool cotisable, bool soumis_tl_cfe);

// Takes the write lock of the rule's row until the transaction ends and reads it
// again; none when it does not exist. Two requests on one rule (an edit, a
// generation) then run one after the other.
std::optional<PrimeRule> verrouiller_regle(db::Session& s, std::int64_t rule_id);

// A rule's rate multiplies its base: at most a hundred times it.
inline constexpr double TAUX_MAX_PRIME = 100;

struct ResultatRegle {
  enum Refus { aucun, requis, champ_invalide, archivee, introuvable };
  Refus refus = aucun;
  RefusChamp champ;  // the field and its message for `requis` and `champ_invalide`
  std::optional<PrimeRule> regle;
};
// Saves the rule form: a new rule when `rule_id` is none, else the edit of that
// version (in place while it has never been paid, else a new version). An
// archived version is never edited.
ResultatRegle enregistrer_regle_prime(db::Session& s, std::optional<std::int64_t> rule_id, const Formulaire& f,
                                      std::optional<std::int64_t> auteur_id);

// `actif` <-> `inactif`; none for an archived version (refused, nothing written).
std::optional<std::string> basculer_statut_regle(db::Session& s, PrimeRule& regle);

// Adds the exclusion unless the employee is already excluded from that version; an
// empty employee writes nothing. Refused for an unreadable or unknown employee.
std::optional<RefusChamp> ajouter_exclusion(db::Session& s, const PrimeRule& regle, const std::string& employee_id,
                                            const std::string& motif);

struct ResultatBase {
  enum Refus { aucun, requis, code_pris, champ_invalide };
  Refus refus = aucun;
  RefusChamp champ;
  std::optional<PrimeBaseConfig> base;
};
// `champs` outside the seven system fields are ignored; every pay item must exist.
ResultatBase enregistrer_base_prime(db::Session& s, std::optional<std::int64_t> base_id, const std::string& code,
                                    const std::string& libelle, const std::vector<std::string>& champs,
                                    const std::vector<std::string>& rubrique_ids);

struct ResultatGeneration {
  enum Refus { aucun, inactive, aucun_employe, employe_inconnu, date_invalide, date_prise, pas_de_periode_ouverte };
  Refus refus = aucun;
  std::optional<PayrollPeriod> periode;
  int n = 0;                             // bonuses written
  std::vector<std::string> deja_generes;  // names skipped: this version is already on their line
  std::vector<std::string> sans_ligne;    // names skipped: no line in the open month
};
// Writes the bonus of the ticked active employees for `annee`: a new special
// period on `date_reference` (`separe`) or the latest monthly period when open
// (`fusionne`); a free line, the line's recompute and the calculation record per
// employee; one commit. The rule's row is locked first, so that a second request
// for the same rule waits and then finds the first one's period or free lines.
ResultatGeneration generer_prime(db::Session& s, std::int64_t rule_id, int annee,
                                 const std::vector<std::string>& employee_ids, const std::string& date_reference,
                                 std::optional<std::int64_t> auteur_id);

struct ResultatCorrection {
  enum Refus { aucun, requis, cloturee };
  Refus refus = aucun;
};
// Sets the corrected amount and its justification (the computed amount stays),
// carries it onto the free line of this rule version when it still exists and
// recomputes that pay line.
ResultatCorrection corriger_calcul_prime(db::Session& s, PrimeCalculLigne& calcul, const std::string& montant,
                                         const std::string& justification);

}  // namespace solvenar
