// A stand-in for the community backend: plain Node, loopback only. It answers every request the page
// makes (REST, heartbeat, offline, both event streams) with cross-origin access for the page's origins,
// hands out tokens whose claims the page can read, and lets a test set its state through `control`
// (in-process) or through POST /_control/<op> with a JSON body (from another process).
//
//   node tests/fake-backend/server.mjs [port]   prints {"url": "..."} and serves until killed.
import http from "node:http";
import { randomBytes } from "node:crypto";
import { fileURLToPath } from "node:url";
import { createAccounts } from "./accounts.mjs";
import { tradeloop } from "./tradeloop.mjs";
import { rankingProfile } from "./ranking-profile.mjs";

const PAGE_ORIGINS = [/^http:\/\/vantrel\.localhost(:\d+)?$/, /^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/];
const PLATFORMS = ["kick", "twitch", "youtube"];

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64").replace(/=+$/, "");

/** A token of three dot-joined parts whose middle part is the claims in standard base64. */
export function makeToken(claims, { urlSafe = false } = {}) {
  let mid = b64(claims);
  if (urlSafe) mid = mid.replace(/\+/g, "-").replace(/\//g, "_");
  return `${b64({ alg: "none", typ: "JWT" })}.${mid}.${randomBytes(9).toString("base64url")}`;
}

function freshState() {
  return {
    members: new Map(), // email -> { password, user, approved }
    tokens: new Map(), // token -> sub
    nextSub: 1,
    autoApprove: true,
    registerMessage: null,
    standing: new Map(), // sub -> alert
    showcase: new Map(), // sub -> boolean
    refreshOnce: new Set(), // subs whose next heartbeat reply carries a new token
    live: { ts: Date.now(), source: "fake", totalOnline: 0, liveCount: 0, channels: [] },
    swaps: { active: [], history: [], disputes: [] },
    rules: [], // { method, path, token, status, body, delayMs, times }
    requests: [],
  };
}

export async function startFakeBackend({ port = 0, host = "127.0.0.1", tokenLifeSec = 3600 } = {}) {
  let state = freshState();
  const streams = { live: new Set(), swaps: new Set() };
  const accounts = createAccounts();
  const signInSite = await accounts.startSignInSite(host);
  const trade = tradeloop(() => state, streams);
  const rp = rankingProfile(() => state.members);

  const issue = (user, claims = {}) => {
    const now = Math.floor(Date.now() / 1000);
    const token = makeToken({ ...user, iat: now, exp: now + tokenLifeSec, ...claims });
    state.tokens.set(token, String(user.sub));
    return token;
  };

  const addMember = ({ email, password = "secret1", name = "Member", approved = true, ...rest }) => {
    const user = { sub: String(state.nextSub++), email, name, role: "member", plan: "free", country: "BR", ...rest };
    state.members.set(email.toLowerCase(), { password, user, approved });
    return user;
  };

  const userByToken = (token) => {
    const sub = token && state.tokens.get(token);
    if (!sub) return null;
    for (const m of state.members.values()) if (m.user.sub === sub) return m.user;
    return null;
  };

  const control = {
    reset() {
      for (const set of Object.values(streams)) for (const res of set) res.end();
      for (const r of state.rules) r.release();
      state = freshState();
      accounts.control.reset();
      rp.reset();
    },
    accounts: accounts.control,
    ...rp.control,
    addMember,
    /** A token for a member, with extra or overriding claims; `valid: false` makes the backend refuse it. */
    tokenFor(email, { claims = {}, urlSafe = false, valid = true } = {}) {
      const m = state.members.get(email.toLowerCase());
      const user = m ? m.user : { sub: "0" };
      const now = Math.floor(Date.now() / 1000);
      const token = makeToken({ ...user, iat: now, exp: now + tokenLifeSec, ...claims }, { urlSafe });
      if (valid) state.tokens.set(token, String(user.sub));
      return token;
    },
    revoke(token) {
      state.tokens.delete(token);
    },
    setAutoApprove(on, message = null) {
      state.autoApprove = on;
      state.registerMessage = message;
    },
    setStanding(sub, alert) {
      state.standing.set(String(sub), alert);
    },
    setShowcase(sub, on) {
      state.showcase.set(String(sub), on);
    },
    refreshNextHeartbeat(sub) {
      state.refreshOnce.add(String(sub));
    },
    /**
     * Answers matching requests with a status and body (text or object), optionally late, `times` times.
     * With `hold`, a matching request waits until the rule is removed (the returned function), so a test
     * decides when the reply goes out; a `status` of null then lets the ordinary reply follow.
     */
    rule({ method = "GET", path, token = null, status = 200, body = {}, delayMs = 0, times = Infinity, hold = false }) {
      let release;
      const gate = hold ? new Promise((resolve) => (release = resolve)) : null;
      const r = { method, path, token, status, body, delayMs, times, gate, release: () => release?.() };
      state.rules.push(r);
      return () => {
        state.rules = state.rules.filter((x) => x !== r);
        r.release();
      };
    },
    clearRules() {
      for (const r of state.rules) r.release();
      state.rules = [];
    },
    setLive(snapshot, { send = true } = {}) {
      state.live = snapshot;
      if (send) for (const res of streams.live) sse(res, snapshot);
    },
    sendLiveRaw(text) {
      for (const res of streams.live) res.write(`data: ${text}\n\n`);
    },
    setSwaps(swaps, { send = true } = {}) {
      state.swaps = swaps;
      if (send) for (const res of streams.swaps) sse(res, swaps);
    },
    /** Ends the open event streams of one kind ("live" or "swaps"). */
    closeStreams(kind) {
      for (const res of streams[kind]) res.end();
      streams[kind].clear();
    },
    streamCount(kind) {
      return streams[kind].size;
    },
    requests() {
      return state.requests;
    },
  };

  Object.assign(control, trade.control);
  const sse = (res, data) => res.write(`data: ${JSON.stringify(data)}\n\n`);

  const send = (res, status, body) => {
    const text = typeof body === "string" ? body : JSON.stringify(body);
    res.writeHead(status, { "Content-Type": typeof body === "string" ? "text/plain" : "application/json" });
    res.end(text);
  };

  const readBody = (req) =>
    new Promise((resolve) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
      req.on("error", () => resolve(""));
    });

  const parse = (text) => {
    try {
      const v = JSON.parse(text);
      return v && typeof v === "object" ? v : {};
    } catch {
      return {};
    }
  };

  async function route(req, res, url, body, token) {
    const user = userByToken(token);
    if (trade.route(req, res, url, body, user)) return;
    const path = url.pathname;
    const m = req.method;
    const needUser = () => {
      if (!user) send(res, 401, { error: "sessão inválida" });
      return !!user;
    };

    if (m === "POST" && path === "/api/auth/login") {
      const b = parse(body);
      const mem = state.members.get(String(b.email ?? "").toLowerCase());
      if (!mem || mem.password !== b.password) return send(res, 401, { error: "email ou senha inválidos" });
      if (!mem.approved) return send(res, 403, { error: "conta aguardando aprovação" });
      return send(res, 200, { token: issue(mem.user), user: mem.user });
    }
    if (m === "POST" && path === "/api/auth/register") {
      const b = parse(body);
      if (!b.email || !b.name || !b.password) return send(res, 400, { error: "dados incompletos" });
      if (state.members.has(String(b.email).toLowerCase())) return send(res, 409, { error: "email já cadastrado" });
      const user = addMember({ email: b.email, password: b.password, name: b.name, country: b.country, approved: state.autoApprove });
      if (state.autoApprove) return send(res, 200, { token: issue(user), user });
      return send(res, 200, state.registerMessage ? { message: state.registerMessage } : { ok: true });
    }
    if (m === "GET" && path === "/api/auth/me") {
      if (!needUser()) return;
      return send(res, 200, { user });
    }
    if (m === "POST" && path === "/api/heartbeat") {
      if (!needUser()) return;
      if (state.refreshOnce.delete(user.sub)) return send(res, 200, { ok: true, token: issue(user) });
      return send(res, 200, { ok: true });
    }
    if (m === "POST" && path === "/api/offline") {
      if (!needUser()) return;
      return send(res, 200, { ok: true });
    }
    if (m === "GET" && path === "/api/me/standing") {
      if (!needUser()) return;
      return send(res, 200, { alert: state.standing.get(user.sub) ?? 0 });
    }
    if (path === "/api/me/showcase" && (m === "GET" || m === "POST")) {
      if (!needUser()) return;
      if (m === "POST") state.showcase.set(user.sub, !!parse(body).on);
      return send(res, 200, { showcase: state.showcase.get(user.sub) ?? true });
    }
    if (["/api/ranking", "/api/me/stats", "/api/me/password"].includes(path)) {
      if (!needUser()) return;
      if (rp.route(m, path, parse(body), user, (status, b) => send(res, status, b))) return;
    }
    if (accounts.route({ method: m, path, url, body, user, send, res, needUser, parse })) return;

    if (m === "GET" && (path === "/api/live/stream" || path === "/api/swaps/stream")) {
      if (!user) return send(res, 401, { error: "sessão inválida" });
      const kind = path === "/api/live/stream" ? "live" : "swaps";
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", Connection: "keep-alive" });
      res.write("retry: 500\n\n");
      streams[kind].add(res);
      req.on("close", () => streams[kind].delete(res));
      sse(res, kind === "live" ? { ...state.live, ts: Date.now() } : state.swaps);
      return;
    }
    return send(res, 404, { error: "rota desconhecida" });
  }

  const controlOps = {
    reset: () => control.reset(),
    member: (b) => control.addMember(b),
    token: (b) => ({ token: control.tokenFor(b.email, b) }),
    "auto-approve": (b) => control.setAutoApprove(!!b.on, b.message ?? null),
    standing: (b) => control.setStanding(b.sub, b.alert),
    rule: (b) => void control.rule(b),
    "clear-rules": () => control.clearRules(),
    live: (b) => control.setLive(b),
    swaps: (b) => control.setSwaps(b),
    "close-streams": (b) => control.closeStreams(b.kind),
    "refresh-token": (b) => control.refreshNextHeartbeat(b.sub),
    requests: () => control.requests(),
    ...accounts.controlOps,
    ...rp.controlOps,
  };

  async function answer(req, res) {
    let url;
    try {
      url = new URL(req.url, "http://backend");
    } catch {
      return send(res, 400, { error: "endereço ilegível" });
    }
    const origin = req.headers.origin;
    if (origin && PAGE_ORIGINS.some((re) => re.test(origin))) {
      res.setHeader("Access-Control-Allow-Origin", origin);
      res.setHeader("Vary", "Origin");
      res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT");
      res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.setHeader("Access-Control-Max-Age", "600");
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204);
      return res.end();
    }
    const body = await readBody(req);

    if (url.pathname.startsWith("/_control/")) {
      const op = controlOps[url.pathname.slice("/_control/".length)];
      if (!op) return send(res, 404, { error: "no such control" });
      try {
        return send(res, 200, (await op(parse(body))) ?? { ok: true });
      } catch (e) {
        return send(res, 400, { error: String(e?.message ?? e) });
      }
    }

    const auth = req.headers.authorization ?? "";
    const token = auth.startsWith("Bearer ") ? auth.slice(7) : url.searchParams.get("token");
    state.requests.push({
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      body,
      token,
      at: Date.now(),
    });

    const rule = state.rules.find(
      (r) => r.times > 0 && r.method === req.method && r.path === url.pathname && (r.token === null || r.token === token),
    );
    if (rule) {
      rule.times--;
      if (rule.gate) await rule.gate;
      if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
      if (rule.status !== null) return send(res, rule.status, rule.body);
    }
    try {
      await route(req, res, url, body, token);
    } catch (e) {
      if (!res.headersSent) send(res, 500, { error: String(e?.message ?? e) });
    }
  }

  // A request that fails on its way must never end the server, which the tests share.
  const server = http.createServer((req, res) =>
    answer(req, res).catch(() => {
      if (!res.headersSent) send(res, 500, { error: "falha interna" });
      else res.destroy();
    }),
  );

  await new Promise((resolve) => server.listen(port, host, resolve));
  const { port: bound } = server.address();
  return {
    url: `http://${host}:${bound}`,
    signInUrl: accounts.control.signInOrigin(),
    control,
    async close() {
      for (const r of state.rules) r.release();
      for (const set of Object.values(streams)) for (const res of set) res.destroy();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      await signInSite.close();
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const b = await startFakeBackend({ port: Number(process.argv[2] ?? 0) });
  console.log(JSON.stringify({ url: b.url, signInUrl: b.signInUrl }));
}
