#pragma once
// A fresh private folder under the system's temporary folder, made the same way on every
// platform (Windows has no mkdtemp): a name that no other test process uses now.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

namespace vxtest {

// The new folder's path; prefix starts its name. Fails the test when none can be made.
inline std::string MakeTempFolder(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path =
        base / (prefix + "-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) {
      // Private to this user, as mkdtemp makes it: tests of files that must not be
      // readable by others rely on the folder.
      std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
      return path.string();
    }
  }
  ADD_FAILURE() << "no temporary folder below " << base.string();
  return {};
}

// A path as the system writes it back: on Windows with its own separator, which the
// programs use in the paths they make and name.
inline std::string NativePath(const std::string& path) { return std::filesystem::path(path).make_preferred().string(); }

}  // namespace vxtest
