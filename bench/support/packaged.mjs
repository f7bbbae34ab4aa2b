// What the benches that drive the packaged launcher share: the install with its
// automation-enabled program copied in, and the local fake site it talks to.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';

import { freePort, waitFor } from '../../tests/e2e/webdriver.mjs';

export const E2E_PROGRAM = 'tolvane-launcher-e2e';

// Installs the build into `pkg` with the automation-enabled program beside the
// launcher; returns that program's path.
export function installPackaged(buildDir, pkg) {
  execFileSync('cmake', ['--install', buildDir, '--prefix', pkg], { stdio: 'ignore' });
  const program = join(pkg, E2E_PROGRAM);
  copyFileSync(join(buildDir, E2E_PROGRAM), program);
  chmodSync(program, 0o755);
  return program;
}

// Starts the build's fake site on a free loopback port and waits until `readyPath`
// answers; returns the process and the site's root address.
export async function startFakeSite(buildDir, readyPath, init = {}) {
  const port = await freePort();
  const site = spawn(join(buildDir, 'tools', 'fake_site', 'tolvane-fake-site'), ['--port', String(port)], { stdio: 'ignore' });
  const root = `http://127.0.0.1:${port}`;
  await waitFor('the fake site', () => fetch(`${root}${readyPath}`, init).then((r) => r.ok));
  return { site, root };
}
