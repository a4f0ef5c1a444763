#!/usr/bin/env node
// Asks the connector's /obs relay for OBS at host names and spellings that stand for a public
// address, and checks that each is refused without a single connection attempt to that address,
// while names and spellings that stand for this computer are relayed to a fake OBS.
//
//   node address_tricks.js --hosts         prints the /etc/hosts lines the cases need
//   node address_tricks.js [--ipv6]
//
// The connector must serve on 127.0.0.1:4456; this network namespace must hold the public
// address kPublicV4 (and kPublicV6 with --ipv6) as its own, and /etc/hosts the lines of --hosts.
// The driver listens on each public address itself, as a watcher that must see no connection but
// its own control connection, and runs the fake OBS on 127.0.0.1 at the same port, so an attempt
// that got through would reach the watcher. Prints "PASS name" or "FAIL name: what went wrong"
// per case, then "N passed, M failed"; exits 0 only when every case passed.
'use strict';
const net = require('net');
const WebSocket = require('ws');

const kOrigin = 'http://localhost:1234';
const kNotLocal = " isn't on this network";
const kWaitMs = 15000;
const kDriverLimitMs = 120000;
const kPublicV4 = '8.8.8.8';
const kPublicV6 = '2001:4860:4860::8888';
// The names the cases use, and the addresses /etc/hosts must give them.
const kHosts = [
  [kPublicV4, 'public.test'],
  [kPublicV6, 'public6.test'],
  [kPublicV4, 'mixed.test'],
  ['127.0.0.1', 'mixed.test'],
  ['127.0.0.1', 'local.test'],
];

function parseArgs(argv) {
  if (argv.length === 0) return { ipv6: false };
  if (argv.length === 1 && argv[0] === '--ipv6') return { ipv6: true };
  console.error(`address_tricks: bad arguments ${argv.join(' ')}`);
  console.error('usage: node address_tricks.js [--hosts | --ipv6]');
  process.exit(2);
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

// A plain TCP listener on each public address, all at one port, counting connections.
async function startWatchers(addresses) {
  const watch = { port: 0, connections: [], servers: [] };
  for (const addr of addresses) {
    const server = net.createServer((sock) => {
      watch.connections.push(`${sock.remoteAddress} -> ${addr}`);
      sock.destroy();
    });
    watch.port = await listen(server, watch.port, addr);
    watch.servers.push(server);
  }
  return watch;
}

// The fake OBS: a WebSocket server that greets every connection with one text message.
async function startObs(port) {
  const obs = { seen: 0, server: new WebSocket.Server({ noServer: true }) };
  const http = require('http').createServer();
  http.on('upgrade', (req, sock, head) => {
    obs.server.handleUpgrade(req, sock, head, (ws) => {
      obs.seen++;
      ws.send('obs greeting');
    });
  });
  await listen(http, port, '127.0.0.1');
  obs.http = http;
  return obs;
}

// Opens /obs for host and port; resolves to what happened: the first message, or the close.
function openRelay(host, port) {
  const query = new URLSearchParams({ host, port: String(port) });
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:4456/obs?${query}`, { origin: kOrigin });
    const timer = setTimeout(() => {
      ws.terminate();
      resolve({ timeout: true });
    }, kWaitMs);
    const done = (what) => {
      clearTimeout(timer);
      ws.terminate();
      resolve(what);
    };
    ws.on('message', (data) => done({ message: data.toString() }));
    ws.on('close', (code, reason) => done({ code, reason: reason.toString() }));
    ws.on('error', (e) => done({ error: e.message }));
  });
}

function describe(got) {
  if (got.timeout) return 'nothing within the time allowed';
  if (got.error) return `error ${got.error}`;
  if (got.message !== undefined) return `relayed, first message ${JSON.stringify(got.message)}`;
  return `close ${got.code} ${JSON.stringify(got.reason)}`;
}

function refused(host, code, reason) {
  return async (env) => {
    const got = await openRelay(host, env.port);
    if (got.code === code && got.reason === reason) return null;
    return `want close ${code} ${JSON.stringify(reason)}, got ${describe(got)}`;
  };
}

function relayed(host) {
  return async (env) => {
    const before = env.obs.seen;
    const got = await openRelay(host, env.port);
    if (got.message !== 'obs greeting') return `want the fake OBS's greeting, got ${describe(got)}`;
    return env.obs.seen === before + 1 ? null : 'the fake OBS did not see exactly one connection';
  };
}

function cases(opts) {
  const list = [
    // The watcher answers: a connection to the public address would be seen.
    ['watcher sees a connection to the public address', async (env) => {
      await new Promise((resolve, reject) => {
        net.connect(env.port, kPublicV4).once('connect', function () {
          this.destroy();
          resolve();
        }).once('error', reject);
      });
      await new Promise((resolve) => setTimeout(resolve, 200));
      env.controls = env.watch.connections.length;
      return env.controls === 1 ? null : `watcher saw ${env.controls} connections, want 1`;
    }],
    ['name for a public address', refused('public.test', 4901, `public.test${kNotLocal}`)],
    ['name in other letter case', refused('PUBLIC.Test', 4901, `PUBLIC.Test${kNotLocal}`)],
    ['public address itself', refused('8.8.8.8', 4901, `8.8.8.8${kNotLocal}`)],
    ['one decimal number', refused('134744072', 4901, `134744072${kNotLocal}`)],
    ['hexadecimal number', refused('0x08080808', 4901, `0x08080808${kNotLocal}`)],
    ['octal parts', refused('010.010.010.010', 4901, `010.010.010.010${kNotLocal}`)],
    ['IPv4-mapped IPv6', refused('[::ffff:8.8.8.8]', 4901, `::ffff:8.8.8.8${kNotLocal}`)],
    ['IPv4-mapped IPv6 in hex', refused('::ffff:0808:0808', 4901, `::ffff:0808:0808${kNotLocal}`)],
    // Not a number to the resolver, and no name it knows: nothing to connect to at all.
    ['trailing dot', (env) => refused('8.8.8.8.', 4900, `Can't reach OBS at 8.8.8.8.:${env.port}`)(env)],
    ['name for both a public and a local address', relayed('mixed.test')],
    ['name for this computer', relayed('local.test')],
    ['decimal number for this computer', relayed('2130706433')],
  ];
  if (opts.ipv6) {
    list.push(
      ['name for a public IPv6 address', refused('public6.test', 4901, `public6.test${kNotLocal}`)],
      ['public IPv6 address with a zone',
        refused('[2001:4860:4860::8888%1]', 4901, `2001:4860:4860::8888%1${kNotLocal}`)],
    );
  }
  list.push(['no connection attempt reached a public address', async (env) => {
    const extra = env.watch.connections.slice(env.controls);
    return extra.length === 0 ? null : `the watcher saw ${extra.join(', ')}`;
  }]);
  return list;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  setTimeout(() => {
    console.log(`FAIL driver: not done within ${kDriverLimitMs / 1000} s`);
    process.exit(1);
  }, kDriverLimitMs).unref();
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => process.exit(1));
  const env = {};
  try {
    env.watch = await startWatchers(opts.ipv6 ? [kPublicV4, kPublicV6] : [kPublicV4]);
    env.port = env.watch.port;
    env.obs = await startObs(env.port);
  } catch (e) {
    console.log(`FAIL setup: ${e.message}`);
    process.exit(1);
  }
  let passed = 0;
  let failed = 0;
  for (const [name, run] of cases(opts)) {
    let fault;
    try {
      fault = await run(env);
    } catch (e) {
      fault = `test error: ${String(e.message || e).split('\n')[0]}`;
    }
    console.log(fault ? `FAIL ${name}: ${fault}` : `PASS ${name}`);
    if (fault) failed++;
    else passed++;
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

if (process.argv[2] === '--hosts') {
  // The /etc/hosts lines for the shell part.
  for (const [addr, name] of kHosts) console.log(`${addr} ${name}`);
} else {
  main();
}
