// The fake site's own pages.

// Light on dark, as the app's window is: without it the text is black on its near-black ground.
// The site's own layout helpers, which its chamber page expects.
const STYLE = `
  <style>
    :root { color-scheme: dark; }
    body { margin: 0; background: #0d0b09; color: #f3e9d8; font: 18px/1.5 system-ui, sans-serif; }
    body > main:not(.chamber) { padding: 48px; }
    .wrap { width: min(100% - 32px, 1120px); margin: 0 auto; }
    .visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden;
      clip-path: inset(50%); white-space: nowrap; }
    a { color: #f5b042; }
    button { font: inherit; padding: 8px 20px; border-radius: 8px; border: 1px solid #f5b042;
      background: #2a2119; color: #f3e9d8; cursor: pointer; }
  </style>`;

const page = (title, body, head = '') => `<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>${title}</title>${STYLE}${head}
</head>
<body>
${body}
</body>
</html>
`;

export const portalPage = () => page('Portal', `  <main data-portal>
    <h1>Tevara Portal</h1>
    <p data-portal-count></p>
    <p><a href="/sadhna-chamber" data-to-chamber>Sadhna Chamber</a></p>
    <p><a href="/sign-in" data-to-sign-in>Sign in with Google</a></p>
  </main>
  <script>
    // Tagged, so tests tell the page's own request from the shell's poll.
    fetch('/api.php?action=sadhna_stream_status&from=portal').then((r) => r.json()).then(({ activeSadhaks }) => {
      document.querySelector('[data-portal-count]').textContent = activeSadhaks + ' members meditate right now.';
    }).catch(() => {});
  </script>`);

// The site's chamber: the same hooks as the built-in one, in site mode.
export const chamberPage = () => page('Sadhna Chamber', `  <main class="chamber" data-chamber data-api="/api.php" data-audio-base="/vendor/audio/">
    <div class="wrap chamber__wrap">
      <header class="chamber__head">
        <h1 class="chamber__title">Sadhna Chamber</h1>
      </header>
      <section class="chamber__sit" aria-labelledby="chamber-sit-h">
        <h2 id="chamber-sit-h" class="visually-hidden">Your sitting</h2>
        <div class="chamber__ring" data-chamber-ring>
          <svg viewBox="0 0 200 200" aria-hidden="true" focusable="false">
            <circle class="chamber__track" cx="100" cy="100" r="90"></circle>
            <circle class="chamber__arc" cx="100" cy="100" r="90" pathLength="1000" data-chamber-arc></circle>
          </svg>
          <div class="chamber__time" role="timer" data-chamber-time>60:00</div>
        </div>
        <p class="chamber__phase" data-chamber-phase aria-live="polite">Choose the length of your sitting</p>
      </section>
      <div class="chamber__lengths" role="radiogroup" aria-label="Length of the sitting">
        <button type="button" role="radio" class="chamber__len" data-minutes="15" aria-checked="false">15 min</button>
        <button type="button" role="radio" class="chamber__len" data-minutes="30" aria-checked="false">30 min</button>
        <button type="button" role="radio" class="chamber__len" data-minutes="45" aria-checked="false">45 min</button>
        <button type="button" role="radio" class="chamber__len" data-minutes="60" aria-checked="true">60 min</button>
      </div>
      <div class="chamber__actions">
        <button type="button" class="chamber__btn chamber__btn--primary" data-chamber-begin>🪔 Begin Sadhna</button>
        <button type="button" class="chamber__btn chamber__btn--ghost" data-chamber-end hidden>End sitting</button>
        <button type="button" class="chamber__btn chamber__btn--ghost" data-chamber-drone aria-pressed="false">🎵 Tanpura: Off</button>
      </div>
      <p class="chamber__audio" data-chamber-audio aria-live="polite"></p>
      <section class="chamber__log" aria-labelledby="chamber-log-h">
        <div class="chamber__log-head">
          <h2 id="chamber-log-h">Sittings kept on this computer</h2>
          <p class="chamber__net" data-chamber-net aria-live="polite"></p>
        </div>
        <p class="chamber__sync" data-chamber-sync aria-live="polite"></p>
        <ul class="chamber__list" data-chamber-list><li class="chamber__empty">No sittings yet.</li></ul>
      </section>
    </div>
  </main>
  <script src="/vendor/js/sadhna-chamber.js" defer></script>`, `
  <link rel="stylesheet" href="/vendor/css/sadhna-chamber.css">`);

export const otherPage = () => page('Other', '  <main data-other><h1>Another site</h1></main>');

export const notFoundPage = () => page('Not found', '  <main><h1>Not found</h1></main>');

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// A site page that starts the desktop Google sign-in through the page bridge and shows what came back.
export const signInPage = () => page('Sign in', `  <main data-sign-in>
    <h1>Sign in</h1>
    <button type="button" data-google-sign-in>Continue with Google</button>
    <p data-sign-in-status></p>
  </main>
  <script>
    document.querySelector('[data-google-sign-in]').addEventListener('click', async () => {
      const status = document.querySelector('[data-sign-in-status]');
      const startUrl = location.origin + '/api.php?action=google_sign_in_start&next=%2Fportal';
      try {
        const port = await window.__SHELL__.core.invoke('google_sign_in_begin', { startUrl });
        status.textContent = 'Continue in your browser (' + port + ').';
      } catch (e) {
        status.textContent = String(e);
      }
    });
  </script>`);

export const signedInPage = (member) => page('Signed in', `  <main data-signed-in="${escapeHtml(member.id)}">
    <h1>Welcome, ${escapeHtml(member.firstName ?? '')}</h1>
    <p><a href="/portal">Back to the portal</a></p>
  </main>`);

export const signInFailedPage = (reason) => page('Sign-in failed', `  <main data-sign-in-failed>
    <h1>Sign-in failed</h1>
    <p>${escapeHtml(reason)}</p>
  </main>`);
