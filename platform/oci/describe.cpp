// Describe handles and parameter descriptors: tables, views (their columns) and stored procedures (their
// arguments), with the types the drivers tell apart.
#include <algorithm>
#include <cstring>

#include "platform/oci/sqltext.h"
#include "platform/oci/tier2.h"

namespace platform::oci {

namespace {

// Owns the whole result of one describe as a flat list. The root, the column or argument list and
// its items all sit in `owned`, while `root`, `columns` and `items` only point into it, so nothing
// but Clear may delete them.
struct Describe : Object {
  using Object::Object;
  ~Describe() override { Clear(); }
  // Invalidates each Param pointer a caller got from this handle. Each one is unenrolled while it
  // is still alive, and `root` is reset so that it cannot dangle.
  void Clear() {
    for (Param* p : owned) {
      Unenroll(p);
      p->env = nullptr;
      delete p;
    }
    owned.clear();
    root = nullptr;
  }
  // The new descriptor belongs to this handle from the start, so an early return elsewhere cannot
  // leak it. It lives until the next Clear.
  Param* Make(ub1 ptype) {
    auto* p = new Param(OCI_DTYPE_PARAM, env);
    p->descriptor = true;
    p->ptype = ptype;
    owned.push_back(p);
    Enroll(p);
    return p;
  }
  std::vector<Param*> owned;
  Param* root = nullptr;
};

// T fixes how many bytes land in the caller's variable, which is why the callers spell it out:
// Put<ub2> writes 2 bytes and reports 2. A null target returns OCI_ERROR without recording a
// message.
template <class T>
sword Put(void* attributep, ub4* sizep, T v) {
  if (attributep == nullptr) return OCI_ERROR;
  memcpy(attributep, &v, sizeof v);
  if (sizep != nullptr) *sizep = sizeof v;
  return OCI_SUCCESS;
}


// Looks for a table or view first and for a procedure second, so with OCI_PTYPE_UNK a table hides
// a procedure of the same name. On success `d->root` is set; on failure the handle is left empty.
sword DescribeObject(Session* ses, Describe* d, ErrorSink* err, const std::string& text, ub1 objtyp) {
  Conn* c = ses->conn.get();
  std::vector<sql::Token> w = sql::Words(text);
  std::string owner = c->user, name;
  // "HR.EMP" splits into three words, giving owner HR and name EMP. A bare "EMP" keeps the
  // session's user as owner. Words after the third are ignored.
  if (w.size() >= 3 && w[1].text == ".") {
    owner = w[0].name;
    name = w[2].name;
  } else if (!w.empty()) {
    name = w[0].name;
  }
  d->Clear();
  if (objtyp != OCI_PTYPE_PROC && objtyp != OCI_PTYPE_FUNC) {
    std::string db;
    // The first schema is SQLite's "main" database; the others are addressed by their own names.
    // An unknown owner leaves `db` empty, which skips the table lookup.
    for (size_t i = 0; i < c->schemas.size(); ++i)
      if (c->schemas[i] == owner) db = i == 0 ? "main" : owner;
    if (!db.empty()) {
      // A schema name cannot be a bound parameter, so the text is formatted: %w doubles embedded
      // double quotes, %Q quotes and escapes a string literal.
      char* q = sqlite3_mprintf(
          "SELECT type, name FROM \"%w\".sqlite_master WHERE type IN ('table','view') AND name=%Q",
          db.c_str(), name.c_str());
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
      sqlite3_free(q);
      std::string type, real;
      if (st && sqlite3_step(st) == SQLITE_ROW) {
        // The text is copied because SQLite's pointers die when the statement is finalized.
        type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        real = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      }
      sqlite3_finalize(st);
      if (!type.empty()) {
        // The type found in the database decides the descriptor's type, not the one requested.
        d->root = d->Make(type == "view" ? OCI_PTYPE_VIEW : OCI_PTYPE_TABLE);
        d->root->name = real;
        Param* list = d->Make(OCI_PTYPE_LIST);
        d->root->columns = list;
        // "notnull" is quoted because NOTNULL is a SQLite keyword.
        q = sqlite3_mprintf("SELECT name, type, \"notnull\", pk FROM pragma_table_info(%Q, %Q)", real.c_str(),
                            db.c_str());
        // If this fails, SQLite sets `st` to null, so the loop does not step the statement
        // finalized above.
        sqlite3_prepare_v2(c->db, q, -1, &st, nullptr);
        sqlite3_free(q);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
          Param* col = d->Make(OCI_PTYPE_COL);
          col->name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
          const unsigned char* t = sqlite3_column_text(st, 1);
          FillColumn(col, t ? reinterpret_cast<const char*>(t) : "");
          // A key column counts as not nullable even without a NOT NULL clause: notnull 0 with pk
          // 2 (second column of the key) gives is_null 0.
          col->is_null = sqlite3_column_int(st, 2) != 0 || sqlite3_column_int(st, 3) != 0 ? 0 : 1;
          list->items.push_back(col);
        }
        sqlite3_finalize(st);
        return OCI_SUCCESS;
      }
    }
  }
  if (objtyp == OCI_PTYPE_PROC || objtyp == OCI_PTYPE_UNK || objtyp == OCI_PTYPE_FUNC) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        c->cat, "SELECT argument_name, data_type, in_out FROM arguments WHERE owner=?1 AND name=?2 ORDER BY position",
        -1, &st, nullptr);
    sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    // Arguments are collected before the procedure is known to exist. If it does not, the final
    // Clear frees them.
    std::vector<Param*> args;
    while (sqlite3_step(st) == SQLITE_ROW) {
      Param* a = d->Make(OCI_PTYPE_ARG);
      a->name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      FillColumn(a, reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      std::string mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      // Any mode other than IN or OUT is reported as 2.
      a->iomode = mode == "IN" ? 0 : mode == "OUT" ? 1 : 2;
      args.push_back(a);
    }
    sqlite3_finalize(st);
    // Existence needs its own query, since a procedure without arguments has no rows in
    // `arguments`. It then gets an empty list rather than an error.
    sqlite3_prepare_v2(c->cat, "SELECT 1 FROM procedures WHERE owner=?1 AND name=?2", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    bool exists = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (exists) {
      // Functions get OCI_PTYPE_PROC too. ParamAttrGet tests this value to tell an argument list
      // from a column list, as both are held in `columns`.
      d->root = d->Make(OCI_PTYPE_PROC);
      d->root->name = name;
      Param* list = d->Make(OCI_PTYPE_LIST);
      list->items = args;
      d->root->columns = list;
      return OCI_SUCCESS;
    }
  }
  d->Clear();
  return Fail(err, 4043, "object " + text + " does not exist");
}

}  // namespace

// Fills only the type fields, for columns and arguments alike. Name, nullability and mode are left
// to the caller.
void FillColumn(Param* p, const std::string& declared) {
  sql::TypeInfo t = sql::DescribeType(declared);
  p->data_type = t.sqlt;
  p->data_size = t.size;
  // OCI_ATTR_DATA_SIZE counts bytes whatever the length semantics: a column declared in characters takes its
  // characters at their widest (4 bytes in the AL32UTF8 database set, 2 in the national AL16UTF16), capped at the
  // type's limit in bytes.
  if (t.char_used && (t.sqlt == 1 || t.sqlt == 96)) {
    // With type 1, 10 characters give 40 bytes, or 20 if national; 1500 characters would give 6000
    // and are capped at 4000. The cap is applied before narrowing to ub2.
    const unsigned widest = t.national ? 2 : 4, limit = t.sqlt == 1 ? 4000 : 2000;
    p->data_size = static_cast<ub2>(std::min<unsigned>(limit, unsigned{t.char_size} * widest));
  }
  p->char_size = t.char_size;
  p->char_used = t.char_used ? 1 : 0;
  // National is tested first, so it wins over the implicit form. Types outside the four listed
  // report 0.
  p->charset_form = t.national ? SQLCS_NCHAR : t.sqlt == 1 || t.sqlt == 8 || t.sqlt == 96 || t.sqlt == 112 ? SQLCS_IMPLICIT
                                                                                                   : 0;
  p->scale = static_cast<sb1>(t.scale);
  p->precision = static_cast<sb2>(t.sqlt == 2 ? t.precision : 0);
}

Object* NewDescribe(Env* env) { return new Describe(OCI_HTYPE_DESCRIBE, env); }
// A Param made here is in no Describe's `owned`, so Clear never frees it.
Object* NewParam(Env* env) { return new Param(OCI_DTYPE_PARAM, env); }

// The cast is unchecked, so the caller must pass a Describe. The root handed out is borrowed and
// dies with the next describe on the handle.
sword DescribeAttrGet(Object* o, void* attributep, ub4* sizep, ub4 attrtype, ErrorSink* err) {
  auto* d = static_cast<Describe*>(o);
  if (attrtype != OCI_ATTR_PARAM) return Fail(err, 24315, "illegal attribute type");
  if (d->root == nullptr) return Fail(err, 24328, "attribute value is not valid");
  return Put<void*>(attributep, sizep, d->root);
}

sword ParamAttrGet(Object* o, void* attributep, ub4* sizep, ub4 attrtype, ErrorSink* err) {
  auto* p = static_cast<Param*>(o);
  switch (attrtype) {
    case OCI_ATTR_DATA_SIZE:
      return Put<ub2>(attributep, sizep, p->data_size);
    case OCI_ATTR_DATA_TYPE:
      return Put<ub2>(attributep, sizep, p->data_type);
    case OCI_ATTR_NAME:
      // Hands out a pointer into the descriptor's own string, valid only while the descriptor
      // lives. Unlike Put, a null target is accepted, so a caller can ask for the length alone.
      if (attributep) *static_cast<const char**>(attributep) = p->name.c_str();
      if (sizep) *sizep = static_cast<ub4>(p->name.size());
      return OCI_SUCCESS;
    case 5:  // OCI_ATTR_PRECISION: an sb2 for a select-list column, a ub1 for an explicit describe
      // The width matters: writing two bytes into a caller's ub1 would overwrite its neighbour.
      if (p->implicit) return Put<sb2>(attributep, sizep, p->precision);
      return Put<ub1>(attributep, sizep, static_cast<ub1>(p->precision));
    case OCI_ATTR_SCALE:
      return Put<sb1>(attributep, sizep, p->scale);
    case OCI_ATTR_IS_NULL:
      return Put<ub1>(attributep, sizep, p->is_null);
    case OCI_ATTR_CHAR_SIZE:
      return Put<ub2>(attributep, sizep, p->char_size);
    case OCI_ATTR_CHAR_USED:
      return Put<ub1>(attributep, sizep, p->char_used);
    case OCI_ATTR_CHARSET_FORM:
      return Put<ub1>(attributep, sizep, p->charset_form);
    case 123:  // OCI_ATTR_PTYPE
      return Put<ub1>(attributep, sizep, p->ptype);
    case OCI_ATTR_NUM_COLS:
      // For a procedure `columns` holds arguments, so column queries answer OCI_NO_DATA, with no
      // error recorded.
      if (p->columns == nullptr || p->ptype == OCI_PTYPE_PROC) return OCI_NO_DATA;
      return Put<ub2>(attributep, sizep, static_cast<ub2>(p->columns->items.size()));
    case OCI_ATTR_LIST_COLUMNS:
      if (p->columns == nullptr || p->ptype == OCI_PTYPE_PROC) return OCI_NO_DATA;
      return Put<void*>(attributep, sizep, p->columns);
    case OCI_ATTR_LIST_ARGUMENTS:
      if (p->columns == nullptr || p->ptype != OCI_PTYPE_PROC) return OCI_NO_DATA;
      return Put<void*>(attributep, sizep, p->columns);
    case OCI_ATTR_NUM_PARAMS:
      // Meaningful on the list descriptor. A table's or procedure's root has no items of its own
      // and reports 0.
      return Put<ub2>(attributep, sizep, static_cast<ub2>(p->items.size()));
    case 110:  // OCI_ATTR_IOMODE
      return Put<ub4>(attributep, sizep, p->iomode);
    default:
      return Fail(err, 24315, "illegal attribute type");
  }
}

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

// Leaves its result in `dschp`, to be read through OCI_ATTR_PARAM. Failures before DescribeObject
// runs keep the previous result; from there on it is discarded.
sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ, ub1, ub1 objtyp,
                     OCIDescribe* dschp) {
  ErrorSink* err = Sink(errhp);
  auto* d = As<Describe>(dschp, OCI_HTYPE_DESCRIBE);
  if (err == nullptr || d == nullptr || As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    ClearErrors(err);
    Session* ses = SessionOf(svchp, err);
    if (ses == nullptr) return OCI_ERROR;
    if (objptr_typ != OCI_OTYPE_NAME || objptr == nullptr) return Fail(err, 24316, "illegal handle type");
    // The explicit length means the name need not be null-terminated.
    return DescribeObject(ses, d, err, std::string(static_cast<const char*>(objptr), objnm_len), objtyp);
  });
}

sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos) {
  ErrorSink* err = Sink(errhp);
  if (err == nullptr || parmdpp == nullptr) return OCI_INVALID_HANDLE;
  if (htype == OCI_HTYPE_STMT) {
    Object* st = CheckObject(hndlp, OCI_HTYPE_STMT);
    if (st == nullptr) return OCI_INVALID_HANDLE;
    return Guard(err, [&]() -> sword { return StmtParamGet(st, err, parmdpp, pos); });
  }
  if (htype != OCI_DTYPE_PARAM) return Fail(err, 24316, "illegal handle type");
  auto* p = As<Param>(hndlp, OCI_DTYPE_PARAM);
  if (p == nullptr) return OCI_INVALID_HANDLE;
  // With lower_bound 1 and three items, position 3 reads index 2 and position 4 is refused. The
  // first test keeps the unsigned subtraction from wrapping. On failure `*parmdpp` is untouched.
  if (pos < static_cast<ub4>(p->lower_bound) || pos - p->lower_bound >= p->items.size())
    return Fail(err, 24334, "no descriptor for this position");
  *parmdpp = p->items[pos - p->lower_bound];
  return OCI_SUCCESS;
}

}  // extern "C"
