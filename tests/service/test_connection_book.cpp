// The server's book of connections, step by step without a network: each
// row is a script of what the sessions do and what the book answers.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "service/connection_book.h"
#include "tests/support/named_cases.h"

namespace vimbrel::test {
namespace {

using service::ConnectionBook;
using service::ConnectionCounts;

// Writes down when the book ends its wait.
struct FakeWaiter final : ConnectionBook::Waiter {
    FakeWaiter(std::string n, std::string& l) : name(std::move(n)), log(l) {}
    void endWait(bool forRoom) override { log += (log.empty() ? "" : " ") + std::string(forRoom ? "room:" : "stop:") + name; }
    std::string name;
    std::string& log;
};

// One line of a script: "admit A" (counted for A), "front A" (a trusted
// front's, counted in the total only), "wait N", "unwait N", "release N",
// "close N" (N: the place in order of admission), "forward A", "unforward N",
// "stop". Its outcome: "#N" admitted as place N, "per-client", "full",
// "listed", "not listed", "taken", "refused", or "" for the others; then the
// waits the step ended ("room:#N", "stop:#N").
struct Step {
    std::string action, outcome;
};

struct BookCase {
    std::string name;
    std::size_t maxConnections, maxPerClient;
    std::vector<Step> steps;
    ConnectionCounts counts;  // at the end
};

class Script {
public:
    explicit Script(const BookCase& c) : book_(c.maxConnections, c.maxPerClient) {}

    std::string run(const std::string& action) {
        std::istringstream in(action);
        std::string verb, arg;
        in >> verb >> arg;
        ended_.clear();
        std::string outcome = step(verb, arg);
        if (!ended_.empty()) outcome += (outcome.empty() ? "" : " ") + ended_;
        return outcome;
    }
    const ConnectionBook& book() const { return book_; }

private:
    static ConnectionBook::Address address(const std::string& name) {
        return boost::asio::ip::make_address("192.0.2." + std::to_string(name[0] - 'A' + 1));
    }

    std::string step(const std::string& verb, const std::string& arg) {
        if (verb == "admit" || verb == "front") {
            ConnectionBook::Admission a = book_.admit(address(arg), verb == "admit");
            if (a.refusal == ConnectionBook::Refusal::PerClient) return "per-client";
            if (a.refusal == ConnectionBook::Refusal::Full) return "full";
            places_.push_back(std::move(a.place));
            return "#" + std::to_string(places_.size() - 1);
        }
        if (verb == "forward") {
            forwarded_.push_back(book_.takeForwarded(address(arg)));
            return forwarded_.back() ? "taken" : "refused";
        }
        if (verb == "stop") {
            book_.beginStop();
            return "";
        }
        const std::size_t n = std::stoul(arg);
        if (verb == "unforward") {
            forwarded_[n] = {};
            return "";
        }
        std::unique_ptr<ConnectionBook::Place>& place = places_.at(n);
        if (verb == "wait")
            return place->startWaiting(std::make_shared<FakeWaiter>("#" + arg, ended_)) ? "listed" : "not listed";
        if (verb == "unwait") place->stopWaiting();
        if (verb == "release") place->release();
        if (verb == "close") place.reset();
        return "";
    }

    std::string ended_;
    ConnectionBook book_;  // after ended_, which its waiters write to
    std::vector<std::unique_ptr<ConnectionBook::Place>> places_;
    std::vector<ConnectionBook::Forwarded> forwarded_;
};

class ConnectionBooks : public ::testing::TestWithParam<BookCase> {};

TEST_P(ConnectionBooks, AnswerEachStepAndCount) {
    const BookCase& c = GetParam();
    Script script(c);
    for (const Step& s : c.steps) EXPECT_EQ(script.run(s.action), s.outcome) << s.action;
    const ConnectionCounts counts = script.book().counts();
    EXPECT_EQ(counts.open, c.counts.open);
    EXPECT_EQ(counts.refusedPerClient, c.counts.refusedPerClient);
    EXPECT_EQ(counts.refusedFull, c.counts.refusedFull);
    EXPECT_EQ(counts.closedForRoom, c.counts.closedForRoom);
    EXPECT_EQ(script.book().open(), c.counts.open);
}

const BookCase kBookCases[] = {
    {"AClientOverItsCapIsRefusedUntilOneOfItsOwnCloses", 10, 2,
     {{"admit A", "#0"}, {"admit A", "#1"}, {"admit A", "per-client"}, {"admit B", "#2"},
      {"release 0", ""}, {"admit A", "#3"}, {"admit A", "per-client"}},
     {4, 2, 0, 0}},
    {"AConnectionClosingStillCountsInTheTotalUntilItEnds", 2, 5,
     {{"admit A", "#0"}, {"admit B", "#1"}, {"release 0", ""}, {"admit C", "full"},
      {"close 0", ""}, {"admit C", "#2"}},
     {2, 0, 1, 0}},
    {"FullWithNoneWaitingRefuses", 2, 5,
     {{"admit A", "#0"}, {"admit B", "#1"}, {"admit C", "full"}},
     {2, 0, 1, 0}},
    {"FullMakesRoomByEndingTheLongestWait", 2, 5,
     {{"admit A", "#0"}, {"wait 0", "listed"}, {"admit B", "#1"}, {"wait 1", "listed"},
      {"admit C", "#2 room:#0"}, {"wait 0", "not listed"},
      // One closed to make room counts no more: the next makes room again.
      {"admit D", "#3 room:#1"}, {"admit E", "full"}},
     {4, 0, 1, 2}},
    {"RoomFreesTheClientsCountAtOnce", 5, 1,
     {{"admit A", "#0"}, {"wait 0", "listed"}, {"admit B", "#1"}, {"admit C", "#2"}, {"admit D", "#3"},
      {"admit E", "#4"}, {"admit A", "per-client"}, {"admit F", "#5 room:#0"}, {"admit A", "full"}},
     {6, 1, 1, 1}},
    {"AWaitStoppedIsNotEndedForRoom", 1, 5,
     {{"admit A", "#0"}, {"wait 0", "listed"}, {"unwait 0", ""}, {"admit B", "full"},
      {"wait 0", "listed"}, {"admit B", "#1 room:#0"}},
     {2, 0, 1, 1}},
    {"WaitingTwiceKeepsTheFirstPlaceInLine", 2, 5,
     {{"admit A", "#0"}, {"wait 0", "listed"}, {"admit B", "#1"}, {"wait 1", "listed"}, {"wait 0", "listed"},
      {"admit C", "#2 room:#0"}},
     {3, 0, 0, 1}},
    {"ATrustedFrontsConnectionsCountInTheTotalOnly", 4, 1,
     {{"front A", "#0"}, {"front A", "#1"}, {"admit A", "#2"}, {"admit A", "per-client"},
      {"front A", "#3"}, {"front A", "full"}},
     {4, 1, 1, 0}},
    {"ForwardedRequestsCountForTheirClient", 10, 1,
     {{"forward X", "taken"}, {"admit X", "per-client"}, {"forward X", "refused"}, {"unforward 0", ""},
      {"admit X", "#0"}, {"forward X", "refused"}},
     {1, 3, 0, 0}},
    {"TheStopEndsEveryWaitAndNoneStartsAfter", 10, 5,
     {{"admit A", "#0"}, {"wait 0", "listed"}, {"admit B", "#1"}, {"wait 1", "listed"}, {"admit C", "#2"},
      {"stop", "stop:#0 stop:#1"}, {"wait 2", "not listed"}, {"close 0", ""}},
     {2, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Steps, ConnectionBooks, ::testing::ValuesIn(kBookCases), CaseName());

// A stop that waits for every connection to end.
TEST(ConnectionBookStop, TheLastPlaceToEndEndsTheWait) {
    ConnectionBook book(4, 4);
    auto place = book.admit(boost::asio::ip::make_address("192.0.2.1"), true).place;
    EXPECT_FALSE(book.waitUntilAllClosed(std::chrono::steady_clock::now()));
    place.reset();
    EXPECT_TRUE(book.waitUntilAllClosed(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace vimbrel::test
