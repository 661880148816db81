// The built zentarix-hub.exe: its resources read back from the file (icon
// group, version block, manifest), its image header (GUI subsystem, 1 MiB
// main-thread stack), and one smoke run under the WebView2 stand-in that
// answers a command from the page, within the runtime's rules, and leaves a
// screenshot of its window.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zentarix/testing/temp_dir.hpp"

namespace {

using ::testing::HasSubstr;

// Path of the built hub program, taken from the build macro ZENTARIX_HUB_PROGRAM; every test in
// this file reads or runs that one file.
const std::filesystem::path kProgram(ZENTARIX_HUB_PROGRAM);

// Loads the program as a data file and resource image, so its resources can be read without
// running any of its code. The handle is null when loading fails, which each test asserts before
// use, and the destructor frees it only when set.
struct Module {
  HMODULE handle = LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (handle != nullptr) FreeLibrary(handle);
  }
};

// Resource types by number: 3 an icon image, 14 an icon group, 24 a manifest.
constexpr WORD kIcon = 3, kIconGroup = 14, kManifest = 24;

// Returns a view straight into the loaded module's resource bytes, so the view is valid only while
// the module stays loaded. A resource that is not found gives an empty view, and the manifest test
// relies on a size of zero to mean absent.
std::string_view resource(HMODULE module, WORD type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(type));
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
}

#pragma pack(push, 2)
// On-disk layout of an icon group resource. Packing to 2 bytes keeps the sizes exact: 6 bytes for
// this header and 14 for each entry.
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
// One group entry. A width or height byte of 0 means 256, and id names the separate icon image
// resource that holds the pixels.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ProgramResources, TheIconGroupHoldsSixSizesInThirtyTwoBitColour) {
  Module program;
  ASSERT_NE(program.handle, nullptr);
  const std::string_view group = resource(program.handle, kIconGroup, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  const auto* header = reinterpret_cast<const GroupIconHeader*>(group.data());
  ASSERT_EQ(header->count, 6);
  // The group must be exactly the header plus six entries, 6 + 6 × 14 = 90 bytes, so no extra or
  // truncated entries pass.
  ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + 6 * sizeof(GroupIconEntry));
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(group.data() + sizeof(GroupIconHeader));
  std::vector<int> sizes;
  for (int i = 0; i < 6; ++i) {
    // A byte cannot hold 256, so a stored width of 0 is read as 256.
    sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(entries[i].width, entries[i].height);
    EXPECT_EQ(entries[i].bit_count, 32);
    // Each image is there and Windows makes an icon of it.
    const std::string_view image = resource(program.handle, kIcon, MAKEINTRESOURCEW(entries[i].id));
    // The image's real size must equal the byte count its group entry claims.
    ASSERT_EQ(image.size(), entries[i].bytes);
    const int side = sizes.back();
    // TRUE asks for an icon rather than a cursor, sized side × side from the entry just read.
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(image.data())),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, side, side, 0);
    EXPECT_NE(icon, nullptr) << side;
    if (icon != nullptr) DestroyIcon(icon);
  }
  // The entries must appear in this ascending order, not merely all be present.
  EXPECT_THAT(sizes, ::testing::ElementsAre(16, 24, 32, 48, 64, 256));
}

// Reads one string from the table keyed 000004b0 (language 0000, code page 04b0, which is 1200),
// the same pair the translation check expects. Each UTF-16 unit is copied into one char, which the
// ASCII expected values match. "<missing>" makes an absent string show plainly in a failed
// comparison.
std::string version_string(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
    return "<missing>";
  }
  std::string text;
  for (const wchar_t* c = value; *c != 0; ++c) text.push_back(static_cast<char>(*c));
  return text;
}

TEST(ProgramResources, TheVersionBlockNamesTheProductInOneNeutralUnicodeTable) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each version DWORD packs two 16-bit parts, high word first: 0x00010000 is 1 and 0, 0x00110000
  // is 17 and 0, together giving the 1.0.17 checked in the strings below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00110000u);  // 17.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00110000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length));
  // Exactly one translation pair: the returned length equals one 4-byte language and code-page
  // entry.
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translations[0].language, 0);
  EXPECT_EQ(translations[0].code_page, 1200);
  EXPECT_EQ(version_string(block, L"CompanyName"), "Zentarix Ltd");
  EXPECT_EQ(version_string(block, L"FileDescription"), "Zentarix Hub");
  EXPECT_EQ(version_string(block, L"ProductName"), "Zentarix Hub");
  EXPECT_EQ(version_string(block, L"FileVersion"), "1.0.17");
  EXPECT_EQ(version_string(block, L"ProductVersion"), "1.0.17");
  EXPECT_THAT(version_string(block, L"LegalCopyright"), HasSubstr("Zentarix Ltd"));
}

TEST(ProgramResources, TheManifestAsksForCommonControlsSixPerMonitorDpiAndLongPaths) {
  Module program;
  ASSERT_NE(program.handle, nullptr);
  // Manifest resource number 1 is copied into a std::string so substring matchers can search it.
  const std::string manifest(resource(program.handle, kManifest, MAKEINTRESOURCEW(1)));
  ASSERT_FALSE(manifest.empty());
  EXPECT_THAT(manifest, HasSubstr(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"));
  EXPECT_THAT(manifest, HasSubstr("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"));
  EXPECT_THAT(manifest, HasSubstr(">true/pm</dpiAware>"));
  EXPECT_THAT(manifest, HasSubstr(">true</longPathAware>"));
  // One manifest only: the linker's default one is not added beside ours.
  EXPECT_EQ(resource(program.handle, kManifest, MAKEINTRESOURCEW(2)).size(), 0u);
}

// Reads the whole file and follows e_lfanew from the DOS header to the NT headers, read with the
// 64-bit layout. 1024 × 1024 is 1,048,576 bytes of reserved stack.
TEST(ProgramImage, AGuiProgramWithTheDefaultMainThreadStack) {
  std::ifstream file(kProgram, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt->OptionalHeader.SizeOfStackReserve, 1024u * 1024u);
}

// ---- One run of the real program under the stand-in --------------------------

// The answer the window posted for the page's call `id` (null: none yet).
nlohmann::json posted_answer(const std::string& log, int id) {
  // Each log line is a JSON object. Parsing with exceptions off yields a discarded value for lines
  // that are not JSON, and those are skipped. The text field of a posted entry is itself JSON,
  // parsed a second time. The first answer whose id matches is returned.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || entry.value("event", "") != "posted") continue;
    const auto message = nlohmann::json::parse(entry.value("text", ""), nullptr, false);
    if (!message.is_discarded() && message.value("kind", "") == "answer" && message.value("id", 0) == id) return message;
  }
  return nullptr;
}

// The window's client area as a 24-bit bottom-up BMP file.
bool save_screenshot(HWND hwnd, const std::filesystem::path& file) {
  // Copies what the screen shows under the window's frame rectangle, so anything overlapping the
  // window is captured too.
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  // The bitmap is selected back out of the memory DC before GetDIBits reads it.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height makes the DIB bottom-up, the row order BMP files use.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  // Rows are padded to a multiple of 4 bytes: a width of 801 gives 2403 + 3 = 2406, masked down to
  // 2404.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // GDI objects are released before this early return, so a failed copy leaks nothing.
  if (!copied) return false;
  BITMAPFILEHEADER header{};
  // The BMP signature "BM" as a little-endian WORD. The pixels start after the 14-byte file header
  // and the 40-byte info header, at offset 54.
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

// Runs a copy of the real program from a private folder, with the loader library copied in beside
// it, then checks its answer and the log that library writes.
TEST(ProgramSmokeRun, StartsItsWindowAndAnswersThePage) {
  zentarix::testing::TempDir temp;
  const std::filesystem::path folder = temp.path() / "program";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kProgram, folder / "zentarix-hub.exe");
  std::filesystem::copy_file(std::filesystem::path(ZENTARIX_WEBVIEW_STANDIN), folder / "WebView2Loader.dll");
  const std::filesystem::path log_file = temp.path() / "standin.log";

  // The program's own environment: this test's folders, the stand-in's log
  // and the page's first call, and a web API nobody listens on.
  std::wstring environment;
  // Builds a Unicode environment block: each entry ends in its own NUL, and the extra NUL appended
  // after the last entry ends the block.
  const auto add = [&environment](const std::wstring& entry) { environment += entry + L'\0'; };
  for (const wchar_t* name : {L"SystemRoot", L"windir", L"PATH", L"TEMP", L"TMP", L"USERPROFILE", L"LOCALAPPDATA",
                              L"APPDATA", L"WINEPREFIX", L"DISPLAY"}) {
    // 32768 characters is the largest value a variable can hold. Variables that are unset or empty
    // return 0 and are left out.
    wchar_t value[32768] = {};
    if (GetEnvironmentVariableW(name, value, 32768) > 0) add(std::wstring(name) + L"=" + value);
  }
  add(L"ZENTARIX_STANDIN_LOG=" + log_file.wstring());
  // The page's first call carries id 1, the id that posted_answer looks for below.
  add(LR"(ZENTARIX_STANDIN_PAGE_CALLS={"id":1,"cmd":"hub_info","args":{}})");
  add(L"ZENTARIX_API_BASE=http://127.0.0.1:9");
  add(L"ZENTARIX_LOG=zentarix_hub_gui=info");
  environment += L'\0';

  // Ends the program however the test ends.
  struct Child {
    PROCESS_INFORMATION info{};
    // Runs on every exit path, including a failed ASSERT. It terminates the program even if it
    // already exited, waits up to 10 s, then closes both handles.
    ~Child() {
      if (info.hProcess == nullptr) return;
      TerminateProcess(info.hProcess, 0);
      WaitForSingleObject(info.hProcess, 10'000);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
  } child;
  PROCESS_INFORMATION& process = child.info;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The path is quoted in case the temporary folder holds spaces. It is a mutable string because
  // CreateProcessW may write into its command line.
  std::wstring command_line = L"\"" + (folder / "zentarix-hub.exe").wstring() + L"\"";
  // Taken before the process is created, so the timing includes process start.
  const auto started_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), folder.c_str(), &startup, &process))
      << GetLastError();

  // Wait for the answer to the page's call (bounded; checked every 50 ms).
  std::string log;
  nlohmann::json answer;
  bool answered = false;
  // The loop ends on an answer, on the program exiting, or after 90 s. The log may not exist yet
  // in the first rounds.
  while (!answered && std::chrono::steady_clock::now() - started_at < std::chrono::seconds(90)) {
    // The 50 ms wait on the process handle doubles as the polling delay.
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
    std::error_code missing;
    if (!std::filesystem::exists(log_file, missing)) continue;
    log = zentarix::testing::read_file(log_file);
    answer = posted_answer(log, 1);
    answered = !answer.is_null();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at);
  // Looked up by class name and title before any assertion, so the screenshot is taken while the
  // program still runs.
  HWND window = FindWindowW(L"ZentarixHubWindow", L"Zentarix Hub");
  bool saved = false;
  if (answered && window != nullptr) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    saved = save_screenshot(window, std::filesystem::path(ZENTARIX_SCREENSHOT_DIR) / "windows-smoke-run.bmp");
  }

  // On failure the whole log is printed to show how far the program got.
  ASSERT_TRUE(answered) << "no answer to the page's first call; the stand-in saw:\n" << log;
  // The runtime's rules, which the stand-in keeps track of: the first page
  // starts with the page relay in place, and nothing breaks a rule.
  std::istringstream lines(log);
  bool first_page_seen = false;
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    const std::string event = entry.value("event", "");
    if (entry.value("breach", false)) ADD_FAILURE() << "the stand-in saw " << line;
    // std::exchange returns the old flag, so only the first navigated event is checked, and it
    // must report exactly one script.
    if (event == "navigated" && !std::exchange(first_page_seen, true)) {
      EXPECT_EQ(entry.value("scripts", 0), 1) << "the first page without the page relay";
    }
  }
  EXPECT_TRUE(first_page_seen);
  // The measured time is printed for the record, not asserted.
  std::printf("process start to the first answered command: %lld ms\n", static_cast<long long>(elapsed.count()));
  EXPECT_NE(window, nullptr) << "the window titled Zentarix Hub";
  EXPECT_TRUE(saved);
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  // The answer's json field holds the command's result as JSON text, so it is parsed again.
  const auto info = nlohmann::json::parse(answer.value("json", ""), nullptr, false);
  EXPECT_EQ(info.value("version", ""), "1.0.17");
  EXPECT_EQ(info.value("api_base", ""), "http://127.0.0.1:9");
}

}  // namespace
