// The service's replay mode: each request is answered with the answer a
// recording holds for the same request (same type, same payload bytes), the
// next unused one first, so that an application gets byte for byte the
// answers of the recorded session. Every link replays the recording from
// its start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Network {
class Connection;
}

namespace DriverSimulation {

class DriverService;

/// One recorded request and what answered it.
struct ReplayExchange {
    std::uint64_t requestType = 0;
    bool answered = false;                  ///< false: the recording holds no answer, so none is sent
    std::vector<std::uint8_t> answerFrame;  ///< the whole answer frame, header included
    std::uint64_t answerDelayUs = 0;        ///< from the request to its answer in the recording
};

/// What a request the recording does not hold gets; a connect or net connect
/// gets status 0 whatever it says.
struct ReplayMiss {
    bool close = true;  ///< close the link; else answer `status`
    std::int32_t status = 0;
};

struct ReplayScript {
    std::string path;
    std::string cutReason;  ///< not empty: the file is cut short, and replayed up to its last whole frame
    std::vector<ReplayExchange> exchanges;  ///< every request but terminate, in the recorded order
    /// Each distinct request (type and payload bytes) with the exchanges that
    /// hold it, in the recorded order, so that finding a request's next
    /// answer does not grow with the recording.
    std::map<std::pair<std::uint64_t, std::string>, std::vector<std::size_t>> byRequest;
    bool timing = false;  ///< wait before each answer as long as the recording did
    ReplayMiss miss;
};

/// Reads the recording at `path` into `script`; false with `error` set when
/// it cannot be read or is no recording. A recording cut short is replayed up
/// to its last whole frame.
bool LoadReplayScript(const std::string& path, ReplayScript& script, std::string& error);

/// "close" or "status=N".
bool ParseReplayMiss(const std::string& text, ReplayMiss& miss);

/// Serves one link from the script, as ClientSession serves it from the
/// simulated instrument.
class ReplaySession {
public:
    ReplaySession(DriverService& service, Network::Connection& connection, int clientId,
                  std::shared_ptr<const ReplayScript> script);

    /// Serves the link until it closes, sends what the service cannot serve,
    /// a terminate request comes, or the service stops; then shuts the link.
    void Run();

    /// Answers one request frame.
    void Answer(std::uint64_t type, const void* payload, std::uint32_t size);

private:
    void AnswerMiss(std::uint64_t type, std::uint32_t size);
    std::string Client() const;

    DriverService& service_;
    Network::Connection& connection_;
    const int clientId_;
    std::shared_ptr<const ReplayScript> script_;
    /// For each distinct request made on this link, how many of its recorded exchanges it used.
    std::unordered_map<const std::vector<std::size_t>*, std::size_t> used_;
    bool closedByReplay_ = false;
};

}  // namespace DriverSimulation
