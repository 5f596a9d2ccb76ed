// The supplier invoices' and payment requests' HTTP fixture: the purchasing chain up to an
// approved order (supplier, approved purchase request and its line, the order and its line,
// approved receipts) seeded as records, since the order and receipt pages are not these tests'
// subject; the invoice registered through its page.
#pragma once
#include <gtest/gtest.h>

#include <regex>

#include "approvals/workflow_records.h"
#include "core/audit.h"
#include "core/dates.h"
#include "employes_test.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "suppliers/fournisseurs_records.h"

namespace factures_http_test {
using namespace solvenar;
using namespace solvenar::test;

class FacturesPaiements : public ServeurParBase<FacturesPaiements> {
 protected:
  static Date jour(const std::string& iso) { return *lire_date_iso(iso); }
  static std::string code(const std::string& prefixe) {
    static int n = 0;
    return prefixe + std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
  }
  // A supplier on the term of `jours` days (none: no term) counted from `reference`.
  std::int64_t fournisseur(std::optional<int> jours = std::nullopt,
                           const std::string& reference = "date_reception_facture") {
    db::Session s(serveur->base());
    Fournisseur f;
    f.nom = "Fournisseur " + code("F");
    f.date_reference_paiement = reference;
    if (jours) {
      DelaiPaiementReferentiel d;
      d.code = code("D");
      d.libelle = "Terme " + d.code;
      d.jours = *jours;
      s.insert(d);
      f.delai_paiement_id = d.id;
    }
    s.insert(f);
    s.commit();
    return f.id;
  }
  // An order of `statut` for `montant` (one line of one unit) of which `recu` was received, on an
  // approved purchase request of `demandeur`, created by `createur` (an account).
  struct Commande {
    std::int64_t bc = 0, ligne = 0, demande = 0;
    std::string numero;
  };
  Commande commande(std::int64_t fournisseur_id, std::int64_t demandeur, double montant, double recu = 0,
                    const std::string& statut = "approuve",
                    std::optional<std::int64_t> createur = std::nullopt) {
    db::Session s(serveur->base());
    DemandeAchat da;
    da.numero = code("DA-T-");
    da.demandeur_id = demandeur;
    da.statut = "approuve";
    s.insert(da);
    DemandeAchatLigne dl;
    dl.demande_achat_id = da.id;
    dl.article_service = "Fournitures";
    dl.quantite = 1;
    dl.prix_estime = dl.budget_estime = dl.montant_monnaie_locale = montant;
    s.insert(dl);
    BonCommande bc;
    bc.numero = code("BC-T-");
    bc.demande_achat_id = da.id;
    bc.fournisseur_id = fournisseur_id;
    bc.cree_par_id = createur;
    bc.statut = statut;
    bc.decide_le = Horodatage{std::chrono::sys_days{jour("2026-02-10")}};
    s.insert(bc);
    BonCommandeLigne l;
    l.bon_commande_id = bc.id;
    l.demande_achat_ligne_id = dl.id;
    l.article_service = "Fournitures";
    l.quantite = 1;
    l.prix_unitaire = l.montant = montant;
    l.quantite_recue = montant == 0 ? 0 : recu / montant;
    s.insert(l);
    s.commit();
    return {bc.id, l.id, da.id, bc.numero};
  }
  void reception(std::int64_t bc, const std::string& date, const std::string& statut = "approuve") {
    db::Session s(serveur->base());
    Reception r;
    r.numero = code("BR-T-");
    r.bon_commande_id = bc;
    r.date_reception = jour(date);
    r.statut = statut;
    s.insert(r);
    s.commit();
  }
  static std::string url_bc(std::int64_t bc) { return "/bons-commande/bon-commande/" + std::to_string(bc); }
  static std::string url_facture(std::int64_t id) { return "/factures/facture/" + std::to_string(id); }
  // Registers from the order's page; the new invoice's id, 0 when refused.
  Reponse poster_facture(Client& c, std::int64_t bc, const std::string& numero, const std::string& montant,
                         const std::string& date = "2026-03-01", const std::string& fichier = "",
                         const std::string& contenu = "") {
    httplib::MultipartFormDataItems items{{"numero_facture_fournisseur", numero, "", ""},
                                          {"date_facture", date, "", ""},
                                          {"montant", montant, "", ""}};
    if (!fichier.empty()) items.push_back({"document", contenu, fichier, "application/octet-stream"});
    c.get("/demandes-paiement/approbations");
    return c.post_multipart(url_bc(bc) + "/facture/creer", items);
  }
  static std::int64_t id_de(const Reponse& r, const std::string& prefixe) {
    std::smatch m;
    std::string lieu = r.location();
    if (!std::regex_search(lieu, m, std::regex(prefixe + "([0-9]+)$"))) return 0;
    return std::stoll(m[1]);
  }
  std::int64_t facture(Client& c, std::int64_t bc, const std::string& numero, const std::string& montant) {
    return id_de(poster_facture(c, bc, numero, montant), "/factures/facture/");
  }
  Facture lire_facture(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<Facture>(id);
  }
  std::optional<AuditLog> audit(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>()
        .where("action = ? AND entite_id = ?", {action, std::to_string(id)})
        .order_by("id DESC")
        .first();
  }
  Personne employe(const std::string& nom, const std::string& role = "employe_timesheet") {
    return personne_connectee(nom, {}, role);
  }
};

}  // namespace factures_http_test
