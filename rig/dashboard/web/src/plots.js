// The chosen instrument's plots, from the history the rig keeps: temperatures with the set
// point in effect, the alarm intervals and the offline intervals; flow with pressure. The
// x-axis is the chosen window of plant time ending now, unless the user has zoomed (drag),
// zoomed with the wheel or panned (buttons), until "live" follows again. Each y-axis fits its
// data with some room, never narrower than a span that keeps noise from filling the plot. The
// legend reads every series at the cursor, on both plots at once. The trace page adds bands
// (faults, a span left out), marks at single instants, and follows the cursor and clicks.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { h } from './dom.js';

// By quantity key (the snapshot's `quantities`, which give each its name, unit and decimals).
const palette = { internal: '#d9480f', process: '#1971c2', set_point: '#2f9e44', flow: '#0c8599',
  pressure: '#ae3ec9' };
const ALARM_FILL = 'rgba(224, 49, 49, 0.16)';
const OFFLINE_FILL = 'rgba(73, 80, 87, 0.14)';
const HEIGHT = 170;

// Each axis's share of room above and below the data.
const ROOM = 0.08;

function fitted(span) {
  return (u, low, high) => {
    if (low === null || high === null || !Number.isFinite(low)) return [0, span];
    const middle = (low + high) / 2;
    const half = Math.max(high - low, span) / 2 * (1 + 2 * ROOM);
    return [middle - half, middle + half];
  };
}

function series(quantity, key, extra = {}) {
  return { label: quantity.name, scale: quantity.unit, stroke: palette[key], width: 2, points: { show: false },
    value: (u, v) => (v === null || v === undefined ? '—' : `${v.toFixed(quantity.decimals)} ${quantity.unit}`), ...extra };
}

// The plots by id and their quantities by key; each axis shows the unit of the quantities it
// names first, never narrower than its span (so noise does not fill the plot).
const layouts = [
  { id: 'temperatures', keys: ['internal', 'process', 'set_point'], axes: [['internal', 2]], alarms: true },
  { id: 'flow', keys: ['flow', 'pressure'], axes: [['flow', 2], ['pressure', 0.5]], alarms: false },
];

// [from, to] plant seconds of each run of rows where `holds(i)`.
function intervals(data, holds) {
  const runs = [];
  const t = data.seconds;
  for (let i = 0; i < t.length; i++) {
    if (!holds(i)) continue;
    const start = t[i];
    while (i + 1 < t.length && holds(i + 1)) i++;
    runs.push([start, i + 1 < t.length ? t[i + 1] : t[i]]);
  }
  return runs;
}

function shade(u, runs, fill) {
  const { ctx, bbox } = u;
  ctx.save();
  ctx.fillStyle = fill;
  for (const [from, to] of runs) {
    const left = Math.max(bbox.left, u.valToPos(from, 'x', true));
    const right = Math.min(bbox.left + bbox.width, u.valToPos(to, 'x', true));
    if (right >= left) ctx.fillRect(left, bbox.top, Math.max(right - left, 1), bbox.height);
  }
  ctx.restore();
}

// A mark's line, from the top of the plot down.
function markAt(u, mark) {
  const x = u.valToPos(mark.at, 'x', true);
  const { ctx, bbox } = u;
  if (x < bbox.left || x > bbox.left + bbox.width) return;
  ctx.save();
  ctx.strokeStyle = mark.color;
  ctx.lineWidth = 2 * devicePixelRatio;
  ctx.beginPath();
  ctx.moveTo(x, bbox.top);
  ctx.lineTo(x, bbox.top + bbox.height);
  ctx.stroke();
  ctx.restore();
}

export class Plots {
  // `options`: onCursor(seconds) as the cursor moves, onPick(seconds) on a click, clock (the
  // x-axis's name, 'plant time' unless told).
  constructor(container, quantities, options = {}) {
    const clock = options.clock || 'plant time';
    this.windowSeconds = 300;
    this.view = null; // [from, to] while the user looks elsewhere than now
    this.now = 0;
    this.runs = { alarms: [], offline: [] };
    this.bands = []; // {from, to, fill} on every plot
    this.marks = []; // {at, color}
    this.live = h('button', { dataset: { testid: 'plot-live' }, disabled: true,
      onclick: () => this.follow() }, 'live');
    const pan = (share) => () => this.pan(share);
    this.bar = h('div', { class: 'plot-bar' },
      h('button', { title: 'earlier', 'aria-label': 'pan earlier', onclick: pan(-0.5) }, '◀'),
      h('button', { title: 'later', 'aria-label': 'pan later', onclick: pan(0.5) }, '▶'),
      h('button', { title: 'zoom out', 'aria-label': 'zoom out', onclick: () => this.zoom(2) }, '−'),
      this.live, h('span', { class: 'hint' }, 'drag or wheel to zoom; the legend reads the cursor'));
    container.append(this.bar);
    this.plots = layouts.map((layout) => {
      const element = h('div', { class: 'plot', dataset: { testid: `plot-${layout.id}` } });
      container.append(element);
      const hooks = {
        drawClear: [(u) => {
          shade(u, this.runs.offline, OFFLINE_FILL);
          if (layout.alarms) shade(u, this.runs.alarms, ALARM_FILL);
          for (const band of this.bands) shade(u, [[band.from, band.to]], band.fill);
        }],
        draw: [(u) => this.marks.forEach((mark) => markAt(u, mark))],
        setCursor: [(u) => {
          if (options.onCursor && u.cursor.left >= 0) options.onCursor(u.posToVal(u.cursor.left, 'x'));
        }],
        setSelect: [(u) => {
          if (u.select.width < 3) return;
          const from = u.posToVal(u.select.left, 'x');
          const to = u.posToVal(u.select.left + u.select.width, 'x');
          u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
          this.look([from, to]);
        }],
      };
      const plot = new uPlot({
        width: 600, height: HEIGHT, hooks,
        cursor: { sync: { key: 'tesmora-plots' }, drag: { x: true, y: false, setScale: false } },
        scales: { x: { time: false, auto: false },
          ...Object.fromEntries(layout.axes.map(([key, span]) => [quantities[key].unit, { range: fitted(span) }])) },
        legend: { live: true },
        // A right axis on each plot (the first unit again where there is no second), so that
        // their x-axes line up.
        axes: [{ label: `${clock} [s]` },
          ...[layout.axes[0], layout.axes[1] || layout.axes[0]].map(([key], i) => ({ scale: quantities[key].unit,
            label: quantities[key].unit, side: i ? 1 : 3, grid: { show: i === 0 }, size: 50 }))],
        series: [{ label: clock, value: (u, v) => (v === null || v === undefined ? '—' : `${v.toFixed(1)} s`) },
          ...layout.keys.map((key) => series(quantities[key], key,
            key === 'set_point' ? { dash: [6, 4], width: 1.5 } : {}))],
      }, [[], ...layout.keys.map(() => [])], element);
      let pressed = null;
      plot.over.addEventListener('mousedown', (e) => { pressed = e.offsetX; });
      plot.over.addEventListener('click', (e) => {
        if (options.onPick && pressed !== null && Math.abs(e.offsetX - pressed) < 3)
          options.onPick(plot.posToVal(e.offsetX, 'x'));
      });
      plot.over.addEventListener('wheel', (e) => {
        e.preventDefault();
        this.zoom(e.deltaY > 0 ? 1.25 : 0.8, plot.posToVal(e.offsetX, 'x'));
      }, { passive: false });
      return { layout, plot, element };
    });
    this.resize(container);
    new ResizeObserver(() => this.resize(container)).observe(container);
  }

  resize(container) {
    const width = Math.max(200, container.clientWidth);
    for (const { plot } of this.plots) plot.setSize({ width, height: HEIGHT });
  }

  // The view, or the window ending now; plant time begins at 0, with the rig.
  range() {
    if (this.view) return this.view;
    const from = Math.max(0, this.now - this.windowSeconds);
    return [from, Math.max(this.now, from + 1)];
  }

  look(range) {
    this.view = range;
    this.live.disabled = false;
    this.place();
  }

  follow() {
    this.view = null;
    this.live.disabled = true;
    this.place();
  }

  pan(share) {
    const [from, to] = this.range();
    const step = (to - from) * share;
    this.look([from + step, to + step]);
  }

  zoom(factor, around) {
    const [from, to] = this.range();
    const middle = around === undefined ? (from + to) / 2 : around;
    this.look([middle - (middle - from) * factor, middle + (to - middle) * factor]);
  }

  place() {
    const [min, max] = this.range();
    for (const { plot } of this.plots) plot.setScale('x', { min, max });
  }

  // Shows `data` (an /api/history answer, or null) with plant second `now` at the right edge.
  show(data, now) {
    this.now = now;
    const empty = { seconds: [] };
    const d = data || empty;
    const count = d.seconds.length;
    const column = (key) => d[key] || new Array(count).fill(null);
    this.runs = data
      ? { alarms: intervals(d, (i) => d.alarms[i] !== 0), offline: intervals(d, (i) => !d.online[i] || !d.plugged[i]) }
      : { alarms: [], offline: [] };
    for (const { layout, plot, element } of this.plots) {
      plot.setData([d.seconds, ...layout.keys.map(column)], false);
      element.dataset.points = String(count);
    }
    this.place();
  }

  // Puts the cursor (and so the legends) at second `seconds`.
  cursorAt(seconds) {
    const { plot } = this.plots[0];
    plot.setCursor({ left: plot.valToPos(seconds, 'x'), top: plot.bbox.height / devicePixelRatio / 2 });
  }

  // Draws the bands and marks afresh.
  redraw() {
    for (const { plot } of this.plots) plot.redraw(false);
  }

  data() {
    return Object.fromEntries(this.plots.map(({ layout, plot }) => [layout.id, plot.data]));
  }
}
