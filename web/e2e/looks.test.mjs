import { describe, expect, it } from "vitest";
import { contrast, drawnPairs, gradientColors, inside, isFill, labelWhole, lowestContrast, over, parseColor } from "./looks.mjs";

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)).concat(1);
const box = (backgrounds, opacity = 1) => ({ backgrounds, opacity });

describe("colours as the browser reports them", () => {
  it.each([
    ["rgb(138, 143, 162)", [138, 143, 162, 1]],
    ["rgba(255, 0, 51, 0.16)", [255, 0, 51, 0.16]],
    ["rgb(10 20 30 / 50%)", [10, 20, 30, 0.5]],
    ["color(srgb 1 0 0.2 / 0.16)", [255, 0, 51, 0.16]],
    ["color(srgb 0.5 1.2 -0.1)", [127.5, 255, 0, 1]],
    ["transparent", [0, 0, 0, 0]],
    ["#ff4e45", [255, 78, 69, 1]],
    ["#f03", [255, 0, 51, 1]],
    ["#00000080", [0, 0, 0, 128 / 255]],
    ["#12345", null],
    ["currentcolor", null],
    ["oklab(0.5 0 0)", null],
  ])("%s", (css, want) => {
    expect(parseColor(css)).toEqual(want);
  });

  it("takes every stop of every gradient, and nothing of pictures", () => {
    const css = 'linear-gradient(160deg, color(srgb 1 0.3 0.27 / 0.09), rgb(19, 21, 28) 55%), url("x.png")';
    expect(gradientColors(css)).toEqual([
      [255, 76.5, 68.85000000000001, 0.09],
      [19, 21, 28, 1],
    ]);
    expect(gradientColors("none")).toEqual([]);
  });
});

describe("contrast", () => {
  it.each([
    ["black on white", "#000000", "#ffffff", 21],
    ["the same colour", "#8a8fa2", "#8a8fa2", 1],
    ["muted text on a card", "#8a8fa2", "#13151c", 5.67],
    ["the old faint text on a card", "#5c6174", "#13151c", 2.97],
    ["white on the YouTube red", "#ffffff", "#ff0033", 3.96],
  ])("%s", (_, a, b, want) => {
    expect(contrast(hex(a), hex(b))).toBeCloseTo(want, 2);
    expect(contrast(hex(b), hex(a))).toBeCloseTo(want, 2);
  });

  it("draws half-transparent colours over what is behind them", () => {
    expect(over([255, 255, 255, 0.5], [0, 0, 0, 1])).toEqual([127.5, 127.5, 127.5, 1]);
    expect(over([0, 0, 0, 0], [1, 2, 3, 1])).toEqual([1, 2, 3, 1]);
  });

  it.each([
    ["muted text on a card on the page", [box([hex("#0b0c11")]), box([hex("#13151c")])], hex("#8a8fa2"), 5.67],
    // A step still to come, faded to half: the text and its card's colour both fade over the page.
    ["muted text in a box at half opacity", [box([hex("#13151c")]), box([], 0.5)], hex("#8a8fa2"), 2.34],
    ["a box at half opacity whose own background fades with it", [box([hex("#000000")]), box([hex("#ffffff")], 0.5)], hex("#000000"), 5.28],
    ["text colour with its own alpha", [box([hex("#000000")])], [255, 255, 255, 0.5], 5.28],
    // A gradient: the lowest contrast among its stops counts.
    ["the worst stop of a gradient", [box([hex("#000000"), hex("#777777")])], hex("#ffffff"), 4.48],
    ["nothing painted: the white canvas", [box([])], hex("#000000"), 21],
  ])("%s", (_, chain, text, want) => {
    expect(lowestContrast(drawnPairs(chain, text))).toBeCloseTo(want, 1);
  });
});

describe("fills", () => {
  it.each([
    ["the accent itself", [255, 78, 69, 1], true],
    ["a unit off, from rounding", [254, 79, 69, 1], true],
    ["the accent mixed into a surface", [40, 23, 25, 1], false],
    ["the accent, half transparent", [255, 78, 69, 0.5], false],
  ])("%s", (_, c, want) => {
    expect(isFill(c, [parseColor("#ff4e45"), parseColor("#f03")])).toBe(want);
  });
});

describe("labels and boxes", () => {
  it.each([
    ["fits", { text: "Ranking", scrollWidth: 60, clientWidth: 60, textOverflow: "clip" }, true],
    ["cut by its box", { text: "Directos", scrollWidth: 64, clientWidth: 40, textOverflow: "clip" }, false],
    ["cut with an ellipsis", { text: "Directos", scrollWidth: 64, clientWidth: 40, textOverflow: "ellipsis" }, false],
    ["an ellipsis typed in", { text: "Tradelo…", scrollWidth: 60, clientWidth: 60, textOverflow: "clip" }, false],
    ["an ellipsis that draws nothing", { text: "Perfil", scrollWidth: 40, clientWidth: 44, textOverflow: "ellipsis" }, true],
  ])("%s", (_, label, want) => {
    expect(labelWhole(label)).toBe(want);
  });

  it.each([
    ["well inside", { left: 10, right: 20, top: 10, bottom: 20 }, true],
    ["touching, with a fraction over", { left: -0.4, right: 100.4, top: 0, bottom: 50 }, true],
    ["a pixel over the bottom", { left: 10, right: 20, top: 10, bottom: 51 }, false],
    ["left of it", { left: -3, right: 20, top: 10, bottom: 20 }, false],
  ])("%s", (_, r, want) => {
    expect(inside(r, { left: 0, right: 100, top: 0, bottom: 50 })).toBe(want);
  });
});
