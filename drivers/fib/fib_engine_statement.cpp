/*
 * Implements the prepared statements through which rows reach and leave the database: parameters
 * are written by index into a descriptor, the statement is executed, and its status is turned into
 * a row count or an exception. Each parameter setter resolves its index to a column view with
 * Param and lets the shared base class convert the value. Execute hands the client's raw status to
 * CheckExecute, which the insert, update, delete and select statements redefine to give their own
 * meaning to duplicates, missing rows and counts. Descriptors and buffers must be set up before
 * parameters are set, and a streamed blob goes through create, write and close in that order,
 * because its progress is held in the statement. Sequence and procedure statements replace Execute
 * itself.
 */
#include "drivers/fib/fib_engine_statement.h"

#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"

namespace repl {

namespace {

// The largest length an unsigned short can hold, which is how the client API passes segment
// lengths. Writers cut their input into pieces of this size, and the blob reader uses it as its
// buffer size.
constexpr size_t kSegmentSize = 65535;
// An array slice larger than this is not read: the bounds came from the database and are checked first.
constexpr uint64_t kMaxArraySlice = 256ull * 1024 * 1024;

// A NUL-terminated copy of a descriptor name (at most 68 characters and the NUL).
void CopyName(char (&dest)[69], const char* name, int length) {
  // A negative length counts as an empty name, and anything over 68 bytes is cut, so the
  // terminator below always has room.
  size_t n = length < 0 ? 0 : static_cast<size_t>(length);
  if (n > sizeof dest - 1) n = sizeof dest - 1;
  memcpy(dest, name, n);
  dest[n] = '\0';
}

}  // namespace

// Status 100 is the client's end-of-cursor code and is no error, so it goes back to the caller
// together with 0. Any other value leaves through ThrowStatus. Statements that expect certain
// errors must therefore look at the raw status before they call this.
ISC_STATUS TFBConnection::CheckStatus(ISC_STATUS status, const char* tag) {
  if (status == 0 || status == 100) return status;
  Policy().ThrowStatus(StatusVector(), tag);
}

// Asks the client for the record counts of the statement just executed and picks the one named by
// item. The answer is a cluster of entries, each a 1-byte code, a 2-byte length and the count
// itself. With 4-byte counts an entry takes 7 bytes, so pos moves through 3, 10, 17 and so on
// until the code matches.
int64_t TFBConnection::GetRecordsAffected(isc_stmt_handle* handle, int item) {
  char request = isc_info_sql_records;
  char answer[40] = {};
  const FBClientEntries& c = Client();
  CheckStatus(c.isc_dsql_sql_info(StatusVector(), handle, 1, &request, sizeof answer, answer), "DB::RA-G"_tag);
  if (answer[0] == isc_info_sql_records) {
    size_t pos = 3;  // the item, then the 2-byte length of the whole cluster
    while (pos < sizeof answer && answer[pos] != isc_info_end) {
      // Both bounds checks keep a truncated or malformed answer from being read past the end of
      // the array: this one covers the entry's 3-byte head, the one below its value.
      if (pos + 3 > sizeof answer) break;
      int code = static_cast<unsigned char>(answer[pos]);
      // The client stores these integers in a fixed byte order that need not be the host's, so
      // they are decoded by its own function rather than copied.
      auto len = static_cast<size_t>(c.isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 1), 2));
      if (pos + 3 + len > sizeof answer) break;
      if (code == item)
        return c.isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(answer + pos + 3), static_cast<short>(len));
      pos += 3 + len;
    }
  }
  // A count that is absent from the answer is an error and is not reported as zero rows, since
  // zero has a meaning of its own for updates and deletes.
  throw ReplException(Tag("DB::RA"_tag), Policy().Text("failed to parse info"));
}

// The relation plays no part in the choice here; the count alone decides the descriptor.
XSQLDA* TFBConnection::ChooseSQLDA(const TRelation&, int count) { return AllocXSQLDA1(count); }

TFBStatement::TFBStatement(TFBConnection& db) : TFIBStatement(db.StatementChain()), db_(db) {
  LogMessage(7, "%sStatement constructed", db_.Prefix());
}

// The index is checked against sqln, the number of entries allocated, not against sqld, the number
// in use. The descriptor may be of either version, whose entries differ in layout; the generic
// lambda reduces both to the same column view.
TFIBColumn TFBStatement::Param(int16_t field) const {
  if (!in_ || field < 0 || field >= in_->sqln)
    RaiseError("BUGCHECK", "Parameter %d does not exist in the statement's descriptor", field);
  return WithSQLVAR(in_, field, [](auto& v) { return ColumnOf(v); });
}

// This setter and those that follow share one pattern: Param checks the index and finds the
// column, then the base class overload that takes a column does the conversion. The explicit base
// class qualification is needed, because the overloads declared here hide the inherited ones of
// the same name.
void TFBStatement::SetToNull(int16_t field) {
  LogMessage(7, "%sS::SetToNull", db_.Prefix());
  TFIBStatement::SetToNull(Param(field));
}
void TFBStatement::SetAsString(int16_t field, uint32_t length, const char* bytes) {
  LogMessage(7, "%sS::SetAsString", db_.Prefix());
  TFIBStatement::SetAsString(Param(field), length, bytes);
}
void TFBStatement::SetAsDouble(int16_t field, double value) { TFIBStatement::SetAsDouble(Param(field), value); }
void TFBStatement::SetAsDecimal(int16_t field, int64_t value, int16_t scale) {
  TFIBStatement::SetAsDecimal(Param(field), value, scale);
}
void TFBStatement::SetAsTimestamp(int16_t field, uint64_t timestamp) {
  TFIBStatement::SetAsTimestamp(Param(field), timestamp);
}
void TFBStatement::SetAsNumber(int16_t field, const OCINumber* number) {
  TFIBStatement::SetAsNumber(Param(field), number);
}
void TFBStatement::SetAsRaw(int16_t field, uint32_t length, const void* bytes) {
  LogMessage(7, "%sS::SetAsRaw", db_.Prefix());
  TFIBStatement::SetAsRaw(Param(field), length, bytes);
}
void TFBStatement::SetAsDateTime(int16_t field, OCIDateTime* datetime) {
  LogMessage(7, "%sS::SetAsDateTime", db_.Prefix());
  TFIBStatement::SetAsDateTime(Param(field), datetime);
}
void TFBStatement::SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) {
  LogMessage(7, "%sS::SetAsInterval", db_.Prefix());
  TFIBStatement::SetAsInterval(Param(field), type, interval);
}
void TFBStatement::SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& timestamp, const std::string& zone) {
  LogMessage(7, "%sS::SetAsSQLTimestamp", db_.Prefix());
  TFIBStatement::SetAsSQLTimestamp(Param(field), timestamp, zone);
}
void TFBStatement::SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) {
  LogMessage(7, "%sS::SetAsSQLNumeric", db_.Prefix());
  TFIBStatement::SetAsSQLNumeric(Param(field), numeric);
}

void TFBStatement::SetAsBoolean(int16_t field, uint8_t value) {
  LogMessage(6, "%sS:Set boolean value to field %d", db_.Prefix(), field);
  TFIBColumn c = Param(field);
  if (c.ind) *c.ind = 0;
  const TFIBPolicy& policy = db_.Policy();
  // A boolean is accepted only where the server has the type and the column is of exactly that
  // type; there is no fallback to a number or a text.
  if (!policy.HasBoolean() || c.Type() != policy.boolean_type)
    RaiseError(db_.Tag("S::SetAsBoolean"_tag), "Cannot convert boolean value to type %d", c.type);
  // Any nonzero input is stored as 1. The policy's width decides whether the flag takes two bytes
  // or one in the parameter buffer.
  const int16_t flag = value ? 1 : 0;
  if (policy.boolean_width == 2)
    memcpy(c.data, &flag, sizeof flag);
  else
    c.data[0] = static_cast<char>(flag);
}

// Writes the array to the server at once and leaves only its id in the parameter buffer, so the
// row executed afterwards refers to an array already stored in the same transaction. The
// descriptor is looked up by relation and column name, which is why both must be present in the
// parameter's entry.
void TFBStatement::SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) {
  LogMessage(7, "%sS::SaveArray", db_.Prefix());
  TFIBColumn c = Param(field);
  // A name longer than the classic array descriptor's 31 characters is only found through the calls of the
  // second version, which the client must have.
  const bool long_names = in_->version == 2 && (c.relation_length > 31 || c.name_length > 31);
  const IBArrayEntries* v2 = db_.Policy().array_client;
  // Checked before the first server call, so a client without the newer entry points fails with a
  // clear message and not through a null function pointer.
  if (long_names && (!v2 || !v2->isc_array_lookup_desc2 || !v2->isc_array_put_slice2))
    throw ReplException(db_.Tag("S::SaveArray"_tag), "Long object names are not supported by used Interbase client");
  if (c.Type() != SQL_ARRAY) RaiseError(db_.Tag("S::SaveArray"_tag), "Cannot convert ARRAY to type %hd", c.type);
  auto* id = reinterpret_cast<ISC_QUAD*>(c.data);
  // A zero id makes the put call create a new array; it then writes the new id back through this
  // pointer, straight into the parameter buffer.
  memset(id, 0, sizeof *id);
  if (c.ind) *c.ind = 0;
  const auto& b = bounds;
  LogMessage(6,
             "%sS:Set array [%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd]"
             "[%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd][%hd:%hd] to field %d",
             db_.Prefix(), b[0].lower, b[0].upper, b[1].lower, b[1].upper, b[2].lower, b[2].upper, b[3].lower,
             b[3].upper, b[4].lower, b[4].upper, b[5].lower, b[5].upper, b[6].lower, b[6].upper, b[7].lower, b[7].upper,
             b[8].lower, b[8].upper, b[9].lower, b[9].upper, b[10].lower, b[10].upper, b[11].lower, b[11].upper,
             b[12].lower, b[12].upper, b[13].lower, b[13].upper, b[14].lower, b[14].upper, b[15].lower, b[15].upper,
             field);
  char relation[69], column[69];
  CopyName(relation, c.relation, c.relation_length);
  CopyName(column, c.name, c.name_length);
  ISC_LONG slice = static_cast<ISC_LONG>(length);
  // The value's own bounds replace those found by the lookup. All sixteen pairs are copied
  // whatever the number of dimensions, as the dimension count in the descriptor still comes from
  // the lookup.
  auto set_bounds = [&bounds](ISC_ARRAY_BOUND* to) {
    for (int i = 0; i < kMaxArrayDimensions; ++i) {
      to[i].array_bound_lower = bounds[i].lower;
      to[i].array_bound_upper = bounds[i].upper;
    }
  };
  if (long_names) {
    ISC_ARRAY_DESC_V2 desc;
    memset(&desc, 0, sizeof desc);
    db_.CheckStatus(v2->isc_array_lookup_desc2(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), relation, column,
                                               &desc),
                    "S::SaveArray - lookup2"_tag);
    set_bounds(desc.array_desc_bounds);
    db_.CheckStatus(v2->isc_array_put_slice2(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), id, &desc,
                                             const_cast<void*>(data), &slice),
                    "S::SaveArray - put2"_tag);
    return;
  }
  const FBClientEntries& fb = db_.Client();
  ISC_ARRAY_DESC desc;
  memset(&desc, 0, sizeof desc);
  db_.CheckStatus(fb.isc_array_lookup_desc(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), relation, column, &desc),
                  "S::SaveArray - lookup"_tag);
  static_assert(sizeof(desc.array_desc_bounds) == 64, "16 bounds pairs");
  set_bounds(desc.array_desc_bounds);
  db_.CheckStatus(fb.isc_array_put_slice(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), id, &desc,
                                         const_cast<void*>(data), &slice),
                  "S::SaveArray - put"_tag);
}

// Passes both descriptors, so a statement with an output descriptor gets its single row from the
// same call. The status goes unchecked to CheckExecute, where a derived statement can accept codes
// that would otherwise throw.
int TFBStatement::Execute() {
  ISC_STATUS result =
      db_.Client().isc_dsql_execute2(db_.StatusVector(), db_.TRHandle(), &statement_, db_.DescriptorArgument(in_, out_), in_, out_);
  return CheckExecute(result);
}

int TFBStatement::CheckExecute(ISC_STATUS result) {
  db_.CheckStatus(result, "S::Execute"_tag);
  return 1;
}

void TFBStatement::clear() {
  LogMessage(7, "%sStatement::clear", db_.Prefix());
  TFIBStatement::clear();
  FreeOwnedInput();
}

// Lets statements with the same parameter layout share one descriptor, owned by a template
// statement that is created on first use. The descriptor has room for the keys twice, the data
// fields and one more entry: 2 keys and 5 fields give 2 * 2 + 5 + 1 = 10. A statement that already
// has a descriptor is left alone.
void TFBStatement::SetUpInSQLDA(TFBStatement*& template_slot, int key_count, int data_count,
                                const TRelation* relation) {
  if (in_) return;
  LogMessage(7, "%sS::SetUpInSQLDA", db_.Prefix());
  if (!template_slot) template_slot = new TFBStatement(db_);  // on the chain, which deletes it
  if (!template_slot->in_) {
    const int n = 2 * key_count + data_count + 1;
    template_slot->SetInSQLDA(relation ? db_.ChooseSQLDA(*relation, n) : AllocXSQLDA1(n), true);
  }
  in_ = template_slot->in_;
  // This may still be null at this point; SetUpBuffer then allocates the template's buffer and
  // hands it over.
  buffer_ = template_slot->buffer_;
}

// Needs SetUpInSQLDA to have run, because it uses the template and its descriptor without a check.
// The first caller sizes the shared buffer and lays out n parameters in it, named as keys, data,
// then keys again; later callers only take the pointer. Values set through one statement are thus
// visible to the others that share the template.
void TFBStatement::SetUpBuffer(TFBStatement*& template_slot, int n, const std::string& relation, const TNameList& keys,
                               const TNameList& data) {
  if (buffer_) return;
  LogMessage(7, "%sS::SetUpBuffer", db_.Prefix());
  TFBStatement& t = *template_slot;
  if (!t.buffer_) {
    if (n > t.in_->sqln) RaiseError("BUGCHECK", "Parameter count %d exceeds the descriptor (%d)", n, t.in_->sqln);
    size_t size = CalcBufferSize(t.in_, n);
    t.buffer_ = ParameterPool().Get(static_cast<TFIBStatement*>(&t), size);
    // Only the template records the pool, since the buffer was obtained in its name; the borrowing
    // statement gets just the pointer.
    t.pool_ = &ParameterPool();
    SetUpSQLVARs(t.in_, t.buffer_, n, relation, {&keys, &data, &keys, nullptr});
  }
  buffer_ = t.buffer_;
}

// Starts a value that arrives in pieces. For a character column the pieces are gathered directly
// in the parameter buffer and blob_fill_ counts the bytes; for a blob column a server blob is
// opened and its id written into the parameter buffer. Both counters exist once per statement, so
// one streamed value must be closed or cancelled before the next one starts.
void TFBStatement::CreateBlob(int16_t field) {
  TFIBColumn c = Param(field);
  if (c.ind) *c.ind = 0;
  LogMessage(6, "%sS:Creating BLOB for field %d", db_.Prefix(), field);
  switch (c.Type()) {
    case SQL_TEXT:
    case SQL_VARYING:
      blob_fill_ = 0;
      return;
    case SQL_BLOB:
      blob_ = 0;
      db_.CheckStatus(db_.Client().isc_create_blob2(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), &blob_,
                                                    reinterpret_cast<ISC_QUAD*>(c.data), 0, nullptr),
                      "S::CreateBlob"_tag);
      return;
  }
  RaiseError(db_.Tag("S::CB"_tag), "Cannot convert BLOB to type %d", c.type);
}

void TFBStatement::WriteBlob(int16_t field, const char* bytes, uint32_t length) {
  TFIBColumn c = Param(field);
  LogMessage(6, "%sS:Write BLOB segment of length %u for field %d", db_.Prefix(), length, field);
  switch (c.Type()) {
    case SQL_TEXT:
    case SQL_VARYING: {
      // The sum is taken in 64 bits so that a huge length cannot wrap round and pass. In a 10-byte
      // column, pieces of 4 and 6 bytes fit exactly, and one further byte raises the error before
      // anything is copied.
      if (static_cast<uint64_t>(blob_fill_) + length > static_cast<uint64_t>(c.length))
        RaiseError(db_.Tag("S::WB"_tag), "BLOB content is too long for converting into character field %s",
                   c.Name().c_str());
      // A varying column begins with its 2-byte length, which CloseBlob fills in once the total is
      // known.
      char* out = c.Type() == SQL_VARYING ? c.data + 2 : c.data;
      memcpy(out + blob_fill_, bytes, length);
      blob_fill_ = static_cast<uint16_t>(blob_fill_ + length);
      return;
    }
    case SQL_BLOB:
      // A write of 150000 bytes becomes segments of 65535, 65535 and 18930; a length of zero
      // writes none.
      for (uint32_t done = 0; done < length;) {  // a segment length is 16 bits
        auto n = static_cast<unsigned short>(std::min<uint32_t>(length - done, kSegmentSize));
        db_.CheckStatus(db_.Client().isc_put_segment(db_.StatusVector(), &blob_, n, bytes + done), "S::WriteBlob"_tag);
        done += n;
      }
      return;
  }
}

void TFBStatement::CloseBlob(int16_t field) {
  TFIBColumn c = Param(field);
  LogMessage(6, "%sS:Close BLOB of field %d", db_.Prefix(), field);
  // A text blob into a character column: its bytes fit (WriteBlob), its characters must too.
  if ((c.Type() == SQL_TEXT || c.Type() == SQL_VARYING) &&
      c.TooManyCharacters(c.Type() == SQL_VARYING ? c.data + 2 : c.data, blob_fill_))
    RaiseError(db_.Tag("S::WB"_tag), "BLOB content is too long for converting into character field %s",
               c.Name().c_str());
  switch (c.Type()) {
    case SQL_TEXT:
      // A fixed-width column has no length of its own, so the unused tail is filled with spaces;
      // otherwise bytes of an earlier row would remain in the reused buffer.
      memset(c.data + blob_fill_, ' ', static_cast<size_t>(c.length - blob_fill_));
      return;
    case SQL_VARYING: {
      int16_t n = static_cast<int16_t>(blob_fill_);
      memcpy(c.data, &n, sizeof n);
      return;
    }
    case SQL_BLOB:
      db_.CheckStatus(db_.Client().isc_close_blob(db_.StatusVector(), &blob_), "S::CloseBlob"_tag);
      // Marks the blob as finished, so a later CancelBlob does nothing. If the close throws, the
      // handle is kept and can still be cancelled.
      blob_ = 0;
      return;
  }
}

void TFBStatement::CancelBlob(int16_t field) {
  TFIBColumn c = Param(field);
  LogMessage(6, "%sS:Cancel BLOB of field %d", db_.Prefix(), field);
  if (c.Type() == SQL_BLOB && blob_) {
    ISC_STATUS r = db_.Client().isc_cancel_blob(db_.StatusVector(), &blob_);
    // The handle is dropped before the status is checked, so a failed cancel does not leave it to
    // be cancelled again. Character columns need no work here, because the next CreateBlob resets
    // their fill count.
    blob_ = 0;
    db_.CheckStatus(r, "S::CancelBlob"_tag);
  }
}

// Stores a complete value as a new blob, independently of the streaming state in blob_. The
// caller's id is written only after the blob has been closed successfully, so on an exception it
// keeps its previous content.
void TFBStatement::SaveToBlob(ISC_QUAD* id, uint32_t length, const char* bytes) {
  LogMessage(7, "%sS::SaveToBlob", db_.Prefix());
  const FBClientEntries& fb = db_.Client();
  TBlobHandle blob(fb, TBlobHandle::kCancel);  // a failed write leaves no half-written blob behind
  ISC_QUAD new_id;
  memset(&new_id, 0, sizeof new_id);
  db_.CheckStatus(
      fb.isc_create_blob2(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), blob.get(), &new_id, 0, nullptr),
      "S::STB-OpenBlob"_tag);
  for (uint32_t done = 0; done < length;) {
    auto n = static_cast<unsigned short>(std::min<uint32_t>(length - done, kSegmentSize));
    db_.CheckStatus(fb.isc_put_segment(db_.StatusVector(), blob.get(), n, bytes + done), "S::STB-PutSegment"_tag);
    done += n;
  }
  db_.CheckStatus(fb.isc_close_blob(db_.StatusVector(), blob.get()), "S::STB-CloseBlob"_tag);
  // Tells the guard that the handle is already closed; its destructor would otherwise try to
  // cancel it.
  blob.Closed();
  memcpy(id, &new_id, sizeof new_id);
}

void TFBConnection::NoteUniqueViolation(const ISC_STATUS* status) {
  // The constraint's (or, for isc_no_dup, the index's) name is the code's first argument. It points into client
  // memory that the next call may reuse: it is copied at once.
  unique_noted_ = true;
  unique_constraint_.clear();
  // In the status vector, element 1 is the error code, and elements 2 and 3 are the type and value
  // of its first argument. The name is taken only if that argument is a string, and at most 255
  // bytes of it are read.
  if (status && status[2] == isc_arg_string && status[3]) {
    const char* name = reinterpret_cast<const char*>(status[3]);
    unique_constraint_.assign(name, strnlen(name, 255));
  }
  if (unique_constraint_.empty()) unique_constraint_ = "<unique constraint>";
  unique_message_ = status ? ClientStatusText(Client(), status) : std::string();
}

// Hands over the noted violation once: the flag is cleared, so a second call returns empty strings
// until another violation is noted. The stored texts themselves stay behind, which is why the flag
// and not their content decides.
std::string TFBConnection::TakeUniqueViolation(std::string* message) {
  std::string name = unique_noted_ ? unique_constraint_ : std::string();
  if (message) *message = unique_noted_ ? unique_message_ : std::string();
  unique_noted_ = false;
  return name;
}

int TFBInsertStatement::CheckExecute(ISC_STATUS result) {
  // The first step of the automatic resolution, no error: the apply routine warns of it with the row (as
  // "met an existing key"), and the server's words go to the SQL level.
  if (result == isc_unique_key_violation || result == isc_no_dup) {
    // The name and message are taken from the status vector first, before any further client call
    // can overwrite it.
    db_.NoteUniqueViolation(db_.StatusVector());
    LogText(5, ClientStatusText(db_.Client(), db_.StatusVector()).c_str());
    return 0;
  }
  return TFBStatement::CheckExecute(result);
}

int TFBUpdateStatement::CheckExecute(ISC_STATUS result) {
  // A key-changing update whose new key the target holds already (a replay, or the old key taken again since):
  // answered as "no row updated", so that the automatic resolution lands the row on its new key. No error: the
  // apply routine warns of it with the row, as for an insert, and the server's words go to the SQL level.
  if (result == isc_unique_key_violation || result == isc_no_dup) {
    db_.NoteUniqueViolation(db_.StatusVector());
    LogText(5, ClientStatusText(db_.Client(), db_.StatusVector()).c_str());
    return 0;
  }
  TFBStatement::CheckExecute(result);
  // A result of 0 has two possible causes: no row matched the key, or the new key was already
  // taken. Only the second leaves something for TakeUniqueViolation to return.
  return static_cast<int>(db_.GetRecordsAffected(&statement_, isc_info_req_update_count));
}

int TFBDeleteStatement::CheckExecute(ISC_STATUS result) {
  // A plain statement answers 1 whatever it did: the rows deleted are asked for, so that a delete of a row the
  // target lacks says so, and the removal of an old key that is gone already removes nothing.
  TFBStatement::CheckExecute(result);
  return static_cast<int>(db_.GetRecordsAffected(&statement_, isc_info_req_delete_count));
}

int TFBSelectStatement::CheckExecute(ISC_STATUS result) {
  // A singleton select that finds no row answers "no match", "end of stream" or the end-of-cursor code.
  if (result == isc_from_no_match || result == isc_stream_eof || result == 100) return 0;
  return TFBStatement::CheckExecute(result);
}

// The index refers to the input descriptor, so this gives the kind of a key parameter, not of a
// selected column.
int TFBSelectStatement::GetFieldKind(int index) {
  TFIBColumn c = Param(static_cast<int16_t>(index));
  return FIBFieldKind(c.type, c.subtype);
}

void TFBSelectStatement::clear() {
  LogMessage(7, "%sSelectStatement::clear", db_.Prefix());
  TFBStatement::clear();
  owned_out_.reset();
  out_ = nullptr;
  // The pool gets the same base class pointer here as in SetUpBuffers, where the buffer was
  // obtained; the cast must match in both places, because a pointer to another base may have a
  // different address.
  RowPool().Release(static_cast<TFIBSelectStatement*>(this), row_buffer_);
  row_buffer_ = nullptr;
}

// Needs descriptors that have already been described, since sqld determines both buffer sizes. Key
// parameters and the fetched row come from separate pools, and each half is skipped if its buffer
// exists or its descriptor is missing, so repeated calls are harmless.
void TFBSelectStatement::SetUpBuffers(const std::string& relation, const TNameList& keys, const TNameList& data) {
  if (!buffer_ && in_) {
    size_t size = CalcBufferSize(in_, in_->sqld);
    buffer_ = KeyPool().Get(static_cast<TFIBStatement*>(this), size);
    pool_ = &KeyPool();
    SetUpSQLVARs(in_, buffer_, in_->sqld, relation, {&keys, nullptr});
  }
  if (!row_buffer_ && out_) {
    size_t size = CalcBufferSize(out_, out_->sqld);
    row_buffer_ = RowPool().Get(static_cast<TFIBSelectStatement*>(this), size);
    SetUpSQLVARs(out_, row_buffer_, out_->sqld, relation, {&data, nullptr});
  }
}

// Builds the value from the row buffer as the last fetch left it. An index outside the selected
// columns, or a statement without output, gives a null pointer and no exception.
TValuePtr TFBSelectStatement::GetValue(int index) {
  if (!out_ || index < 0 || index >= out_->sqld) return nullptr;
  return MakeValue(WithSQLVAR(out_, index, [](auto& v) { return ColumnOf(v); }));
}

std::unique_ptr<TBlobValue> TFBSelectStatement::StoreBlobValue(const ISC_QUAD& id) {
  const FBClientEntries& fb = db_.Client();
  TBlobHandle blob(fb, TBlobHandle::kClose);  // a failed read closes the blob; the partial value goes too
  ISC_QUAD blob_id = id;
  db_.CheckStatus(
      fb.isc_open_blob2(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), blob.get(), &blob_id, 0, nullptr),
      "S::StoreBlobValue-OpenBlob"_tag);
  auto value = std::make_unique<TBlobValue>();
  std::unique_ptr<char[]> piece(new char[kSegmentSize]);
  // Reading uses a status vector of its own, so the codes that merely steer the loop do not touch
  // the connection's vector.
  ISC_STATUS_ARRAY own = {};
  ISC_STATUS r;
  for (;;) {
    unsigned short got = 0;
    r = fb.isc_get_segment(own, blob.get(), &got, static_cast<unsigned short>(kSegmentSize), piece.get());
    // isc_segment means that the segment was longer than the buffer and the rest follows in the
    // next call, so its bytes are appended like those of a full read. Any other nonzero status
    // ends the loop, and only isc_segstr_eof among them is the normal end.
    if (r != 0 && r != isc_segment) break;
    if (got > 0) value->Append(piece.get(), got);
  }
  if (r != isc_segstr_eof) db_.Policy().ThrowStatus(own, db_.Tag("S::SetValueTo-GetSegment"_tag));
  db_.CheckStatus(fb.isc_close_blob(db_.StatusVector(), blob.get()), "S::SetValueTo-CloseBlob"_tag);
  blob.Closed();
  return value;
}

TValuePtr TFBSelectStatement::StoreArrayValue(const TFIBColumn& c) {
  char relation[69], column[69];
  CopyName(relation, c.relation, c.relation_length);
  CopyName(column, c.name, c.name_length);
  const FBClientEntries& fb = db_.Client();
  ISC_ARRAY_DESC desc;
  memset(&desc, 0, sizeof desc);
  db_.CheckStatus(
      fb.isc_array_lookup_bounds(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), relation, column, &desc),
      "S::StoreArrayValue-Lookup"_tag);
  TArrayBounds bounds{};
  uint64_t count = 1;
  int dims = desc.array_desc_dimensions;
  if (dims < 1 || dims > kMaxArrayDimensions)
    RaiseError(db_.Tag("S::StoreArrayValue"_tag), "Array field %s has %d dimensions", column, dims);
  // Multiplies the extents of the dimensions: bounds [1:3] and [0:4] give 3 * 5 = 15 elements.
  // Stopping as soon as the count exceeds the limit keeps the product within 64 bits; the size
  // check below then rejects the array.
  for (int i = 0; i < dims; ++i) {
    bounds[i].lower = desc.array_desc_bounds[i].array_bound_lower;
    bounds[i].upper = desc.array_desc_bounds[i].array_bound_upper;
    int extent = bounds[i].upper - bounds[i].lower + 1;
    if (extent < 1) RaiseError(db_.Tag("S::StoreArrayValue"_tag), "Array field %s has empty bounds", column);
    count *= static_cast<uint64_t>(extent);
    if (count > kMaxArraySlice) break;
  }
  // VARCHAR elements carry their 2-byte length in the slice (blr_varying).
  uint64_t element = desc.array_desc_length + (desc.array_desc_dtype == 37 ? 2u : 0u);
  // Fifteen VARCHAR elements of declared length 10 take 12 bytes each, 180 in all.
  uint64_t length = count * element;
  if (length == 0 || length > kMaxArraySlice)
    RaiseError(db_.Tag("S::StoreArrayValue"_tag), "Array field %s is too large (%llu bytes)", column,
               static_cast<unsigned long long>(length));
  std::vector<uint8_t> data(length);
  ISC_QUAD id;
  memcpy(&id, c.data, sizeof id);
  ISC_LONG slice = static_cast<ISC_LONG>(length);
  db_.CheckStatus(
      fb.isc_array_get_slice(db_.StatusVector(), db_.DBHandle(), db_.TRHandle(), &id, &desc, data.data(), &slice),
      "S::StoreArrayValue-GetSlice"_tag);
  // The call reports through slice how many bytes it delivered; if that is less than asked for,
  // the unused tail is cut off.
  if (slice >= 0 && static_cast<uint64_t>(slice) < length) data.resize(static_cast<size_t>(slice));
  return std::make_unique<TArrayValue>(bounds, std::move(data));
}

// Describes a single text parameter of 40 bytes stored in the object itself. Being text, it takes
// a number of any setter in printed form, which is what Execute needs for building SQL.
TFBSequenceStatement::TFBSequenceStatement(TFBConnection& db) : TFBStatement(db) {
  XSQLDA* d = sqlda_.sqlda();
  InitOneVarSQLDA(d);
  d->sqld = 1;
  XSQLVAR& v = d->sqlvar[0];
  v.sqltype = SQL_TEXT;
  v.sqlscale = 0;
  v.sqlsubtype = 0;
  v.sqllen = 40;
  v.sqldata = value_;
  v.sqlind = &indicator_;
}

void TFBSequenceStatement::Bind(TSequence* sequence) {
  sequence_ = sequence;
  // The descriptor is a member of this object and must not be freed as an owned input.
  owns_ = false;
  in_ = sqlda_.sqlda();
}

// Prepares and executes no statement of its own: the bound text is trimmed, checked and given to
// SetSequence. Bind must have supplied the sequence before.
int TFBSequenceStatement::Execute() {
  value_[40] = '\0';
  // Removes the padding of the fixed-width field from the end, so "42" followed by 38 spaces
  // becomes "42". The first character is never removed; if it is a blank, the digit check rejects
  // the value.
  for (int i = 39; i >= 1 && (value_[i] == ' ' || value_[i] == '\0'); --i) value_[i] = '\0';
  // The value is pasted into SQL text: it must be an integer and nothing else.
  const char* p = value_;
  if (*p == '-') ++p;
  // An empty text or a lone minus sign has no digit and is refused; "-17" passes.
  bool digits = *p != '\0';
  for (; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
  if (!digits) RaiseError(db_.Tag("SeqS::Execute"_tag), "Sequence value \"%s\" is not an integer", value_);
  db_.CheckStatus(db_.SetSequence(sequence_, value_), "SeqS::Execute"_tag);
  return 1;
}

TFBProcedureStatement::TFBProcedureStatement(TFBConnection& db) : TFBStatement(db) {
  XSQLDA* d = out_sqlda_.sqlda();
  InitOneVarSQLDA(d);
  d->sqld = 1;
  XSQLVAR& v = d->sqlvar[0];
  // Nullable, so that a procedure that returns NULL is read as the preset 0 instead of failing in the client.
  v.sqltype = SQL_LONG | 1;
  v.sqllen = 4;
  out_ = d;
}

// Calls the replication procedure with the operation letter as its last parameter and interprets
// the number it returns: 0 or NULL is success, 1 is a conflict, and any other value, such as 7, is
// raised as an error carrying that code. Without an output descriptor there is no result to judge,
// and a call that does not throw counts as success.
int TFBProcedureStatement::Execute() {
  LogMessage(7, "%sProcStmt::Execute", db_.Prefix());
  if (!in_ || in_->sqld < 1) RaiseError("BUGCHECK", "Procedure call without parameters");
  TFBStatement::SetAsString(static_cast<int16_t>(in_->sqld - 1), 1, &operation_);
  if (!out_) {
    TFBStatement::Execute();
    return 1;
  }
  int32_t result = 0;
  int16_t indicator = 0;
  XSQLVAR& v = out_sqlda_.sqlda()->sqlvar[0];
  v.sqldata = reinterpret_cast<char*>(&result);
  v.sqlind = &indicator;
  struct Unbind {  // the locals must not stay referenced after the call, whatever its outcome
    XSQLVAR& v;
    ~Unbind() {
      v.sqldata = nullptr;
      v.sqlind = nullptr;
    }
  } unbind{v};
  TFBStatement::Execute();
  if (indicator != 0) result = 0;
  if (result == 0) return 1;
  if (result == 1) throw ReplConflict(CONFLICT_PROCEDURE, "SP reported conflict");
  RaiseError("CustomSP", "Custom replication SP returned error code %d.", result);
}

}  // namespace repl
