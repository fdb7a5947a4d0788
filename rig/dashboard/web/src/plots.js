// The live plots of the chosen instrument: temperatures with the set point in effect, and flow
// with pressure, over a window of plant time that the user picks.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

const palette = { internal: '#d9480f', process: '#1971c2', setPoint: '#2f9e44', flow: '#0c8599',
  pressure: '#ae3ec9' };

function series(label, key, scale) {
  return { label, scale, stroke: palette[key], width: 2, points: { show: false } };
}

const layouts = [
  { id: 'temperatures', keys: ['internal', 'process', 'setPoint'], axes: [{ scale: 'C', label: '°C' }],
    series: [series('internal °C', 'internal', 'C'), series('process °C', 'process', 'C'),
      series('set point °C', 'setPoint', 'C')] },
  { id: 'flow', keys: ['flow', 'pressure'],
    axes: [{ scale: 'L', label: 'L/min' }, { scale: 'bar', label: 'bar', side: 1, grid: { show: false } }],
    series: [series('flow L/min', 'flow', 'L'), series('pressure bar', 'pressure', 'bar')] },
];

export class Plots {
  constructor(container) {
    this.windowSeconds = 300;
    this.plots = layouts.map((layout) => {
      const element = document.createElement('div');
      element.className = 'plot';
      element.dataset.testid = `plot-${layout.id}`;
      container.appendChild(element);
      const plot = new uPlot({
        width: 600, height: 200,
        scales: { x: { time: false } },
        legend: { live: false },
        axes: [{ label: 'plant time [s]' }, ...layout.axes],
        series: [{ label: 't' }, ...layout.series],
      }, [[], ...layout.keys.map(() => [])], element);
      return { layout, plot, element };
    });
    this.resize(container);
    new ResizeObserver(() => this.resize(container)).observe(container);
  }

  resize(container) {
    const width = Math.max(320, container.clientWidth - 8);
    for (const { plot } of this.plots) plot.setSize({ width, height: 200 });
  }

  // Shows `history` up to plant second `now`.
  show(history, now) {
    const from = now - this.windowSeconds;
    let first = 0;
    while (first < history.t.length && history.t[first] < from) first++;
    for (const { layout, plot, element } of this.plots) {
      const data = [history.t.slice(first), ...layout.keys.map((k) => history[k].slice(first))];
      plot.setData(data, false);
      plot.setScale('x', { min: Math.max(0, from), max: Math.max(now, 1) });
      element.dataset.points = String(data[0].length);
      for (const [i, key] of layout.keys.entries())
        element.dataset[key] = data[i + 1].length ? String(data[i + 1][data[i + 1].length - 1]) : '';
    }
  }

  data() {
    return Object.fromEntries(this.plots.map(({ layout, plot }) => [layout.id, plot.data]));
  }
}
