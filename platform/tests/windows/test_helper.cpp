// A small program the Windows tests start. Its role comes from its
// arguments:
//   -NoProfile -NonInteractive -Command <script>   stands in for powershell.exe:
//       records its arguments and ZENTARIX_SIGNED_FILE in the file named by
//       ZENTARIX_FAKE_CHECKER_RECORD, writes ZENTARIX_FAKE_CHECKER_STDERR to
//       stderr and exits with ZENTARIX_FAKE_CHECKER_EXIT (default 0)
//   echo <exit code> <args...>   writes each arg on its own line to stdout,
//                                "to stderr" to stderr, exits with the code
//   env <file> <name>            writes the variable's value (or "<unset>") to file
//   wait <seconds>               sleeps, then exits with 0
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name, bool& present) {
  wchar_t buffer[32768];
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  present = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return std::wstring(buffer, n);
}

void write_out(HANDLE where, const std::string& text) {
  DWORD written = 0;
  WriteFile(where, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int act_as_checker(const std::vector<std::wstring>& args) {
  bool present = false;
  const std::wstring record = variable(L"ZENTARIX_FAKE_CHECKER_RECORD", present);
  if (present) {
    std::ofstream out(record.c_str(), std::ios::binary);
    for (std::size_t i = 1; i < args.size(); ++i) out << "arg:" << utf8(args[i]) << "\n";
    const std::wstring file = variable(L"ZENTARIX_SIGNED_FILE", present);
    out << "file:" << (present ? utf8(file) : "<unset>") << "\n";
  }
  write_out(GetStdHandle(STD_ERROR_HANDLE), utf8(variable(L"ZENTARIX_FAKE_CHECKER_STDERR", present)));
  const std::wstring code = variable(L"ZENTARIX_FAKE_CHECKER_EXIT", present);
  return present ? std::stoi(code) : 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** raw = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(raw, raw + count);
  LocalFree(raw);

  if (args.size() == 5 && args[3] == L"-Command") return act_as_checker(args);
  if (args.size() >= 3 && args[1] == L"echo") {
    for (std::size_t i = 3; i < args.size(); ++i) {
      write_out(GetStdHandle(STD_OUTPUT_HANDLE), utf8(args[i]) + "\n");
    }
    write_out(GetStdHandle(STD_ERROR_HANDLE), "to stderr");
    return std::stoi(args[2]);
  }
  if (args.size() == 4 && args[1] == L"env") {
    bool present = false;
    const std::wstring value = variable(args[3].c_str(), present);
    std::ofstream out(args[2].c_str(), std::ios::binary);
    out << (present ? utf8(value) : "<unset>");
    return 0;
  }
  if (args.size() == 3 && args[1] == L"wait") {
    Sleep(static_cast<DWORD>(std::stoi(args[2])) * 1000);
    return 0;
  }
  std::fputs("unknown role\n", stderr);
  return 64;
}
