// The C interface against a scripted peer on port 8889: the frame each call
// sends, how each answer (or its absence) becomes a result and a status, the
// out pointers on failure, and arguments refused before anything is sent.
#include <gtest/gtest.h>

#include <OstrilanDriverAPI/ostrilan.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// ostrilan_connect takes neither host nor port, so the peer has to listen where the library dials.
// Two processes running the peer tests at the same time would compete for this one port.
constexpr std::uint16_t ServicePort = 8889;

// Copies the bit pattern of each float with memcpy, which avoids an aliasing violation, and writes
// it lowest byte first: 1.5f has the bits 0x3FC00000 and goes out as 00 00 C0 3F. The values stay
// exact, so tests may compare the decoded floats with ==.
Bytes Floats(std::initializer_list<float> values) {
    Bytes bytes;
    for (float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        const Bytes encoded = LittleEndian(bits, 4);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    return bytes;
}
// Measurements under angles 45 and 15 (sent in that order), and one image
// under angle 45 with bytes1 {7, 8, 9} and an empty bytes2.
Bytes TwoAnglesOneImage() {
    // Layout of one measurement: a 4-byte angle (StatusBytes serves for any signed 32-bit value),
    // a 64-bit integer, a 32-bit integer fixed at 2, one chosen float followed by 30 zero floats,
    // then the three values 1.5, 2.5 and 3.5. That makes 4 + 8 + 4 + 124 + 12 = 152 bytes.
    auto measurement = [](std::int32_t angle, std::int64_t integer64, float first) {
        return Concat({StatusBytes(angle), LittleEndian(static_cast<std::uint64_t>(integer64), 8), LittleEndian(2, 4),
                       Floats({first}), Bytes(30 * 4, 0), Floats({1.5f, 2.5f, 3.5f})});
    };
    // Each run of bytes follows its own 4-byte length, so the empty bytes2 is just a zero length.
    // The 56 zero bytes after it complete the image; leaving them out would make the answer too
    // short.
    const Bytes image =
        Concat({StatusBytes(45), LittleEndian(3, 4), Bytes{7, 8, 9}, LittleEndian(0, 4), Bytes(7 * 8, 0)});
    // Both lists start with their element count. Angle 45 goes out before 15 on purpose: a client
    // that merely kept the order of arrival would fail the ascending-angle check.
    return Concat(
        {LittleEndian(2, 4), measurement(45, -9, 0.25f), measurement(15, 4, 0.5f), LittleEndian(1, 4), image});
}

// A stand-in the out pointers start as, so that a call that leaves them
// alone is told apart from one that sets them to NULL.
template <class T>
T* Unset() {
    // Only the address matters: it is not null, so a later comparison with nullptr fails if the
    // call left the pointer alone. The result must never be read through or freed.
    static char marker;
    return reinterpret_cast<T*>(&marker);
}

// One row holds both sides of an exchange: what the client calls and what the peer expects and
// replies. With requestType 0 the peer sends nothing after the connect answer, and requestPayload
// and answer go unused.
struct CCase {
    const char* name;
    std::function<void(ostrilan_driver*)> callAndCheck;  // runs the call, checks its result
    std::uint64_t requestType;                           // 0: the call must send nothing
    Bytes requestPayload;
    Bytes answer;  // whole frames the peer sends back; empty: the peer hangs up instead
};

class CInterfaceTest : public ::testing::TestWithParam<CCase> {};

// The peer's script runs alongside the test body: it accepts the connect, takes one request, then
// answers or hangs up. Meanwhile the body connects, runs the case's call, which checks its own
// result, and finally compares the request the peer saw with the expected one.
TEST_P(CInterfaceTest, SendsItsFrameAndMapsTheAnswer) {
    const CCase& c = GetParam();
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
    // Hands the request from the peer's script to the test body, so that the frame is compared
    // there, after the call has returned.
    std::promise<Frame> request;
    peer.Serve([&](PeerLink& link) {
        // The first frame is the connect request. It is consumed unchecked here, since
        // CHandshakeTest compares its contents, and answered with status 0 so that the case starts
        // on a working link.
        link.ReadFrame();
        link.SendAnswer(1, 0);
        if (c.requestType == 0) {
            EXPECT_TRUE(link.Silent(200)) << "the call sent a frame";
            return;
        }
        // Fulfilled before the answer or the hang-up, so the request can be compared even in the
        // cases where the link breaks.
        request.set_value(link.ReadFrame());
        if (c.answer.empty()) return;  // hang up: the link breaks while the client waits
        link.Write(c.answer);
        EXPECT_TRUE(link.Silent(100)) << "a request sends exactly one frame";
    });
    ostrilan_driver* driver = ostrilan_driver_new();
    ASSERT_NE(driver, nullptr);
    // Starts at -1 so that the 0 expected below shows the connect really wrote the status.
    std::int32_t status = -1;
    ASSERT_EQ(ostrilan_connect(driver, &status), OSTRILAN_OK);
    EXPECT_EQ(status, 0);
    c.callAndCheck(driver);
    // Without this guard a send-nothing case would wait forever in get(), because the script
    // returns there without fulfilling the promise.
    if (c.requestType != 0) {
        const Frame frame = request.get_future().get();
        EXPECT_EQ(frame.type, c.requestType);
        // Comparing hex text rather than raw vectors makes a mismatch readable as payload bytes.
        EXPECT_EQ(TestSupport::Hex(frame.payload), TestSupport::Hex(c.requestPayload));
    }
    ostrilan_driver_free(driver);
    EXPECT_TRUE(peer.Join());
}

// The job name as it appears in a payload. Several requests below consist of it alone, others
// continue after it with their further arguments.
const Bytes J1 = TextBytes("J1");

// Each row gives the case name, the call, the request type, the request payload and the answer.
// The last argument turns the case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, CInterfaceTest,
    ::testing::Values(
        CCase{"AddJobPassesTheStatusOn",
              [](ostrilan_driver* d) {
                  std::int32_t status = 0;
                  EXPECT_EQ(ostrilan_add_job(d, "J1", "x=1", 7, &status), OSTRILAN_OK);
                  // The service's status is passed on unchanged, even the lowest 32-bit value, and
                  // does not affect the result: OSTRILAN_OK says that an answer arrived, not that
                  // the service agreed.
                  EXPECT_EQ(status, INT32_MIN);
              },
              8, Concat({J1, TextBytes("x=1"), LittleEndian(7, 4)}), FrameBytes(8, StatusBytes(INT32_MIN))},
        CCase{"AddJobWithoutDataOrStatusPointer",
              [](ostrilan_driver* d) { EXPECT_EQ(ostrilan_add_job(d, "J1", nullptr, 0, nullptr), OSTRILAN_OK); }, 8,
              Concat({J1, TextBytes(""), LittleEndian(0, 4)}), FrameBytes(8, StatusBytes(3))},
        CCase{"DoJobLinkBrokenLeavesTheStatus",
              [](ostrilan_driver* d) {
                  // 99 marks the variable as untouched. The empty answer makes the peer hang up,
                  // so there is no status to report and the caller's value must survive.
                  std::int32_t status = 99;
                  EXPECT_EQ(ostrilan_do_job(d, "J1", &status), OSTRILAN_LINK_BROKEN);
                  EXPECT_EQ(status, 99);
              },
              9, J1, {}},
        CCase{"DeleteJobShortRawAnswerIsMalformed",
              [](ostrilan_driver* d) { EXPECT_EQ(ostrilan_delete_job(d, "J1", nullptr), OSTRILAN_MALFORMED_ANSWER); },
              4, J1, FrameBytes(4, Bytes{1, 0})},
        CCase{"CancelSkipsAnAnswerOfAnotherId",
              [](ostrilan_driver* d) {
                  // The peer sends a frame of id 9 with status 0, then one of id 10 with status 3.
                  // Taking the first frame by mistake would leave 0 here, so the 3 shows that the
                  // client read on to the id it had asked with.
                  std::int32_t status = 0;
                  EXPECT_EQ(ostrilan_cancel(d, &status), OSTRILAN_OK);
                  EXPECT_EQ(status, 3);
              },
              10, Bytes(1, 0), Concat({FrameBytes(9, StatusBytes(0)), FrameBytes(10, StatusBytes(3))})},
        CCase{"ShowMessageSendsUtf8As32BitCharacters",
              [](ostrilan_driver* d) { EXPECT_EQ(ostrilan_show_message(d, "H\xC3\xA9\xF0\x9F\x98\x80", nullptr), OSTRILAN_OK); },
              11, Concat({LittleEndian(3, 4), LittleEndian('H', 4), LittleEndian(0xE9, 4), LittleEndian(0x1F600, 4)}),
              FrameBytes(11, StatusBytes(0))},
        CCase{"GetJobsGivesTheList",
              [](ostrilan_driver* d) {
                  // Starts as the marker, so the non-null check below proves little by itself; the
                  // count and the fields are what show that a real list was stored.
                  ostrilan_job_list* jobs = Unset<ostrilan_job_list>();
                  std::int32_t status = -1;
                  ASSERT_EQ(ostrilan_get_jobs(d, &jobs, &status), OSTRILAN_OK);
                  EXPECT_EQ(status, 0);
                  ASSERT_NE(jobs, nullptr);
                  ASSERT_EQ(jobs->count, 2u);
                  EXPECT_STREQ(jobs->jobs[0].name, "A");
                  // This name holds a zero byte, so it is rebuilt from name_size. Read as a plain
                  // C string it would end after "B" and the lost "c" would go unnoticed.
                  EXPECT_EQ(std::string(jobs->jobs[1].name, jobs->jobs[1].name_size), std::string("B\0c", 3));
                  EXPECT_EQ(jobs->jobs[1].unsigned_value, 2u);
                  EXPECT_EQ(jobs->jobs[1].signed_value, -1);
                  EXPECT_EQ(jobs->jobs[0].flag, 0);
                  EXPECT_EQ(jobs->jobs[1].flag, 1);
                  // A list that was handed out belongs to the caller and is released with its own
                  // free function, not with the driver.
                  ostrilan_job_list_free(jobs);
              },
              2, Bytes(3, 0),
              FrameBytes(2, Concat({StatusBytes(0), LittleEndian(2, 4), JobBytes("A", 1, 2, false),
                                    JobBytes(std::string("B\0c", 3), 2, -1, true)}))},
        CCase{"GetJobsRefusedGivesTheStatusAndNull",
              [](ostrilan_driver* d) {
                  // The refused answer still carries a complete job with a 40-character name. The
                  // call must drop it: the status becomes 1, the pointer becomes NULL, and the
                  // result is still OSTRILAN_OK because the answer was well formed.
                  ostrilan_job_list* jobs = Unset<ostrilan_job_list>();
                  std::int32_t status = 0;
                  EXPECT_EQ(ostrilan_get_jobs(d, &jobs, &status), OSTRILAN_OK);
                  EXPECT_EQ(status, 1);
                  EXPECT_EQ(jobs, nullptr);
              },
              2, Bytes(3, 0),
              FrameBytes(2, Concat({StatusBytes(1), LittleEndian(1, 4), JobBytes(std::string(40, 'n'), 1, 2, false)}))},
        CCase{"GetJobsShortAnswerIsMalformedWithoutAnException",
              [](ostrilan_driver* d) {
                  // The frame is complete but announces one job and then holds only 5 more bytes.
                  // That is a malformed answer rather than a broken link, and the out pointer is
                  // cleared as well.
                  ostrilan_job_list* jobs = Unset<ostrilan_job_list>();
                  EXPECT_EQ(ostrilan_get_jobs(d, &jobs, nullptr), OSTRILAN_MALFORMED_ANSWER);
                  EXPECT_EQ(jobs, nullptr);
              },
              2, Bytes(3, 0), FrameBytes(2, Concat({StatusBytes(0), LittleEndian(1, 4), Bytes(5, 0)}))},
        CCase{"GetMeasureGivesAscendingAngles",
              [](ostrilan_driver* d) {
                  ostrilan_measurements* m = Unset<ostrilan_measurements>();
                  ASSERT_EQ(ostrilan_get_measure(d, "J1", &m, nullptr), OSTRILAN_OK);
                  ASSERT_NE(m, nullptr);
                  ASSERT_EQ(m->measurement_count, 2u);
                  // The peer sent 45 first, so finding 15 at index 0 proves the sorting. The 0.5
                  // next to it shows that the contents moved together with their angle.
                  EXPECT_EQ(m->measurements[0].angle, 15);
                  EXPECT_EQ(m->measurements[0].spectrum[0], 0.5f);
                  EXPECT_EQ(m->measurements[1].angle, 45);
                  EXPECT_EQ(m->measurements[1].integer64, -9);
                  EXPECT_EQ(m->measurements[1].integer32, 2);
                  EXPECT_EQ(m->measurements[1].value3, 3.5f);
                  ASSERT_EQ(m->image_count, 1u);
                  EXPECT_EQ(m->images[0].angle, 45);
                  ASSERT_EQ(m->images[0].bytes1_size, 3u);
                  // Index 2 is the last of the bytes 7, 8, 9, so this also covers the end of the
                  // run, not just its start.
                  EXPECT_EQ(m->images[0].bytes1[2], 9);
                  EXPECT_EQ(m->images[0].bytes2_size, 0u);
                  ostrilan_measurements_free(m);
              },
              5, J1, FrameBytes(5, Concat({StatusBytes(0), TwoAnglesOneImage()}))},
        CCase{"GetMeasureRefusedGivesNull",
              [](ostrilan_driver* d) {
                  // The answer holds status 4 and two zero counts. A refusal gives NULL, not an
                  // empty measurements object, so callers have to test the pointer even when the
                  // result is OSTRILAN_OK.
                  ostrilan_measurements* m = Unset<ostrilan_measurements>();
                  std::int32_t status = 0;
                  EXPECT_EQ(ostrilan_get_measure(d, "J1", &m, &status), OSTRILAN_OK);
                  EXPECT_EQ(status, 4);
                  EXPECT_EQ(m, nullptr);
              },
              5, J1, FrameBytes(5, Concat({StatusBytes(4), Bytes(8, 0)}))},
        CCase{"GetMeasureLinkBrokenGivesNull",
              [](ostrilan_driver* d) {
                  // A broken link clears the out pointer too. Since the free functions accept
                  // NULL, a caller can free the pointer whatever the result was.
                  ostrilan_measurements* m = Unset<ostrilan_measurements>();
                  EXPECT_EQ(ostrilan_get_measure(d, "J1", &m, nullptr), OSTRILAN_LINK_BROKEN);
                  EXPECT_EQ(m, nullptr);
              },
              5, J1, {}},
        CCase{"GetSampleShortAnswerIsMalformed",
              [](ostrilan_driver* d) {
                  // The answer is a bare status 0 without the two list counts that a measurement
                  // answer needs, so even an accepting status does not make it valid.
                  ostrilan_measurements* m = Unset<ostrilan_measurements>();
                  EXPECT_EQ(ostrilan_get_sample(d, "J1", 3, &m, nullptr), OSTRILAN_MALFORMED_ANSWER);
                  EXPECT_EQ(m, nullptr);
              },
              6, Concat({J1, LittleEndian(3, 4)}), FrameBytes(6, StatusBytes(0))},
        CCase{"GetLogGivesTheTextWhateverTheStatus",
              [](ostrilan_driver* d) {
                  // Unlike the job list and the measurements, the log text is handed out with a
                  // nonzero status as well. The size of 3 leaves out the terminating zero, which
                  // EXPECT_STREQ relies on being there.
                  char* text = Unset<char>();
                  std::size_t size = 0;
                  std::int32_t status = 0;
                  ASSERT_EQ(ostrilan_get_log(d, &text, &size, &status), OSTRILAN_OK);
                  EXPECT_EQ(status, 7);
                  ASSERT_NE(text, nullptr);
                  EXPECT_EQ(size, 3u);
                  EXPECT_STREQ(text, "abc");
                  ostrilan_string_free(text);
              },
              12, Bytes(1, 0), FrameBytes(12, Concat({StatusBytes(7), TextBytes("abc")}))},
        CCase{"GetLogLinkBrokenGivesNull",
              [](ostrilan_driver* d) {
                  char* text = Unset<char>();
                  // Starts at 5 to show that a failed call resets the size along with the pointer,
                  // so the two never disagree.
                  std::size_t size = 5;
                  EXPECT_EQ(ostrilan_get_log(d, &text, &size, nullptr), OSTRILAN_LINK_BROKEN);
                  EXPECT_EQ(text, nullptr);
                  EXPECT_EQ(size, 0u);
              },
              12, Bytes(1, 0), {}},
        CCase{"TerminateSendsItsRequest",
              [](ostrilan_driver* d) { EXPECT_EQ(ostrilan_terminate(d), OSTRILAN_OK); }, 3, Bytes(1, 0), {}},
        CCase{"InvalidArgumentsSendNothing",
              [](ostrilan_driver* d) {
                  // One string for each way UTF-8 can be wrong: a lead byte followed by a
                  // non-continuation, a sequence cut short, a lone continuation byte, an overlong
                  // form of '/', the surrogate U+D800, U+110000 just above the highest code point,
                  // and a byte that UTF-8 never uses, placed after valid text.
                  const char* notUtf8[] = {"\xC3\x28", "\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                           "ok\xFF"};
                  for (const char* text : notUtf8)
                      EXPECT_EQ(ostrilan_show_message(d, text, nullptr), OSTRILAN_INVALID_ARGUMENT) << text;
                  ostrilan_job_list* jobs = nullptr;
                  ostrilan_measurements* m = nullptr;
                  char* text = nullptr;
                  // The status pointer may be NULL, as AddJobWithoutDataOrStatusPointer shows, so
                  // these calls are refused for their missing text, job name, address or out
                  // pointer.
                  EXPECT_EQ(ostrilan_show_message(d, nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_add_job(d, nullptr, "", 0, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_do_job(d, nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_delete_job(d, nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_get_jobs(d, nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_get_measure(d, nullptr, &m, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_get_sample(d, "J1", 0, nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_get_log(d, nullptr, nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_net_connect(d, nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_set_service_path(d, ""), OSTRILAN_INVALID_ARGUMENT);
                  EXPECT_EQ(ostrilan_is_connected(d), 1) << "a refused argument keeps the link";
                  (void)jobs;
                  (void)text;
              },
              0, {}, {}}),
    [](const ::testing::TestParamInfo<CCase>& testInfo) { return std::string(testInfo.param.name); });

// Covers three things in turn: calls on a driver that never connected, calls with a NULL driver,
// and a probe connection that gives the waiting peer a client to serve. The first two clear the
// out pointers, and the first leaves the status as it was.
TEST(CInterfaceWithoutLink, EveryCallSaysSoAndSendsNothing) {
    TestPeer peer(ServicePort);  // nobody may reach it: an unlinked driver sends nothing
    ASSERT_TRUE(peer.Listening());
    ostrilan_driver* driver = ostrilan_driver_new();
    ASSERT_NE(driver, nullptr);
    ostrilan_job_list* jobs = Unset<ostrilan_job_list>();
    ostrilan_measurements* m = Unset<ostrilan_measurements>();
    char* text = Unset<char>();
    // Shared by the calls below that take a status; finding 5 at the end shows that none of them
    // wrote it without an answer.
    std::int32_t status = 5;
    EXPECT_EQ(ostrilan_is_connected(driver), 0);
    EXPECT_EQ(ostrilan_add_job(driver, "J1", "", 0, &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_do_job(driver, "J1", &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_delete_job(driver, "J1", &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_cancel(driver, &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_show_message(driver, "hi", &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_get_jobs(driver, &jobs, &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_get_measure(driver, "J1", &m, &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_get_log(driver, &text, nullptr, &status), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(ostrilan_terminate(driver), OSTRILAN_NOT_CONNECTED);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(jobs, nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(text, nullptr);
    ostrilan_driver_free(driver);

    // A NULL driver is an invalid argument everywhere, and freeing NULL is allowed.
    EXPECT_EQ(ostrilan_connect(nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_cancel(nullptr, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_terminate(nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_disconnect(nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_is_connected(nullptr), 0);
    // The calls above have already set these pointers to NULL. Without setting them back to the
    // marker, the checks below would pass even if the calls with a NULL driver left them alone.
    jobs = Unset<ostrilan_job_list>();
    m = Unset<ostrilan_measurements>();
    text = Unset<char>();
    // Out pointers are NULL after a refused argument too.
    std::size_t size = 9;
    EXPECT_EQ(ostrilan_get_jobs(nullptr, &jobs, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_get_measure(nullptr, "J1", &m, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(ostrilan_get_log(nullptr, &text, &size, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(jobs, nullptr);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(size, 0u);
    // Set back to the marker once more. This time the driver and the job name are both missing,
    // and the out pointer must still be cleared before the call is refused.
    m = Unset<ostrilan_measurements>();
    EXPECT_EQ(ostrilan_get_sample(nullptr, nullptr, 0, &m, nullptr), OSTRILAN_INVALID_ARGUMENT);
    EXPECT_EQ(m, nullptr);
    ostrilan_driver_free(nullptr);
    ostrilan_job_list_free(nullptr);
    ostrilan_measurements_free(nullptr);
    ostrilan_string_free(nullptr);

    // The script starts only now, after all driver calls. It expects its client to close without
    // further traffic, which is what the probe does.
    peer.Serve([](PeerLink& link) { EXPECT_TRUE(link.ClosedByClient(5000)); });
    Network::Connection* probe = Network::Connection::Connect("127.0.0.1", ServicePort);  // the first client
    ASSERT_NE(probe, nullptr);
    // Deleting the probe closes its connection, the event the script waits for, so this has to
    // come before Join.
    Network::Delete(probe);
    EXPECT_TRUE(peer.Join());
}

// One connect attempt: the request it must send, the peer's reply, and what the caller sees
// afterwards. An accepted, a refused and an unanswered connect differ in result, status and
// whether the link stays.
struct HandshakeCase {
    const char* name;
    bool withAddress;
    std::uint64_t requestType;
    Bytes requestPayload;
    Bytes answer;  // empty: the peer hangs up
    ostrilan_result result;
    std::int32_t status;  // expected when the result is OSTRILAN_OK
    // Used on both sides: the body expects this value from ostrilan_is_connected, and the script
    // uses it to decide whether to hold the link open or to hang up at once.
    int connected;
};

class CHandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

// Here the connect request itself is under test, so the peer captures the first frame. The body
// checks what the call returned, then the frame, and last that disconnecting ends the link.
TEST_P(CHandshakeTest, MapsTheConnectAnswer) {
    const HandshakeCase& c = GetParam();
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening());
    std::promise<Frame> request;
    peer.Serve([&](PeerLink& link) {
        request.set_value(link.ReadFrame());
        if (!c.answer.empty()) link.Write(c.answer);
        // Returning ends the script and with it the link. When the client should stay connected,
        // the script instead waits until the client closes, so that the link is not lost while the
        // checks run.
        if (c.connected == 0) return;
        EXPECT_TRUE(link.ClosedByClient(5000)) << "ostrilan_disconnect keeps the link";
    });
    ostrilan_driver* driver = ostrilan_driver_new();
    const std::uint8_t address[4] = {10, 1, 2, 3};
    std::int32_t status = 77;
    const ostrilan_result result =
        c.withAddress ? ostrilan_net_connect(driver, address, &status) : ostrilan_connect(driver, &status);
    EXPECT_EQ(result, c.result);
    // Without an answer the status must keep its starting value: the hang-up case expects 77 here,
    // although its row lists 0.
    EXPECT_EQ(status, c.result == OSTRILAN_OK ? c.status : 77);
    // A refusal does not end the link: with status 6 the driver still counts as connected, and it
    // is up to the caller to disconnect.
    EXPECT_EQ(ostrilan_is_connected(driver), c.connected);
    const Frame frame = request.get_future().get();
    EXPECT_EQ(frame.type, c.requestType);
    EXPECT_EQ(TestSupport::Hex(frame.payload), TestSupport::Hex(c.requestPayload));
    // Must come before Join, because the script may be waiting for this close. It also gives
    // OSTRILAN_OK in the hang-up case, where the link is already gone.
    EXPECT_EQ(ostrilan_disconnect(driver), OSTRILAN_OK);
    EXPECT_EQ(ostrilan_is_connected(driver), 0);
    EXPECT_TRUE(peer.Join());
    ostrilan_driver_free(driver);
}

// The last four bytes of both connect requests: 120000 is 0x1D4C0, sent as C0 D4 01 00. Before it
// stand four zero bytes for a plain connect or the four address bytes for a net connect, so both
// payloads are 8 bytes long.
const Bytes ConnectParameter = LittleEndian(120000, 4);

// The net connect row asks with type 7 but is answered under id 1, so a client that waited for an
// answer of id 7 would never take it.
INSTANTIATE_TEST_SUITE_P(
    Handshakes, CHandshakeTest,
    ::testing::Values(
        HandshakeCase{"ConnectAccepted", false, 1, Concat({Bytes(4, 0), ConnectParameter}),
                      FrameBytes(1, StatusBytes(0)), OSTRILAN_OK, 0, 1},
        HandshakeCase{"ConnectRefusedKeepsTheLink", false, 1, Concat({Bytes(4, 0), ConnectParameter}),
                      FrameBytes(1, StatusBytes(6)), OSTRILAN_OK, 6, 1},
        HandshakeCase{"NetConnectIsAnsweredUnderTheConnectId", true, 7, Concat({Bytes{10, 1, 2, 3}, ConnectParameter}),
                      FrameBytes(1, StatusBytes(0)), OSTRILAN_OK, 0, 1},
        HandshakeCase{
            "HangUpDropsTheLink", false, 1, Concat({Bytes(4, 0), ConnectParameter}), {}, OSTRILAN_LINK_BROKEN, 0, 0}),
    [](const ::testing::TestParamInfo<HandshakeCase>& testInfo) { return std::string(testInfo.param.name); });

// Each way a link can break under a request: the request gives
// OSTRILAN_LINK_BROKEN, the driver is no longer connected, and the next
// request says so at once, as after a time-out.
struct BrokenLinkCase {
    const char* name;
    std::function<void(PeerLink&)> breakIt;  // runs after the connect is answered
    // Has to be a call that waits for an answer, since the break may show up either while sending
    // or while receiving; both must give the same result.
    std::function<ostrilan_result(ostrilan_driver*)> request;
};

class CBrokenLinkTest : public ::testing::TestWithParam<BrokenLinkCase> {};

// The peer accepts the connect and then runs the case's breakIt. When that returns, the script
// ends and the link closes, so the cases differ in how far the exchange gets before that point.
TEST_P(CBrokenLinkTest, LeavesTheDriverNotConnected) {
    const BrokenLinkCase& c = GetParam();
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening());
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        c.breakIt(link);
    });
    ostrilan_driver* driver = ostrilan_driver_new();
    ASSERT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_OK);
    // Expected even where the peer may already have hung up: the driver reports its own state, and
    // it is the next request that discovers the break.
    EXPECT_EQ(ostrilan_is_connected(driver), 1);
    EXPECT_EQ(c.request(driver), OSTRILAN_LINK_BROKEN);
    EXPECT_EQ(ostrilan_is_connected(driver), 0);
    EXPECT_EQ(ostrilan_cancel(driver, nullptr), OSTRILAN_NOT_CONNECTED);
    // On a working link terminate succeeds without an answer, so it could not notice a lost peer
    // by waiting. Its result here shows that the failed request had already dropped the link.
    EXPECT_EQ(ostrilan_terminate(driver), OSTRILAN_NOT_CONNECTED);
    EXPECT_TRUE(peer.Join());
    ostrilan_driver_free(driver);
}

ostrilan_result DoJob(ostrilan_driver* d) { return ostrilan_do_job(d, "J1", nullptr); }
// The list needs no freeing: it is used where the link breaks within the answer, and a failed call
// leaves the pointer NULL.
ostrilan_result GetJobs(ostrilan_driver* d) {
    ostrilan_job_list* jobs = nullptr;
    return ostrilan_get_jobs(d, &jobs, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, CBrokenLinkTest,
    ::testing::Values(
        BrokenLinkCase{"ClosedBeforeTheAnswer", [](PeerLink& link) { link.ReadFrame(); }, &DoJob},
        BrokenLinkCase{"ClosedWithinTheHeader",
                       [](PeerLink& link) {
                           link.ReadFrame();
                           // Half a header: the frames written out below start with a 4-byte
                           // payload length, 4 zero bytes and an 8-byte id, 16 bytes together.
                           link.Write(Bytes(8, 0));
                       },
                       &DoJob},
        BrokenLinkCase{"ClosedWithinThePayload",
                       [](PeerLink& link) {
                           link.ReadFrame();
                           // The header is complete and promises 4 payload bytes under id 9, but
                           // just 2 follow before the close.
                           link.Write(Concat({LittleEndian(4, 4), Bytes(4, 0), LittleEndian(9, 8), Bytes(2, 0)}));
                       },
                       &DoJob},
        BrokenLinkCase{"ClosedWithinASerializedAnswer",
                       [](PeerLink& link) {
                           link.ReadFrame();
                           // The header promises 40 bytes but 8 arrive: an accepting status and a
                           // count of one job. The result must be a broken link and not a
                           // malformed answer, because the frame itself never became complete.
                           link.Write(Concat({LittleEndian(40, 4), Bytes(4, 0), LittleEndian(2, 8), StatusBytes(0),
                                              LittleEndian(1, 4)}));
                       },
                       &GetJobs},
        // Closing with the request unread resets the link.
        BrokenLinkCase{"ResetWithTheRequestUnread",
                       [](PeerLink& link) { link.Connection().State(Network::StateReadable, 5000); }, &DoJob},
        BrokenLinkCase{"ClosedBeforeTheRequest", [](PeerLink&) {}, &DoJob}),
    [](const ::testing::TestParamInfo<BrokenLinkCase>& testInfo) { return std::string(testInfo.param.name); });

// The peer answers a cancel with a frame that nobody asked for, followed by the real answer. The
// stray frame must produce exactly one report through the handler, nothing on standard output, and
// no failure of the call.
TEST(CInterfaceReports, GoToTheInstalledHandlerOnly) {
    struct Seen {
        std::vector<int> codes;
        std::string texts;
    } seen;
    // The handler is a plain function pointer, so the lambda cannot capture anything; the record
    // travels as the context pointer and is cast back inside.
    ostrilan_set_report_handler(
        [](void* context, int code, const char* text) {
            auto* s = static_cast<Seen*>(context);
            s->codes.push_back(code);
            s->texts += text;
        },
        &seen);
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening());
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        link.ReadFrame();
        // The stray frame has to go first. With the real answer in front, the cancel could return
        // before the client ever read the frame of id 40, and no report would be seen.
        link.Write(Concat({FrameBytes(40, StatusBytes(0)), FrameBytes(10, StatusBytes(0))}));
    });
    ostrilan_driver* driver = ostrilan_driver_new();
    // Capturing starts before the connect, so output from the handshake would be caught as well as
    // output from the cancel.
    testing::internal::CaptureStdout();
    ASSERT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_OK);
    EXPECT_EQ(ostrilan_cancel(driver, nullptr), OSTRILAN_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the C interface never prints";
    EXPECT_EQ(seen.codes, std::vector<int>{7}) << seen.texts;  // the frame of an id nobody awaits
    // The report must name the id of the skipped frame, so that a reader of the log can tell what
    // was dropped.
    EXPECT_NE(seen.texts.find("40"), std::string::npos);
    // The handler is installed for the whole library, not for one driver, and its context points
    // to a local variable. Left in place, a report in a later test would write to a record that no
    // longer exists.
    ostrilan_set_report_handler(nullptr, nullptr);
    ostrilan_driver_free(driver);
    EXPECT_TRUE(peer.Join());
}

// Compares the version from three sources: the text and the numbers the library returns, and the
// macros of the header it was compiled against.
TEST(CInterfaceVersion, LibraryMatchesTheHeader) {
    EXPECT_STREQ(ostrilan_version(), OSTRILAN_VERSION_STRING);
    EXPECT_EQ(std::to_string(OSTRILAN_VERSION_MAJOR) + "." + std::to_string(OSTRILAN_VERSION_MINOR) + "." +
                  std::to_string(OSTRILAN_VERSION_PATCH),
              OSTRILAN_VERSION_STRING);
    int major = -1;
    int minor = -1;
    int patch = -1;
    ostrilan_version_numbers(&major, &minor, &patch);
    EXPECT_EQ(OSTRILAN_MAKE_VERSION(major, minor, patch), OSTRILAN_VERSION);
    // One minor step weighs 1000, so 0.3.0 gives 3000. The next line checks that parts up to 999
    // do not spill over: 0.999.999 still sorts below 1.0.0, which lets versions be compared as
    // plain integers.
    EXPECT_EQ(OSTRILAN_MAKE_VERSION(0, 3, 0), 3000);
    EXPECT_LT(OSTRILAN_MAKE_VERSION(0, 999, 999), OSTRILAN_MAKE_VERSION(1, 0, 0));
    ostrilan_version_numbers(nullptr, &minor, nullptr);  // each part may be left out
    EXPECT_EQ(minor, OSTRILAN_VERSION_MINOR);
    EXPECT_STREQ(ostrilan_result_text(OSTRILAN_LINK_BROKEN),
                 "the link to the driver service broke before its answer arrived");
    // A value outside the known results still gives a readable text, so callers can print the
    // return value without checking it first.
    EXPECT_STREQ(ostrilan_result_text(static_cast<ostrilan_result>(7)), "unknown result");
}

}  // namespace

// Job lists on one link are decoded into the storage of the list before:
// each C list holds its own jobs only, longer or shorter than the last, and
// a refused list leaves no trace in the next.
TEST(CInterfaceRepeatedAnswers, EveryJobListHoldsItsOwnJobs) {
    // Three jobs, then one, then four: the storage shrinks and grows again. The long names force
    // heap-allocated strings, where leftovers of an earlier name would be easiest to keep by
    // mistake.
    const std::vector<std::vector<std::string>> lists = {
        {"first", "a job with a name longer than any small-string buffer", "c"},
        {"x"},
        {"one", "two", "a second name longer than any small-string buffer", "four"},
    };
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        // Two requests per list, one granted and one refused. The client loop below makes its
        // calls in the same order; a call more or less on either side would put the two out of
        // step.
        for (const auto& names : lists) {
            link.ReadFrame();
            Bytes payload = Concat({StatusBytes(0), LittleEndian(names.size(), 4)});
            // The index goes out as the job's unsigned value, so the client can check that names
            // and numbers still belong together.
            for (std::size_t i = 0; i < names.size(); ++i)
                payload = Concat({payload, JobBytes(names[i], static_cast<std::uint32_t>(i), 0, false)});
            link.Write(FrameBytes(2, payload));
            link.ReadFrame();
            // The refusal carries a full job, so it may well be decoded into the reused storage.
            // The next granted list must not show it.
            link.Write(FrameBytes(2, Concat({StatusBytes(3), LittleEndian(1, 4), JobBytes("refused", 9, 9, true)})));
        }
    });
    ostrilan_driver* driver = ostrilan_driver_new();
    ASSERT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_OK);
    for (const auto& names : lists) {
        ostrilan_job_list* jobs = nullptr;
        std::int32_t status = -1;
        ASSERT_EQ(ostrilan_get_jobs(driver, &jobs, &status), OSTRILAN_OK);
        ASSERT_NE(jobs, nullptr);
        ASSERT_EQ(jobs->count, names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(std::string(jobs->jobs[i].name), names[i]);
            EXPECT_EQ(jobs->jobs[i].unsigned_value, i);
        }
        ostrilan_job_list_free(jobs);
        // The pointer still holds the address of the list just freed. The call has to overwrite it
        // without looking at it, and the refusal must leave NULL there.
        EXPECT_EQ(ostrilan_get_jobs(driver, &jobs, &status), OSTRILAN_OK);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(jobs, nullptr);
    }
    ostrilan_driver_free(driver);
    EXPECT_TRUE(peer.Join());
}

namespace {

// A GetMeasure answer of one image under angle 0 whose bytes1 is `size`
// bytes of `fill`, or a refusal (status 5) when `size` is 0.
Bytes ImageAnswer(std::size_t size, unsigned char fill) {
    if (size == 0) return FrameBytes(5, Concat({StatusBytes(5), LittleEndian(0, 4), LittleEndian(0, 4)}));
    // The leading zero is the image's angle, not a status. The whole payload comes to size + 80
    // bytes: 12 for the status and the two counts, 68 for the fixed parts of the image.
    const Bytes image =
        Concat({StatusBytes(0), LittleEndian(size, 4), Bytes(size, fill), LittleEndian(0, 4), Bytes(7 * 8, 0)});
    return FrameBytes(5, Concat({StatusBytes(0), LittleEndian(0, 4), LittleEndian(1, 4), image}));
}

}  // namespace

// Measurements are received into the blocks of those freed before: an
// answer the same size, smaller, larger or refused shows none of an earlier
// answer's bytes; answers freed out of order, on another thread and after
// their driver is gone are freed whole (the sanitizers see the rest).
TEST(CInterfaceRepeatedAnswers, EveryMeasurementHoldsItsOwnBytes) {
    constexpr std::size_t block = std::size_t{256} << 10;
    // Walks through the ways a freed block can be reused: the same size again, half, a refusal,
    // three times the size, one byte more than the first block, another refusal, and the first
    // size once more.
    const std::vector<std::size_t> sizes = {block, block, block / 2, 0, 3 * block, block + 1, 0, block};
    TestPeer peer(ServicePort);
    ASSERT_TRUE(peer.Listening()) << "port 8889 is taken";
    peer.Serve([&](PeerLink& link) {
        link.ReadFrame();
        link.SendAnswer(1, 0);
        // One round more than there are sizes: the extra answer has the size of one block and is
        // the one still held when the driver is freed. Answer n is filled with n + 1, so bytes of
        // an earlier answer would show a different value.
        for (std::size_t n = 0; n < sizes.size() + 1; ++n) {
            link.ReadFrame();
            link.Write(ImageAnswer(n < sizes.size() ? sizes[n] : block, static_cast<unsigned char>(n + 1)));
        }
        link.ReadFrame();
        link.Write(FrameBytes(2, Concat({StatusBytes(0), LittleEndian(1, 4), JobBytes("kept", 1, 2, true)})));
    });
    ostrilan_driver* driver = ostrilan_driver_new();
    ASSERT_EQ(ostrilan_connect(driver, nullptr), OSTRILAN_OK);
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        ostrilan_measurements* m = nullptr;
        std::int32_t status = -1;
        ASSERT_EQ(ostrilan_get_measure(driver, "J1", &m, &status), OSTRILAN_OK);
        if (sizes[n] == 0) {
            EXPECT_EQ(status, 5);
            EXPECT_EQ(m, nullptr);
            // A refusal handed out nothing, so there is nothing to compare or free.
            continue;
        }
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->image_count, 1u);
        ASSERT_EQ(m->images[0].bytes1_size, sizes[n]) << "answer " << n;
        const std::vector<unsigned char> expected(sizes[n], static_cast<unsigned char>(n + 1));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m->images[0].bytes1)) << "answer " << n;
        ostrilan_measurements_free(m);
    }
    // Two answers out when the driver goes: one is freed on another thread.
    ostrilan_measurements* held = nullptr;
    ostrilan_job_list* jobs = nullptr;
    ASSERT_EQ(ostrilan_get_measure(driver, "J1", &held, nullptr), OSTRILAN_OK);
    ASSERT_EQ(ostrilan_get_jobs(driver, &jobs, nullptr), OSTRILAN_OK);
    // Both answers are still in use here. They must not depend on the driver, as they are read and
    // freed after it is gone.
    ostrilan_driver_free(driver);
    EXPECT_TRUE(peer.Join());
    // Joined at once, so the two threads never free at the same moment; what is tried is releasing
    // a block on a thread other than the one that received it.
    std::thread([held] { ostrilan_measurements_free(held); }).join();
    ASSERT_NE(jobs, nullptr);
    EXPECT_STREQ(jobs->jobs[0].name, "kept");
    ostrilan_job_list_free(jobs);
}
