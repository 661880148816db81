#!/usr/bin/env bash
# Checks the page in headless Chromium: serves a copy of it with the bridge
# stand-in (zentarix-stub.js) and the window's content-security policy added,
# drives it through the stub's scenarios, and asserts on the dumped DOM: the
# texts shown, the commands called with their arguments, no uncaught error
# and no policy violation. With --shots DIR it also saves screenshots at the
# window's default and minimum sizes.
#
#   check-page.sh --server PATH/zentarix-frontend-server [--chromium chromium] [--shots DIR]
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
page_dir="$(cd "$here/../.." && pwd)"
server=""
chromium="chromium"
shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server="$2"; shift 2 ;;
    --chromium) chromium="$2"; shift 2 ;;
    --shots) shots="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$server" ] || { echo "--server must name the built zentarix-frontend-server" >&2; exit 2; }

policy="default-src 'self' ipc: https://ipc.localhost; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src 'self' ipc: https://ipc.localhost https://api.zentarix.example https://docs.zentarix.example"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Two copies of the page: with the stub, and as shipped (no bridge at all).
for variant in stub plain; do
  mkdir -p "$work/root/$variant"
  cp "$page_dir"/index.html "$page_dir"/app.css "$page_dir"/messages.js "$page_dir"/app.js "$page_dir"/logo.svg "$work/root/$variant/"
  sed -i "s#<meta charset=\"utf-8\">#<meta charset=\"utf-8\">\n  <meta http-equiv=\"Content-Security-Policy\" content=\"$policy\">#" \
    "$work/root/$variant/index.html"
done
cp "$here/zentarix-stub.js" "$work/root/stub/"
sed -i 's#<script src="app.js"></script>#<script src="zentarix-stub.js"></script>\n  <script src="app.js"></script>#' \
  "$work/root/stub/index.html"
grep -q 'zentarix-stub.js' "$work/root/stub/index.html" || { echo "could not add the stub to the page" >&2; exit 1; }

# A free port: try a few random ones until the server binds.
for _ in 1 2 3 4 5 6 7 8; do
  port=$((20000 + RANDOM % 20000))
  "$server" --root "$work/root" --host 127.0.0.1 --port "$port" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 50); do
    if grep -q '^serving' "$work/server.log" 2>/dev/null; then break 2; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  wait "$server_pid" 2>/dev/null
  server_pid=""
done
[ -n "$server_pid" ] || { echo "the static server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
base="http://127.0.0.1:$port"

browse() {  # browse OUTPUT-FLAG URL [size]
  local profile
  profile="$(mktemp -d "$work/profile.XXXX")"
  "$chromium" --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
    --user-data-dir="$profile" --virtual-time-budget=8000 --window-size="${3:-1100,720}" \
    "$1" "$2" 2>>"$work/chromium.log"
}

failures=0
fail() { echo "FAIL [$case_name] $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$1" "$dom" || fail "missing: $1"; }
lacks() { if grep -qF -- "$1" "$dom"; then fail "unexpected: $1"; fi; }
matches() { grep -qE -- "$1" "$dom" || fail "no match for: $1"; }
count_is() {  # count_is N TEXT
  local n
  n="$(grep -oF -- "$2" "$dom" | wc -l)"
  [ "$n" -eq "$1" ] || fail "expected $1 x '$2', found $n"
}

# Runs one scenario in the background; its DOM lands in $work/dom/NAME.html.
mkdir -p "$work/dom"
# Background browser runs; finish_batch waits for them (not for the server).
batch=()
start_case() {  # start_case NAME QUERY [variant]
  browse --dump-dom "$base/${3:-stub}/index.html?$2" >"$work/dom/$1.html" &
  batch+=($!)
}
shoot() {  # shoot FILE URL SIZE
  browse --screenshot="$1" "$2" "$3" &
  batch+=($!)
}
finish_batch() {
  for pid in "${batch[@]}"; do wait "$pid"; done
  batch=()
}

start_case no-bridge "" plain
start_case signed-out "scenario=signed-out"
start_case login "scenario=signed-out&do=login"
start_case login-refused "scenario=signed-out-failing&do=login"
start_case empty-login "scenario=signed-out&do=empty-login"
start_case register "scenario=signed-out&do=register"
start_case register-no-name "scenario=signed-out&do=register-no-name"
finish_batch
start_case signed-in "scenario=signed-in"
start_case install "scenario=signed-in&do=install:lic-demo-paint"
start_case uninstall "scenario=signed-in&do=uninstall:lic-demo-notes"
start_case pending "scenario=pending&do=install:lic-demo-paint"
start_case failing "scenario=failing&do=install:lic-demo-paint,heartbeat,update,telemetry-toggle"
start_case panels "scenario=signed-in&do=heartbeat,update,update-install,restart"
finish_batch
start_case library-error "scenario=library-error"
start_case empty "scenario=empty"
start_case signout "scenario=signed-in&do=signout"
start_case telemetry "scenario=signed-in&do=telemetry-toggle,heartbeat"
start_case help "scenario=signed-in&do=help"
start_case help-refused "scenario=failing&do=help"
finish_batch

check_common() {
  has '{"done":true}'
  lacks '"pageError"'
  lacks '"unhandled"'
  lacks '"cspViolation"'
  lacks '"stepFailed"'
  # text from the outside is never turned into markup
  lacks '<img src="x"'
  lacks '<b>bold</b>'
}

for dom in "$work"/dom/*.html; do
  case_name="$(basename "$dom" .html)"
  [ -s "$dom" ] || { fail "no DOM dumped"; continue; }
  case "$case_name" in
    no-bridge)
      matches '<div class="banner" id="no-bridge" role="alert">'
      has 'This page is not running inside the Zentarix Hub window.'
      matches 'id="auth-section"[^>]*hidden'
      matches 'id="update-check" disabled'
      lacks 'stub-log'
      ;;
    signed-out)
      check_common
      matches 'id="no-bridge" role="alert" hidden'
      matches '<section class="card" id="auth-section" aria-labelledby="auth-title">'
      matches 'id="library-section"[^>]*hidden'
      has '{"command":"auth_get_session","args":null}'
      has '{"command":"hub_info","args":null}'
      has '{"command":"telemetry_get_opt_in","args":null}'
      lacks '"command":"library_list"'
      has '<dd>windows-x64</dd>'
      has 'Last heartbeat sent'
      ;;
    login)
      check_common
      has '{"command":"auth_login","args":{"email":"demo@zentarix.test","password":"demo-password"}}'
      matches 'id="auth-section"[^>]*hidden'
      has '<span class="account-name" id="account-name" title="Demo User">Demo User</span>'
      has '"command":"library_list"'
      has '<span class="app-name">Demo Paint</span>'
      ;;
    login-refused)
      check_common
      has '<p class="failure-sentence">The email address or password is not right.</p>'
      has '<summary>Details</summary>'
      has 'invalid credentials"} &lt;img src=<wbr>x'
      matches '<section class="card" id="auth-section" aria-labelledby="auth-title">'
      lacks '"command":"library_list"'
      matches 'id="auth-submit"[^>]*>Sign in</button>'
      ;;
    empty-login)
      check_common
      has 'Enter your email address and password.'
      lacks '"command":"auth_login"'
      ;;
    register)
      check_common
      has '{"command":"auth_register","args":{"email":"new@zentarix.test","password":"secret-1","displayName":"New Person"}}'
      has '<span class="account-name" id="account-name" title="New Person">New Person</span>'
      ;;
    register-no-name)
      check_common
      has '{"command":"auth_register","args":{"email":"anon@zentarix.test","password":"secret-2"}}'
      has '<span class="account-name" id="account-name" title="anon@zentarix.test">anon@zentarix.test</span>'
      ;;
    signed-in)
      check_common
      matches '<table class="library" id="library-table">'
      count_is 3 '<tr data-license-id='
      has 'Version 2.4.0'
      has 'title="C:\Users\demo\AppData\Local\Programs\Demo Notes"'
      has '<span class="path-tail">\Demo Notes</span>'
      has 'aria-label="Uninstall Demo Notes">Uninstall</button>'
      has 'aria-label="Install Demo Paint">Install</button>'
      has '<td>1 / 5</td>'
      has '<span class="sub">Zentarix Demo</span>'
      has '<td>3 / 3</td>'
      has 'Key ZX-PNT…'
      has '<dt>Status</dt><dd>active</dd>'
      has '<dt>Installed apps</dt><dd>1</dd>'
      ;;
    install)
      check_common
      matches '\{"command":"app_install","args":\{"args":\{"licenseId":"lic-demo-paint","sessionId":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\}\}\}'
      lacks 'platformOverride'
      has 'Installed version 0.9.1.'
      has 'aria-label="Uninstall Demo Paint">Uninstall</button>'
      has '<dt>Installed apps</dt><dd>2</dd>'
      count_is 2 '"command":"library_list"'
      ;;
    uninstall)
      check_common
      has '{"command":"app_uninstall","args":{"args":{"licenseId":"lic-demo-notes"}}}'
      has 'Uninstalled.'
      has 'aria-label="Install Demo Notes">Install</button>'
      has '<dt>Installed apps</dt><dd>0</dd>'
      ;;
    pending)
      check_common
      has '<tr data-license-id="lic-demo-paint" aria-busy="true">'
      matches '<button class="button primary is-busy" type="button" disabled="" aria-label="Installing Demo Paint"><span class="spinner" aria-hidden="true"></span><span>Installing…</span></button>'
      has 'aria-label="Uninstall Demo Notes">Uninstall</button>'
      lacks 'aria-label="Install Demo Paint">Install</button>'
      ;;
    failing)
      check_common
      has "What the download server sent does not match the app's checksum, so it was not installed. Try again."
      has 'sha256 mismatch: expected ab12 got cd34 &lt;img src=<wbr>x'
      has '<div class="row-note error" role="alert">'
      has 'aria-label="Install Demo Paint">Install</button>'
      has 'The service has a problem right now. Try again later.'
      has 'end-user/<wbr>me: &lt;img'
      has 'Telemetry is switched off, so nothing was sent.'
      has 'Update checks are not set up in this copy of the hub.'
      has 'The hub could not write its files on this computer.'
      has 'Zentarix/<wbr>hub-telemetry.json: Permission denied'
      has '{"command":"telemetry_set_opt_in","args":{"optIn":false}}'
      matches '<input type="checkbox" role="switch" id="telemetry-switch" class="switch">'
      ;;
    panels)
      check_common
      has '{"command":"telemetry_send_heartbeat","args":null}'
      has 'Heartbeat sent: 2 accepted, 1 rejected as unclaimed, 0 rejected as unknown build.'
      has '{"command":"check_for_update","args":null}'
      has '{"command":"plugin:updater|download_and_install","args":{}}'
      has '{"command":"plugin:process|restart","args":{}}'
      has "The update's installer has started. Restart the hub once it has finished."
      ;;
    help)
      check_common
      has '{"command":"plugin:opener|open_url","args":{"url":"https://docs.zentarix.example/"}}'
      lacks 'Opening the documentation'
      lacks 'no web browser answered'
      ;;
    help-refused)
      check_common
      has 'The documentation could not be opened: no web browser answered on this computer.'
      has 'Operation not supported'
      ;;
    library-error)
      check_common
      has 'Your sign-in has expired. Sign out and sign in again.'
      has 'HTTP 401 /<wbr>v1/<wbr>end-user/<wbr>library: {"error":<wbr>"token expired"}'
      matches '<table class="library" id="library-table" hidden'
      ;;
    empty)
      check_common
      has 'Your library is empty.'
      matches '<table class="library" id="library-table" hidden'
      ;;
    signout)
      check_common
      has '{"command":"auth_logout","args":null}'
      count_is 2 '"command":"auth_get_session"'
      matches '<section class="card" id="auth-section" aria-labelledby="auth-title">'
      matches 'id="account-bar" hidden'
      count_is 0 '<tr data-license-id='
      ;;
    telemetry)
      check_common
      has '{"command":"telemetry_set_opt_in","args":{"optIn":false}}'
      has 'Telemetry is switched off, so nothing was sent.'
      matches '<input type="checkbox" role="switch" id="telemetry-switch" class="switch">'
      ;;
    *) fail "no assertions for this case" ;;
  esac
done

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  for size in 1100,720 800,520; do
    tag="${size/,/x}"
    shoot "$shots/no-bridge-$tag.png" "$base/plain/index.html" "$size"
    shoot "$shots/signed-out-$tag.png" "$base/stub/index.html?scenario=signed-out" "$size"
    shoot "$shots/signed-in-$tag.png" "$base/stub/index.html?scenario=signed-in&do=heartbeat,update" "$size"
    shoot "$shots/failing-$tag.png" "$base/stub/index.html?scenario=failing&do=install:lic-demo-paint,heartbeat,update" "$size"
    shoot "$shots/pending-$tag.png" "$base/stub/index.html?scenario=pending&do=install:lic-demo-paint" "$size"
    finish_batch
  done
  echo "screenshots in $shots"
fi

cases=$(ls "$work"/dom/*.html | wc -l)
if [ "$failures" -ne 0 ]; then
  echo "page check: $failures failure(s) in $cases cases"
  exit 1
fi
echo "page check: $cases cases passed"
