#include "Network/ConnectionPool.h"

#include <new>

#include "Hooks/Diagnostics.h"
#include "Network/Listener.h"

namespace Network {
namespace {

constexpr std::uint32_t WorkerWaitMs = 10000;  // an idle worker wakes this often
constexpr std::uint64_t StopKey = 0;           // the packet that ends one worker
constexpr std::uint64_t FirstConnectionKey = 1;

// Hands one payload to its handler. False when the handler threw.
bool Dispatch(IFuncWrapper& handler, Connection& connection, const void* data, std::uint32_t length) {
    try {
        handler.InvokeFrom(connection, data, length);
    } catch (...) {
        // Nobody above a worker could catch it: a payload that its
        // deserializer refuses ends that peer's link, not the process.
        return false;
    }
    return true;
}

// A frame for the pool's handlers: whole, with its handler on the worker.
// A frame of a type without a handler ends the link, its payload unread.
class PooledFrame final : public FrameTarget {
public:
    PooledFrame(const std::map<std::uint64_t, IFuncWrapper*>& handlers, Connection& connection)
        : handlers_(handlers), connection_(connection) {}

    Choice Choose(const MessageHeader& header) override {
        const auto handler = handlers_.find(header.type);
        if (handler == handlers_.end()) return Choice::Leave;
        handler_ = handler->second;
        return Choice::Whole;
    }

    void Take(const MessageHeader& header, const unsigned char* payload) override {
        handled = Dispatch(*handler_, connection_, payload, header.size);
    }

    /// False when the handler threw.
    bool handled = true;

private:
    const std::map<std::uint64_t, IFuncWrapper*>& handlers_;
    Connection& connection_;
    IFuncWrapper* handler_ = nullptr;
};

}  // namespace

ConnectionPool::ConnectionPool() : completionPort(0), nextKey_(FirstConnectionKey) { Initialize(); }

ConnectionPool::~ConnectionPool() {
    Stop();
    for (auto& entry : handlers) Delete(entry.second);
}

void ConnectionPool::Initialize() {
    InitializeSockets();
    if (completionPort != 0) return;
    completionPort = Platform::CreateCompletionPort();
    if (completionPort == 0) {
        ReportError(this, CompletionPortFailed,
                    "ConnectionPool failed to initialize: Can't create IO completion port. Error: %u",
                    Platform::LastSystemError());
        return;
    }
    stopping_ = false;
}

void ConnectionPool::StartWorkers(std::uint32_t count) {
    if (completionPort == 0) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        WorkerParameter* parameter = New<WorkerParameter>(WorkerParameter{this});
        if (parameter == nullptr) {
            ReportError(this, ThreadStartFailed, "Can't create socket process thread - insufficient memory!");
            continue;
        }
        // Counted before it starts, so that a Stop right after sees it.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++runningWorkers_;
        }
        if (StartThread(&WorkerThreadProc, parameter) == 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --runningWorkers_;
            }
            Delete(parameter);
            ReportError(this, ThreadStartFailed, "Can't create socket process thread - the thread starter failed!");
        }
    }
}

unsigned ConnectionPool::WorkerThreadProc(void* parameter) {
    auto* workerParameter = static_cast<WorkerParameter*>(parameter);
    ConnectionPool* pool = workerParameter->pool;
    WorkerLoop(workerParameter);
    Delete(workerParameter);
    pool->WorkerEnded();  // the last touch of the pool: it may be gone right after
    return 0;
}

void ConnectionPool::WorkerLoop(WorkerParameter* parameter) {
    ConnectionPool& pool = *parameter->pool;
    for (;;) {
        std::uint64_t key = 0;
        const Platform::CompletionOutcome outcome = Platform::WaitForCompletion(pool.completionPort, WorkerWaitMs, key);
        if (outcome == Platform::CompletionOutcome::Packet) {
            if (key == StopKey) return;
            pool.ServeConnection(key);
        } else if (pool.stopping_) {
            // Stop could not post this worker's packet; the time-out ends it.
            return;
        }
    }
}

void ConnectionPool::WorkerEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    --runningWorkers_;
    // Notified under the lock: Stop cannot wake, return and destroy the pool
    // before this call is done with the condition variable.
    workerEnded_.notify_all();
}

void ConnectionPool::ServeConnection(std::uint64_t key) {
    Connection* connection = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = connections_.find(key);
        if (entry == connections_.end()) return;  // a packet that outlived its connection
        connection = entry->second;
    }
    // The socket is disarmed until re-armed below, so no other worker reads
    // this connection meanwhile.
    // Frames already read ahead are served before the socket is armed
    // again: the socket will not signal bytes that it no longer holds.
    bool keep = ServeFrame(*connection);
    while (keep && connection->HasReadAhead()) keep = ServeFrame(*connection);
    // Before the socket is armed again, when no other worker can touch it.
    connection->Memory().ReleasePayloadRoom();
    {
        // Re-armed under the lock: the next worker to serve the connection
        // takes the same lock first, which orders its work after ours.
        std::lock_guard<std::mutex> lock(mutex_);
        if (keep && Platform::ArmForRead(completionPort, connection->socketHandle, key)) return;
        connections_.erase(key);
    }
    Platform::DetachSocket(completionPort, connection->socketHandle);
    Delete(connection);
}

bool ConnectionPool::ServeFrame(Connection& connection) {
    PooledFrame target(handlers, connection);
    const FrameStep step = connection.ReadFrame(target, FrameWaits{});
    if (step.end == FrameEnd::NoMemory) return true;  // skipped: the stream is at the next frame
    return step.end == FrameEnd::Taken && target.handled;
}

bool ConnectionPool::Attach(Connection* connection) {
    if (connection == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (completionPort == 0 || stopping_) {
        Delete(connection);
        return false;
    }
    const std::uint64_t key = nextKey_++;
    try {
        connections_.emplace(key, connection);
    } catch (const std::bad_alloc&) {
        Delete(connection);
        return false;
    }
    // Registered under the lock: a worker woken at once finds the connection,
    // and a concurrent Stop cannot destroy it half attached.
    if (!Platform::AttachSocket(completionPort, connection->socketHandle, key)) {
        connections_.erase(key);
        Delete(connection);
        return false;
    }
    return true;
}

bool ConnectionPool::AttachFrom(Listener& listener, std::uint32_t timeoutMs, void (*prepare)(Connection&, void*),
                                void* context) {
    Connection* connection = listener.AcceptConnection(timeoutMs);
    if (connection == nullptr) return false;
    if (prepare != nullptr) prepare(*connection, context);
    return Attach(connection);
}

void ConnectionPool::Stop() {
    std::map<std::uint64_t, Connection*> remaining;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (completionPort == 0) return;
        stopping_ = true;
        for (std::uint32_t i = 0; i < runningWorkers_; ++i) Platform::PostCompletion(completionPort, StopKey);
        // A worker may wait in the middle of a frame for a peer that sends no
        // more; ending every stream brings it back.
        for (auto& entry : connections_) entry.second->Shutdown();
        workerEnded_.wait(lock, [this] { return runningWorkers_ == 0; });
        remaining.swap(connections_);
    }
    for (auto& entry : remaining) {
        Platform::DetachSocket(completionPort, entry.second->socketHandle);
        Delete(entry.second);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Platform::CloseCompletionPort(completionPort);
    completionPort = 0;
}

std::uint32_t ConnectionPool::RunningWorkers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runningWorkers_;
}

std::size_t ConnectionPool::AttachedConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

}  // namespace Network
