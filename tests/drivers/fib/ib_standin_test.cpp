// The InterBase binding over the stand-in client, on real embedded files: what InterBase does differently from
// the Firebird client arrives translated (its second descriptor layout, its 2-byte boolean, its variadic event
// block, its version-2 array calls), and the stand-in's knobs fail a chosen call and trace the calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/creators.h"
#include "core/exceptions.h"
#include "drivers/fib/ib_client.h"
#include "drivers/fib/ib_policy.h"
#include "drivers/fib/ib_register.h"
#include "drivers/fib/sqlda.h"
#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};

class IbStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BindIBClient());
    file_ = std::make_unique<FbSession>(dir_.File("ib.fdb"), 3, true);
    file_->Execute(
        "CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY, LONGER_COLUMN_NAME_OF_THE_TABLE BOOLEAN, NAME VARCHAR(20),"
        " A INTEGER[3])");
    file_->Execute("INSERT INTO T (K, LONGER_COLUMN_NAME_OF_THE_TABLE, NAME) VALUES (1, TRUE, 'one')");
    file_->Execute("INSERT INTO T (K, LONGER_COLUMN_NAME_OF_THE_TABLE, NAME) VALUES (2, FALSE, 'two')");
    const FBClientEntries& ib = IBClient();
    std::string dpb = {static_cast<char>(isc_dpb_version1), static_cast<char>(isc_dpb_user_name), 6};
    dpb += "SYSDBA";
    ASSERT_EQ(ib.isc_attach_database(st_, 0, file_->Path().c_str(), &db_, static_cast<short>(dpb.size()), dpb.data()),
              0);
    ASSERT_EQ(ib.isc_start_transaction(st_, &tr_, 1, &db_, sizeof kTpb, kTpb), 0);
  }
  void TearDown() override {
    unsetenv("YORVMIRROR_IBCLIENT_FAIL");
    unsetenv("YORVMIRROR_IBCLIENT_TRACE");
    ISC_STATUS_ARRAY s = {};
    if (tr_) IBClient().isc_commit_transaction(s, &tr_);
    if (db_) IBClient().isc_detach_database(s, &db_);
  }

  TempDir dir_;
  std::unique_ptr<FbSession> file_;
  ISC_STATUS_ARRAY st_ = {};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
};

TEST_F(IbStandinTest, TheBindingResolvesEveryEntryAndRegistersTheInterBaseKind) {
  EXPECT_EQ(kIBClientEntryCount, 44);
  const FBClientEntries& ib = IBClient();
  EXPECT_NE(ib.isc_portable_integer, nullptr);  // the client's isc_vax_integer
  EXPECT_EQ(ib.isc_dsql_exec_immed2, nullptr);  // none in InterBase
  EXPECT_EQ(ib.fb_interpret, nullptr);
  const IBArrayEntries& arrays = IBArrayClient();
  EXPECT_NE(arrays.isc_array_lookup_desc2, nullptr);
  EXPECT_NE(arrays.isc_array_put_slice2, nullptr);
  EXPECT_EQ(DatabaseCreators[DB_INTERBASE], &CreateIBDatabase);
  EXPECT_EQ(ConfigurationCreators[DB_INTERBASE], &CreateIBConfiguration);
  EXPECT_EQ(CheckIBStatus(0, "t"), 0);
  EXPECT_EQ(CheckIBStatus(100, "t"), 100);
  try {
    CheckIBStatus(335544382, "the tag");
    ADD_FAILURE() << "passed";
  } catch (const IBException& e) {
    EXPECT_STREQ(e.Tag(), "the tag");
  }
}

// Both descriptor versions describe and fetch the same row; the boolean is InterBase's 590 of 2 bytes in both.
TEST_F(IbStandinTest, BothDescriptorVersionsDescribeAndFetchWithTheInterBaseBoolean) {
  const FBClientEntries& ib = IBClient();
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    std::vector<unsigned char> block(version == 1 ? SQLDA1Size(3) : SQLDA2Size(3), 0);
    auto* d = reinterpret_cast<XSQLDA*>(block.data());
    d->version = static_cast<ISC_SHORT>(version);
    d->sqln = 3;
    isc_stmt_handle h = 0;
    ASSERT_EQ(ib.isc_dsql_allocate_statement(st_, &db_, &h), 0);
    ASSERT_EQ(ib.isc_dsql_prepare(st_, &tr_, &h, 0, "SELECT K, LONGER_COLUMN_NAME_OF_THE_TABLE, NAME FROM T ORDER BY K",
                                  3, d),
              0);
    ASSERT_EQ(d->sqld, 3);
    int32_t k = 0;
    int16_t flag = -5;
    char name[96] = {};  // VARCHAR(20) of UTF8: 80 bytes and the length
    int16_t ind[3] = {};
    void* areas[3] = {&k, &flag, name};
    for (int i = 0; i < 3; ++i) {
      if (version == 1) {
        d->sqlvar[i].sqldata = static_cast<char*>(areas[i]);
        d->sqlvar[i].sqlind = &ind[i];
      } else {
        XSQLVAR2& v = reinterpret_cast<XSQLDA2*>(d)->sqlvar[i];
        v.sqldata = static_cast<char*>(areas[i]);
        v.sqlind = &ind[i];
      }
    }
    if (version == 1) {
      EXPECT_EQ(d->sqlvar[1].sqltype & ~1, kSQLIBBoolean);
      EXPECT_EQ(d->sqlvar[1].sqllen, 2);
      EXPECT_EQ(std::string(d->sqlvar[1].sqlname, static_cast<size_t>(d->sqlvar[1].sqlname_length)),
                "LONGER_COLUMN_NAME_OF_THE_TABLE");
    } else {
      const XSQLVAR2& v = reinterpret_cast<XSQLDA2*>(d)->sqlvar[1];
      EXPECT_EQ(v.sqltype & ~1, kSQLIBBoolean);
      EXPECT_EQ(v.sqllen, 2);
      EXPECT_EQ(std::string(v.sqlname, static_cast<size_t>(v.sqlname_length)), "LONGER_COLUMN_NAME_OF_THE_TABLE");
      EXPECT_EQ(std::string(v.relname, static_cast<size_t>(v.relname_length)), "T");
    }
    ASSERT_EQ(ib.isc_dsql_execute(st_, &tr_, &h, 3, nullptr), 0);
    std::string seen;
    // The fetch names the descriptor's layout, as InterBase's calls take it.
    while (ib.isc_dsql_fetch(st_, &h, static_cast<unsigned short>(version), d) == 0) {
      int16_t len = 0;
      memcpy(&len, name, 2);
      seen += std::to_string(k) + ":" + std::to_string(flag) + ":" + std::string(name + 2, static_cast<size_t>(len)) +
              ";";
    }
    EXPECT_EQ(seen, "1:1:one;2:0:two;");
    ASSERT_EQ(ib.isc_dsql_free_statement(st_, &h, DSQL_drop), 0);
  }
}

TEST_F(IbStandinTest, AVersionTwoParameterBooleanIsWritten) {
  const FBClientEntries& ib = IBClient();
  isc_stmt_handle h = 0;
  ASSERT_EQ(ib.isc_dsql_allocate_statement(st_, &db_, &h), 0);
  ASSERT_EQ(ib.isc_dsql_prepare(st_, &tr_, &h, 0, "INSERT INTO T (K, LONGER_COLUMN_NAME_OF_THE_TABLE) VALUES (?, ?)",
                                3, nullptr),
            0);
  TSQLDA2Ptr in(AllocXSQLDA2(2));
  ASSERT_EQ(ib.isc_dsql_describe_bind(st_, &h, 1, reinterpret_cast<XSQLDA*>(in.get())), 0);
  ASSERT_EQ(in->sqld, 2);
  EXPECT_EQ(in->sqlvar[1].sqltype & ~1, kSQLIBBoolean);
  int32_t k = 3;
  int16_t flag = 1, zero = 0;
  in->sqlvar[0].sqldata = reinterpret_cast<char*>(&k);
  in->sqlvar[0].sqlind = &zero;
  in->sqlvar[1].sqldata = reinterpret_cast<char*>(&flag);
  in->sqlvar[1].sqlind = &zero;
  ASSERT_EQ(ib.isc_dsql_execute(st_, &tr_, &h, 2 /* the version-2 layout */, reinterpret_cast<XSQLDA*>(in.get())), 0);
  ASSERT_EQ(ib.isc_dsql_free_statement(st_, &h, DSQL_drop), 0);
  ASSERT_EQ(ib.isc_commit_transaction(st_, &tr_), 0);
  EXPECT_EQ(file_->QueryText("SELECT COUNT(*) FROM T WHERE K = 3 AND LONGER_COLUMN_NAME_OF_THE_TABLE"), "1");
}

// The version-2 array calls, which the Firebird client lacks, write and read a slice through the classic ones.
TEST_F(IbStandinTest, VersionTwoArrayCallsWriteAndReadASlice) {
  const IBArrayEntries& arrays = IBArrayClient();
  const FBClientEntries& ib = IBClient();
  ISC_ARRAY_DESC_V2 desc = {};
  ASSERT_EQ(arrays.isc_array_lookup_desc2(st_, &db_, &tr_, "T", "A", &desc), 0) << FBStatusText(st_);
  EXPECT_EQ(desc.array_desc_version, 2);
  EXPECT_EQ(desc.array_desc_dtype, blr_long);
  ASSERT_EQ(arrays.isc_array_lookup_bounds2(st_, &db_, &tr_, "T", "A", &desc), 0) << FBStatusText(st_);
  EXPECT_EQ(std::string(desc.array_desc_field_name), "A");
  EXPECT_EQ(std::string(desc.array_desc_relation_name), "T");
  EXPECT_EQ(desc.array_desc_dimensions, 1);
  EXPECT_EQ(desc.array_desc_bounds[0].array_bound_lower, 1);
  EXPECT_EQ(desc.array_desc_bounds[0].array_bound_upper, 3);
  ISC_QUAD id = {};
  int32_t data[3] = {7, 8, 9};
  ISC_LONG length = sizeof data;
  ASSERT_EQ(arrays.isc_array_put_slice2(st_, &db_, &tr_, &id, &desc, data, &length), 0) << FBStatusText(st_);
  // The new array becomes the column of row 1.
  isc_stmt_handle h = 0;
  ASSERT_EQ(ib.isc_dsql_allocate_statement(st_, &db_, &h), 0);
  ASSERT_EQ(ib.isc_dsql_prepare(st_, &tr_, &h, 0, "UPDATE T SET A = ? WHERE K = 1", 3, nullptr), 0);
  OneVarSQLDA in;
  InitOneVarSQLDA(in.sqlda());
  ASSERT_EQ(ib.isc_dsql_describe_bind(st_, &h, 1, in.sqlda()), 0);
  int16_t zero = 0;
  XSQLVAR& v = in.sqlda()->sqlvar[0];
  EXPECT_EQ(v.sqltype & ~1, SQL_ARRAY);
  v.sqldata = reinterpret_cast<char*>(&id);
  v.sqlind = &zero;
  ASSERT_EQ(ib.isc_dsql_execute(st_, &tr_, &h, SQLDA_VERSION1, in.sqlda()), 0) << FBStatusText(st_);
  ASSERT_EQ(ib.isc_dsql_free_statement(st_, &h, DSQL_drop), 0);
  // The row holds the array under an identifier of its own: read it back through that one.
  ASSERT_EQ(ib.isc_dsql_allocate_statement(st_, &db_, &h), 0);
  OneVarSQLDA out;
  InitOneVarSQLDA(out.sqlda());
  ASSERT_EQ(ib.isc_dsql_prepare(st_, &tr_, &h, 0, "SELECT A FROM T WHERE K = 1", 3, out.sqlda()), 0);
  ISC_QUAD stored = {};
  int16_t ind = 0;
  out.sqlda()->sqlvar[0].sqldata = reinterpret_cast<char*>(&stored);
  out.sqlda()->sqlvar[0].sqlind = &ind;
  ASSERT_EQ(ib.isc_dsql_execute2(st_, &tr_, &h, SQLDA_VERSION1, nullptr, out.sqlda()), 0) << FBStatusText(st_);
  ASSERT_EQ(ib.isc_dsql_free_statement(st_, &h, DSQL_drop), 0);
  int32_t back[3] = {};
  length = sizeof back;
  ASSERT_EQ(arrays.isc_array_get_slice2(st_, &db_, &tr_, &stored, &desc, back, &length), 0) << FBStatusText(st_);
  EXPECT_EQ(back[0] + back[1] * 10 + back[2] * 100, 7 + 80 + 900);
  ASSERT_EQ(ib.isc_commit_transaction(st_, &tr_), 0);
  EXPECT_EQ(file_->QueryText("SELECT A[2] FROM T WHERE K = 1"), "8");
}

TEST_F(IbStandinTest, TheVariadicEventBlockCarriesEveryName) {
  ISC_UCHAR* events = nullptr;
  ISC_UCHAR* result = nullptr;
  ISC_LONG length = IBClient().isc_event_block(&events, &result, 2, "FIRST", "NEXT_ONE");
  ASSERT_EQ(length, 1 + (1 + 5 + 4) + (1 + 8 + 4));
  EXPECT_EQ(events[0], 1);  // version 1
  EXPECT_EQ(std::string(reinterpret_cast<char*>(events) + 2, 5), "FIRST");
  EXPECT_EQ(events[11], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(events) + 12, 8), "NEXT_ONE");
  // The blocks are the client's; a test process leaves them to it.
}

// The failure knob fails exactly the chosen call of the chosen entry, with its own text; the trace names calls.
TEST_F(IbStandinTest, TheKnobsFailTheNthCallOfAnEntryAndTraceTheCalls) {
  const std::string trace = dir_.File("trace.txt");
  setenv("YORVMIRROR_IBCLIENT_TRACE", trace.c_str(), 1);
  setenv("YORVMIRROR_IBCLIENT_FAIL", "isc_dsql_allocate_statement:2", 1);
  const FBClientEntries& ib = IBClient();
  ISC_STATUS results[3];
  isc_stmt_handle h[3] = {};
  ISC_STATUS_ARRAY failed = {};
  for (int i = 0; i < 3; ++i) {
    results[i] = ib.isc_dsql_allocate_statement(st_, &db_, &h[i]);
    if (i == 1) memcpy(failed, st_, sizeof failed);
  }
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[2], 0);
  ASSERT_NE(results[1], 0);
  EXPECT_EQ(h[1], 0u);
  try {
    ThrowIBStatus(failed, "tag");
  } catch (const ReplAutoException& e) {
    EXPECT_EQ(std::string(e.Message()).find("Injected failure of isc_dsql_allocate_statement"), 0u) << e.Message();
  }
  for (isc_stmt_handle& one : h)
    if (one) ib.isc_dsql_free_statement(st_, &one, DSQL_drop);
  std::string lines = ReadFile(trace);
  EXPECT_NE(lines.find("isc_dsql_allocate_statement\nisc_dsql_allocate_statement\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("isc_interprete\n"), std::string::npos) << lines;
}

// What InterBase's API does not have is refused as InterBase refuses it, so that code written for the Firebird
// client shows up here. The InterBase API Guide defines the transaction items version1/version3 and 1 to 20
// (isc_tpb_consistency to isc_tpb_no_auto_undo); isc_tpb_lock_timeout (21) is Firebird's. The descriptor-version
// argument of execute, fetch and describe names the XSQLDA layout, SQLDA_VERSION1 or SQLDA_VERSION2. Generators
// carry no rights in InterBase: GRANT USAGE ON GENERATOR is no InterBase statement, and any user may draw from
// any generator.
TEST_F(IbStandinTest, WhatInterBaseDoesNotHaveIsRefused) {
  const FBClientEntries& ib = IBClient();
  ISC_STATUS_ARRAY s = {};
  const struct {
    const char* name;
    std::string tpb;
    ISC_STATUS result;
  } blocks[] = {
      {"the editor's four bytes", {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version}, 0},
      {"a table reservation",
       {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_lock_write, 1, 'T', isc_tpb_protected}, 0},
      {"the default block", {}, 0},
      {"Firebird's lock time-out",
       {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait,
        isc_tpb_lock_timeout, 1, 10},
       isc_bad_tpb_content},
      {"no version first", {isc_tpb_write}, isc_bad_tpb_content},
      {"a reservation cut short", {isc_tpb_version3, isc_tpb_lock_read, 5, 'T'}, isc_bad_tpb_content},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.name);
    isc_tr_handle tr = 0;
    EXPECT_EQ(ib.isc_start_transaction(s, &tr, 1, &db_, static_cast<unsigned short>(b.tpb.size()), b.tpb.data()),
              b.result);
    if (b.result) {
      EXPECT_EQ(s[1], b.result);
      EXPECT_EQ(tr, 0u);
    }
    if (tr) ib.isc_rollback_transaction(s, &tr);
  }

  // Descriptor versions 1 and 2 execute and fetch; the dialect 3 in that place is refused.
  isc_stmt_handle h = 0;
  ASSERT_EQ(ib.isc_dsql_allocate_statement(st_, &db_, &h), 0);
  TSQLDAPtr out(AllocXSQLDA1(3));
  ASSERT_EQ(ib.isc_dsql_prepare(st_, &tr_, &h, 0, "SELECT K FROM T WHERE K = 1", 3, out.get()), 0);
  int32_t k = 0;
  short k_null = 0;
  out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_LONG + 1;
  out->sqlvar[0].sqllen = 4;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&k);
  out->sqlvar[0].sqlind = &k_null;
  EXPECT_EQ(ib.isc_dsql_execute2(s, &tr_, &h, 3, nullptr, out.get()), isc_dsql_sqlda_err);
  EXPECT_EQ(ib.isc_dsql_execute(s, &tr_, &h, 3, out.get()), isc_dsql_sqlda_err);
  EXPECT_EQ(ib.isc_dsql_describe_bind(s, &h, 3, out.get()), isc_dsql_sqlda_err);
  ASSERT_EQ(ib.isc_dsql_execute(st_, &tr_, &h, SQLDA_VERSION1, nullptr), 0);
  EXPECT_EQ(ib.isc_dsql_fetch(s, &h, 3, out.get()), isc_dsql_sqlda_err);
  ASSERT_EQ(ib.isc_dsql_fetch(st_, &h, SQLDA_VERSION1, out.get()), 0);
  EXPECT_EQ(k, 1);
  ib.isc_dsql_free_statement(st_, &h, DSQL_drop);

  // No rights on generators: the grant is unknown SQL, and a user who does not own the generator draws from it.
  EXPECT_EQ(ib.isc_dsql_execute_immediate(st_, &db_, &tr_, 0, "CREATE GENERATOR G1", 3, nullptr), 0);
  EXPECT_EQ(ib.isc_dsql_execute_immediate(s, &db_, &tr_, 0, "GRANT USAGE ON GENERATOR G1 TO USER CLERK", 3, nullptr),
            isc_dsql_error);
  EXPECT_EQ(ib.isc_sqlcode(s), -104);
  try {
    ThrowIBStatus(s, "tag");
  } catch (const ReplAutoException& e) {
    EXPECT_NE(std::string(e.Message()).find("Token unknown"), std::string::npos) << e.Message();
    EXPECT_NE(std::string(e.Message()).find("USAGE"), std::string::npos) << e.Message();
  }
  isc_stmt_handle p = 0;
  ASSERT_EQ(ib.isc_dsql_allocate_statement(st_, &db_, &p), 0);
  EXPECT_EQ(ib.isc_dsql_prepare(s, &tr_, &p, 0, "grant usage on sequence G1 to public", 3, nullptr), isc_dsql_error);
  ib.isc_dsql_free_statement(st_, &p, DSQL_drop);
  ASSERT_EQ(ib.isc_commit_transaction(st_, &tr_), 0);
  FbSession clerk(file_->Path(), 3, false, "UTF8", "CLERK");
  EXPECT_EQ(clerk.QueryText("SELECT GEN_ID(G1, 1) FROM RDB$DATABASE"), "1");
}

}  // namespace
