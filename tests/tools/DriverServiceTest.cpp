// The simulated service in this process, on a port the system picks, driven
// by raw protocol clients: what the exported class cannot do (a Cancel on the
// link that waits for the measurement, a link that closes mid-measurement, a
// malformed frame) and what a client never sees (the service stopping).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "ByteBuffer/ByteBuffer.h"
#include "MeasurementGenerator.h"
#include "ServiceTesting.h"

namespace {

using namespace ServiceTesting;

// Runs once with the Cancel from another link and once from the measuring link itself. Both rounds
// share one service, hence the two job names. The delay of 60000 ms means that only the Cancel can
// end the measurement in time.
TEST_F(DriverServiceTest, ACancelOnAnyLinkEndsTheMeasurementInProgress) {
    StartService();
    for (const bool sameLink : {false, true}) {
        RawClient measuring(Port());
        RawClient other(Port());
        ASSERT_TRUE(measuring.Linked() && other.Linked());
        const std::string job = sameLink ? "slow-same" : "slow-other";
        ASSERT_EQ(measuring.AddJob(job, "delay-ms=60000"), StatusOk);
        measuring.Send(MessageId::DoJob, MsgDoJob{job});
        // Send does not wait for an answer, so the DoJob may not have been taken up yet. A Cancel
        // overtaking it would find nothing to cancel.
        ASSERT_TRUE(other.WaitUntilMeasuring(job));
        // The measuring session keeps reading, so its own link can cancel
        // too; the two answers then come in either order.
        if (sameLink) {
            measuring.Send(MessageId::Cancel, MsgCancel{});
            // Keyed by message type, so the comparison holds whichever of the two answers arrives
            // first.
            const std::map<std::uint64_t, int> expected = {{MessageId::DoJob, StatusCancelled},
                                                           {MessageId::Cancel, StatusOk}};
            EXPECT_EQ(measuring.Answers(2), expected);
        } else {
            EXPECT_EQ(other.Cancel(), StatusOk);
            EXPECT_EQ(measuring.Status(MessageId::DoJob), StatusCancelled);
        }
        // A second Cancel finds nothing, which shows that the first one ended the measurement and
        // left none registered.
        EXPECT_EQ(other.Cancel(), StatusNothingToCancel) << job;
        const auto jobs = other.Jobs();
        const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.name == job; });
        ASSERT_NE(found, jobs.end());
        EXPECT_EQ(found->signedValue, 0) << "a cancelled run does not count";
        EXPECT_FALSE(found->flag);
        EXPECT_EQ(other.Measure(job).status, StatusNoResults);
    }
}

TEST_F(DriverServiceTest, AJobBeingMeasuredIsBusyForEveryOtherRequestOnIt) {
    StartService();
    RawClient measuring(Port());
    RawClient other(Port());
    ASSERT_EQ(measuring.AddJob("slow", "delay-ms=60000"), StatusOk);
    ASSERT_EQ(measuring.AddJob("quick", ""), StatusOk);
    measuring.Send(MessageId::DoJob, MsgDoJob{"slow"});
    ASSERT_TRUE(other.WaitUntilMeasuring("slow"));
    EXPECT_EQ(other.DeleteJob("slow"), StatusBusy);
    // The job "quick" is free at this point, as the next line shows by measuring it, so the
    // refusal comes from the link's own pending DoJob.
    EXPECT_EQ(measuring.DoJob("quick"), StatusBusy) << "one measurement at a time per link";
    EXPECT_EQ(other.DoJob("quick"), StatusOk) << "other links measure meanwhile";
    EXPECT_EQ(other.Cancel(), StatusOk);
    // The busy answer for "quick" has already been read, so the next DoJob answer on this link
    // belongs to "slow".
    EXPECT_EQ(measuring.Status(MessageId::DoJob), StatusCancelled);
    // Deleted without retrying: once the cancelled answer has arrived, the job must already be
    // free.
    EXPECT_EQ(other.DeleteJob("slow"), StatusOk);
}

TEST_F(DriverServiceTest, AMeasurementWithATimeCompletesOnItsOwn) {
    ServiceOptions options;
    // The job's own data gives only samples, so its measuring time comes from this service-wide
    // default.
    options.jobDefaults.measureDelayMs = 30;
    StartService(options);
    RawClient client(Port());
    ASSERT_EQ(client.AddJob("timed", "samples=2"), StatusOk);
    for (int run = 1; run <= 3; ++run) EXPECT_EQ(client.DoJob("timed"), StatusOk) << "run " << run;
    const auto jobs = client.Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].signedValue, 3);
    EXPECT_TRUE(jobs[0].flag);
    const auto measure = client.Measure("timed");
    ASSERT_EQ(measure.status, StatusOk);
    // Here integer32 carries the sample count from the job's data, 2, and not the number of runs,
    // 3.
    EXPECT_EQ(measure.measurements.measurementsByAngle.begin()->second.integer32, 2);
}

TEST_F(DriverServiceTest, ALinkThatClosesMidMeasurementAbandonsItAndOthersGoOn) {
    StartService();
    RawClient other(Port());
    {
        // Scoped so that its link closes at the end of the block, while the DoJob is still
        // unanswered.
        RawClient leaving(Port());
        ASSERT_EQ(leaving.AddJob("slow", "delay-ms=60000"), StatusOk);
        leaving.Send(MessageId::DoJob, MsgDoJob{"slow"});
        ASSERT_TRUE(other.WaitUntilMeasuring("slow"));
    }
    // The abandoned measurement frees its job without a run.
    int deleted = NoAnswer;
    // The service notices the closed link in its own time, so busy is retried up to 500 times, 10
    // ms apart, about 5 s in all. Any other status ends the loop and is judged below.
    for (int i = 0; i < 500 && (deleted = other.DeleteJob("slow")) == StatusBusy; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(deleted, StatusOk);
    EXPECT_NE(other.Log().find("measurement of job \"slow\" abandoned"), std::string::npos);
    RawClient later(Port());
    EXPECT_EQ(later.AddJob("next", ""), StatusOk);
}

TEST_F(DriverServiceTest, AFrameItCannotServeClosesOnlyThatLinkWithALogLine) {
    StartService();
    constexpr std::uint32_t NoPayload = 0;  // only the header goes out, announcing `announced` bytes
    // A nonzero `announced` sends a header alone, and `payload` is then ignored. In the request
    // cut short, the first four bytes give a string length of 5 but only one character follows: 4
    // + 5 = 9 bytes wanted, 5 held.
    const struct {
        const char* name;
        std::uint64_t type;
        std::vector<std::uint8_t> payload;
        std::uint32_t announced;
        const char* logged;
    } cases[] = {
        {"a type the protocol lacks", 13, {0}, 0, "sent a frame of type 13, which the service does not know"},
        {"a type-0 frame", 0, {0}, 0, "sent a frame of type 0, which"},
        {"a serialized request cut short",
         MessageId::AddJob,
         {5, 0, 0, 0, 'a'},
         0,
         "sent a malformed request (9 bytes wanted, 5 held)"},
        {"an empty payload", MessageId::GetJobs, {}, 0, "sent a frame of type 2 without payload"},
        {"a connect of 1 byte", MessageId::Connect, {0}, 0, "sent a malformed request (8 bytes wanted, 1 held)"},
        {"a connect of 7 bytes",
         MessageId::Connect,
         {0, 0, 0, 0, 0, 0, 0},
         0,
         "sent a malformed request (8 bytes wanted, 7 held)"},
        {"a net-connect of 4 bytes",
         MessageId::NetConnect,
         {127, 0, 0, 1},
         0,
         "sent a malformed request (8 bytes wanted, 4 held)"},
        {"a frame just above the limit",
         MessageId::AddJob,
         {},
         DefaultMaxRequestBytes + 1,
         "announced a frame of type 8 of 1048577 bytes, above the 1048576 a request may have"},
        {"a frame of 4 GiB", MessageId::UserMessage, {}, 0xFFFFFFFFu, "of 4294967295 bytes, above the 1048576"},
    };
    // Stays linked through all the cases: it reads the log for each fault, and its AddJob shows
    // that only the sender's link was closed.
    RawClient bystander(Port());
    for (const auto& c : cases) {
        RawClient sender(Port());
        ASSERT_TRUE(sender.Linked());
        if (c.announced != NoPayload)
            sender.SendHeader(c.type, c.announced);
        else
            sender.SendRaw(c.type, c.payload);
        EXPECT_TRUE(sender.ClosedByService()) << c.name;
        EXPECT_TRUE(LogShows(bystander, c.logged)) << c.name;
        EXPECT_EQ(bystander.AddJob(c.name, ""), StatusOk) << c.name;
    }
    // The largest request the limit lets through is served.
    RawClient large(Port());
    // The 64 bytes held back leave room for the job's name and the other fields, so the whole
    // payload stays within the limit.
    EXPECT_EQ(large.AddJob("large", std::string(DefaultMaxRequestBytes - 64, 'x')), StatusOk);
}

TEST_F(DriverServiceTest, TerminateDuringAMeasurementStopsTheServiceAndClosesEveryLink) {
    StartService();
    RawClient measuring(Port());
    RawClient idle(Port());
    RawClient terminating(Port());
    ASSERT_EQ(measuring.AddJob("slow", "delay-ms=60000"), StatusOk);
    measuring.Send(MessageId::DoJob, MsgDoJob{"slow"});
    ASSERT_TRUE(terminating.WaitUntilMeasuring("slow"));
    terminating.Send(MessageId::Terminate, MsgTerminate{});
    EXPECT_TRUE(measuring.ClosedByService()) << "no answer to the abandoned DoJob, just the close";
    EXPECT_TRUE(idle.ClosedByService());
    // Nothing here asks the service to stop apart from the Terminate message, so this join would
    // hang if Serve did not return.
    serving_.join();  // Serve returned by itself
    // Read while the service still exists; the connection attempt below needs the number after the
    // reset.
    const std::uint16_t port = Port();
    service_.reset();
    EXPECT_EQ(Network::Connection::Connect("127.0.0.1", port), nullptr) << "the listener is closed";
}

TEST_F(DriverServiceTest, TheImageSizeOptionSetsEveryImage) {
    ServiceOptions options;
    options.imageSize = {1024, 1024};
    StartService(options);
    RawClient client(Port());
    ASSERT_EQ(client.AddJob("big", ""), StatusOk);
    ASSERT_EQ(client.DoJob("big"), StatusOk);
    // Only the fetch is timed, not the measurement before it. The figures are recorded as test
    // properties and no limit is asserted on them.
    const auto started = std::chrono::steady_clock::now();
    const auto answer = client.Measure("big");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(answer.status, StatusOk);
    std::size_t bytes = 0;
    for (const auto& [angle, image] : answer.measurements.imagesByAngle) {
        EXPECT_EQ(image.bytes1.size(), 1024u * 1024u);
        EXPECT_EQ(image.bytes2.size(), 1024u * 1024u);
        EXPECT_EQ(image.info.value1, 1024);
        bytes += image.bytes1.size() + image.bytes2.size();
    }
    EXPECT_EQ(answer.measurements.imagesByAngle.size(), 5u);
    // Shifting by 20 turns bytes into MiB: 5 angles with two buffers of 1024 * 1024 bytes each
    // give 10.
    RecordProperty("GetMeasureMiB", std::to_string(bytes >> 20));
    RecordProperty("GetMeasureMs", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// The whole next frame on the link, header included; empty when none came.
std::vector<unsigned char> NextFrame(RawClient& client) {
    // One Receive may deliver only part of what was asked, so this loops until `length` bytes are
    // in. A return of 0 ends it as a failure, and a length of 0 succeeds without reading.
    auto receive = [&client](unsigned char* into, std::size_t length) {
        for (std::size_t at = 0; at < length;) {
            const std::uint64_t got = client.Link().Receive(into + at, length - at, PatienceMs);
            if (got == 0) return false;
            at += static_cast<std::size_t>(got);
        }
        return true;
    };
    // The header is read first because only its size field tells how many payload bytes belong to
    // this frame. Reading further would swallow the start of the next answer.
    std::vector<unsigned char> frame(sizeof(Network::MessageHeader));
    if (!receive(frame.data(), frame.size())) return {};
    Network::MessageHeader header;
    std::memcpy(&header, frame.data(), sizeof header);
    // Resizing keeps the header bytes at the front, and the payload is then received right behind
    // them.
    frame.resize(sizeof header + header.size);
    if (!receive(frame.data() + sizeof header, header.size)) return {};
    return frame;
}

// The frame a serializer-registered connection sends for `answer`.
template <class Msg>
std::vector<unsigned char> FrameOf(std::uint64_t type, Msg answer) {
    // Builds the expected bytes from the message itself, without going through the service, so the
    // comparison does not depend on what the service has kept.
    ByteBuffer payload(0, true);
    SerializeMessage(payload, answer);
    return TestSupport::FrameBytes(type, TestSupport::Bytes(payload.Data(), payload.Data() + payload.Size()));
}

// The answers to GetMeasure and to GetSample of every sample, as the
// service sends them: from a fresh generation the first time, from the kept
// frame after.
TEST_F(DriverServiceTest, AKeptAnswerIsByteForByteAFreshOne) {
    ServiceOptions options;
    options.imageSize = {16, 8};
    StartService(options);
    RawClient client(Port());
    ASSERT_TRUE(client.Linked());
    // Given the same image size as the service. The comparison relies on the generator yielding
    // identical records for the same name, data and sample index.
    const MeasurementGenerator generator(options.imageSize);
    // The same job name measured again, and after a delete with other data:
    // a frame kept for the run before, or for the deleted job, would show.
    for (const char* data : {"blue samples=3", "blue samples=3", "red samples=2"}) {
        if (std::string(data) == "red samples=2") {
            ASSERT_EQ(client.DeleteJob("j"), StatusOk);
            // KeptBytes covers the service's whole job store; it can be expected to reach 0
            // because "j" is the only job here.
            EXPECT_EQ(service_->Jobs().KeptBytes(), 0u) << "a deleted job's answers are freed";
        }
        // In the second round the job exists already, so the status is not asserted; the DoJob
        // below is what must succeed in every round.
        client.AddJob("j", data);
        ASSERT_EQ(client.DoJob("j"), StatusOk);
        // Takes the last character as a digit, '3' - '0' = 3, so the data must end in a one-digit
        // sample count.
        const int samples = std::string(data).back() - '0';
        MsgAnswerGetMeasure measure;
        measure.status = StatusOk;
        measure.measurements = generator.Mean("j", data, samples);
        const auto expected = FrameOf(MessageId::GetMeasure, measure);
        for (int fetch = 0; fetch < 2; ++fetch) {
            client.Send(MessageId::GetMeasure, MsgGetMeasure{"j"});
            EXPECT_EQ(NextFrame(client), expected) << data << ", fetch " << fetch;
        }
        // Sample indices start at 0: samples=2 fetches 0 and 1, each twice, so that the repeated
        // answer is compared as well.
        for (int index = 0; index < samples; ++index) {
            MsgAnswerGetSample sample;
            sample.status = StatusOk;
            sample.measurements = generator.Sample("j", data, index);
            const auto expectedSample = FrameOf(MessageId::GetSample, sample);
            for (int fetch = 0; fetch < 2; ++fetch) {
                client.Send(MessageId::GetSample, MsgGetSample{"j", index});
                EXPECT_EQ(NextFrame(client), expectedSample) << data << ", sample " << index << ", fetch " << fetch;
            }
        }
        // Without this check the test would also pass if the service generated every answer anew
        // and kept none.
        EXPECT_GT(service_->Jobs().KeptBytes(), 0u);
    }
}

}  // namespace
