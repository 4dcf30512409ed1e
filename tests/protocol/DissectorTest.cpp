// tools/wireshark/ostrilan.lua under tshark: a whole session of the ostrilan
// client against the simulated service, recorded through a relay, cut into
// segments (one frame split inside its header, one inside its payload with
// the next frame behind it, long answers over many segments) and decoded
// field by field against what the library reads from the same frames; the
// examples of docs/protocol.md, which hold the messages a session does not
// send; and malformed frames, each with its expert note.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ByteBuffer/ByteBuffer.h"
#include "Capture.h"
#include "FrameBytes.h"
#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Protocol/MessageIds.h"
#include "ProtocolDocument.h"
#include "ScratchDirectory.h"
#include "SessionRecording.h"
#include "TextConversion.h"

using Capture::Bytes;
using Capture::Segment;
using TestSupport::FrameBytes;

namespace {

// Fields() appends these to the fields asked of tshark, and the tests go through the same list, so
// a note added here is requested and checked everywhere at once.
const std::vector<std::string> Experts = {
    "ostrilan.expert.unknown_type", "ostrilan.expert.no_answer", "ostrilan.expert.raw_size", "ostrilan.expert.short",
    "ostrilan.expert.trailing",     "ostrilan.expert.too_large", "ostrilan.expert.bad_char",
};

// The fields compared, then the expert notes.
std::vector<std::string> Fields() {
    // The order here is the order of the columns in each row. Tests find a column through IndexOf,
    // so a field can be inserted without renumbering anything.
    std::vector<std::string> fields = {
        "ostrilan.type",
        "ostrilan.size",
        "ostrilan.direction",
        "ostrilan.answers",
        "ostrilan.status",
        "ostrilan.connect.parameter",
        "ostrilan.job.name",
        "ostrilan.job.data",
        "ostrilan.job.parameter",
        "ostrilan.job.unsigned",
        "ostrilan.job.signed",
        "ostrilan.sample.index",
        "ostrilan.message.text",
        "ostrilan.log",
        "ostrilan.measurement.angle",
        "ostrilan.measurement.integer64",
        "ostrilan.image.angle",
        "ostrilan.image.bytes1.size",
        "ostrilan.image.bytes2.size",
    };
    fields.insert(fields.end(), Experts.begin(), Experts.end());
    return fields;
}

// An unknown name throws instead of returning some index, so a misspelt field cannot lead a test
// to compare the wrong column.
std::size_t IndexOf(const std::string& field) {
    const auto fields = Fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == field) return i;
    throw std::logic_error("no field " + field);
}

// Goes from the last byte to the first, shifting the value up by eight bits each time: the bytes
// 2A 01 with width 2 give 0x01, then 0x012A, which is 298. The width can be at most 8, and offset
// plus width must stay within the bytes.
std::uint64_t LittleEndianAt(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
    return value;
}

// How tshark prints a text: a line end as \n.
std::string Shown(const std::string& text) {
    std::string shown;
    for (const char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown;
}

using Values = std::map<std::string, std::vector<std::string>>;

template <class Msg>
Msg Deserialized(const Bytes& frame) {
    // The payload starts behind the 16 header bytes. The frame must be at least that long, or the
    // subtraction wraps around to a huge length. The caller picks the structure from the frame's
    // type; nothing here checks that they match.
    ByteBuffer buffer(ByteBuffer::InPlace{}, frame.data() + 16, frame.size() - 16);
    Msg message;
    SerializeMessage(buffer, message);
    return message;
}

// Adds to whatever the columns already hold, one entry per angle in the containers' own order. The
// n-th value of each measurement column therefore belongs to the same angle, and likewise for the
// images. Of the image data only the sizes are compared.
void AddMeasurements(Values& values, const OstrilanMeasurementsFull& full) {
    for (const auto& [angle, numbers] : full.measurementsByAngle) {
        values["ostrilan.measurement.angle"].push_back(std::to_string(angle));
        values["ostrilan.measurement.integer64"].push_back(std::to_string(numbers.integer64));
    }
    for (const auto& [angle, image] : full.imagesByAngle) {
        values["ostrilan.image.angle"].push_back(std::to_string(angle));
        values["ostrilan.image.bytes1.size"].push_back(std::to_string(image.bytes1.size()));
        values["ostrilan.image.bytes2.size"].push_back(std::to_string(image.bytes2.size()));
    }
}

// What the dissector should show of one frame, as the library reads it.
Values Expected(const SessionRecording::Frame& frame) {
    const Bytes& bytes = frame.bytes;
    // The header has the size in its first four bytes and the type in the eight bytes from offset
    // 8.
    const std::uint64_t type = LittleEndianAt(bytes, 8, 8);
    Values values;
    values["ostrilan.type"] = {std::to_string(type)};
    values["ostrilan.size"] = {std::to_string(LittleEndianAt(bytes, 0, 4))};
    values["ostrilan.direction"] = {frame.toService ? "request" : "answer"};
    // Creates the entry even for a request, where it stays empty, so the field is expected to show
    // nothing. The reference stays valid while more keys are added because a std::map does not
    // move its elements.
    auto& status = values["ostrilan.status"];
    if (frame.toService) {
        if (type == MessageId::Connect) {
            // Offset 20 is the second four-byte number of the payload, which begins at 16.
            values["ostrilan.connect.parameter"] = {std::to_string(LittleEndianAt(bytes, 20, 4))};
        } else if (type == MessageId::AddJob) {
            const auto request = Deserialized<MsgAddJob>(bytes);
            values["ostrilan.job.name"] = {request.jobName};
            values["ostrilan.job.data"] = {request.jobData};
            values["ostrilan.job.parameter"] = {std::to_string(request.jobParameter)};
        } else if (type == MessageId::DoJob || type == MessageId::GetMeasure) {
            // Both requests are read through MsgDoJob, as only the job name is wanted from either.
            values["ostrilan.job.name"] = {Deserialized<MsgDoJob>(bytes).jobName};
        } else if (type == MessageId::GetSample) {
            const auto request = Deserialized<MsgGetSample>(bytes);
            values["ostrilan.job.name"] = {request.jobName};
            values["ostrilan.sample.index"] = {std::to_string(request.sampleIndex)};
        } else if (type == MessageId::UserMessage) {
            // The message holds its text as UTF-32 while tshark prints UTF-8, so it is converted
            // before the comparison.
            std::string utf8;
            OstrilanTools::Utf32ToUtf8(Deserialized<MsgUserMessage>(bytes).text, utf8);
            values["ostrilan.message.text"] = {utf8};
        }
        // A request of any other type, such as get jobs or terminate, is expected to show only its
        // type, size and direction.
        return values;
    }
    if (type == MessageId::GetJobs) {
        const auto answer = Deserialized<MsgAnswerJobInfo>(bytes);
        status = {std::to_string(answer.status)};
        for (const JobAdvancedInfo& job : answer.jobs) {
            values["ostrilan.job.name"].push_back(job.name);
            values["ostrilan.job.unsigned"].push_back(std::to_string(job.unsignedValue));
            values["ostrilan.job.signed"].push_back(std::to_string(job.signedValue));
        }
    } else if (type == MessageId::GetMeasure || type == MessageId::GetSample) {
        // The answer to get sample is read with the same structure as the answer to get measure.
        const auto answer = Deserialized<MsgAnswerGetMeasure>(bytes);
        status = {std::to_string(answer.status)};
        AddMeasurements(values, answer.measurements);
    } else if (type == MessageId::GetLog) {
        const auto answer = Deserialized<MsgAnswerGetLog>(bytes);
        status = {std::to_string(answer.status)};
        values["ostrilan.log"] = {Shown(answer.log)};
    } else {
        // The remaining answers begin with their status as a signed number. Without the cast, the
        // bytes FF FF FF FF would be expected as 4294967295 instead of -1.
        status = {std::to_string(static_cast<std::int32_t>(LittleEndianAt(bytes, 16, 4)))};
    }
    // Holds the answers that a session can bring. The lookup below throws for any other type, so a
    // new kind of request in the session needs an entry here and, where its answer has more than a
    // status, a branch above. Id 1 is plain connect here because the session sends no net connect.
    const std::map<std::uint64_t, const char*> answered = {
        {1, "connect"}, {2, "get jobs"}, {5, "get measure"},   {6, "get sample"},
        {8, "add job"}, {9, "do job"},   {11, "user message"}, {12, "get log"},
    };
    values["ostrilan.answers"] = {answered.at(type)};
    return values;
}

// The session's frames cut into segments; `completed[i]` lists the frames
// whose last byte is in segment i, in order.
struct Plan {
    std::vector<Segment> segments;
    std::vector<std::vector<SessionRecording::Frame>> completed;

    // The only place that fills the two lists, which keeps them the same length; the session test
    // uses one packet number to index both the rows and the completed frames.
    void Add(bool toService, Bytes bytes, std::vector<SessionRecording::Frame> frames) {
        segments.push_back({toService, std::move(bytes)});
        completed.push_back(std::move(frames));
    }
};

constexpr std::size_t SegmentSize = 1400;

// Turns the recorded frames into the segments of the capture. Two requests get special cuts, and
// everything else is sliced by SegmentSize. No bytes are lost or repeated, but one request can
// move ahead of answers recorded before it.
Plan Cut(const std::vector<SessionRecording::Frame>& frames) {
    Plan plan;
    // Marks the frames already sent behind a user message, so that the loop does not add them
    // again when it reaches them.
    std::vector<bool> sent(frames.size(), false);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (sent[i]) continue;
        const SessionRecording::Frame& frame = frames[i];
        const Bytes& bytes = frame.bytes;
        const std::uint64_t type = LittleEndianAt(bytes, 8, 8);
        if (frame.toService && type == MessageId::AddJob) {
            // Split inside the header: the dissector must wait for more.
            plan.Add(true, Bytes(bytes.begin(), bytes.begin() + 10), {});
            // The first ten bytes hold the size but only two of the eight type bytes. No frame
            // ends in that segment, so its list is empty and the frame counts for this second one.
            plan.Add(true, Bytes(bytes.begin() + 10, bytes.end()), {frame});
        } else if (frame.toService && type == MessageId::UserMessage) {
            // Split inside the payload, the next request (terminate) behind its end in one segment.
            std::size_t next = i + 1;
            while (next < frames.size() && !frames[next].toService) ++next;
            // The cut at 20 leaves the header and four payload bytes in the first segment. The
            // answers in between were skipped above because a segment travels in one direction and
            // can only carry requests behind this one.
            Bytes tail(bytes.begin() + 20, bytes.end());
            std::vector<SessionRecording::Frame> ends = {frame};
            if (next < frames.size()) {
                tail.insert(tail.end(), frames[next].bytes.begin(), frames[next].bytes.end());
                ends.push_back(frames[next]);
                // Its answerless place in the recording is now taken; the skipped answers still
                // follow in later segments.
                sent[next] = true;
            }
            plan.Add(true, Bytes(bytes.begin(), bytes.begin() + 20), {});
            plan.Add(true, tail, ends);
        } else {
            // A frame of 3000 bytes gives segments of 1400, 1400 and 200 bytes, and only the last
            // of them lists the frame as completed. A frame no longer than SegmentSize stays
            // whole.
            for (std::size_t at = 0; at < bytes.size(); at += SegmentSize) {
                const std::size_t end = std::min(bytes.size(), at + SegmentSize);
                plan.Add(frame.toService, Bytes(bytes.begin() + at, bytes.begin() + end),
                         end == bytes.size() ? std::vector<SessionRecording::Frame>{frame}
                                             : std::vector<SessionRecording::Frame>{});
            }
        }
    }
    return plan;
}

class DissectorTest : public ::testing::Test {
protected:
    // A skip raised here also keeps the test's body from running, so a machine without the tools
    // reports the tests as skipped, not failed.
    void SetUp() override {
        const std::string missing = Capture::MissingTools();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    // Being a member, it is built before SetUp runs, so it already exists when MissingTools writes
    // its version file to the current directory.
    TestSupport::ScratchDirectory scratch;
};

TEST_F(DissectorTest, DecodesAWholeSessionAsTheLibraryReadsIt) {
    // Starts as a failure, so the check below can pass only if Record stores a 0.
    int exitStatus = -1;
    const auto frames =
        SessionRecording::Record("'" OSTRILAN_CLI
                                 "' session --job panel-7 --data 'blue metallic' --parameter 7 --sample 1 "
                                 "--message 'Grüße ✓' > session.out 2> session.err",
                                 exitStatus);
    ASSERT_EQ(exitStatus, 0) << "the session failed; see " << (scratch.Path() / "session.err");
    std::vector<std::uint64_t> requests;
    for (const auto& frame : frames)
        if (frame.toService) requests.push_back(LittleEndianAt(frame.bytes, 8, 8));
    // In order: connect, add job, do job, get jobs, get measure, get sample, get log, user
    // message, terminate. The test stops if this differs, since the cuts rely on terminate being
    // the request after the user message.
    ASSERT_EQ(requests, (std::vector<std::uint64_t>{1, 8, 9, 2, 5, 6, 12, 11, 3})) << "the session was cut short";

    const Plan plan = Cut(frames);
    const auto fields = Fields();
    const Capture::Rows rows = Capture::Dissect("session", plan.segments, fields);
    // Has to hold before the loop, which uses a row's number to look up the frames completed in
    // that segment.
    ASSERT_EQ(rows.size(), plan.segments.size());

    // Each packet shows the frames that end in it, and only those.
    for (std::size_t packet = 0; packet < rows.size(); ++packet) {
        // Checking each packet finds a frame that is shown too early or too late. The comparison
        // by column further down cannot, because it joins the values of all packets.
        std::vector<std::string> types;
        for (const auto& frame : plan.completed[packet])
            types.push_back(std::to_string(LittleEndianAt(frame.bytes, 8, 8)));
        EXPECT_EQ(rows[packet][IndexOf("ostrilan.type")], types) << "packet " << packet + 1;
    }
    // Collected in the order in which the frames end in the plan, not in which they were recorded,
    // since Cut may have moved a request forward.
    Values expected;
    for (const auto& ends : plan.completed)
        for (const auto& frame : ends)
            for (const auto& [field, values] : Expected(frame))
                expected[field].insert(expected[field].end(), values.begin(), values.end());
    // A field that no frame sets gets an empty list from the map. That covers the expert notes, so
    // a single note anywhere in the session fails here.
    for (std::size_t index = 0; index < fields.size(); ++index)
        EXPECT_EQ(Capture::Column(rows, index), expected[fields[index]]) << fields[index];
    // The loop compares two decodings of the same bytes; this ties the text to what was given on
    // the command line.
    EXPECT_EQ(expected["ostrilan.message.text"], (std::vector<std::string>{"Grüße ✓"}));
}

TEST_F(DissectorTest, DecodesEveryExampleOfTheProtocolDocument) {
    const auto examples = ProtocolDocument::ReadExamples(OSTRILAN_PROTOCOL_DOCUMENT);
    std::vector<Segment> segments;
    for (const auto& example : examples) {
        // "-request" has 8 characters. The length is tested first so that the subtraction cannot
        // wrap around for a short label. In "get-log-request", 15 characters long, the last 8
        // start at 7. Any other label counts as an answer.
        const bool request = example.label.size() > 8 && example.label.substr(example.label.size() - 8) == "-request";
        segments.push_back({request, example.bytes});
    }
    // All examples go into one capture in the document's order, so a request has to stand before
    // its answer there for the dissector to tell what is being answered.
    const Capture::Rows rows = Capture::Dissect("examples", segments, Fields());
    ASSERT_EQ(rows.size(), examples.size());
    std::map<std::string, Capture::Rows::value_type> byLabel;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& example = examples[i];
        EXPECT_EQ(row[IndexOf("ostrilan.type")],
                  std::vector<std::string>{std::to_string(LittleEndianAt(example.bytes, 8, 8))})
            << example.label;
        EXPECT_EQ(row[IndexOf("ostrilan.direction")],
                  std::vector<std::string>{segments[i].toService ? "request" : "answer"})
            << example.label;
        // The examples are well formed, so none of the notes may appear on them.
        for (const std::string& note : Experts)
            EXPECT_TRUE(row[IndexOf(note)].empty()) << example.label << ": " << note;
        // Kept by label so that the checks below do not depend on the order of the examples. A
        // label that occurs twice keeps its last row.
        byLabel[example.label] = row;
    }
    using Strings = std::vector<std::string>;
    // The net-connect answer travels under the connect id; the stream's last request tells which it answers.
    EXPECT_EQ(byLabel["connect-answer"][IndexOf("ostrilan.answers")], Strings{"connect"});
    EXPECT_EQ(byLabel["net-connect-answer"][IndexOf("ostrilan.answers")], Strings{"net connect"});
    // Two jobs in one answer give two values in the same cell, in the order of the list, so "demo"
    // goes with 1 in the next check and "p7" with 3.
    EXPECT_EQ(byLabel["get-jobs-answer"][IndexOf("ostrilan.job.name")], (Strings{"demo", "p7"}));
    EXPECT_EQ(byLabel["get-jobs-answer"][IndexOf("ostrilan.job.unsigned")], (Strings{"1", "3"}));
    EXPECT_EQ(byLabel["delete-job-answer"][IndexOf("ostrilan.status")], Strings{"1"});
    EXPECT_EQ(byLabel["get-sample-request"][IndexOf("ostrilan.sample.index")], Strings{"2"});
    EXPECT_EQ(byLabel["user-message-request"][IndexOf("ostrilan.message.text")], Strings{"Hi ✓"});
    EXPECT_EQ(byLabel["get-measure-answer"][IndexOf("ostrilan.measurement.integer64")], Strings{"42"});
    EXPECT_EQ(byLabel["get-measure-answer"][IndexOf("ostrilan.image.bytes2.size")], Strings{"1"});
    // The expected text ends in a backslash and the letter n, two characters, because that is how
    // tshark prints the line end.
    EXPECT_EQ(byLabel["get-log-answer"][IndexOf("ostrilan.log")], Strings{"client 1 linked\\n"});
}

TEST_F(DissectorTest, NotesEachMalformedFrameAndReadsOnBehindIt) {
    struct Case {
        const char* what;
        bool toService;
        Bytes frame;
        const char* note;
    };
    // A serialized text is its length in four bytes, lowest first, and then its characters: here 4
    // and "demo".
    const Bytes demo = {4, 0, 0, 0, 'd', 'e', 'm', 'o'};
    Bytes demoAndMore = demo;
    demoAndMore.push_back(0x99);
    // Each frame is wrong in one way only, since the loop below demands its own note and forbids
    // the others. The name count claims 100 characters where 3 follow, the job list has status 0
    // and count 2 but no jobs, and the surrogate is the single code unit 0x0000D800.
    const Case cases[] = {
        {"a type the protocol does not have", true, FrameBytes(99, {1, 2}), "ostrilan.expert.unknown_type"},
        {"an answer under terminate's id", false, FrameBytes(3, {0, 0, 0, 0}), "ostrilan.expert.no_answer"},
        {"a cancel request of 2 bytes", true, FrameBytes(10, {0, 0}), "ostrilan.expert.raw_size"},
        {"a status answer of 3 bytes", false, FrameBytes(8, {0, 0, 0}), "ostrilan.expert.raw_size"},
        {"a name count beyond the payload", true, FrameBytes(8, {100, 0, 0, 0, 'a', 'b', 'c'}),
         "ostrilan.expert.short"},
        {"a job list shorter than its count", false, FrameBytes(2, {0, 0, 0, 0, 2, 0, 0, 0}), "ostrilan.expert.short"},
        {"a byte after the job name", true, FrameBytes(4, demoAndMore), "ostrilan.expert.trailing"},
        {"a text with a surrogate", true, FrameBytes(11, {1, 0, 0, 0, 0x00, 0xD8, 0, 0}), "ostrilan.expert.bad_char"},
        {"a size past any plausible frame", true, FrameBytes(9, {}), "ostrilan.expert.too_large"},
    };
    std::vector<Segment> segments;
    for (const Case& c : cases) segments.push_back({c.toService, c.frame});
    // Changes the highest byte of the size field. This works on the last segment, so the oversized
    // case must stay at the end of the list and the next segment must be added after this line.
    segments.back().bytes[3] = 0x7F;  // the last case's size: 0x7F000000
    // A correct request behind the oversized frame. If the dissector waited for the claimed size,
    // this one would be swallowed as payload and its name never shown.
    segments.push_back({true, FrameBytes(MessageId::DoJob, demo)});
    const Capture::Rows rows = Capture::Dissect("malformed", segments, Fields());
    ASSERT_EQ(rows.size(), segments.size());
    // Runs over the cases only; the additional last row is checked on its own afterwards.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const std::string& note : Experts) {
            // Compares two truth values: the cell must be empty exactly when the note is not the
            // one this case names. A missing note and a surplus one both fail.
            EXPECT_EQ(rows[i][IndexOf(note)].empty(), note != cases[i].note) << cases[i].what << ": " << note;
        }
    }
    EXPECT_EQ(rows.back()[IndexOf("ostrilan.job.name")], std::vector<std::string>{"demo"});
}

}  // namespace
