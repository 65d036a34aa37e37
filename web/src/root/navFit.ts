// Whether the navigation's labels fit beside everything else in the top bar. A label that does not fit
// gives way whole, to its icon (the label becomes its tooltip); it is never cut.
import { useEffect, useState, type RefObject } from "react";

/** Widths in CSS pixels: the room the bar leaves the navigation, each tab without its label, and the labels. */
export interface NavWidths {
  room: number;
  /** Each tab's width without its label (icon, padding, a count). */
  tabs: readonly number[];
  labels: readonly number[];
  /** Between tabs, and between a tab's icon and its label. */
  tabGap: number;
  labelGap: number;
}

/** Whether every tab with its label fits the room; half a pixel of slack, as laid-out widths carry fractions. */
export function labelsFit({ room, tabs, labels, tabGap, labelGap }: NavWidths): boolean {
  if (!(room > 0) || tabs.length === 0) return false;
  const need =
    tabs.reduce((s, w) => s + w, 0) + tabGap * (tabs.length - 1) + labels.reduce((s, w) => s + (w > 0 ? w + labelGap : 0), 0);
  return need <= room + 0.5;
}

// At this width and below the bar shows icons alone whatever fits (the style sheet hides the labels).
const NARROW = "(max-width: 780px)";

const px = (v: string) => parseFloat(v) || 0;

/** Measures the bar as laid out now; `shown` tells whether the labels take part in the layout. */
function measure(bar: HTMLElement, shown: boolean): NavWidths | null {
  const nav = bar.querySelector<HTMLElement>(".topnav");
  const logo = bar.querySelector<HTMLElement>(".topbar-logo");
  const right = bar.querySelector<HTMLElement>(".topbar-right");
  if (!nav || !right) return null;
  const cs = getComputedStyle(bar);
  const items = [logo, nav, right].filter((e) => e !== null).length;
  const room =
    bar.clientWidth -
    px(cs.paddingLeft) -
    px(cs.paddingRight) -
    (logo?.getBoundingClientRect().width ?? 0) -
    right.getBoundingClientRect().width -
    px(cs.columnGap) * (items - 1);
  const buttons = [...nav.querySelectorAll<HTMLElement>(":scope > button")];
  const labelGap = buttons.length ? px(getComputedStyle(buttons[0]).columnGap) : 0;
  const labels = buttons.map((b) => b.querySelector<HTMLElement>(".lbl")?.getBoundingClientRect().width ?? 0);
  const tabs = buttons.map((b, i) => b.getBoundingClientRect().width - (shown && labels[i] > 0 ? labels[i] + labelGap : 0));
  return { room, tabs, labels, tabGap: px(getComputedStyle(nav).columnGap), labelGap };
}

/**
 * Whether the top bar shows its tab labels: not at the narrow widths, and elsewhere only while all of
 * them fit. Measured again whenever the bar, its parts or a label change size.
 */
export function useNavLabels(barRef: RefObject<HTMLElement | null>): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    const bar = barRef.current;
    if (!bar || typeof ResizeObserver === "undefined" || typeof matchMedia === "undefined") return;
    // The answer changes the layout only when React draws it, after the observers' round.
    const check = () => {
      const nav = bar.querySelector(".topnav");
      const w = measure(bar, !nav?.classList.contains("is-icons"));
      if (w) setShown(!matchMedia(NARROW).matches && labelsFit(w));
    };
    const ro = new ResizeObserver(check);
    const watch = () => {
      ro.disconnect();
      ro.observe(bar);
      for (const el of bar.querySelectorAll(".topbar-logo, .topbar-right, .topnav, .topnav > button, .topnav .lbl")) ro.observe(el);
    };
    watch();
    // Tabs gain and lose their count, labels their text: observe what is there now.
    const mo = new MutationObserver(() => {
      watch();
      check();
    });
    mo.observe(bar, { childList: true, subtree: true, characterData: true });
    check();
    return () => {
      ro.disconnect();
      mo.disconnect();
    };
  }, [barRef]);
  return shown;
}
