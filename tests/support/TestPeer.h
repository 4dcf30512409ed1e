// A scripted stand-in for the driver service: listens on 127.0.0.1, accepts
// one client and runs a script against it on a thread of its own, so that a
// test can drive the blocking client on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "Network/Connection.h"
#include "Network/Listener.h"

namespace TestSupport {

/// One received frame, header fields and payload bytes as they came.
struct Frame {
    std::uint32_t size = 0;
    std::uint64_t type = 0;
    Bytes payload;
};

/// The accepted client as the script sees it. Reads give up after a few
/// seconds, so a test that expects a frame in vain fails instead of hanging.
class PeerLink {
public:
    explicit PeerLink(Network::Connection& connection) : connection_(connection) {}

    Bytes Read(std::size_t count, std::uint32_t timeoutMs = 5000);
    Frame ReadFrame(std::uint32_t timeoutMs = 5000);
    void Write(const Bytes& bytes);
    void SendFrame(std::uint64_t type, const Bytes& payload);
    void SendAnswer(std::uint64_t type, std::int32_t status);
    /// True when the client sends nothing more within `timeoutMs` (closing counts as silence).
    bool Silent(std::uint32_t timeoutMs);
    /// True when the client closes the link within `timeoutMs`.
    bool ClosedByClient(std::uint32_t timeoutMs);
    Network::Connection& Connection() { return connection_; }

private:
    Network::Connection& connection_;
};

class TestPeer {
public:
    /// Listens on 127.0.0.1:`port` (0: a port the system picks).
    explicit TestPeer(std::uint16_t port = 0);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    bool Listening() const { return listener_ != nullptr; }
    std::uint16_t Port() const;

    /// Accepts one client and runs `script` on it on the peer's thread.
    void Serve(std::function<void(PeerLink&)> script);

    /// Waits for the script to end; rethrows a failure of it. False when no
    /// client came.
    bool Join();

private:
    Network::Listener* listener_;
    std::future<bool> done_;
};

/// True once nobody listens on 127.0.0.1:8889 any more, trying for up to
/// `patience`; for tests that start or end a service there.
bool NobodyListensOn8889(std::chrono::milliseconds patience);

/// The main() of a stand-in service program: serves one client on the
/// protocol's port with `script`, then ends. 0 when the script ran through;
/// 1, with `name` and what went wrong on standard error, otherwise.
int RunStandInService(const char* name, std::function<void(PeerLink&)> script);

// The protocol's pieces as bytes, for scripting a peer's answers (frames:
// FrameBytes.h).
/// A signed 32-bit status (or any int field).
Bytes StatusBytes(std::int32_t status);
/// A text: its 32-bit count, then its bytes.
Bytes TextBytes(const std::string& text);
/// One entry of the job list: name, unsigned value, signed value, flag.
Bytes JobBytes(const std::string& name, std::uint32_t unsignedValue, std::int32_t signedValue, bool flag);
std::string Hex(const Bytes& bytes);

}  // namespace TestSupport
