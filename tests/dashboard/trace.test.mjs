// tesmora-host view: the recordings in tests/recordings (made on Linux and on Windows) and a
// replay that failed, each opened from disk in Chromium with the network refused; a malformed
// recording refused as replay refuses it; a recording too large for one page cut with the span
// it leaves out named; the page served on loopback with --http.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { get as httpGet } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { host, startClient, startRig, until } from './rig.mjs';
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

test('a session of the rig with faults, an alarm and an advance: its trace shows them', async () => {
  const recording = join(work, 'live.jsonl');
  const rig = await startRig(['a', 'b'], ['--clock', 'virtual', '--record', recording]);
  const client = startClient(rig.ports);
  const control = (line) => rig.child.stdin.write(`${line}\n`);
  try {
    await client.ask('a', 'RTV1');
    control('@a fault drop 1');
    control('@b alarm 3 on');
    await until(() => readFileSync(recording, 'utf8').includes('alarm 3 on'), 'the commands recorded');
    assert.equal(await client.ask('a', 'RTV1'), '');
    control('advance 30s');
    await until(() => readFileSync(recording, 'utf8').includes('advance 30s'), 'the advance recorded');
    await client.ask('a', 'RFV1');
    await client.ask('b', 'RAM1');
  } finally {
    await client.stop();
    assert.equal(await rig.stop(), 0, rig.stderr.join(''));
  }
  const file = join(work, 'live.html');
  assert.equal(run('view', recording, '-o', file).status, 0);
  const page = await checkTrace(browser.context, file, recording);
  const a = await page.evaluate(() => {
    const unit = window.trace.model.instruments.get('a');
    return { bands: unit.bands.map((b) => [b.text, b.acted]), replies: unit.exchanges.map((e) => [e.reply !== null, e.sent !== null]) };
  });
  assert.deepEqual(a.bands, [['fault drop 1', 1]]);
  assert.deepEqual(a.replies, [[true, true], [true, false], [true, true]]);
  await page.click('[data-testid="card-b"]');
  const alarms = await page.evaluate(() => window.trace.model.instruments.get('b').rows.plant.alarms.some((bits) => bits & 8));
  assert.ok(alarms, 'alarm input 3 in b\'s rows');
  assert.match(await page.textContent('[data-testid="notes"]'), /@b alarm 3 on: ok/);
  await page.close();
});

test('a virtual clock that never moved: the trace runs on real time, with the unplugged span', async () => {
  const recording = join(work, 'still.jsonl');
  const rig = await startRig(['u'], ['--clock', 'virtual', '--record', recording]);
  const client = startClient(rig.ports);
  try {
    await client.ask('u', 'RTV1');
    rig.child.stdin.write('fault unplug 300ms\n');
    await until(() => readFileSync(recording, 'utf8').includes('"online"'), 'the port back', 5000);
  } finally {
    await client.stop();
    assert.equal(await rig.stop(), 0, rig.stderr.join(''));
  }
  const file = join(work, 'still.html');
  assert.equal(run('view', recording, '-o', file).status, 0);
  const page = await checkTrace(browser.context, file, recording);
  const events = recordingEvents(recording);
  const link = (text) => events.find((e) => e.kind === 'link' && e.text === text).us / 1e6;
  const rows = await page.evaluate(() => window.trace.model.instruments.get('u').rows.real);
  const plugged = rows.seconds.map((t, i) => [t, rows.plugged[i]]).filter(([t]) => t >= link('offline') && t < link('online'));
  assert.ok(plugged.length > 0 && plugged.every(([, p]) => p === 0), 'unplugged between the link events');
  await page.close();
});

test('a malformed recording gets replay\'s own reason and status 2, a bad command line its reason and the usage', () => {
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
  // A bad command line: the reason, then the usage.
  const recording = join(recordings, 'two-instruments.jsonl');
  for (const [args, reason] of [
    [[], 'which recording?'], [[recording, recording], 'one recording at a time'],
    [[recording, '--max-mb', '0'], '--max-mb takes 1 to 4096, not "0"'],
    [[recording, '--http', '0x10'], '--http takes a port, 0 to 65535, not "0x10"'],
    [[recording, '-o'], '-o needs a value'], [[recording, '--colour'], 'unknown option "--colour"'],
  ]) {
    const refused = run('view', ...args);
    assert.equal(refused.status, 2, args.join(' '));
    assert.ok(refused.stderr.startsWith(`view: ${reason}`) && refused.stderr.includes('usage: tesmora-host view'), refused.stderr);
  }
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
  // Either side of the span, each image is the one the whole recording gives there.
  const images = new Map();
  const expected = new Map();
  for (const event of recordingEvents(file)) {
    if (event.kind === 'start') images.set(event.instrument, { flags: [...event.flags], words: [...event.words] });
    for (const change of event.kind === 'image' ? event.changes : []) {
      const image = images.get(event.instrument);
      if ('flag' in change) image.flags[change.flag] = change.value;
      else image.words[change.word] = change.value;
    }
    if (event.line === Number(from) - 1 || event.line === Number(to) + 1)
      for (const [name, image] of images) expected.set(`${event.line} ${name}`, structuredClone(image));
  }
  const imagesShown = await shown.evaluate((at) => {
    const { model } = window.trace;
    const out = {};
    for (const line of at) for (const [name, instrument] of model.instruments) {
      const { flags, words } = instrument.imageAt(model.lines.indexOf(line));
      out[`${line} ${name}`] = { flags, words };
    }
    return out;
  }, [Number(from) - 1, Number(to) + 1]);
  assert.deepEqual(imagesShown, Object.fromEntries(expected));
  assert.deepEqual(errors, []);
  await shown.close();
});

test('the trace page\'s policy refuses a form\'s submission, a <base>, an image from anywhere but data:', { timeout: 60000 }, async () => {
  const file = join(work, 'policy.html');
  assert.equal(run('view', join(recordings, 'two-instruments.jsonl'), '-o', file).status, 0);
  const { page } = await openTrace(browser.context, file);
  // Settled once three refusals and the data: image have come; a policy that lets one through
  // leaves the test to its timeout.
  const outcome = await page.evaluate(() => new Promise((resolve) => {
    const violated = [];
    let inlineShown = false;
    const settle = () => {
      if (violated.length >= 3 && inlineShown) resolve({ violated: violated.sort(), inlineShown });
    };
    document.addEventListener('securitypolicyviolation', (e) => { violated.push(e.effectiveDirective); settle(); });
    const base = document.createElement('base');
    base.href = 'http://127.0.0.1:9/';
    document.head.append(base);
    const form = document.createElement('form');
    form.action = 'http://127.0.0.1:9/leak';
    form.method = 'post';
    document.body.append(form);
    form.submit();
    const far = new Image();
    far.src = 'http://127.0.0.1:9/pixel.png';
    const inline = new Image();
    inline.onload = () => { inlineShown = true; settle(); };
    inline.onerror = () => resolve({ violated: violated.sort(), inlineShown });
    inline.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
  }));
  assert.deepEqual(outcome, { violated: ['base-uri', 'form-action', 'img-src'], inlineShown: true });
  await page.close();
});

test('view --http serves the same page on loopback until stopped', async () => {
  const recording = join(recordings, 'two-instruments.jsonl');
  const file = join(work, 'served.html');
  assert.equal(run('view', recording, '-o', file).status, 0);
  const child = spawn(host(), ['view', recording, '--http', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    const [line] = await once(createInterface({ input: child.stdout }), 'line');
    const url = /^page on (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line)[1];
    const page = await fetch(url);
    assert.equal(page.status, 200);
    assert.equal(await page.text(), readFileSync(file, 'utf8'));
    // The page's own policy, and what only a header can say: no page may frame it.
    const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(readFileSync(file, 'utf8'))[1];
    assert.equal(page.headers.get('content-security-policy'), `${policy}; frame-ancestors 'none'`);
    // docs/recording.md quotes the policy as the page has it.
    const docs = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../docs/recording.md'), 'utf8');
    assert.ok(docs.replace(/\s+/g, ' ').includes(`\`${policy}\``), 'docs/recording.md quotes another policy');
    assert.equal((await fetch(`${url}app.js`)).status, 404);
    const port = new URL(url).port;
    const foreign = await new Promise((resolve, reject) => {
      httpGet({ host: '127.0.0.1', port, path: '/', headers: { Host: `rebind.test:${port}` } }, resolve).on('error', reject);
    });
    assert.equal(foreign.statusCode, 421);
    foreign.resume();
  } finally {
    child.kill('SIGTERM');
  }
  const [status] = await once(child, 'exit');
  assert.equal(status, 0);
});

// An event of instrument `unit` at second `s` of both clocks.
const at = (s, kind, fields = {}) => ({ us: s * 1e6, plant_us: s * 1e6, instrument: 'unit', kind, ...fields });

// The trace page's model of `events`, as the page builds it.
async function traceModel(events) {
  const { buildTrace } = await import('../../rig/dashboard/web/src/trace_model.js');
  const description = { registers: [], quantities: {}, map: { onlineSwitch: 100, alarmInputs: [1, 2, 3, 6, 7, 8] },
    roles: { internal: 0, process: 2, set_point: 21, flow: 6, pressure: 4 } };
  return buildTrace({ source: 't', lineRuns: [[1, events.length]], omitted: null, mark: null, description, events });
}

test('the model: fault bands from the command to the last reply they acted on, a reply-less chunk\'s reason, a reply\'s note, the master\'s lines', async () => {
  const events = [
    at(0, 'start', { plugin: 'p', keep_markers: false, flags: new Array(101).fill(0), words: new Array(22).fill(0) }),
    at(1, 'control', { command: 'fault drop 2', answer: 'ok' }),
    at(2, 'chunk', { bytes: 'RTV1\r\n' }), at(2, 'reply', { bytes: '+1.0 C$\r\n' }), at(2, 'fault', { text: 'drop (1 left)' }),
    at(3, 'chunk', { bytes: 'RTV1\r\n' }), at(3, 'reply', { bytes: '+1.0 C$\r\n' }), at(3, 'fault', { text: 'drop (0 left)' }),
    at(4, 'control', { command: '@unit fault delay 5', answer: 'ok' }),
    at(5, 'chunk', { bytes: 'XX\r\n', reason: 'not a command' }),
    at(6, 'control', { command: 'fault clear', answer: 'ok' }),
    at(7, 'control', { command: 'fault stall 1s', answer: 'error: no' }),
    at(8, 'chunk', { bytes: 'SET1 4e1\r\n' }), at(8, 'reply', { bytes: '$\r\n', note: 'taken as 4.1 C' }),
    at(9, 'master', { stream: 'stderr', text: 'no reply: RTV1' }),
  ];
  const model = await traceModel(events);
  const unit = model.instruments.get('unit');
  assert.deepEqual(unit.bands.map((b) => [b.text, b.start.plant_us / 1e6, b.end.plant_us / 1e6, b.index, b.until, b.acted]),
    [['fault drop 2', 1, 3, 1, 7, 2], ['fault delay 5', 4, 4, 8, 8, 0]]);
  assert.deepEqual(unit.exchanges.map((e) => [e.line, e.reply, e.faults, e.reason, e.note ?? null]),
    [[3, '+1.0 C$\r\n', ['drop (1 left)'], null, null], [6, '+1.0 C$\r\n', ['drop (0 left)'], null, null],
      [10, null, [], 'not a command', null], [13, '$\r\n', [], null, 'taken as 4.1 C']]);
  assert.deepEqual(model.notes.map((n) => n.line), [2, 9, 11, 12, 15]);
  // A campaign's master says what it saw beside the traffic.
  assert.equal(model.notes.at(-1).text, 'stderr: no reply: RTV1');
});

test('a proxied session: the shadow\'s differences beside their exchanges, the unit\'s line in the notes', async () => {
  const events = [
    at(0, 'start', { plugin: 'p', keep_markers: false, flags: new Array(101).fill(0), words: new Array(22).fill(0) }),
    at(0, 'upstream', { text: 'connected to /dev/ttyUSB0' }),
    at(1, 'chunk', { bytes: 'RPV1\r\n', unit_reply: '2.50 Bar$\r\n' }), at(1, 'reply', { bytes: '2.5 Bar$\r\n' }),
    at(1, 'fidelity', { aspect: 'form', chunk: 'RPV1\r\n', reply: '2.5 Bar$\r\n', unit_reply: '2.50 Bar$\r\n' }),
    at(1, 'sent', { bytes: '2.50 Bar$\r\n', turnaround_us: 900 }),
    at(2, 'chunk', { bytes: 'RFV1\r\n', unit_reply: null, reason: 'the unit behind did not answer within 1 s' }),
    at(2, 'reply', { bytes: '12.3 L/min$\r\n' }),
    at(2, 'fidelity', { aspect: 'answered', chunk: 'RFV1\r\n', reply: '12.3 L/min$\r\n', unit_reply: null }),
    at(3, 'unsolicited', { bytes: 'HELLO\r\n' }),
    at(4, 'upstream', { text: 'lost: end of file' }),
  ];
  const model = await traceModel(events);
  const unit = model.instruments.get('unit');
  assert.deepEqual(unit.exchanges.map((e) => [e.sent, e.fidelity, e.reason]), [
    ['2.50 Bar$\r\n', ['form differs: unit 2.50 Bar$\\r\\n, emulation 2.5 Bar$\\r\\n'], null],
    [null, ['answered differs: unit none, emulation 12.3 L/min$\\r\\n'], 'the unit behind did not answer within 1 s']]);
  assert.deepEqual(model.notes.map((n) => [n.line, n.kind]),
    [[2, 'upstream'], [5, 'fidelity'], [9, 'fidelity'], [10, 'unsolicited'], [11, 'upstream']]);
});
