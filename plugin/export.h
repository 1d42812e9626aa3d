// The one macro that makes a symbol visible outside libyorv_cdc.so. The library is built with hidden visibility
// and a linker version script, so getReplPlugin is its only export; a test reads the dynamic symbol table to
// hold it so.
#pragma once

#define CDC_EXPORT extern "C" __attribute__((visibility("default")))
