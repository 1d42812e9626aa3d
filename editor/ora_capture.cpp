// The capture objects of an Oracle source database, as the editor makes and drops them over the Oracle Call
// Interface. The tables, columns and trigger texts are what the server's Oracle source driver reads: the key
// texts convert numbers, dates and timestamps with fixed formats so that the server can read them back.
#include "editor/ora_capture.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/capture_common.h"
#include "editor/configuration.h"
#include "editor/extract.h"
#include "editor/record_words.h"
#include "editor/records.h"

namespace editor {

namespace {

// ORA-00942, table or view does not exist. CreateSystemObjects takes it as the sign that the log
// tables still have to be made, RemoveSystemObjects as the sign that there are no log rows to
// delete.
constexpr int32_t kNoSuchTable = 942;

const repl::OciEntries& Oci() { return repl::Oci(); }

// Compares byte by byte after a length check. The casts matter: toupper on a negative char is
// undefined, and bytes above 127 are negative where char is signed.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// An empty charset and the word NONE in any case mean the same: Connect then hands an empty name
// to the environment, and ExtractParameters writes no CHARSET token.
bool NoCharset(const std::string& charset) { return charset.empty() || EqualsIgnoringCase(charset, "NONE"); }

// A statement handle freed on every path.
class Statement {
 public:
  Statement(OCIEnv* env, const char* tag) : env_(env) {
    repl::CheckOraEnvStatus(Oci().OCIHandleAlloc(env, reinterpret_cast<void**>(&stmt_), OCI_HTYPE_STMT, 0, nullptr),
                            env, tag);
  }
  // The status is dropped because this may run while an exception unwinds. Code that wants a
  // failed free reported calls Free first, which leaves nothing for this destructor to do.
  ~Statement() {
    if (stmt_) Oci().OCIHandleFree(stmt_, OCI_HTYPE_STMT);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  OCIStmt* Get() const { return stmt_; }
  void Prepare(OCIError* err, const std::string& sql, const char* tag) {
    repl::CheckOraStatus(Oci().OCIStmtPrepare(stmt_, err, reinterpret_cast<const OraText*>(sql.data()),
                                              static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
                         err, tag);
  }
  // The member is cleared before the status is checked: if the check raises, the destructor finds
  // null and does not free the same handle a second time.
  void Free(const char* tag) {
    OCIStmt* s = stmt_;
    stmt_ = nullptr;
    repl::CheckOraEnvStatus(Oci().OCIHandleFree(s, OCI_HTYPE_STMT), env_, tag);
  }

 private:
  OCIEnv* env_;
  OCIStmt* stmt_ = nullptr;
};

// True for a name that Oracle reads back unchanged without quotes. Oracle folds unquoted names to
// capitals, so a lower-case letter fails the test: EMP$1 is plain, while Emp, 1EMP and the empty
// name are not.
bool IsOraPlainName(const char* name) {
  if (!*name || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (const char* c = name; *c; ++c) {
    const bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' || *c == '#' || *c == '$';
    if (!ok) return false;
  }
  return true;
}

// The longest key text of a column type, in bytes of the log's key columns; -1 for a type that has no bounded
// text. `size` is OCI_ATTR_DATA_SIZE, which counts bytes in the column's own character set: for NCHAR and
// NVARCHAR2 (form SQLCS_NCHAR) two bytes of AL16UTF16 per code unit, while the key text lands in the database
// character set, where one code unit takes up to three bytes of UTF-8 (a surrogate pair, two units, takes four).
int32_t KeyTextWidth(ub2 type, ub2 size, sb2 precision, sb1 scale, ub1 form) {
  // The result feeds the sum that CreateTableTriggers compares with KeySize, so it has to be an
  // upper bound: a width set too small would let a trigger through whose insert into the log
  // fails, and with it the user's own change.
  switch (type) {
    case SQLT_NUM: {
      if (precision <= 0) return 64;  // TM text: at most 64 characters, else scientific notation
      int32_t width = precision + 1;  // the sign
      // The decimal point takes one more byte, and a scale above the precision adds zeros after
      // it. NUMBER(5,2) gives 5+1+1=7, as in -123.45; NUMBER(2,4) gives 2+1+1+2=6, as in -.0012.
      if (scale > 0) width += 1 + (scale > precision ? scale - precision : 0);
      // A negative scale rounds to the left of the point, and the zeros there are written out:
      // NUMBER(3,-2) gives 3+1+2=6, as in -12300.
      if (scale < 0) width += -scale;
      return width;
    }
    case 21:
    case 22:
    case 100:
    case 101:
      // This width never decides anything for a table: AppendKeyExpression also notes these types
      // in float_key_, and CreateTableTriggers refuses such a key before it looks at the total.
      return 64;
    case SQLT_DAT:
      return 19;  // YYYY-MM-DD HH24:MI:SS
    case 187:
    case 188:
    case 232:
      // The 19 bytes of the date and time, the point and nine digits of fraction: 19+1+9=29.
      return 29;  // YYYY-MM-DD HH24:MI:SS.FF9
    case 1:
    case 96:
      // An NCHAR column of 10 code units reports 20 bytes, which gives 20/2*3=30. Other character
      // columns count with the size as described.
      return form == SQLCS_NCHAR ? size / 2 * 3 : size;
    default:
      return -1;
  }
}

}  // namespace

TDatabase* CreateOraDatabase() { return new TOraDatabase(); }

// Disconnect comes first because ending the session and detaching from the server still need these
// handles. The environment and error handles are not freed here: they come from
// InitOraEnvironment, not from an allocation of this object.
TOraDatabase::~TOraDatabase() {
  Disconnect();
  if (txn_) Oci().OCIHandleFree(txn_, OCI_HTYPE_TRANS);
  if (ses_) Oci().OCIHandleFree(ses_, OCI_HTYPE_SESSION);
  if (srv_) Oci().OCIHandleFree(srv_, OCI_HTYPE_SERVER);
  if (svc_) Oci().OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
}

void TOraDatabase::ExtractParameters() {
  TSQLDatabase::ExtractParameters();
  if (!NoCharset(Charset)) {
    ExtractToken("CHARSET");
    ExtractToken(Charset);
  }
}

// Gives the name as it can stand in a statement: bare if it is plain and no Oracle keyword, else
// in double quotes. The length limit applies to the name before quoting. Without a
// CurrentConfiguration there is no keyword test, so a plain keyword comes back bare.
std::string TOraDatabase::QuoteName(const char* name) const {
  if (std::strlen(name) > kMaxQuotedName) {
    repl::RaiseError(kNoTag, "Name \"%s\" is too long (at most %zu characters)", name, kMaxQuotedName);
  }
  if (IsOraPlainName(name) && !(CurrentConfiguration && CurrentConfiguration->IsKeyword(name, DBMS_ORACLE))) {
    return name;
  }
  std::string text = "\"";
  for (const char* c = name; *c; ++c) {
    text += *c;
    // A quote inside the name is doubled, or it would end the quoted name early: A"B becomes
    // "A""B".
    if (*c == '"') text += '"';
  }
  return text + "\"";
}

// Rewrites a row condition into forms that refer to the :OLD and :NEW row of a trigger. The sizes
// are checked before the outputs are assigned, so a condition that is too long raises and leaves
// the caller's strings as they were.
void TOraDatabase::MakeTriggerCondition(const char* condition, std::string& old_form, std::string& new_form,
                                        std::string& combined) {
  TriggerConditionForms forms = RewriteTriggerCondition(condition, ":OLD.", ":NEW.");
  if (forms.NewForm.size() > kMaxConditionForm || forms.Combined.size() > kMaxCombinedCondition) {
    repl::RaiseError(kNoTag, "Row condition \"%s\" is too long for the capture trigger", condition);
  }
  old_form = std::move(forms.OldForm);
  new_form = std::move(forms.NewForm);
  combined = std::move(forms.Combined);
}

// Reads the code and text that the last failed call left in err_. Call it right after that call: a
// later OCI call with the same error handle can replace them. A null text means that just the code
// is wanted.
int32_t TOraDatabase::ErrorCode(std::string* text) {
  sb4 code = 0;
  std::string t = repl::OraErrorText(err_, OCI_HTYPE_ERROR, &code);
  if (text) *text = t;
  return code;
}

// Can be called again at any time, and the public operations below do so at their start. A session
// that still answers a ping is kept; otherwise a new one is built in the order OCI needs: attach
// the server, put it in the service context, set user and password, begin the session, then put
// the session and transaction in the context.
void TOraDatabase::Connect() {
  const repl::OraEnvironment& environment = repl::InitOraEnvironment(NoCharset(Charset) ? "" : Charset);
  env_ = environment.Env;
  err_ = environment.Error;
  if (session_begun_ && repl::OraPing(err_, svc_)) return;
  const repl::OciEntries& oci = Oci();
  auto alloc = [&](void** handle, ub4 type, const char* tag) {
    // Disconnect ends the session but keeps the handles, so a reconnect uses the ones already
    // there. Allocating again would lose the old handle.
    if (*handle) return;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, handle, type, 0, nullptr), env_, tag);
  };
  if (session_begun_) Disconnect();  // a session that no longer answers is ended before a new one
  alloc(reinterpret_cast<void**>(&svc_), OCI_HTYPE_SVCCTX, "TOD::Connect-AH0");
  alloc(reinterpret_cast<void**>(&srv_), OCI_HTYPE_SERVER, "TOD::Connect-AH1");
  repl::CheckOraStatus(oci.OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(ConnectionString.c_str()),
                                           static_cast<sb4>(ConnectionString.size()), OCI_DEFAULT),
                       err_, "TOD::Connect-SrvAtt");
  // Set as soon as the attach has succeeded, so that Disconnect detaches even if one of the later
  // steps raises. The same holds for session_begun_ below.
  attached_ = true;
  repl::CheckOraStatus(oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_), err_,
                       "TOD::Connect-AS1");
  alloc(reinterpret_cast<void**>(&ses_), OCI_HTYPE_SESSION, "TOD::Connect-AH2");
  repl::CheckOraStatus(oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(AdminUser.c_str()),
                                      static_cast<ub4>(AdminUser.size()), OCI_ATTR_USERNAME, err_),
                       err_, "TOD::Connect-AS2");
  repl::CheckOraStatus(oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(AdminPassword.c_str()),
                                      static_cast<ub4>(AdminPassword.size()), OCI_ATTR_PASSWORD, err_),
                       err_, "TOD::Connect-AS3");
  repl::CheckOraStatus(oci.OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), err_, "TOD::Connect-SB");
  session_begun_ = true;
  repl::CheckOraStatus(oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_), err_,
                       "TOD::Connect-AS4");
  alloc(reinterpret_cast<void**>(&txn_), OCI_HTYPE_TRANS, "TOD::Connect-ATH");
  repl::CheckOraStatus(oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, txn_, 0, OCI_ATTR_TRANS, err_), err_,
                       "TOD::Connect-ATS");
}

// Ends the session before detaching the server, since the session runs over that attachment.
// Errors are shown and not raised, because the destructor calls this. The two flags make a second
// call do nothing, and the handles stay for the next Connect.
void TOraDatabase::Disconnect() noexcept {
  try {
    if (svc_ && session_begun_) repl::ShowOraStatus(Oci().OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT), err_,
                                                    "TOD::Disconnect-SEnd");
    session_begun_ = false;
    if (srv_ && attached_) repl::ShowOraStatus(Oci().OCIServerDetach(srv_, err_, OCI_DEFAULT), err_,
                                               "TOD::Disconnect-SD");
    attached_ = false;
  } catch (...) {
    session_begun_ = false;
    attached_ = false;
  }
}

// Executes a statement that creates a trigger. Set table_name_ to the trigger's name before the
// call: the compile errors are looked up under it. After an exception, compile_failed_ tells the
// caller whether the trigger now exists in a broken state (true) or the statement failed in
// another way (false).
void TOraDatabase::Run(const std::string& sql, bool commit, const char* tag) {
  compile_failed_ = false;
  Statement stmt(env_, "ESQL-HA");
  stmt.Prepare(err_, sql, "ESQL-P");
  const sword rc = Oci().OCIStmtExecute(svc_, stmt.Get(), err_, 1, 0, nullptr, nullptr,
                                        commit ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT);
  if (rc == OCI_SUCCESS_WITH_INFO) {
    // Oracle keeps a trigger that does not compile, and every change of its table then fails: the editor says
    // so instead of reporting success.
    std::string text;
    ErrorCode(&text);
    Statement errors(env_, "TOD::CT-EHA");
    errors.Prepare(err_,
                   "SELECT TEXT FROM USER_ERRORS WHERE NAME=:N ORDER BY SEQUENCE", "TOD::CT-EP");
    // A local copy, because the bind takes a writable buffer and keeps its address until the
    // statement is executed. USER_ERRORS holds unquoted names in capitals, so the name must be
    // given in that form.
    std::string name = table_name_;
    OCIBind* bind = nullptr;
    repl::CheckOraStatus(Oci().OCIBindByPos(errors.Get(), &bind, err_, 1, name.data(), static_cast<sb4>(name.size()),
                                            SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
                         err_, "TOD::CT-EB");
    char line[1024] = {};
    sb2 ind = 0;
    OCIDefine* define = nullptr;
    repl::CheckOraStatus(Oci().OCIDefineByPos(errors.Get(), &define, err_, 1, line, sizeof line, SQLT_STR, &ind,
                                              nullptr, nullptr, OCI_DEFAULT),
                         err_, "TOD::CT-ED");
    // With an iteration count of 1 the execute already fetches the first row into line. That is
    // why the loop appends before it fetches; a status other than OCI_SUCCESS, such as the end of
    // the rows, stops it.
    sword f = repl::CheckOraStatus(Oci().OCIStmtExecute(svc_, errors.Get(), err_, 1, 0, nullptr, nullptr, OCI_DEFAULT),
                                   err_, "TOD::CT-EE");
    while (f == OCI_SUCCESS) {
      if (ind != -1) text += std::string("\n") + line;
      f = Oci().OCIStmtFetch2(errors.Get(), err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    }
    // Set before the raise, since the handler in CreateTableTriggers tests it to decide whether
    // the trigger must be dropped.
    compile_failed_ = true;
    repl::RaiseError(tag, "%s", text.c_str());
  }
  repl::CheckOraStatus(rc, err_, tag);
}

// Called when a statement on REPL$LOG reported a missing table. The order counts: the numbering
// trigger refers to the log table and the sequence, so both must exist before it can compile.
void TOraDatabase::CreateLogObjects(const SchemaInfo& schema) {
  const std::string size = std::to_string(KeySize);
  // Both log tables share these columns. The key columns are sized in bytes, not characters, which
  // matches the way KeyTextWidth counts and the check against KeySize in CreateTableTriggers.
  const std::string columns =
      "REPLNO NUMBER NOT NULL,SUBDBNO NUMBER NOT NULL,RELATIONNO NUMBER NOT NULL,SEQNO NUMBER NOT NULL,REPTYPE CHAR(1 "
      "BYTE),OLDKEY VARCHAR2(" +
      size + " BYTE),NEWKEY VARCHAR2(" + size + " BYTE),SEP CHAR(1 BYTE),";
  repl::ExecuteSQL(env_, err_, svc_,
                   "CREATE TABLE REPL$LOG (" + columns +
                       "FORCECOUNT NUMBER DEFAULT 0,CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))",
                   false);
  repl::ExecuteSQL(env_, err_, svc_, "CREATE UNIQUE INDEX REPL$LOG_IDX ON REPL$LOG (SEQNO)", false);
  // RemoveSystemObjects drops the tables but leaves the sequence, so it may still be here. Keeping
  // it means that a log made anew goes on with higher SEQNO values and does not start again at 1.
  if (repl::GetInteger(env_, err_, svc_, "SELECT 1 FROM USER_SEQUENCES WHERE SEQUENCE_NAME='REPL$SEQUENCE'") != 1) {
    repl::ExecuteSQL(env_, err_, svc_, "CREATE SEQUENCE REPL$SEQUENCE", false);
  }
  // Run looks up compile errors under this name, so it must match the trigger created next.
  table_name_ = "REPL$GEN_SEQNO";
  // The capture triggers insert without a SEQNO although the column is NOT NULL; this trigger
  // fills it in before the row is stored. REPL$MANUAL_LOG has no such trigger, so whoever inserts
  // there must supply the number.
  Run("CREATE TRIGGER REPL$GEN_SEQNO BEFORE INSERT ON REPL$LOG FOR EACH ROW BEGIN SELECT REPL$SEQUENCE.NEXTVAL INTO "
      ":NEW.SEQNO FROM DUAL; END;",
      false, "ESQL-E");
  // The owner of the tables needs no grants. Another user gets no INSERT on REPL$LOG, and the
  // capture does not need it: a trigger runs with the rights of its owner.
  const bool other_user = !schema.UserName.empty() && !EqualsIgnoringCase(schema.UserName, AdminUser);
  if (other_user) {
    repl::ExecuteSQL(env_, err_, svc_, "GRANT SELECT,DELETE ON REPL$LOG TO " + TSQLDatabase::QuoteName(schema.UserName.c_str()),
                     true);
  }
  repl::ExecuteSQL(env_, err_, svc_,
                   "CREATE TABLE REPL$MANUAL_LOG (" + columns +
                       "FORCECOUNT INTEGER DEFAULT 0,ERROR_CODE NUMBER,ERROR_MSG VARCHAR2(256 BYTE),CONSTRAINT "
                       "REPL$MANUAL_LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))",
                   false);
  if (other_user) {
    repl::ExecuteSQL(env_, err_, svc_, "GRANT INSERT ON REPL$MANUAL_LOG TO " + TSQLDatabase::QuoteName(schema.UserName.c_str()),
                     true);
  }
}

// Clears the log rows of the scope, makes the log tables if they are missing, then builds the
// triggers. Without force, pending rows stop the command before anything is changed; with force
// they are deleted. Failing here leaves the existing triggers in place.
void TOraDatabase::CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) {
  std::string scope = "REPLNO=" + std::to_string(schema.Number);
  if (target) scope += " AND SUBDBNO=" + std::to_string(target->Database);
  // A table narrows the scope only together with a target. Schema 3, target 2 and table 7 give
  // REPLNO=3 AND SUBDBNO=2 AND RELATIONNO=7; schema 3 alone covers the rows of all its targets.
  if (target && table) scope += " AND RELATIONNO=" + std::to_string(table->Number);
  TargetConditionScope conditions;
  Connect();
  bool create = false;
  if (!force) {
    Statement stmt(env_, "TOD::CSO-HA");
    // EXISTS over DUAL yields one row or none, however long the log is. No row comes back as
    // OCI_NO_DATA, which means nothing is pending and is accepted below.
    stmt.Prepare(err_, "SELECT 1 FROM DUAL WHERE EXISTS(SELECT * FROM REPL$LOG WHERE " + scope + ")", "TOD::CSO-P");
    int32_t pending = 0;
    sb2 ind = -1;
    OCIDefine* define = nullptr;
    repl::CheckOraStatus(Oci().OCIDefineByPos(stmt.Get(), &define, err_, 1, &pending, sizeof pending, SQLT_INT, &ind,
                                              nullptr, nullptr, OCI_DEFAULT),
                         err_, "TOD::CSO-D");
    const sword rc = Oci().OCIStmtExecute(svc_, stmt.Get(), err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO) {
      if (ind != -1 && pending != 0) Fail("There are pending replications");
    } else if (rc == OCI_ERROR && ErrorCode() == kNoSuchTable) {
      create = true;
    } else if (rc != OCI_NO_DATA) {
      repl::CheckOraStatus(rc, err_, "TOD::CSO-E");
    }
    stmt.Free("TOD::CSO-HF");
  }
  if (!create) {
    Statement stmt(env_, "TOD::CSO-HA2");
    stmt.Prepare(err_, "DELETE FROM REPL$LOG WHERE " + scope, "TOD::CSO-P2");
    // Committed only together with the manual log's delete: a row an application committed after the check is a
    // change still to replicate, and the rollback keeps it.
    const sword rc = Oci().OCIStmtExecute(svc_, stmt.Get(), err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    // With force the check above is skipped, so this delete is the first statement to find out
    // that the log table is missing.
    if (rc == OCI_ERROR && ErrorCode() == kNoSuchTable) {
      create = true;
    } else {
      repl::CheckOraStatus(rc, err_, "TOD::CSO-E2");
      ub4 log_rows = 0;
      Oci().OCIAttrGet(stmt.Get(), OCI_HTYPE_STMT, &log_rows, nullptr, OCI_ATTR_ROW_COUNT, err_);
      if (log_rows != 0 && !force) {
        repl::ShowOraStatus(Oci().OCITransRollback(svc_, err_, OCI_DEFAULT), err_, "TOD::CSO-R");
        Fail("There are pending replications");
      }
      Statement manual(env_, "TOD::CSO-HA2");
      manual.Prepare(err_, "DELETE FROM REPL$MANUAL_LOG WHERE " + scope, "TOD::CSO-P2");
      repl::CheckOraStatus(
          Oci().OCIStmtExecute(svc_, manual.Get(), err_, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS), err_,
          "TOD::CSO-E2");
      ub4 manual_rows = 0;
      Oci().OCIAttrGet(manual.Get(), OCI_HTYPE_STMT, &manual_rows, nullptr, OCI_ATTR_ROW_COUNT, err_);
      manual.Free("TOD::CSO-HF2");
      if (log_rows || manual_rows) std::printf("Deleted %u pending log rows and %u manual log rows\n", log_rows, manual_rows);
    }
  }
  if (create) CreateLogObjects(schema);

  GatherTargetConditions(*this, schema.Number, target);
  // CreateTableTriggers passes this to ResetKeyExpressions, so it has to be set before any trigger
  // is built.
  schema_separator_ = schema.Separator;
  CreateScopeTriggers(*this, schema.Number, target, table);
}

// Adds one key column to the :NEW and :OLD key expressions and notes what is wrong with it.
// Problems with the column are not raised here but kept, the first of each kind, for
// CreateTableTriggers to report once all the fields are in. The order of the calls is the order of
// the fields in the key text.
void TOraDatabase::AppendKeyExpression(int32_t, const char* column, const char*) {
  if (!NewKeyExpression.empty() || !OldKeyExpression.empty()) {
    const std::string separator = "||'" + SqlSeparator(Separator) + "'||";
    NewKeyExpression += separator;
    OldKeyExpression += separator;
  }
  const std::string name = QuoteName(column);
  ub2 type = 0, size = 0;
  sb2 precision = 0;
  sb1 scale = 0;
  ub1 form = 0;
  bool found = false;
  // Set just while CreateTableTriggers holds the table's description. Without it the column counts
  // as neither found nor missing, its width is not added, and it enters the expression without a
  // conversion.
  if (columns_) {
    ub2 count = 0;
    repl::CheckOraStatus(Oci().OCIAttrGet(columns_, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_COLS, err_), err_,
                         "TOD::CK-GNC");
    OCIParam* list = nullptr;
    repl::CheckOraStatus(Oci().OCIAttrGet(columns_, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err_),
                         err_, "TOD::CK-GLC");
    // OCI numbers the columns of a described table from 1, so the loop includes count.
    for (ub4 i = 1; i <= count && !found; ++i) {
      OCIParam* col = nullptr;
      repl::CheckOraStatus(Oci().OCIParamGet(list, OCI_DTYPE_PARAM, err_, reinterpret_cast<void**>(&col), i), err_,
                           "TOD::CK-GCD");
      OraText* col_name = nullptr;
      ub4 length = 0;
      repl::CheckOraStatus(Oci().OCIAttrGet(col, OCI_DTYPE_PARAM, &col_name, &length, OCI_ATTR_NAME, err_), err_,
                           "TOD::CK-GCN");
      // The name from OCI comes with a length and need not end in a zero byte, hence the length
      // test before memcmp. The comparison respects case: a key field written id does not match
      // the column ID and ends up in missing_key_.
      if (length == std::strlen(column) && std::memcmp(col_name, column, length) == 0) {
        repl::CheckOraStatus(Oci().OCIAttrGet(col, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_), err_,
                             "TOD::CK-GCT");
        Oci().OCIAttrGet(col, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, err_);
        Oci().OCIAttrGet(col, OCI_DTYPE_PARAM, &precision, nullptr, 5 /* OCI_ATTR_PRECISION */, err_);
        Oci().OCIAttrGet(col, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, err_);
        Oci().OCIAttrGet(col, OCI_DTYPE_PARAM, &form, nullptr, OCI_ATTR_CHARSET_FORM, err_);
        ub1 nullable = 0;
        repl::CheckOraStatus(Oci().OCIAttrGet(col, OCI_DTYPE_PARAM, &nullable, nullptr, OCI_ATTR_IS_NULL, err_),
                             err_, "TOD::CK-GCNL");
        if (nullable && nullable_key_.empty()) nullable_key_ = column;
        found = true;
      }
    }
  }
  auto append = [&](const char* row) {
    const std::string ref = std::string(row) + name;
    switch (type) {
      case SQLT_NUM:
      case 21:
      case 22:
      case 100:
      case 101:
        // The last argument fixes the decimal point as a full stop and the group separator as a
        // space. Otherwise the text would follow the settings of whichever session fires the
        // trigger, and 1.5 could be logged as 1,5.
        return "TO_CHAR(" + ref + ",'TM','NLS_NUMERIC_CHARACTERS=''. ''')";
      case SQLT_DAT:
        return "TO_CHAR(" + ref + ",'YYYY-MM-DD HH24:MI:SS')";
      case 187:
      case 188:
      case 232:
        return "TO_CHAR(" + ref + ",'YYYY-MM-DD HH24:MI:SS.FF9')";
      default:
        return ref;
    }
  };
  NewKeyExpression += append(":NEW.");
  OldKeyExpression += append(":OLD.");
  // Raising here is fine for the description: the handler in CreateTableTriggers frees it and
  // clears columns_ before the exception goes on.
  if (NewKeyExpression.size() > kMaxKeyExpression || OldKeyExpression.size() > kMaxKeyExpression) {
    repl::RaiseError(kNoTag, "Key of table %s has too many fields for the capture trigger", table_name_.c_str());
  }
  ++keys_;
  if (columns_ && !found && missing_key_.empty()) missing_key_ = column;
  const bool binary_float = type == 21 || type == 22 || type == 100 || type == 101;
  if (found && binary_float && float_key_.empty()) float_key_ = column;
  const int32_t width = found ? KeyTextWidth(type, size, precision, scale, form) : -1;
  if (found && width < 0 && bad_key_.empty()) bad_key_ = column;
  // Types without a bounded text return -1 and must not shrink the total; bad_key_ has them
  // refused anyway.
  if (width > 0) key_width_ += width;
}

// Builds the capture trigger of one table, or drops it if the table has no operations. It collects
// the key fields from the store against the described columns, refuses keys that cannot work, and
// only then replaces the trigger, so a refusal leaves the previous one running.
void TOraDatabase::CreateTableTriggers(RelationInfo& table) {
  const std::string table_name =
      table.SourceSchema.empty() ? QuoteName(table.SourceName.c_str())
                                 : QuoteName(table.SourceSchema.c_str()) + "." + QuoteName(table.SourceName.c_str());
  // The expressions, widths and noted columns are members that AppendKeyExpression fills. They
  // must be cleared for each table, or a problem found in the last table would refuse this one
  // too.
  ResetKeyExpressions(*this, table, schema_separator_);
  key_width_ = 0;
  keys_ = 0;
  bad_key_.clear();
  missing_key_.clear();
  nullable_key_.clear();
  float_key_.clear();
  table_name_ = table.SourceName;

  const bool insert = table.Operations.find('I') != std::string::npos;
  const bool update = table.Operations.find('U') != std::string::npos;
  const bool remove = table.Operations.find('D') != std::string::npos;
  char name[48];
  // Schema 3, target 2 and table 7 give REPL$3_2_7, the form TriggerPattern searches for, so both
  // must change together. The longest case, three numbers of 11 characters, takes 40 characters
  // and fits the buffer.
  std::snprintf(name, sizeof name, "REPL$%d_%d_%d", table.Schema, table.Target, table.Number);
  if (!insert && !update && !remove) {
    Statement stmt(env_, "CT-DT-HA");
    stmt.Prepare(err_, std::string("DROP TRIGGER ") + name, "CT-DT-P");
    Oci().OCIStmtExecute(svc_, stmt.Get(), err_, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS);  // none is no error
    stmt.Free("CT-DT-HF");
    return;
  }

  OCIDescribe* describe = nullptr;
  repl::CheckOraEnvStatus(
      Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&describe), OCI_HTYPE_DESCRIBE, 0, nullptr), env_,
      "TOD::CT-ADH");
  try {
    const sword described = Oci().OCIDescribeAny(svc_, err_, const_cast<char*>(table_name.c_str()),
                                                 static_cast<ub4>(table_name.size()), OCI_OTYPE_NAME, 0,
                                                 OCI_PTYPE_TABLE, describe);
    // ORA-04043, the object does not exist: say it of the table, and, when its name had to be quoted, that the
    // case of a quoted name counts (a plain one is taken in capitals).
    if (described == OCI_ERROR && ErrorCode() == 4043) {
      repl::RaiseError(kNoTag, "Table %s does not exist in source database %s%s",
                       (table.SourceSchema.empty() ? table.SourceName : table.SourceSchema + "." + table.SourceName)
                           .c_str(),
                       Name.c_str(),
                       table_name.find('"') != std::string::npos ? " (its name is quoted there, so its case counts)"
                                                                 : "");
    }
    repl::CheckOraStatus(described, err_, "TOD::CT-DescribeAny");
    repl::CheckOraStatus(Oci().OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &columns_, nullptr, OCI_ATTR_PARAM, err_),
                         err_, "TOD::CT-GP");
    // The key fields are walked while the describe handle is alive, because columns_ points into
    // it. For the same reason columns_ is cleared on both ways out, before the handle is freed.
    Store().EnumerateKeyFields(OnKeyField, this, table.Schema, table.Target, table.Number);
  } catch (...) {
    columns_ = nullptr;
    Oci().OCIHandleFree(describe, OCI_HTYPE_DESCRIBE);
    throw;
  }
  columns_ = nullptr;
  repl::CheckOraEnvStatus(Oci().OCIHandleFree(describe, OCI_HTYPE_DESCRIBE), env_, "TOD::CT-FDH");
  // Without a key field the two key expressions are empty, and the VALUES list of the trigger
  // would not be valid SQL.
  if (keys_ == 0) {
    repl::RaiseError(kNoTag, "Table %s has no key fields: its changes cannot be captured", table.SourceName.c_str());
  }
  // Refused before the trigger is touched, so that the one there keeps working: a key field that is no column
  // (the trigger would not compile), a column that can be NULL (its key text could not find the row again), a
  // binary floating-point column (its text is not exact).
  if (!missing_key_.empty()) {
    repl::RaiseError(kNoTag, "Key field %s is not a column of table %s", missing_key_.c_str(),
                     table.SourceName.c_str());
  }
  if (!nullable_key_.empty()) {
    repl::RaiseError(kNoTag,
                     "Key field %s of table %s can be NULL: the key text of such a row could not find the row again "
                     "(make the column NOT NULL)",
                     nullable_key_.c_str(), table.SourceName.c_str());
  }
  if (!float_key_.empty()) {
    repl::RaiseError(kNoTag,
                     "Key field %s of table %s is a floating-point column: its key text is not exact and the row "
                     "could not be found again",
                     float_key_.c_str(), table.SourceName.c_str());
  }
  if (!bad_key_.empty()) {
    repl::RaiseError(kNoTag, "Key field %s of table %s has a type that cannot be part of a key", bad_key_.c_str(),
                     table.SourceName.c_str());
  }
  // One byte goes between two fields, none after the last. A NUMBER(5,2) and a DATE make 7+19 and
  // one separator, 27 bytes in all.
  const int32_t total = key_width_ + keys_ - 1;  // the separators
  if (total > KeySize) {
    repl::RaiseError(kNoTag,
                     "Key of table %s can be %d bytes long, more than the %d bytes of the log table's key "
                     "columns (KEY_SIZE)",
                     table.SourceName.c_str(), total, KeySize);
  }

  const TableConditions conditions = ConditionsOf(*this, table);
  const std::string condition = conditions.ConditionFor(0);

  std::string events;
  if (insert) events = "INSERT";
  if (update) events += events.empty() ? "UPDATE" : " OR UPDATE";
  if (remove) events += events.empty() ? "DELETE" : " OR DELETE";

  std::string sql = std::string("CREATE OR REPLACE TRIGGER ") + name + " AFTER " + events + " ON " + table_name +
                    " FOR EACH ROW\n";
  // Changes made by the database user REPL are not logged.
  sql += "WHEN (USER<>'REPL')\n";
  sql += "DECLARE C_OP CHAR;\n";
  sql += "BEGIN\n";
  if (!condition.empty()) sql += "IF " + condition + " THEN\n";
  sql += "C_OP:=CASE WHEN INSERTING THEN 'I' WHEN UPDATING THEN 'U' WHEN DELETING THEN 'D' END;\n";
  // Both keys are written for all three operations. An insert has no :OLD values and a delete no
  // :NEW values, so that side holds nulls: with several fields its text is just the separators,
  // with one field it is null.
  sql += " INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,OLDKEY,SEP)\n";
  sql += " VALUES(" + std::to_string(table.Schema) + "," + std::to_string(table.Target) + "," +
         std::to_string(table.Number) + ",C_OP," + NewKeyExpression + "," + OldKeyExpression + ",'" +
         SqlSeparator(Separator) + "');\n";
  if (!condition.empty()) sql += "END IF;\n";
  sql += "END;";
  // From here the member table_name_ holds the trigger's name, for the error lookup in Run, while
  // the local table_name still names the table. The messages below use the local one.
  table_name_ = name;
  try {
    Run(sql, false, "ESQL-E");
  } catch (const repl::ReplException& e) {
    // Other failures mean the statement did not create a broken trigger, so nothing is dropped and
    // the error goes on unchanged.
    if (!compile_failed_) throw;
    // Oracle keeps a trigger that does not compile, and then every change of its table fails for every user: it
    // goes again before the command fails.
    const std::string errors = e.Message();
    Statement stmt(env_, "CT-DT-HA");
    stmt.Prepare(err_, std::string("DROP TRIGGER ") + name, "CT-DT-P");
    const sword dropped = Oci().OCIStmtExecute(svc_, stmt.Get(), err_, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS);
    stmt.Free("CT-DT-HF");
    if (dropped != OCI_SUCCESS) {
      repl::RaiseError(kNoTag,
                       "%s\nThe capture trigger %s does not compile and could not be dropped: every change of table "
                       "%s fails until it is",
                       errors.c_str(), name, table_name.c_str());
    }
    repl::RaiseError(kNoTag,
                     "%s\nThe capture trigger %s did not compile and was dropped: changes of table %s are not "
                     "captured until CREATE OBJECTS succeeds",
                     errors.c_str(), name, table_name.c_str());
  }
}

namespace {

// The LIKE pattern of the capture triggers of a scope (0: any schema, target or table), with "_" escaped by "\\".
// It holds digits, "$", "_", "\\" and "%" only, so it stands in the statement text as a literal.
std::string TriggerPattern(int32_t schema, int32_t target, int32_t table) {
  // Schema 3, any target and table 7 give REPL$3\_%\_7. A bare underscore would match any
  // character, so the pattern for schema 1 would also take REPL$12_5_6. With all three zero the
  // pattern still needs two underscores, which keeps REPL$GEN_SEQNO, the log's own trigger, out of
  // it.
  std::string pattern = "REPL$";
  pattern += schema ? std::to_string(schema) : "%";
  pattern += "\\_";
  pattern += target ? std::to_string(target) : "%";
  pattern += "\\_";
  pattern += table ? std::to_string(table) : "%";
  return pattern;
}

}  // namespace

// Looks at triggers alone, and only at those owned by the connected user: log tables without a
// capture trigger count as no capture objects.
bool TOraDatabase::HasCaptureObjects(int32_t schema, int32_t target, int32_t table) {
  const std::string pattern = TriggerPattern(schema, target, table);
  Connect();
  return repl::GetInteger(env_, err_, svc_,
                          "SELECT COUNT(*) FROM USER_TRIGGERS WHERE TRIGGER_NAME LIKE '" + pattern + "' ESCAPE '\\'") > 0;
}

// Drops the triggers of the scope first, so that they add no more rows, then deletes the scope's
// log rows, and drops the log tables once no other capture trigger uses them.
void TOraDatabase::RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) {
  std::string pattern = TriggerPattern(schema, target, table);
  Connect();
  {
    Statement stmt(env_, "TOD::RSO-HA");
    stmt.Prepare(err_, "SELECT TRIGGER_NAME FROM USER_TRIGGERS WHERE TRIGGER_NAME LIKE :TM ESCAPE '\\'", "TOD::RSO-P");
    OCIBind* bind = nullptr;
    repl::CheckOraStatus(Oci().OCIBindByPos(stmt.Get(), &bind, err_, 1, pattern.data(),
                                            static_cast<sb4>(pattern.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0,
                                            nullptr, OCI_DEFAULT),
                         err_, "TOD::RSO-B");
    // An iteration count of 0 executes the query without fetching, because the output buffer is
    // defined only afterwards. The loop below then fetches all rows, the first one included.
    repl::CheckOraStatus(Oci().OCIStmtExecute(svc_, stmt.Get(), err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_,
                         "TOD::RSO-E");
    char name[101] = {};
    sb2 ind = 0;
    OCIDefine* define = nullptr;
    repl::CheckOraStatus(Oci().OCIDefineByPos(stmt.Get(), &define, err_, 1, name, sizeof name, SQLT_STR, &ind, nullptr,
                                              nullptr, OCI_DEFAULT),
                         err_, "TOD::RSO-D");
    // The names first: dropping a trigger while its cursor is open would change what the cursor reads.
    std::vector<std::string> names;
    for (;;) {
      const sword rc = Oci().OCIStmtFetch2(stmt.Get(), err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
      if (rc == OCI_NO_DATA) break;
      repl::CheckOraStatus(rc, err_, "TOD::RSO-F");
      if (ind != -1) names.emplace_back(name);
    }
    Oci().OCIStmtFetch2(stmt.Get(), err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT);  // cancels the cursor
    stmt.Free("TOD::RSO-HF");
    for (const std::string& n : names) repl::ExecuteSQL(env_, err_, svc_, "DROP TRIGGER " + QuoteName(n.c_str()), false);
  }
  const std::string where = RemovalWhere(schema, target, table);
  Statement stmt(env_, "TOD::RSO-HA2");
  stmt.Prepare(err_, "DELETE FROM REPL$LOG" + where, "TOD::RSO-P2");
  // Not committed here: the delete on the manual log commits both, so the two logs are cleared
  // together.
  const sword rc = Oci().OCIStmtExecute(svc_, stmt.Get(), err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  // The two log tables are made and dropped together, so a missing REPL$LOG ends the work here.
  if (rc == OCI_ERROR && ErrorCode() == kNoSuchTable) return;
  repl::CheckOraStatus(rc, err_, "TOD::RSO-E2");
  ub4 log_rows = 0;
  Oci().OCIAttrGet(stmt.Get(), OCI_HTYPE_STMT, &log_rows, nullptr, OCI_ATTR_ROW_COUNT, err_);
  Statement manual(env_, "TOD::RSO-HA2");
  manual.Prepare(err_, "DELETE FROM REPL$MANUAL_LOG" + where, "TOD::RSO-P2");
  repl::CheckOraStatus(Oci().OCIStmtExecute(svc_, manual.Get(), err_, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS),
                       err_, "TOD::RSO-E2");
  ub4 manual_rows = 0;
  Oci().OCIAttrGet(manual.Get(), OCI_HTYPE_STMT, &manual_rows, nullptr, OCI_ATTR_ROW_COUNT, err_);
  if (log_rows || manual_rows) std::printf("Deleted %u pending log rows and %u manual log rows\n", log_rows, manual_rows);
  // The numbering trigger REPL$GEN_SEQNO depends on the log itself and counts as one; a capture
  // trigger still in place adds another. A count below 2 therefore means that none is left.
  // Dropping the tables also removes their index, trigger and grants, but not REPL$SEQUENCE.
  if (repl::GetInteger(env_, err_, svc_, "SELECT COUNT(*) FROM ALL_DEPENDENCIES WHERE REFERENCED_NAME='REPL$LOG'") < 2) {
    repl::ExecuteSQL(env_, err_, svc_, "DROP TABLE REPL$LOG", false);
    repl::ExecuteSQL(env_, err_, svc_, "DROP TABLE REPL$MANUAL_LOG", false);
  }
  stmt.Free("TOD::RSO-HF");
}

}  // namespace editor
