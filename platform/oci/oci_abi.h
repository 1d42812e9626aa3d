/*
 * The Oracle Call Interface as this system uses it: one hand-written declaration of the published OCI ABI
 * (scalar types, opaque handle and descriptor types, codes, attributes, modes and the 78 entry points with their
 * published signatures), shared by the binding in core/ (which resolves the entries at run time through the
 * function-pointer types below and never links a client) and by our stand-in client in platform/oci (which
 * defines them and exports exactly these names from libclntsh.so).
 *
 * Plain C declarations, usable from C and C++. Nothing here allocates, locks or owns anything: handles and
 * descriptors are owned by whoever allocated them through the client and are freed through the client. Which
 * threads may use a handle is the client's rule (an environment made without OCI_THREADED is for one thread).
 */
#ifndef YORV_PLATFORM_OCI_OCI_ABI_H
#define YORV_PLATFORM_OCI_OCI_ABI_H

#include <stddef.h>

#include "platform/oci/oci_types.h" /* OCINumber, OCIDateTime, OCIInterval */

#ifdef __cplusplus
extern "C" {
#endif

/* The stand-in builds with hidden visibility and defines YORV_OCI_BUILDING_CLIENT, so that these declarations
 * alone decide what its shared library exports. Everyone else sees plain declarations. */
#if defined(YORV_OCI_BUILDING_CLIENT)
#define OCI_API __attribute__((visibility("default")))
#else
#define OCI_API
#endif

/* ---- Scalar types (64-bit Linux: 4-byte ints, never long) ---- */
typedef unsigned char ub1;
/* The sign is spelled out because plain char may be signed or unsigned depending on the platform.
   Column scale relies on it, as a scale can be negative. */
typedef signed char sb1;
typedef unsigned short ub2;
typedef short sb2;
typedef unsigned int ub4;
typedef int sb4;
typedef unsigned int uword;
/* Most entries return this type. It has to stay signed, because codes such as -1, -2 and -3123
   would turn into large positive numbers in an unsigned variable. */
typedef int sword;
typedef int eword;
/* Four bytes wide, unlike C++ bool. Entries such as OCINumberIsZero write through a boolean*, so
   the receiving variable must be declared with this type and not cast from a bool*. */
typedef int boolean;
/* This and the next two names are one and the same type, so C++ cannot overload on them. Ordinary
   char strings need a cast, because unsigned char* and char* do not convert implicitly in C++. */
typedef unsigned char oratext;
typedef unsigned char OraText;
typedef unsigned char text;
typedef void dvoid;
typedef ub2 OCIDuration;
/* Bind and define calls take indicators as void*, so the compiler does not check the element size.
   Arrays for several rows must really be made of two-byte elements. */
typedef sb2 OCIInd; /* -1 NULL, 0 present, >0 original length of a truncated value */

#ifndef TRUE
/* Guarded because other system headers commonly define the same names, and a second, different
   definition would draw a diagnostic. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* ---- Opaque handles and descriptors: only ever used through pointers ---- */
typedef struct OCIEnv OCIEnv;
/* Each handle is its own incomplete type, so passing a statement where an error handle is expected
   fails to compile in C++. Entries that take void* give up that check and depend on the type
   number passed beside the pointer. */
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIStmt OCIStmt;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCIDescribe OCIDescribe;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCITrans OCITrans;
typedef struct OCISubscription OCISubscription;
typedef struct OCISnapshot OCISnapshot;
typedef struct OCILobLocator OCILobLocator;
/* Parameters reach the caller through void* outputs, from OCIParamGet or from an attribute read,
   and are cast to this type afterwards. */
typedef struct OCIParam OCIParam;
/* OCIDateTime and OCIInterval: platform/oci/oci_types.h */

/* ---- Value types with a published layout ---- */
/* OCINumber (OCI_NUMBER_SIZE bytes): platform/oci/oci_types.h */

typedef struct OCITime {
  ub1 OCITimeHH; /* 0-23 */
  ub1 OCITimeMI;
  ub1 OCITimeSS;
} OCITime;

/* The members leave no gaps: a two-byte year, then five single bytes up to offset 6. One byte of
   padding follows, since the two-byte alignment of the year rounds the size up to 8. */
typedef struct OCIDate {
  /* Signed, so that years before the common era can be held as negative numbers. */
  sb2 OCIDateYYYY; /* -4712..9999 */
  ub1 OCIDateMM;
  ub1 OCIDateDD;
  /* The nested struct consists of single bytes with alignment 1, which is why it can start right
     at offset 4. */
  OCITime OCIDateTime;
} OCIDate; /* sizeof 8: offsets 0, 2, 3, 4-6 */

/* ---- Callbacks ---- */
typedef void* (*MallocFn)(void* ctxp, size_t size);
/* The three memory callbacks are handed over together when an environment is created and share one
   ctxp. They must work on the same heap, as memory from one is resized or released by the others. */
typedef void* (*ReallocFn)(void* ctxp, void* memptr, size_t newsize);
typedef void (*FreeFn)(void* ctxp, void* memptr);
/* Used when a LOB is read in pieces: the client owns bufp and hands over len bytes, and piece
   tells whether this is the first, a middle or the last part. */
typedef sb4 (*OCICallbackLobRead)(void* ctxp, const void* bufp, ub4 len, ub1 piece);
/* Data flows the other way than in the read callback: this function fills bufp, then reports
   through lenp how much it wrote and through piecep which part it was. Both must be set before it
   returns. */
typedef sb4 (*OCICallbackLobWrite)(void* ctxp, void* bufp, ub4* lenp, ub1* piecep);
/* pCtx is the pointer registered as OCI_ATTR_SUBSCR_CTX. The payload comes with an explicit
   length, so it must be read by iPayloadLen and not as a terminated string. */
typedef ub4 (*OCISubscriptionNotify)(void* pCtx, OCISubscription* pSubscrHp, void* pPayload, ub4 iPayloadLen,
                                     void* pDescriptor, ub4 iMode);

/* ---- Return codes ---- */
#define OCI_SUCCESS 0
/* Non-zero, yet the call did its work and left a warning on the error handle. A plain test for a
   result other than 0 would treat this as a failure. */
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NEED_DATA 99
/* The normal end of a fetch, and also how OCIErrorGet says there are no further records. It is
   positive, so a test for negative codes does not catch it. */
#define OCI_NO_DATA 100
/* The negative codes are in parentheses so that they keep their value inside a larger expression. */
#define OCI_ERROR (-1)
/* A handle passed in was not valid, so no error text can be expected from OCIErrorGet for this
   result, unlike for OCI_ERROR. */
#define OCI_INVALID_HANDLE (-2)
/* Belongs to non-blocking connections: the call has not finished and is to be repeated with the
   same arguments until another code comes back. */
#define OCI_STILL_EXECUTING (-3123)
/* A value that callbacks return to let the client carry on, rather than a result of the entries
   themselves. */
#define OCI_CONTINUE (-24200)
/* Not a client code: what the binding's entries answer while no client is loaded. */
#define YORV_OCI_NOT_LOADED (-9)

/* ---- Handle types ---- */
#define OCI_HTYPE_ENV 1
/* These numbers accompany a void* handle in allocation, freeing and attribute calls. The number
   must match what the pointer really is, since the compiler cannot compare the two. */
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_BIND 5
#define OCI_HTYPE_DEFINE 6
#define OCI_HTYPE_DESCRIBE 7
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9
#define OCI_HTYPE_TRANS 10
/* The numbering jumps from 10 to 13, so a table indexed by handle type has to allow for gaps. */
#define OCI_HTYPE_SUBSCRIPTION 13

/* ---- Descriptor types ---- */
#define OCI_DTYPE_LOB 50
/* Descriptor numbers do not overlap the handle numbers above, so the single type argument of
   OCIAttrGet can name either kind. Allocation and freeing still go through separate entries for
   each kind. */
#define OCI_DTYPE_SNAP 51
#define OCI_DTYPE_PARAM 53
#define OCI_DTYPE_ROWID 54
#define OCI_DTYPE_FILE 56
/* Both interval kinds use the OCIInterval pointer type, so only this number tells year-month from
   day-second when a descriptor is allocated or freed. */
#define OCI_DTYPE_INTERVAL_YM 62
#define OCI_DTYPE_INTERVAL_DS 63
#define OCI_DTYPE_DATE 65
/* The three timestamp kinds and OCI_DTYPE_DATE likewise share OCIDateTime. The number used for
   allocation must be used again for freeing. */
#define OCI_DTYPE_TIMESTAMP 68
#define OCI_DTYPE_TIMESTAMP_TZ 69
#define OCI_DTYPE_TIMESTAMP_LTZ 70

/* ---- External data types (SQLT) ---- */
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_INT 3 /* 4 or 8 bytes */
#define SQLT_FLT 4
/* A string ended by a zero byte, while SQLT_CHR takes its extent from the length arguments alone.
   Binding unterminated text with this type would read past its end. */
#define SQLT_STR 5
/* The number form that starts with a length byte, which is the layout of OCINumber: 1 is 2, 193,
   2. SQLT_NUM has no length byte in front, so the two are not interchangeable for the same buffer. */
#define SQLT_VNU 6
#define SQLT_LNG 8
/* The seven-byte database date, not the OCIDate struct declared above; the two layouts cannot be
   read as one another. */
#define SQLT_DAT 12
#define SQLT_VBI 15
/* This and SQLT_BDOUBLE are native machine floats. SQLT_IBFLOAT and SQLT_IBDOUBLE are the
   database's own byte form of the same widths, so mixing the pairs gives wrong values without any
   size error. */
#define SQLT_BFLOAT 21
#define SQLT_BDOUBLE 22
#define SQLT_BIN 23
#define SQLT_UIN 68
/* The data starts with a four-byte length, so the buffer must be four bytes larger than the
   content. */
#define SQLT_LVC 94
/* Fixed-length character data, which the database compares with blank padding; SQLT_CHR values are
   compared without it. */
#define SQLT_AFC 96
#define SQLT_IBFLOAT 100
#define SQLT_IBDOUBLE 101
#define SQLT_CLOB 112
#define SQLT_BLOB 113
/* Data type and descriptor numbers differ for the same value. A buffer bound as 187 holds pointers
   to descriptors allocated as type 68, 188 goes with 69, 232 with 70, 189 with 62 and 190 with 63. */
#define SQLT_TIMESTAMP 187
#define SQLT_TIMESTAMP_TZ 188
#define SQLT_INTERVAL_YM 189
#define SQLT_INTERVAL_DS 190
#define SQLT_TIMESTAMP_LTZ 232

/* ---- Attributes: a number means something only together with its handle type ---- */
#define OCI_ATTR_DATA_SIZE 1 /* parameter: ub2 */
#define OCI_ATTR_DATA_TYPE 2 /* parameter: ub2 */
/* The returned text is delimited by the length in *sizep. Do not count on a zero byte after the
   name. */
#define OCI_ATTR_NAME 4      /* parameter: OraText* into *attributep, length into *sizep */
/* Read it into an sb1. An unsigned variable would turn a scale of -2 into 254. */
#define OCI_ATTR_SCALE 6     /* parameter: sb1 */
#define OCI_ATTR_IS_NULL 7   /* parameter: ub1, 0 = NOT NULL */
/* The same number as OCI_ATTR_SCALE, and OCI_ATTR_SESSION equals OCI_ATTR_IS_NULL. Reading 6 with
   the wrong handle type therefore asks for a different attribute rather than for an unknown one. */
#define OCI_ATTR_SERVER 6    /* service context: the handle itself, size 0 */
#define OCI_ATTR_SESSION 7   /* service context: the handle itself, size 0 */
#define OCI_ATTR_TRANS 8     /* service context: the handle itself, size 0 */
#define OCI_ATTR_ROW_COUNT 9 /* statement: ub4 */
/* Pass the text itself as attributep and its byte length as size. OCIAttrSet takes a non-const
   pointer, so const text needs a cast. */
#define OCI_ATTR_USERNAME 22 /* session: text and byte length */
#define OCI_ATTR_PASSWORD 23 /* session: text and byte length */
#define OCI_ATTR_SUBSCR_NAME 94
/* The callback and its context are passed as the value itself, while namespace and protocol are
   passed by address. Using the address of a variable that holds the callback would register the
   wrong pointer. */
#define OCI_ATTR_SUBSCR_CALLBACK 95    /* the function pointer itself, size 0 */
#define OCI_ATTR_SUBSCR_CTX 96         /* the context pointer itself, size 0 */
#define OCI_ATTR_SUBSCR_NAMESPACE 98   /* pointer to ub4 */
#define OCI_ATTR_NUM_COLS 102          /* parameter (table, view): ub2 */
/* Describing a table goes from the describe handle through OCI_ATTR_PARAM to the table parameter,
   then through this attribute to the column list. OCIParamGet picks the columns from it, with
   positions 1 to OCI_ATTR_NUM_COLS. */
#define OCI_ATTR_LIST_COLUMNS 103      /* parameter: get into a void* (OCIParam*) */
#define OCI_ATTR_LIST_ARGUMENTS 108    /* parameter (procedure): get into a void* */
#define OCI_ATTR_NUM_PARAMS 121        /* parameter (list): ub2 */
#define OCI_ATTR_PARAM 124             /* describe handle: get into a void* */
#define OCI_ATTR_SERVER_STATUS 143     /* server: ub4 */
#define OCI_ATTR_SUBSCR_RECPTPROTO 149 /* pointer to ub4 */
#define OCI_ATTR_CHARSET_ID 31         /* parameter: ub2 character set id */
#define OCI_ATTR_CHARSET_FORM 32       /* parameter: ub1 SQLCS_IMPLICIT or SQLCS_NCHAR */
/* Tells which length counts for a character column: with 1 the limit is OCI_ATTR_CHAR_SIZE in
   characters, with 0 it is OCI_ATTR_DATA_SIZE in bytes. In a multibyte character set the two
   differ. */
#define OCI_ATTR_CHAR_USED 285         /* parameter: ub1 length semantics, 1 characters, 0 bytes */
#define OCI_ATTR_CHAR_SIZE 286         /* parameter: ub2 length in characters */

#define OCI_SERVER_NOT_CONNECTED 0
#define OCI_SERVER_NORMAL 1

/* ---- Modes and constants ---- */
#define OCI_DEFAULT 0
/* Environment modes are separate bits and are combined with |, so OCI_THREADED | OCI_OBJECT |
   OCI_EVENTS is 7. */
#define OCI_THREADED 1
#define OCI_OBJECT 2
#define OCI_EVENTS 4

/* Goes into the language argument of OCIStmtPrepare, not into its mode, although both are plain
   ub4 values. */
#define OCI_NTV_SYNTAX 1
/* This and the next two are bits for the mode of OCIStmtExecute. They use other bit positions than
   the environment modes and belong to that call alone. */
#define OCI_DESCRIBE_ONLY 0x10
/* The commit happens together with a successful execution, which saves a separate OCITransCommit;
   earlier uncommitted work in the same transaction is committed with it. */
#define OCI_COMMIT_ON_SUCCESS 0x20
/* In an array execution, failing rows no longer stop the remaining ones, so errors have to be
   collected per row afterwards. */
#define OCI_BATCH_ERRORS 0x80
/* Given as the orientation of OCIStmtFetch2, not as its mode. */
#define OCI_FETCH_NEXT 2
#define OCI_CRED_RDBMS 1
#define OCI_CRED_EXT 2
/* Has the same value as OCI_OBJECT and OCI_FETCH_NEXT. The constants in this section are told
   apart only by the argument they are passed in. */
#define OCI_DATA_AT_EXEC 2

/* A whole value goes through in one piece; otherwise the order is first, any number of next
   pieces, then last. The last piece ends the transfer, so leaving it out keeps the operation open. */
#define OCI_ONE_PIECE 0
#define OCI_FIRST_PIECE 1
#define OCI_NEXT_PIECE 2
#define OCI_LAST_PIECE 3
#define OCI_LOB_READONLY 1
#define OCI_LOB_READWRITE 2
/* The lobtype of OCILobCreateTemporary. It is unrelated to the SQLT numbers 112 and 113 for the
   same kinds of LOB. */
#define OCI_TEMP_BLOB 1
#define OCI_TEMP_CLOB 2
/* A temporary LOB with this duration lasts until the session ends unless OCILobFreeTemporary is
   called, so a long session that skips the call piles them up. */
#define OCI_DURATION_SESSION 10
/* The csfrm argument of the LOB calls: implicit stands for the database character set, SQLCS_NCHAR
   for the national one. It should agree with the column's OCI_ATTR_CHARSET_FORM. */
#define SQLCS_IMPLICIT 1
#define SQLCS_NCHAR 2

/* Tells OCIDescribeAny that objptr is a name, with its length in objnm_len. */
#define OCI_OTYPE_NAME 1
#define OCI_PTYPE_UNK 0
#define OCI_PTYPE_TABLE 1
#define OCI_PTYPE_VIEW 2
#define OCI_PTYPE_PROC 3
#define OCI_PTYPE_FUNC 4
#define OCI_PTYPE_PKG 5
#define OCI_PTYPE_TYPE 6
#define OCI_PTYPE_SYN 7
#define OCI_PTYPE_SEQ 8
#define OCI_PTYPE_COL 9
#define OCI_PTYPE_ARG 10
#define OCI_PTYPE_LIST 11

#define OCI_NUMBER_UNSIGNED 0
/* The flag is 2 and not 1, so passing TRUE for a signed integer matches neither constant. */
#define OCI_NUMBER_SIGNED 2

#define OCI_NLS_CHARSET_MAXBYTESZ 91 /* OCINlsNumericInfoGet: sb4 */
/* OCINlsEnvironmentVariableGet takes no environment handle, so these ids can be looked up first
   and then passed to OCIEnvNlsCreate. */
#define OCI_NLS_CHARSET_ID 93        /* OCINlsEnvironmentVariableGet: ub2 */
#define OCI_NLS_NCHARSET_ID 94       /* OCINlsEnvironmentVariableGet: ub2 */
#define OCI_NLS_MAXBUFSZ 100

/* Character-set ids (Oracle's numbering). */
#define YORV_OCI_CSID_US7ASCII 1
#define YORV_OCI_CSID_WE8ISO8859P1 31
#define YORV_OCI_CSID_WE8MSWIN1252 178
/* Not the same as AL32UTF8: this older set writes characters beyond U+FFFF as two three-byte
   halves, six bytes in total, where AL32UTF8 uses the standard four bytes. */
#define YORV_OCI_CSID_UTF8 871
#define YORV_OCI_CSID_AL32UTF8 873
/* Text in this set uses two-byte units, so a length in bytes is at least twice the number of
   characters, and single zero bytes occur inside ordinary text. */
#define YORV_OCI_CSID_UTF16 1000

#define OCI_SUBSCR_NAMESPACE_ANONYMOUS 0
#define OCI_SUBSCR_NAMESPACE_AQ 1
#define OCI_SUBSCR_NAMESPACE_DBCHANGE 2
#define OCI_SUBSCR_PROTO_OCI 0
#define OCI_SUBSCR_PROTO_MAIL 1
#define OCI_SUBSCR_PROTO_SERVER 2
#define OCI_SUBSCR_PROTO_HTTP 3

/* ---- The 78 entry points, in the order the binding resolves them ----
 * YORV_OCI_ENTRIES(X) expands X(name) once per entry, in that order, so that an entry table, a name list or an
 * export check is written from one list. */
#define YORV_OCI_ENTRY_COUNT 78
/* X is a macro taking one name: #define X(name) #name, gives the name strings, for example. The
   list has 78 names, but nothing here ties it to YORV_OCI_ENTRY_COUNT, so change both together.
   The order fixes each entry's index in a table built from it. Every line but the last needs its
   backslash. */
#define YORV_OCI_ENTRIES(X)       \
  X(OCIEnvCreate)                 \
  X(OCIEnvNlsCreate)              \
  X(OCINlsCharSetNameToId)        \
  X(OCINlsNumericInfoGet)         \
  X(OCINlsEnvironmentVariableGet) \
  X(OCINlsCharSetConvert)         \
  X(OCIHandleAlloc)               \
  X(OCIHandleFree)                \
  X(OCIDescriptorAlloc)           \
  X(OCIDescriptorFree)            \
  X(OCIErrorGet)                  \
  X(OCIServerAttach)              \
  X(OCIServerDetach)              \
  X(OCISessionBegin)              \
  X(OCISessionEnd)                \
  X(OCILogon2)                    \
  X(OCILogoff)                    \
  X(OCIAttrGet)                   \
  X(OCIAttrSet)                   \
  X(OCIPing)                      \
  X(OCIServerVersion)             \
  X(OCITransStart)                \
  X(OCITransCommit)               \
  X(OCITransRollback)             \
  X(OCIStmtPrepare)               \
  X(OCIStmtExecute)               \
  X(OCIStmtFetch2)                \
  X(OCIBindByPos)                 \
  X(OCIDefineByPos)               \
  X(OCIDescribeAny)               \
  X(OCIParamGet)                  \
  X(OCILobOpen)                   \
  X(OCILobClose)                  \
  X(OCILobRead)                   \
  X(OCILobWrite)                  \
  X(OCILobCreateTemporary)        \
  X(OCILobFreeTemporary)          \
  X(OCILobIsTemporary)            \
  X(OCINumberAssign)              \
  X(OCINumberCmp)                 \
  X(OCINumberAdd)                 \
  X(OCINumberMul)                 \
  X(OCINumberDiv)                 \
  X(OCINumberMod)                 \
  X(OCINumberNeg)                 \
  X(OCINumberFromInt)             \
  X(OCINumberToInt)               \
  X(OCINumberFromReal)            \
  X(OCINumberToReal)              \
  X(OCINumberFromText)            \
  X(OCINumberToText)              \
  X(OCINumberShift)               \
  X(OCINumberSign)                \
  X(OCINumberTrunc)               \
  X(OCINumberIsZero)              \
  X(OCIDateTimeAssign)            \
  X(OCIDateTimeConstruct)         \
  X(OCIDateTimeConvert)           \
  X(OCIDateTimeFromText)          \
  X(OCIDateTimeToText)            \
  X(OCIDateTimeGetDate)           \
  X(OCIDateTimeGetTime)           \
  X(OCIDateTimeGetTimeZoneName)   \
  X(OCIDateTimeIntervalAdd)       \
  X(OCIIntervalAssign)            \
  X(OCIIntervalFromNumber)        \
  X(OCIIntervalToNumber)          \
  X(OCIIntervalFromText)          \
  X(OCIIntervalToText)            \
  X(OCIIntervalGetDaySecond)      \
  X(OCIIntervalSetDaySecond)      \
  X(OCIIntervalGetYearMonth)      \
  X(OCIIntervalSetYearMonth)      \
  X(OCISubscriptionRegister)      \
  X(OCISubscriptionUnRegister)    \
  X(OCISubscriptionPost)         \
  X(OCIBreak)                     \
  X(OCIReset)

/* Prototypes (what the stand-in defines and exports). */
OCI_API sword OCIEnvCreate(OCIEnv** envhpp, ub4 mode, void* ctxp, MallocFn malocfp, ReallocFn ralocfp, FreeFn mfreefp,
                           size_t xtramem_sz, void** usrmempp);
/* Adds the two character set ids to the arguments of OCIEnvCreate, so they are fixed by number
   here instead of being taken from the environment settings. */
OCI_API sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 mode, void* ctxp, MallocFn malocfp, ReallocFn ralocfp,
                              FreeFn mfreefp, size_t xtramem_sz, void** usrmempp, ub2 charset, ub2 ncharset);
/* Returns an id and not a status code. An unknown name gives 0, so comparing the result with
   OCI_SUCCESS would take the failure for success. */
OCI_API ub2 OCINlsCharSetNameToId(void* hndl, const OraText* name);
OCI_API sword OCINlsNumericInfoGet(void* hndl, OCIError* errhp, sb4* val, ub2 item);
OCI_API sword OCINlsEnvironmentVariableGet(void* val, size_t size, ub2 item, ub2 charset, size_t* rsize);
/* Destination and source lengths are byte counts, and rsize receives the bytes produced. A
   conversion can make text longer, so the destination needs more room than the source length
   suggests. */
OCI_API sword OCINlsCharSetConvert(void* hndl, OCIError* errhp, ub2 dstid, void* dstp, size_t dstlen, ub2 srcid,
                                   const void* srcp, size_t srclen, size_t* rsize);
/* The new handle is returned through hndlpp and belongs to parenth, so children should be released
   before or along with their parent. */
OCI_API sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp);
OCI_API sword OCIHandleFree(void* hndlp, ub4 type);
OCI_API sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t xtramem_sz, void** usrmempp);
OCI_API sword OCIDescriptorFree(void* descp, ub4 type);
/* Records are numbered from 1, and a caller that wants them all raises recordno until OCI_NO_DATA.
   The message goes into the caller's buffer of bufsiz bytes. */
OCI_API sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                          ub4 type);
/* The explicit way to connect: attach a server handle, set it and a session handle on a service
   context, then begin the session. Closing runs in reverse, with OCISessionEnd before
   OCIServerDetach. */
OCI_API sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4 mode);
OCI_API sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
OCI_API sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
OCI_API sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
/* The short way to connect: it creates the service context itself, hence the double pointer. Such
   a context is ended with OCILogoff, not with the separate session and server calls. */
OCI_API sword OCILogon2(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 uname_len,
                        const OraText* password, ub4 passwd_len, const OraText* dbname, ub4 dbname_len, ub4 mode);
OCI_API sword OCILogoff(OCISvcCtx* svchp, OCIError* errhp);
/* The client writes through an untyped attributep, so the variable must have exactly the width
   listed for the attribute. A ub2 variable for a ub4 value would let the write run over its
   neighbour. */
OCI_API sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                         OCIError* errhp);
OCI_API sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp);
OCI_API sword OCIPing(OCISvcCtx* svchp, OCIError* errhp, ub4 mode);
/* The handle type is a ub1 here, while the other calls pass it as a ub4. */
OCI_API sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype);
OCI_API sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, uword timeout, ub4 flags);
OCI_API sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
/* Takes the service context as void*, unlike OCITransCommit, so the compiler accepts any pointer
   here. */
OCI_API sword OCITransRollback(void* svchp, OCIError* errhp, ub4 flags);
OCI_API sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4 language,
                             ub4 mode);
/* For a query iters may be 0, which executes without fetching; for other statements it is the
   number of rows to process, so 0 would not run them once. rowoff is the first row used in the
   bound arrays. */
OCI_API sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                             const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
OCI_API sword OCIStmtFetch2(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset, ub4 mode);
/* Positions count from 1. The call records addresses, and the values are read at execution, so
   valuep, indp and alenp must stay valid until then. For arrays, value_sz is the size of one
   element. */
OCI_API sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                           ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
/* The mirror image of a bind: the buffers are written during fetches, so they have to outlive
   every fetch that uses them. rlenp and rcodep receive the length and column code per row. */
OCI_API sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position, void* valuep,
                             sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
OCI_API sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ,
                             ub1 info_level, ub1 objtyp, OCIDescribe* dschp);
OCI_API sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);
OCI_API sword OCILobOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub1 mode);
OCI_API sword OCILobClose(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
/* amtp is both input and output: the amount wanted, then the amount delivered. Offsets start at 1.
   For character LOBs the amount and offset count characters, while bufl stays in bytes. */
OCI_API sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                         ub4 bufl, void* ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
OCI_API sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                          ub4 buflen, ub1 piece, void* ctxp, OCICallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
/* The locator must already be allocated as a descriptor; this call makes it refer to a new
   temporary LOB. Freeing that LOB and freeing the descriptor are two separate steps. */
OCI_API sword OCILobCreateTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub2 csid, ub1 csfrm,
                                    ub1 lobtype, boolean cache, OCIDuration duration);
OCI_API sword OCILobFreeTemporary(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
OCI_API sword OCILobIsTemporary(OCIEnv* envhp, OCIError* errhp, OCILobLocator* locp, boolean* is_temporary);
OCI_API sword OCINumberAssign(OCIError* err, const OCINumber* from, OCINumber* to);
/* The ordering arrives in *result, while the returned value is just the status. Both are sword, so
   mixing them up compiles. */
OCI_API sword OCINumberCmp(OCIError* err, const OCINumber* number1, const OCINumber* number2, sword* result);
OCI_API sword OCINumberAdd(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
OCI_API sword OCINumberMul(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
OCI_API sword OCINumberDiv(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
OCI_API sword OCINumberMod(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
OCI_API sword OCINumberNeg(OCIError* err, const OCINumber* number, OCINumber* result);
/* The integer is read through void* using inum_length bytes and the sign flag, so both must
   describe the actual variable: the byte 0xFF is -1 when signed and 255 when unsigned. */
OCI_API sword OCINumberFromInt(OCIError* err, const void* inum, uword inum_length, uword inum_s_flag,
                               OCINumber* number);
OCI_API sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl);
OCI_API sword OCINumberFromReal(OCIError* err, const void* rnum, uword rnum_length, OCINumber* number);
/* rsl_length selects the float type by its size, so pass sizeof of the variable that rsl points
   to. */
OCI_API sword OCINumberToReal(OCIError* err, const OCINumber* number, uword rsl_length, void* rsl);
OCI_API sword OCINumberFromText(OCIError* err, const OraText* str, ub4 str_length, const OraText* fmt, ub4 fmt_length,
                                const OraText* nls_params, ub4 nls_p_length, OCINumber* number);
/* buf_size goes in as the capacity of buf and comes back as the length written, so it must be set
   again before each call that reuses the buffer. */
OCI_API sword OCINumberToText(OCIError* err, const OCINumber* number, const OraText* fmt, ub4 fmt_length,
                              const OraText* nls_params, ub4 nls_p_length, ub4* buf_size, OraText* buf);
/* nDig counts decimal places, not base-100 digits: 1.5 shifted by 2 is 150, and negative counts
   divide. */
OCI_API sword OCINumberShift(OCIError* err, const OCINumber* number, const sword nDig, OCINumber* result);
OCI_API sword OCINumberSign(OCIError* err, const OCINumber* number, sword* result);
OCI_API sword OCINumberTrunc(OCIError* err, const OCINumber* number, sword decplace, OCINumber* result);
OCI_API sword OCINumberIsZero(OCIError* err, const OCINumber* number, boolean* result);
OCI_API sword OCIDateTimeAssign(void* hndl, OCIError* err, const OCIDateTime* from, OCIDateTime* to);
/* fsec is the fraction in nanoseconds, so half a second is 500000000. The time zone is text with
   its own length. */
OCI_API sword OCIDateTimeConstruct(void* hndl, OCIError* err, OCIDateTime* datetime, sb2 year, ub1 month, ub1 day,
                                   ub1 hour, ub1 min, ub1 sec, ub4 fsec, OraText* timezone, size_t timezone_length);
OCI_API sword OCIDateTimeConvert(void* hndl, OCIError* err, OCIDateTime* indate, OCIDateTime* outdate);
OCI_API sword OCIDateTimeFromText(void* hndl, OCIError* err, const OraText* date_str, size_t dstr_length,
                                  const OraText* fmt, ub1 fmt_length, const OraText* lang_name, size_t lang_length,
                                  OCIDateTime* datetime);
/* fmt_length is a single byte, so a format longer than 255 characters would have its length cut by
   the conversion. */
OCI_API sword OCIDateTimeToText(void* hndl, OCIError* err, const OCIDateTime* date, const OraText* fmt, ub1 fmt_length,
                                ub1 fsprec, const OraText* lang_name, size_t lang_length, ub4* buf_size, OraText* buf);
OCI_API sword OCIDateTimeGetDate(void* hndl, OCIError* err, const OCIDateTime* datetime, sb2* year, ub1* month,
                                 ub1* day);
/* Takes a non-const datetime, unlike OCIDateTimeGetDate, so a caller holding a const pointer needs
   a cast here. */
OCI_API sword OCIDateTimeGetTime(void* hndl, OCIError* err, OCIDateTime* datetime, ub1* hour, ub1* min, ub1* sec,
                                 ub4* fsec);
OCI_API sword OCIDateTimeGetTimeZoneName(void* hndl, OCIError* err, const OCIDateTime* datetime, ub1* buf, ub4* buflen);
OCI_API sword OCIDateTimeIntervalAdd(void* hndl, OCIError* err, OCIDateTime* datetime, OCIInterval* inter,
                                     OCIDateTime* outdatetime);
OCI_API sword OCIIntervalAssign(void* hndl, OCIError* err, const OCIInterval* inpinter, OCIInterval* outinter);
OCI_API sword OCIIntervalFromNumber(void* hndl, OCIError* err, OCIInterval* interval, OCINumber* number);
OCI_API sword OCIIntervalToNumber(void* hndl, OCIError* err, OCIInterval* interval, OCINumber* number);
OCI_API sword OCIIntervalFromText(void* hndl, OCIError* err, const OraText* inpstring, size_t str_len,
                                  OCIInterval* result);
OCI_API sword OCIIntervalToText(void* hndl, OCIError* err, const OCIInterval* interval, ub1 lfprec, ub1 fsprec,
                                OraText* buffer, size_t buflen, size_t* resultlen);
/* The parts are signed because an interval can be negative. The outputs come before the interval
   argument, the reverse of the date-time getters. */
OCI_API sword OCIIntervalGetDaySecond(void* hndl, OCIError* err, sb4* dy, sb4* hr, sb4* mm, sb4* ss, sb4* fsec,
                                      const OCIInterval* interval);
OCI_API sword OCIIntervalSetDaySecond(void* hndl, OCIError* err, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec,
                                      OCIInterval* result);
OCI_API sword OCIIntervalGetYearMonth(void* hndl, OCIError* err, sb4* yr, sb4* mnth, const OCIInterval* interval);
OCI_API sword OCIIntervalSetYearMonth(void* hndl, OCIError* err, sb4 yr, sb4 mnth, OCIInterval* result);
/* Takes an array of count handles, whereas OCISubscriptionUnRegister below takes a single one and
   must be called once for each. */
OCI_API sword OCISubscriptionRegister(OCISvcCtx* svchp, OCISubscription** subscrhpp, ub2 count, OCIError* errhp,
                                      ub4 mode);
OCI_API sword OCISubscriptionUnRegister(OCISvcCtx* svchp, OCISubscription* subscrhp, OCIError* errhp, ub4 mode);
OCI_API sword OCISubscriptionPost(OCISvcCtx* svchp, OCISubscription** subscrhpp, ub2 count, OCIError* errhp, ub4 mode);
/* hndlp: a service context or a server handle. OCIBreak may be called from another thread while a call runs. */
OCI_API sword OCIBreak(void* hndlp, OCIError* errhp);
/* Follows an OCIBreak on the same handle, to bring the connection back in step before it is used
   for further calls. */
OCI_API sword OCIReset(void* hndlp, OCIError* errhp);

/* Function-pointer types, one per entry: <name>Fn. */
typedef sword (*OCIEnvCreateFn)(OCIEnv** envhpp, ub4 mode, void* ctxp, MallocFn malocfp, ReallocFn ralocfp,
                                FreeFn mfreefp, size_t xtramem_sz, void** usrmempp);
/* These types repeat the prototypes above by hand. An address found at run time carries no type,
   so a mismatch would go unnoticed by the compiler and make the call undefined; change a prototype
   and its type together. */
typedef sword (*OCIEnvNlsCreateFn)(OCIEnv** envhpp, ub4 mode, void* ctxp, MallocFn malocfp, ReallocFn ralocfp,
                                   FreeFn mfreefp, size_t xtramem_sz, void** usrmempp, ub2 charset, ub2 ncharset);
/* The one type here that returns ub2. A negative status such as YORV_OCI_NOT_LOADED cannot be
   expressed in it, because -9 would become 65527. */
typedef ub2 (*OCINlsCharSetNameToIdFn)(void* hndl, const OraText* name);
typedef sword (*OCINlsNumericInfoGetFn)(void* hndl, OCIError* errhp, sb4* val, ub2 item);
typedef sword (*OCINlsEnvironmentVariableGetFn)(void* val, size_t size, ub2 item, ub2 charset, size_t* rsize);
typedef sword (*OCINlsCharSetConvertFn)(void* hndl, OCIError* errhp, ub2 dstid, void* dstp, size_t dstlen, ub2 srcid,
                                        const void* srcp, size_t srclen, size_t* rsize);
typedef sword (*OCIHandleAllocFn)(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp);
typedef sword (*OCIHandleFreeFn)(void* hndlp, ub4 type);
typedef sword (*OCIDescriptorAllocFn)(const void* parenth, void** descpp, ub4 type, size_t xtramem_sz, void** usrmempp);
typedef sword (*OCIDescriptorFreeFn)(void* descp, ub4 type);
typedef sword (*OCIErrorGetFn)(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                               ub4 type);
typedef sword (*OCIServerAttachFn)(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4 mode);
typedef sword (*OCIServerDetachFn)(OCIServer* srvhp, OCIError* errhp, ub4 mode);
typedef sword (*OCISessionBeginFn)(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
typedef sword (*OCISessionEndFn)(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
typedef sword (*OCILogon2Fn)(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 uname_len,
                             const OraText* password, ub4 passwd_len, const OraText* dbname, ub4 dbname_len, ub4 mode);
typedef sword (*OCILogoffFn)(OCISvcCtx* svchp, OCIError* errhp);
typedef sword (*OCIAttrGetFn)(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                              OCIError* errhp);
typedef sword (*OCIAttrSetFn)(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                              OCIError* errhp);
typedef sword (*OCIPingFn)(OCISvcCtx* svchp, OCIError* errhp, ub4 mode);
typedef sword (*OCIServerVersionFn)(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype);
typedef sword (*OCITransStartFn)(OCISvcCtx* svchp, OCIError* errhp, uword timeout, ub4 flags);
typedef sword (*OCITransCommitFn)(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
typedef sword (*OCITransRollbackFn)(void* svchp, OCIError* errhp, ub4 flags);
typedef sword (*OCIStmtPrepareFn)(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len, ub4 language,
                                  ub4 mode);
typedef sword (*OCIStmtExecuteFn)(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                                  const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
typedef sword (*OCIStmtFetch2Fn)(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset,
                                 ub4 mode);
typedef sword (*OCIBindByPosFn)(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, void* valuep,
                                sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len,
                                ub4* curelep, ub4 mode);
typedef sword (*OCIDefineByPosFn)(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position, void* valuep,
                                  sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
typedef sword (*OCIDescribeAnyFn)(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ,
                                  ub1 info_level, ub1 objtyp, OCIDescribe* dschp);
typedef sword (*OCIParamGetFn)(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);
typedef sword (*OCILobOpenFn)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub1 mode);
typedef sword (*OCILobCloseFn)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
typedef sword (*OCILobReadFn)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                              ub4 bufl, void* ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
typedef sword (*OCILobWriteFn)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                               void* bufp, ub4 buflen, ub1 piece, void* ctxp, OCICallbackLobWrite cbfp, ub2 csid,
                               ub1 csfrm);
typedef sword (*OCILobCreateTemporaryFn)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub2 csid, ub1 csfrm,
                                         ub1 lobtype, boolean cache, OCIDuration duration);
typedef sword (*OCILobFreeTemporaryFn)(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp);
typedef sword (*OCILobIsTemporaryFn)(OCIEnv* envhp, OCIError* errhp, OCILobLocator* locp, boolean* is_temporary);
typedef sword (*OCINumberAssignFn)(OCIError* err, const OCINumber* from, OCINumber* to);
typedef sword (*OCINumberCmpFn)(OCIError* err, const OCINumber* number1, const OCINumber* number2, sword* result);
typedef sword (*OCINumberAddFn)(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
typedef sword (*OCINumberMulFn)(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
typedef sword (*OCINumberDivFn)(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
typedef sword (*OCINumberModFn)(OCIError* err, const OCINumber* number1, const OCINumber* number2, OCINumber* result);
typedef sword (*OCINumberNegFn)(OCIError* err, const OCINumber* number, OCINumber* result);
typedef sword (*OCINumberFromIntFn)(OCIError* err, const void* inum, uword inum_length, uword inum_s_flag,
                                    OCINumber* number);
typedef sword (*OCINumberToIntFn)(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl);
typedef sword (*OCINumberFromRealFn)(OCIError* err, const void* rnum, uword rnum_length, OCINumber* number);
typedef sword (*OCINumberToRealFn)(OCIError* err, const OCINumber* number, uword rsl_length, void* rsl);
typedef sword (*OCINumberFromTextFn)(OCIError* err, const OraText* str, ub4 str_length, const OraText* fmt,
                                     ub4 fmt_length, const OraText* nls_params, ub4 nls_p_length, OCINumber* number);
typedef sword (*OCINumberToTextFn)(OCIError* err, const OCINumber* number, const OraText* fmt, ub4 fmt_length,
                                   const OraText* nls_params, ub4 nls_p_length, ub4* buf_size, OraText* buf);
/* The const on nDig concerns the callee's own copy and is not part of the function type, so a
   function declared without it still matches. */
typedef sword (*OCINumberShiftFn)(OCIError* err, const OCINumber* number, const sword nDig, OCINumber* result);
typedef sword (*OCINumberSignFn)(OCIError* err, const OCINumber* number, sword* result);
typedef sword (*OCINumberTruncFn)(OCIError* err, const OCINumber* number, sword decplace, OCINumber* result);
typedef sword (*OCINumberIsZeroFn)(OCIError* err, const OCINumber* number, boolean* result);
typedef sword (*OCIDateTimeAssignFn)(void* hndl, OCIError* err, const OCIDateTime* from, OCIDateTime* to);
typedef sword (*OCIDateTimeConstructFn)(void* hndl, OCIError* err, OCIDateTime* datetime, sb2 year, ub1 month, ub1 day,
                                        ub1 hour, ub1 min, ub1 sec, ub4 fsec, OraText* timezone,
                                        size_t timezone_length);
typedef sword (*OCIDateTimeConvertFn)(void* hndl, OCIError* err, OCIDateTime* indate, OCIDateTime* outdate);
typedef sword (*OCIDateTimeFromTextFn)(void* hndl, OCIError* err, const OraText* date_str, size_t dstr_length,
                                       const OraText* fmt, ub1 fmt_length, const OraText* lang_name, size_t lang_length,
                                       OCIDateTime* datetime);
typedef sword (*OCIDateTimeToTextFn)(void* hndl, OCIError* err, const OCIDateTime* date, const OraText* fmt,
                                     ub1 fmt_length, ub1 fsprec, const OraText* lang_name, size_t lang_length,
                                     ub4* buf_size, OraText* buf);
typedef sword (*OCIDateTimeGetDateFn)(void* hndl, OCIError* err, const OCIDateTime* datetime, sb2* year, ub1* month,
                                      ub1* day);
typedef sword (*OCIDateTimeGetTimeFn)(void* hndl, OCIError* err, OCIDateTime* datetime, ub1* hour, ub1* min, ub1* sec,
                                      ub4* fsec);
typedef sword (*OCIDateTimeGetTimeZoneNameFn)(void* hndl, OCIError* err, const OCIDateTime* datetime, ub1* buf,
                                              ub4* buflen);
typedef sword (*OCIDateTimeIntervalAddFn)(void* hndl, OCIError* err, OCIDateTime* datetime, OCIInterval* inter,
                                          OCIDateTime* outdatetime);
typedef sword (*OCIIntervalAssignFn)(void* hndl, OCIError* err, const OCIInterval* inpinter, OCIInterval* outinter);
typedef sword (*OCIIntervalFromNumberFn)(void* hndl, OCIError* err, OCIInterval* interval, OCINumber* number);
typedef sword (*OCIIntervalToNumberFn)(void* hndl, OCIError* err, OCIInterval* interval, OCINumber* number);
typedef sword (*OCIIntervalFromTextFn)(void* hndl, OCIError* err, const OraText* inpstring, size_t str_len,
                                       OCIInterval* result);
typedef sword (*OCIIntervalToTextFn)(void* hndl, OCIError* err, const OCIInterval* interval, ub1 lfprec, ub1 fsprec,
                                     OraText* buffer, size_t buflen, size_t* resultlen);
typedef sword (*OCIIntervalGetDaySecondFn)(void* hndl, OCIError* err, sb4* dy, sb4* hr, sb4* mm, sb4* ss, sb4* fsec,
                                           const OCIInterval* interval);
typedef sword (*OCIIntervalSetDaySecondFn)(void* hndl, OCIError* err, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec,
                                           OCIInterval* result);
typedef sword (*OCIIntervalGetYearMonthFn)(void* hndl, OCIError* err, sb4* yr, sb4* mnth, const OCIInterval* interval);
typedef sword (*OCIIntervalSetYearMonthFn)(void* hndl, OCIError* err, sb4 yr, sb4 mnth, OCIInterval* result);
typedef sword (*OCISubscriptionRegisterFn)(OCISvcCtx* svchp, OCISubscription** subscrhpp, ub2 count, OCIError* errhp,
                                           ub4 mode);
typedef sword (*OCISubscriptionUnRegisterFn)(OCISvcCtx* svchp, OCISubscription* subscrhp, OCIError* errhp, ub4 mode);
typedef sword (*OCISubscriptionPostFn)(OCISvcCtx* svchp, OCISubscription** subscrhpp, ub2 count, OCIError* errhp,
                                       ub4 mode);
/* Since a break may arrive while another call is running, code that wraps this pointer must not
   wait for a lock held by that running call. */
typedef sword (*OCIBreakFn)(void* hndlp, OCIError* errhp);
typedef sword (*OCIResetFn)(void* hndlp, OCIError* errhp);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* YORV_PLATFORM_OCI_OCI_ABI_H */
