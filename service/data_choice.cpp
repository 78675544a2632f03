/*
 * Builds the full paths of the named databases inside one folder, then either picks the update
 * folder's set or falls back to the data folder's set, or lists both sets so they can be watched.
 */
#include "service/data_choice.h"

#include <algorithm>
#include <filesystem>

namespace vimbrel::service {

namespace {

std::vector<std::string> in(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back((std::filesystem::path(dir) / n).string());
    return paths;
}

}  // namespace

std::vector<std::string> chooseDatabases(const std::string& updateDir, const std::string& dataDir,
                                         const std::vector<std::string>& names) {
    if (!updateDir.empty()) {
        auto updated = in(updateDir, names);
        std::error_code ec;
        // The error_code overload makes a missing folder or an unreadable file count as false
        // instead of throwing. One absent file sends every database to dataDir, so the two folders
        // are never mixed.
        if (std::all_of(updated.begin(), updated.end(),
                        [&](const std::string& p) { return std::filesystem::is_regular_file(p, ec); }))
            return updated;
    }
    return in(dataDir, names);
}

std::vector<std::string> databasesToWatch(const std::string& updateDir, const std::string& dataDir,
                                          const std::vector<std::string>& names) {
    auto watched = in(dataDir, names);
    std::error_code ec;
    // The update folder's files are added only if that folder exists now. The data folder's files
    // always come first.
    if (!updateDir.empty() && std::filesystem::is_directory(updateDir, ec)) {
        auto updated = in(updateDir, names);
        watched.insert(watched.end(), updated.begin(), updated.end());
    }
    return watched;
}

}  // namespace vimbrel::service
