// The dashboard in a real browser (Debian's Chromium, headless) against a real rig of two
// instruments on real pseudo-terminals, with a real client process driving both.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { startClient, startRig, until } from './rig.mjs';

let rig;
let client;
let browser;
let page;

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
  page = await browser.context.newPage();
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
    assert.equal(await cell(name, 'switch').textContent(), 'on');
    assert.equal(await cell(name, 'running').textContent(), 'stopped');
    assert.equal(await cell(name, 'setpoint').textContent(), '25.0 °C');
    assert.equal(await cell(name, 'faults').textContent(), 'none');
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
  await page.selectOption('[data-testid="traffic-filter"]', 'RTV1');
  await until(async () => (await trafficRows()).every(([chunk]) => chunk === 'RTV1\\r\\n'), 'the filter');
  await page.selectOption('[data-testid="traffic-filter"]', 'all');
  await choose('b');
  await until(async () => (await trafficRows())[0]?.[0] === 'RPV1\\r\\n', 'traffic of b');
  assert.ok((await trafficRows()).every(([chunk]) => chunk === 'RPV1\\r\\n'), 'only b\'s traffic');
});

test('a SET1 from the client moves the card, the register image and the plot', async () => {
  await choose('a');
  assert.equal(await client.ask('a', 'SET1 60.0'), '$\r\n');
  await until(async () => (await cell('a', 'setpoint').textContent()) === '60.0 °C', 'the card\'s set point');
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
  assert.equal(await cell('b', 'setpoint').textContent(), '25.0 °C', 'b keeps its set point');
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

test('a screenshot of the page is kept', async () => {
  for (let i = 0; i < 10; i++) {
    await client.ask('a', 'RTV1');
    await client.ask('b', 'RFV1');
  }
  await choose('a');
  await page.waitForTimeout(300);
  await page.screenshot({ path: process.env.TESMORA_SCREENSHOT || 'dashboard.png', fullPage: true });
});
