import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { AuthScreen } from "./AuthScreen";
import { TextProvider } from "../i18n/i18n";

let sent: Array<{ path: string; body: unknown }>;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  sent = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ path: new URL(url).pathname, body: JSON.parse(String(init.body)) });
      return new Response('{"error":"recusado"}', { status: 400 });
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// Values are set the way a filler does it, so the browser's own length check does not apply.
function fill(el: Element | null, value: string) {
  fireEvent.change(el!, { target: { value } });
}

describe("AuthScreen", () => {
  it.each<[string, "login" | "register", string, boolean]>([
    ["registration with 5 characters is never sent", "register", "12345", false],
    ["registration with 6 characters is sent", "register", "123456", true],
    ["sign-in sets no minimum", "login", "1", true],
  ])("%s", async (_, mode, password, wanted) => {
    const { container } = render(
      <TextProvider>
        <AuthScreen onSuccess={() => {}} />
      </TextProvider>,
    );
    if (mode === "register") {
      fireEvent.click(container.querySelectorAll(".seg button")[1]);
      fill(container.querySelector('input[name="name"]'), "Ana");
    }
    fill(container.querySelector('input[name="email"]'), "a@b.c");
    fill(container.querySelector('input[name="password"]'), password);
    await act(async () => {
      fireEvent.submit(container.querySelector("form")!);
    });
    expect(sent.map((s) => s.path)).toEqual(wanted ? [mode === "login" ? "/api/auth/login" : "/api/auth/register"] : []);
    expect(container.querySelector(".form-err")?.textContent ?? null).toBe(wanted ? "recusado" : null);
    if (mode === "register") expect(container.textContent).toContain("A senha precisa ter no mínimo 6 caracteres.");
  });
});
