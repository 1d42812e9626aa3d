// Subscriptions and posted notifications across processes. A post adds a row to the notices table of the server
// folder's catalog file; every registered subscription has a thread that polls that table through its own
// connection and calls the subscriber's callback for each notice of its name posted after the registration.
// Delivery is best effort and at most once per subscription, as the call interface promises.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/oci/tier2.h"

namespace platform::oci {

namespace {

// Registration, delivery and posting meet in one SQLite table: a post inserts rows into notices,
// and each registered handle owns a thread that reads the rows with its name. Registering checks
// every handle, records the highest notice id and starts the threads from that mark. Each thread
// collects its new rows, moves its mark past them, and then runs the callbacks with neither lock
// nor open query held. Unregistering or destroying a handle sets the stop flag, wakes the thread
// and joins it, so the thread's raw pointer to the handle stays valid while it runs.
struct Subscription : Object {
  using Object::Object;
  ~Subscription() override { Stop(); }
  // Must be called from a thread other than the poller, since it joins it. It waits for a running
  // callback to end, and a repeated call finds nothing to join.
  void Stop() {
    {
      // Setting the flag under the lock keeps the poller from missing the wake-up between testing
      // stop and going to sleep.
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    cv.notify_all();
    if (poller.joinable()) poller.join();
  }
  // The poller reads name, callback and ctx without the lock, so they must stay unchanged from
  // registration until Stop returns.
  std::string name;
  OCISubscriptionNotify callback = nullptr;
  void* ctx = nullptr;
  ub4 nspace = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
  ub4 proto = OCI_SUBSCR_PROTO_OCI;
  // Tells a namespace that was set from the default in nspace; registering and posting both
  // require it.
  bool has_namespace = false;
  std::thread poller;
  // Guards stop only.
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
};

// Idle time between two reads of the table, so roughly the longest delay an idle subscription adds
// to a delivery.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Thread body. The name and callback come from s, while catalog is a copy of its own; after is the
// last id already handled.
void Poll(Subscription* s, std::string catalog, int64_t after) {
  sqlite3* db = nullptr;
  // A failed open ends the thread quietly, but the handle stays joinable and therefore still
  // counts as registered.
  if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return;
  }
  sqlite3_busy_timeout(db, 1000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, payload FROM notices WHERE name=?1 AND id>?2 ORDER BY id", -1, &st, nullptr);
  std::unique_lock<std::mutex> lock(s->m);
  while (!s->stop) {
    // The lock is dropped for the query and the callbacks, so Stop can set the flag meanwhile.
    lock.unlock();
    std::vector<std::string> payloads;
    std::vector<bool> nulls;
    if (st != nullptr) {
      sqlite3_bind_text(st, 1, s->name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, after);
      while (sqlite3_step(st) == SQLITE_ROW) {
        // The mark moves before the callback runs, so a notice is not read a second time.
        after = sqlite3_column_int64(st, 0);
        const void* p = sqlite3_column_blob(st, 1);
        nulls.push_back(p == nullptr);
        // The column's memory lasts only until the next step, hence the copy. SQLite also returns
        // null for a zero-length blob, which is then delivered as null with length 0.
        payloads.emplace_back(p ? static_cast<const char*>(p) : "", p ? sqlite3_column_bytes(st, 1) : 0);
      }
      // Ends the read before the callbacks start and lets the next round bind again.
      sqlite3_reset(st);
    }
    for (size_t i = 0; i < payloads.size(); ++i)
      if (s->callback != nullptr)
        s->callback(s->ctx, reinterpret_cast<OCISubscription*>(s), nulls[i] ? nullptr : payloads[i].data(),
                    static_cast<ub4>(payloads[i].size()), nullptr, OCI_DEFAULT);
    lock.lock();
    // Returns at once if stop was set while the callbacks ran.
    s->cv.wait_for(lock, kPollInterval, [s] { return s->stop; });
  }
  lock.unlock();
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}

// Gives 0 for an empty table and also when the query fails.
int64_t LastNotice(sqlite3* cat) {
  sqlite3_stmt* st = nullptr;
  int64_t id = 0;
  if (sqlite3_prepare_v2(cat, "SELECT ifnull(max(id), 0) FROM notices", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    id = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return id;
}

// All or nothing: a null array, a zero count or one wrong handle gives an empty list, which
// callers answer with OCI_INVALID_HANDLE.
std::vector<Subscription*> Handles(OCISubscription** subscrhpp, ub2 count) {
  std::vector<Subscription*> out;
  if (subscrhpp == nullptr) return out;
  for (ub2 i = 0; i < count; ++i) {
    auto* s = As<Subscription>(subscrhpp[i], OCI_HTYPE_SUBSCRIPTION);
    if (s == nullptr) return {};
    out.push_back(s);
  }
  return out;
}

}  // namespace

Object* NewSubscription(Env* env) { return new Subscription(OCI_HTYPE_SUBSCRIPTION, env); }

// The cast is unchecked, so o must already be known to be a subscription. Only the name uses size.
sword SubscriptionAttrSet(Object* o, void* attributep, ub4 size, ub4 attrtype, ErrorSink* err) {
  auto* s = static_cast<Subscription*>(o);
  switch (attrtype) {
    case OCI_ATTR_SUBSCR_NAME:
      if (attributep == nullptr) return Fail(err, 24315, "illegal attribute type");
      s->name.assign(static_cast<const char*>(attributep), size);
      return OCI_SUCCESS;
    case OCI_ATTR_SUBSCR_CALLBACK:
      s->callback = reinterpret_cast<OCISubscriptionNotify>(attributep);
      return OCI_SUCCESS;
    case OCI_ATTR_SUBSCR_CTX:
      s->ctx = attributep;
      return OCI_SUCCESS;
    case OCI_ATTR_SUBSCR_NAMESPACE:
      if (attributep == nullptr) return Fail(err, 24315, "illegal attribute type");
      memcpy(&s->nspace, attributep, sizeof(ub4));
      s->has_namespace = true;
      return OCI_SUCCESS;
    case OCI_ATTR_SUBSCR_RECPTPROTO:
      if (attributep == nullptr) return Fail(err, 24315, "illegal attribute type");
      memcpy(&s->proto, attributep, sizeof(ub4));
      return OCI_SUCCESS;
    default:
      return Fail(err, 24315, "illegal attribute type");
  }
}

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

sword OCISubscriptionRegister(OCISvcCtx* svchp, OCISubscription** subscrhpp, ub2 count, OCIError* errhp, ub4) {
  ErrorSink* err = Sink(errhp);
  if (err == nullptr || As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  std::vector<Subscription*> subs = Handles(subscrhpp, count);
  if (subs.empty()) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    Session* ses = SessionOf(svchp, err);
    if (ses == nullptr) return OCI_ERROR;
    // All handles are checked before any thread starts, so a bad one leaves none newly registered.
    for (Subscription* s : subs) {
      if (s->name.empty() || !s->has_namespace || (s->callback == nullptr && s->ctx == nullptr))
        return Fail(err, 24803, "illegal parameter value in OCI subscription function");
      if (!(s->env->mode & OCI_EVENTS)) return Fail(err, 24803, "illegal parameter value in OCI subscription function");
    }
    // Read before the threads start, so a notice posted during start-up is still found. If the
    // highest id is 41, delivery begins with 42.
    int64_t after = LastNotice(ses->conn->cat);
    std::string catalog = ses->conn->folder + "/catalog.sqlite";
    for (Subscription* s : subs) {
      // This also covers a handle listed twice in the array.
      if (s->poller.joinable()) continue;  // registered already
      s->stop = false;
      s->poller = std::thread(Poll, s, catalog, after);
    }
    return OCI_SUCCESS;
  });
}

// Once this succeeds no callback of the handle is running or will start, and a second call gets
// error 24915.
sword OCISubscriptionUnRegister(OCISvcCtx* svchp, OCISubscription* subscrhp, OCIError* errhp, ub4) {
  ErrorSink* err = Sink(errhp);
  auto* s = As<Subscription>(subscrhp, OCI_HTYPE_SUBSCRIPTION);
  if (err == nullptr || s == nullptr || As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  if (!s->poller.joinable()) return Fail(err, 24915, "subscription is not registered");
  s->Stop();
  return OCI_SUCCESS;
}

// The handle needs a name and a namespace but no registration; a handle listed twice posts twice.
sword OCISubscriptionPost(OCISvcCtx* svchp, OCISubscription** subscrhpp, ub2 count, OCIError* errhp, ub4) {
  ErrorSink* err = Sink(errhp);
  if (err == nullptr || As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  std::vector<Subscription*> subs = Handles(subscrhpp, count);
  if (subs.empty()) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    Session* ses = SessionOf(svchp, err);
    if (ses == nullptr) return OCI_ERROR;
    BreakableCall call(ses->conn.get());
    sqlite3* cat = ses->conn->cat;
    for (Subscription* s : subs) {
      if (s->name.empty() || !s->has_namespace)
        return Fail(err, 24803, "illegal parameter value in OCI subscription function");
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(cat, "INSERT INTO notices(name, payload, posted) VALUES (?1, NULL, ?2)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, s->name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, static_cast<int64_t>(time(nullptr)));
      // A failed prepare shows up here too, because stepping a null statement returns
      // SQLITE_MISUSE rather than SQLITE_DONE.
      int rc = sqlite3_step(st);
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE)
        return call.Ended(Fail(err, 1034, std::string("ORACLE not available (") + sqlite3_errmsg(cat) + ")"), err);
    }
    // Old notices go: a subscriber polls every few milliseconds.
    Exec(cat, "DELETE FROM notices WHERE posted < strftime('%s','now') - 600");
    return OCI_SUCCESS;
  });
}

}  // extern "C"
