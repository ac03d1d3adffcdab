// Files of the built-in pages as a server hands them out: media types, the
// site placeholders filled in, and no way out of the served folder.
import { readFileSync, existsSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SITE = 'https://velmora.test';
export const SITE_HOST = 'velmora.test';
export const REPO = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const SRC = join(REPO, 'src');
// Page files the build makes (the subset display face), served beside src/ as the app does.
export const BUILT_PAGES = join(REPO, 'build/generated/pages');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.mp3': 'audio/mpeg',
  '.woff2': 'font/woff2',
};
const TEXT = new Set(['.html', '.js', '.mjs', '.css']);

export function substitute(text) {
  return text.replaceAll('@OMVARA_SITE_HOST@', SITE_HOST).replaceAll('@OMVARA_SITE@', SITE);
}

export function mediaType(path) {
  return TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream';
}

export function isText(path) {
  return TEXT.has(extname(path).toLowerCase());
}

/** The file under `root` for a URL path, or null when it is missing or escapes `root`. */
export function fileFor(root, urlPath) {
  let rel;
  try { rel = decodeURIComponent(urlPath); } catch { return null; }
  const file = normalize(join(root, rel));
  if (file !== root && !file.startsWith(root + sep)) return null;
  if (!existsSync(file) || !statSync(file).isFile()) return null;
  return file;
}

/** Body of a served file: text files get the site placeholders filled in. */
export function fileBody(file) {
  return isText(file) ? substitute(readFileSync(file, 'utf8')) : readFileSync(file);
}

export function srcText(relPath) {
  if (!isText(relPath)) throw new Error(`not a text file: ${relPath}`);
  return substitute(readFileSync(join(SRC, relPath), 'utf8'));
}
