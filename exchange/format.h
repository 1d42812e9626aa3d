// Constants of the change-file format (described in exchange/FORMAT.md): block layout, header, record tags,
// field-item markers and value codes. Shared by the server's writers and readers and by the capture plug-in, so
// it depends on nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repl {
namespace changefile {

// Block layer (versions 3 and 4): block k starts at k x kBlockSize; each block holds up to kBlockData data bytes
// followed by a 4-byte little-endian checksum of exactly those bytes.
constexpr size_t kBlockSize = 32768;
constexpr size_t kTrailerSize = 4;
constexpr size_t kBlockData = kBlockSize - kTrailerSize;  // 32,764

// Header: the letters and the version byte.
constexpr char kMagic[4] = {'Y', 'O', 'R', 'V'};
constexpr size_t kHeaderSize = 5;
constexpr uint8_t kVersion = 4;  // what this system writes
constexpr uint8_t kOldestVersion = 2;
constexpr uint8_t kNewestVersion = 4;

// Record tags.
constexpr uint8_t kTagInsert = 'I';
constexpr uint8_t kTagUpdate = 'U';
constexpr uint8_t kTagDelete = 'D';
constexpr uint8_t kTagSequence = 'S';
constexpr uint8_t kTagConflict = 'C';
constexpr uint8_t kTagCommit = '{';

// Names (schema, relation, sequence, field) are a length byte 0..100 and the bytes.
constexpr size_t kMaxName = 100;
// Conflict header: the message length is a u16, but readers of versions before this one take it as signed and
// refuse a file with a longer message; writers cut messages to what every reader accepts.
constexpr size_t kMaxConflictMessage = 32767;
// Date-time values: the time-zone name has a length byte.
constexpr size_t kMaxZoneName = 255;

// Field items of version-4 records.
constexpr uint8_t kItemNewValue = 0xFD;
constexpr uint8_t kItemOldValue = 0xFE;
constexpr uint8_t kItemEnd = 0xFF;

// Value codes common to all versions.
constexpr uint8_t kNull = 99;
constexpr uint8_t kString = 100;
constexpr uint8_t kBoolean = 160;
constexpr uint8_t kOraNumber = 170;
constexpr uint8_t kSqlNumeric = 175;
constexpr uint8_t kRaw = 180;
constexpr uint8_t kDateTime = 185;
constexpr uint8_t kIntervalYM = 189;
constexpr uint8_t kIntervalDS = 190;
constexpr uint8_t kNoValue = 255;
// An Oracle number: a length byte and at most 21 bytes (22 with the length byte in memory).
constexpr size_t kMaxOraNumberBytes = 21;

// Value codes of version 4 (Firebird descriptor type numbers).
constexpr uint8_t kFbText = 1;
constexpr uint8_t kFbCString = 2;
constexpr uint8_t kFbVarying = 3;
constexpr uint8_t kFbShort = 8;
constexpr uint8_t kFbLong = 9;
constexpr uint8_t kFbFloat = 11;
constexpr uint8_t kFbDouble = 12;
constexpr uint8_t kFbDate = 14;
constexpr uint8_t kFbTime = 15;
constexpr uint8_t kFbTimestamp = 16;
constexpr uint8_t kFbBlob = 17;
constexpr uint8_t kFbArray = 18;
constexpr uint8_t kFbInt64 = 19;
constexpr uint8_t kFbBoolean = 21;
constexpr uint8_t kArrayWithBounds = 150;  // also in versions 2 and 3
constexpr uint8_t kOctetsCharset = 1;      // text in this character set reads as raw bytes

// Value codes of versions 2 and 3 only.
constexpr uint8_t kV3Double = 110;
constexpr uint8_t kV3Decimal = 120;
constexpr uint8_t kV3Timestamp = 130;
constexpr uint8_t kV3Blob = 140;

// Array bounds: 16 pairs of u16 lower and upper bound.
constexpr int kArrayDimensions = 16;
constexpr size_t kArrayBoundsBytes = kArrayDimensions * 4;

// Blob segments: a u16 length (1..65,535) and the bytes; a length of 0 ends the value.
constexpr size_t kMaxSegment = 65535;

}  // namespace changefile
}  // namespace repl
