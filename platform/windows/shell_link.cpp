// Shell links (.lnk) through the shell's IShellLinkW and IPersistFile.

#include "support.hpp"

#include <objbase.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

namespace zentarix::platform {
namespace {

// COM for the calling thread for the length of one call. A thread that
// already runs COM in the other model keeps it (RPC_E_CHANGED_MODE).
struct ComScope {
  // True only when CoInitializeEx succeeded, S_FALSE included. Each success needs one
  // CoUninitialize; a failure such as RPC_E_CHANGED_MODE must not be matched by one.
  bool initialised = false;
  ComScope() { initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  ~ComScope() {
    if (initialised) CoUninitialize();
  }
};

// Holds one reference and releases it when destroyed. Copying is deleted so that two owners never
// release the same reference.
template <class Interface>
struct ComPointer {
  Interface* pointer = nullptr;
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (pointer != nullptr) pointer->Release();
  }
};

// COM must already be initialised on the thread, which is why callers declare a ComScope first.
Result<void> create_link_object(ComPointer<IShellLinkW>& link) {
  const HRESULT made = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IShellLinkW, reinterpret_cast<void**>(&link.pointer));
  if (FAILED(made)) return fail(make_error("CoCreateInstance(ShellLink)", hresult_error(made)));
  return {};
}

}  // namespace

// Failures are tagged by stage: creating the object, setting the target or reaching IPersistFile
// count as build, and only the final Save counts as write.
std::expected<void, ShellLinkError> write_shell_link(const std::filesystem::path& link_path,
                                                     const std::filesystem::path& target) {
  const auto build_error = [](Error e) {
    return std::unexpected(ShellLinkError{ShellLinkStage::build, std::move(e)});
  };
  // Declared before the ComPointers, so it is destroyed after them: every Release runs before
  // CoUninitialize.
  ComScope com;
  ComPointer<IShellLinkW> link;
  if (auto made = create_link_object(link); !made) return build_error(made.error());
  if (const HRESULT set = link.pointer->SetPath(target.c_str()); FAILED(set)) {
    return build_error(make_error("IShellLinkW::SetPath", hresult_error(set)));
  }
  ComPointer<IPersistFile> file;
  const HRESULT queried =
      link.pointer->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.pointer));
  if (FAILED(queried)) return build_error(make_error("IPersistFile", hresult_error(queried)));
  // TRUE makes link_path the object's current file after the save.
  if (const HRESULT saved = file.pointer->Save(link_path.c_str(), TRUE); FAILED(saved)) {
    return std::unexpected(ShellLinkError{
        ShellLinkStage::write, make_error("IPersistFile::Save", hresult_error(saved))});
  }
  return {};
}

Result<std::filesystem::path> read_shell_link_target(const std::filesystem::path& link_path) {
  ComScope com;
  ComPointer<IShellLinkW> link;
  if (auto made = create_link_object(link); !made) return fail(made.error());
  ComPointer<IPersistFile> file;
  const HRESULT queried =
      link.pointer->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.pointer));
  if (FAILED(queried)) return fail(make_error("IPersistFile", hresult_error(queried)));
  // STGM_READ opens the link file for reading only.
  if (const HRESULT loaded = file.pointer->Load(link_path.c_str(), STGM_READ); FAILED(loaded)) {
    return fail(make_error("IPersistFile::Load", hresult_error(loaded)));
  }
  // The item ID list names the target in UTF-16; the link's location block,
  // which GetPath reports under Wine, holds only an ANSI copy of the path.
  LPITEMIDLIST items = nullptr;
  if (SUCCEEDED(link.pointer->GetIDList(&items)) && items != nullptr) {
    // 32768 wide characters, the longest path the system allows.
    std::vector<wchar_t> named(32768);
    const BOOL found = SHGetPathFromIDListEx(items, named.data(), static_cast<DWORD>(named.size()),
                                             GPFIDL_DEFAULT);
    // The ID list is freed whether or not it converted to a path.
    CoTaskMemFree(items);
    // An ID list that names no file system path falls through to GetPath.
    if (found) return std::filesystem::path(std::wstring(named.data()));
  }
  wchar_t target[MAX_PATH];
  // GetPath returns S_FALSE when the link holds no path, so only S_OK counts as success.
  // SLGP_RAWPATH returns the stored text without expanding environment variables.
  if (const HRESULT got = link.pointer->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH); got != S_OK) {
    return fail(make_error("IShellLinkW::GetPath", hresult_error(got)));
  }
  return std::filesystem::path(std::wstring(target));
}

}  // namespace zentarix::platform
