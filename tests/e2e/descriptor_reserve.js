#!/usr/bin/env node
// Drives a connector that runs with a low descriptor limit: a sync panel connects first, then
// twice the limit in idle /files connections. Checks that the connections the connector
// cannot afford are closed at once (none left hanging), that the panel's write is answered
// "wrote" and stored, that an edit on disk still reaches the panel (a poll scanned the folder),
// that the panel never hears of a "missing" folder or a vanished profile over several polls,
// and that once the idle connections are gone the status page answers again.
//
//   node descriptor_reserve.js --folder DIR --limit N
//
// The connector must already serve on 127.0.0.1:4456 with DIR as its shared folder, holding
// the profile show/intro.json, under a descriptor limit of N. Prints "PASS name" or
// "FAIL name: what went wrong" per case, then "N passed, M failed"; exits 0 only when every
// case passed.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const WebSocket = require('ws');

const kFilesUrl = 'ws://127.0.0.1:4456/files';
const kOrigin = 'http://localhost:8080';
// Generous bounds for what must happen; the folder is polled every 1.5 s.
const kWaitMs = 10000;
const kPollsWatchedMs = 4500;

function parseArgs(argv) {
  const opts = { folder: '', limit: 0 };
  for (let i = 0; i + 1 < argv.length; i += 2) {
    if (argv[i] === '--folder') opts.folder = argv[i + 1];
    else if (argv[i] === '--limit') opts.limit = Number(argv[i + 1]);
  }
  if (!opts.folder || !(opts.limit > 0)) {
    console.error('usage: node descriptor_reserve.js --folder DIR --limit N');
    process.exit(2);
  }
  return opts;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A sync panel on /files that keeps every message.
class Panel {
  constructor() {
    this.messages = [];
    this.ws = new WebSocket(kFilesUrl, { origin: kOrigin });
    this.ws.on('message', (data) => this.messages.push(data.toString('utf8')));
    this.ws.on('error', () => {});
  }

  opened() {
    return new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('close', (code) => reject(new Error(`closed with ${code} before opening`)));
    });
  }

  // Waits for a message for which pred holds; null when none came in time.
  async waitFor(pred) {
    const deadline = Date.now() + kWaitMs;
    while (Date.now() < deadline) {
      const found = this.messages.find(pred);
      if (found) return found;
      await sleep(50);
    }
    return null;
  }
}

// One idle /files connection: resolves to "open", "closed" (ended before its handshake was
// answered) or "hanging" (neither within the wait).
function idleConnection() {
  return new Promise((resolve) => {
    const ws = new WebSocket(kFilesUrl, { origin: kOrigin });
    const timer = setTimeout(() => resolve({ ws, outcome: 'hanging' }), kWaitMs);
    const settle = (outcome) => {
      clearTimeout(timer);
      resolve({ ws, outcome });
    };
    ws.on('open', () => settle('open'));
    ws.on('error', () => settle('closed'));
    ws.on('close', () => settle('closed'));
  });
}

function statusPage() {
  return new Promise((resolve) => {
    const req = http.get('http://127.0.0.1:4456/', { timeout: 2000 }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(body));
      res.on('error', () => resolve(''));
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(''));
  });
}

const missingOrGone = (m) => m.includes('"state":"missing"') || (m.startsWith('{"op":"changed"') && m.includes('"v":null'));

async function run(opts) {
  const root = path.join(opts.folder, 'ZEL Overlay Profiles');
  const env = { panel: new Panel(), idle: [] };
  const cases = [
    ['a sync panel is greeted with the folder and its profile', async () => {
      await env.panel.opened();
      env.panel.ws.send('{"op":"hello","sync":true}');
      const all = await env.panel.waitFor((m) => m.startsWith('{"op":"all"'));
      return all && all.includes('"show/intro.json"') ? null : `no "all" with the profile; got ${env.panel.messages}`;
    }],
    [`${2 * opts.limit} idle connections: those beyond the connector's share are closed at once`, async () => {
      env.idle = await Promise.all(Array.from({ length: 2 * opts.limit }, idleConnection));
      const count = (o) => env.idle.filter((c) => c.outcome === o).length;
      const [open, closed, hanging] = [count('open'), count('closed'), count('hanging')];
      console.log(`idle connections: ${open} open, ${closed} closed at once, ${hanging} left hanging`);
      if (hanging > 0 || open === 0 || closed === 0) return `${open} open, ${closed} closed, ${hanging} hanging`;
      return null;
    }],
    ['a write is answered "wrote" and stored', async () => {
      env.panel.ws.send('{"op":"write","id":1,"path":"show/new.json","base":null,"data":{"n":1}}');
      const reply = await env.panel.waitFor((m) => /"id":1,"op":"(wrote|conflict|error)"/.test(m));
      if (!reply || !reply.includes('"op":"wrote"')) return `reply ${reply}`;
      const stored = fs.readFileSync(path.join(root, 'show/new.json'), 'utf8');
      return stored === '{"n":1}' ? null : `stored ${stored}`;
    }],
    ['an edit on disk reaches the panel at a poll', async () => {
      fs.writeFileSync(path.join(root, 'show/intro.json'), '{"title":"Edited"}');
      const changed = await env.panel.waitFor((m) => m.startsWith('{"op":"changed"') && m.includes('"Edited"'));
      return changed ? null : 'no "changed" message';
    }],
    ['over several polls no "missing" folder and no vanished profile', async () => {
      await sleep(kPollsWatchedMs);
      const bad = env.panel.messages.filter(missingOrGone);
      return bad.length === 0 ? null : `got ${bad.length}, first ${bad[0]}`;
    }],
    ['the idle connections gone, the status page answers again', async () => {
      for (const c of env.idle) c.ws.terminate();
      const deadline = Date.now() + kWaitMs;
      while (Date.now() < deadline) {
        if ((await statusPage()).startsWith('ZEL Overlay Connector ')) return null;
        await sleep(100);
      }
      return 'no answer';
    }],
  ];
  let passed = 0;
  for (const [name, body] of cases) {
    let fault;
    try {
      fault = await body();
    } catch (e) {
      fault = `test error: ${String(e.message || e).split('\n')[0]}`;
    }
    console.log(fault ? `FAIL ${name}: ${fault}` : `PASS ${name}`);
    if (!fault) passed++;
  }
  console.log(`${passed} passed, ${cases.length - passed} failed`);
  for (const c of env.idle) c.ws.terminate();
  env.panel.ws.terminate();
  process.exit(passed === cases.length ? 0 : 1);
}

run(parseArgs(process.argv.slice(2)));
