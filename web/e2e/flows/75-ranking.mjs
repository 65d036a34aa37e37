// Page flow: the ranking page against the fake backend's ranking.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { byToken, h, member, shellShown } from "../kit.mjs";

const openTab = (page, name) => page.locator(".topnav button").filter({ hasText: name }).click();
const noBrokenText = async (page) => assert.doesNotMatch(await page.locator("body").innerText(), /undefined|NaN|\[object Object\]/);

describe("ranking page", () => {
  it("shows the podium, the list and the member's own position from the backend's ranking", async () => {
    // Hours far above any other flow's members, so these five hold the first places.
    const ms = [1, 2, 3, 4, 5].map((i) => member({ name: `Ranking ${i}` }));
    ms.forEach((m, i) => h.control.setStats(m.user.sub, { onlineHours: 90_005 - i }));
    h.control.setRankEntry(ms[0].user.sub, { channels: [{ platform: "youtube", slug: "UCabcdefghijklmnopqrstuv" }] });
    h.control.setRankEntry(ms[3].user.sub, { channels: [{ platform: "youtube", slug: "quarto" }, { platform: "twitch", slug: "fora" }] });
    const me = ms[3];
    const token = me.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);
    assert.equal(byToken(token, "GET", "/api/ranking").length, 0, "nothing is read before the tab opens");
    // A picture the page can load: one of its own images.
    const picture = new URL(await page.getAttribute(".topbar-logo", "src"), page.url()).href;
    h.control.setRankEntry(ms[1].user.sub, { kickSlug: "so_kick", kickAvatar: picture });
    await openTab(page, "Ranking");
    await page.locator(".podium").waitFor();

    const cards = page.locator(".podium-card");
    assert.deepEqual(await cards.evaluateAll((cs) => cs.map((c) => c.className)), [
      "card podium-card place-1",
      "card podium-card place-2",
      "card podium-card place-3",
    ]);
    assert.deepEqual(await page.locator(".podium-medal").allTextContents(), ["🥇", "🥈", "🥉"]);
    assert.deepEqual(await page.locator(".podium-name").allTextContents(), ["Ranking 1", "Ranking 2", "Ranking 3"]);
    assert.equal(await cards.nth(0).locator(".muted.small").first().textContent(), "youtube.com/UCabcdefghijklmnopqrstuv");
    assert.equal(await cards.nth(0).locator(".podium-hours").textContent(), "90005h de app");
    // Kick channels are not shown in this build; the Kick picture still is.
    assert.equal(await cards.nth(1).locator("img.avatar").getAttribute("src"), picture);
    assert.equal(await cards.nth(1).locator(".muted.small").count(), 1);

    const rows = page.locator(".rank-list > li");
    assert.deepEqual((await rows.locator(".rank-pos").allTextContents()).slice(0, 2), ["#4", "#5"]);
    assert.equal(await rows.nth(0).getAttribute("class"), "is-me");
    assert.equal(await rows.nth(0).locator(".rank-name").innerText(), "Ranking 4 (você)\nYOUTUBE quarto");
    assert.equal(await page.locator(".rank-me").textContent(), "Sua posição #4 90002h");

    // Where the pixels are: first place in the middle and taller, the member's row marked at its left edge.
    const box = await cards.evaluateAll((cs) => cs.map((c) => c.getBoundingClientRect().toJSON()));
    assert.ok(box[1].left < box[0].left && box[0].left < box[2].left, "second, first, third from the left");
    assert.ok(box[0].height > box[1].height);
    assert.equal(await rows.nth(0).evaluate((r) => getComputedStyle(r).boxShadow.includes("inset")), true);
    await noBrokenText(page);
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "ranking-1100x720.png") });
    await page.setViewportSize({ width: 760, height: 720 });
    await until(() => cards.evaluateAll((cs) => cs[0].getBoundingClientRect().top < cs[1].getBoundingClientRect().top), {
      what: "the podium stacked",
    });
    await page.screenshot({ animations: "disabled", path: path.join(artefacts, "ranking-760.png"), fullPage: true });

    // Leaving the tab and coming back reads the ranking again at once.
    const before = byToken(token, "GET", "/api/ranking").length;
    await openTab(page, "Lives");
    await openTab(page, "Ranking");
    await until(() => byToken(token, "GET", "/api/ranking").length === before + 1, { what: "a new read" });
    await context.close();

    // A build without a flavor shows every platform: the Kick fallback channel and both of the fourth's channels.
    const plain = await h.open({ build: "none", token });
    await shellShown(plain.page);
    await openTab(plain.page, "Ranking");
    await plain.page.locator(".podium").waitFor();
    assert.equal(await plain.page.locator(".place-2 .muted.small").first().textContent(), "kick.com/so_kick");
    assert.equal(await plain.page.locator(".rank-list > li.is-me .rank-name").textContent(), "Ranking 4 (você) YouTube quarto Twitch fora");
    await plain.context.close();
  });

  it("stays usable with the Portuguese texts when the backend is down, slow or sends nonsense", async () => {
    const m = member();
    const token = m.token();
    const { page, context } = await h.open({ token });
    await shellShown(page);

    const down = h.control.rule({ method: "GET", path: "/api/ranking", token, status: 503, body: "" });
    await openTab(page, "Ranking");
    // The Lives page stays mounted, hidden, under the other tabs: only what is shown counts.
    const empty = page.locator(".empty").filter({ visible: true });
    await empty.filter({ hasText: "Sem dados de ranking ainda." }).waitFor();
    assert.deepEqual(await empty.locator("b, p").allTextContents(), ["Sem dados de ranking ainda.", "As horas com o app aberto aparecem aqui."]);
    down();

    for (const body of [{ top: "x", myRank: { a: 1 } }, [1, 2], { top: [{ id: { a: 1 }, name: { n: 1 }, rank: "1", onlineHours: null, channels: [{ platform: "youtube" }] }, null, {}] }]) {
      const undo = h.control.rule({ method: "GET", path: "/api/ranking", token, status: 200, body });
      await openTab(page, "Lives");
      await openTab(page, "Ranking");
      await page.locator(".podium, .empty").filter({ visible: true }).first().waitFor();
      await noBrokenText(page);
      undo();
    }

    const release = h.control.rule({ method: "GET", path: "/api/ranking", token, status: null, hold: true });
    await openTab(page, "Lives");
    await openTab(page, "Ranking");
    await page.locator(".loading-center").filter({ hasText: "Carregando…" }).waitFor();
    await openTab(page, "Perfil");
    await page.locator(".profile-hero").waitFor();
    release();
    await openTab(page, "Ranking");
    await page.locator(".podium, .empty").filter({ visible: true }).first().waitFor();
    await noBrokenText(page);
    await context.close();
  });
});
