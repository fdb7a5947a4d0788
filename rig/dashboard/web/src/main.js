// The dashboard page: cards for every instrument, and for the chosen one its register image,
// plots (of the history the rig keeps), traffic and controls, with the plotted window and the
// session to download. Messages only update the model; the view is drawn at most once a frame
// from it, so a busy rig costs the page one draw per frame, not one per event. The layout is
// one column on a narrow window (style.css).
import '../style.css';
import { connect, control, tokenFromHash } from './connection.js';
import { buildControls } from './controls.js';
import { h, setText } from './dom.js';
import { commandOf, escapeBytes } from './escape.js';
import { HistoryFeed, historyUrl } from './history.js';
import { Plots } from './plots.js';
import { RigState, roleValue, signed } from './rig_state.js';

const TRAFFIC_SHOWN = 40;
const SLOW_PARTS_MS = 100; // plots and traffic are redrawn at most this often
const HISTORY_POLL_MS = 250;

const token = tokenFromHash(location.hash);
const state = new RigState();
let chosen = null;
let status = 'connecting';
let drawn = { fast: -1, slowVersion: -1, slow: 0, registers: null, history: -1 };
const feed = new HistoryFeed(token);
let plots = null; // made once the snapshot has named the quantities

const statusLine = h('span', { class: 'status', dataset: { testid: 'status' } });
const clockLine = h('span', { class: 'clock' });
const cards = h('section', { class: 'cards', dataset: { testid: 'cards' } });
const title = h('h2', { dataset: { testid: 'chosen' } });
const registerBody = h('tbody');
const registers = h('section', { class: 'registers panel' }, h('h3', {}, 'Register image'),
  h('table', { dataset: { testid: 'registers' } }, registerBody));
const plotBox = h('div', { class: 'plots' });
const windowSelect = h('select', { 'aria-label': 'plot window', dataset: { testid: 'plot-window' } },
  [[60, '1 min'], [300, '5 min'], [900, '15 min'], [3600, '1 h']].map(([s, label]) =>
    h('option', { value: s, selected: s === 300 }, label)));
const exportCsv = h('button', { dataset: { testid: 'export-csv' }, title: 'the plotted window as CSV',
  onclick: () => download(historyUrl(chosen, windowSelect.value, '&format=csv'), `${chosen}-history.csv`) }, 'CSV');
const exportRecording = h('button', { dataset: { testid: 'export-recording' },
  title: 'the session as a recording (JSON Lines, as --record writes it)',
  onclick: () => download('/api/recording', 'session.jsonl') }, 'recording');
// Its commands come with the first snapshot.
const filter = h('select', { 'aria-label': 'traffic filter', dataset: { testid: 'traffic-filter' } },
  h('option', { value: 'all' }, 'all'));
const trafficBody = h('tbody');
const controls = buildControls(run);

document.getElementById('app').append(
  h('header', {}, h('h1', {}, 'tesmora-host'), statusLine, clockLine),
  token ? cards : h('p', { class: 'warning', dataset: { testid: 'no-token' } },
    'No token: open the address that tesmora-host printed ("dashboard on http://…/#token=…").'),
  h('main', { class: 'detail' }, title,
    h('div', { class: 'columns' },
      h('section', { class: 'panel plotting' },
        h('h3', {}, 'Plots ', windowSelect, h('span', { class: 'exports' }, 'download ', exportCsv, exportRecording)),
        plotBox),
      h('section', { class: 'panel traffic' }, h('h3', {}, 'Traffic ', filter),
        h('table', { dataset: { testid: 'traffic' } },
          h('thead', {}, h('tr', {}, ['time s', 'chunk', 'reply', 'turnaround ms', 'faults'].map((c) => h('th', {}, c)))),
          trafficBody)),
      controls.element, registers)));
windowSelect.onchange = () => {
  if (plots) plots.windowSeconds = Number(windowSelect.value);
  redraw();
};
filter.onchange = () => redraw();

// Fetches `url` with the token and saves what comes back as `name`.
async function download(url, name) {
  const response = await fetch(url, { headers: { Authorization: `Bearer ${token}` } });
  if (!response.ok) return;
  const link = h('a', { href: URL.createObjectURL(await response.blob()), download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function pollHistory() {
  const instrument = chosen && state.instruments.get(chosen);
  if (token && instrument) {
    feed.update(chosen, Number(windowSelect.value), state.plantSecondsOf(instrument), state.virtualClock,
      instrument.resets);
  }
  setTimeout(pollHistory, HISTORY_POLL_MS);
}

async function run(command, output, global) {
  if (!chosen && !global) return;
  const line = global ? command : `@${chosen} ${command}`;
  const result = await control(token, line);
  output.textContent = `${line}: ${result.text}`;
  output.className = result.ok ? 'answer' : 'answer error';
}

function card(name) {
  const parts = {};
  const keys = ['port', 'link', 'framing', 'switch', 'running', 'setpoint', 'faults', 'noreply', 'fidelity'];
  for (const key of keys) parts[key] = h('dd', { class: key });
  const element = h('article', { class: 'card', dataset: { testid: `card-${name}` },
    onclick: () => { chosen = name; redraw(); } },
  h('h2', {}, name), h('dl', {}, ...keys
    .flatMap((key) => [h('dt', {}, { setpoint: state.quantities.set_point.name, switch: 'online switch', noreply: 'no reply' }[key] || key), parts[key]])));
  return { element, parts, stamp: -1 };
}
const cardViews = new Map();

function drawCards() {
  for (const name of state.order) {
    let view = cardViews.get(name);
    if (!view) {
      view = card(name);
      cardViews.set(name, view);
      cards.append(view.element);
    }
    const instrument = state.instruments.get(name);
    view.element.classList.toggle('chosen', name === chosen);
    if (view.stamp === instrument.stamp) continue;
    view.stamp = instrument.stamp;
    setText(view.parts.port, instrument.port || '(console)');
    const warning = instrument.lineWarning || '';
    setText(view.parts.link, (instrument.portOnline ? 'online' : 'unplugged') + (warning ? ` (${warning})` : ''));
    setText(view.parts.framing, instrument.framing === 'line' ? 'by line (not the host\'s)' : 'by gap');
    setText(view.parts.switch, instrument.flags[state.map.onlineSwitch] === 1 ? 'on' : 'off');
    setText(view.parts.running, instrument.plant ? (instrument.plant.running ? 'running' : 'stopped') : 'no plant');
    const setPoint = roleValue(state.quantities, instrument, 'set_point');
    const { decimals, unit } = state.quantities.set_point;
    setText(view.parts.setpoint, setPoint === null ? '—' : `${setPoint.toFixed(decimals)} ${unit}`);
    setText(view.parts.faults, instrument.faults.length ? instrument.faults.join(', ') : 'none');
    // The chunks without a reply by cause, as the snapshot counts them.
    const causes = Object.entries(instrument.noReply || {}).filter(([, count]) => count > 0);
    setText(view.parts.noreply, causes.length ? causes.map(([cause, count]) => `${cause} ${count}`).join(', ') : 'none');
    // With a unit behind, how its shadow compared: the differences of each aspect.
    const fidelity = instrument.fidelity;
    view.parts.fidelity.hidden = view.parts.fidelity.previousSibling.hidden = !fidelity;
    if (fidelity) {
      setText(view.parts.fidelity, `${fidelity.exchanges} compared: form ${fidelity.form}, answered `
        + `${fidelity.answered}, value ${fidelity.value}`);
    }
    view.element.classList.toggle('faulty', instrument.faults.length > 0 || !instrument.portOnline || !!warning);
  }
}

function registerValue(area, index, instrument) {
  if (area === 'flag') return String(instrument.flags[index]);
  const raw = instrument.words[index];
  return raw >= 0x8000 ? `${signed(raw)} [${raw}]` : String(raw);
}

function drawRegisters(instrument) {
  if (drawn.registers !== chosen) {
    drawn.registers = chosen;
    registerBody.replaceChildren(...state.registers.map((r) => {
      const value = h('td', { class: 'value' }, registerValue(r.area, r.index, instrument));
      return h('tr', { dataset: { testid: `reg-${r.area}-${r.index}` }, class: r.marker ? 'marker' : '',
        onclick: () => controls.choose(r.area, r.index, r.area === 'word' ? signed(instrument.words[r.index]) : instrument.flags[r.index]) },
      h('td', {}, `${r.area} ${r.index}`), h('td', {}, r.name), value);
    }));
    instrument.changed.clear();
    return;
  }
  for (const key of instrument.changed.keys()) {
    const [, area, index] = /^(flag|word)(\d+)$/.exec(key);
    const row = registerBody.querySelector(`[data-testid="reg-${area}-${index}"]`);
    if (!row) continue;
    const cell = row.lastChild;
    setText(cell, registerValue(area, Number(index), instrument));
    cell.animate([{ backgroundColor: '#ffd43b' }, { backgroundColor: 'transparent' }], { duration: 900 });
  }
  instrument.changed.clear();
}

function drawTraffic(instrument) {
  const wanted = filter.value;
  const rows = [];
  for (const exchange of instrument.traffic) {
    if (rows.length === TRAFFIC_SHOWN) break;
    if (wanted !== 'all' && commandOf(exchange.chunk, state.commands) !== wanted) continue;
    // Beside a reply, how the plug-in took a value otherwise than meant.
    const note = exchange.note ? ` (${exchange.note})` : '';
    const reply = exchange.sent !== null ? escapeBytes(exchange.sent) + note
      : exchange.reply !== null ? `(${escapeBytes(exchange.reply)} not sent)${note}`
        : exchange.reason !== null ? `(no reply: ${exchange.reason})` : '—';
    rows.push(h('tr', { class: exchange.faults.length ? 'fault' : '' },
      h('td', {}, (exchange.us / 1e6).toFixed(3)), h('td', { class: 'bytes' }, escapeBytes(exchange.chunk)),
      h('td', { class: 'bytes' }, reply),
      h('td', {}, exchange.turnaround === null ? '' : (exchange.turnaround / 1000).toFixed(2)),
      h('td', {}, [...exchange.faults, ...exchange.fidelity].join(', '))));
  }
  trafficBody.replaceChildren(...rows);
}

// The benchmark's view of the page's own work: milliseconds per draw and per message.
const timing = { enabled: false, draw: [], message: [] };

function timed(list, work) {
  if (!timing.enabled) return work();
  const start = performance.now();
  work();
  list.push(performance.now() - start);
}

function draw(now) {
  requestAnimationFrame(draw);
  timed(timing.draw, () => drawFrame(now));
}

function drawFrame(now) {
  setText(statusLine, token ? status : 'no token');
  if (!chosen && state.order.length) chosen = state.order[0];
  const instrument = chosen && state.instruments.get(chosen);
  if (drawn.fast !== state.version) {
    drawn.fast = state.version;
    drawCards();
    if (instrument) {
      setText(title, chosen);
      drawRegisters(instrument);
      controls.show(instrument, state.virtualClock, state.map, state.paused, state.commands);
    }
    for (const [name, other] of state.instruments) if (name !== chosen) other.changed.clear();
    const pace = state.virtualClock ? 'virtual clock' : `real clock at ${state.speed}x${state.paused ? ', paused' : ''}`;
    setText(clockLine, `${pace}, plant time ${(state.plantMicros / 1e6).toFixed(1)} s`);
  }
  if (!plots && state.quantities) {
    plots = new Plots(plotBox, state.quantities);
    plots.windowSeconds = Number(windowSelect.value);
  }
  if (filter.options.length === 1 && state.commands.length)
    filter.append(...[...state.commands, 'other'].map((c) => h('option', { value: c }, c)));
  const slowVersion = state.version + feed.version;
  if (instrument && drawn.slowVersion !== slowVersion && now - drawn.slow >= SLOW_PARTS_MS) {
    drawn.slowVersion = slowVersion;
    drawn.slow = now;
    if (plots && drawn.history !== feed.version) {
      drawn.history = feed.version;
      const data = feed.data && feed.data.instrument === chosen ? feed.data : null;
      plots.show(data, state.virtualClock || !data ? state.plantSecondsOf(instrument) : data.plantSeconds);
    }
    drawTraffic(instrument);
  }
}

// Draws everything afresh at the next frame.
function redraw() {
  drawn = { fast: -1, slowVersion: -1, slow: 0, registers: drawn.registers, history: -1 };
}

function onMessage(message) {
  timed(timing.message, () => {
    if (message.type === 'snapshot') state.applySnapshot(message);
    else if (message.type === 'events') state.applyEvents(message);
  });
}

// For tests and the benchmark: the model, the page's timings, the history and the plots' data.
window.dashboard = { state, timing, feed, plotData: () => (plots ? plots.data() : null),
  plotRange: () => (plots ? plots.range() : null) };

if (token) connect(token, onMessage, (s) => { status = s; });
pollHistory();
requestAnimationFrame(draw);
