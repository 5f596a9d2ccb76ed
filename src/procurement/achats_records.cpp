/*
 * Maps the purchase-request and bid-evaluation records to their tables and holds the logic that
 * spans several of them. A request line's charges come from its splits, or failing that from the
 * line completed by its header. On the evaluation side a weight is resolved when a note is written
 * and copied into that note; scores are then computed from the copies alone, so changing a grid
 * leaves existing scores as they are until the notes are written again. The best offer is picked
 * from stored scores, so figer_scores has to run before meilleure_offre for the choice to reflect
 * the current notes.
 */
#include "procurement/achats_records.h"

#include <algorithm>
#include <map>

#include "core/compteurs.h"
#include "procurement/analyse_offre_engine.h"

namespace solvenar {

SOLVENAR_TABLE(DemandeAchat, "demandes_achat", SOLVENAR_DEMANDE_ACHAT,
               db::relation("lignes", "demande_achat_lignes", "demande_achat_id"),
               db::relation("pieces_jointes", "demande_achat_pieces_jointes", "demande_achat_id"),
               db::relation("bons_commande", "bons_commande", "demande_achat_id"),
               db::relation("analyse_offre", "analyses_offres", "demande_achat_id"))
SOLVENAR_TABLE(DemandeAchatLigne, "demande_achat_lignes", SOLVENAR_DEMANDE_ACHAT_LIGNE,
               db::relation("imputations", "demande_achat_ligne_imputations", "demande_achat_ligne_id",
                            db::supprime_avec_parent))
SOLVENAR_TABLE(DemandeAchatLigneImputation, "demande_achat_ligne_imputations",
               SOLVENAR_DEMANDE_ACHAT_LIGNE_IMPUTATION)
SOLVENAR_TABLE(DemandeAchatPieceJointe, "demande_achat_pieces_jointes", SOLVENAR_DEMANDE_ACHAT_PIECE_JOINTE)
SOLVENAR_TABLE(CritereEvaluation, "criteres_evaluation", SOLVENAR_CRITERE_EVALUATION)
SOLVENAR_TABLE(GrilleEvaluation, "grilles_evaluation", SOLVENAR_GRILLE_EVALUATION,
               db::relation("criteres_grille", "grille_evaluation_criteres", "grille_id",
                            db::supprime_avec_parent))
SOLVENAR_TABLE(GrilleEvaluationCritere, "grille_evaluation_criteres", SOLVENAR_GRILLE_EVALUATION_CRITERE,
               db::contrainte_unique("uq_grille_critere", {"grille_id", "critere_id"}))
SOLVENAR_TABLE(AnalyseOffre, "analyses_offres", SOLVENAR_ANALYSE_OFFRE,
               db::relation("offres", "offres_fournisseur", "analyse_id", db::supprime_avec_parent))
SOLVENAR_TABLE(OffreFournisseur, "offres_fournisseur", SOLVENAR_OFFRE_FOURNISSEUR,
               db::contrainte_unique("uq_offre_analyse_fournisseur", {"analyse_id", "fournisseur_id"}),
               db::relation("notes", "notes_critere_offre", "offre_id", db::supprime_avec_parent))
SOLVENAR_TABLE(NoteCritereOffre, "notes_critere_offre", SOLVENAR_NOTE_CRITERE_OFFRE,
               db::contrainte_unique("uq_note_offre_critere", {"offre_id", "critere_id"}))

std::string DemandeAchat::priorite_saisie(const std::string& saisie,
                                          const std::optional<std::string>& precedente) {
  // The match is exact: another case or a stray space counts as unknown. The previous value is
  // then returned without being compared with the list.
  for (const char* p : PRIORITES_DEMANDE_ACHAT)
    if (saisie == p) return saisie;
  return precedente.value_or("Normale");
}

std::vector<ChargeEffective> DemandeAchatLigne::charges_effectives(
    const DemandeAchat& entete, const std::vector<DemandeAchatLigneImputation>& imputations) const {
  std::vector<ChargeEffective> r;
  // A split's empty funder or project stays empty here. With budget_estime 200, splits of 60 and
  // 40 percent give 120 and 80.
  for (auto& i : imputations)
    r.push_back({i.funder_id, i.project_id, i.budget_line_id, i.pourcentage, i.montant(*this),
                 i.montant_monnaie_locale(*this)});
  // Funder and project fall back separately, so a line with its own project but no funder pairs
  // that project with the header's funder. The budget line has no counterpart in the header and
  // stays as it is.
  if (r.empty())
    r.push_back({funder_id ? funder_id : entete.funder_id, project_id ? project_id : entete.project_id,
                 budget_line_id, 100.0, budget_estime, montant_monnaie_locale});
  return r;
}

std::vector<ChargeEffective> DemandeAchatLigne::charges_effectives(db::Session& s) const {
  // When the header is not found, an empty one stands in, so a line without splits keeps only its
  // own funder and project.
  auto entete = s.find<DemandeAchat>(demande_achat_id);
  return charges_effectives(entete.value_or(DemandeAchat{}),
                            s.enfants<DemandeAchatLigneImputation>("demande_achat_ligne_id", id));
}

bool DemandeAchatLigne::deplacer_quantite_commandee(db::Session& s, std::int64_t id, double delta) {
  // Only the id is passed, so a line object already loaded keeps its old quantite_commandee, and
  // its quantite_commandable() is stale until it is read again.
  return deplacer_compteur(s, "demande_achat_lignes", "quantite_commandee", id, delta, Plancher::zero);
}

std::vector<CriterePoids> criteres_et_poids_pour_analyse(db::Session& s, const AnalyseOffre& a) {
  std::vector<CriterePoids> r;
  if (!a.grille_id) {
    for (auto& c : s.query<CritereEvaluation>().where("actif = TRUE").order_by("ordre, libelle, id").all()) {
      // Copied out before c is moved into the result, so nothing is read from a moved-from object.
      double poids = c.poids_defaut;
      r.push_back({std::move(c), poids});
    }
    return r;
  }
  // The constraint uq_grille_critere allows one line per criterion and grid, so no weight
  // overwrites another. Inactive criteria are in this map too, but the query below leaves them
  // out.
  std::map<std::int64_t, double> poids;
  for (const auto& l : s.enfants<GrilleEvaluationCritere>("grille_id", *a.grille_id))
    poids[l.critere_id] = l.poids;
  for (auto& c : s.query<CritereEvaluation>()
                     .where("actif = TRUE AND id IN (SELECT critere_id FROM grille_evaluation_criteres WHERE "
                            "grille_id = ?)",
                            {*a.grille_id})
                     .order_by("ordre, libelle, id")
                     .all()) {
    // The subquery draws on the same grid lines as the map, so the key is expected to be there;
    // operator[] would give a weight of 0 for an absent one.
    double p = poids[c.id];
    r.push_back({std::move(c), p});
  }
  return r;
}

std::optional<double> AnalyseOffre::poids_pour(db::Session& s, std::int64_t critere_id) const {
  // Each call runs the whole resolver again, so a loop over many criteria does better to resolve
  // once and pass the weights on. A weight of 0 is returned as a value, distinct from none: the
  // note is stored but does not count in the score.
  for (const auto& c : criteres_et_poids_pour_analyse(s, *this))
    if (c.critere.id == critere_id) return c.poids;
  return std::nullopt;
}

std::vector<OffreFournisseur> AnalyseOffre::figer_scores(db::Session& s) const {
  auto offres = s.query<OffreFournisseur>().where("analyse_id = ?", {id}).order_by("id").all();
  for (auto& o : offres) {
    // An offer without notes gets 0.0 rather than staying empty, and a score from an earlier
    // submission is replaced.
    o.score_pondere = o.calculer_score(s);
    s.update(o);
  }
  return offres;
}

std::optional<OffreFournisseur> AnalyseOffre::meilleure_offre(db::Session& s) const {
  auto offres = s.query<OffreFournisseur>().where("analyse_id = ?", {id}).order_by("id").all();
  std::vector<std::optional<double>> scores;
  for (const auto& o : offres) scores.push_back(o.score_pondere);
  // The position returned indexes offres, so scores must be filled in the same order. The
  // qualifier is needed because the unqualified name would find this method instead of the
  // engine's function.
  auto i = solvenar::meilleure_offre(scores);
  if (!i) return std::nullopt;
  return offres[*i];
}

double OffreFournisseur::score_pondere_de(const std::vector<NoteCritereOffre>& notes) {
  std::vector<std::pair<double, double>> paires;
  // The weight is the one frozen in the note, so a criterion deactivated since still counts. Notes
  // 8 and 5 with weights 60 and 40 give (480 + 200) / 100 = 6.8.
  for (const auto& n : notes) paires.emplace_back(n.note, n.poids_applique);
  return solvenar::score_pondere(paires);
}

double OffreFournisseur::calculer_score(db::Session& s) const {
  return score_pondere_de(s.enfants<NoteCritereOffre>("offre_id", id));
}

std::optional<NoteCritereOffre> NoteCritereOffre::noter(db::Session& s, std::int64_t offre_id,
                                                        std::int64_t critere_id, double note) {
  // The path runs from the offer to its analysis, then to the criterion's weight; a break at any
  // step returns none before anything is written.
  auto offre = s.find<OffreFournisseur>(offre_id);
  if (!offre) return std::nullopt;
  auto analyse = s.find<AnalyseOffre>(offre->analyse_id);
  if (!analyse) return std::nullopt;
  auto poids = analyse->poids_pour(s, critere_id);
  if (!poids) return std::nullopt;
  return noter(s, offre_id, critere_id, note, *poids);
}

NoteCritereOffre NoteCritereOffre::noter(db::Session& s, std::int64_t offre_id, std::int64_t critere_id,
                                         double note, double poids) {
  // Looking for the pair first keeps to one row per offer and criterion, as uq_note_offre_critere
  // demands; a plain insert would break it on the second scoring.
  auto n =
      s.query<NoteCritereOffre>().where("offre_id = ? AND critere_id = ?", {offre_id, critere_id}).first();
  if (n) {
    n->note = note;
    n->poids_applique = poids;
    s.update(*n);
    return *n;
  }
  NoteCritereOffre nouvelle;
  nouvelle.offre_id = offre_id;
  nouvelle.critere_id = critere_id;
  nouvelle.note = note;
  nouvelle.poids_applique = poids;
  s.insert(nouvelle);
  return nouvelle;
}

}  // namespace solvenar
