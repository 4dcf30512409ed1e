// Memory functions installed with SetMemoryFunctions that record every block
// they give, over whole sessions through the shared library: they serve the
// library's own objects, are never asked to release a block they did not
// give, and have every block back once the driver is gone.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>

#include "WholeSession.h"

namespace {

struct Record {
    std::mutex mutex;
    std::set<void*> given;
    std::size_t mostGivenAtOnce = 0;
    std::uint64_t largestBlock = 0;
    std::uint64_t foreignReleases = 0;
};
Record record;

void* RecordingAllocate(std::uint64_t size) {
    void* address = std::malloc(static_cast<std::size_t>(size));
    if (address == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(record.mutex);
    record.given.insert(address);
    if (record.given.size() > record.mostGivenAtOnce) record.mostGivenAtOnce = record.given.size();
    if (size > record.largestBlock) record.largestBlock = size;
    return address;
}

void RecordingRelease(void* address) {
    std::lock_guard<std::mutex> lock(record.mutex);
    if (record.given.erase(address) == 0) {
        // Not ours: whatever it is, free() must not see it.
        ++record.foreignReleases;
        return;
    }
    std::free(address);
}

class MemoryFunctionsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::SetErrorHandler(nullptr);
        Network::SetMemoryFunctions(&RecordingAllocate, &RecordingRelease);
        ASSERT_TRUE(WholeSession::NobodyListens(std::chrono::seconds(2))) << "something already listens on 8889";
        std::lock_guard<std::mutex> lock(record.mutex);
        record.mostGivenAtOnce = record.given.size();
        record.largestBlock = 0;
        record.foreignReleases = 0;
    }
    void TearDown() override {
        WholeSession::EndAnyService();
        std::lock_guard<std::mutex> lock(record.mutex);
        EXPECT_EQ(record.foreignReleases, 0u) << "asked to release blocks the functions did not give";
        EXPECT_TRUE(record.given.empty()) << record.given.size() << " blocks not released once the driver is gone";
    }
};

TEST_F(MemoryFunctionsSessionTest, AWholeSessionAgainstTheService) {
    WholeSession::AgainstTheService(WholeSession::Steps::All);
    std::lock_guard<std::mutex> lock(record.mutex);
    // The link's share, the connection and its ten registered serializers at once.
    EXPECT_GE(record.mostGivenAtOnce, 12u);
    // A received payload: the measurement's five images of 64 x 48 bytes and more.
    EXPECT_GE(record.largestBlock, 5u * 64 * 48);
}

TEST_F(MemoryFunctionsSessionTest, AJobListThatTheServiceRefuses) {
    WholeSession::AgainstARefusedJobList();
    std::lock_guard<std::mutex> lock(record.mutex);
    // The refused answer's payload holds the three long names the library dropped.
    EXPECT_GE(record.largestBlock, 3u * 40);
}

}  // namespace
