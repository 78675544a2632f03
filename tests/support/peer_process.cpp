/*
 * Runs a system program as a child process with its standard output and error appended to a log
 * file. It follows the child until it exits: running() reaps it without blocking and keeps the
 * exit status, so later calls never wait on a pid already reaped. waitListening decides that the
 * program is ready only when the listening socket for the port, found in /proc/net/tcp, is among
 * the child's own descriptors. Also provided are a free loopback port and the lookup of a program
 * on PATH or in the sbin folders.
 */
#include "peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {

namespace {

using Clock = std::chrono::steady_clock;
// How long stop waits after SIGTERM before it sends SIGKILL.
constexpr auto kStopLimit = std::chrono::seconds(30);
// The pause between checks in stop, waitListening and waitLog.
constexpr auto kPollGap = std::chrono::milliseconds(10);

// The inode of the socket listening on 127.0.0.1:`port`, from the kernel's table; 0 when none.
unsigned long listeningInode(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The inode is the tenth whitespace-separated field of a row.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // "0A" is the kernel's state for a listening socket.
        if (local == wanted && state == "0A") return inode;
    }
    return 0;
}

bool holdsSocket(pid_t pid, unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code ec;
    // Errors end the walk and yield false, as when the process has already gone or its descriptors
    // cannot be read.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        // A socket descriptor's link reads "socket:[<inode>]". Any other link, or one that cannot
        // be read, simply fails the comparison.
        if (std::filesystem::read_symlink(it->path(), linkError).string() == wanted) return true;
    }
    return false;
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, std::filesystem::path log) : log_(std::move(log)) {
    std::vector<char*> args;
    // The pointers lead into `argv`'s strings, which outlive the fork. execv gets a
    // null-terminated array, as it requires.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // O_APPEND adds each retry's output to the same file instead of overwriting it. O_CLOEXEC
    // keeps the original descriptor out of the started program. The copies dup2 makes on 1 and 2
    // do not inherit the flag.
    UniqueFd out(::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!out) throw std::runtime_error("cannot create " + log_.string());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child, execv takes args[0] as a path, with no PATH search. If it returns, the child
    // exits with 127.
    if (pid_ == 0) {
        ::dup2(out.get(), 1);
        ::dup2(out.get(), 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

PeerProcess::~PeerProcess() { stop(); }

// waitpid with WNOHANG returns 0 while the child runs. Any result other than the pid counts as
// still running. The status is kept, so every later call answers false at once.
bool PeerProcess::running() {
    if (exitStatus_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exitStatus_ = status;
    return false;
}

void PeerProcess::stop() {
    // Also covers a child that was already reaped, so the destructor after an explicit stop does
    // nothing.
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kStopLimit;
    while (running()) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exitStatus_ = status;
            return;
        }
        std::this_thread::sleep_for(kPollGap);
    }
}

bool PeerProcess::waitListening(std::uint16_t port, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The socket is looked for before the exit check, so a program that listened once and then
        // exited still counts as started.
        if (const unsigned long inode = listeningInode(port); inode != 0 && holdsSocket(pid_, inode)) return true;
        // An exit before listening answers false, which lets LoopbackPeer try another port.
        if (!running()) return false;
        if (Clock::now() > deadline) {
            throw std::runtime_error(log_.filename().string() + ": no listening socket on port " +
                                     std::to_string(port) + " after " + std::to_string(limit.count()) + " s");
        }
        std::this_thread::sleep_for(kPollGap);
    }
}

std::optional<std::string> PeerProcess::waitLog(const std::regex& pattern, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const bool alive = running();  // asked first: an exit leaves the last words in the log
        std::smatch match;
        const std::string text = readFile(log_);
        // With a capture group in the pattern the first group is returned, otherwise the whole
        // match. A pattern "port (\d+)" on "port 80" gives "80".
        if (std::regex_search(text, match, pattern)) return match.size() > 1 ? match[1].str() : match[0].str();
        if (!alive) return std::nullopt;
        if (Clock::now() > deadline) throw std::runtime_error(log_.string() + " never said what was awaited");
        std::this_thread::sleep_for(kPollGap);
    }
}

// Binding to port 0 lets the kernel choose, and getsockname reads its choice. The socket closes on
// return, so another program may take the port before the peer binds it. LoopbackPeer::start
// retries for that.
std::uint16_t unusedLoopbackPort() {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    return ntohs(a.sin_port);
}

std::optional<std::filesystem::path> systemProgram(const std::string& name) {
    std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH comes first, then the sbin folders, which PATH often leaves out. An unset PATH leaves
    // only the sbin folders.
    folders += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::istringstream each(folders);
    for (std::string folder; std::getline(each, folder, ':');) {
        // An empty entry, as from a leading ":", is skipped.
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // The first executable candidate wins.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace vimbrel::test
