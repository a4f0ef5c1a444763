// Browser part shared by the whole-program test drivers: a page server of the driver's own on
// 127.0.0.1, one headless Chromium that maps the refused host to 127.0.0.1, and the case runner
// that prints "PASS name" or "FAIL name: what went wrong" per case, then "N passed, M failed".
// The browser and the page server go on every way out: the end of the cases, a signal, a setup
// failure or the driver's time limit.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { chromium } = require('playwright-core');

// A host that is not an allowed origin; Chromium resolves it to 127.0.0.1.
const kRefusedHost = 'evil.test';

// Previews of a stranger's account with this build's default worker name and domain, without
// and with a preview label: anyone can publish one, so they are refused. A client outside the
// browser sends them as its Origin.
const kStrangerPreviews = ['https://zel-panel.attacker.workers.dev', 'https://evil-zel-panel.attacker.workers.dev'];

// Serves on 127.0.0.1 at a free port, each request answered by handler(req, res).
function startPageServer(handler) {
  const server = http.createServer(handler);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// A page handler that serves the files of dir by fixed name only: routes maps a URL path to
// [file name, content type].
function fileRoutes(dir, routes) {
  return (req, res) => {
    const file = routes[new URL(req.url, 'http://page').pathname];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file[1], 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(path.join(dir, file[0])));
  };
}

function launchBrowser(executablePath) {
  const args = ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--host-resolver-rules=MAP ${kRefusedHost} 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1`];
  return chromium.launch({ executablePath, headless: true, args, timeout: 60000,
    handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false });
}

// Set once the driver is being stopped from outside; the cases then end without a word.
let stopping = false;

// Runs the cases ([name, async (env) => fault text or null]) in order; true when all passed.
async function runCases(cases, env) {
  let passed = 0;
  for (const [name, run] of cases) {
    let fault;
    try {
      fault = await run(env);
    } catch (e) {
      fault = `test error: ${String(e.message || e).split('\n')[0]}`;
    }
    if (stopping) return false;
    console.log(fault ? `FAIL ${name}: ${fault}` : `PASS ${name}`);
    if (!fault) passed++;
  }
  console.log(`${passed} passed, ${cases.length - passed} failed`);
  return passed === cases.length;
}

// Starts the page server and the browser, puts pagePort and a browser context into env, runs
// the cases and exits with 0 only when every case passed.
//   opts: { cases, env, chromium (path), pageHandler, limitMs }
async function runDriver(opts) {
  const env = opts.env;
  let server = null;
  let browser = null;
  const cleanup = async () => {
    if (browser) await browser.close().catch(() => {});
    if (server) server.close();
  };
  const stop = (code) => cleanup().finally(() => process.exit(code));
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(sig, () => {
      if (stopping) return;
      stopping = true;
      console.log(`FAIL driver: interrupted by ${sig}`);
      stop(1);
    });
  }
  setTimeout(() => {
    stopping = true;
    console.log(`FAIL driver: not done within ${opts.limitMs / 1000} s`);
    stop(1);
  }, opts.limitMs).unref();
  try {
    server = await startPageServer(opts.pageHandler);
    env.pagePort = server.address().port;
    browser = await launchBrowser(opts.chromium);
    env.context = await browser.newContext();
    const ok = await runCases(opts.cases, env);
    await stop(ok ? 0 : 1);
  } catch (e) {
    console.log(`FAIL setup: ${String(e.message || e).split('\n')[0]}`);
    await stop(1);
  }
}

module.exports = { kRefusedHost, kStrangerPreviews, fileRoutes, runDriver };
