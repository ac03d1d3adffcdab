// The site's half of the desktop Google sign-in. The start stands in for Google as well: it
// sends the browser straight back to the app's loopback listener with a fresh code. The finish
// signs the member in only when the verifier matches the challenge (RFC 7636, S256).
import { createHash, randomBytes } from 'node:crypto';
import { signedInPage, signInFailedPage } from './html.mjs';

const PROOF = /^[A-Za-z0-9_-]{43}$/;
const PORT = /^[1-9]\d{0,4}$/;
export const SIGNED_IN_SECONDS = 30 * 24 * 3600;

export const s256 = (verifier) => createHash('sha256').update(verifier, 'ascii').digest('base64url');

const page = (status, body, headers = {}) => ({ status, type: 'text/html; charset=utf-8', body, headers });
const failed = (reason) => page(400, signInFailedPage(reason));

/** `grants` maps each code handed out to { dc, member } until the finish takes it. */
export function signInStart(state, grants, params) {
  const port = params.get('desktop') ?? '';
  const dc = params.get('dc') ?? '';
  const ds = params.get('ds') ?? '';
  if (!PORT.test(port) || Number(port) > 65535) return failed('No desktop port.');
  if (!PROOF.test(dc) || !PROOF.test(ds)) return failed('No challenge or state.');
  if (!state.member) return failed('No Google account chosen.');
  const code = randomBytes(24).toString('base64url');
  grants.set(code, { dc, member: state.member });
  return {
    status: 302, type: 'text/plain', body: '',
    headers: { location: `http://127.0.0.1:${port}/google-return?code=${code}&s=${ds}` },
  };
}

export function signInDesktop(grants, params) {
  const code = params.get('code') ?? '';
  const grant = grants.get(code);
  if (!grant) return failed('Unknown or used code.');
  grants.delete(code);
  if (s256(params.get('verifier') ?? '') !== grant.dc) return failed('The verifier does not match.');
  // The site keeps a member signed in for 30 days, across browser restarts.
  return page(200, signedInPage(grant.member), {
    'set-cookie': `velmora_session=member-${grant.member.id}; Max-Age=${SIGNED_IN_SECONDS}; Path=/; Secure; HttpOnly; SameSite=Lax`,
  });
}
