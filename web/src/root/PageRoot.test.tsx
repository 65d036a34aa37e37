import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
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
