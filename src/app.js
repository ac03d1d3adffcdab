/* Omvara splash and router: probe the sanctuary, then go there or open the offline chamber. */
(function () {
  'use strict';

  var SITE = '@OMVARA_SITE@';
  var DEFAULT_GO = '/portal';
  var GO_PATTERN = /^\/[A-Za-z0-9/_.?=&%-]*$/;
  var PROBE_PATH = '/api.php?action=health';
  var PROBE_LIMIT = 5000;
  var MIN_SPLASH = 1400;
  var OFFLINE_DELAY = 600;
  var REPROBE_PERIOD = 20000;
  var START_DELAY = 50;
  var START_PATTERN = /^\/sadhna-chamber\?start=(\d+)/;
  var CHAMBER_PATH = '/sadhna-chamber';
  var SHELL_LIMIT = 1500;

  function now() {
    try {
      if (window.performance && typeof performance.now === 'function') return performance.now();
    } catch (e) { /* fall back to the wall clock */ }
    return Date.now();
  }

  function readGo() {
    var go = null;
    try { go = new URLSearchParams(location.search).get('go'); } catch (e) { go = null; }
    return go && GO_PATTERN.test(go) ? go : DEFAULT_GO;
  }

  function find(selector) {
    try { return document.querySelector(selector); } catch (e) { return null; }
  }

  function setText(el, text) {
    if (el) el.textContent = text;
  }

  var started = now();
  var go = readGo();
  var splash = find('[data-splash]');
  var chamber = find('[data-chamber-local]');
  var status = find('[data-status]');

  // Resolves true on any answer at all (the reply is opaque), false on failure or time-out.
  function reachable() {
    return new Promise(function (resolve) {
      var settled = false;
      var ctl = null;
      var timer = null;
      function settle(ok) {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve(ok);
      }
      try { if (typeof AbortController === 'function') ctl = new AbortController(); } catch (e) { ctl = null; }
      // Without an abort controller the request itself may hang; the time limit still holds.
      timer = setTimeout(function () {
        try { if (ctl) ctl.abort(); } catch (e) { /* settled below */ }
        settle(false);
      }, PROBE_LIMIT);
      try {
        var opts = { mode: 'no-cors', cache: 'no-store' };
        if (ctl) opts.signal = ctl.signal;
        fetch(SITE + PROBE_PATH, opts).then(function () { settle(true); }, function () { settle(false); });
      } catch (e) {
        settle(false);
      }
    });
  }

  function leave(path) {
    try { location.replace(SITE + path); } catch (e) { /* stay on the page */ }
  }

  function sitting() {
    try {
      var c = window.VYRNChamber;
      if (!c || typeof c.state !== 'function') return false;
      var s = c.state();
      return !!(s && s.running);
    } catch (e) {
      return false;
    }
  }

  function waiting() {
    if (!chamber) return false;
    var n = parseInt(chamber.getAttribute('data-pending') || '0', 10);
    return n > 0;
  }

  // Sittings this page handed to the shell wait there until the site's chamber takes them over.
  // Resolves within SHELL_LIMIT, so that a silent shell never holds the member back.
  function keptByShell() {
    return new Promise(function (resolve) {
      var timer = setTimeout(function () { resolve(false); }, SHELL_LIMIT);
      function settle(kept) { clearTimeout(timer); resolve(kept); }
      try {
        var shell = window.__SHELL__;
        shell.core.invoke('take_offline_queue', {}).then(function (list) {
          settle(Array.isArray(list) && list.some(function (r) {
            return !!(r && r.client_session_uuid && r.duration_minutes);
          }));
        }, function () { settle(false); });
      } catch (e) {
        settle(false);
      }
    });
  }

  // The site's chamber takes over and syncs every sitting that waits on this computer.
  function continueToSite() {
    if (waiting()) return leave(CHAMBER_PATH);
    keptByShell().then(function (kept) { leave(kept ? CHAMBER_PATH : go); });
  }

  function chooseLength(minutes) {
    var root = chamber || document;
    var buttons = root.querySelectorAll('[data-minutes]');
    for (var i = 0; i < buttons.length; i++) {
      if (buttons[i].getAttribute('data-minutes') === minutes) {
        buttons[i].click();
        return;
      }
    }
  }

  // The chamber's network line reads this: the browser's online flag says nothing about
  // whether the sanctuary answers.
  function tell(ok) {
    if (chamber) chamber.setAttribute('data-site', ok ? 'reachable' : 'unreachable');
  }

  function reprobe() {
    if (sitting()) return;
    reachable().then(function (ok) {
      // A sitting begun while the probe was out keeps the button as it was.
      if (sitting()) return;
      var back = find('[data-back]');
      if (back) back.hidden = !ok;
      tell(ok);
    }).catch(function () { /* nothing to show */ });
  }

  function offline() {
    tell(false);
    if (splash) splash.hidden = true;
    if (chamber) chamber.hidden = false;
    var m = START_PATTERN.exec(go);
    if (m && window.VYRNChamber) {
      var minutes = m[1];
      setTimeout(function () {
        try { chooseLength(minutes); } catch (e) { /* keep the default length */ }
      }, START_DELAY);
    }
    setInterval(function () {
      try { reprobe(); } catch (e) { /* try again next period */ }
    }, REPROBE_PERIOD);
  }

  try {
    document.addEventListener('click', function (ev) {
      try {
        var t = ev.target;
        if (t && t.nodeType !== 1) t = t.parentElement;
        if (t && typeof t.closest === 'function' && t.closest('[data-continue]')) {
          continueToSite();
        }
      } catch (e) { /* ignore the click */ }
    });
  } catch (e) { /* no continue button then */ }

  setText(status, 'Opening the sanctuary…');

  reachable().then(function (ok) {
    if (ok) {
      setTimeout(function () { leave(go); }, Math.max(0, MIN_SPLASH - (now() - started)));
    } else {
      setText(status, 'Offline: opening the Sadhna Chamber…');
      setTimeout(function () {
        try { offline(); } catch (e) { /* the splash stays */ }
      }, OFFLINE_DELAY);
    }
  }).catch(function () { /* never surfaces */ });
})();
