// Supplier register records on both databases.
#include "suppliers/fournisseurs_records.h"

#include <gtest/gtest.h>

#include "core/chiffrement.h"
#include "plateforme_fixture.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

class Fournisseurs : public test::BasePlateforme {
 protected:
  // Without a code the column stays NULL and only the name mentions it. The returned copy carries
  // the id given by the insert.
  Fournisseur fournisseur(db::Session& s, std::optional<std::string> code = std::nullopt) {
    Fournisseur f;
    f.code = code;
    f.nom = "Société " + code.value_or("sans code");
    s.insert(f);
    return f;
  }
  // Bank fields are given in clear. The returned object is a copy: when approving another account
  // changes this row, the copy keeps its old values and the test has to read the row again.
  FournisseurCompteBancaire compte(db::Session& s, std::int64_t fournisseur_id, const std::string& iban,
                                   bool principal, const std::string& statut) {
    FournisseurCompteBancaire c;
    c.fournisseur_id = fournisseur_id;
    c.banque = "Banque de Développement du Mali";
    c.iban = iban;
    c.numero_compte = "0012345678";
    c.principal = principal;
    c.statut = statut;
    s.insert(c);
    return c;
  }
};

TEST_P(Fournisseurs, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(s,
                        {"fournisseur_types", "fournisseur_categories", "fournisseurs", "delais_paiement",
                         "fournisseur_contrats", "fournisseur_reactivations", "fournisseur_agrements",
                         "fournisseur_import_batches", "fournisseur_comptes_bancaires"},
                        {"ix_fournisseurs_statut"});
}

TEST_P(Fournisseurs, ChaqueClasseFaitLAllerRetour) {
  test::aller_retour<FournisseurType>(*base);
  test::aller_retour<FournisseurCategorie>(*base);
  test::aller_retour<Fournisseur>(*base);
  test::aller_retour<DelaiPaiementReferentiel>(*base);
  test::aller_retour<FournisseurContrat>(*base);
  test::aller_retour<FournisseurReactivationHistorique>(*base);
  test::aller_retour<FournisseurAgrement>(*base);
  test::aller_retour<FournisseurImportBatch>(*base);
  test::aller_retour<FournisseurCompteBancaire>(*base);
}

TEST_P(Fournisseurs, CoordonneesBancairesChiffrees) {
  db::Session s(*base);
  auto f = fournisseur(s, std::string("F0001"));
  auto c = compte(s, f.id, "ML13 D018 0100 0012 3456 7890 12", true, "soumis");
  // An account without IBAN or account number, to check that an absent value stays absent instead
  // of becoming the encryption of an empty text.
  FournisseurCompteBancaire vide;
  vide.fournisseur_id = f.id;
  vide.banque = "Ecobank";
  s.insert(vide);
  s.commit();
  // Plain SQL bypasses the record class and shows the columns as stored. The clear values below
  // must follow the order of this SELECT, as both are read with the same index.
  auto brut = s.lignes("SELECT iban, numero_compte FROM fournisseur_comptes_bancaires WHERE id = ?", {c.id});
  const char* clairs[] = {"ML13 D018 0100 0012 3456 7890 12", "0012345678"};
  for (std::size_t i = 0; i < 2; ++i) {
    // Searching backwards from position 0 can only match at the very start, so this is a "begins
    // with" test.
    EXPECT_EQ(brut[0][i].s.rfind("gAAAAA", 0), 0u) << "a token at rest";
    EXPECT_EQ(brut[0][i].s.find(clairs[i]), std::string::npos) << "the whole clear value: " << brut[0][i].s;
  }
  // Reading through the class gives the clear text back, which proves that the stored form can be
  // reversed and not only that it differs.
  auto lu = s.find<FournisseurCompteBancaire>(c.id);
  EXPECT_EQ(lu->iban.texte(), "ML13 D018 0100 0012 3456 7890 12");
  EXPECT_EQ(lu->numero_compte.texte(), "0012345678");
  EXPECT_FALSE(s.find<FournisseurCompteBancaire>(vide.id)->iban.valeur()) << "nothing stored, nothing read";

  // A cycle left NULL reads as the first one.
  s.execute("UPDATE fournisseur_comptes_bancaires SET workflow_cycle_actuel = NULL WHERE id = ?", {c.id});
  EXPECT_EQ(s.find<FournisseurCompteBancaire>(c.id)->workflow_cycle_actuel, 1);
}

TEST_P(Fournisseurs, CodesEtStatut) {
  db::Session s(*base);
  // With no supplier at all the numbering starts at 1.
  EXPECT_EQ(Fournisseur::prochain_code(s), "F0001");
  // Suppliers created before codes existed keep none, and several may.
  fournisseur(s);
  // A second supplier without a code must be accepted: the unique rule applies to the codes given,
  // not to NULL.
  fournisseur(s);
  fournisseur(s, std::string("F0009"));
  fournisseur(s, std::string("FOURN-77"));
  // The next code is one above F0009. The suppliers without a code do not count, and neither does
  // FOURN-77, although it begins with F and ends with a larger number.
  EXPECT_EQ(Fournisseur::prochain_code(s), "F0010");
  test::attendre_refus(
      s, [&] { fournisseur(s, std::string("F0009")); }, db::ErreurBase::unicite, "fournisseurs.code");

  Fournisseur f;
  EXPECT_EQ(f.statut, "actif");
  EXPECT_TRUE(f.actif);
  // The status is changed through this method because it keeps the actif flag in step: the flag
  // drops for "inactif" and "archive" and comes back with "actif".
  f.definir_statut("inactif");
  EXPECT_FALSE(f.actif);
  f.definir_statut("archive");
  EXPECT_FALSE(f.actif);
  f.definir_statut("actif");
  EXPECT_TRUE(f.actif);

  // Rows of older databases with NULL settings read as their defaults.
  s.execute("INSERT INTO fournisseurs (nom) VALUES ('Ancien')");
  auto ancien = s.query<Fournisseur>().where("nom = ?", {"Ancien"}).first();
  EXPECT_EQ(ancien->date_reference_paiement, "date_reception_facture");
  EXPECT_EQ(ancien->statut, "actif");
  EXPECT_TRUE(ancien->actif);
}

TEST_P(Fournisseurs, DelaiDePaiement) {
  db::Session s(*base);
  // The custom term has no number of days of its own; the supplier then brings them.
  DelaiPaiementReferentiel j60, perso;
  j60.code = "J60";
  j60.libelle = "60 jours";
  j60.jours = 60;
  perso.code = "PERSONNALISE";
  perso.libelle = "Personnalisé";
  s.insert(j60);
  s.insert(perso);
  struct Cas {
    const char* nom;
    std::optional<std::int64_t> delai;
    std::optional<int> jours_perso;
    int attendu;
  };
  // The supplier's own days count only with the custom term: 15 is ignored both without a term,
  // giving 0, and with the 60-day term, giving 60. With the custom term 45 gives 45, and an empty
  // value gives 0, not an error.
  const Cas cas[] = {
      {"no term", std::nullopt, 15, 0},
      {"a term with days", j60.id, 15, 60},
      {"custom term", perso.id, 45, 45},
      {"custom term left empty", perso.id, std::nullopt, 0},
  };
  for (const auto& c : cas) {
    Fournisseur f;
    f.delai_paiement_id = c.delai;
    f.delai_paiement_jours_personnalise = c.jours_perso;
    EXPECT_EQ(f.delai_paiement_jours(s), c.attendu) << c.nom;
  }
}

TEST_P(Fournisseurs, CompteBancairePrincipal) {
  db::Session s(*base);
  auto f = fournisseur(s, std::string("F0001"));
  auto autre = fournisseur(s, std::string("F0002"));
  auto u = test::ligne_minimale(s, "users");
  EXPECT_FALSE(f.compte_principal(s));

  auto premier = compte(s, f.id, "ML01", true, "soumis");
  compte(s, autre.id, "ML99", true, "approuve");
  // Being marked as main is not enough: the account must also be approved. The other supplier's
  // approved account must not be returned in its place.
  EXPECT_FALSE(f.compte_principal(s)) << "proposed, not approved";
  premier.approuver(s, u);
  auto courant = f.compte_principal(s);
  ASSERT_TRUE(courant);
  EXPECT_EQ(courant->id, premier.id);
  // No effective date was given, so the approval sets it to the current day, along with the
  // approver and the time of the decision.
  EXPECT_EQ(courant->date_effet, aujourdhui());
  EXPECT_EQ(courant->approuve_par_id, u);
  EXPECT_TRUE(courant->decide_le);

  // A replacement proposed as main stays ineffective while submitted ...
  auto second = compte(s, f.id, "ML02", true, "soumis");
  // An effective date far ahead, to show two things later: approval keeps a date already given,
  // and that date does not delay the switch, since this account becomes the current one as soon as
  // it is approved.
  second.date_effet = Date{2030y / January / 1d};
  s.update(second);
  EXPECT_EQ(f.compte_principal(s)->id, premier.id);
  // ... and retires the previous one at its final approval.
  second.approuver(s, u);
  s.commit();
  EXPECT_EQ(f.compte_principal(s)->id, second.id);
  // Read again from the database, because premier in memory still holds the values from before the
  // second approval.
  auto retire = *s.find<FournisseurCompteBancaire>(premier.id);
  EXPECT_FALSE(retire.principal);
  EXPECT_FALSE(retire.actif);
  EXPECT_EQ(retire.date_fin, aujourdhui());
  EXPECT_EQ(retire.iban.texte(), "ML01") << "bank fields untouched";
  EXPECT_EQ(s.find<FournisseurCompteBancaire>(second.id)->date_effet, Date(2030y / January / 1d))
      << "a date given stays";
  EXPECT_EQ(autre.compte_principal(s)->iban.texte(), "ML99") << "another supplier's account untouched";

  // Two current main accounts left by an older database both retire.
  auto double1 = compte(s, f.id, "ML04", true, "approuve");
  auto dernier = compte(s, f.id, "ML05", true, "soumis");
  dernier.approuver(s, u);
  for (auto id : {second.id, double1.id}) {
    auto c = *s.find<FournisseurCompteBancaire>(id);
    EXPECT_FALSE(c.principal) << c.iban.texte();
    EXPECT_FALSE(c.actif) << c.iban.texte();
  }
  // Exactly one approved main account may remain for the supplier, whatever the state before the
  // approval.
  EXPECT_EQ(s.query<FournisseurCompteBancaire>()
                .where("fournisseur_id = ? AND principal = ? AND statut = ?", {f.id, true, "approuve"})
                .count(),
            1);
  EXPECT_EQ(f.compte_principal(s)->id, dernier.id);

  // A secondary account approved leaves the main one in place.
  auto secondaire = compte(s, f.id, "ML03", false, "soumis");
  secondaire.approuver(s, u);
  EXPECT_EQ(f.compte_principal(s)->id, dernier.id);
  EXPECT_TRUE(s.find<FournisseurCompteBancaire>(dernier.id)->actif);
  EXPECT_EQ(s.find<FournisseurCompteBancaire>(secondaire.id)->statut, "approuve");
}

TEST_P(Fournisseurs, AgrementsEnVigueur) {
  db::Session s(*base);
  auto f = fournisseur(s, std::string("F0001"));
  FournisseurCategorie btp, info;
  btp.code = "BTP";
  btp.libelle = "Bâtiment";
  info.code = "INFO";
  info.libelle = "Informatique";
  s.insert(btp);
  s.insert(info);
  // The creation time is set by hand, as a number of days after 1 March: 5 gives 6 March. It can
  // therefore disagree with the order of insertion.
  auto agrement = [&](std::int64_t categorie, const char* statut, int jour) {
    FournisseurAgrement a;
    a.fournisseur_id = f.id;
    a.categorie_id = categorie;
    a.statut = statut;
    a.cree_le = Horodatage{sys_days{2026y / March / 1d} + days{jour}};
    s.insert(a);
    return a;
  };
  agrement(btp.id, "agree", 1);
  auto suspendu = agrement(btp.id, "suspendu", 5);
  agrement(info.id, "non_agree", 2);
  auto info_agree = agrement(info.id, "agree", 3);
  agrement(btp.id, "agree", 4);  // older than the suspension
  // One approval is kept for each category, the latest by creation time. For btp the suspension of
  // day 5 beats the approval of day 4, although that one was inserted last; for info day 3 beats
  // day 2. A suspension is returned like any other status, so the caller must look at it.
  auto r = f.agrements_en_vigueur(s);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, suspendu.id);
  EXPECT_EQ(r[1].id, info_agree.id);

  FournisseurAgrement a;
  EXPECT_FALSE(a.expire(Date{2099y / January / 1d})) << "no expiry date";
  a.date_expiration = Date{2026y / May / 10d};
  // The expiry date itself is still covered; the approval lapses the day after.
  EXPECT_FALSE(a.expire(Date{2026y / May / 10d}));
  EXPECT_TRUE(a.expire(Date{2026y / May / 11d}));
}

TEST_P(Fournisseurs, ContratsDuPlusRecentAuPlusAncien) {
  db::Session s(*base);
  auto f = fournisseur(s, std::string("F0001"));
  // The number serves only as a label to recognise the order, and the contracts are inserted out
  // of order on purpose.
  auto contrat = [&](std::optional<Date> debut, const char* numero) {
    FournisseurContrat c;
    c.fournisseur_id = f.id;
    c.numero = numero;
    c.date_debut = debut;
    s.insert(c);
  };
  contrat(Date{2025y / January / 1d}, "ancien");
  contrat(std::nullopt, "sans date");
  contrat(Date{2026y / March / 1d}, "recent");
  contrat(Date{2025y / June / 1d}, "milieu");
  // Read through the declared collection: undated ones last on every database.
  std::vector<std::string> numeros;
  // Foreign key and sort order are taken from the declared relation, so the test checks the
  // declaration itself and not a copy of it. If the relation were renamed, the list would stay
  // empty and the comparison below would fail.
  for (auto& r : Fournisseur::table().relations)
    if (r.nom == "contrats")
      for (auto& c : s.enfants<FournisseurContrat>(r.colonne_fk, f.id, r.ordre)) numeros.push_back(*c.numero);
  EXPECT_EQ(numeros, (std::vector<std::string>{"recent", "milieu", "ancien", "sans date"}));
}

// Runs every TEST_P above once for each dialect, since NULL sorting and unique errors differ
// between the two databases.
INSTANTIATE_TEST_SUITE_P(Bases, Fournisseurs, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
