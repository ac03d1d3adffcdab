// Sittings on the test build's offline chamber without waiting twenty minutes: the chamber's
// storage is left holding a running sitting, which the engine resumes on reload and completes at
// its end (at once when that has passed), handing it to the shell.
import { randomUUID } from 'node:crypto';

const MINUTE = 60000;

/** A 20-minute sitting, as the chamber keeps a running one, that ends `endsIn` ms from now. */
export function sittingRun(endsIn = -MINUTE) {
  const endAt = Date.now() + endsIn;
  return { uuid: randomUUID(), startedAt: new Date(endAt - 20 * MINUTE).toISOString(), minutes: 20, endAt };
}

/** Once the offline chamber is shown, leaves `run` in its storage and reloads; safe to resend. */
export function leaveRunScript(run) {
  return `(() => {
    const root = document.querySelector('[data-chamber-local]');
    if (location.protocol === 'https:' || !root || root.hidden || !window.VYRNChamber) return;
    if (localStorage.getItem('e2e-run-left') === ${JSON.stringify(run.uuid)}) return;
    localStorage.setItem('e2e-run-left', ${JSON.stringify(run.uuid)});
    localStorage.setItem('vyrn-chamber-run', ${JSON.stringify(JSON.stringify(run))});
    location.reload();
  })()`;
}
