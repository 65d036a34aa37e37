// What the page flows share: the running harness (set once by run.mjs before any flow), a member of
// their own for each flow, and the usual waits and request filters.
export let h;
let n = 0;

/** Called by run.mjs once the harness has started; flows read `h` only inside their tests. */
export function useHarness(harness) {
  h = harness;
}

/** A member of their own for each flow, so flows never see each other's requests. */
export function member(extra = {}) {
  n += 1;
  const email = `m${n}@example.test`;
  const user = h.control.addMember({ email, password: "secret1", name: `Membro ${n}`, ...extra });
  return { email, user, token: () => h.control.tokenFor(email) };
}
export const reqs = (pred) => h.control.requests().filter(pred);
export const byToken = (t, method, p) => reqs((r) => r.token === t && r.method === method && r.path === p);
export const stored = (page) => page.evaluate(() => localStorage.getItem("vn_desktop_token"));
export const shellShown = (page) => page.locator("header.topbar").waitFor({ timeout: 30_000 });
export const authShown = (page) => page.locator(".auth-card").waitFor({ timeout: 30_000 });
export const EXACT_BODY = '{"stream":null,"viewers":0,"appVersion":"1.0.8","app":"youtube"}';
