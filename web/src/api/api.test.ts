import { afterEach, describe, expect, it, vi } from "vitest";
import {
  API_BASE,
  apiGet,
  apiPost,
  changePassword,
  fetchAvailableSwaps,
  fetchClaim,
  fetchConnectUrl,
  fetchMe,
  fetchPlatformStatus,
  fetchRanking,
  fetchShowcase,
  fetchStanding,
  fetchStats,
  fetchSwapsProfile,
  login,
  proposeSwap,
  register,
  sendHeartbeat,
  setMaxViewers,
  setShowcase,
  submitClaim,
  swapAction,
  verifyClaim,
  flavorFrom,
  normaliseBase,
  PLATFORMS,
  playerUrl,
  saveSwapsProfile,
  sendOffline,
  SessionInvalidError,
  shownPlatformsFor,
  youtubePath,
  channelLink,
} from "./api";

function reply(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

afterEach(() => vi.unstubAllGlobals());

describe("platform table", () => {
  const id22 = "UC" + "a".repeat(11) + "_-" + "9".repeat(9);
  it.each([
    [id22, `channel/${id22}`],
    ["UC" + "x".repeat(21), "@UC" + "x".repeat(21)],
    ["UC" + "x".repeat(23), "@UC" + "x".repeat(23)],
    ["uc" + "x".repeat(22), "@uc" + "x".repeat(22)],
    ["UC" + "x".repeat(21) + ".", "@UC" + "x".repeat(21) + "."],
    ["night_owl", "@night_owl"],
  ])("youtube path of %s", (slug, want) => {
    expect(youtubePath(slug)).toBe(want);
    expect(PLATFORMS.youtube.channelUrl(slug)).toBe(`https://www.youtube.com/${want}`);
  });

  it.each<[string, unknown, string]>([
    ["an https address", "https://www.youtube.com/@ana", "https://www.youtube.com/@ana"],
    ["an http address", "HTTP://example.test/c", "HTTP://example.test/c"],
    ["no address", undefined, "https://www.youtube.com/@ana"],
    ["an empty address", "", "https://www.youtube.com/@ana"],
    ["a script address", "javascript:alert(1)", "https://www.youtube.com/@ana"],
    ["a data address", "data:text/html,x", "https://www.youtube.com/@ana"],
    ["a relative path", "/api/ranking", "https://www.youtube.com/@ana"],
    ["a scheme without host", "https:///x", "https://www.youtube.com/@ana"],
    ["an object", { href: "https://x.test" }, "https://www.youtube.com/@ana"],
  ])("a channel link with %s", (_, url, want) => {
    expect(channelLink("youtube", "ana", url)).toBe(want);
  });

  it("uses kick and twitch slugs unchanged", () => {
    expect(PLATFORMS.kick.channelUrl("UC" + "x".repeat(22))).toBe("https://kick.com/UC" + "x".repeat(22));
    expect(PLATFORMS.twitch.channelUrl("abc")).toBe("https://www.twitch.tv/abc");
    expect(PLATFORMS.twitch.path("abc")).toBe("abc");
  });

  it.each([
    ["https://e/embed/x", true, false, "youtube", "https://e/embed/x?autoplay=1&mute=0"],
    ["https://e/embed/x?a=b", false, true, "youtube", "https://e/embed/x?a=b&autoplay=0&mute=1"],
    ["https://k/p", true, false, "kick", "https://k/p?autoplay=true&muted=false"],
    ["https://k/p?c=1", false, true, "twitch", "https://k/p?c=1&autoplay=false&muted=true"],
  ])("playerUrl(%s, %s, %s, %s)", (url, autoplay, muted, platform, want) => {
    expect(playerUrl(url, { autoplay, muted }, platform)).toBe(want);
  });

  it.each([
    [undefined, "youtube", ["youtube"]],
    ["twitch", "twitch", ["twitch"]],
    ["", null, ["kick", "twitch", "youtube"]],
    ["YouTube", null, ["kick", "twitch", "youtube"]],
  ])("flavor %s", (raw, flavor, shown) => {
    expect(flavorFrom(raw)).toBe(flavor);
    expect(shownPlatformsFor(flavorFrom(raw))).toEqual(shown);
  });

  it("keeps the origin without a trailing slash", () => {
    expect(normaliseBase("http://127.0.0.1:5/")).toBe("http://127.0.0.1:5");
    expect(normaliseBase(undefined)).toMatch(/^https:\/\/[^/]+$/);
  });
});

describe("error rule", () => {
  it.each([
    [400, JSON.stringify({ error: "email ou senha inválidos" }), "email ou senha inválidos"],
    [502, JSON.stringify({ detail: "x" }), "HTTP 502"],
    [502, JSON.stringify({ error: "" }), "HTTP 502"],
    [502, "<html>bad gateway</html>", "HTTP 502"],
    [500, "", "HTTP 500"],
  ])("status %i with %s rejects with %s", async (status, body, msg) => {
    vi.stubGlobal("fetch", reply(status, body));
    await expect(apiPost("/api/x", {})).rejects.toThrow(new Error(msg));
    vi.stubGlobal("fetch", reply(status, body));
    await expect(apiGet("/api/x", "tk")).rejects.toThrow(new Error(msg));
  });

  it.each(["", "not json", "[1,2]", "null"])("a success with body %j resolves with an empty object", async (body) => {
    vi.stubGlobal("fetch", reply(200, body));
    await expect(apiPost("/api/x", {})).resolves.toEqual({});
  });

  it("sends JSON with the bearer only when a token is given, and GET with nothing but the bearer", async () => {
    const f = reply(200, "{}");
    vi.stubGlobal("fetch", f);
    await apiPost("/api/a", { q: 1 });
    await apiPost("/api/b", { q: 2 }, "tk");
    await apiGet("/api/c", "tk");
    expect(f.mock.calls).toEqual([
      [API_BASE + "/api/a", { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"q":1}' }],
      [
        API_BASE + "/api/b",
        { method: "POST", headers: { "Content-Type": "application/json", Authorization: "Bearer tk" }, body: '{"q":2}' },
      ],
      [API_BASE + "/api/c", { headers: { Authorization: "Bearer tk" } }],
    ]);
  });
});

describe("operations", () => {
  it.each([
    [401, "", SessionInvalidError, "sessão inválida"],
    [403, "{}", Error, "backend indisponível"],
    [500, "{}", Error, "backend indisponível"],
  ])("fetchMe answered %i", async (status, body, kind, msg) => {
    vi.stubGlobal("fetch", reply(status, body));
    const err = await fetchMe("tk").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(kind);
    expect((err as Error).message).toBe(msg);
    expect(err instanceof SessionInvalidError).toBe(status === 401);
  });

  it("fetchMe passes the engine's network error on, and rejects a success that is not JSON", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    const err = await fetchMe("tk").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(err).not.toBeInstanceOf(SessionInvalidError);
    vi.stubGlobal("fetch", reply(200, "<html>"));
    await expect(fetchMe("tk")).rejects.toThrow();
    vi.stubGlobal("fetch", reply(200, JSON.stringify({ user: { sub: "7", name: "Ana" } })));
    await expect(fetchMe("tk")).resolves.toEqual({ user: { sub: "7", name: "Ana" } });
  });

  it.each<[string, () => ReturnType<typeof vi.fn>, number]>([
    ["an alert", () => reply(200, '{"alert":2}'), 2],
    ["an error status", () => reply(500, '{"alert":3}'), 0],
    ["a body that is not JSON", () => reply(200, "oops"), 0],
    ["a body without alert", () => reply(200, "{}"), 0],
    ["a suspension beyond the third warning", () => reply(200, '{"alert":5}'), 5],
    ["an alert as text", () => reply(200, '{"alert":"2"}'), 0],
    ["a fractional alert", () => reply(200, '{"alert":1.5}'), 0],
    ["a negative alert", () => reply(200, '{"alert":-1}'), 0],
    ["an alert that is true", () => reply(200, '{"alert":true}'), 0],
    ["an alert that is a list", () => reply(200, '{"alert":[2]}'), 0],
    ["a body that is null", () => reply(200, "null"), 0],
    ["no connection", () => vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))), 0],
  ])("fetchStanding with %s gives %i", async (_, f, alert) => {
    vi.stubGlobal("fetch", f());
    await expect(fetchStanding("tk")).resolves.toEqual({ alert });
  });

  it("sendOffline sends the platform key, or an empty object without one", async () => {
    const f = reply(200, "");
    vi.stubGlobal("fetch", f);
    await sendOffline("tk", "youtube");
    await sendOffline("tk");
    const inits = f.mock.calls.map((c) => (c as unknown as [string, RequestInit])[1]);
    expect(inits.map((i) => [i.body, i.keepalive])).toEqual([
      ['{"app":"youtube"}', true],
      ["{}", true],
    ]);
  });

  it.each<[string, number, string, { resolves: unknown } | { rejects: string }]>([
    ["a stored profile", 200, '{"available":true,"quantity":2}', { resolves: { available: true, quantity: 2 } }],
    ["a refusal with its reason", 400, '{"error":"quantidade inválida"}', { rejects: "quantidade inválida" }],
    ["a refusal without a reason", 400, "{}", { rejects: "HTTP 400" }],
    ["a server error page", 502, "<html>", { rejects: "HTTP 502" }],
    ["a success that is not JSON", 200, "<html>", { rejects: "" }],
  ])("saveSwapsProfile with %s", async (_, status, body, want) => {
    const f = reply(status, body);
    vi.stubGlobal("fetch", f);
    const call = saveSwapsProfile("tk", { available: true, quantity: 2, autoAccept: false, message: "oi" });
    if ("resolves" in want) await expect(call).resolves.toEqual(want.resolves);
    else if (want.rejects) await expect(call).rejects.toThrow(new Error(want.rejects));
    else await expect(call).rejects.toThrow();
    const [url, init] = f.mock.calls[0] as unknown as [string, RequestInit];
    expect([url, init.method, init.body]).toEqual([
      API_BASE + "/api/swaps/profile",
      "PUT",
      '{"available":true,"quantity":2,"autoAccept":false,"message":"oi"}',
    ]);
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tk" });
  });

  it("swapAction posts an empty object to the swap's own path", async () => {
    const f = reply(200, "");
    vi.stubGlobal("fetch", f);
    await swapAction("tk", 17, "confirm");
    await swapAction("tk", "a/../../me/password", "accept");
    const calls = f.mock.calls as unknown as Array<[string, RequestInit]>;
    expect(calls.map((c) => [c[0], c[1].body])).toEqual([
      [API_BASE + "/api/swaps/17/confirm", "{}"],
      [API_BASE + "/api/swaps/a%2F..%2F..%2Fme%2Fpassword/accept", "{}"],
    ]);
  });

  it("fetchAvailableSwaps encodes the query", async () => {
    const f = reply(200, '{"items":[]}');
    vi.stubGlobal("fetch", f);
    await fetchAvailableSwaps("tk", "a b&c", "qty");
    expect((f.mock.calls[0] as unknown as [string])[0]).toBe(API_BASE + "/api/swaps/available?q=a%20b%26c&sort=qty");
  });
});

describe("every operation", () => {
  const CT = { "Content-Type": "application/json" };
  const BEARER = { Authorization: "Bearer tk" };
  const both = { ...CT, ...BEARER };
  // name, call, method, path, headers, body, failure with an `error` field, failure without one
  type Row = [string, () => Promise<unknown>, string, string, Record<string, string>, string | undefined, string, string];
  const rows: Row[] = [
    ["login", () => login("a@b.c", "pw"), "POST", "/api/auth/login", CT, '{"email":"a@b.c","password":"pw"}', "boom", "HTTP 500"],
    [
      "register",
      () => register({ country: "BR", password: "secret", name: "Ana", email: "a@b.c" }),
      "POST",
      "/api/auth/register",
      CT,
      '{"email":"a@b.c","name":"Ana","password":"secret","country":"BR"}',
      "boom",
      "HTTP 500",
    ],
    ["fetchMe", () => fetchMe("tk"), "GET", "/api/auth/me", BEARER, undefined, "backend indisponível", "backend indisponível"],
    [
      "sendHeartbeat",
      () => sendHeartbeat("tk", { stream: null, viewers: 0, appVersion: "1.0.8", app: "youtube" }),
      "POST",
      "/api/heartbeat",
      both,
      '{"stream":null,"viewers":0,"appVersion":"1.0.8","app":"youtube"}',
      "boom",
      "HTTP 500",
    ],
    ["fetchRanking", () => fetchRanking("tk"), "GET", "/api/ranking", BEARER, undefined, "falha ao carregar ranking", "falha ao carregar ranking"],
    ["fetchShowcase", () => fetchShowcase("tk"), "GET", "/api/me/showcase", BEARER, undefined, "falha ao ler vitrine", "falha ao ler vitrine"],
    ["setShowcase", () => setShowcase("tk", false), "POST", "/api/me/showcase", both, '{"on":false}', "boom", "HTTP 500"],
    ["setMaxViewers", () => setMaxViewers("tk", "twitch", 0), "POST", "/api/me/max-viewers", both, '{"platform":"twitch","max":0}', "boom", "HTTP 500"],
    [
      "fetchPlatformStatus",
      () => fetchPlatformStatus("tk", "youtube"),
      "GET",
      "/api/youtube/me",
      BEARER,
      undefined,
      "falha ao consultar YouTube",
      "falha ao consultar YouTube",
    ],
    [
      "fetchConnectUrl",
      () => fetchConnectUrl("tk", "twitch"),
      "GET",
      "/api/twitch/connect?role=showcase",
      BEARER,
      undefined,
      "boom",
      "falha ao iniciar conexão Twitch",
    ],
    [
      "fetchConnectUrl for watching",
      () => fetchConnectUrl("tk", "kick", "watch"),
      "GET",
      "/api/kick/connect?role=watch",
      BEARER,
      undefined,
      "boom",
      "falha ao iniciar conexão Kick",
    ],
    ["fetchClaim", () => fetchClaim("tk", "youtube"), "GET", "/api/youtube/claim", BEARER, undefined, "boom", "HTTP 500"],
    ["submitClaim", () => submitClaim("tk", "youtube", "  @ana \n"), "POST", "/api/youtube/claim", both, '{"channel":"@ana"}', "boom", "HTTP 500"],
    ["verifyClaim", () => verifyClaim("tk", "kick"), "POST", "/api/kick/claim/verify", both, "{}", "boom", "HTTP 500"],
    ["fetchSwapsProfile", () => fetchSwapsProfile("tk"), "GET", "/api/swaps/profile", BEARER, undefined, "boom", "HTTP 500"],
    ["fetchAvailableSwaps", () => fetchAvailableSwaps("tk"), "GET", "/api/swaps/available?q=&sort=recent", BEARER, undefined, "boom", "HTTP 500"],
    [
      "proposeSwap",
      () => proposeSwap("tk", { message: "oi", quantity: 3, targetId: 9 }),
      "POST",
      "/api/swaps",
      both,
      '{"targetId":9,"quantity":3,"message":"oi"}',
      "boom",
      "HTTP 500",
    ],
    ["swapAction", () => swapAction("tk", "s1", "dispute"), "POST", "/api/swaps/s1/dispute", both, "{}", "boom", "HTTP 500"],
    ["fetchStats", () => fetchStats("tk"), "GET", "/api/me/stats", BEARER, undefined, "boom", "HTTP 500"],
    [
      "changePassword",
      () => changePassword("tk", "old", "newer"),
      "POST",
      "/api/me/password",
      both,
      '{"currentPassword":"old","newPassword":"newer"}',
      "boom",
      "HTTP 500",
    ],
  ];

  it.each(rows)("%s sends its own request and fails with its own text", async (_, call, method, path, headers, body, withError, without) => {
    const f = reply(500, '{"error":"boom"}');
    vi.stubGlobal("fetch", f);
    await expect(call()).rejects.toThrow(new Error(withError));
    const [url, init] = f.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(API_BASE + path);
    expect(init.method ?? "GET").toBe(method);
    expect(init.headers).toEqual(headers);
    expect(init.body).toBe(body);
    vi.stubGlobal("fetch", reply(500, "<html>"));
    await expect(call()).rejects.toThrow(new Error(without));
  });

  it.each(rows.filter((r) => r[4] === BEARER && r[0] !== "fetchMe"))(
    "%s tells a success that is not JSON apart from one that is",
    async (name, call) => {
      vi.stubGlobal("fetch", reply(200, "<html>"));
      const own = ["fetchRanking", "fetchShowcase", "fetchPlatformStatus"].includes(name);
      if (own) await expect(call()).rejects.toThrow();
      else await expect(call()).resolves.toBeDefined();
    },
  );

  // The operations whose success must be JSON; every other one reads anything else as an empty object.
  const STRICT = ["fetchMe", "fetchRanking", "fetchShowcase", "fetchPlatformStatus"];

  it.each(rows)("%s with a success that is not JSON", async (name, call) => {
    vi.stubGlobal("fetch", reply(200, "<html>"));
    const settled = call().then(
      () => "resolved",
      (e: unknown) => e,
    );
    if (STRICT.includes(name)) await expect(settled).resolves.toBeInstanceOf(SyntaxError);
    else await expect(settled).resolves.toBe("resolved");
  });

  it.each(rows)("%s passes the engine's network error on as it is", async (_, call) => {
    const offline = new TypeError("Failed to fetch");
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(offline)));
    await expect(call()).rejects.toBe(offline);
  });

  it.each(rows)("%s answered 401 fails as a lost session only for the session check", async (name, call, ...rest) => {
    const withError = rest[4];
    vi.stubGlobal("fetch", reply(401, '{"error":"boom"}'));
    const err = await call().catch((e: unknown) => e);
    expect(err instanceof SessionInvalidError).toBe(name === "fetchMe");
    expect((err as Error).message).toBe(name === "fetchMe" ? "sessão inválida" : withError);
  });

  // A refusal's body is read only where its text comes from it; one with a text of its own does not wait for it.
  function watchedBody(status: number) {
    const seen = { read: false };
    const body = new ReadableStream<Uint8Array>(
      {
        pull(c) {
          seen.read = true;
          c.enqueue(new TextEncoder().encode('{"error":"boom"}'));
          c.close();
        },
      },
      { highWaterMark: 0 },
    );
    vi.stubGlobal("fetch", vi.fn(async () => new Response(body, { status })));
    return seen;
  }

  it.each(rows)("%s reads a refusal's body only for the backend's own text", async (_, call, ...rest) => {
    const withError = rest[4];
    const seen = watchedBody(500);
    await expect(call()).rejects.toThrow(new Error(withError));
    expect(seen.read).toBe(withError === "boom");
  });

  it("fetchStanding takes a refusal as no warning without reading it", async () => {
    const seen = watchedBody(503);
    await expect(fetchStanding("tk")).resolves.toEqual({ alert: 0 });
    expect(seen.read).toBe(false);
  });

  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ["apiGet", () => apiGet("/api/x", "tk"), "[1,2]", {}],
    ["apiPost", () => apiPost("/api/x", {}, "tk"), '"ok"', {}],
    ["fetchConnectUrl", () => fetchConnectUrl("tk", "kick"), "[1]", {}],
    ["fetchRanking", () => fetchRanking("tk"), "[1,2]", [1, 2]],
    ["fetchRanking", () => fetchRanking("tk"), "null", {}],
    ["fetchRanking", () => fetchRanking("tk"), "3", {}],
    ["fetchMe", () => fetchMe("tk"), "null", {}],
    ["fetchMe", () => fetchMe("tk"), "[]", []],
    ["fetchPlatformStatus", () => fetchPlatformStatus("tk", "kick"), '"x"', { platform: "kick" }],
    ["fetchShowcase", () => fetchShowcase("tk"), "[1]", false],
    ["saveSwapsProfile", () => saveSwapsProfile("tk", { available: false, quantity: 0, autoAccept: false, message: "" }), "null", null],
    ["saveSwapsProfile", () => saveSwapsProfile("tk", { available: false, quantity: 0, autoAccept: false, message: "" }), "[1]", [1]],
  ])("%s reads a success of %s as its callers expect", async (_, call, body, want) => {
    vi.stubGlobal("fetch", reply(200, body));
    await expect(call()).resolves.toEqual(want);
  });

  it("sends a bearer for an empty token only where it always sends one", async () => {
    const f = reply(200, "{}");
    vi.stubGlobal("fetch", f);
    await apiPost("/api/a", {}, "");
    await apiGet("/api/b", "");
    await fetchRanking("");
    const headers = (f.mock.calls as unknown as Array<[string, RequestInit]>).map((c) => c[1].headers);
    expect(headers).toEqual([{ "Content-Type": "application/json" }, { Authorization: "Bearer " }, { Authorization: "Bearer " }]);
  });

  it("returns what the callers read", async () => {
    vi.stubGlobal("fetch", reply(200, '{"showcase":1}'));
    await expect(fetchShowcase("tk")).resolves.toBe(true);
    vi.stubGlobal("fetch", reply(200, '{"showcase":0}'));
    await expect(fetchShowcase("tk")).resolves.toBe(false);
    vi.stubGlobal("fetch", reply(200, '{"connected":true,"platform":"kick"}'));
    await expect(fetchPlatformStatus("tk", "twitch")).resolves.toEqual({ connected: true, platform: "twitch" });
    vi.stubGlobal("fetch", reply(200, '{"url":"https://x/y"}'));
    await expect(fetchConnectUrl("tk", "youtube")).resolves.toEqual({ url: "https://x/y" });
  });
});
