#!/usr/bin/env node
// A stand-in browser on the DevTools pipe (commands on descriptor 3, answers on 4). It answers the runtime's
// set-up calls like the real one, and on the script "odd" sends events whose fields have unexpected types
// before one well-formed page context and binding call; on "navigate" it reports two top-level navigations and
// one of a frame, and "pressure" answers how many memory pressure signals it was sent. Its one window refuses
// to go far off screen, and to be moved or sized while minimised. After "hold" it answers no process list at
// all and keeps its window's bounds back until "release"; "bind" reports a page context of the local origin
// and a binding call from it. On "frames" it attaches frames of other sites (one whose set-up it refuses, one
// inside another) and a worker, all waiting; on "frames-gone" the outer frame goes, and a frame inside the gone
// one is reported after it; "frames-log" answers what the runtime sent to those sessions, as JSON text. It never
// answers "never".
import fs from "node:fs";

const send = (msg) => fs.writeSync(4, JSON.stringify(msg) + "\0");
const own = "S-own";
let sessions = 0;
let minimised = false;
let pressure = 0;
let holding = false;
const held = [];
const frameLog = [];
const attach = (on, sessionId, type) =>
  send({ method: "Target.attachedToTarget", sessionId: on,
         params: { sessionId, waitingForDebugger: true, targetInfo: { targetId: sessionId, type } } });

const odd = [
  ["Runtime.executionContextCreated", { context: 5 }],
  ["Runtime.executionContextCreated", { context: { id: "7", origin: 1, auxData: { frameId: 2, isDefault: "yes" } } }],
  ["Runtime.executionContextCreated", { context: { id: 8, auxData: 9 } }],
  ["Runtime.executionContextCreated", { context: { id: 1e300 } }],
  ["Runtime.executionContextDestroyed", { executionContextId: "8" }],
  ["Runtime.executionContextDestroyed", { executionContextId: null }],
  ["Runtime.bindingCalled", { name: "__vnTest", executionContextId: "8", payload: "odd" }],
  ["Runtime.bindingCalled", { name: "__vnTest", executionContextId: [], payload: 3 }],
  ["Page.frameNavigated", { frame: 4 }],
  ["Page.frameNavigated", { frame: { url: 5 } }],
  ["Fetch.requestPaused", { requestId: 6, request: "x" }],
  ["Inspector.targetCrashed", []],
];

function answer(msg) {
  const reply = (result) => send({ id: msg.id, sessionId: msg.sessionId, result });
  if (msg.method === "Target.detachFromTarget") frameLog.push([msg.sessionId, "detach", msg.params.sessionId]);
  else if (/^[FW]-/.test(msg.sessionId || "")) frameLog.push([msg.sessionId, msg.method]);
  if (msg.sessionId === "F-fail" && msg.method === "Page.addScriptToEvaluateOnNewDocument")
    return send({ id: msg.id, sessionId: msg.sessionId, error: { code: -32000, message: "the frame went" } });
  if (holding && msg.method === "SystemInfo.getProcessInfo") return;
  if (holding && msg.method === "Browser.getWindowBounds") return held.push(msg);
  switch (msg.method) {
    case "Target.createTarget":
      return reply({ targetId: "T1" });
    case "Browser.getWindowForTarget":
      return reply({ windowId: 1, bounds: { left: 0, top: 0, width: 800, height: 600, windowState: "normal" } });
    case "Browser.getWindowBounds":
      return reply({ bounds: { left: 0, top: 0, width: 800, height: 600, windowState: minimised ? "minimized" : "normal" } });
    case "Browser.setWindowBounds":
      // A window the platform will not move: anything far off screen is refused.
      if (msg.params.bounds && msg.params.bounds.left < -10000)
        return send({ id: msg.id, error: { code: -32000, message: "the window cannot go there" } });
      if (msg.params.bounds && msg.params.bounds.windowState === "normal") minimised = false;
      else if (msg.params.bounds && msg.params.bounds.windowState === "minimized") minimised = true;
      else if (minimised)
        return send({ id: msg.id, error: { code: -32000, message: "restore the window to normal state first" } });
      return reply({});
    case "Target.attachToTarget":
      return reply({ sessionId: sessions++ === 0 ? own : "S-devtools" });
    case "Memory.simulatePressureNotification":
      pressure += 1;
      return reply({});
    case "Runtime.evaluate":
      // Held as for a document being replaced, and never answered.
      if (msg.params.expression === "never") return;
      if (msg.params.expression === "pressure") return reply({ result: { type: "number", value: pressure } });
      if (msg.params.expression === "hold") holding = true;
      if (msg.params.expression === "release") {
        holding = false;
        for (const m of held.splice(0)) answer(m);
      }
      if (msg.params.expression === "bind") {
        send({ method: "Runtime.executionContextCreated", sessionId: own,
               params: { context: { id: 21, origin: "http://vantrel.localhost", uniqueId: "u21",
                                    auxData: { frameId: "T1", isDefault: true } } } });
        send({ method: "Runtime.bindingCalled", sessionId: own,
               params: { name: "__vnTest", executionContextId: 21, payload: "during" } });
      }
      if (msg.params.expression === "navigate") {
        for (const frame of [{ id: "T1", url: "https://a.example/" }, { id: "F2", parentId: "T1", url: "https://b.example/" },
                             { id: "T1", url: "https://c.example/" }])
          send({ method: "Page.frameNavigated", sessionId: own, params: { frame } });
      }
      if (msg.params.expression === "frames") {
        attach(own, "F-ok", "iframe");
        attach(own, "F-fail", "iframe");
        attach(own, "W-1", "worker");
        attach("F-ok", "F-inner", "iframe");
      }
      if (msg.params.expression === "frames-gone") {
        send({ method: "Target.detachedFromTarget", sessionId: own, params: { sessionId: "F-ok", targetId: "F-ok" } });
        attach("F-inner", "F-late", "iframe");
      }
      if (msg.params.expression === "frames-log")
        return reply({ result: { type: "string", value: JSON.stringify(frameLog) } });
      if (msg.params.expression === "odd") {
        send({ method: "Target.targetInfoChanged", params: { targetInfo: 3 } });
        send({ method: "Target.targetInfoChanged", params: { targetInfo: { targetId: "T1", url: [] } } });
        for (const [method, params] of odd) send({ method, sessionId: own, params });
        send({ method: "Runtime.executionContextCreated", sessionId: own,
               params: { context: { id: 11, origin: "http://vantrel.localhost", auxData: { frameId: "F1", isDefault: true } } } });
        send({ method: "Runtime.bindingCalled", sessionId: own,
               params: { name: "__vnTest", executionContextId: 11, payload: "after" } });
      }
      return reply({ result: { type: "number", value: 0 } });
    default:
      return reply({});
  }
}

let buffered = "";
const input = fs.createReadStream(null, { fd: 3, encoding: "utf8" });
input.on("data", (chunk) => {
  buffered += chunk;
  let end;
  while ((end = buffered.indexOf("\0")) >= 0) {
    const text = buffered.slice(0, end);
    buffered = buffered.slice(end + 1);
    answer(JSON.parse(text));
  }
});
input.on("end", () => process.exit(0));
