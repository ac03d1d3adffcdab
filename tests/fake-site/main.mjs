// Runs the fake site until SIGTERM or SIGINT:
//   node tests/fake-site/main.mjs --dir <dir>
// Writes <dir>/site.json once every port listens, and prints the same line.
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { startFakeSite } from './site.mjs';

const { values } = parseArgs({ options: { dir: { type: 'string' } } });
if (!values.dir) {
  process.stderr.write('usage: node tests/fake-site/main.mjs --dir <dir>\n');
  process.exit(2);
}
const dir = resolve(values.dir);
mkdirSync(dir, { recursive: true });
const site = await startFakeSite({ dir });
const info = JSON.stringify({
  proxyPort: site.proxyPort, httpsPort: site.httpsPort, controlPort: site.controlPort,
  certPath: site.certPath, pid: process.pid,
});
// Readers poll for site.json: it must never be seen half written.
const tmp = join(dir, `.site.json.${process.pid}`);
writeFileSync(tmp, info + '\n');
renameSync(tmp, join(dir, 'site.json'));
process.stdout.write(info + '\n');

const stop = () => site.close().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
