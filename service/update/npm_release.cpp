/*
 * Turns a registry package document into the download details of its latest release.
 * packageDocumentUrl builds the document's address. latestRelease parses the JSON without
 * exceptions and follows dist-tags.latest into versions[latest].dist. Along the way it checks the
 * package name, the version's characters, the tarball's scheme and the sha512 integrity, throwing
 * Failure at the first missing or invalid piece.
 */
#include "service/update/npm_release.h"

#include <nlohmann/json.hpp>

#include "platform/failure.h"
#include "service/update/integrity.h"

namespace vimbrel::service::update {

namespace {

const nlohmann::json* member(const nlohmann::json& j, const std::string& key) {
    // Returns null for a non-object or a missing key, so each lookup in a chain can stop at the
    // first absent level.
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::string stringMember(const nlohmann::json& j, const std::string& key) {
    const nlohmann::json* m = member(j, key);
    // A value that is not a string reads as empty, which the later checks treat as absent.
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A version goes into the state file and the one line said: semver characters only.
bool plainVersion(const std::string& v) {
    // "1.2.3-beta.1+build" passes; a version containing a space, a slash or a line feed does not.
    return !v.empty() && v.size() <= 64 &&
           v.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-") == std::string::npos;
}

}  // namespace

std::string packageDocumentUrl(const std::string& registry, const std::string& package) {
    std::string base = registry;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string name = package;
    // Only the first '/' is replaced, the one a scoped name has.
    if (std::size_t slash = name.find('/'); slash != std::string::npos) name.replace(slash, 1, "%2f");
    return base + "/" + name;
}

NpmRelease latestRelease(const std::string& document, const std::string& package) {
    // With exceptions off, invalid JSON yields a discarded value instead of throwing.
    nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw Failure("the registry's document for " + package + " is not JSON");
    // A missing name reads as empty and is refused like any other mismatch.
    if (std::string name = stringMember(doc, "name"); name != package)
        throw Failure("the registry's document for " + package + " names the package \"" + name + "\"");
    NpmRelease r;
    r.package = package;
    const nlohmann::json* tags = member(doc, "dist-tags");
    r.version = tags ? stringMember(*tags, "latest") : "";
    if (r.version.empty()) throw Failure("the registry names no latest release of " + package);
    if (!plainVersion(r.version)) throw Failure("the registry's latest release of " + package + " is no plain version");
    const nlohmann::json* versions = member(doc, "versions");
    const nlohmann::json* release = versions ? member(*versions, r.version) : nullptr;
    const nlohmann::json* dist = release ? member(*release, "dist") : nullptr;
    if (!dist) throw Failure("the registry's document has no files for " + r.id());
    r.tarball = stringMember(*dist, "tarball");
    if (r.tarball.rfind("https://", 0) != 0 && r.tarball.rfind("http://", 0) != 0)
        throw Failure("the registry names no http(s) tarball for " + r.id());
    // Entries of other algorithms are dropped, so only sha512 digests are ever compared.
    r.integrity = sha512Entries(stringMember(*dist, "integrity"));
    if (r.integrity.empty()) throw Failure("the registry publishes no sha512 integrity for " + r.id());
    return r;
}

}  // namespace vimbrel::service::update
