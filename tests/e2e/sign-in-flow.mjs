// The desktop sign-in driven in the test build's main window as a member goes through it: from
// the portal to the site's sign-in page and one press of its button; the default browser (the
// stand-in) does the rest. Scripts for `evalUntil`, safe to send more than once.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

export const REPORT_PATH = '/__e2e/report';
// What the site's pages receive once member 101 has signed in.
export const SIGNED_IN_COOKIE = 'velmora_session=member-101';

// From the portal, opens the sign-in page, then presses its button once. It leaves every other
// page alone: a late copy must not pull the window back from where the sign-in took it.
export const pressSignInScript = `(() => {
  const button = document.querySelector('[data-google-sign-in]');
  if (location.pathname === '/portal') location.href = '/sign-in';
  else if (button && !window.e2ePressed) { window.e2ePressed = true; button.click(); }
})()`;

// Posts the main window's page to the site's log: its address, title and signed-in member.
export const reportScript = `fetch(${JSON.stringify(REPORT_PATH)}, {
  method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ href: location.href, title: document.title,
    member: document.querySelector('[data-signed-in]')?.dataset.signedIn ?? null }),
})`;

// Signs in from wherever the window is, and reports the signed-in page once it shows.
export const signInOrReportScript = `if (document.querySelector('[data-signed-in]')) ${reportScript}; else ${pressSignInScript}`;

/** The pages `reportScript` posted to `site` after its log's entry `since`. */
export const pageReports = (site, since = 0) => site.log.slice(since).filter((e) => e.path === REPORT_PATH).map((e) => e.body);

/** The files of the web view's cookie store in `home` (the database and any journal) with their modes. */
export function cookieFileModes(home) {
  const folder = join(home.dataDir, 'webkit');
  if (!existsSync(folder)) return [];
  return readdirSync(folder).filter((name) => name.startsWith('cookies.sqlite'))
    .map((name) => [name, statSync(join(folder, name)).mode & 0o777]);
}
