/*
 * Tests three parts of shader vetting: the request queue, the verdict cache and the ticket. For
 * the queue, every vet request pops before any thumbnail request, and each kind pops in the order
 * it was pushed. A second request for text already queued joins that entry through joinVet, and
 * pop skips an entry once no caller still holds its ticket. The cache evicts the least recently
 * used verdict when it goes over its entry count or its total key bytes. A ticket takes its first
 * verdict only and wakes a thread blocked in wait.
 */
#include "shaders/vet/VetRequestQueue.h"
#include "shaders/vet/VetVerdictCache.h"

#include <gtest/gtest.h>

namespace kel::shaders {
namespace {

// The request carries only the fragment text.
HelperRenderRequest requestFor(const std::string& text)
{
    HelperRenderRequest request;
    request.fragmentSource = text;
    return request;
}

TEST(VetRequestQueueTest, VetsComeBeforeThumbnailsAndEachKindInOrder)
{
    VetRequestQueue queue;
    auto a = std::make_shared<VetTicket>();
    auto b = std::make_shared<VetTicket>();
    queue.pushThumbnail("t1", requestFor("t1"), std::make_shared<RenderWaiter>());
    queue.pushVet("a", requestFor("a"), a);
    queue.pushThumbnail("t2", requestFor("t2"), std::make_shared<RenderWaiter>());
    queue.pushVet("b", requestFor("b"), b);
    std::vector<std::string> order;
    // The loop ends when pop comes back empty.
    while (auto entry = queue.pop())
        order.push_back(entry->key);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "t1", "t2"}));
}

TEST(VetRequestQueueTest, TheSameTextJoinsOneEntryAndUnwantedEntriesAreSkipped)
{
    VetRequestQueue queue;
    auto first = std::make_shared<VetTicket>();
    auto second = std::make_shared<VetTicket>();
    // With no entry under the key, joinVet returns false, so the caller has to push one.
    EXPECT_FALSE(queue.joinVet("same", first));
    queue.pushVet("same", requestFor("same"), first);
    EXPECT_TRUE(queue.joinVet("same", second));
    {
        // The ticket is released at the end of this block, so the test expects pop to skip "gone"
        // rather than deliver it.
        auto abandoned = std::make_shared<VetTicket>();
        queue.pushVet("gone", requestFor("gone"), abandoned);
    }
    auto last = std::make_shared<VetTicket>();
    queue.pushVet("last", requestFor("last"), last);

    auto entry = queue.pop();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->key, "same");
    // Both the pushing ticket and the joined one are still held here.
    EXPECT_EQ(entry->liveTickets().size(), 2u);
    entry = queue.pop();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->key, "last");
    EXPECT_FALSE(queue.pop());
}

TEST(VetVerdictCacheTest, EvictsTheLeastRecentlyUsedByCountAndByBytes)
{
    VetVerdictCache byCount(2, 1000);
    byCount.store("a", VetVerdict::passed());
    byCount.store("b", VetVerdict::refused("loops"));
    // A find counts as a use, so "b" becomes the oldest entry.
    ASSERT_TRUE(byCount.find("a"));  // a is now the most recent
    // The limit is two entries, so storing "c" evicts "b".
    byCount.store("c", VetVerdict::passed());
    EXPECT_TRUE(byCount.find("a"));
    EXPECT_FALSE(byCount.find("b"));
    EXPECT_EQ(byCount.find("c")->status, VetVerdict::Status::passed);

    // The limit is 10 key bytes. Two 5-byte keys fill it exactly. Adding "z" makes 11, which
    // evicts "12345" and leaves 5 + 1 = 6.
    VetVerdictCache byBytes(100, 10);
    byBytes.store("12345", VetVerdict::passed());
    byBytes.store("67890", VetVerdict::refused("x"));
    EXPECT_EQ(byBytes.keyBytes(), 10u);
    byBytes.store("z", VetVerdict::passed());
    EXPECT_FALSE(byBytes.find("12345"));
    EXPECT_EQ(byBytes.find("67890")->message, "x");
    EXPECT_EQ(byBytes.keyBytes(), 6u);
}

TEST(VetTicketTest, ResolvesOnceAndWakesWaiters)
{
    auto ticket = std::make_shared<VetTicket>();
    // Before any resolve, a 1 ms wait returns a pending verdict.
    EXPECT_TRUE(ticket->wait(std::chrono::milliseconds(1)).isPending());
    std::thread resolver([ticket] { ticket->resolve(VetVerdict::refused("first")); });
    EXPECT_EQ(ticket->wait(std::chrono::seconds(60)).message, "first");
    resolver.join();
    // A second resolve is refused and the first verdict stays.
    EXPECT_FALSE(ticket->resolve(VetVerdict::passed()));
    EXPECT_EQ(ticket->verdict().status, VetVerdict::Status::refused);
}

}  // namespace
}  // namespace kel::shaders
