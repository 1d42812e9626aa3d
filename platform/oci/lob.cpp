// LOB locators of the stand-in: temporary LOBs written in one piece or in pieces, and reads that stream the rest
// of a LOB in pieces polled by the caller (OCI_NEED_DATA for every piece but the last).
#include <algorithm>
#include <cstring>

#include "platform/oci/tier2.h"

namespace platform::oci {

Object* NewLob(Env* env) { return new Lob(OCI_DTYPE_LOB, env); }

namespace {

// A CLOB's amounts and offsets count UCS-2 code units, the form Oracle keeps a CLOB in under a varying-width
// database character set: a character of four UTF-8 bytes (outside the Basic Multilingual Plane) counts two.
size_t Ucs2Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

// Byte position `units` code units on from `from` in UTF-8 text (the end when it runs past it); a position inside
// a character of two units lands after it.
size_t Utf8Advance(const std::string& s, size_t from, size_t units) {
  size_t i = from;
  while (i < s.size() && units > 0) {
    const size_t n = Ucs2Units(static_cast<unsigned char>(s[i]));
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    units -= std::min(units, n);
  }
  return i;
}
// Code units of UTF-8 text.
size_t Utf8Count(const char* p, size_t n) {
  size_t c = 0;
  for (size_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) c += Ucs2Units(static_cast<unsigned char>(p[i]));
  return c;
}

// Whether UTF-8 text ends with the lead byte of a character whose continuation bytes are missing.
bool EndsInsideCharacter(const char* p, size_t n) {
  size_t i = n;
  while (i > 0 && n - i < 4 && (static_cast<unsigned char>(p[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return false;
  const auto lead = static_cast<unsigned char>(p[i - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return n - (i - 1) < need;
}

Lob* LobArg(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, sword* rc) {
  ErrorSink* err = Sink(errhp);
  *rc = OCI_INVALID_HANDLE;
  if (err == nullptr || As<SvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr) return nullptr;
  auto* lob = As<Lob>(locp, OCI_DTYPE_LOB);
  if (lob == nullptr) return nullptr;
  *rc = OCI_ERROR;
  if (SessionOf(svchp, err) == nullptr) return nullptr;
  ClearErrors(err);
  return lob;
}

sword NotInitialised(OCIError* errhp) { return Fail(Sink(errhp), 22275, "invalid LOB locator specified"); }

// An NCLOB is read and written in the national form, a CLOB in the implicit one; Oracle refuses the other.
sword FormMismatch(OCIError* errhp) { return Fail(Sink(errhp), 24806, "LOB form mismatch"); }

}  // namespace

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

sword OCILobCreateTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub2, ub1 csfrm, ub1 lobtype,
                            boolean, OCIDuration) {
  sword rc;
  Lob* lob = LobArg(svchp, errhp, locp, &rc);
  if (lob == nullptr) return rc;
  if (lobtype != OCI_TEMP_BLOB && lobtype != OCI_TEMP_CLOB)
    return Fail(Sink(errhp), 22275, "invalid LOB locator specified");
  if (csfrm != SQLCS_IMPLICIT && csfrm != SQLCS_NCHAR)
    return Fail(Sink(errhp), 24801, "illegal parameter value in OCI lob function");
  lob->form = lobtype == OCI_TEMP_CLOB ? csfrm : SQLCS_IMPLICIT;
  lob->initialised = true;
  lob->temporary = true;
  lob->clob = lobtype == OCI_TEMP_CLOB;
  lob->open = false;
  lob->streaming = false;
  lob->data.clear();
  return OCI_SUCCESS;
}

sword OCILobFreeTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp) {
  sword rc;
  Lob* lob = LobArg(svchp, errhp, locp, &rc);
  if (lob == nullptr) return rc;
  if (!lob->temporary) return Fail(Sink(errhp), 22275, "invalid LOB locator specified");
  lob->temporary = false;
  lob->initialised = false;
  lob->open = false;
  std::string().swap(lob->data);
  return OCI_SUCCESS;
}

sword OCILobIsTemporary(OCIEnv* envhp, OCIError* errhp, OCILobLocator* locp, boolean* is_temporary) {
  if (AsEnv(envhp) == nullptr || Sink(errhp) == nullptr) return OCI_INVALID_HANDLE;
  auto* lob = As<Lob>(locp, OCI_DTYPE_LOB);
  if (lob == nullptr || is_temporary == nullptr) return OCI_INVALID_HANDLE;
  *is_temporary = lob->temporary ? TRUE : FALSE;
  return OCI_SUCCESS;
}

sword OCILobOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub1 mode) {
  sword rc;
  Lob* lob = LobArg(svchp, errhp, locp, &rc);
  if (lob == nullptr) return rc;
  if (!lob->initialised) return NotInitialised(errhp);
  if (mode != OCI_LOB_READONLY && mode != OCI_LOB_READWRITE) return Fail(Sink(errhp), 22285, "invalid LOB open mode");
  if (lob->open) return Fail(Sink(errhp), 22293, "LOB already opened in the same transaction");
  lob->open = true;
  return OCI_SUCCESS;
}

sword OCILobClose(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp) {
  sword rc;
  Lob* lob = LobArg(svchp, errhp, locp, &rc);
  if (lob == nullptr) return rc;
  if (!lob->open) return Fail(Sink(errhp), 22289, "cannot perform operation on an unopened file or LOB");
  lob->open = false;
  return OCI_SUCCESS;
}

sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 buflen,
                  ub1 piece, void*, OCICallbackLobWrite, ub2, ub1 csfrm) {
  sword rc;
  Lob* lob = LobArg(svchp, errhp, locp, &rc);
  if (lob == nullptr) return rc;
  if (!lob->initialised) return NotInitialised(errhp);
  if (lob->clob && csfrm != lob->form) return FormMismatch(errhp);
  if (amtp == nullptr || (bufp == nullptr && buflen > 0))
    return Fail(Sink(errhp), 24801, "illegal parameter value in OCI lob function");
  if (offset == 0) return Fail(Sink(errhp), 24801, "illegal parameter value in OCI lob function");
  return Guard(Sink(errhp), [&]() -> sword {
    // A CLOB holds characters: a piece written on its own that ends inside a character is refused, as Oracle
    // refuses a partial multibyte character, instead of storing a broken one.
    if (lob->clob && piece == OCI_ONE_PIECE && EndsInsideCharacter(static_cast<const char*>(bufp), buflen))
      return Fail(Sink(errhp), 29275, "partial multibyte character");
    // Pieces after the first continue where the previous one ended.
    size_t at;
    if (piece == OCI_NEXT_PIECE || piece == OCI_LAST_PIECE) {
      at = lob->stream_pos;
    } else if (lob->clob) {
      // An offset past the end of a CLOB leaves blanks in between, one per code unit.
      size_t chars = Utf8Count(lob->data.data(), lob->data.size());
      if (offset - 1 > chars) lob->data.append(offset - 1 - chars, ' ');
      at = Utf8Advance(lob->data, 0, offset - 1);
    } else {
      at = static_cast<size_t>(offset - 1);
    }
    if (at > lob->data.size()) lob->data.resize(at, lob->clob ? ' ' : '\0');
    const char* p = static_cast<const char*>(bufp);
    if (at + buflen > lob->data.size()) lob->data.resize(at + buflen);
    memcpy(&lob->data[at], p, buflen);
    lob->stream_pos = at + buflen;
    ub4 amount = lob->clob ? static_cast<ub4>(Utf8Count(p, buflen)) : buflen;
    // Written in pieces, the amount after the last piece is the total of all pieces.
    lob->written = piece == OCI_FIRST_PIECE || piece == OCI_ONE_PIECE ? amount : lob->written + amount;
    *amtp = piece == OCI_LAST_PIECE ? lob->written : amount;
    if (piece == OCI_FIRST_PIECE || piece == OCI_NEXT_PIECE) return OCI_NEED_DATA;
    return OCI_SUCCESS;
  });
}

sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 bufl,
                 void* ctxp, OCICallbackLobRead cbfp, ub2, ub1 csfrm) {
  sword rc;
  Lob* lob = LobArg(svchp, errhp, locp, &rc);
  if (lob == nullptr) return rc;
  if (!lob->initialised) return NotInitialised(errhp);
  if (lob->clob && csfrm != lob->form) return FormMismatch(errhp);
  if (amtp == nullptr || bufp == nullptr || bufl == 0)
    return Fail(Sink(errhp), 24801, "illegal parameter value in OCI lob function");
  return Guard(Sink(errhp), [&]() -> sword {
    const std::string& d = lob->data;
    size_t start;
    bool stream = *amtp == 0 || *amtp > bufl || lob->streaming;
    if (lob->streaming) {
      start = lob->stream_pos;
    } else {
      if (offset == 0) return Fail(Sink(errhp), 24801, "illegal parameter value in OCI lob function");
      start = lob->clob ? Utf8Advance(d, 0, offset - 1) : static_cast<size_t>(offset - 1);
      if (start >= d.size()) {
        *amtp = 0;
        lob->streaming = false;
        return d.empty() ? OCI_SUCCESS : OCI_NO_DATA;
      }
    }
    size_t end;
    if (stream) {
      end = std::min(d.size(), start + bufl);
    } else {
      end = lob->clob ? Utf8Advance(d, start, *amtp) : std::min(d.size(), start + *amtp);
      if (end - start > bufl) end = start + bufl;
    }
    // A piece never splits a character of a CLOB.
    if (lob->clob)
      while (end < d.size() && end > start && (static_cast<unsigned char>(d[end]) & 0xC0) == 0x80) --end;
    size_t n = end - start;
    memcpy(bufp, d.data() + start, n);
    *amtp = static_cast<ub4>(n);
    if (stream && end < d.size()) {
      if (cbfp != nullptr) {
        // With a callback the whole rest goes through it, piece by piece.
        lob->streaming = false;
        ub1 pc = OCI_FIRST_PIECE;
        size_t pos = start;
        while (pos < d.size()) {
          size_t m = std::min<size_t>(bufl, d.size() - pos);
          memcpy(bufp, d.data() + pos, m);
          pos += m;
          if (pos >= d.size()) pc = OCI_LAST_PIECE;
          if (cbfp(ctxp, bufp, static_cast<ub4>(m), pc) != OCI_CONTINUE && pc != OCI_LAST_PIECE) break;
          pc = OCI_NEXT_PIECE;
        }
        *amtp = static_cast<ub4>(pos - start);
        return OCI_SUCCESS;
      }
      lob->streaming = true;
      lob->stream_pos = end;
      return OCI_NEED_DATA;
    }
    lob->streaming = false;
    if (cbfp != nullptr) cbfp(ctxp, bufp, static_cast<ub4>(n), OCI_LAST_PIECE);
    return OCI_SUCCESS;
  });
}

}  // extern "C"
