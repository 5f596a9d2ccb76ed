// Changes to the resource folders (templates, static files), watched with
// inotify, so pages need not check every file on every request.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace solvenar {

// Starts watching the folders and their sub-folders (once; later calls add folders).
void surveiller_dossiers(const std::vector<std::filesystem::path>& dossiers);
// Moves on whenever anything changes in a watched folder; 0 when not watching,
// in which case callers check the files themselves.
std::uint64_t generation_ressources();
bool surveillance_active();

}  // namespace solvenar
