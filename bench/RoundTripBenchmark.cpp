// What one request costs: a bare loopback round trip of the same size, and a
// whole Cancel request through the exported class and through the C
// interface against an in-process peer on 127.0.0.1:8889 that answers every
// request at once.
#include <benchmark/benchmark.h>

#include <OstrilanDriverAPI/OstrilanRemoteDriver.h>
#include <OstrilanDriverAPI/ostrilan.h>

#include <thread>

#include "Messages/RawMessages.h"
#include "Network/Connection.h"
#include "Network/Listener.h"
#include "Protocol/MessageIds.h"

namespace {

// Answers every cancel (and connect) request with status 0 until the link closes.
void ServeAnswers(Network::Listener* listener) {
    Network::Connection* connection = listener->AcceptConnection(10000);
    if (connection == nullptr) return;
    auto answer = [](Network::Connection* from, MsgCancel&, void*) {
        MsgAnswer ok;
        from->SendMessage(MessageId::Cancel, ok);
    };
    auto connected = [](Network::Connection* from, MsgConnect&, void*) {
        MsgAnswer ok;
        from->SendMessage(MessageId::ConnectAnswer, ok);
    };
    connection->RegisterHandler<MsgCancel>(MessageId::Cancel, answer, nullptr);
    connection->RegisterHandler<MsgConnect>(MessageId::Connect, connected, nullptr);
    connection->ReceiveWithHandlers(-1);
    Network::Delete(connection);
}

void BM_BareLoopbackRoundTrip(benchmark::State& state) {
    Network::Listener* listener = Network::CreateListener(0, "127.0.0.1");
    std::thread echo([listener] {
        Network::Connection* connection = listener->AcceptConnection(10000);
        unsigned char frame[21];
        while (connection->Receive(frame, sizeof frame, Network::NoTimeLimit) == sizeof frame)
            connection->Send(frame, 20, Network::NoTimeLimit);
        Network::Delete(connection);
    });
    Network::Connection* client = Network::Connection::Connect("127.0.0.1", listener->Port());
    unsigned char request[21] = {};
    unsigned char answer[20];
    for (auto _ : state) {
        client->Send(request, sizeof request, Network::NoTimeLimit);
        client->Receive(answer, sizeof answer, Network::NoTimeLimit);
    }
    Network::Delete(client);
    echo.join();
    Network::Delete(listener);
}
BENCHMARK(BM_BareLoopbackRoundTrip)->UseRealTime();

void BM_CancelRequest(benchmark::State& state) {
    Network::Listener* listener = Network::CreateListener(DriverServicePort, DriverServiceAddress);
    if (listener == nullptr) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    std::thread peer(ServeAnswers, listener);
    {
        OstrilanRemoteDriver driver;
        if (!driver.Connect()) state.SkipWithError("no link");
        for (auto _ : state) benchmark::DoNotOptimize(driver.Cancel());
    }
    peer.join();
    Network::Delete(listener);
}
BENCHMARK(BM_CancelRequest)->UseRealTime();

void BM_CancelRequestThroughTheCInterface(benchmark::State& state) {
    Network::Listener* listener = Network::CreateListener(DriverServicePort, DriverServiceAddress);
    if (listener == nullptr) {
        state.SkipWithError("port 8889 is taken");
        return;
    }
    std::thread peer(ServeAnswers, listener);
    ostrilan_driver* driver = ostrilan_driver_new();
    std::int32_t status = 0;
    if (ostrilan_connect(driver, &status) != OSTRILAN_OK) state.SkipWithError("no link");
    for (auto _ : state) benchmark::DoNotOptimize(ostrilan_cancel(driver, &status));
    ostrilan_driver_free(driver);
    peer.join();
    Network::Delete(listener);
}
BENCHMARK(BM_CancelRequestThroughTheCInterface)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
