/*
 * Adds the two `recording` subcommands and carries them out. Parsing only stores an action; when
 * it runs, Show or Check hands ReadRecording a callback that takes one frame at a time. For Show,
 * a Listing pairs the frame with its request, has Describe decode it, and writes a table line or a
 * JSON entry at once. Check passes the frames to a RecordingChecker and writes the problems it
 * reports. Both close their output after the last frame and turn the end of the reading into the
 * exit code.
 */
#include "RecordingCommands.h"

#include <cstdio>
#include <memory>
#include <ostream>

#include "Recording/FrameDecoding.h"
#include "Recording/RecordingCheck.h"
#include "Rendering.h"
#include "TextConversion.h"

namespace OstrilanCli {
namespace {

using Recording::Direction;
using Recording::RecordedFrame;

// Quotes inside the text stay as they are: this is for reading, while JSON strings go through
// JsonLine.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// What a decoded frame says in a few words, and its status and job where it has them.
struct Summary {
    // Describe hands the Summary to DecodeFrame, and the call operator for the decoded message
    // fills it in. The two flags tell a status of 0 or an empty job name from none at all.
    std::string text;
    bool hasStatus = false;
    std::int64_t status = 0;
    std::string job;
    bool hasJob = false;

    // Replaces the text, so `more` must bring its own separator: status 0 with two jobs reads
    // "status 0, 2 jobs".
    template <class Answer>
    void Status(const Answer& answer, const std::string& more = std::string()) {
        hasStatus = true;
        status = answer.status;
        text = "status " + std::to_string(answer.status) + more;
    }
    // As with Status, `more` follows directly and so begins with a space where it is given.
    void Job(const std::string& name, const std::string& more = std::string()) {
        hasJob = true;
        job = name;
        text = Quoted(name) + more;
    }

    void operator()(const MsgConnect& m) {
        text = "flag " + std::to_string(m.connectFlag) + ", parameter " + std::to_string(m.connectParameter);
    }
    void operator()(const MsgNetConnect& m) {
        const auto* a = m.netAddress;
        text = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
               std::to_string(a[3]) + ", parameter " + std::to_string(m.connectParameter);
    }
    // Messages with nothing to tell leave the text empty, and TableLine then ends the line after
    // the size.
    void operator()(const MsgTerminate&) {}
    void operator()(const MsgGetJobs&) {}
    void operator()(const MsgCancel&) {}
    void operator()(const MsgGetLog&) {}
    void operator()(const MsgAnswer& m) { Status(m); }
    void operator()(const MsgAddJob& m) {
        Job(m.jobName, " data " + Quoted(m.jobData) + " parameter " + std::to_string(m.jobParameter));
    }
    void operator()(const MsgDeleteJob& m) { Job(m.jobName); }
    void operator()(const MsgDoJob& m) { Job(m.jobName); }
    void operator()(const MsgGetMeasure& m) { Job(m.jobName); }
    void operator()(const MsgGetSample& m) { Job(m.jobName, " sample " + std::to_string(m.sampleIndex)); }
    void operator()(const MsgUserMessage& m) {
        std::string utf8;
        // Text that cannot be converted is replaced by its length, as in "5 characters, not all
        // valid".
        text = OstrilanTools::Utf32ToUtf8(m.text, utf8) ? Quoted(utf8)
                                                        : std::to_string(m.text.size()) + " characters, not all valid";
    }
    void operator()(const MsgAnswerJobInfo& m) {
        Status(m, ", " + std::to_string(m.jobs.size()) + (m.jobs.size() == 1 ? " job" : " jobs"));
    }
    void operator()(const MsgAnswerGetMeasure& m) { Status(m, Record(m.measurements)); }
    void operator()(const MsgAnswerGetSample& m) { Status(m, Record(m.measurements)); }
    void operator()(const MsgAnswerGetLog& m) {
        // Lines are counted by their newlines: two lines that both end in one give "2 log lines".
        std::size_t lines = 0;
        for (char c : m.log) lines += c == '\n' ? 1 : 0;
        Status(m, ", " + std::to_string(lines) + (lines == 1 ? " log line" : " log lines"));
    }
    // Begins with a comma because it is appended to the status: "status 0, 3 angles, 2 images".
    static std::string Record(const OstrilanMeasurementsFull& record) {
        return ", " + std::to_string(record.measurementsByAngle.size()) + " angles, " +
               std::to_string(record.imagesByAngle.size()) + " images";
    }
};

// Whole-number arithmetic keeps the microseconds exact, and the zero padding keeps their place:
// 2000005 gives "2.000005", not "2.5".
std::string Seconds(std::uint64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    return text;
}

// `right` aligns the text to the right. The width counts bytes, and longer text is kept whole,
// which pushes the rest of its line along rather than losing anything.
std::string Padded(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width) return text;
    const std::string padding(width - text.size(), ' ');
    return right ? padding + text : text + padding;
}

// A JSON value as one line; bytes of a recording that are no UTF-8 (a job
// name, say) become U+FFFD rather than an exception.
std::string JsonLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Ends a streamed document: closes its array (`empty`: nothing was written in
// it) and writes the members of `tail` after it.
void WriteMembers(std::ostream& out, bool empty, const Json& tail) {
    // The caller has already written the opening brace, at least one member and the array's
    // opening bracket, so a comma can precede each member of the tail. An empty array closes on
    // the same line, as [].
    out << (empty ? "]" : "\n]");
    for (const auto& member : tail.items()) out << ", " << JsonLine(member.key()) << ": " << JsonLine(member.value());
    out << "}\n";
}

// What show writes of one frame.
struct FrameRow {
    std::string name;    ///< the catalogue's name, "?" for a type it lacks
    bool known = false;  ///< the catalogue has the type in the frame's direction
    Summary summary;
    std::string problem;  ///< empty for a well-formed frame
};

FrameRow Describe(const RecordedFrame& frame, const Recording::AnswerQueues::Waiting& answered) {
    FrameRow row;
    // Decoding also fills row.summary, which is passed in to receive the message.
    const Recording::FrameDecoding decoding = Recording::DecodeFrame(frame, row.summary);
    row.known = decoding.exchange != nullptr;
    // A null exchange means that the catalogue lacks the type in this direction. The table shows
    // "?" for it, JsonEntry a null name.
    row.name = row.known ? decoding.exchange->name : "?";
    // An answer of id 1 answers a connect or a net connect; the request it is paired with says which.
    if (answered.request != Recording::NoFrame && answered.type == MessageId::NetConnect) row.name = "NetConnect";
    row.problem = decoding.problem;
    return row;
}

// The widths and alignments here must match those in TableLine, or the headings no longer stand
// over their columns.
std::string TableHeader() {
    return Padded("#", 5, true) + "  " + Padded("packet", 6, true) + "  " + Padded("time (s)", 11, true) + "  " +
           Padded("direction", 9, false) + "  " + Padded("type", 4, true) + "  " + Padded("name", 12, false) + "  " +
           Padded("size", 6, true) + "  summary\n";
}

std::string TableLine(std::size_t number, const RecordedFrame& frame, const FrameRow& row) {
    std::string text = row.summary.text;
    // The problem stands in brackets after the summary, or alone when there is none, so a
    // malformed frame does not lose its summary column.
    if (!row.problem.empty()) text += (text.empty() ? "" : " ") + std::string("[") + row.problem + "]";
    const bool sent = frame.direction == Direction::Sent;
    return Padded(std::to_string(number), 5, true) + "  " + Padded(std::to_string(frame.packet), 6, true) + "  " +
           Padded(Seconds(frame.timeUs), 11, true) + "  " + Padded(sent ? "sent" : "received", 9, false) + "  " +
           Padded(std::to_string(frame.type), 4, true) + "  " + Padded(row.name, 12, false) + "  " +
           Padded(std::to_string(frame.size), 6, true) + (text.empty() ? "" : "  " + text) + "\n";
}

// `number` counts from 1, but `answers` is the request's index counted from 0, or NoFrame when
// there is none.
Json JsonEntry(std::size_t number, const RecordedFrame& frame, const FrameRow& row, std::size_t answers) {
    Json entry = {{"index", number},
                  {"packet", frame.packet},
                  {"time", static_cast<double>(frame.timeUs) / 1e6},
                  {"direction", frame.direction == Direction::Sent ? "sent" : "received"},
                  {"type", frame.type},
                  {"name", row.known ? Json(row.name) : Json(nullptr)},
                  {"size", frame.size},
                  {"summary", row.summary.text}};
    if (row.summary.hasStatus) entry["status"] = row.summary.status;
    if (row.summary.hasJob) entry["job"] = row.summary.job;
    // Adding 1 makes it the "index" of the request's own entry: an answer to the first frame has
    // "answers": 1.
    if (answers != Recording::NoFrame) entry["answers"] = answers + 1;
    if (!row.problem.empty()) entry["problem"] = row.problem;
    return entry;
}

// `recording show`, written frame by frame as the file is read: it keeps
// only the requests awaiting answers, so that memory does not grow with the
// file. The JSON document is streamed too, its members after `frames`.
class Listing {
public:
    // Opens the JSON document and leaves its array open, so Finish must be called once after the
    // last Take to complete it.
    Listing(const std::string& path, bool json, std::ostream& out) : path_(path), json_(json), out_(out) {
        if (json_) out_ << "{\"command\": \"recording show\", \"file\": " << JsonLine(path_) << ", \"frames\": [";
    }

    void Take(const RecordedFrame& frame) {
        const std::size_t index = frames_++;
        // Pairing comes before Describe, which needs the request to name an answer. A sent frame
        // is queued under its index and leaves this as constructed; a received one takes the
        // request it answers from the queue.
        Recording::AnswerQueues::Waiting answered;
        if (frame.direction == Direction::Sent)
            waiting_.Sent(frame.type, index);
        else
            answered = waiting_.Received(frame.type);
        const FrameRow row = Describe(frame, answered);
        if (json_) {
            out_ << (index == 0 ? "\n  " : ",\n  ") << JsonLine(JsonEntry(index + 1, frame, row, answered.request));
            return;
        }
        // The header waits for the first frame, so a file that fails before it prints no table.
        // Finish writes the header for a readable recording without frames.
        if (index == 0) out_ << TableHeader();
        out_ << TableLine(index + 1, frame, row);
    }

    // Returns the exit code. A recording cut short is still a success here: "ok" is true, "cut"
    // tells of it, and the code is 0. After a read error the frames already listed stay, but the
    // table gets no closing count.
    int Finish(const Recording::RecordingEnd& end, ErrorOutput& err) {
        const std::string error = end.error.empty() ? std::string() : "recording show: " + path_ + ": " + end.error;
        if (json_) {
            Json tail = {{"ok", error.empty()}};
            if (error.empty()) {
                tail["cut"] = end.cut;
                if (end.cut) tail["cutReason"] = end.cutReason;
            } else {
                tail["error"] = error;
            }
            WriteMembers(out_, frames_ == 0, tail);
        } else if (error.empty()) {
            if (frames_ == 0) out_ << TableHeader();
            out_ << "(" << frames_ << (frames_ == 1 ? " frame" : " frames") << ")\n";
            if (end.cut) out_ << "(the recording is cut short: " << end.cutReason << ")\n";
        }
        // Flushed before the error line, so that the listing comes first when both streams go to
        // the same terminal.
        out_.flush();
        if (error.empty()) return 0;
        err.Line(error);
        return ExitRecordingUnreadable;
    }

private:
    const std::string path_;
    const bool json_;
    std::ostream& out_;
    std::size_t frames_ = 0;
    Recording::AnswerQueues waiting_;
};

int Show(const std::string& path, bool json, std::ostream& out, ErrorOutput& err) {
    Listing listing(path, json, out);
    // The callback holds `listing` by reference, and Finish may run only once the reading has
    // returned.
    const Recording::RecordingEnd end =
        Recording::ReadRecording(path, [&listing](RecordedFrame&& frame) { listing.Take(frame); });
    return listing.Finish(end, err);
}

// `recording check`, each problem written as it is found; the JSON document
// is streamed as show's is, its members after `problems`.
int Check(const std::string& path, bool json, std::ostream& out, ErrorOutput& err) {
    if (json) out << "{\"command\": \"recording check\", \"file\": " << JsonLine(path) << ", \"problems\": [";
    std::size_t problems = 0;
    // The count chooses the separator before each JSON entry and later decides the exit code, so
    // it goes up only after the problem is written.
    Recording::RecordingChecker checker([&](const std::string& problem) {
        if (json)
            out << (problems == 0 ? "\n  " : ",\n  ") << JsonLine(problem);
        else
            out << problem << '\n';
        ++problems;
    });
    const Recording::RecordingEnd end =
        Recording::ReadRecording(path, [&checker](RecordedFrame&& frame) { checker.Take(frame); });
    const std::string error = end.error.empty() ? std::string() : "recording check: " + path + ": " + end.error;
    // Must come before the array is closed and the count is used, since a problem reported here
    // belongs to both. It is left out after a read error, when the frames seen are not the whole
    // recording.
    if (error.empty()) checker.Finish(end);
    if (json) {
        // "ok" needs a readable file and no problems. With two problems it is false without an
        // "error" member, as the reading itself succeeded.
        Json tail = {{"ok", error.empty() && problems == 0}, {"frames", end.frames}};
        if (!error.empty()) tail["error"] = error;
        WriteMembers(out, problems == 0, tail);
    } else if (error.empty() && problems == 0) {
        out << path << ": " << end.frames << " frames, no problems\n";
    }
    out.flush();
    if (!error.empty()) {
        // A read error takes precedence: problems found before it have been written, but the exit
        // code is the one for an unreadable recording.
        err.Line(error);
        return ExitRecordingUnreadable;
    }
    if (problems == 0) return 0;
    err.Line("recording check: " + std::to_string(problems) + " problem" + (problems == 1 ? "" : "s") + " in " + path);
    return ExitRecordingProblems;
}

}  // namespace

// The callbacks keep references to `action`, `json`, `out` and `err`, so the caller's objects must
// outlive both the parsing and the run of the action.
void AddRecordingCommands(CLI::App& app, std::function<int()>& action, const bool& json, std::ostream& out,
                          ErrorOutput& err) {
    // Shared ownership keeps the path alive in the callbacks after this function returns. One
    // string serves both subcommands because exactly one of them can be given.
    auto path = std::make_shared<std::string>();
    auto* recording = app.add_subcommand("recording", "Read a recording of a link (a pcap file); needs no service");
    recording->require_subcommand(1);
    // Lets options of the parent command stand after the subcommand. It is set before show and
    // check are added, because CLI11 passes the setting on when a subcommand is created.
    recording->fallthrough();
    auto* show = recording->add_subcommand("show", "List the frames of a recording: time, direction, type, summary");
    show->add_option("file", *path, "The recording")->required();
    // Only stores the action. `json` is read when the action runs, so a flag parsed after the
    // subcommand still counts.
    show->callback([&action, &json, &out, &err, path] { action = [&, path] { return Show(*path, json, out, err); }; });
    auto* check = recording->add_subcommand(
        "check", "Check every frame of a recording and the pairing of requests and answers; one line per problem");
    check->add_option("file", *path, "The recording")->required();
    check->callback(
        [&action, &json, &out, &err, path] { action = [&, path] { return Check(*path, json, out, err); }; });
}

}  // namespace OstrilanCli
