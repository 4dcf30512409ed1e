-- Wireshark dissector (Lua, Wireshark 4.0 and later) for the link between an
-- application and the driver service OstrilanDriver.exe on TCP port 8889.
--
-- Every frame is a 16-byte header (payload size u32, 4 bytes without meaning,
-- message type u64, all little-endian) and its payload. Frames to the
-- service's port are requests, frames from it answers. docs/protocol.md
-- describes every message; docs/wireshark.md how to use this file.
--
--   tshark -X lua_script:tools/wireshark/ostrilan.lua -r capture.pcapng -Y ostrilan

local ostrilan = Proto("ostrilan", "Ostrilan driver service link")

local HEADER_SIZE = 16
local SERVICE_PORT = 8889
-- A frame announcing more than this is taken as garbage rather than waited for.
local MAX_PAYLOAD = 0x40000000

-- BEGIN MESSAGES
-- One row per message type id. request/answer name the structure that
-- travels in that direction (answer = nil: no answer is sent), *_encoding is
-- "raw" (the structure's bytes) or "serialized" (fields in order, counts in
-- front), answer_id is the type id the answer travels under.
local MESSAGES = {
    [1]  = { name = "connect",      request = "MsgConnect",     request_encoding = "raw",        answer = "MsgAnswer",           answer_encoding = "raw",        answer_id = 1 },
    [2]  = { name = "get jobs",     request = "MsgGetJobs",     request_encoding = "raw",        answer = "MsgAnswerJobInfo",    answer_encoding = "serialized", answer_id = 2 },
    [3]  = { name = "terminate",    request = "MsgTerminate",   request_encoding = "raw",        answer = nil,                   answer_encoding = nil,          answer_id = nil },
    [4]  = { name = "delete job",   request = "MsgDeleteJob",   request_encoding = "serialized", answer = "MsgAnswer",           answer_encoding = "raw",        answer_id = 4 },
    [5]  = { name = "get measure",  request = "MsgGetMeasure",  request_encoding = "serialized", answer = "MsgAnswerGetMeasure", answer_encoding = "serialized", answer_id = 5 },
    [6]  = { name = "get sample",   request = "MsgGetSample",   request_encoding = "serialized", answer = "MsgAnswerGetSample",  answer_encoding = "serialized", answer_id = 6 },
    [7]  = { name = "net connect",  request = "MsgNetConnect",  request_encoding = "raw",        answer = "MsgAnswer",           answer_encoding = "raw",        answer_id = 1 },
    [8]  = { name = "add job",      request = "MsgAddJob",      request_encoding = "serialized", answer = "MsgAnswer",           answer_encoding = "raw",        answer_id = 8 },
    [9]  = { name = "do job",       request = "MsgDoJob",       request_encoding = "serialized", answer = "MsgAnswer",           answer_encoding = "raw",        answer_id = 9 },
    [10] = { name = "cancel",       request = "MsgCancel",      request_encoding = "raw",        answer = "MsgAnswer",           answer_encoding = "raw",        answer_id = 10 },
    [11] = { name = "user message", request = "MsgUserMessage", request_encoding = "serialized", answer = "MsgAnswer",           answer_encoding = "raw",        answer_id = 11 },
    [12] = { name = "get log",      request = "MsgGetLog",      request_encoding = "raw",        answer = "MsgAnswerGetLog",     answer_encoding = "serialized", answer_id = 12 },
}
-- END MESSAGES

-- The payload size of each raw structure.
local RAW_SIZES = {
    MsgConnect = 8, MsgNetConnect = 8, MsgTerminate = 1, MsgGetJobs = 3,
    MsgCancel = 1, MsgGetLog = 1, MsgAnswer = 4,
}

-- The requests answered under each answer id (two under the connect id).
local ANSWERED_BY = {}
for id, message in pairs(MESSAGES) do
    if message.answer_id then
        ANSWERED_BY[message.answer_id] = ANSWERED_BY[message.answer_id] or {}
        table.insert(ANSWERED_BY[message.answer_id], id)
    end
end
for _, ids in pairs(ANSWERED_BY) do table.sort(ids) end

-- ------------------------------------------------------------------ fields

local f = {}
local fields = {}
local function field(key, constructor, abbrev, name, ...)
    f[key] = constructor("ostrilan." .. abbrev, name, ...)
    table.insert(fields, f[key])
end
field("size", ProtoField.uint32, "size", "Payload size", base.DEC)
field("unused", ProtoField.uint32, "unused", "Unused header bytes", base.HEX)
field("type", ProtoField.uint64, "type", "Message type", base.DEC)
field("direction", ProtoField.string, "direction", "Direction")
field("answers", ProtoField.string, "answers", "Answers the request")
field("status", ProtoField.int32, "status", "Status", base.DEC)
field("count", ProtoField.uint32, "count", "Count", base.DEC)
field("padding", ProtoField.bytes, "padding", "Bytes without meaning")
field("trailing", ProtoField.bytes, "trailing", "Bytes after the last field")
field("payload", ProtoField.bytes, "payload", "Payload")
field("connect_flag", ProtoField.uint8, "connect.flag", "Connect flag", base.DEC)
field("connect_parameter", ProtoField.uint32, "connect.parameter", "Connect parameter", base.DEC)
field("net_address", ProtoField.ipv4, "connect.address", "Net address")
field("job_name", ProtoField.string, "job.name", "Job name")
field("job_data", ProtoField.string, "job.data", "Job data")
field("job_parameter", ProtoField.uint32, "job.parameter", "Job parameter", base.DEC)
field("sample_index", ProtoField.int32, "sample.index", "Sample index", base.DEC)
field("message_text", ProtoField.string, "message.text", "Message text")
field("log", ProtoField.string, "log", "Log")
field("jobs", ProtoField.uint32, "jobs", "Jobs", base.DEC)
field("job", ProtoField.none, "job", "Job")
field("job_unsigned", ProtoField.uint32, "job.unsigned", "Unsigned value", base.DEC)
field("job_signed", ProtoField.int32, "job.signed", "Signed value", base.DEC)
field("job_flag", ProtoField.bool, "job.flag", "Flag")
field("measurements", ProtoField.uint32, "measurements", "Measurements (angles)", base.DEC)
field("measurement", ProtoField.none, "measurement", "Measurement")
field("measurement_angle", ProtoField.int32, "measurement.angle", "Angle", base.DEC)
field("integer64", ProtoField.int64, "measurement.integer64", "integer64", base.DEC)
field("integer32", ProtoField.int32, "measurement.integer32", "integer32", base.DEC)
field("spectrum", ProtoField.float, "measurement.spectrum", "Spectrum value")
for i = 1, 3 do
    field("value" .. i, ProtoField.float, "measurement.value" .. i, "value" .. i)
end
field("images", ProtoField.uint32, "images", "Images", base.DEC)
field("image", ProtoField.none, "image", "Image")
field("image_angle", ProtoField.int32, "image.angle", "Angle", base.DEC)
for block = 1, 2 do
    field("bytes" .. block .. "_size", ProtoField.uint32, "image.bytes" .. block .. ".size",
          "bytes" .. block .. " size", base.DEC)
    field("bytes" .. block, ProtoField.bytes, "image.bytes" .. block, "bytes" .. block)
end
for i = 1, 7 do
    field("info" .. i, ProtoField.double, "image.info.value" .. i, "info.value" .. i)
end

ostrilan.fields = fields

local e = {
    unknown_type = ProtoExpert.new("ostrilan.expert.unknown_type", "Unknown message type",
                                   expert.group.MALFORMED, expert.severity.ERROR),
    no_answer = ProtoExpert.new("ostrilan.expert.no_answer", "No answer travels under this type",
                                expert.group.MALFORMED, expert.severity.ERROR),
    raw_size = ProtoExpert.new("ostrilan.expert.raw_size", "Payload size differs from the raw message's",
                               expert.group.MALFORMED, expert.severity.ERROR),
    short = ProtoExpert.new("ostrilan.expert.short", "Payload shorter than its fields and counts",
                            expert.group.MALFORMED, expert.severity.ERROR),
    trailing = ProtoExpert.new("ostrilan.expert.trailing", "Bytes after the last field",
                               expert.group.MALFORMED, expert.severity.WARN),
    too_large = ProtoExpert.new("ostrilan.expert.too_large", "Implausible payload size; the rest is not dissected",
                                expert.group.MALFORMED, expert.severity.ERROR),
    bad_char = ProtoExpert.new("ostrilan.expert.bad_char", "Text holds a value that is no Unicode scalar value",
                               expert.group.MALFORMED, expert.severity.WARN),
}
ostrilan.experts = { e.unknown_type, e.no_answer, e.raw_size, e.short, e.trailing, e.too_large, e.bad_char }

local prefs = ostrilan.prefs
prefs.port = Pref.uint("Service port", SERVICE_PORT, "TCP port the driver service listens on")

-- ------------------------------------------------------------------ reading

-- A cursor over one payload. Every take checks the bytes left and raises
-- SHORT when they do not suffice, so a decoder reads as if all were there.
local SHORT = {}
local Cursor = {}
Cursor.__index = Cursor

local function new_cursor(tvb)
    return setmetatable({ tvb = tvb, offset = 0, size = tvb:len() }, Cursor)
end

function Cursor:left() return self.size - self.offset end

function Cursor:take(length)
    if length > self:left() then
        self.wanted = length
        error(SHORT)
    end
    local range = self.tvb(self.offset, length)
    self.offset = self.offset + length
    return range
end

-- A count, checked against the bytes left for `minimum` bytes per element;
-- shown as `fieldname`, labelled `what` when that is the generic count.
function Cursor:count(tree, fieldname, what, minimum)
    local range = self:take(4)
    local count = range:le_uint()
    local item = tree:add_le(fieldname, range)
    if fieldname == f.count then item:set_text(what .. " count: " .. count) end
    if count * minimum > self:left() then
        self.wanted = count * minimum
        error(SHORT)
    end
    return count
end

-- Code points as UTF-8; a value that is no scalar value becomes U+FFFD.
local function utf8_of(code)
    if code >= 0xD800 and code <= 0xDFFF or code > 0x10FFFF then return "\239\191\189", false end
    if code < 0x80 then return string.char(code), true end
    if code < 0x800 then
        return string.char(0xC0 + math.floor(code / 0x40), 0x80 + code % 0x40), true
    end
    if code < 0x10000 then
        return string.char(0xE0 + math.floor(code / 0x1000), 0x80 + math.floor(code / 0x40) % 0x40,
                           0x80 + code % 0x40), true
    end
    return string.char(0xF0 + math.floor(code / 0x40000), 0x80 + math.floor(code / 0x1000) % 0x40,
                       0x80 + math.floor(code / 0x40) % 0x40, 0x80 + code % 0x40), true
end

-- A u32 count of bytes, then the bytes, shown as UTF-8.
local function text(c, tree, fieldname, what)
    local count = c:count(tree, f.count, what, 1)
    if count == 0 then
        tree:add(fieldname, c.tvb(c.offset, 0), "")
        return ""
    end
    local range = c:take(count)
    local value = range:string(ENC_UTF_8)
    tree:add(fieldname, range, value)
    return value
end

-- A u32 count of 32-bit characters, then the characters.
local function text32(c, tree, fieldname, what, pinfo)
    local count = c:count(tree, f.count, what, 4)
    local start = c.offset
    local parts, valid = {}, true
    for i = 1, count do
        local part, ok = utf8_of(c:take(4):le_uint())
        parts[i] = part
        valid = valid and ok
    end
    local value = table.concat(parts)
    local item = tree:add(fieldname, c.tvb(start, c.offset - start), value)
    if not valid then item:add_proto_expert_info(e.bad_char) end
    return value
end

local function number(c, tree, fieldname, width)
    local range = c:take(width)
    tree:add_le(fieldname, range)
    return range
end

local function quoted(value)
    if #value > 40 then value = value:sub(1, 37) .. "..." end
    return '"' .. value .. '"'
end

-- --------------------------------------------------------------- decoders
-- Each takes the cursor, the message's tree and pinfo, and returns the text
-- that follows the message's name in the Info column.

local function job_name_only(c, tree)
    return quoted(text(c, tree, f.job_name, "name"))
end

local function measurement(c, tree)
    local angle_range = c:take(4)
    local angle = angle_range:le_int()
    local sub = tree:add(f.measurement, c.tvb(angle_range:offset(), 4 + 8 + 4 + 31 * 4 + 3 * 4))
    sub:add_le(f.measurement_angle, angle_range)
    sub:append_text(" at angle " .. angle)
    number(c, sub, f.integer64, 8)
    number(c, sub, f.integer32, 4)
    for _ = 1, 31 do number(c, sub, f.spectrum, 4) end
    for i = 1, 3 do number(c, sub, f["value" .. i], 4) end
end

local function image(c, tree)
    local start = c.offset
    local angle_range = c:take(4)
    local angle = angle_range:le_int()
    local sub = tree:add(f.image, c.tvb(start, 4))
    sub:add_le(f.image_angle, angle_range)
    sub:append_text(" at angle " .. angle)
    for block = 1, 2 do
        local size_range = c:take(4)
        local size = size_range:le_uint()
        sub:add_le(f["bytes" .. block .. "_size"], size_range)
        if size > 0 then
            sub:add(f["bytes" .. block], c:take(size))
        end
    end
    for i = 1, 7 do number(c, sub, f["info" .. i], 8) end
    sub:set_len(c.offset - start)
end

local function measurements_full(c, tree)
    local count = c:count(tree, f.measurements, nil, 4 + 148)
    for _ = 1, count do measurement(c, tree) end
    local images = c:count(tree, f.images, nil, 4 + 64)
    for _ = 1, images do image(c, tree) end
    return count .. (count == 1 and " angle, " or " angles, ") .. images .. (images == 1 and " image" or " images")
end

local function status(c, tree)
    local range = c:take(4)
    tree:add_le(f.status, range)
    return "status " .. range:le_int()
end

local DECODERS = {
    MsgConnect = function(c, tree)
        number(c, tree, f.connect_flag, 1)
        tree:add(f.padding, c:take(3))
        return "parameter " .. number(c, tree, f.connect_parameter, 4):le_uint()
    end,
    MsgNetConnect = function(c, tree)
        local address = c:take(4)
        tree:add(f.net_address, address)
        number(c, tree, f.connect_parameter, 4)
        local b = {}
        for i = 0, 3 do b[i + 1] = address(i, 1):uint() end
        return table.concat(b, ".")
    end,
    MsgTerminate = function(c, tree) tree:add(f.padding, c:take(1)) return "" end,
    MsgGetJobs = function(c, tree) tree:add(f.padding, c:take(3)) return "" end,
    MsgCancel = function(c, tree) tree:add(f.padding, c:take(1)) return "" end,
    MsgGetLog = function(c, tree) tree:add(f.padding, c:take(1)) return "" end,
    MsgAnswer = status,
    MsgAddJob = function(c, tree)
        local name = text(c, tree, f.job_name, "name")
        text(c, tree, f.job_data, "data")
        number(c, tree, f.job_parameter, 4)
        return quoted(name)
    end,
    MsgDeleteJob = job_name_only,
    MsgDoJob = job_name_only,
    MsgGetMeasure = job_name_only,
    MsgGetSample = function(c, tree)
        local name = text(c, tree, f.job_name, "name")
        return quoted(name) .. " sample " .. number(c, tree, f.sample_index, 4):le_int()
    end,
    MsgUserMessage = function(c, tree, pinfo)
        return quoted(text32(c, tree, f.message_text, "characters", pinfo))
    end,
    MsgAnswerJobInfo = function(c, tree)
        local info = status(c, tree)
        local count = c:count(tree, f.jobs, nil, 13)
        for _ = 1, count do
            local start = c.offset
            local sub = tree:add(f.job, c.tvb(start, 4))
            local name = text(c, sub, f.job_name, "name")
            number(c, sub, f.job_unsigned, 4)
            number(c, sub, f.job_signed, 4)
            number(c, sub, f.job_flag, 1)
            sub:append_text(" " .. quoted(name))
            sub:set_len(c.offset - start)
        end
        return info .. ", " .. count .. (count == 1 and " job" or " jobs")
    end,
    MsgAnswerGetLog = function(c, tree)
        local info = status(c, tree)
        local log = text(c, tree, f.log, "log bytes")
        return info .. ", " .. #log .. " bytes of log"
    end,
    MsgAnswerGetMeasure = function(c, tree) return status(c, tree) .. ", " .. measurements_full(c, tree) end,
    MsgAnswerGetSample = function(c, tree) return status(c, tree) .. ", " .. measurements_full(c, tree) end,
}

-- ------------------------------------------------------------ direction

-- The request each answer frame answers, by frame number and offset, decided
-- on the first pass: an answer under the connect id follows a connect or a
-- net-connect request, whichever the stream sent last.
local tcp_stream = Field.new("tcp.stream")
local last_request = {}
local answered_request = {}

local function answered_type(pinfo, answer_id, offset)
    local candidates = ANSWERED_BY[answer_id]
    if candidates == nil then return nil end
    if #candidates == 1 then return candidates[1] end
    local key = pinfo.number .. ":" .. offset
    if answered_request[key] == nil then
        local stream = tcp_stream()
        local last = stream and last_request[stream.value] and last_request[stream.value][answer_id]
        answered_request[key] = last or candidates[1]
    end
    return answered_request[key]
end

local function note_request(pinfo, id)
    if pinfo.visited or MESSAGES[id] == nil or MESSAGES[id].answer_id == nil then return end
    local stream = tcp_stream()
    if stream == nil then return end
    last_request[stream.value] = last_request[stream.value] or {}
    last_request[stream.value][MESSAGES[id].answer_id] = id
end

function ostrilan.init()
    last_request = {}
    answered_request = {}
end

-- --------------------------------------------------------------- frames

-- Decodes one whole frame at `offset` of `tvb`; returns its Info text.
local function dissect_frame(tvb, pinfo, root, offset, is_request)
    local size = tvb(offset, 4):le_uint()
    local type_range = tvb(offset + 8, 8)
    local id64 = type_range:le_uint64()
    local id = id64:tonumber()
    local tree = root:add(ostrilan, tvb(offset, HEADER_SIZE + size))
    tree:add_le(f.size, tvb(offset, 4))
    tree:add_le(f.unused, tvb(offset + 4, 4))
    local type_item = tree:add_le(f.type, type_range)
    tree:add(f.direction, is_request and "request" or "answer"):set_generated()
    local payload = tvb(offset + HEADER_SIZE, size):tvb()

    local message, structure, encoding, answered = MESSAGES[id], nil, nil, nil
    if is_request and message then
        structure, encoding = message.request, message.request_encoding
        note_request(pinfo, id)
    elseif not is_request then
        answered = answered_type(pinfo, id, offset)
        if answered then
            message = MESSAGES[answered]
            structure, encoding = message.answer, message.answer_encoding
            tree:add(f.answers, message.name):set_generated()
        end
    end
    local kind = is_request and "request" or "answer"
    if message == nil then
        type_item:add_proto_expert_info(e.unknown_type)
        if size > 0 then tree:add(f.payload, payload()) end
        return "unknown " .. kind .. " type " .. tostring(id64)
    end
    if structure == nil then
        type_item:add_proto_expert_info(e.no_answer, "No answer travels under type " .. id)
        if size > 0 then tree:add(f.payload, payload()) end
        return message.name .. " answer (there is none)"
    end
    type_item:append_text(" (" .. message.name .. ")")
    tree:append_text(", " .. message.name .. " " .. kind)

    local info = message.name .. " " .. kind
    if encoding == "raw" and size ~= RAW_SIZES[structure] then
        -- A receiver refuses a shorter raw message and drops what follows a longer one.
        tree:add_proto_expert_info(e.raw_size, string.format("Payload of %d bytes; %s has %d", size, structure,
                                                             RAW_SIZES[structure]))
        if size < RAW_SIZES[structure] then
            if size > 0 then tree:add(f.payload, payload()) end
            return info .. " [wrong size]"
        end
    end
    local c = new_cursor(payload)
    local ok, result = pcall(DECODERS[structure], c, tree, pinfo)
    if ok then
        if result ~= "" then info = info .. " " .. result end
        if c:left() > 0 then
            local item = tree:add(f.trailing, payload(c.offset, c:left()))
            if encoding == "serialized" then item:add_proto_expert_info(e.trailing) end
        end
    elseif result == SHORT then
        tree:add_proto_expert_info(e.short, string.format("%s: %d bytes wanted at payload offset %d, %d left",
                                                          structure, c.wanted, c.offset, c:left()))
        info = info .. " [short]"
    else
        error(result, 0)
    end
    return info
end

function ostrilan.dissector(tvb, pinfo, root)
    local length = tvb:len()
    local is_request = pinfo.dst_port == prefs.port
    local infos = {}
    local offset = 0
    while offset < length do
        local remaining = length - offset
        if remaining < HEADER_SIZE then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
            break
        end
        local size = tvb(offset, 4):le_uint()
        if size > MAX_PAYLOAD then
            local tree = root:add(ostrilan, tvb(offset, remaining))
            tree:add_le(f.size, tvb(offset, 4)):add_proto_expert_info(e.too_large)
            table.insert(infos, "implausible frame")
            offset = length
            break
        end
        if remaining < HEADER_SIZE + size then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = HEADER_SIZE + size - remaining
            break
        end
        table.insert(infos, dissect_frame(tvb, pinfo, root, offset, is_request))
        offset = offset + HEADER_SIZE + size
    end
    if #infos > 0 then
        pinfo.cols.protocol = "Ostrilan"
        pinfo.cols.info = table.concat(infos, "; ")
    end
    return length
end

local registered_port = nil
function ostrilan.prefs_changed()
    local tcp_port = DissectorTable.get("tcp.port")
    if registered_port then tcp_port:remove(registered_port, ostrilan) end
    registered_port = prefs.port
    tcp_port:add(registered_port, ostrilan)
end

DissectorTable.get("tcp.port"):add(SERVICE_PORT, ostrilan)
registered_port = SERVICE_PORT
