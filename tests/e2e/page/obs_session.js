// One session with OBS's WebSocket server the way the control panel holds it: identify, list
// the scenes, create one, make it the program scene and wait for OBS's own event about it.
// Shared by the Node client and the Chromium page of the OBS whole-program test; each hands in
// the obs-websocket-js class for its environment and reports every socket the library makes to
// watchSocket, so the report also says what crossed the wire. Never rejects.
'use strict';

(function (exports) {
  const kEventWaitMs = 10000;
  let wire = null;

  // Records the agreed subprotocol, the kind of every frame received and the close of the socket
  // that the library opens next.
  function watchSocket(ws) {
    const w = { protocol: null, text: 0, binary: 0, close: null };
    wire = w;
    ws.addEventListener('open', () => {
      w.protocol = ws.protocol;
    });
    ws.addEventListener('message', (e) => {
      if (typeof e.data === 'string') w.text++;
      else w.binary++;
    });
    ws.addEventListener('close', (e) => {
      w.close = { code: e.code, reason: e.reason };
    });
  }

  // Resolves with true when OBS announces that sceneName became the program scene, with false
  // after kEventWaitMs.
  function programSceneEvent(obs, sceneName) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), kEventWaitMs);
      obs.on('CurrentProgramSceneChanged', (ev) => {
        if (ev.sceneName !== sceneName) return;
        clearTimeout(timer);
        resolve(true);
      });
    });
  }

  async function session(OBSWebSocket, url, password, sceneName) {
    const obs = new OBSWebSocket();
    const report = { stage: 'identify' };
    wire = null;
    obs.on('Hello', (hello) => {
      report.authAsked = Boolean(hello.authentication);
    });
    try {
      const identified = await obs.connect(url, password, { rpcVersion: 1 });
      report.rpc = identified.negotiatedRpcVersion;
      report.stage = 'GetVersion';
      const version = await obs.call('GetVersion');
      report.versions = { obs: version.obsVersion, obsWebSocket: version.obsWebSocketVersion };
      report.stage = 'GetSceneList';
      const before = await obs.call('GetSceneList');
      report.scenesBefore = before.scenes.map((s) => s.sceneName);
      const event = programSceneEvent(obs, sceneName);
      report.stage = 'CreateScene';
      await obs.call('CreateScene', { sceneName });
      report.stage = 'SetCurrentProgramScene';
      await obs.call('SetCurrentProgramScene', { sceneName });
      report.stage = 'CurrentProgramSceneChanged';
      report.event = await event;
      report.stage = 'GetSceneList after';
      const after = await obs.call('GetSceneList');
      report.created = after.scenes.some((s) => s.sceneName === sceneName);
      report.current = after.currentProgramSceneName;
      report.stage = 'close';
      await obs.disconnect();
      report.stage = 'done';
    } catch (e) {
      report.error = String(e.message || e);
      report.code = e.code;
      await obs.disconnect().catch(() => {});
    }
    return Object.assign(report, { wire });
  }

  exports.watchSocket = watchSocket;
  exports.session = session;
})(typeof module === 'object' ? module.exports : (window.obsSession = {}));
