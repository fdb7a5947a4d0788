// The dashboard's server without a browser: a table of bad requests, each with the status and
// message it gets, against a real rig; after all of them the rig still serves the page's API
// and the instrument still answers its client.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { request } from 'node:http';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { after, before, test } from 'node:test';
import { WebSocket } from './packages.mjs';
import { host, startClient, startRig, startupLine, until } from './rig.mjs';

let rig;
let client;

before(async () => {
  rig = await startRig(['a']);
  client = startClient(rig.ports);
});

after(async () => {
  await client.stop();
  assert.equal(await rig.stop(), 0, `tesmora-host's exit; its stderr: ${rig.stderr.join('')}`);
});

// One HTTP request with exactly these headers; resolves to {status, body}.
function send({ method = 'GET', path = '/api/rig', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const address = new URL(rig.base);
    const outgoing = request({ host: address.hostname, port: address.port, method, path,
      headers: { Host: rig.host, ...headers }, setHost: false, agent: false }, (response) => {
      let text = '';
      response.on('data', (d) => { text += d; });
      response.on('end', () => resolve({ status: response.statusCode, body: text,
        type: response.headers['content-type'] }));
    });
    outgoing.on('error', reject);
    if (body !== undefined) outgoing.write(body);
    outgoing.end();
  });
}

// Raw bytes on a new connection; resolves to the first response's status line.
function sendRaw(bytes) {
  return new Promise((resolve, reject) => {
    const address = new URL(rig.base);
    const socket = connect(Number(address.port), address.hostname, () => socket.write(bytes));
    let text = '';
    socket.on('data', (d) => { text += d; });
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
  });
}

// Resolves to how a WebSocket upgrade ends: {status} when refused, {open, messages, closeCode}.
function upgrade({ protocols, origin, message, wait = 'close' }) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://${rig.host}/ws`, protocols,
      { origin: origin ?? rig.base, maxPayload: 1 << 24 });
    const messages = [];
    socket.on('unexpected-response', (_, response) => {
      let text = '';
      response.on('data', (d) => { text += d; });
      response.on('end', () => resolve({ status: response.statusCode, body: text }));
    });
    socket.on('error', () => {});
    socket.on('open', () => { if (message !== undefined) socket.send(message); });
    socket.on('message', (data) => {
      messages.push(JSON.parse(data));
      // Frames read together arrive in one go: what came after the error is not kept.
      if (wait === 'error' && messages.at(-1).type === 'error') {
        socket.close();
        resolve({ protocol: socket.protocol, messages: [...messages] });
      }
    });
    socket.on('close', (code) => resolve({ protocol: socket.protocol, messages, closeCode: code }));
  });
}

// A new connection that sends GET /api/rig with the token (so that it counts as the token
// holder's, not among those held to a share); resolves to the socket and what came back first
// ('' when the server closed or reset it without a word).
function openConnection() {
  return new Promise((resolve) => {
    const address = new URL(rig.base);
    const socket = connect(Number(address.port), address.hostname,
      () => socket.write(`GET /api/rig HTTP/1.1\r\nHost: ${rig.host}\r\nAuthorization: Bearer ${rig.token}\r\n\r\n`));
    socket.once('data', (d) => resolve({ socket, first: d.toString() }));
    socket.once('end', () => resolve({ socket, first: '' }));
    socket.once('error', () => resolve({ socket, first: '' }));
  });
}

test('past 64 open connections a new one is closed unanswered, and served again after', async () => {
  const open = [];
  try {
    for (let i = 0; i < 64; i++) {
      const connection = await openConnection();
      open.push(connection.socket);
      assert.match(connection.first, /^HTTP\/1\.1 200 /, `connection ${i + 1}`);
    }
    const refused = await openConnection();
    assert.equal(refused.first, '');
    await until(() => /connection refused: 64 already open/.test(rig.stderr.join('')), 'the log line');
  } finally {
    for (const socket of open) socket.destroy();
  }
  await until(async () => (await send({ headers: auth() })).status === 200, 'a good request', 10000)
    .catch(() => assert.fail('not served after the connections closed'));
});

const json = { 'Content-Type': 'application/json' };
const auth = () => ({ Authorization: `Bearer ${rig.token}` });
const control = (body, headers = {}) => ({ method: 'POST', path: '/api/control',
  headers: { ...auth(), ...json, ...headers }, body });

const badRequests = [
  ['no token', () => ({}), 401, /missing token/],
  ['wrong token', () => ({ headers: { Authorization: 'Bearer 0123456789abcdef0123456789abcdef' } }), 401, /wrong token/],
  ['token of another scheme', () => ({ headers: { Authorization: `Basic ${rig.token}` } }), 401, /missing token/],
  ['token cut short', () => ({ headers: { Authorization: `Bearer ${rig.token.slice(0, -1)}` } }), 401, /wrong token/],
  ['token with one more digit', () => ({ headers: { Authorization: `Bearer ${rig.token}0` } }), 401, /wrong token/],
  ['token in the query, not the header', () => ({ path: `/api/rig?token=${rig.token}` }), 401, /missing token/],
  ['control without token', () => ({ ...control('{"command":"alarm 3 on"}'), headers: json }), 401, /missing token/],
  ['forged Host', () => ({ headers: { ...auth(), Host: `evil.example:${new URL(rig.base).port}` } }), 421, /Host "evil.example:\d+" does not name/],
  ['Host on another port', () => ({ headers: { ...auth(), Host: '127.0.0.1:1' } }), 421, /does not name/],
  ['page without Host', () => ({ path: '/', headers: { Host: '' } }), 421, /does not name/],
  ['foreign Origin on the API', () => ({ headers: { ...auth(), Origin: 'http://evil.example' } }), 403, /Origin "http:\/\/evil.example" is not/],
  ['malformed JSON', () => control('{"command": "alarm 3 on"'), 400, /malformed JSON/],
  ['a key given twice', () => control('{"command": "show", "command": "alarm 3 on"}'), 400,
    /^malformed JSON: a key given twice in one object$/],
  ['JSON without a command', () => control('{"line": "alarm 3 on"}'), 400, /expected \{"command"/],
  ['command that is not text', () => control('{"command": 3}'), 400, /expected \{"command"/],
  ['two lines in one command', () => control('{"command": "alarm 3 on\\nalarm 2 on"}'), 400, /one line/],
  ['unknown control', () => control('{"command": "frobnicate 3"}'), 400, /error|unknown|frobnicate/],
  ['unknown instrument', () => control('{"command": "@zz alarm 3 on"}'), 400, /no instrument "zz"/],
  ['alarm input that does not exist', () => control('{"command": "alarm 4 on"}'), 400, /alarm/],
  ['text/plain body', () => control('{"command": "alarm 3 on"}', { 'Content-Type': 'text/plain' }), 415, /Content-Type must be application\/json/],
  ['form body', () => control('command=alarm+3+on', { 'Content-Type': 'application/x-www-form-urlencoded' }), 415, /application\/json/],
  ['oversized body', () => control(JSON.stringify({ command: 'x'.repeat(70000) })), 413, /over 65536 bytes/],
  ['GET on the control path', () => ({ path: '/api/control', headers: auth() }), 405, /takes POST/],
  ['POST on the snapshot', () => ({ ...control('{}'), path: '/api/rig' }), 405, /takes GET/],
  ['unknown API', () => ({ path: '/api/nothing', headers: auth() }), 404, /no such API/],
  ['unknown page', () => ({ path: '/secret.txt' }), 404, /no such page/],
  ['/ws without upgrade', () => ({ path: '/ws', headers: { 'Sec-WebSocket-Protocol': `tesmora, token.${rig.token}`, Origin: rig.base } }), 400, /expected a WebSocket upgrade/],
];

test('each bad HTTP request gets its status and a JSON error, and changes nothing', async (t) => {
  for (const [name, make, status, message] of badRequests) {
    await t.test(name, async (c) => {
      const response = await send(make());
      c.diagnostic(`${response.status} ${response.body}`);
      assert.equal(response.status, status, response.body);
      assert.equal(response.type, 'application/json');
      assert.match(JSON.parse(response.body).error, message);
    });
  }
  assert.equal(await client.ask('a', 'ERR1'), '$\r\n', 'no alarm was raised');
  await until(() => /dashboard: 401 GET \/api\/rig from 127\.0\.0\.1:\d+: missing token/.test(rig.stderr.join('')),
    'the refusal logged');
});

test('a malformed request line gets 400 and the connection closes', async () => {
  const text = await sendRaw(`NOT A REQUEST\r\nHost: ${rig.host}\r\n\r\n`);
  assert.match(text, /^HTTP\/1\.1 400 /);
  assert.match(text, /"error":"malformed request/);
});

test('an oversized header block gets 431', async () => {
  const text = await sendRaw(`GET /api/rig HTTP/1.1\r\nHost: ${rig.host}\r\nX-Big: ${'y'.repeat(20000)}\r\n\r\n`);
  assert.match(text, /^HTTP\/1\.1 431 /);
});

const badUpgrades = [
  ['no token', () => ({ protocols: ['tesmora'] }), 401, /missing token/],
  ['wrong token', () => ({ protocols: ['tesmora', 'token.00000000000000000000000000000000'] }), 401, /wrong token/],
  ['token without the tesmora protocol', () => ({ protocols: [`token.${rig.token}`] }), 401, /missing token/],
  ['foreign Origin', () => ({ protocols: ['tesmora', `token.${rig.token}`], origin: 'http://evil.example' }), 403, /Origin/],
  ['Origin of another port', () => ({ protocols: ['tesmora', `token.${rig.token}`], origin: 'http://127.0.0.1:1' }), 403, /Origin/],
];

test('each bad WebSocket upgrade is refused before it opens', async (t) => {
  for (const [name, make, status, message] of badUpgrades) {
    await t.test(name, async (c) => {
      const result = await upgrade(make());
      c.diagnostic(`${result.status} ${result.body}`);
      assert.equal(result.status, status);
      assert.match(JSON.parse(result.body).error, message);
    });
  }
});

test('the WebSocket answers a malformed message with an error and closes on an oversized one', async () => {
  const protocols = ['tesmora', `token.${rig.token}`];
  const malformed = await upgrade({ protocols, message: '{"type": ', wait: 'error' });
  assert.equal(malformed.protocol, 'tesmora');
  assert.equal(malformed.messages[0].type, 'snapshot');
  assert.match(malformed.messages.at(-1).error, /malformed JSON/);
  const unknown = await upgrade({ protocols, message: '{"type": "control"}', wait: 'error' });
  assert.match(unknown.messages.at(-1).error, /expected \{"type": "snapshot"\}/);
  const twice = await upgrade({ protocols, message: '{"type": "control", "type": "snapshot"}', wait: 'error' });
  assert.equal(twice.messages.at(-1).error, 'malformed JSON: a key given twice in one object');
  const oversized = await upgrade({ protocols, message: 'x'.repeat(70000) });
  assert.equal(oversized.closeCode, 1009);
});

// Listening itself refuses these before it binds anything.
const badAddresses = [
  [['10.1.2.3:0'], /dashboard address 10\.1\.2\.3 is not loopback: .* add --http-allow-remote/],
  [['0.0.0.0:0', '--http-allow-remote'], /dashboard address 0\.0\.0\.0: give the one address the page is reached at/],
  [['nonsense:0'], /dashboard address "nonsense" is not an IP address/],
];

test('a dashboard address that is not loopback, or not one address, is refused at start', async (t) => {
  for (const [args, message] of badAddresses) {
    await t.test(args.join(' '), () => {
      const run = spawnSync(host(), ['--instrument', 'x', '--quiet', '--http', ...args],
        { input: '', encoding: 'utf8', timeout: 10000 });
      assert.equal(run.status, 2, run.stderr);
      assert.match(run.stderr, message);
    });
  }
});

test('after all of them the rig serves a good request and the client', async () => {
  const named = await send({ headers: { ...auth(), Host: `localhost:${new URL(rig.base).port}` } });
  assert.equal(named.status, 200, 'localhost names loopback too');
  const good = await send(control('{"command": "@a alarm 3 on"}'));
  assert.deepEqual([good.status, JSON.parse(good.body)], [200, { ok: true, answer: '' }]);
  const snapshot = JSON.parse((await send({ headers: auth() })).body);
  assert.equal(snapshot.instruments[0].flags[3], 1);
  assert.match(await client.ask('a', 'RTV1'), /^[+-]\d+\.\d C\$\r\n$/);
  assert.equal(await client.ask('a', 'ERR1'), '!\r\n');
});

test('the launcher reads the start-up lines as docs/options.md tells them, and no other line', () => {
  const options = readFileSync(new URL('../../docs/options.md', import.meta.url), 'utf8');
  const rows = options.split('\n').filter((row) => /^\| `(serving|dashboard) /.test(row))
    .map((row) => row.split('|').slice(1, 4).map((cell) => cell.trim().replace(/`/g, '')));
  assert.equal(rows.length, 4);
  for (const [line, name, where] of rows) {
    const told = line.startsWith('dashboard') ? { dashboard: where } : { name: name || null, port: where };
    assert.deepEqual(startupLine(line), told, line);
  }
  for (const other of ['> RTV1\\r\\n', 'serving  on /dev/pts/3', '[oven] serving on x', 'dashboard on']) {
    assert.equal(startupLine(other), null, other);
  }
});
