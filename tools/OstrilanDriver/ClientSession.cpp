#include "ClientSession.h"

#include "ClientDriverAPI/MessageCatalogue.h"
#include "DriverService.h"
#include "Messages/RawMessages.h"
#include "Network/Connection.h"

namespace DriverSimulation {
namespace {

void Answer(Network::Connection* to, std::uint64_t type, int status) {
    MsgAnswer answer;
    answer.status = status;
    to->SendMessage(type, answer);
}

void OnConnect(Network::Connection* from, MsgConnect&, void* context) {
    static_cast<DriverService*>(context)->Diagnose("client connected");
    Answer(from, MessageId::ConnectAnswer, 0);
}

void OnNetConnect(Network::Connection* from, MsgNetConnect& request, void* context) {
    static_cast<DriverService*>(context)->Diagnose(
        "client net-connected for " + std::to_string(request.netAddress[0]) + "." +
        std::to_string(request.netAddress[1]) + "." + std::to_string(request.netAddress[2]) + "." +
        std::to_string(request.netAddress[3]));
    Answer(from, MessageId::ConnectAnswer, 0);
}

void OnTerminate(Network::Connection*, MsgTerminate&, void* context) {
    auto* service = static_cast<DriverService*>(context);
    service->Diagnose("terminate requested");
    service->RequestStop();
}

}  // namespace

ClientSession::ClientSession(DriverService& service, Network::Connection& connection)
    : service_(service), connection_(connection) {}

void ClientSession::Run() {
    connection_.RegisterHandler<MsgConnect>(MessageId::Connect, &OnConnect, &service_);
    connection_.RegisterHandler<MsgNetConnect>(MessageId::NetConnect, &OnNetConnect, &service_);
    connection_.RegisterHandler<MsgTerminate>(MessageId::Terminate, &OnTerminate, &service_);
    connection_.ReceiveWithHandlers(-1);
}

}  // namespace DriverSimulation
