// One panel's /files socket in the page, driven step by step by the whole-program test: every
// message is kept in arrival order and each wait consumes them in order, passing over the ones
// that do not match. Nothing here rejects; failures come back as text for the test to show.
'use strict';

window.filesPanel = (() => {
  const messages = [];
  let cursor = 0;
  let ws = null;
  let closed = null;
  let wake = null;

  const notify = () => {
    if (wake) wake();
  };

  // Opens the socket; resolves with null once it is open, or with what went wrong.
  function open(url) {
    return new Promise((resolve) => {
      ws = new WebSocket(url);
      ws.onopen = () => resolve(null);
      ws.onmessage = (e) => {
        messages.push(typeof e.data === 'string' ? e.data : '(binary frame)');
        notify();
      };
      ws.onclose = (e) => {
        closed = `closed ${e.code} ${JSON.stringify(e.reason)}`;
        resolve(closed);
        notify();
      };
    });
  }

  function matches(text, op, path) {
    try {
      const m = JSON.parse(text);
      return m !== null && m.op === op && (!path || m.path === path);
    } catch (e) {
      return false;
    }
  }

  function send(text) {
    ws.send(text);
  }

  // The next unread message with this op (and path, when given): { message } or { error }.
  async function next(op, path, waitMs) {
    const deadline = performance.now() + waitMs;
    for (;;) {
      const i = messages.slice(cursor).findIndex((m) => matches(m, op, path));
      if (i >= 0) {
        cursor += i + 1;
        return { message: messages[cursor - 1] };
      }
      const left = deadline - performance.now();
      if (closed || left <= 0) {
        const why = closed || `none within ${waitMs} ms`;
        return { error: `no "${op}" message (${why}); unread ${JSON.stringify(messages.slice(cursor))}` };
      }
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        wake = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
  }

  // Every message received so far, read or not.
  function received() {
    return messages.slice();
  }

  return { open, send, next, received };
})();
