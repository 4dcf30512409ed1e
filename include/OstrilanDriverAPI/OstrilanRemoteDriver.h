/// @file
/// OstrilanRemoteDriver, the C++ class of the library: remote control of the
/// instrument's driver service, "OstrilanDriver.exe", over TCP on 127.0.0.1
/// port 8889; and NotConnected, the result of its int requests without a
/// link.
///
/// Every request runs on the calling thread and blocks until the service's
/// answer arrives. One object must be used by one thread at a time, and
/// Connect/NetConnect calls on different threads must not overlap (each
/// installs the process-wide error handler, which prints the network
/// library's reports on standard output, one line each).
#pragma once

#include <OstrilanDriverAPI/ByteBufferException.h>
#include <OstrilanDriverAPI/Export.h>
#include <OstrilanDriverAPI/Hooks.h>
#include <OstrilanDriverAPI/Records.h>

namespace Network {
class Connection;
}
namespace Recording {
class FrameRecorder;
}

#include <string>
#include <vector>

/// The int result of int requests made without a connection, or whose link
/// broke before the answer arrived.
constexpr int NotConnected = 0x01000000;

/// A link to the driver service and the requests it answers. Copies share
/// one link; the service keeps running when the last of them is destroyed
/// (Terminate ends it).
// Only the public members are exported, each on its own: the private ones are
// no part of the interface and stay out of the library's export table.
class OstrilanRemoteDriver {
public:
    /// An unlinked object: no connection, no process, no handler installed.
    OSTRILAN_API OstrilanRemoteDriver();

    /// Shares `other`'s connection and service handles; the last object that
    /// holds them releases them.
    OSTRILAN_API OstrilanRemoteDriver(const OstrilanRemoteDriver& other);

    /// Releases this object's hold on its connection and service handles. It
    /// sends nothing and never ends the service.
    OSTRILAN_API ~OstrilanRemoteDriver();

    /// Drops this object's hold on what it had and shares `other`'s.
    OSTRILAN_API OstrilanRemoteDriver& operator=(const OstrilanRemoteDriver& other);

    /// Links to the service (starting "OstrilanDriver.exe" from the current
    /// directory when nobody answers) and performs the connect handshake.
    /// True when the service answered with status 0. A second call drops the
    /// earlier link first. When no memory is to be had for the link's
    /// serializers, the link is dropped again and the result is false.
    OSTRILAN_API bool Connect();

    /// As Connect, with the net-connect handshake that hands the 4 bytes at
    /// `netAddress` to the service. A null `netAddress` is refused with false
    /// at once: nothing is started, sent or dropped.
    OSTRILAN_API bool NetConnect(unsigned char* const netAddress);

    /// Asks the service to end; waits for nothing. Does nothing unlinked.
    OSTRILAN_API void Terminate();

    /// Bounds every later request, the connect handshake included, to
    /// `milliseconds`; 0xFFFFFFFF (the default) waits for each answer without
    /// a limit. A request that gets no answer in time is reported once and
    /// drops the link, shared copies included (a late answer would otherwise
    /// be taken for the next request's): requests then give NotConnected
    /// until the next Connect or NetConnect.
    OSTRILAN_API void SetRequestTimeout(unsigned int milliseconds);

    /// Records every frame of this object's link, sent and received, into a
    /// new pcap file at `path` (see docs/record-replay.md): from now on when
    /// linked, and on the link of every later Connect or NetConnect, its
    /// handshake included, until StopRecording or destruction. Each frame is
    /// flushed as it is appended, so a crash loses at most the one being
    /// written. False (and no recording) when `path` is null or cannot be
    /// written. A copy does not record; assignment stops the recording.
    OSTRILAN_API bool StartRecording(const char* path);

    /// Ends the recording and closes its file; does nothing when none runs.
    OSTRILAN_API void StopRecording();

    // Requests. Each sends one request and blocks until its answer arrives.
    // An answer whose payload ends early throws ByteBufferException and leaves
    // the caller's containers untouched.

    /// Adds a job. The service's status (0: success), or NotConnected.
    OSTRILAN_API int AddJob2(const std::string& jobName, const std::string& jobData, unsigned int jobParameter);

    /// Runs a job. The service's status, or NotConnected.
    OSTRILAN_API int DoJob(const std::string& jobName);

    /// Deletes a job. True exactly when the service answered with status 0.
    OSTRILAN_API bool DeleteJob(const std::string& jobName);

    /// Replaces `jobs` by the service's job list and returns its length; 0
    /// with `jobs` untouched on a non-zero status, a broken link or no link.
    OSTRILAN_API int GetJobs(std::vector<JobAdvancedInfo>& jobs);

    /// Cancels the work in progress. The service's status, or NotConnected.
    OSTRILAN_API int Cancel();

    /// Replaces `result` by the job's measurements when the service answers
    /// with status 0 (or the link breaks: then by an empty record); leaves it
    /// untouched on a non-zero status, without a link, or when no memory was
    /// to be had for the answer (then nothing is sent).
    OSTRILAN_API void GetMeasure(const std::string& jobName, OstrilanMeasurementsFull& result);

    /// As GetMeasure, for one sample of the job.
    OSTRILAN_API void GetSample(const std::string& jobName, int sampleIndex, OstrilanMeasurementsFull& result);

    /// Replaces `log` by the service's log text (whatever the status; by an
    /// empty text when the link breaks) and returns the status, or
    /// NotConnected with `log` untouched when there is no link.
    OSTRILAN_API int GetLog(std::string& log);

    /// Asks the service to show `text` (32-bit characters) to the user. The
    /// service's status, or NotConnected.
    OSTRILAN_API int ShowMessage(const std::u32string& text);

private:
    bool InternalConnect(bool withAddress, unsigned char* const netAddress);
    void ReleaseLink();
    /// The connection, or null when there is none or a time-out abandoned it.
    Network::Connection* Link() const;

    // The session's link as it was made, for this object's recorder and a
    // debugger; the shared session owns the connection and the handles.
    void* processHandle;
    void* threadHandle;
    Network::Connection* connection;
    struct OstrilanLinkShare* share;  ///< the session the copies share, and how many hold it
    unsigned int requestTimeoutMs;
    Recording::FrameRecorder* recorder;  ///< this object's own, attached to its link
};
