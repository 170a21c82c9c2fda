// The fuzz targets' scratch folders, one per process beside the executable:
// folders that crashed runs left behind are cleared when the next one starts.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Removes the folders named `prefix` + a process number whose process is gone.
inline void RemoveLeftScratch(const std::filesystem::path& folder, const char* prefix) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(prefix), nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0) std::filesystem::remove_all(entry.path(), ignored);
  }
}
