/*
 * One chain per message both fills and parses its payload, so reordering fields changes the layout
 * in both directions. Records and containers of them rely on the operators from
 * RecordSerialization.h.
 */
#include "Messages/SerializedMessages.h"

#include "ByteBuffer/ByteBuffer.h"
#include "Messages/RecordSerialization.h"

// clang-format reads a statement such as `buffer & field;` as a declaration and would print `buffer& field;`.
// clang-format off

void SerializeMessage(ByteBuffer& buffer, MsgAddJob& message) {
    buffer & message.jobName & message.jobData & message.jobParameter;
}

void SerializeMessage(ByteBuffer& buffer, MsgDeleteJob& message) {
    buffer & message.jobName;
}

void SerializeMessage(ByteBuffer& buffer, MsgDoJob& message) {
    buffer & message.jobName;
}

void SerializeMessage(ByteBuffer& buffer, MsgGetMeasure& message) {
    buffer & message.jobName;
}

void SerializeMessage(ByteBuffer& buffer, MsgGetSample& message) {
    buffer & message.jobName & message.sampleIndex;
}

void SerializeMessage(ByteBuffer& buffer, MsgUserMessage& message) {
    // The text goes as 32-bit characters, so UTF-8 has to pass through DecodeUtf8 before it gets
    // here.
    buffer & message.text;
}

void SerializeMessage(ByteBuffer& buffer, MsgAnswerJobInfo& message) {
    buffer & message.status & message.jobs;
}

void SerializeMessage(ByteBuffer& buffer, MsgAnswerGetLog& message) {
    buffer & message.status & message.log;
}

void SerializeMessage(ByteBuffer& buffer, MsgAnswerGetMeasure& message) {
    // After the status come two maps, by angle: the measurements, then the images. Empty ones
    // still take 4 bytes each.
    buffer & message.status & message.measurements;
}

void SerializeMessage(ByteBuffer& buffer, MsgAnswerGetSample& message) {
    buffer & message.status & message.measurements;
}
// clang-format on
