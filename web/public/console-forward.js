// Forwards the main window's console to the desktop log through `js_log`. The desktop program
// evaluates this file in web viewer mode after putting true (every line) or false (warnings,
// errors and tagged lines only) in place of the one placeholder, FULL's value below. A forwarding call must never fail loudly: its
// rejection or a console line written while it runs would be forwarded again, without end.
(() => {
  'use strict';
  const FULL = __FULL__;
  const bridge = window.__QUOVIX_IPC__;
  if (!bridge || window.__quovixConsoleForwarded) return;
  window.__quovixConsoleForwarded = true;

  const TAGGED = /^\[(load|mem|batch|federation|export)\]/;
  let sending = false;

  function send(level, msg) {
    if (sending) return;
    sending = true;
    try {
      Promise.resolve(bridge.invoke('js_log', { level, msg })).catch(() => {});
    } catch {
      // A bridge that throws at once is as quiet as one that rejects.
    } finally {
      sending = false;
    }
  }

  function text(value) {
    if (typeof value === 'string') return value;
    try {
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch {
      try {
        return String(value);
      } catch {
        return '[unprintable]';
      }
    }
  }

  for (const level of ['log', 'info', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      if (!sending) {
        const line = args.map(text).join(' ');
        if (FULL || level === 'warn' || level === 'error' || TAGGED.test(line)) send(level, line);
      }
      original(...args);
    };
  }

  window.addEventListener('error', (e) => {
    send('error', 'window.onerror: ' + e.message + ' @ ' + e.filename + ':' + e.lineno);
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    const detail = (r && (r.stack || r.message)) || text(r);
    send('error', 'unhandledrejection: ' + detail);
  });

  setTimeout(() => {
    const gpu = 'gpu' in navigator && navigator.gpu !== undefined;
    send(
      'diag',
      'navigator.gpu=' +
        gpu +
        ' crossOriginIsolated=' +
        window.crossOriginIsolated +
        ' SharedArrayBuffer=' +
        typeof SharedArrayBuffer +
        ' hardwareConcurrency=' +
        navigator.hardwareConcurrency,
    );
    if (!gpu) return;
    Promise.resolve()
      .then(() => navigator.gpu.requestAdapter())
      .then(
        (adapter) => send('diag', 'requestAdapter=' + (adapter ? 'OK' : 'null')),
        (err) =>
          send('error', 'requestAdapter failed: ' + text(err && err.message ? err.message : err)),
      )
      .catch(() => {});
  }, 2500);
})();
