// tesmora-host view: the recordings in tests/recordings (made on Linux and on Windows), one of
// the rig's own and a replay that failed, each opened from disk in Chromium with the network
// refused; a malformed recording refused as replay refuses it; a recording too large for one
// page cut with the span it leaves out named.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { host } from './rig.mjs';
import { checkTrace, openTrace, recordingEvents } from './trace_page.mjs';

const recordings = join(dirname(fileURLToPath(import.meta.url)), '../recordings');
const work = mkdtempSync(join(tmpdir(), 'tesmora-trace-'));
let browser;

const run = (...args) => spawnSync(host(), args, { encoding: 'utf8' });

before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

for (const name of readdirSync(recordings).filter((f) => f.endsWith('.jsonl'))) {
  test(`the trace of ${name} shows its plots and traffic from disk`, async () => {
    const page = join(work, name.replace(/\.jsonl$/, '.html'));
    const made = run('view', join(recordings, name), '-o', page);
    assert.equal(made.status, 0, made.stderr);
    await (await checkTrace(browser.context, page, join(recordings, name))).close();
  });
}

test('a malformed recording gets replay\'s own reason and status 2', () => {
  const events = readFileSync(join(recordings, 'two-instruments.jsonl'), 'utf8').split('\n');
  const chunk = events.find((l) => l.includes('"kind":"chunk"'));
  const cases = [
    ['a line that is not an event', [events[0], '{"us":1}']],
    ['an instrument that has not started', [events[0], chunk.replace(/"instrument":"\w+"/, '"instrument":"zz"')]],
    ['a start twice', [events[0], events[0]]],
  ];
  for (const [what, lines] of cases) {
    const file = join(work, 'bad.jsonl');
    writeFileSync(file, lines.join('\n') + '\n');
    const viewed = run('view', file, '-o', join(work, 'bad.html'));
    const replayed = run('replay', file);
    assert.equal(viewed.status, 2, what);
    assert.equal(replayed.status, 2, what);
    assert.equal(viewed.stderr.replace(/^view: /, ''), replayed.stderr.replace(/^replay: /, ''), what);
  }
  assert.equal(run('view', join(work, 'missing.jsonl')).status, 2);
});

test('a replay that failed leaves a trace with the first difference marked', async () => {
  const source = readFileSync(join(recordings, 'two-instruments.jsonl'), 'utf8').split('\n');
  const at = source.findIndex((l) => l.includes('"kind":"reply"') && l.includes('"instrument":"b"'));
  source[at] = source[at].replace(/"bytes":"./, '"bytes":"#');
  const file = join(work, 'changed.jsonl');
  writeFileSync(file, source.join('\n'));
  const page = join(work, 'changed.html');
  const replayed = run('replay', file, '--view', page);
  assert.equal(replayed.status, 1, replayed.stderr);
  assert.match(replayed.stdout, new RegExp(`:${at + 1}: instrument "b": reply to`));
  const { page: shown, errors } = await openTrace(browser.context, page);
  assert.match(await shown.textContent('[data-testid="mark"]'), new RegExp(`line ${at + 1}: instrument "b"`));
  const marked = shown.locator('[data-testid="traffic"] tr.differs');
  assert.equal(await marked.count(), 1);
  const chunkLine = recordingEvents(file).filter((e) => e.kind === 'chunk' && e.instrument === 'b' && e.line < at + 1).at(-1).line;
  assert.equal(await marked.getAttribute('data-line'), String(chunkLine));
  assert.deepEqual(errors, []);
  await shown.close();
});

test('a recording too large for one page keeps its first and last events and names the rest', async () => {
  const source = readFileSync(join(recordings, 'two-instruments.jsonl'), 'utf8').trim().split('\n');
  const starts = source.filter((l) => l.includes('"kind":"start"'));
  const rest = source.filter((l) => !l.includes('"kind":"start"'));
  const lines = [...starts];
  while (lines.join('\n').length < 3 << 20) lines.push(...rest);
  const file = join(work, 'long.jsonl');
  writeFileSync(file, lines.join('\n') + '\n');
  const page = join(work, 'long.html');
  const made = run('view', file, '-o', page, '--max-mb', '1');
  assert.equal(made.status, 0, made.stderr);
  const [, count, from, to] = /(\d+) events left out \(lines (\d+) to (\d+)\)/.exec(made.stderr);
  assert.equal(Number(to) - Number(from) + 1, Number(count));
  assert.ok(readFileSync(page).length < 1.5 * (1 << 20));
  const { page: shown, errors } = await openTrace(browser.context, page);
  assert.match(await shown.textContent('[data-testid="omitted"]'), new RegExp(`lines ${from} to ${to} left out \\(${count} events`));
  const model = await shown.evaluate(() => ({ first: window.trace.model.lines[0], last: window.trace.model.lines.at(-1),
    events: window.trace.model.events.length }));
  assert.deepEqual([model.first, model.last, model.events + Number(count)], [1, lines.length, lines.length]);
  assert.deepEqual(errors, []);
  await shown.close();
});
