#!/usr/bin/env node
// Drives one headless Chromium through the connector's /obs relay and checks what the pages
// see: an allowed page talking to the echo server through the relay, refused pages receiving
// their close code and sentence, and the connector's log of open relays.
//
//   node browser_relay.js --echo-port P --echo-log FILE --connector-log FILE [--chromium PATH]
//
// The connector must already serve on 127.0.0.1:4456 with its standard error going to the
// connector log, and echo_server.js must listen on port P with its output going to the echo
// log. Pages come from a server of this script's own on 127.0.0.1: "localhost" is an allowed
// origin, "evil.test" (mapped to 127.0.0.1 inside Chromium) is not. A client outside the
// browser claims the origins of a stranger's previews, which are refused too.
// Prints "PASS name" or "FAIL name: what went wrong" per case, then "N passed, M failed";
// exits 0 only when every case passed.
'use strict';
const fs = require('fs');
const http = require('http');
const WebSocket = require('ws');
const { kRefusedHost, kStrangerPreviews, fileRoutes, runDriver } = require('./lib/browser');

const kConnector = '127.0.0.1:4456';
const kAllowedHost = 'localhost';
const kOriginRefusal = "This web page isn't allowed to use the ZEL Overlay Connector";
const kTargetRefusal = 'Check the OBS computer and port in Connections';
const kLogWaitMs = 10000;
const kCloseWaitMs = 10000;
const kDriverLimitMs = 240000;

function parseArgs(argv) {
  const opts = { echoPort: 0, echoLog: '', connectorLog: '', chromium: '/usr/bin/chromium' };
  const names = { '--echo-port': 'echoPort', '--echo-log': 'echoLog', '--connector-log': 'connectorLog',
    '--chromium': 'chromium' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) usage(`bad argument ${argv[i]}`);
    opts[key] = key === 'echoPort' ? Number(argv[i + 1]) : argv[i + 1];
  }
  if (!opts.echoPort || !opts.echoLog || !opts.connectorLog) usage('--echo-port, --echo-log and --connector-log are needed');
  return opts;
}

function usage(msg) {
  console.error(`browser_relay: ${msg}`);
  console.error('usage: node browser_relay.js --echo-port P --echo-log FILE --connector-log FILE [--chromium PATH]');
  process.exit(2);
}

// Loads the page from host:pagePort and runs one of its checks in it.
async function inPage(env, host, check, ...args) {
  const page = await env.context.newPage();
  try {
    await page.goto(`http://${host}:${env.pagePort}/`, { timeout: 30000 });
    return await page.evaluate(([name, a]) => window.relayChecks[name](...a), [check, args]);
  } finally {
    await page.close();
  }
}

function obsUrl(host, port) {
  return `ws://${kConnector}/obs?host=${encodeURIComponent(host)}&port=${encodeURIComponent(port)}`;
}

function closeText(close) {
  return close ? `close ${close.code} ${JSON.stringify(close.reason)}` : 'no close event';
}

// What is wrong with a refused page's report, or null: the handshake completes (the offered
// subprotocol agreed, so the browser keeps the socket), and the close carries code and sentence
// and completes its own handshake.
function refusalFault(r, offered, code, reason) {
  if (r.error) return `${r.error}; events ${r.events.join(',')}; ${closeText(r.close)}`;
  if (!r.events.includes('open')) return `never opened; events ${r.events.join(',')}; ${closeText(r.close)}`;
  if (r.protocol !== (offered || '')) return `agreed subprotocol ${JSON.stringify(r.protocol)}, offered ${offered || 'none'}`;
  if (r.close.code !== code || r.close.reason !== reason || !r.close.wasClean) {
    return `${closeText(r.close)} clean=${r.close.wasClean}, want a clean close ${code} ${JSON.stringify(reason)}`;
  }
  if (r.messages) return `${r.messages} messages before the close`;
  return null;
}

function countLines(file, prefix) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.startsWith(prefix)).length;
}

async function relayEcho(env) {
  const r = await inPage(env, kAllowedHost, 'exchange', obsUrl('127.0.0.1', env.echoPort));
  if (r.error) return `${r.error}; events ${r.events.join(',')}; ${closeText(r.close)}`;
  if (r.protocol !== 'obswebsocket.json') return `agreed subprotocol ${JSON.stringify(r.protocol)}`;
  if (!/permessage-deflate/.test(r.extensions)) return `agreed extensions ${JSON.stringify(r.extensions)}`;
  const g = JSON.parse(r.greeting);
  const wantHost = `127.0.0.1:${env.echoPort}`;
  if (g.path !== '/' || g.host !== wantHost || g.origin !== null) {
    return `echo server saw path ${g.path} host ${g.host} origin ${g.origin}, want path / host ${wantHost} and no origin`;
  }
  if (r.mismatch) return r.mismatch;
  if (r.close.code !== 1000 || !r.close.wasClean) return `${closeText(r.close)} clean=${r.close.wasClean}, want 1000`;
  return null;
}

async function refusedOrigin(env, offered) {
  const before = countLines(env.echoLog, 'connection ');
  const r = await inPage(env, kRefusedHost, 'refusal', obsUrl('127.0.0.1', env.echoPort), offered);
  const fault = refusalFault(r, offered, 4902, kOriginRefusal);
  if (fault) return fault;
  const reached = countLines(env.echoLog, 'connection ') - before;
  return reached ? `the echo server got ${reached} connection(s) for a refused page` : null;
}

// Opens /obs with the given Origin from outside the browser; resolves to the close, or to what
// happened instead.
function outsideClose(url, origin) {
  return new Promise((resolve) => {
    const got = { messages: 0 };
    const ws = new WebSocket(url, 'obswebsocket.json', { origin });
    const timer = setTimeout(() => {
      ws.terminate();
      resolve({ ...got, error: `no close within ${kCloseWaitMs} ms` });
    }, kCloseWaitMs);
    ws.on('message', () => { got.messages++; });
    ws.on('error', (e) => { got.error = e.message; });
    ws.on('close', (code, reason) => {
      clearTimeout(timer);
      resolve({ ...got, code, reason: reason.toString('utf8') });
    });
  });
}

async function refusedOutsideOrigin(env, origin) {
  const before = countLines(env.echoLog, 'connection ');
  const r = await outsideClose(obsUrl('127.0.0.1', env.echoPort), origin);
  if (r.error) return r.messages ? `relayed (${r.messages} messages), then ${r.error}` : r.error;
  if (r.code !== 4902 || r.reason !== kOriginRefusal) {
    return `close ${r.code} ${JSON.stringify(r.reason)}, want 4902 ${JSON.stringify(kOriginRefusal)}`;
  }
  if (r.messages) return `${r.messages} messages before the close`;
  const reached = countLines(env.echoLog, 'connection ') - before;
  return reached ? `the echo server got ${reached} connection(s) for a refused origin` : null;
}

async function refusedTarget(env, host, port, reason) {
  const r = await inPage(env, kAllowedHost, 'refusal', obsUrl(host, port), 'obswebsocket.json');
  return refusalFault(r, 'obswebsocket.json', 4901, reason);
}

// The relay count goes to 1 and back to 0 once, for the one relay that opened; refusals never
// count. Waits for the 0 line, which the connector writes after both connections are closed.
async function connectionLog(env) {
  const last = `(last: 127.0.0.1:${env.echoPort} from http://${kAllowedHost}:${env.pagePort})`;
  const want = [`1 connected ${last}`, `0 connected ${last}`];
  const stamp = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;
  const deadline = Date.now() + kLogWaitMs;
  let got = [];
  for (;;) {
    const lines = fs.readFileSync(env.connectorLog, 'utf8').split('\n').filter((l) => / connected \(last: /.test(l));
    got = lines.map((l) => l.replace(stamp, ''));
    const stamped = lines.every((l) => stamp.test(l));
    if (got.length >= 2 && stamped && got.join('\n') === want.join('\n')) return null;
    if (got.length >= 2 || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return `log has ${JSON.stringify(got)}, want ${JSON.stringify(want)} each after a date and time`;
}

function statusPage() {
  return new Promise((resolve) => {
    const req = http.get(`http://${kConnector}/`, { timeout: 5000 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(res.statusCode === 200 && body === 'ZEL Overlay Connector 1.3.0 is running.\n'
        ? null : `status ${res.statusCode} body ${JSON.stringify(body)}`));
    });
    req.on('timeout', () => req.destroy(new Error('no answer within 5 s')));
    req.on('error', (e) => resolve(`GET / failed: ${e.message}`));
  });
}

const kCases = [
  ['allowed page: subprotocol, greeting, text and binary both ways, 1 MiB intact', relayEcho],
  ['refused origin offering obswebsocket.json: 4902 and its sentence', (env) => refusedOrigin(env, 'obswebsocket.json')],
  ['refused origin offering no subprotocol: 4902 and its sentence', (env) => refusedOrigin(env, null)],
  ...kStrangerPreviews.map((origin) =>
    [`origin ${origin}: 4902 and its sentence`, (env) => refusedOutsideOrigin(env, origin)]),
  ['port 0: 4901 and its sentence', (env) => refusedTarget(env, '127.0.0.1', '0', kTargetRefusal)],
  ['host 8.8.8.8: 4901 and its sentence', (env) => refusedTarget(env, '8.8.8.8', '4455', "8.8.8.8 isn't on this network")],
  ['log: "1 connected" then "0 connected" for the one relay', connectionLog],
  ['status page still answers', statusPage],
];

const opts = parseArgs(process.argv.slice(2));
runDriver({
  cases: kCases,
  env: { echoPort: opts.echoPort, echoLog: opts.echoLog, connectorLog: opts.connectorLog },
  chromium: opts.chromium,
  pageHandler: fileRoutes(`${__dirname}/page`, {
    '/': ['index.html', 'text/html; charset=utf-8'],
    '/checks.js': ['checks.js', 'text/javascript; charset=utf-8'],
  }),
  limitMs: kDriverLimitMs,
});
