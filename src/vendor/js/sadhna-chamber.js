/* Sadhna Chamber engine 1.5.3: sittings and timer, outbox and sync, tanpura and bell.
 * Runs on the site's chamber pages ([data-chamber]) and on the built-in offline page
 * ([data-chamber-local]). Every shell and browser facility is optional, and nothing
 * ever surfaces as a page error. */
(function () {
  'use strict';

  var VERSION = '1.5.3';

  function start() {
    var root = null;
    try {
      root = document.querySelector('[data-chamber]') || document.querySelector('[data-chamber-local]');
    } catch (e) { root = null; }
    if (!root) return;
    var STANDALONE = !root.hasAttribute('data-chamber');
    engine(root, STANDALONE);
  }

  function engine(root, STANDALONE) {
    var RUN_KEY = 'vyrn-chamber-run';
    var MEMBER_KEY = 'vyrn-chamber-member';
    var OUTBOX_KEY = 'vyrn-chamber-outbox';
    var DB_NAME = 'vyrn-sadhna';
    var LOCK_NAME = 'vyrn-chamber-sync';
    var STORAGE_WAIT = 3000;
    var BATCH = 50;
    var KEEP_DAYS = 30;
    var DAY = 24 * 60 * 60 * 1000;
    var FIRST_RETRY = 30;
    var MAX_RETRY = 600;
    var LIST_LENGTH = 20;
    var FLUSH_EVERY = 300000;
    var LENGTHS = [15, 30, 45, 60];

    var AUDIO = { drone: 'tanpura-432hz-loop.mp3', bell: 'temple-bell-ghanta.mp3' };
    var AUDIO_VERSION = VERSION;
    var DRONE_LEVEL = 0.8;
    var SILENCE = 0.0001;
    var FADE = 2;
    var STOP_MARGIN = 2.05;
    var BELL_LEVEL = 0.9;

    var T = {
      idle: 'Choose the length of your sitting',
      resumed: 'In dhyan · resumed. Tap anywhere to bring back the tanpura and the closing bell.',
      tooShort: 'Ended before a full minute: nothing was kept.',
      seated: 'Tap 🪔 Begin Sadhna when you are seated.',
      allSynced: '✓ Every sitting on this device has reached your Tevara account.',
      unauthorised: 'Sign in to the Tevara Portal to sync your sittings. They stay safe here until then.',
      refused: 'Refused.',
      notThrough: 'The sync didn’t go through.',
      online: '● Online',
      offline: '○ Offline: sittings are kept on this device',
      siteReachable: '● The sanctuary is reachable again',
      siteUnreachable: '○ The sanctuary is unreachable: sittings are kept on this device',
      empty: 'No sittings yet on this device.',
      audioKept: '✓ The tanpura and the temple bell are kept on this device: your sitting works offline.',
      audioFailOnline: 'The sounds couldn’t be prepared just now; the timer still works.',
      audioFailOffline: 'Offline: the sounds are prepared on your first online visit. The timer works now.',
      droneFailed: 'The tanpura couldn’t play on this device.'
    };
    var LABELS = {
      pending_upload: 'Waiting to sync',
      synced: 'Synced ✓',
      rejected: 'Not counted',
      handed: 'Kept by the app ✓'
    };

    function running(n) { return 'In dhyan · ' + n + ' minutes'; }
    function completeText(n) { return 'Sitting complete · ' + n + ' minutes. PRNM 🙏'; }

    function attr(name, fallback) {
      var v = root.getAttribute(name);
      return v ? v : fallback;
    }
    var BASE = attr('data-audio-base', '/assets/audio/');
    var API = attr('data-api', '/api.php');

    function q(sel) {
      try { return root.querySelector(sel); } catch (e) { return null; }
    }
    function qa(sel) {
      try { return Array.prototype.slice.call(root.querySelectorAll(sel)); } catch (e) { return []; }
    }
    function setText(el, text) { if (el) el.textContent = text; }

    var el = {
      begin: q('[data-chamber-begin]'),
      end: q('[data-chamber-end]'),
      drone: q('[data-chamber-drone]'),
      time: q('[data-chamber-time]'),
      arc: q('[data-chamber-arc]'),
      phase: q('[data-chamber-phase]'),
      audio: q('[data-chamber-audio]'),
      net: q('[data-chamber-net]'),
      sync: q('[data-chamber-sync]'),
      list: q('[data-chamber-list]')
    };
    function lengthButtons() { return qa('[data-minutes]'); }

    function phase(text) { setText(el.phase, text); }
    function swallow(p) { if (p && typeof p.then === 'function') p.then(null, function () {}); return p; }
    // A storage that never answers (a full disk can stall IndexedDB) must not hold a sitting back.
    function within(ms, p) {
      return new Promise(function (resolve, reject) {
        var timer = setTimeout(function () { reject(new Error('storage did not answer')); }, ms);
        p.then(function (v) { clearTimeout(timer); resolve(v); }, function (e) { clearTimeout(timer); reject(e); });
      });
    }
    function isoNow() { return new Date().toISOString(); }
    function online() { try { return navigator.onLine !== false; } catch (e) { return true; } }

    // ---- Local storage: a missing or refused storage only means nothing survives a reload.
    var ls = {
      get: function (key) {
        try { var v = window.localStorage.getItem(key); return v == null ? null : v; } catch (e) { return null; }
      },
      // Gives whether the value reached storage.
      set: function (key, value) {
        try {
          if (value == null) window.localStorage.removeItem(key);
          else window.localStorage.setItem(key, value);
          return true;
        } catch (e) { return false; }
      }
    };
    function lsJSON(key) {
      var raw = ls.get(key);
      if (raw == null) return null;
      try { return JSON.parse(raw); } catch (e) { return null; }
    }

    // ---- Page bridge to the shell.
    function bridge() {
      try {
        var s = window.__SHELL__;
        return s && s.core && typeof s.core.invoke === 'function' ? s.core : null;
      } catch (e) { return null; }
    }
    function invoke(cmd, args) {
      var core = bridge();
      if (!core) return Promise.reject(new Error('no shell'));
      try { return Promise.resolve(core.invoke(cmd, args)); } catch (e) { return Promise.reject(e); }
    }

    function uuid() {
      try {
        if (window.crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
      } catch (e) { /* fall through to the byte form */ }
      var b = new Array(16);
      var filled = false;
      try {
        if (window.crypto && typeof crypto.getRandomValues === 'function') {
          var u = new Uint8Array(16);
          crypto.getRandomValues(u);
          for (var i = 0; i < 16; i++) b[i] = u[i];
          filled = true;
        }
      } catch (e) { filled = false; }
      if (!filled) for (var j = 0; j < 16; j++) b[j] = Math.floor(Math.random() * 256) & 255;
      b[6] = (b[6] & 15) | 64;
      b[8] = (b[8] & 63) | 128;
      var h = b.map(function (x) { return (x < 16 ? '0' : '') + x.toString(16); }).join('');
      return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
    }

    // ---- Engine state.
    var minutes = 60;
    var run = null;
    var tick = null;
    var wake = null;
    var member = null;
    var memberFresh = false;
    var flushing = false;
    var backoff = 0;
    var retryTimer = null;
    var lastNote = '';

    (function loadMember() {
      var m = lsJSON(MEMBER_KEY);
      if (m && typeof m === 'object' && m.id != null && m.id !== '') {
        member = { id: m.id, firstName: typeof m.firstName === 'string' ? m.firstName : '' };
      }
    })();

    // =====================================================================
    // Outbox: IndexedDB, with local storage as the fallback.
    // =====================================================================
    var dbPromise = null;
    function db() {
      if (!dbPromise) {
        dbPromise = new Promise(function (resolve, reject) {
          var idb = null;
          try { idb = window.indexedDB; } catch (e) { idb = null; }
          if (!idb) { reject(new Error('IndexedDB unavailable')); return; }
          var req = idb.open(DB_NAME, 1);
          req.onupgradeneeded = function () {
            var d = req.result;
            if (!d.objectStoreNames.contains('outbox')) d.createObjectStore('outbox', { keyPath: 'client_session_uuid' });
            if (!d.objectStoreNames.contains('audio')) d.createObjectStore('audio');
          };
          req.onsuccess = function () { resolve(req.result); };
          req.onerror = function () { reject(req.error || new Error('IndexedDB unavailable')); };
        });
        swallow(dbPromise);
      }
      return dbPromise;
    }
    function txDone(tx) {
      return new Promise(function (resolve, reject) {
        tx.oncomplete = function () { resolve(); };
        tx.onerror = function () { reject(tx.error || new Error('transaction failed')); };
        tx.onabort = function () { reject(tx.error || new Error('transaction aborted')); };
      });
    }
    function reqDone(req) {
      return new Promise(function (resolve, reject) {
        req.onsuccess = function () { resolve(req.result); };
        req.onerror = function () { reject(req.error); };
      });
    }

    var fallback = null;
    function fb() {
      if (!fallback) {
        var arr = lsJSON(OUTBOX_KEY);
        fallback = Array.isArray(arr) ? arr.filter(function (r) { return r && typeof r === 'object'; }) : [];
      }
      return fallback;
    }
    function fbSave() {
      if (!ls.set(OUTBOX_KEY, JSON.stringify(fallback))) throw new Error('local storage refused the outbox');
    }

    function outboxAll() {
      return db().then(function (d) {
        var store = d.transaction('outbox', 'readonly').objectStore('outbox');
        if (typeof store.getAll === 'function') return reqDone(store.getAll());
        return new Promise(function (resolve, reject) {
          var out = [];
          var c = store.openCursor();
          c.onsuccess = function () {
            var cur = c.result;
            if (!cur) { resolve(out); return; }
            out.push(cur.value);
            cur.continue();
          };
          c.onerror = function () { reject(c.error); };
        });
      }).then(null, function () {
        return fb().slice();
      });
    }

    // Rejects only when the records reached neither the database nor local storage.
    function outboxPut(records) {
      records = (records || []).filter(function (r) { return r && r.client_session_uuid; });
      if (!records.length) return Promise.resolve();
      return within(STORAGE_WAIT, db().then(function (d) {
        var tx = d.transaction('outbox', 'readwrite');
        var store = tx.objectStore('outbox');
        records.forEach(function (r) { store.put(r); });
        return txDone(tx);
      })).then(null, function () {
        var arr = fb();
        records.forEach(function (r) {
          for (var i = 0; i < arr.length; i++) {
            if (arr[i].client_session_uuid === r.client_session_uuid) { arr[i] = r; return; }
          }
          arr.push(r);
        });
        fbSave();
      });
    }

    function outboxDel(ids) {
      ids = (ids || []).slice();
      if (!ids.length) return Promise.resolve();
      return db().then(function (d) {
        var tx = d.transaction('outbox', 'readwrite');
        var store = tx.objectStore('outbox');
        ids.forEach(function (id) { store.delete(id); });
        return txDone(tx);
      }).then(null, function () {
        fallback = fb().filter(function (r) { return ids.indexOf(r.client_session_uuid) < 0; });
        fbSave();
      });
    }

    // =====================================================================
    // Notes, network line and list.
    // =====================================================================
    function note(text) {
      lastNote = text;
      setText(el.sync, text);
    }

    // The built-in page shows what its router learnt from probing the sanctuary (the root's
    // data-site), since the browser stays "online" whenever the machine has any network; until
    // the router has probed, the line stays empty. A site page is the sanctuary, so there the
    // browser's flag is the right one.
    function drawNet() {
      if (!el.net) return;
      var on, text;
      if (STANDALONE) {
        var site = root.getAttribute('data-site');
        on = site === 'reachable';
        text = on ? T.siteReachable : site === 'unreachable' ? T.siteUnreachable : '';
      } else {
        on = online();
        text = on ? T.online : T.offline;
      }
      el.net.textContent = text;
      el.net.setAttribute('data-online', on ? 'true' : 'false');
    }

    function esc(v) {
      return String(v).replace(/[&<>"']/g, function (c) {
        return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
      });
    }
    function when(iso) {
      var d = new Date(iso);
      if (isNaN(d.getTime())) return '';
      try {
        return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' }) +
          ' · ' + d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
      } catch (e) { return d.toISOString(); }
    }
    function stamp(v) {
      var t = Date.parse(v);
      return isNaN(t) ? -Infinity : t;
    }

    function drawList() {
      return outboxAll().then(function (all) {
        var pending = all.filter(function (r) { return r.sync_status === 'pending_upload'; }).length;
        root.setAttribute('data-pending', String(pending));
        if (!el.list) return;
        if (!all.length) {
          el.list.innerHTML = '<li class="chamber__empty">' + esc(T.empty) + '</li>';
          return;
        }
        var rows = all.slice().sort(function (a, b) { return stamp(b.completed_at) - stamp(a.completed_at); })
          .slice(0, LIST_LENGTH);
        el.list.innerHTML = rows.map(function (r) {
          var status = r.sync_status == null ? '' : String(r.sync_status);
          var label = Object.prototype.hasOwnProperty.call(LABELS, status) ? LABELS[status] : status;
          var title = r.reason != null && r.reason !== '' ? ' title="' + esc(r.reason) + '"' : '';
          return '<li class="chamber__item" data-state="' + esc(status) + '">' +
            '<span class="chamber__item-m">' + esc(r.duration_minutes) + ' min</span>' +
            '<span class="chamber__item-d">' + esc(when(r.completed_at)) + '</span>' +
            '<span class="chamber__item-s"' + title + '>' + esc(label) + '</span></li>';
        }).join('');
      });
    }

    function prune() {
      var cutoff = Date.now() - KEEP_DAYS * DAY;
      return outboxAll().then(function (all) {
        var old = all.filter(function (r) {
          if (r.sync_status === 'pending_upload') return false;
          var t = Date.parse(r.synced_at || r.kept_at);
          return !isNaN(t) && t < cutoff;
        }).map(function (r) { return r.client_session_uuid; });
        return outboxDel(old);
      }).then(null, function () {});
    }

    // =====================================================================
    // Member and sync.
    // =====================================================================
    function whoAmI() {
      if (STANDALONE || !online()) return Promise.resolve(member);
      return fetch(API + '?action=me', {
        credentials: 'same-origin',
        cache: 'no-store',
        headers: { Accept: 'application/json' }
      }).then(function (res) {
        // A server error says nothing about who is signed in.
        if (res.status >= 500) return member;
        return res.json().then(function (data) {
          if (!data || typeof data !== 'object') return member;
          if (data.degraded === true) return member;
          var m = data.member;
          if (m && typeof m === 'object' && m.id != null && m.id !== '') {
            member = { id: m.id, firstName: typeof m.firstName === 'string' ? m.firstName : '' };
            ls.set(MEMBER_KEY, JSON.stringify(member));
          } else {
            member = null;
            ls.set(MEMBER_KEY, null);
          }
          memberFresh = true;
          return member;
        });
      }).then(null, function () { return member; });
    }

    function empty(v) { return v == null || v === ''; }
    function plural(n, one, many) { return n === 1 ? one : many; }

    function othersText(n, signedIn) {
      return n + ' sitting' + (n > 1 ? 's wait' : ' waits') + ' for ' +
        (signedIn ? 'another member to sign in on this device.' : 'you to sign in.');
    }
    function signInText(n) {
      return 'Sign in to the Tevara Portal to sync ' + n + ' sitting' + (n > 1 ? 's' : '') +
        '. They stay safe here until then.';
    }
    function retryText(err) {
      var msg = err && err.message ? String(err.message) : '';
      var delay = backoff >= 60 ? Math.round(backoff / 60) + ' min' : backoff + ' s';
      return (msg ? msg + ' ' : '') + 'Will try again in ' + delay + '.';
    }
    function num(v) { return typeof v === 'number' && isFinite(v) ? v : 0; }
    function resultText(data, rejected) {
      var c = num(data.synced_count) + num(data.duplicate_count);
      var counted = rejected.filter(function (r) { return r.code !== 'forbidden'; });
      var b = counted.length;
      var s = '';
      if (c > 0) {
        s += '✓ ' + c + ' sitting' + plural(c, '', 's') + ' reached your Tevara account';
        if (typeof data.current_streak === 'number' && isFinite(data.current_streak)) {
          var k = data.current_streak;
          s += ' · daily chain: ' + k + ' day' + plural(k, '', 's');
        }
      }
      if (b > 0) {
        var reason = counted[0].reason;
        s += (c > 0 ? ' · ' : '') + b + ' could not be counted: ' + (reason == null ? '' : String(reason));
      }
      if (c > 0 && b === 0) s += '.';
      return s;
    }

    var STOP = {};
    function clientName() { return bridge() ? 'desktop' : 'web'; }

    function send(records, who) {
      var body = {
        client: clientName(),
        sessions: records.map(function (r) {
          return {
            client_session_uuid: r.client_session_uuid,
            user_id: empty(r.user_id) ? who.id : r.user_id,
            duration_minutes: r.duration_minutes,
            started_at: r.started_at,
            completed_at: r.completed_at
          };
        })
      };
      return fetch(API + '?action=sync_offline_sadhna', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify(body)
      }).then(function (res) {
        return res.text().then(function (text) {
          var data = {};
          try { data = JSON.parse(text); } catch (e) { data = {}; }
          if (!data || typeof data !== 'object' || Array.isArray(data)) data = {};
          return { status: res.status, data: data };
        }, function () { return { status: res.status, data: {} }; });
      }).then(function (ans) {
        var data = ans.data;
        var error = typeof data.error === 'string' && data.error ? data.error : '';
        if (ans.status === 401) {
          note(T.unauthorised);
          return STOP;
        }
        if (ans.status === 403 && data.code === 'forbidden' && !data.accepted) throw new Error(error || T.refused);
        if (ans.status >= 500 || ans.status === 0 || data.ok !== true) throw new Error(error || T.notThrough);
        var accepted = Array.isArray(data.accepted) ? data.accepted : [];
        var rejected = (Array.isArray(data.rejected) ? data.rejected : []).filter(function (r) {
          return r && typeof r === 'object';
        });
        var now = isoNow();
        var updates = [];
        records.forEach(function (r) {
          var id = r.client_session_uuid;
          if (accepted.indexOf(id) >= 0) {
            updates.push(Object.assign({}, r, {
              sync_status: 'synced',
              user_id: empty(r.user_id) ? who.id : r.user_id,
              synced_at: now
            }));
          }
          var rej = null;
          for (var i = 0; i < rejected.length; i++) if (rejected[i].uuid === id) { rej = rejected[i]; break; }
          if (rej && rej.code !== 'forbidden') {
            updates.push(Object.assign({}, r, {
              sync_status: 'rejected',
              reason: rej.reason == null ? '' : String(rej.reason),
              synced_at: now
            }));
          }
        });
        return outboxPut(updates).then(null, function () {}).then(function () {
          note(resultText(data, rejected));
        });
      });
    }

    function scheduleRetry() {
      if (retryTimer) clearTimeout(retryTimer);
      retryTimer = setTimeout(function () { retryTimer = null; flush(); }, backoff * 1000);
    }

    function flushLocked() {
      var failure = null;
      var who = null;
      return whoAmI().then(function (m) {
        who = m;
        return outboxAll();
      }).then(function (all) {
        var waiting = all.filter(function (r) { return r.sync_status === 'pending_upload'; });
        var mine = waiting.filter(function (r) { return empty(r.user_id) || (who && r.user_id === who.id); });
        var others = waiting.filter(function (r) { return !empty(r.user_id) && (!who || r.user_id !== who.id); });
        if (!mine.length) {
          if (others.length) note(othersText(others.length, !!who));
          else if (all.some(function (r) { return r.sync_status === 'synced'; })) note(T.allSynced);
          return;
        }
        if (!who) { note(signInText(mine.length)); return; }
        var batches = [];
        for (var i = 0; i < mine.length; i += BATCH) batches.push(mine.slice(i, i + BATCH));
        var chain = Promise.resolve();
        var stopped = false;
        batches.forEach(function (batch) {
          chain = chain.then(function () {
            if (stopped) return;
            return send(batch, who).then(function (r) { if (r === STOP) stopped = true; });
          });
        });
        return chain;
      }).then(null, function (err) {
        failure = err || new Error('');
      }).then(function () {
        if (!failure) {
          backoff = 0;
        } else {
          backoff = backoff ? Math.min(MAX_RETRY, backoff * 2) : FIRST_RETRY;
          scheduleRetry();
          note(retryText(failure));
        }
      });
    }

    function flush() {
      if (STANDALONE) return Promise.resolve();
      if (flushing || !online()) { drawNet(); return Promise.resolve(); }
      flushing = true;
      var ran = false;
      var work = function () {
        ran = true;
        return flushLocked();
      };
      var p;
      try {
        if (navigator.locks && typeof navigator.locks.request === 'function') {
          p = navigator.locks.request(LOCK_NAME, { ifAvailable: true }, function (lock) {
            return lock ? work() : undefined;
          });
        } else {
          p = work();
        }
      } catch (e) {
        p = Promise.reject(e);
      }
      return Promise.resolve(p).then(null, function () {}).then(function () {
        flushing = false;
        if (!ran) return;
        return prune().then(function () { return drawList(); });
      }).then(null, function () {});
    }

    // Keep the sittings the shell holds: acknowledge only once they are safely in the outbox.
    function adoptDesktopQueue() {
      if (STANDALONE || !bridge()) return Promise.resolve();
      return invoke('take_offline_queue', {}).then(function (list) {
        if (!Array.isArray(list)) list = [];
        var keep = list.filter(function (r) {
          return r && typeof r === 'object' && r.client_session_uuid && r.duration_minutes;
        }).map(function (r) {
          return Object.assign({ client: 'desktop', user_id: null }, r, { sync_status: 'pending_upload' });
        });
        if (!keep.length) return;
        return outboxPut(keep).then(function () {
          return invoke('ack_offline_queue', { ids: keep.map(function (r) { return r.client_session_uuid; }) });
        }).then(function () { return drawList(); });
      }).then(null, function () {});
    }

    function record(r, endTime, credited) {
      var rec = {
        client_session_uuid: r.uuid,
        user_id: memberFresh && member ? member.id : null,
        duration_minutes: credited,
        started_at: r.startedAt,
        completed_at: new Date(endTime).toISOString(),
        sync_status: 'pending_upload',
        client: clientName(),
        kept_at: isoNow()
      };
      return outboxPut([rec]).then(null, function () {}).then(function () {
        return drawList().then(null, function () {});
      }).then(function () {
        if (STANDALONE && bridge()) {
          return invoke('stash_offline_queue', { sessions: [rec] }).then(function () {
            var handed = Object.assign({}, rec, { sync_status: 'handed', synced_at: isoNow() });
            return outboxPut([handed]).then(function () { return prune(); }).then(function () { return drawList(); });
          }).then(null, function () {});
        }
        return flush();
      }).then(null, function () {});
    }

    // =====================================================================
    // Audio.
    // =====================================================================
    var ctx = null;
    var buffers = {};
    var byteLoads = {};
    var kept = {};
    var drone = null;
    var bell = null;
    var bellGen = 0;
    var audioReady = false;

    function ensureCtx() {
      var AC = null;
      try { AC = window.AudioContext || window.webkitAudioContext; } catch (e) { AC = null; }
      if (!AC) return null;
      if (!ctx) {
        try { ctx = new AC(); } catch (e) { ctx = null; return null; }
      }
      try {
        if (ctx.state === 'suspended') swallow(ctx.resume());
      } catch (e) { /* a refused resume stays silent */ }
      return ctx;
    }

    function audioLine(text) { setText(el.audio, text); }

    function storeBytes(key, cacheKey, bytes) {
      return db().then(function (d) {
        var tx = d.transaction('audio', 'readwrite');
        var store = tx.objectStore('audio');
        var prefix = key + '@';
        var cur = store.openCursor();
        cur.onsuccess = function () {
          var c = cur.result;
          if (!c) { store.put(bytes, cacheKey); return; }
          var k = String(c.key);
          if (k.indexOf(prefix) === 0 && k !== cacheKey) c.delete();
          c.continue();
        };
        return txDone(tx);
      });
    }

    function lookupBytes(cacheKey) {
      return db().then(function (d) {
        return reqDone(d.transaction('audio', 'readonly').objectStore('audio').get(cacheKey));
      }).then(function (v) { return v instanceof ArrayBuffer ? v : null; }, function () { return null; });
    }

    function bytesFor(key) {
      if (byteLoads[key]) return byteLoads[key];
      var cacheKey = key + '@' + AUDIO_VERSION;
      var p = lookupBytes(cacheKey).then(function (hit) {
        if (hit) { kept[key] = true; return hit; }
        return fetch(BASE + AUDIO[key] + '?v=' + AUDIO_VERSION, { credentials: 'same-origin' }).then(function (res) {
          if (!res.ok) throw new Error('HTTP ' + res.status);
          return res.arrayBuffer();
        }).then(function (bytes) {
          return storeBytes(key, cacheKey, bytes).then(function () { kept[key] = true; }, function () {})
            .then(function () { return bytes; });
        });
      });
      byteLoads[key] = p;
      p.then(function () { delete byteLoads[key]; }, function () { delete byteLoads[key]; });
      return p;
    }

    function buffer(key) {
      if (buffers[key]) return buffers[key];
      var c = ensureCtx();
      if (!c) return Promise.reject(new Error('no audio'));
      var p = bytesFor(key).then(function (bytes) {
        return new Promise(function (resolve, reject) {
          var r = c.decodeAudioData(bytes.slice(0), resolve, reject);
          if (r && typeof r.then === 'function') r.then(resolve, reject);
        });
      });
      buffers[key] = p;
      p.then(null, function () { if (buffers[key] === p) delete buffers[key]; });
      return p;
    }

    function prepareAudio() {
      return Promise.all([bytesFor('drone'), bytesFor('bell')]).then(function () {
        // The built-in page's sounds come with the app, so they play offline even when not cached.
        if (!(kept.drone && kept.bell) && !STANDALONE) throw new Error('not kept');
        audioReady = true;
        audioLine(T.audioKept);
      }).then(null, function () {
        audioLine(online() ? T.audioFailOnline : T.audioFailOffline);
      });
    }

    function drawDrone() {
      if (!el.drone) return;
      var on = !!drone;
      el.drone.textContent = '🎵 Tanpura: ' + (on ? 'On' : 'Off');
      el.drone.setAttribute('aria-pressed', on ? 'true' : 'false');
    }

    function startDrone() {
      var c = ensureCtx();
      if (!c || drone) return Promise.resolve();
      var marker = { starting: true };
      drone = marker;
      drawDrone();
      return buffer('drone').then(function (buf) {
        if (drone !== marker) return;
        var src = c.createBufferSource();
        src.buffer = buf;
        src.loop = true;
        var gain = c.createGain();
        var t = c.currentTime;
        gain.gain.setValueAtTime(SILENCE, t);
        gain.gain.exponentialRampToValueAtTime(DRONE_LEVEL, t + FADE);
        src.connect(gain);
        gain.connect(c.destination);
        src.start();
        drone = { src: src, gain: gain };
        drawDrone();
      }).then(null, function () {
        if (drone === marker) drone = null;
        drawDrone();
        audioLine(T.droneFailed);
      });
    }

    function stopDrone() {
      if (!drone) return;
      var d = drone;
      drone = null;
      drawDrone();
      if (!d.src || !ctx) return;
      var t = ctx.currentTime;
      try {
        var g = d.gain.gain;
        g.cancelScheduledValues(t);
        g.setValueAtTime(Math.max(g.value, SILENCE), t);
        g.exponentialRampToValueAtTime(SILENCE, t + FADE);
      } catch (e) { /* the source still stops below */ }
      try { d.src.stop(t + STOP_MARGIN); } catch (e) { /* already stopped */ }
    }

    function toggleDrone() {
      var p;
      if (drone) { stopDrone(); p = Promise.resolve(); } else { p = startDrone(); }
      drawDrone();
      return p.then(drawDrone, drawDrone);
    }

    function cancelBell() {
      bellGen++;
      if (bell) {
        try { bell.stop(); } catch (e) { /* not started yet */ }
        bell = null;
      }
    }

    function scheduleBell(seconds) {
      var c = ensureCtx();
      if (!c) return Promise.resolve();
      cancelBell();
      // A cancel while the buffer loads must win over this schedule.
      var gen = bellGen;
      return buffer('bell').then(function (buf) {
        if (gen !== bellGen) return;
        var src = c.createBufferSource();
        src.buffer = buf;
        var gain = c.createGain();
        gain.gain.value = BELL_LEVEL;
        src.connect(gain);
        gain.connect(c.destination);
        src.start(c.currentTime + Math.max(0, seconds));
        bell = src;
      }).then(null, function () {});
    }

    // =====================================================================
    // Sittings and timer.
    // =====================================================================
    function pad(n) { return (n < 10 ? '0' : '') + n; }
    function fmt(sec) {
      var s = Math.max(0, Math.round(sec));
      if (!isFinite(s)) s = 0;
      return pad(Math.floor(s / 60)) + ':' + pad(s % 60);
    }

    function drawTime() {
      var now = Date.now();
      var left, total;
      if (run) {
        left = (run.endAt - now) / 1000;
        total = run.minutes * 60;
      } else {
        left = total = minutes * 60;
      }
      setText(el.time, fmt(left));
      if (el.arc) {
        var share = total > 0 ? Math.min(1, Math.max(0, left / total)) : 0;
        try { el.arc.style.strokeDashoffset = String(1000 * (1 - share)); } catch (e) { /* no styling */ }
      }
      if (run && now >= run.endAt) complete(false);
    }

    // The lengths are one radio group: one Tab stop, on the chosen length (else the first).
    function rovingStop() {
      var buttons = lengthButtons();
      var stop = buttons.filter(function (b) { return b.getAttribute('aria-checked') === 'true'; })[0] || buttons[0];
      buttons.forEach(function (b) { b.tabIndex = b === stop ? 0 : -1; });
    }

    function setLength(m) {
      if (run) return;
      minutes = m;
      lengthButtons().forEach(function (b) {
        b.setAttribute('aria-checked', Number(b.getAttribute('data-minutes')) === m ? 'true' : 'false');
      });
      rovingStop();
      drawTime();
    }

    var ARROWS = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    function lengthKey(ev) {
      var t = ev.target;
      if (!t || typeof t.hasAttribute !== 'function' || !t.hasAttribute('data-minutes')) return;
      var buttons = lengthButtons();
      var at = buttons.indexOf(t);
      var next;
      if (ev.key === 'Home') next = 0;
      else if (ev.key === 'End') next = buttons.length - 1;
      else if (ARROWS[ev.key]) next = (at + ARROWS[ev.key] + buttons.length) % buttons.length;
      else return;
      ev.preventDefault();
      var b = buttons[next];
      if (!b || b.disabled) return;
      b.click();
      b.focus();
    }

    // The button that disappears hands the keyboard focus to the one that takes its place, and
    // a focus that was nowhere (a sitting begun from the tray) goes there too.
    function handFocus(from, to, alsoFrom) {
      var active = document.activeElement;
      var lost = !active || active === document.body || active === from || alsoFrom.indexOf(active) >= 0;
      return function () {
        if (lost && to && !to.hidden) {
          try { to.focus({ preventScroll: true }); } catch (e) { /* focus stays */ }
        }
      };
    }

    function setRunning(on) {
      var moveFocus = on ? handFocus(el.begin, el.end, lengthButtons()) : handFocus(el.end, el.begin, []);
      if (el.begin) el.begin.hidden = on;
      if (el.end) el.end.hidden = !on;
      lengthButtons().forEach(function (b) { b.disabled = on; });
      if (on) root.classList.add('is-sitting'); else root.classList.remove('is-sitting');
      phase(on && run ? running(run.minutes) : T.idle);
      moveFocus();
    }

    function shield(on) {
      if (bridge()) swallow(invoke('focus_shield', { on: on }));
      try {
        if (on) {
          if (navigator.wakeLock && typeof navigator.wakeLock.request === 'function') {
            navigator.wakeLock.request('screen').then(function (h) {
              if (run) wake = h; else swallow(h && h.release && h.release());
            }, function () {});
          }
        } else if (wake) {
          var h = wake;
          wake = null;
          try { swallow(h.release()); } catch (e) { /* already released */ }
        }
      } catch (e) { /* no wake lock */ }
    }

    function startTick() {
      if (tick) clearInterval(tick);
      tick = setInterval(drawTime, 1000);
    }

    function begin(m) {
      if (run) return;
      if (m != null) {
        var n = Number(m);
        if (!(n > 0) || !isFinite(n)) return;
        setLength(n);
      }
      var now = Date.now();
      run = { uuid: uuid(), startedAt: new Date(now).toISOString(), minutes: minutes, endAt: now + minutes * 60000 };
      ls.set(RUN_KEY, JSON.stringify(run));
      ensureCtx();
      if (!drone) swallow(startDrone());
      swallow(scheduleBell(minutes * 60));
      shield(true);
      setRunning(true);
      startTick();
      drawTime();
    }

    function end() {
      if (run) complete(true);
    }

    function complete(early) {
      if (!run) return;
      var r = run;
      run = null;
      ls.set(RUN_KEY, null);
      if (tick) { clearInterval(tick); tick = null; }
      var endTime = early ? Date.now() : r.endAt;
      var started = Date.parse(r.startedAt);
      var credited = early ? Math.floor((endTime - started) / 60000) : Math.floor(r.minutes);
      if (!isFinite(credited)) credited = 0;
      stopDrone();
      if (early) cancelBell();
      shield(false);
      setRunning(false);
      drawTime();
      if (!(credited >= 1)) { phase(T.tooShort); return; }
      phase(completeText(credited));
      var nolog = root.hasAttribute('data-chamber-nolog') && !member;
      try {
        root.dispatchEvent(new CustomEvent('vyrn:chamber-done', {
          bubbles: true,
          detail: { minutes: credited, kept: !nolog }
        }));
      } catch (e) { /* a listener's failure is not ours */ }
      if (nolog) return;
      swallow(record(r, endTime, credited));
    }

    function resume() {
      var r = lsJSON(RUN_KEY);
      if (!r || typeof r !== 'object' || !r.uuid || r.endAt == null) return;
      var endAt = Number(r.endAt);
      if (!isFinite(endAt)) return;
      var m = Number(r.minutes);
      if (!(m > 0) || !isFinite(m)) m = Math.round((endAt - Date.parse(r.startedAt)) / 60000);
      if (!(m > 0) || !isFinite(m)) return;
      run = { uuid: String(r.uuid), startedAt: r.startedAt, minutes: m, endAt: endAt };
      minutes = m;
      if (Date.now() >= endAt) { complete(false); return; }
      setRunning(true);
      startTick();
      drawTime();
      phase(T.resumed);
      var id = run.uuid;
      var first = function () {
        document.removeEventListener('pointerdown', first, true);
        document.removeEventListener('keydown', first, true);
        if (!run || run.uuid !== id) return;
        ensureCtx();
        if (!drone) swallow(startDrone());
        swallow(scheduleBell((run.endAt - Date.now()) / 1000));
        phase(running(run.minutes));
      };
      document.addEventListener('pointerdown', first, true);
      document.addEventListener('keydown', first, true);
    }

    // =====================================================================
    // Start-up wiring.
    // =====================================================================
    root.addEventListener('click', function (ev) {
      var t = ev.target;
      var btn = t && typeof t.closest === 'function' ? t.closest('button') : null;
      if (!btn || !root.contains(btn)) return;
      if (btn.hasAttribute('data-minutes')) {
        var m = Number(btn.getAttribute('data-minutes'));
        if (m > 0 && isFinite(m)) setLength(m);
      } else if (btn.hasAttribute('data-chamber-begin')) begin();
      else if (btn.hasAttribute('data-chamber-end')) end();
      else if (btn.hasAttribute('data-chamber-drone')) swallow(toggleDrone());
    });

    root.addEventListener('keydown', lengthKey);
    rovingStop();

    window.addEventListener('online', function () { drawNet(); swallow(flush()); });
    if (STANDALONE && typeof MutationObserver === 'function') {
      new MutationObserver(drawNet).observe(root, { attributes: true, attributeFilter: ['data-site'] });
    }
    window.addEventListener('offline', function () { drawNet(); });
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') { drawTime(); swallow(flush()); }
    });
    setInterval(function () { swallow(flush()); }, FLUSH_EVERY);

    var startAsked = false;
    try {
      var sm = /[?&]start=(\d{1,3})/.exec(location.search || '');
      if (sm) {
        startAsked = true;
        var sn = Number(sm[1]);
        if (LENGTHS.indexOf(sn) >= 0) setLength(sn);
      }
    } catch (e) { startAsked = false; }

    drawNet();
    drawTime();
    resume();
    swallow(drawList());
    swallow(adoptDesktopQueue().then(function () { return flush(); }));
    try {
      if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(function () { swallow(prepareAudio()); });
      else setTimeout(function () { swallow(prepareAudio()); }, 800);
    } catch (e) { /* no sounds prepared ahead */ }

    if (startAsked && !run) phase(T.seated);

    window.VYRNChamber = {
      version: VERSION,
      begin: function (m) { begin(m); },
      end: function () { end(); },
      toggleDrone: function () { swallow(toggleDrone()); },
      flush: function () { return flush(); },
      state: function () {
        return {
          running: !!run,
          minutes: run ? run.minutes : minutes,
          drone: !!drone,
          audioReady: audioReady,
          online: online(),
          note: lastNote
        };
      },
      _outbox: function () { return outboxAll(); }
    };
  }

  try {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', function () {
        try { start(); } catch (e) { /* the page stays as it is */ }
      });
    } else {
      start();
    }
  } catch (e) { /* the page stays as it is */ }
})();
