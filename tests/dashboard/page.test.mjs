// The dashboard in a real browser (Debian's Chromium, headless) against a real rig of two
// instruments on real pseudo-terminals, with a real client process driving both.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { host, startClient, startRig, until } from './rig.mjs';

let rig;
let client;
let browser;
let page;
// What the pages that should work logged as errors (a refused request logs one on purpose).
const pageErrors = [];

function watch(watched) {
  watched.on('pageerror', (error) => pageErrors.push(`${watched.url()}: ${error}`));
  watched.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(`${watched.url()}: ${message.text()}`);
  });
  return watched;
}

const cell = (name, testid) => page.locator(`[data-testid="card-${name}"] .${testid}`);
const registerValue = (area, index) => page.locator(`[data-testid="reg-${area}-${index}"] .value`);

async function choose(name) {
  await page.click(`[data-testid="card-${name}"]`);
  await page.waitForFunction((n) => document.querySelector('[data-testid="chosen"]').textContent === n, name);
}

// The traffic table's rows as [chunk, reply, faults].
function trafficRows() {
  return page.$$eval('[data-testid="traffic"] tbody tr', (rows) =>
    rows.map((row) => [row.children[1].textContent, row.children[2].textContent, row.children[4].textContent]));
}

before(async () => {
  rig = await startRig(['a', 'b']);
  client = startClient(rig.ports);
  // rebind.test resolves to loopback, as a rebinding attacker's name would.
  browser = await launchBrowser(['--host-resolver-rules=MAP rebind.test 127.0.0.1']);
  page = watch(await browser.context.newPage());
  await page.goto(rig.url);
  await until(() => page.locator('[data-testid="card-b"]').count(), 'both cards');
});

after(async () => {
  await browser?.close();
  await client?.stop();
  if (rig) assert.equal(await rig.stop(), 0, `tesmora-host's exit; its stderr: ${rig.stderr.join('')}`);
});

test('each instrument has a card with its port, link, switch and set point', async () => {
  for (const name of ['a', 'b']) {
    await until(async () => (await cell(name, 'port').textContent()) === rig.ports[name], `port of ${name}`);
    assert.equal(await cell(name, 'link').textContent(), 'online');
    assert.equal(await cell(name, 'framing').textContent(), 'by gap');
    assert.equal(await cell(name, 'switch').textContent(), 'on');
    assert.equal(await cell(name, 'running').textContent(), 'stopped');
    assert.equal(await cell(name, 'setpoint').textContent(), '25.0 C');
    assert.equal(await cell(name, 'faults').textContent(), 'none');
    assert.equal(await cell(name, 'noreply').textContent(), 'none');
  }
});

test('the traffic of each instrument appears, escaped, newest first, filterable', async () => {
  assert.match(await client.ask('a', 'RTV1'), /C\$\r\n$/);
  assert.match(await client.ask('a', 'RFV1'), /L\/min\$\r\n$/);
  assert.match(await client.ask('b', 'RPV1'), /Bar\$\r\n$/);
  await choose('a');
  await until(async () => (await trafficRows()).length >= 2, 'traffic of a');
  const rows = await trafficRows();
  assert.equal(rows[0][0], 'RFV1\\r\\n');
  assert.match(rows[0][1], /^\d+\.\d L\/min\$\\r\\n$/);
  assert.equal(rows[1][0], 'RTV1\\r\\n');
  // The filter offers the rig's own command words, from the snapshot.
  const commands = await page.evaluate(() => window.dashboard.state.commands);
  assert.equal(commands.length, 10);
  assert.deepEqual(await page.$$eval('[data-testid="traffic-filter"] option', (os) => os.map((o) => o.value)),
    ['all', ...commands, 'other']);
  await page.selectOption('[data-testid="traffic-filter"]', 'RTV1');
  await until(async () => (await trafficRows()).every(([chunk]) => chunk === 'RTV1\\r\\n'), 'the filter');
  // A line of no command of the instrument's is "other", whatever it looks like.
  assert.equal(await client.ask('a', 'ABC1'), '', 'no such command: no reply');
  await page.selectOption('[data-testid="traffic-filter"]', 'other');
  await until(async () => (await trafficRows())[0]?.[0] === 'ABC1\\r\\n', 'the other line');
  assert.ok((await trafficRows()).every(([chunk]) => chunk === 'ABC1\\r\\n'), 'only the other line');
  await page.selectOption('[data-testid="traffic-filter"]', 'all');
  await choose('b');
  await until(async () => (await trafficRows())[0]?.[0] === 'RPV1\\r\\n', 'traffic of b');
  assert.ok((await trafficRows()).every(([chunk]) => chunk === 'RPV1\\r\\n'), 'only b\'s traffic');
});

test('a SET1 from the client moves the card, the register image and the plot', async () => {
  await choose('a');
  assert.equal(await client.ask('a', 'SET1 60.0'), '$\r\n');
  await until(async () => (await cell('a', 'setpoint').textContent()) === '60.0 C', 'the card\'s set point');
  // The new value is highlighted as it lands.
  await page.waitForFunction(() => {
    const value = document.querySelector('[data-testid="reg-word-21"] .value');
    return value.textContent === '600' && value.getAnimations().length > 0;
  });
  assert.equal(await registerValue('word', 20).textContent(), '600');
  await page.waitForFunction(() => {
    const [t, , , setPoint] = window.dashboard.plotData().temperatures;
    return setPoint.at(-1) === 60 && t.length > 0;
  });
  const data = await page.evaluate(() => window.dashboard.plotData().temperatures);
  assert.ok(data[3].includes(25), 'the old set point is still in the window');
  assert.equal(await cell('b', 'setpoint').textContent(), '25.0 C', 'b keeps its set point');
  // A value taken otherwise than meant: the note beside its reply, then the set point back.
  assert.equal(await client.ask('a', 'SET1 4e1'), '$\r\n');
  await until(async () => (await trafficRows())[0]?.[1] === '$\\r\\n (taken as 4.1 C)', 'the note');
  assert.equal(await client.ask('a', 'SET1 60.0'), '$\r\n');
  await until(async () => (await trafficRows())[0]?.[1] === '$\\r\\n', 'no note for a documented form');
});

test('an alarm toggled on the page reaches the client\'s ERR1 and RAM1, and back', async () => {
  await choose('a');
  await page.click('[data-testid="alarm-3"]');
  await until(async () => (await page.getAttribute('[data-testid="alarm-3"]', 'aria-pressed')) === 'true', 'the toggle');
  assert.equal(await client.ask('a', 'ERR1'), '!\r\n');
  assert.equal(await client.ask('a', 'RAM1'), 'AM0004$\r\n');
  assert.equal(await client.ask('b', 'ERR1'), '$\r\n', 'b has no alarm');
  assert.equal(await registerValue('flag', 3).textContent(), '1');
  await page.click('[data-testid="alarm-3"]');
  await until(async () => (await page.getAttribute('[data-testid="alarm-3"]', 'aria-pressed')) === 'false', 'the toggle off');
  assert.equal(await client.ask('a', 'ERR1'), '$\r\n');
});

test('a word edited and the online switch turned on the page reach the client', async () => {
  await choose('b');
  await page.selectOption('[data-testid="edit-area"]', 'word');
  await page.fill('[data-testid="edit-index"]', '2');
  await page.fill('[data-testid="edit-value"]', '-41');
  await page.click('[data-testid="edit-set"]');
  await until(async () => (await page.textContent('[data-testid="answer"]')) === '@b word 2=-41: ok', 'the answer');
  assert.match(await client.ask('b', 'RTV1'), /^-\d+\.\d C\$\r\n$/);
  await page.click('[data-testid="online-switch"]');
  await until(async () => (await cell('b', 'switch').textContent()) === 'off', 'the switch off');
  assert.equal(await client.ask('b', 'RTV1'), '', 'offline: no reply');
  // Why, in the traffic table, and counted on the card.
  await until(async () => (await trafficRows())[0]?.[1].startsWith('(no reply: the instrument is offline'), 'the reason');
  await until(async () => (await cell('b', 'noreply').textContent()) === 'offline 1', 'the count');
  assert.equal(await cell('a', 'noreply').textContent(), 'unknown 1', 'a keeps its own count (the ABC1 above)');
  await page.click('[data-testid="online-switch"]');
  await until(async () => (await cell('b', 'switch').textContent()) === 'on', 'the switch on');
  assert.match(await client.ask('b', 'RTV1'), /C\$\r\n$/);
});

test('start and stop from the page run the unit as an operator would', async () => {
  await choose('b');
  await page.click('[data-testid="start"]');
  await until(async () => (await cell('b', 'running').textContent()) === 'running', 'b running');
  assert.equal(await cell('a', 'running').textContent(), 'stopped', 'a stays stopped');
  await page.click('[data-testid="stop"]');
  await until(async () => (await cell('b', 'running').textContent()) === 'stopped', 'b stopped');
});

test('on the real clock the page sets the speed, pauses and resumes, and says so', async () => {
  assert.equal(await page.isVisible('[data-testid="pace"]'), true);
  await page.fill('[data-testid="pace"] input', '50');
  await page.click('[data-testid="speed-set"]');
  await page.waitForFunction(() => window.dashboard.state.speed === 50);
  await page.click('[data-testid="pause"]');
  await page.waitForFunction(() => window.dashboard.state.paused === true);
  // The next frame draws it.
  await until(async () => /^real clock at 50x, paused, plant time/.test(await page.textContent('.clock')),
    'the clock line says so');
  await until(async () => (await page.getAttribute('[data-testid="pause"]', 'aria-pressed')) === 'true',
    'the pause button pressed');
  await page.click('[data-testid="pause"]');
  await page.waitForFunction(() => window.dashboard.state.paused === false);
  await post(rig, 'speed 1');
  await page.waitForFunction(() => window.dashboard.state.speed === 1);
});

test('under the virtual clock the page advances plant time, and only there', async () => {
  assert.equal(await page.isVisible('[data-testid="advance"]'), false, 'hidden on the real clock');
  const virtual = await startRig(['v'], ['--clock', 'virtual']);
  const other = await browser.context.newPage();
  try {
    await other.goto(virtual.url);
    await other.waitForSelector('[data-testid="advance"]', { state: 'visible' });
    await other.fill('[data-testid="advance"] input', '90s');
    await other.click('[data-testid="advance"] button');
    await other.waitForFunction(() => window.dashboard.state.plantMicros === 90e6);
    assert.equal(await other.textContent('[data-testid="answer"]'), 'advance 90s: ok');
  } finally {
    await other.close();
    assert.equal(await virtual.stop(), 0, virtual.stderr.join(''));
  }
});

test('a fault begun on the page acts on the client\'s next command and shows in the traffic', async () => {
  await choose('a');
  await page.fill('[data-testid="fault-drop"] input', '1');
  await page.click('[data-testid="fault-drop-begin"]');
  await until(async () => (await cell('a', 'faults').textContent()) !== 'none', 'the fault on the card');
  assert.equal(await client.ask('a', 'RTI1'), '', 'the reply was dropped');
  assert.match(await client.ask('a', 'RTI1'), /C\$\r\n$/, 'only one');
  await until(async () => (await trafficRows()).some(([chunk, reply, faults]) =>
    chunk === 'RTI1\\r\\n' && /not sent/.test(reply) && /drop/.test(faults)), 'the dropped reply in the traffic');
  await until(async () => (await cell('a', 'faults').textContent()) === 'none', 'the fault over');
  await page.fill('[data-testid="fault-delay"] input >> nth=0', '1');
  await page.click('[data-testid="fault-delay-begin"]');
  await until(async () => /delay/.test(await cell('a', 'faults').textContent()), 'the delay on the card');
  await page.click('[data-testid="fault-delay-end"]');
  await until(async () => (await cell('a', 'faults').textContent()) === 'none', 'the delay ended');
});

test('a fault aimed on the page acts on the replies to its command only', async () => {
  await choose('a');
  await page.selectOption('[data-testid="fault-aim"]', 'RTV1');
  await page.fill('[data-testid="fault-drop"] input', '1');
  await page.click('[data-testid="fault-drop-begin"]');
  await until(async () => (await cell('a', 'faults').textContent()) === 'drop next 1 on RTV1', 'the aimed fault on the card');
  assert.match(await client.ask('a', 'RTI1'), /C\$\r\n$/, 'another command is answered');
  assert.equal(await client.ask('a', 'RTV1'), '', 'the reply to RTV1 was dropped');
  assert.match(await client.ask('a', 'RTV1'), /C\$\r\n$/, 'only one');
  await page.selectOption('[data-testid="fault-aim"]', '');
});

test('the page\'s fault controls are the rig\'s faults, both ways, each with its arguments', async () => {
  const help = await page.evaluate(async (token) => (await (await fetch('/api/control', { method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ command: 'help' }) })).json()).answer, rig.token);
  // "fault delay MS [JITTER_MS]  delay every reply …": the kind, then its arguments (capitals,
  // optional in brackets) up to the help; corrupt's "[cut]" is a checkbox, not an input.
  // "fault KIND ARGS on COMMAND" is the aim, the page's select, not a fault of its own.
  const rigFaults = new Map(help.split('\n').filter((line) => line.startsWith('fault ') &&
    !line.startsWith('fault KIND')).map((line) => {
    const [, kind, ...rest] = line.split(/\s+/);
    const args = [];
    for (const word of rest) {
      if (word === '[cut]') continue;
      if (!/^\[?[A-Z_]+\]?$/.test(word)) break;
      args.push(word);
    }
    return [kind, args.length];
  }));
  assert.ok(rigFaults.has('clear'), help);
  assert.ok(await page.isVisible('[data-testid="fault-clear"]'));
  rigFaults.delete('clear');
  const pageFaults = await page.$$eval('[data-testid^="fault-"][data-testid$="-begin"]', (buttons) =>
    buttons.map((b) => b.dataset.testid.slice('fault-'.length, -'-begin'.length)));
  assert.deepEqual([...pageFaults].sort(), [...rigFaults.keys()].sort());
  for (const kind of pageFaults) {
    const inputs = await page.$$eval(`[data-testid="fault-${kind}"] input:not([type="checkbox"])`, (all) => all.length);
    assert.equal(inputs, rigFaults.get(kind), `the page's ${kind} takes the rig's arguments`);
  }
});

test('a page without the token sees nothing and changes nothing', async () => {
  const stranger = await browser.context.newPage();
  await stranger.goto(rig.base + '/');
  await stranger.waitForSelector('[data-testid="no-token"]');
  const result = await stranger.evaluate(async () => {
    const rigStatus = (await fetch('/api/rig')).status;
    const controlStatus = (await fetch('/api/control', { method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer 0123' },
      body: JSON.stringify({ command: '@a alarm 1 on' }) })).status;
    const socket = await new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ws`, ['tesmora', 'token.0123']);
      ws.onopen = () => resolve('open');
      ws.onerror = () => resolve('refused');
    });
    return { rigStatus, controlStatus, socket, cards: document.querySelectorAll('.card').length };
  });
  assert.deepEqual(result, { rigStatus: 401, controlStatus: 401, socket: 'refused', cards: 0 });
  assert.equal(await client.ask('a', 'ERR1'), '$\r\n', 'no alarm was raised');
  await stranger.close();
});

test('a rebinding Host and a foreign Origin are refused', async () => {
  const port = new URL(rig.base).port;
  const rebound = await browser.context.newPage();
  const response = await rebound.goto(`http://rebind.test:${port}/#token=${rig.token}`);
  assert.equal(response.status(), 421);
  await rebound.close();

  // A page of another origin on loopback that holds the token still cannot connect or control.
  const foreign = createServer((_, res) => res.end('<!doctype html><title>foreign</title>'));
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  const other = await browser.context.newPage();
  await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
  const result = await other.evaluate(async ({ host, token }) => {
    const socket = await new Promise((resolve) => {
      const ws = new WebSocket(`ws://${host}/ws`, ['tesmora', `token.${token}`]);
      ws.onopen = () => resolve('open');
      ws.onerror = () => resolve('refused');
    });
    const control = await fetch(`http://${host}/api/control`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ command: '@a alarm 1 on' }) }).then(() => 'sent', () => 'blocked');
    return { socket, control };
  }, { host: rig.host, token: rig.token });
  await other.close();
  foreign.close();
  assert.deepEqual(result, { socket: 'refused', control: 'blocked' });
  assert.equal(await client.ask('a', 'ERR1'), '$\r\n', 'no alarm was raised');
  await until(() => /403 GET \/ws .*Origin "http:\/\/127\.0\.0\.1:\d+" is not/.test(rig.stderr.join('')),
    'the refusal logged');
});

// A rig of two instruments on the virtual clock with a client, for the history's tests.
const session = {};

async function post(target, command) {
  const response = await fetch(`${target.base}/api/control`, { method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${target.token}` },
    body: JSON.stringify({ command }) });
  const body = await response.json();
  assert.ok(body.ok, `${command}: ${body.error}`);
}

async function history(target, query) {
  const response = await fetch(`${target.base}/api/history?${query}`,
    { headers: { Authorization: `Bearer ${target.token}` } });
  assert.equal(response.status, 200, await response.clone().text());
  return query.includes('format=csv') ? response.text() : response.json();
}

// The page's flow plot as [[t, flow], ...] once it has `points` points.
async function flowPoints(shown, points) {
  await shown.waitForFunction((n) => window.dashboard.plotData()?.flow[0].length === n, points);
  return shown.evaluate(() => {
    const [t, flow] = window.dashboard.plotData().flow;
    return t.map((x, i) => [x, flow[i]]);
  });
}

// The flow at plant second `t` by the model: the demo image's 12.3 L/min decaying while stopped
// (τ 2 s), then from plant second 60, running, toward the nominal 12.0 L/min.
function modelFlow(t) {
  const stopped = 12.3 * Math.exp(-Math.min(t, 60) / 2);
  return t <= 60 ? stopped : 12 + (stopped - 12) * Math.exp(-(t - 60) / 2);
}

function assertFollowsModel(points, instants) {
  for (const instant of instants) {
    const point = points.find(([t]) => Math.abs(t - instant) < 1e-6);
    assert.ok(point, `a point at plant second ${instant}`);
    // The register shows tenths.
    assert.ok(Math.abs(point[1] - modelFlow(instant)) <= 0.05 + 1e-9,
      `flow at ${instant} s: ${point[1]}, the model ${modelFlow(instant).toFixed(3)}`);
  }
}

test('a page opened after 60 s of plant time shows those 60 s, and a reload keeps them', async () => {
  session.rig = await startRig(['oven', 'chiller'], ['--clock', 'virtual']);
  session.client = startClient(session.rig.ports);
  await post(session.rig, 'advance 60s');
  session.page = watch(await browser.context.newPage());
  await session.page.goto(session.rig.url);
  for (const attempt of ['opened', 'reloaded']) {
    // Ticks 0 to 60 s, every 0.1 s: 601 points.
    const points = await flowPoints(session.page, 601);
    assert.equal(points[0][0], 0, attempt);
    assert.ok(Math.abs(points.at(-1)[0] - 60) < 1e-6, attempt);
    assertFollowsModel(points, [0.1, 1, 2, 5, 10]);
    if (attempt === 'opened') await session.page.reload();
  }
});

test('after one advance of 2 minutes the flow plot follows the exponential', async () => {
  const shown = session.page;
  await post(session.rig, '@oven start');
  await post(session.rig, 'advance 2m');
  const points = await flowPoints(shown, 1801);
  assertFollowsModel(points, [60.5, 61, 62, 63, 64, 66, 70, 90, 180]);
  // The x-axis is the window ending now, from plant time 0 (the rig's start): 0 to 180 s.
  assert.deepEqual(await shown.evaluate(() => window.dashboard.plotRange()), [0, 180]);
});

test('a drag zooms, the buttons pan and zoom out, live follows now; the cursor reads both plots', async () => {
  const shown = session.page;
  const range = () => shown.evaluate(() => window.dashboard.plotRange());
  const over = async (id) => shown.locator(`[data-testid="plot-${id}"] .u-over`).boundingBox();
  const box = await over('temperatures');
  // Across the middle half of [0, 180] s.
  await shown.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
  await shown.mouse.down();
  await shown.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2, { steps: 5 });
  await shown.mouse.up();
  const [from, to] = await range();
  assert.ok(Math.abs(from - 45) < 1 && Math.abs(to - 135) < 1, `zoomed to ${from}..${to}`);
  assert.equal(await shown.isEnabled('[data-testid="plot-live"]'), true);
  await shown.click('button[aria-label="pan later"]');
  assert.deepEqual((await range()).map(Math.round), [90, 180]);
  await shown.click('button[aria-label="zoom out"]');
  assert.deepEqual((await range()).map(Math.round), [45, 225]);
  // The view stays put as plant time moves on.
  await post(session.rig, 'advance 1s');
  await shown.waitForFunction(() => window.dashboard.plotData().flow[0].length === 1811);
  assert.deepEqual((await range()).map(Math.round), [45, 225]);

  // The cursor over the flow plot reads every series of both, at the same time.
  const flow = await over('flow');
  await shown.mouse.move(flow.x + flow.width / 2, flow.y + flow.height / 2);
  const legends = await shown.$$eval('.u-legend', (all) => all.map((legend) =>
    [...legend.querySelectorAll('.u-series .u-value')].map((v) => v.textContent)));
  assert.equal(legends.length, 2);
  for (const values of legends) {
    assert.match(values[0], /^13[45]\.\d s$/, `the time at the cursor: ${values}`);
    assert.equal(values[0], legends[0][0], 'both plots read the same time');
    assert.ok(values.slice(1).every((v) => /^-?\d+\.\d (C|L\/min|bar)$/.test(v)), `${values}`);
  }
  await shown.mouse.move(0, 0);

  await shown.click('[data-testid="plot-live"]');
  assert.deepEqual(await range(), [0, 181]);
  assert.equal(await shown.isEnabled('[data-testid="plot-live"]'), false);
});

test('the plots\' names and units agree with the snapshot, the registers, show and the CSV', async () => {
  const shown = session.page;
  const snapshot = await shown.evaluate(() => ({ quantities: window.dashboard.state.quantities,
    registers: window.dashboard.state.registers, roles: window.dashboard.state.instruments.get('oven').roles }));
  const names = Object.fromEntries(Object.entries(snapshot.quantities).map(([role, q]) => [role, q.name]));
  const legends = await shown.$$eval('.u-legend .u-series .u-label', (labels) => labels.map((l) => l.textContent));
  const keys = Object.keys(snapshot.quantities);
  assert.deepEqual(keys, ['internal', 'process', 'set_point', 'flow', 'pressure']);
  for (const role of keys) {
    assert.ok(legends.includes(names[role]), `the legend names ${names[role]}`);
    const register = snapshot.registers.find((r) => r.area === 'word' && r.index === snapshot.roles[role]);
    assert.ok(register.name.startsWith(names[role]), `word ${register.index}: ${register.name}`);
    const row = await shown.textContent(`[data-testid="reg-word-${register.index}"]`);
    assert.ok(row.includes(register.name), row);
  }
  const card = await shown.textContent('[data-testid="card-oven"]');
  assert.ok(card.includes(names.set_point));
  // Every unit the page, show and the CSV give is the snapshot's, which is the rig's one table's.
  const unit = (key) => snapshot.quantities[key].unit;
  assert.match(card, new RegExp(`\\d ${unit('set_point')}`), card);
  const flow = await shown.locator('[data-testid="plot-flow"] .u-over').boundingBox();
  await shown.mouse.move(flow.x + flow.width / 2, flow.y + flow.height / 2);
  const values = await shown.$$eval('.u-legend .u-series .u-value', (all) => all.map((v) => v.textContent));
  await shown.mouse.move(0, 0);
  for (const key of keys) {
    const escaped = unit(key).replace(/[/]/g, '\\/');
    assert.ok(values.some((v) => new RegExp(` ${escaped}$`).test(v)), `a legend value in ${unit(key)}: ${values}`);
  }
  const csv = await history(session.rig, 'instrument=oven&window=10&format=csv');
  const columns = keys.map((key) => `${key}_${unit(key).toLowerCase().replace(/[^a-z0-9]/g, '_')}`);
  assert.deepEqual(csv.split('\r\n')[0].split(',').slice(1, 6), columns);
  const answer = await shown.evaluate(async (token) => (await (await fetch('/api/control', { method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ command: '@oven show' }) })).json()).answer, session.rig.token);
  for (const role of keys)
    assert.match(answer, new RegExp(`, ${names[role]} -?\\d+\\.\\d ${unit(role).replace(/[/]/g, '\\/')}[,\n]`),
      `show gives ${names[role]} in ${unit(role)}`);
});

test('the CSV downloaded from the page is the history of the plotted window', async () => {
  const shown = session.page;
  const [download] = await Promise.all([shown.waitForEvent('download'), shown.click('[data-testid="export-csv"]')]);
  const csv = readFileSync(await download.path(), 'utf8');
  assert.equal(download.suggestedFilename(), 'oven-history.csv');
  const json = await history(session.rig, 'instrument=oven&window=300');
  assert.equal(csv, await history(session.rig, 'instrument=oven&window=300&format=csv'));
  const [header, ...rows] = csv.trimEnd().split('\r\n');
  assert.deepEqual(header.split(','), ['plant_seconds', 'internal_c', 'process_c', 'set_point_c', 'flow_l_min',
    'pressure_bar', 'alarm_1', 'alarm_2', 'alarm_3', 'alarm_6', 'alarm_7', 'alarm_8', 'online', 'plugged', 'running']);
  assert.equal(rows.length, json.seconds.length);
  const plotted = await shown.evaluate(() => window.dashboard.plotData());
  rows.forEach((row, i) => {
    const cells = row.split(',').map(Number);
    assert.deepEqual(cells.slice(0, 6), [json.seconds[i], json.internal[i], json.process[i], json.set_point[i],
      json.flow[i], json.pressure[i]], `row ${i}`);
    assert.equal(cells.slice(6, 12).reduce((mask, raised, k) => mask | (raised << [1, 2, 3, 6, 7, 8][k]), 0), json.alarms[i]);
    assert.deepEqual(cells.slice(12), [json.online[i], json.plugged[i], json.running[i]]);
    assert.equal(plotted.flow[1][i], json.flow[i], `the plot's row ${i}`);
  });
});

test('the recording downloaded from the page replays against the plug-in', async () => {
  const shown = session.page;
  assert.equal(await session.client.ask('oven', 'SET1 60.0'), '$\r\n');
  assert.match(await session.client.ask('chiller', 'RTV1'), /C\$\r\n$/);
  await post(session.rig, 'advance 1s');
  const [download] = await Promise.all([shown.waitForEvent('download'), shown.click('[data-testid="export-recording"]')]);
  const lines = readFileSync(await download.path(), 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.slice(0, 2).map((e) => [e.kind, e.instrument]), [['start', 'oven'], ['start', 'chiller']]);
  assert.ok(lines.some((e) => e.kind === 'control' && e.command === 'advance 2m'));
  assert.ok(lines.some((e) => e.kind === 'chunk' && e.bytes === 'SET1 60.0\r\n'));
  const dir = mkdtempSync(join(tmpdir(), 'tesmora-recording-'));
  try {
    const file = join(dir, 'session.jsonl');
    await download.saveAs(file);
    execFileSync(host(), ['replay', file, '--quiet'], { stdio: 'pipe' });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('at 1400×900 the traffic is in view; at 400×800 nothing is wider than the window', async () => {
  await post(session.rig, '@oven alarm 3 on');
  await post(session.rig, 'advance 20s');
  await post(session.rig, '@oven alarm 3 off');
  await post(session.rig, 'advance 40s');
  const screenshot = process.env.TESMORA_SCREENSHOT || 'dashboard.png';
  const ticks = (await history(session.rig, 'instrument=oven&window=300')).seconds.length;
  for (const [width, height, path] of [[1400, 900, screenshot], [400, 800, screenshot.replace(/\.png$/, '-narrow.png')]]) {
    const shown = watch(await browser.context.newPage());
    await shown.setViewportSize({ width, height });
    await shown.goto(session.rig.url);
    await flowPoints(shown, ticks);
    // The traffic the page has seen since it opened.
    for (let i = 0; i < 8; i++) {
      await session.client.ask('oven', i % 2 ? 'RFV1' : 'RTV1');
      await session.client.ask('chiller', 'RTI1');
    }
    await until(async () => (await shown.$$('[data-testid="traffic"] tbody tr')).length === 8, 'the traffic');
    const sizes = await shown.evaluate(() => ({ document: document.documentElement.scrollWidth,
      body: document.body.scrollWidth, window: window.innerWidth,
      traffic: document.querySelector('[data-testid="traffic"] tbody tr').getBoundingClientRect().bottom,
      plots: [...document.querySelectorAll('.plot')].map((p) => p.getBoundingClientRect().right) }));
    assert.ok(sizes.document <= width && sizes.body <= width, `${width} px: ${JSON.stringify(sizes)}`);
    assert.ok(sizes.plots.every((right) => right <= width), `${width} px: ${JSON.stringify(sizes)}`);
    if (width === 1400) assert.ok(sizes.traffic < height, `the traffic at ${sizes.traffic} px`);
    await shown.waitForTimeout(300);
    await shown.screenshot({ path });
    await shown.close();
  }
});

test('a window that outgrows the kept ticks turns to buckets without blanking the plots', async () => {
  const shown = session.page;
  await shown.selectOption('[data-testid="plot-window"]', '900');
  const ticks = (await history(session.rig, 'instrument=oven&window=900')).seconds.length;
  // The rig is younger than both windows: the same ticks, so wait for the new window's answer.
  await shown.waitForFunction(() => window.dashboard.feed.data?.windowSeconds === 900);
  await flowPoints(shown, ticks);
  // Whether the page drops what it has at any moment from here on.
  await shown.evaluate(() => {
    const feed = window.dashboard.feed;
    let data = feed.data;
    window.dropped = false;
    Object.defineProperty(feed, 'data', { get: () => data,
      set: (fresh) => { window.dropped ||= !fresh; data = fresh; } });
  });
  // Past 3000 ticks in the window: answered in buckets.
  await post(session.rig, 'advance 60s');
  const buckets = await history(session.rig, 'instrument=oven&window=900');
  assert.ok(buckets.bucketSeconds > 0 && buckets.seconds.length < ticks, `${buckets.bucketSeconds}`);
  const points = await flowPoints(shown, buckets.seconds.length);
  assert.deepEqual(points.map(([t]) => t), buckets.seconds);
  assert.equal(await shown.evaluate(() => window.dropped), false, 'the ticks stayed drawn until the buckets came');
  await shown.selectOption('[data-testid="plot-window"]', '300');
});

test('an instrument reset alone is plotted from its own plant time 0; the other goes on', async () => {
  const shown = session.page; // oven's, the first
  // The page's flow plot once it shows the rig's window of oven's history.
  const shownWindow = async () => {
    const rows = await history(session.rig, 'instrument=oven&window=60');
    await shown.waitForFunction(([first, last]) => {
      const t = window.dashboard.plotData()?.flow[0];
      return t?.[0] === first && t.at(-1) === last;
    }, [rows.seconds[0], rows.seconds.at(-1)]);
    const points = await flowPoints(shown, rows.seconds.length);
    assert.deepEqual(points.map(([t]) => t), rows.seconds);
    return points;
  };
  await shown.selectOption('[data-testid="plot-window"]', '60');
  await shown.waitForFunction(() => window.dashboard.feed.data?.windowSeconds === 60);
  await shownWindow();
  const before = (await history(session.rig, 'instrument=chiller&window=60')).plantSeconds;
  await post(session.rig, '@oven reset');
  // Past the window on its own clock: the page fetches its new history whole, 40 to 100 s.
  await post(session.rig, 'advance 100s');
  const points = await shownWindow();
  assert.ok(Math.abs(points[0][0] - 40) < 0.2 && Math.abs(points.at(-1)[0] - 100) < 1e-6,
    `${points[0][0]} to ${points.at(-1)[0]}`);
  assertFollowsModel(points, [40.5, 50, 60]);
  assert.equal((await history(session.rig, 'instrument=chiller&window=60')).plantSeconds, before + 100);
  await shown.selectOption('[data-testid="plot-window"]', '300');
});

test('with a unit behind, the card counts the shadow\'s differences and the traffic shows each', async () => {
  // /dev/ptmx opens a pseudo-terminal of its own: a unit that never answers.
  const proxied = await startRig(['unit,upstream=/dev/ptmx,upstream_timeout=100ms']);
  // A rig of one says only where it serves: its port goes by the instrument's name.
  const asker = startClient({ unit: Object.values(proxied.ports)[0] });
  const shown = watch(await browser.context.newPage());
  try {
    await shown.goto(proxied.url);
    const fidelity = shown.locator('[data-testid="card-unit"] .fidelity');
    await until(async () => (await fidelity.textContent()) === '0 compared: form 0, answered 0, value 0', 'the card');
    assert.equal(await asker.ask('unit', 'RTV1'), '');
    await until(async () => (await fidelity.textContent()) === '1 compared: form 0, answered 1, value 0', 'the count');
    const faults = shown.locator('[data-testid="traffic"] tbody tr td:nth-child(5)');
    await until(async () => (await faults.first().textContent()) === 'answered differs: unit none, emulation +25.3 C$\\r\\n',
      'the difference beside its exchange');
    // An instrument without a unit behind has no such line on its card.
    assert.equal(await page.locator('[data-testid="card-a"] .fidelity').isHidden(), true);
  } finally {
    await shown.close();
    await asker.stop();
    assert.equal(await proxied.stop(), 0, proxied.stderr.join(''));
  }
});

test('the pages logged no errors', async () => {
  await session.page?.close();
  await session.client?.stop();
  if (session.rig) assert.equal(await session.rig.stop(), 0, session.rig.stderr.join(''));
  assert.deepEqual(pageErrors, []);
});
