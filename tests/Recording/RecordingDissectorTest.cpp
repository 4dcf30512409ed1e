// A recording opened in tshark with the protocol's dissector, as it is:
// every frame decoded in its direction, the large one reassembled from its
// segments, nothing malformed. Linux only; skipped without tshark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Messages/SerializedMessages.h"
#include "RecordingFrames.h"
#include "ScratchDirectory.h"

namespace {

using namespace RecordingTesting;
using Recording::Direction;

// Gives the file's lines without their newlines. A file that cannot be opened gives none, so
// missing output shows up as a wrong count of rows.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(RecordingDissectorTest, TsharkDecodesEveryFrameOfARecording) {
    // An empty OSTRILAN_TSHARK means there is no tshark to run, and the test ends here before it
    // writes anything.
    if (std::string(OSTRILAN_TSHARK).empty()) GTEST_SKIP() << "tshark not found";
    TestSupport::ScratchDirectory scratch;
    std::vector<TestFrame> frames = CatalogueFrames();
    MsgAnswerGetMeasure large;
    // With 150000 bytes the answer needs several segments, so its row is right only if tshark has
    // joined them again.
    large.measurements.imagesByAngle[SpectrumAngle{45}].bytes1.assign(150000, 1);
    frames.push_back({Direction::Sent, MessageId::GetMeasure, Encode(MsgGetMeasure{"demo"})});
    frames.push_back({Direction::Received, MessageId::GetMeasure, Encode(large)});
    Recording::FrameRecorder* recorder = Recording::FrameRecorder::Open("session.pcap");
    ASSERT_NE(recorder, nullptr);
    for (const TestFrame& frame : frames) ASSERT_TRUE(Append(*recorder, frame));
    // Deleting the recorder ends the recording, so it has to happen before tshark opens the file.
    Network::Delete(recorder);

    const std::string command = std::string(OSTRILAN_TSHARK) + " -X lua_script:" + OSTRILAN_DISSECTOR +
                                " -r session.pcap -Y ostrilan -T fields -e ostrilan.type"
                                " -e ostrilan.direction -e ostrilan.image.bytes1.size -e _ws.expert.severity"
                                " > fields.txt 2> tshark-errors.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << Lines("tshark-errors.txt").size() << " lines of errors";
    const std::vector<std::string> rows = Lines("fields.txt");
    ASSERT_EQ(rows.size(), frames.size());
    // A row is four fields joined by tabs. The image size is empty for all but the last frame, and
    // the expert severity is expected empty throughout, since a malformed frame would put a value
    // there; so each row ends in a tab.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::ostringstream expected;
        expected << frames[i].type << '\t' << (frames[i].direction == Direction::Sent ? "request" : "answer") << '\t'
                 << (i + 1 == frames.size() ? "150000" : "") << '\t';
        EXPECT_EQ(rows[i], expected.str()) << "frame " << i;
    }
}

}  // namespace
