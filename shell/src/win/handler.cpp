// The one way out of a handler whose body threw.

#include "handler.hpp"

#include "window/app_core.hpp"
#include "zentarix/common/log.hpp"

namespace zentarix::shell::win {

HRESULT handler_failed(std::string_view purpose, std::string_view reason) noexcept {
  try {
    log::emit(log::Level::error, kLogTarget, "web-view handler failed",
              {log::field("handler", purpose), log::field("reason", reason)});
  } catch (...) {
    // Nothing is left to tell it with (the log itself could not allocate).
  }
  return E_FAIL;
}

}  // namespace zentarix::shell::win
