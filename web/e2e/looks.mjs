// Rules the page flows judge the laid-out page by: colours and their contrast, computed from the colours
// the browser reports, and whether a label or a text fits its box. Plain functions, so that they are tested
// by themselves and carried into the page (`LOOKS`) where the flows evaluate them.

/** [r, g, b, a] (0-255, alpha 0-1) of a CSS colour: #hex, rgb(), rgba(), color(srgb …) or transparent; null otherwise. */
export function parseColor(css) {
  const s = String(css).trim();
  if (s === "transparent") return [0, 0, 0, 0];
  if (/^#([\da-f]{3,4}|[\da-f]{6}|[\da-f]{8})$/i.test(s)) {
    const h = s.length <= 5 ? [...s.slice(1)].map((c) => c + c) : s.slice(1).match(/../g);
    const v = h.map((x) => parseInt(x, 16));
    return [v[0], v[1], v[2], v.length > 3 ? v[3] / 255 : 1];
  }
  let m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+)(%?))?\s*\)$/.exec(s);
  if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : m[5] ? m[4] / 100 : +m[4]];
  m = /^color\(srgb\s+([-\d.e]+)\s+([-\d.e]+)\s+([-\d.e]+)(?:\s*\/\s*([\d.]+)(%?))?\s*\)$/.exec(s);
  if (m) {
    const c = (v) => Math.min(255, Math.max(0, v * 255));
    return [c(+m[1]), c(+m[2]), c(+m[3]), m[4] === undefined ? 1 : m[5] ? m[4] / 100 : +m[4]];
  }
  return null;
}

/** The colours a computed background-image draws with (the stops of its gradients). */
export function gradientColors(css) {
  const out = [];
  for (const m of String(css).matchAll(/rgba?\([^)]*\)|color\(srgb[^)]*\)/g)) {
    const c = parseColor(m[0]);
    if (c) out.push(c);
  }
  return out;
}

/** `top` drawn over `bottom` (source-over); both [r, g, b, a]. */
export function over(top, bottom) {
  const a = top[3] + bottom[3] * (1 - top[3]);
  if (a === 0) return [0, 0, 0, 0];
  const ch = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
  return [ch(0), ch(1), ch(2), a];
}

/** `c` at opacity `o` over `behind`. */
export const fade = (c, o, behind) => over([c[0], c[1], c[2], c[3] * o], behind);

/** Relative luminance of an opaque colour (WCAG 2). */
export function luminance([r, g, b]) {
  const lin = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** WCAG contrast ratio of two opaque colours, from 1 to 21. */
export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * The text's colour and its background as drawn, for a chain of boxes from the page's root to the text's
 * own box: each with the background candidates it paints (its colour, or each stop of a gradient over it)
 * and its opacity. Every combination of candidates is given, as [text, background] pairs of opaque colours.
 * A box with opacity draws itself and everything in it together, then fades that over what is behind it.
 */
export function drawnPairs(chain, text) {
  const base = [255, 255, 255, 1]; // the canvas under the root
  const walk = (i, behind) => {
    const box = chain[i];
    const pairs = [];
    for (const bg of box.backgrounds.length ? box.backgrounds : [[0, 0, 0, 0]]) {
      const inside = over(bg, behind);
      const inner = i + 1 < chain.length ? walk(i + 1, inside) : [[over(text, inside), inside]];
      for (const [t, b] of inner) pairs.push([fade(t, box.opacity, behind), fade(b, box.opacity, behind)]);
    }
    return pairs;
  };
  return walk(0, base).map(([t, b]) => [over(t, base), over(b, base)]);
}

/** The lowest contrast among the pairs `drawnPairs` gives. */
export const lowestContrast = (pairs) => Math.min(...pairs.map(([t, b]) => contrast(t, b)));

/** Whether an opaque colour is one of `fills` (each [r, g, b, a]), to a unit in each channel. */
export const isFill = (c, fills) => c[3] === 1 && fills.some((f) => f[3] === 1 && [0, 1, 2].every((i) => Math.abs(f[i] - c[i]) <= 1));

/** Whether a one-line label is shown whole: nothing cut by its box and no ellipsis drawn or typed. */
export function labelWhole({ text, scrollWidth, clientWidth, textOverflow }) {
  return scrollWidth <= clientWidth && !/…$/.test(text.trim()) && !(textOverflow === "ellipsis" && scrollWidth > clientWidth);
}

/** Whether rectangle `inner` lies inside `outer` (half a pixel of slack for fractions). */
export const inside = (inner, outer) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

/** Source text that makes these functions `window.__looks` in a page. */
export const LOOKS = `window.__looks = (() => {
  const parseColor = ${parseColor};
  const gradientColors = ${gradientColors};
  const over = ${over};
  const fade = ${fade};
  const luminance = ${luminance};
  const contrast = ${contrast};
  const drawnPairs = ${drawnPairs};
  const lowestContrast = ${lowestContrast};
  const isFill = ${isFill};
  const labelWhole = ${labelWhole};
  const inside = ${inside};
  return { parseColor, gradientColors, over, fade, luminance, contrast, drawnPairs, lowestContrast, isFill, labelWhole, inside };
})();`;
