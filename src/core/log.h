// Named loggers sharing one line format:
// "2026-12-14 08:00:00,123 INFO velmarosine.app: message".
#pragma once
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string>

namespace solvenar::journal {

// The logger of that name, created on first use with the shared sinks.
std::shared_ptr<spdlog::logger> logger(const std::string& nom);

// velmarosine.app, used by every area for its warnings and failures.
spdlog::logger& app();

// Sends every logger to a file instead of the standard error stream (desktop edition).
void rediriger_vers_fichier(const std::filesystem::path& fichier);

}  // namespace solvenar::journal
