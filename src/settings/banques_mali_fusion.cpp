// The merge of duplicate banks at every start.
#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/audit.h"
#include "core/chiffre.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/log.h"
#include "hr/banques.h"
#include "hr/personnel_records.h"
#include "settings/banques_mali.h"

namespace solvenar {
namespace {

// An employee's bank name, read once: the column is encrypted, so it cannot be
// compared in the database.
struct BanqueEmploye {
  std::int64_t id;
  std::string nom;
};

bool contient_minuscule(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* fin = p + s.size();
  while (p < fin) {
    ucs4_t c;
    int n = u8_mbtouc(&c, p, static_cast<std::size_t>(fin - p));
    if (uc_is_property_lowercase(c)) return true;
    p += n > 0 ? n : 1;
  }
  return false;
}

// Which bank of a group is kept, best first: a name without the replacement
// character, a name typed by a person (some lower case) over the page's
// capitals, a bank with a code, the oldest.
auto score(const Bank& b) {
  bool propre = b.nom.find("\xEF\xBF\xBD") == std::string::npos;
  bool code = b.code && !rogner(*b.code).empty();
  return std::tuple(propre, contient_minuscule(b.nom), code, -b.id);
}

class Fusion {
 public:
  explicit Fusion(db::Session& s) : s_(s) {}

  // Keeps the best bank of the group and merges the others into it.
  void fusionner(std::vector<Bank*> groupe) {
    charger_employes();
    std::sort(groupe.begin(), groupe.end(), [](const Bank* a, const Bank* b) { return a->id < b->id; });
    Bank* garde = *std::max_element(groupe.begin(), groupe.end(),
                                    [](const Bank* a, const Bank* b) { return score(*a) < score(*b); });
    for (Bank* autre : groupe) {
      if (autre == garde) continue;
      for (auto& e : employes_) {
        if (rogner(e.nom) != autre->nom) continue;
        e.nom = garde->nom;
        TexteChiffre nouveau(garde->nom);
        db::Cellule c;
        db::Conv<TexteChiffre>::vers(nouveau, c);
        s_.execute("UPDATE employees SET nom_banque = ? WHERE id = ?", {c, e.id});
      }
      if ((!garde->code || rogner(*garde->code).empty()) && autre->code && !rogner(*autre->code).empty()) {
        garde->code = autre->code;
        s_.execute("UPDATE banks SET code = ? WHERE id = ?", {garde->code, garde->id});
      }
      log_action(s_, "fusion_banque_doublon", "bank", std::to_string(garde->id),
                 "« " + autre->nom + " » fusionnee dans « " + garde->nom + " »");
      s_.remove(*autre);
      supprimees_.insert(autre->id);
    }
  }

  bool supprimee(const Bank& b) const { return supprimees_.count(b.id) > 0; }
  std::size_t nombre() const { return supprimees_.size(); }

 private:
  // Every start runs the merge, and most find nothing to merge: the employees'
  // bank names are decrypted only once a group is found.
  void charger_employes() {
    if (employes_charges_) return;
    employes_charges_ = true;
    for (auto& l :
         s_.lignes("SELECT id, nom_banque FROM employees WHERE nom_banque IS NOT NULL ORDER BY id")) {
      TexteChiffre nom;
      db::Conv<TexteChiffre>::depuis(nom, l[1], db::chiffre());
      if (nom.illisible() || nom.vide()) continue;
      employes_.push_back({l[0].en_entier(), nom.texte()});
    }
  }

  db::Session& s_;
  bool employes_charges_ = false;
  std::vector<BanqueEmploye> employes_;
  std::set<std::int64_t> supprimees_;
};

}  // namespace

void _fusionner_banques_doublons(db::Session& s, std::ostream& out) {
  std::vector<Bank> banques = s.query<Bank>().order_by("id").all();
  Fusion fusion(s);

  // Pass 1, by code. A code shared by banks whose names differ is more likely a
  // typing slip than one bank under two names: those are left for the
  // administrator to sort out.
  std::map<std::string, std::vector<Bank*>> par_code;
  for (Bank& b : banques)
    if (b.code && !rogner(*b.code).empty()) par_code[rogner(*b.code)].push_back(&b);
  for (auto& [code, groupe] : par_code) {
    if (groupe.size() < 2) continue;
    std::map<std::string, std::vector<Bank*>> par_nom;
    for (Bank* b : groupe) par_nom[_normaliser_nom_banque(b->nom)].push_back(b);
    if (par_nom.size() > 1) {
      std::string noms;
      for (Bank* b : groupe) noms += (noms.empty() ? "« " : ", « ") + b->nom + " »";
      journal::app().warn(
          "[migration] banques au même code {} mais aux noms différents, non fusionnées : {} — corriger "
          "le code dans la liste des banques",
          code, noms);
    }
    for (auto& [cle, memes] : par_nom)
      if (memes.size() > 1) fusion.fusionner(memes);
  }

  // Pass 2, by normalised name, among the banks still there.
  std::map<std::string, std::vector<Bank*>> par_nom;
  for (Bank& b : banques)
    if (!fusion.supprimee(b)) par_nom[_normaliser_nom_banque(b.nom)].push_back(&b);
  for (auto& [cle, groupe] : par_nom)
    if (groupe.size() > 1) fusion.fusionner(groupe);

  if (fusion.nombre() > 0) {
    s.commit();
    out << "[migration] " << fusion.nombre() << " doublon(s) de banque fusionne(s)" << std::endl;
  }
}

}  // namespace solvenar
