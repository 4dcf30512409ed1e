// docs/protocol.md against the encoder: every message of the protocol, in
// both directions, has one hex example there, and each example is the frame
// the library sends for the same message, header included.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Messages/RawMessages.h"
#include "Messages/SerializedMessages.h"
#include "Network/Connection.h"
#include "Protocol/MessageIds.h"
#include "ProtocolDocument.h"
#include "TestPeer.h"

using TestSupport::Bytes;

namespace {

// Sends one message on a fresh link, registering its serializer first where
// it travels serialized, as the client and the service do.
using Sender = std::function<bool(Network::Connection&)>;

// The lambda keeps its own copy of the message, so a Case can outlive the locals of Cases();
// mutable leaves that copy non-const for SendMessage.
template <class Msg>
Sender Raw(std::uint64_t type, Msg message) {
    return [=](Network::Connection& link) mutable { return link.SendMessage(type, message); };
}

template <class Msg>
Sender Serialized(std::uint64_t type, Msg message) {
    // Registration happens on the link at hand, since BytesOnTheWire opens a new one per call. If
    // it fails, && skips the send and the false result fails the expectation there.
    return [=](Network::Connection& link) mutable {
        return link.RegisterSerializer<Msg>(type, &SerializeMessage) && link.SendMessage(type, message);
    };
}

MsgAnswer Status(std::int32_t status) {
    MsgAnswer answer;
    answer.status = status;
    return answer;
}

// Fixed sample data for the measurement answer. Whatever is set here ends up in the compared
// bytes, so a change needs the document's example changed with it. One angle per map leaves no
// question of entry order, the image parts have different lengths so that swapping them would
// show, and the floating-point values chosen are exact in binary.
OstrilanMeasurementsFull OneAngle() {
    OstrilanMeasurements numbers{};
    numbers.integer64 = 42;
    numbers.integer32 = 3;
    for (float& value : numbers.spectrum) value = 0.5f;
    numbers.value1 = 1.0f;
    numbers.value2 = 2.0f;
    numbers.value3 = -1.0f;
    OstrilanImage image;
    image.bytes1 = {0x01, 0x02};
    image.bytes2 = {0xFF};
    image.info = ImageInfo{64.0, 48.0, 1.0, 0.0, 0.0, 0.0, 0.5};
    OstrilanMeasurementsFull full;
    full.measurementsByAngle[SpectrumAngle{45}] = numbers;
    full.imagesByAngle[SpectrumAngle{45}] = image;
    return full;
}

struct Case {
    const char* label;
    Sender send;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter instead
// of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

// The protocol's messages, each once per direction it travels in; terminate
// has no answer, and the net-connect answer travels under the connect id.
std::vector<Case> Cases() {
    MsgConnect connect;
    connect.connectParameter = ConnectParameter;
    MsgNetConnect netConnect;
    const std::uint8_t address[4] = {192, 168, 0, 17};
    // Copying the four bytes as they stand keeps them in written order, 192 first, whatever the
    // machine's byte order.
    std::memcpy(netConnect.netAddress, address, sizeof address);
    netConnect.connectParameter = ConnectParameter;
    MsgAnswerJobInfo jobs;
    jobs.jobs = {JobAdvancedInfo{"demo", 1, 2, true}, JobAdvancedInfo{"p7", 3, 0, false}};
    MsgAnswerGetMeasure measure;
    measure.measurements = OneAngle();
    MsgAnswerGetSample sample;
    sample.status = 5;
    MsgAnswerGetLog log;
    log.log = "client 1 linked\n";
    // The labels are the join between code and document: they must equal the text after "message="
    // exactly. Both tests take their cases from this list, so a new message needs an entry here
    // and a block there, or the completeness test fails.
    return {
        {"connect-request", Raw(MessageId::Connect, connect)},
        {"connect-answer", Raw(MessageId::ConnectAnswer, Status(0))},
        {"net-connect-request", Raw(MessageId::NetConnect, netConnect)},
        {"net-connect-answer", Raw(MessageId::ConnectAnswer, Status(0))},
        {"terminate-request", Raw(MessageId::Terminate, MsgTerminate{})},
        {"get-jobs-request", Raw(MessageId::GetJobs, MsgGetJobs{})},
        {"get-jobs-answer", Serialized(MessageId::GetJobs, jobs)},
        {"add-job-request", Serialized(MessageId::AddJob, MsgAddJob{"demo", "blue metallic", 1})},
        {"add-job-answer", Raw(MessageId::AddJob, Status(0))},
        {"delete-job-request", Serialized(MessageId::DeleteJob, MsgDeleteJob{"demo"})},
        {"delete-job-answer", Raw(MessageId::DeleteJob, Status(1))},
        {"do-job-request", Serialized(MessageId::DoJob, MsgDoJob{"demo"})},
        {"do-job-answer", Raw(MessageId::DoJob, Status(0))},
        {"cancel-request", Raw(MessageId::Cancel, MsgCancel{})},
        {"cancel-answer", Raw(MessageId::Cancel, Status(7))},
        {"get-measure-request", Serialized(MessageId::GetMeasure, MsgGetMeasure{"demo"})},
        {"get-measure-answer", Serialized(MessageId::GetMeasure, measure)},
        {"get-sample-request", Serialized(MessageId::GetSample, MsgGetSample{"demo", 2})},
        {"get-sample-answer", Serialized(MessageId::GetSample, sample)},
        {"user-message-request", Serialized(MessageId::UserMessage, MsgUserMessage{U"Hi \u2713"})},
        {"user-message-answer", Raw(MessageId::UserMessage, Status(0))},
        {"get-log-request", Raw(MessageId::GetLog, MsgGetLog{})},
        {"get-log-answer", Serialized(MessageId::GetLog, log)},
    };
}

// The bytes a peer receives when `send` sends on a link to it.
Bytes BytesOnTheWire(const Sender& send) {
    TestSupport::TestPeer peer;
    EXPECT_TRUE(peer.Listening());
    std::promise<Bytes> received;
    auto bytes = received.get_future();
    // The script runs on the peer's thread while this one connects and sends; the promise carries
    // the frame back across.
    peer.Serve([&](TestSupport::PeerLink& link) {
        Bytes frame = link.Read(16);
        // The first four header bytes hold the payload size, lowest byte first: 04 01 00 00 gives
        // 4 + 256 = 260 bytes still to read. A short header counts as no payload, so the truncated
        // frame is returned and the comparison reports it.
        const std::uint32_t size = frame.size() == 16 ? frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24 : 0;
        const Bytes payload = link.Read(size);
        frame.insert(frame.end(), payload.begin(), payload.end());
        received.set_value(frame);
    });
    Network::Connection* link = Network::Connection::Connect("127.0.0.1", peer.Port());
    EXPECT_NE(link, nullptr);
    if (link != nullptr) {
        EXPECT_TRUE(send(*link));
    }
    // Waits until the script has read the frame, so that the link is closed only after its bytes
    // have arrived.
    Bytes result = bytes.get();
    Network::Delete(link);
    // The script refers to the local promise, and get() can return while the peer's thread is
    // still leaving set_value. Joining here ends that use before the promise is destroyed.
    peer.Join();
    return result;
}

// Keeps the first example when a label is repeated, because emplace does not overwrite; the
// completeness test is the one that reports repeats. The key is copied from the label before the
// example is moved into the map's pair.
std::map<std::string, ProtocolDocument::Example> ExamplesByLabel() {
    std::map<std::string, ProtocolDocument::Example> byLabel;
    for (auto& example : ProtocolDocument::ReadExamples(OSTRILAN_PROTOCOL_DOCUMENT))
        byLabel.emplace(example.label, std::move(example));
    return byLabel;
}

TEST(ProtocolDocumentTest, HasOneExampleOfEveryMessageAndNoOther) {
    const auto examples = ProtocolDocument::ReadExamples(OSTRILAN_PROTOCOL_DOCUMENT);
    std::set<std::string> expected;
    for (const Case& c : Cases()) expected.insert(c.label);
    // A multiset keeps repeats, so a second block with the same label raises its count to 2 and is
    // reported with its own line number. The checks are EXPECTs, which lets one run list all the
    // differences.
    std::multiset<std::string> found;
    for (const auto& example : examples) {
        found.insert(example.label);
        EXPECT_EQ(expected.count(example.label), 1u)
            << "line " << example.line << ": example of no message: " << example.label;
        EXPECT_EQ(found.count(example.label), 1u) << "line " << example.line << ": second example " << example.label;
    }
    for (const Case& c : Cases()) EXPECT_EQ(found.count(c.label), 1u) << "no example of " << c.label;
}

class DocumentExample : public ::testing::TestWithParam<Case> {};

// Sends before looking the example up, so that a missing one can be reported together with the
// bytes the encoder produced. The ASSERT then leaves the test before the end iterator could be
// dereferenced, and comparing hex text keeps a mismatch readable.
TEST_P(DocumentExample, IsWhatTheEncoderSends) {
    const Bytes sent = BytesOnTheWire(GetParam().send);
    const auto examples = ExamplesByLabel();
    const auto example = examples.find(GetParam().label);
    ASSERT_NE(example, examples.end()) << "no example " << GetParam().label << "; the encoder sends:\n"
                                       << TestSupport::Hex(sent);
    EXPECT_EQ(TestSupport::Hex(example->second.bytes), TestSupport::Hex(sent))
        << "example at line " << example->second.line;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so
// "get-jobs-answer" becomes "get_jobs_answer". Names must also be unique within the suite, which
// holds as long as the labels differ in more than '-' against '_'.
std::string LabelName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.label;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// Cases() runs while the tests are being registered. It only builds messages and closures; no link
// is opened until a test calls its sender.
INSTANTIATE_TEST_SUITE_P(EveryMessage, DocumentExample, ::testing::ValuesIn(Cases()), LabelName);

}  // namespace
