// The fake backend's platform accounts: per member and platform the link status, the watching account,
// a pending channel claim and the viewer cap, plus a stand-in sign-in page on an origin of its own whose
// button completes the showcase or watch sign-in that the connect address started.
import http from "node:http";
import { randomBytes } from "node:crypto";

const PLATFORMS = ["kick", "twitch", "youtube"];

const page = (title, body) =>
  `<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;

const escape = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/** A pasted channel: an @handle (bare, or on the YouTube domain) or a channel id (bare, or /channel/<id>). */
function parseChannel(text) {
  const t = String(text ?? "").trim();
  const id = t.match(/^(?:(?:https?:\/\/)?(?:www\.)?youtube\.com\/channel\/)?(UC[\w-]{22})\/?$/);
  if (id) return { id: id[1], url: `https://www.youtube.com/channel/${id[1]}` };
  const handle = t.match(/^(?:(?:https?:\/\/)?(?:www\.)?youtube\.com\/)?@([\w.-]{3,30})\/?$/);
  if (handle) {
    const slug = handle[1];
    return { id: `UC${Buffer.from(slug.padEnd(17, "_")).toString("base64url").slice(0, 22)}`, slug, displayName: slug, url: `https://www.youtube.com/@${slug}` };
  }
  return null;
}

export function createAccounts() {
  let records = new Map(); // "<sub>:<platform>" -> record
  let flows = new Map(); // flow id -> { sub, platform, role }
  let stamp = 0;
  let signInOrigin = "";

  const fresh = () => ({
    connected: false,
    showcaseMode: "oauth",
    oauthConfigured: true,
    account: null,
    watch: null,
    pending: null,
    verifyFails: false,
  });
  const record = (sub, platform) => {
    const key = `${sub}:${platform}`;
    if (!records.has(key)) records.set(key, fresh());
    return records.get(key);
  };

  /** What a finished sign-in on the stand-in page does to the member's record. */
  function complete(flowId) {
    const f = flows.get(flowId);
    if (!f) return null;
    flows.delete(flowId);
    const r = record(f.sub, f.platform);
    if (f.role === "showcase") {
      r.connected = true;
      r.account = { slug: `canal${f.sub}`, avatar: null, url: null, pinned: false, maxViewers: r.account?.maxViewers ?? 0 };
    } else {
      // A later sign-in always carries a later time, so the page can tell it from the one before.
      stamp = Math.max(stamp + 1, Date.now());
      r.watch = { slug: `assiste${f.sub}`, avatar: null, url: null, connectedAt: stamp };
    }
    return f;
  }

  const control = {
    reset() {
      records = new Map();
      flows = new Map();
    },
    /** Sets fields of a member's record for a platform (connected, showcaseMode, account, watch, ...). */
    set(sub, platform, patch) {
      Object.assign(record(String(sub), platform), patch);
    },
    get(sub, platform) {
      return structuredClone(record(String(sub), platform));
    },
    /** The sign-in flows started and not finished, oldest first. */
    openFlows() {
      return [...flows.entries()].map(([id, f]) => ({ id, ...f }));
    },
    complete,
    signInOrigin: () => signInOrigin,
    /** The origin that connect addresses name, when the stand-in is reached under another name. */
    setSignInOrigin(origin) {
      signInOrigin = origin;
    },
  };

  /** Answers the accounts routes; false for any other request. */
  function route({ method: m, path, url, body, user, send, res, needUser, parse }) {
    if (m === "POST" && path === "/api/me/max-viewers") {
      if (!needUser()) return true;
      const b = parse(body);
      if (!PLATFORMS.includes(b.platform) || !Number.isSafeInteger(b.max) || b.max < 0) {
        send(res, 400, { error: "limite inválido" });
        return true;
      }
      const r = record(user.sub, b.platform);
      if (!r.account) {
        send(res, 400, { error: "nenhum canal vinculado" });
        return true;
      }
      r.account.maxViewers = b.max;
      send(res, 200, { ok: true });
      return true;
    }
    if (m === "GET" && path === "/oauth/start") {
      // Where a connect address leads: on to the sign-in site, as a backend's sign-in start does.
      const flow = url.searchParams.get("flow") ?? "";
      if (!flows.has(flow)) send(res, 404, { error: "login expirado" });
      else {
        res.writeHead(302, { Location: `${signInOrigin}/signin?flow=${encodeURIComponent(flow)}`, "Cache-Control": "no-store" });
        res.end();
      }
      return true;
    }
    const hit = path.match(/^\/api\/([a-z]+)\/(me|connect|claim|claim\/verify)$/);
    if (!hit || !PLATFORMS.includes(hit[1])) return false;
    if (!needUser()) return true;
    const [, p, what] = hit;
    const r = record(user.sub, p);
    if (m === "GET" && what === "me") {
      const { connected, showcaseMode, oauthConfigured, account, watch } = r;
      send(res, 200, { connected, showcaseMode, oauthConfigured, account, watch });
    } else if (m === "GET" && what === "connect") {
      const role = url.searchParams.get("role");
      if (!r.oauthConfigured) send(res, 400, { error: "login não configurado" });
      else if (role !== "showcase" && role !== "watch") send(res, 400, { error: "papel inválido" });
      else {
        const id = randomBytes(9).toString("base64url");
        flows.set(id, { sub: user.sub, platform: p, role });
        // The backend's own address, as seen by the caller (a TLS front end says so in its header).
        const h = res.req.headers;
        send(res, 200, { url: `${h["x-forwarded-proto"] ?? "http"}://${h.host}/oauth/start?flow=${id}` });
      }
    } else if (m === "GET" && what === "claim") {
      send(res, 200, { pending: r.pending });
    } else if (m === "POST" && what === "claim") {
      const channel = parseChannel(parse(body).channel);
      if (!channel) send(res, 404, { error: "canal não encontrado" });
      else {
        r.pending = { code: `VN-${randomBytes(3).toString("hex").toUpperCase()}`, channel: { avatar: null, ...channel } };
        send(res, 200, { pending: r.pending });
      }
    } else if (m === "POST" && what === "claim/verify") {
      if (!r.pending) send(res, 400, { error: "nenhuma verificação pendente" });
      else if (r.verifyFails) send(res, 400, { error: "código não encontrado na descrição" });
      else {
        const ch = r.pending.channel;
        r.connected = true;
        r.account = { slug: ch.slug ?? ch.id, avatar: null, url: ch.url, pinned: false, maxViewers: 0 };
        r.pending = null;
        send(res, 200, { ok: true });
      }
    } else {
      send(res, 405, { error: "método não permitido" });
    }
    return true;
  }

  /** The stand-in sign-in site: its page sets a cookie and its button finishes the flow. */
  function answerSignIn(req, res) {
    let u;
    try {
      u = new URL(req.url, "http://signin");
    } catch {
      res.writeHead(400);
      return res.end();
    }
    const flow = u.searchParams.get("flow") ?? "";
    const html = (status, title, body, headers = {}) => {
      res.writeHead(status, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store", ...headers });
      res.end(page(title, body));
    };
    if (u.pathname === "/signin/done") {
      const f = complete(flow);
      return f
        ? html(200, "Pronto", `<h1 id="done">Pronto: ${escape(f.role)}</h1>`)
        : html(404, "Expirado", `<h1 id="expired">Este login expirou</h1>`);
    }
    if (u.pathname === "/favicon.ico") {
      res.writeHead(404);
      return res.end();
    }
    // Every other page of the site is its sign-in page; it leaves a cookie behind like a real one, and
    // knows a browser that comes back with it.
    const known = /(?:^|;\s*)vn_stand_in=1(?:;|$)/.test(req.headers.cookie ?? "");
    return html(
      200,
      "Entrar (stand-in)",
      `<h1 id="stand-in">Entrar</h1>${known ? '<p id="known">Este navegador já entrou</p>' : ""}<form action="/signin/done"><input type="hidden" name="flow" value="${escape(flow)}"><button id="finish">Concluir login</button></form>`,
      { "Set-Cookie": "vn_stand_in=1; Path=/; Max-Age=3600; SameSite=Lax" },
    );
  }

  async function startSignInSite(host = "127.0.0.1") {
    const server = http.createServer(answerSignIn);
    await new Promise((resolve) => server.listen(0, host, resolve));
    signInOrigin = `http://${host}:${server.address().port}`;
    return {
      answer: answerSignIn,
      async close() {
        server.closeAllConnections?.();
        await new Promise((resolve) => server.close(resolve));
      },
    };
  }

  const controlOps = {
    "account-set": (b) => control.set(b.sub, b.platform, b.patch ?? {}),
    "account-get": (b) => control.get(b.sub, b.platform),
    "account-flows": () => control.openFlows(),
    "sign-in-origin": (b) => control.setSignInOrigin(b.origin),
  };

  return { control, route, startSignInSite, answerSignIn, controlOps, parseChannel };
}
