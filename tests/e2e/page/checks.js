// WebSocket sessions that the whole-program test runs from this page, the way the control
// panel opens its sockets. Each resolves with a plain report of what the page saw and never
// rejects, so the test can say exactly what went wrong.
'use strict';

const kWaitMs = 15000;
const kLargeBytes = 1024 * 1024;

// A WebSocket whose events are recorded and can be awaited one condition at a time.
function openSocket(url, protocol) {
  const ws = protocol ? new WebSocket(url, protocol) : new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  const seen = { events: [], messages: [], protocol: null, extensions: null, close: null };
  let wake = null;
  const notify = () => {
    if (wake) wake();
  };
  ws.onopen = () => {
    seen.events.push('open');
    seen.protocol = ws.protocol;
    seen.extensions = ws.extensions;
    notify();
  };
  ws.onerror = () => {
    seen.events.push('error');
    notify();
  };
  ws.onmessage = (ev) => {
    seen.messages.push(ev.data);
    notify();
  };
  ws.onclose = (ev) => {
    seen.events.push('close');
    seen.close = { code: ev.code, reason: ev.reason, wasClean: ev.wasClean };
    notify();
  };
  const until = async (done, what) => {
    const deadline = performance.now() + kWaitMs;
    while (!done()) {
      const left = deadline - performance.now();
      if (left <= 0) throw new Error(`no ${what} within ${kWaitMs} ms`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        wake = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
  };
  return { ws, seen, until };
}

// Bytes that no simple fault (a dropped, repeated or shifted chunk) leaves unchanged.
function patternBytes(n, seed) {
  const out = new Uint8Array(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

function sampleMessages() {
  const bytes256 = new Uint8Array(256).map((_, i) => i);
  return [
    'hello',
    'h\u00e9llo w\u00f6rld \u2713 \u{1F3AC}',
    '',
    bytes256,
    patternBytes(kLargeBytes, 0x5eed),
  ];
}

function describe(m) {
  return typeof m === 'string' ? `text of ${m.length} chars` : `binary of ${m.byteLength} bytes`;
}

// Names the first echoed message that differs from what was sent, or returns null.
function firstMismatch(sent, got) {
  for (let i = 0; i < sent.length; i++) {
    const want = sent[i];
    const have = got[i];
    if (have === undefined) return `message ${i} (${describe(want)}) never came back`;
    if (typeof want === 'string') {
      if (have !== want) return `message ${i}: sent ${describe(want)}, got ${describe(have)} that differs`;
      continue;
    }
    if (typeof have === 'string') return `message ${i}: sent ${describe(want)}, got ${describe(have)}`;
    const bytes = new Uint8Array(have);
    if (bytes.length !== want.length) return `message ${i}: sent ${describe(want)}, got ${describe(have)}`;
    for (let j = 0; j < bytes.length; j++) {
      if (bytes[j] !== want[j]) return `message ${i} (${describe(want)}) differs first at byte ${j}`;
    }
  }
  return got.length > sent.length ? `${got.length - sent.length} messages more than sent came back` : null;
}

// Opens a relay offering "obswebsocket.json", reads the peer's greeting, sends every sample
// message at once, expects each echoed in order, then closes with 1000.
async function exchange(url) {
  const s = openSocket(url, 'obswebsocket.json');
  const report = { events: s.seen.events };
  try {
    await s.until(() => s.seen.protocol !== null || s.seen.close, 'open event');
    if (s.seen.close) throw new Error('closed before it opened');
    await s.until(() => s.seen.messages.length > 0 || s.seen.close, 'greeting');
    report.greeting = s.seen.messages[0];
    const sent = sampleMessages();
    for (const m of sent) s.ws.send(m);
    await s.until(() => s.seen.messages.length > sent.length || s.seen.close, 'echo of every message');
    report.mismatch = firstMismatch(sent, s.seen.messages.slice(1));
    s.ws.close(1000, 'done');
    await s.until(() => s.seen.close, 'close event');
  } catch (e) {
    report.error = String(e.message || e);
    s.ws.close();
  }
  return Object.assign(report, { protocol: s.seen.protocol, extensions: s.seen.extensions, close: s.seen.close });
}

// Opens a socket that the connector is expected to refuse and waits for its close event.
async function refusal(url, protocol) {
  const s = openSocket(url, protocol);
  const report = { events: s.seen.events };
  try {
    await s.until(() => s.seen.close, 'close event');
  } catch (e) {
    report.error = String(e.message || e);
    s.ws.close();
  }
  return Object.assign(report, { protocol: s.seen.protocol, messages: s.seen.messages.length, close: s.seen.close });
}

window.relayChecks = { exchange, refusal };
