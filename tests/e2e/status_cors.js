#!/usr/bin/env node
// Drives one headless Chromium against the connector's status page and checks its CORS answers
// from the browser's side: pages on allowed origins read the status text across origins, a page
// on another origin is stopped by the browser because the answer carries no CORS header.
//
//   node status_cors.js [--chromium PATH]
//
// The connector must already serve on 127.0.0.1:4456. Pages come from a server of this
// script's own on 127.0.0.1: "localhost" and "127.0.0.1" are allowed origins, "evil.test"
// (mapped to 127.0.0.1 inside Chromium) is not. What the connector sent is read from the
// browser's own network record (DevTools protocol), so the checks see the raw headers and the
// browser's reason for a refusal.
// Prints "PASS name" or "FAIL name: what went wrong" per case, then "N passed, M failed";
// exits 0 only when every case passed.
'use strict';
const { kRefusedHost, runDriver } = require('./lib/browser');

const kStatusUrl = 'http://127.0.0.1:4456/';
const kStatusText = 'ZEL Overlay Connector 1.3.0 is running.\n';
const kRecordWaitMs = 5000;
const kDriverLimitMs = 120000;

function parseArgs(argv) {
  const opts = { chromium: '/usr/bin/chromium' };
  if (argv.length === 2 && argv[0] === '--chromium') {
    opts.chromium = argv[1];
  } else if (argv.length !== 0) {
    console.error('usage: node status_cors.js [--chromium PATH]');
    process.exit(2);
  }
  return opts;
}

// Serves one empty page at every path: the pages only lend their origin to the fetches.
function emptyPage(req, res) {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>status check</title></head>'
    + '</html>\n');
}

// The browser's record of the page's requests, by request id: what was asked, the raw headers
// sent and received, and how the load ended.
async function recordNetwork(context, page) {
  const cdp = await context.newCDPSession(page);
  const byId = new Map();
  const entry = (id) => {
    if (!byId.has(id)) byId.set(id, {});
    return byId.get(id);
  };
  cdp.on('Network.requestWillBeSent', (e) => {
    Object.assign(entry(e.requestId), { url: e.request.url, type: e.type });
  });
  cdp.on('Network.requestWillBeSentExtraInfo', (e) => { entry(e.requestId).sent = e.headers; });
  cdp.on('Network.responseReceivedExtraInfo', (e) => {
    Object.assign(entry(e.requestId), { status: e.statusCode, received: e.headers });
  });
  cdp.on('Network.loadingFinished', (e) => { entry(e.requestId).end = 'finished'; });
  cdp.on('Network.loadingFailed', (e) => {
    Object.assign(entry(e.requestId), { end: 'failed', error: e.errorText, cors: e.corsErrorStatus });
  });
  await cdp.send('Network.enable');
  return byId;
}

// The page's one fetch of the status page once its record is complete, or what is missing.
async function statusRecord(byId) {
  const deadline = Date.now() + kRecordWaitMs;
  for (;;) {
    const fetches = [...byId.values()].filter((r) => r.url === kStatusUrl && r.type === 'Fetch');
    const r = fetches[0];
    if (fetches.length === 1 && r.end && r.sent && r.received) return r;
    if (fetches.length > 1) throw new Error(`${fetches.length} fetches of ${kStatusUrl} in the record`);
    if (Date.now() > deadline) {
      throw new Error(`browser's record of the fetch incomplete: ${JSON.stringify(r || null)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Loads a page from host and lets it fetch the status page; returns what the script in the page
// saw together with the browser's record of the fetch.
async function fetchFrom(env, host) {
  const page = await env.context.newPage();
  try {
    const byId = await recordNetwork(env.context, page);
    await page.goto(`http://${host}:${env.pagePort}/`, { timeout: 30000 });
    const seen = await page.evaluate(async (url) => {
      try {
        const res = await fetch(url, { cache: 'no-store' });
        return { status: res.status, text: await res.text() };
      } catch (e) {
        return { rejected: e.name };
      }
    }, kStatusUrl);
    return { seen, record: await statusRecord(byId) };
  } finally {
    await page.close();
  }
}

// Raw header values by lower-case name; the browser joins repeated headers with newlines.
function headerValues(headers) {
  const out = {};
  for (const [name, value] of Object.entries(headers || {})) out[name.toLowerCase()] = value;
  return out;
}

// The page reads the text, and the answer allows exactly the origin the browser sent.
async function allowedOrigin(env, host) {
  const { seen, record } = await fetchFrom(env, host);
  const origin = `http://${host}:${env.pagePort}`;
  const sent = headerValues(record.sent);
  if (sent.origin !== origin) return `browser sent Origin ${JSON.stringify(sent.origin)}, want ${origin}`;
  if (seen.rejected) {
    const why = JSON.stringify(record.cors || null);
    return `fetch rejected with ${seen.rejected}; browser: ${record.error} ${why}`;
  }
  if (seen.status !== 200 || seen.text !== kStatusText) {
    return `page saw status ${seen.status} text ${JSON.stringify(seen.text)}`;
  }
  const got = headerValues(record.received);
  const allowed = got['access-control-allow-origin'];
  if (allowed !== origin) {
    return `Access-Control-Allow-Origin ${JSON.stringify(allowed)}, want ${origin}`;
  }
  const vary = (got.vary || '').split(/[,\n]/).map((v) => v.trim().toLowerCase());
  if (!vary.includes('origin')) {
    return `Vary ${got.vary === undefined ? 'absent' : JSON.stringify(got.vary)}, want it to name Origin`;
  }
  return null;
}

// The connector answers with the plain page, and the browser keeps it from the page for want of
// an Access-Control-Allow-Origin header (so the refusal is CORS, not a failed connection).
async function refusedOrigin(env, host) {
  const { seen, record } = await fetchFrom(env, host);
  if (!seen.rejected) return `page read status ${seen.status} text ${JSON.stringify(seen.text)}`;
  if (seen.rejected !== 'TypeError') return `fetch rejected with ${seen.rejected}, want TypeError`;
  const cors = record.cors ? record.cors.corsError : null;
  if (cors !== 'MissingAllowOriginHeader') {
    return `browser failed the fetch with ${record.error} cors ${cors}`;
  }
  const got = headerValues(record.received);
  const corsHeaders = Object.keys(got).filter((name) => name.startsWith('access-control-'));
  if (record.status !== 200 || corsHeaders.length) {
    const names = corsHeaders.join(', ') || 'no CORS headers';
    return `connector answered ${record.status} with ${names}, want 200 and none`;
  }
  return null;
}

const kCases = [
  ['page on http://localhost:PORT reads the status text', (env) => allowedOrigin(env, 'localhost')],
  ['page on http://127.0.0.1:PORT reads the status text', (env) => allowedOrigin(env, '127.0.0.1')],
  [`page on http://${kRefusedHost}:PORT cannot read it (CORS failure)`,
    (env) => refusedOrigin(env, kRefusedHost)],
];

const opts = parseArgs(process.argv.slice(2));
runDriver({ cases: kCases, env: {}, chromium: opts.chromium, pageHandler: emptyPage, limitMs: kDriverLimitMs });
