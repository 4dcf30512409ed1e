// The recording writer and reader: every catalogue message both ways, a frame
// larger than a segment, files cut anywhere in their last packet, files that
// are no recordings, and what the check finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Messages/SerializedMessages.h"
#include "Recording/FrameDecoding.h"
#include "Recording/PcapLayout.h"
#include "Recording/RecordingCheck.h"
#include "Recording/RecordingReader.h"
#include "RecordingFrames.h"
#include "ScratchDirectory.h"

namespace {

using namespace RecordingTesting;
using Recording::Direction;

// Binary mode and the stream buffer iterators keep whitespace and line ends as they are, so
// offsets computed by the tests match the file.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the first `count` bytes, which must be no more than `bytes` holds. The tests write the
// same file name repeatedly, so the old content is truncated: a short file must not keep the tail
// of a longer one.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count));
}

// A measurement answer whose frame spans several segments.
TestFrame LargeAnswer() {
    // The first block alone makes the frame take 3 segments. The blocks differ in length and fill,
    // so bytes that end up in the wrong place show in a comparison.
    MsgAnswerGetMeasure answer;
    OstrilanImage image;
    image.bytes1.assign(150000, 0x5a);
    image.bytes2.assign(3, 0xff);
    answer.measurements.imagesByAngle[SpectrumAngle{45}] = image;
    answer.measurements.measurementsByAngle[SpectrumAngle{45}].integer32 = 3;
    return {Direction::Received, MessageId::GetMeasure, Encode(answer)};
}

// A frame's bytes as they pass on the wire.
std::vector<std::uint8_t> Bytes(const TestFrame& frame) {
    // The header takes 16 bytes: the payload's size at 0, four zero bytes at 4 and the type at 8.
    // A payload of 3 bytes gives a frame of 19, with 3 in the size field because the header is not
    // counted.
    std::vector<std::uint8_t> bytes(16 + frame.payload.size());
    const auto size = static_cast<std::uint32_t>(frame.payload.size());
    std::memcpy(bytes.data(), &size, 4);
    std::memcpy(bytes.data() + 8, &frame.type, 8);
    std::copy(frame.payload.begin(), frame.payload.end(), bytes.begin() + 16);
    return bytes;
}

// googletest builds a new fixture for each test, so scratch_ lives for one test only. Within a
// test Record may be called repeatedly; each call opens path_ again, and the recording read
// afterwards is the last one.
class RecordingTest : public ::testing::Test {
protected:
    /// Records `frames`; the file's size after each one in `sizes`.
    void Record(const std::vector<TestFrame>& frames, std::vector<std::uintmax_t>* sizes = nullptr) {
        Recording::FrameRecorder* recorder = Recording::FrameRecorder::Open(path_.c_str());
        ASSERT_NE(recorder, nullptr);
        for (const TestFrame& frame : frames) {
            ASSERT_TRUE(Append(*recorder, frame));
            // Measured while the recorder is still open, so a frame must have reached the file
            // when Append returns. sizes[i] is then the offset just after frame i, without what
            // Delete adds at the end.
            if (sizes != nullptr) sizes->push_back(std::filesystem::file_size(path_));
        }
        // Deleting the recorder writes the closing FIN, so the finished file is longer than the
        // last entry in `sizes`.
        Network::Delete(recorder);
    }

    TestSupport::ScratchDirectory scratch_;
    const std::string path_ = "session.pcap";
};

// The catalogue's frames are default built and mostly small; the two added ones bring a request
// with a name and an answer that spans segments.
TEST_F(RecordingTest, EveryCatalogueMessageAndALargeFrameReadBackAsTheyWereAppended) {
    std::vector<TestFrame> frames = CatalogueFrames();
    frames.push_back({Direction::Sent, MessageId::GetMeasure, Encode(MsgGetMeasure{"demo"})});
    frames.push_back(LargeAnswer());
    Record(frames);

    const Recording::RecordingContents contents = Recording::ReadRecording(path_);
    EXPECT_EQ(contents.error, "");
    EXPECT_FALSE(contents.cut) << contents.cutReason;
    ASSERT_EQ(contents.frames.size(), frames.size());
    std::uint64_t previousTime = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Recording::RecordedFrame& read = contents.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(read.direction, frames[i].direction);
        EXPECT_EQ(read.type, frames[i].type);
        EXPECT_EQ(read.size, frames[i].payload.size());
        EXPECT_EQ(read.payload, frames[i].payload);
        // A frame ends where its segment ends, so the next one starts in a packet of its own. The
        // packet count below relies on this.
        EXPECT_TRUE(read.endsWithSegment);
        // Equal times are allowed, since two frames may be appended within one tick of the clock.
        EXPECT_GE(read.timeUs, previousTime);
        previousTime = read.timeUs;
    }
    // After the handshake's 3 packets one packet a frame; the large frame takes 3 segments.
    EXPECT_EQ(contents.frames.back().packet, 3 + (frames.size() - 1) + 3);
    // The check returns its problems as text, so an empty list means that every frame decoded and
    // every request that needs an answer found one.
    EXPECT_EQ(Recording::CheckRecording(contents), std::vector<std::string>{});
}

// The service answers a measurement from the thread that measured while the
// link's own thread answers other requests: frames from two threads at once
// stay whole, each in its own run of segments.
TEST_F(RecordingTest, FramesAppendedFromTwoThreadsAtOnceStayWhole) {
    Recording::FrameRecorder* recorder = Recording::FrameRecorder::Open(path_.c_str());
    ASSERT_NE(recorder, nullptr);
    constexpr int PerThread = 200;
    // The result of Append is not looked at here; a lost frame shows in the count of frames read
    // back. Each payload is filled with the low byte of its type, so the reader's side can work
    // out the expected bytes from the type alone.
    auto appendMany = [recorder](std::uint64_t type, std::size_t size) {
        for (int i = 0; i < PerThread; ++i)
            Append(*recorder,
                   {Direction::Received, type, std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(type))});
    };
    std::thread measuring(appendMany, MessageId::DoJob, 70000);  // two segments a frame
    appendMany(MessageId::GetLog, 100);
    // Both threads use the same recorder, so the other one must have finished before it is
    // deleted.
    measuring.join();
    Network::Delete(recorder);

    const Recording::RecordingContents contents = Recording::ReadRecording(path_);
    ASSERT_EQ(contents.error, "");
    // 200 frames from each thread make 400.
    ASSERT_EQ(contents.frames.size(), 2u * PerThread);
    for (const Recording::RecordedFrame& frame : contents.frames) {
        // The order in which the two threads' frames land is not fixed, so the expected size is
        // chosen by type and not by position.
        const std::size_t size = frame.type == MessageId::DoJob ? 70000 : 100;
        EXPECT_EQ(frame.payload, std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(frame.type)));
    }
}

// A link hands the recorder its stream's bytes in whatever pieces they pass:
// the frames come out as Append would write them, in as many packets; a frame
// that a broken link cut off is completed with zeros when the next link's
// stream starts, so that the frames after it read as they were.
TEST_F(RecordingTest, BytesPassedInAnyPiecesReadBackAsTheirFrames) {
    const TestFrame large = LargeAnswer();
    std::vector<std::uint8_t> stream = Bytes(large);
    const std::vector<std::uint8_t> small = Bytes({Direction::Sent, MessageId::GetLog, {1, 2, 3}});
    Recording::FrameRecorder* recorder = Recording::FrameRecorder::Open(path_.c_str());
    ASSERT_NE(recorder, nullptr);
    // The pieces grow as 1, 4, 13, 40 and so on, and the remainder keeps them between 1 and 7919,
    // so the loop always advances. The first ends inside the size field, the second just after it
    // and the third, at byte 18, past the 16-byte header. `at` moves on by the old piece before
    // the next is computed.
    for (std::size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece * 3 % 7919 + 1)
        recorder->Pass(Direction::Received, stream.data() + at, std::min(piece, stream.size() - at));
    // Ten bytes hold the whole size field and the first two bytes of the type.
    recorder->Pass(Direction::Sent, small.data(), 10);         // cut off inside the header
    // This is 16 bytes of header and 984 of payload. It goes the other way than the cut request,
    // so both directions have an unfinished frame when the next stream starts.
    recorder->Pass(Direction::Received, stream.data(), 1000);  // cut off inside the payload
    recorder->StreamStarts();
    recorder->Pass(Direction::Sent, small.data(), small.size());
    Network::Delete(recorder);

    const Recording::RecordingContents contents = Recording::ReadRecording(path_);
    ASSERT_EQ(contents.error, "");
    // The large frame, the two completed ones and the small request sent after StreamStarts.
    ASSERT_EQ(contents.frames.size(), 4u);
    EXPECT_EQ(contents.frames[0].payload, large.payload);
    EXPECT_EQ(contents.frames[0].packet, 3u + 3u) << "the large frame takes 3 segments, as appended";
    const Recording::RecordedFrame& cutHeader = contents.frames[1];
    EXPECT_EQ(cutHeader.direction, Direction::Sent);
    EXPECT_EQ(cutHeader.size, 3u) << "the size had come";
    EXPECT_EQ(cutHeader.payload, std::vector<std::uint8_t>(3, 0));
    const Recording::RecordedFrame& cutPayload = contents.frames[2];
    EXPECT_EQ(cutPayload.size, large.payload.size());
    // The 984 payload bytes that did arrive are kept; only the rest is filled with zeros.
    EXPECT_TRUE(std::equal(stream.begin() + 16, stream.begin() + 1000, cutPayload.payload.begin()));
    EXPECT_EQ(cutPayload.payload.back(), 0);
    EXPECT_EQ(contents.frames[3].Bytes(), small);
}

TEST_F(RecordingTest, AFileCutInsideItsLastPacketsReadsUpToTheLastWholeFrame) {
    std::vector<TestFrame> frames = {
        {Direction::Sent, MessageId::GetMeasure, Encode(MsgGetMeasure{"demo"})},
        LargeAnswer(),
        {Direction::Sent, MessageId::Cancel, Encode(MsgCancel{})},
        {Direction::Received, MessageId::Cancel, Encode(MsgAnswer{7})},
    };
    std::vector<std::uintmax_t> sizes;
    Record(frames, &sizes);
    // The whole file includes the FIN, and the loop stops one byte short of it, so each length
    // tried lacks something.
    const std::vector<std::uint8_t> whole = FileBytes(path_);
    // From inside the cancel answer's packet through the end of the FIN.
    for (std::size_t length = sizes[2] + 1; length < whole.size(); ++length) {
        WriteBytes("cut.pcap", whole, length);
        const Recording::RecordingContents contents = Recording::ReadRecording("cut.pcap");
        SCOPED_TRACE("cut after " + std::to_string(length) + " bytes");
        // A cut file is no error: what was read stays usable, and `cut` tells that the end is
        // missing.
        ASSERT_EQ(contents.error, "");
        // Cut exactly after the last frame the file lacks only the optional FIN.
        EXPECT_EQ(contents.cut, length != sizes[3]);
        // One byte short of sizes[3] the cancel answer is lost and 3 frames remain; from sizes[3]
        // on all 4 are there.
        EXPECT_EQ(contents.frames.size(), length < sizes[3] ? 3u : 4u);
    }
    // Whole packets, but only the first segment of the large answer.
    WriteBytes("cut.pcap", whole, sizes[0] + 16 + 40 + Recording::detail::SegmentPayload);
    // The cut falls on a packet's end: 16 bytes of pcap record header, 40 of IP and TCP headers
    // and a full segment after the first frame. No packet is damaged, so the reader has to notice
    // the loss from the frame's own size.
    const Recording::RecordingContents contents = Recording::ReadRecording("cut.pcap");
    EXPECT_TRUE(contents.cut);
    EXPECT_NE(contents.cutReason.find("last frame from the service is incomplete"), std::string::npos)
        << contents.cutReason;
    EXPECT_EQ(contents.frames.size(), 1u);
}

TEST_F(RecordingTest, FilesThatAreNoRecordingsAreRefusedWithTheReason) {
    Record({{Direction::Sent, MessageId::Cancel, Encode(MsgCancel{})}});
    const std::vector<std::uint8_t> good = FileBytes(path_);
    // `at` is an offset in the file, `value` the byte put there and `error` a part of the message
    // expected.
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        const char* error;
    };
    // The offsets add up the headers in front: 24 bytes for the file, 16 for the first packet's
    // record, 20 for its IP header. Byte 20 is the link type, byte 49 the IP protocol, where 17 is
    // UDP, and byte 63 the low byte of the TCP destination port, where 0x50 turns 8889 (0x22B9)
    // into 8784.
    const Case cases[] = {
        {"not pcap", 0, 0x00, "no little-endian pcap file"},
        {"Ethernet link type", 20, 1, "link type 1"},
        {"UDP packet", 24 + 16 + 9, 17, "not a TCP packet"},
        {"another port", 24 + 16 + 20 + 3, 0x50, "not of the link to port 8889"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so exactly one byte is set and the message can be
        // put down to it.
        std::vector<std::uint8_t> bytes = good;
        bytes[c.at] = c.value;
        WriteBytes("bad.pcap", bytes, bytes.size());
        EXPECT_NE(Recording::ReadRecording("bad.pcap").error.find(c.error), std::string::npos) << c.name;
    }
    // Ten bytes are fewer than the 24 of the file header, although the magic number at the start
    // is intact.
    WriteBytes("bad.pcap", good, 10);
    EXPECT_NE(Recording::ReadRecording("bad.pcap").error.find("shorter than a pcap file header"), std::string::npos);
    EXPECT_NE(Recording::ReadRecording("missing.pcap").error.find("cannot open"), std::string::npos);
    // On Linux a directory can be opened as a stream, so failing to open is not enough to tell it
    // from a file.
    std::filesystem::create_directory("folder.pcap");
    EXPECT_EQ(Recording::ReadRecording("folder.pcap").error, "a directory, not a recording");
}

TEST_F(RecordingTest, TheCheckFindsMalformedFramesAndUnpairedRequests) {
    // The whole payload has 25 bytes. The case below that drops the last 3 leaves 22, so the
    // 4-byte read at 20 would need byte 23 and fails.
    const auto jobs = Encode(MsgAnswerJobInfo{0, {JobAdvancedInfo{"demo", 1, 2, true}}});
    struct Case {
        const char* name;
        std::vector<TestFrame> frames;
        std::vector<std::string> problems;
    };
    // Frames are numbered from 1. Answers are paired by type, not by position, and Terminate needs
    // none. A malformed frame still counts for pairing, so the wrong-size Connect request gives
    // one problem and not two. The last case fixes the order: problems of single frames first,
    // hence frame 3, then those of pairing.
    const Case cases[] = {
        {"a connect answer paired with a net connect, a cancel answered before the do-job",
         {{Direction::Sent, MessageId::NetConnect, Encode(MsgNetConnect{})},
          {Direction::Received, MessageId::ConnectAnswer, Encode(MsgAnswer{})},
          {Direction::Sent, MessageId::DoJob, Encode(MsgDoJob{"demo"})},
          {Direction::Sent, MessageId::Cancel, Encode(MsgCancel{})},
          {Direction::Received, MessageId::Cancel, Encode(MsgAnswer{})},
          {Direction::Received, MessageId::DoJob, Encode(MsgAnswer{6})},
          {Direction::Sent, MessageId::Terminate, Encode(MsgTerminate{})}},
         {}},
        {"a raw request of the wrong size",
         {{Direction::Sent, MessageId::Connect, {0, 0, 0}}, {Direction::Received, MessageId::Connect, {0, 0, 0, 0}}},
         {"frame 1 (Connect request): a raw payload of 3 bytes, where its structure has 8"}},
        {"a serialized answer cut short",
         {{Direction::Sent, MessageId::GetJobs, Encode(MsgGetJobs{})},
          {Direction::Received, MessageId::GetJobs, std::vector<std::uint8_t>(jobs.begin(), jobs.end() - 3)}},
         {"frame 2 (GetJobs answer): does not decode: ByteBuffer: a read of 4 bytes at 20 runs past the end of a "
          "22-byte payload"}},
        {"bytes after the last field, an empty payload",
         {{Direction::Sent, MessageId::DeleteJob, Encode(MsgDeleteJob{"x"})},
          {Direction::Received, MessageId::DeleteJob, {0, 0, 0, 0, 9}},
          {Direction::Sent, MessageId::GetLog, {}},
          {Direction::Received, MessageId::GetLog, Encode(MsgAnswerGetLog{})}},
         {"frame 2 (DeleteJob answer): a raw payload of 5 bytes, where its structure has 4",
          "frame 3 (GetLog request): an empty payload, which is never valid"}},
        {"an unanswered request, an answer nobody asked for, an unknown type",
         {{Direction::Sent, MessageId::AddJob, Encode(MsgAddJob{"a", "", 0})},
          {Direction::Received, MessageId::GetJobs, jobs},
          {Direction::Sent, 99, {1}}},
         {"frame 3: type 99 is no request of the protocol", "frame 1 (AddJob request): no answer follows it",
          "frame 2: an answer of type 2 that no request awaits"}},
    };
    for (const Case& c : cases) {
        Record(c.frames);
        // The lists are compared whole, so an extra problem, a missing one or another order fails
        // the case.
        EXPECT_EQ(Recording::CheckRecording(Recording::ReadRecording(path_)), c.problems) << c.name;
    }
}

}  // namespace
