// The C interface's job list, decoded from the answer straight into the form
// ostrilan_get_jobs hands out: no list of records in between, and no copy.
// The storage of a list freed goes back to its driver's AnswerStorage, which
// the next list is decoded into.
#pragma once

#include <cstddef>

#include <OstrilanDriverAPI/ostrilan.h>

class ByteBuffer;

namespace ClientDriverAPI {

class AnswerStorage;

/// What ostrilan_job_list points to: the list comes first, so that the
/// caller's pointer is the storage's own. The entries and the names are
/// blocks of their own, grown while a list is decoded and kept between lists;
/// each entry's name points into the names block.
struct JobListStorage {
    ostrilan_job_list view;
    ostrilan_job* entries;
    std::size_t entryCapacity;
    char* names;
    std::size_t nameCapacity;
    /// Where ostrilan_job_list_free gives the storage back; null: it is freed.
    AnswerStorage* owner;
};

/// Frees `storage` with its blocks; null is ignored.
void FreeJobListStorage(JobListStorage* storage);
/// The bytes `storage` holds, its blocks included.
std::size_t JobListBytes(const JobListStorage& storage);

/// Answer 2 as a C driver receives it. The storage decoded into comes from
/// `store` (a new one when the store keeps none) and goes back there unless
/// it is handed out.
struct CJobListAnswer {
    CJobListAnswer() = default;
    explicit CJobListAnswer(AnswerStorage* from) : store(from) {}
    ~CJobListAnswer();
    CJobListAnswer(const CJobListAnswer&) = delete;
    /// Takes `other`'s status and list (giving back its own); the store stays
    /// the receiving driver's. A receive cut short resets the answer this way.
    CJobListAnswer& operator=(CJobListAnswer&& other) noexcept;

    /// The decoded list for the caller, owned by the caller from now on.
    ostrilan_job_list* HandOut();

    int status = 0;
    JobListStorage* list = nullptr;
    AnswerStorage* store = nullptr;

private:
    /// To the store when there is one, else freed.
    void GiveBack(JobListStorage* storage) const;
};

/// Reads answer 2 (status, then the jobs) into `answer`. Memory follows the
/// bytes that arrive, as for any list the buffer reads: a count or a name
/// longer than what has arrived grows the storage step by step. Throws
/// ByteBufferException for a short payload and std::bad_alloc when no
/// memory was to be had. Only reads: the C interface never sends a list.
void DecodeJobList(ByteBuffer& buffer, CJobListAnswer& answer);

}  // namespace ClientDriverAPI
