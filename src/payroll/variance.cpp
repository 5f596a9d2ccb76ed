#include "payroll/variance.h"

#include <algorithm>
#include <set>

#include "core/chiffrement.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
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
const char* const MONTANTS[] = {"brut_periode", "net_a_payer", "masse_salariale", "salaire_brut_imposable",
                                "its_net",      "inps_salarial", "amo_salarial", "prime_anciennete"};
const char* const CLES_MONTANTS[] = {"brut", "net", "masse_salariale", "base_its", "its_net", "inps_sal", "amo_sal",
                                     "prime_anciennete"};
const char* const CLES_TEXTES[] = {"situation_matrimoniale", "departement", "categorie", "type_emploi",
                                   "methode_paiement", "nom_banque"};

struct LigneLue {
  std::array<double, 8> montants{};
  std::optional<double> enfants;
  std::array<std::optional<std::string>, 6> snaps;
};

int indice_montant(const std::string& cle) {
  for (int k = 0; k < 8; ++k)
    if (cle == CLES_MONTANTS[k]) return k;
  return -1;
}
int indice_texte(const std::string& cle) {
  for (int k = 0; k < 6; ++k)
    if (cle == CLES_TEXTES[k]) return k;
  return -1;
}

// The bank name is decrypted one value at a time: only when it is compared.
std::map<std::int64_t, LigneLue> lignes_de(db::Session& s, std::int64_t period_id, bool banque) {
  std::map<std::int64_t, LigneLue> r;
  std::vector<std::int64_t> qui;
  std::vector<std::optional<std::string>> jetons;
  std::string sql = "SELECT employee_id, nombre_enfants_snap, situation_matrimoniale_snap, departement_snap, "
                    "categorie_snap, type_emploi_snap, methode_paiement_snap, nom_banque_snap";
  for (auto c : MONTANTS) sql += std::string(", ") + c;
  sql += " FROM payroll_lines WHERE period_id = ?";
  for (auto& l : s.lignes(sql, {period_id})) {
    auto id = l[0].en_entier();
    auto& x = r[id];
    if (!l[1].est_nul()) x.enfants = static_cast<double>(l[1].en_entier());
    for (int k = 0; k < 5; ++k)
      if (!l[2 + k].est_nul()) x.snaps[static_cast<std::size_t>(k)] = l[2 + k].en_texte();
    if (banque && !l[7].est_nul())
      x.snaps[5] = chiffrement::decrypt_str(std::optional<std::string_view>(l[7].en_texte()));
    qui.push_back(id);
    for (int k = 0; k < 8; ++k)
      jetons.push_back(l[8 + k].est_nul() ? std::nullopt : std::optional<std::string>(l[8 + k].en_texte()));
  }
  const auto v = chiffrement::decrypt_floats(jetons);
  for (std::size_t i = 0; i < qui.size(); ++i)
    for (std::size_t k = 0; k < 8; ++k) r[qui[i]].montants[k] = v[i * 8 + k];
  return r;
}

struct Fiche {
  std::string matricule, nom;
  double enfants = 0;
  std::array<std::string, 6> champs;
};

}  // namespace

Comparaison _comparer_periodes(db::Session& s, const PayrollPeriod& apres, const std::optional<PayrollPeriod>& avant,
                               const std::vector<std::string>& cles) {
  Comparaison c;
  if (!avant) return c;
  for (auto& k : cles)
    if (rubrique_comparable(k)) c.totaux[k];
  const bool banque = std::find(cles.begin(), cles.end(), "nom_banque") != cles.end();
  const auto b = lignes_de(s, apres.id, banque), a = lignes_de(s, avant->id, banque);
  std::set<std::int64_t> ids;
  for (auto& [id, l] : b) ids.insert(id);
  for (auto& [id, l] : a) ids.insert(id);
  std::map<std::int64_t, Fiche> fiches;
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom, nombre_enfants_a_charge, situation_matrimoniale, "
                          "departement, categorie, type_emploi, methode_paiement, nom_banque FROM employees "
                          "WHERE id IN (SELECT employee_id FROM payroll_lines WHERE period_id IN (?, ?))",
                          {static_cast<long long>(apres.id), static_cast<long long>(avant->id)})) {
    Fiche f{l[1].en_texte(), l[2].en_texte(), l[3].est_nul() ? 0.0 : static_cast<double>(l[3].en_entier()), {}};
    for (std::size_t k = 0; k < 5; ++k) f.champs[k] = l[4 + static_cast<int>(k)].est_nul() ? "" : l[4 + static_cast<int>(k)].en_texte();
    if (banque && !l[9].est_nul())
      f.champs[5] = chiffrement::decrypt_str(std::optional<std::string_view>(l[9].en_texte())).value_or("");
    fiches.emplace(l[0].en_entier(), std::move(f));
  }
  std::vector<std::int64_t> ordre(ids.begin(), ids.end());
  // Plain text order of the matricules: 10 before 2.
  std::stable_sort(ordre.begin(), ordre.end(),
                   [&](auto x, auto y) { return fiches[x].matricule < fiches[y].matricule; });
  auto numerique = [&](const LigneLue* l, const Fiche& f, const std::string& cle) -> std::optional<double> {
    if (!l) return std::nullopt;
    if (cle == "nombre_enfants") return l->enfants ? *l->enfants : f.enfants;
    const int k = indice_montant(cle);
    return k < 0 ? 0.0 : l->montants[static_cast<std::size_t>(k)];
  };
  // The snapshot when stored and not empty, else the employee's current field.
  auto texte = [&](const LigneLue* l, const Fiche& f, const std::string& cle) -> std::string {
    const int k = indice_texte(cle);
    if (k < 0) return "";
    const auto i = static_cast<std::size_t>(k);
    if (l && l->snaps[i] && !l->snaps[i]->empty()) return *l->snaps[i];
    return f.champs[i];
  };
  for (auto id : ordre) {
    const Fiche& f = fiches[id];
    auto ib = b.find(id), ia = a.find(id);
    const LigneLue* lb = ib == b.end() ? nullptr : &ib->second;
    const LigneLue* la = ia == a.end() ? nullptr : &ia->second;
    LigneVariance v;
    v.employee_id = id;
    v.matricule = f.matricule;
    v.nom = f.nom;
    if (lb && !la) v.presence = "Nouveau salarié";
    if (la && !lb) v.presence = "Absent de cette période";
    for (auto& cle : cles) {
      const auto* rub = rubrique_comparable(cle);
      if (!rub) continue;
      auto& x = v.valeurs[cle];
      auto& t = c.totaux[cle];
      if (rub->numerique) {
        x.avant = numerique(la, f, cle);
        x.apres = numerique(lb, f, cle);
        if (x.avant && x.apres) x.ecart = *x.apres - *x.avant;
        if (x.avant) t.avant += *x.avant;
        if (x.apres) t.apres += *x.apres;
      } else {
        x.valeur = texte(lb, f, cle);
        x.change = la && lb && texte(la, f, cle) != *x.valeur;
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
  auto noter = [&](int col, const std::string& v) {
    if (longueurs.size() <= static_cast<std::size_t>(col)) longueurs.resize(static_cast<std::size_t>(col) + 1, 0);
    if (!v.empty()) longueurs[static_cast<std::size_t>(col)] = std::max(longueurs[static_cast<std::size_t>(col)], nombre_caracteres(v));
  };
  int col = 0;
  auto tete = [&](const std::string& t) {
    f.texte(0, col, t, entete);
    noter(col++, t);
  };
  tete("Matricule");
  tete("Employé");
  tete("Situation");
  for (auto& cle : cles) {
    const auto* rub = rubrique_comparable(cle);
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
  int l = 1;
  for (auto& v : c.detail) {
    col = 0;
    auto txt = [&](const std::string& t, xlsx::Style st = {}) {
      f.texte(l, col, t, st);
      noter(col++, t);
    };
    auto num = [&](std::optional<double> x) {
      if (x) {
        f.nombre(l, col, *x, montant);
        noter(col, nombre_court(*x));
      } else {
        f.vide(l, col, montant);
      }
      ++col;
    };
    txt(v.matricule);
    txt(v.nom);
    txt(v.presence.empty() ? "—" : v.presence);
    for (auto& cle : cles) {
      const auto* rub = rubrique_comparable(cle);
      if (!rub) continue;
      const auto it = v.valeurs.find(cle);
      const ValeurVariance x = it == v.valeurs.end() ? ValeurVariance{} : it->second;
      if (rub->numerique) {
        num(x.avant);
        num(x.apres);
        num(x.ecart);
      } else {
        txt(x.valeur.value_or(""), x.change ? change : xlsx::Style{});
      }
    }
    ++l;
  }
  for (std::size_t k = 0; k < longueurs.size(); ++k)
    f.largeur(static_cast<int>(k), std::clamp<double>(static_cast<double>(longueurs[k]) + 2, 12, 40));
  return cl.octets();
}

}  // namespace solvenar
