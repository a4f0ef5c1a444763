// The shared byte budget for incoming messages: waiting in turn, and giving back.
#include "ws/message_budget.h"

#include <utility>

namespace zel {

size_t MessageBudget::held() {
  MutexLock lock(mu_);
  return held_;
}

size_t MessageBudget::waiting() {
  MutexLock lock(mu_);
  return static_cast<size_t>(nextTurn_ - turn_);
}

void MessageBudget::take(size_t n) {
  MutexLock lock(mu_);
  const uint64_t mine = nextTurn_++;
  while (turn_ != mine || (held_ > 0 && held_ + n > limit_)) changed_.wait();
  held_ += n;
  ++turn_;
  changed_.signalAll();  // the next in turn may fit as well
}

void MessageBudget::takeNow(size_t n) {
  MutexLock lock(mu_);
  held_ += n;
}

void MessageBudget::give(size_t n) {
  {
    MutexLock lock(mu_);
    held_ -= n;
  }
  changed_.signalAll();
}

MessageBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(other.budget_), n_(std::exchange(other.n_, 0)) {}

MessageBudget::Lease& MessageBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    shrinkTo(0);
    budget_ = other.budget_;
    n_ = std::exchange(other.n_, 0);
  }
  return *this;
}

MessageBudget::Lease MessageBudget::Lease::sibling() const {
  Lease other;
  other.budget_ = budget_;
  return other;
}

void MessageBudget::Lease::take(size_t n) {
  if (budget_ != nullptr && n > 0) budget_->take(n);
  n_ += n;
}

void MessageBudget::Lease::takeNow(size_t n) {
  if (budget_ != nullptr && n > 0) budget_->takeNow(n);
  n_ += n;
}

void MessageBudget::Lease::shrinkTo(size_t n) {
  if (n >= n_) return;
  if (budget_ != nullptr) budget_->give(n_ - n);
  n_ = n;
}

}  // namespace zel
