/*
 * Checks and completes a bid analysis before its submission, and describes the analysis to the
 * approval circuit. A submission goes from complete notes to the waiver, then freezes the scores,
 * finds the best offer and settles the retained supplier; the order matters because the best offer
 * is read from the scores just stored. Those scores are written before the last checks can refuse,
 * which is why a refusal calls for a rollback. The circuit's amount is later found through the
 * retained supplier that the submission saved.
 */
#include "procurement/analyses_offres.h"

#include <set>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "procurement/analyse_offre_engine.h"

namespace solvenar {

// Built once and kept for the whole run, so the returned reference stays valid. Entries are lower
// case and include the dot.
const std::vector<std::string>& extensions_devis_autorisees() {
  static const std::vector<std::string> e{".pdf", ".png", ".jpg", ".jpeg", ".xlsx", ".docx"};
  return e;
}

std::vector<OffreFournisseur> offres_analyse(db::Session& s, std::int64_t analyse_id) {
  return s.query<OffreFournisseur>().where("analyse_id = ?", {analyse_id}).order_by("id").all();
}

namespace {

std::string nom_fournisseur(db::Session& s, std::int64_t id) {
  // A missing supplier or a null name falls back to the id as text, so the refusal still
  // identifies the offer.
  auto v = s.scalaire("SELECT nom FROM fournisseurs WHERE id = ?", {id});
  return v && !v->est_nul() ? v->en_texte() : std::to_string(id);
}

// The first offer, in reading order, lacking a note for a criterion of the analysis.
std::optional<RefusAnalyse> notes_incompletes(db::Session& s, const AnalyseOffre& a,
                                              const std::vector<OffreFournisseur>& offres) {
  auto criteres = criteres_et_poids_pour_analyse(s, a);
  // Without criteria no note can be missing, and the submission goes on.
  if (criteres.empty()) return std::nullopt;
  std::map<std::int64_t, std::set<std::int64_t>> notes;
  // One query fetches the notes of all the offers. Notes on criteria no longer in the analysis
  // come along too, but are not looked up below.
  for (auto& l :
       s.lignes("SELECT n.offre_id, n.critere_id FROM notes_critere_offre n JOIN offres_fournisseur o "
                "ON o.id = n.offre_id WHERE o.analyse_id = ?",
                {a.id}))
    notes[l[0].en_entier()].insert(l[1].en_entier());
  for (const auto& o : offres) {
    std::vector<std::string> manquants;
    // An offer without notes gets an empty set from operator[], so all its criteria are reported,
    // in the resolver's order. A criterion of weight 0 needs a note as well.
    for (const auto& c : criteres)
      if (!notes[o.id].count(c.critere.id)) manquants.push_back(c.critere.libelle);
    if (!manquants.empty())
      return RefusAnalyse{"L'offre de {fournisseur} n'a pas encore de note pour : {criteres}.",
                          nom_fournisseur(s, o.fournisseur_id), joindre(manquants, ", ")};
  }
  return std::nullopt;
}

}  // namespace

std::optional<RefusAnalyse> preparer_soumission_analyse(db::Session& s, AnalyseOffre& a,
                                                        const SaisieSoumissionAnalyse& saisie) {
  auto offres = offres_analyse(s, a.id);
  if (auto refus = notes_incompletes(s, a, offres)) return refus;
  // Every offer counts; with enough offers the field is not read and an earlier reason stays.
  if (derogation_requise(static_cast<int>(offres.size()))) {
    std::string motif = rogner(saisie.motif_derogation);
    if (motif.empty())
      return RefusAnalyse{"Moins de 3 offres actives : indiquez un motif de dérogation obligatoire.", "", ""};
    // Set in memory only at this point; the UPDATE at the end stores it.
    a.motif_derogation_nombre_offres = motif;
  }
  // Must come before meilleure_offre, which reads the stored scores back from the database.
  offres = a.figer_scores(s);
  auto meilleure = a.meilleure_offre(s);
  // Without offers this stays empty, and the membership check below refuses the submission.
  std::optional<std::int64_t> retenu = meilleure ? std::optional(meilleure->fournisseur_id) : std::nullopt;
  std::string texte_retenu = rogner(saisie.fournisseur_retenu);
  if (!texte_retenu.empty()) {
    // A value naming no offer's supplier is refused, never read as "the best".
    auto id = lire_entier(texte_retenu);
    // Text that is not an integer empties the choice, so it fails the membership check as an
    // unknown supplier does.
    retenu = id ? std::optional<std::int64_t>(*id) : std::nullopt;
  }
  bool parmi = false;
  // The comparison is on supplier ids, not offer ids. Once it succeeds, retenu is known to hold a
  // value, which the dereference below relies on.
  for (const auto& o : offres) parmi = parmi || (retenu && o.fournisseur_id == *retenu);
  if (!parmi)
    return RefusAnalyse{"Sélectionnez le fournisseur retenu parmi les offres de cette analyse.", "", ""};
  std::string justification = rogner(saisie.justification);
  // Suppliers are compared, not scores: if two offers tie at 7.5, the earlier one is the best, and
  // retaining the later one still needs a justification.
  if (meilleure && *retenu != meilleure->fournisseur_id && justification.empty())
    return RefusAnalyse{
        "Le fournisseur retenu diffère du meilleur score pondéré : une justification écrite est obligatoire.",
        "", ""};
  a.fournisseur_retenu_id = retenu;
  // A justification is kept even when the best offer is retained, and an empty one clears an
  // earlier text, unlike the waiver reason.
  a.justification_choix = justification.empty() ? std::nullopt : std::optional(justification);
  // Naming the three columns leaves the rest of the row alone, whatever the object in memory holds
  // for them.
  s.execute(
      "UPDATE analyses_offres SET motif_derogation_nombre_offres = ?, fournisseur_retenu_id = ?, "
      "justification_choix = ? WHERE id = ?",
      {a.motif_derogation_nombre_offres, a.fournisseur_retenu_id, a.justification_choix, a.id});
  return std::nullopt;
}

CircuitDocument circuit_analyse_offre() {
  CircuitDocument c;
  c.type_cle = TYPE_ANALYSE_OFFRE;
  c.table = "analyses_offres";
  c.scope_numero = TYPE_ANALYSE_OFFRE;
  // The fragment refers to the analysis as d, so the query that embeds it must use that alias.
  c.expression_proprietaire =
      "(SELECT da.demandeur_id FROM demandes_achat da WHERE da.id = d.demande_achat_id)";
  // The request's creator has the rights of the analysis's.
  c.autres_createurs = [](db::Session& s, const EnteteDocument& d) {
    std::vector<std::int64_t> r;
    for (auto& l : s.lignes("SELECT da.cree_par_id FROM demandes_achat da JOIN analyses_offres a ON "
                            "a.demande_achat_id = da.id WHERE a.id = ?",
                            {d.id}))
      if (!l[0].est_nul()) r.push_back(l[0].en_entier());
    return r;
  };
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<OffreFournisseur>().where("analyse_id = ?", {d.id}).count();
  };
  c.montant_dimensions = [](db::Session& s, const EnteteDocument& d) {
    MontantDimensions m;
    // The LEFT JOIN keeps the row when no supplier is retained or its offer is gone: the amount is
    // then 0.0 while the request's project, funder and department are still reported. One offer
    // per supplier and analysis means at most one row.
    auto l = s.lignes(
        "SELECT o.montant_propose, da.project_id, da.funder_id, da.departement FROM analyses_offres a JOIN "
        "demandes_achat da ON da.id = a.demande_achat_id LEFT JOIN offres_fournisseur o ON o.analyse_id = "
        "a.id "
        "AND o.fournisseur_id = a.fournisseur_retenu_id WHERE a.id = ?",
        {d.id});
    if (l.empty()) return m;
    m.montant = l[0][0].est_nul() ? 0.0 : l[0][0].en_reel();
    if (!l[0][1].est_nul()) m.project_id = l[0][1].en_entier();
    if (!l[0][2].est_nul()) m.funder_id = l[0][2].en_entier();
    if (!l[0][3].est_nul()) m.departement = l[0][3].en_texte();
    return m;
  };
  c.additions_aux_decisions_seules = true;
  auto& p = c.phrases;
  p.creee = "Analyse des offres créée.";
  p.verrouillee_lignes = "Cette analyse est verrouillée : impossible d'ajouter une offre.";
  p.ligne_ajoutee = "Offre ajoutée.";
  p.ligne_supprimee = "Offre supprimée.";
  p.deja_soumise = "Cette analyse est déjà soumise ou traitée.";
  p.sans_ligne = "Ajoutez au moins une offre avant de soumettre l'analyse.";
  p.soumise = "Analyse des offres soumise pour approbation.";
  p.pas_en_attente = "Cette analyse n'est pas en attente d'approbation.";
  p.approuvee = "Analyse des offres {numero} approuvée.";
  p.motif_rejet =
      "Indiquez le motif du rejet : le commentaire est obligatoire (le préparateur doit savoir quoi "
      "corriger).";
  p.rejetee = "Analyse des offres {numero} rejetée et renvoyée pour correction.";
  p.pdf_brouillon = "Le procès-verbal n'est disponible qu'une fois l'analyse soumise.";
  c.courriel = {"Analyse des offres à approuver — ", "L'analyse des offres ", "Achats", {}};
  return c;
}

}  // namespace solvenar
