/*
 * Hands out named loggers that share one list of sinks and one line format. The list starts with
 * standard error when the first logger is made; redirection replaces it for existing loggers and
 * for those made later.
 */
#include "core/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>

namespace solvenar::journal {
namespace {

// Level names as the rest of our tooling reads them (INFO, WARNING ...).
class NiveauMajuscule : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level number, so the order matters: trace and debug both read DEBUG, and
    // warn, 3, reads WARNING.
    static constexpr std::string_view noms[] = {"DEBUG", "DEBUG",    "INFO", "WARNING",
                                                "ERROR", "CRITICAL", "OFF"};
    auto n = noms[static_cast<int>(msg.level)];
    dest.append(n.data(), n.data() + n.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<NiveauMajuscule>();
  }
};

// Guards the sinks and keeps the lookup and registration of a name together, as spdlog throws when
// a name is registered twice.
std::mutex verrou;
std::vector<spdlog::sink_ptr> puits;

std::unique_ptr<spdlog::formatter> formateur() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<NiveauMajuscule>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* %n: %v");
  return f;
}

void initialiser_puits() {
  // Called with the lock held. After a redirection the list is not empty, so the file stays the
  // only sink.
  if (!puits.empty()) return;
  auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  s->set_formatter(formateur());
  puits.push_back(s);
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& nom) {
  std::lock_guard lock(verrou);
  if (auto l = spdlog::get(nom)) return l;
  initialiser_puits();
  auto l = std::make_shared<spdlog::logger>(nom, puits.begin(), puits.end());
  l->set_level(spdlog::level::info);
  l->flush_on(spdlog::level::info);
  spdlog::register_logger(l);
  return l;
}

spdlog::logger& app() {
  static auto l = logger("velmarosine.app");
  return *l;
}

void rediriger_vers_fichier(const std::filesystem::path& fichier) {
  std::lock_guard lock(verrou);
  // Opened before the list changes: if this throws, the loggers keep their current sinks.
  auto s = std::make_shared<spdlog::sinks::basic_file_sink_mt>(fichier.string());
  s->set_formatter(formateur());
  puits = {s};
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks() = puits; });
}

}  // namespace solvenar::journal
