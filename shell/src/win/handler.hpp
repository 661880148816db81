#pragma once
// The callback objects the WebView2 host hands to the runtime: each
// implements one handler interface with a function.

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "com.hpp"

namespace zentarix::shell::win {

// Logs at ERROR that the handler for `purpose` ended with an exception
// (`reason`) and gives the failed result its Invoke returns.
HRESULT handler_failed(std::string_view purpose, std::string_view reason) noexcept;

// A reference-counted object implementing the handler interface `Interface`
// (IID `iid`), whose single method Invoke(Args...) calls `body`.
template <class Interface, const GUID& iid, class... Args>
struct ComHandler final : Interface {
  std::atomic<ULONG> references{1};
  std::string purpose;  // what the handler is for, named in the log
  std::function<HRESULT(Args...)> body;

  ComHandler(std::string what, std::function<HRESULT(Args...)> function)
      : purpose(std::move(what)), body(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(wanted, IID_IUnknown) || IsEqualIID(wanted, iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  // The runtime's frames are not ours to unwind: an exception ends here.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    try {
      return body(args...);
    } catch (const std::exception& error) {
      return handler_failed(purpose, error.what());
    } catch (...) {
      return handler_failed(purpose, "an exception that is not a std::exception");
    }
  }
};

// A new handler with one reference, owned by the returned ComRef.
template <class Handler, class Function>
ComRef<Handler> make_handler(std::string purpose, Function function) {
  return ComRef<Handler>::adopt(new Handler(std::move(purpose), std::move(function)));
}

}  // namespace zentarix::shell::win
