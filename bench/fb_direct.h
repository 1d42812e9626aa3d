// Firebird over its client library with nothing in between, for the hand-written loops the benches hold the
// server's run against: an attachment of an embedded file, a prepared statement over plain host variables, and
// the minimal replication loop's source side (the log read in sequence order, the row re-read by its key, the
// delete of the acknowledged log rows, the commits), with the target's inserts and commit left to the caller.
#pragma once

#include <ibase.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/sqlda.h"

namespace benchsupport {

using repl::AllocXSQLDA1;
using repl::FBClient;
using repl::FreeIfSet;

inline void Check(const ISC_STATUS* st, ISC_STATUS r, const char* what) {
  if (r) repl::ThrowFBStatus(st, what);
}

// One attachment of an embedded file (SYSDBA).
class File {
 public:
  File(const std::string& path, bool create) {
    repl::LoadFBClient();
    if (create) {
      std::string sql = "CREATE DATABASE '" + path + "' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8";
      isc_tr_handle tr = 0;
      Check(st_, FBClient().isc_dsql_execute_immediate(st_, &db_, &tr, 0, sql.c_str(), 3, nullptr), "create");
    } else {
      char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
      Check(st_, FBClient().isc_attach_database(st_, 0, path.c_str(), &db_, sizeof dpb, dpb), "attach");
    }
  }
  ~File() {
    if (db_) FBClient().isc_detach_database(st_, &db_);
  }
  isc_db_handle* Handle() { return &db_; }
  ISC_STATUS* Status() { return st_; }
  void Exec(const std::string& sql) { ExecAll({sql}); }
  // The statements in one transaction (one synced commit for a long set-up).
  void ExecAll(const std::vector<std::string>& statements) {
    isc_tr_handle tr = 0;
    Check(st_, FBClient().isc_start_transaction(st_, &tr, 1, &db_, 0, nullptr), "start");
    for (const std::string& sql : statements)
      Check(st_, FBClient().isc_dsql_execute_immediate(st_, &db_, &tr, 0, sql.c_str(), 3, nullptr), sql.c_str());
    Check(st_, FBClient().isc_commit_transaction(st_, &tr), "commit");
  }

 private:
  isc_db_handle db_ = 0;
  ISC_STATUS_ARRAY st_ = {};
};

// A prepared statement with plain host variables, for the hand-written loops.
class Stmt {
 public:
  Stmt(File& f, isc_tr_handle* tr, const char* sql, int inputs, int outputs) : f_(f) {
    const auto& fb = FBClient();
    Check(f.Status(), fb.isc_dsql_allocate_statement(f.Status(), f.Handle(), &h_), "allocate");
    out_ = AllocXSQLDA1(std::max(outputs, 1));
    Check(f.Status(), fb.isc_dsql_prepare(f.Status(), tr, &h_, 0, sql, 3, outputs ? out_ : nullptr), sql);
    in_ = AllocXSQLDA1(std::max(inputs, 1));
    in_->sqld = static_cast<short>(inputs);
    out_->sqld = static_cast<short>(outputs);
  }
  ~Stmt() {
    FBClient().isc_dsql_free_statement(f_.Status(), &h_, DSQL_drop);
    FreeIfSet(in_);
    FreeIfSet(out_);
  }
  static void Bind(XSQLVAR& v, short type, short length, void* data, int16_t* ind) {
    v.sqltype = type;
    v.sqlscale = 0;
    v.sqllen = length;
    v.sqldata = static_cast<char*>(data);
    v.sqlind = ind;
  }
  XSQLVAR& In(int i) { return in_->sqlvar[i]; }
  XSQLVAR& Out(int i) { return out_->sqlvar[i]; }
  void Execute(isc_tr_handle* tr) {
    Check(f_.Status(), FBClient().isc_dsql_execute(f_.Status(), tr, &h_, 3, in_->sqld ? in_ : nullptr), "execute");
  }
  bool Fetch() {
    ISC_STATUS r = FBClient().isc_dsql_fetch(f_.Status(), &h_, 3, out_);
    if (r == 100) return false;
    Check(f_.Status(), r, "fetch");
    return true;
  }
  // A singleton select: isc_dsql_execute2 with the output descriptor; false when no row matched.
  bool ExecuteSingleton(isc_tr_handle* tr) {
    ISC_STATUS r = FBClient().isc_dsql_execute2(f_.Status(), tr, &h_, 3, in_, out_);
    if (r == 100 || r == isc_stream_eof || r == isc_from_no_match) return false;
    Check(f_.Status(), r, "execute2");
    return true;
  }
  void Close() { Check(f_.Status(), FBClient().isc_dsql_free_statement(f_.Status(), &h_, DSQL_close), "close"); }

 private:
  File& f_;
  isc_stmt_handle h_ = 0;
  XSQLDA* in_ = nullptr;
  XSQLDA* out_ = nullptr;
};

inline const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};

inline void Start(File& f, isc_tr_handle* tr) {
  Check(f.Status(), FBClient().isc_start_transaction(f.Status(), tr, 1, f.Handle(), sizeof kTpb, kTpb), "start");
}

// The minimal loop's source side over one attachment of the source file (pair 1 -> 2, table B with key ID and
// NAME VARCHAR(40)): every log row in sequence order, its row re-read by the key, handed to `target.Insert(id,
// name, length)`; every `commit_count` rows the acknowledged log rows deleted, `target.Commit(more)` (more: rows
// may follow), and the source committed (retaining), as the server orders its commit point. The source's commits
// are synced when its file has forced writes.
template <typename Target>
void MinimalSourceLoop(const std::string& source, Target& target, int commit_count) {
  File src(source, false);
  isc_tr_handle str = 0;
  Start(src, &str);
  const auto& fb = FBClient();
  int16_t zero = 0, ind[3] = {};
  int32_t replno = 1, subdbno = 2, id = 0;
  struct {
    uint16_t length;
    char bytes[130];
  } newkey{};
  struct {
    uint16_t length;
    char bytes[160];  // VARCHAR(40) in UTF8: four bytes a character
  } name{};
  int64_t seqno = 0, first = 0, last = 0;
  Stmt log(src, &str, "Select newkey,seqno from repl$log where replno=? and subdbno=? order by replno,subdbno,seqno", 2,
           2);
  Stmt::Bind(log.In(0), SQL_LONG, 4, &replno, &zero);
  Stmt::Bind(log.In(1), SQL_LONG, 4, &subdbno, &zero);
  Stmt::Bind(log.Out(0), SQL_VARYING | 1, 128, &newkey, &ind[0]);
  Stmt::Bind(log.Out(1), SQL_INT64, 8, &seqno, &ind[1]);
  Stmt read(src, &str, "SELECT NAME FROM B WHERE ID=?", 1, 1);
  Stmt::Bind(read.In(0), SQL_LONG, 4, &id, &zero);
  Stmt::Bind(read.Out(0), SQL_VARYING | 1, 160, &name, &ind[2]);
  Stmt del(src, &str, "DELETE FROM REPL$LOG WHERE replno=? and subdbno=? and SEQNO>=? and SEQNO<=?", 4, 0);
  Stmt::Bind(del.In(0), SQL_LONG, 4, &replno, &zero);
  Stmt::Bind(del.In(1), SQL_LONG, 4, &subdbno, &zero);
  Stmt::Bind(del.In(2), SQL_INT64, 8, &first, &zero);
  Stmt::Bind(del.In(3), SQL_INT64, 8, &last, &zero);
  auto commit = [&](bool retain) {
    del.Execute(&str);
    target.Commit(retain);
    if (retain)
      Check(src.Status(), fb.isc_commit_retaining(src.Status(), &str), "commit source");
    else
      Check(src.Status(), fb.isc_commit_transaction(src.Status(), &str), "commit source");
  };
  log.Execute(&str);
  int batch = 0;
  while (log.Fetch()) {
    newkey.bytes[newkey.length] = 0;
    id = atoi(newkey.bytes);
    read.Execute(&str);
    bool found = read.Fetch();
    read.Close();
    if (!found) continue;
    target.Insert(id, name.bytes, name.length);
    if (batch == 0) first = seqno;
    last = seqno;
    if (++batch == commit_count) {
      commit(true);
      batch = 0;
    }
  }
  if (batch == 0) first = last + 1;  // nothing left to delete
  commit(false);
}

}  // namespace benchsupport
