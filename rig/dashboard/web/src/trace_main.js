// The dashboard's page in its replay mode: a recording embedded in the page (tesmora-host view)
// shown on one time axis, plant time (or real time, for a virtual clock that stood still). The
// plots of the chosen instrument over the whole session, with alarm, offline and fault bands;
// its traffic and the session's events around the instant; its register image at the instant.
// The instant follows the cursor over the plots, and a click on a plot, an exchange or an event
// puts it there.
import '../style.css';
import './trace.css';
import { h, setText } from './dom.js';
import { escapeBytes } from './escape.js';
import { Plots } from './plots.js';
import { signed } from './rig_state.js';
import { buildTrace, eventAt, lastAtMost, omittedText, secondsOn } from './trace_model.js';

const ROWS_BEFORE = 12;
const ROWS_SHOWN = 40;
const FAULT_FILL = 'rgba(245, 159, 0, 0.22)';
const OMITTED_FILL = 'rgba(134, 142, 150, 0.35)';

const model = buildTrace(JSON.parse(document.getElementById('tesmora-trace').textContent));
let chosen = model.order[0] || null;
let instant = { index: model.mark && model.mark.index >= 0 ? model.mark.index : model.events.length - 1 };
let placing = false;
// Plant time, unless it never moved.
let clock = model.lastPlantSeconds > 0 ? 'plant' : 'real';
let drawPending = false;

const readout = h('p', { class: 'readout', dataset: { testid: 'cursor-readout' } });
const cards = h('section', { class: 'cards', dataset: { testid: 'cards' } });
let plotBox = h('div', { class: 'plots' });
const clockSelect = h('select', { 'aria-label': 'time axis', dataset: { testid: 'clock' } },
  [['plant', 'plant time'], ['real', 'real time']].map(([value, label]) => h('option', { value, selected: value === clock }, label)));
const trafficBody = h('tbody');
const timeHeading = h('th', {}, `${clock} s`);
const trafficPanel = h('section', { class: 'panel traffic' }, h('h3', {}, 'Traffic at the instant'),
  h('table', { dataset: { testid: 'traffic' } },
    h('thead', {}, h('tr', {}, h('th', {}, 'line'), timeHeading,
      ['chunk', 'reply', 'turnaround ms', 'faults'].map((c) => h('th', {}, c)))),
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
      h('section', { class: 'panel plotting' }, h('h3', {}, 'Plots over ', clockSelect), plotBox),
      trafficPanel,
      h('section', { class: 'panel controls' }, h('h3', {}, 'Commands and events'),
        h('table', { dataset: { testid: 'notes' } }, notesBody)),
      h('section', { class: 'panel registers' }, h('h3', {}, 'Register image at the instant'),
        h('table', { dataset: { testid: 'registers' } }, registerBody)))));

let plots = null;

// Plots over the chosen clock, made afresh when it changes.
function makePlots() {
  const box = h('div', { class: 'plots' });
  plotBox.replaceWith(box);
  plotBox = box;
  plots = new Plots(plotBox, model.quantities, {
    clock: `${clock} time`,
    onCursor: (seconds) => { if (!placing) look(eventAt(model, seconds, clock)); },
    onPick: (seconds) => pick(eventAt(model, seconds, clock)),
  });
  plots.windowSeconds = Infinity;
  plots.live.textContent = 'whole session';
}
clockSelect.onchange = () => {
  clock = clockSelect.value;
  setText(timeHeading, `${clock} s`);
  makePlots();
  showInstrument();
  pick(instant.index);
};

function card(name) {
  const parts = Object.fromEntries(['link', 'switch', 'running', 'setpoint', 'faults'].map((k) => [k, h('dd', {})]));
  const element = h('article', { class: 'card', dataset: { testid: `card-${name}` }, onclick: () => choose(name) },
    h('h2', {}, name), h('dl', {}, ...Object.entries(parts).flatMap(([key, part]) =>
      [h('dt', {}, { setpoint: model.quantities.set_point.name, switch: 'online switch' }[key] || key), part])));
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
  if (!instrument) return;
  const omitted = model.omitted;
  plots.show(instrument.rows[clock], (clock === 'plant' ? model.lastPlantSeconds * 1e6 : model.lastUs) / 1e6);
  plots.bands = instrument.bands.map((b) => ({ from: secondsOn(b.start, clock), to: secondsOn(b.end, clock), fill: FAULT_FILL }));
  if (omitted)
    plots.bands.push({ from: secondsOn({ plant_us: omitted.fromPlantUs, us: omitted.fromUs }, clock),
      to: secondsOn({ plant_us: omitted.toPlantUs, us: omitted.toUs }, clock), fill: OMITTED_FILL });
  plots.marks = model.mark && model.mark.instrument === chosen ? [{ at: secondsOn(model.mark.event, clock), color: '#c92a2a' }] : [];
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
    plots.cursorAt(secondsOn(event, clock));
    placing = false;
  }
  draw();
}

function bandsAt(instrument, index) {
  return instrument.bands.filter((b) => b.index <= index && index <= b.until).map((b) => b.text);
}

function drawCards(index, realSeconds) {
  for (const [name, view] of cardViews) {
    const instrument = model.instruments.get(name);
    // Real time tells apart the events of one plant instant.
    const rows = instrument.rows.real;
    const row = lastAtMost(rows.seconds, realSeconds);
    const r = (column) => (row >= 0 ? rows[column][row] : null);
    const faults = bandsAt(instrument, index);
    view.element.classList.toggle('chosen', name === chosen);
    setText(view.parts.link, r('plugged') === 0 ? 'unplugged' : 'online');
    setText(view.parts.switch, r('online') === 0 ? 'off' : 'on');
    setText(view.parts.running, r('running') ? 'running' : 'stopped');
    const { decimals, unit } = model.quantities.set_point;
    setText(view.parts.setpoint, r('set_point') === null ? '—' : `${r('set_point').toFixed(decimals)} ${unit}`);
    setText(view.parts.faults, faults.length ? faults.join(', ') : 'none');
    view.element.classList.toggle('faulty', faults.length > 0 || r('plugged') === 0);
  }
}

// The rows of `list` around position `at`, oldest first.
function around(list, at) {
  const from = Math.max(0, Math.min(at - ROWS_BEFORE, list.length - ROWS_SHOWN));
  return list.slice(from, from + ROWS_SHOWN);
}

// A reply, and beside it how the plug-in took a value otherwise than meant.
function replyText(exchange) {
  const note = exchange.note ? ` (${exchange.note})` : '';
  if (exchange.sent !== null) return escapeBytes(exchange.sent) + note;
  if (exchange.reply !== null) return `(${escapeBytes(exchange.reply)} not sent)${note}`;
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
  h('td', {}, exchange.line), h('td', {}, secondsOn(exchange, clock).toFixed(clock === 'plant' ? 1 : 3)), h('td', { class: 'bytes' }, escapeBytes(exchange.chunk)),
  h('td', { class: 'bytes' }, replyText(exchange)),
  h('td', {}, exchange.turnaround === null ? '' : (exchange.turnaround / 1000).toFixed(2)),
  h('td', {}, [...exchange.faults, ...exchange.fidelity].join(', ')))));
  // The panel scrolls on its own: the instant's row in the middle of it.
  const row = trafficBody.querySelector('tr.instant');
  if (row) trafficPanel.scrollTop = row.offsetTop - trafficPanel.clientHeight / 2;
}

function drawNotes(index) {
  const at = lastAtMost(model.notes, index, (n) => n.index);
  notesBody.replaceChildren(...around(model.notes, at).map((n) => h('tr', {
    class: [n === model.notes[at] ? 'instant' : '', n.kind].join(' '), dataset: { line: n.line },
    onclick: () => pick(n.index) },
  h('td', {}, n.line), h('td', {}, secondsOn(n, clock).toFixed(clock === 'plant' ? 1 : 3)), h('td', {}, n.instrument || 'rig'),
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
  drawCards(instant.index, event.us / 1e6);
  drawTraffic(instrument, instant.index);
  drawNotes(instant.index);
  drawRegisters(instrument, instant.index);
}

// For tests and the benchmark: the model and the plots' data.
window.trace = { model, instant: () => instant, pick, plotData: () => (plots ? plots.data() : null),
  plotRange: () => (plots ? plots.range() : null) };

if (model.quantities) makePlots();
showInstrument();
pick(instant.index);
// When the page had built its model and drawn everything once (ms since navigation began).
window.trace.shownMs = performance.now();
