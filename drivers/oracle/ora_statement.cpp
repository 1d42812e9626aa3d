#include "drivers/oracle/ora_statement.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/apply.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/value_helpers.h"
#include "core/values.h"
#include "drivers/oracle/ora_database.h"

namespace repl {

namespace {

void Check(sword code, OCIError* error, const char* tag) { CheckOraStatus(code, error, tag); }

bool IsTimestampType(ub2 t) { return t == SQLT_TIMESTAMP || t == SQLT_TIMESTAMP_TZ || t == SQLT_TIMESTAMP_LTZ; }
bool IsIntervalType(ub2 t) { return t == SQLT_INTERVAL_YM || t == SQLT_INTERVAL_DS; }
bool IsLobType(ub2 t) { return t == SQLT_CLOB || t == SQLT_BLOB; }

char* At(OraSqlVar& v) { return static_cast<char*>(v.Value); }
OCINumber* NumberAt(OraSqlVar& v) { return static_cast<OCINumber*>(v.Value); }
OCIDateTime* DateTimeOf(OraSqlVar& v) { return static_cast<OCIDateTime*>(v.Descriptor); }
OCIInterval* IntervalOf(OraSqlVar& v) { return static_cast<OCIInterval*>(v.Descriptor); }
OCILobLocator* LobOf(OraSqlVar& v) { return static_cast<OCILobLocator*>(v.Descriptor); }

void StoreDate(unsigned char out[7], int year, int month, int day, int hour, int minute, int second) {
  out[0] = static_cast<unsigned char>(year / 100 + 100);
  out[1] = static_cast<unsigned char>(year % 100 + 100);
  out[2] = static_cast<unsigned char>(month);
  out[3] = static_cast<unsigned char>(day);
  out[4] = static_cast<unsigned char>(hour + 1);
  out[5] = static_cast<unsigned char>(minute + 1);
  out[6] = static_cast<unsigned char>(second + 1);
}

}  // namespace

std::string QuotedIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// ---- the date parser ----

void ParseOraDate(const char* text, uint32_t length, unsigned char out[7]) {
  const char* tag = "TOS::SetAsString";
  const std::string t(text, length);
  auto digit = [&](size_t i) {
    if (i >= t.size() || t[i] < '0' || t[i] > '9') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    return t[i] - '0';
  };
  const size_t dash = t.find('-');
  const size_t blank = t.find(' ');
  int year = 0, month = 0, day = 0;
  if (dash == 4) {
    year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    month = digit(5) * 10 + digit(6);
    if (t.size() < 8 || t[7] != '-') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    day = digit(8) * 10 + digit(9);
    if (t.size() > 10 && t[10] != ' ') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
  } else if (dash == 1 || dash == 2) {
    day = dash == 1 ? digit(0) : digit(0) * 10 + digit(1);
    auto letter = [&](size_t i) { return i < t.size() ? static_cast<char>(toupper(t[i])) : '\0'; };
    const char a = letter(dash + 1), b = letter(dash + 2), c = letter(dash + 3);
    if (a == 'A' && b == 'P') month = 4;
    else if (a == 'A' && b == 'U') month = 8;
    else if (a == 'D') month = 12;
    else if (a == 'F') month = 2;
    else if (a == 'J' && b == 'A') month = 1;
    else if (a == 'J' && b == 'U' && c == 'L') month = 7;
    else if (a == 'J' && b == 'U' && c == 'N') month = 6;
    else if (a == 'M' && c == 'R') month = 3;
    else if (a == 'M' && c == 'Y') month = 5;
    else if (a == 'N') month = 11;
    else if (a == 'O') month = 10;
    else if (a == 'S') month = 9;
    else RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    if (letter(dash + 4) != '-') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    year = digit(dash + 5) * 1000 + digit(dash + 6) * 100 + digit(dash + 7) * 10 + digit(dash + 8);
  } else {
    // Not a date: refused, never taken as some day of the local clock.
    RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
  }
  if (month < 1 || month > 12 || day < 1 || day > 31)
    RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
  StoreDate(out, year, month, day, 0, 0, 0);
  if (blank == std::string::npos) return;
  const std::string time = t.substr(blank + 1);
  const size_t colon = time.substr(0, 4).find(':');
  if (colon == std::string::npos) return;
  auto tdigit = [&](size_t i) {
    if (i >= time.size() || time[i] < '0' || time[i] > '9') RaiseError(tag, "Unknown time format (%s)", time.c_str());
    return time[i] - '0';
  };
  int hour;
  if (colon == 2)
    hour = tdigit(0) * 10 + tdigit(1);
  else if (colon == 1)
    hour = tdigit(0);
  else
    RaiseError(tag, "Unknown time format (%s)", time.c_str());
  const int minute = tdigit(colon + 1) * 10 + tdigit(colon + 2);
  if (colon + 3 >= time.size() || time[colon + 3] != ':') RaiseError(tag, "Unknown time format (%s)", time.c_str());
  const int second = tdigit(colon + 4) * 10 + tdigit(colon + 5);
  if (hour > 23 || minute > 59 || second > 59) RaiseError(tag, "Unknown time format (%s)", time.c_str());
  out[4] = static_cast<unsigned char>(hour + 1);
  out[5] = static_cast<unsigned char>(minute + 1);
  out[6] = static_cast<unsigned char>(second + 1);
}

void NumericToOraNumber(OCIError* error, const TSqlNumeric& numeric, OCINumber* out, const char* const tags[7]) {
  const auto& oci = Oci();
  int top = 0;
  for (int i = kNumericMagnitudeBytes - 1; i >= 1; --i) {
    if (numeric.val[i] != 0) {
      top = i;
      break;
    }
  }
  uint8_t byte = numeric.val[top];
  Check(oci.OCINumberFromInt(error, &byte, 1, OCI_NUMBER_UNSIGNED, out), error, tags[0]);
  OCINumber base = {};
  uint16_t k256 = 256;
  Check(oci.OCINumberFromInt(error, &k256, 2, OCI_NUMBER_UNSIGNED, &base), error, tags[1]);
  for (int i = top - 1; i >= 0; --i) {
    OCINumber digit = {}, product = {};
    byte = numeric.val[i];
    Check(oci.OCINumberFromInt(error, &byte, 1, OCI_NUMBER_UNSIGNED, &digit), error, tags[2]);
    Check(oci.OCINumberMul(error, out, &base, &product), error, tags[3]);
    Check(oci.OCINumberAdd(error, &product, &digit, out), error, tags[4]);
  }
  if (numeric.scale != 0) {
    OCINumber shifted = {};
    Check(oci.OCINumberShift(error, out, -numeric.scale, &shifted), error, tags[5]);
    *out = shifted;
  }
  if (numeric.sign == 0) {
    OCINumber negative = {};
    Check(oci.OCINumberNeg(error, out, &negative), error, tags[6]);
    *out = negative;
  }
}

// ---- the base ----

TOraStatement::TOraStatement(TOraDatabase& database)
    : TStatement(&database.Statements), db_(database), env_(database.Env()), err_(database.Error()) {
  LogMessage(7, "TOraStatement constructed");
}

TOraStatement::~TOraStatement() {
  LogMessage(7, "TOraStatement is about destruction");
  FreeSQLDA();
  LogMessage(7, "TOraStatement destructed");
}

OCISvcCtx* TOraStatement::Service() const { return db_.Service(); }

OraSqlVar& TOraStatement::Var(int16_t field) {
  if (!sqlda_ || field < 0 || field >= count_)
    RaiseError("TOS::Var", "BUGCHECK - field %d out of range (%d)", field, count_);
  return sqlda_[field];
}

void TOraStatement::AllocateSQLDA(int count) {
  FreeSQLDA();
  sqlda_ = std::make_unique<OraSqlVar[]>(static_cast<size_t>(count));
  count_ = count;
}

void TOraStatement::FreeSQLDA() {
  if (sqlda_) {
    LogMessage(7, "SQLDA need to be freed");
    FreeTempLobs();
    for (int i = count_ - 1; i >= 0; --i) {
      FreeOraDescriptor(sqlda_[i].Type, sqlda_[i].Descriptor);
      sqlda_[i].Descriptor = nullptr;
    }
    sqlda_.reset();
  }
  count_ = 0;
  if (pool_) pool_->Release(this, buffer_);
  buffer_ = nullptr;
  pool_ = nullptr;
}

void TOraStatement::clear() { FreeSQLDA(); }

int TOraStatement::Execute() { throw ReplException("O-BUGCHECK", "Execute() is called"); }

int TOraStatement::GetMaxBytesPerChar() {
  if (max_bytes_per_char_ < 0) {
    sb4 value = 0;
    sword rc = ShowOraStatus(Oci().OCINlsNumericInfoGet(env_, err_, &value, OCI_NLS_CHARSET_MAXBYTESZ), err_,
                             "TOS::NlsNIG");
    max_bytes_per_char_ = rc == OCI_SUCCESS && value > 0 ? value : 4;
    LogMessage(7, "max bytes per char %d", max_bytes_per_char_);
  }
  return max_bytes_per_char_;
}

void TOraStatement::DescribeTable(const std::string& schema, const std::string& name,
                                  const std::vector<std::string>& first, const std::vector<std::string>& second,
                                  char type) {
  const auto& oci = Oci();
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_DESCRIBE, 0, nullptr), env_, "TOS::DescribeTable-ADH");
  auto* describe = static_cast<OCIDescribe*>(h);
  try {
    const std::string object = QuoteOraName(schema) + "." + QuoteOraName(name);
    LogMessage(7, "Describe %s", object.c_str());
    ub1 ptype = type == 'T' ? OCI_PTYPE_TABLE : type == 'V' ? OCI_PTYPE_VIEW : type == 'P' ? OCI_PTYPE_PROC
                                                                                        : OCI_PTYPE_UNK;
    Check(oci.OCIDescribeAny(Service(), err_, const_cast<char*>(object.c_str()), static_cast<ub4>(object.size()),
                             OCI_OTYPE_NAME, OCI_DEFAULT, ptype, describe),
          err_, "TOS::DescribeTable-DescribeAny");
    void* param = nullptr;
    Check(oci.OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err_), err_,
          "TOS::DescribeTable-GP");
    void* list = nullptr;
    sword rc = oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err_);
    if (rc != OCI_NO_DATA) {
      Check(rc, err_, "TOS::DescribeTable-GLC");
      ub2 n = 0;
      Check(oci.OCIAttrGet(list, OCI_DTYPE_PARAM, &n, nullptr, OCI_ATTR_NUM_PARAMS, err_), err_,
            "TOS::DescribeTable-GNC");
      for (ub4 pos = 1; pos <= n; ++pos) {
        void* column = nullptr;
        Check(oci.OCIParamGet(list, OCI_DTYPE_PARAM, err_, &column, pos), err_, "TOS::DescrbeTable-GCD");
        char* text = nullptr;
        ub4 length = 0;
        Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &text, &length, OCI_ATTR_NAME, err_), err_,
              "TOS::DescribeTable-GCN");
        const std::string column_name(text, length);
        int index = -1;
        for (size_t i = 0; i < first.size(); ++i)
          if (first[i] == column_name) index = static_cast<int>(i);
        if (index < 0)
          for (size_t i = 0; i < second.size(); ++i)
            if (second[i] == column_name) index = static_cast<int>(first.size() + i);
        if (index < 0 || index >= count_) continue;
        OraSqlVar& v = sqlda_[index];
        snprintf(v.Name, sizeof v.Name, "%s", column_name.c_str());
        Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &v.Type, nullptr, OCI_ATTR_DATA_TYPE, err_), err_,
              "TOS::DescribeTable-GCT");
        DescribeSize(column, v, "TOS::DescribeTable-GCS/U", "TOS::DescribeTable-GCS/C", "TOS::DescribeTable-GCS/B");
        Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &v.Scale, nullptr, OCI_ATTR_SCALE, err_), err_,
              "TOS::DescribeTable-GCSc");
        Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &v.Nullable, nullptr, OCI_ATTR_IS_NULL, err_), err_,
              "TOS::DescribeTable-GCN");
        LogMessage(7, "Set up sqlvar %d FN = %s, DT = %d, DS = %d", index, v.Name, v.Type, v.Size);
      }
    }
  } catch (...) {
    oci.OCIHandleFree(describe, OCI_HTYPE_DESCRIBE);
    throw;
  }
  CheckOraEnvStatus(oci.OCIHandleFree(describe, OCI_HTYPE_DESCRIBE), env_, "TOS::DescribeTable-FDH");
}

// A column's size. OCI_ATTR_CHAR_USED tells its length semantics: with character semantics its size in bytes is
// its characters (OCI_ATTR_CHAR_SIZE) times the widest character; with byte semantics it is OCI_ATTR_DATA_SIZE
// and CHAR_SIZE is not the measure (a real client reports a length there too).
void TOraStatement::DescribeSize(void* column, OraSqlVar& v, const char* used_tag, const char* char_tag,
                                 const char* byte_tag) {
  const auto& oci = Oci();
  ub1 char_used = 0;
  Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &char_used, nullptr, OCI_ATTR_CHAR_USED, err_), err_, used_tag);
  v.CharSize = 0;
  if (char_used != 0) {
    ub2 size = 0;
    Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_CHAR_SIZE, err_), err_, char_tag);
    v.CharSize = size;
    v.Size = static_cast<ub2>(std::min<uint32_t>(65535u, uint32_t{size} * GetMaxBytesPerChar()));
  }
  if (v.CharSize == 0)
    Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &v.Size, nullptr, OCI_ATTR_DATA_SIZE, err_), err_, byte_tag);
}

int TOraStatement::SetUpDataBuffer(TBufferPool& pool) {
  LogMessage(7, "TOraStatement::SetUpDataBuffer");
  uint64_t a = 0;
  for (int i = 0; i < count_; ++i) {
    OraSqlVar& v = sqlda_[i];
    v.Offset = a;
    uint64_t bytes = v.Size;
    ub4 descriptor = 0;
    const char* tag = nullptr;
    switch (v.Type) {
      case 0:
        throw ReplException("TOS::SetUpDataBuffer", "BUGCHECK - Column type not defined");
      case SQLT_CHR:
        v.Type = SQLT_STR;
        v.Size = static_cast<ub2>((v.Size ? v.Size : 4000) + 1);
        bytes = v.Size;
        break;
      case SQLT_NUM:
        v.Type = SQLT_VNU;
        v.Size = 22;
        bytes = 22;
        break;
      case SQLT_BIN:
        v.Type = SQLT_VBI;
        v.Size = static_cast<ub2>((v.Size ? v.Size : 2000) + 2);
        bytes = v.Size;
        break;
      case SQLT_AFC:
        // A CHAR of no known size (a procedure argument) is passed as text of its own length.
        if (v.Size == 0) {
          v.Type = SQLT_STR;
          v.Size = 4001;
        }
        bytes = v.Size;
        break;
      case SQLT_IBFLOAT:
        v.Type = SQLT_BFLOAT;
        if (!v.Size) v.Size = 4;
        bytes = v.Size;
        break;
      case SQLT_IBDOUBLE:
        v.Type = SQLT_BDOUBLE;
        if (!v.Size) v.Size = 8;
        bytes = v.Size;
        break;
      case SQLT_CLOB:
      case SQLT_BLOB:
        descriptor = OCI_DTYPE_LOB, tag = "TOD::SetUpDataBuffer-DALob";
        break;
      case SQLT_TIMESTAMP:
        descriptor = OCI_DTYPE_TIMESTAMP, tag = "TOD::SetUpDataBuffer-DATS";
        break;
      case SQLT_TIMESTAMP_TZ:
        descriptor = OCI_DTYPE_TIMESTAMP_TZ, tag = "TOD::SetUpDataBuffer-DATSZ";
        break;
      case SQLT_INTERVAL_YM:
        descriptor = OCI_DTYPE_INTERVAL_YM, tag = "TOD::SetUpDataBuffer-DAIYM";
        break;
      case SQLT_INTERVAL_DS:
        descriptor = OCI_DTYPE_INTERVAL_DS, tag = "TOD::SetUpDataBuffer-DAIDS";
        break;
      case SQLT_TIMESTAMP_LTZ:
        descriptor = OCI_DTYPE_TIMESTAMP_LTZ, tag = "TOD::SetUpDataBuffer-DATSLZ";
        break;
      case SQLT_DAT:
        if (!v.Size) v.Size = 7;
        bytes = v.Size;
        break;
      default:
        break;
    }
    if (descriptor) {
      v.Size = 0;
      bytes = 0;
      if (!v.Descriptor)
        CheckOraEnvStatus(Oci().OCIDescriptorAlloc(env_, &v.Descriptor, descriptor, 0, nullptr), env_, tag);
      v.Value = &v.Descriptor;
    } else {
      a = (a + bytes + 1) & ~static_cast<uint64_t>(1);
    }
  }
  pool_ = &pool;
  buffer_ = pool.Get(this, a ? a : 2);
  for (int i = 0; i < count_; ++i) {
    OraSqlVar& v = sqlda_[i];
    if (v.Value != &v.Descriptor) v.Value = buffer_ + v.Offset;
  }
  return count_;
}

void TOraStatement::BindParams(OCIStmt* statement, int count, int first) {
  LogMessage(7, "TOraStatement::BindParams");
  for (int i = 1; i <= count; ++i) {
    OraSqlVar& v = sqlda_[first + i - 1];
    OCIBind* bind = nullptr;
    // A CHAR value is as long as its setter made it (see SetAsString); every other value fills its size.
    Check(Oci().OCIBindByPos(statement, &bind, err_, static_cast<ub4>(i), v.Value, v.Size, v.Type, &v.Indicator,
                             v.Type == SQLT_AFC ? &v.Length : nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOS::BindParams");
  }
}

void TOraStatement::FreeTempLobs() {
  if (!sqlda_) return;
  for (int i = 0; i < count_; ++i) {
    OraSqlVar& v = sqlda_[i];
    if (!IsLobType(v.Type) || !v.Descriptor) continue;
    try {
      if (!LobIsTemp(env_, err_, LobOf(v))) continue;
    } catch (const ReplException& e) {
      LogMessage(2, "Error (id \"%s\"): %s", e.Kind(), e.Message());
      continue;
    }
    ShowOraStatus(Oci().OCILobFreeTemporary(Service(), err_, LobOf(v)), err_, "TOS::FreeTempLobs-LFT");
  }
}

void TOraStatement::SetRowValues(TLogRow& row, bool with_new, int old_from) {
  TRelation* r = row.Relation;
  const int k = r->KeyCount, d = r->DataCount < 0 ? 0 : r->DataCount;
  if (with_new) {
    for (int i = 0; i < k + d; ++i) {
      const TValue* v = static_cast<size_t>(i) < row.Values.size() ? row.Values[i].New.get() : nullptr;
      if (v)
        v->SetValueTo(*this, static_cast<int16_t>(i));
      else
        SetToNull(static_cast<int16_t>(i));
    }
  }
  if (old_from >= 0) {
    for (int j = 0; j < k; ++j) {
      const TValue* v = static_cast<size_t>(j) < row.Values.size() ? row.Values[j].Old.get() : nullptr;
      if (v)
        v->SetValueTo(*this, static_cast<int16_t>(old_from + j));
      else
        SetToNull(static_cast<int16_t>(old_from + j));
    }
  }
}

// ---- setters: NULL, text, raw, LOBs ----

void TOraStatement::SetToNull(int16_t field) {
  LogMessage(6, "Field %d set to NULL", field);
  OraSqlVar& v = Var(field);
  if (v.Nullable == 0) RaiseError("TOS::STN", "Attempt to assign NULL to non-nullable field %s", v.Name);
  v.Indicator = -1;
}

void TOraStatement::CreateTempLob(OraSqlVar& v, const char* tag) {
  Check(Oci().OCILobCreateTemporary(Service(), err_, LobOf(v), 0, SQLCS_IMPLICIT,
                                    v.Type == SQLT_CLOB ? OCI_TEMP_CLOB : OCI_TEMP_BLOB, FALSE, OCI_DURATION_SESSION),
        err_, tag);
}

namespace {

// Characters of UTF-8 text: every byte that does not continue a character starts one.
uint32_t Utf8Characters(const char* bytes, size_t length) {
  uint32_t n = 0;
  for (size_t i = 0; i < length; ++i) n += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
  return n;
}

// The longest start of UTF-8 text that ends where a character ends: a piece cut there never splits a character.
size_t Utf8WholePrefix(const char* bytes, size_t length) {
  size_t start = length;
  while (start > 0 && length - start < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return length;  // no lead byte near the end: not UTF-8 to judge, the piece stays as it is
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length - (start - 1) >= need ? length : start - 1;
}

}  // namespace

// OCI counts a CLOB's amounts and offsets in characters and a BLOB's in bytes: `offset` is in those units, and
// the amount written is checked against the piece's characters or bytes. Text of a varying-width character set
// is UTF-8 here (AL32UTF8); with a single-byte one characters are bytes.
bool TOraStatement::CountsCharacters(const OraSqlVar& v) { return v.Type == SQLT_CLOB && GetMaxBytesPerChar() > 1; }

void TOraStatement::WriteLob(OraSqlVar& v, const void* bytes, uint32_t length, uint32_t offset, const char* tag,
                             const char* assert_tag) {
  if (length == 0) return;
  const uint32_t expected = CountsCharacters(v) ? Utf8Characters(static_cast<const char*>(bytes), length) : length;
  ub4 amount = expected;
  Check(Oci().OCILobWrite(Service(), err_, LobOf(v), &amount, offset, const_cast<void*>(bytes), length, OCI_ONE_PIECE,
                          nullptr, nullptr, 0, SQLCS_IMPLICIT),
        err_, tag);
  if (amount != expected)
    RaiseError(assert_tag, "Assert failed: written amount (%d) is not eq size of data (%d)", (int)amount,
               (int)expected);
}

void TOraStatement::SetAsString(int16_t field, uint32_t length, const char* bytes) {
  const char* tag = "TOS::SetAsString";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set string value (length %d) \"%.*s\" to field %d", (int)length, (int)length, bytes, field);
  switch (v.Type) {
    case SQLT_STR:
      if (v.Size <= length) RaiseError(tag, "String truncation for field %s", v.Name);
      memcpy(At(v), bytes, length);
      At(v)[length] = '\0';
      v.Length = static_cast<ub2>(length);
      break;
    case SQLT_AFC: {
      if (v.Size < length) RaiseError(tag, "String truncation for field %s", v.Name);
      // A CHAR value goes blank-padded to the column's length, so that it compares equal to the stored value. The
      // buffer holds the column's size in bytes (characters times the widest character): a column of character
      // semantics is padded to its characters, not to that size, which would overflow it.
      uint32_t padded = v.Size;
      if (v.CharSize != 0) {
        uint32_t characters = 0;
        for (uint32_t i = 0; i < length; ++i) characters += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
        padded = length + (characters < v.CharSize ? v.CharSize - characters : 0);
        if (padded > v.Size) padded = v.Size;
      }
      memset(At(v), ' ', v.Size);
      memcpy(At(v), bytes, length);
      v.Length = static_cast<ub2>(padded);
      break;
    }
    case SQLT_VNU: {
      uint32_t n = length;
      while (n > 0 && bytes[n - 1] == ' ') --n;
      static const std::string mask = std::string(38, '9') + "." + std::string(24, '9');
      static const char nls[] = "NLS_NUMERIC_CHARACTERS='. '";
      Check(Oci().OCINumberFromText(err_, reinterpret_cast<const OraText*>(bytes), n,
                                    reinterpret_cast<const OraText*>(mask.c_str()), static_cast<ub4>(mask.size()),
                                    reinterpret_cast<const OraText*>(nls), sizeof nls - 1, NumberAt(v)),
            err_, "TOS::SetAsString-NFT");
      break;
    }
    case SQLT_DAT:
      ParseOraDate(bytes, length, reinterpret_cast<unsigned char*>(At(v)));
      break;
    case SQLT_VBI: {
      if (length % 2) RaiseError(tag, "Odd data length (%d)", (int)length);
      uint32_t n = length / 2;
      if (n + 2 > v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)n, v.Size - 2, v.Name);
      auto* out = reinterpret_cast<unsigned char*>(At(v)) + 2;
      uint32_t done = 0;
      for (; done < n; ++done) {
        if (bytes[2 * done] == ' ') break;
        out[done] = static_cast<unsigned char>(HexToBin(bytes[2 * done]) * 16 + HexToBin(bytes[2 * done + 1]));
      }
      const uint16_t len16 = static_cast<uint16_t>(done);
      memcpy(At(v), &len16, 2);
      v.Length = len16;
      break;
    }
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE: {
      if (length > 38) RaiseError(tag, "String representation of double is too long (%d) for field %s", (int)length,
                                  v.Name);
      char text[40] = {};
      memcpy(text, bytes, length);
      const double d = strtod(text, nullptr);
      if (v.Type == SQLT_BFLOAT) {
        const float f = static_cast<float>(d);
        memcpy(At(v), &f, sizeof f);
      } else {
        memcpy(At(v), &d, sizeof d);
      }
      break;
    }
    case SQLT_BIN: {
      if (length % 2) RaiseError(tag, "Odd data length (%d)", (int)length);
      if (length / 2 != v.Size) RaiseError(tag, "Got data length %d, expected %d", (int)(length / 2), v.Size);
      for (uint32_t i = 0; i < length / 2; ++i)
        At(v)[i] = static_cast<char>(HexToBin(bytes[2 * i]) * 16 + HexToBin(bytes[2 * i + 1]));
      v.Length = static_cast<ub2>(length / 2);
      break;
    }
    case SQLT_CLOB:
    case SQLT_BLOB:
      CreateTempLob(v, "TOS::SetAsString-LCT");
      WriteLob(v, bytes, length, 1, "TOS::SetAsString-LW", tag);
      break;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
      const std::string t(bytes, length);
      const size_t dash = t.find('-');
      const char* format;
      if (dash == std::string::npos)
        format = "HH24:MI:SS.FF9";
      else if (dash == 4)
        format = "YYYY-MM-DD HH24:MI:SS.FF9";
      else if (dash <= 2)
        format = "DD-MON-YYYY HH24:MI:SS.FF9";
      else
        RaiseError(tag, "Unknown date/time format (%.*s)", (int)length, bytes);
      Check(Oci().OCIDateTimeFromText(env_, err_, reinterpret_cast<const OraText*>(bytes), length,
                                      reinterpret_cast<const OraText*>(format), static_cast<ub1>(strlen(format)),
                                      reinterpret_cast<const OraText*>("ENGLISH"), 7, DateTimeOf(v)),
            err_, "TOS::SetAsString-DTFT");
      break;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      Check(Oci().OCIIntervalFromText(env_, err_, reinterpret_cast<const OraText*>(bytes), length, IntervalOf(v)),
            err_, "TOS::SetAsString-IFT");
      break;
    default:
      RaiseError(tag, "Cannot convert string value to type %d", v.Type);
  }
}

void TOraStatement::SetAsRaw(int16_t field, uint32_t length, const void* bytes) {
  const char* tag = "TOS::SetAsRaw";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set raw value (length %d) to field %d", (int)length, field);
  switch (v.Type) {
    case SQLT_VBI: {
      if (length + 2 > v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)length, v.Size - 2,
                   v.Name);
      const uint16_t len16 = static_cast<uint16_t>(length);
      memcpy(At(v), &len16, 2);
      memcpy(At(v) + 2, bytes, length);
      v.Length = len16;
      break;
    }
    case SQLT_BLOB:
      CreateTempLob(v, "TOS::SetAsRaw-LCT");
      WriteLob(v, bytes, length, 1, "TOS::SetAsString-LW", tag);
      break;
    case SQLT_STR: {
      if (2ull * length + 1 > v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)length, v.Size - 2,
                   v.Name);
      const auto* in = static_cast<const unsigned char*>(bytes);
      for (uint32_t i = 0; i < length; ++i) {
        At(v)[2 * i] = HexDigit(in[i] >> 4);
        At(v)[2 * i + 1] = HexDigit(in[i] & 15);
      }
      At(v)[2 * length] = '\0';
      v.Length = static_cast<ub2>(2 * length);
      break;
    }
    default:
      RaiseError(tag, "Cannot convert RAW value to type %d", v.Type);
  }
}

void TOraStatement::SetAsBlob(int16_t field, const TBlobValue& blob) {
  OraSqlVar& v = Var(field);
  LogMessage(6, "TOS:Creating BLOB for field %d", field);
  if (!IsLobType(v.Type)) RaiseError("TOS::CreateBLOB", "Cannot convert BLOB to type %d", v.Type);
  v.Indicator = 0;
  CreateTempLob(v, "TOS::CreateBLOB-LCT");
  Check(Oci().OCILobOpen(Service(), err_, LobOf(v), OCI_LOB_READWRITE), err_, "TOS::CreateBLOB-LO");
  // Pieces of at most 16 KiB, each written after the last. `written` counts in the LOB's own unit (characters of
  // a CLOB, bytes of a BLOB). A CLOB's piece ends where a character ends; the bytes of a character that the
  // blob's own segments split wait in `carry` for the rest of it.
  const bool clob = CountsCharacters(v);
  uint64_t written = 0;
  std::string carry;
  auto write = [&](const char* bytes, size_t n) {
    WriteLob(v, bytes, static_cast<uint32_t>(n), static_cast<uint32_t>(written + 1), "TOS::WriteBlob-LW",
             "TOS::WriteBlob");
    written += clob ? Utf8Characters(bytes, n) : n;
  };
  blob.ForEachPiece([&](const char* bytes, size_t count) {
    size_t at = 0;
    if (!carry.empty()) {
      while (at < count && Utf8WholePrefix(carry.data(), carry.size()) < carry.size()) carry += bytes[at++];
      if (Utf8WholePrefix(carry.data(), carry.size()) < carry.size()) return;  // still a part of one character
      write(carry.data(), carry.size());
      carry.clear();
    }
    while (at < count) {
      size_t n = std::min<size_t>(count - at, 16384);
      if (clob) {
        const size_t whole = Utf8WholePrefix(bytes + at, n);
        if (whole == 0 || (whole < n && at + n == count)) {
          if (whole > 0) write(bytes + at, whole);
          carry.assign(bytes + at + whole, n - whole);
          return;
        }
        n = whole;
      }
      write(bytes + at, n);
      at += n;
    }
  });
  if (!carry.empty()) write(carry.data(), carry.size());  // a broken last character goes as it is
  Check(Oci().OCILobClose(Service(), err_, LobOf(v)), err_, "TOS::CloseBlob");
}

void TOraStatement::SaveArray(int16_t, const TArrayBounds&, const void*, uint32_t) {
  throw ReplException("TOS::SaveArray", "Arrays support is not implemented");
}

void TOraStatement::SetAsBoolean(int16_t field, uint8_t) {
  RaiseError("TOS::SetAsBoolean", "Cannot convert boolean value to type %d", Var(field).Type);
}

// ---- setters: numbers and date-times ----

void TOraStatement::SetAsDouble(int16_t field, double value) {
  const char* tag = "TOS::SetAsDouble";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set double value %lf to field %d", value, field);
  switch (v.Type) {
    case SQLT_STR: {
      // The shortest text that reads back as the same double.
      char text[64];
      auto res = std::to_chars(text, text + sizeof text, value);
      const size_t n = static_cast<size_t>(res.ptr - text);
      if (n >= v.Size) RaiseError(tag, "Value doesn't fit string buffer (%d)", v.Size);
      memcpy(At(v), text, n);
      At(v)[n] = '\0';
      break;
    }
    case SQLT_VNU:
      Check(Oci().OCINumberFromReal(err_, &value, sizeof value, NumberAt(v)), err_, "TOS::SetAsDouble-NFR");
      break;
    case SQLT_BFLOAT: {
      const float f = static_cast<float>(value);
      memcpy(At(v), &f, sizeof f);
      break;
    }
    case SQLT_BDOUBLE:
      memcpy(At(v), &value, sizeof value);
      break;
    case SQLT_INTERVAL_YM: {
      const double years = static_cast<double>(static_cast<int64_t>(value));
      const sb4 months = static_cast<sb4>((value - years) * 12);
      Check(Oci().OCIIntervalSetYearMonth(env_, err_, static_cast<sb4>(years), months, IntervalOf(v)), err_,
            "TOS::SetAsDouble-ISYM");
      break;
    }
    case SQLT_INTERVAL_DS: {
      double rest = value;
      const sb4 days = static_cast<sb4>(rest);
      rest = (rest - days) * 24;
      const sb4 hours = static_cast<sb4>(rest);
      rest = (rest - hours) * 60;
      const sb4 minutes = static_cast<sb4>(rest);
      rest = (rest - minutes) * 60;
      const sb4 seconds = static_cast<sb4>(rest);
      rest = (rest - seconds) * 1e9;
      Check(Oci().OCIIntervalSetDaySecond(env_, err_, days, hours, minutes, seconds, static_cast<sb4>(rest),
                                          IntervalOf(v)),
            err_, "TOS::SetAsDouble-ISDS");
      break;
    }
    default:
      RaiseError(tag, "Cannot convert floating-point value to type %d", v.Type);
  }
}

void TOraStatement::SetAsDecimal(int16_t field, int64_t value, int16_t scale) {
  const char* tag = "TOS::SetAsDecimal";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set decimal value (scale %d) %lld to field %d", scale, (long long)value, field);
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_VNU: {
      OCINumber work = {};
      Check(oci.OCINumberFromInt(err_, &value, sizeof value, OCI_NUMBER_SIGNED, &work), err_, "TOS::SetAsDecimal-NFI");
      Check(oci.OCINumberShift(err_, &work, scale, NumberAt(v)), err_, "TOS::SetAsDecimal-NS");
      break;
    }
    case SQLT_BFLOAT: {
      const float f = static_cast<float>(static_cast<double>(value) * PowerOfTen(scale));
      memcpy(At(v), &f, sizeof f);
      break;
    }
    case SQLT_BDOUBLE: {
      const double d = static_cast<double>(value) * PowerOfTen(scale);
      memcpy(At(v), &d, sizeof d);
      break;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
      OCINumber work = {}, shifted = {};
      Check(oci.OCINumberFromInt(err_, &value, sizeof value, OCI_NUMBER_SIGNED, &work), err_,
            "TOS::SetAsDecimal-INFI");
      Check(oci.OCINumberShift(err_, &work, scale, &shifted), err_, "TOS::SetAsDecimal-INS");
      Check(oci.OCIIntervalFromNumber(env_, err_, IntervalOf(v), &shifted), err_, "TOS::SetAsDecimal-IFN");
      break;
    }
    default:
      RaiseError(tag, "Cannot convert fixed-point value to type %d", v.Type);
  }
}

void TOraStatement::SetAsNumber(int16_t field, const OCINumber* number) {
  const char* tag = "TOS::SetAsNumber";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(7, "TOS::SetAsNumber");
  if (LogWanted(6)) LogMessage(6, "Set number value (%s) to field %d", NumToStr(err_, number).c_str(), field);
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_STR: {
      const std::string text = NumToStr(err_, number);
      if (text.size() >= v.Size)
        RaiseError(tag, "String representation of decimal is too long (%d) for field %s", (int)text.size(), v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    }
    case SQLT_VNU:
      Check(oci.OCINumberAssign(err_, number, NumberAt(v)), err_, "TOS::SetAsNumber-NA");
      break;
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
      Check(oci.OCINumberToReal(err_, number, v.Size, At(v)), err_, "TOS::SetAsNumber-NTR");
      break;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      Check(oci.OCIIntervalFromNumber(env_, err_, IntervalOf(v), const_cast<OCINumber*>(number)), err_,
            "TOS::SetAsNumber-IFN");
      break;
    default:
      RaiseError(tag, "Cannot convert number value to type %d", v.Type);
  }
}

void TOraStatement::SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) {
  const char* tag = "TOS::SetAsSQLNumeric";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(7, "TOS::SetAsSQLNumeric");
  const std::string text = NumericToStr(numeric);
  LogMessage(6, "Set numeric value (%s) to field %s", text.c_str(), v.Name);
  static const char* const tags[7] = {"TOS::SetAsSQLNumeric-NFI", "TOS::SetAsSQLNumeric-NFI256",
                                      "TOS::SetAsSQLNumeric-NFI-D", "TOS::SetAsSQLNumeric-NM",
                                      "TOS::SetAsSQLNumeric-NA", "TOS::SetAsSQLNumeric-NS", "TOS::SetAsSQLNumeric-N"};
  switch (v.Type) {
    case SQLT_STR:
      if (text.size() >= v.Size)
        RaiseError(tag, "String representation of decimal is too long (%d) for field %s", (int)text.size(), v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    case SQLT_VNU:
      NumericToOraNumber(err_, numeric, NumberAt(v), tags);
      break;
    default:
      RaiseError(tag, "Cannot convert numeric value to type %d", v.Type);
  }
}

void TOraStatement::SetAsTimestamp(int16_t field, uint64_t timestamp) {
  const char* tag = "TOS::SetAsTimestamp";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  const int32_t day_number = static_cast<int32_t>(timestamp & 0xFFFFFFFFu);
  const uint32_t time = static_cast<uint32_t>(timestamp >> 32);
  LogMessage(6, "Set timestamp value (%d,%d) to field %d", day_number, (int)time, field);
  int year = 0, month = 0, day = 0;
  const uint32_t seconds = time / 10000;
  switch (v.Type) {
    case SQLT_DAT:
      DayToDate(day_number, year, month, day);
      StoreDate(reinterpret_cast<unsigned char*>(At(v)), year, month, day, static_cast<int>(seconds / 3600),
                static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
      break;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      DayToDate(day_number, year, month, day);
      Check(Oci().OCIDateTimeConstruct(env_, err_, DateTimeOf(v), static_cast<sb2>(year), static_cast<ub1>(month),
                                       static_cast<ub1>(day), static_cast<ub1>(seconds / 3600),
                                       static_cast<ub1>((seconds / 60) % 60), static_cast<ub1>(seconds % 60),
                                       (time % 10000) * 100000, nullptr, 0),
            err_, "TOS::SetAsTimestamp-DTC");
      break;
    default:
      RaiseError(tag, "Cannot convert timestamp value to type %d", v.Type);
  }
}

void TOraStatement::SetAsDateTime(int16_t field, OCIDateTime* datetime) {
  const char* tag = "TOS::SetAsDateTime";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_STR: {
      const std::string text = DateTimeToStr(env_, err_, datetime);
      LogMessage(6, "Set DateTime value \"%s\" to field %d", text.c_str(), field);
      if (text.size() >= v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)text.size(), v.Size - 1,
                   v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    }
    case SQLT_DAT: {
      sb2 year = 0;
      ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
      ub4 fraction = 0;
      Check(oci.OCIDateTimeGetDate(env_, err_, datetime, &year, &month, &day), err_, "TOS::SetAsDateTime-DTGD");
      Check(oci.OCIDateTimeGetTime(env_, err_, datetime, &hour, &minute, &second, &fraction), err_,
            "TOS::SetAsDateTime-DTGT");
      StoreDate(reinterpret_cast<unsigned char*>(At(v)), year, month, day, hour, minute, second);
      break;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      Check(oci.OCIDateTimeConvert(env_, err_, datetime, DateTimeOf(v)), err_, "TOS::SetAsSateTime-DTC");
      break;
    default:
      RaiseError(tag, "Cannot convert DateTime value to type %d", v.Type);
  }
}

void TOraStatement::SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& ts, const std::string& zone) {
  const char* tag = "TOS::SetAsSQLTimestamp";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set SQL timestamp value \"%04d-%02d-%02d %02d:%02d:%02d.%09d\" to field %s", ts.year, ts.month,
             ts.day, ts.hour, ts.minute, ts.second, (int)ts.fraction, v.Name);
  switch (v.Type) {
    case SQLT_DAT:
      StoreDate(reinterpret_cast<unsigned char*>(At(v)), ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
      break;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      Check(Oci().OCIDateTimeConstruct(env_, err_, DateTimeOf(v), ts.year, static_cast<ub1>(ts.month),
                                       static_cast<ub1>(ts.day), static_cast<ub1>(ts.hour),
                                       static_cast<ub1>(ts.minute), static_cast<ub1>(ts.second), ts.fraction,
                                       zone.empty() ? nullptr
                                                    : reinterpret_cast<OraText*>(const_cast<char*>(zone.c_str())),
                                       zone.size()),
            err_, "TOS::SetAsSQLTimestamp-DTC");
      break;
    default:
      RaiseError(tag, "Cannot convert SQL timestamp value to type %d", v.Type);
  }
}

void TOraStatement::SetAsInterval(int16_t field, uint16_t, OCIInterval* interval) {
  const char* tag = "TOS::SetAsInterval";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_STR: {
      const std::string text = IntervalToStr(env_, err_, interval);
      LogMessage(6, "Set Interval value \"%s\" to field %d", text.c_str(), field);
      if (text.size() >= v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)text.size(), v.Size - 1,
                   v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    }
    case SQLT_VNU:
      Check(oci.OCIIntervalToNumber(env_, err_, interval, NumberAt(v)), err_, "TOS::SetAsInterval-ITN");
      break;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      Check(oci.OCIIntervalAssign(env_, err_, interval, IntervalOf(v)), err_, "TOS::SetAsInterval-IA");
      break;
    default:
      RaiseError(tag, "Cannot convert Interval value to type %d", v.Type);
  }
}

// ---- DML ----

TOraDMLStatement::TOraDMLStatement(TOraDatabase& database) : TOraStatement(database) {}

TOraDMLStatement::~TOraDMLStatement() {
  LogMessage(7, "TOraDMLStatement is about destruction");
  FreeHandles();
}

void TOraDMLStatement::FreeHandles() {
  for (OCIStmt** s : {&insert_, &update_, &force_update_, &delete_, &move_key_}) {
    if (*s) Oci().OCIHandleFree(*s, OCI_HTYPE_STMT);
    *s = nullptr;
  }
}

void TOraDMLStatement::clear() {
  FreeHandles();
  TOraStatement::clear();
}

void TOraDMLStatement::SetUpSQLDA(TRelation& relation) {
  LogMessage(7, "TOraDMLStatement::SetUpSQLDA");
  const int k = relation.KeyCount, d = relation.DataCount < 0 ? 0 : relation.DataCount;
  AllocateSQLDA(2 * k + d);
  try {
    DescribeTable(relation.TargetSchema, relation.TargetName, relation.KeyTargetNames, relation.DataTargetNames,
                  relation.TargetType);
    for (int j = 0; j < k; ++j) {
      sqlda_[k + d + j] = sqlda_[j];
      sqlda_[k + d + j].Descriptor = nullptr;
    }
    SetUpDataBuffer(ParameterPool());
  } catch (...) {
    FreeSQLDA();
    throw;
  }
}

namespace {

std::string Target(const TRelation& r) { return QuotedIdentifier(r.TargetSchema) + "." + QuotedIdentifier(r.TargetName); }

std::vector<std::string> KeysThenData(const TRelation& r) {
  std::vector<std::string> names = r.KeyTargetNames;
  names.insert(names.end(), r.DataTargetNames.begin(), r.DataTargetNames.end());
  return names;
}

}  // namespace

std::string TOraDMLStatement::MakeInsert(const TRelation& relation) {
  const std::vector<std::string> names = KeysThenData(relation);
  std::string text = "INSERT INTO " + Target(relation) + "(";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? "," : "") + QuotedIdentifier(names[i]);
  text += ") VALUES (";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ",:P" : ":P") + std::to_string(i);
  return text + ")";
}

std::string TOraDMLStatement::MakeUpdate(const TRelation& relation) {
  LogMessage(7, "TOraDML::MakeUpdate");
  const std::vector<std::string> names = KeysThenData(relation);
  std::string text = "UPDATE " + Target(relation) + " SET ";
  int n = 1;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? "," : "") + QuotedIdentifier(names[i]) + "=:P" + std::to_string(n++);
  text += " WHERE ";
  for (size_t j = 0; j < relation.KeyTargetNames.size(); ++j)
    text += (j ? " AND " : "") + QuotedIdentifier(relation.KeyTargetNames[j]) + "=:P" + std::to_string(n++);
  return text;
}

std::string TOraDMLStatement::MakeDelete(const TRelation& relation) {
  std::string text = "DELETE FROM " + Target(relation) + " WHERE ";
  for (size_t j = 0; j < relation.KeyTargetNames.size(); ++j)
    text += (j ? " AND " : "") + QuotedIdentifier(relation.KeyTargetNames[j]) + "=:P" + std::to_string(j);
  return text;
}

OCIStmt* TOraDMLStatement::Prepare(const std::string& text, const char* alloc_tag, const char* prepare_tag) {
  LogMessage(5, "%s", text.c_str());
  void* h = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_STMT, 0, nullptr), env_, alloc_tag);
  auto* s = static_cast<OCIStmt*>(h);
  sword rc = Oci().OCIStmtPrepare(s, err_, reinterpret_cast<const OraText*>(text.c_str()),
                                  static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (rc != OCI_SUCCESS) {
    try {
      Check(rc, err_, prepare_tag);
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
  }
  return s;
}

OCIStmt* TOraDMLStatement::PrepareInsert(TRelation& relation) {
  if (!insert_) {
    LogMessage(7, "TOraDML::PrepareInsert");
    OCIStmt* s = Prepare(MakeInsert(relation), "TOS::PrepareInsert-Allocate", "TOS::PrepareInsert-Prepare");
    try {
      BindParams(s, relation.KeyCount + std::max<int>(relation.DataCount, 0), 0);
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    insert_ = s;
  }
  return insert_;
}

OCIStmt* TOraDMLStatement::PrepareForceUpdate(TRelation& relation) {
  if (!force_update_) {
    LogMessage(7, "TOraDML::PrepareForceUpdate");
    OCIStmt* s = Prepare(MakeUpdate(relation), "TODML::PrepareForceUpdate-A", "TODML::PrepareForceUpdate-Prepare");
    try {
      BindParams(s, count_, 0);
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    force_update_ = s;
  }
  return force_update_;
}

OCIStmt* TOraDMLStatement::PrepareUpdate(TRelation& relation) {
  if (!update_) {
    LogMessage(7, "TOraDML::PrepareUpdate");
    if (relation.TimeFieldIndex < 0) {
      RunErrorFlag = 1;
      RaiseError("SchemaError",
                 "Conflict resolution method for %s -> %s relation set to timestamp-based, but timestamp field name "
                 "is not set",
                 relation.Name.c_str(), relation.TargetName.c_str());
    }
    OCIStmt* s = Prepare(MakeUpdate(relation) + " AND " + QuotedIdentifier(relation.TimeFieldName) + "<=:REPL$TSF",
                         "TODML::PrepareUpdate-A", "TODML::PrepareUpdate-Prepare");
    try {
      BindParams(s, count_, 0);
      OraSqlVar& t = sqlda_[relation.TimeFieldIndex];
      OCIBind* bind = nullptr;
      Check(Oci().OCIBindByPos(s, &bind, err_, static_cast<ub4>(count_ + 1), t.Value, t.Size, t.Type, &t.Indicator,
                               nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
            err_, "TODML::PrepareUpdate-B");
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    update_ = s;
  }
  return update_;
}

OCIStmt* TOraDMLStatement::PrepareDelete(TRelation& relation) {
  if (!delete_) {
    LogMessage(7, "TOrsDML::PrepareDelete");
    LogMessage(7, "TOraDatabase::MakeDelete");
    OCIStmt* s = Prepare(MakeDelete(relation), "TODML::PrepareDelete-Allocate", "TODML::PrepareDelete-Prepare");
    try {
      BindParams(s, relation.KeyCount, relation.KeyCount + std::max<int>(relation.DataCount, 0));
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    delete_ = s;
  }
  return delete_;
}

OCIStmt* TOraDMLStatement::PrepareKeyMove(TRelation& relation) {
  if (!move_key_) {
    LogMessage(7, "TOraDML::PrepareKeyMove");
    std::vector<std::string> keys;
    for (const std::string& name : relation.KeyTargetNames) keys.push_back(QuotedIdentifier(name));
    OCIStmt* s = Prepare(KeyMoveText(Target(relation), keys, [](int i) { return ":P" + std::to_string(i); }),
                         "TODML::PrepareKeyMove-A", "TODML::PrepareKeyMove-Prepare");
    try {
      const int k = relation.KeyCount, d = std::max<int>(relation.DataCount, 0);
      for (int i = 0; i < 3 * k; ++i) {
        OraSqlVar& v = sqlda_[i / k == 1 ? k + d + i % k : i % k];
        OCIBind* bind = nullptr;
        Check(Oci().OCIBindByPos(s, &bind, err_, static_cast<ub4>(i + 1), v.Value, v.Size, v.Type, &v.Indicator,
                                 v.Type == SQLT_AFC ? &v.Length : nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              err_, "TODML::PrepareKeyMove-B");
      }
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    move_key_ = s;
  }
  return move_key_;
}

ub4 TOraDMLStatement::Run(OCIStmt* statement, bool is_insert, const char* execute_tag, const char* count_tag) {
  const auto& oci = Oci();
  ub4 rows = 0;
  sword rc = oci.OCIStmtExecute(Service(), statement, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  if (rc != OCI_SUCCESS) {
    sb4 code = 0;
    OraText text[16];
    if (rc == OCI_ERROR) oci.OCIErrorGet(err_, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR);
    if (is_insert && code == 1) return 0;
    CheckOraStatus(rc, err_, execute_tag);
    // Success with information: the statement ran, its rows count as Oracle reports them.
    if (rc != OCI_SUCCESS_WITH_INFO) return 0;
  }
  Check(oci.OCIAttrGet(statement, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, err_), err_, count_tag);
  return rows;
}

void TOraDMLStatement::CopyKeysToOldKeys(TRelation& relation) {
  const int k = relation.KeyCount, d = std::max<int>(relation.DataCount, 0);
  for (int j = 0; j < k; ++j) {
    OraSqlVar& from = sqlda_[j];
    OraSqlVar& to = sqlda_[k + d + j];
    to.Indicator = from.Indicator;
    to.Length = from.Length;
    if (IsTimestampType(from.Type)) {
      Check(Oci().OCIDateTimeAssign(env_, err_, DateTimeOf(from), DateTimeOf(to)), err_,
            "TODML::ExecuteUpdateFix-DTA");
    } else if (IsIntervalType(from.Type)) {
      Check(Oci().OCIIntervalAssign(env_, err_, IntervalOf(from), IntervalOf(to)), err_,
            "TODML::ExecuteUpdateFix-IA");
    } else if (!IsLobType(from.Type)) {
      memcpy(to.Value, from.Value, from.Size);
    }
  }
}

bool TOraDMLStatement::RowAlreadyHolds(TLogRow& row) {
  const TRelation& relation = *row.Relation;
  const int n = relation.KeyCount + std::max<int>(relation.DataCount, 0);
  std::string text = "SELECT COUNT(*) FROM " + Target(relation) + " WHERE ";
  std::vector<int> bound;
  int i = 0;
  for (const auto* list : {&relation.KeyTargetNames, &relation.DataTargetNames})
    for (const std::string& name : *list) {
      if (i >= n) return false;
      const OraSqlVar& v = sqlda_[i];
      if (IsLobType(v.Type)) return false;
      text += (i ? " AND " : "") + QuotedIdentifier(name);
      // The text follows the row's nulls, so the probe is made for this row alone.
      if (v.Indicator == -1) {
        text += " IS NULL";
      } else {
        text += "=:P" + std::to_string(bound.size());
        bound.push_back(i);
      }
      ++i;
    }
  LogMessage(5, "%s", text.c_str());
  const auto& oci = Oci();
  OCIStmt* s = Prepare(text, "TODML::RowAlreadyHolds-A", "TODML::RowAlreadyHolds-P");
  sb4 counted = 0;
  sb2 indicator = 0;
  try {
    for (size_t b = 0; b < bound.size(); ++b) {
      OraSqlVar& v = sqlda_[bound[b]];
      OCIBind* bind = nullptr;
      Check(oci.OCIBindByPos(s, &bind, err_, static_cast<ub4>(b + 1), v.Value, v.Size, v.Type, &v.Indicator,
                             v.Type == SQLT_AFC ? &v.Length : nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
            err_, "TODML::RowAlreadyHolds-B");
    }
    OCIDefine* def = nullptr;
    Check(oci.OCIDefineByPos(s, &def, err_, 1, &counted, sizeof counted, SQLT_INT, &indicator, nullptr, nullptr,
                             OCI_DEFAULT),
          err_, "TODML::RowAlreadyHolds-D");
    Check(oci.OCIStmtExecute(Service(), s, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_,
          "TODML::RowAlreadyHolds-E");
  } catch (...) {
    oci.OCIHandleFree(s, OCI_HTYPE_STMT);
    throw;
  }
  oci.OCIHandleFree(s, OCI_HTYPE_STMT);
  return indicator == 0 && counted == 1;
}

int TOraDMLStatement::RunRow(OCIStmt* statement, TLogRow& row, int old_from) {
  LogMessage(7, "TOraDML - Set values");
  SetRowValues(row, row.Type != ROW_DELETE, old_from);
  LogMessage(7, "TOraDML - Execute");
  const ub4 rows = Run(statement, row.Type == ROW_INSERT, "TODML::Execute-E", "TODML::Execute-G");
  LogMessage(7, "Rows affected %d", (int)rows);
  return static_cast<int>(rows);
}

int TOraDMLStatement::Insert(TLogRow& row) { return RunRow(PrepareInsert(*row.Relation), row, -1); }

int TOraDMLStatement::Update(TLogRow& row, bool forced) {
  TRelation& relation = *row.Relation;
  OCIStmt* statement = forced ? PrepareForceUpdate(relation) : PrepareUpdate(relation);
  return RunRow(statement, row, relation.KeyCount + std::max<int>(relation.DataCount, 0));
}

int TOraDMLStatement::Delete(TLogRow& row) {
  TRelation& relation = *row.Relation;
  return RunRow(PrepareDelete(relation), row, relation.KeyCount + std::max<int>(relation.DataCount, 0));
}

int TOraDMLStatement::InsertFix(TLogRow& row) {
  // The values the failed update set.
  return static_cast<int>(Run(PrepareInsert(*row.Relation), true, "TODML::Execute-EI2", "TODML::Execute-GI2"));
}

int TOraDMLStatement::UpdateByNewKey(TLogRow& row, bool forced) {
  TRelation& relation = *row.Relation;
  OCIStmt* update = forced ? PrepareForceUpdate(relation) : PrepareUpdate(relation);
  CopyKeysToOldKeys(relation);
  if (row.Type == ROW_INSERT) return static_cast<int>(Run(update, false, "TODML::Execute-E2", "TODML::Execute-G2"));
  return static_cast<int>(Run(update, false, "TODML::Execute-EU2", "TODML::Execute-GU2"));
}

int TOraDMLStatement::MoveKey(TLogRow& row) {
  TRelation& relation = *row.Relation;
  OCIStmt* move = PrepareKeyMove(relation);
  SetKeyValues(row, *this, 0, relation.KeyCount + std::max<int>(relation.DataCount, 0));
  return static_cast<int>(Run(move, false, "TODML::Execute-EK", "TODML::Execute-GK"));
}

int TOraDMLStatement::DeleteOldKey(TLogRow& row) {
  TRelation& relation = *row.Relation;
  OCIStmt* remove = PrepareDelete(relation);
  SetRowValues(row, false, relation.KeyCount + std::max<int>(relation.DataCount, 0));
  return static_cast<int>(Run(remove, false, "TODML::Execute-ED", "TODML::Execute-GD"));
}

void TOraDMLStatement::EatThis(REPLINFO& pair, TLogRow& row) {
  LogMessage(7, "Oracle DML statement eat this");
  if (!Described()) SetUpSQLDA(*row.Relation);
  try {
    ApplyRow(pair, row, *this);
  } catch (...) {
    FreeTempLobs();
    throw;
  }
  FreeTempLobs();
}

// ---- procedure ----

TProcedureStatement::TProcedureStatement(TOraDatabase& database) : TOraStatement(database) {}

TProcedureStatement::~TProcedureStatement() {
  LogMessage(7, "TOraProcedureStatement is about destruction");
  if (call_) Oci().OCIHandleFree(call_, OCI_HTYPE_STMT);
  call_ = nullptr;
}

void TProcedureStatement::clear() {
  if (call_) Oci().OCIHandleFree(call_, OCI_HTYPE_STMT);
  call_ = nullptr;
  TOraStatement::clear();
}

void TProcedureStatement::SetUpSQLVAR(void* arguments, ub4 position, OraSqlVar& v) {
  const auto& oci = Oci();
  void* arg = nullptr;
  Check(oci.OCIParamGet(arguments, OCI_DTYPE_PARAM, err_, &arg, position), err_, "TOPS::SetUpSQLVARs-GCD");
  char* text = nullptr;
  ub4 length = 0;
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &text, &length, OCI_ATTR_NAME, err_), err_, "TOPS::SetUpSQLVARs-GCN");
  snprintf(v.Name, sizeof v.Name, "%.*s", (int)std::min<ub4>(length, 31), text ? text : "");
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &v.Type, nullptr, OCI_ATTR_DATA_TYPE, err_), err_,
        "TOPS::SetUpSQLVARs-GCT");
  DescribeSize(arg, v, "TOPS::SetUpSQLVARs-GCS/U", "TOPS::SetUpSQLVARs-GCS/C", "TOPS::SetUpSQLVARs-GCS/B");
  // A text argument of a procedure has no length of its own (PL/SQL takes what it is given): it gets the room
  // of the longest text column instead of what the dictionary shows, so that no value is refused as too long.
  if (v.Type == SQLT_AFC || v.Type == SQLT_CHR) v.Size = 0;
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &v.Scale, nullptr, OCI_ATTR_SCALE, err_), err_,
        "TOPS::SetUpSQLVARs-GCSc");
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &v.Nullable, nullptr, OCI_ATTR_IS_NULL, err_), err_,
        "TOPS::SetUpSQLVARs-GCN");
  LogMessage(7, "Set up sqlvar %d FN = %s, DT = %d, DS = %d", (int)position - 1, v.Name, v.Type, v.Size);
}

void TProcedureStatement::SetUpSQLVARs(TRelation& relation) {
  LogMessage(7, "TOraStatement::SetUpSQLVARs");
  const auto& oci = Oci();
  const int k = relation.KeyCount, d = std::max<int>(relation.DataCount, 0);
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_DESCRIBE, 0, nullptr), env_, "TOPS::SetUpSQLVARs-ADH");
  auto* describe = static_cast<OCIDescribe*>(h);
  try {
    const std::string object = QuoteOraName(relation.TargetSchema) + "." + QuoteOraName(relation.TargetName);
    LogMessage(7, "Describe %s", object.c_str());
    Check(oci.OCIDescribeAny(Service(), err_, const_cast<char*>(object.c_str()), static_cast<ub4>(object.size()),
                             OCI_OTYPE_NAME, OCI_DEFAULT, OCI_PTYPE_PROC, describe),
          err_, "TOPS::SetUpSQLVARs-DescribeAny");
    void* param = nullptr;
    Check(oci.OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err_), err_,
          "TOPS::SetUpSQLVARs-GP");
    AllocateSQLDA(2 * k + d);
    void* list = nullptr;
    sword rc = oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, err_);
    if (rc != OCI_NO_DATA) {
      Check(rc, err_, "TOPS::SetUpSQLVARs-GLC");
      for (int i = 0; i < 2 * k + d; ++i) SetUpSQLVAR(list, static_cast<ub4>(i + 1), sqlda_[i]);
    }
  } catch (...) {
    oci.OCIHandleFree(describe, OCI_HTYPE_DESCRIBE);
    FreeSQLDA();
    throw;
  }
  CheckOraEnvStatus(oci.OCIHandleFree(describe, OCI_HTYPE_DESCRIBE), env_, "TOPS::SetUpSQLVARs-FDH");
  try {
    for (int j = 0; j < k; ++j) {
      sqlda_[k + d + j] = sqlda_[j];
      sqlda_[k + d + j].Descriptor = nullptr;
    }
    SetUpDataBuffer(ParameterPool());
  } catch (...) {
    FreeSQLDA();
    throw;
  }
}

std::string TProcedureStatement::MakeCall(const TRelation& relation) {
  const int n = 2 * relation.KeyCount + std::max<int>(relation.DataCount, 0);
  std::string text = "CALL " + Target(relation) + "(";
  for (int i = 1; i <= n; ++i) text += ":P" + std::to_string(i) + ",";
  return text + ":OP,:RESULT)";
}

void TProcedureStatement::Prepare(TRelation& relation) {
  const std::string text = MakeCall(relation);
  LogMessage(5, "%s", text.c_str());
  const auto& oci = Oci();
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_STMT, 0, nullptr), env_, "TOProc::Allocate");
  auto* s = static_cast<OCIStmt*>(h);
  try {
    Check(oci.OCIStmtPrepare(s, err_, reinterpret_cast<const OraText*>(text.c_str()), static_cast<ub4>(text.size()),
                             OCI_NTV_SYNTAX, OCI_DEFAULT),
          err_, "TOProc::Prepare");
    BindParams(s, count_, 0);
    OCIBind* b = nullptr;
    Check(oci.OCIBindByPos(s, &b, err_, static_cast<ub4>(count_ + 1), &operation_, 1, SQLT_CHR, nullptr, nullptr,
                           nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOProc-BOp");
    b = nullptr;
    // With an indicator, a procedure that leaves its result NULL is told apart from one that sets a code.
    Check(oci.OCIBindByPos(s, &b, err_, static_cast<ub4>(count_ + 2), &result_, sizeof result_, SQLT_INT,
                           &result_indicator_, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOProc-BRes");
  } catch (...) {
    oci.OCIHandleFree(s, OCI_HTYPE_STMT);
    throw;
  }
  call_ = s;
}

void TProcedureStatement::EatThis(REPLINFO&, TLogRow& row) {
  LogMessage(7, "TOraProcedure::EatThis");
  TRelation& relation = *row.Relation;
  TakeKeyMove(row);  // a procedure has no call for a key moved alone: it gets the delete of the old key
  if (!Described()) SetUpSQLVARs(relation);
  if (!call_) Prepare(relation);
  const int k = relation.KeyCount, d = std::max<int>(relation.DataCount, 0);
  try {
    LogMessage(7, "TOraProc - Set values");
    SetRowValues(row, true, k + d);
    operation_ = GetRepType(row.Type);
    result_ = -1;
    result_indicator_ = 0;
    LogMessage(7, "TOraProcedure::Execute");
    Check(Oci().OCIStmtExecute(Service(), call_, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_,
          "TOProc::Execute");
    FreeTempLobs();
  } catch (...) {
    FreeTempLobs();
    throw;
  }
  if (result_indicator_ == -1) RaiseError("CustomSP", "Custom replication SP returned no result code (NULL).");
  if (result_ == 0) return;
  if (result_ == 1) throw ReplConflict(CONFLICT_PROCEDURE, "SP reported conflict");
  RaiseError("CustomSP", "Custom replication SP returned error code %d.", result_);
}

// ---- select ----

TOraSelectStatement::TOraSelectStatement(TOraDatabase& database) : TSelectStatement(), TOraStatement(database) {}

TOraSelectStatement::~TOraSelectStatement() {
  if (select_) Oci().OCIHandleFree(select_, OCI_HTYPE_STMT);
  select_ = nullptr;
}

void TOraSelectStatement::clear() {
  if (select_) Oci().OCIHandleFree(select_, OCI_HTYPE_STMT);
  select_ = nullptr;
  TOraStatement::clear();
}

std::string TOraSelectStatement::MakeSelect(const TRelation& r) {
  std::string text = "SELECT ";
  for (size_t i = 0; i < r.DataSourceNames.size(); ++i) text += (i ? "," : "") + QuotedIdentifier(r.DataSourceNames[i]);
  text += " FROM " + QuotedIdentifier(r.Schema) + "." + QuotedIdentifier(r.Name) + " WHERE ";
  for (size_t j = 0; j < r.KeySourceNames.size(); ++j)
    text += (j ? " AND " : "") + QuotedIdentifier(r.KeySourceNames[j]) + "=:P" + std::to_string(j);
  return text;
}

void TOraSelectStatement::ExecuteSelect(REPLINFO*, TLogRow& row) {
  row.Result = RESULT_DONE;
  TRelation& r = *row.Relation;
  const int k = r.KeyCount, d = std::max<int>(r.DataCount, 0);
  if (d == 0) return;
  const auto& oci = Oci();
  if (!select_) {
    const std::string text = MakeSelect(r);
    LogMessage(5, "%s", text.c_str());
    void* h = nullptr;
    CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_STMT, 0, nullptr), env_, "TOSS-Allocate");
    auto* s = static_cast<OCIStmt*>(h);
    try {
      Check(oci.OCIStmtPrepare(s, err_, reinterpret_cast<const OraText*>(text.c_str()),
                               static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
            err_, "TOSS-Prepare");
      AllocateSQLDA(k + d);
      DescribeTable(r.Schema, r.Name, r.KeySourceNames, r.DataSourceNames, 'T');
      SetUpDataBuffer(RowPool());
      BindParams(s, k, 0);
      for (int i = 1; i <= d; ++i) {
        OraSqlVar& v = sqlda_[k + i - 1];
        OCIDefine* def = nullptr;
        Check(oci.OCIDefineByPos(s, &def, err_, static_cast<ub4>(i), v.Value, v.Size, v.Type, &v.Indicator, &v.Length,
                                 nullptr, OCI_DEFAULT),
              err_, "TOSS-Describe");
      }
    } catch (...) {
      oci.OCIHandleFree(s, OCI_HTYPE_STMT);
      FreeSQLDA();
      throw;
    }
    select_ = s;
  }
  for (int j = 0; j < k; ++j) {
    const TValue* v = static_cast<size_t>(j) < row.Values.size() ? row.Values[j].New.get() : nullptr;
    if (v)
      v->SetValueTo(*this, static_cast<int16_t>(j));
    else
      SetToNull(static_cast<int16_t>(j));
  }
  Check(oci.OCIStmtExecute(Service(), select_, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_,
        "TOSS::ExecuteSelect-E");
  sword fetched = oci.OCIStmtFetch2(select_, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
  if (fetched != OCI_NO_DATA) Check(fetched, err_, "TOSS::ExecuteSelect-F");
  if (fetched == OCI_NO_DATA) {
    Check(oci.OCIStmtFetch2(select_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOSS::ExecuteSelect-C");
    row.Result = RESULT_ERROR;
    return;
  }
  try {
    for (int i = 0; i < d; ++i) row.Values[k + i].New = MakeValue(k + i);
  } catch (...) {
    oci.OCIStmtFetch2(select_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    throw;
  }
  Check(oci.OCIStmtFetch2(select_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOSS::ExecuteSelect-C");
}

TValuePtr TOraSelectStatement::MakeValue(int index) {
  LogMessage(7, "TOraSelectStatement::MakeValue for field %d", index);
  OraSqlVar& v = sqlda_[index];
  if (v.Indicator == -1) return std::make_unique<TNullValue>();
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_AFC:
      return std::make_unique<TStringValue>(v.Length, At(v));
    case SQLT_VNU:
      return std::make_unique<TNumberValue>(At(v));
    case SQLT_DAT: {
      const auto* b = reinterpret_cast<const unsigned char*>(At(v));
      int c = b[0] - 100, y = b[1] - 100, m = b[2];
      const int dd = b[3];
      if (m < 3) {
        m += 9;
        if (y == 0) {
          y = 99;
          c -= 1;
        } else {
          y -= 1;
        }
      } else {
        m -= 3;
      }
      const int32_t day = c * 146097 / 4 + y * 1461 / 4 + (m * 153 + 2) / 5 + dd - 678882;
      const uint32_t time = (b[4] - 1) * 36000000u + (b[5] - 1) * 600000u + (b[6] - 1) * 10000u;
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(day, time));
    }
    case SQLT_VBI: {
      uint16_t n = 0;
      memcpy(&n, At(v), 2);
      return std::make_unique<TRawValue>(n, At(v) + 2);
    }
    case SQLT_BFLOAT: {
      float f = 0;
      memcpy(&f, At(v), sizeof f);
      return std::make_unique<TDoubleValue>(f);
    }
    case SQLT_BDOUBLE: {
      double x = 0;
      memcpy(&x, At(v), sizeof x);
      return std::make_unique<TDoubleValue>(x);
    }
    case SQLT_BIN:
      return std::make_unique<TRawValue>(v.Length, At(v));
    case SQLT_CLOB:
    case SQLT_BLOB: {
      auto blob = std::make_unique<TBlobValue>();
      std::unique_ptr<char[]> piece(new char[65535]);
      sword rc;
      do {
        ub4 amount = 0;
        rc = oci.OCILobRead(Service(), err_, LobOf(v), &amount, 1, piece.get(), 65535, nullptr, nullptr, 0,
                            SQLCS_IMPLICIT);
        if (rc != OCI_NEED_DATA) Check(rc, err_, "TOD::SetDataTo-LR");
        if (amount) blob->Append(piece.get(), amount);
      } while (rc == OCI_NEED_DATA);
      return blob;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
      auto value = std::make_unique<TOraDateTimeValue>();
      sb2 year = 0;
      ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
      ub4 fraction = 0;
      Check(oci.OCIDateTimeGetDate(env_, err_, DateTimeOf(v), &year, &month, &day), err_, "TOSS::MakeValue-DTGD");
      Check(oci.OCIDateTimeGetTime(env_, err_, DateTimeOf(v), &hour, &minute, &second, &fraction), err_,
            "TOSS::MakeValue-DTGT");
      value->Year = year, value->Month = month, value->Day = day;
      value->Hour = hour, value->Minute = minute, value->Second = second, value->Fraction = fraction;
      if (v.Type != SQLT_TIMESTAMP) {
        ub1 zone[256] = {};
        ub4 length = sizeof zone;
        Check(oci.OCIDateTimeGetTimeZoneName(env_, err_, DateTimeOf(v), zone, &length), err_,
              "TOSS::MakeValue-DTGTZN");
        value->ZoneName.assign(reinterpret_cast<char*>(zone), std::min<ub4>(length, sizeof zone));
      }
      return value;
    }
    case SQLT_INTERVAL_YM: {
      sb4 years = 0, months = 0;
      Check(oci.OCIIntervalGetYearMonth(env_, err_, &years, &months, IntervalOf(v)), err_, "TOSS::MakeValue-IGYM");
      return std::make_unique<TIntervalYMValue>(years, months);
    }
    case SQLT_INTERVAL_DS: {
      sb4 days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
      Check(oci.OCIIntervalGetDaySecond(env_, err_, &days, &hours, &minutes, &seconds, &fraction, IntervalOf(v)), err_,
            "TOSS::MakeValue-IGDS");
      return std::make_unique<TIntervalDSValue>(days, hours, minutes, seconds, fraction);
    }
    default:
      RaiseError("TOS::SetDataTo", "Unsupported datatype (%d)", v.Type);
  }
}

// ---- sequence value ----

void TOraSequenceStatement::SetToNull(int16_t) { throw ReplException("OraSeqStmt", "Sequence cannot be set to NULL"); }

void TOraSequenceStatement::SetAsString(int16_t, uint32_t length, const char* bytes) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  static const std::string mask(35, '9');
  Check(Oci().OCINumberFromText(db_.Error(), reinterpret_cast<const OraText*>(bytes), length,
                                reinterpret_cast<const OraText*>(mask.c_str()), static_cast<ub4>(mask.size()), nullptr,
                                0, &Value),
        db_.Error(), "TOSS::SetAsString");
}

void TOraSequenceStatement::SetAsDouble(int16_t, double value) {
  Check(Oci().OCINumberFromReal(db_.Error(), &value, sizeof value, &Value), db_.Error(), "TOSS::SetAsDouble");
}

void TOraSequenceStatement::SetAsDecimal(int16_t, int64_t value, int16_t scale) {
  OCINumber work = {};
  Check(Oci().OCINumberFromInt(db_.Error(), &value, sizeof value, OCI_NUMBER_SIGNED, &work), db_.Error(),
        "TOSS::SetAsDecimal-NFI");
  if (scale != 0) {
    OCINumber shifted = {};
    Check(Oci().OCINumberShift(db_.Error(), &work, scale, &shifted), db_.Error(), "TOSS::SetAsDecimal-NS");
    work = shifted;
  }
  Value = work;
}

void TOraSequenceStatement::SetAsTimestamp(int16_t, uint64_t) {
  throw ReplException("OraSeqStmt", "Cannot assign timestamp value to sequence");
}
void TOraSequenceStatement::SetAsBlob(int16_t, const TBlobValue&) {
  throw ReplException("OraSeqStmt", "Cannot assign a BLOB to sequence");
}
void TOraSequenceStatement::SaveArray(int16_t, const TArrayBounds&, const void*, uint32_t) {
  throw ReplException("OraSeqStmt", "Cannot assign an array to sequence");
}
void TOraSequenceStatement::SetAsBoolean(int16_t, uint8_t) {
  throw ReplException("OraSeqStmt", "Cannot assign boolean value to sequence");
}
void TOraSequenceStatement::SetAsNumber(int16_t, const OCINumber* number) {
  Check(Oci().OCINumberAssign(db_.Error(), number, &Value), db_.Error(), "TOSS::SetAsNumber");
}
void TOraSequenceStatement::SetAsRaw(int16_t, uint32_t, const void*) {
  throw ReplException("OraSeqStmt", "Cannot assign RAW value to sequence");
}
void TOraSequenceStatement::SetAsDateTime(int16_t, OCIDateTime*) {
  throw ReplException("OraSeqStmt", "Cannot assign datetime value to sequence");
}
void TOraSequenceStatement::SetAsInterval(int16_t, uint16_t, OCIInterval*) {
  throw ReplException("OraSeqStmt", "Cannot assign interval value to sequence");
}
void TOraSequenceStatement::SetAsSQLTimestamp(int16_t, const TSqlTimestamp&, const std::string&) {
  throw ReplException("OraSeqStmt", "Cannot assign timestamp value to sequence");
}
void TOraSequenceStatement::SetAsSQLNumeric(int16_t, const TSqlNumeric& numeric) {
  static const char* const tags[7] = {"TOSS::SetAsSQLNumeric-NFI", "TOSS::SetAsSQLNumeric-NFI256",
                                      "TOSS::SetAsSQLNumeric-NFI-D", "TOSS::SetAsSQLNumeric-NM",
                                      "TOSS::SetAsSQLNumeric-NA", "TOSS::SetAsSQLNumeric-NS",
                                      "TOSS::SetAsSQLNumeric-N"};
  OCINumber work = {};
  NumericToOraNumber(db_.Error(), numeric, &work, tags);
  Value = work;
}

}  // namespace repl
