// The budget of an activity on SQLite and PostgreSQL: lines in any currency at the rate of the
// start month, kept as a snapshot, modified and duplicated with their audit texts; the yearly
// ceilings of the DRLs at submission, forced by an administrator only; edits in circuit that pass
// both submission checks again; a chain of three steps over two projects edited in circuit; and
// the commitment counters, which an activity never moves.
#include "activites_test.h"

using namespace solvenar;
using namespace solvenar::test;

namespace activites_http_test {

// Builds activities over HTTP with currencies, rates and budget lines of its own, then checks the
// amounts stored, the yearly ceiling and the approvals that an edit reopens. The helpers write
// reference data straight into the server's base and commit it, so the next request sees it.
// Amounts follow quantity x days x unit cost, and the expected messages quote totals worked out
// from them, so changing a cost in a test means recomputing its messages. Counters are given odd
// starting values by SQL and compared again after the operations that must leave them alone.
class ActivitesBudget : public Activites {
 protected:
  // A currency with its monthly rates (year, month, rate).
  std::int64_t devise(const std::string& sens, const std::vector<std::tuple<int, int, double>>& taux) {
    // The static counter lives as long as the process and goes up with each call, so codes do not
    // collide between tests; process 41234 gives "D234-1", then "D234-2". The process part
    // separates runs that share a base.
    static int n = 0;
    db::Session s(serveur->base());
    Currency c;
    c.code = "D" + std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    c.libelle = "Devise " + c.code;
    c.sens_taux = sens;
    s.insert(c);
    for (auto [annee, mois, valeur] : taux) {
      CurrencyMonthlyRate r;
      r.currency_id = c.id;
      r.annee = annee;
      r.mois = mois;
      r.taux = valeur;
      s.insert(r);
    }
    s.commit();
    return c.id;
  }
  // Creates a budget line whose code is unique in the same way as the currencies'. Without a
  // plafond the line has no yearly ceiling. The code is also part of the name, which is why
  // nom_drl reads the name back for the expected messages.
  std::int64_t drl(const std::string& nom, std::optional<double> plafond) {
    static int n = 0;
    db::Session s(serveur->base());
    TimesheetBudgetLine l;
    l.code = "DRL-" + std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    l.nom = nom + " " + l.code;
    l.plafond_annuel = plafond;
    s.insert(l);
    s.commit();
    return l.id;
  }
  std::string nom_drl(std::int64_t id) {
    db::Session s(serveur->base());
    return s.find<TimesheetBudgetLine>(id)->nom;
  }
  // Posts the edit form with 2 x 1 x 50 = 100 as its amount. The line's currency and project are
  // not filled in from l, so callers pass them in autres, which completes the defaults.
  std::string modifier(Client& c, std::int64_t id, const ActiviteBudgetLigne& l, const Champs& autres) {
    Champs f{{"nature_depense_id", std::to_string(l.nature_depense_id)},
             {"description", l.description},
             {"quantite", "2"},
             {"nb_jours", "1"},
             {"cout_unitaire", "50"}};
    return message(c, c.post(detail(id) + "/budget/" + std::to_string(l.id) + "/modifier", avec(f, autres)));
  }
  // The counters an activity never moves: consumed amounts of its lines, commitments of a DRL.
  std::pair<double, double> compteurs(std::int64_t id, std::int64_t drl_id) {
    // The activity needs at least one line: SQL's SUM over no rows is NULL, not 0.
    db::Session s(serveur->base());
    auto c =
        s.scalaire("SELECT SUM(montant_consomme) FROM activite_budget_lignes WHERE activite_id = ?", {id});
    return {c->en_reel(), s.find<TimesheetBudgetLine>(drl_id)->montant_engage};
  }
};

// Follows lines from their first conversion through a rate change, a new start date, an edit and a
// duplication, to show which of these convert again and which keep the stored rate.
TEST_P(ActivitesBudget, LignesEnDeviseAuTauxDuMoisDeDebut) {
  auto p = employe("Resp Devise");
  Client& c = *p.client;
  auto id = creer(c);  // from 9 March 2026
  // The activity starts in March 2026. The first currency has rates around that month and must use
  // February's, the second has one for March itself, and the third starts in April, too late to be
  // used.
  auto division = devise("division", {{2026, 2, 4.0}, {2026, 5, 9.0}});
  auto multiplication = devise("multiplication", {{2026, 3, 0.5}});
  auto plus_tard = devise("division", {{2026, 4, 600.0}});
  std::int64_t euro = 0;
  {
    db::Session s(serveur->base());
    euro = s.scalaire("SELECT id FROM currencies WHERE code = 'EUR'")->en_entier();
  }
  // The direction works opposite to what its name suggests for a foreign amount: "division"
  // multiplies it by the rate, 100 x 4 = 400, and "multiplication" divides it, 100 / 0.5 = 200.
  // One euro is 1 / 0.0015244901723741038 = 655.957. Without a currency the amount is kept as it
  // is and no rate is stored.
  struct Cas {
    std::string nom;
    std::optional<std::int64_t> devise;
    std::string cout;  // two units, one day
    double montant, local;
    std::optional<double> taux;
  } cas[] = {
      {"division, at the latest month before the start", division, "50", 100, 400, 4.0},
      {"multiplication, at the start month", multiplication, "50", 100, 200, 0.5},
      {"no currency: already in the bookkeeping currency", std::nullopt, "50", 100, 100, std::nullopt},
      {"one euro of the default data", euro, "0.5", 1, 655.957, 0.0015244901723741038},
  };
  for (const auto& x : cas) {
    Champs f;
    if (x.devise) f.emplace_back("devise_id", std::to_string(*x.devise));
    EXPECT_EQ(ligne(c, id, std::nullopt, x.cout, f), attendu("success", "Ligne de budget ajoutée.")) << x.nom;
    auto l = lignes(id).back();
    EXPECT_DOUBLE_EQ(l.montant, x.montant) << x.nom;
    // The local amount gets a small tolerance because dividing by the euro's rate is not exact,
    // while the rate itself must be stored unchanged.
    EXPECT_NEAR(l.montant_monnaie_locale, x.local, 1e-9) << x.nom;
    EXPECT_EQ(l.taux_change, x.taux) << x.nom;
  }
  // Its sole rate is April's, after the March start. A later rate is not used as a fallback, so
  // the line is refused.
  refuse_sans_rien_ecrire(
      {"a rate only after the start month",
       &c,
       detail(id) + "/budget/ajouter",
       {{"nature_depense_id", std::to_string(ref().nature)},
        {"description", "Salle"},
        {"devise_id", std::to_string(plus_tard)}},
       "Aucun taux de change disponible pour cette devise à la date de l'activité — saisissez "
       "d'abord un taux mensuel dans Listes de référence."},
      detail(id));

  // A snapshot: neither a new rate nor a new start year converts the line again, nor renumbers.
  auto numero = activite(id).numero;
  // February's rate goes from 4 to 8 and the start moves to 2027. A fresh conversion would give
  // 800 or 900, so the 400 read below can only be the stored amount.
  executer("UPDATE currency_monthly_rates SET taux = 8 WHERE currency_id = ? AND mois = 2", {division});
  EXPECT_EQ(message(c, c.post(detail(id) + "/enregistrer",
                              entete({{"date_debut", "2027-01-05"}, {"date_fin", "2027-01-06"}}))),
            attendu("success", "Activité mise à jour."));
  EXPECT_EQ(activite(id).numero, numero);
  auto source = lignes(id)[0];
  EXPECT_DOUBLE_EQ(source.montant_monnaie_locale, 400);

  // Modified, the line takes the rate again: January 2027 has none, May 2026 is the latest.
  executer("UPDATE activite_budget_lignes SET montant_consomme = 300, code_budgetaire = 'CB-7' WHERE id = ?",
           {source.id});
  // The amount stays at 100 in the currency, but the rate is now May's: 100 x 9 = 900. Editing is
  // therefore what refreshes a snapshot.
  EXPECT_EQ(modifier(c, id, source, {{"devise_id", std::to_string(division)}}),
            attendu("success", "Ligne de budget mise à jour."));
  source = lignes(id)[0];
  EXPECT_DOUBLE_EQ(source.montant_monnaie_locale, 900);
  EXPECT_EQ(source.taux_change, 9.0);
  EXPECT_DOUBLE_EQ(source.montant_consomme, 300) << "a modified line keeps what it consumed";
  EXPECT_EQ(audit("modification_ligne_budget_activite", id)->details,
            "Montant (devise de tenue) : 400.0 → 900.0");

  // Duplicated, it copies the stored rate and amounts, never what the source consumed.
  executer("UPDATE currency_monthly_rates SET taux = 20 WHERE currency_id = ?", {division});
  // The rates of this currency were all just set to 20, so a conversion at duplication would store
  // 2 000 instead of the 900 expected.
  EXPECT_EQ(message(c, c.post(detail(id) + "/budget/" + std::to_string(source.id) + "/dupliquer")),
            attendu("success", "Ligne de budget dupliquée — modifiez-la si besoin."));
  auto copie = lignes(id).back();
  EXPECT_NE(copie.id, source.id);
  EXPECT_EQ(copie.taux_change, 9.0);
  EXPECT_DOUBLE_EQ(copie.montant_monnaie_locale, 900);
  EXPECT_EQ(copie.devise_id, division);
  EXPECT_EQ(copie.code_budgetaire, "CB-7");
  // The consumed amount belongs to the source line, which keeps its 300; copying it would count
  // the same spending twice.
  EXPECT_DOUBLE_EQ(copie.montant_consomme, 0.0);
  EXPECT_DOUBLE_EQ(lignes(id)[0].montant_consomme, 300);
  EXPECT_EQ(audit("duplication_ligne_budget_activite", id)->details, "Per diem");
  EXPECT_EQ(c.post(detail(id) + "/budget/999999/dupliquer").status, 404);

  // A change of charge alone is told as such; a change of nothing tells the line.
  auto projet_x = projet("PV", std::nullopt);
  // The second line is the one in the "multiplication" currency. Its March 2026 rate is still the
  // latest for January 2027, so the edit leaves the amount at 200 and the project is the one
  // change to report.
  auto l = lignes(id)[1];
  modifier(c, id, l,
           {{"devise_id", std::to_string(multiplication)}, {"project_id", std::to_string(projet_x)}});
  EXPECT_EQ(audit("modification_ligne_budget_activite", id)->details, "Ventilation : - → " + code(projet_x));
  // The same values are sent again on the line as now stored. With nothing to compare, the audit
  // text falls back to the description and the local amount.
  modifier(c, id, lignes(id)[1],
           {{"devise_id", std::to_string(multiplication)}, {"project_id", std::to_string(projet_x)}});
  EXPECT_EQ(audit("modification_ligne_budget_activite", id)->details, "Per diem : 200.0");
}

// Sets up activities on one DRL that differ in what should exclude them, then submits just above
// the ceiling, exactly at it, and beyond it as an administrator.
TEST_P(ActivitesBudget, PlafondAnnuelDesDrlALaSoumission) {
  auto p = employe("Resp Plafond");
  Client& c = *p.client;
  auto ligne_budget = drl("Formations", 900000);
  const std::string d = std::to_string(ligne_budget);
  // Commitments of advances and purchases are never read by this check.
  executer("UPDATE timesheet_budget_lines SET montant_engage = 5000000 WHERE id = ?", {ligne_budget});
  // Counted: an approved activity of the year on its header DRL. Not counted: a cancelled one,
  // one of the next year, a draft.
  auto compte = creer(c, {{"budget_line_id", d}});
  // Lines are two units for one day, so this one is worth 600 000. It has no DRL of its own and
  // counts through the one in the activity's header.
  ligne(c, compte, std::nullopt, "300000");
  auto annulee = creer(c);
  // This activity and the two after it are worth 500 000 each, so counting one by mistake would
  // change the committed figure quoted in the refusal.
  ligne(c, annulee, std::nullopt, "250000", {{"budget_line_id", d}});
  auto suivante = creer(c, {{"date_debut", "2027-01-04"}, {"date_fin", "2027-01-05"}});
  ligne(c, suivante, std::nullopt, "250000", {{"budget_line_id", d}});
  auto brouillon = creer(c);
  ligne(c, brouillon, std::nullopt, "250000", {{"budget_line_id", d}});
  executer("UPDATE activites SET statut = 'approuve' WHERE id = ?", {compte});
  executer("UPDATE activites SET statut = 'annule' WHERE id = ?", {annulee});
  // Submitted, this one would count if it fell in 2026, so its year is the single reason for
  // leaving it out.
  executer("UPDATE activites SET statut = 'soumis' WHERE id = ?", {suivante});

  // 600 000 committed: 300 001 is one too many, 300 000 reaches the ceiling.
  auto id = creer(c);
  ligne(c, id, std::nullopt, "150000", {{"budget_line_id", d}});
  // Adds 2 x 0.5 = 1 to the 300 000 of the first line, which makes 600 000 + 300 001 = 900 001
  // against a ceiling of 900 000.
  ligne(c, id, std::nullopt, "0.5", {{"budget_line_id", d}, {"description", "Un de trop"}});
  c.get(detail(id));
  auto avant = contenu_base(serveur->base());
  const std::string refus = "Plafond annuel dépassé pour la ligne budgétaire « " + nom_drl(ligne_budget) +
                            " » (2026) : 600,000 déjà engagés + 300,001 demandés > plafond 900,000.";
  EXPECT_EQ(message(c, c.post(detail(id) + "/soumettre")), attendu("danger", refus));
  EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{}) << "no audit row, nothing";
  // Without the extra line the sum is 900 000 exactly. Reaching the ceiling is allowed; passing it
  // is not.
  message(c, c.post(detail(id) + "/budget/" + std::to_string(lignes(id)[1].id) + "/supprimer"));
  EXPECT_EQ(message(c, c.post(detail(id) + "/soumettre")),
            attendu("success", "Activité soumise pour approbation."));

  // A line without its own DRL counts against its activity's; an administrator forces it.
  auto forcee = creer(c, {{"budget_line_id", d}});
  // The 900 000 now quoted as committed includes the activity submitted just before: a submitted
  // activity counts, not just an approved one. This line asks for 2 x 1 = 2 more.
  ligne(c, forcee, std::nullopt, "1");
  EXPECT_EQ(message(c, c.post(detail(forcee) + "/soumettre")),
            attendu("danger", "Plafond annuel dépassé pour la ligne budgétaire « " + nom_drl(ligne_budget) +
                                  " » (2026) : 900,000 déjà engagés + 2 demandés > plafond 900,000."));
  EXPECT_EQ(activite(forcee).statut, "brouillon");
  admin->get(detail(forcee));
  EXPECT_EQ(message(*admin, admin->post(detail(forcee) + "/soumettre")),
            attendu("success", "Activité soumise pour approbation."));
  EXPECT_EQ(activite(forcee).statut, "soumis");
  // A forced submission leaves the very text of the refusal in the audit, so the excess stays
  // traceable.
  EXPECT_EQ(audit("depassement_plafond_budget_force", forcee)->details,
            "Plafond annuel dépassé pour la ligne budgétaire « " + nom_drl(ligne_budget) +
                " » (2026) : 900,000 déjà engagés + 2 demandés > plafond 900,000.");
  // The 5 000 000 set at the start is untouched, although activities were submitted on the line.
  EXPECT_EQ(compteurs(forcee, ligne_budget), std::make_pair(0.0, 5000000.0));
}

// Edits one line of a submitted activity after a project's approval, first with refusals that must
// reopen nothing, then with an edit the administrator forces through.
TEST_P(ActivitesBudget, EditionEnCircuitRepasseLesControles) {
  auto e = equipe();
  Client& resp = *e.responsable.client;
  auto ligne_budget = drl("Ateliers", 16000);
  // The project ends on 10 March while the activity runs from 9 to 11 March. It covers the start
  // but not the end, and the refusal quotes the 11th.
  auto clos = projet("PK", e.titulaire_a.employe, "2025-01-01", "2026-03-10");
  auto id = creer(resp, {{"budget_line_id", std::to_string(ligne_budget)}});
  // The lines are worth 10 000 and 5 000, so the submission passes under the ceiling of 16 000.
  ligne(resp, id, e.projet_a, "5000");
  ligne(resp, id, e.projet_b, "2500");
  message(resp, resp.post(detail(id) + "/soumettre"));
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  e.titulaire_a.client->get(detail(id));
  // Project A's approval is obtained here so that the checks below can tell a decision that was
  // kept from one that was reset.
  message(*e.titulaire_a.client, e.titulaire_a.client->post(bh(id, e.projet_a, "approuver")));
  ASSERT_EQ(statut_etape(id, 1), "approuve");
  auto b = lignes(id)[1];
  // Raises project B's line to 3 x 2 500 = 7 500, the days being left out and counting as one.
  // With the 10 000 of project A the activity asks for 17 500, over the ceiling. The refusal
  // quotes 0 as committed: the activity does not count against itself.
  auto plus = [&](std::optional<std::int64_t> projet) {
    Champs f{{"nature_depense_id", std::to_string(ref().nature)},
             {"description", "Per diem"},
             {"quantite", "3"},
             {"cout_unitaire", "2500"}};
    if (projet) f.emplace_back("project_id", std::to_string(*projet));
    return f;
  };
  const std::string plafond = "Plafond annuel dépassé pour la ligne budgétaire « " + nom_drl(ligne_budget) +
                              " » (2026) : 0 déjà engagés + 17,500 demandés > plafond 16,000.";
  const std::string hors_periode = "Imputation refusee sur le projet " + code(clos) +
                                   " au 11/03/2026 : projet expire depuis le 2026-03-10. Ligne : Per diem.";
  const std::string url_b = detail(id) + "/budget/" + std::to_string(b.id) + "/modifier";
  // The period cases go back to a quantity of 2, which keeps the total at 15 000 and leaves the
  // period as the reason for refusal. An administrator may pass the ceiling but not the period.
  // The period refusal writes an audit row, the ceiling refusal writes nothing.
  struct Cas {
    std::string nom;
    Client* client;
    Champs champs;
    std::string message;
    std::vector<std::string> tables;  // what the refusal writes
  } cas[] = {
      {"over the ceiling, for the owner", &resp, plus(e.projet_b), plafond, {}},
      {"out of its project's period",
       &resp,
       avec(plus(clos), {{"quantite", "2"}}),
       hors_periode,
       {"audit_log"}},
      {"out of its project's period, for an administrator",
       admin.get(),
       avec(plus(clos), {{"quantite", "2"}}),
       hors_periode,
       {"audit_log"}},
  };
  for (auto& x : cas) {
    x.client->get(detail(id));
    // Taken again for each case, since the period refusals add rows to the audit.
    auto avant = contenu_base(serveur->base());
    EXPECT_EQ(message(*x.client, x.client->post(url_b, x.champs)), attendu("danger", x.message)) << x.nom;
    EXPECT_EQ(tables_changees(serveur->base(), avant), x.tables)
        << x.nom << ": the edit changed and reopened nothing";
  }
  // One row for the owner's attempt and one for the administrator's.
  EXPECT_EQ(audits("refus_periode_projet_activite", id), 2);
  EXPECT_EQ(rangs(id)[e.projet_a].statut, "approuve");

  // The administrator passes the ceiling: audited as forced, and the edit reopens what it touches.
  admin->get(detail(id));
  EXPECT_EQ(message(*admin, admin->post(url_b, plus(e.projet_b))),
            attendu("success", "Ligne de budget mise à jour."));
  EXPECT_EQ(audit("depassement_plafond_budget_force", id)->details, plafond);
  EXPECT_DOUBLE_EQ(lignes(id)[1].montant_monnaie_locale, 7500);
  // The edit puts the supervisor's step back to waiting, and project B with its new amount.
  // Project A's line did not change, so its approval stands.
  EXPECT_EQ(statut_etape(id, 1), "en_attente");
  EXPECT_EQ(rangs(id)[e.projet_a].statut, "approuve");
  EXPECT_EQ(rangs(id)[e.projet_b].statut, "en_attente");
  EXPECT_DOUBLE_EQ(rangs(id)[e.projet_b].montant, 7500);
}

// Takes one activity through supervisor, project holders, coordinator and administrator, with an
// edit in the middle. The line's consumed amount and the DRL's commitment are compared after the
// edit, the approval and the cancelling.
TEST_P(ActivitesBudget, TroisEtapesSurDeuxProjetsEditeesEnCircuitSansToucherAuxCompteurs) {
  auto e = equipe();
  auto coordination = employe("Coordination Act");
  auto ligne_budget = drl("Terrain", std::nullopt);
  // An arbitrary non-zero commitment, so that a reset would show as well as an addition.
  executer("UPDATE timesheet_budget_lines SET montant_engage = 123 WHERE id = ?", {ligne_budget});
  // A rule of its own type: supervisor, a fixed coordinator, the administrator.
  std::int64_t type = 0;
  {
    db::Session s(serveur->base());
    ActiviteType t;
    t.code = "T3-" + std::to_string(::getpid() % 1000) + nom_base(GetParam()).substr(0, 2);
    t.libelle = "Mission de terrain " + t.code;
    s.insert(t);
    WorkflowApprovalRule r;
    r.document_type = "activite";
    r.libelle = "Trois étapes";
    r.activite_type_id = t.id;
    r.ordre_priorite = 50;
    s.insert(r);
    int ordre = 0;
    // The first element spells out the tuple type so that the other two can be written as plain
    // braces. Orders run from 1 to 3, and the fixed account is given just for the strategy that
    // names a user.
    for (auto [libelle, strategie, fixe] : {std::tuple<const char*, const char*, std::optional<std::int64_t>>{
                                                "Superviseur", "superviseur_direct", {}},
                                            {"Coordination", "utilisateur_fixe", coordination.compte},
                                            {"Administrateur", "admin_validateur", {}}}) {
      WorkflowApprovalRuleStep x;
      x.rule_id = r.id;
      x.ordre = ++ordre;
      x.libelle_etape = libelle;
      x.strategie = strategie;
      x.utilisateur_fixe_id = fixe;
      s.insert(x);
    }
    s.commit();
    type = t.id;
  }
  Client& resp = *e.responsable.client;
  // The new type links the activity to the three-step rule created above.
  auto id =
      creer(resp, {{"type_id", std::to_string(type)}, {"budget_line_id", std::to_string(ligne_budget)}});
  ligne(resp, id, e.projet_a, "5000");
  ligne(resp, id, e.projet_b, "2500");
  // What an advance consumed on a line before: never moved by the activity's own circuit.
  executer("UPDATE activite_budget_lignes SET montant_consomme = 50 WHERE id = ?", {lignes(id)[0].id});
  message(resp, resp.post(detail(id) + "/soumettre"));
  auto numero = activite(id).numero;
  Client& coord = *coordination.client;
  Client& chef = *e.chef.client;
  Client& ta = *e.titulaire_a.client;
  Client& tb = *e.titulaire_b.client;
  // The frame's badge counts, on any page, what each one may decide now.
  auto badge = [](Client& c) {
    const std::string page = c.get("/aide").body, marque = "class=\"badge-nombre\">";
    auto i = page.find(marque);
    return i == std::string::npos ? 0 : std::stoi(page.substr(i + marque.size()));
  };
  // Submitted, then the supervisor's step decided (the projects' holders come next), then one holder's.
  struct Attendu {
    Client* client;
    int soumise, apres_superviseur, apres_projet_a;
  } const badges[] = {{&chef, 1, 0, 0}, {&ta, 0, 1, 0}, {&tb, 0, 1, 1}, {&coord, 1, 1, 1}};
  // The pointer difference prints the row number of the account whose badge is wrong.
  for (auto& b : badges) EXPECT_EQ(badge(*b.client), b.soumise) << &b - badges;
  for (Client* c : {&coord, &chef, &ta, &tb}) c->get("/activites/approbations");

  message(chef, chef.post(decision(id, "approuver")));
  for (auto& b : badges) EXPECT_EQ(badge(*b.client), b.apres_superviseur) << &b - badges;
  // The supervisor has approved but neither project holder has, so the coordinator's step is
  // refused; the same post succeeds once both have decided.
  EXPECT_EQ(
      message(coord, coord.post(decision(id, "approuver"))),
      attendu("danger",
              "Cette étape ne peut pas encore être décidée : l'approbation budgétaire par projet n'est pas "
              "terminée."));
  message(ta, ta.post(bh(id, e.projet_a, "approuver")));
  for (auto& b : badges) EXPECT_EQ(badge(*b.client), b.apres_projet_a) << &b - badges;
  message(tb, tb.post(bh(id, e.projet_b, "approuver")));
  EXPECT_EQ(message(coord, coord.post(decision(id, "approuver"))),
            attendu("success", "Activité " + numero + " approuvée."));
  EXPECT_EQ(statut_etape(id, 2), "approuve");

  // Edited in circuit: step 1 and project A wait again; step 2 and project B keep their decisions.
  resp.get(detail(id));
  auto a = lignes(id)[0];
  // Project A's line goes from 2 x 5 000 = 10 000 to 4 x 5 000 = 20 000. The project is sent again
  // so that the amount is the one thing that changes.
  message(resp, resp.post(detail(id) + "/budget/" + std::to_string(a.id) + "/modifier",
                          {{"nature_depense_id", std::to_string(ref().nature)},
                           {"description", "Per diem"},
                           {"quantite", "4"},
                           {"cout_unitaire", "5000"},
                           {"project_id", std::to_string(e.projet_a)}}));
  EXPECT_EQ(statut_etape(id, 1), "en_attente");
  EXPECT_EQ(statut_etape(id, 2), "approuve");
  EXPECT_EQ(statut_etape(id, 3), "en_attente");
  EXPECT_EQ(rangs(id)[e.projet_a].statut, "en_attente");
  EXPECT_DOUBLE_EQ(rangs(id)[e.projet_a].montant, 20000);
  EXPECT_EQ(rangs(id)[e.projet_b].statut, "approuve");
  // The edited line is the one carrying the 50 consumed, so this also shows that the edit did not
  // clear it.
  EXPECT_EQ(compteurs(id, ligne_budget), std::make_pair(50.0, 123.0));

  chef.get("/activites/approbations");
  // The supervisor and holder A decide a second time. The coordinator and holder B are not asked
  // again, because their decisions survived the edit.
  message(chef, chef.post(decision(id, "approuver")));
  ta.get(detail(id));
  message(ta, ta.post(bh(id, e.projet_a, "approuver")));
  // Still submitted, as the administrator's step remains; the next approval is the one that closes
  // the circuit.
  EXPECT_EQ(activite(id).statut, "soumis");
  admin->get("/activites/approbations");
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("success", "Activité " + numero + " approuvée."));
  EXPECT_EQ(activite(id).statut, "approuve");
  EXPECT_EQ(compteurs(id, ligne_budget), std::make_pair(50.0, 123.0)) << "approval commits nothing";
  EXPECT_NE(resp.get(detail(id)).body.find("Consommé : 50"), std::string::npos);

  // The owner cancels an activity that is already approved, the point where a commitment would be
  // released if approval had made one.
  message(resp, resp.post(detail(id) + "/annuler"));
  EXPECT_EQ(activite(id).statut, "annule");
  EXPECT_EQ(compteurs(id, ligne_budget), std::make_pair(50.0, 123.0)) << "cancelling releases nothing";
}

INSTANTIATE_TEST_SUITE_P(Bases, ActivitesBudget, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace activites_http_test
