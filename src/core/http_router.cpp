// URL rules with typed parts, named endpoints and address building.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/config.h"
#include "core/http.h"
#include "core/surveillance.h"

namespace solvenar {

namespace {
// Maps addresses to routes and back. Router::ajouter parses a rule into segments once and files
// the route under an index key or in a list of exceptions; trouver cuts a path the same way and
// compares it segment by segment, and url_for walks the same segments to build an address. The
// pieces of a cut path are views into its text, which must outlive them. A trailing slash gives a
// final empty segment, so /a and /a/ differ, while / alone has none.
std::vector<std::string_view> decouper(std::string_view chemin) {
  std::vector<std::string_view> segs;
  if (chemin.empty() || chemin[0] != '/') return segs;
  chemin.remove_prefix(1);
  if (chemin.empty()) return segs;
  std::size_t debut = 0;
  while (true) {
    std::size_t fin = chemin.find('/', debut);
    if (fin == std::string_view::npos) {
      segs.push_back(chemin.substr(debut));
      break;
    }
    segs.push_back(chemin.substr(debut, fin - debut));
    debut = fin + 1;
  }
  return segs;
}

// A segment is either fixed text or a parameter in angle brackets with an optional suffix: int:id
// in brackets followed by .pdf gives an integer named id with the suffix .pdf. Without a type
// before the colon, the parameter is a string. A malformed rule throws.
std::vector<Route::Segment> analyser_regle(const std::string& regle) {
  if (regle.empty() || regle[0] != '/') throw std::invalid_argument("règle sans / initial : " + regle);
  std::vector<Route::Segment> r;
  auto segs = decouper(regle);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::string_view s = segs[i];
    if (s.find('<') == std::string_view::npos) {
      r.push_back({Route::Segment::fixe, std::string(s)});
      continue;
    }
    auto ferme = s.find('>');
    if (s.front() != '<' || ferme == std::string_view::npos)
      throw std::invalid_argument("règle mal formée : " + regle);
    std::string suffixe(s.substr(ferme + 1));
    if (suffixe.find_first_of("<>") != std::string::npos)
      throw std::invalid_argument("règle mal formée : " + regle);
    std::string_view corps = s.substr(1, ferme - 1);
    auto dp = corps.find(':');
    std::string_view type = dp == std::string_view::npos ? "string" : corps.substr(0, dp);
    std::string nom(dp == std::string_view::npos ? corps : corps.substr(dp + 1));
    if (type == "int")
      r.push_back({Route::Segment::entier, nom, suffixe});
    else if (type == "string")
      r.push_back({Route::Segment::chaine, nom, suffixe});
    else if (type == "path") {
      // correspond hands everything left to a path parameter, so nothing placed after it could
      // match.
      if (i + 1 != segs.size() || !suffixe.empty())
        throw std::invalid_argument("<path:> doit finir la règle : " + regle);
      r.push_back({Route::Segment::chemin, nom});
    } else
      throw std::invalid_argument("type inconnu dans la règle : " + regle);
  }
  return r;
}

bool que_des_chiffres(std::string_view s) {
  // Any run of 18 digits fits a signed 64-bit integer, while 19 digits may not, so a later
  // conversion to that type cannot overflow.
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool correspond(const Route& r, const std::vector<std::string_view>& segs, std::string_view chemin,
                std::vector<std::pair<std::string, std::string>>& args) {
  const auto& ss = r.segments;
  bool chemin_final = !ss.empty() && ss.back().type == Route::Segment::chemin;
  if (chemin_final ? segs.size() < ss.size() : segs.size() != ss.size()) return false;
  args.clear();
  for (std::size_t i = 0; i < ss.size(); ++i) {
    const auto& s = ss[i];
    std::string_view valeur = segs[i];
    if (s.type != Route::Segment::fixe && !s.suffixe.empty()) {
      // The <= keeps the value non-empty: with the suffix .pdf, 7.pdf leaves 7 and .pdf alone does
      // not match.
      if (valeur.size() <= s.suffixe.size() || !valeur.ends_with(s.suffixe)) return false;
      valeur.remove_suffix(s.suffixe.size());
    }
    switch (s.type) {
      case Route::Segment::fixe:
        if (segs[i] != s.texte) return false;
        break;
      case Route::Segment::entier:
        if (!que_des_chiffres(valeur)) return false;
        args.emplace_back(s.texte, std::string(valeur));
        break;
      case Route::Segment::chaine:
        if (valeur.empty()) return false;
        args.emplace_back(s.texte, std::string(valeur));
        break;
      case Route::Segment::chemin: {
        // The rest of the path, from this segment on.
        std::size_t pos = static_cast<std::size_t>(segs[i].data() - chemin.data());
        // The offset is a pointer difference, valid only because segs are views into chemin
        // itself. With a path parameter after static, /static/css/a.css gives css/a.css.
        std::string_view reste = chemin.substr(pos);
        if (reste.empty()) return false;
        args.emplace_back(s.texte, std::string(reste));
        return true;
      }
    }
  }
  return true;
}

std::string cle_index(std::size_t n, std::string_view premier) {
  return std::to_string(n) + "|" + std::string(premier);
}
}  // namespace

bool Route::accepte(std::string_view methode) const {
  for (auto& m : methodes) {
    if (m == methode) return true;
    if (methode == "HEAD" && m == "GET") return true;
  }
  return false;
}

// A duplicate endpoint or a malformed rule throws before anything is stored. Routes are held by
// pointer, so the returned reference and the index entries stay valid as more are added.
Route& Router::ajouter(Route r) {
  if (par_endpoint_.count(r.endpoint)) throw std::logic_error("endpoint déjà enregistré : " + r.endpoint);
  r.segments = analyser_regle(r.regle);
  routes_.push_back(std::make_unique<Route>(std::move(r)));
  Route* p = routes_.back().get();
  par_endpoint_[p->endpoint] = p;
  const auto& ss = p->segments;
  // Only rules with a fixed first segment and a fixed length can be indexed: a three-part rule
  // starting with clients goes under 3|clients. The others are tried one by one.
  bool indexable =
      !ss.empty() && ss.front().type == Route::Segment::fixe && ss.back().type != Route::Segment::chemin;
  if (ss.empty())
    index_[cle_index(0, "")].push_back(p);
  else if (indexable)
    index_[cle_index(ss.size(), ss.front().texte)].push_back(p);
  else
    autres_.push_back(p);
  return *p;
}

// A route that fits both address and method wins at once; indexed routes come before the others,
// and registration order decides within each group. If only the method fails, the first such route
// is returned with its arguments, so that executer can tell 405 from 404.
const Route* Router::trouver(std::string_view chemin, std::vector<std::pair<std::string, std::string>>& args,
                             std::string_view methode) const {
  auto segs = decouper(chemin);
  if (chemin.empty() || chemin[0] != '/') return nullptr;
  const Route* premiere = nullptr;
  std::vector<std::pair<std::string, std::string>> args_premiere;
  auto convient = [&](const Route* r) {
    if (!correspond(*r, segs, chemin, args)) return false;
    if (r->accepte(methode)) return true;
    if (!premiere) {
      premiere = r;
      // The next comparison clears args, so the values of this candidate are set aside.
      args_premiere = args;
    }
    return false;
  };
  auto it = index_.find(cle_index(segs.size(), segs.empty() ? "" : segs.front()));
  if (it != index_.end())
    for (const Route* r : it->second)
      if (convient(r)) return r;
  for (const Route* r : autres_)
    if (convient(r)) return r;
  args = std::move(args_premiere);
  return premiere;
}

const Route* Router::par_endpoint(std::string_view endpoint) const {
  auto it = par_endpoint_.find(std::string(endpoint));
  return it == par_endpoint_.end() ? nullptr : it->second;
}

// Parameters named in the rule fill the path and the rest become the query: id 7 and page 2 for
// /f/ followed by an integer id give /f/7?page=2. An unknown endpoint or a missing parameter
// throws. Values are not checked against the segment type.
std::string Router::url_for(std::string_view endpoint,
                            const std::vector<std::pair<std::string, std::string>>& params) const {
  const Route* r = par_endpoint(endpoint);
  if (!r) throw std::invalid_argument("endpoint inconnu : " + std::string(endpoint));
  std::vector<bool> utilise(params.size(), false);
  std::string url;
  for (const auto& s : r->segments) {
    url.push_back('/');
    if (s.type == Route::Segment::fixe) {
      url += s.texte;
      continue;
    }
    bool trouve = false;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].first != s.texte) continue;
      utilise[i] = true;
      trouve = true;
      if (s.type == Route::Segment::chemin) {
        // Keep the slashes of a file path.
        std::string enc;
        std::string_view v = params[i].second;
        std::size_t debut = 0;
        // Encodes piece by piece, so a b/c gives a%20b/c; encoding the whole would turn the slash
        // into %2F.
        while (true) {
          std::size_t fin = v.find('/', debut);
          enc += url_encode(v.substr(debut, fin == std::string_view::npos ? fin : fin - debut));
          if (fin == std::string_view::npos) break;
          enc.push_back('/');
          debut = fin + 1;
        }
        url += enc;
      } else {
        url += url_encode(params[i].second) + s.suffixe;
      }
      break;
    }
    if (!trouve)
      throw std::invalid_argument(fmt::format("paramètre '{}' manquant pour {}", s.texte, endpoint));
  }
  if (url.empty()) url = "/";
  char sep = '?';
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (utilise[i]) continue;
    url.push_back(sep);
    sep = '&';
    url += url_encode(params[i].first) + "=" + url_encode(params[i].second);
  }
  return url;
}

// The returned reference is to the stored route. Changing its rule or endpoint through it would
// not reach the segments and index already built from them.
Route& Module::route(std::vector<std::string> methodes, const std::string& regle, Endpoint ep,
                     std::vector<Guard> guards) {
  Route r;
  r.regle = regle;
  r.methodes = std::move(methodes);
  r.endpoint = std::move(ep.nom);
  r.module = nom_;
  r.guards = std::move(guards);
  r.handler = std::move(ep.handler);
  r.plateforme = genre_ == plateforme_administrative;
  return app_.router.ajouter(std::move(r));
}

bool Route::admet_role_confine(std::string_view role) const {
  return std::find(roles_confines_admis.begin(), roles_confines_admis.end(), role) !=
         roles_confines_admis.end();
}

namespace {
// Modification time of a static file in whole seconds, none when absent; kept
// per thread until something changes in the watched folders.
std::optional<long long> version_statique(const std::string& nom) {
  thread_local std::unordered_map<std::string, std::optional<long long>> cache;
  thread_local std::uint64_t generation_cache = 0;
  std::uint64_t g = generation_ressources();
  // Generation 0 turns caching off: the table is emptied and the file is examined on each call. A
  // new generation drops the whole table. Absent files are cached too, as an empty value.
  if (g == 0 || g != generation_cache) {
    cache.clear();
    generation_cache = g;
  }
  if (g != 0)
    if (auto it = cache.find(nom); it != cache.end()) return it->second;
  std::error_code ec;
  auto chemin = config().static_dir() / nom;
  auto statut = std::filesystem::status(chemin, ec);
  std::optional<long long> v;
  if (!ec && std::filesystem::is_regular_file(statut)) {
    auto t = std::filesystem::last_write_time(chemin, ec);
    if (!ec)
      v = std::chrono::duration_cast<std::chrono::seconds>(
              std::chrono::file_clock::to_sys(t).time_since_epoch())
              .count();
  }
  if (g != 0) cache[nom] = v;
  return v;
}
}  // namespace

// For static files, adds v with the file's modification time, so the address changes with that
// time and a browser does not reuse a copy cached under the old one. A missing file gets no v.
std::string url_for(std::string_view endpoint, std::vector<std::pair<std::string, std::string>> params) {
  if (endpoint == "static") {
    for (auto& [k, v] : params)
      if (k == "filename") {
        // Appending may move the vector's storage and leave k and v dangling, so the loop must
        // stop right after it.
        if (auto s = version_statique(v)) params.emplace_back("v", std::to_string(*s));
        break;
      }
  }
  return app().router.url_for(endpoint, params);
}

}  // namespace solvenar
