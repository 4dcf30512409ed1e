// `ostrilan recording show` and `check` on recordings written here byte by
// byte, the way another capture tool would write them (link type 228, no
// handshake, checksums 0), so that the commands are not only checked
// against the library's own writer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingCommands.h"
#include "RunOstrilan.h"
#include "ScratchDirectory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One message to write. `sent` picks the ports and the sequence counter in WriteRecording, and
// `payload` leaves out the 16 bytes of message header that WriteRecording puts before it.
struct Frame {
    bool sent;
    std::uint64_t type;
    Bytes payload;
};

// Appends the low `width` bytes, least significant first: 0xa1b2c3d4 at width 4 becomes d4 c3 b2
// a1. The value has 64 bits so that width 8, whose last shift is 56, stays defined.
void Little(Bytes& into, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) into.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Network byte order, for the IP and TCP headers: counting down puts the top byte first. The
// 32-bit value limits the width to 4.
void Big(Bytes& into, std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) into.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Builds the file in memory: a 24-byte pcap header, then for each frame a 16-byte packet header,
// 20 bytes of IPv4, 20 of TCP and the message. One packet holds one whole message, so a payload
// must stay within 65479 bytes for the IP total length to fit its 16 bits.
void WriteRecording(const std::string& path, const std::vector<Frame>& frames) {
    Bytes file;
    Little(file, 0xa1b2c3d4, 4);
    Little(file, 2, 2);
    Little(file, 4, 2);
    Little(file, 0, 8);
    Little(file, 65535, 4);
    Little(file, 228, 4);
    // The next sequence number of each direction, index 0 for sent and 1 for received.
    std::uint32_t sequence[2] = {1000, 5000};
    std::uint32_t micros = 0;
    for (const Frame& frame : frames) {
        Bytes data;
        Little(data, frame.payload.size(), 4);
        Little(data, 0, 4);
        Little(data, frame.type, 8);
        data.insert(data.end(), frame.payload.begin(), frame.payload.end());
        // The two IP and TCP headers plus the message: a 4-byte status gives 20 bytes of data and
        // a total of 60. The captured and the original length are both this, so no packet counts
        // as truncated.
        const auto total = static_cast<std::uint32_t>(40 + data.size());
        Little(file, 0, 4);
        // Adds before it writes, so the first packet is stamped 250 microseconds and the second
        // 500.
        Little(file, micros += 250, 4);
        Little(file, total, 4);
        Little(file, total, 4);
        Big(file, 0x45000000u | total, 4);
        Big(file, 0, 4);
        Big(file, 0x40060000u, 4);  // TTL 64, TCP, checksum 0
        Big(file, 0x7f000001u, 4);
        Big(file, 0x7f000001u, 4);
        Big(file, frame.sent ? (40001u << 16) | 8889u : (8889u << 16) | 40001u, 4);
        // The sequence number comes from the frame's own direction, the acknowledgement on the
        // next line from the opposite one.
        Big(file, sequence[frame.sent ? 0 : 1], 4);
        Big(file, sequence[frame.sent ? 1 : 0], 4);
        Big(file, 0x5018ffffu, 4);  // header length 20, PSH ACK, window
        Big(file, 0, 4);
        // TCP counts data bytes, not headers. A first sent frame with an 8-byte payload moves 1000
        // to 1024, and without this step the next one would look like a retransmission.
        sequence[frame.sent ? 0 : 1] += static_cast<std::uint32_t>(data.size());
        file.insert(file.end(), data.begin(), data.end());
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the command line in this process and captures both streams. The program name goes in before
// the pointers are taken, because inserting afterwards could move the strings that argv points
// into.
Outcome Ostrilan(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ostrilan");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    std::ostringstream out;
    std::ostringstream err;
    const int status = OstrilanCli::RunOstrilan(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

const Bytes Status0 = {0, 0, 0, 0};
// A string on the wire: its length as four little-endian bytes, then the characters without a
// terminator.
const Bytes DemoName = {4, 0, 0, 0, 'd', 'e', 'm', 'o'};

TEST(RecordingCommandsTest, ShowListsEveryFrameWithItsNameAndSummary) {
    TestSupport::ScratchDirectory scratch;
    // The last four bytes of the first payload are 0x0001d4c0 in little-endian order, the 120000
    // expected in its summary below.
    WriteRecording("session.pcap", {{true, 7, {192, 168, 0, 17, 0xc0, 0xd4, 1, 0}},
                                    {false, 1, Status0},
                                    {true, 9, DemoName},
                                    {false, 9, {6, 0, 0, 0}}});
    const Outcome shown = Ostrilan({"recording", "show", "session.pcap", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto document = nlohmann::json::parse(shown.out);
    ASSERT_EQ(document["frames"].size(), 4u);
    const auto& answer = document["frames"][1];
    EXPECT_EQ(answer["name"], "NetConnect");  // an answer of id 1, paired with the net connect
    EXPECT_EQ(answer["direction"], "received");
    EXPECT_EQ(answer["answers"], 1);
    EXPECT_EQ(answer["status"], 0);
    // The second packet's stamp of 500 microseconds, in seconds.
    EXPECT_DOUBLE_EQ(answer["time"].get<double>(), 0.0005);
    EXPECT_EQ(document["frames"][0]["summary"], "192.168.0.17, parameter 120000");
    EXPECT_EQ(document["frames"][2]["job"], "demo");
    EXPECT_EQ(document["frames"][3]["summary"], "status 6");

    const Outcome checked = Ostrilan({"recording", "check", "session.pcap"});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "session.pcap: 4 frames, no problems\n");

    // A job name that is no UTF-8 is shown with U+FFFD, not refused by the JSON writer.
    WriteRecording("odd.pcap", {{true, 9, {1, 0, 0, 0, 0xff}}});
    const Outcome odd = Ostrilan({"recording", "show", "odd.pcap", "--json"});
    ASSERT_EQ(odd.status, 0) << odd.err;
    EXPECT_EQ(nlohmann::json::parse(odd.out)["frames"][0]["job"], "\xef\xbf\xbd");
}

TEST(RecordingCommandsTest, CheckListsEachProblemAndFailsWithItsStatus) {
    TestSupport::ScratchDirectory scratch;
    // The name takes 4 + 1 bytes, so the next 4-byte read starts at offset 5, right at the end.
    // The job list request after it does get its answer, which must not be taken for the add
    // job's.
    WriteRecording("bad.pcap", {{true, 8, {1, 0, 0, 0, 'x'}},  // an add job cut short, never answered
                                {true, 2, {0, 0, 0}},
                                {false, 2, {0, 0, 0, 0, 0, 0, 0, 0}}});
    const Outcome checked = Ostrilan({"recording", "check", "bad.pcap"});
    EXPECT_EQ(checked.status, OstrilanCli::ExitRecordingProblems);
    // Frames are numbered from 1 here. One frame can yield several problems, and the good pair in
    // frames 2 and 3 yields none.
    EXPECT_EQ(checked.out,
              "frame 1 (AddJob request): does not decode: ByteBuffer: a read of 4 bytes at 5 runs past the end of a "
              "5-byte payload\n"
              "frame 1 (AddJob request): no answer follows it\n");
    // The problems themselves go to standard output, while the closing count goes to the error
    // stream.
    EXPECT_EQ(checked.err, "ostrilan: recording check: 2 problems in bad.pcap\n");

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // commands read it.
    std::ofstream("not-a-recording.pcap") << "hello, this is text";
    std::filesystem::create_directory("folder.pcap");
    for (const char* command : {"show", "check"}) {
        const Outcome refused = Ostrilan({"recording", command, "not-a-recording.pcap"});
        EXPECT_EQ(refused.status, OstrilanCli::ExitRecordingUnreadable) << command;
        EXPECT_NE(refused.err.find("not a recording"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "") << command;
        // With --json the failure is a document too.
        const Outcome folder = Ostrilan({"recording", command, "folder.pcap", "--json"});
        EXPECT_EQ(folder.status, OstrilanCli::ExitRecordingUnreadable) << command;
        const std::string error = std::string("recording ") + command + ": folder.pcap: a directory, not a recording";
        EXPECT_EQ(folder.err, "ostrilan: " + error + "\n");
        const auto document = nlohmann::json::parse(folder.out);
        EXPECT_EQ(document["ok"], false) << folder.out;
        EXPECT_EQ(document["error"], error) << folder.out;
    }
}

// Many requests before any answer, and answers that none of them awaits:
// pairing them once took 14 s for this file (quadratic); it is linear now,
// so a generous bound tells the two apart.
TEST(RecordingCommandsTest, ShowAndCheckOfEightyThousandWaitingRequestsEndWithinFiveSeconds) {
    TestSupport::ScratchDirectory scratch;
    constexpr std::size_t Requests = 80000;
    std::vector<Frame> frames(Requests, Frame{true, 2, {0, 0, 0}});  // job lists
    // Growing the vector keeps the requests and appends 80000 answers of another type, so no
    // answer ever finds its request and the waiting ones are never used up.
    frames.resize(2 * Requests, Frame{false, 10, Status0});          // cancel answers
    WriteRecording("crowded.pcap", frames);
    for (const char* command : {"show", "check"}) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Ostrilan({"recording", command, "crowded.pcap"});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5)) << command;
        // A quick refusal of the file would also meet the time limit, so this makes sure that it
        // was really read.
        EXPECT_NE(outcome.status, OstrilanCli::ExitRecordingUnreadable) << outcome.err;
    }
    const Outcome checked = Ostrilan({"recording", "check", "crowded.pcap"});
    // 80000 requests without an answer plus 80000 answers without a request.
    EXPECT_EQ(checked.err, "ostrilan: recording check: 160000 problems in crowded.pcap\n");
    // The last request and the first answer stand next to each other, which shows that the
    // problems are listed in file order.
    EXPECT_NE(checked.out.find("frame 80000 (GetJobs request): no answer follows it\n"
                               "frame 80001: an answer of type 10 that no request awaits\n"),
              std::string::npos);
}

}  // namespace
