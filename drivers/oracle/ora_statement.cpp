/*
 * Manages the column entries that Oracle statements bind and define: it allocates them, fills them
 * from the data dictionary, gives them memory, binds them and frees them. A statement first
 * allocates the entries, then has them described, then calls SetUpDataBuffer, and binds last; each
 * step reads what the one before left in sqlda_. Plain values share one pooled buffer, LOBs,
 * timestamps and intervals use descriptors, and LONG text stays in the entry's own string.
 * FreeSQLDA undoes all of this and leaves the statement ready for another setup.
 */
#include "drivers/oracle/ora_statement.h"

#include <algorithm>
#include <cstdio>

#include "core/apply_sql.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/values.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_statement_common.h"

namespace repl {

using namespace oracle_statement;

// An embedded quote is doubled, so a"b becomes "a""b" and cannot end the identifier early. Quoting
// also makes Oracle take the name's case literally.
std::string QuotedIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// ---- the base ----

TOraStatement::TOraStatement(TOraDatabase& database)
    : TStatement(&database.Statements), db_(database), env_(database.Env()), err_(database.Error()) {
  LogMessage(7, "TOraStatement constructed");
}

// The database must outlive the statement: releasing temporary LOBs still asks it for the service
// context.
TOraStatement::~TOraStatement() {
  LogMessage(7, "TOraStatement is about destruction");
  FreeSQLDA();
  LogMessage(7, "TOraStatement destructed");
}

// Asked of the database at each call, unlike env_ and err_, which are copied once at construction.
OCISvcCtx* TOraStatement::Service() const { return db_.Service(); }

OraSqlVar& TOraStatement::Var(int16_t field) {
  if (!sqlda_ || field < 0 || field >= count_)
    RaiseError("TOS::Var", "BUGCHECK - field %d out of range (%d)", field, count_);
  return sqlda_[field];
}

// Old entries are released first, so a repeated setup leaks neither descriptors nor the buffer.
// Pointers to earlier entries are invalid afterwards.
void TOraStatement::AllocateSQLDA(int count) {
  FreeSQLDA();
  sqlda_ = std::make_unique<OraSqlVar[]>(static_cast<size_t>(count));
  count_ = count;
}

void TOraStatement::FreeSQLDA() {
  if (sqlda_) {
    LogMessage(7, "SQLDA need to be freed");
    // Temporary LOBs must go while their locators still exist, hence before the loop that frees
    // the descriptors.
    FreeTempLobs();
    for (int i = count_ - 1; i >= 0; --i) {
      FreeOraDescriptor(sqlda_[i].Type, sqlda_[i].Descriptor);
      sqlda_[i].Descriptor = nullptr;
    }
    sqlda_.reset();
  }
  count_ = 0;
  // The null pointers set below make a second call harmless, which matters because clear() and the
  // destructor both come here.
  if (pool_) pool_->Release(this, buffer_);
  buffer_ = nullptr;
  pool_ = nullptr;
}

void TOraStatement::clear() { FreeSQLDA(); }

// The base has no statement handle of its own to run, so reaching this means a derived class did
// not supply its own version.
int TOraStatement::Execute() { throw ReplException("O-BUGCHECK", "Execute() is called"); }

void TOraStatement::EatThis(REPLINFO&, TLogRow& row) {
  throw ReplAutoException("O-BUGCHECK", row.Describe() + " has no call of its own on this statement");
}

// Asks the client once and caches the answer; a negative member means not asked yet. If the call
// fails or gives no positive number, 4 is used and cached too.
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

// Fills the entries by matching column names exactly, case included. Names in first take the
// leading entries and those in second follow: with first = {ID} and second = {NAME, AGE}, AGE goes
// to entry 2. A name in both lists belongs to first. AllocateSQLDA must have run, since indexes
// beyond count_ are skipped.
void TOraStatement::DescribeTable(const std::string& schema, const std::string& name,
                                  const std::vector<std::string>& first, const std::vector<std::string>& second,
                                  char type) {
  const auto& oci = Oci();
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_DESCRIBE, 0, nullptr), env_, "TOS::DescribeTable-ADH");
  auto* describe = static_cast<OCIDescribe*>(h);
  try {
    const std::string object = QualifiedOraName(schema, name);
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
    // OCI_NO_DATA means the object has no column list; the entries then stay undescribed and no
    // error is raised here.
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
        // The client returns the name with a length and not as a terminated string, so both are
        // needed.
        const std::string column_name(text, length);
        int index = -1;
        for (size_t i = 0; i < first.size(); ++i)
          if (first[i] == column_name) index = static_cast<int>(i);
        if (index < 0)
          for (size_t i = 0; i < second.size(); ++i)
            if (second[i] == column_name) index = static_cast<int>(first.size() + i);
        // Table columns that the relation does not use are passed over. A relation column missing
        // from the table keeps type 0, which SetUpDataBuffer rejects.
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
    // The describe handle belongs to this call, so it is freed on the error path as well as at the
    // end.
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
  v.CharsetForm = 0;
  Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &v.CharsetForm, nullptr, OCI_ATTR_CHARSET_FORM, err_), err_,
        "TOS::DescribeSize-GCF");
  if (char_used != 0) {
    ub2 size = 0;
    Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_CHAR_SIZE, err_), err_, char_tag);
    v.CharSize = size;
    // With 4 bytes per character, 100 characters need 400 bytes; 20000 would need 80000 and are
    // held to 65535, the most a ub2 can store.
    v.Size = static_cast<ub2>(std::min<uint32_t>(65535u, uint32_t{size} * GetMaxBytesPerChar()));
  }
  // Reached with byte semantics, and also when character semantics reported a size of 0.
  if (v.CharSize == 0)
    Check(oci.OCIAttrGet(column, OCI_DTYPE_PARAM, &v.Size, nullptr, OCI_ATTR_DATA_SIZE, err_), err_, byte_tag);
}

// Works in two passes. The first turns each described type into the type used for binding, settles
// its size and adds up the offsets; the second sets the addresses, which cannot be known until the
// pool has supplied a buffer of the full length.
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
      // Type 0 marks an entry the describe step never matched.
      case 0:
        throw ReplException("TOS::SetUpDataBuffer", "BUGCHECK - Column type not defined");
      case SQLT_CHR:
        v.Type = SQLT_STR;
        // One byte is added for the terminating zero; an unknown size becomes 4000 + 1 = 4001.
        v.Size = static_cast<ub2>((v.Size ? v.Size : 4000) + 1);
        bytes = v.Size;
        break;
      case SQLT_NUM:
        v.Type = SQLT_VNU;
        // A VARNUM takes 22 bytes: a length byte and up to 21 bytes of number.
        v.Size = 22;
        bytes = 22;
        break;
      case SQLT_BIN:
        v.Type = SQLT_VBI;
        // Two bytes are added for the length that precedes the data in a VARRAW, so RAW(16) takes
        // 18.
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
      case SQLT_LNG:
        // Kept apart in the entry's own string, bound with its length at execute time.
        v.Size = 0;
        bytes = 0;
        break;
      default:
        break;
    }
    // Descriptor types take no room in the buffer: the value address is that of the entry's
    // descriptor pointer. A descriptor already present is kept, so another call does not allocate
    // a second one.
    if (descriptor) {
      v.Size = 0;
      bytes = 0;
      if (!v.Descriptor)
        CheckOraEnvStatus(Oci().OCIDescriptorAlloc(env_, &v.Descriptor, descriptor, 0, nullptr), env_, tag);
      v.Value = &v.Descriptor;
    } else {
      // Offsets are rounded up to even numbers: a 7-byte DATE at 0 puts the next entry at 8, and
      // 22 bytes there put the following one at 30.
      a = (a + bytes + 1) & ~static_cast<uint64_t>(1);
    }
  }
  pool_ = &pool;
  // At least 2 bytes are requested, since a row made up of descriptors and LONGs alone adds up to
  // 0.
  buffer_ = pool.Get(this, a ? a : 2);
  for (int i = 0; i < count_; ++i) {
    OraSqlVar& v = sqlda_[i];
    // Entries that point at their own descriptor must keep that address; the others get their
    // place in the buffer.
    if (v.Value != &v.Descriptor) v.Value = buffer_ + v.Offset;
  }
  return count_;
}

// Binds entry first + i - 1 to position i. The client keeps the addresses, so new values can be
// written into the same entries and executed again without binding anew, as long as the buffer
// stays; LONG entries are the exception.
void TOraStatement::BindParams(OCIStmt* statement, int count, int first) {
  LogMessage(7, "TOraStatement::BindParams");
  for (int i = 1; i <= count; ++i) {
    OraSqlVar& v = sqlda_[first + i - 1];
    OCIBind* bind = nullptr;
    if (v.Type == SQLT_LNG) {
      BindLong(statement, static_cast<ub4>(i), v, "TOS::BindParams");
      continue;
    }
    // A CHAR value is as long as its setter made it (see SetAsString); every other value fills its size.
    Check(Oci().OCIBindByPos(statement, &bind, err_, static_cast<ub4>(i), v.Value, v.Size, v.Type, &v.Indicator,
                             v.Type == SQLT_AFC ? &v.Length : nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOS::BindParams");
  }
}

// Binds the string's present address and length. Once the text changes, both may be out of date,
// so the entry has to be bound again before the next execution.
void TOraStatement::BindLong(OCIStmt* statement, ub4 position, OraSqlVar& v, const char* tag) {
  // The value size is the text's length: SQLT_LNG takes no length array, whose ub2 could not tell more than
  // 64 KiB. Oracle's LONG holds at most 2 GB.
  if (v.Long.size() > 0x7FFFFFFFu)
    RaiseError(tag, "Data length (%llu) doesn't fit to field size (2 GB) for field %s",
               static_cast<unsigned long long>(v.Long.size()), v.Name);
  OCIBind* bind = nullptr;
  Check(Oci().OCIBindByPos(statement, &bind, err_, position, v.Long.data(), static_cast<sb4>(v.Long.size()),
                           SQLT_LNG, &v.Indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
        err_, tag);
}

// Renews the LONG binds for the current texts. Entry i is taken to be at position i + 1, which
// matches BindParams when its first is 0.
void TOraStatement::BindLongs(OCIStmt* statement, int count) {
  for (int i = 0; i < count && i < count_; ++i)
    if (sqlda_[i].Type == SQLT_LNG) BindLong(statement, static_cast<ub4>(i + 1), sqlda_[i], "TOS::BindLongs");
}

// Frees the temporary LOBs the entries hold and leaves other locators alone. It also runs from the
// destructor, so a failed check is logged and the loop goes on to the next entry.
void TOraStatement::FreeTempLobs() {
  if (!sqlda_) return;
  for (int i = 0; i < count_; ++i) {
    OraSqlVar& v = sqlda_[i];
    if (!IsLobType(v.Type) || !v.Descriptor) continue;
    try {
      if (!LobIsTemp(env_, err_, LobOf(v))) continue;
    } catch (const ReplException& e) {
      LogError(2, e.Kind(), ": %s", e.Message());
      continue;
    }
    ShowOraStatus(Oci().OCILobFreeTemporary(Service(), err_, LobOf(v)), err_, "TOS::FreeTempLobs-LFT");
  }
}

void TOraStatement::SetRowValues(TLogRow& row, bool with_new, int old_from) {
  SetLayoutValues(row, *this, with_new, old_from);
}

// Oracle stores an empty string as NULL, so a row with an empty key could not be found by that key
// again; it is reported as a conflict instead. The types compared are those SetUpDataBuffer
// assigns, so this must run after it.
void TOraStatement::RefuseKeysOracleCannotHold(const TLogRow& row) {
  const TRelation* r = row.Relation;
  if (!r || !sqlda_) return;
  const int k = std::min<int>(r->KeyCount, count_);
  for (int j = 0; j < k && static_cast<size_t>(j) < row.Values.size(); ++j) {
    const ub2 type = sqlda_[j].Type;
    if (type != SQLT_STR && type != SQLT_VBI) continue;
    // An insert is checked by its new key, a delete by its old one, and other rows by both. A null
    // pointer or a value that is not a string fails the cast and passes.
    for (const TValue* v : {row.Type != ROW_DELETE ? row.Values[j].New.get() : nullptr,
                            row.Type != ROW_INSERT ? row.Values[j].Old.get() : nullptr}) {
      const auto* text = dynamic_cast<const TStringValue*>(v);
      if (!text || text->Length() != 0) continue;
      char message[400];
      // Each name is cut to 100 bytes, so the three of them and the fixed text fit into 400.
      snprintf(message, sizeof message,
               "A key value of table %.100s is empty, which Oracle holds as NULL: the row has no key in %.100s.%.100s",
               r->Name.c_str(), r->TargetSchema.c_str(), r->TargetName.c_str());
      throw ReplConflict(CONFLICT_KEY_NOT_HELD, message);
    }
  }
}

}  // namespace repl
