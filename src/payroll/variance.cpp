#include "payroll/variance.h"

#include <algorithm>
#include <unordered_map>

#include "core/chiffrement.h"
#include "core/commun/nombres.h"
#include "core/commun/parallele.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/db_lectures.h"
#include "core/xlsx.h"

namespace solvenar {

const std::array<RubriqueComparable, 15> RUBRIQUES_COMPARABLES{{
    {"brut", "Salaire brut", true},
    {"net", "Net à payer", true},
    {"masse_salariale", "Masse salariale (coût employeur)", true},
    {"base_its", "Base ITS (salaire brut imposable)", true},
    {"its_net", "ITS retenu", true},
    {"inps_sal", "INPS salarial", true},
    {"amo_sal", "AMO salarial", true},
    {"prime_anciennete", "Prime d'ancienneté", true},
    {"nombre_enfants", "Nombre d'enfants à charge", true},
    {"situation_matrimoniale", "Statut familial", false},
    {"departement", "Département", false},
    {"categorie", "Catégorie / Grade", false},
    {"type_emploi", "Statut (Local/Expatrié)", false},
    {"methode_paiement", "Méthode de paiement", false},
    {"nom_banque", "Banque", false},
}};
const std::array<std::string_view, 5> RUBRIQUES_COMPARABLES_DEFAUT{"brut", "situation_matrimoniale",
                                                                   "masse_salariale", "base_its", "net"};

const RubriqueComparable* rubrique_comparable(std::string_view cle) {
  for (auto& r : RUBRIQUES_COMPARABLES)
    if (r.cle == cle) return &r;
  return nullptr;
}

ParamsVariance _params_variance(db::Session& s, const PayrollPeriod& apres, const Params& args) {
  ParamsVariance p;
  auto id = lire_entier(rogner(args.get("compare_id")));
  if (id && *id != 0) {
    p.avant = s.find<PayrollPeriod>(*id);
    if (!p.avant) p.introuvable = true;
  } else {
    p.avant = s.query<PayrollPeriod>()
                  .where("statut = ? AND date_fin < ?", {std::string("cloture"), apres.date_debut})
                  .order_by("date_fin DESC, id DESC")
                  .first();
  }
  for (auto& c : args.get_all("rubriques"))
    if (rubrique_comparable(c)) p.cles.push_back(c);
  if (p.cles.empty())
    for (auto c : RUBRIQUES_COMPARABLES_DEFAUT) p.cles.emplace_back(c);
  return p;
}

namespace {

// The numeric columns in catalogue order (encrypted amounts), then the rest.
const char* const MONTANTS[] = {"brut_periode", "net_a_payer",   "masse_salariale", "salaire_brut_imposable",
                                "its_net",      "inps_salarial", "amo_salarial",    "prime_anciennete"};
const char* const CLES_MONTANTS[] = {"brut",    "net",      "masse_salariale", "base_its",
                                     "its_net", "inps_sal", "amo_sal",         "prime_anciennete"};
const char* const CLES_TEXTES[] = {"situation_matrimoniale", "departement", "categorie", "type_emploi",
                                   "methode_paiement",       "nom_banque"};
// A text item's snapshot on the line, and the employee's field it falls back on.
const char* const SNAPS[] = {
    "situation_matrimoniale_snap", "departement_snap", "categorie_snap", "type_emploi_snap",
    "methode_paiement_snap",       "nom_banque_snap"};
const char* const CHAMPS[] = {"situation_matrimoniale", "departement", "categorie", "type_emploi",
                              "methode_paiement",       "nom_banque"};
constexpr int BANQUE = 5;  // the only encrypted text

int indice_montant(std::string_view cle) {
  for (int k = 0; k < 8; ++k)
    if (cle == CLES_MONTANTS[k]) return k;
  return -1;
}
int indice_texte(std::string_view cle) {
  for (int k = 0; k < 6; ++k)
    if (cle == CLES_TEXTES[k]) return k;
  return -1;
}

// One chosen item, resolved once for every employee.
struct Rubrique {
  const RubriqueComparable* rub = nullptr;  // none: outside the catalogue, skipped
  int montant = -1, texte = -1;
  bool enfants = false;
};

// The columns the chosen items read, and only those: a line holds dozens of encrypted amounts.
struct Besoins {
  std::array<bool, 8> montants{};
  std::array<bool, 6> textes{};
  bool enfants = false;
};

struct LigneLue {
  std::array<double, 8> montants{};
  std::optional<double> enfants;
  std::array<std::optional<std::string>, 6> snaps;
};

// Text tokens decrypted on the machine's cores, each result in its token's place.
std::vector<std::optional<std::string>> dechiffrer_textes(
    const std::vector<std::optional<std::string>>& jetons) {
  std::vector<std::optional<std::string>> r(jetons.size());
  en_parallele(jetons.size(), 2000, [&](std::size_t i) {
    if (jetons[i]) r[i] = chiffrement::decrypt_str(std::optional<std::string_view>(*jetons[i]));
  });
  return r;
}

std::string sql_lignes(const Besoins& b) {
  std::string sql = "SELECT employee_id";
  if (b.enfants) sql += ", nombre_enfants_snap";
  for (int k = 0; k < 6; ++k)
    if (b.textes[static_cast<std::size_t>(k)]) sql += std::string(", ") + SNAPS[k];
  for (int k = 0; k < 8; ++k)
    if (b.montants[static_cast<std::size_t>(k)]) sql += std::string(", ") + MONTANTS[k];
  return sql + " FROM payroll_lines WHERE period_id = ?";
}

// A period's lines in the order read, and where each employee's line lies
// (sorted by employee): a flat table costs far less to fill than a map of them.
struct LignesPeriode {
  std::vector<LigneLue> lues;
  std::vector<std::pair<std::int64_t, std::size_t>> places;
  const LigneLue* de(std::int64_t id) const {
    auto it = std::lower_bound(places.begin(), places.end(), std::pair<std::int64_t, std::size_t>{id, 0});
    return it == places.end() || it->first != id ? nullptr : &lues[it->second];
  }
};

// Each line decoded on the machine's cores, its tokens decrypted straight from the
// cells read (an encrypted column is read as text, as its record's reader takes
// it): ten thousand lines hold tens of thousands of tokens.
LignesPeriode lignes_de(const std::vector<std::vector<db::Cellule>>& rangs, const Besoins& b) {
  LignesPeriode r;
  r.lues.resize(rangs.size());
  r.places.resize(rangs.size());
  en_parallele(rangs.size(), 500, [&](std::size_t i) {
    const auto& l = rangs[i];
    LigneLue& x = r.lues[i];
    std::size_t c = 0;
    r.places[i] = {l[c++].en_entier(), i};
    if (b.enfants) {
      if (!l[c].est_nul()) x.enfants = static_cast<double>(l[c].en_entier());
      ++c;
    }
    for (std::size_t k = 0; k < 6; ++k) {
      if (!b.textes[k]) continue;
      const auto& v = l[c++];
      if (v.est_nul()) continue;
      if (k == BANQUE)
        x.snaps[k] = chiffrement::decrypt_str(std::string_view(v.s));
      else
        x.snaps[k] = v.en_texte();
    }
    for (std::size_t k = 0; k < 8; ++k) {
      if (!b.montants[k]) continue;
      const auto& v = l[c++];
      if (!v.est_nul()) x.montants[k] = chiffrement::decrypt_float(std::string_view(v.s));
    }
  });
  std::sort(r.places.begin(), r.places.end());
  return r;
}

struct Fiche {
  std::string matricule, nom;
  double enfants = 0;
  std::array<std::string, 6> champs;
};

std::string sql_fiches(const Besoins& b) {
  std::string sql = "SELECT id, matricule, prenom_nom";
  if (b.enfants) sql += ", nombre_enfants_a_charge";
  for (int k = 0; k < 6; ++k)
    if (b.textes[static_cast<std::size_t>(k)]) sql += std::string(", ") + CHAMPS[k];
  return sql +
         " FROM employees WHERE id IN (SELECT employee_id FROM payroll_lines WHERE period_id IN (?, ?))";
}

std::unordered_map<std::int64_t, Fiche> fiches_de(const std::vector<std::vector<db::Cellule>>& rangs,
                                                  const Besoins& b) {
  std::unordered_map<std::int64_t, Fiche> r;
  r.reserve(rangs.size());
  std::vector<Fiche*> lues;
  std::vector<std::optional<std::string>> banques;
  for (auto& l : rangs) {
    Fiche& f = r[l[0].en_entier()];
    lues.push_back(&f);
    f.matricule = l[1].en_texte();
    f.nom = l[2].en_texte();
    std::size_t c = 3;
    if (b.enfants) {
      f.enfants = l[c].est_nul() ? 0.0 : static_cast<double>(l[c].en_entier());
      ++c;
    }
    for (std::size_t k = 0; k < 6; ++k) {
      if (!b.textes[k]) continue;
      const auto& v = l[c++];
      if (k == BANQUE)
        banques.push_back(v.est_nul() ? std::nullopt : std::optional<std::string>(v.en_texte()));
      else if (!v.est_nul())
        f.champs[k] = v.en_texte();
    }
  }
  if (b.textes[BANQUE]) {
    auto clairs = dechiffrer_textes(banques);
    for (std::size_t i = 0; i < lues.size(); ++i) lues[i]->champs[BANQUE] = clairs[i].value_or("");
  }
  return r;
}

}  // namespace

Comparaison _comparer_periodes(db::Session& s, const PayrollPeriod& apres,
                               const std::optional<PayrollPeriod>& avant,
                               const std::vector<std::string>& cles) {
  Comparaison c;
  if (!avant) return c;
  std::vector<Rubrique> rubriques;
  Besoins besoins;
  for (auto& k : cles) {
    Rubrique r;
    r.rub = rubrique_comparable(k);
    if (r.rub) {
      c.totaux[k];
      r.montant = indice_montant(k);
      r.texte = indice_texte(k);
      r.enfants = k == "nombre_enfants";
      if (r.montant >= 0) besoins.montants[static_cast<std::size_t>(r.montant)] = true;
      if (r.texte >= 0) besoins.textes[static_cast<std::size_t>(r.texte)] = true;
      if (r.enfants) besoins.enfants = true;
    }
    rubriques.push_back(r);
  }
  // The two periods' lines and their employees, read side by side.
  const std::string sql = sql_lignes(besoins);
  const auto rangs = db::lignes_ensemble(
      s, {{sql, {apres.id}},
          {sql, {avant->id}},
          {sql_fiches(besoins), {static_cast<long long>(apres.id), static_cast<long long>(avant->id)}}});
  const auto b = lignes_de(rangs[0], besoins), a = lignes_de(rangs[1], besoins);
  const auto fiches = fiches_de(rangs[2], besoins);
  std::vector<std::int64_t> ordre;
  ordre.reserve(b.places.size() + a.places.size());
  for (auto& [id, i] : b.places) ordre.push_back(id);
  for (auto& [id, i] : a.places) ordre.push_back(id);
  std::inplace_merge(ordre.begin(), ordre.begin() + static_cast<std::ptrdiff_t>(b.places.size()), ordre.end());
  ordre.erase(std::unique(ordre.begin(), ordre.end()), ordre.end());
  const Fiche aucune;
  auto fiche = [&](std::int64_t id) -> const Fiche& {
    auto it = fiches.find(id);
    return it == fiches.end() ? aucune : it->second;
  };
  // Plain text order of the matricules: 10 before 2.
  std::stable_sort(ordre.begin(), ordre.end(),
                   [&](auto x, auto y) { return fiche(x).matricule < fiche(y).matricule; });
  auto numerique = [&](const LigneLue* l, const Fiche& f, const Rubrique& r) -> std::optional<double> {
    if (!l) return std::nullopt;
    if (r.enfants) return l->enfants ? *l->enfants : f.enfants;
    return r.montant < 0 ? 0.0 : l->montants[static_cast<std::size_t>(r.montant)];
  };
  // The snapshot when stored and not empty, else the employee's current field.
  auto texte = [&](const LigneLue* l, const Fiche& f, const Rubrique& r) -> std::string {
    if (r.texte < 0) return "";
    const auto i = static_cast<std::size_t>(r.texte);
    if (l && l->snaps[i] && !l->snaps[i]->empty()) return *l->snaps[i];
    return f.champs[i];
  };
  std::vector<TotalVariance*> totaux;
  for (std::size_t k = 0; k < cles.size(); ++k)
    totaux.push_back(rubriques[k].rub ? &c.totaux[cles[k]] : nullptr);
  c.detail.reserve(ordre.size());
  for (auto id : ordre) {
    const Fiche& f = fiche(id);
    const LigneLue* lb = b.de(id);
    const LigneLue* la = a.de(id);
    LigneVariance v;
    v.employee_id = id;
    v.matricule = f.matricule;
    v.nom = f.nom;
    if (lb && !la) v.presence = "Nouveau salarié";
    if (la && !lb) v.presence = "Absent de cette période";
    v.valeurs.resize(cles.size());
    for (std::size_t k = 0; k < cles.size(); ++k) {
      const Rubrique& r = rubriques[k];
      if (!r.rub) continue;
      auto& x = v.valeurs[k];
      auto& t = *totaux[k];
      if (r.rub->numerique) {
        x.avant = numerique(la, f, r);
        x.apres = numerique(lb, f, r);
        if (x.avant && x.apres) x.ecart = *x.apres - *x.avant;
        if (x.avant) t.avant += *x.avant;
        if (x.apres) t.apres += *x.apres;
      } else {
        x.valeur = texte(lb, f, r);
        x.change = la && lb && texte(la, f, r) != *x.valeur;
        if (x.change) ++t.nb_changements;
      }
    }
    c.detail.push_back(std::move(v));
  }
  for (auto& [cle, t] : c.totaux) {
    t.ecart_abs = t.apres - t.avant;
    if (t.avant != 0) t.ecart_pct = t.ecart_abs / t.avant * 100.0;
  }
  return c;
}

std::string libelle_periode_variance(const PayrollPeriod& p) {
  return mois_annee(p.date_debut, '/');
}

std::string pourcentage_signe(std::optional<double> pct) {
  if (!pct) return "—";
  char b[32];
  std::snprintf(b, sizeof b, "%+.1f%%", *pct);
  return b;
}

std::string classeur_variance(const PayrollPeriod& avant, const PayrollPeriod& apres,
                              const std::vector<std::string>& cles, const Comparaison& c) {
  const std::string la = libelle_periode_variance(avant), lb = libelle_periode_variance(apres);
  xlsx::Classeur cl;
  xlsx::DescriptionStyle d;
  d.gras = true;
  d.taille = 13;
  const auto titre = cl.style(d);
  xlsx::DescriptionStyle e;
  e.gras = true;
  e.fond = 0x0F8B8D;
  e.couleur_police = 0xFFFFFF;
  const auto entete = cl.style(e);
  xlsx::DescriptionStyle m;
  m.format_nombre = "#,##0";
  const auto montant = cl.style(m);
  xlsx::DescriptionStyle o;
  o.fond = 0xF7C873;
  const auto change = cl.style(o);

  auto& r = cl.feuille("Résumé");
  r.texte(0, 0, "Contrôle de variation : " + la + " (A) vs " + lb + " (B)", titre);
  const std::string entetes[] = {"Rubrique", la + " (A)", lb + " (B)", "Écart (valeur absolue)", "Écart (%)"};
  for (int k = 0; k < 5; ++k) r.texte(2, k, entetes[k], entete);
  const double largeurs[] = {42, 18, 18, 22, 12};
  for (int k = 0; k < 5; ++k) r.largeur(k, largeurs[k]);
  int ligne = 3;
  for (auto& cle : cles) {
    const auto* rub = rubrique_comparable(cle);
    if (!rub) continue;
    const auto& t = c.totaux.count(cle) ? c.totaux.at(cle) : TotalVariance{};
    r.texte(ligne, 0, std::string(rub->libelle));
    if (rub->numerique) {
      r.nombre(ligne, 1, t.avant, montant);
      r.nombre(ligne, 2, t.apres, montant);
      r.nombre(ligne, 3, t.ecart_abs, montant);
      r.texte(ligne, 4, pourcentage_signe(t.ecart_pct));
    } else {
      r.texte(ligne, 1, "—");
      r.texte(ligne, 2, "—");
      r.texte(ligne, 3, std::to_string(t.nb_changements) + " changement(s)");
      r.texte(ligne, 4, "—");
    }
    ++ligne;
  }

  auto& f = cl.feuille("Détail");
  std::vector<std::size_t> longueurs;
  auto noter = [&](int col, std::size_t n) {
    const auto c = static_cast<std::size_t>(col);
    if (longueurs.size() <= c) longueurs.resize(c + 1, 0);
    longueurs[c] = std::max(longueurs[c], n);
  };
  int col = 0;
  auto tete = [&](const std::string& t) {
    f.texte(0, col, t, entete);
    noter(col++, nombre_caracteres(t));
  };
  tete("Matricule");
  tete("Employé");
  tete("Situation");
  std::vector<const RubriqueComparable*> rubs;  // one per key, none for a key outside the catalogue
  for (auto& cle : cles) {
    const auto* rub = rubrique_comparable(cle);
    rubs.push_back(rub);
    if (!rub) continue;
    const std::string lib(rub->libelle);
    if (rub->numerique) {
      tete(lib + " (A)");
      tete(lib + " (B)");
      tete(lib + " - Écart");
    } else {
      tete(lib);
    }
  }
  const std::string tiret = "—", rien;
  int l = 1;
  for (auto& v : c.detail) {
    col = 0;
    auto txt = [&](const std::string& t, xlsx::Style st = {}) {
      f.texte_ou_vide(l, col, t, st);
      noter(col++, nombre_caracteres(t));
    };
    auto num = [&](std::optional<double> x) {
      if (x) {
        f.nombre(l, col, *x, montant);
        noter(col, nombre_court(*x).size());
      } else {
        f.vide(l, col, montant);
      }
      ++col;
    };
    txt(v.matricule);
    txt(v.nom);
    txt(v.presence.empty() ? tiret : v.presence);
    for (std::size_t k = 0; k < rubs.size(); ++k) {
      if (!rubs[k]) continue;
      const ValeurVariance& x = v.valeurs[k];
      if (rubs[k]->numerique) {
        num(x.avant);
        num(x.apres);
        num(x.ecart);
      } else {
        txt(x.valeur ? *x.valeur : rien, x.change ? change : xlsx::Style{});
      }
    }
    ++l;
  }
  for (std::size_t k = 0; k < longueurs.size(); ++k)
    f.largeur(static_cast<int>(k), std::clamp<double>(static_cast<double>(longueurs[k]) + 2, 12, 40));
  return cl.octets();
}

}  // namespace solvenar
