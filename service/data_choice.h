#pragma once

#include <string>
#include <vector>

namespace vimbrel::service {

// Where the service's databases come from: the updatable folder (what
// vimbrel-service-update renews) when it holds every one of them, else the
// packaged release. An empty updateDir: always the packaged one.
std::vector<std::string> chooseDatabases(const std::string& updateDir, const std::string& dataDir,
                                         const std::vector<std::string>& names);

// The files of those names in both folders: what the folder watch looks at,
// so the first release the updater puts in place is taken as any later one.
std::vector<std::string> databasesToWatch(const std::string& updateDir, const std::string& dataDir,
                                          const std::vector<std::string>& names);

}  // namespace vimbrel::service
