/*
 * Offers a ready-made text to an interrupt handler through one atomic pointer.
 */
#include "cli/os/interrupt_notice.h"

#include <utility>

namespace korvane {

std::atomic<const std::string*> armedNoticeText{nullptr};

InterruptNotice::InterruptNotice(std::string text) : text_(std::move(text)) {}

InterruptNotice::~InterruptNotice() {
  const std::string* mine = &text_;
  // Clears the pointer only if it is still this notice's, so one armed later stays armed.
  armedNoticeText.compare_exchange_strong(mine, nullptr);
}

void InterruptNotice::arm() noexcept {
  armedNoticeText.store(&text_);
}

}  // namespace korvane
