// The fake backend's Tradeloop: stored swap profiles, the partner list built from members who are
// available, a swap state machine per pair of members with a swaps stream per member, and avatar
// pictures served from the backend's own origin. Its state lives beside the server's and goes with it
// on reset.
const DEFAULT_PROFILE = { available: false, quantity: 1, autoAccept: false, message: "" };
const MESSAGE_MAX = 280;
const ACTIVE = ["pending", "accepted"];
const HISTORY = ["completed", "declined", "cancelled"];

// What each action does, by the swap's status and the side that acts: the next status, or
// "confirm" for the confirmation of one side.
const MOVES = {
  accept: { pending: { target: "accepted" } },
  decline: { pending: { target: "declined" } },
  cancel: { pending: { requester: "cancelled" }, accepted: { requester: "cancelled", target: "cancelled" } },
  confirm: { accepted: { requester: "confirm", target: "confirm" } },
  dispute: { accepted: { requester: "disputed", target: "disputed" } },
};

const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const validQuantity = (q) => typeof q === "number" && Number.isFinite(q) && q >= 1;
const validMessage = (m) => typeof m === "string" && m.length <= MESSAGE_MAX;

function parse(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function send(res, status, body) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify(body));
}

/** A small round picture with the member's initial, coloured by their number. */
function avatarSvg(sub, name) {
  const hue = (Number(sub) * 67) % 360;
  const letter = (String(name || "?").trim()[0] || "?").toUpperCase().replace(/[<>&"']/g, "?");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80" viewBox="0 0 80 80"><circle cx="40" cy="40" r="40" fill="hsl(${hue} 60% 45%)"/><text x="40" y="52" font-family="sans-serif" font-size="34" fill="#fff" text-anchor="middle">${letter}</text></svg>`;
}

/**
 * `getState` gives the server's current state (replaced on reset); `streams.swaps` is the server's set
 * of open swaps streams, which reset and closeStreams end.
 */
export function tradeloop(getState, streams) {
  const stores = new WeakMap();
  const store = () => {
    const s = getState();
    let t = stores.get(s);
    if (!t) {
      t = { profiles: new Map(), reputation: new Map(), swaps: [], nextId: 1, clock: 0, streams: new Map() };
      stores.set(s, t);
    }
    return t;
  };

  const userBySub = (sub) => {
    for (const m of getState().members.values()) if (m.user.sub === String(sub)) return m.user;
    return null;
  };
  const avatarOf = (user, origin) => user.avatar ?? `${origin}/avatars/${user.sub}.svg`;
  // A member's main channel: their own slug, else the first of their channels.
  const mainChannel = (user) => {
    const first = Array.isArray(user.channels) && user.channels[0] ? user.channels[0] : {};
    return { slug: user.slug ?? first.slug ?? "", platform: user.platform ?? first.platform ?? "youtube" };
  };
  const profileOf = (sub) => store().profiles.get(sub) ?? { ...DEFAULT_PROFILE, savedAt: 0 };
  const involving = (sub) => store().swaps.filter((s) => s.requester === sub || s.target === sub);

  function viewFor(sub) {
    const out = { active: [], history: [], disputes: [] };
    for (const s of [...involving(sub)].reverse()) {
      const role = s.requester === sub ? "requester" : "target";
      const other = userBySub(role === "requester" ? s.target : s.requester) ?? { sub: "0", name: "?" };
      const rec = {
        id: s.id,
        status: s.status,
        role,
        iConfirmed: s.confirmed[role],
        quantity: s.quantity,
        message: s.message,
        other: { name: other.name, avatar: avatarOf(other, s.origin), ...mainChannel(other) },
      };
      const list = ACTIVE.includes(s.status) ? out.active : HISTORY.includes(s.status) ? out.history : out.disputes;
      list.push(rec);
    }
    return out;
  }

  function push(sub) {
    const data = `data: ${JSON.stringify(viewFor(sub))}\n\n`;
    for (const res of store().streams.get(sub) ?? []) res.write(data);
  }

  function partners(me, q, sort, origin) {
    const needle = q.trim().toLowerCase();
    const list = [];
    for (const { user } of getState().members.values()) {
      const p = profileOf(user.sub);
      if (user.sub === me || !p.available) continue;
      const channels = Array.isArray(user.channels) ? user.channels : [];
      const names = [user.name, user.slug, ...channels.map((c) => c.slug)].filter(Boolean).map((x) => String(x).toLowerCase());
      if (needle && !names.some((n) => n.includes(needle))) continue;
      const mine = involving(user.sub);
      const cancelled = mine.filter((s) => s.status === "cancelled").length;
      const disputed = mine.filter((s) => s.status === "disputed").length;
      list.push({
        userId: user.sub,
        name: user.name,
        avatar: avatarOf(user, origin),
        channels,
        ...mainChannel(user),
        quantity: p.quantity,
        message: p.message,
        trust: Math.max(0, 100 - 5 * cancelled - 15 * disputed),
        completed: mine.filter((s) => s.status === "completed").length,
        autoAccept: p.autoAccept,
        savedAt: p.savedAt,
        ...store().reputation.get(user.sub),
      });
    }
    list.sort((a, b) => (sort === "qty" && b.quantity !== a.quantity ? b.quantity - a.quantity : b.savedAt - a.savedAt));
    return list.map(({ savedAt: _, ...p }) => p);
  }

  function openStream(req, res, user) {
    const t = store();
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", Connection: "keep-alive" });
    res.write("retry: 500\n\n");
    if (!t.streams.has(user.sub)) t.streams.set(user.sub, new Set());
    t.streams.get(user.sub).add(res);
    streams.swaps.add(res);
    req.on("close", () => {
      t.streams.get(user.sub)?.delete(res);
      streams.swaps.delete(res);
    });
    // A member without swaps of their own sees the lists a test set for everybody.
    const first = involving(user.sub).length > 0 ? viewFor(user.sub) : getState().swaps;
    res.write(`data: ${JSON.stringify(first)}\n\n`);
  }

  /** Answers the Tradeloop's requests; false for any other request. */
  function route(req, res, url, body, user) {
    const m = req.method;
    const path = url.pathname;
    const origin = `http://${req.headers.host}`;
    const avatar = m === "GET" && path.match(/^\/avatars\/(\d+)\.svg$/);
    if (avatar) {
      const u = userBySub(avatar[1]);
      if (!u) return send(res, 404, { error: "sem imagem" }), true;
      res.writeHead(200, { "Content-Type": "image/svg+xml", "Cache-Control": "no-store" });
      res.end(avatarSvg(u.sub, u.name));
      return true;
    }
    const action = m === "POST" && path.match(/^\/api\/swaps\/([^/]+)\/(accept|decline|cancel|confirm|dispute)$/);
    const ours =
      (path === "/api/swaps/profile" && (m === "GET" || m === "PUT")) ||
      (m === "GET" && (path === "/api/swaps/available" || path === "/api/swaps/stream")) ||
      (m === "POST" && path === "/api/swaps") ||
      action;
    if (!ours) return false;
    if (!user) return send(res, 401, { error: "sessão inválida" }), true;
    const t = store();

    if (path === "/api/swaps/stream") return openStream(req, res, user), true;
    if (path === "/api/swaps/profile" && m === "GET") {
      const { savedAt: _, ...p } = profileOf(user.sub);
      return send(res, 200, p), true;
    }
    if (path === "/api/swaps/profile") {
      const b = parse(body);
      if (!isObj(b) || typeof b.available !== "boolean" || typeof b.autoAccept !== "boolean" || !validQuantity(b.quantity) || !validMessage(b.message)) {
        return send(res, 400, { error: "perfil inválido" }), true;
      }
      const p = { available: b.available, quantity: b.quantity, autoAccept: b.autoAccept, message: b.message };
      t.profiles.set(user.sub, { ...p, savedAt: ++t.clock });
      return send(res, 200, p), true;
    }
    if (path === "/api/swaps/available") {
      const sort = url.searchParams.get("sort") === "qty" ? "qty" : "recent";
      return send(res, 200, { items: partners(user.sub, url.searchParams.get("q") ?? "", sort, origin) }), true;
    }
    if (path === "/api/swaps") {
      const b = parse(body);
      const target = isObj(b) && (typeof b.targetId === "string" || typeof b.targetId === "number") ? userBySub(b.targetId) : null;
      if (!target || target.sub === user.sub) return send(res, 400, { error: "parceiro inválido" }), true;
      if (!validQuantity(b.quantity)) return send(res, 400, { error: "quantidade inválida" }), true;
      if (!validMessage(b.message ?? "")) return send(res, 400, { error: "mensagem longa demais" }), true;
      const swap = {
        id: `s${t.nextId++}`,
        requester: user.sub,
        target: target.sub,
        status: profileOf(target.sub).autoAccept ? "accepted" : "pending",
        quantity: b.quantity,
        message: b.message ?? "",
        confirmed: { requester: false, target: false },
        origin,
      };
      t.swaps.push(swap);
      push(user.sub);
      push(target.sub);
      return send(res, 200, { ok: true, id: swap.id }), true;
    }
    const [, id, what] = action;
    const swap = t.swaps.find((s) => s.id === decodeURIComponent(id) && (s.requester === user.sub || s.target === user.sub));
    if (!swap) return send(res, 404, { error: "troca não encontrada" }), true;
    const side = swap.requester === user.sub ? "requester" : "target";
    const next = MOVES[what][swap.status]?.[side];
    if (!next) return send(res, 409, { error: "ação não permitida" }), true;
    if (next === "confirm") {
      swap.confirmed[side] = true;
      if (swap.confirmed.requester && swap.confirmed.target) swap.status = "completed";
    } else {
      swap.status = next;
    }
    push(swap.requester);
    push(swap.target);
    return send(res, 200, { ok: true }), true;
  }

  const control = {
    /** Stores a member's swap profile as a save would. */
    setSwapsProfile(sub, profile) {
      const t = store();
      t.profiles.set(String(sub), { ...DEFAULT_PROFILE, ...profile, savedAt: ++t.clock });
    },
    /** Trust and completed count a member's partner entry shows instead of those worked out from swaps. */
    setReputation(sub, { trust, completed }) {
      store().reputation.set(String(sub), { trust, completed });
    },
    swapsProfile(sub) {
      const { savedAt: _, ...p } = profileOf(String(sub));
      return p;
    },
    /** The swaps lists as one member's stream shows them. */
    swapsOf(sub) {
      return viewFor(String(sub));
    },
  };

  return { route, control };
}
