// Bid analyses on the circuit's pages, on SQLite and PostgreSQL: created on an approved purchase
// request only and once; offers, quotes and notes refused without writing anything; the
// submission's checks in their order (notes complete, waiver, retained supplier, justification)
// with the scores frozen; decisions by the requester's supervisor then the administrator, never
// by the requester; a rejection corrected and submitted again in the next cycle; a criterion left
// off the grid after scoring; the rule chosen on the retained offer's amount; two approvals of
// the last step at once; the minutes.
#include <chrono>

#include "demandes_achat_test.h"
#include "outils_pdf.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace demandes_achat_http_test {

// A test walks one analysis through its life: `demande_approuvee` gives the request, `lancer`
// opens the analysis, `offre` and `noter` fill it, `soumettre` sends it to the circuit and posts
// to `decider` settle it. The posting helpers other than `lancer` return the message shown to the
// user, and the effect is then checked in the database with the reading helpers.
class AnalysesOffres : public DemandesAchat {
 protected:
  static std::string page(std::int64_t id) { return "/analyses-offres/analyse/" + std::to_string(id); }
  // For analysis 7 and offer 12, the action "noter" gives
  // "/analyses-offres/analyse/7/offre/12/noter".
  static std::string offre_url(std::int64_t id, std::int64_t offre, const std::string& action) {
    return page(id) + "/offre/" + std::to_string(offre) + "/" + action;
  }
  // Decisions and the minutes hang directly under the analysis's number, without the "analyse"
  // segment of `page`: "/analyses-offres/7/approuver" or "/analyses-offres/7/pv.pdf".
  static std::string decider(std::int64_t id, const std::string& action) {
    return "/analyses-offres/" + std::to_string(id) + "/" + action;
  }
  static std::string creation(std::int64_t demande) { return detail(demande) + "/analyse/creer"; }
  // The stored name is what `unique` returns, so expected texts must take it from
  // `nom_fournisseur` rather than repeat the argument.
  std::int64_t fournisseur(const std::string& nom) {
    db::Session s(serveur->base());
    Fournisseur f;
    f.nom = unique(nom);
    s.insert(f);
    s.commit();
    return f.id;
  }
  std::string nom_fournisseur(std::int64_t id) {
    db::Session s(serveur->base());
    return s.find<Fournisseur>(id)->nom;
  }
  // `poids` is the weight used by analyses without a named grid; a grid carries its own weights,
  // given to `grille`.
  std::int64_t critere(const std::string& libelle, double poids) {
    db::Session s(serveur->base());
    CritereEvaluation c;
    c.libelle = unique(libelle);
    c.poids_defaut = poids;
    s.insert(c);
    s.commit();
    return c.id;
  }
  // The grid is inserted before its lines because they need its id, and both are committed
  // together. `actif` set to false makes a grid that a creation must refuse.
  std::int64_t grille(const std::vector<std::pair<std::int64_t, double>>& lignes, bool actif = true) {
    db::Session s(serveur->base());
    GrilleEvaluation g;
    g.nom = unique("Grille");
    g.actif = actif;
    s.insert(g);
    for (auto [c, p] : lignes) {
      GrilleEvaluationCritere l;
      l.grille_id = g.id;
      l.critere_id = c;
      l.poids = p;
      s.insert(l);
    }
    s.commit();
    return g.id;
  }
  // A request of the team's requester, put straight to `approuve` (its circuit is tested apart).
  std::int64_t demande_approuvee(Equipe& e) {
    Client& dem = *e.responsable.client;
    auto id = creer(dem, {{"project_id", std::to_string(e.projet_a)}});
    ligne(dem, id, "Groupe électrogène", "1", "1500000", e.projet_a, e.drl_a);
    // The status is written by SQL, so no approval steps are run for the request. Its line is
    // added before this, while the request is still a draft.
    executer("UPDATE demandes_achat SET statut = 'approuve' WHERE id = ?", {id});
    dem.get(detail(id));
    return id;
  }
  // An empty `grille_id` asks for the standard criteria. The result is 0 when the redirect does
  // not lead to an analysis. A request that already has an analysis redirects to that one, so a
  // non-zero id alone does not prove that a new analysis was made.
  std::int64_t lancer(Client& c, std::int64_t demande, const std::string& grille_id = "") {
    auto r = c.post(creation(demande), {{"grille_id", grille_id}});
    std::smatch m;
    std::string lieu = r.location();
    if (!std::regex_search(lieu, m, std::regex("/analyses-offres/analyse/([0-9]+)$"))) return 0;
    c.get(lieu);
    return std::stoll(m[1]);
  }
  // The amount is passed as text and sent unchanged, which lets a test post values such as "abc"
  // or an empty field.
  std::string offre(Client& c, std::int64_t id, std::int64_t f, const std::string& montant,
                    const Champs& autres = {}) {
    return message(
        c, c.post(page(id) + "/offre/ajouter",
                  avec({{"fournisseur_id", std::to_string(f)}, {"montant_propose", montant}}, autres)));
  }
  // Sorted by id: index 0 is the oldest offer still present, and indexes shift when an offer is
  // deleted.
  std::vector<OffreFournisseur> offres(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<OffreFournisseur>().where("analyse_id = ?", {id}).order_by("id").all();
  }
  std::string noter(Client& c, std::int64_t id, std::int64_t offre_id, const Champs& notes) {
    return message(c, c.post(offre_url(id, offre_id, "noter"), notes));
  }
  // With no fields, the form carries neither waiver reason, retained supplier nor justification,
  // and the server has to settle each by itself.
  std::string soumettre(Client& c, std::int64_t id, const Champs& champs = {}) {
    return message(c, c.post(page(id) + "/soumettre", champs));
  }
  AnalyseOffre analyse(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<AnalyseOffre>(id);
  }
  // Counts the notes of the analysis over its offers taken together, reaching them through the
  // offers table: two offers with two notes each give 4.
  long long nombre_notes(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<NoteCritereOffre>()
        .where("offre_id IN (SELECT id FROM offres_fournisseur WHERE analyse_id = ?)", {id})
        .count();
  }
  // The form field of a criterion's note: criterion 12 is sent as "note_12".
  static std::string note(std::int64_t critere) { return "note_" + std::to_string(critere); }
};

// One analysis is carried through its whole life, and each block relies on the state left by the
// one before: the notes given in the middle decide the scores, the supplier retained and the lines
// of the minutes checked at the end.
TEST_P(AnalysesOffres, CreeeNoteeSoumiseEtApprouvee) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  // Not on a request that is not approved.
  auto brouillon = creer(dem);
  EXPECT_EQ(
      message(dem, dem.post(creation(brouillon))),
      attendu("danger", "L'analyse des offres ne peut être lancée que sur une demande d'achat approuvée."));
  auto da = demande_approuvee(e);
  auto tiers = employe("Tiers ANA");
  tiers.client->get("/");
  // An employee who is not the requester gets 403 on a request that exists, while the requester
  // gets 404 on one that does not.
  EXPECT_EQ(tiers.client->post(creation(da)).status, 403);
  EXPECT_EQ(dem.post("/mes-demandes-achat/demande/999999/analyse/creer").status, 404);
  auto prix = critere("Prix", 60), delai = critere("Délai", 40);
  // The grid is complete apart from being inactive, so that alone explains the refusal. Naming a
  // bad grid is an error and does not fall back to the standard criteria.
  auto inactive = grille({{prix, 50}, {delai, 50}}, false);
  EXPECT_EQ(message(dem, dem.post(creation(da), {{"grille_id", std::to_string(inactive)}})),
            attendu("danger", "Grille d'évaluation invalide."));
  auto g = grille({{prix, 60}, {delai, 40}});
  EXPECT_NE(dem.get(detail(da)).body.find("id=\"creer-analyse\""), std::string::npos);
  auto id = lancer(dem, da, std::to_string(g));
  // The helpers below dereference the analysis they look up, so the test stops here if none was
  // created.
  ASSERT_GT(id, 0);
  auto a = analyse(id);
  EXPECT_TRUE(std::regex_match(a.numero, std::regex("ANA-[0-9]{4}-[0-9]{4}"))) << a.numero;
  EXPECT_EQ(a.statut, "brouillon");
  EXPECT_EQ(a.grille_id, g);
  EXPECT_EQ(audit("creation_analyse_offre", id)->details, a.numero);
  // The creation is posted twice more, once to read the message and once to read the redirect.
  // Neither makes a second analysis.
  EXPECT_EQ(message(dem, dem.post(creation(da))),
            attendu("danger", "Une analyse des offres existe déjà pour cette demande."));
  EXPECT_EQ(dem.post(creation(da)).location(), page(id)) << "leads to the existing analysis";
  EXPECT_NE(dem.get(detail(da)).body.find(a.numero), std::string::npos);
  // The label in the list follows from the existence of the analysis: it was launched from a
  // request whose status was `approuve`.
  EXPECT_EQ(libelle_liste(dem, da), "Converti en RFQ");
  EXPECT_EQ(tiers.client->get(page(id)).status, 403);
  EXPECT_EQ(dem.get(page(999999)).status, 404);

  // Offers: every refusal leaves nothing.
  auto f1 = fournisseur("Sahel Énergie"), f2 = fournisseur("Niger Power"), f3 = fournisseur("Bamako Élec");
  // Digits grouped with spaces are refused on input, although the minutes print the amount in that
  // form.
  EXPECT_EQ(offre(dem, id, f1, "1 250 000"), attendu("danger", "Le montant proposé doit être numérique."));
  // The delay of 15 days and the amount come back in this supplier's line of the minutes.
  EXPECT_EQ(offre(dem, id, f1, "1250000", {{"delai_livraison_jours", "15"}, {"reference_devis", "DV-01"}}),
            attendu("success", "Offre ajoutée."));
  EXPECT_EQ(audit("ajout_offre_fournisseur", id)->details, "fournisseur=" + std::to_string(f1));
  // Each case breaks one rule and keeps the other value valid, so the message identifies the check
  // that refused it. An empty amount counts as not positive rather than not numeric, and "inf" is
  // treated as not a number.
  struct Cas {
    std::string nom;
    std::int64_t fournisseur;
    std::string montant, message;
  } cas[] = {
      {"a supplier that does not exist", 999999, "100", "Sélectionnez un fournisseur valide."},
      {"a second offer of a supplier", f1, "100", "Ce fournisseur a déjà une offre pour cette analyse."},
      {"an empty amount", f2, "", "Le montant proposé doit être positif."},
      {"a negative amount", f2, "-5", "Le montant proposé doit être positif."},
      {"not a number", f2, "abc", "Le montant proposé doit être numérique."},
      {"not finite", f2, "inf", "Le montant proposé doit être numérique."},
  };
  for (const auto& c : cas)
    EXPECT_EQ(offre(dem, id, c.fournisseur, c.montant), attendu("danger", c.message)) << c.nom;
  // Posts an offer for the second supplier with a file. The amount, the unreadable delay and the
  // declared content type stay the same from call to call, so any difference in the answer comes
  // from the file's name or its bytes.
  auto devis = [&](const std::string& nom, const std::string& contenu) {
    return message(dem, dem.post_multipart(page(id) + "/offre/ajouter",
                                           {{"fournisseur_id", std::to_string(f2), "", ""},
                                            {"montant_propose", "1100000", "", ""},
                                            {"delai_livraison_jours", "plus tard", "", ""},
                                            {"devis", contenu, nom, "application/octet-stream"}}));
  };
  EXPECT_EQ(devis("devis.exe", "MZ"),
            attendu("danger", "Format de devis non supporté (PDF, image, Excel ou Word uniquement)."));
  EXPECT_EQ(devis("devis.pdf", "MZ\x90"),
            attendu("danger", "Format de devis non supporté (PDF, image, Excel ou Word uniquement)."))
      << "the bytes must be what the name says";
  // Only the first supplier's offer exists: the refused amounts and the two refused files left no
  // row. The second supplier is therefore still free for the upload that follows.
  ASSERT_EQ(offres(id).size(), 1u);
  // The name carries a parent directory, a space and an upper-case extension. The directory is
  // dropped, the space becomes an underscore and the extension is accepted as it is, giving
  // "Devis_Niger.PDF".
  EXPECT_EQ(devis("../Devis Niger.PDF", "%PDF-1.4\n"), attendu("success", "Offre ajoutée."));
  auto o = offres(id);
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[1].delai_livraison_jours, std::nullopt) << "a delay that is not a number gives none";
  EXPECT_EQ(o[1].nom_fichier, "Devis_Niger.PDF");
  // `rfind` with position 0 tests a prefix: for analysis 7 and supplier 12 the stored path must
  // begin with "7_12_".
  EXPECT_EQ(o[1].chemin_stockage->rfind(std::to_string(id) + "_" + std::to_string(f2) + "_", 0), 0u)
      << *o[1].chemin_stockage;
  // The quote comes back byte for byte, under the cleaned name rather than the stored path.
  auto quote = dem.get(offre_url(id, o[1].id, "devis"));
  EXPECT_EQ(quote.body, "%PDF-1.4\n");
  EXPECT_NE(quote.header("Content-Disposition").find("Devis_Niger.PDF"), std::string::npos);
  EXPECT_EQ(dem.get(offre_url(id, o[0].id, "devis")).status, 404) << "an offer without quote";
  EXPECT_EQ(tiers.client->get(offre_url(id, o[1].id, "devis")).status, 403);

  // Notes: 0 and 10 pass; out of range or not a number stops the whole form.
  struct CasNote {
    // Each form pairs one valid note with one bad note, so the zero count after the loop shows
    // that the valid one was not kept either. "nan" needs its own check: comparisons with it are
    // false, so a test for below 0 or above 10 would let it through.
    std::string nom, prix, delai, message;
  } notes[] = {
      {"below 0", "-0.5", "5", "Chaque note doit être comprise entre 0 et 10."},
      {"above 10", "8", "10.5", "Chaque note doit être comprise entre 0 et 10."},
      {"not a number", "huit", "5", "Les notes doivent être numériques."},
      {"not finite", "nan", "5", "Les notes doivent être numériques."},
  };
  for (const auto& c : notes)
    EXPECT_EQ(noter(dem, id, o[0].id, {{note(prix), c.prix}, {note(delai), c.delai}}),
              attendu("danger", c.message))
        << c.nom;
  EXPECT_EQ(nombre_notes(id), 0) << "a refused form stores none of its notes";
  // Both ends of the range are accepted. This form also gives the first offer its 0 on the delay,
  // which counts in the score as a real note.
  EXPECT_EQ(noter(dem, id, o[0].id, {{note(prix), "10"}, {note(delai), "0"}}),
            attendu("success", "Notation enregistrée."));
  EXPECT_EQ(audit("notation_offre_fournisseur", id)->details, "offre=" + std::to_string(o[0].id));
  // The price note goes from 10 to 8 and the delay note stays 0; these are the values behind the
  // score of 4.8.
  EXPECT_EQ(noter(dem, id, o[0].id, {{note(prix), "8"}, {note(delai), ""}}),
            attendu("success", "Notation enregistrée."))
      << "an empty field keeps the note";
  // The delay is left out on purpose: the second offer is now incomplete, which the first check of
  // the submission must report.
  EXPECT_EQ(noter(dem, id, o[1].id, {{note(prix), "7"}}), attendu("success", "Notation enregistrée."));

  // The submission's checks in their order.
  EXPECT_EQ(soumettre(dem, id),
            attendu(
                "danger", "L'offre de " + nom_fournisseur(f2) + " n'a pas encore de note pour : " + [&] {
                  // The label is read from the database because `critere` stores what `unique`
                  // made of it, not the word given above.
                  db::Session s(serveur->base());
                  return s.find<CritereEvaluation>(delai)->libelle;
                }() + "."));
  // Sends just the missing criterion; the price note of 7 stays. With complete notes the
  // submission reaches its next check, the number of offers, which is two.
  noter(dem, id, o[1].id, {{note(delai), "9.5"}});
  EXPECT_EQ(soumettre(dem, id),
            attendu("danger", "Moins de 3 offres actives : indiquez un motif de dérogation obligatoire."));
  // Scores: f1 8 × 60 + 0 × 40 → 4.8; f2 7 × 60 + 9.5 × 40 → 8.0.
  EXPECT_EQ(soumettre(dem, id,
                      {{"motif_derogation_nombre_offres", "Marché restreint"},
                       {"fournisseur_retenu_id", std::to_string(f3)}}),
            attendu("danger", "Sélectionnez le fournisseur retenu parmi les offres de cette analyse."));
  // The first supplier has an offer here, but scores 4.8 against 8.0, so retaining it requires a
  // written justification.
  EXPECT_EQ(soumettre(dem, id,
                      {{"motif_derogation_nombre_offres", "Marché restreint"},
                       {"fournisseur_retenu_id", std::to_string(f1)}}),
            attendu("danger",
                    "Le fournisseur retenu diffère du meilleur score pondéré : une justification écrite est "
                    "obligatoire."));
  EXPECT_FALSE(offres(id)[0].score_pondere) << "a refused submission freezes nothing";
  EXPECT_EQ(analyse(id).statut, "brouillon");
  // Still a draft after the refusals, the analysis has no minutes: the request is answered with a
  // message instead of a file.
  EXPECT_EQ(message(dem, dem.get(decider(id, "pv.pdf"))),
            attendu("danger", "Le procès-verbal n'est disponible qu'une fois l'analyse soumise."));
  // The reason is sent with spaces around it and stored without them. No supplier is named, so the
  // best score decides and no justification is needed.
  EXPECT_EQ(soumettre(dem, id, {{"motif_derogation_nombre_offres", " Marché restreint "}}),
            attendu("success", "Analyse des offres soumise pour approbation."));
  a = analyse(id);
  EXPECT_EQ(a.statut, "soumis");
  EXPECT_EQ(a.fournisseur_retenu_id, f2) << "nothing retained: the best offer's supplier";
  EXPECT_EQ(a.motif_derogation_nombre_offres, "Marché restreint");
  EXPECT_FALSE(a.justification_choix);
  // The weights add up to 100: (8 × 60 + 0 × 40) / 100 = 4.8 and (7 × 60 + 9.5 × 40) / 100 = 8.0.
  EXPECT_DOUBLE_EQ(*offres(id)[0].score_pondere, 4.8);
  EXPECT_DOUBLE_EQ(*offres(id)[1].score_pondere, 8.0);
  EXPECT_EQ(audit("soumission_analyse_offre", id)->details, a.numero);
  // The posts name the third supplier, which has no offer yet, with a valid amount. Adding it
  // would pass on a draft, so the lock is what refuses it.
  for (const auto& [url, verrou] : std::vector<std::pair<std::string, std::string>>{
           {page(id) + "/offre/ajouter", "Cette analyse est verrouillée : impossible d'ajouter une offre."},
           {offre_url(id, o[0].id, "supprimer"),
            "Cette analyse est verrouillée : impossible de supprimer une offre."},
           {offre_url(id, o[0].id, "noter"),
            "Cette analyse est verrouillée : impossible de noter une offre."},
           {page(id) + "/soumettre", "Cette analyse est déjà soumise ou traitée."}})
    EXPECT_EQ(message(dem, dem.post(url, {{"fournisseur_id", std::to_string(f3)}, {"montant_propose", "5"}})),
              attendu("danger", verrou))
        << url;

  // The requester's supervisor, then the administrator; the requester never decides.
  EXPECT_EQ(dem.post(decider(id, "approuver")).status, 403);
  Client& chef = *e.chef.client;
  EXPECT_NE(chef.get("/analyses-offres/approbations").body.find(a.numero), std::string::npos);
  EXPECT_EQ(chef.get(page(id)).status, 200) << "a decider sees the analysis";
  // The administrator tries before the supervisor has decided and is refused; the same post
  // succeeds once the first step is approved.
  EXPECT_EQ(admin->post(decider(id, "approuver")).status, 403) << "not yet the administrator's step";
  // The message is the same for an intermediate approval and for the final one, so the status is
  // what tells them apart.
  EXPECT_EQ(message(chef, chef.post(decider(id, "approuver"), {{"commentaire", "Vu"}})),
            attendu("success", "Analyse des offres " + a.numero + " approuvée."));
  admin->get("/analyses-offres/approbations");
  EXPECT_EQ(message(*admin, admin->post(decider(id, "approuver"))),
            attendu("success", "Analyse des offres " + a.numero + " approuvée."));
  a = analyse(id);
  EXPECT_EQ(a.statut, "approuve");
  EXPECT_TRUE(a.decide_le);
  // One entry for each of the two steps; the administrator's early attempt left none.
  EXPECT_EQ(audits("approbation_analyse_offre", id), 2);
  // A comment is given, so the refusal comes from the state of the analysis and not from a missing
  // reason.
  EXPECT_EQ(message(*admin, admin->post(decider(id, "rejeter"), {{"commentaire", "Trop tard"}})),
            attendu("danger", "Cette analyse n'est pas en attente d'approbation."));
  EXPECT_NE(admin->get("/analyses-offres/approbations").body.find(a.numero), std::string::npos) << "history";
  EXPECT_NE(chef.get("/analyses-offres/approbations").body.find(a.numero), std::string::npos)
      << "history of a decider";

  auto pv = dem.get(decider(id, "pv.pdf"));
  ASSERT_EQ(pv.status, 200);
  EXPECT_NE(pv.header("Content-Disposition").find(a.numero + ".pdf"), std::string::npos);
  // The minutes were also asked for while the analysis was a draft; that attempt is not counted as
  // an export.
  EXPECT_EQ(audits("export_analyse_offre_pdf", id), 1);
  PdfLu lu(pv.body, "analyse_offre_approuvee");
  EXPECT_TRUE(lu.rendu_sans_erreur("analyse_offre_pv"));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Analyse des offres - " + a.numero);
  const auto texte = lu.texte_aplati();
  // A supplier's line holds the amount, the delay and the score with two decimals. The second
  // supplier has "-" for its delay, because "plus tard" was stored as no value, and is marked as
  // retained.
  for (const std::string& attendu_pdf :
       {"PROCÈS-VERBAL D'ANALYSE DES OFFRES — " + a.numero, "Demande d'achat " + demande(da).numero,
        std::string("Nombre d'offres 2"),
        std::string("Motif de dérogation (moins de 3 offres) Marché restreint"),
        std::string("Fournisseur Montant proposé Délai (j) Score pondéré"),
        nom_fournisseur(f1) + " 1 250 000 15 4.80", nom_fournisseur(f2) + " (RETENU) 1 100 000 - 8.00",
        std::string("Chaîne d'approbation"),
        std::string("Document généré automatiquement par Solvenar - module Achats.")})
    EXPECT_NE(texte.find(attendu_pdf), std::string::npos) << attendu_pdf << " in:\n" << texte;
  EXPECT_EQ(texte.find("Justification du choix"), std::string::npos) << "no justification stored";
}

// Follows one analysis through two cycles to show what a rejection reopens, what a new submission
// replaces and what it keeps.
TEST_P(AnalysesOffres, RejeteeCorrigeeEtSoumiseANouveau) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  // With a single criterion the score equals the note, which makes the expected ranking easy to
  // read.
  auto qualite = critere("Qualité", 1);
  auto id = lancer(dem, demande_approuvee(e), std::to_string(grille({{qualite, 100}})));
  auto f1 = fournisseur("Offre A"), f2 = fournisseur("Offre B"), f3 = fournisseur("Offre C");
  offre(dem, id, f1, "900");
  offre(dem, id, f2, "950");
  // This copy is taken before the rejection. The offer ids in it stay usable later, when the
  // positions in the list have changed.
  auto o = offres(id);
  // Equal scores: the first offer is the best; retaining the second asks for a justification.
  for (const auto& x : o) noter(dem, id, x.id, {{note(qualite), "7"}});
  // Both offers score 7, so the tie goes to the first one, and choosing the second is refused just
  // as a lower score would be.
  EXPECT_EQ(soumettre(dem, id,
                      {{"motif_derogation_nombre_offres", "Urgence <sanitaire> & pluies"},
                       {"fournisseur_retenu_id", std::to_string(f2)}}),
            attendu("danger",
                    "Le fournisseur retenu diffère du meilleur score pondéré : une justification écrite est "
                    "obligatoire."));
  EXPECT_EQ(soumettre(dem, id,
                      {{"motif_derogation_nombre_offres", "Urgence <sanitaire> & pluies"},
                       {"fournisseur_retenu_id", std::to_string(f2)},
                       {"justification_choix", "Délai plus court"}}),
            attendu("success", "Analyse des offres soumise pour approbation."));
  Client& chef = *e.chef.client;
  chef.get("/analyses-offres/approbations");
  // A comment made of spaces counts as empty. The refusal changes nothing, so the supervisor can
  // still reject in the next post.
  EXPECT_EQ(
      message(chef, chef.post(decider(id, "rejeter"), {{"commentaire", "  "}})),
      attendu("danger",
              "Indiquez le motif du rejet : le commentaire est obligatoire (le préparateur doit savoir quoi "
              "corriger)."));
  EXPECT_EQ(message(chef, chef.post(decider(id, "rejeter"), {{"commentaire", "Trois offres"}})),
            attendu("warning",
                    "Analyse des offres " + analyse(id).numero + " rejetée et renvoyée pour correction."));
  auto a = analyse(id);
  EXPECT_EQ(a.statut, "rejete");
  EXPECT_EQ(audit("rejet_analyse_offre", id)->details, "Superviseur") << "the step's label";
  EXPECT_EQ(a.fournisseur_retenu_id, f2) << "kept until the next submission";
  // Rejected: the minutes exist; a third offer, then submitted again without a reason.
  EXPECT_EQ(dem.get(decider(id, "pv.pdf")).status, 200);
  // A rejected analysis can be edited again: adding and deleting offers, refused while it is
  // submitted, now succeed.
  EXPECT_EQ(offre(dem, id, f3, "800"), attendu("success", "Offre ajoutée."));
  noter(dem, id, offres(id)[2].id, {{note(qualite), "9"}});
  // The id comes from the copy read earlier and still designates the second supplier's offer.
  EXPECT_EQ(message(dem, dem.post(offre_url(id, o[1].id, "supprimer"))),
            attendu("success", "Offre supprimée."));
  // What remains is the first supplier's 7 and the third supplier's 9.
  EXPECT_EQ(nombre_notes(id), 2) << "the deleted offer's note went with it";
  // Deleting the offer freed the supplier, so it can be entered again. The new offer has the
  // highest id and takes index 2, after those of the first and third suppliers.
  offre(dem, id, f2, "950");
  noter(dem, id, offres(id)[2].id, {{note(qualite), "6"}});
  // The form is empty. Three offers make the waiver unnecessary, and the best score, 9, names the
  // supplier. The second supplier retained in the first cycle is replaced and its justification
  // cleared, since the choice is now the best offer.
  EXPECT_EQ(soumettre(dem, id), attendu("success", "Analyse des offres soumise pour approbation."));
  a = analyse(id);
  EXPECT_EQ(a.workflow_cycle_actuel, 2);
  EXPECT_EQ(a.fournisseur_retenu_id, f3) << "the best score: 9";
  EXPECT_EQ(a.motif_derogation_nombre_offres, "Urgence <sanitaire> & pluies") << "the earlier reason stays";
  EXPECT_FALSE(a.justification_choix);
  // The supervisor's step waits again, although the first cycle ended on it with a rejection.
  EXPECT_EQ(statut_etape_de("analyse_offre", id, 1), "en_attente");
  chef.get("/analyses-offres/approbations");
  // Only the first step of the new cycle is approved, so the minutes below are produced while the
  // circuit is still running.
  message(chef, chef.post(decider(id, "approuver")));
  PdfLu lu(dem.get(decider(id, "pv.pdf")).body, "analyse_offre_cycle_2");
  const auto texte = lu.texte_aplati();
  // The characters <, > and & must come out in the PDF as they were typed. The count of offers and
  // the retained line describe the second cycle, not the rejected one.
  for (const std::string& attendu_pdf :
       {std::string("Motif de dérogation (moins de 3 offres) Urgence <sanitaire> & pluies"),
        std::string("Nombre d'offres 3"), nom_fournisseur(f3) + " (RETENU) 800 - 9.00"})
    EXPECT_NE(texte.find(attendu_pdf), std::string::npos) << attendu_pdf << " in:\n" << texte;
}

// Covers two ways of choosing criteria, the standard ones and a named grid, each changed between
// two scorings, and then the choice of the approval rule by amount.
TEST_P(AnalysesOffres, CriteresEtPoidsFigesEtMontantRetenu) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  // On the standard grid: the active criteria and their default weights, read at each scoring.
  executer("UPDATE criteres_evaluation SET actif = FALSE");
  // The update above switched off the criteria already in the database, so an analysis without a
  // grid asks for the active ones made here. The third is switched off in turn to serve as an
  // inactive criterion.
  auto prix = critere("Prix std", 3), delai = critere("Délai std", 1), retire = critere("Retiré", 5);
  executer("UPDATE criteres_evaluation SET actif = FALSE WHERE id = ?", {retire});
  auto standard = lancer(dem, demande_approuvee(e));
  ASSERT_GT(standard, 0);
  EXPECT_FALSE(analyse(standard).grille_id);
  auto f1 = fournisseur("Std 1");
  offre(dem, standard, f1, "500");
  auto o = offres(standard)[0];
  // The form mixes an active and an inactive criterion. The inactive one is ignored without
  // failing the form, and the price note is kept.
  noter(dem, standard, o.id, {{note(prix), "6"}, {note(retire), "10"}});
  // The default weight goes from 3 to 9 between two scorings of the same offer. The next form
  // sends the delay alone and must not refresh the price note, which keeps weight 3.
  executer("UPDATE criteres_evaluation SET poids_defaut = 9 WHERE id = ?", {prix});
  noter(dem, standard, o.id, {{note(delai), "10"}});
  {
    // The criteria were inserted price first, so sorting by their id puts the price note at index
    // 0 and the delay note at index 1.
    db::Session s(serveur->base());
    auto notes = s.query<NoteCritereOffre>().where("offre_id = ?", {o.id}).order_by("critere_id").all();
    ASSERT_EQ(notes.size(), 2u) << "an inactive criterion takes no note";
    EXPECT_EQ(notes[0].poids_applique, 3.0) << "the weight frozen when the note was given";
    EXPECT_EQ(notes[1].poids_applique, 1.0);
  }

  // On a named grid: a criterion removed from the grid after scoring is no longer asked for, and
  // its note still counts with its frozen weight. The rule is chosen on the retained offer's amount.
  auto cout = critere("Coût", 1), garantie = critere("Garantie", 1);
  auto g = grille({{cout, 70}, {garantie, 30}});
  auto fixe = personne_connectee("Acheteur ANA", {}, "employe_timesheet");
  // Declared outside the block because its id is needed at the end of the test to switch the rule
  // off.
  WorkflowApprovalRule regle;
  {
    db::Session s(serveur->base());
    regle.document_type = "analyse_offre";
    regle.libelle = "Gros montants";
    // The threshold lies between the offers: 900 000 and 950 000 stay below it and 1 200 000 is
    // above, so the rule applies only if the amount compared is that of the dearest offer.
    regle.montant_min = 1000000;
    // The rule is inserted first to give its id to the step; one commit then makes both visible to
    // the server.
    s.insert(regle);
    WorkflowApprovalRuleStep etape;
    etape.rule_id = regle.id;
    etape.ordre = 1;
    etape.libelle_etape = "Acheteur";
    etape.strategie = "utilisateur_fixe";
    etape.utilisateur_fixe_id = fixe.compte;
    s.insert(etape);
    s.commit();
  }
  auto id = lancer(dem, demande_approuvee(e), std::to_string(g));
  auto cher = fournisseur("Cher"), bon_marche = fournisseur("Bon marché"), moyen = fournisseur("Moyen");
  // The offers are added in an order of their own: index 0 is the cheapest, index 1 the dearest
  // and index 2 the one at 950 000.
  offre(dem, id, bon_marche, "900000");
  offre(dem, id, cher, "1200000");
  offre(dem, id, moyen, "950000");
  auto os = offres(id);
  noter(dem, id, os[0].id, {{note(cout), "4"}, {note(garantie), "10"}});
  noter(dem, id, os[1].id, {{note(cout), "9"}, {note(garantie), "0"}});
  // The deletion falls between the second and the third scoring, so the first two offers hold a
  // note on the removed criterion and the third cannot.
  executer("DELETE FROM grille_evaluation_criteres WHERE critere_id = ?", {garantie});
  noter(dem, id, os[2].id, {{note(cout), "5"}});
  EXPECT_EQ(soumettre(dem, id), attendu("success", "Analyse des offres soumise pour approbation."))
      << "the third offer has no note on the removed criterion";
  // 4 × 70 + 10 × 30 → 5.8; 9 × 70 + 0 × 30 → 6.3; 5 alone → 5.
  EXPECT_DOUBLE_EQ(*offres(id)[0].score_pondere, 5.8);
  // The removed criterion still weighs here: (9 × 70 + 0 × 30) / 100 = 6.3, where the cost alone
  // would give 9. The third offer is divided by its own weight only, 5 × 70 / 70 = 5, and is not
  // penalised for the note it lacks.
  EXPECT_DOUBLE_EQ(*offres(id)[1].score_pondere, 6.3);
  EXPECT_EQ(analyse(id).fournisseur_retenu_id, cher);
  db::Session s(serveur->base());
  auto etapes = s.query<WorkflowStepInstance>()
                    .where("document_type = 'analyse_offre' AND document_id = ?", {id})
                    .all();
  // The rule's single step replaces the supervisor and administrator steps seen in the first test.
  // The assertion also protects the index used next.
  ASSERT_EQ(etapes.size(), 1u);
  EXPECT_EQ(etapes[0].libelle_etape, "Acheteur") << "1 200 000 retained, not the lowest 900 000";
  fixe.client->get("/analyses-offres/approbations");
  EXPECT_EQ(message(*fixe.client, fixe.client->post(decider(id, "approuver"))),
            attendu("success", "Analyse des offres " + analyse(id).numero + " approuvée."));
  // One approval by the account named in the step is enough to finish the circuit.
  EXPECT_EQ(analyse(id).statut, "approuve");
  // The database is shared with other tests, and an active rule would go on routing analyses of 1
  // 000 000 or more to this buyer.
  executer("UPDATE workflow_approval_rules SET actif = FALSE WHERE id = ?", {regle.id});
}

// Two administrators approve the same last step together. Either may win, so the checks bear on
// the common result and not on which request applied the decision.
TEST_P(AnalysesOffres, DeuxApprobationsDeLaDerniereEtapeEnMemeTemps) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  auto c = critere("Unique", 1);
  auto id = lancer(dem, demande_approuvee(e), std::to_string(grille({{c, 100}})));
  // Three offers with equal notes let the submission pass with no fields: no waiver is needed, and
  // the first offer is retained by default.
  for (auto nom : {"Premier", "Second", "Troisième"}) offre(dem, id, fournisseur(nom), "100");
  for (const auto& o : offres(id)) noter(dem, id, o.id, {{note(c), "5"}});
  ASSERT_EQ(soumettre(dem, id), attendu("success", "Analyse des offres soumise pour approbation."));
  // Removing the supervisor's step leaves the administrator's as the only one, so both posts aim
  // at the final decision from the start.
  executer(
      "DELETE FROM workflow_step_instances WHERE document_type = 'analyse_offre' AND ordre = 1 AND "
      "document_id = ?",
      {id});
  // A second account with the role "admin_validateur", so that both posts come from people
  // entitled to decide.
  auto autre = personne_connectee("Admin ANA", {}, "admin_validateur");
  admin->get("/analyses-offres/approbations");
  autre.client->get("/analyses-offres/approbations");
  // Each thread of work writes its own response, and both are read after `simultanement` returns.
  Reponse r1, r2;
  simultanement({[&] { r1 = admin->post(decider(id, "approuver")); },
                 [&] { r2 = autre.client->post(decider(id, "approuver")); }});
  // The request that comes second is also answered with a redirect, not with an error status.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(analyse(id).statut, "approuve");
  // The status alone would not reveal a decision applied twice; the number of audit entries does.
  EXPECT_EQ(audits("approbation_analyse_offre", id), 1) << "the decision applies once";
}

// Each test above runs once per database, with the database's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Bases, AnalysesOffres, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace demandes_achat_http_test
