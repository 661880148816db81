// Turns the error texts that the hub's commands answer with into one short
// sentence for the user. The full text is never dropped: the page shows it
// behind a "Details" disclosure. Loaded before app.js, which reads
// window.ZentarixMessages.
(function () {
  'use strict';

  // What each part of the page was doing, for texts that no rule below knows.
  const FALLBACK = {
    'sign-in': 'Signing in did not work.',
    register: 'The account could not be created.',
    'sign-out': 'Signing out did not work.',
    session: 'Your sign-in could not be read.',
    account: 'Your account details could not be loaded.',
    library: 'Your library could not be loaded.',
    install: 'The app could not be installed.',
    uninstall: 'The app could not be uninstalled.',
    telemetry: 'The setting could not be changed.',
    'telemetry-read': 'The telemetry setting could not be read.',
    heartbeat: 'The heartbeat was not sent.',
    'update-check': 'Checking for updates did not work.',
    'update-install': 'The update could not be installed.',
    restart: 'The hub could not restart.',
    'hub-info': 'The hub\'s details could not be read.',
    help: 'The documentation could not be opened: no web browser answered on this computer.',
  };

  // Every failure of an install's download step begins with one of these
  // (the installer core's payload download: the request, the body, the
  // status, the checksum). The manifest request before it is the web API's,
  // and its transport texts carry no such context.
  const DOWNLOAD_STEP = /^(GET |read response body: |download URL returned HTTP |payload integrity check failed)/;

  // Who answers for a part of the page, named in transport sentences.
  function serverOf(action, text) {
    if (action === 'update-check' || action === 'update-install') return 'The update server';
    if (action === 'install' && DOWNLOAD_STEP.test(text)) return 'The download server';
    return 'The Zentarix service';
  }

  // The download host's answer, said as it is, with the advice its class
  // calls for; the installer's own guess at the cause stays under "Details".
  const DOWNLOAD_STATUS = /^download URL returned HTTP (\d+) ([^—]*?)(?: —|$)/;
  function downloadStatus(action, text) {
    const [, code, phrase] = DOWNLOAD_STATUS.exec(text);
    const answered = phrase === '' || phrase.startsWith('<') ? `status ${code}` : `${code} ${phrase}`;
    const status = Number(code);
    if (status >= 500) return `The download server answered ${answered}. It has a problem right now; try again later.`;
    if (status >= 400) {
      return `The download server answered ${answered}. It refused this download; if that happens again, contact the app's vendor.`;
    }
    return `The download server answered ${answered} instead of sending the app. Try again later.`;
  }

  // First match wins. `when` is tested on the full error text; `say` is a
  // sentence, or a function of (action, text) giving one.
  const RULES = [
    { when: /not running inside the Zentarix Hub window/,
      say: 'This needs the Zentarix Hub app: open it to continue.' },

    // Sign-in and account.
    { when: /^HTTP 401 \/v1\/end-user\/login:/,
      say: 'The email address or password is not right.' },
    { when: /^HTTP 409 \/v1\/end-user\/register:/,
      say: 'An account with this email address exists already.' },
    { when: /^HTTP 4\d\d \/v1\/end-user\/(login|register):/,
      say: 'The service did not accept these details. Check the email address and password.' },
    { when: /^HTTP 401 \//,
      say: 'Your sign-in has expired. Sign out and sign in again.' },
    { when: /^not signed in$/i,
      say: 'You are not signed in. Sign in first.' },
    { when: /^write session to /,
      say: 'Your sign-in could not be saved on this computer.' },

    // Install: manifest request, manifest check, download, install.
    { when: /^HTTP 40[34] \/v1\/public\/installer\/manifest:/,
      say: 'The service would not hand out this app: the licence may be inactive or used up.' },
    { when: /manifest signature did not verify|signature must be 64 bytes|(manifest|signature)_b64 is not valid base64|no trusted public keys/,
      say: 'The app\'s install manifest failed its signature check, so nothing was downloaded.' },
    { when: /manifest expired at|more than 60s in the future/,
      say: 'The app\'s install manifest is out of date. Check this computer\'s clock and try again.' },
    { when: /manifest schema v|manifest JSON did not match|unparseable (issued|expires)_at|install_options/,
      say: 'The app\'s install manifest is in a form this hub cannot use.' },
    { when: /payload integrity check failed|sha256 mismatch|size mismatch/,
      say: 'What the download server sent does not match the app\'s checksum, so it was not installed. Try again.' },
    { when: DOWNLOAD_STATUS, say: downloadStatus },
    // The body broke off after the download server had started sending it.
    { when: /^read response body: error reading response body: /,
      say: 'The connection to the download server broke off during the download. Try again.' },
    // The downloaded file could not be written here: this computer's fault.
    { when: /^write to disk: |^create .*payload-[0-9a-f-]+\.bin: /,
      say: 'The download could not be saved on this computer.' },
    { when: /^Refusing to install "/,
      say: 'The app is not signed by a trusted publisher, so it was not installed.' },
    { when: /^refusing to install into |^create install dir /,
      say: 'The app\'s install folder could not be created.' },

    // Uninstall.
    { when: /is not installed locally$/,
      say: 'This app is not installed on this computer.' },
    { when: /^refusing to uninstall /,
      say: 'The hub did not install this folder, so it will not remove it.' },
    { when: /failed to remove install dir|^remove install dir /,
      say: 'The app could not be removed completely. Close it and try again.' },

    // Heartbeat (its own lower-case texts).
    { when: /^telemetry opted out$/,
      say: 'Telemetry is switched off, so nothing was sent.' },
    { when: /^nothing to report/,
      say: 'There is nothing to report: no apps are installed on this computer.' },

    // Updates.
    { when: /^updater init: |no update endpoint|invalid updater public key|is not an https URL/,
      say: 'Update checks are not set up in this copy of the hub.' },
    { when: /has no package for platform|read update feed|^release version /,
      say: 'The update server published a release this hub cannot read.' },
    { when: /was signed with key|signature does not match its content|trusted comment was altered|invalid update signature/,
      say: 'The update failed its signature check, so it was not installed.' },
    { when: /No verified update package/,
      say: 'Download the update before installing it.' },

    // Not allowed by the window's permissions.
    { when: /not allowed by ACL|not allowed on window|not provided/i,
      say: 'The hub does not allow this here.' },

    // The hub itself.
    { when: /^task join: |did not finish/,
      say: 'The hub stopped this task unexpectedly. Try again.' },

    // Any other answer of the web API: its status decides.
    { when: /^HTTP 429 /,
      say: 'The service is busy. Wait a moment and try again.' },
    { when: /^HTTP 5\d\d /,
      say: 'The service has a problem right now. Try again later.' },
    { when: /^HTTP \d+ /,
      say: 'The service refused the request.' },

    // Transport, last: these words also appear inside the texts above.
    { when: /timed out|Timeout was reached/i,
      say: (action, text) => `${serverOf(action, text)} took too long to answer. Try again later.` },
    { when: /SSL|certificate|TLS/,
      say: (action, text) => `${serverOf(action, text)}'s secure connection could not be verified.` },
    { when: /Could(n't| not) resolve|Failed to connect|Couldn't connect|Connection refused|error sending request|error reading response body/,
      say: (action, text) => `${serverOf(action, text)} cannot be reached. Check your internet connection.` },
    { when: /struct (SessionResponse|MeResponse|LibraryResponse|LibraryEntry|HeartbeatResponseDto|ManifestEnvelope)/,
      say: 'The service sent an answer this hub does not understand.' },
    { when: /Permission denied|Read-only file system|No space left/,
      say: 'The hub could not write its files on this computer.' },
  ];

  // The sentence for an error text answered while doing `action` (a key of
  // FALLBACK).
  function describeFailure(text, action) {
    const full = String(text);
    for (const rule of RULES) {
      if (rule.when.test(full)) return typeof rule.say === 'function' ? rule.say(action, full) : rule.say;
    }
    return FALLBACK[action] || 'Something went wrong.';
  }

  window.ZentarixMessages = Object.freeze({ describeFailure });
})();
