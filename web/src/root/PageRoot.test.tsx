import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { PageRoot } from "./PageRoot";
import { TextProvider } from "../i18n/i18n";
import { quietWorkersAndStreams } from "../testing/quietStandIns";

const claims = btoa(JSON.stringify({ sub: "1", name: "Ana Lima" })).replace(/=+$/, "");
let meReply: () => Response;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("vn_lang", "pt");
  localStorage.setItem("vn_desktop_token", `h.${claims}.s`);
  quietWorkersAndStreams();
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => (new URL(url).pathname === "/api/auth/me" ? meReply() : new Response("{}"))),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("PageRoot", () => {
  it.each<[string, string, string]>([
    ["a well-formed member", '{"user":{"sub":"1","name":"Bia Souza"}}', "Bia Souza"],
    ["a name that is an object", '{"user":{"sub":"1","name":{"first":"Bia"}}}', ""],
    ["a name that is a list", '{"user":{"sub":"1","name":["Bia"]}}', ""],
    ["a user that is text", '{"user":"Bia"}', "Ana Lima"],
    ["a user that is a list", '{"user":[1]}', "Ana Lima"],
    ["no user", "{}", "Ana Lima"],
  ])("keeps the shell drawn when the backend confirms with %s", async (_, body, shown) => {
    meReply = () => new Response(body);
    render(
      <TextProvider>
        <PageRoot />
      </TextProvider>,
    );
    expect(document.querySelector(".me-name")?.textContent).toBe("Ana Lima");
    await act(async () => {});
    expect(screen.getByRole("banner").querySelector(".me-name")?.textContent).toBe(shown);
  });
});

describe("PageRoot signing in", () => {
  const readable = `h.${btoa(JSON.stringify({ sub: "9", name: "Token Name" })).replace(/=+$/, "")}.s`;
  const opaque = "opaque-token";

  it.each<[string, "login" | "register", string, unknown]>([
    ["sign-in, no user, a readable token", "login", readable, undefined],
    ["sign-in, no user, an opaque token", "login", opaque, undefined],
    ["sign-in, a user that is text", "login", opaque, "Bia"],
    ["sign-in, a user that is a list", "login", opaque, [1]],
    ["sign-in, a user without an id", "login", opaque, { name: "Sem Id" }],
    ["registration, no user, a readable token", "register", readable, undefined],
    ["registration, a user that is null", "register", opaque, null],
  ])("%s: stores the token and shows the member the backend confirms", async (_, mode, token, user) => {
    localStorage.removeItem("vn_desktop_token");
    let confirm!: (r: Response) => void;
    const meAsked: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init?: RequestInit) => {
        const path = new URL(url).pathname;
        if (path === `/api/auth/${mode}`) return new Response(JSON.stringify({ token, user }));
        if (path === "/api/auth/me") {
          meAsked.push(String((init?.headers as Record<string, string>).Authorization));
          return new Promise<Response>((r) => (confirm = r));
        }
        return new Response("{}");
      }),
    );
    const { container } = render(
      <TextProvider>
        <PageRoot />
      </TextProvider>,
    );
    if (mode === "register") fireEvent.click(container.querySelectorAll(".seg button")[1]);
    for (const [sel, value] of [
      ['input[name="name"]', "Bia"],
      ['input[name="email"]', "a@b.c"],
      ['input[name="password"]', "secret1"],
    ]) {
      const el = container.querySelector(sel);
      if (el) fireEvent.change(el, { target: { value } });
    }
    await act(async () => {
      fireEvent.submit(container.querySelector("form")!);
    });
    expect(container.querySelector(".form-err")).toBeNull();
    expect(localStorage.getItem("vn_desktop_token")).toBe(token);
    expect(meAsked).toEqual([`Bearer ${token}`]);
    // Until the backend answers, a readable token's claims stand in; an opaque one waits on the sign-in screen.
    expect(container.querySelector(".me-name")?.textContent ?? null).toBe(token === readable ? "Token Name" : null);
    await act(async () => confirm(new Response('{"user":{"sub":"9","name":"Bia Souza"}}')));
    expect(container.querySelector(".me-name")?.textContent).toBe("Bia Souza");
  });
});
