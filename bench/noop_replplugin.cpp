// A capture plug-in that does nothing: it accepts any configuration, starts transactions and answers every call
// with success without looking at the records. plugin_bench runs the host's transactions through it beside the
// real plug-in, so that what the real one adds (reading the row images, writing and publishing change files) is
// the difference of the two.
#include "platform/replhost/repl_interfaces.h"

namespace {

class NoopTransaction final : public Firebird::IReplTransaction {
 public:
  void release() override { delete this; }
  int insertRecord(Firebird::IStatus*, Firebird::IAttachment*, Firebird::ITransaction*,
                   Firebird::ReplicatedRecord*) override {
    return 0;
  }
  int updateRecord(Firebird::IStatus*, Firebird::IAttachment*, Firebird::ITransaction*, Firebird::ReplicatedRecord*,
                   Firebird::ReplicatedRecord*) override {
    return 0;
  }
  int deleteRecord(Firebird::IStatus*, Firebird::IAttachment*, Firebird::ITransaction*,
                   Firebird::ReplicatedRecord*) override {
    return 0;
  }
  int storeSequence(Firebird::IStatus*, const char*, int64_t) override { return 0; }
  int commit(Firebird::IStatus*) override { return 0; }
  void startSavepoint(Firebird::IStatus*, int) override {}
  void releaseSavepoint(Firebird::IStatus*, int) override {}
  void rollbackSavepoint(int) override {}
};

class NoopPlugin final : public Firebird::IReplPlugin {
 public:
  void release() override { delete this; }
  Firebird::IReplTransaction* startTransaction(Firebird::IStatus*, int64_t) override { return new NoopTransaction; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) Firebird::IReplPlugin* getReplPlugin(Firebird::IStatus* status,
                                                                                       int version,
                                                                                       Firebird::IConfig*) {
  if (status == nullptr || version != Firebird::kReplInterfaceVersion) return nullptr;
  return new NoopPlugin;
}
