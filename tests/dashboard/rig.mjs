// The tests' rig: a real tesmora-host with its instruments on real pseudo-terminals and the
// dashboard on a free port, and a real client process (client.py) driving the terminals.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// TESMORA_HOST, read at each start (a benchmark sets it from its arguments).
export const host = () => process.env.TESMORA_HOST || join(here, '../../build/default/tesmora-host');

// Waits for `condition()` to hold, polling; throws with `what` after `timeout` ms.
export async function until(condition, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// One line of the rig's stdout read as a start-up line (docs/options.md): { name, port } for
// "serving [NAME ]on PORT" (name null for a rig of one), { dashboard } for "dashboard on URL",
// null for any other line.
export function startupLine(line) {
  const served = /^serving (?:(\S+) )?on (\S+)$/.exec(line);
  if (served) return { name: served[1] ?? null, port: served[2] };
  const dashboard = /^dashboard on (\S+)$/.exec(line);
  return dashboard ? { dashboard: dashboard[1] } : null;
}

// Starts tesmora-host with one instrument per name and `extra` arguments; resolves once it
// has printed where it serves each one and the dashboard's address: its start-up lines, the
// only lines of its output read.
export async function startRig(names, extra = []) {
  const args = [...names.flatMap((n) => ['--instrument', n]), '--http', '0', '--quiet', ...extra];
  const child = spawn(host(), args, { stdio: ['pipe', 'pipe', 'pipe'] });
  // A test or benchmark that fails half-way leaves no rig behind.
  process.on('exit', () => child.kill('SIGTERM'));
  const stderr = [];
  child.stderr.on('data', (d) => stderr.push(d.toString()));
  const ports = {};
  let url = null;
  const lines = createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    const told = startupLine(line);
    if (told?.port) ports[told.name ?? names[0]] = told.port;
    if (told?.dashboard) url = told.dashboard;
  });
  await until(() => url || child.exitCode !== null, 'the dashboard line');
  if (!url) throw new Error(`tesmora-host exited: ${stderr.join('')}`);
  const address = new URL(url);
  return {
    child, ports, url, stderr,
    base: `http://${address.host}`,
    host: address.host,
    token: /token=([0-9a-f]+)/.exec(address.hash)[1],
    // Resolves to the exit status (0 after a stop signal).
    async stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null && child.signalCode === null) await once(child, 'exit');
      return child.exitCode;
    },
  };
}

// The client process on the rig's terminals: ask(name, command) resolves to the reply text
// ('' when none came).
export function startClient(ports) {
  const child = spawn('python3', [join(here, 'client.py'),
    ...Object.entries(ports).map(([n, p]) => `${n}=${p}`)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => {
    // Python's repr of bytes: b'...' with \r \n escapes.
    const text = line.slice(2, -1).replace(/\\r/g, '\r').replace(/\\n/g, '\n');
    waiting.shift()(text);
  });
  return {
    ask(name, command) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${name} ${command}\n`);
      });
    },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}
