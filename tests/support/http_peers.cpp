/*
 * Starts squid, tinyproxy, privoxy or nginx as a loopback peer of a test. Each builder function
 * writes a configuration for one port into the peer's own folder and returns the command line.
 * LoopbackPeer::start picks a port, runs that command through PeerProcess, and retries with a
 * fresh port until the program is seen listening. When the tests run as root, squid and nginx are
 * told to run as the user nobody, and the folder is handed to that user so they can write their
 * logs. Every .log and .out file in the folder can be gathered into one text for a failure
 * message.
 */
#include "http_peers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace vimbrel::test {

namespace {

// Each attempt uses a fresh port. An attempt fails when the program exits before listening, for
// example because the port was taken in the meantime. After 20 such failures start throws, quoting
// the logs.
constexpr int kPortAttempts = 20;

// Who a program started as root runs as: squid refuses to serve as root, and
// nginx's workers change to this user anyway.
struct Unprivileged {
    // The names are written into configuration files, and the numbers are given to chown. The
    // group may be the gid in digits when the system has no name for it.
    std::string user, group;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Returns nothing unless the effective uid is 0. It throws rather than let a program serve as root
// when there is no nobody user.
std::optional<Unprivileged> unprivilegedWhenRoot() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) throw std::runtime_error("running as root, and there is no user nobody to run the peers as");
    const group* gr = ::getgrgid(pw->pw_gid);
    return Unprivileged{pw->pw_name, gr ? gr->gr_name : std::to_string(pw->pw_gid), pw->pw_uid, pw->pw_gid};
}

// The folder and everything in it to `who`, so a peer that gave up root can write its logs there.
void handOver(const std::filesystem::path& folder, const Unprivileged& who) {
    // The folder itself first, then every entry below it. lchown changes a symbolic link itself
    // instead of its target. The first failure throws.
    if (::chown(folder.c_str(), who.uid, who.gid) != 0) throw std::runtime_error("cannot hand over " + folder.string());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), who.uid, who.gid) != 0) {
            throw std::runtime_error("cannot hand over " + entry.path().string());
        }
    }
}

// The absolute path of `name` in the peer's folder, as text for a configuration line.
std::string in(const TempDir& dir, const std::string& name) { return dir.file(name).string(); }

std::vector<std::string> squid(const TempDir& dir, std::uint16_t port) {
    const auto who = unprivilegedWhenRoot();
    std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\n";
    conf += "visible_hostname vimbrel-interop\n";
    // Only when running as root. squid reads the user and the group as two directives.
    if (who) conf += "cache_effective_user " + who->user + "\ncache_effective_group " + who->group + "\n";
    conf += "pid_filename " + in(dir, "squid.pid") + "\n";
    conf += "cache_log " + in(dir, "cache.log") + "\n";
    conf += "access_log stdio:" + in(dir, "access.log") + "\n";
    conf += "coredump_dir " + dir.path().string() + "\n";
    // No disk cache, no helpers, no neighbours: memory only, and quick to stop.
    conf += "cache_store_log none\nnetdb_filename none\npinger_enable off\nshutdown_lifetime 0 seconds\n";
    // Rules are tried in order and the first match decides, so the deny must come last.
    conf += "http_access allow localhost\nhttp_access deny all\n";
    writeFile(dir.file("squid.conf"), conf);
    // Done after squid.conf is written, so the handover covers the configuration file too, and
    // before squid starts.
    if (who) handOver(dir.path(), *who);
    // -N keeps squid in the foreground, where PeerProcess can watch and stop it. The optional is
    // dereferenced unchecked because HttpProxy checks that the program is installed before it gets
    // here.
    return {proxyProgram(ProxyKind::Squid)->string(), "-N", "-f", in(dir, "squid.conf")};
}

std::vector<std::string> tinyproxy(const TempDir& dir, std::uint16_t port) {
    // Listen and Allow both keep tinyproxy on 127.0.0.1. It gets no user change here, unlike squid
    // and nginx.
    std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nMaxClients 32\n";
    conf += "LogFile \"" + in(dir, "tinyproxy.log") + "\"\nLogLevel Info\n";
    conf += "PidFile \"" + in(dir, "tinyproxy.pid") + "\"\nAllow 127.0.0.1\n";
    writeFile(dir.file("tinyproxy.conf"), conf);
    // -d keeps tinyproxy in the foreground.
    return {proxyProgram(ProxyKind::Tinyproxy)->string(), "-d", "-c", in(dir, "tinyproxy.conf")};
}

std::vector<std::string> privoxy(const TempDir& dir, std::uint16_t port) {
    // `logfile` is a name inside `logdir`, so privoxy.log lands in the peer's folder beside
    // privoxy.conf.
    std::string conf = "confdir " + dir.path().string() + "\nlogdir " + dir.path().string() + "\nlogfile privoxy.log\n";
    // Its own error pages come from Debian's templates, read where they lie.
    if (std::filesystem::exists("/etc/privoxy/templates")) conf += "templdir /etc/privoxy/templates\n";
    conf += "listen-address 127.0.0.1:" + std::to_string(port) + "\n";
    // A plain proxy: no filtering, no remote control; keep-alive as Debian's own configuration has it.
    conf += "toggle 0\nenable-remote-toggle 0\nenable-remote-http-toggle 0\nenable-edit-actions 0\n";
    conf += "keep-alive-timeout 5\nsocket-timeout 60\ndebug 1\n";
    writeFile(dir.file("privoxy.conf"), conf);
    // The configuration path comes last, as privoxy takes it as its plain argument.
    return {proxyProgram(ProxyKind::Privoxy)->string(), "--no-daemon", "--pidfile", in(dir, "privoxy.pid"),
            in(dir, "privoxy.conf")};
}

// Every path nginx writes to points into the peer's folder, so that none of its built-in locations
// is used.
std::vector<std::string> nginx(const TempDir& dir, std::uint16_t port) {
    const auto who = unprivilegedWhenRoot();
    const std::string prefix = dir.path().string();
    std::string conf = "daemon off;\nworker_processes 1;\n";
    // With this line, nginx's workers run as nobody; the master keeps root.
    if (who) conf += "user " + who->user + " " + who->group + ";\n";
    conf += "pid " + prefix + "/nginx.pid;\nerror_log " + prefix + "/error.log;\n";
    conf += "events { worker_connections 64; }\nhttp {\n  access_log " + prefix + "/access.log;\n";
    // The five temporary folders, each `prefix/<kind>`: for example `proxy_temp_path
    // <prefix>/proxy`.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += std::string("  ") + temp + "_temp_path " + prefix + "/" + temp + ";\n";
    }
    // Any file without a .gif ending is served as text/html.
    conf += "  default_type text/html;\n  types { image/gif gif; }\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + prefix + "/www;\n";
    // A missing file is answered with root/404.htm and status 404.
    conf += "    error_page 404 /404.htm;\n  }\n}\n";
    writeFile(dir.file("nginx.conf"), conf);
    // -e points the startup error log into the folder before nginx has read nginx.conf.
    return {nginxProgram()->string(), "-p", prefix, "-e", prefix + "/error.log", "-c", prefix + "/nginx.conf"};
}

}  // namespace

// 0755 lets other users list and enter the folder, but only its owner write there.
LoopbackPeer::LoopbackPeer() {
    // Readable to the workers of a peer started as root, which run as another user.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
}

// Only the top level of the folder, including program.out from PeerProcess. Files appear in
// directory order, each headed by "--- name".
std::string LoopbackPeer::logs() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.ends_with(".log") || name.ends_with(".out"))) {
            all += "--- " + name + "\n" + readFile(entry.path());
        }
    }
    return all;
}

// `configure` is called again for each port, so the configuration always names the port being
// tried. A new PeerProcess replaces the last one, whose destructor stops it first. waitListening
// throws after its own limit, which ends the retries. port_ is set only once the program is
// listening.
void LoopbackPeer::start(const std::function<std::vector<std::string>(std::uint16_t port)>& configure) {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const std::uint16_t port = unusedLoopbackPort();
        process_ = std::make_unique<PeerProcess>(configure(port), dir_.file("program.out"));
        if (process_->waitListening(port)) {
            port_ = port;
            return;
        }
    }
    throw std::runtime_error("the peer did not start:\n" + logs());
}

// "?" covers a value outside the three listed.
std::string proxyName(ProxyKind kind) {
    switch (kind) {
        case ProxyKind::Squid: return "squid";
        case ProxyKind::Tinyproxy: return "tinyproxy";
        case ProxyKind::Privoxy: return "privoxy";
    }
    return "?";
}

std::optional<std::filesystem::path> proxyProgram(ProxyKind kind) { return systemProgram(proxyName(kind)); }

HttpProxy::HttpProxy(ProxyKind kind) {
    if (!proxyProgram(kind)) throw std::runtime_error(proxyName(kind) + " is not installed");
    // The lambda captures `kind` by reference; start calls it before the constructor returns.
    start([&](std::uint16_t port) {
        switch (kind) {
            case ProxyKind::Squid: return squid(dir(), port);
            case ProxyKind::Tinyproxy: return tinyproxy(dir(), port);
            case ProxyKind::Privoxy: return privoxy(dir(), port);
        }
        // Reached only for a value outside the enum.
        return std::vector<std::string>{};
    });
}

std::optional<std::filesystem::path> nginxProgram() { return systemProgram("nginx"); }

NginxOrigin::NginxOrigin() {
    if (!nginxProgram()) throw std::runtime_error("nginx is not installed");
    // The web root must exist, and be readable to nobody, before nginx starts.
    std::filesystem::create_directory(root());
    std::filesystem::permissions(root(), std::filesystem::perms(0755));
    start([&](std::uint16_t port) { return nginx(dir(), port); });
}

void NginxOrigin::serve(const std::string& path, const std::string& bytes) const {
    // relative_path drops the leading "/", so "/a/b.gif" becomes root()/a/b.gif.
    const std::filesystem::path file = root() / std::filesystem::path(path).relative_path();
    // Walks from the file's folder up to root(), creating each level and opening it to other
    // users. For "/a/b/c.htm" that is root()/a/b, then root()/a. A file directly under root()
    // skips the loop.
    for (auto folder = file.parent_path(); folder != root(); folder = folder.parent_path()) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
    }
    writeFile(file, bytes);
    // 0644 lets a worker running as nobody read the file.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
}

}  // namespace vimbrel::test
