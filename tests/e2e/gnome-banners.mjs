// GNOME's notification banners as a home's GSettings hold them, on the keyfile backend under its
// config folder: the desktop setting the Focus Shield turns off on GNOME.
import { execFile } from 'node:child_process';

const KEY = ['org.gnome.desktop.notifications', 'show-banners'];

function gsettings(home, ...args) {
  return new Promise((res, rej) => {
    execFile('gsettings', args, { env: { ...process.env, ...home.env, GSETTINGS_BACKEND: 'keyfile' }, timeout: 20000 },
      (error, stdout) => (error ? rej(error) : res(stdout.trim())));
  });
}

/** 'true' or 'false'. */
export const banners = (home) => gsettings(home, 'get', ...KEY);

/** Sets the member's own value, as they would in the desktop's settings. */
export const setBanners = (home, value) => gsettings(home, 'set', ...KEY, String(value));
