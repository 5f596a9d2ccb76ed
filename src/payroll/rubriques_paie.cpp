/*
 * Guards the list of pay items: a free item is added only under a label and a key not yet taken,
 * and deletion is refused for items the engine or a payslip line relies on. Refusals come back as
 * enum values, tested in a fixed order, so the caller learns the first obstacle only. Successful
 * writes are logged in the caller's transaction.
 */
#include "payroll/rubriques_paie.h"

#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/formulaire.h"
#include "core/listes_reference.h"
#include "labour_law/chiffres_legaux.h"

namespace solvenar {

bool rubrique_du_moteur(const std::string& cle) {
  for (auto& r : RUBRIQUES_SYSTEME_DEFAUT)
    if (cle == r.cle) return true;
  return false;
}

std::set<std::int64_t> rubriques_utilisees(db::Session& s) {
  return listes::ids(s,
                     "SELECT DISTINCT rubrique_id FROM lignes_bulletin_libres WHERE rubrique_id IS NOT NULL");
}

RefusRubrique ajouter_rubrique(db::Session& s, RubriquePaieConfig& r) {
  if (s.query<RubriquePaieConfig>().where("libelle = ?", {r.libelle}).count())
    return RefusRubrique::libelle_pris;
  // The key is cut to the column's length before the uniqueness test, so two long labels that
  // differ only near the end can still be refused as cle_prise.
  r.cle = tronquer_caracteres(RubriquePaieConfig::cle_depuis_libelle(r.libelle),
                              *longueur_colonne<RubriquePaieConfig>("cle"));
  if (s.query<RubriquePaieConfig>().where("cle = ?", {r.cle}).count()) return RefusRubrique::cle_prise;
  // Set here whatever the caller passed: an item added this way is never a system one, and it
  // takes the next rank of the list.
  r.systeme = false;
  r.ordre = listes::ordre_suivant(s, "rubriques_paie_config");
  s.insert(r);
  log_action(s, "creation_rubrique", "rubrique_paie_config", r.libelle);
  return RefusRubrique::aucun;
}

void maj_deductibilite(db::Session& s, RubriquePaieConfig& r, bool inps_amo, bool its, bool tl_cfe) {
  r.deductible_inps_amo = inps_amo;
  r.deductible_its = its;
  r.deductible_tl_cfe = tl_cfe;
  s.update(r);
  log_action(s, "maj_rubrique", "rubrique_paie_config", r.libelle);
}

RefusSuppressionRubrique refus_suppression_rubrique(db::Session& s, const RubriquePaieConfig& r) {
  if (rubrique_du_moteur(r.cle)) return RefusSuppressionRubrique::moteur;
  if (s.query<LigneBulletinLibre>().where("rubrique_id = ?", {r.id}).count())
    return RefusSuppressionRubrique::utilisee;
  return RefusSuppressionRubrique::aucun;
}

}  // namespace solvenar
