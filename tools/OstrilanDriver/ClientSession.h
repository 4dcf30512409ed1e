// One client's link to the simulated service: the handlers of every request
// type, registered on the client's connection, and the loop that runs them.
//
// A DoJob that takes time is measured on a thread of the session's own while
// the session goes on reading, so that a Cancel (on this link or any other)
// or the link closing ends it; all answers on the link go out under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Faults.h"
#include "JobStore.h"
#include "MeasurementControl.h"

struct MsgAddJob;
struct MsgAnswer;
struct MsgCancel;
struct MsgConnect;
struct MsgDeleteJob;
struct MsgDoJob;
struct MsgGetJobs;
struct MsgGetLog;
struct MsgGetMeasure;
struct MsgGetSample;
struct MsgNetConnect;
struct MsgTerminate;
struct MsgUserMessage;

namespace Network {
class Connection;
}

namespace DriverSimulation {

class DriverService;

class ClientSession {
public:
    ClientSession(DriverService& service, Network::Connection& connection, int clientId);
    /// Abandons a measurement still in progress and waits for its thread.
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    /// Serves the client's requests until it disconnects, sends a frame it
    /// cannot serve (see Run's log lines), stays silent past the idle limit,
    /// or the service stops; then shuts the link.
    void Run();

    // The handlers of the requests, one per type; each answers on the link
    // (terminate excepted).
    void Handle(MsgConnect& request);
    void Handle(MsgNetConnect& request);
    void Handle(MsgTerminate& request);
    void Handle(MsgAddJob& request);
    void Handle(MsgDeleteJob& request);
    void Handle(MsgGetJobs& request);
    void Handle(MsgDoJob& request);
    void Handle(MsgCancel& request);
    void Handle(MsgGetMeasure& request);
    void Handle(MsgGetSample& request);
    void Handle(MsgGetLog& request);
    void Handle(MsgUserMessage& request);

private:
    /// The fault an answer is given, and the request it was chosen for.
    struct AnswerFault {
        std::string request;
        Fault fault;
    };

    void RegisterHandlers();
    void RegisterSerializers();
    /// The loop over the handlers; what ended it as a log line, empty for the client closing.
    std::string Serve();
    /// The fault for `request`: the job's own first, then the service's.
    AnswerFault FaultFor(const char* request, const JobSettings* job) const;
    /// As FaultFor, for a request naming the job `name` (which may not exist).
    AnswerFault FaultForJob(const char* request, const std::string& name) const;
    void AnswerStatus(std::uint64_t type, int status, const AnswerFault& fault);
    template <class Msg>
    void Answer(std::uint64_t type, Msg& answer, const AnswerFault& fault);
    /// The whole frame the answer would travel in.
    template <class Msg>
    std::vector<unsigned char> FrameOf(std::uint64_t type, Msg& answer);
    /// Answer `which` (MeasurementAnswer or a sample index) of the job's
    /// last run, from the frame kept for it or encoded now and kept.
    KeptFrame RunAnswer(const Job& job, int which);
    /// Sends a whole frame as it stands.
    void SendWhole(const AnswerFrame& frame);
    /// Sends `frame` as `fault` (close, cut, garbage, wrong-id) makes it.
    void SendFaulty(FaultMode mode, std::vector<unsigned char> frame);
    void Log(const std::string& line);
    void LogRefusal(const std::string& what, int status);
    /// Runs on the measuring thread: waits out the measurement, then answers.
    void Measure(Job job, MeasurementControl::Ticket ticket);
    void FinishMeasurement(const Job& job, MeasurementControl::Outcome outcome);

    DriverService& service_;
    Network::Connection& connection_;
    const int clientId_;
    std::mutex sendMutex_;
    std::thread measuring_;
    std::atomic<bool> measuringBusy_{false};
    MeasurementControl::Ticket ticket_ = 0;
};

}  // namespace DriverSimulation
