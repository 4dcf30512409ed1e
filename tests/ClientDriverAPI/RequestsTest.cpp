// The requests of the exported class against a scripted peer on port 8889:
// the exact frame each one sends, and how each answer becomes its result.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>

#include <functional>

#include "TestPeer.h"

using TestSupport::Bytes;
using TestSupport::Concat;
using TestSupport::Frame;
using TestSupport::FrameBytes;
using TestSupport::JobBytes;
using TestSupport::LittleEndian;
using TestSupport::PeerLink;
using TestSupport::StatusBytes;
using TestSupport::TestPeer;
using TestSupport::TextBytes;

namespace {

// Connect takes no port argument, so the scripted peer has to hold this one. Two tests running at
// once would compete for it, and the later one would stop at its Listening check.
constexpr std::uint16_t ServicePort = 8889;

// One measurement entry under angle 45 with integer64 9, and no images.
Bytes OneMeasurement() {
    // The bytes are a count of 1, the angle 45, integer64 in eight bytes, 4 + 124 + 12 = 140 zero
    // bytes for the rest of the entry, then an image count of 0: 160 bytes in all. The 4-byte
    // status that precedes them in an answer is added by the caller.
    return Concat({LittleEndian(1, 4), LittleEndian(45, 4), LittleEndian(9, 8), Bytes(4 + 31 * 4 + 3 * 4, 0),
                   LittleEndian(0, 4)});
}

// One image and no measurement entry, so one size tells the outcomes apart: imagesByAngle with 1
// entry means the call left the record alone, with 0 that it replaced or emptied it.
OstrilanMeasurementsFull Stale() {
    OstrilanMeasurementsFull record;
    record.imagesByAngle[static_cast<SpectrumAngle>(15)].bytes1 = {1, 2, 3};
    return record;
}
std::vector<JobAdvancedInfo> StaleJobs() { return {JobAdvancedInfo{"old", 1, 1, true}}; }

// An empty `answer` differs from an answer without payload: FrameBytes(10, {}) still holds a
// header, so it is sent and the link stays up. requestPayload leaves the header out, as its type
// and size are checked on their own.
struct RequestCase {
    const char* name;
    std::function<void(OstrilanRemoteDriver&)> callAndCheck;  // runs the request, checks its result
    std::uint64_t requestType;
    Bytes requestPayload;
    Bytes answer;  // whole frames the peer sends back; empty: the peer hangs up instead
};

class RequestsTest : public ::testing::TestWithParam<RequestCase> {};

// The peer's function answers the handshake, hands the request frame over and plays the scripted
// answer, while this body makes the blocking call. The result is judged inside callAndCheck, the
// frame only afterwards, so a wrong frame and a wrong result are reported separately.
TEST_P(RequestsTest, SendsItsFrameAndMapsTheAnswer) {
    const RequestCase& c = GetParam();
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
    // Carries the frame from the peer's function to the test body; get() waits until the request
    // has been read.
    std::promise<Frame> request;
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        // Handed over before the answer is chosen, so the frame can be checked in the hang-up
        // cases too.
        request.set_value(link.ReadFrame());
        if (c.answer.empty()) return;  // hang up: the link breaks while the client waits
        link.Write(c.answer);
        EXPECT_TRUE(link.Silent(100)) << "a request sends exactly one frame";
    });
    OstrilanRemoteDriver driver;
    ASSERT_TRUE(driver.Connect());
    // Skipped frames and broken links may be reported on standard output, which is kept out of the
    // test log. A failing ASSERT inside callAndCheck leaves only that lambda, so the capture is
    // still ended below.
    testing::internal::CaptureStdout();
    c.callAndCheck(driver);
    testing::internal::GetCapturedStdout();
    const Frame frame = request.get_future().get();
    EXPECT_EQ(frame.type, c.requestType);
    EXPECT_EQ(frame.size, c.requestPayload.size());
    EXPECT_EQ(TestSupport::Hex(frame.payload), TestSupport::Hex(c.requestPayload));
    EXPECT_TRUE(peer.Join());
}

const Bytes J1 = TextBytes("J1");

// Each name becomes the last part of a test name, as in
// Requests/RequestsTest.SendsItsFrameAndMapsTheAnswer/DoJob, so names must be unique and made of
// letters, digits and underscores. An answer is awaited under the request's own type: Cancel sends
// 10, skips a frame of type 9 and takes its result from the frame of type 10. ShowMessage sends a
// count and then four bytes per character, so U"Hi" makes 4 + 2 * 4 = 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestsTest,
    ::testing::Values(
        RequestCase{"AddJob2ReturnsTheStatus",
                    [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.AddJob2("J1", "", 7), -5); }, 8,
                    Concat({J1, TextBytes(""), LittleEndian(7, 4)}), FrameBytes(8, StatusBytes(-5))},
        RequestCase{"AddJob2LinkBroken", [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.AddJob2("J1", "", 7), NotConnected); },
                    8, Concat({J1, TextBytes(""), LittleEndian(7, 4)}), {}},
        RequestCase{"DoJob", [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.DoJob("J1"), 0); }, 9, J1, FrameBytes(9, StatusBytes(0))},
        RequestCase{"DeleteJobTrue", [](OstrilanRemoteDriver& d) { EXPECT_TRUE(d.DeleteJob("J1")); }, 4, J1,
                    FrameBytes(4, StatusBytes(0))},
        RequestCase{"DeleteJobFalse", [](OstrilanRemoteDriver& d) { EXPECT_FALSE(d.DeleteJob("J1")); }, 4, J1,
                    FrameBytes(4, StatusBytes(2))},
        RequestCase{"DeleteJobLinkBroken", [](OstrilanRemoteDriver& d) { EXPECT_FALSE(d.DeleteJob("J1")); }, 4, J1, {}},
        RequestCase{"GetJobsReplacesTheList",
                    [](OstrilanRemoteDriver& d) {
                        std::vector<JobAdvancedInfo> jobs = StaleJobs();
                        // The result is the number of jobs, not the status, which is 0 in this
                        // answer.
                        EXPECT_EQ(d.GetJobs(jobs), 2);
                        ASSERT_EQ(jobs.size(), 2u);
                        EXPECT_EQ(jobs[0].name, "A");
                        EXPECT_EQ(jobs[1].name, "B");
                        EXPECT_EQ(jobs[1].signedValue, -1);
                        EXPECT_TRUE(jobs[1].flag);
                    },
                    2, Bytes(3, 0),
                    FrameBytes(2, Concat({StatusBytes(0), LittleEndian(2, 4), JobBytes("A", 1, 2, false), JobBytes("B", 2, -1, true)}))},
        RequestCase{"GetJobsEmptyList",
                    [](OstrilanRemoteDriver& d) {
                        // The eight zero bytes of the answer are status 0 and count 0. The result
                        // 0 alone would not tell this from a refusal; the emptied list does.
                        std::vector<JobAdvancedInfo> jobs = StaleJobs();
                        EXPECT_EQ(d.GetJobs(jobs), 0);
                        EXPECT_TRUE(jobs.empty());
                    },
                    2, Bytes(3, 0), FrameBytes(2, Bytes(8, 0))},
        RequestCase{"GetJobsNonZeroStatusKeepsTheList",
                    [](OstrilanRemoteDriver& d) {
                        // The answer does carry a job, yet status 1 decides: the result is 0 and
                        // the list keeps its one old entry.
                        std::vector<JobAdvancedInfo> jobs = StaleJobs();
                        EXPECT_EQ(d.GetJobs(jobs), 0);
                        EXPECT_EQ(jobs.size(), 1u);
                    },
                    2, Bytes(3, 0), FrameBytes(2, Concat({StatusBytes(1), LittleEndian(1, 4), JobBytes("A", 1, 2, false)}))},
        RequestCase{"GetJobsShortPayloadThrowsAndKeepsTheList",
                    [](OstrilanRemoteDriver& d) {
                        // The count promises one job but only five bytes follow. The exception
                        // reaches the caller, and the list must not have been cleared before
                        // decoding failed.
                        std::vector<JobAdvancedInfo> jobs = StaleJobs();
                        EXPECT_THROW(d.GetJobs(jobs), ByteBufferException);
                        EXPECT_EQ(jobs.size(), 1u);
                    },
                    2, Bytes(3, 0), FrameBytes(2, Concat({StatusBytes(0), LittleEndian(1, 4), Bytes(5, 0)}))},
        RequestCase{"CancelSkipsAnAnswerOfAnotherId",
                    [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.Cancel(), 3); }, 10, Bytes(1, 0),
                    Concat({FrameBytes(9, StatusBytes(0)), FrameBytes(10, StatusBytes(3))})},
        RequestCase{"CancelSkipsAnEmptyFrameOfAnotherId",
                    [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.Cancel(), 3); }, 10, Bytes(1, 0),
                    Concat({FrameBytes(9, {}), FrameBytes(10, StatusBytes(3))})},
        RequestCase{"CancelEmptyAnswerFails", [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.Cancel(), NotConnected); },
                    10, Bytes(1, 0), FrameBytes(10, {})},
        RequestCase{"CancelLinkBroken", [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.Cancel(), NotConnected); }, 10,
                    Bytes(1, 0), {}},
        RequestCase{"GetMeasureEmptyAnswerEmptiesTheRecord",
                    [](OstrilanRemoteDriver& d) {
                        // Twelve zero bytes are status 0 and two counts of 0: a successful answer
                        // with nothing in it, which still overwrites what the record held.
                        OstrilanMeasurementsFull r = Stale();
                        d.GetMeasure("J1", r);
                        EXPECT_TRUE(r.measurementsByAngle.empty());
                        EXPECT_TRUE(r.imagesByAngle.empty());
                    },
                    5, J1, FrameBytes(5, Bytes(12, 0))},
        RequestCase{"GetMeasureDeliversTheRecord",
                    [](OstrilanRemoteDriver& d) {
                        // The answer has no images, so the old image under angle 15 must go: the
                        // record is replaced, not merged.
                        OstrilanMeasurementsFull r = Stale();
                        d.GetMeasure("J1", r);
                        ASSERT_EQ(r.measurementsByAngle.count(static_cast<SpectrumAngle>(45)), 1u);
                        EXPECT_EQ(r.measurementsByAngle.at(static_cast<SpectrumAngle>(45)).integer64, 9);
                        EXPECT_TRUE(r.imagesByAngle.empty());
                    },
                    5, J1, FrameBytes(5, Concat({StatusBytes(0), OneMeasurement()}))},
        RequestCase{"GetMeasureNonZeroStatusKeepsTheRecord",
                    [](OstrilanRemoteDriver& d) {
                        // The two counts after status 4 are 0 and would empty the record if they
                        // were applied; the surviving image shows that they are not.
                        OstrilanMeasurementsFull r = Stale();
                        d.GetMeasure("J1", r);
                        EXPECT_EQ(r.imagesByAngle.size(), 1u);
                    },
                    5, J1, FrameBytes(5, Concat({StatusBytes(4), Bytes(8, 0)}))},
        RequestCase{"GetMeasureLinkBrokenEmptiesTheRecord",
                    [](OstrilanRemoteDriver& d) {
                        // A link that breaks while waiting empties the record, unlike a refusal,
                        // which keeps it.
                        OstrilanMeasurementsFull r = Stale();
                        d.GetMeasure("J1", r);
                        EXPECT_TRUE(r.imagesByAngle.empty());
                    },
                    5, J1, {}},
        RequestCase{"GetSampleSkipsAMeasureAnswer",
                    [](OstrilanRemoteDriver& d) {
                        // The skipped frame of type 5 is itself a valid empty record. Had it been
                        // taken for the answer, measurementsByAngle would have size 0 instead of
                        // 1.
                        OstrilanMeasurementsFull r = Stale();
                        d.GetSample("J1", 3, r);
                        EXPECT_EQ(r.measurementsByAngle.size(), 1u);
                    },
                    6, Concat({J1, LittleEndian(3, 4)}),
                    Concat({FrameBytes(5, Bytes(12, 0)), FrameBytes(6, Concat({StatusBytes(0), OneMeasurement()}))})},
        RequestCase{"GetSampleShortPayloadThrowsAndKeepsTheRecord",
                    [](OstrilanRemoteDriver& d) {
                        // The answer ends after its status, so reading the first count already
                        // fails. The old image has to survive that.
                        OstrilanMeasurementsFull r = Stale();
                        EXPECT_THROW(d.GetSample("J1", 3, r), ByteBufferException);
                        EXPECT_EQ(r.imagesByAngle.size(), 1u);
                    },
                    6, Concat({J1, LittleEndian(3, 4)}), FrameBytes(6, StatusBytes(0))},
        RequestCase{"GetLogReplacesTheTextWhateverTheStatus",
                    [](OstrilanRemoteDriver& d) {
                        // Unlike GetJobs and GetMeasure, GetLog delivers its text even with a
                        // non-zero status, and returns that status, here 7.
                        std::string log = "stale";
                        EXPECT_EQ(d.GetLog(log), 7);
                        EXPECT_EQ(log, "abc");
                    },
                    12, Bytes(1, 0), FrameBytes(12, Concat({StatusBytes(7), TextBytes("abc")}))},
        RequestCase{"GetLogLinkBrokenEmptiesTheText",
                    [](OstrilanRemoteDriver& d) {
                        // The text is emptied because the link broke during the request; on an
                        // object that never connected it is left as it was.
                        std::string log = "stale";
                        EXPECT_EQ(d.GetLog(log), NotConnected);
                        EXPECT_EQ(log, "");
                    },
                    12, Bytes(1, 0), {}},
        RequestCase{"ShowMessage", [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.ShowMessage(U"Hi"), 0); }, 11,
                    Concat({LittleEndian(2, 4), LittleEndian('H', 4), LittleEndian('i', 4)}), FrameBytes(11, StatusBytes(0))},
        RequestCase{"ShowMessageEmpty", [](OstrilanRemoteDriver& d) { EXPECT_EQ(d.ShowMessage(U""), 12); }, 11,
                    LittleEndian(0, 4), FrameBytes(11, StatusBytes(12))}),
    [](const ::testing::TestParamInfo<RequestCase>& testInfo) { return std::string(testInfo.param.name); });

// Without a link the output arguments stay untouched, whereas a link that breaks during a request
// empties the record and the log.
TEST(RequestsWithoutLink, ReturnAtOnceAndSendNothing) {
    TestPeer peer(ServicePort);  // nobody may reach it: an unlinked object sends nothing
    ASSERT_TRUE(peer.Listening());
    OstrilanRemoteDriver driver;
    std::vector<JobAdvancedInfo> jobs = StaleJobs();
    OstrilanMeasurementsFull record = Stale();
    std::string log = "stale";
    EXPECT_EQ(driver.AddJob2("J1", "", 7), NotConnected);
    EXPECT_EQ(driver.DoJob("J1"), NotConnected);
    EXPECT_EQ(driver.Cancel(), NotConnected);
    EXPECT_FALSE(driver.DeleteJob("J1"));
    // GetJobs reports a missing link as 0 jobs, not as NotConnected, so the unchanged list is
    // checked as well.
    EXPECT_EQ(driver.GetJobs(jobs), 0);
    EXPECT_EQ(jobs.size(), 1u);
    // These two return nothing, so the image still in the record is the only sign that they did
    // not touch it.
    driver.GetMeasure("J1", record);
    driver.GetSample("J1", 0, record);
    EXPECT_EQ(record.imagesByAngle.size(), 1u);
    EXPECT_EQ(driver.GetLog(log), NotConnected);
    EXPECT_EQ(log, "stale");
    EXPECT_EQ(driver.ShowMessage(U"Hi"), NotConnected);
    // Pins the number itself, since the comparisons above would hold for whatever value the
    // constant had.
    EXPECT_EQ(NotConnected, 16777216);
    // Serving starts only after the requests. Had one of them opened a connection, it would come
    // before the probe, and the driver, still alive here, would hold it open.
    peer.Serve([](PeerLink& link) { EXPECT_TRUE(link.ClosedByClient(5000)); });
    Network::Connection* probe = Network::Connection::Connect("127.0.0.1", ServicePort);  // the first client
    ASSERT_NE(probe, nullptr);
    // Must come before Join, because the peer is waiting for the client to close.
    Network::Delete(probe);
    EXPECT_TRUE(peer.Join());
}

}  // namespace

namespace {

// A measurement answer with one image under angle 15: its two blocks filled
// with `fill` and `fill + 1`.
Bytes ImageAnswer(std::int32_t status, std::size_t size1, std::size_t size2, unsigned char fill) {
    // The payload is the status, 0 measurements, 1 image, its angle, two blocks each preceded by
    // its size, and 56 zero bytes: 80 bytes plus both sizes. The differing fills would expose
    // swapped blocks.
    return FrameBytes(5, Concat({StatusBytes(status), LittleEndian(0, 4), LittleEndian(1, 4), LittleEndian(15, 4),
                                 LittleEndian(size1, 4), Bytes(size1, fill), LittleEndian(size2, 4),
                                 Bytes(size2, static_cast<unsigned char>(fill + 1)), Bytes(7 * 8, 0)}));
}

}  // namespace

// Answers on one link reuse the storage of the answers before them: each
// result holds its own bytes and nothing of an earlier answer, whether it
// fits the storage left behind, outgrows it, is much smaller, is refused or
// is cut short; so does every job list, longer or shorter than the one before.
TEST(RepeatedAnswers, NeverShowAnEarlierAnswersBytes) {
    struct Measure {
        const char* name;
        std::int32_t status;
        std::size_t size1, size2;
        unsigned char fill;
        bool replaces;
    };
    // The order matters, as each entry meets the storage left by those before it. Fills advance by
    // two because an answer also uses fill + 1: 'a' and 'b', then 'c' and 'd', so a leftover byte
    // gives away its origin.
    const std::vector<Measure> measures = {
        {"first", 0, 2u << 20, 1u << 20, 'a', true},
        {"second, same sizes", 0, 2u << 20, 1u << 20, 'c', true},
        {"into the first one's storage, smaller", 0, (3u << 20) / 2, 900u << 10, 'e', true},
        {"outgrows it", 0, 3u << 20, 2u << 20, 'g', true},
        {"refused", 4, 2u << 20, 2u << 20, 'i', false},
        {"much smaller", 0, 100u << 10, 70u << 10, 'k', true},
        {"empty blocks", 0, 0, 0, 'm', true},
        {"again large", 0, 2u << 20, 1u << 20, 'o', true},
    };
    // The lengths run 3, 1, 4, 0, so the list shrinks, grows and empties.
    const std::vector<std::vector<std::string>> jobLists = {
        {"first job", "a job with a name longer than any small-string buffer", "c"},
        {"x"},
        {"one", "two", "a second name longer than any small-string buffer", "four"},
        {},
    };
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        // Requests are answered by position, so the client below must ask in the same order: all
        // measures, all job lists, then the cut answer.
        for (const Measure& m : measures) {
            link.ReadFrame();
            link.Write(ImageAnswer(m.status, m.size1, m.size2, m.fill));
        }
        for (const auto& names : jobLists) {
            link.ReadFrame();
            Bytes payload = Concat({StatusBytes(0), LittleEndian(names.size(), 4)});
            for (std::size_t i = 0; i < names.size(); ++i) {
                payload = Concat({payload, JobBytes(names[i], static_cast<std::uint32_t>(i), -1, i % 2 == 1)});
            }
            link.Write(FrameBytes(2, payload));
        }
        link.ReadFrame();
        const Bytes cut = ImageAnswer(0, 2u << 20, 1u << 20, 'q');
        // 5u << 19 is 2.5 MiB: the 2 MiB block is complete and the 1 MiB one about half sent when
        // the function ends and the link closes.
        link.Write(Bytes(cut.begin(), cut.begin() + (5u << 19)));
    });
    OstrilanRemoteDriver driver;
    ASSERT_TRUE(driver.Connect());
    // One record serves all calls, so whatever an answer leaves in it is there when the next one
    // arrives.
    OstrilanMeasurementsFull result;
    Measure shown = measures.front();
    for (const Measure& m : measures) {
        driver.GetMeasure("J1", result);
        // A refused answer leaves the expectation where it was: after "refused" the record must
        // still show 3 MiB of 'g' and 2 MiB of 'h' from "outgrows it".
        if (m.replaces) shown = m;
        ASSERT_EQ(result.imagesByAngle.size(), 1u) << m.name;
        const OstrilanImage& image = result.imagesByAngle.begin()->second;
        EXPECT_EQ(image.bytes1, Bytes(shown.size1, shown.fill)) << m.name;
        EXPECT_EQ(image.bytes2, Bytes(shown.size2, static_cast<unsigned char>(shown.fill + 1))) << m.name;
    }
    std::vector<JobAdvancedInfo> jobs;
    for (const auto& names : jobLists) {
        EXPECT_EQ(driver.GetJobs(jobs), static_cast<int>(names.size()));
        ASSERT_EQ(jobs.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(jobs[i].name, names[i]);
            EXPECT_EQ(jobs[i].unsignedValue, i);
            EXPECT_EQ(jobs[i].flag, i % 2 == 1);
        }
    }
    // A link that breaks in the middle of a large answer empties the record.
    testing::internal::CaptureStdout();
    // The record still holds the image of "again large", and the cut answer's first block has
    // arrived whole; neither may remain.
    driver.GetMeasure("J1", result);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.imagesByAngle.empty());
    EXPECT_TRUE(peer.Join());
}
