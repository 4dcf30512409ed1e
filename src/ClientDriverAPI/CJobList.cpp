#include "ClientDriverAPI/CJobList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "ByteBuffer/ByteBuffer.h"
#include "ClientDriverAPI/AnswerStorage.h"
#include "Hooks/Memory.h"
#include "Messages/RecordSerialization.h"

namespace {

using ClientDriverAPI::JobListStorage;

static_assert(std::is_standard_layout_v<JobListStorage>, "the list must share the storage's address");

constexpr std::size_t SmallestJob = MinimumEncodedSize<JobAdvancedInfo>::value;
// As for any list a buffer reads while it arrives, storage is sized at most
// this far ahead of the bytes that have arrived.
constexpr std::size_t GrowthBytes = std::size_t{1} << 20;

// How many bytes ahead the storage may be sized: those of the message that
// have arrived so far (all of it when it is held whole), at least GrowthBytes.
std::size_t Allowance(const ByteBuffer& buffer) {
    const std::size_t arrived = buffer.ReadPosition() + (buffer.Remaining() - buffer.Unarrived());
    return std::max(arrived, GrowthBytes);
}

[[noreturn]] void ThrowShortRead(const ByteBuffer& buffer, std::size_t length) {
    throw ByteBufferException(false, buffer.ReadPosition() + length, length, buffer.Size());
}

template <class T>
T* AllocateArray(std::size_t count) {
    void* memory = Network::Allocate(count * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

// Room for entry `done` of `count`; the entries before it move along.
void GrowEntries(JobListStorage& list, std::size_t done, std::size_t count, std::size_t allowance) {
    std::size_t capacity = std::min(count, std::max(list.entryCapacity * 2, allowance / SmallestJob));
    capacity = std::max(capacity, done + 1);
    auto* entries = AllocateArray<ostrilan_job>(capacity);
    if (done != 0) std::memcpy(entries, list.entries, done * sizeof(ostrilan_job));
    Network::Release(list.entries);
    list.entries = entries;
    list.entryCapacity = capacity;
}

// Room for more of the `wanted` name bytes still to come, `used` bytes being
// kept; the names of the `done` entries move along.
void GrowNames(JobListStorage& list, std::size_t used, std::size_t wanted, std::size_t done, std::size_t allowance) {
    std::size_t capacity = std::max(list.nameCapacity * 2, used + std::min(wanted, allowance));
    capacity = std::max(capacity, std::size_t{4096});
    char* names = AllocateArray<char>(capacity);
    if (used != 0) std::memcpy(names, list.names, used);
    for (std::size_t entry = 0; entry < done; ++entry)
        list.entries[entry].name = names + (list.entries[entry].name - list.names);
    Network::Release(list.names);
    list.names = names;
    list.nameCapacity = capacity;
}

// Reads a name of `size` bytes and its terminating NUL to names[used...].
void ReadName(ByteBuffer& buffer, JobListStorage& list, std::size_t& used, std::size_t size, std::size_t done) {
    std::size_t left = size;
    for (;;) {
        const std::size_t room = list.nameCapacity - used;
        if (room > left) {
            buffer.Transfer(list.names + used, left);
            used += left;
            list.names[used++] = '\0';
            return;
        }
        // A name longer than what remains of the message costs no memory.
        if (left > buffer.Remaining()) ThrowShortRead(buffer, left);
        buffer.Transfer(list.names + used, room);
        used += room;
        left -= room;
        GrowNames(list, used, left + 1, done, Allowance(buffer));
    }
}

}  // namespace

namespace ClientDriverAPI {

void FreeJobListStorage(JobListStorage* storage) {
    if (storage == nullptr) return;
    Network::Release(storage->entries);
    Network::Release(storage->names);
    Network::Release(storage);
}

std::size_t JobListBytes(const JobListStorage& storage) {
    return sizeof storage + storage.entryCapacity * sizeof(ostrilan_job) + storage.nameCapacity;
}

CJobListAnswer::~CJobListAnswer() {
    if (store != nullptr)
        store->KeepJobList(list);
    else
        FreeJobListStorage(list);
}

CJobListAnswer& CJobListAnswer::operator=(CJobListAnswer&& other) noexcept {
    if (this == &other) return *this;
    JobListStorage* replaced = std::exchange(list, std::exchange(other.list, nullptr));
    status = other.status;
    if (store != nullptr)
        store->KeepJobList(replaced);
    else
        FreeJobListStorage(replaced);
    return *this;
}

ostrilan_job_list* CJobListAnswer::HandOut() {
    JobListStorage* out = std::exchange(list, nullptr);
    if (out == nullptr) return nullptr;
    out->owner = store;
    if (store != nullptr) store->Hold();
    return &out->view;
}

void DecodeJobList(ByteBuffer& buffer, CJobListAnswer& answer) {
    unsigned int wireCount = 0;
    buffer.Fixed(answer.status, wireCount);
    // Checked before anything is sized, so a hostile count costs neither memory nor a long loop.
    if (wireCount > buffer.Remaining() / SmallestJob) ThrowShortRead(buffer, std::size_t{wireCount} * SmallestJob);
    const std::size_t count = wireCount;

    if (answer.list == nullptr && answer.store != nullptr) answer.list = answer.store->TakeJobList();
    if (answer.list == nullptr) {
        answer.list = Network::New<JobListStorage>(JobListStorage{});
        if (answer.list == nullptr) throw std::bad_alloc();
    }
    JobListStorage& list = *answer.list;
    list.view = ostrilan_job_list{};
    std::size_t used = 0;
    for (std::size_t done = 0; done < count; ++done) {
        if (done == list.entryCapacity) GrowEntries(list, done, count, Allowance(buffer));
        unsigned int size = 0;
        buffer.Fixed(size);
        const std::size_t start = used;
        ReadName(buffer, list, used, size, done);
        unsigned int unsignedValue = 0;
        int signedValue = 0;
        bool flag = false;
        buffer.Fixed(unsignedValue, signedValue, flag);
        list.entries[done] = ostrilan_job{list.names + start, size, unsignedValue, signedValue, flag ? 1 : 0};
    }
    list.view.count = count;
    list.view.jobs = count != 0 ? list.entries : nullptr;
}

}  // namespace ClientDriverAPI

extern "C" void ostrilan_job_list_free(ostrilan_job_list* jobs) {
    if (jobs == nullptr) return;
    auto* storage = reinterpret_cast<JobListStorage*>(jobs);
    ClientDriverAPI::AnswerStorage* owner = std::exchange(storage->owner, nullptr);
    if (owner == nullptr) {
        ClientDriverAPI::FreeJobListStorage(storage);
        return;
    }
    owner->KeepJobList(storage);
    owner->LetGo();
}
