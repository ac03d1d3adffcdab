// Taking the test build's main window from a site page to the site's chamber page, which takes
// over the sittings the shell keeps.

export const SITE = 'https://velmora.test';

// Safe to send more than once: on the chamber page it does nothing.
export const openChamberScript = `(() => {
  if (location.origin === ${JSON.stringify(SITE)} && location.pathname !== '/sadhna-chamber') {
    location.href = ${JSON.stringify(`${SITE}/sadhna-chamber`)};
  }
})()`;
