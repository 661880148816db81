#pragma once
// Small COM helpers for the WebView2 host (and its test stand-in): an owning
// interface pointer and UTF-8/UTF-16 text. The handler objects are in
// handler.hpp.

#include <windows.h>
#include <objbase.h>

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zentarix::shell::win {

// Holds one reference; releases it when reset or destroyed.
template <class T>
struct ComRef {
  T* ptr = nullptr;

  ComRef() = default;
  // Takes over a reference the caller already owns.
  static ComRef adopt(T* raw) {
    ComRef ref;
    ref.ptr = raw;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  ComRef(const ComRef& other) : ptr(other.ptr) {
    if (ptr != nullptr) ptr->AddRef();
  }
  ComRef(ComRef&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(ptr, other.ptr);
    return *this;
  }
  ~ComRef() { reset(); }
  void reset() {
    if (ptr != nullptr) std::exchange(ptr, nullptr)->Release();
  }
  T* operator->() const { return ptr; }
  T* get() const { return ptr; }
  T** out() {
    reset();
    return &ptr;
  }
  explicit operator bool() const { return ptr != nullptr; }
};

inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

inline std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                      nullptr);
  return bytes;
}

// A string the runtime allocated (CoTaskMemAlloc) as UTF-8; frees it.
inline std::string take_string(LPWSTR text) {
  std::string value = text != nullptr ? utf8(text) : std::string();
  CoTaskMemFree(text);
  return value;
}

// "HRESULT 0x…": a COM result as it appears in messages.
inline std::string hresult_text(HRESULT result) {
  return fmt::format("HRESULT 0x{:08x}", static_cast<unsigned>(result));
}

}  // namespace zentarix::shell::win
