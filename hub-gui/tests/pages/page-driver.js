// Loaded after the hub's own page (the window test adds it to index.html):
// uses the page as a user would (types, clicks) and reports what the page
// shows to the server that served it, then ends the program through the
// shell with a known exit code. /e2e-config.json says which scenario runs.
(async () => {
  'use strict';
  const bridge = window.__ZENTARIX__;
  // Which hub this page runs in (its API base), sent with every report.
  let hub = null;

  async function report(step, outcome) {
    const response = await fetch('/report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(Object.assign({ step, hub }, outcome)),
    });
    if (!response.ok) throw new Error(`report ${step}: HTTP ${response.status}`);
  }

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Polls until `find` gives something; the test's own deadline bounds the run.
  async function until(find, what) {
    for (let round = 0; round < 1200; round += 1) {
      const found = find();
      if (found) return found;
      await pause(25);
    }
    throw new Error(`gave up waiting for ${what}`);
  }
  const byId = (id) => document.getElementById(id);
  const shown = (node) => node !== null && node.closest('[hidden]') === null;
  function type(id, text) {
    const input = byId(id);
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }
  const rowOf = (license) => Array.from(document.querySelectorAll('tr[data-license-id]'))
    .find((tr) => tr.dataset.licenseId === license) || null;
  const buttonOf = (license) => {
    const row = rowOf(license);
    return row ? row.querySelector('button') : null;
  };

  async function signIn(email, password) {
    await until(() => shown(byId('auth-form')) && !byId('auth-submit').disabled, 'the sign-in form');
    type('auth-email', email);
    type('auth-password', password);
    byId('auth-submit').click();
  }

  // A failure shown by the page: its sentence and what "Details" holds.
  function failureIn(container) {
    const sentence = container.querySelector('.failure-sentence');
    const details = container.querySelector('details');
    return {
      sentence: sentence ? sentence.textContent : null,
      summary: details ? details.querySelector('summary').textContent : null,
      details_open: details ? details.open : null,
      details: details ? details.querySelector('pre').textContent : null,
    };
  }

  async function wrongPassword(config) {
    await signIn(config.email, config.wrong_password);
    const error = byId('auth-error');
    await until(() => error.querySelector('.failure-sentence'), 'the sign-in failure');
    await report('sign_in_refused', {
      ok: true,
      value: Object.assign(failureIn(error), { library_shown: shown(byId('library-section')) }),
    });
  }

  async function installRunning(config) {
    await signIn(config.email, config.password);
    const install = await until(() => {
      const button = buttonOf(config.license);
      return button && !button.disabled && button.textContent === 'Install' ? button : null;
    }, 'the Install button');
    install.click();
    // The page shows the running install before the hub can answer.
    const button = buttonOf(config.license);
    const other = buttonOf(config.other_license);
    await report('install_running', {
      ok: true,
      value: {
        row_busy: rowOf(config.license).getAttribute('aria-busy'),
        button_disabled: button.disabled,
        button_text: button.textContent,
        button_label: button.getAttribute('aria-label'),
        spinner: button.querySelector('.spinner') !== null,
        other_disabled: other.disabled,
        other_text: other.textContent,
      },
    });
    const done = await until(() => {
      const b = buttonOf(config.license);
      return b && !b.disabled && b.textContent !== 'Install' && !b.classList.contains('is-busy') ? b : null;
    }, 'the end of the install');
    const row = rowOf(config.license);
    const path = row.querySelector('.path-value');
    const note = row.nextElementSibling && row.nextElementSibling.querySelector('.row-note');
    await report('install_done', {
      ok: true,
      value: {
        row_busy: row.getAttribute('aria-busy'),
        button_text: done.textContent,
        note: note ? note.textContent : null,
        install_dir_title: path ? path.title : null,
        install_dir_text: path ? path.textContent : null,
      },
    });
  }

  const noteOf = (license) => {
    const row = rowOf(license);
    const next = row && row.nextElementSibling;
    return next && next.classList.contains('note-row') ? next.querySelector('.row-note') : null;
  };

  // Clicks the row's button when it says `label`, and waits until the action
  // and the library reload after it are over.
  async function runRowAction(license, label) {
    const button = await until(() => {
      const b = buttonOf(license);
      return b && !b.disabled && b.textContent === label ? b : null;
    }, `the ${label} button`);
    button.click();
    await until(() => rowOf(license).getAttribute('aria-busy') === null && noteOf(license) !== null &&
                      !byId('library-refresh').disabled, `the end of ${label}`);
  }

  // What a library row shows: the app's state on this computer, its button
  // and the note of its last action.
  function rowView(license) {
    const row = rowOf(license);
    const path = row.querySelector('.path-value');
    const note = noteOf(license);
    const sentence = note && note.querySelector('.failure-sentence');
    const details = note && note.querySelector('details pre');
    return {
      on_this_computer: row.cells[3].textContent,
      install_dir: path ? path.title : null,
      button_text: row.querySelector('button').textContent,
      note: note && !sentence ? note.textContent : null,
      sentence: sentence ? sentence.textContent : null,
      details: details ? details.textContent : null,
    };
  }

  // One install attempt per download case (the test serves each case's
  // manifest when the report of the one before arrives), then the sentence
  // the page gives to each error text of the table.
  async function downloadFailures(config) {
    await signIn(config.email, config.password);
    for (let i = 0; i < config.download_cases; i += 1) {
      await runRowAction(config.license, 'Install');
      await report(`download_${i}`, { ok: true, value: rowView(config.license) });
    }
    const { describeFailure } = window.ZentarixMessages;
    await report('message_table', {
      ok: true,
      value: config.message_table.map((c) => describeFailure(c.text, c.action)),
    });
  }

  // Installs and uninstalls while the library cannot be reloaded: the test
  // makes the library answer fail after "listed" and stops the web API
  // altogether after "installed".
  async function rowAfterLocalChanges(config) {
    await signIn(config.email, config.password);
    await until(() => buttonOf(config.license), 'the library');
    await report('listed', { ok: true });
    const library = byId('library-status');
    const libraryFailure = () => {
      const sentence = library.querySelector('.failure-sentence');
      return sentence ? sentence.textContent : null;
    };
    await runRowAction(config.license, 'Install');
    const installed = rowView(config.license);
    await report('installed', { ok: true, value: Object.assign(installed, { library: libraryFailure() }) });
    if (installed.button_text !== 'Uninstall') return;  // the test reports the row as it is
    await runRowAction(config.license, 'Uninstall');
    await report('uninstalled', { ok: true, value: Object.assign(rowView(config.license), { library: libraryFailure() }) });
  }

  // The telemetry card's messages across sign-in, an install and an
  // uninstall, the switch and sign-out.
  async function staleMessages(config) {
    const result = byId('heartbeat-result');
    const sendButton = byId('heartbeat-send');
    const toggle = byId('telemetry-switch');
    const heartbeat = async () => {
      await until(() => !sendButton.disabled, 'the heartbeat button');
      sendButton.click();
      await until(() => !sendButton.disabled && result.textContent !== 'Sending…', 'the heartbeat answer');
      const sentence = result.querySelector('.failure-sentence');
      return sentence ? sentence.textContent : result.textContent;
    };
    const flip = async (on) => {
      await until(() => !toggle.disabled && toggle.checked !== on, 'the telemetry switch');
      toggle.click();
      await until(() => !toggle.disabled && toggle.checked === on, 'the telemetry change');
    };
    const seen = {};
    await until(() => shown(byId('auth-form')), 'the sign-in form');
    seen.signed_out = await heartbeat();
    await signIn(config.email, config.password);
    await until(() => shown(byId('library-section')) && !byId('library-refresh').disabled, 'the library');
    seen.after_sign_in = result.textContent;
    seen.signed_in = await heartbeat();
    await runRowAction(config.license, 'Install');
    seen.after_install = result.textContent;
    seen.installed = await heartbeat();
    await runRowAction(config.license, 'Uninstall');
    seen.after_uninstall = result.textContent;
    await flip(false);
    seen.after_switch_off = result.textContent;
    seen.switched_off = await heartbeat();
    await flip(true);
    seen.after_switch_on = result.textContent;
    seen.before_sign_out = await heartbeat();
    byId('sign-out').click();
    await until(() => shown(byId('auth-form')) && !byId('auth-submit').disabled, 'the signed-out page');
    seen.after_sign_out = result.textContent;
    await report('telemetry_messages', { ok: true, value: seen });
  }

  // What the sign-in form offers.
  function formView() {
    return {
      title: byId('auth-title').textContent,
      submit: byId('auth-submit').textContent,
      switch: byId('auth-switch').textContent,
      display_name_shown: shown(byId('display-name-field')),
      email: byId('auth-email').value,
      password: byId('auth-password').value,
    };
  }

  async function signOutAndReport(step) {
    await until(() => shown(byId('account-bar')) && !byId('sign-out').disabled, 'the Sign out button');
    byId('sign-out').click();
    await until(() => shown(byId('auth-form')) && !byId('auth-submit').disabled, 'the signed-out page');
    await report(step, { ok: true, value: formView() });
  }

  // The sign-in form after a sign-out: first in the page that created the
  // account (and a sign-in with the form as it is then), then in the same
  // page reloaded, which opens signed in without anything typed.
  async function signOutForm(config) {
    const phase = 'sign-out-form-phase';
    if (sessionStorage.getItem(phase) === null) {
      await until(() => shown(byId('auth-form')) && !byId('auth-submit').disabled, 'the sign-in form');
      byId('auth-switch').click();
      type('auth-email', config.new_email);
      type('auth-password', config.new_password);
      type('auth-display-name', 'New Person');
      byId('auth-submit').click();
      await until(() => shown(byId('library-section')), 'the new account\'s page');
      await signOutAndReport('signed_out_after_register');

      type('auth-password', config.new_password);
      byId('auth-submit').click();
      const error = byId('auth-error');
      await until(() => shown(byId('library-section')) || error.querySelector('.failure-sentence'),
                  'the answer to the sign-in');
      const signedIn = shown(byId('library-section'));
      await report('signed_in_again', { ok: true, value: { signed_in: signedIn, error: error.textContent } });
      if (!signedIn) return;
      sessionStorage.setItem(phase, 'reloaded');
      location.reload();
      await new Promise(() => {});  // the reloaded page goes on from here
    }
    await until(() => shown(byId('library-section')), 'the page signed in at its start');
    await signOutAndReport('signed_out_after_reload');
  }

  try {
    hub = (await bridge.invoke('hub_info')).api_base;
    const config = await (await fetch('/e2e-config.json')).json();
    if (config.scenario === 'wrong-password') await wrongPassword(config);
    else if (config.scenario === 'install-running') await installRunning(config);
    else if (config.scenario === 'download-failures') await downloadFailures(config);
    else if (config.scenario === 'row-after-local-changes') await rowAfterLocalChanges(config);
    else if (config.scenario === 'stale-messages') await staleMessages(config);
    else if (config.scenario === 'sign-out-form') await signOutForm(config);
    else throw new Error(`unknown scenario ${config.scenario}`);
    await report('done', { ok: true });
    await bridge.invoke('plugin:process|exit', { code: config.exit_code });
  } catch (e) {
    await report('page_error', { ok: false, error: e && e.stack ? `${e.message}\n${e.stack}` : String(e) });
  }
})();
