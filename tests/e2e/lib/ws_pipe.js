#!/usr/bin/env node
// One WebSocket client joined to standard input and output, so that a driver can keep a panel
// in another network namespace (started there with nsenter) and talk to it through a pipe.
// Each line read is sent as one text frame. Each event is written as one JSON line:
//   {"open":true,"t":MS}                  the socket opened
//   {"m":"TEXT","t":MS}                   a text frame arrived (TEXT may span lines)
//   {"close":CODE,"reason":"...","t":MS}  the socket closed; the pipe then ends
//   {"error":"...","t":MS}                the socket failed
// MS is Date.now() when the event was seen, for measuring delays across such pipes.
//
//   node ws_pipe.js URL ORIGIN
'use strict';
const readline = require('readline');
const WebSocket = require('ws');

const [url, origin] = process.argv.slice(2);
if (!url || !origin) {
  console.error('usage: node ws_pipe.js URL ORIGIN');
  process.exit(2);
}

const say = (event) => process.stdout.write(`${JSON.stringify({ ...event, t: Date.now() })}\n`);
const ws = new WebSocket(url, { origin });
ws.on('open', () => say({ open: true }));
ws.on('message', (data, isBinary) => say(isBinary ? { binary: data.length } : { m: data.toString('utf8') }));
ws.on('error', (e) => say({ error: e.message }));
ws.on('close', (code, reason) => {
  say({ close: code, reason: reason.toString('utf8') });
  process.exit(0);
});
readline.createInterface({ input: process.stdin }).on('line', (line) => ws.send(line));
process.stdin.on('end', () => ws.terminate());
