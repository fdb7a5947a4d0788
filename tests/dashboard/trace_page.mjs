// Opens a trace page (tesmora-host view's HTML file) from disk in Chromium with every request
// but the file itself refused, and reads what it shows.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
// How the page writes bytes, to find the recorded ones in its table.
import { escapeBytes } from '../../rig/dashboard/web/src/escape.js';

// The recording's events, each with its line number.
export function recordingEvents(path) {
  return readFileSync(path, 'utf8').split('\n').filter((l) => l.trim())
    .map((line, i) => ({ ...JSON.parse(line), line: i + 1 }));
}


// Opens `file` in a new page of `context`; resolves to the page, the requests it tried beyond
// the file, and the errors it logged.
export async function openTrace(context, file, viewport = { width: 1400, height: 900 }) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const url = pathToFileURL(file).href;
  const refused = [];
  const errors = [];
  await page.route('**/*', (route) => {
    if (route.request().url() === url) return route.continue();
    refused.push(route.request().url());
    return route.abort();
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  const started = Date.now();
  await page.goto(url);
  await page.waitForFunction(() => window.trace && document.querySelectorAll('[data-testid="traffic"] tbody tr').length > 0);
  const openMs = Date.now() - started;
  return { page, refused, errors, openMs };
}

// What a test checks of every trace page: the plots over the session's plant time and over its
// real time, the traffic of each instrument as the recording has it, the readout following the
// cursor, no request beyond the file, no error, and no sideways scroll at 400 px.
export async function checkTrace(context, file, recording) {
  const { page, refused, errors } = await openTrace(context, file);
  const events = recordingEvents(recording);
  const names = [...new Set(events.filter((e) => e.kind === 'start').map((e) => e.instrument))];
  const last = { plant: Math.max(...events.map((e) => e.plant_us)) / 1e6, real: Math.max(...events.map((e) => e.us)) / 1e6 };
  // Plant time, unless it never moved.
  assert.equal(await page.inputValue('[data-testid="clock"]'), last.plant > 0 ? 'plant' : 'real');
  for (const clock of ['plant', 'real']) {
    await page.selectOption('[data-testid="clock"]', clock);
    for (const name of names) {
      await page.click(`[data-testid="card-${name}"]`);
      const seconds = (await page.evaluate(() => window.trace.plotData())).temperatures[0];
      assert.ok(seconds.length > 0 && seconds.at(-1) <= last[clock] + 1e-9, `${name}: ${clock} time plotted past the session`);
      const range = await page.evaluate(() => window.trace.plotRange());
      assert.deepEqual([range[0], range[1] >= last[clock]], [0, true], `${name}: ${clock} x-axis ${range}`);
      const points = await page.getAttribute('[data-testid="plot-temperatures"]', 'data-points');
      assert.equal(Number(points), seconds.length);
    }
  }
  for (const name of names) {
    await page.click(`[data-testid="card-${name}"]`);
    // Each chunk of the recording, at its line, in the traffic table when picked.
    const chunks = events.filter((e) => e.instrument === name && e.kind === 'chunk');
    for (const chunk of [chunks[0], chunks[Math.floor(chunks.length / 2)], chunks.at(-1)]) {
      await page.evaluate((line) => window.trace.pick(window.trace.model.lines.indexOf(line)), chunk.line);
      const row = page.locator(`[data-testid="traffic"] tr.instant`);
      assert.equal(await row.getAttribute('data-line'), String(chunk.line));
      assert.equal(await row.locator('td').nth(2).textContent(), escapeBytes(chunk.bytes));
    }
    const tableChunks = await page.evaluate((n) => window.trace.model.instruments.get(n).exchanges.map((e) => [e.line, e.chunk]), name);
    assert.deepEqual(tableChunks, chunks.map((c) => [c.line, c.bytes]));
  }

  // The readout follows the cursor over a plot: from the first event to the last.
  await page.evaluate(() => window.trace.pick(0));
  const early = await page.textContent('[data-testid="cursor-readout"]');
  const plot = page.locator('[data-testid="plot-temperatures"] .u-over');
  const box = await plot.boundingBox();
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
  await page.waitForFunction((text) => document.querySelector('[data-testid="cursor-readout"]').textContent !== text, early);
  assert.match(await page.textContent('[data-testid="cursor-readout"]'), /^instant: line \d+, plant time [\d.]+ s/);

  await page.setViewportSize({ width: 400, height: 800 });
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `at 400 px the page is ${widths[0]} px wide`);
  assert.deepEqual(refused, [], 'requests beyond the file');
  assert.deepEqual(errors, [], 'page errors');
  return page;
}
