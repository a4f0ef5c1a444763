#!/usr/bin/env node
// Drives the connector's /files service with two WebSocket clients and one headless Chromium
// page and checks the exact messages they receive against the shared folder on disk: the
// greeting with the folder state and every profile, a write announced to the other panel and
// stored with owner-only permissions, an edit on disk reaching both panels, a write on a stale
// base refused as a conflict, and refused origins; then a panel in a Chromium page (page/files.html)
// greets, writes, sees its profile edited on disk and writes on the version it replaced.
//
//   node files_service.js --folder DIR [--chromium PATH]
//
// The connector must already serve on 127.0.0.1:4456 with DIR as its shared folder, whose
// profiles (all at valid profile paths) the cases compare with what the panels receive.
// Prints "PASS name" or "FAIL name: what went wrong" per case, then "N passed, M failed";
// exits 0 only when every case passed.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const WebSocket = require('ws');
const { kRefusedHost, kStrangerPreviews, fileRoutes, runDriver } = require('./lib/browser');

const kFilesUrl = 'ws://127.0.0.1:4456/files';
const kAllowedOrigin = 'http://localhost:8080';
const kOriginRefusal = "This web page isn't allowed to use the ZEL Overlay Connector";
const kProfilesFolder = 'ZEL Overlay Profiles';
// Generous bounds for what must arrive; the folder is polled every 1.5 s.
const kMessageWaitMs = 10000;
const kDriverLimitMs = 180000;

function parseArgs(argv) {
  const opts = { folder: '', chromium: '/usr/bin/chromium' };
  const names = { '--folder': 'folder', '--chromium': 'chromium' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) usage(`bad argument ${argv[i]}`);
    opts[key] = argv[i + 1];
  }
  if (!opts.folder) usage('--folder is needed');
  return opts;
}

function usage(msg) {
  console.error(`files_service: ${msg}`);
  console.error('usage: node files_service.js --folder DIR [--chromium PATH]');
  process.exit(2);
}

// The version of a content: the first 8 bytes of its SHA-256 digest in lowercase hex.
function version(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 16);
}

// Every profile below root, as [profile path, bytes], found one and two folders down.
function profilesOnDisk(root) {
  const out = [];
  const walk = (rel, depth) => {
    for (const e of fs.readdirSync(path.join(root, rel), { withFileTypes: true })) {
      const p = rel ? `${rel}/${e.name}` : e.name;
      if (e.name.startsWith('.')) continue;
      if (e.isDirectory() && depth < 2) walk(p, depth + 1);
      if (e.isFile() && depth > 0 && e.name.endsWith('.json')) out.push([p, fs.readFileSync(path.join(root, p))]);
    }
  };
  walk('', 0);
  return out;
}

function folderMsg(dir) {
  return `{"op":"folder","path":${JSON.stringify(dir)},"picker":false,"picking":false,"state":"ok"}`;
}

function fileEntry(p, bytes) {
  return `${JSON.stringify(p)}:{"v":"${version(bytes)}","data":${bytes.toString('utf8')}}`;
}

// Members of "files" come in no fixed order: null when msg is the "all" message of exactly
// these profiles in some order, otherwise what differs.
function allMsgFault(msg, profiles) {
  const entries = profiles.map(([p, bytes]) => fileEntry(p, bytes));
  const head = '{"op":"all","files":{';
  if (permutations(entries).some((order) => msg === `${head}${order.join(',')}}}`)) return null;
  return `got ${msg}, want ${head}${entries.join(',')}}} with the files in any order`;
}

function permutations(list) {
  if (list.length <= 1) return [list];
  return list.flatMap((x, i) => permutations([...list.slice(0, i), ...list.slice(i + 1)]).map((p) => [x, ...p]));
}

// One panel on /files: every text message kept in arrival order; waits consume them in order.
class Panel {
  constructor(origin) {
    this.messages = [];
    this.binary = 0;
    this.cursor = 0;
    this.closed = null;
    this.waiters = [];
    this.ws = new WebSocket(kFilesUrl, { origin });
    this.ws.on('message', (data, isBinary) => {
      if (isBinary) this.binary++;
      else this.messages.push(data.toString('utf8'));
      this.wake();
    });
    this.ws.on('close', (code, reason) => {
      this.closed = { code, reason: reason.toString('utf8') };
      this.wake();
    });
    this.ws.on('error', (e) => {
      this.error = e.message;
      this.wake();
    });
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  opened() {
    if (this.ws.readyState === WebSocket.OPEN) return Promise.resolve();
    return new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('close', (code) => reject(new Error(`closed with ${code} before opening`)));
      this.ws.once('error', reject);
    });
  }

  send(obj) {
    this.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj));
  }

  // The next unread message for which pred holds; the messages before it are passed over.
  async next(what, pred) {
    const deadline = Date.now() + kMessageWaitMs;
    for (;;) {
      const i = this.messages.slice(this.cursor).findIndex(pred);
      if (i >= 0) {
        this.cursor += i + 1;
        return this.messages[this.cursor - 1];
      }
      if (this.closed || this.error || Date.now() > deadline) {
        const why = this.closed ? `closed ${this.closed.code}` : this.error || `none within ${kMessageWaitMs} ms`;
        throw new Error(`no ${what} (${why}); got ${JSON.stringify(this.messages.slice(this.cursor))}`);
      }
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
  }

  // Waits for the close of a refused socket.
  async closing() {
    const deadline = Date.now() + kMessageWaitMs;
    while (!this.closed && Date.now() < deadline) {
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
    return this.closed;
  }

  close() {
    this.ws.terminate();
  }
}

const isOp = (op, p) => (m) => m.startsWith(`{"op":"${op}"`) && (!p || m.includes(`"path":${JSON.stringify(p)}`));

// Says hello with sync and checks the folder message and the "all" message that follow (the
// first panel after start may also get a second folder message).
async function greeted(env, panel) {
  await panel.opened();
  panel.send({ op: 'hello', sync: true });
  const folder = await panel.next('folder message', isOp('folder'));
  if (folder !== folderMsg(env.folder)) return `folder message ${folder}, want ${folderMsg(env.folder)}`;
  const all = await panel.next('"all" message', isOp('all'));
  if (panel.binary) return `${panel.binary} binary frame(s); every message must be a text frame`;
  return allMsgFault(all, profilesOnDisk(env.root));
}

async function greetingAndWrite(env) {
  env.a = new Panel(kAllowedOrigin);
  env.b = new Panel(kAllowedOrigin);
  const fault = (await greeted(env, env.a)) || (await greeted(env, env.b));
  if (fault) return fault;
  const p = 'show/new-scene.json';
  const data = '{ "title": "New \\u00e9 scene", "layers": [1, 2.5, null] }';
  const v = version(Buffer.from(data));
  env.a.send(`{"op":"write","id":7,"path":"${p}","base":null,"data": ${data} }`);
  const wrote = await env.a.next('"wrote" reply', (m) => m.includes('"op":"wrote"'));
  const wantWrote = `{"id":7,"op":"wrote","path":"${p}","v":"${v}"}`;
  if (wrote !== wantWrote) return `writer got ${wrote}, want ${wantWrote}`;
  const changed = await env.b.next('"changed" message', isOp('changed', p));
  const wantChanged = `{"op":"changed","path":"${p}","v":"${v}","data":${data}}`;
  if (changed !== wantChanged) return `other panel got ${changed}, want ${wantChanged}`;
  const file = path.join(env.root, p);
  const onDisk = fs.readFileSync(file, 'utf8');
  if (onDisk !== data) return `file holds ${JSON.stringify(onDisk)}, want ${JSON.stringify(data)}`;
  const mode = fs.statSync(file).mode & 0o777;
  if (mode !== 0o600) return `file mode ${mode.toString(8)}, want 600`;
  env.written = p;
  return null;
}

async function diskEdit(env) {
  if (!env.a || !env.b) return 'needs the panels of the first case';
  const p = 'show/intro.json';
  const file = path.join(env.root, p);
  env.introBefore = fs.readFileSync(file);
  const data = Buffer.from('{"title":"Intro, edited on disk","scenes":["a","b","c"]}\n');
  fs.writeFileSync(file, data);
  const want = `{"op":"changed","path":"${p}","v":"${version(data)}","data":${data.toString('utf8')}}`;
  for (const [name, panel] of [['A', env.a], ['B', env.b]]) {
    const got = await panel.next(`"changed" message for ${p}`, isOp('changed', p));
    if (got !== want) return `panel ${name} got ${got}, want ${want}`;
  }
  const echoed = env.a.messages.filter(isOp('changed', env.written));
  if (echoed.length) return `the writing panel was told of its own write: ${echoed[0]}`;
  return null;
}

async function staleBase(env) {
  if (!env.a || !env.introBefore) return 'needs the edit of the previous case';
  const p = 'show/intro.json';
  const current = fs.readFileSync(path.join(env.root, p));
  env.a.send({ op: 'write', id: 9, path: p, base: version(env.introBefore), data: { title: 'stale' } });
  const got = await env.a.next('reply to the stale write', (m) => /"op":"(conflict|wrote|error)"/.test(m));
  const want = `{"op":"conflict","id":9,"path":"${p}","v":"${version(current)}","data":${current.toString('utf8')}}`;
  if (got !== want) return `got ${got}, want ${want}`;
  const after = fs.readFileSync(path.join(env.root, p));
  if (!after.equals(current)) return `file changed to ${JSON.stringify(after.toString('utf8'))}`;
  return null;
}

async function refusedOrigin(origin) {
  const panel = new Panel(origin);
  try {
    const closed = await panel.closing();
    if (!closed) return `no close within ${kMessageWaitMs} ms (${panel.error || 'no error'})`;
    if (closed.code !== 4902 || closed.reason !== kOriginRefusal) {
      return `close ${closed.code} ${JSON.stringify(closed.reason)}, want 4902 ${JSON.stringify(kOriginRefusal)}`;
    }
    return panel.messages.length ? `messages before the close: ${panel.messages}` : null;
  } finally {
    panel.close();
  }
}

// Calls one function of the page's panel (page/files_panel.js) with the given arguments.
function inPanel(env, name, ...args) {
  return env.page.evaluate(([n, a]) => window.filesPanel[n](...a), [name, args]);
}

async function panelNext(env, op, p) {
  const r = await inPanel(env, 'next', op, p || null, kMessageWaitMs);
  if (r.error) throw new Error(r.error);
  return r.message;
}

// A page on http://localhost:PORT says hello with sync and gets the folder message, then the
// "all" message and nothing else; the page stays open for the cases that follow.
async function browserGreeting(env) {
  env.page = await env.context.newPage();
  await env.page.goto(`http://localhost:${env.pagePort}/`, { timeout: 30000 });
  const opened = await inPanel(env, 'open', kFilesUrl);
  if (opened) return opened;
  await inPanel(env, 'send', JSON.stringify({ op: 'hello', sync: true }));
  await panelNext(env, 'all');
  const got = await inPanel(env, 'received');
  if (got.length !== 2 || got[0] !== folderMsg(env.folder)) {
    return `got ${JSON.stringify(got)}, want ${folderMsg(env.folder)} then the "all" message`;
  }
  return allMsgFault(got[1], profilesOnDisk(env.root));
}

async function browserWrite(env) {
  if (!env.page) return 'needs the page of the greeting case';
  const p = 'show/from-browser.json';
  const data = '{"title":"From the browser","tags":["\\u00e9",1]}';
  await inPanel(env, 'send', `{"op":"write","id":21,"path":"${p}","base":null,"data":${data}}`);
  const got = await panelNext(env, 'wrote', p);
  const v = version(Buffer.from(data));
  const want = `{"id":21,"op":"wrote","path":"${p}","v":"${v}"}`;
  if (got !== want) return `got ${got}, want ${want}`;
  const onDisk = fs.readFileSync(path.join(env.root, p), 'utf8');
  if (onDisk !== data) return `file holds ${JSON.stringify(onDisk)}, want ${JSON.stringify(data)}`;
  env.browserWrote = { path: p, v };
  return null;
}

async function browserDiskEdit(env) {
  if (!env.browserWrote) return 'needs the write of the previous case';
  const p = env.browserWrote.path;
  const data = Buffer.from('{ "title": "Edited on disk after the browser wrote" }\n');
  fs.writeFileSync(path.join(env.root, p), data);
  const got = await panelNext(env, 'changed', p);
  const want = `{"op":"changed","path":"${p}","v":"${version(data)}","data":${data.toString('utf8')}}`;
  return got === want ? null : `got ${got}, want ${want}`;
}

// The page writes on the version it wrote itself, which the edit on disk has replaced.
async function browserStaleWrite(env) {
  if (!env.browserWrote) return 'needs the write of the earlier case';
  const p = env.browserWrote.path;
  const current = fs.readFileSync(path.join(env.root, p));
  const write = { op: 'write', id: 22, path: p, base: env.browserWrote.v, data: { title: 'stale' } };
  await inPanel(env, 'send', JSON.stringify(write));
  const got = await panelNext(env, 'conflict', p);
  const want = `{"op":"conflict","id":22,"path":"${p}","v":"${version(current)}","data":${current.toString('utf8')}}`;
  if (got !== want) return `got ${got}, want ${want}`;
  const after = fs.readFileSync(path.join(env.root, p));
  return after.equals(current) ? null : `file changed to ${JSON.stringify(after.toString('utf8'))}`;
}

const kCases = [
  ['two panels: greeting with every profile; a write stored 0600 and announced to the other', greetingAndWrite],
  ['a profile edited on disk reaches both panels as "changed"', diskEdit],
  ['a write on a stale base: "conflict" with the current version and bytes', staleBase],
  ...[`http://${kRefusedHost}:8080`, ...kStrangerPreviews].map((origin) =>
    [`origin ${origin} on /files: close 4902 and its sentence`, () => refusedOrigin(origin)]),
  ['Chromium page on http://localhost:PORT: hello with sync gets the folder and "all" messages', browserGreeting],
  ['Chromium page: a write answered "wrote" and stored', browserWrite],
  ['Chromium page: the profile it wrote, edited on disk, arrives as "changed"', browserDiskEdit],
  ['Chromium page: a write on the version it replaced answered "conflict"', browserStaleWrite],
];

const opts = parseArgs(process.argv.slice(2));
const env = { folder: opts.folder, root: path.join(opts.folder, kProfilesFolder) };
process.on('exit', () => {
  for (const panel of [env.a, env.b]) if (panel) panel.close();
});
runDriver({
  cases: kCases,
  env,
  chromium: opts.chromium,
  pageHandler: fileRoutes(`${__dirname}/page`, {
    '/': ['files.html', 'text/html; charset=utf-8'],
    '/files_panel.js': ['files_panel.js', 'text/javascript; charset=utf-8'],
  }),
  limitMs: kDriverLimitMs,
});
