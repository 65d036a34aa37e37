// Page flow: the Tradeloop board, two members in two browser contexts against the fake backend.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { byToken, h, member, shellShown } from "../kit.mjs";

const navTab = (page) => page.locator("nav.topnav button", { hasText: "Tradeloop" });
const boardTab = (page, name) => page.getByRole("tab", { name });
const chosenTab = (page) => page.locator('[role="tab"][aria-selected="true"]').textContent();
const row = (page, name) => page.locator(".swap-row", { hasText: name });
const shot = (page, name) => page.screenshot({ animations: "disabled", path: path.join(artefacts, name), fullPage: true });

async function openBoard(token, opts = {}) {
  const s = await h.open({ token, ...opts });
  await shellShown(s.page);
  await navTab(s.page).click();
  await s.page.locator(".swap-layout").waitFor();
  return s;
}

describe("tradeloop", () => {
  it("takes a swap from proposal to history on both sides", async () => {
    const a = member();
    const b = member({ channels: [{ platform: "youtube", slug: "bia_streams" }] });
    h.control.setSwapsProfile(b.user.sub, { available: true, quantity: 3, message: "troco do mesmo tier" });
    const [ta, tb] = [a.token(), b.token()];

    const A = await openBoard(ta);
    const B = await h.open({ token: tb });
    await shellShown(B.page);
    await until(() => byToken(tb, "GET", "/api/swaps/stream").length >= 1, { what: "B's swaps stream" });

    const card = A.page.locator(".swap-card", { hasText: b.user.name });
    await card.waitFor();
    assert.match(await card.textContent(), /“troco do mesmo tier”/);
    assert.equal(await card.locator(".chan-line a").getAttribute("href"), "https://www.youtube.com/@bia_streams");
    // The partner's picture comes from the backend and really loads.
    await until(() => card.locator("img.avatar").evaluate((img) => img.complete && img.naturalWidth > 0), { what: "the avatar" });
    await shot(A.page, "tradeloop-find-1100x720.png");

    await card.getByRole("button", { name: "Propor troca" }).click();
    const dialog = A.page.getByRole("dialog");
    assert.equal(await dialog.getByRole("spinbutton").inputValue(), "3");
    assert.equal(await dialog.getByRole("link", { name: "Abrir canal" }).getAttribute("href"), "https://www.youtube.com/@bia_streams");
    const msg = dialog.getByPlaceholder("Ex: Combinamos no chat, 3 subs cada");
    await msg.pressSequentially("x".repeat(290), { delay: 0 });
    assert.equal((await msg.inputValue()).length, 280);
    await msg.fill("combinado no chat");
    await dialog.getByRole("button", { name: "+" }).click();
    await shot(A.page, "tradeloop-propose-1100x720.png");
    await dialog.getByRole("button", { name: "Enviar proposta" }).click();
    await dialog.waitFor({ state: "detached" });
    await A.page.getByText(`Proposta enviada para ${b.user.name}.`, { exact: false }).waitFor();
    assert.deepEqual(JSON.parse(byToken(ta, "POST", "/api/swaps")[0].body), { targetId: b.user.sub, quantity: 4, message: "combinado no chat" });

    // B is on the Lives page: the badge counts the request, and opening the board shows it.
    await B.page.locator(".nav-badge", { hasText: "1" }).waitFor();
    await navTab(B.page).click();
    assert.match(await chosenTab(B.page), /^Em andamento/);
    const bRow = row(B.page, a.user.name);
    await bRow.getByText(`${a.user.name} quer trocar 4 subs com você. Aceita?`).waitFor();
    await shot(B.page, "tradeloop-request-1100x720.png");
    await bRow.getByRole("button", { name: "Aceitar" }).click();

    const aRow = row(A.page, b.user.name);
    await boardTab(A.page, /Em andamento/).click();
    await aRow.getByText(`Dê 4 subs para ${b.user.name}`, { exact: false }).waitFor();
    await bRow.getByText(`Dê 4 subs para ${a.user.name}`, { exact: false }).waitFor();
    assert.equal(await aRow.getByRole("link", { name: "Abrir canal" }).getAttribute("href"), "https://www.youtube.com/@bia_streams");
    await aRow.getByRole("button", { name: "Já dei os subs" }).click();
    await aRow.getByText(`Você confirmou. Aguardando ${b.user.name} confirmar.`).waitFor();
    await B.page.locator(".nav-badge", { hasText: "1" }).waitFor();
    await bRow.getByRole("button", { name: "Já dei os subs" }).click();

    for (const [{ page }, other] of [
      [A, b],
      [B, a],
    ]) {
      await page.getByText("Nenhuma troca em andamento.").waitFor();
      await boardTab(page, "Histórico").click();
      const done = row(page, other.user.name);
      await done.getByText("Troca concluída pelos dois lados.").waitFor();
      assert.equal(await done.locator(".badge").getAttribute("class"), "badge st-completed");
    }
    await B.page.locator(".nav-badge").waitFor({ state: "detached" });
    assert.equal(h.control.swapsOf(a.user.sub).history[0].status, "completed");
    await A.context.close();
    await B.context.close();
  });

  it("keeps a saved profile across a reload and lays out in one column at 760 px", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await openBoard(token);
    const save = page.locator(".swap-profile .btn-block");
    await until(() => byToken(token, "GET", "/api/swaps/profile").length === 1, { what: "the profile read" });
    await until(async () => (await save.isDisabled()) && (await save.textContent()) === "Salvar", { what: "the loaded form" });
    await page.getByText("Aparecer na lista de trocas").click();
    await page.locator(".swap-profile").getByRole("button", { name: "+" }).click();
    await page.locator(".swap-profile").getByPlaceholder("Ex: Troco subs do mesmo tier").fill("só tier 1");
    await save.click();
    await page.locator(".swap-profile").getByText("Salvo").waitFor();
    assert.deepEqual(h.control.swapsProfile(m.user.sub), { available: true, quantity: 2, autoAccept: false, message: "só tier 1" });

    await page.reload();
    await shellShown(page);
    await navTab(page).click();
    const profile = page.locator(".swap-profile");
    await until(async () => (await profile.getByRole("spinbutton").inputValue()) === "2", { what: "the stored quantity" });
    assert.equal(await profile.getByPlaceholder("Ex: Troco subs do mesmo tier").inputValue(), "só tier 1");
    assert.equal(await profile.locator("input.switch").first().isChecked(), true);
    assert.equal(await save.isDisabled(), true);

    await page.setViewportSize({ width: 760, height: 720 });
    const cols = await page.locator(".swap-layout").evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
    assert.equal(cols, 1);
    await shot(page, "tradeloop-760.png");
    await context.close();
  });

  it("stays usable with hostile swaps messages and a backend that refuses or is late", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await openBoard(token);
    await until(() => byToken(token, "GET", "/api/swaps/stream").length >= 1, { what: "the swaps stream" });
    h.control.setSwaps({
      active: [{ id: "ok", status: "pending", role: "target", quantity: 2, other: { name: "Real", avatar: "javascript:alert(1)" } }, { id: 2, status: "pending" }, null, "x"],
      history: [42, { id: 9, status: "completed", role: "requester", quantity: "muitos", other: ["x"] }],
      disputes: [{ id: 3, status: "disputed", role: "target", other: null }],
    });
    await page.locator(".nav-badge", { hasText: "1" }).waitFor();
    await boardTab(page, /Em andamento/).click();
    await row(page, "Real").waitFor();
    assert.equal(await page.locator(".swap-row").count(), 1);
    assert.equal(await row(page, "Real").locator("img").count(), 0);
    assert.equal(await boardTab(page, /Disputas/).textContent(), "Disputas 1");
    await boardTab(page, "Histórico").click();
    await page.getByText("você propôs · 0 subs").waitFor();

    // A refused save and a save whose reply comes late: neither shows "Salvo" before the backend agreed.
    const save = page.locator(".swap-profile .btn-block");
    await until(() => byToken(token, "GET", "/api/swaps/profile").length === 1, { what: "the profile read" });
    await page.locator(".swap-profile").getByPlaceholder("Ex: Troco subs do mesmo tier").fill("oi");
    const refuse = h.control.rule({ method: "PUT", path: "/api/swaps/profile", token, status: 400, body: { error: "não" }, times: 1 });
    await save.click();
    await until(() => byToken(token, "PUT", "/api/swaps/profile").length === 1, { what: "the refused save" });
    await until(async () => !(await save.isDisabled()), { what: "the button back" });
    assert.equal(await save.textContent(), "Salvar");
    refuse();
    const release = h.control.rule({ method: "PUT", path: "/api/swaps/profile", token, status: null, hold: true, times: 1 });
    await save.click();
    await until(() => byToken(token, "PUT", "/api/swaps/profile").length === 2, { what: "the held save" });
    await boardTab(page, "Encontrar").click();
    await page.locator(".browse-bar").waitFor();
    assert.equal(await save.isDisabled(), true);
    assert.notEqual(await save.textContent(), " Salvo");
    release();
    await page.locator(".swap-profile").getByText("Salvo").waitFor();
    await context.close();
  });
});

describe("tradeloop fake backend", () => {
  const call = async (token, method, p, body) => {
    const res = await fetch(h.backend.url + p, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    });
    return [res.status, await res.json()];
  };

  it("lists available members by query and sort, and moves swaps only as the rules allow", async () => {
    const me = member();
    const tag = `zq${Date.now() % 100000}`;
    const [p1, p2, p3] = [member({ name: `${tag} Um` }), member({ name: `${tag} Dois`, channels: [{ platform: "youtube", slug: "canal2" }] }), member({ name: `${tag} Três` })];
    const t = me.token();
    assert.deepEqual(await call(p1.token(), "PUT", "/api/swaps/profile", { available: true, quantity: 2, autoAccept: false, message: "a" }), [
      200,
      { available: true, quantity: 2, autoAccept: false, message: "a" },
    ]);
    await call(p2.token(), "PUT", "/api/swaps/profile", { available: true, quantity: 5, autoAccept: true, message: "" });
    for (const bad of [{ available: "sim", quantity: 1, autoAccept: false, message: "" }, { available: true, quantity: 0, autoAccept: false, message: "" }, { available: true, quantity: 1, autoAccept: false, message: "x".repeat(281) }, "not json"]) {
      assert.equal((await call(p3.token(), "PUT", "/api/swaps/profile", bad))[0], 400);
    }
    const names = async (q, sort) => (await call(t, "GET", `/api/swaps/available?q=${encodeURIComponent(q)}&sort=${sort}`))[1].items.map((i) => i.name);
    assert.deepEqual(await names(tag, "recent"), [`${tag} Dois`, `${tag} Um`]);
    assert.deepEqual(await names(tag.toUpperCase(), "qty"), [`${tag} Dois`, `${tag} Um`]);
    assert.deepEqual(await names("canal2", "recent"), [`${tag} Dois`]);
    assert.deepEqual(await names(`${tag} Três`, "recent"), []);

    assert.equal((await call(t, "POST", "/api/swaps", { targetId: me.user.sub, quantity: 1, message: "" }))[0], 400);
    assert.equal((await call(t, "POST", "/api/swaps", { targetId: p1.user.sub, quantity: -1, message: "" }))[0], 400);
    const [, { id }] = await call(t, "POST", "/api/swaps", { targetId: p1.user.sub, quantity: 2, message: "oi" });
    const [, { id: auto }] = await call(t, "POST", "/api/swaps", { targetId: p2.user.sub, quantity: 1, message: "" });
    assert.deepEqual(
      h.control.swapsOf(me.user.sub).active.map((s) => [s.id, s.status, s.role]),
      [
        [auto, "accepted", "requester"],
        [id, "pending", "requester"],
      ],
    );
    // Each step: who acts, what, and the status that follows (or the refusal).
    const steps = [
      [me, "accept", 409],
      [p3, "cancel", 404],
      [p1, "confirm", 409],
      [p1, "accept", 200, "accepted"],
      [me, "confirm", 200, "accepted"],
      [me, "confirm", 200, "accepted"],
      [p1, "confirm", 200, "completed"],
      [p1, "dispute", 409, "completed"],
    ];
    for (const [who, action, status, after] of steps) {
      assert.equal((await call(who.token(), "POST", `/api/swaps/${id}/${action}`, {}))[0], status, `${action} → ${status}`);
      if (after) assert.equal([...Object.values(h.control.swapsOf(p1.user.sub))].flat().find((s) => s.id === id).status, after);
    }
    assert.equal((await call(p2.token(), "POST", `/api/swaps/${auto}/dispute`, {}))[0], 200);
    assert.deepEqual(h.control.swapsOf(me.user.sub).disputes.map((s) => s.id), [auto]);
    const trust = (await call(t, "GET", `/api/swaps/available?q=${tag}&sort=qty`))[1].items.map((i) => [i.name, i.trust, i.completed]);
    assert.deepEqual(trust, [
      [`${tag} Dois`, 85, 0],
      [`${tag} Um`, 100, 1],
    ]);
  });
});
