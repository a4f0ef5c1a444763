#!/usr/bin/env node
// Kills the program playing OBS while a page streams through the connector's /obs relay, and
// checks that nothing is left behind: the page's socket closes, the connector holds no socket
// of that relay any more, its log counts the relay out ("0 connected (last: ...)"), and the
// next relay to a fresh OBS opens and works.
//
//   node faults_relay.js --connector-pid PID --connector-log FILE
//
// The connector must already serve on 127.0.0.1:4456 with its standard error going to the
// connector log. The stand-in for OBS is echo_server.js, started here as a process of its own.
// Prints "PASS name" or "FAIL name: what went wrong" per case, then "N passed, M failed";
// exits 0 only when every case passed.
'use strict';
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const WebSocket = require('ws');

const kOrigin = 'http://localhost:8080';
const kWaitMs = 10000;
const kMessage = 'x'.repeat(16 * 1024);
const kInFlight = 8;  // messages the page keeps on their way

function parseArgs(argv) {
  const opts = { connectorPid: 0, connectorLog: '' };
  for (let i = 0; i < argv.length; i += 2) {
    if (argv[i] === '--connector-pid') opts.connectorPid = Number(argv[i + 1]);
    else if (argv[i] === '--connector-log') opts.connectorLog = argv[i + 1];
    else usage(`bad argument ${argv[i]}`);
  }
  if (!opts.connectorPid || !opts.connectorLog) usage('--connector-pid and --connector-log are needed');
  return opts;
}

function usage(msg) {
  console.error(`faults_relay: ${msg}`);
  console.error('usage: node faults_relay.js --connector-pid PID --connector-log FILE');
  process.exit(2);
}

// Resolves with what `fn` gives once it gives something truthy; rejects after kWaitMs.
async function waitFor(what, fn) {
  const giveUp = Date.now() + kWaitMs;
  for (;;) {
    const got = fn();
    if (got) return got;
    if (Date.now() > giveUp) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every stand-in for OBS started here, so that none outlives the driver.
const obsProcesses = [];
process.on('exit', () => obsProcesses.forEach((c) => c.kill('SIGKILL')));

// Starts a stand-in for OBS as a process of its own; resolves with the process and its port.
async function startObs() {
  const child = spawn(process.execPath, [path.join(__dirname, 'echo_server.js')],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  obsProcesses.push(child);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const port = await waitFor('the stand-in for OBS to listen', () => {
    const m = /^echo-server listening port=(\d+)$/m.exec(out);
    return m && Number(m[1]);
  });
  return { child, port };
}

// Opens a relay to the stand-in for OBS at `port`; resolves once OBS's greeting came through.
function openRelay(port) {
  const url = `ws://127.0.0.1:4456/obs?host=127.0.0.1&port=${port}`;
  const ws = new WebSocket(url, 'obswebsocket.json', { origin: kOrigin });
  ws.closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
  ws.on('error', () => {});
  return new Promise((resolve, reject) => {
    ws.once('message', (data) => {
      const greeting = JSON.parse(data);
      if (greeting.greeting === 'echo') resolve(ws);
      else reject(new Error(`unexpected first message ${data}`));
    });
    ws.closed.then((code) => reject(new Error(`closed with ${code} before OBS's greeting`)));
  });
}

// Keeps kInFlight messages on their way through the relay; counts the echoes.
function stream(ws) {
  const state = { echoes: 0 };
  const sendOne = () => { if (ws.readyState === WebSocket.OPEN) ws.send(kMessage); };
  ws.on('message', () => {
    state.echoes++;
    sendOne();
  });
  for (let i = 0; i < kInFlight; i++) sendOne();
  return state;
}

function logHas(file, line) {
  return fs.readFileSync(file, 'utf8').split('\n').some((l) => l.endsWith(` ${line}`));
}

// The connector's TCP sockets that talk to `port` or that a page opened to 4456.
function relaySockets(pid, port) {
  const lines = execFileSync('ss', ['-tanpH'], { encoding: 'utf8' }).split('\n');
  return lines.filter((l) => l.includes(`pid=${pid},`) && !l.startsWith('LISTEN') &&
    (l.includes(`:${port} `) || l.includes('127.0.0.1:4456 ')));
}

async function obsKilledWhileStreaming(opts) {
  const obs = await startObs();
  const ws = await openRelay(obs.port);
  const open = `1 connected (last: 127.0.0.1:${obs.port} from ${kOrigin})`;
  await waitFor(`"${open}" in the connector's log`, () => logHas(opts.connectorLog, open));
  const state = stream(ws);
  await waitFor('echoes through the relay', () => state.echoes >= 50);

  const held = relaySockets(opts.connectorPid, obs.port).length;
  if (held !== 2) throw new Error(`the connector holds ${held} sockets of the open relay, not 2`);

  obs.child.kill('SIGKILL');
  const code = await Promise.race([ws.closed, new Promise((r) => setTimeout(() => r('none'), kWaitMs))]);
  if (code === 'none') throw new Error('the page\'s socket stayed open after OBS was killed');
  const closed = `0 connected (last: 127.0.0.1:${obs.port} from ${kOrigin})`;
  await waitFor(`"${closed}" in the connector's log`, () => logHas(opts.connectorLog, closed));
  await waitFor('the connector to let go of both sockets',
    () => relaySockets(opts.connectorPid, obs.port).length === 0);
  return `page closed with ${code} after ${state.echoes} echoes`;
}

async function nextRelayWorks() {
  const obs = await startObs();
  const ws = await openRelay(obs.port);
  const echoed = new Promise((resolve) => ws.once('message', (d) => resolve(String(d))));
  ws.send('still here');
  const got = await Promise.race([echoed, new Promise((r) => setTimeout(() => r(null), kWaitMs))]);
  ws.close();
  if (got !== 'still here') throw new Error(`echo ${JSON.stringify(got)}`);
  return 'echoed';
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const cases = [
    ['OBS killed while a page streams through the relay', () => obsKilledWhileStreaming(opts)],
    ['the next relay to a fresh OBS opens and echoes', () => nextRelayWorks()],
  ];
  let passed = 0;
  for (const [name, run] of cases) {
    try {
      const note = await run();
      console.log(`PASS ${name} (${note})`);
      passed++;
    } catch (err) {
      console.log(`FAIL ${name}: ${err.message}`);
    }
  }
  console.log(`${passed} passed, ${cases.length - passed} failed`);
  process.exit(passed === cases.length ? 0 : 1);
}

main();
