// A few worker threads serving many server-side connections: every attached
// connection's socket is registered with one completion port, and the worker
// that receives its packet reads one frame and hands it to the pool's
// handlers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "Hooks/Memory.h"
#include "Network/Connection.h"
#include "Platform/Platform.h"

namespace Network {

class ConnectionPool;
class Listener;

/// What a worker thread is started with; owned by that thread.
struct WorkerParameter {
    ConnectionPool* pool;
};

class ConnectionPool {
public:
    /// Creates the completion port (code 13 when it cannot be had); no workers yet.
    ConnectionPool();

    /// Stops the pool (see Stop), then frees its handlers.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    /// Creates the completion port when the pool has none (after a failure or
    /// a Stop); reports code 13 with the system's error code when it fails.
    void Initialize();

    /// Starts `count` more workers through the installed thread starter. A
    /// worker whose parameter cannot be allocated, or that the starter cannot
    /// start, is reported with code 12 and the others still start. Starts
    /// nothing when the pool has no completion port.
    void StartWorkers(std::uint32_t count);

    /// Thread procedure of a worker: serves packets until it is told to stop,
    /// then releases its WorkerParameter. Returns 0.
    static unsigned WorkerThreadProc(void* parameter);

    /// Registers a handler for frames of `type` on every pooled connection, as
    /// Connection::RegisterHandler does; the handler runs on a worker and may
    /// answer on `from`. Replaces (and frees) an earlier one; false when no
    /// memory was to be had. Register before connections are attached.
    template <class Msg>
    bool RegisterHandler(std::uint64_t type, void (*handler)(Connection* from, Msg& message, void* context),
                         void* context);

    /// Takes ownership of `connection` and serves its frames from now on. The
    /// connection is destroyed when its peer closes, its link fails, or it
    /// sends a frame without a handler; at once (with false) when it cannot be
    /// registered with the port or the pool is stopped.
    bool Attach(Connection* connection);

    /// Waits at most `timeoutMs` for a peer on `listener`, lets `prepare` (when
    /// given) register the connection's serializers, and attaches it. True
    /// when a connection was attached.
    bool AttachFrom(Listener& listener, std::uint32_t timeoutMs, void (*prepare)(Connection&, void*) = nullptr,
                    void* context = nullptr);

    /// Tells every worker to end and waits until they have, then destroys the
    /// connections still attached and closes the port. Peers still attached
    /// see their link closed. Never call it from a handler.
    void Stop();

    /// The number of workers started and not yet ended.
    std::uint32_t RunningWorkers() const;

    /// The number of connections attached and not yet destroyed.
    std::size_t AttachedConnections() const;

    Platform::CompletionPort completionPort;
    std::map<std::uint64_t, IFuncWrapper*> handlers;

private:
    static void WorkerLoop(WorkerParameter* parameter);
    void ServeConnection(std::uint64_t key);
    bool ServeFrame(Connection& connection);
    void WorkerEnded();

    mutable std::mutex mutex_;  // guards everything below but stopping_
    std::condition_variable workerEnded_;
    std::uint32_t runningWorkers_ = 0;
    std::uint64_t nextKey_;
    std::map<std::uint64_t, Connection*> connections_;  // owned, by completion key
    std::atomic<bool> stopping_{false};
};

template <class Msg>
bool ConnectionPool::RegisterHandler(std::uint64_t type, void (*handler)(Connection*, Msg&, void*), void* context) {
    const auto existing = handlers.find(type);
    if (existing != handlers.end()) {
        Delete(existing->second);
        handlers.erase(existing);
    }
    IFuncWrapper* wrapper = New<Connection::MessageHandlerWrapper<Msg>>(type, handler, context);
    if (wrapper == nullptr) return false;
    handlers.emplace(type, wrapper);
    return true;
}

}  // namespace Network
