#!/usr/bin/env node
// WebSocket echo server that stands where OBS's WebSocket server would be.
//
//   node echo_server.js [--port N]
//
// Listens on 127.0.0.1 (port 0 = any free one) and prints "echo-server listening port=P".
// Agrees the subprotocol "obswebsocket.json" when it is offered, and permessage-deflate.
// Right after each handshake it sends one text message, the greeting, a JSON object with
// what its upgrade request looked like ({"greeting":"echo","path","host","origin","protocol"}),
// the way OBS speaks first; then it sends every message back unchanged, text as text and
// binary as binary, and answers a close with the same code. One line per connection on
// stdout: "connection path=... host=... origin=... protocol=...". Stops on SIGINT/SIGTERM.
'use strict';
const { WebSocketServer } = require('ws');

const kProtocol = 'obswebsocket.json';

function parseArgs(argv) {
  const opts = { port: 0 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port' && i + 1 < argv.length) opts.port = Number(argv[++i]);
    else {
      console.error(`echo-server: unknown argument ${argv[i]}`);
      process.exit(2);
    }
  }
  return opts;
}

function serve(opts) {
  const server = new WebSocketServer({
    host: '127.0.0.1',
    port: opts.port,
    perMessageDeflate: true,
    maxPayload: 64 * 1024 * 1024,
    handleProtocols: (offered) => (offered.has(kProtocol) ? kProtocol : false),
  });
  server.on('listening', () => console.log(`echo-server listening port=${server.address().port}`));
  server.on('connection', (ws, req) => {
    const seen = {
      path: req.url,
      host: req.headers.host ?? null,
      origin: req.headers.origin ?? null,
      protocol: ws.protocol,
    };
    console.log(`connection path=${seen.path} host=${seen.host ?? '-'} origin=${seen.origin ?? '-'} ` +
      `protocol=${seen.protocol || '-'}`);
    ws.on('error', () => ws.terminate());
    ws.send(JSON.stringify({ greeting: 'echo', ...seen }));
    ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
  });
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(0));
}

serve(parseArgs(process.argv.slice(2)));
