// A throw-away certificate for the fake site's three hosts, made with the
// openssl command line so no key material is ever committed.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

export const CERT_HOSTS = ['velmora.test', 'www.velmora.test', 'other.test'];

export function makeCertificate(dir) {
  const keyPath = join(dir, 'site-key.pem');
  const certPath = join(dir, 'site-cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyPath, '-out', certPath, '-days', '2', '-subj', `/CN=${CERT_HOSTS[0]}`,
    '-addext', `subjectAltName=${CERT_HOSTS.map((h) => `DNS:${h}`).join(',')}`,
    '-addext', 'extendedKeyUsage=serverAuth',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { keyPath, certPath };
}
