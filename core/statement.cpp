#include "core/statement.h"

namespace repl {

TChainedStatement::TChainedStatement(TStatementChain* chain) {
  if (chain != nullptr) {
    next_ = chain->head_;
    chain->head_ = this;
  }
}

void TStatementChain::ClearStatements() {
  for (TChainedStatement* s = head_; s != nullptr; s = s->next_) s->clear();
}

void TStatementChain::DeleteStatements() {
  // Advance the head before deleting, so that a destructor that looks at the chain never sees a dead statement.
  while (head_ != nullptr) {
    TChainedStatement* taken = head_;
    head_ = taken->next_;
    delete taken;
  }
}

}  // namespace repl
