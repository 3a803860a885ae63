// What the door and the host agree on, byte for byte: service numbers, frame types, frame and
// record layouts, table strides. Every layout is written down here once; code on both sides
// reads and writes these bytes through the helpers at the bottom, never by its own offsets.
// All numbers are little-endian; a far address is stored as its offset word, then its segment
// word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wire/far_address.h"

namespace contract {

// ---- Presence query: int 21h, AH = 80h --------------------------------------------------------

constexpr uint8_t kPresenceFunction = 0x80;
// The host's fixed signature in AX; BX then holds a non-zero value. The value is the host's own
// choice ("MB").
constexpr uint16_t kHostSignature = 0x4D42;

// ---- Kernel services: int 62h, AH = service, result in AX ----------------------------------------

enum KernelService : uint8_t {
    kYield = 1,
    kService2 = 2,
    kService3 = 3,
    kService4 = 4,
    kPause = 5,          // BX = length
    kService6 = 6,
    kService7 = 7,
    kService8 = 8,
    kService9 = 9,
    kQueueWaiting = 10,  // DX = queue: AX non-zero while a frame waits
    kSend = 11,          // DX = queue, DS:SI = frame, CX = length: AX = -1 when the queue is full
    kReceive = 12,       // DX = queue, DS:SI = buffer, CX = size: AX = -2 means call again
    kLock = 13,
    kUnlock = 14,
    kStartProgram = 15,  // ES:BX = command text, CX = value, DX = value
    kService16 = 16,
    kTaskNumber = 17,    // ES:BX = 4-byte cell: AX = the caller's task number
    kTaskTable = 18,     // ES:BX = the same cell: it then holds the task table's far address
    kStartedTask = 19,   // AX = 0 while not yet known; then the task number, negative on failure
    kService20 = 20,     // BX = value, DS:DX = far address, CX = value
    kReadCaptured = 21,  // BX = task, DS:DX = buffer, CX = size
    kStartCaptured = 22, // ES:BX = command text, CX = value, DX = value
    kService23 = 23,     // ES:BX = far address, CX = value, DX = value
    kCapturedWaiting = 24,  // BX = task: AX > 0 while captured output waits
};

// Services 15 and 22 take DX = 1.
constexpr uint16_t kStartProgramDx = 1;
// Service 15 answers this when it has accepted the start.
constexpr uint16_t kStartAccepted = 1;

constexpr uint16_t kSendQueueFull = 0xFFFF;    // -1
constexpr uint16_t kReceiveCallAgain = 0xFFFE;  // -2
constexpr uint16_t kPauseBetweenSends = 2;
constexpr uint16_t kPauseBeforeCarrierExit = 3;

// ---- Serial driver: int 14h, AH = service, DX = port (= node number) --------------------------

enum SerialService : uint8_t {
    kSerialSetLine = 0x00,
    kSerialReceive = 0x02,
    kSerialStatus = 0x03,
    kSerialInit = 0x04,
    kSerialDeinit = 0x05,
    kSerialDtr = 0x06,
    kSerialPurgeOutput = 0x09,
    kSerialPurgeInput = 0x0A,
    kSerialTransmitNoWait = 0x0B,
    kSerialFlowControl = 0x0F,
    kSerialReadBlock = 0x18,
    kSerialWriteBlock = 0x19,
    kSerialDriverInfo = 0x1B,
    kSerial40 = 0x40,
    kSerial41 = 0x41,
    kSerial42 = 0x42,
    kSerial43 = 0x43,
    kSerial44 = 0x44,
    kSerial45 = 0x45,
    kSerial46 = 0x46,
    kSerial48 = 0x48,
    kSerial49 = 0x49,
    kSerial4A = 0x4A,
    kSerial4B = 0x4B,
    kSerial4C = 0x4C,
};

constexpr uint16_t kStatusCarrierDetect = 0x0080;  // in AL
constexpr uint16_t kStatusOutputEmpty = 0x4000;    // bit 40h of AH

// ---- Queues ---------------------------------------------------------------------------------------

constexpr uint16_t kQueueHost = 0;     // output, log, bulk and new-host record frames of all nodes
constexpr uint16_t kQueueGoAhead = 1;  // NodeData to a starting door

// ---- Frame types ----------------------------------------------------------------------------------

enum FrameType : uint16_t {
    kFrameText = 1,          // door -> host: text for the caller; host -> door: a typed line
    kFrameNotice5 = 5,
    kFrameWordReply5 = 5,    // reply to word request 9
    kFrameWordReply6 = 6,    // reply to word request 12
    kFrameNodeData = 7,      // go-ahead on queue 1
    kFrameNotice7 = 7,
    kFrameTerminate = 8,
    kFrameNotice8 = 8,
    kFrameTextReply = 9,     // reply to 15
    kFrameWordRequest9 = 9,
    kFrameRecordDone = 10,   // reply to 16
    kFrameVersionReply = 11, // reply to 25
    kFrameWordRequest12 = 12,
    kFrameNotice13 = 13,
    kFrameNotice14 = 14,
    kFrameTextRequest = 15,
    kFrameRecordOld = 16,    // old-host record request, to the request queue
    kFrameLog = 18,
    kFrameNotice19 = 19,
    kFrameNotice20 = 20,
    kFrameNotice22 = 22,
    kFrameNotice23 = 23,
    kFrameNotice24 = 24,
    kFrameVersionRequest = 25,
    kFrameRecordNew = 28,    // new-host record request, to queue 0
    kFrameLongNotice29 = 29,
    kFrameCompletion = 30,
    kFrameLongNotice31 = 31,
    kFrameLongNotice32 = 32,
    kFrameBulk = 33,
    kFrameLongNotice35 = 35,
    kFrameLongNotice36 = 36,
};

// ---- HostMessage: the ordinary frame --------------------------------------------------------------

namespace message {
constexpr size_t kType = 0;
constexpr size_t kNode = 2;
constexpr size_t kText = 4;
constexpr size_t kHeaderSize = 4;
// Sent length of a frame with text: header, text, terminating zero.
constexpr size_t length_for_text(size_t text_length) { return text_length + 5; }
constexpr size_t kRequestLength = 2;  // a request that carries only its type
// The one frame buffer: the longest frame received, an input line of 1204 bytes.
constexpr size_t kFrameBufferSize = 1204;
constexpr size_t kInputReceiveSize = 1204;
constexpr size_t kReplyReceiveSize = 200;
// Texts longer than this go as a BulkFrame.
constexpr size_t kMaxFrameText = 1000;
}  // namespace message

// ---- NodeData: the go-ahead, type 7, 22 bytes -----------------------------------------------------

namespace node_data {
constexpr size_t kType = 0;
constexpr size_t kNode = 2;
constexpr size_t kInputQueue = 4;
constexpr size_t kRequestQueue = 6;
constexpr size_t kUserTable = 8;   // far address
constexpr size_t kPortTable = 12;  // far address
constexpr size_t kNodeCount = 16;
constexpr size_t kUnused = 18;     // far address the door does not use
constexpr size_t kSize = 22;
}  // namespace node_data

// ---- BulkFrame, type 33, 142 bytes ----------------------------------------------------------------

namespace bulk {
constexpr size_t kType = 0;
constexpr size_t kText = 2;        // far address
constexpr size_t kCompletion = 6;  // far address of the completion word
constexpr size_t kNodes = 10;      // 16-bit node numbers ended by kEndOfNodes
constexpr size_t kMaxNodes = 64;
constexpr uint16_t kEndOfNodes = 255;
constexpr size_t kTaskNumber = 140;
constexpr size_t kSize = 142;
static_assert(kNodes + 2 * (kMaxNodes + 1) <= kTaskNumber, "64 nodes and the end mark fit");
}  // namespace bulk

// ---- Shared tables ---------------------------------------------------------------------------------

constexpr size_t kUserRecordSize = 620;  // one entry of the user table per node
constexpr size_t kPortEntrySize = 100;   // one entry of the port table per node
constexpr size_t kTaskEntrySize = 88;    // one entry of the task table per task
constexpr size_t kTaskEndedWord = 16;    // -1 once the task has ended
constexpr size_t kPortInUseWord = 0;     // non-zero while the node is in use
constexpr size_t kPortActivity = 26;     // what the node runs: 9 characters and a zero
constexpr size_t kPortActivitySize = 10;
constexpr size_t kMaxNodes = 64;

// ---- UserRecord: 620 bytes ---------------------------------------------------------------------------

namespace user_record {
constexpr size_t kSize = kUserRecordSize;
constexpr size_t kUserName = 0;  // 31 characters and a zero
constexpr size_t kUserNameSize = 32;
constexpr size_t kExpiryDay = 182;  // u16 DayNumber
constexpr size_t kResetWord = 450;  // u16
constexpr size_t kFlags7 = 456;     // u32
constexpr size_t kWord1 = 460;      // s16
constexpr size_t kLevel = 462;      // s16
// The short mask's word: the 32 bits after `level`, which no other field of the record uses.
constexpr size_t kShortFlags = 464;  // u32
constexpr size_t kFlags1 = 478;      // u32
constexpr size_t kFlags2 = 482;
constexpr size_t kFlags3 = 486;
constexpr size_t kFlags4 = 490;
// The eighth mask's word: the one word of the run 478..505 that the first seven leave alone.
constexpr size_t kFlags8 = 494;
constexpr size_t kFlags5 = 498;
constexpr size_t kFlags6 = 502;
constexpr uint32_t kManagerBit = 0x20;  // in flags_6
constexpr size_t kScreenLines = 580;    // s16
constexpr size_t kAmount = 584;         // s32
constexpr size_t kCredits = 592;        // s32
constexpr size_t kWord2 = 604;          // s16
}  // namespace user_record

// ---- Record requests ----------------------------------------------------------------------------------

namespace record_request {
constexpr size_t kOperation = 0;
constexpr size_t kFile = 2;
constexpr size_t kData = 4;    // far address of the data buffer
constexpr size_t kLength = 8;  // far address of the 16-bit length word
constexpr size_t kKey = 12;    // far address of the key buffer
constexpr size_t kKeyNumber = 16;
constexpr size_t kResult = 18;
constexpr size_t kSize = 20;

constexpr uint16_t kOperationWrite = 3;
constexpr uint16_t kOperationRead = 5;
constexpr uint16_t kFileUsers = 0;
constexpr uint16_t kFileAliases = 5;
constexpr uint16_t kResultDone = 1;

// Key buffer: six bytes that carry nothing, then the name, zero-terminated.
constexpr size_t kKeyName = 6;
constexpr size_t kKeySize = kKeyName + user_record::kUserNameSize;
// find_user_record reads this much of an alias record: enough for the name it begins with.
constexpr uint16_t kAliasReadLength = 50;
}  // namespace record_request

namespace record_frame_old {  // type 16, to the request queue; answered by type 10 on input
constexpr size_t kType = 0;
constexpr size_t kRequest = 2;  // far address of the RecordRequest
constexpr size_t kSize = 6;
}  // namespace record_frame_old

namespace record_frame_new {  // type 28, to queue 0; the host sets the completion word
constexpr size_t kType = 0;
constexpr size_t kRequest = 2;     // far address of the RecordRequest
constexpr size_t kTaskNumber = 6;
constexpr size_t kCompletion = 8;  // far address of the completion word
constexpr size_t kSize = 12;
}  // namespace record_frame_new

// ---- Frames of the further host requests -----------------------------------------------------------

namespace notice {
constexpr size_t kType = 0;
constexpr size_t kWord = 2;
constexpr size_t kSize = 4;

// Where a notice's word comes from, and which queue takes it.
enum class Word : uint8_t { kArgument, kNode };
enum class Queue : uint8_t { kHost, kRequest };
struct Row {
    uint16_t type;
    Word word;
    Queue queue;
};
// One entry per notice; host::NoticeRow names them in this order.
constexpr Row kRows[] = {
    {kFrameNotice5, Word::kArgument, Queue::kHost},
    {kFrameNotice7, Word::kArgument, Queue::kHost},
    {kFrameNotice8, Word::kArgument, Queue::kHost},
    {kFrameNotice13, Word::kArgument, Queue::kHost},
    {kFrameNotice14, Word::kArgument, Queue::kHost},
    {kFrameNotice19, Word::kArgument, Queue::kHost},
    {kFrameNotice20, Word::kArgument, Queue::kHost},
    {kFrameNotice22, Word::kNode, Queue::kHost},
    {kFrameNotice22, Word::kNode, Queue::kRequest},
    {kFrameNotice23, Word::kNode, Queue::kHost},
    {kFrameNotice24, Word::kNode, Queue::kHost},
};
}  // namespace notice

namespace long_notice {
constexpr size_t kType = 0;
constexpr size_t kWord = 2;
constexpr size_t kValue = 4;
constexpr size_t kSize = 18;
}  // namespace long_notice

namespace completion_frame {
constexpr size_t kType = 0;
constexpr size_t kSecond = 4;
constexpr size_t kFirst = 6;
constexpr size_t kTaskNumber = 8;
constexpr size_t kAddress = 10;     // far address
constexpr size_t kCompletion = 14;  // far address of the completion word
constexpr size_t kSize = 18;
}  // namespace completion_frame

namespace word_reply {
constexpr size_t kType = 0;
constexpr size_t kWord = 2;
}  // namespace word_reply

// The requests that the host answers with a 16-bit word: the request goes to the request queue,
// the reply is awaited on the input queue and received with `receive_size` bytes.
namespace word_request {
struct Row {
    uint16_t request_type;
    uint16_t reply_type;
    uint16_t receive_size;
};
constexpr Row kRequest12 = {kFrameWordRequest12, kFrameWordReply6, 6};
constexpr Row kRequest9 = {kFrameWordRequest9, kFrameWordReply5,
                          static_cast<uint16_t>(message::kInputReceiveSize)};
// door_wait_word asks until the word is at least this, as a signed number.
constexpr int16_t kWaitedWordFirst = 16384;
}  // namespace word_request

// ---- Program starts -----------------------------------------------------------------------------------

namespace program_start {
// The program name is the command text up to its first blank, at most the 9 characters that
// port_activity holds before its zero.
constexpr size_t kNameMax = kPortActivitySize - 1;
// The size with which a refused start takes its go-ahead frame back off queue 1: the frame
// itself is not wanted, only gone.
constexpr uint16_t kTakeBackSize = 1;
// Captured output is read in pieces of at most this many bytes.
constexpr uint16_t kCapturedPiece = 1024;
}  // namespace program_start

// ---- Host versions -----------------------------------------------------------------------------------------

// The host's version text: at most 9 characters.
constexpr size_t kVersionTextMax = 9;
constexpr const char* kFirstNewRecordVersion = "6.65";  // before it: the old record request
constexpr const char* kFirstLongMaskVersion = "6.66";   // before it: a 13-character short mask

// ---- Reading and writing the bytes -----------------------------------------------------------------------

inline uint16_t load_u16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}
inline int16_t load_s16(const uint8_t* at) { return static_cast<int16_t>(load_u16(at)); }
inline uint32_t load_u32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
inline int32_t load_s32(const uint8_t* at) { return static_cast<int32_t>(load_u32(at)); }
inline void store_u16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void store_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline wire::FarAddress load_far(const uint8_t* at) {
    return wire::FarAddress{load_u16(at), load_u16(at + 2)};
}
inline void store_far(uint8_t* at, wire::FarAddress address) {
    store_u16(at, address.offset);
    store_u16(at + 2, address.segment);
}
// A far address moved on by `bytes` within its segment, as a table index does.
inline wire::FarAddress far_plus(wire::FarAddress base, size_t bytes) {
    return wire::FarAddress{static_cast<uint16_t>(base.offset + bytes), base.segment};
}

}  // namespace contract
