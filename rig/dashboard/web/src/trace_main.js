// The dashboard's page in its replay mode: a recording embedded in the page (tesmora-host view)
// shown on one time axis of plant time. The plots of the chosen instrument over the whole
// session, with alarm, offline and fault bands; its traffic and the session's events around
// the instant; its register image at the instant. The instant follows the cursor over the
// plots, and a click on a plot, an exchange or an event puts it there.
import '../style.css';
import './trace.css';
import { h, setText } from './dom.js';
import { escapeBytes } from './escape.js';
import { Plots } from './plots.js';
import { signed } from './rig_state.js';
import { buildTrace, eventAt, lastAtMost, omittedText } from './trace_model.js';

const ROWS_BEFORE = 12;
const ROWS_SHOWN = 40;
const FAULT_FILL = 'rgba(245, 159, 0, 0.22)';
const OMITTED_FILL = 'rgba(134, 142, 150, 0.35)';

const model = buildTrace(JSON.parse(document.getElementById('tesmora-trace').textContent));
let chosen = model.order[0] || null;
let instant = { index: model.mark && model.mark.index >= 0 ? model.mark.index : model.events.length - 1 };
let placing = false;
let drawPending = false;

const readout = h('p', { class: 'readout', dataset: { testid: 'cursor-readout' } });
const cards = h('section', { class: 'cards', dataset: { testid: 'cards' } });
const plotBox = h('div', { class: 'plots' });
const trafficBody = h('tbody');
const trafficPanel = h('section', { class: 'panel traffic' }, h('h3', {}, 'Traffic at the instant'),
  h('table', { dataset: { testid: 'traffic' } },
    h('thead', {}, h('tr', {}, ['line', 'plant s', 'chunk', 'reply', 'turnaround ms', 'faults'].map((c) => h('th', {}, c)))),
    trafficBody));
const notesBody = h('tbody');
const registerBody = h('tbody');
const banners = [];
if (model.mark) banners.push(h('p', { class: 'warning differs', dataset: { testid: 'mark' } },
  `replay: line ${model.mark.line}: ${model.mark.text} `,
  h('button', { onclick: () => pick(model.mark.index) }, 'show')));
if (model.omitted) banners.push(h('p', { class: 'warning', dataset: { testid: 'omitted' } }, omittedText(model.omitted)));

document.getElementById('app').append(
  h('header', {}, h('h1', {}, 'tesmora-host trace'), h('span', { class: 'status' }, model.source),
    h('span', { class: 'clock' }, `${model.events.length} events, plant time 0 to ${model.lastPlantSeconds.toFixed(1)} s, `
      + `${(model.lastUs / 1e6).toFixed(1)} s real`)),
  ...banners, cards,
  h('main', { class: 'detail' }, readout,
    h('div', { class: 'columns' },
      h('section', { class: 'panel plotting' }, h('h3', {}, 'Plots over plant time'), plotBox),
      trafficPanel,
      h('section', { class: 'panel controls' }, h('h3', {}, 'Commands and events'),
        h('table', { dataset: { testid: 'notes' } }, notesBody)),
      h('section', { class: 'panel registers' }, h('h3', {}, 'Register image at the instant'),
        h('table', { dataset: { testid: 'registers' } }, registerBody)))));

const plots = model.quantities && new Plots(plotBox,
  Object.fromEntries(Object.entries(model.quantities).map(([role, q]) => [role, q.name])),
  { onCursor: (seconds) => { if (!placing) look(eventAt(model, seconds)); }, onPick: (seconds) => pick(eventAt(model, seconds)) });
plots.windowSeconds = Infinity;
plots.live.textContent = 'whole session';

function card(name) {
  const parts = Object.fromEntries(['link', 'switch', 'running', 'setpoint', 'faults'].map((k) => [k, h('dd', {})]));
  const element = h('article', { class: 'card', dataset: { testid: `card-${name}` }, onclick: () => choose(name) },
    h('h2', {}, name), h('dl', {}, ...Object.entries(parts).flatMap(([key, part]) =>
      [h('dt', {}, { setpoint: model.quantities.setPoint.name, switch: 'online switch' }[key] || key), part])));
  cards.append(element);
  return { element, parts };
}
const cardViews = new Map(model.order.map((name) => [name, card(name)]));

function choose(name) {
  chosen = name;
  showInstrument();
  draw();
}

// Shows the chosen instrument's session on the plots.
function showInstrument() {
  const instrument = model.instruments.get(chosen);
  if (!instrument || !plots) return;
  plots.show(instrument.rows, model.lastPlantSeconds);
  plots.bands = instrument.bands.map((b) => ({ from: b.from, to: b.to, fill: FAULT_FILL }));
  if (model.omitted)
    plots.bands.push({ from: model.omitted.fromPlantUs / 1e6, to: model.omitted.toPlantUs / 1e6, fill: OMITTED_FILL });
  plots.marks = model.mark && model.mark.instrument === chosen ? [{ at: model.mark.seconds, color: '#c92a2a' }] : [];
  plots.redraw();
}

// The instant moves to event `index` (the cursor's), drawn at the next frame.
function look(index) {
  instant = { index };
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(() => { drawPending = false; draw(); });
  }
}

// The instant is put at event `index`, with the cursor there.
function pick(index) {
  const event = model.events[index];
  if (event && event.instrument && event.instrument !== chosen) choose(event.instrument);
  instant = { index };
  if (plots && event) {
    placing = true;
    plots.cursorAt(event.plant_us / 1e6);
    placing = false;
  }
  draw();
}

function bandsAt(instrument, seconds, index) {
  return instrument.bands.filter((b) => b.index <= index && b.from <= seconds && seconds <= b.to).map((b) => b.text);
}

function drawCards(index, seconds) {
  for (const [name, view] of cardViews) {
    const instrument = model.instruments.get(name);
    const row = lastAtMost(instrument.rows.seconds, seconds);
    const r = (column) => (row >= 0 ? instrument.rows[column][row] : null);
    const faults = bandsAt(instrument, seconds, index);
    view.element.classList.toggle('chosen', name === chosen);
    setText(view.parts.link, r('plugged') === 0 ? 'unplugged' : 'online');
    setText(view.parts.switch, r('online') === 0 ? 'off' : 'on');
    setText(view.parts.running, r('running') ? 'running' : 'stopped');
    setText(view.parts.setpoint, r('setPoint') === null ? '—' : `${r('setPoint').toFixed(1)} °C`);
    setText(view.parts.faults, faults.length ? faults.join(', ') : 'none');
    view.element.classList.toggle('faulty', faults.length > 0 || r('plugged') === 0);
  }
}

// The rows of `list` around position `at`, oldest first.
function around(list, at) {
  const from = Math.max(0, Math.min(at - ROWS_BEFORE, list.length - ROWS_SHOWN));
  return list.slice(from, from + ROWS_SHOWN);
}

function replyText(exchange) {
  if (exchange.sent !== null) return escapeBytes(exchange.sent);
  if (exchange.reply !== null) return `(${escapeBytes(exchange.reply)} not sent)`;
  return exchange.reason ? `— no reply: ${exchange.reason}` : '—';
}

function drawTraffic(instrument, index) {
  const at = lastAtMost(instrument.exchanges, index, (e) => e.index);
  const current = instrument.exchanges[at];
  const marked = model.mark && model.mark.exchange;
  trafficBody.replaceChildren(...around(instrument.exchanges, at).map((exchange) => h('tr', {
    class: [exchange === current ? 'instant' : '', exchange === marked ? 'differs' : '', exchange.faults.length ? 'fault' : '']
      .filter(Boolean).join(' '),
    dataset: { line: exchange.line }, onclick: () => pick(exchange.index) },
  h('td', {}, exchange.line), h('td', {}, exchange.seconds.toFixed(1)), h('td', { class: 'bytes' }, escapeBytes(exchange.chunk)),
  h('td', { class: 'bytes' }, replyText(exchange)),
  h('td', {}, exchange.turnaround === null ? '' : (exchange.turnaround / 1000).toFixed(2)),
  h('td', {}, exchange.faults.join(', ')))));
  // The panel scrolls on its own: the instant's row in the middle of it.
  const row = trafficBody.querySelector('tr.instant');
  if (row) trafficPanel.scrollTop = row.offsetTop - trafficPanel.clientHeight / 2;
}

function drawNotes(index) {
  const at = lastAtMost(model.notes, index, (n) => n.index);
  notesBody.replaceChildren(...around(model.notes, at).map((n) => h('tr', {
    class: [n === model.notes[at] ? 'instant' : '', n.kind].join(' '), dataset: { line: n.line },
    onclick: () => pick(n.index) },
  h('td', {}, n.line), h('td', {}, n.seconds.toFixed(1)), h('td', {}, n.instrument || 'rig'),
  h('td', { class: 'bytes' }, n.text))));
}

function registerValue(area, index, image) {
  if (area === 'flag') return String(image.flags[index]);
  const raw = image.words[index];
  return raw >= 0x8000 ? `${signed(raw)} [${raw}]` : String(raw);
}

function drawRegisters(instrument, index) {
  const image = instrument.imageAt(index);
  registerBody.replaceChildren(...model.registers.map((r) => h('tr', { class: r.marker ? 'marker' : '' },
    h('td', {}, `${r.area} ${r.index}`), h('td', {}, r.name), h('td', { class: 'value' }, registerValue(r.area, r.index, image)))));
}

function draw() {
  const instrument = model.instruments.get(chosen);
  const event = model.events[instant.index];
  if (!instrument || !event) return;
  const seconds = event.plant_us / 1e6;
  setText(readout, `instant: line ${model.lines[instant.index]}, plant time ${seconds.toFixed(3)} s, `
    + `real time ${(event.us / 1e6).toFixed(3)} s (${event.instrument || 'rig'} ${event.kind})`);
  drawCards(instant.index, seconds);
  drawTraffic(instrument, instant.index);
  drawNotes(instant.index);
  drawRegisters(instrument, instant.index);
}

// For tests and the benchmark: the model and the plots' data.
window.trace = { model, instant: () => instant, pick, plotData: () => (plots ? plots.data() : null),
  plotRange: () => (plots ? plots.range() : null) };

showInstrument();
pick(instant.index);
// When the page had built its model and drawn everything once (ms since navigation began).
window.trace.shownMs = performance.now();
