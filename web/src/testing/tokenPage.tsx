import { vi } from "vitest";
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { TextProvider } from "../i18n/i18n";

// Shows a page that reads with a session token; `retoken` shows the same page again with another token,
// as when the session renews it.
export function showWithToken(page: (token: string) => ReactNode, token: string) {
  const ui = (tk: string) => <TextProvider>{page(tk)}</TextProvider>;
  const r = render(ui(token));
  return { ...r, retoken: (tk: string) => r.rerender(ui(tk)) };
}

// Under fake timers: lets the replies already given reach the page.
export const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
export const $ = (sel: string) => document.querySelector(sel);
export const $$ = (sel: string) => [...document.querySelectorAll(sel)];
// One reply to a read, with the value as its body.
export const json = (v: unknown) => () => new Response(JSON.stringify(v));
