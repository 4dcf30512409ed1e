/*
 * Plays the server side of the protocol for one client. Serve starts an asynchronous task that
 * accepts the client, wraps it in a PeerLink and runs the script; the task's future carries its
 * result, or the script's exception, to Join. The task owns the accepted connection and deletes it
 * however the script ends, while TestPeer owns the listener. Listening() should be checked before
 * Serve, which uses the listener without testing it.
 */
#include "TestPeer.h"

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Network/MessageHeader.h"

namespace TestSupport {

// A result shorter than `count` is how a timeout or a closed link shows; callers must compare
// sizes.
Bytes PeerLink::Read(std::size_t count, std::uint32_t timeoutMs) {
    Bytes bytes(count);
    const std::uint64_t got = connection_.Receive(bytes.data(), count, timeoutMs);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

Frame PeerLink::ReadFrame(std::uint32_t timeoutMs) {
    const Bytes header = Read(sizeof(Network::MessageHeader), timeoutMs);
    if (header.size() != sizeof(Network::MessageHeader)) throw std::runtime_error("no frame header arrived");
    Frame frame;
    // Both fields are little-endian, so reading from the highest byte down rebuilds them: 2C 01 00
    // 00 becomes 0x12C, or 300.
    for (int i = 3; i >= 0; --i) frame.size = (frame.size << 8) | header[static_cast<std::size_t>(i)];
    for (int i = 15; i >= 8; --i) frame.type = (frame.type << 8) | header[static_cast<std::size_t>(i)];
    frame.payload = Read(frame.size, timeoutMs);
    if (frame.payload.size() != frame.size) throw std::runtime_error("frame payload cut short");
    return frame;
}

void PeerLink::Write(const Bytes& bytes) { connection_.Send(bytes.data(), bytes.size(), Network::NoTimeLimit); }

void PeerLink::SendFrame(std::uint64_t type, const Bytes& payload) { Write(FrameBytes(type, payload)); }

void PeerLink::SendAnswer(std::uint64_t type, std::int32_t status) {
    SendFrame(type, LittleEndian(static_cast<std::uint32_t>(status), 4));
}

bool PeerLink::Silent(std::uint32_t timeoutMs) {
    // A closed link also counts as readable, but then yields no byte. Reading one tells the two
    // apart, and takes that byte from the stream if there was one.
    if (!connection_.State(Network::StateReadable, timeoutMs)) return true;
    std::uint8_t byte = 0;
    return connection_.Receive(&byte, 1, 0) == 0;  // closing sends nothing
}

bool PeerLink::ClosedByClient(std::uint32_t timeoutMs) {
    if (!connection_.State(Network::StateReadable, timeoutMs)) return false;
    std::uint8_t byte = 0;
    return connection_.Receive(&byte, 1, 0) == 0;
}

TestPeer::TestPeer(std::uint16_t port) : listener_(Network::CreateListener(port, "127.0.0.1")) {}

TestPeer::~TestPeer() {
    // The task still uses the listener, so it must end before the listener goes. wait() leaves a
    // script's exception in the future, where get() would throw it out of the destructor.
    if (done_.valid()) done_.wait();
    Network::Delete(listener_);
}

std::uint16_t TestPeer::Port() const { return listener_ != nullptr ? listener_->Port() : 0; }

void TestPeer::Serve(std::function<void(PeerLink&)> script) {
    done_ = std::async(std::launch::async, [this, script = std::move(script)] {
        Network::Connection* connection = listener_->AcceptConnection(10000);
        if (connection == nullptr) return false;
        PeerLink link(*connection);
        try {
            script(link);
        } catch (...) {
            // The connection is deleted first, then the exception travels on into the future for
            // Join to rethrow.
            Network::Delete(connection);
            throw;
        }
        Network::Delete(connection);
        return true;
    });
}

// get() empties the future, so a second call returns false and the destructor has nothing left to
// wait for.
bool TestPeer::Join() { return done_.valid() && done_.get(); }

bool NobodyListensOn8889(std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
        Network::Connection* probe = Network::Connection::Connect("127.0.0.1", 8889, Network::ReportRefusal::No);
        if (probe == nullptr) return true;
        Network::Delete(probe);
        // Checked after the probe, so even zero patience makes one attempt.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int RunStandInService(const char* name, std::function<void(PeerLink&)> script) {
    try {
        // The protocol's port: the program stands in for the service that
        // a client's Connect finds or starts there.
        TestPeer peer(8889);
        if (!peer.Listening()) throw std::runtime_error("cannot listen on the service's port");
        peer.Serve(std::move(script));
        if (!peer.Join()) throw std::runtime_error("no client came");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", name, failure.what());
        return 1;
    }
    return 0;
}

Bytes StatusBytes(std::int32_t status) { return LittleEndian(static_cast<std::uint32_t>(status), 4); }

Bytes TextBytes(const std::string& text) {
    // "ab" becomes 02 00 00 00 61 62.
    return Concat({LittleEndian(text.size(), 4), Bytes(text.begin(), text.end())});
}

Bytes JobBytes(const std::string& name, std::uint32_t unsignedValue, std::int32_t signedValue, bool flag) {
    return Concat({TextBytes(name), LittleEndian(unsignedValue, 4), StatusBytes(signedValue),
                   Bytes{flag ? std::uint8_t{1} : std::uint8_t{0}}});
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    // Room for a space, two digits and the terminating null.
    char piece[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(piece, sizeof piece, "%s%02X", text.empty() ? "" : " ", byte);
        text += piece;
    }
    return text;
}

}  // namespace TestSupport
