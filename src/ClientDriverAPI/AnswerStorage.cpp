/*
 * Keeps one set of byte blocks and one job list between answers, behind a mutex and a count of
 * holders. Storage moves in and out by swapping under the lock, and what was displaced is freed
 * after the lock is released. Keeping works only between Open and Close; the last LetGo destroys
 * the object.
 */
#include "ClientDriverAPI/AnswerStorage.h"

#include <new>
#include <utility>

#include "ClientDriverAPI/CJobList.h"
#include "ClientDriverAPI/Session.h"
#include "Hooks/Memory.h"

namespace ClientDriverAPI {

AnswerStorage* AnswerStorage::Make() {
    void* memory = Network::Allocate(sizeof(AnswerStorage));
    return memory != nullptr ? ::new (memory) AnswerStorage() : nullptr;
}

AnswerStorage::~AnswerStorage() { FreeJobListStorage(jobList_); }

void AnswerStorage::Hold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++holders_;
}

void AnswerStorage::LetGo() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The maker counts as one, so with two answers out the count is 3 and the third call goes
        // on. The inner scope must end first: the mutex is a member and may not be destroyed while
        // locked.
        if (--holders_ != 0) return;
    }
    this->~AnswerStorage();
    Network::Release(this);
}

void AnswerStorage::Open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

void AnswerStorage::Close() {
    // What is kept is freed outside the lock: a caller freeing an answer on
    // another thread meanwhile does not wait for the pages to go.
    SpareByteBlocks blocks;
    JobListStorage* jobList = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Cleared under the same lock as the swaps, so a KeepBlocks that comes later cannot refill
        // the emptied store.
        open_ = false;
        blocks.Swap(blocks_);
        std::swap(jobList, jobList_);
    }
    FreeJobListStorage(jobList);
}

void AnswerStorage::KeepBlocks(OstrilanMeasurementsFull& record) {
    SpareByteBlocks incoming;
    ClientDriverAPI::KeepBlocks(record, incoming);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (open_) incoming.Swap(blocks_);
    }
    // `incoming` now holds the blocks replaced (or, while closed, those freed).
}

void AnswerStorage::LendBlocks(SpareByteBlocks& spares) {
    SpareByteBlocks lent;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        lent.Swap(blocks_);
    }
    // `lent` leaves with the blocks `spares` had before and frees them on return.
    spares.Swap(lent);
}

void AnswerStorage::KeepJobList(JobListStorage* storage) {
    if (storage == nullptr) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // After the swap `storage` is the list replaced, possibly null; while closed it is still
        // the caller's.
        if (open_) std::swap(storage, jobList_);
    }
    FreeJobListStorage(storage);
}

JobListStorage* AnswerStorage::TakeJobList() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(jobList_, nullptr);
}

std::size_t AnswerStorage::Bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.Bytes() + (jobList_ != nullptr ? JobListBytes(*jobList_) : 0);
}

}  // namespace ClientDriverAPI
