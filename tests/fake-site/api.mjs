// The fake site's server interface: state, the actions of /api.php and the
// crediting of synced sittings.
import { signInDesktop, signInStart } from './sign-in.mjs';

export function defaultState() {
  return {
    up: true, // false: the proxy refuses every tunnel
    hang: false, // true: tunnels are accepted and never answered
    activeSadhaks: 7,
    member: { id: 101, firstName: 'Asha' },
    degraded: false,
    syncFail: 0, // answer the next n sync requests with 500
    syncStatus: null, // answer every sync request with this status, crediting nothing
    syncBody: null, // body for the two above; alone: answer 200 with it, crediting nothing
    rejectReasons: {}, // client_session_uuid -> reason text or { code, reason }
    streak: 1, // current_streak; null leaves the field out
    updateManifest: null, // desktop_update answer; null gives 204
    updateStatus: null, // desktop_update answers this status with no body, whatever the manifest
  };
}

const TYPES = {
  up: 'boolean', hang: 'boolean', activeSadhaks: 'number', member: 'member', degraded: 'boolean',
  syncFail: 'number', syncStatus: 'status', syncBody: 'any', rejectReasons: 'object', streak: 'number?',
  updateManifest: 'any', updateStatus: 'status',
};

function fits(type, v) {
  switch (type) {
    case 'member': return v === null || (typeof v === 'object' && !Array.isArray(v) && 'id' in v);
    case 'status': return v === null || (Number.isInteger(v) && v >= 200 && v <= 599);
    case 'object': return v !== null && typeof v === 'object' && !Array.isArray(v);
    case 'number?': return v === null || typeof v === 'number';
    case 'any': return true;
    default: return typeof v === type;
  }
}

/** Merges a patch into the state in place; a typo or a wrong type is an error, not a silent no-op. */
export function mergeState(state, patch) {
  if (!patch || typeof patch !== 'object' || Array.isArray(patch)) throw new Error('state patch must be an object');
  for (const [k, v] of Object.entries(patch)) {
    if (!(k in TYPES)) throw new Error(`unknown state key: ${k}`);
    if (!fits(TYPES[k], v)) throw new Error(`bad value for ${k}: ${JSON.stringify(v)}`);
  }
  Object.assign(state, patch);
  return state;
}

export function resetState(state) {
  for (const k of Object.keys(state)) delete state[k];
  return Object.assign(state, defaultState());
}

const json = (status, body) => ({ status, body });

function memberAnswer(state) {
  if (state.degraded) return json(200, { member: null, degraded: true });
  const m = state.member;
  return json(200, { member: m ? { id: m.id, firstName: m.firstName ?? '' } : null });
}

const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/;

function invalidReason(s) {
  const d = s.duration_minutes;
  if (!Number.isInteger(d) || d < 1 || d > 1440) return 'The length of the sitting is not valid.';
  if (!ISO.test(String(s.started_at)) || !ISO.test(String(s.completed_at))) return 'The times of the sitting are not valid.';
  if (Date.parse(s.completed_at) < Date.parse(s.started_at)) return 'The sitting ends before it starts.';
  return null;
}

function ownerOf(credited, uuid) {
  for (const [member, sittings] of Object.entries(credited)) if (uuid in sittings) return member;
  return null;
}

function reject(uuid, code, reason) {
  return { uuid, client_session_uuid: uuid, code, reason };
}

/**
 * One sync request. Each client_session_uuid is credited once, ever: a repeat by the
 * same member is accepted as a duplicate, a repeat by another member is refused.
 */
export function sync(state, credited, body) {
  if (state.syncFail > 0) {
    state.syncFail -= 1;
    return json(500, state.syncBody ?? { ok: false });
  }
  if (state.syncStatus !== null) {
    return json(state.syncStatus, state.syncBody ?? (state.syncStatus === 403 ? { ok: false, code: 'forbidden' } : { ok: false }));
  }
  if (state.syncBody !== null) return json(200, state.syncBody);
  const member = state.member;
  if (!member) return json(401, { ok: false, error: 'Not signed in.' });

  const bad = (error) => json(400, { ok: false, error });
  if (!body || typeof body !== 'object' || Array.isArray(body)) return bad('Expected a JSON object.');
  if (body.client !== 'desktop' && body.client !== 'web') return bad('Unknown client.');
  const { sessions } = body;
  if (!Array.isArray(sessions) || sessions.length < 1 || sessions.length > 50) return bad('Send 1 to 50 sittings.');
  if (!sessions.every((s) => s && typeof s === 'object' && typeof s.client_session_uuid === 'string'
    && s.client_session_uuid.length > 0 && s.client_session_uuid.length <= 64)) return bad('Every sitting needs a client_session_uuid.');

  const me = String(member.id);
  credited[me] ??= {};
  const accepted = [];
  const rejected = [];
  let synced = 0;
  let duplicates = 0;
  for (const s of sessions) {
    const uuid = s.client_session_uuid;
    const preset = state.rejectReasons[uuid];
    if (preset !== undefined) {
      const { code = 'rejected', reason = String(preset) } = typeof preset === 'object' && preset ? preset : { code: String(preset) };
      rejected.push(reject(uuid, code, reason));
      continue;
    }
    if (s.user_id !== null && s.user_id !== undefined && String(s.user_id) !== me) {
      rejected.push(reject(uuid, 'forbidden', 'This sitting belongs to another member.'));
      continue;
    }
    const invalid = invalidReason(s);
    if (invalid) {
      rejected.push(reject(uuid, 'invalid', invalid));
      continue;
    }
    const owner = ownerOf(credited, uuid);
    if (owner !== null && owner !== me) {
      rejected.push(reject(uuid, 'conflict', 'This sitting is already counted for another member.'));
    } else if (owner === me) {
      credited[me][uuid].times += 1;
      duplicates += 1;
      accepted.push(uuid);
    } else {
      credited[me][uuid] = {
        duration_minutes: s.duration_minutes, started_at: s.started_at, completed_at: s.completed_at,
        user_id: s.user_id ?? null, client: body.client, times: 1,
      };
      synced += 1;
      accepted.push(uuid);
    }
  }
  const answer = { ok: true, accepted, rejected, synced_count: synced, duplicate_count: duplicates };
  if (typeof state.streak === 'number') answer.current_streak = state.streak;
  return json(200, answer);
}

/**
 * The answer to one /api.php request: { status, body } for JSON, or a whole page
 * { status, type, body, headers } for the sign-in actions.
 */
export function apiAnswer(state, credited, { method, action, body, params, grants }) {
  const needs = (m) => (method === m ? null : json(405, { ok: false, error: `Use ${m}.` }));
  switch (action) {
    case 'health': return json(200, { ok: true });
    case 'sadhna_stream_status': return needs('GET') ?? json(200, { activeSadhaks: state.activeSadhaks });
    case 'me': return needs('GET') ?? memberAnswer(state);
    case 'sync_offline_sadhna': return needs('POST') ?? sync(state, credited, body);
    case 'desktop_update':
      if (state.updateStatus !== null) return { status: state.updateStatus, body: null };
      return state.updateManifest === null ? { status: 204, body: null } : json(200, state.updateManifest);
    case 'google_sign_in_start': return needs('GET') ?? signInStart(state, grants, params);
    case 'google_sign_in_desktop': return needs('GET') ?? signInDesktop(grants, params);
    default: return json(400, { ok: false, error: 'Unknown action.' });
  }
}
