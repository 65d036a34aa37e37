import { describe, expect, it } from "vitest";
import { clipRect, measureRects, type Box } from "./rects";

const box = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});
const view = { top: 56, width: 1100, height: 720 };
const HIDDEN = { x: 0, y: 0, w: 1, h: 1 };

describe("live-view rectangles", () => {
  it.each([
    ["a box wholly in view", box(20, 100, 320, 180), true, { x: 20, y: 100, w: 320, h: 180 }],
    ["a box partly under the top bar", box(20, 30, 320, 180), true, { x: 20, y: 56, w: 320, h: 154 }],
    ["a box scrolled wholly under the top bar", box(20, -200, 320, 180), true, HIDDEN],
    ["a box just one pixel below the bar's edge", box(20, -123, 320, 180), true, HIDDEN],
    ["a box below the viewport", box(20, 720, 320, 180), true, HIDDEN],
    ["a box partly below the viewport", box(20, 600, 320, 180), true, { x: 20, y: 600, w: 320, h: 120 }],
    ["a box cut at both sides", box(-40, 100, 1200, 180), true, { x: 0, y: 100, w: 1100, h: 180 }],
    ["a box 1 px wide", box(20, 100, 1, 180), true, HIDDEN],
    ["a box 1 px high", box(20, 100, 320, 1.5), true, HIDDEN],
    ["a fractional box", box(10.5, 80.5, 300.4, 168.6), true, { x: 11, y: 81, w: 300, h: 169 }],
    ["a box not yet revealed or in Hidden mode", box(20, 100, 320, 180), false, HIDDEN],
    ["no box", null, true, HIDDEN],
  ])("%s", (_, b, shown, want) => {
    expect(clipRect("ana", b, view, shown)).toEqual({ slug: "ana", ...want });
  });

  it("measures under the first header of the document, for every opened slug", () => {
    document.body.innerHTML = `<header id="top"></header><div id="a"></div>`;
    const rectOf = (r: Partial<DOMRect>) => () => ({ ...box(0, 0, 0, 0), ...r }) as DOMRect;
    document.getElementById("top")!.getBoundingClientRect = rectOf({ bottom: 56 });
    const a = document.getElementById("a")!;
    a.getBoundingClientRect = rectOf(box(10, 40, 200, 100));
    Object.assign(window, { innerWidth: 800, innerHeight: 600 });
    const got = measureRects(["a", "gone"], (s) => (s === "a" ? a : undefined), () => true);
    expect(got).toEqual([
      { slug: "a", x: 10, y: 56, w: 200, h: 84 },
      { slug: "gone", ...HIDDEN },
    ]);
    document.body.innerHTML = "";
  });
});
