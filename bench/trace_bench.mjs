// The trace page's size and speed (a benchmark, not a test):
//   node bench/trace_bench.mjs RECORDING [build/default/tesmora-host]
// Writes RECORDING's trace page with tesmora-host view (timed), then opens it from disk in
// Debian's headless Chromium: the time to first paint and until the traffic is drawn, and
// while the cursor scrubs across the plot, the time from each move to the instant drawn.
// bench/trace_session.py makes the hour of polling the docs quote.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../tests/dashboard/browser.mjs';
import { host } from '../tests/dashboard/rig.mjs';
import { openTrace } from '../tests/dashboard/trace_page.mjs';

const [recording, hostPath] = process.argv.slice(2);
if (!recording) {
  console.error('usage: node bench/trace_bench.mjs RECORDING [TESMORA_HOST]');
  process.exit(2);
}
if (hostPath) process.env.TESMORA_HOST = hostPath;
const work = mkdtempSync(join(tmpdir(), 'tesmora-trace-bench-'));
const page = join(work, 'trace.html');

const started = process.hrtime.bigint();
const made = spawnSync(host(), ['view', recording, '-o', page], { encoding: 'utf8' });
const viewMs = Number(process.hrtime.bigint() - started) / 1e6;
if (made.status !== 0) throw new Error(made.stderr);
const events = readFileSync(recording, 'utf8').split('\n').filter(Boolean).length;
const recordingBytes = statSync(recording).size;
const pageBytes = statSync(page).size;
console.log(`recording: ${events} events, ${(recordingBytes / 2 ** 20).toFixed(1)} MiB`);
console.log(`view: ${viewMs.toFixed(0)} ms; page ${(pageBytes / 2 ** 20).toFixed(1)} MiB, `
  + `${(pageBytes / events).toFixed(1)} bytes per event${made.stderr ? `; ${made.stderr.trim()}` : ''}`);

const browser = await launchBrowser();
try {
  const { page: shown, openMs, errors } = await openTrace(browser.context, page);
  const shownMs = await shown.evaluate(() => window.trace.shownMs);
  const paint = await shown.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() =>
    resolve(performance.getEntriesByType('paint').map((p) => `${p.name} ${p.startTime.toFixed(0)} ms`).join(', '))))));
  console.log(`open: everything drawn ${shownMs.toFixed(0)} ms after navigation began (in the page; `
    + `${openMs} ms as the driver saw it); ${paint || 'no paint timing'}`);

  // Scrubbing: each step moves the mouse, then waits for the frame that drew the instant.
  const plot = shown.locator('[data-testid="plot-temperatures"] .u-over');
  const box = await plot.boundingBox();
  const steps = [];
  for (let i = 0; i <= 100; i++) {
    const readout = await shown.textContent('[data-testid="cursor-readout"]');
    const from = Date.now();
    await shown.mouse.move(box.x + 1 + (box.width - 2) * (i / 100), box.y + box.height / 2);
    await shown.waitForFunction((text) => document.querySelector('[data-testid="cursor-readout"]').textContent !== text,
      readout, { timeout: 5000 }).catch(() => {});
    steps.push(Date.now() - from);
  }
  steps.sort((a, b) => a - b);
  console.log(`scrub: move to instant drawn p50 ${steps[50]} ms, p99 ${steps[99]} ms, max ${steps.at(-1)} ms (n=${steps.length})`);
  // The page's own work for an instant: 100 instants across the session, each drawn whole.
  const draws = await shown.evaluate(() => {
    const times = [];
    const n = window.trace.model.events.length;
    for (let i = 0; i < 100; i++) {
      const from = performance.now();
      window.trace.pick(Math.floor((n - 1) * i / 99));
      times.push(performance.now() - from);
    }
    return times.sort((a, b) => a - b);
  });
  console.log(`instant drawn in the page: p50 ${draws[50].toFixed(1)} ms, max ${draws.at(-1).toFixed(1)} ms (n=100)`);
  const memory = await shown.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : null));
  if (memory) console.log(`page's JS heap: ${(memory / 2 ** 20).toFixed(0)} MiB`);
  if (errors.length) console.log(`page errors: ${errors.join('; ')}`);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
