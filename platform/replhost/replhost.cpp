/*
 * Plays the server's part for a capture plug-in on top of a real Firebird client. ReplHost loads
 * the plug-in, HostSession attaches a database, and HostTransaction runs SQL and reports the
 * affected rows through the replication interfaces, reading their images back by DB_KEY. The
 * plug-in sees the session's attachment through a wrapper, so blob opens can be counted and made
 * to fail. A commit prepares the database transaction, lets the plug-in commit, then commits the
 * database. Client failures are generally thrown as HostError, while the plug-in's record and
 * commit failures return as a PluginResult. Transactions must end before their session, and
 * sessions before their host.
 */
#include "platform/replhost/replhost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <ibase.h>

#include "platform/dynlib.h"

namespace platform {

using Firebird::CheckStatusWrapper;
using Firebird::IStatus;

namespace {

// Written once inside the call_once of FbMaster and only read afterwards. It stays null when
// loading failed, and g_master_error then holds the reason.
Firebird::IMaster* g_master = nullptr;
std::once_flag g_master_once;
std::string g_master_error;

// Formats the whole status vector as text through the client; a text that does not fit the
// 4096-byte buffer is cut.
std::string StatusText(IStatus* status) {
  char text[4096];
  FbMaster()->getUtilInterface()->formatStatus(text, sizeof text, status);
  return text;
}

// A status from the client, disposed of with the object; Check throws its text.
class Status {
 public:
  // The wrapper writes its errors through to raw_, so Failed and Check can read the raw status
  // after a call that was given the wrapper.
  Status() : raw_(FbMaster()->getStatus()), wrapper_(raw_) {}
  ~Status() { raw_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  // Lets a call take &st where the Firebird interfaces expect a CheckStatusWrapper pointer. As a
  // consequence, & never yields the address of the Status object itself.
  CheckStatusWrapper* operator&() { return &wrapper_; }
  IStatus* Raw() { return raw_; }
  // Looks at the error bit alone, so a status that carries just warnings does not count as failed.
  bool Failed() { return (raw_->getState() & IStatus::STATE_ERRORS) != 0; }
  void Check(const std::string& context) {
    if (Failed()) throw HostError(context + ": " + StatusText(raw_));
  }

 private:
  // Must stay declared before wrapper_: members are initialized in declaration order, and the
  // wrapper is built from raw_.
  IStatus* raw_;
  CheckStatusWrapper wrapper_;
};

// Copies what a plug-in call left behind into a result that no longer depends on the status, so
// the caller may dispose of the status right afterwards. A non-zero code with no error in the
// status is kept, with an empty text.
PluginResult ResultOf(IStatus* status, int code) {
  PluginResult result;
  result.code = code;
  if (status->getState() & IStatus::STATE_ERRORS) {
    result.text = StatusText(status);
    const intptr_t* v = status->getErrors();
    // The vector is walked as pairs of argument kind and value until the end marker 0, and for at
    // most 32 pairs.
    for (size_t i = 0; v != nullptr && v[i] != 0 && i < 64; i += 2) {
      result.vector.push_back(v[i]);
      // Kinds 2 and 5 are isc_arg_string and isc_arg_interpreted in ibase.h. Their values are
      // pointers to text, which must not be kept beyond the status, so 0 is stored in their place.
      result.vector.push_back(v[i] == 2 || v[i] == 5 ? 0 : v[i + 1]);
    }
    // A call that returned 0 but set an error still counts as failed: the value of the first pair
    // becomes the code. For the vector isc_arg_gds, isc_random, the code becomes isc_random.
    if (result.code == 0 && result.vector.size() >= 2) result.code = static_cast<int>(result.vector[1]);
  }
  return result;
}

// Makes a delimited SQL identifier by doubling inner quotes: a"b becomes "a""b". Delimited names
// are case-sensitive in dialect 3, so callers must pass a name exactly as the database stores it,
// normally in upper case.
std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The descriptor type a server gives a column of an SQL type.
int DescriptorType(unsigned sql_type) {
  // The lowest bit of an SQL type only says that the column is nullable. Clearing it lets both
  // forms match: 497 and 496 are both SQL_LONG and give 9.
  switch (sql_type & ~1u) {
    case SQL_TEXT:
      return 1;
    case SQL_VARYING:
      return 3;
    case SQL_SHORT:
      return 8;
    case SQL_LONG:
      return 9;
    case SQL_FLOAT:
      return 11;
    case SQL_DOUBLE:
      return 12;
    case SQL_TYPE_DATE:
      return 14;
    case SQL_TYPE_TIME:
      return 15;
    case SQL_TIMESTAMP:
      return 16;
    case SQL_BLOB:
      return 17;
    case SQL_ARRAY:
      return 18;
    case SQL_INT64:
      return 19;
    case SQL_BOOLEAN:
      return 21;
    default:
      // An unlisted type gives 0, which the field cursor's contract defines as nothing to write.
      return 0;
  }
}

// A blob as the plug-in sees it: Firebird 3's semantics, with counting and injected faults.
class BlobWrapper final : public Firebird::IBlobImpl<BlobWrapper, CheckStatusWrapper> {
 public:
  // Takes over the caller's reference to the client's blob. It counts as outstanding until its own
  // reference count reaches 0.
  BlobWrapper(Firebird::IBlob* inner, HostSession& session) : inner_(inner), session_(session) {
    session_.tally.opened++;
    session_.tally.outstanding++;
  }
  // A blob the plug-in never finished still holds its client object here. The tally is left alone,
  // so outstanding keeps showing such a blob.
  ~BlobWrapper() override {
    if (inner_ != nullptr) inner_->release();
  }

  void addRef() override { ++refs_; }
  int release() override {
    if (refs_ == 0) {
      // In the server this object would be gone: count the use instead of crashing.
      session_.tally.released_after_close++;
      return 0;
    }
    // When the last reference goes without a close or cancel, Drop releases the client's blob as
    // well.
    if (--refs_ == 0) Drop();
    return refs_;
  }
  void getInfo(CheckStatusWrapper* status, unsigned items_length, const unsigned char* items, unsigned buffer_length,
               unsigned char* buffer) override {
    inner_->getInfo(status, items_length, items, buffer_length, buffer);
  }
  int getSegment(CheckStatusWrapper* status, unsigned buffer_length, void* buffer, unsigned* segment_length) override {
    // A negative limit turns the fault off. With a limit of 2, two segments are read and the third
    // call fails; with 0 the first call fails. The count is kept per blob, not per session.
    if (session_.faults.segment_fail_after >= 0 && segments_ >= session_.faults.segment_fail_after) {
      SetError(status, "injected getSegment failure");
      return IStatus::RESULT_ERROR;
    }
    int result = inner_->getSegment(status, buffer_length, buffer, segment_length);
    // RESULT_SEGMENT means that only part of a segment fitted the buffer. It delivered data, so it
    // counts like a full read; end of data and errors do not.
    if (result == IStatus::RESULT_OK || result == IStatus::RESULT_SEGMENT) ++segments_;
    return result;
  }
  void putSegment(CheckStatusWrapper* status, unsigned length, const void* buffer) override {
    inner_->putSegment(status, length, buffer);
  }
  void cancel(CheckStatusWrapper* status) override { Finish(status, false); }
  void close(CheckStatusWrapper* status) override {
    // The injected failure returns before Finish, so the blob stays open with its reference count
    // unchanged. The plug-in still has to cancel or release it, or it remains outstanding.
    if (session_.faults.close_error) {
      SetError(status, "injected close failure");
      return;
    }
    Finish(status, true);
  }
  int seek(CheckStatusWrapper* status, int mode, int offset) override { return inner_->seek(status, mode, offset); }

 private:
  // The vector carries a pointer to the text, not the text itself. Callers here pass string
  // literals, which remain valid for as long as the status may be read.
  static void SetError(CheckStatusWrapper* status, const char* text) {
    const intptr_t vector[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(text), isc_arg_end};
    status->setErrors(vector);
  }
  // A successful close or cancel releases the blob, as in Firebird 3.
  void Finish(CheckStatusWrapper* status, bool close) {
    if (close)
      inner_->close(status);
    else
      inner_->cancel(status);
    // After a failed close or cancel the caller still owns its reference, so neither inner_ nor
    // the count may change.
    if (status->getState() & IStatus::STATE_ERRORS) return;
    // The client's blob released itself when the call succeeded. Clearing the pointer keeps Drop
    // and the destructor from releasing it a second time.
    inner_ = nullptr;
    // With the usual single reference the count goes from 1 to 0 and the blob is dropped, so a
    // later release() by the plug-in is tallied in released_after_close. After an extra addRef it
    // goes from 2 to 1, and the blob stays outstanding until that reference is released.
    if (refs_ > 0 && --refs_ == 0) Drop();
  }
  // Runs when the count reaches 0, which is the one place where outstanding goes down. inner_ is
  // still set only when the blob was released without a successful close or cancel.
  void Drop() {
    if (inner_ != nullptr) {
      inner_->release();
      inner_ = nullptr;
    }
    session_.tally.outstanding--;
    // The object itself stays with the session until it ends, so that a late release is counted safely.
  }

  // Null once the blob was closed, cancelled or dropped.
  Firebird::IBlob* inner_;
  HostSession& session_;
  int refs_ = 1;
  // Segments read successfully so far, compared with segment_fail_after.
  int segments_ = 0;
};

}  // namespace

// Loads the client library on first use and returns its master interface; concurrent first calls
// wait for the one that loads. The lambda records a failure instead of throwing, because call_once
// would run again after an exception. A failed load is therefore not retried: later calls throw
// the same text.
Firebird::IMaster* FbMaster() {
  std::call_once(g_master_once, [] {
    DynLib lib;
    std::string error;
    std::string name = LibraryName(kFbClientLibrary);
    if (!lib.Load(name, &error)) {
      g_master_error = "cannot load the Firebird client " + name + ": " + error;
      return;
    }
    auto get_master = lib.Function<Firebird::IMaster* (*)()>("fb_get_master_interface", &error);
    if (get_master == nullptr) {
      g_master_error = "Firebird client " + name + ": " + error;
      return;
    }
    g_master = get_master();
    lib.Release();  // the client's threads and exit handlers need its code until the process ends
  });
  if (g_master == nullptr) throw HostError(g_master_error.empty() ? "Firebird client unavailable" : g_master_error);
  return g_master;
}

// ---- the attachment handed to the plug-in ----

class HostSession::AttachmentWrapper final : public Firebird::IAttachmentImpl<AttachmentWrapper, CheckStatusWrapper> {
 public:
  // Apart from reference counting, openBlob, detach and dropDatabase, the methods pass straight
  // through to the client's attachment. Statements, transactions and created blobs that the
  // plug-in obtains here are the client's own objects, and those blobs do not enter the tally.
  explicit AttachmentWrapper(HostSession& session) : session_(session) {}
  ~AttachmentWrapper() override {
    // The blob wrappers live until here, even those already dropped, so that a pointer the plug-in
    // still holds refers to a living object while the session exists.
    for (BlobWrapper* blob : blobs_) delete blob;
  }
  Firebird::IAttachment* in() { return session_.attachment_; }

  void addRef() override {}
  // Answers a constant non-zero count, so a caller never sees the wrapper as destroyed.
  int release() override { return 1; }  // owned by the session
  void getInfo(CheckStatusWrapper* s, unsigned il, const unsigned char* items, unsigned bl, unsigned char* b) override {
    in()->getInfo(s, il, items, bl, b);
  }
  Firebird::ITransaction* startTransaction(CheckStatusWrapper* s, unsigned l, const unsigned char* tpb) override {
    return in()->startTransaction(s, l, tpb);
  }
  Firebird::ITransaction* reconnectTransaction(CheckStatusWrapper* s, unsigned l, const unsigned char* id) override {
    return in()->reconnectTransaction(s, l, id);
  }
  Firebird::IRequest* compileRequest(CheckStatusWrapper* s, unsigned l, const unsigned char* blr) override {
    return in()->compileRequest(s, l, blr);
  }
  void transactRequest(CheckStatusWrapper* s, Firebird::ITransaction* t, unsigned bl, const unsigned char* blr,
                       unsigned il, const unsigned char* im, unsigned ol, unsigned char* om) override {
    in()->transactRequest(s, t, bl, blr, il, im, ol, om);
  }
  Firebird::IBlob* createBlob(CheckStatusWrapper* s, Firebird::ITransaction* t, ISC_QUAD* id, unsigned l,
                              const unsigned char* bpb) override {
    return in()->createBlob(s, t, id, l, bpb);
  }
  Firebird::IBlob* openBlob(CheckStatusWrapper* s, Firebird::ITransaction* t, ISC_QUAD* id, unsigned l,
                            const unsigned char* bpb) override {
    // Numbers the calls from 1 across the whole session, including ones that fail. open_error_at =
    // 3 fails the third call and no other, and 0 matches no call. The counter is atomic because
    // transactions on several threads may share this attachment.
    int n = ++opens_;
    if (session_.faults.open_error_at == n) {
      static const char text[] = "injected openBlob failure";
      const intptr_t vector[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(text),
                                 isc_arg_end};
      s->setErrors(vector);
      return nullptr;
    }
    Firebird::IBlob* inner = in()->openBlob(s, t, id, l, bpb);
    // The client has already put the reason into the caller's status, so there is nothing to wrap
    // or to count.
    if (inner == nullptr) return nullptr;
    // Guards the list alone; the client's openBlob above runs outside the lock, so a slow open
    // does not hold up other threads.
    std::lock_guard<std::mutex> lock(mutex_);
    blobs_.push_back(new BlobWrapper(inner, session_));
    return blobs_.back();
  }
  int getSlice(CheckStatusWrapper* s, Firebird::ITransaction* t, ISC_QUAD* id, unsigned sl, const unsigned char* sdl,
               unsigned pl, const unsigned char* p, int len, unsigned char* slice) override {
    return in()->getSlice(s, t, id, sl, sdl, pl, p, len, slice);
  }
  void putSlice(CheckStatusWrapper* s, Firebird::ITransaction* t, ISC_QUAD* id, unsigned sl, const unsigned char* sdl,
                unsigned pl, const unsigned char* p, int len, unsigned char* slice) override {
    in()->putSlice(s, t, id, sl, sdl, pl, p, len, slice);
  }
  void executeDyn(CheckStatusWrapper* s, Firebird::ITransaction* t, unsigned l, const unsigned char* dyn) override {
    in()->executeDyn(s, t, l, dyn);
  }
  Firebird::IStatement* prepare(CheckStatusWrapper* s, Firebird::ITransaction* t, unsigned l, const char* sql,
                                unsigned dialect, unsigned flags) override {
    return in()->prepare(s, t, l, sql, dialect, flags);
  }
  Firebird::ITransaction* execute(CheckStatusWrapper* s, Firebird::ITransaction* t, unsigned l, const char* sql,
                                  unsigned dialect, Firebird::IMessageMetadata* im, void* ib,
                                  Firebird::IMessageMetadata* om, void* ob) override {
    return in()->execute(s, t, l, sql, dialect, im, ib, om, ob);
  }
  Firebird::IResultSet* openCursor(CheckStatusWrapper* s, Firebird::ITransaction* t, unsigned l, const char* sql,
                                   unsigned dialect, Firebird::IMessageMetadata* im, void* ib,
                                   Firebird::IMessageMetadata* om, const char* name, unsigned flags) override {
    return in()->openCursor(s, t, l, sql, dialect, im, ib, om, name, flags);
  }
  Firebird::IEvents* queEvents(CheckStatusWrapper* s, Firebird::IEventCallback* cb, unsigned l,
                               const unsigned char* events) override {
    return in()->queEvents(s, cb, l, events);
  }
  void cancelOperation(CheckStatusWrapper* s, int option) override { in()->cancelOperation(s, option); }
  void ping(CheckStatusWrapper* s) override { in()->ping(s); }
  void detach(CheckStatusWrapper* s) override {}        // the session ends the attachment
  void dropDatabase(CheckStatusWrapper* s) override {}  // not the plug-in's business

 private:
  HostSession& session_;
  std::mutex mutex_;
  std::vector<BlobWrapper*> blobs_;
  std::atomic<int> opens_{0};
};

// ---- ReplHost ----

ReplHost::ReplHost(const std::string& plugin_path, const std::string& config_file, int version) {
  Firebird::IMaster* master = FbMaster();
  // RTLD_NOW resolves the plug-in's undefined functions at load time, so a missing one fails here
  // and not in the middle of a transaction. RTLD_LOCAL keeps its symbols from being used to
  // resolve libraries loaded later.
  library_ = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw HostError("cannot load the plug-in " + plugin_path + ": " + dlerror());
  auto entry = reinterpret_cast<GetReplPluginFunction>(dlsym(library_, "getReplPlugin"));
  if (entry == nullptr) {
    // An exception from a constructor means that the destructor does not run, so the library is
    // closed by hand before throwing. The configuration failure below does the same.
    dlclose(library_);
    throw HostError("plug-in " + plugin_path + " has no getReplPlugin");
  }
  Firebird::IConfig* config = nullptr;
  {
    Status st;
    config = master->getPluginManager()->getConfig(&st, config_file.c_str());
    if (st.Failed()) {
      dlclose(library_);
      st.Check("reading the configuration " + config_file);
    }
  }
  // The plug-in gets a plain status without the wrapper. A null plug-in is no exception: start_
  // keeps the code and text of the refusal, and HostTransaction copes with a missing plug-in
  // object when it starts.
  IStatus* status = master->getStatus();
  plugin_ = entry(status, version, config);
  start_ = ResultOf(status, 0);
  status->dispose();
  // The host drops its own reference as soon as the entry call returns; a plug-in that needs the
  // configuration longer must hold its own.
  if (config != nullptr) config->release();
}

ReplHost::~ReplHost() {
  // The plug-in object's code lives in the library, so it has to be released before dlclose unmaps
  // that code.
  if (plugin_ != nullptr) plugin_->release();
  if (library_ != nullptr) dlclose(library_);
}

// Creates a dialect 3 database with 8192-byte pages and detaches at once; a HostSession attaches
// to it separately.
void ReplHost::CreateDatabase(const std::string& path) {
  Firebird::IMaster* master = FbMaster();
  Status st;
  Firebird::IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
  st.Check("creating a DPB");
  dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
  dpb->insertInt(&st, isc_dpb_page_size, 8192);
  dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
  Firebird::IProvider* provider = master->getDispatcher();
  Firebird::IAttachment* att =
      provider->createDatabase(&st, path.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
  // The parameter block and the provider are freed before the check, so a failed creation does not
  // leak them. Neither call takes the status, so the error survives until Check.
  dpb->dispose();
  provider->release();
  st.Check("creating the database " + path);
  att->detach(&st);
  // A successful detach releases the attachment interface by itself. Only after a failed one is
  // the reference still ours to give up.
  if (st.Failed()) att->release();
}

// ---- HostSession ----

HostSession::HostSession(ReplHost& host, const std::string& database) : host_(host) {
  Firebird::IMaster* master = FbMaster();
  Status st;
  Firebird::IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
  st.Check("creating a DPB");
  dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
  // Character set NONE makes the server hand over text without transliteration, so row images
  // carry the bytes as they are stored.
  dpb->insertString(&st, isc_dpb_lc_ctype, "NONE");
  Firebird::IProvider* provider = master->getDispatcher();
  attachment_ = provider->attachDatabase(&st, database.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
  dpb->dispose();
  provider->release();
  st.Check("attaching " + database);
  wrapper_ = std::make_unique<AttachmentWrapper>(*this);
}

HostSession::~HostSession() {
  // Destroying the wrapper releases blobs the plug-in left open, which has to happen while the
  // attachment still exists.
  wrapper_.reset();
  if (attachment_ != nullptr) {
    Status st;
    attachment_->detach(&st);
    if (st.Failed()) attachment_->release();
  }
}

Firebird::IAttachment* HostSession::Wrapped() { return wrapper_.get(); }

// Runs one statement in a transaction of its own, separate from any HostTransaction, and commits
// it. The length 0 tells Firebird that the SQL is zero-terminated.
void HostSession::Execute(const std::string& sql) {
  Status st;
  Firebird::ITransaction* tra = attachment_->startTransaction(&st, 0, nullptr);
  st.Check("starting a transaction");
  attachment_->execute(&st, tra, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
  if (st.Failed()) {
    // The text is taken before the rollback, which uses a second status, so the caller learns why
    // the statement failed and not how the rollback went.
    std::string text = "executing " + sql + ": " + StatusText(st.Raw());
    Status st2;
    tra->rollback(&st2);
    if (st2.Failed()) tra->release();
    throw HostError(text);
  }
  tra->commit(&st);
  st.Check("committing " + sql);
}

// Returns all columns as text by asking the server to convert them. NULL becomes the string
// <null>, which a caller cannot tell from a column holding that same text.
std::vector<std::vector<std::string>> HostSession::Query(const std::string& sql) {
  Status st;
  std::vector<std::vector<std::string>> rows;
  Firebird::ITransaction* tra = attachment_->startTransaction(&st, 0, nullptr);
  st.Check("starting a transaction");
  Firebird::IStatement* stmt = attachment_->prepare(&st, tra, 0, sql.c_str(), 3, 0);
  st.Check("preparing " + sql);
  Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st);
  Firebird::IMetadataBuilder* builder = meta->getBuilder(&st);
  unsigned count = meta->getCount(&st);
  for (unsigned i = 0; i < count; ++i) {
    // Each column is redescribed as a VARYING of up to 8000 bytes, and the cursor opened with this
    // description makes the server do the conversion. A longer value ends the fetch with an error.
    builder->setType(&st, i, SQL_VARYING);
    builder->setLength(&st, i, 8000);
  }
  Firebird::IMessageMetadata* text_meta = builder->getMetadata(&st);
  st.Check("describing " + sql);
  std::vector<unsigned char> buffer(text_meta->getMessageLength(&st));
  Firebird::IResultSet* rs = stmt->openCursor(&st, tra, nullptr, nullptr, text_meta, 0);
  st.Check("opening " + sql);
  while (rs->fetchNext(&st, buffer.data()) == IStatus::RESULT_OK) {
    std::vector<std::string> row;
    for (unsigned i = 0; i < count; ++i) {
      if (*reinterpret_cast<int16_t*>(&buffer[text_meta->getNullOffset(&st, i)]) != 0) {
        row.push_back("<null>");
        continue;
      }
      const unsigned char* p = &buffer[text_meta->getOffset(&st, i)];
      uint16_t len;
      // A VARYING value is a 2-byte length followed by that many bytes. The length is copied with
      // memcpy, and the string is built from it, so embedded zero bytes survive.
      memcpy(&len, p, 2);
      row.emplace_back(reinterpret_cast<const char*>(p + 2), len);
    }
    rows.push_back(std::move(row));
  }
  // The loop ends on the last row and on an error alike. fetchNext is the last call that touched
  // the status, so this check tells the two apart.
  st.Check("fetching " + sql);
  rs->close(&st);
  text_meta->release();
  builder->release();
  meta->release();
  stmt->free(&st);
  tra->commit(&st);
  st.Check("committing " + sql);
  return rows;
}

// ---- row images ----

struct HostTransaction::RowImage final : public Firebird::ReplicatedRecord, public Firebird::FieldCursor {
  // Describes one column. offset and null_offset are byte positions in the row's buffer, and
  // length includes the 2-byte prefix of a VARYING value.
  struct Field {
    std::string name;
    int type;
    int16_t scale;
    int length;
    int charset;
    unsigned offset;
    unsigned null_offset;
  };
  std::string relation;
  std::vector<Field> fields;
  // The fetched message exactly as the client laid it out, with the null indicators and any
  // alignment gaps between the values.
  std::vector<unsigned char> buffer;
  size_t pos = 0;

  unsigned getFieldCount() override { return static_cast<unsigned>(fields.size()); }
  const char* getRelationName() override { return relation.c_str(); }
  unsigned getRecordLength() override { return static_cast<unsigned>(buffer.size()); }
  // The record is its own cursor, so there is one position per row image. A second getFields call
  // restarts a walk that is still in progress.
  Firebird::FieldCursor* getFields() override {
    pos = 0;
    return this;
  }
  bool hasField() override { return pos < fields.size(); }
  // This and the other field accessors index without a bounds check; they may be called only while
  // hasField() is true.
  const char* getName() override { return fields[pos].name.c_str(); }
  int getType() override { return fields[pos].type; }
  int16_t getScale() override { return fields[pos].scale; }
  int getLength() override { return fields[pos].length; }
  int getCharset() override { return fields[pos].charset; }
  bool isNull() override {
    int16_t null;
    memcpy(&null, &buffer[fields[pos].null_offset], sizeof null);
    return null != 0;
  }
  const void* getData() override { return &buffer[fields[pos].offset]; }
  void next() override { ++pos; }
};

// Starts the database transaction first, because the plug-in's transaction is started under the
// database's transaction number. repl_ is null when the host has no plug-in object or when the
// plug-in refuses. Commit and rollback accept that, but the row, sequence and savepoint calls need
// a non-null repl_.
HostTransaction::HostTransaction(HostSession& session) : session_(session) {
  Status st;
  Firebird::IAttachment* att = session_.attachment_;
  transaction_ = att->startTransaction(&st, 0, nullptr);
  st.Check("starting a transaction");
  int64_t number = 0;
  {
    Firebird::IStatement* stmt =
        att->prepare(&st, transaction_, 0, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE", 3, 0);
    st.Check("reading the transaction number");
    Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st);
    std::vector<unsigned char> buffer(meta->getMessageLength(&st));
    Firebird::IResultSet* rs = stmt->openCursor(&st, transaction_, nullptr, nullptr, meta, 0);
    if (rs != nullptr && rs->fetchNext(&st, buffer.data()) == IStatus::RESULT_OK) {
      memcpy(&number, &buffer[meta->getOffset(&st, 0)], sizeof number);
    }
    if (rs != nullptr) rs->close(&st);
    meta->release();
    stmt->free(&st);
    st.Check("reading the transaction number");
  }
  number_ = number;
  IStatus* status = CleanStatus();
  repl_ = session_.host_.Plugin() != nullptr ? session_.host_.Plugin()->startTransaction(status, number_) : nullptr;
  // Only transactions the plug-in really returned are counted. Once all of them have ended,
  // started and released should be equal.
  if (repl_ != nullptr) session_.host_.tally.started++;
  start_ = ResultOf(status, 0);
  status->dispose();
}

// Hands out a fresh status that the caller owns and disposes of through Finish or directly.
// Checking that it is clean guarantees that an error found after the plug-in call was set by that
// call.
IStatus* HostTransaction::CleanStatus() {
  IStatus* status = FbMaster()->getStatus();
  status->init();
  if (status->getState() != 0) {
    status->dispose();
    throw HostError("BUGCHECK: the status for the plug-in is not clean");
  }
  return status;
}

// Ends whatever is still open. After Commit or Rollback both pointers are null and nothing
// happens. After CommitHeld only the plug-in's transaction is left to release. A HostError is
// swallowed because an exception leaving a destructor would terminate the process.
HostTransaction::~HostTransaction() {
  try {
    Rollback();
  } catch (const HostError&) {
  }
}

// A failing statement throws but leaves the transaction open, so the caller can go on with it or
// roll it back.
void HostTransaction::Execute(const std::string& sql) {
  if (transaction_ == nullptr) throw HostError("transaction already ended");
  Status st;
  session_.attachment_->execute(&st, transaction_, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
  st.Check("executing " + sql);
}

// Returns the DB_KEYs of the matching rows as binary strings. They identify rows even in tables
// without a primary key and stay valid within this transaction. The where text goes into the SQL
// unchanged.
std::vector<std::string> HostTransaction::SelectKeys(const std::string& table, const std::string& where) {
  std::string sql = "SELECT RDB$DB_KEY FROM " + Quote(table) + " WHERE " + where;
  Status st;
  Firebird::IStatement* stmt = session_.attachment_->prepare(&st, transaction_, 0, sql.c_str(), 3, 0);
  st.Check("preparing " + sql);
  Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st);
  std::vector<unsigned char> buffer(meta->getMessageLength(&st));
  unsigned offset = meta->getOffset(&st, 0);
  unsigned length = meta->getLength(&st, 0);
  std::vector<std::string> keys;
  Firebird::IResultSet* rs = stmt->openCursor(&st, transaction_, nullptr, nullptr, meta, 0);
  st.Check("opening " + sql);
  while (rs->fetchNext(&st, buffer.data()) == IStatus::RESULT_OK) {
    keys.emplace_back(reinterpret_cast<const char*>(&buffer[offset]), length);
  }
  st.Check("fetching " + sql);
  rs->close(&st);
  meta->release();
  stmt->free(&st);
  return keys;
}

// Reads the current image of one row as this transaction sees it, so the same key gives the old
// image before a change and the new one after it.
std::unique_ptr<HostTransaction::RowImage> HostTransaction::ReadRow(const std::string& table, const std::string& key) {
  std::string sql = "SELECT * FROM " + Quote(table) + " WHERE RDB$DB_KEY = ?";
  Status st;
  Firebird::IStatement* stmt = session_.attachment_->prepare(&st, transaction_, 0, sql.c_str(), 3, 0);
  st.Check("preparing " + sql);
  Firebird::IMessageMetadata* in = stmt->getInputMetadata(&st);
  std::vector<unsigned char> in_buffer(in->getMessageLength(&st));
  // The key must fill the parameter exactly, or the copy below would leave part of it unset or run
  // past its place.
  if (in->getLength(&st, 0) != key.size()) throw HostError("unexpected DB_KEY length in " + sql);
  memcpy(&in_buffer[in->getOffset(&st, 0)], key.data(), key.size());
  // A null indicator of 0 marks the parameter as not null.
  memset(&in_buffer[in->getNullOffset(&st, 0)], 0, sizeof(int16_t));
  Firebird::IMessageMetadata* out = stmt->getOutputMetadata(&st);
  auto row = std::make_unique<RowImage>();
  row->relation = table;
  row->buffer.resize(out->getMessageLength(&st));
  unsigned count = out->getCount(&st);
  for (unsigned i = 0; i < count; ++i) {
    RowImage::Field f;
    f.name = out->getField(&st, i);
    unsigned sql_type = out->getType(&st, i);
    f.type = DescriptorType(sql_type);
    f.scale = static_cast<int16_t>(out->getScale(&st, i));
    // The metadata gives the length of a VARYING column without its prefix, while getData points
    // at the prefix. A VARCHAR(10) in a single-byte character set therefore reports 12.
    f.length = static_cast<int>(out->getLength(&st, i)) + ((sql_type & ~1u) == SQL_VARYING ? 2 : 0);
    f.charset = static_cast<int>(out->getCharSet(&st, i));
    f.offset = out->getOffset(&st, i);
    f.null_offset = out->getNullOffset(&st, i);
    row->fields.push_back(std::move(f));
  }
  st.Check("describing " + sql);
  // The row is fetched straight into the image's buffer. The offsets were copied into the fields,
  // so the metadata can be released afterwards.
  Firebird::IResultSet* rs = stmt->openCursor(&st, transaction_, in, in_buffer.data(), out, 0);
  st.Check("opening " + sql);
  int fetched = rs->fetchNext(&st, row->buffer.data());
  st.Check("fetching " + sql);
  rs->close(&st);
  in->release();
  out->release();
  stmt->free(&st);
  // Thrown after the cleanup, so nothing leaks. Update reaches it when its SQL deletes a row that
  // it had selected.
  if (fetched != IStatus::RESULT_OK) throw HostError("row vanished from " + table);
  return row;
}

// Takes ownership of the status: the result is copied out first, then the status is disposed of.
PluginResult HostTransaction::Finish(IStatus* status, int code) {
  PluginResult result = ResultOf(status, code);
  status->dispose();
  return result;
}

// Runs the SQL first, then reports the rows that where selects, including older rows that happen
// to match, so the condition should fit the new rows alone. The first plug-in failure ends the
// loop. The inserted rows stay in the transaction, and rolling back is up to the caller. If
// nothing matches, the plug-in is not called and the result is success.
PluginResult HostTransaction::Insert(const std::string& table, const std::string& where, const std::string& sql) {
  Execute(sql);
  for (const std::string& key : SelectKeys(table, where)) {
    auto row = ReadRow(table, key);
    IStatus* status = CleanStatus();
    int code = repl_->insertRecord(status, session_.Wrapped(), transaction_, row.get());
    PluginResult result = Finish(status, code);
    if (result.code != 0) return result;
  }
  return {};
}

// Keys and old images are collected before the SQL runs, and the new images are read by the same
// keys. The condition is thus evaluated once, and a statement that changes the very columns it
// tests is still reported correctly: with where A = 1 and SET A = 2, the row is found again by its
// key. keys[i] and old_rows[i] belong together.
PluginResult HostTransaction::Update(const std::string& table, const std::string& where, const std::string& sql) {
  std::vector<std::string> keys = SelectKeys(table, where);
  std::vector<std::unique_ptr<RowImage>> old_rows;
  for (const std::string& key : keys) old_rows.push_back(ReadRow(table, key));
  Execute(sql);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto row = ReadRow(table, keys[i]);
    IStatus* status = CleanStatus();
    int code = repl_->updateRecord(status, session_.Wrapped(), transaction_, old_rows[i].get(), row.get());
    PluginResult result = Finish(status, code);
    if (result.code != 0) return result;
  }
  return {};
}

// The images have to be read before the SQL runs, because afterwards the rows are no longer
// visible to this transaction.
PluginResult HostTransaction::Delete(const std::string& table, const std::string& where, const std::string& sql) {
  std::vector<std::unique_ptr<RowImage>> old_rows;
  for (const std::string& key : SelectKeys(table, where)) old_rows.push_back(ReadRow(table, key));
  Execute(sql);
  for (auto& row : old_rows) {
    IStatus* status = CleanStatus();
    int code = repl_->deleteRecord(status, session_.Wrapped(), transaction_, row.get());
    PluginResult result = Finish(status, code);
    if (result.code != 0) return result;
  }
  return {};
}

// Advances the generator by step and reports the new value; a step of 0 reads it without a change.
// Generators are outside transaction control in Firebird, so a later rollback does not take the
// step back.
PluginResult HostTransaction::Sequence(const std::string& name, int64_t step, int64_t* value) {
  std::string sql = "SELECT GEN_ID(" + Quote(name) + ", " + std::to_string(step) + ") FROM RDB$DATABASE";
  Status st;
  Firebird::IStatement* stmt = session_.attachment_->prepare(&st, transaction_, 0, sql.c_str(), 3, 0);
  st.Check("preparing " + sql);
  Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st);
  std::vector<unsigned char> buffer(meta->getMessageLength(&st));
  int64_t v = 0;
  Firebird::IResultSet* rs = stmt->openCursor(&st, transaction_, nullptr, nullptr, meta, 0);
  st.Check("opening " + sql);
  if (rs->fetchNext(&st, buffer.data()) == IStatus::RESULT_OK) memcpy(&v, &buffer[meta->getOffset(&st, 0)], sizeof v);
  st.Check("fetching " + sql);
  rs->close(&st);
  meta->release();
  stmt->free(&st);
  // Set before the plug-in is called, so the caller gets the new value even when the plug-in
  // fails. A null pointer means that it is not wanted.
  if (value != nullptr) *value = v;
  IStatus* status = CleanStatus();
  int code = repl_->storeSequence(status, name.c_str(), v);
  return Finish(status, code);
}

// Throws unless the transaction is active and the number is among the open savepoints, so a
// mistake is caught before either the database or the plug-in has acted.
void HostTransaction::CheckSavepoint(int number, const char* operation) {
  if (transaction_ == nullptr) throw HostError("transaction already ended");
  if (std::find(savepoints_.begin(), savepoints_.end(), number) == savepoints_.end()) {
    throw HostError(std::string(operation) + ": savepoint " + std::to_string(number) + " is not open");
  }
}

void HostTransaction::Savepoint(int number) {
  if (transaction_ == nullptr) throw HostError("transaction already ended");
  // The plug-in tells savepoints apart by their numbers, newer ones higher.
  if (!savepoints_.empty() && number <= savepoints_.back()) {
    throw HostError("savepoint " + std::to_string(number) +
                    ": numbers of nested savepoints must grow (open: " + std::to_string(savepoints_.back()) + ")");
  }
  Execute("SAVEPOINT S" + std::to_string(number));
  // Recorded only after the database accepted the savepoint, so a failed statement leaves the list
  // as it was.
  savepoints_.push_back(number);
  IStatus* status = CleanStatus();
  repl_->startSavepoint(status, number);
  PluginResult result = Finish(status, 0);
  if (result.code != 0) throw HostError("plug-in savepoint: " + result.text);
}

// Releasing a savepoint also ends the newer ones, as RELEASE SAVEPOINT does without ONLY. With 1,
// 2 and 3 open, releasing 2 leaves 1. The plug-in is told only the number given here.
void HostTransaction::ReleaseSavepoint(int number) {
  CheckSavepoint(number, "release");
  Execute("RELEASE SAVEPOINT S" + std::to_string(number));
  while (!savepoints_.empty() && savepoints_.back() >= number) savepoints_.pop_back();
  IStatus* status = CleanStatus();
  repl_->releaseSavepoint(status, number);
  PluginResult result = Finish(status, 0);
  if (result.code != 0) throw HostError("plug-in savepoint release: " + result.text);
}

// With 1, 2 and 3 open, rolling back to 2 leaves 1 and 2. The loop needs no test for an empty
// list, since CheckSavepoint has proved that the number is in it.
void HostTransaction::RollbackToSavepoint(int number) {
  CheckSavepoint(number, "rollback");
  Execute("ROLLBACK TO SAVEPOINT S" + std::to_string(number));
  // SQL restarts the savepoint rolled back to: it stays open, the newer ones end.
  while (savepoints_.back() > number) savepoints_.pop_back();
  // This interface call has no status and no return value, so a plug-in failure cannot be seen
  // here.
  repl_->rollbackSavepoint(number);
}

// Ends the database transaction once; further calls do nothing. The first error text is kept in
// *error, and a null pointer means that the caller ignores failures.
void HostTransaction::EndDatabase(bool commit, std::string* error) {
  if (transaction_ == nullptr) return;
  Status st;
  if (commit)
    transaction_->commit(&st);
  else
    transaction_->rollback(&st);
  if (st.Failed()) {
    if (error != nullptr && error->empty()) *error = StatusText(st.Raw());
    // A successful commit or rollback releases the interface itself. After a failure the reference
    // is still held and is given up here, since transaction_ is cleared in either case.
    transaction_->release();
  }
  transaction_ = nullptr;
}

void HostTransaction::ReleasePlugin() {
  if (repl_ == nullptr) return;
  Firebird::IReplTransaction* repl = repl_;
  repl_ = nullptr;  // before the call: whatever happens, it is never released twice
  repl->release();
  session_.host_.tally.released++;
}

// Commits in two phases: the database prepares, the plug-in commits, then the database commits.
// After success the plug-in's transaction is still held, so the caller can look at the state
// before Release completes it. A plug-in failure comes back as the result after a rollback, while
// database failures throw.
PluginResult HostTransaction::CommitHeld() {
  if (transaction_ == nullptr) throw HostError("transaction already ended");
  savepoints_.clear();
  {
    Status st;
    // Once prepared, the database has promised that it can commit, so the plug-in records its
    // decision only for a transaction that is expected to succeed.
    transaction_->prepare(&st, 0, nullptr);
    if (st.Failed()) {
      // Refused before anything was decided: the plug-in's transaction is released uncommitted, so its file goes.
      std::string text = StatusText(st.Raw());
      EndDatabase(false, nullptr);
      ReleasePlugin();
      throw HostError("preparing the commit: " + text);
    }
  }
  PluginResult result;
  // Without a plug-in transaction the result keeps its code 0 and the database commits alone.
  if (repl_ != nullptr) {
    IStatus* status = CleanStatus();
    int code = repl_->commit(status);
    result = Finish(status, code);
  }
  if (result.code != 0) {
    std::string error;
    EndDatabase(false, &error);  // a prepared transaction may still be rolled back
    ReleasePlugin();
    if (!error.empty()) throw HostError("rolling back after the plug-in's failure: " + error);
    return result;
  }
  std::string error;
  // From here on the plug-in has committed, so the database must not be rolled back any more.
  EndDatabase(true, &error);
  if (!error.empty()) {
    // Prepared and decided: the transaction is in limbo, to be committed (gfix -commit), and the plug-in's file is
    // its record.
    throw HostError("committing the prepared transaction " + std::to_string(number_) +
                    " failed, it stays in limbo, decided for commit: " + error);
  }
  return result;
}

// Second half of a CommitHeld: releasing the committed plug-in transaction completes its file. It
// does nothing when the transaction was already released.
void HostTransaction::Release() { ReleasePlugin(); }

// CommitHeld followed by the release. The handler covers the paths that throw with the plug-in's
// transaction still held, such as a failed final commit; where it was already released, the extra
// call does nothing.
PluginResult HostTransaction::Commit() {
  try {
    PluginResult result = CommitHeld();
    ReleasePlugin();
    return result;
  } catch (...) {
    ReleasePlugin();
    throw;
  }
}

// Rolls back the database first and ignores its errors, then releases the plug-in's transaction,
// which discards the file unless the plug-in had already committed. May be called repeatedly.
void HostTransaction::Rollback() {
  savepoints_.clear();
  EndDatabase(false, nullptr);
  ReleasePlugin();
}

// Drops only the plug-in's side; the database transaction stays open until a commit, a rollback or
// the destructor. A commit after this reaches the database alone.
void HostTransaction::Abandon() { ReleasePlugin(); }

}  // namespace platform
