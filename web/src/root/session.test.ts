import { describe, expect, it } from "vitest";
import { countryFromLang, firstGuess, memberRecord, readSetupLater } from "./session";

const NOW = 1_800_000_000_000;
const b64 = (o: unknown) => btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(o))));
const tok = (mid: string) => `hdr.${mid}.sig`;

describe("first guess from the token", () => {
  const claims = { sub: "42", email: "a@b.c", name: "Ana", role: "member", plan: "free", country: "BR", extra: 1 };
  const user = { sub: "42", email: "a@b.c", name: "Ana", role: "member", plan: "free", country: "BR" };
  it.each<[string, string | null, unknown]>([
    ["readable, not expired", tok(b64({ ...claims, exp: NOW / 1000 + 60 })), user],
    ["expired", tok(b64({ ...claims, exp: NOW / 1000 - 1 })), null],
    ["no exp", tok(b64(claims)), user],
    ["exp 0", tok(b64({ ...claims, exp: 0 })), user],
    ["padding dropped", tok(b64({ sub: "1" }).replace(/=+$/, "")), { sub: "1" }],
    ["padding kept", tok(b64({ sub: "1" })), { sub: "1" }],
    ["absent fields stay absent", tok(b64({ name: "Bo" })), { name: "Bo" }],
    ["URL-safe characters", tok(b64({ name: "ÿÿÿ>>>???" }).replace(/\+/g, "-").replace(/\//g, "_")), null],
    ["not JSON", tok(btoa("not json")), null],
    ["JSON but not an object", tok(btoa("[1]")), null],
    ["no middle part", "justonepart", null],
    ["empty", "", null],
    ["null", null, null],
    ["garbage", tok("%%%"), null],
    ["fields of the wrong kind", tok(b64({ sub: 7, name: { first: "Ana" }, email: 5, role: null, plan: ["x"] })), { sub: 7 }],
  ])("%s", (_, token, want) => {
    expect(firstGuess(token, NOW)).toEqual(want);
  });

  it("the URL-safe case really holds - or _", () => {
    const mid = b64({ name: "ÿÿÿ>>>???" });
    expect(/[+/]/.test(mid)).toBe(true);
  });
});

describe("member record", () => {
  it.each<[string, unknown, unknown]>([
    ["all fields", { sub: "9", email: "a@b.c", name: "Ana", role: "r", plan: "p", country: "BR", x: 1 }, { sub: "9", email: "a@b.c", name: "Ana", role: "r", plan: "p", country: "BR" }],
    ["a numeric id", { sub: 9 }, { sub: 9 }],
    ["wrong kinds left out", { sub: {}, name: 3, email: true, country: ["BR"] }, {}],
    ["text", "Ana", null],
    ["a list", [{ name: "Ana" }], null],
    ["null", null, null],
  ])("%s", (_, v, want) => {
    expect(memberRecord(v)).toEqual(want);
  });
});

describe("country from the browser's language", () => {
  it.each([
    ["pt-BR", "BR"],
    ["es-419", "41"],
    ["en-us", "US"],
    ["en", "??"],
    ["", "??"],
    [undefined, "??"],
  ])("%s gives %s", (tag, want) => {
    expect(countryFromLang(tag)).toBe(want);
  });
});

describe("setup-later map", () => {
  it.each([
    [null, {}],
    ["not json", {}],
    ["[1]", {}],
    ['{"youtube":true}', { youtube: true }],
  ])("stored %s reads as %o", (stored, want) => {
    if (stored === null) localStorage.removeItem("vn_setup_later");
    else localStorage.setItem("vn_setup_later", stored);
    expect(readSetupLater()).toEqual(want);
  });
});
