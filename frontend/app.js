// The hub's page. It reaches the native side only through the bridge that the
// hub window injects, window.__ZENTARIX__.invoke(command, args), whose promise
// resolves with the parsed JSON result or rejects with the error text.
// Everything the hub or the web API sends is shown with textContent, never
// parsed as HTML.
(function () {
  'use strict';

  const NO_BRIDGE = 'not running inside the Zentarix Hub window';

  // One id per page load, handed with every install request.
  const pageSessionId = newSessionId();

  const state = {
    session: null,        // SessionSummary, or null when signed out
    registering: false,   // the sign-in form is in "create account" mode
    entries: [],          // the last library list
    busy: new Map(),      // licenseId -> "install" | "uninstall" while pending
    notes: new Map(),     // licenseId -> { kind: "ok" | "error", text }
    libraryLoads: 0,      // ignores answers of superseded library loads
  };

  const $ = (id) => document.getElementById(id);
  const { describeFailure } = window.ZentarixMessages;

  function bridge() {
    const b = window.__ZENTARIX__;
    return b && typeof b.invoke === 'function' ? b : null;
  }

  function invoke(command, args) {
    const b = bridge();
    if (!b) return Promise.reject(NO_BRIDGE);
    try {
      return Promise.resolve(args === undefined ? b.invoke(command) : b.invoke(command, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The bridge rejects with a text; anything else is turned into one.
  function errorText(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    try {
      return JSON.stringify(reason);
    } catch (e) {
      return String(reason);
    }
  }

  function newSessionId() {
    const c = window.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    const bytes = new Uint8Array(16);
    c.getRandomValues(bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }

  function formatTime(text) {
    if (typeof text !== 'string' || text === '') return '';
    const when = new Date(text);
    return Number.isNaN(when.getTime()) ? text : when.toLocaleString();
  }

  function show(element, visible) {
    element.hidden = !visible;
  }

  function setText(element, text) {
    element.textContent = text == null ? '' : String(text);
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text != null) node.textContent = String(text);
    return node;
  }

  // A fact's value is a text, or a node made by pathValue.
  function fillFacts(list, facts) {
    list.replaceChildren();
    for (const [name, value] of facts) {
      const dd = el('dd');
      if (value instanceof Node) dd.append(value);
      else dd.textContent = value == null || value === '' ? '—' : String(value);
      list.append(el('dt', null, name), dd);
    }
  }

  // A path or an address on one line: when it does not fit, its start is cut
  // with an ellipsis and its last part stays whole; the full value shows on
  // hover and is what a copy takes.
  function pathValue(text, className) {
    const value = String(text);
    const node = el('span', className ? `path-value ${className}` : 'path-value');
    node.title = value;
    const cut = tailStart(value);
    if (cut > 0) node.append(el('span', 'path-head', value.slice(0, cut)));
    node.append(el('span', 'path-tail', value.slice(cut)));
    return node;
  }

  // Where the part that always stays visible begins: at the last separator
  // (a folder's name, a port, a host after "://"), unless that leaves too
  // long a tail.
  function tailStart(value) {
    let last = Math.max(value.lastIndexOf('/'), value.lastIndexOf('\\'), value.lastIndexOf(':'));
    if (last > 0 && value[last] === '/' && value[last - 1] === '/') last += 1;
    const longest = 28;
    if (last >= 0 && value.length - last <= longest) return last;
    return Math.max(0, value.length - 12);
  }

  // Long texts (error details) may wrap after a path or address separator
  // and nowhere else inside a word.
  const BREAK_AFTER = new Set(['/', '\\', ':', '?', '&', '=', ',', ';']);
  function appendBreakable(node, text) {
    let start = 0;
    for (let i = 0; i + 1 < text.length; i += 1) {
      if (BREAK_AFTER.has(text[i]) && !/\s/.test(text[i + 1])) {
        node.append(text.slice(start, i + 1), document.createElement('wbr'));
        start = i + 1;
      }
    }
    node.append(text.slice(start));
  }

  // A failure as the user sees it: one sentence, and the command's whole
  // text behind "Details".
  function failureView(reason, action) {
    const text = errorText(reason);
    const view = el('div', 'failure');
    view.append(el('p', 'failure-sentence', describeFailure(text, action)));
    if (text !== '') {
      const details = el('details', 'failure-details');
      const full = el('pre', 'failure-text');
      appendBreakable(full, text);
      details.append(el('summary', null, 'Details'), full);
      view.append(details);
    }
    return view;
  }

  // The element remembers which action its failure is about, so that a
  // later success of that action can take it away.
  function showFailure(element, reason, action) {
    element.replaceChildren(failureView(reason, action));
    element.dataset.about = action;
  }

  // Takes a message away once what it described has changed; a status line
  // also loses its colour.
  function clearMessage(element) {
    element.replaceChildren();
    delete element.dataset.about;
    if (element.classList.contains('status')) element.className = 'status';
  }

  // ---- session and sign-in -------------------------------------------------

  function renderSession() {
    const signedIn = state.session !== null;
    show($('account-bar'), signedIn);
    show($('auth-section'), !signedIn && bridge() !== null);
    show($('library-section'), signedIn);
    show($('account-section'), signedIn);
    if (signedIn) {
      const s = state.session;
      const name = s.display_name || s.email;
      const detail = s.display_name ? s.email : `Session until ${formatTime(s.expires_at)}`;
      setText($('account-name'), name);
      setText($('account-email'), detail);
      $('account-name').title = name;
      $('account-email').title = detail;
    }
  }

  function renderAuthMode() {
    const reg = state.registering;
    setText($('auth-title'), reg ? 'Create an account' : 'Sign in');
    setText($('auth-hint'), reg ? 'Create a Zentarix account to get started.'
                                : 'Sign in with your Zentarix account to see your apps.');
    setText($('auth-submit'), reg ? 'Create account' : 'Sign in');
    setText($('auth-switch'), reg ? 'I already have an account' : 'Create an account');
    show($('display-name-field'), reg);
    $('auth-password').autocomplete = reg ? 'new-password' : 'current-password';
    clearMessage($('auth-error'));
  }

  function setAuthBusy(busy) {
    for (const id of ['auth-email', 'auth-password', 'auth-display-name', 'auth-submit', 'auth-switch']) {
      $(id).disabled = busy;
    }
    $('auth-form').setAttribute('aria-busy', busy ? 'true' : 'false');
    if (busy) setText($('auth-submit'), state.registering ? 'Creating account…' : 'Signing in…');
    else setText($('auth-submit'), state.registering ? 'Create account' : 'Sign in');
  }

  async function submitAuth(event) {
    event.preventDefault();
    const email = $('auth-email').value;
    const password = $('auth-password').value;
    if (email.trim() === '' || password === '') {
      setText($('auth-error'), 'Enter your email address and password.');
      return;
    }
    const args = { email, password };
    const displayName = $('auth-display-name').value;
    if (state.registering && displayName !== '') args.displayName = displayName;

    clearMessage($('auth-error'));
    setAuthBusy(true);
    try {
      const summary = await invoke(state.registering ? 'auth_register' : 'auth_login', args);
      $('auth-password').value = '';
      $('auth-display-name').value = '';
      await signedIn(summary);
    } catch (reason) {
      showFailure($('auth-error'), reason, state.registering ? 'register' : 'sign-in');
    } finally {
      setAuthBusy(false);
    }
  }

  async function signedIn(summary) {
    state.session = summary || null;
    renderSession();
    if (state.session) {
      // A heartbeat's outcome described the session before this one.
      clearMessage($('heartbeat-result'));
      $('main').focus();
      await Promise.all([loadAccount(), loadLibrary()]);
    }
  }

  async function signOut() {
    const signedOutEmail = state.session ? state.session.email : null;
    const button = $('sign-out');
    button.disabled = true;
    setText(button, 'Signing out…');
    let failure = null;
    try {
      await invoke('auth_logout');
    } catch (reason) {
      // The hub always signs out locally; a rejection here is the bridge's own.
      failure = reason;
    } finally {
      button.disabled = false;
      setText(button, 'Sign out');
    }
    state.session = null;
    state.entries = [];
    state.notes.clear();
    // What was said about the signed-in session no longer holds.
    for (const id of ['heartbeat-result', 'account-error', 'library-status']) clearMessage($(id));
    // The account exists now: whoever signs in next most likely signs in
    // with it, whichever form made it.
    state.registering = false;
    if (signedOutEmail) $('auth-email').value = signedOutEmail;
    renderAuthMode();
    // Shown where the signed-out page can see it: the account card is hidden now.
    if (failure !== null) showFailure($('auth-error'), failure, 'sign-out');
    renderSession();
    renderLibrary();
    await loadSession();
    loadHubInfo();
  }

  async function loadSession() {
    try {
      state.session = (await invoke('auth_get_session')) || null;
    } catch (reason) {
      state.session = null;
      showFailure($('auth-error'), reason, 'session');
    }
    renderSession();
    if (state.session) await Promise.all([loadAccount(), loadLibrary()]);
  }

  async function loadAccount() {
    clearMessage($('account-error'));
    try {
      const me = await invoke('auth_whoami');
      fillFacts($('account-facts'), [
        ['Email', me.email],
        ['Name', me.display_name],
        ['Status', me.status],
        ['Member since', formatTime(me.created_at)],
        ['Last sign-in', formatTime(me.last_login_at)],
      ]);
    } catch (reason) {
      $('account-facts').replaceChildren();
      showFailure($('account-error'), reason, 'account');
    }
  }

  // ---- library -------------------------------------------------------------

  async function loadLibrary() {
    const load = ++state.libraryLoads;
    const status = $('library-status');
    status.className = 'status';
    setText(status, 'Loading your library…');
    $('library-refresh').disabled = true;
    try {
      const entries = await invoke('library_list');
      if (load !== state.libraryLoads) return;
      state.entries = Array.isArray(entries) ? entries : [];
      setText(status, state.entries.length === 0 ? 'Your library is empty.' : '');
    } catch (reason) {
      if (load !== state.libraryLoads) return;
      status.className = 'status error';
      showFailure(status, reason, 'library');
    } finally {
      if (load === state.libraryLoads) $('library-refresh').disabled = false;
    }
    renderLibrary();
  }

  function isInstalled(entry) {
    return entry.install_dir != null || entry.installed_version != null;
  }

  // Rows are rebuilt on every change; the keyboard focus stays on the row
  // that had it, so one row's install does not take another row's focus.
  function renderLibrary() {
    const rows = $('library-rows');
    const focusedRow = rows.contains(document.activeElement)
      ? document.activeElement.closest('tr[data-license-id]') : null;
    const focusedId = focusedRow ? focusedRow.dataset.licenseId : null;
    rows.replaceChildren();
    for (const entry of state.entries) rows.append(...libraryRows(entry));
    show($('library-table'), state.entries.length > 0);
    if (focusedId !== null) {
      const row = Array.from(rows.querySelectorAll('tr[data-license-id]'))
        .find((tr) => tr.dataset.licenseId === focusedId);
      const button = row && row.querySelector('button');
      if (button) button.focus();
    }
  }

  // The entry's row, plus a full-width row under it for the outcome of its
  // last install or uninstall (so that a long error text never squeezes the
  // table).
  function libraryRows(entry) {
    const id = entry.license_id;
    const tr = el('tr');
    tr.dataset.licenseId = id;

    const app = el('td');
    app.append(el('span', 'app-name', entry.app_name));
    app.append(el('span', 'sub', entry.publisher));
    if (entry.license_key_prefix) app.append(el('span', 'sub', `Key ${entry.license_key_prefix}…`));
    tr.append(app);

    const status = el('td');
    status.append(el('span', 'pill', entry.status));
    tr.append(status);

    tr.append(el('td', null, `${entry.downloads_used} / ${entry.download_limit_total}`));

    const local = el('td');
    if (isInstalled(entry)) {
      local.append(el('span', null, entry.installed_version != null ? `Version ${entry.installed_version}` : 'Installed'));
      if (entry.install_dir != null) local.append(pathValue(entry.install_dir, 'sub'));
    } else {
      local.append(el('span', 'sub', 'Not installed'));
    }
    tr.append(local);

    const actions = el('td', 'actions');
    const busy = state.busy.get(id);
    if (busy) {
      // The row's own button stays in place, disabled, and says what runs.
      const installing = busy === 'install';
      const button = el('button', `button ${installing ? 'primary' : 'danger'} is-busy`);
      button.type = 'button';
      button.disabled = true;
      button.setAttribute('aria-label', `${installing ? 'Installing' : 'Uninstalling'} ${entry.app_name}`);
      const spinner = el('span', 'spinner');
      spinner.setAttribute('aria-hidden', 'true');
      button.append(spinner, el('span', null, installing ? 'Installing…' : 'Uninstalling…'));
      actions.append(button);
      tr.setAttribute('aria-busy', 'true');
    } else if (isInstalled(entry)) {
      const button = el('button', 'button danger', 'Uninstall');
      button.type = 'button';
      button.setAttribute('aria-label', `Uninstall ${entry.app_name}`);
      button.addEventListener('click', () => uninstall(entry));
      actions.append(button);
    } else {
      const button = el('button', 'button primary', 'Install');
      button.type = 'button';
      button.setAttribute('aria-label', `Install ${entry.app_name}`);
      button.addEventListener('click', () => install(entry));
      actions.append(button);
    }
    tr.append(actions);

    const note = state.notes.get(id);
    if (!note || busy) return [tr];
    tr.classList.add('has-note');
    const noteRow = el('tr', 'note-row');
    const cell = el('td');
    cell.colSpan = 5;
    const noteEl = el('div', `row-note ${note.kind}`);
    if (note.kind === 'error') {
      noteEl.setAttribute('role', 'alert');
      noteEl.append(failureView(note.reason, note.action));
    } else {
      noteEl.textContent = note.text;
    }
    cell.append(noteEl);
    noteRow.append(cell);
    return [tr, noteRow];
  }

  // Puts what the hub's installed-apps state now holds for a licence into its
  // row, so that the row matches this computer even when the library cannot
  // be reloaded from the web API afterwards.
  function setLocalInstall(licenseId, local) {
    state.entries = state.entries.map((entry) => (entry.license_id === licenseId
      ? Object.assign({}, entry, local) : entry));
  }

  const NOT_INSTALLED = { installed_version: null, install_dir: null };

  // `localAfter` gives the row's install data after a success, from the answer.
  async function runEntryAction(entry, kind, command, args, describeSuccess, localAfter) {
    const id = entry.license_id;
    if (state.busy.has(id)) return;
    state.busy.set(id, kind);
    state.notes.delete(id);
    renderLibrary();
    try {
      const result = await invoke(command, args);
      setLocalInstall(id, localAfter(result));
      state.notes.set(id, { kind: 'ok', text: describeSuccess(result) });
      // A heartbeat's outcome described the apps installed before this change.
      clearMessage($('heartbeat-result'));
    } catch (reason) {
      // The hub has no record of this app here, whatever the row said.
      if (kind === 'uninstall' && /is not installed locally$/.test(errorText(reason))) {
        setLocalInstall(id, NOT_INSTALLED);
      }
      state.notes.set(id, { kind: 'error', reason, action: kind });
    } finally {
      state.busy.delete(id);
    }
    renderLibrary();
    await loadLibrary();
    loadHubInfo();
  }

  function install(entry) {
    return runEntryAction(entry, 'install', 'app_install',
      { args: { licenseId: entry.license_id, sessionId: pageSessionId } },
      (result) => (result && result.installed_version
        ? `Installed version ${result.installed_version}.`
        : 'Installed.'),
      (result) => ({
        installed_version: result && result.installed_version != null ? result.installed_version : null,
        install_dir: result && result.install_dir != null ? result.install_dir : null,
      }));
  }

  function uninstall(entry) {
    return runEntryAction(entry, 'uninstall', 'app_uninstall',
      { args: { licenseId: entry.license_id } },
      () => 'Uninstalled.',
      () => NOT_INSTALLED);
  }

  // ---- telemetry -----------------------------------------------------------

  async function loadTelemetry() {
    const toggle = $('telemetry-switch');
    const error = $('telemetry-error');
    try {
      const config = await invoke('telemetry_get_opt_in');
      toggle.checked = Boolean(config && config.opt_in);
      setText($('telemetry-last'), config && config.last_sent_at
        ? `Last heartbeat sent ${formatTime(config.last_sent_at)}.`
        : 'No heartbeat sent yet.');
      // An earlier failed read is over; a failed change stays until the next change.
      if (error.dataset.about === 'telemetry-read') clearMessage(error);
    } catch (reason) {
      showFailure(error, reason, 'telemetry-read');
    }
  }

  async function changeTelemetry() {
    const toggle = $('telemetry-switch');
    const wanted = toggle.checked;
    toggle.disabled = true;
    clearMessage($('telemetry-error'));
    try {
      await invoke('telemetry_set_opt_in', { optIn: wanted });
      // A heartbeat's outcome described the setting before this change.
      clearMessage($('heartbeat-result'));
    } catch (reason) {
      toggle.checked = !wanted;
      showFailure($('telemetry-error'), reason, 'telemetry');
    } finally {
      toggle.disabled = false;
    }
    await loadTelemetry();
  }

  async function sendHeartbeat() {
    const button = $('heartbeat-send');
    const out = $('heartbeat-result');
    button.disabled = true;
    out.className = 'status';
    setText(out, 'Sending…');
    try {
      const r = await invoke('telemetry_send_heartbeat');
      if (r && r.error != null) {
        out.className = 'status error';
        showFailure(out, r.error, 'heartbeat');
      } else {
        out.className = 'status ok';
        setText(out, `Heartbeat sent: ${r.accepted} accepted, ${r.rejected_unclaimed} rejected as unclaimed, ` +
                     `${r.rejected_bad_build} rejected as unknown build.`);
      }
    } catch (reason) {
      out.className = 'status error';
      showFailure(out, reason, 'heartbeat');
    } finally {
      button.disabled = false;
    }
    await loadTelemetry();
  }

  // ---- updates -------------------------------------------------------------

  async function checkForUpdate() {
    const button = $('update-check');
    const out = $('update-result');
    button.disabled = true;
    out.className = 'status';
    setText(out, 'Checking…');
    show($('update-actions'), false);
    try {
      const r = await invoke('check_for_update');
      if (r.error != null) {
        out.className = 'status error';
        showFailure(out, r.error, 'update-check');
      } else if (r.update_available) {
        out.className = 'status ok';
        setText(out, `Version ${r.latest_version} is available; this is version ${r.current_version}.`);
        show($('update-actions'), true);
        show($('update-install'), true);
        $('update-install').disabled = false;
        show($('update-restart'), false);
      } else {
        setText(out, `You have the latest version (${r.current_version}).`);
      }
    } catch (reason) {
      out.className = 'status error';
      showFailure(out, reason, 'update-check');
    } finally {
      button.disabled = false;
    }
  }

  // The shell's own update facility downloads the package, checks its
  // signature and runs its installer; a restart then starts the new version.
  async function installUpdate() {
    const button = $('update-install');
    const out = $('update-result');
    button.disabled = true;
    out.className = 'status';
    setText(out, 'Downloading and installing the update…');
    try {
      await invoke('plugin:updater|download_and_install', {});
      out.className = 'status ok';
      setText(out, 'The update\'s installer has started. Restart the hub once it has finished.');
      show(button, false);
      show($('update-restart'), true);
    } catch (reason) {
      out.className = 'status error';
      showFailure(out, reason, 'update-install');
      button.disabled = false;
    }
  }

  async function restart() {
    const out = $('update-result');
    try {
      await invoke('plugin:process|restart', {});
    } catch (reason) {
      out.className = 'status error';
      showFailure(out, reason, 'restart');
    }
  }

  // ---- hub information -----------------------------------------------------

  async function loadHubInfo() {
    clearMessage($('hub-error'));
    try {
      const info = await invoke('hub_info');
      fillFacts($('hub-facts'), [
        ['Version', info.version],
        ['API', info.api_base ? pathValue(info.api_base) : ''],
        ['Platform', info.platform],
        ['Installed apps', info.installed_count],
      ]);
    } catch (reason) {
      showFailure($('hub-error'), reason, 'hub-info');
    }
  }

  // ---- help ----------------------------------------------------------------

  // The documentation opens in the system's browser. The page asks for it
  // itself, so that a computer without a browser gets an answer instead of
  // a click that does nothing.
  async function openHelp(event) {
    if (event.button !== 0) return;
    event.preventDefault();
    const out = $('help-result');
    out.className = 'status';
    setText(out, 'Opening the documentation in your browser…');
    try {
      await invoke('plugin:opener|open_url', { url: event.currentTarget.href });
      setText(out, '');
    } catch (reason) {
      out.className = 'status error';
      showFailure(out, reason, 'help');
    }
  }

  // ---- start ---------------------------------------------------------------

  function start() {
    $('auth-form').addEventListener('submit', submitAuth);
    $('auth-switch').addEventListener('click', () => {
      state.registering = !state.registering;
      renderAuthMode();
    });
    $('sign-out').addEventListener('click', signOut);
    $('library-refresh').addEventListener('click', loadLibrary);
    $('telemetry-switch').addEventListener('change', changeTelemetry);
    $('heartbeat-send').addEventListener('click', sendHeartbeat);
    $('update-check').addEventListener('click', checkForUpdate);
    $('update-install').addEventListener('click', installUpdate);
    $('update-restart').addEventListener('click', restart);
    renderAuthMode();

    if (!bridge()) {
      show($('no-bridge'), true);
      for (const control of document.querySelectorAll('button, input')) control.disabled = true;
      renderSession();
      return;
    }
    $('help-link').addEventListener('click', openHelp);
    loadHubInfo();
    loadTelemetry();
    loadSession();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
