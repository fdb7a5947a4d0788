// The page's two ways to the rig, both carrying the token from the URL's fragment (which the
// browser never sends): the WebSocket of snapshots and events, with the token as a
// subprotocol, and POST /api/control with it as a bearer header.

export function tokenFromHash(hash) {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(hash);
  return match ? match[1] : '';
}

export async function control(token, command) {
  const response = await fetch('/api/control', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ command }),
  });
  let body = {};
  try {
    body = await response.json();
  } catch {
    body = { error: `HTTP ${response.status}` };
  }
  // An accepted command that tells nothing shows as ok, as on the console.
  return response.ok ? { ok: true, text: body.answer.trimEnd() || 'ok' } : { ok: false, text: body.error };
}

// Calls onMessage with each parsed message and onStatus with "connecting", "live" or
// "closed"; reconnects after a close, waiting longer each time up to 5 s.
export function connect(token, onMessage, onStatus) {
  let wait = 250;
  const open = () => {
    onStatus('connecting');
    const socket = new WebSocket(`ws://${location.host}/ws`, ['tesmora', `token.${token}`]);
    socket.onopen = () => {
      wait = 250;
      onStatus('live');
    };
    socket.onmessage = (message) => onMessage(JSON.parse(message.data));
    socket.onclose = () => {
      onStatus('closed');
      setTimeout(open, wait);
      wait = Math.min(wait * 2, 5000);
    };
  };
  open();
}
