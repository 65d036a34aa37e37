// Page flow: every page as a finished product, at the window's minimum, default and a maximised size, in
// the three languages, with a crowded community: long names, twelve channels, big counts, broken pictures.
// Everything is judged from what the browser laid out; screenshots of each page and size are kept.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { artefacts, until } from "../harness.mjs";
import { authShown, h, member, shellShown } from "../kit.mjs";
import { crowdedLive, fillCrowd } from "../../../tests/fake-backend/crowd.mjs";
import { LOOKS } from "../looks.mjs";

const SIZES = [
  [880, 560],
  [1100, 720],
  [1600, 1000],
];
// Widths where the top bar, the tiles, the swap rows and the partner cards change their arrangement.
const NARROW = [
  [760, 720],
  [781, 720],
  [820, 720],
  [860, 720],
];
// Contrast text must reach against its background (WCAG's level for text). Text on the edition's own
// fills (the accent, its gradient, the live red and the platforms' colours, with the text colour each
// fill comes with) keeps those colours as they are and is not judged here.
const CONTRAST = { min: 4.5, fills: ["--accent", "--grad-a", "--grad-b", "--live"], platforms: ["#53fc18", "#9146ff", "#ff0033"] };
const LANGS = [
  ["pt-BR", "Esconde o app na bandeja do sistema e continua contando (não pausa nada). Clique no ícone da bandeja para voltar."],
  ["en-US", "Hides the app in the system tray and keeps counting (nothing pauses). Click the tray icon to bring it back."],
  ["es-ES", "Oculta la app en la bandeja del sistema y sigue contando (no pausa nada). Haz clic en el icono de la bandeja para volver."],
];
const COLUMNS = ["1", "2", "4", "6", "8", "12"];
const EMPTY_LIVE = () => ({ ts: Date.now(), source: "fake", totalOnline: 0, liveCount: 0, channels: [] });

// Players never reach the network; pictures on the platforms' hosts fail like the backend's broken ones.
const MEDIA_HOSTS = /^https:\/\/(www\.youtube\.com|player\.twitch\.tv|static-cdn\.jtvnw\.net|yt3\.ggpht\.com|i\.ytimg\.com)\//;
const STUB_PAGE = "<!doctype html><title>player stub</title><body style='margin:0;background:#1d2b3a'></body>";
const stubMedia = (context) =>
  context.route(MEDIA_HOSTS, (route) =>
    route.request().resourceType() === "image"
      ? route.fulfill({ status: 404, body: "" })
      : route.fulfill({ status: 200, contentType: "text/html", body: STUB_PAGE }),
  );

// The update banner of the sign-in screen: a host whose updater announces a version and holds its download.
const updaterHost = () => {
  window.__hostReply = (command) => {
    if (command === "plugin:updater|check") return { rid: 1, version: "1.0.9", currentVersion: "1.0.8", date: null, body: "", rawJson: {} };
    if (command === "plugin:updater|download_and_install") return new Promise(() => {});
    return null;
  };
};

// Screenshots of every size in Portuguese and for the build of every platform, of the default size in the other languages.
const shot = (page, name) =>
  /-pt-BR|1100x720|781x720|-all/.test(name) ? page.screenshot({ animations: "disabled", path: path.join(artefacts, `layout-${name}.png`) }) : null;
const toTop = (page) => page.evaluate(() => window.scrollTo(0, 0));
const toGrid = (page) =>
  page.evaluate(() => window.scrollTo(0, document.querySelector(".mv-toolbar").getBoundingClientRect().top + scrollY - 70));
const tab = async (page, n, ready) => {
  await page.click(`.topnav button >> nth=${n}`);
  await page.locator(ready).first().waitFor();
};

/**
 * What is wrong with the page as laid out: content wider than its card or row, a badge on two lines, a
 * name cut without an ellipsis or squeezed away, a link icon not whole, a count cut, a picture drawn
 * broken, initials missing or out of their circle, a trust meter not filled to its value, a toolbar
 * separator at the end or start of a row, a tab label cut, a tile's text out of its tile, cards or badges
 * of one grid row out of line, a swap row's next step squeezed, its badge off the name's line or its
 * actions out of place, text without contrast enough.
 */
async function faults(contrastRule) {
  // Judged at rest: pages rise into place when shown, and every picture has loaded or failed and the page
  // has answered a failure (it draws the next frame after the picture's error); one still broken after
  // the deadline is reported below.
  const broken = () => [...document.images].filter((i) => i.complete && i.naturalWidth === 0 && i.getClientRects().length > 0);
  // The top bar is measured again after every change of width: its labels settle a frame or two later.
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const all = (sel) => [...document.querySelectorAll(sel)].filter(shown);
  const settled = () =>
    document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity || a.playState !== "running") &&
    [...document.images].every((i) => i.complete) &&
    broken().length === 0 &&
    tabLabelFaults(all).length === 0;
  for (let end = Date.now() + 10_000; !settled() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 30));
  const out = [];
  const label = (el) => `${el.className.baseVal ?? el.className} "${el.textContent.trim().slice(0, 24)}"`;
  const boxes =
    ".card, .tile, .mv-card, .mv-meta, .mv-id, .mv-name, .mv-state, .mv-viewers, .plat-badge, .badge, .chip, .count-pill, .ov-pair, " +
    ".mv-toolbar, .mv-tools, .mv-group, .seg, .swap-card-head, .swap-who, .chan-line, .chan-line a, .trust, .swap-card-foot, " +
    ".swap-row-main, .swap-row-top, .swap-actions, .rank-list > li, .rank-name, .stat, .acc-line, .topbar, .auth-form, .field";
  for (const el of all(boxes)) {
    if (el.scrollWidth > el.clientWidth) out.push(`overflows ${el.scrollWidth - el.clientWidth}px: ${label(el)}`);
  }
  for (const el of all(".plat-badge, .badge, .chip, .btn, .count-pill")) {
    if (el.scrollHeight > el.clientHeight) out.push(`on two lines: ${label(el)}`);
  }
  for (const el of all(".mv-name .ellipsis, .swap-who > b, .swap-row-top > b, .rank-name > b, .chan-line .ellipsis, .rank-chan")) {
    const cs = getComputedStyle(el);
    if (el.scrollWidth > el.clientWidth && (cs.textOverflow !== "ellipsis" || cs.overflowX !== "hidden" || cs.whiteSpace !== "nowrap"))
      out.push(`cut without an ellipsis: ${label(el)}`);
    if (el.clientWidth < 14) out.push(`name squeezed to ${el.clientWidth}px: ${label(el)}`);
  }
  for (const icon of all(".mv-name > svg, .chan-line a > svg")) {
    const r = icon.getBoundingClientRect();
    const card = icon.closest(".card, .mv-card").getBoundingClientRect();
    if (Math.round(r.width) !== Number(icon.getAttribute("width")) || r.right > card.right || r.left < card.left)
      out.push(`link icon not whole (${r.width}px): ${label(icon.closest("a"))}`);
  }
  for (const n of all(".mv-viewers .ellipsis")) {
    const card = n.closest(".mv-card").getBoundingClientRect();
    const r = n.getBoundingClientRect();
    if (n.scrollWidth > n.clientWidth || r.right > card.right) out.push(`count cut: ${label(n.closest(".mv-card"))}`);
  }
  for (const img of broken()) out.push(`broken picture: ${img.src}`);
  if (![...document.images].every((i) => i.complete)) out.push("pictures still loading");
  for (const face of all(".bg-face")) {
    const ini = face.querySelector(".avatar-ini");
    const eq = face.querySelector(".eq");
    if (!ini || !eq) continue;
    const text = document.createRange();
    text.selectNodeContents(ini);
    const a = text.getBoundingClientRect();
    const b = eq.getBoundingClientRect();
    if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) out.push(`equalizer over the initials "${ini.textContent}"`);
  }
  for (const t of all(".trust")) {
    const value = Number(t.querySelector(".trust-val").textContent);
    const track = t.querySelector(".trust-bar").getBoundingClientRect();
    const fill = t.querySelector(".trust-bar > *").getBoundingClientRect();
    if (Math.abs(fill.width - (track.width * value) / 100) > 1 || fill.height !== track.height)
      out.push(`trust ${value} filled ${fill.width} of ${track.width}`);
  }
  const tools = document.querySelector(".mv-tools");
  if (tools && shown(tools)) {
    const clip = tools.getBoundingClientRect();
    const items = all(".mv-tools .seg, .mv-tools .btn");
    for (const sep of all(".mv-sep")) {
      const r = sep.getBoundingClientRect();
      if (r.right <= clip.left) continue; // cut off: the group it stands before starts a row
      const row = items.filter((i) => {
        const b = i.getBoundingClientRect();
        return b.top < r.bottom && b.bottom > r.top;
      });
      if (!row.some((i) => i.getBoundingClientRect().right <= r.left)) out.push("a separator starts a row");
      if (!row.some((i) => i.getBoundingClientRect().left >= r.right)) out.push("a separator ends a row");
    }
  }
  out.push(...tabLabelFaults(all), ...tileTextFaults(all), ...avatarFaults(all), ...lineUpFaults(all), ...swapRowFaults(all));
  out.push(...contrastFaults(shown, contrastRule));
  return out;

  /** Tab labels are whole, or all of them have given way to their icons, each button titled with its label. */
  function tabLabelFaults(all) {
    const L = window.__looks;
    const out = [];
    const buttons = all(".topnav > button");
    const labels = buttons.map((b) => b.querySelector(".lbl"));
    const drawn = labels.filter((l) => l.getClientRects().length > 0 && getComputedStyle(l).visibility !== "hidden");
    if (drawn.length !== 0 && drawn.length !== labels.length) out.push(`${drawn.length} of ${labels.length} tab labels shown`);
    for (const [i, b] of buttons.entries()) {
      const l = labels[i];
      if (drawn.includes(l)) {
        const cs = getComputedStyle(l);
        const whole = L.labelWhole({ text: l.textContent, scrollWidth: l.scrollWidth, clientWidth: l.clientWidth, textOverflow: cs.textOverflow });
        if (!whole || !L.inside(l.getBoundingClientRect(), b.getBoundingClientRect())) out.push(`tab label cut: "${l.textContent}"`);
      } else if (b.title !== l.textContent) out.push(`tab "${l.textContent}" without its label as tooltip (${JSON.stringify(b.title)})`);
    }
    const right = document.querySelector(".topbar-right")?.getBoundingClientRect();
    const last = buttons.at(-1)?.getBoundingClientRect();
    if (right && last && last.right > right.left + 0.5) out.push(`tabs run under the right-hand group by ${last.right - right.left}px`);
    return out;
  }

  /** A tile's text lies inside its player box, or has given way to its icon with the text as tooltip. */
  function tileTextFaults(all) {
    const out = [];
    for (const face of all(".mv-player .queued-face, .mv-player .native-dev")) {
      const text = face.textContent.trim();
      const box = face.closest(".mv-player").getBoundingClientRect();
      if (parseFloat(getComputedStyle(face).fontSize) === 0) {
        if (face.title.trim() !== text) out.push(`tile text gone without a tooltip: "${text}"`);
        continue;
      }
      for (const node of face.querySelectorAll("span, svg")) {
        if (!window.__looks.inside(node.getBoundingClientRect(), box)) out.push(`tile text out of its tile: "${text}"`);
      }
      const r = document.createRange();
      r.selectNodeContents(face);
      for (const rect of r.getClientRects()) {
        if (rect.width > 0 && !window.__looks.inside(rect, box)) {
          out.push(`tile text out of its tile by ${Math.round(Math.max(box.top - rect.top, rect.bottom - box.bottom, box.left - rect.left, rect.right - box.right))}px: "${text}"`);
          break;
        }
      }
    }
    return out;
  }

  /**
   * A member without a picture address shows their initials, drawn inside the circle; a picture element
   * always has an address. A picture that failed stays the plain round background, never the initials.
   */
  function avatarFaults(all) {
    const out = [];
    for (const a of all(".avatar")) {
      if (a.tagName === "IMG") {
        if (!a.getAttribute("src")?.trim()) out.push(`picture without an address in ${a.parentElement.className}`);
        continue; // a broken one is reported above
      }
      if (!a.classList.contains("avatar-ini")) {
        if (a.textContent.trim() !== "") out.push(`failed picture replaced by "${a.textContent.trim()}" in ${a.parentElement.className}`);
        continue;
      }
      if (a.textContent.trim() === "") {
        out.push(`empty initials in ${a.parentElement.className}`);
        continue;
      }
      const r = document.createRange();
      r.selectNodeContents(a);
      if (!window.__looks.inside(r.getBoundingClientRect(), a.getBoundingClientRect())) out.push(`initials "${a.textContent}" out of their circle`);
    }
    return out;
  }

  /** Cards of one grid row: as high as each other, their platform badges and their feet at the same height. */
  function lineUpFaults(all) {
    const out = [];
    const rows = (cards) => {
      const by = new Map();
      for (const c of cards) {
        const top = Math.round(c.getBoundingClientRect().top);
        by.set(top, [...(by.get(top) ?? []), c]);
      }
      return [...by.values()].filter((r) => r.length > 1);
    };
    const offsets = (row, sel) =>
      row.flatMap((c) => [...c.querySelectorAll(sel)].filter((e) => e.getClientRects().length).map((e) => Math.round(e.getBoundingClientRect().top - c.getBoundingClientRect().top)));
    for (const grid of all(".mv-grid, .swap-grid")) {
      for (const row of rows([...grid.children].filter((c) => c.getClientRects().length))) {
        const heights = row.map((c) => Math.round(c.getBoundingClientRect().height));
        if (new Set(heights).size > 1) out.push(`cards of one row ${heights.join("/")} px high in ${grid.className}`);
        for (const sel of [".mv-state .plat-badge", ".mv-name", ".mv-viewers", ".swap-card-foot .btn", ".trust"]) {
          const at = offsets(row, sel);
          if (at.length === row.length && Math.max(...at) - Math.min(...at) > 1) out.push(`${sel} at ${at.join("/")} px in one row of ${grid.className}`);
        }
      }
    }
    return out;
  }

  /**
   * A swap row: its badge on the name's line; its next step as wide as the row's text column, breaking a word
   * only when it is longer than a line; its actions at the right, at most 55% of the row.
   */
  function swapRowFaults(all) {
    const out = [];
    for (const row of all(".swap-row")) {
      const name = row.querySelector(".swap-row-top > b").getBoundingClientRect();
      const badge = row.querySelector(".swap-row-top > .badge").getBoundingClientRect();
      if (badge.top >= name.bottom || badge.bottom <= name.top) out.push(`badge off the name's line: "${row.querySelector(".badge").textContent}"`);
      const main = row.querySelector(".swap-row-main").getBoundingClientRect();
      const next = row.querySelector(".next-step");
      const width = next.getBoundingClientRect().width;
      if (width < main.width - 1) out.push(`next step ${Math.round(width)} of ${Math.round(main.width)}px wide`);
      // The actions stand at the row's right, at most 55% of it wide, each of their lines flush right.
      const actions = row.querySelector(".swap-actions");
      if (actions) {
        const box = row.getBoundingClientRect();
        const cs = getComputedStyle(row);
        const right = box.right - parseFloat(cs.borderRightWidth) - parseFloat(cs.paddingRight);
        const a = actions.getBoundingClientRect();
        if (a.width > box.width * 0.55 + 0.5) out.push(`actions ${Math.round(a.width)} of ${Math.round(box.width)}px of their row`);
        const lines = new Map();
        for (const b of actions.children) {
          const r = b.getBoundingClientRect();
          lines.set(Math.round(r.top), Math.max(lines.get(Math.round(r.top)) ?? -Infinity, r.right));
        }
        for (const end of lines.values()) if (Math.abs(end - right) > 1) out.push(`a line of actions ends ${Math.round(right - end)}px left of its row's right`);
      }
      const walker = document.createTreeWalker(next, NodeFilter.SHOW_TEXT);
      for (let t; (t = walker.nextNode()); ) {
        for (const m of t.textContent.matchAll(/\S+/g)) {
          const r = document.createRange();
          r.setStart(t, m.index);
          r.setEnd(t, m.index + m[0].length);
          const parts = [...r.getClientRects()].filter((x) => x.width > 0);
          const long = parts.reduce((s, x) => s + x.width, 0);
          if (parts.length > 1 && new Set(parts.map((x) => Math.round(x.top))).size > 1 && long <= width) out.push(`word broken though it fits a line: "${m[0]}"`);
        }
      }
    }
    return out;
  }

  /** Text (and placeholders) against the background drawn behind it; a disabled control's text is left out. */
  function contrastFaults(shown, { min, fills: props, platforms }) {
    const L = window.__looks;
    const root = getComputedStyle(document.documentElement);
    const fills = [...props.map((p) => root.getPropertyValue(p).trim()), ...platforms].map(L.parseColor).filter(Boolean);
    const els = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let t; (t = walker.nextNode()); ) if (t.textContent.trim() && t.parentElement) els.add(t.parentElement);
    for (const f of document.querySelectorAll("input:not([type=checkbox]):not([type=radio]), select")) els.add(f);
    const seen = new Map();
    const boxOf = (e) => {
      const cs = getComputedStyle(e);
      const bg = L.parseColor(cs.backgroundColor) ?? [0, 0, 0, 0];
      const stops = L.gradientColors(cs.backgroundImage);
      return { backgrounds: stops.length ? stops.map((c) => L.over(c, bg)) : [bg], raw: [bg, ...stops], opacity: Number(cs.opacity) };
    };
    for (const el of els) {
      if (!shown(el) || el.closest(":disabled, .is-disabled, [aria-disabled='true'], option, svg")) continue;
      const cs = getComputedStyle(el);
      if (parseFloat(cs.fontSize) === 0) continue;
      const chain = [];
      for (let e = el; e; e = e.parentElement) chain.unshift(boxOf(e));
      if (chain.some((b) => b.opacity === 0)) continue;
      const painted = chain.findLast((b) => b.raw.some((c) => c[3] > 0));
      if (painted && painted.raw.some((c) => L.isFill(c, fills))) continue;
      const colours = [];
      if (el.matches("input, select") && el.value === "" && el.placeholder) colours.push(["placeholder", getComputedStyle(el, "::placeholder").color]);
      else colours.push(["text", cs.color]);
      for (const [what, css] of colours) {
        const c = L.parseColor(css);
        if (!c || c[3] === 0) continue;
        const ratio = L.lowestContrast(L.drawnPairs(chain, c));
        if (ratio < min) {
          const text = (what === "placeholder" ? el.placeholder : el.value || el.textContent).trim().slice(0, 24);
          const key = `${el.className.baseVal ?? el.className}|${css}|${ratio.toFixed(1)}`;
          if (!seen.has(key)) seen.set(key, `contrast ${ratio.toFixed(2)} of ${what} ${css} in ${el.tagName.toLowerCase()}.${key.split("|")[0]} "${text}"`);
        }
      }
    }
    return [...seen.values()];
  }
}

/** The rows the toolbar's groups stand in, as numbers of groups per row. */
const toolbarRows = () => {
  const rows = new Map();
  const middle = (el) => {
    const r = el.getBoundingClientRect();
    return Math.round((r.top + r.bottom) / 2);
  };
  for (const g of document.querySelectorAll(".mv-group")) rows.set(middle(g), (rows.get(middle(g)) ?? 0) + 1);
  const title = middle(document.querySelector(".mv-title"));
  return { groups: [...rows.values()], besideTitle: [...rows.keys()].some((m) => Math.abs(m - title) < 4) };
};

/** The claim flow's steps waiting to be done against the guide's own: circle colours and how faded. */
const stepLooks = () => {
  const look = (li) => {
    let opacity = 1;
    for (let e = li; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    const n = getComputedStyle(li.querySelector(":scope > .step-n"));
    return { background: n.backgroundColor, color: n.color, shadow: n.boxShadow, opacity: Math.round(opacity * 100) / 100 };
  };
  return {
    guide: [...document.querySelectorAll(".setup > ol.steps > .step.is-todo")].map(look),
    claim: [...document.querySelectorAll(".claim-flow > .step.is-todo")].map(look),
  };
};

/** Statistic tiles per row, in order. */
const statRows = () => {
  const rows = new Map();
  for (const s of document.querySelectorAll(".stat")) {
    const top = Math.round(s.getBoundingClientRect().top);
    rows.set(top, (rows.get(top) ?? 0) + 1);
  }
  return [...rows.values()];
};

const checkPage = async (page, where) => {
  await page.evaluate(LOOKS);
  assert.deepEqual(await page.evaluate(faults, CONTRAST), [], where);
};

async function checkLives(page, where, { setup, columns = COLUMNS }) {
  await toTop(page);
  await checkPage(page, `${where} lives, hidden`);
  if (setup) {
    const gap = await page.evaluate(
      () => document.querySelector(".overview").getBoundingClientRect().top - document.querySelector(".setup").getBoundingClientRect().bottom,
    );
    assert.equal(gap, 12, `${where}: gap between the setup card and the tiles`);
    const looks = await page.evaluate(stepLooks);
    assert.equal(looks.claim.length, 3, `${where}: the claim flow waits at its first step`);
    assert.equal(looks.guide.length, 1);
    for (const l of looks.claim) assert.deepEqual(l, looks.guide[0], `${where}: a waiting sub-step looks like a waiting step`);
  }
  // The channels' pictures failed and left the plain round background in their place; the one channel
  // without a picture shows its initials.
  assert.equal(await page.locator(".mv-card span.avatar:not(.avatar-ini)").count(), 11, `${where}: pictures that never load`);
  assert.equal(await page.locator(".mv-card .bg-face .avatar-ini").count(), 1, `${where}: initials`);
  await shot(page, `lives-top-${where}`);
  await toGrid(page);
  await shot(page, `lives-hidden-${where}`);
  const hidden = await page.evaluate(toolbarRows);
  await page.locator(".mv-toolbar .seg button >> nth=1").click();
  const onScreen = await page.evaluate(toolbarRows);
  if (where.startsWith("1100")) {
    // At the default size: one row, or the heading over one row of controls.
    assert.deepEqual(hidden.groups, [hidden.groups[0]], `${where}: hidden mode toolbar ${JSON.stringify(hidden)}`);
    assert.deepEqual(onScreen.groups, [3], `${where}: on-screen toolbar ${JSON.stringify(onScreen)}`);
  }
  for (const n of columns) {
    await page.locator(".seg-cols button", { hasText: new RegExp(`^${n}$`) }).click();
    await checkPage(page, `${where} lives, ${n} a row`);
  }
  await toGrid(page);
  await shot(page, `lives-12-${where}`);
  await page.locator(".mv-toolbar .seg button >> nth=0").click();
}

/** Switches the signed-in page's language with the profile's picker (the i-th language). */
const speak = async (page, i) => {
  await tab(page, 3, ".lang-pick");
  await page.click(`.lang-pick button >> nth=${i}`);
  await page.locator(`.lang-pick button.on >> nth=0`).filter({ hasText: ["Português", "English", "Español"][i] }).waitFor();
};

describe("layout", () => {
  it("every page holds long names, big counts and broken pictures at 880 x 560, 1100 x 720 and 1600 x 1000, in three languages", async () => {
    const m = member({ name: "Marina Souza" });
    const untake = fillCrowd(h.control, h.backend.url, m.user);
    h.control.setLive(crowdedLive(h.backend.url));
    const { page, context } = await h.open({ token: m.token(), setup: stubMedia });
    try {
      await shellShown(page);
      await page.locator(".setup").waitFor();
      await page.locator(".mv-card").first().waitFor();
      for (const [i, [locale, trayHint]] of LANGS.entries()) {
        await speak(page, i);
        assert.equal(await page.locator(".topbar-right .btn-ghost").getAttribute("title"), trayHint);
        for (const [width, height] of SIZES) {
          const where = `${width}x${height}-${locale}`;
          await page.setViewportSize({ width, height });
          await tab(page, 0, ".mv-card");
          await checkLives(page, where, { setup: true });

          await tab(page, 1, ".swap-row");
          await checkPage(page, `${where} swap rows`);
          await shot(page, `swap-rows-${where}`);
          await page.locator(".tabs button >> nth=0").click();
          await page.locator(".swap-card").first().waitFor();
          const trust = await page.locator(".trust-val").allTextContents();
          for (const v of ["100", "80", "45", "12"]) assert.ok(trust.includes(v), `${where}: trust ${v} among ${trust}`);
          await checkPage(page, `${where} partners`);
          await page.locator(".swap-grid").scrollIntoViewIfNeeded();
          await shot(page, `swap-partners-${where}`);

          await tab(page, 2, ".rank-list li");
          await checkPage(page, `${where} ranking`);
          const podium = await page.locator(".podium-card").evaluateAll((cs) => cs.map((c) => Math.round(c.getBoundingClientRect().width)));
          assert.deepEqual(podium, [podium[0], podium[0], podium[0]], `${where}: podium columns`);
          await shot(page, `ranking-${where}`);

          await tab(page, 3, ".stat-grid");
          await until(async () => (await page.locator(".stat-num .vn-spinner").count()) === 0, { what: "statistics" });
          await checkPage(page, `${where} profile`);
          const rows = await page.evaluate(statRows);
          assert.ok([[4], [2, 2], [1, 1, 1, 1]].some((r) => JSON.stringify(r) === JSON.stringify(rows)), `${where}: tiles ${rows}`);
          const account = await page.evaluate(() => [".account-grid", ".account-card"].map((s) => document.querySelector(s).getBoundingClientRect().width));
          assert.equal(account[1], account[0], `${where}: the one account card fills its grid`);
          await shot(page, `profile-${where}`);
        }
        // The widths where the top bar's labels, the tiles, the swap rows and the partner cards rearrange.
        for (const [width, height] of NARROW) {
          const where = `${width}x${height}-${locale}`;
          await page.setViewportSize({ width, height });
          await tab(page, 0, ".mv-card");
          await checkLives(page, where, { setup: true, columns: ["4", "8", "12"] });
          await tab(page, 1, ".swap-row");
          await checkPage(page, `${where} swap rows`);
          await shot(page, `swap-rows-${where}`);
          await page.locator(".tabs button >> nth=0").click();
          await page.locator(".swap-card").first().waitFor();
          await checkPage(page, `${where} partners`);
          await page.locator(".swap-grid").scrollIntoViewIfNeeded();
          await shot(page, `swap-partners-${where}`);
        }
      }

      // The page's left edge, top bar included, stays put between a short page and a long one.
      await page.setViewportSize({ width: 1600, height: 1000 });
      const edges = async () =>
        page.evaluate(() => ({
          long: document.documentElement.scrollHeight > innerHeight,
          bar: document.querySelector(".topbar").getBoundingClientRect().width,
          page: [...document.querySelectorAll(".page-wrap")].find((e) => e.getClientRects().length).getBoundingClientRect().left,
        }));
      await tab(page, 2, ".rank-list li");
      const short = await edges();
      await tab(page, 0, ".mv-card");
      const long = await edges();
      assert.deepEqual([short.long, long.long], [false, true], "a short page and a long one");
      assert.deepEqual({ ...short, long: 0 }, { ...long, long: 0 });
    } finally {
      await context.close();
      untake();
      h.control.setLive(EMPTY_LIVE());
    }
  });

  it("a build that shows every platform draws badges, queued cards and live-view stand-ins that hold, in Spanish's longer words", async () => {
    const m = member({ name: "Todas Plataformas" });
    h.control.setLive(crowdedLive(h.backend.url, { twitch: 6 }));
    const { page, context } = await h.open({ build: "none", token: m.token(), setup: stubMedia });
    try {
      await shellShown(page);
      await page.locator(".mv-card.queued").first().waitFor();
      await speak(page, 2);
      for (const [width, height] of [...NARROW, ...SIZES]) {
        await page.setViewportSize({ width, height });
        await tab(page, 0, ".mv-card");
        await checkLives(page, `${width}x${height}-es-ES-all`, { setup: false, columns: ["2", "4", "6", "8", "12"] });
      }
    } finally {
      await context.close();
      h.control.setLive(EMPTY_LIVE());
    }
  });

  it("the sign-in screen holds in both modes, fits the default window and does not scroll for the update banner", async () => {
    for (const banner of [false, true]) {
      const { page, context } = await h.open({ host: banner, init: banner ? [updaterHost] : [] });
      await authShown(page);
      if (banner) await page.locator(".update-banner").waitFor();
      for (const [i, [locale]] of LANGS.entries()) {
        await page.click(`.lang-flags .flag-btn >> nth=${i}`);
        for (const [width, height] of banner ? SIZES.slice(1) : SIZES) {
          const where = `${width}x${height}-${locale}${banner ? "-banner" : ""}`;
          await page.setViewportSize({ width, height });
          // Registration is the taller form: it must fit the default window, the update banner shown or not.
          for (const mode of [1, 0]) {
            await page.click(`.seg button >> nth=${mode}`);
            await checkPage(page, `${where} sign-in ${mode}`);
            const scroll = await page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
            if (height >= 720) assert.equal(scroll, 0, `${where}: no scrolling in mode ${mode}`);
            await shot(page, `sign-in-${mode ? "register" : "login"}-${where}`);
          }
        }
      }
      await context.close();
    }
  });
});
