// A stand-in for the hub window's bridge, loaded only by the page check
// (check-page.sh copies the page and adds this script in front of app.js).
// ?scenario=NAME picks the canned answers, ?do=a,b,c drives the page like a
// user would; every call the page makes, every uncaught error and every
// content-policy violation is written to <pre id="stub-log"> so that the
// check can read them from the dumped DOM.
(function () {
  'use strict';
  const params = new URLSearchParams(location.search);
  const scenario = params.get('scenario') || 'signed-out';
  const steps = (params.get('do') || '').split(',').filter(Boolean);
  const log = [];

  function record(entry) {
    log.push(entry);
    const pre = document.getElementById('stub-log');
    if (pre) pre.textContent = log.map((e) => JSON.stringify(e)).join('\n');
  }
  window.addEventListener('error', (e) => record({ pageError: String(e.message) }));
  window.addEventListener('unhandledrejection', (e) => record({ unhandled: String(e.reason) }));
  document.addEventListener('securitypolicyviolation', (e) =>
    record({ cspViolation: e.violatedDirective, blocked: e.blockedURI }));

  const hostile = '<img src=x onerror="document.title=\'pwned\'"><b>bold</b>';
  const session = {
    end_user_id: 'u-1', email: 'demo@zentarix.test', display_name: 'Demo User',
    expires_at: '2031-05-01T10:00:00Z',
  };
  const library = [
    { license_id: 'lic-demo-notes', license_key_prefix: 'ZX-NOTE', app_id: 'app-notes', app_name: 'Demo Notes',
      publisher: 'Zentarix Demo', status: 'active', created_at: '2025-01-02T03:04:05Z',
      downloads_used: 1, download_limit_total: 5, installed_version: '2.4.0',
      install_dir: 'C:\\Users\\demo\\AppData\\Local\\Programs\\Demo Notes' },
    { license_id: 'lic-demo-paint', license_key_prefix: 'ZX-PNT', app_id: 'app-paint', app_name: 'Demo Paint',
      publisher: 'Zentarix Demo', status: 'active', created_at: '2025-02-03T04:05:06Z',
      downloads_used: 0, download_limit_total: 3, installed_version: null, install_dir: null },
    { license_id: 'lic-long', license_key_prefix: 'ZX-LONG', app_id: 'app-long',
      app_name: 'A Rather Long Application Name For Layout Checks ' + (scenario === 'failing' ? hostile : ''),
      publisher: 'Publisher With A Long Name Ltd', status: 'revoked', created_at: '2024-12-24T00:00:00Z',
      downloads_used: 3, download_limit_total: 3, installed_version: null, install_dir: null },
  ];

  const hub = {
    signedIn: scenario !== 'signed-out' && scenario !== 'signed-out-failing',
    installed: new Map([['lic-demo-notes', library[0]]]),
    optIn: true,
    lastSent: '2025-06-01T12:00:00Z',
  };

  // Answers still on their way; the driver waits for none before each step.
  let inFlight = 0;
  const settleLater = (settle, ms) => {
    inFlight += 1;
    setTimeout(() => { inFlight -= 1; settle(); }, ms || 20);
  };
  const later = (value, ms) => new Promise((resolve) => settleLater(() => resolve(value), ms));
  const refuse = (text, ms) => new Promise((_, reject) => settleLater(() => reject(text), ms));
  const never = () => new Promise(() => {});
  const failing = scenario === 'failing';

  function merged() {
    return library.map((e) => {
      const local = hub.installed.get(e.license_id);
      return Object.assign({}, e, {
        installed_version: local ? local.installed_version : null,
        install_dir: local ? local.install_dir : null,
      });
    });
  }

  function answer(command, args) {
    switch (command) {
      case 'hub_info':
        return later({ version: '1.0.17', api_base: 'https://api.zentarix.example', platform: 'windows-x64',
                       core_version: '1.0.17', installed_count: hub.installed.size });
      case 'auth_get_session':
        return later(hub.signedIn ? session : null);
      case 'telemetry_get_opt_in':
        return later({ opt_in: hub.optIn, last_sent_at: hub.lastSent });
      case 'telemetry_set_opt_in':
        if (failing) return refuse('write /home/demo/.local/share/Zentarix/hub-telemetry.json: Permission denied');
        hub.optIn = args.optIn;
        return later(null);
      case 'auth_login':
      case 'auth_register':
        if (scenario === 'signed-out-failing') {
          return refuse('HTTP 401 /v1/end-user/login: {"error":"invalid credentials"} ' + hostile);
        }
        hub.signedIn = true;
        if (command === 'auth_login') return later(Object.assign({}, session, { email: args.email }));
        return later(Object.assign({}, session, { email: args.email, display_name: args.displayName || null }));
      case 'auth_logout':
        hub.signedIn = false;
        return later(null);
      case 'auth_whoami':
        if (!hub.signedIn) return refuse('Not signed in');
        if (failing) return refuse('HTTP 500 /v1/end-user/me: ' + hostile);
        return later({ id: 'u-1', email: session.email, display_name: session.display_name, status: 'active',
                       created_at: '2024-11-05T09:30:00Z', last_login_at: '2025-06-02T08:15:00Z' });
      case 'library_list':
        if (!hub.signedIn) return refuse('Not signed in');
        if (scenario === 'library-error') return refuse('HTTP 401 /v1/end-user/library: {"error":"token expired"}');
        if (scenario === 'empty') return later([]);
        return later(merged());
      case 'app_install': {
        if (scenario === 'pending') return never();
        if (failing) {
          return refuse('download https://cdn.zentarix.example/paint.exe: sha256 mismatch: expected ' +
                        'ab12 got cd34 ' + hostile, 40);
        }
        const entry = library.find((e) => e.license_id === args.args.licenseId);
        const local = { installed_version: '0.9.1', install_dir: 'C:\\Users\\demo\\AppData\\Local\\Programs\\' + entry.app_name };
        hub.installed.set(entry.license_id, local);
        return later({ license_id: entry.license_id, install_dir: local.install_dir,
                       executable: local.install_dir + '\\app.exe', installed_version: '0.9.1' }, 40);
      }
      case 'app_uninstall':
        if (scenario === 'pending') return never();
        if (!hub.installed.has(args.args.licenseId)) {
          return refuse(`license ${args.args.licenseId} is not installed locally`);
        }
        hub.installed.delete(args.args.licenseId);
        return later(null, 40);
      case 'telemetry_send_heartbeat':
        if (failing || !hub.optIn) {
          return later({ accepted: 0, rejected_unclaimed: 0, rejected_bad_build: 0, error: 'telemetry opted out' });
        }
        hub.lastSent = '2025-06-03T12:00:00Z';
        return later({ accepted: 2, rejected_unclaimed: 1, rejected_bad_build: 0, error: null });
      case 'check_for_update':
        if (failing) {
          return later({ update_available: false, latest_version: null, current_version: '1.0.17',
                         error: 'updater init: no update endpoint configured' });
        }
        return later({ update_available: true, latest_version: '1.1.0', current_version: '1.0.17', error: null });
      case 'plugin:updater|download_and_install':
        return failing ? refuse('Command plugin:updater|download_and_install not allowed by ACL') : later(null);
      case 'plugin:process|restart':
        return later(null);
      case 'plugin:opener|open_url':
        return failing ? refuse(`open ${args.url}: Operation not supported`) : later(null);
      default:
        return refuse(`unknown command ${command}`);
    }
  }

  window.__ZENTARIX__ = {
    invoke(command, args) {
      record({ command, args: args === undefined ? null : args });
      return answer(command, args);
    },
  };

  // ---- driving the page ----
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Waits until no answer is pending and the page had a moment to render it.
  async function idle() {
    for (let quiet = 0, round = 0; quiet < 3 && round < 200; round += 1) {
      await pause(25);
      quiet = inFlight === 0 ? quiet + 1 : 0;
    }
  }
  // An element the step needs; waits for it to appear and be enabled.
  async function ready(find) {
    for (let round = 0; round < 200; round += 1) {
      const found = find();
      if (found && !found.disabled && !found.closest('[hidden]')) return found;
      await pause(25);
    }
    throw new Error('element not ready');
  }
  const byId = (id) => document.getElementById(id);
  function type(id, text) {
    const input = byId(id);
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }
  const rowButton = (licenseId) => ready(() => document.querySelector(`tr[data-license-id="${licenseId}"] button`));
  const control = (id) => ready(() => byId(id));
  const actions = {
    async login() {
      await control('auth-email');
      type('auth-email', 'demo@zentarix.test');
      type('auth-password', 'demo-password');
      (await control('auth-submit')).click();
    },
    async register() {
      (await control('auth-switch')).click();
      type('auth-email', 'new@zentarix.test');
      type('auth-password', 'secret-1');
      type('auth-display-name', 'New Person');
      (await control('auth-submit')).click();
    },
    async 'register-no-name'() {
      (await control('auth-switch')).click();
      type('auth-email', 'anon@zentarix.test');
      type('auth-password', 'secret-2');
      (await control('auth-submit')).click();
    },
    async 'empty-login'() { (await control('auth-submit')).click(); },
    async install(id) { (await rowButton(id)).click(); },
    async uninstall(id) { (await rowButton(id)).click(); },
    async heartbeat() { (await control('heartbeat-send')).click(); },
    async update() { (await control('update-check')).click(); },
    async 'update-install'() { (await control('update-install')).click(); },
    async restart() { (await control('update-restart')).click(); },
    async 'telemetry-toggle'() { (await control('telemetry-switch')).click(); },
    async signout() { (await control('sign-out')).click(); },
    async help() { (await control('help-link')).click(); },
  };

  window.addEventListener('DOMContentLoaded', async () => {
    const pre = document.createElement('pre');
    pre.id = 'stub-log';
    pre.hidden = true;
    document.body.append(pre);
    record({ scenario });
    for (const step of steps) {
      await idle();
      const [name, arg] = step.split(':');
      try {
        await actions[name](arg);
      } catch (e) {
        record({ stepFailed: step, error: String(e) });
      }
    }
    await idle();
    record({ done: true });
  });
})();
