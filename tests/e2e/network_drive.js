#!/usr/bin/env node
// Drives two connectors, on computers A and B, that share one folder over SFTP (see
// network_drive.test.sh), with one sync panel on each, and checks against the folder as the
// server holds it: writes through A stored with their exact bytes and mode 600 and announced
// to B's panel (the delay printed); a second change in the same second and of the same size,
// made on A's drive, announced by B; a new sub-folder and a delete through A reaching B; a
// write from B on the version A has just replaced refused as a conflict with A's content; and
// changes through A's mount and behind it, on the server, announced to A's own panel.
//
//   node network_drive.js --server DIR --drive DIR --computer A=PID --computer B=PID
//
// DIR of --server is the served folder; --drive is where each computer mounts it; PID is a
// process in the computer's network and mount namespaces. Each computer's connector must
// already serve on its 127.0.0.1:4456 with the drive as its shared folder. Prints "PASS name"
// or "FAIL name: what went wrong" per case, then "N passed, M failed"; exits 0 only when every
// case passed.
'use strict';
const { execFileSync, spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const kFilesUrl = 'ws://127.0.0.1:4456/files';
const kOrigin = 'http://localhost:8080';
const kProfilesFolder = 'ZEL Overlay Profiles';
const kPollMs = 1500;
// Generous bounds for what must arrive; a change on the drive needs a poll of the other
// computer, every kPollMs, to be seen.
const kWaitMs = 10000;
const kDriverLimitMs = 150000;
const kWrites = 5;

function parseArgs(argv) {
  const opts = { server: '', drive: '', computers: {} };
  for (let i = 0; i + 1 < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (flag === '--server') opts.server = value;
    else if (flag === '--drive') opts.drive = value;
    else if (flag === '--computer' && /^[AB]=\d+$/.test(value)) opts.computers[value[0]] = Number(value.slice(2));
  }
  if (!opts.server || !opts.drive || !opts.computers.A || !opts.computers.B) {
    console.error('usage: node network_drive.js --server DIR --drive DIR --computer A=PID --computer B=PID');
    process.exit(2);
  }
  return opts;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The version of a content: the first 8 bytes of its SHA-256 digest in lowercase hex.
function version(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex').slice(0, 16);
}

const changedMsg = (p, data) =>
  `{"op":"changed","path":"${p}",${data === null ? '"v":null,"data":null' : `"v":"${version(data)}","data":${data}`}}`;
const writeReq = (id, p, base, data) =>
  JSON.stringify({ op: 'write', id, path: p, base }).slice(0, -1) + `,"data":${data === null ? 'null' : data}}`;
const isOp = (op, p) => (m) => m.startsWith(`{"op":"${op}"`) && m.includes(`"path":${JSON.stringify(p)}`);
const isReply = (id) => (m) => new RegExp(`"id":${id},"op":"(wrote|conflict|error)"|"op":"conflict","id":${id},`).test(m);

// One sync panel on a computer's connector, through a WebSocket pipe in its network namespace.
// Every event is kept with the time it was seen; waits consume the messages in order.
class Panel {
  constructor(name, pid) {
    this.name = name;
    this.events = [];
    this.cursor = 0;
    this.ended = false;
    this.waiters = [];
    this.child = spawn('nsenter', ['--target', String(pid), '--net', '--', process.execPath,
      path.join(__dirname, 'lib/ws_pipe.js'), kFilesUrl, kOrigin], { stdio: ['pipe', 'pipe', 'inherit'] });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.events.push(JSON.parse(line));
      this.wake();
    });
    this.child.on('exit', () => {
      this.ended = true;
      this.wake();
    });
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  send(text) {
    this.child.stdin.write(`${text}\n`);
  }

  // The next unread event for which pred holds; those before it are passed over.
  async nextEvent(what, pred) {
    const deadline = Date.now() + kWaitMs;
    for (;;) {
      const i = this.events.slice(this.cursor).findIndex(pred);
      if (i >= 0) {
        this.cursor += i + 1;
        return this.events[this.cursor - 1];
      }
      if (this.ended || Date.now() > deadline) {
        const seen = this.events.slice(this.cursor).map((e) => e.m || JSON.stringify(e));
        throw new Error(`panel ${this.name}: no ${what} ${this.ended ? '(pipe ended)' : `within ${kWaitMs} ms`}; ` +
          `got ${JSON.stringify(seen)}`);
      }
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
  }

  // The next unread message for which pred holds, with the time it arrived.
  next(what, pred) {
    return this.nextEvent(what, (e) => e.m !== undefined && pred(e.m));
  }

  close() {
    this.child.stdin.end();
  }
}

// Runs a shell script with ARGS in a computer's mount namespace, where its drive is mounted.
function onDrive(pid, script, ...args) {
  return execFileSync('nsenter', ['--target', String(pid), '--mount', '--', 'sh', '-ec', script, 'sh', ...args],
    { encoding: 'utf8' });
}

async function greeting(env) {
  const intro = '{"title":"Intro"}';
  const wantAll = `{"op":"all","files":{"show/intro.json":{"v":"${version(intro)}","data":${intro}}}}`;
  const wantFolder = `{"op":"folder","path":${JSON.stringify(env.drive)},"picker":false,"picking":false,"state":"ok"}`;
  for (const panel of [env.a, env.b]) {
    await panel.nextEvent('open', (e) => e.open);
    panel.send('{"op":"hello","sync":true}');
    const folder = (await panel.next('folder message', (m) => m.startsWith('{"op":"folder"'))).m;
    if (folder !== wantFolder) return `panel ${panel.name}: ${folder}, want ${wantFolder}`;
    const all = (await panel.next('"all" message', (m) => m.startsWith('{"op":"all"'))).m;
    if (all !== wantAll) return `panel ${panel.name}: ${all}, want ${wantAll}`;
  }
  return null;
}

// A writes; the server's file must hold the bytes, owner-only, with no temporary file left
// beside it, and B's panel must be told. The delay runs from A's request to B's "changed".
// The writes start at different points of B's polling period (a pause of a growing part of
// it after B's last "changed"), so the delays sample the whole period.
async function writesReachB(env) {
  const p = 'show/a.json';
  const file = path.join(env.root, p);
  const delays = [];
  let base = null;
  for (let i = 1; i <= kWrites; i++) {
    const data = `{"n":${i},"from":"A","note":"write ${i} of ${kWrites}"}`;
    await sleep(((i - 1) * kPollMs) / kWrites);
    const sent = Date.now();
    env.a.send(writeReq(i, p, base, data));
    const reply = (await env.a.next(`reply to write ${i}`, isReply(i))).m;
    const want = `{"id":${i},"op":"wrote","path":"${p}","v":"${version(data)}"}`;
    if (reply !== want) return `A got ${reply}, want ${want}`;
    const changed = await env.b.next(`"changed" for write ${i}`, isOp('changed', p));
    if (changed.m !== changedMsg(p, data)) return `B got ${changed.m}, want ${changedMsg(p, data)}`;
    delays.push(changed.t - sent);
    const onServer = fs.readFileSync(file, 'utf8');
    if (onServer !== data) return `the server holds ${JSON.stringify(onServer)}, want ${JSON.stringify(data)}`;
    const mode = fs.statSync(file).mode & 0o777;
    if (mode !== 0o600) return `the server's file has mode ${mode.toString(8)}, want 600`;
    const left = fs.readdirSync(path.dirname(file)).filter((n) => n.startsWith('.'));
    if (left.length) return `left beside the profile: ${left}`;
    base = version(data);
  }
  const sorted = [...delays].sort((x, y) => x - y);
  console.log(`propagation A -> B (A's write request to B's "changed"), ${kWrites} writes: ${delays.join(', ')} ms; ` +
    `median ${sorted[kWrites >> 1]} ms, most ${sorted[kWrites - 1]} ms (polling every ${kPollMs} ms, ` +
    `${delays.filter((d) => d <= 2 * kPollMs).length} of ${kWrites} within two periods)`);
  env.aVersion = base;
  return null;
}

// Times over SFTP are whole seconds. A program on A replaces a profile twice with the same
// size and the same modification time T; each replacement is written beside the profile,
// timed, then renamed over it, so B never sees it half written or with another time. T lies
// as far ahead as B may take to see the first version, so B's poll that saw it started within
// 2 s of T (a later look would have seen the second version in a real second T).
async function sameSecondSameSize(env) {
  const p = 'show/same-second.json';
  const t = Math.floor(Date.now() / 1000) + kWaitMs / 1000;
  const replace = (data) => onDrive(env.computers.A,
    'printf %s "$1" >"$2/.replacing.tmp"; touch -m -d "@$3" "$2/.replacing.tmp"; mv -f "$2/.replacing.tmp" "$2/$4"',
    data, path.join(env.drive, kProfilesFolder, 'show'), String(t), path.basename(p));
  const seenOnB = () => onDrive(env.computers.B, 'stat -c "%Y %s" "$1"', path.join(env.drive, kProfilesFolder, p)).trim();
  for (const data of ['{"v":10}', '{"v":11}']) {
    replace(data);
    const seen = seenOnB();
    if (seen !== `${t} ${data.length}`) return `B's drive shows time and size ${seen}, want ${t} ${data.length}`;
    const changed = (await env.b.next(`"changed" for ${data}`, isOp('changed', p))).m;
    if (changed !== changedMsg(p, data)) return `B got ${changed}, want ${changedMsg(p, data)}`;
  }
  return null;
}

async function subFolderAndDelete(env) {
  const p = 'new/scenes/x.json';
  const data = '{"x":1}';
  env.a.send(writeReq(11, p, null, data));
  const wrote = (await env.a.next('reply to the write in a new sub-folder', isReply(11))).m;
  if (!wrote.includes('"op":"wrote"')) return `A got ${wrote}`;
  const changed = (await env.b.next(`"changed" for ${p}`, isOp('changed', p))).m;
  if (changed !== changedMsg(p, data)) return `B got ${changed}, want ${changedMsg(p, data)}`;
  if (!fs.statSync(path.join(env.root, 'new/scenes')).isDirectory()) return 'no folder new/scenes on the server';

  const gone = 'show/a.json';
  env.a.send(writeReq(12, gone, env.aVersion, null));
  const deleted = (await env.a.next('reply to the delete', isReply(12))).m;
  if (deleted !== `{"id":12,"op":"wrote","path":"${gone}","v":null}`) return `A got ${deleted}`;
  const removed = (await env.b.next(`"changed" for ${gone}`, isOp('changed', gone))).m;
  if (removed !== changedMsg(gone, null)) return `B got ${removed}, want ${changedMsg(gone, null)}`;
  if (fs.existsSync(path.join(env.root, gone))) return `${gone} is still on the server`;
  env.shared = { path: p, data };
  return null;
}

// B writes on the version it was told of, which A has just replaced: B's connector reads the
// file over SFTP, finds A's version and answers with A's content.
async function staleBaseOnB(env) {
  if (!env.shared) return 'needs the profile of the previous case';
  const { path: p, data: old } = env.shared;
  const fromA = '{"x":2,"by":"A"}';
  env.a.send(writeReq(21, p, version(old), fromA));
  const wrote = (await env.a.next('reply to A\'s write', isReply(21))).m;
  if (!wrote.includes('"op":"wrote"')) return `A got ${wrote}`;
  env.b.send(writeReq(22, p, version(old), '{"x":2,"by":"B"}'));
  const got = (await env.b.next('reply to B\'s write', isReply(22))).m;
  const want = `{"op":"conflict","id":22,"path":"${p}","v":"${version(fromA)}","data":${fromA}}`;
  if (got !== want) return `B got ${got}, want ${want}`;
  const onServer = fs.readFileSync(path.join(env.root, p), 'utf8');
  return onServer === fromA ? null : `the server holds ${onServer}, want A's ${fromA}`;
}

// A program on A replaces a profile through A's mount, and then the server's own folder is
// changed, which A's mount cannot tell of: A's panel hears of both, the first at once (A's
// connector watches its folder), the second at A's next poll. The delays are printed.
async function localAndBehindTheMount(env) {
  const p = 'show/local.json';
  const delays = { mount: [], server: [] };
  const kSamples = 4;
  for (let i = 1; i <= 2 * kSamples; i++) {
    const where = i % 2 ? 'mount' : 'server';
    const data = `{"n":${i},"where":"${where}"}`;
    await sleep(((i >> 1) * kPollMs) / kSamples);
    const sent = Date.now();
    if (where === 'mount') {
      onDrive(env.computers.A, 'printf %s "$1" >"$2/.local.tmp"; mv -f "$2/.local.tmp" "$2/$3"',
        data, path.join(env.drive, kProfilesFolder, 'show'), path.basename(p));
    } else {
      fs.writeFileSync(path.join(env.root, 'show/.local.tmp'), data);
      fs.renameSync(path.join(env.root, 'show/.local.tmp'), path.join(env.root, p));
    }
    const changed = await env.a.next(`"changed" for the change ${i} (${where})`, isOp('changed', p));
    if (changed.m !== changedMsg(p, data)) return `A got ${changed.m}, want ${changedMsg(p, data)}`;
    delays[where].push(changed.t - sent);
  }
  const mean = (d) => Math.round(d.reduce((x, y) => x + y, 0) / d.length);
  console.log(`change to A's "changed": through A's mount ${delays.mount.join(', ')} ms (mean ${mean(delays.mount)}); ` +
    `on the server ${delays.server.join(', ')} ms (mean ${mean(delays.server)}; polling every ${kPollMs} ms)`);
  return null;
}

const kCases = [
  ['a sync panel on each computer is greeted with the folder "ok" and its profile', greeting],
  [`${kWrites} writes through A: stored over SFTP with their bytes and mode 600, each announced to B`, writesReachB],
  ['a second change on A\'s drive in the same second and of the same size is announced by B', sameSecondSameSize],
  ['a write into a new sub-folder and a delete through A reach B', subFolderAndDelete],
  ['B writing on the version A just replaced gets "conflict" with A\'s content', staleBaseOnB],
  ['a change through A\'s mount and one behind it on the server both reach A\'s panel', localAndBehindTheMount],
];

async function run(opts) {
  const env = {
    drive: opts.drive,
    root: path.join(opts.server, kProfilesFolder),
    computers: opts.computers,
    a: new Panel('A', opts.computers.A),
    b: new Panel('B', opts.computers.B),
  };
  const finish = (code) => {
    env.a.close();
    env.b.close();
    process.exit(code);
  };
  setTimeout(() => {
    console.log(`FAIL driver: not done within ${kDriverLimitMs / 1000} s`);
    finish(1);
  }, kDriverLimitMs).unref();
  let passed = 0;
  for (const [name, body] of kCases) {
    let fault;
    try {
      fault = await body(env);
    } catch (e) {
      fault = `test error: ${String(e.message || e).split('\n')[0]}`;
    }
    console.log(fault ? `FAIL ${name}: ${fault}` : `PASS ${name}`);
    if (!fault) passed++;
  }
  console.log(`${passed} passed, ${kCases.length - passed} failed`);
  finish(passed === kCases.length ? 0 : 1);
}

run(parseArgs(process.argv.slice(2)));
