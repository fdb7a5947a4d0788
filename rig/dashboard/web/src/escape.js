// A line's bytes (one code point per byte, as the rig's events carry them) as readable text:
// CR, LF and tab as \r \n \t, any other control or non-ASCII byte as \xNN.
const named = { '\r': '\\r', '\n': '\\n', '\t': '\\t', '\\': '\\\\' };

export function escapeBytes(bytes) {
  let text = '';
  for (const c of bytes) {
    const code = c.charCodeAt(0);
    if (named[c]) text += named[c];
    else if (code < 0x20 || code >= 0x7f) text += '\\x' + code.toString(16).padStart(2, '0');
    else text += c;
  }
  return text;
}

// The command a chunk names, for the traffic filter: its first four characters when they are
// one of `commands` (the snapshot's command words), else "other".
export function commandOf(bytes, commands) {
  const head = bytes.slice(0, 4);
  return commands.includes(head) ? head : 'other';
}

// What the shadow of an instrument with a unit behind found different in one exchange (a
// `fidelity` event), as both traffic tables show it beside the exchange.
export function fidelityText(event) {
  const answer = (bytes) => (bytes === null ? 'none' : escapeBytes(bytes));
  return `${event.aspect} differs: unit ${answer(event.unit_reply)}, emulation ${answer(event.reply)}`;
}
