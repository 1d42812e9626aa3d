/*
 * The Remote Access Service API as this system uses it: one hand-written declaration of the four published RAS
 * entry points (ANSI forms), their structures and the few codes we act on, adapted to 64-bit Linux (DWORD is a
 * 32-bit unsigned integer, HRASCONN an opaque pointer, ULONG_PTR a pointer-sized integer, CHAR is char).
 *
 * Shared by the dial-up layer in core/ (which loads librasapi32.so by name and resolves the entries through the
 * function-pointer types below; it never links the library) and by our stand-in library in platform/rasapi (which
 * defines and exports exactly these four names).
 *
 * Plain C declarations. A connection handle returned by RasDialA belongs to the caller, who must give it back with
 * RasHangUpA (also after a failed dial, which may still hand out a half-open handle) and then wait until
 * RasGetConnectStatusA answers ERROR_INVALID_HANDLE before the handle is forgotten.
 */
#ifndef YORV_PLATFORM_RASAPI_RAS_ABI_H
#define YORV_PLATFORM_RASAPI_RAS_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(YORV_RAS_BUILDING_LIBRARY)
#define RAS_API __attribute__((visibility("default")))
#else
#define RAS_API
#endif

typedef uint32_t RAS_DWORD;
typedef struct RasConnection* HRASCONN; /* opaque; the library's own object */

/* Field lengths of the published structures (the array sizes are one more, for the terminator). */
enum {
  RAS_MaxEntryName = 256,
  RAS_MaxPhoneNumber = 128,
  RAS_MaxCallbackNumber = 128,
  RAS_MaxDeviceType = 16,
  RAS_MaxDeviceName = 128,
  RAS_UNLEN = 256,
  RAS_PWLEN = 256,
  RAS_DNLEN = 15
};

/* Dial parameters (the layout with sub-entry and callback id). dwSize must be sizeof(RASDIALPARAMSA). */
typedef struct RASDIALPARAMSA {
  RAS_DWORD dwSize;
  char szEntryName[RAS_MaxEntryName + 1];
  char szPhoneNumber[RAS_MaxPhoneNumber + 1];
  char szCallbackNumber[RAS_MaxCallbackNumber + 1];
  char szUserName[RAS_UNLEN + 1];
  char szPassword[RAS_PWLEN + 1];
  char szDomain[RAS_DNLEN + 1];
  RAS_DWORD dwSubEntry;
  uintptr_t dwCallbackId;
} RASDIALPARAMSA;

/* Connection states reported by RasGetConnectStatusA. */
typedef enum RASCONNSTATE { RASCS_OpenPort = 0, RASCS_Connected = 0x2000, RASCS_Disconnected = 0x2001 } RASCONNSTATE;

typedef struct RASCONNSTATUSA {
  RAS_DWORD dwSize; /* sizeof(RASCONNSTATUSA) */
  RASCONNSTATE rasconnstate;
  RAS_DWORD dwError;
  char szDeviceType[RAS_MaxDeviceType + 1];
  char szDeviceName[RAS_MaxDeviceName + 1];
  char szPhoneNumber[RAS_MaxPhoneNumber + 1];
} RASCONNSTATUSA;

/* Result codes. RAS's own codes start at 600. */
enum {
  RAS_SUCCESS = 0,
  RAS_ERROR_INVALID_HANDLE = 6,
  RAS_ERROR_INVALID_PARAMETER = 87,
  RAS_ERROR_INSUFFICIENT_BUFFER = 122,
  RAS_ERROR_INVALID_SIZE = 632,
  RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623,
  RAS_ERROR_LINE_BUSY = 676,
  RAS_ERROR_NO_ANSWER = 678,
  RAS_ERROR_AUTHENTICATION_FAILURE = 691
};

/* The entry points. RasDialA with no notifier dials synchronously: it returns when the connection is up or the
 * dial failed, and fills *lphRasConn in both cases when it got as far as opening a port. */
RAS_API RAS_DWORD RasDialA(void* lpRasDialExtensions, const char* lpszPhonebook, RASDIALPARAMSA* lpRasDialParams,
                           RAS_DWORD dwNotifierType, void* lpvNotifier, HRASCONN* lphRasConn);
RAS_API RAS_DWORD RasHangUpA(HRASCONN hrasconn);
RAS_API RAS_DWORD RasGetConnectStatusA(HRASCONN hrasconn, RASCONNSTATUSA* lprasconnstatus);
RAS_API RAS_DWORD RasGetErrorStringA(unsigned int ResultCode, char* lpszString, RAS_DWORD cBufSize);

typedef RAS_DWORD (*PFN_RasDialA)(void*, const char*, RASDIALPARAMSA*, RAS_DWORD, void*, HRASCONN*);
typedef RAS_DWORD (*PFN_RasHangUpA)(HRASCONN);
typedef RAS_DWORD (*PFN_RasGetConnectStatusA)(HRASCONN, RASCONNSTATUSA*);
typedef RAS_DWORD (*PFN_RasGetErrorStringA)(unsigned int, char*, RAS_DWORD);

#ifdef __cplusplus
}
#endif

#endif /* YORV_PLATFORM_RASAPI_RAS_ABI_H */
