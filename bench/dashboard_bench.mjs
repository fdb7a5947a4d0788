// The dashboard's update latency and frame time (a benchmark, not a test):
//   node bench/dashboard_bench.mjs [build/default/tesmora-host] [instruments=32] [rate=100] [seconds=10]
// 1. Idle rig: a client's SET1 on a pty to the new set point painted in the page, and a control
//    command (POST /api/control) to its change painted; both measured in the browser
//    (performance.now and requestAnimationFrame; the client's send time in the same clock).
// 2. Busy rig: every instrument driven at `rate` commands a second by a client process; the
//    page's frame times, the control latency again, and how late event batches arrive relative
//    to the earliest one (does the page keep up).
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/dashboard/browser.mjs';
import { startClient, startRig, until } from '../tests/dashboard/rig.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [host, count = '32', rate = '100', seconds = '10'] = process.argv.slice(2);
if (host) process.env.TESMORA_HOST = host;
const n = Number(count);
const names = Array.from({ length: n }, (_, i) => `i${i}`);

function percentiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return `p50 ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms (n=${sorted.length})`;
}

// In the page: sends `command` and resolves to the time until word 20 of i0 shows `value`.
async function controlLatency(page, value) {
  return page.evaluate(async ({ value, token }) => {
    const cell = () => document.querySelector('[data-testid="reg-word-20"] .value');
    const start = performance.now();
    const answered = fetch('/api/control', { method: 'POST', headers: { 'Content-Type': 'application/json',
      Authorization: `Bearer ${token}` }, body: JSON.stringify({ command: `@i0 word 20=${value}` }) })
      .then(() => performance.now() - start);
    const painted = await new Promise((resolve) => {
      const check = (t) => (cell().textContent === String(value) ? resolve(t - start) : requestAnimationFrame(check));
      requestAnimationFrame(check);
    });
    return [painted, await answered];
  }, { value, token: rig.token });
}

const rig = await startRig(names);
const browser = await launchBrowser();
const page = await browser.context.newPage();
await page.goto(rig.url);
await until(() => page.locator(`[data-testid="card-i${n - 1}"]`).count(), 'every card');
await page.waitForSelector('[data-testid="reg-word-20"]');

// Set points painted: the page watches word 21 and notes when each value appears.
await page.evaluate(() => {
  window.seen = {};
  const watch = (t) => {
    const cell = document.querySelector('[data-testid="reg-word-21"] .value');
    if (cell && !(cell.textContent in window.seen)) window.seen[cell.textContent] = performance.timeOrigin + t;
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
});
const client = startClient({ i0: rig.ports.i0 });
await client.ask('i0', 'RTV1'); // the client process is up
const setPoint = [];
for (let i = 0; i < 50; i++) {
  const tenths = 300 + i;
  const sentAt = await page.evaluate(() => performance.timeOrigin + performance.now());
  await client.ask('i0', `SET1 ${(tenths / 10).toFixed(1)}`);
  const painted = await until(() => page.evaluate((v) => window.seen[v], String(tenths)), 'the set point');
  setPoint.push(painted - sentAt);
}
await client.stop();
const idleControl = [];
for (let i = 0; i < 50; i++) idleControl.push(await controlLatency(page, 1000 + i));
const idleAnswer = idleControl.map(([, answered]) => answered);

// The busy rig: frame intervals, the page's own work, and event batches' delivery measured on a
// second socket to the same feed (now − the server's send time, less the smallest such gap).
await page.evaluate(() => {
  window.bench = { frames: [], lags: [], base: Infinity };
  let last = null;
  const frame = (t) => {
    if (last !== null) window.bench.frames.push(t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const token = /token=([0-9a-f]+)/.exec(location.hash)[1];
  const probe = new WebSocket(`ws://${location.host}/ws`, ['tesmora', `token.${token}`]);
  probe.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type !== 'events') return;
    const gap = performance.now() - message.micros / 1000;
    window.bench.base = Math.min(window.bench.base, gap);
    window.bench.lags.push(gap);
  };
  window.dashboard.timing.enabled = true;
});
const driver = spawn('python3', [join(here, 'dashboard_drive.py'), rate, seconds, ...names.map((x) => rig.ports[x])],
  { stdio: ['ignore', 'pipe', 'inherit'] });
let driven = '';
driver.stdout.on('data', (d) => { driven += d; });
await new Promise((resolve) => setTimeout(resolve, 1000));
const busyControl = [];
const end = Date.now() + (Number(seconds) - 2) * 1000;
let value = 2000;
while (Date.now() < end) busyControl.push(await controlLatency(page, value++));
await new Promise((resolve) => driver.on('exit', resolve));
const { frames, lags, base, draw, message } = await page.evaluate(() => ({ ...window.bench,
  draw: window.dashboard.timing.draw, message: window.dashboard.timing.message }));
const [sent, replies] = driven.trim().split(' ').map(Number);
const traffic = await page.evaluate(() => window.dashboard.state.instruments.get('i0').traffic.length);

console.log(`dashboard benchmark: ${n} instruments, ${rate} commands/s each for ${seconds} s`);
console.log(`client SET1 to paint, idle rig:        ${percentiles(setPoint)}`);
console.log(`control command to paint, idle rig:    ${percentiles(idleControl.map(([p]) => p))}`);
console.log(`  of which its HTTP answer:             ${percentiles(idleAnswer)}`);
console.log(`control command to paint, busy rig:    ${percentiles(busyControl.map(([p]) => p))}`);
console.log(`  of which its HTTP answer:             ${percentiles(busyControl.map(([, a]) => a))}`);
console.log(`frame time, busy rig:                  ${percentiles(frames)}`);
console.log(`page's draw per frame, busy rig:       ${percentiles(draw)}`);
console.log(`page's handling per message, busy rig: ${percentiles(message)}`);
console.log(`event batch delivery beyond the fastest: ${percentiles(lags.map((l) => l - base))}`);
console.log(`load: ${sent} commands sent, ${replies} replies (${(replies / Number(seconds)).toFixed(0)}/s); i0 traffic rows kept ${traffic}`);
await browser.close();
await rig.stop();
