// The link's memory: what it holds against its budget, the payload room
// given back after a large frame, and Release giving back all but the
// read-ahead, a layer above's kept cache included.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "MemoryHooks.h"
#include "Network/LinkMemory.h"

namespace {

using Network::LinkMemory;

// A layer above's cache, as the client's spare job list is.
struct SpareList final : Network::KeptCache {
    void Release() override {
        std::vector<int>().swap(list);
        released = true;
    }
    std::size_t Bytes() const override { return list.capacity() * sizeof(int); }
    std::vector<int> list = std::vector<int>(1000);
    bool released = false;
};

}  // namespace

TEST(LinkMemory, HoldsWhatItsBudgetSaysAndReleaseGivesBackAllButTheReadAhead) {
    TestSupport::CountingMemory memory;
    SpareList spares;
    {
        LinkMemory link;
        link.Keep(&spares);
        EXPECT_EQ(link.HeldBytes(), LinkMemory::ReadAheadSize + spares.Bytes()) << "nothing is made before it is used";

        unsigned char* window = link.DecodeWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(link.DecodeWindow(), window) << "one window, kept";
        // Small frames share the smallest room; a large frame's room goes after it.
        ASSERT_NE(link.PayloadRoom(10), nullptr);
        link.TrimPayloadRoom();
        EXPECT_EQ(link.HeldBytes(), LinkMemory::ReadAheadSize + LinkMemory::DecodeWindowSize +
                                        LinkMemory::SmallestPayloadRoom + spares.Bytes());
        ASSERT_NE(link.PayloadRoom(LinkMemory::KeptPayloadRoom + 1), nullptr);
        link.TrimPayloadRoom();
        EXPECT_EQ(link.HeldBytes(), LinkMemory::ReadAheadSize + LinkMemory::DecodeWindowSize + spares.Bytes());

        link.SpareBlocks().Keep(std::vector<unsigned char>(1u << 20));
        ByteStorage storage = link.TakeSendStorage();
        storage.resize(1u << 20);
        const std::size_t kept = storage.capacity();
        link.KeepSendStorage(std::move(storage));
        EXPECT_EQ(link.HeldBytes(),
                  LinkMemory::ReadAheadSize + LinkMemory::DecodeWindowSize + (1u << 20) + kept + spares.Bytes());
        // Send storage above what is kept goes back after its send.
        storage = link.TakeSendStorage();
        storage.resize(LinkMemory::KeptSendStorage + 1);
        link.KeepSendStorage(std::move(storage));
        EXPECT_EQ(link.HeldBytes(),
                  LinkMemory::ReadAheadSize + LinkMemory::DecodeWindowSize + (1u << 20) + spares.Bytes());

        link.Release();
        EXPECT_EQ(link.HeldBytes(), LinkMemory::ReadAheadSize);
        EXPECT_TRUE(spares.released);
        EXPECT_EQ(memory.Counters().allocations, memory.Counters().releases);
    }
}
