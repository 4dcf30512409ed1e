#include "RecordingCommands.h"

#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>

#include "Recording/FrameDecoding.h"
#include "Recording/RecordingCheck.h"
#include "Rendering.h"
#include "TextConversion.h"

namespace OstrilanCli {
namespace {

using Recording::Direction;
using Recording::RecordedFrame;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// What a decoded frame says in a few words, and its status and job where it has them.
struct Summary {
    std::string text;
    bool hasStatus = false;
    std::int64_t status = 0;
    std::string job;
    bool hasJob = false;

    template <class Answer>
    void Status(const Answer& answer, const std::string& more = std::string()) {
        hasStatus = true;
        status = answer.status;
        text = "status " + std::to_string(answer.status) + more;
    }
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
        text = OstrilanTools::Utf32ToUtf8(m.text, utf8) ? Quoted(utf8)
                                                        : std::to_string(m.text.size()) + " characters, not all valid";
    }
    void operator()(const MsgAnswerJobInfo& m) {
        Status(m, ", " + std::to_string(m.jobs.size()) + (m.jobs.size() == 1 ? " job" : " jobs"));
    }
    void operator()(const MsgAnswerGetMeasure& m) { Status(m, Record(m.measurements)); }
    void operator()(const MsgAnswerGetSample& m) { Status(m, Record(m.measurements)); }
    void operator()(const MsgAnswerGetLog& m) {
        std::size_t lines = 0;
        for (char c : m.log) lines += c == '\n' ? 1 : 0;
        Status(m, ", " + std::to_string(lines) + (lines == 1 ? " log line" : " log lines"));
    }
    static std::string Record(const OstrilanMeasurementsFull& record) {
        return ", " + std::to_string(record.measurementsByAngle.size()) + " angles, " +
               std::to_string(record.imagesByAngle.size()) + " images";
    }
};

std::string Seconds(std::uint64_t micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    return text;
}

std::string Padded(const std::string& text, std::size_t width, bool right) {
    if (text.size() >= width) return text;
    const std::string padding(width - text.size(), ' ');
    return right ? padding + text : text + padding;
}

int Show(const std::string& path, bool json, std::ostream& out, ErrorOutput& err) {
    const Recording::RecordingContents contents = Recording::ReadRecording(path);
    if (!contents.error.empty()) {
        err.Line("recording show: " + path + ": " + contents.error);
        return ExitRecordingUnreadable;
    }
    const Recording::Pairing pairing = Recording::PairExchanges(contents.frames);
    std::vector<std::size_t> answers(contents.frames.size(), Recording::NoFrame);  // answer -> its request
    for (const auto& exchange : pairing.exchanges)
        if (exchange.answer != Recording::NoFrame) answers[exchange.answer] = exchange.request;

    Json frames = Json::array();
    std::ostringstream table;
    table << Padded("#", 5, true) << "  " << Padded("packet", 6, true) << "  " << Padded("time (s)", 11, true) << "  "
          << Padded("direction", 9, false) << "  " << Padded("type", 4, true) << "  " << Padded("name", 12, false)
          << "  " << Padded("size", 6, true) << "  summary\n";
    for (std::size_t i = 0; i < contents.frames.size(); ++i) {
        const RecordedFrame& frame = contents.frames[i];
        Summary summary;
        const Recording::FrameDecoding decoding = Recording::DecodeFrame(frame, summary);
        std::string name = decoding.exchange != nullptr ? decoding.exchange->name : "?";
        // An answer of id 1 answers a connect or a net connect; the request it is paired with says which.
        if (answers[i] != Recording::NoFrame && contents.frames[answers[i]].type == MessageId::NetConnect)
            name = "NetConnect";
        std::string text = summary.text;
        if (!decoding.problem.empty()) text += (text.empty() ? "" : " ") + std::string("[") + decoding.problem + "]";
        const bool sent = frame.direction == Direction::Sent;
        std::string line =
            Padded(std::to_string(i + 1), 5, true) + "  " + Padded(std::to_string(frame.packet), 6, true) + "  " +
            Padded(Seconds(frame.timeUs), 11, true) + "  " + Padded(sent ? "sent" : "received", 9, false) + "  " +
            Padded(std::to_string(frame.type), 4, true) + "  " + Padded(name, 12, false) + "  " +
            Padded(std::to_string(frame.size), 6, true);
        table << line << (text.empty() ? "" : "  " + text) << '\n';
        Json entry = {{"index", i + 1},
                      {"packet", frame.packet},
                      {"time", static_cast<double>(frame.timeUs) / 1e6},
                      {"direction", sent ? "sent" : "received"},
                      {"type", frame.type},
                      {"name", decoding.exchange != nullptr ? Json(name) : Json(nullptr)},
                      {"size", frame.size},
                      {"summary", summary.text}};
        if (summary.hasStatus) entry["status"] = summary.status;
        if (summary.hasJob) entry["job"] = summary.job;
        if (answers[i] != Recording::NoFrame) entry["answers"] = answers[i] + 1;
        if (!decoding.problem.empty()) entry["problem"] = decoding.problem;
        frames.push_back(entry);
    }
    const std::size_t count = contents.frames.size();
    table << "(" << count << (count == 1 ? " frame" : " frames") << ")\n";
    if (contents.cut) table << "(the recording is cut short: " << contents.cutReason << ")\n";
    if (json) {
        Json document = {{"command", "recording show"}, {"ok", true}, {"file", path}, {"cut", contents.cut}};
        if (contents.cut) document["cutReason"] = contents.cutReason;
        document["frames"] = frames;
        out << document.dump(2) << '\n';
    } else {
        out << table.str();
    }
    out.flush();
    return 0;
}

int Check(const std::string& path, bool json, std::ostream& out, ErrorOutput& err) {
    const Recording::RecordingContents contents = Recording::ReadRecording(path);
    if (!contents.error.empty()) {
        err.Line("recording check: " + path + ": " + contents.error);
        return ExitRecordingUnreadable;
    }
    const std::vector<std::string> problems = Recording::CheckRecording(contents);
    if (json) {
        out << Json{{"command", "recording check"},
                    {"ok", problems.empty()},
                    {"file", path},
                    {"frames", contents.frames.size()},
                    {"problems", problems}}
                   .dump(2)
            << '\n';
    } else {
        for (const std::string& problem : problems) out << problem << '\n';
        if (problems.empty()) out << path << ": " << contents.frames.size() << " frames, no problems\n";
    }
    out.flush();
    if (problems.empty()) return 0;
    err.Line("recording check: " + std::to_string(problems.size()) + " problem" + (problems.size() == 1 ? "" : "s") +
             " in " + path);
    return ExitRecordingProblems;
}

}  // namespace

void AddRecordingCommands(CLI::App& app, std::function<int()>& action, const bool& json, std::ostream& out,
                          ErrorOutput& err) {
    auto path = std::make_shared<std::string>();
    auto* recording = app.add_subcommand("recording", "Read a recording of a link (a pcap file); needs no service");
    recording->require_subcommand(1);
    recording->fallthrough();
    auto* show = recording->add_subcommand("show", "List the frames of a recording: time, direction, type, summary");
    show->add_option("file", *path, "The recording")->required();
    show->callback([&action, &json, &out, &err, path] { action = [&, path] { return Show(*path, json, out, err); }; });
    auto* check = recording->add_subcommand(
        "check", "Check every frame of a recording and the pairing of requests and answers; one line per problem");
    check->add_option("file", *path, "The recording")->required();
    check->callback(
        [&action, &json, &out, &err, path] { action = [&, path] { return Check(*path, json, out, err); }; });
}

}  // namespace OstrilanCli
