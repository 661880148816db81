#pragma once
// The Windows window part's WebView2 runtime: where its loader is found, and
// two test seams (set in code; nothing the shipped program reads from its
// environment reaches them).
//
// The runtime is reached through WebView2Loader.dll beside the program. When
// that file is absent, the runtime's registry entries (EdgeUpdate "Clients"
// key of the WebView2 Runtime, value "pv", per machine and per user) tell an
// absent runtime from an absent loader, so that the message names what to
// install.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentarix::shell {

// Shown (title, text) when the window cannot get a web view: the runtime or
// the loader is missing.
using RuntimeMessageSink = std::function<void(std::string_view title, std::string_view text)>;

// Test seam: replaces the message box until reset with an empty function.
void set_runtime_message_sink_for_tests(RuntimeMessageSink sink);

// Test seam: the loader file to use in place of the one beside the program
// (a path that does not exist stands for an absent loader); none restores it.
void set_webview_loader_for_tests(std::optional<std::filesystem::path> loader);

// "WebView2Loader.dll" in the running program's folder.
std::filesystem::path default_webview_loader();

// The message shown when no WebView2 runtime is installed.
std::string missing_runtime_text(std::string_view product_name);

}  // namespace zentarix::shell
