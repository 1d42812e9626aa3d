// LOBs of the stand-in client written in pieces: polled pieces (first, next, last) that make one value, and
// single-piece writes at offsets that overwrite, append and pad, each value stored in a table and read back.
#include <cstring>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

class OciLobWrite : public OciServerTest {
 protected:
  void SetUp() override {
    OciServerTest::SetUp();
    c_ = Scott();
    Run(c_, "CREATE TABLE L (ID NUMBER PRIMARY KEY, B BLOB, C CLOB, N NCLOB)");
  }
  void TearDown() override {
    for (OCILobLocator* l : locators_) L().OCIDescriptorFree(l, OCI_DTYPE_LOB);
    OciServerTest::TearDown();
  }
  OCILobLocator* Temporary(bool clob, ub1 form = SQLCS_IMPLICIT) {
    OCILobLocator* l = nullptr;
    EXPECT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&l), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    locators_.push_back(l);
    EXPECT_EQ(L().OCILobCreateTemporary(c_.svc, err_, l, 0, form, clob ? OCI_TEMP_CLOB : OCI_TEMP_BLOB,
                                        FALSE, OCI_DURATION_SESSION),
              OCI_SUCCESS);
    return l;
  }
  sword Write(OCILobLocator* l, ub4* amount, ub4 offset, const std::string& bytes, ub1 piece,
              ub1 form = SQLCS_IMPLICIT) {
    return L().OCILobWrite(c_.svc, err_, l, amount, offset, const_cast<char*>(bytes.data()),
                           static_cast<ub4>(bytes.size()), piece, nullptr, nullptr, 0, form);
  }
  // Stores the LOB in row `id` of L (column B or C, or `column`), reads it back from the table in the form
  // `form` and returns its contents.
  std::string StoreAndRead(int id, OCILobLocator* l, bool clob, const char* column = nullptr,
                           ub1 form = SQLCS_IMPLICIT) {
    const std::string name = column ? column : clob ? "C" : "B";
    OCIStmt* ins = Prepare("INSERT INTO L (ID, " + name + ") VALUES (:id, :lob)");
    OCIBind* b = nullptr;
    EXPECT_EQ(L().OCIBindByPos(ins, &b, err_, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                               OCI_DEFAULT),
              OCI_SUCCESS);
    EXPECT_EQ(L().OCIBindByPos(ins, &b, err_, 2, &l, 0, clob ? SQLT_CLOB : SQLT_BLOB, nullptr, nullptr, nullptr, 0,
                               nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
    EXPECT_EQ(L().OCIStmtExecute(c_.svc, ins, err_, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS)
        << LastError();
    Free(ins);
    OCILobLocator* out = nullptr;
    EXPECT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&out), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    locators_.push_back(out);
    OCIStmt* sel = Prepare("SELECT " + name + " FROM L WHERE ID = " + std::to_string(id));
    OCIDefine* d = nullptr;
    EXPECT_EQ(L().OCIDefineByPos(sel, &d, err_, 1, &out, 0, clob ? SQLT_CLOB : SQLT_BLOB, nullptr, nullptr, nullptr,
                                 OCI_DEFAULT),
              OCI_SUCCESS);
    EXPECT_EQ(L().OCIStmtExecute(c_.svc, sel, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << LastError();
    Free(sel);
    std::string back;
    std::vector<char> buf(65535);
    sword rc;
    do {
      ub4 amt = 0;
      rc = L().OCILobRead(c_.svc, err_, out, &amt, 1, buf.data(), static_cast<ub4>(buf.size()), nullptr, nullptr, 0,
                          form);
      if (rc != OCI_NEED_DATA && rc != OCI_SUCCESS) return "error: " + LastError();
      back.append(buf.data(), amt);
    } while (rc == OCI_NEED_DATA);
    return back;
  }
  Connection c_;
  std::vector<OCILobLocator*> locators_;
};

TEST_F(OciLobWrite, PolledPiecesMakeOneValueAndTheLastTellsTheTotal) {
  std::string blob(70000, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 31 + (i >> 8));
  // Pieces of a BLOB, the total amount given first; then of a CLOB with two-byte characters, no amount given.
  struct Case {
    bool clob;
    std::vector<std::string> pieces;
    ub4 first_amount;
    ub4 total;  // bytes for the BLOB, characters for the CLOB
  };
  std::string text = "\xC3\xA4pfel und Birnen, ";
  const std::vector<Case> cases = {
      {false, {blob.substr(0, 30000), blob.substr(30000, 30000), blob.substr(60000)}, 70000, 70000},
      {true, {text, text + text, "Ende"}, 0, 3 * 18 + 4},
  };
  int id = 0;
  for (const Case& c : cases) {
    OCILobLocator* l = Temporary(c.clob);
    std::string whole;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      ub1 piece = i == 0 ? OCI_FIRST_PIECE : i + 1 == c.pieces.size() ? OCI_LAST_PIECE : OCI_NEXT_PIECE;
      ub4 amount = i == 0 ? c.first_amount : 0;
      sword rc = Write(l, &amount, 1, c.pieces[i], piece);
      EXPECT_EQ(rc, piece == OCI_LAST_PIECE ? OCI_SUCCESS : OCI_NEED_DATA) << "piece " << i << ": " << LastError();
      if (piece == OCI_LAST_PIECE) {
        EXPECT_EQ(amount, c.total);
      }
      whole += c.pieces[i];
    }
    std::string back = StoreAndRead(++id, l, c.clob);
    EXPECT_EQ(back.size(), whole.size());
    EXPECT_TRUE(back == whole) << (c.clob ? back : "the BLOB differs");
  }
}

TEST_F(OciLobWrite, SinglePiecesAtOffsetsOverwriteAppendAndPad) {
  // The CLOB's offsets count characters: "ä" is one.
  OCILobLocator* c = Temporary(true);
  ub4 amount = 6;
  ASSERT_EQ(Write(c, &amount, 1, "\xC3\xA4" "bcdef", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  EXPECT_EQ(amount, 6u);
  amount = 2;
  ASSERT_EQ(Write(c, &amount, 3, "XY", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  amount = 1;
  ASSERT_EQ(Write(c, &amount, 7, "g", OCI_ONE_PIECE), OCI_SUCCESS) << "appended right after the end";
  amount = 2;
  ASSERT_EQ(Write(c, &amount, 10, "\xC3\xB6!", OCI_ONE_PIECE), OCI_SUCCESS) << "past the end: blanks between";
  EXPECT_EQ(amount, 2u);
  EXPECT_EQ(StoreAndRead(1, c, true), "\xC3\xA4" "bXYefg  \xC3\xB6!");

  // The BLOB's offsets count bytes; a gap is filled with zero bytes.
  OCILobLocator* b = Temporary(false);
  amount = 3;
  ASSERT_EQ(Write(b, &amount, 1, "abc", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  amount = 2;
  ASSERT_EQ(Write(b, &amount, 6, "yz", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  amount = 1;
  ASSERT_EQ(Write(b, &amount, 2, "B", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  EXPECT_EQ(StoreAndRead(2, b, false), std::string("aBc\0\0yz", 7));

  // Offset 0 is no position.
  amount = 1;
  EXPECT_EQ(Write(b, &amount, 0, "x", OCI_ONE_PIECE), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-24801: illegal parameter value in OCI lob function");
}

// A CLOB's amounts and offsets count UCS-2 code units in an AL32UTF8 database (oracle-behaviour.md section 5: a
// CLOB is held as UCS-2, and a four-byte UTF-8 character counts two): the amount written, the offset of a later
// write and the amount of a read all count an emoji as two, a one- to three-byte character as one.
TEST_F(OciLobWrite, ClobAmountsAndOffsetsCountUcs2CodeUnits) {
  const struct {
    const char* text;
    ub4 units;
  } cases[] = {{"a", 1}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2},
               {"a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80", 6}};
  for (const auto& c : cases) {
    OCILobLocator* l = Temporary(true);
    ub4 amount = 0;
    ASSERT_EQ(Write(l, &amount, 1, c.text, OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
    EXPECT_EQ(amount, c.units) << c.text;
  }
  // "a", an emoji and "b": the "b" is at offset 4.
  OCILobLocator* l = Temporary(true);
  ub4 amount = 0;
  ASSERT_EQ(Write(l, &amount, 1, "a\xF0\x9F\x98\x80" "b", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  amount = 0;
  ASSERT_EQ(Write(l, &amount, 4, "X", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  char buffer[16] = {};
  amount = 3;  // "a" and the emoji
  ASSERT_EQ(L().OCILobRead(c_.svc, err_, l, &amount, 1, buffer, sizeof buffer, nullptr, nullptr, 0, SQLCS_IMPLICIT),
            OCI_SUCCESS)
      << LastError();
  EXPECT_EQ(std::string(buffer, amount), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(StoreAndRead(1, l, true), "a\xF0\x9F\x98\x80X");
}

// OCILobCreateTemporary, OCILobRead and OCILobWrite take a character-set form: an NCLOB's is SQLCS_NCHAR, a
// CLOB's SQLCS_IMPLICIT, and Oracle refuses a LOB read or written in the other form with ORA-24806 "LOB form
// mismatch". The form a column's LOB takes is its describe's OCI_ATTR_CHARSET_FORM.
TEST_F(OciLobWrite, AnNclobIsReadAndWrittenInTheNationalFormOnly) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  OCILobLocator* implicit = Temporary(true);
  ub4 amount = 0;
  EXPECT_EQ(Write(implicit, &amount, 1, text, OCI_ONE_PIECE, SQLCS_NCHAR), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-24806: LOB form mismatch");
  OCILobLocator* national = Temporary(true, SQLCS_NCHAR);
  EXPECT_EQ(Write(national, &amount, 1, text, OCI_ONE_PIECE, SQLCS_IMPLICIT), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-24806: LOB form mismatch");
  ASSERT_EQ(Write(national, &amount, 1, text, OCI_ONE_PIECE, SQLCS_NCHAR), OCI_SUCCESS) << LastError();
  EXPECT_EQ(StoreAndRead(1, national, true, "N", SQLCS_NCHAR), text);
  EXPECT_EQ(StoreAndRead(2, national, true, "N", SQLCS_IMPLICIT), "error: ORA-24806: LOB form mismatch");
  // The describe tells each column's form.
  OCIDescribe* d = nullptr;
  ASSERT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&d), OCI_HTYPE_DESCRIBE, 0, nullptr), OCI_SUCCESS);
  const std::string table = "L";
  ASSERT_EQ(L().OCIDescribeAny(c_.svc, err_, const_cast<char*>(table.c_str()), 1, OCI_OTYPE_NAME, OCI_DEFAULT,
                               OCI_PTYPE_TABLE, d),
            OCI_SUCCESS)
      << LastError();
  void* param = nullptr;
  void* list = nullptr;
  ASSERT_EQ(L().OCIAttrGet(d, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err_), OCI_SUCCESS);
  ASSERT_EQ(L().OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err_), OCI_SUCCESS);
  std::string forms;
  for (ub4 pos = 3; pos <= 4; ++pos) {
    void* column = nullptr;
    ASSERT_EQ(L().OCIParamGet(list, OCI_DTYPE_PARAM, err_, &column, pos), OCI_SUCCESS);
    ub1 form = 9;
    ASSERT_EQ(L().OCIAttrGet(column, OCI_DTYPE_PARAM, &form, nullptr, OCI_ATTR_CHARSET_FORM, err_), OCI_SUCCESS);
    forms += std::to_string(form);
  }
  EXPECT_EQ(forms, "12");  // C CLOB, N NCLOB
  L().OCIHandleFree(d, OCI_HTYPE_DESCRIBE);
}

// A CLOB holds characters (its amounts and offsets count them), so a piece that ends inside a multibyte character
// is refused with Oracle's "partial multibyte character" error and the value stays as it was.
TEST_F(OciLobWrite, APieceThatEndsInsideACharacterIsRefused) {
  OCILobLocator* c = Temporary(true);
  ub4 amount = 0;
  ASSERT_EQ(Write(c, &amount, 1, "a\xE2\x82\xAC", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  EXPECT_EQ(amount, 2u);
  const char* broken[] = {"b\xE2\x82", "\xF0\x9F\x98", "\xC3"};
  for (const char* piece : broken) {
    amount = 0;
    EXPECT_EQ(Write(c, &amount, 3, piece, OCI_ONE_PIECE), OCI_ERROR) << piece;
    EXPECT_EQ(LastError(), "ORA-29275: partial multibyte character");
  }
  amount = 0;
  ASSERT_EQ(Write(c, &amount, 3, "\xF0\x9F\x98\x80", OCI_ONE_PIECE), OCI_SUCCESS) << LastError();
  EXPECT_EQ(StoreAndRead(1, c, true), "a\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
