// What a C driver keeps of the answers its caller has freed, so that the next
// answer is received into memory already mapped rather than fresh pages:
// the byte blocks of one measurement record and one job list's storage.
//
// A caller may free an answer on any thread, also after the driver itself is
// gone. So the driver and every answer it handed out share one store, each
// holding it once; the last to let go frees it. A lock guards what is kept.
//
// What the store keeps, and for how long:
//   measurement blocks  those of the measurement answer freed last, at most
//                       SpareByteBlocks::Slots blocks of at least 64 KiB each;
//                       a later freed answer's blocks replace them
//   job list storage    that of the job list freed last; a later one replaces it
// Only while the driver holds a link: ostrilan_disconnect, ostrilan_terminate,
// a new connect and ostrilan_driver_free give it all back, and an answer
// freed while there is no link is freed at once.
#pragma once

#include <cstddef>
#include <mutex>

#include <OstrilanDriverAPI/Records.h>

#include "ByteBuffer/SpareByteBlocks.h"

namespace ClientDriverAPI {

struct JobListStorage;

class AnswerStorage {
public:
    /// A store held once, by its maker; null when no memory was to be had.
    static AnswerStorage* Make();

    /// One more holder: an answer handed out.
    void Hold();
    /// A holder lets go; the last one frees the store.
    void LetGo();

    /// The driver got a link: answers freed from now on are kept.
    void Open();
    /// The driver's link ended: what is kept is freed, and answers freed from now on too.
    void Close();

    /// A freed measurement answer's record: its byte blocks replace those kept (or are freed,
    /// while closed). The record is left without blocks.
    void KeepBlocks(OstrilanMeasurementsFull& record);
    /// Moves the kept blocks into `spares`, whose own blocks are freed.
    void LendBlocks(SpareByteBlocks& spares);

    /// A freed job list's storage: it replaces the one kept (or is freed, while closed); null is ignored.
    void KeepJobList(JobListStorage* storage);
    /// The kept job list storage, taken out of the store; null when none is kept.
    JobListStorage* TakeJobList();

    /// The bytes kept now.
    std::size_t Bytes() const;

private:
    // Made by Make and freed by the last LetGo only.
    AnswerStorage() = default;
    ~AnswerStorage();

    mutable std::mutex mutex_;
    std::size_t holders_ = 1;
    bool open_ = false;
    SpareByteBlocks blocks_;
    JobListStorage* jobList_ = nullptr;
};

}  // namespace ClientDriverAPI
