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

template <class T>
T* AllocateArray(std::size_t count) {
    void* memory = Network::Allocate(count * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

// Room for entry `done` of `count`, as far as the bytes that arrived allow,
// as for any list a buffer reads; the entries before it move along.
void GrowEntries(JobListStorage& list, std::size_t done, std::size_t count, const ByteBuffer& buffer) {
    std::size_t capacity = std::min(count, std::max(list.entryCapacity * 2, buffer.ElementAllowance(SmallestJob)));
    capacity = std::max(capacity, done + 1);
    auto* entries = AllocateArray<ostrilan_job>(capacity);
    if (done != 0) std::memcpy(entries, list.entries, done * sizeof(ostrilan_job));
    Network::Release(list.entries);
    list.entries = entries;
    list.entryCapacity = capacity;
}

// Room for more of the `wanted` name bytes still to come, as far as the
// bytes that arrived allow, `used` bytes being kept; the names of the `done`
// entries move along.
void GrowNames(JobListStorage& list, std::size_t used, std::size_t wanted, std::size_t done, const ByteBuffer& buffer) {
    std::size_t capacity = std::max(list.nameCapacity * 2, used + std::min(wanted, buffer.ElementAllowance(1)));
    capacity = std::max(capacity, std::size_t{4096});
    char* names = AllocateArray<char>(capacity);
    if (used != 0) std::memcpy(names, list.names, used);
    for (std::size_t entry = 0; entry < done; ++entry)
        list.entries[entry].name = names + (list.entries[entry].name - list.names);
    Network::Release(list.names);
    list.names = names;
    list.nameCapacity = capacity;
}

// Reads a name of `size` bytes and its terminating NUL to names[used...],
// growing the names as it goes; returns the bytes of names used after it.
std::size_t ReadName(ByteBuffer& buffer, JobListStorage& list, std::size_t used, std::size_t size, std::size_t done) {
    std::size_t left = size;
    for (;;) {
        const std::size_t room = list.nameCapacity - used;
        if (room > left) {
            buffer.Transfer(list.names + used, left);
            used += left;
            list.names[used++] = '\0';
            return used;
        }
        // A name longer than what remains of the message costs no memory.
        if (left > buffer.Remaining()) buffer.ThrowShortRead(left);
        buffer.Transfer(list.names + used, room);
        used += room;
        left -= room;
        GrowNames(list, used, left + 1, done, buffer);
    }
}

// Reads the jobs from `done` on (up to `limit`) that lie whole in the bytes
// at hand and whose names fit the room left, straight from those bytes: a
// job list is a long run of small records, and a cursor in a register reads
// them in a fraction of the steps that a transfer per field takes. Returns
// the jobs read by then; the rest is for the reads of the buffer.
std::size_t ReadJobsAtHand(ByteBuffer& buffer, JobListStorage& list, std::size_t done, std::size_t limit,
                           std::size_t& used) {
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::size_t fields = 4 + 4 + 1;  // unsigned value, signed value, flag
    std::size_t held = 0;
    const unsigned char* const first = buffer.AtHand(held);
    const unsigned char* at = first;
    const unsigned char* const end = first + held;
    ostrilan_job* const entries = list.entries;
    char* const names = list.names;
    const std::size_t nameCapacity = list.nameCapacity;
    std::size_t next = used;
    for (; done < limit && static_cast<std::size_t>(end - at) >= 4; ++done) {
        std::uint32_t size = 0;
        std::memcpy(&size, at, 4);
        // Compared as differences: a hostile size could wrap a sum.
        if (static_cast<std::size_t>(end - at) - 4 < fields || static_cast<std::size_t>(end - at) - 4 - fields < size ||
            nameCapacity - next <= size)
            break;
        ByteBuffer::CopyBytes(names + next, at + 4, size);
        names[next + size] = '\0';
        const unsigned char* const values = at + 4 + size;
        std::uint32_t unsignedValue = 0;
        std::int32_t signedValue = 0;
        std::memcpy(&unsignedValue, values, 4);
        std::memcpy(&signedValue, values + 4, 4);
        entries[done] = ostrilan_job{names + next, size, unsignedValue, signedValue, values[8] != 0 ? 1 : 0};
        next += std::size_t{size} + 1;
        at = values + fields;
    }
    buffer.Skip(static_cast<std::size_t>(at - first));
    used = next;
#else
    (void)buffer;
    (void)list;
    (void)limit;
    (void)used;
#endif
    return done;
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

CJobListAnswer::~CJobListAnswer() { GiveBack(list); }

CJobListAnswer& CJobListAnswer::operator=(CJobListAnswer&& other) noexcept {
    if (this == &other) return *this;
    GiveBack(std::exchange(list, std::exchange(other.list, nullptr)));
    status = other.status;
    return *this;
}

void CJobListAnswer::GiveBack(JobListStorage* storage) const {
    if (store != nullptr)
        store->KeepJobList(storage);
    else
        FreeJobListStorage(storage);
}

ostrilan_job_list* CJobListAnswer::HandOut() {
    JobListStorage* out = std::exchange(list, nullptr);
    if (out == nullptr) return nullptr;
    out->owner = store;
    if (store != nullptr) store->Hold();
    return &out->view;
}

void DecodeJobList(ByteBuffer& buffer, CJobListAnswer& answer) {
    buffer.Fixed(answer.status);
    // Checked before anything is sized, so a hostile count costs neither memory nor a long loop.
    const std::size_t count = buffer.ReadCount(SmallestJob);

    if (answer.list == nullptr && answer.store != nullptr) answer.list = answer.store->TakeJobList();
    if (answer.list == nullptr) {
        answer.list = Network::New<JobListStorage>(JobListStorage{});
        if (answer.list == nullptr) throw std::bad_alloc();
    }
    JobListStorage& list = *answer.list;
    list.view = ostrilan_job_list{};
    std::size_t used = 0;
    for (std::size_t done = 0; done < count;) {
        if (done == list.entryCapacity) GrowEntries(list, done, count, buffer);
        done = ReadJobsAtHand(buffer, list, done, std::min(count, list.entryCapacity), used);
        if (done == count || done == list.entryCapacity) continue;
        // The next job is not whole at hand, or its name needs more room: read as any record is.
        unsigned int size = 0;
        buffer.Fixed(size);
        const std::size_t start = used;
        used = ReadName(buffer, list, used, size, done);
        unsigned int unsignedValue = 0;
        int signedValue = 0;
        bool flag = false;
        buffer.Fixed(unsignedValue, signedValue, flag);
        list.entries[done] = ostrilan_job{list.names + start, size, unsignedValue, signedValue, flag ? 1 : 0};
        ++done;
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
