/*
 * The three Oracle value types that the statement interface names (core/statement.h) and that an Oracle number
 * value holds: the NUMBER with its published layout and the opaque date-time and interval descriptors. They are
 * part of the OCI ABI, which takes them from here (platform/oci/oci_abi.h), so that a source that only names
 * them does not see the ABI's global scalar names (text, boolean, TRUE and the rest).
 *
 * Plain C declarations, usable from C and C++.
 */
#ifndef YORV_PLATFORM_OCI_OCI_TYPES_H
#define YORV_PLATFORM_OCI_OCI_TYPES_H

typedef struct OCIDateTime OCIDateTime;
typedef struct OCIInterval OCIInterval;

#define OCI_NUMBER_SIZE 22
/* Byte 0: length of what follows; then the NUMBER bytes (exponent, base-100 digits). Zero is 01 80. */
typedef struct OCINumber {
  unsigned char OCINumberPart[OCI_NUMBER_SIZE]; /* ub1 in the ABI */
} OCINumber;

#endif
