#include "ClientDriverAPI/Session.h"

#include "Recording/FrameRecorder.h"

namespace ClientDriverAPI {

Session::~Session() { Close(); }

Outcome Session::Open(const char* program, const std::uint8_t* netAddress, std::int32_t& status,
                      std::uint32_t timeoutMs, Recording::FrameRecorder* recorder) {
    Close();
    const Outcome outcome = OpenLink(link_, program, netAddress, status, timeoutMs, recorder);
    reached_ = link_.connection != nullptr;
    if (link_.connection == nullptr) return outcome;
    link_.connection->Memory().Keep(this);
    if (outcome != Outcome::Answered && policy_ == LinkPolicy::DropFailedLinks) {
        // A link whose handshake failed carries no session: it is dropped,
        // so that the next request says so at once.
        Network::Delete(link_.connection);
        link_.connection = nullptr;
    }
    return outcome;
}

void Session::Close() { CloseLink(link_); }

Network::Connection* Session::Link() const {
    // A connection abandoned stays until the link is closed, but carries no request any more.
    if (link_.connection == nullptr || link_.connection->Abandoned()) return nullptr;
    return link_.connection;
}

Outcome Session::After(Outcome outcome) {
    // A link found broken carries no request any more, as one abandoned
    // after a time-out: under DropFailedLinks it is marked so.
    if (outcome == Outcome::LinkBroken && policy_ == LinkPolicy::DropFailedLinks && link_.connection != nullptr)
        link_.connection->Abandon();
    return outcome;
}

Outcome Session::Terminate(std::uint32_t timeoutMs) {
    Network::Connection* connection = Link();
    if (connection == nullptr) return Outcome::NotConnected;
    return After(SendTerminate(*connection, timeoutMs));
}

bool StartRecording(Recording::FrameRecorder*& owned, const char* path, Network::Connection* link) {
    StopRecording(owned, link);
    if (path == nullptr) return false;
    owned = Recording::FrameRecorder::Open(path);
    if (owned == nullptr) return false;
    if (link != nullptr) link->SetRecorder(owned);
    return true;
}

void StopRecording(Recording::FrameRecorder*& owned, Network::Connection* link) {
    if (owned == nullptr) return;
    DetachRecorder(owned, link);
    Network::Delete(owned);
    owned = nullptr;
}

void DetachRecorder(Recording::FrameRecorder* owned, Network::Connection* link) {
    if (link != nullptr && owned != nullptr && link->Recorder() == owned) link->SetRecorder(nullptr);
}

void KeepBlocks(OstrilanMeasurementsFull& record, SpareByteBlocks& spares) {
    spares.Clear();
    for (auto& entry : record.imagesByAngle) {
        spares.Keep(std::move(entry.second.bytes1));
        spares.Keep(std::move(entry.second.bytes2));
    }
}

}  // namespace ClientDriverAPI
