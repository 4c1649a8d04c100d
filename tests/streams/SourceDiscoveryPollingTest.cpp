/*
 * Tests how NDI and OMT source lists are normalized, how OMT display names are taken from
 * addresses, and how discovery polls a backend. Scripted backends serve fixed lists from a polling
 * thread and signal each read through a condition variable. This lets a test wait for a number of
 * reads, bounded by kHangGuard. Discovery results reach subscribers only when a ManualExecutor is
 * drained on the test thread. The checks cover publishing only on change, a missing runtime or
 * finder, tasks outliving their discovery, and stop() cutting a long pause short. Case-insensitive
 * sorting is pinned to the C locale for every normalizing test.
 */
#include "platform/MainExecutor.h"
#include "platform/SerialQueue.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "streams/model/SourceNormalization.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace kel::streams {
namespace {

// Upper bound for every wait here, so a hung discovery fails the test instead of blocking it.
constexpr auto kHangGuard = std::chrono::seconds(20);

using RawSource = NdiDiscoveryBackend::RawSource;

std::vector<std::string> names(const std::vector<NDISourceDescriptor>& list)
{
    std::vector<std::string> result;
    for (const auto& d : list)
        result.push_back(d.sourceName);
    return result;
}

std::vector<std::string> addresses(const std::vector<OMTSourceDescriptor>& list)
{
    std::vector<std::string> result;
    for (const auto& d : list)
        result.push_back(d.address);
    return result;
}

// The sort follows the default locale: pin it, and give it back afterwards.
class PinnedLocale : public ::testing::Test {
protected:
    // The C locale makes the case-insensitive ordering the same on every machine, and TearDown
    // restores the system locale.
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

using SourceNormalization = PinnedLocale;

TEST_F(SourceNormalization, NdiSourcesAreMergedByNameAndSortedIgnoringCase)
{
    struct Case {
        const char* what;
        std::vector<NDISourceDescriptor> raw;
        std::vector<NDISourceDescriptor> expected;
    };
    // Entries are merged by name, and a later entry replaces the earlier one whole, URL included.
    // Empty names are dropped and the rest sorted ignoring case, so b, A, a2 becomes A, a2, b.
    // Bytes that are not UTF-8 pass through unchanged.
    const std::vector<Case> cases = {
        {"sorted ignoring case", {{"b", {}}, {"A", {}}, {"a2", {}}}, {{"A", {}}, {"a2", {}}, {"b", {}}}},
        {"the later URL wins",
         {{"Cam", "10.0.0.1:5961"}, {"B", {}}, {"Cam", "10.0.0.2:5961"}},
         {{"B", {}}, {"Cam", "10.0.0.2:5961"}}},
        {"a later entry without URL replaces the whole entry", {{"Cam", "u"}, {"Cam", {}}}, {{"Cam", {}}}},
        {"an empty name is dropped", {{"", "x"}, {"B", {}}}, {{"B", {}}}},
        {"bytes that are not UTF-8 are kept", {{"\xff" "cam", {}}}, {{"\xff" "cam", {}}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(normalizeNDISources(c.raw), c.expected);
    }
}

TEST_F(SourceNormalization, OmtSourcesWithEqualNamesAreOrderedByAddress)
{
    const auto list = normalizeOMTSources({{"10.0.0.9:6400 (Cam)", "Cam"},
                                           {"10.0.0.7:6400 (cam)", "cam"},
                                           {"", "nothing"},
                                           {"10.0.0.5:6400", "10.0.0.5:6400"},
                                           {"10.0.0.9:6400 (Cam)", "Cam 2"}});
    EXPECT_EQ(addresses(list),
              (std::vector<std::string>{"10.0.0.5:6400", "10.0.0.7:6400 (cam)", "10.0.0.9:6400 (Cam)"}));
    EXPECT_EQ(list[2].sourceName, "Cam 2");  // the later entry for that address
}

TEST(OmtDisplayName, IsTheTrimmedTextInTheLastParentheses)
{
    // A name is taken only from parentheses that end the address and hold non-blank text;
    // otherwise the whole address comes back. For example, "(a) (b)" gives "b", while "( )", a
    // trailing newline after ")" and "no open)" return the input unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"10.0.0.5:6400 (Stage Left)", "Stage Left"},
        {"10.0.0.5:6400 (a) (b)", "b"},
        {"10.0.0.5:6400 ( )", "10.0.0.5:6400 ( )"},
        {"10.0.0.5:6400", "10.0.0.5:6400"},
        {"10.0.0.5:6400 ( Stage \n)", "Stage"},
        {"10.0.0.5:6400 (\u3000Stage\u00a0)", "Stage"},  // Unicode white space
        {"10.0.0.5:6400 (Stage)\n", "10.0.0.5:6400 (Stage)\n"},
        {"10.0.0.5:6400 (\n\r\n)", "10.0.0.5:6400 (\n\r\n)"},
        {"no open)", "no open)"},
        {"()", "()"},
        {"", ""},
        {"h:6400 ( \xff" "cam )", "\xff" "cam"},  // not UTF-8: the bytes are kept
    };
    for (const auto& [address, name] : cases)
        EXPECT_EQ(omtDisplayName(address), name) << address;
}

// Serves a script of source lists, one per read (the last one repeats), and
// records the reads. Its wait returns after a short real wait.
class ScriptedNdiBackend final : public NdiDiscoveryBackend {
public:
    // These fields choose whether load and finder creation succeed, and what status text the
    // backend reports.
    bool loads = true;
    bool makesFinder = true;
    std::string statusText = "Loaded NDI runtime from /x/libndi.so";

    bool load() override { return loads; }
    std::string status() override { return statusText; }
    bool createFinder() override
    {
        // `finderCalls` is an optional counter placed outside the backend, so it can still be read
        // after a discovery has dropped the backend.
        if (finderCalls)
            ++*finderCalls;
        return makesFinder;
    }
    bool waitForSources(std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(m_mutex);
        // Waits until the timeout or until a read notifies, then returns false in either case.
        m_changed.wait_for(lock, timeout);
        return false;
    }
    std::vector<RawSource> sources(std::uint32_t capacity) override
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(capacity, 256u);
        // Any read after destroyFinder fails the test.
        EXPECT_EQ(finderDestroyed, 0) << "read after the finder went";
        ++m_reads;
        m_changed.notify_all();
        // Each read takes the front list but pops it only while more remain, so the last list
        // repeats. The initial script holds one empty list.
        auto list = m_script.front();
        if (m_script.size() > 1)
            m_script.pop_front();
        return list;
    }
    void destroyFinder() override { ++finderDestroyed; }

    void script(std::deque<std::vector<RawSource>> lists)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(lists);
    }
    bool waitForReads(int reads)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_reads >= reads; });
    }

    // Outside the backend: a discovery without a runtime drops its backend at once.
    std::atomic<int>* finderCalls = nullptr;
    // Atomic so the test can read it without taking the backend's mutex.
    std::atomic<int> finderDestroyed{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<RawSource>> m_script{{}};
    int m_reads = 0;
};

using NdiDiscoveryPolling = PinnedLocale;

TEST_F(NdiDiscoveryPolling, PublishesOnTheMainThreadOnlyWhenTheListChanged)
{
    auto executor = std::make_shared<ManualExecutor>();
    auto owned = std::make_unique<ScriptedNdiBackend>();
    auto& backend = *owned;
    // The nullopt and empty names are dropped from the first list, leaving A and b, which are
    // published as A, b.
    const std::vector<RawSource> first{{"b", {}}, {"A", "u"}, {std::nullopt, "x"}, {"", "y"}};
    const std::vector<RawSource> second{{"b", {}}, {"C", {}}};
    // The script serves `first` twice, then `second` on every later read.
    backend.script({first, first, second});
    NDISourceDiscovery discovery(std::move(owned), executor, DiscoveryTiming{std::chrono::milliseconds(1), {}});
    EXPECT_TRUE(discovery.runtimeStatus().isAvailable());
    std::vector<std::vector<std::string>> seen;
    auto subscription = discovery.sources().subscribe([&](const auto& list) { seen.push_back(names(list)); });
    // Five reads cover both reads of `first` and at least three of `second`.
    ASSERT_TRUE(backend.waitForReads(5));
    // Nothing is assigned until the executor's tasks run on the test thread.
    EXPECT_TRUE(discovery.sources().get().empty()) << "assigned off the main thread";
    discovery.stop();
    EXPECT_EQ(backend.finderDestroyed, 1);
    // At least five tasks were queued, one per read, yet the subscriber sees only three values
    // because repeats are not published.
    EXPECT_GE(executor->drain(), 5u);  // one task per read
    // The empty start, the first list once although it was read twice, then the change.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{}, {"A", "b"}, {"b", "C"}}));
    EXPECT_TRUE(discovery.containsSource("C"));
    EXPECT_FALSE(discovery.containsSource("A"));
    discovery.stop();  // idempotent
    EXPECT_EQ(backend.finderDestroyed, 1);
}

TEST_F(NdiDiscoveryPolling, WithoutARuntimeOrAFinderNothingIsPolled)
{
    // The running-queue count shows whether any polling queue was started.
    const int queuesBefore = SerialQueue::runningCount();
    auto executor = std::make_shared<ManualExecutor>();
    auto missing = std::make_unique<ScriptedNdiBackend>();
    missing->loads = false;
    missing->statusText = "NDI runtime load failed: libndi.so.6: nope";
    std::atomic<int> finderCalls{0};
    missing->finderCalls = &finderCalls;
    NDISourceDiscovery unavailable(std::move(missing), executor);
    EXPECT_EQ(unavailable.runtimeStatus(), NDIRuntimeStatus::unavailable("NDI runtime load failed: libndi.so.6: nope"));
    EXPECT_EQ(finderCalls, 0);
    EXPECT_TRUE(unavailable.sources().get().empty());
    EXPECT_FALSE(unavailable.containsSource("anything"));

    auto noFinder = std::make_unique<ScriptedNdiBackend>();
    noFinder->makesFinder = false;
    NDISourceDiscovery withoutFinder(std::move(noFinder), executor);
    // Not the loader's success text: the runtime loaded, but lists nothing.
    EXPECT_EQ(withoutFinder.runtimeStatus(),
              NDIRuntimeStatus::unavailable("The NDI runtime could not create a source finder."));
    EXPECT_EQ(SerialQueue::runningCount(), queuesBefore);
    // Neither discovery posted a task.
    EXPECT_EQ(executor->drain(), 0u);
    unavailable.stop();
    withoutFinder.stop();
}

TEST_F(NdiDiscoveryPolling, TasksOfADestroyedDiscoveryDoNothing)
{
    auto executor = std::make_shared<ManualExecutor>();
    auto owned = std::make_unique<ScriptedNdiBackend>();
    owned->script({{{"A", {}}}});
    auto& backend = *owned;
    {
        // The discovery is destroyed while tasks from its reads still wait in the executor.
        NDISourceDiscovery discovery(std::move(owned), executor, DiscoveryTiming{std::chrono::milliseconds(1), {}});
        ASSERT_TRUE(backend.waitForReads(1));
    }
    // Draining after destruction runs those tasks, and they must find no discovery to change.
    EXPECT_GE(executor->drain(), 1u);
}

class ScriptedOmtBackend final : public OmtDiscoveryBackend {
public:
    bool load() override { return true; }
    std::string status() override { return "Loaded OMT runtime from /x/libomt.so"; }
    std::vector<std::optional<std::string>> addresses(std::uint32_t capacity) override
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(capacity, 256u);
        ++m_reads;
        m_changed.notify_all();
        // One read yields four entries. The nullopt and the empty address are dropped, leaving two
        // sources.
        return {std::string("h:6400 (Stage)"), std::nullopt, std::string("h:6401"), std::string()};
    }
    bool waitForReads(int reads)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_reads >= reads; });
    }
    int reads()
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_reads = 0;
};

using OmtDiscoveryPolling = PinnedLocale;

TEST_F(OmtDiscoveryPolling, ReadsAtOnceAndStopCutsThePauseShort)
{
    auto executor = std::make_shared<ManualExecutor>();
    auto owned = std::make_unique<ScriptedOmtBackend>();
    auto& backend = *owned;
    // A pause far longer than the hang guard: only an interrupted pause lets stop() return.
    OMTSourceDiscovery discovery(std::move(owned), executor, DiscoveryTiming{{}, std::chrono::hours(1)});
    EXPECT_TRUE(discovery.runtimeStatus().isAvailable());
    ASSERT_TRUE(backend.waitForReads(1));
    // stop() runs on another thread, so a stop that sat out the hour-long pause fails the ready
    // check instead of hanging the test.
    auto stopped = std::async(std::launch::async, [&] { discovery.stop(); });
    ASSERT_EQ(stopped.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(backend.reads(), 1);  // no read after the interrupted pause
    // One read posted one task.
    EXPECT_EQ(executor->drain(), 1u);
    const auto& list = discovery.sources().get();
    ASSERT_EQ(list.size(), 2u);
    // "h:6401" has no parenthesised name, so its name is its address. It sorts before "Stage"
    // because h comes before s when case is ignored.
    EXPECT_EQ(list[0], (OMTSourceDescriptor{"h:6401", "h:6401"}));
    EXPECT_EQ(list[1], (OMTSourceDescriptor{"h:6400 (Stage)", "Stage"}));
}

}  // namespace
}  // namespace kel::streams
