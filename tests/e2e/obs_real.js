#!/usr/bin/env node
// Drives sessions with a real OBS Studio through the connector's /obs relay, from Node with
// obs-websocket-js and from a Chromium page with the library's browser build, over the JSON and
// the MessagePack subprotocol, with and without a password, and checks what the clients and the
// connector's log show. Last, it kills the OBS on port P (process KILL_PID) in the middle of a
// busy session and checks that the client's connection closes and the relay is counted out.
//
//   node obs_real.js --open-port P --locked-port Q --password PW --kill-pid KILL_PID
//                    --connector-log FILE [--chromium PATH]
//
// The connector must already serve on 127.0.0.1:4456 with its standard error going to the
// connector log; one OBS must serve its WebSocket server on port P without authentication,
// another on port Q with the password PW.
// Prints "PASS name" or "FAIL name: what went wrong" per case, then "N passed, M failed";
// exits 0 only when every case passed.
'use strict';
const fs = require('fs');
const path = require('path');
const WebSocket = require('ws');
const obsSession = require('./page/obs_session');
const { fileRoutes, runDriver } = require('./lib/browser');

const kConnector = '127.0.0.1:4456';
const kNodeOrigin = 'http://localhost:8080';
const kWrongPassword = 'not-the-password';
const kLogWaitMs = 10000;
const kDriverLimitMs = 120000;

function parseArgs(argv) {
  const opts = { openPort: 0, lockedPort: 0, password: '', killPid: 0, connectorLog: '',
    chromium: '/usr/bin/chromium' };
  const names = { '--open-port': 'openPort', '--locked-port': 'lockedPort', '--password': 'password',
    '--kill-pid': 'killPid', '--connector-log': 'connectorLog', '--chromium': 'chromium' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) usage(`bad argument ${argv[i]}`);
    opts[key] = key.endsWith('Port') || key === 'killPid' ? Number(argv[i + 1]) : argv[i + 1];
  }
  if (!opts.openPort || !opts.lockedPort || !opts.password || !opts.killPid || !opts.connectorLog) {
    usage('--open-port, --locked-port, --password, --kill-pid and --connector-log are needed');
  }
  return opts;
}

function usage(msg) {
  console.error(`obs_real: ${msg}`);
  console.error('usage: node obs_real.js --open-port P --locked-port Q --password PW --kill-pid KILL_PID '
    + '--connector-log FILE [--chromium PATH]');
  process.exit(2);
}

// obs-websocket-js makes its socket with the class that isomorphic-ws exports and takes no socket
// options, so that export is replaced, before the library loads, by a class that sends the page
// origin the connector allows and reports the socket to the session.
function loadNodeClients() {
  const libDir = path.dirname(require.resolve('obs-websocket-js/json'));
  const isomorphic = require.resolve('isomorphic-ws', { paths: [libDir] });
  require(isomorphic);
  require.cache[isomorphic].exports = class extends WebSocket {
    constructor(url, protocols, options) {
      super(url, protocols, { ...options, origin: kNodeOrigin });
      obsSession.watchSocket(this);
    }
  };
  return {
    json: require('obs-websocket-js/json').OBSWebSocket,
    msgpack: require('obs-websocket-js/msgpack').OBSWebSocket,
  };
}

const nodeClients = loadNodeClients();

function obsUrl(port) {
  return `ws://${kConnector}/obs?host=127.0.0.1&port=${port}`;
}

let sceneCounter = 0;
let versionsShown = false;

async function nodeSession(env, s) {
  const report = await obsSession.session(nodeClients[s.protocol], obsUrl(s.port), s.password, s.scene);
  return { origin: kNodeOrigin, report };
}

async function chromiumSession(env, s) {
  const page = await env.context.newPage();
  try {
    await page.goto(`http://localhost:${env.pagePort}/`, { timeout: 30000 });
    const report = await page.evaluate(([protocol, url, password, scene]) =>
      window.obsSession.session(window.obsClients[protocol], url, password, scene),
    [s.protocol, obsUrl(s.port), s.password, s.scene]);
    return { origin: `http://localhost:${env.pagePort}`, report };
  } finally {
    await page.close();
  }
}

// What is wrong with the frames and the close of a session, or null.
function wireFault(r, protocol) {
  const w = r.wire;
  if (!w) return 'the library opened no socket';
  if (w.protocol !== `obswebsocket.${protocol}`) return `agreed subprotocol ${JSON.stringify(w.protocol)}`;
  const want = protocol === 'json' ? 'text' : 'binary';
  const other = protocol === 'json' ? 'binary' : 'text';
  if (!w[want] || w[other]) return `${w.text} text and ${w.binary} binary frames, want ${want} frames only`;
  if (!w.close) return 'no close event';
  return null;
}

// What is wrong with a session that should have done everything, or null.
function sessionFault(r, s) {
  if (r.error) return `at ${r.stage}: ${r.error} (code ${r.code}); wire ${JSON.stringify(r.wire)}`;
  if (r.rpc !== 1) return `negotiated RPC version ${r.rpc}`;
  if (r.authAsked !== Boolean(s.password)) {
    return `OBS ${r.authAsked ? 'asked' : 'did not ask'} for authentication`;
  }
  if (!r.event) return `no CurrentProgramSceneChanged event for ${s.scene} within the wait`;
  if (!r.created || r.current !== s.scene) {
    return `after the switch: scene created ${r.created}, current scene ${r.current}`;
  }
  const fault = wireFault(r, s.protocol);
  if (fault) return fault;
  if (r.wire.close.code !== 1000 && r.wire.close.code !== 1005) return `closed with ${r.wire.close.code}`;
  if (!versionsShown) {
    versionsShown = true;
    console.log(`seen: OBS ${r.versions.obs}, obs-websocket ${r.versions.obsWebSocket}`);
  }
  return null;
}

// What is wrong with a session on a wrong password, or null: OBS's own close reaches the client.
function refusedFault(r, s) {
  if (!r.error) return `identified with a wrong password (stage ${r.stage})`;
  const fault = wireFault(r, s.protocol);
  if (fault) return fault;
  const close = r.wire.close;
  if (close.code !== 4009 || close.reason !== 'Authentication failed.') {
    return `close ${close.code} ${JSON.stringify(close.reason)}, want 4009 "Authentication failed."`;
  }
  return null;
}

function connectedLines(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => / connected \(last: /.test(l));
}

// Waits for the log lines that follow the first `before` ones to be one relay opening and
// closing; null when they are exactly that, each after a date and time.
async function logFault(env, before, port, origin) {
  const last = `(last: 127.0.0.1:${port} from ${origin})`;
  const want = [`1 connected ${last}`, `0 connected ${last}`];
  const stamp = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;
  const deadline = Date.now() + kLogWaitMs;
  let lines = [];
  for (;;) {
    lines = connectedLines(env.connectorLog).slice(before);
    if (lines.length >= want.length || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const got = lines.map((l) => l.replace(stamp, ''));
  if (lines.every((l) => stamp.test(l)) && got.join('\n') === want.join('\n')) return null;
  return `log has ${JSON.stringify(got)}, want ${JSON.stringify(want)} each after a date and time`;
}

// One case: a session from the client through the relay, then the log of that relay.
function sessionCase(client, protocol, auth) {
  const run = client === 'node' ? nodeSession : chromiumSession;
  const name = `${client}, ${protocol}, ${auth === 'none' ? 'no password' : `${auth} password`}`;
  return [name, async (env) => {
    const s = {
      protocol,
      port: auth === 'none' ? env.openPort : env.lockedPort,
      password: { none: undefined, right: env.password, wrong: kWrongPassword }[auth],
      scene: `zel-e2e-${client}-${protocol}-${++sceneCounter}`,
    };
    const before = connectedLines(env.connectorLog).length;
    const { origin, report } = await run(env, s);
    const fault = auth === 'wrong' ? refusedFault(report, s) : sessionFault(report, s);
    // The log is waited for even after a fault, so that the next case starts on a settled log.
    const logged = await logFault(env, before, s.port, origin);
    return fault || logged;
  }];
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// OBS killed while a Node session keeps requests on their way through the relay: the client's
// connection closes (the connector closes the page's side once OBS's side is gone) and the log
// counts the relay in and out. Runs last: the OBS on the open port is gone afterwards.
async function killedObsFault(env) {
  const before = connectedLines(env.connectorLog).length;
  const obs = new nodeClients.json();
  const closed = new Promise((resolve) => obs.on('ConnectionClosed', resolve));
  await obs.connect(obsUrl(env.openPort));
  // Requests one after another until the socket closes; a request left unanswered when OBS
  // dies is never settled by the library, so this loop is not waited for.
  let answered = 0;
  (async () => {
    for (;;) {
      await obs.call('GetSceneList');
      answered++;
    }
  })().catch(() => {});
  const streaming = Date.now() + kLogWaitMs;
  while (answered < 20 && Date.now() < streaming) await sleep(10);
  if (answered < 20) return `only ${answered} requests answered before OBS was to be killed`;
  process.kill(env.killPid, 'SIGKILL');
  const close = await Promise.race([closed, sleep(kLogWaitMs).then(() => null)]);
  const logged = await logFault(env, before, env.openPort, kNodeOrigin);
  if (!close) return `the client's connection was still open ${kLogWaitMs} ms after OBS was killed`;
  return logged;
}

const kCases = [
  sessionCase('node', 'json', 'none'),
  sessionCase('node', 'json', 'right'),
  sessionCase('node', 'msgpack', 'none'),
  sessionCase('node', 'msgpack', 'right'),
  sessionCase('node', 'json', 'wrong'),
  sessionCase('chromium', 'json', 'none'),
  sessionCase('chromium', 'msgpack', 'right'),
  sessionCase('chromium', 'json', 'wrong'),
  ['OBS killed in the middle of a relay', killedObsFault],
];

const opts = parseArgs(process.argv.slice(2));
const lib = path.join('node_modules', 'obs-websocket-js', 'dist', 'obs-ws.global.js');
const msgpack = path.join('node_modules', '@msgpack', 'msgpack', 'dist.es5+umd', 'msgpack.min.js');
runDriver({
  cases: kCases,
  env: { openPort: opts.openPort, lockedPort: opts.lockedPort, password: opts.password,
    killPid: opts.killPid, connectorLog: opts.connectorLog },
  chromium: opts.chromium,
  pageHandler: fileRoutes(__dirname, {
    '/': ['page/obs.html', 'text/html; charset=utf-8'],
    '/obs_session.js': ['page/obs_session.js', 'text/javascript; charset=utf-8'],
    '/obs-ws.global.js': [lib, 'text/javascript; charset=utf-8'],
    '/msgpack.min.js': [msgpack, 'text/javascript; charset=utf-8'],
  }),
  limitMs: kDriverLimitMs,
});
