// The messages that travel serialized, since they hold texts, containers or
// records, and their serializers. Each SerializeMessage names the fields in
// payload order and serves both directions, as the buffer's mode decides.
#pragma once

#include <string>
#include <vector>

#include <OstrilanDriverAPI/Records.h>

class ByteBuffer;

/// Request 8: add a job.
struct MsgAddJob {
    std::string jobName;
    std::string jobData;
    unsigned int jobParameter = 0;
};

/// Request 4: delete a job.
struct MsgDeleteJob {
    std::string jobName;
};

/// Request 9: run a job.
struct MsgDoJob {
    std::string jobName;
};

/// Request 5: fetch a job's measurement.
struct MsgGetMeasure {
    std::string jobName;
};

/// Request 6: fetch one sample of a job.
struct MsgGetSample {
    std::string jobName;
    int sampleIndex = 0;
};

/// Request 11: a message for the service to show to the user.
struct MsgUserMessage {
    std::u32string text;
};

/// Answer 2: the job list.
struct MsgAnswerJobInfo {
    int status = 0;
    std::vector<JobAdvancedInfo> jobs;
};

/// Answer 12: the service's log.
struct MsgAnswerGetLog {
    unsigned int status = 0;
    std::string log;
};

/// Answer 5: a job's measurement.
struct MsgAnswerGetMeasure {
    int status = 0;
    OstrilanMeasurementsFull measurements;
};

/// Answer 6: one sample of a job; the same layout as MsgAnswerGetMeasure.
struct MsgAnswerGetSample {
    int status = 0;
    OstrilanMeasurementsFull measurements;
};

/// jobName, jobData, jobParameter.
void SerializeMessage(ByteBuffer& buffer, MsgAddJob& message);
/// jobName.
void SerializeMessage(ByteBuffer& buffer, MsgDeleteJob& message);
/// jobName.
void SerializeMessage(ByteBuffer& buffer, MsgDoJob& message);
/// jobName.
void SerializeMessage(ByteBuffer& buffer, MsgGetMeasure& message);
/// jobName, sampleIndex.
void SerializeMessage(ByteBuffer& buffer, MsgGetSample& message);
/// text.
void SerializeMessage(ByteBuffer& buffer, MsgUserMessage& message);
/// status, jobs.
void SerializeMessage(ByteBuffer& buffer, MsgAnswerJobInfo& message);
/// status, log.
void SerializeMessage(ByteBuffer& buffer, MsgAnswerGetLog& message);
/// status, measurements.
void SerializeMessage(ByteBuffer& buffer, MsgAnswerGetMeasure& message);
/// status, measurements.
void SerializeMessage(ByteBuffer& buffer, MsgAnswerGetSample& message);
