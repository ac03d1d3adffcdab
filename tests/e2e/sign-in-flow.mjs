// The desktop sign-in driven in the test build's main window as a member goes through it: from
// the portal to the site's sign-in page and one press of its button; the default browser (the
// stand-in) does the rest. Scripts for `evalUntil`, safe to send more than once.

export const REPORT_PATH = '/__e2e/report';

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

/** The pages `reportScript` posted to `site` after its log's entry `since`. */
export const pageReports = (site, since = 0) => site.log.slice(since).filter((e) => e.path === REPORT_PATH).map((e) => e.body);
