// The chosen instrument's controls. Each one only writes a line of the rig's control vocabulary
// ("@a alarm 3 on") and sends it through POST /api/control, the path of the console and the
// control socket.
import { h } from './dom.js';

// Each line fault: its parameters (with defaults) and the command that ends it; `line`: it acts
// on the whole line, so it cannot be aimed at one command's replies.
const FAULTS = [
  { name: 'delay', params: [['ms', '50'], ['jitter ms', '0']], end: 'delay 0' },
  { name: 'drop', params: [['replies', '1']], end: 'drop 0' },
  { name: 'drop-rate', params: [['probability', '0.5']], end: 'drop-rate 0' },
  { name: 'corrupt', params: [['replies', '1']], cut: true, end: 'corrupt 0' },
  { name: 'split', params: [['pieces', '2'], ['ms', '5']], end: 'split 1 0' },
  { name: 'garbage', params: [['bytes', '8']], end: 'garbage 0' },
  { name: 'reply', params: [['text', '+99.9\\x20C$\\r\\n'], ['replies', '1']], end: 'reply $ 0' },
  { name: 'stall', params: [['for', '5s']], end: 'stall 0s', line: true },
  { name: 'unplug', params: [['for', '2s']], end: 'unplug 0s', line: true },
];

export function buildControls(run) {
  const answer = h('output', { class: 'answer', dataset: { testid: 'answer' } });
  const send = (command) => run(command, answer);
  // The alarm inputs and the online switch are the rig's register map's (`map` of the snapshot).
  let map = null;
  let alarms = [];
  const alarmRow = h('div', { class: 'row alarms' }, 'alarms ');
  const online = h('button', { class: 'toggle', dataset: { testid: 'online-switch' },
    onclick: (e) => send(`online ${e.currentTarget.getAttribute('aria-pressed') === 'true' ? 0 : 1}`) },
  'online switch');

  const area = h('select', { 'aria-label': 'area', dataset: { testid: 'edit-area' } },
    h('option', { value: 'word' }, 'word'), h('option', { value: 'flag' }, 'flag'));
  const index = h('input', { type: 'number', min: 0, value: 0, 'aria-label': 'index',
    dataset: { testid: 'edit-index' } });
  const value = h('input', { type: 'number', value: 0, 'aria-label': 'value', dataset: { testid: 'edit-value' } });
  const edit = h('form', { class: 'edit', onsubmit: (e) => {
    e.preventDefault();
    send(`${area.value} ${index.value}=${value.value}`);
  } }, area, index, '=', value, h('button', { dataset: { testid: 'edit-set' } }, 'set'));

  // The replies the faults act on: every reply, or one command's (`on COMMAND`); the commands
  // are the snapshot's, kept as one text to tell a change.
  let commands = null;
  const aim = h('select', { 'aria-label': 'replies to', dataset: { testid: 'fault-aim' } },
    h('option', { value: '' }, 'every command'));
  const faults = FAULTS.map((fault) => {
    const inputs = fault.params.map(([label, initial]) =>
      h('input', { value: initial, size: 5, 'aria-label': `${fault.name} ${label}`, title: label }));
    const cut = fault.cut ? h('input', { type: 'checkbox', 'aria-label': 'cut the terminator' }) : null;
    const on = () => (!fault.line && aim.value ? ` on ${aim.value}` : '');
    const begin = () =>
      send(`fault ${fault.name} ${inputs.map((i) => i.value.trim()).join(' ')}${cut && cut.checked ? ' cut' : ''}${on()}`);
    return h('tr', { dataset: { testid: `fault-${fault.name}` } },
      h('th', {}, fault.name), h('td', {}, inputs, cut ? h('label', {}, cut, 'cut') : null),
      h('td', {}, h('button', { dataset: { testid: `fault-${fault.name}-begin` }, onclick: begin }, 'begin'),
        h('button', { dataset: { testid: `fault-${fault.name}-end` }, onclick: () => send(`fault ${fault.end}${on()}`) }, 'end')));
  });

  const duration = h('input', { value: '10s', size: 6, 'aria-label': 'advance by' });
  const advance = h('div', { class: 'advance', dataset: { testid: 'advance' } }, 'virtual clock: advance ',
    duration, h('button', { onclick: () => run(`advance ${duration.value.trim()}`, answer, true) }, 'advance'));

  // The real clock's pace: plant time at a speed, paused or running on.
  const speed = h('input', { value: '10', size: 6, 'aria-label': 'speed' });
  const pauseButton = h('button', { class: 'toggle', dataset: { testid: 'pause' },
    onclick: (e) => send(e.currentTarget.getAttribute('aria-pressed') === 'true' ? 'resume' : 'pause') },
  'pause');
  const pace = h('div', { class: 'advance', dataset: { testid: 'pace' } }, 'real clock: speed ',
    speed, h('button', { dataset: { testid: 'speed-set' }, onclick: () => send(`speed ${speed.value.trim()}`) },
      'set'), ' ', pauseButton);

  const line = h('input', { placeholder: 'any control command, e.g. word 2=-41', 'aria-label': 'command',
    dataset: { testid: 'command-line' } });
  const commandForm = h('form', { class: 'console', onsubmit: (e) => {
    e.preventDefault();
    if (line.value.trim()) send(line.value.trim());
  } }, line, h('button', {}, 'run'));

  const element = h('section', { class: 'controls panel' },
    h('h3', {}, 'Controls'),
    h('div', { class: 'row' },
      h('button', { dataset: { testid: 'start' }, onclick: () => send('start') }, 'start'),
      h('button', { dataset: { testid: 'stop' }, onclick: () => send('stop') }, 'stop'), online),
    alarmRow,
    edit,
    h('table', { class: 'faults' }, h('tbody', {},
      h('tr', {}, h('th', {}, 'replies to'), h('td', {}, aim), h('td', {}, '(not stall, unplug)')), faults,
      h('tr', {}, h('th', {}, 'all'), h('td'), h('td', {},
        h('button', { dataset: { testid: 'fault-clear' }, onclick: () => send('fault clear') }, 'clear'))))),
    advance, pace, commandForm, answer);

  return {
    element,
    // Fills the edit form from a register row.
    choose(registerArea, registerIndex, registerValue) {
      area.value = registerArea;
      index.value = registerIndex;
      value.value = registerValue;
    },
    show(instrument, virtualClock, registerMap, paused, commandWords) {
      // Every snapshot brings the list anew: rebuilt only when it changes, keeping the choice.
      if (commands !== commandWords.join(' ')) {
        commands = commandWords.join(' ');
        const chosen = aim.value;
        aim.replaceChildren(aim.options[0], ...commandWords.map((c) => h('option', { value: c }, c)));
        aim.value = commandWords.includes(chosen) ? chosen : '';
      }
      if (map !== registerMap) {
        map = registerMap;
        for (const button of alarms) button.remove();
        alarms = map.alarmInputs.map((n) =>
          h('button', { class: 'toggle', dataset: { testid: `alarm-${n}`, input: n },
            onclick: (e) => send(`alarm ${n} ${e.currentTarget.getAttribute('aria-pressed') === 'true' ? 'off' : 'on'}`) },
          `input ${n}`));
        alarmRow.append(...alarms);
        index.max = String(Math.max(map.flagCount, map.wordCount) - 1);
      }
      for (const button of alarms)
        button.setAttribute('aria-pressed', String(instrument.flags[button.dataset.input] !== 0));
      online.setAttribute('aria-pressed', String(instrument.flags[map.onlineSwitch] === 1));
      advance.hidden = !virtualClock;
      pace.hidden = virtualClock;
      pauseButton.setAttribute('aria-pressed', String(paused));
    },
  };
}
