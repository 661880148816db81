#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

std::string_view authenticode_check_script() {
  // PowerShell writes to a pipe in the console's code page unless told
  // otherwise; UTF-8 (without a byte-order mark) keeps non-ASCII messages.
  return "try { [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false } catch { }; "
         "$ErrorActionPreference='Stop'; $s = Get-AuthenticodeSignature -LiteralPath "
         "$env:ZENTARIX_SIGNED_FILE; if ($s.Status -ne 'Valid') { Write-Error "
         "\"status=$($s.Status)\"; exit 2 }; exit 0";
}

}  // namespace zentarix::platform
