// The C interface's job list decoder and the store of freed answers: a list
// decoded straight into its C form holds what the class's list holds, at
// every split of the stream and in storage kept from a list before; a short
// or hostile payload throws and holds no more than what arrived; the store
// keeps one answer's worth, and nothing once its link is gone.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/Hooks.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ByteBuffer/ByteBuffer.h"
#include "ByteBuffer/EncodingHelpers.h"
#include "ClientDriverAPI/AnswerStorage.h"
#include "ClientDriverAPI/CJobList.h"
#include "Messages/RecordSerialization.h"
#include "Messages/SerializedMessages.h"

// Jobs compare field by field (found by argument lookup, so outside any namespace).
static bool operator==(const JobAdvancedInfo& a, const JobAdvancedInfo& b) {
    return a.name == b.name && a.unsignedValue == b.unsignedValue && a.signedValue == b.signedValue && a.flag == b.flag;
}

using ClientDriverAPI::AnswerStorage;
using ClientDriverAPI::CJobListAnswer;
using ClientDriverAPI::DecodeJobList;

namespace {

// The library's own memory, counted: what is held now and the most held at once.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
constexpr std::size_t headerSize = alignof(std::max_align_t);

void* CountedAllocate(std::uint64_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size) + headerSize));
    if (block == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = static_cast<std::size_t>(size);
    const std::size_t now = liveBytes += static_cast<std::size_t>(size);
    for (std::size_t peak = peakBytes; now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
    }
    return block + headerSize;
}

void CountedRelease(void* address) {
    if (address == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(address) - headerSize;
    liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

class CountedMemory : public ::testing::Test {
protected:
    void SetUp() override { Network::SetMemoryFunctions(&CountedAllocate, &CountedRelease); }
    void TearDown() override {
        EXPECT_EQ(liveBytes.load(), 0u) << "the library's memory was not all given back";
        Network::SetMemoryFunctions(nullptr, nullptr);
    }
};

Bytes EncodeJobs(std::vector<JobAdvancedInfo> jobs, int status = 0) {
    MsgAnswerJobInfo answer{status, std::move(jobs)};
    ByteBuffer buffer(128, true);
    SerializeMessage(buffer, answer);
    return Contents(buffer);
}

std::vector<JobAdvancedInfo> JobsOf(const ostrilan_job_list& list) {
    std::vector<JobAdvancedInfo> jobs;
    for (std::size_t i = 0; i < list.count; ++i) {
        const ostrilan_job& job = list.jobs[i];
        EXPECT_EQ(job.name[job.name_size], '\0') << "job " << i;
        jobs.push_back({std::string(job.name, job.name_size), job.unsigned_value, job.signed_value, job.flag != 0});
    }
    return jobs;
}

// Names of every kind: empty, holding a NUL, short, and one longer than the first names block.
std::vector<JobAdvancedInfo> SampleJobs() {
    return {{"", 0, 0, false},
            {std::string("a\0b", 3), 1, -1, true},
            {"job-000002", 0xFFFFFFFFu, -2147483647 - 1, false},
            {std::string(5000, 'n'), 7, 7, true},
            {"last", 9, 2, true}};
}

// Through a window smaller than a job and one that holds several (read
// from the bytes at hand), split at every byte near both ends and at many
// between; the payload is followed by bytes of a next frame.
TEST_F(CountedMemory, StreamedDecodeHoldsTheJobsAtEverySplit) {
    std::vector<JobAdvancedInfo> jobs = SampleJobs();
    for (unsigned i = 0; i < 40; ++i)
        jobs.push_back({"j" + std::to_string(i * i), i, -static_cast<int>(i), i % 3 == 0});
    const Bytes bytes = EncodeJobs(jobs);
    const Bytes stream = Join({bytes, FromHex("AA BB CC")});
    const std::pair<std::size_t, std::size_t> windowsAndPieces[] = {{16, 7}, {256, 61}};
    for (const auto& [windowSize, piece] : windowsAndPieces) {
        for (std::size_t split = 0; split <= bytes.size();
             split += (split < 300 || split > bytes.size() - 64) ? 1 : 37) {
            TrickleSource source(stream, piece, split);
            std::vector<unsigned char> window(windowSize);
            ByteBuffer buffer(source.Through(bytes.size(), window.data(), window.size()));
            CJobListAnswer answer;
            ASSERT_NO_THROW(DecodeJobList(buffer, answer)) << "split at " << split;
            EXPECT_EQ(source.Given(), bytes.size()) << "split at " << split;
            ostrilan_job_list* list = answer.HandOut();
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(JobsOf(*list), jobs) << "window " << windowSize << ", split at " << split;
            ostrilan_job_list_free(list);
        }
    }
}

// A store's kept storage is smaller, then larger, than the next list: the
// names grow and move while the list is decoded, and every name moves along.
TEST_F(CountedMemory, ListsDecodedIntoKeptStorageHoldOnlyTheirOwnJobs) {
    std::vector<JobAdvancedInfo> many;
    for (unsigned i = 0; i < 3000; ++i) many.push_back({"name-" + std::to_string(i), i, 0, i % 2 == 0});
    const std::vector<std::vector<JobAdvancedInfo>> lists = {{{"one", 1, 1, true}}, many, SampleJobs(), {},
                                                             {{"x", 2, 2, false}},  many};
    AnswerStorage* store = AnswerStorage::Make();
    ASSERT_NE(store, nullptr);
    store->Open();
    for (std::size_t n = 0; n < lists.size(); ++n) {
        const Bytes bytes = EncodeJobs(lists[n]);
        ByteBuffer buffer(ByteBuffer::InPlace{}, bytes.data(), bytes.size());
        CJobListAnswer answer(store);
        DecodeJobList(buffer, answer);
        ostrilan_job_list* list = answer.HandOut();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(JobsOf(*list), lists[n]) << "list " << n;
        EXPECT_EQ(list->jobs == nullptr, lists[n].empty());
        ostrilan_job_list_free(list);
        EXPECT_GT(store->Bytes(), 0u) << "the freed list's storage is kept";
    }
    store->Close();
    EXPECT_EQ(store->Bytes(), 0u);
    store->LetGo();
}

TEST_F(CountedMemory, EveryTruncationThrowsAndGivesTheStorageBack) {
    const Bytes bytes = EncodeJobs(SampleJobs());
    AnswerStorage* store = AnswerStorage::Make();
    store->Open();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ByteBuffer buffer(ByteBuffer::InPlace{}, bytes.data(), length);
        CJobListAnswer answer(store);
        EXPECT_THROW(DecodeJobList(buffer, answer), ByteBufferException) << "length " << length;
    }
    store->LetGo();
}

// A frame may announce gigabytes and send little: the storage follows the
// bytes that came, for a huge count and for a huge name alike.
TEST_F(CountedMemory, StorageFollowsWhatArrivedNotWhatWasAnnounced) {
    constexpr std::size_t announced = std::size_t{0xFFFFFFF0};
    constexpr std::size_t sent = std::size_t{3} << 20;
    struct Case {
        const char* name;
        Bytes head;
        Bytes body;  // repeated until `sent` bytes
    };
    const Case cases[] = {
        {"huge count", Join({Zeros(4), Encode(0x10000000u)}), Join({Encode(3u), FromHex("61 62 63"), Zeros(9)})},
        {"huge name", Join({Zeros(4), Encode(1u), Encode(0xFFFFFF00u)}), FromHex("61")},
    };
    for (const Case& c : cases) {
        Bytes stream = c.head;
        while (stream.size() < sent) stream.insert(stream.end(), c.body.begin(), c.body.end());
        TrickleSource source(stream, 64 << 10);
        std::vector<unsigned char> window(4096);
        ByteBuffer buffer(source.Through(announced, window.data(), window.size()));
        peakBytes = liveBytes.load();
        const std::size_t before = liveBytes;
        {
            CJobListAnswer answer;
            EXPECT_THROW(DecodeJobList(buffer, answer), ByteBufferException) << c.name;
        }
        EXPECT_EQ(source.Given(), stream.size()) << c.name;
        // Entries take 32 bytes for 13 sent; a block and the one it grows out of.
        constexpr std::size_t perByteSent = 3 * sizeof(ostrilan_job) / MinimumEncodedSize<JobAdvancedInfo>::value + 2;
        EXPECT_LE(peakBytes - before, perByteSent * sent + (std::size_t{2} << 20)) << c.name;
    }
}

OstrilanMeasurementsFull RecordOfBlocks(std::initializer_list<std::size_t> sizes) {
    OstrilanMeasurementsFull record;
    int angle = 0;
    for (std::size_t size : sizes) {
        OstrilanImage& image = record.imagesByAngle[SpectrumAngle(angle++)];
        image.bytes1.assign(size, 1);
    }
    return record;
}

// The store keeps the blocks of the record freed last only, none below the
// spares' smallest size, and nothing once closed; an answer may go back on
// another thread after its driver let go.
TEST(AnswerStorageTest, KeepsOneRecordsBlocksWhileOpen) {
    constexpr std::size_t large = SpareByteBlocks::MinimumBytes;
    AnswerStorage* store = AnswerStorage::Make();
    ASSERT_NE(store, nullptr);
    OstrilanMeasurementsFull closedRecord = RecordOfBlocks({large});
    store->KeepBlocks(closedRecord);
    EXPECT_EQ(store->Bytes(), 0u) << "nothing is kept before a link";
    store->Open();
    OstrilanMeasurementsFull first = RecordOfBlocks({large, 2 * large, 100});
    store->KeepBlocks(first);
    EXPECT_EQ(store->Bytes(), 3 * large);
    OstrilanMeasurementsFull second = RecordOfBlocks({4 * large});
    store->KeepBlocks(second);
    EXPECT_EQ(store->Bytes(), 4 * large) << "a later record's blocks replace the earlier ones";

    SpareByteBlocks spares;
    store->LendBlocks(spares);
    EXPECT_EQ(spares.Bytes(), 4 * large);
    EXPECT_EQ(store->Bytes(), 0u);

    store->Hold();  // an answer out
    store->Close();
    store->LetGo();  // the driver
    std::thread([store] {
        OstrilanMeasurementsFull late = RecordOfBlocks({large});
        store->KeepBlocks(late);
        EXPECT_EQ(store->Bytes(), 0u) << "closed: freed at once";
        store->LetGo();
    }).join();
}

}  // namespace
