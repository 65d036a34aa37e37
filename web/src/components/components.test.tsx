import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { avatarFontSize, initials } from "./avatar";
import { Avatar, FlagIcon, LanguageFlags, PasswordInput, PlatformGlyph, SwitchRow, AccountLine } from "./components";
import { IconScreen } from "./icons";
import { TextProvider } from "../i18n/i18n";

afterEach(cleanup);

describe("avatar", () => {
  it.each([
    ["@night_owl", "NO"],
    ["blue sky-high", "BS"],
    ["x", "X"],
    ["", "?"],
    [undefined, "?"],
    ["@", ""],
    ["  ana   maria ", "AM"],
    ["élan vital", "ÉV"],
    ["Ana 🎮", "A🎮"],
    ["🎮 Ana Lima", "🎮A"],
    ["🇧🇷 brasil", "🇧🇷B"],
    ["👩‍👩‍👧 família", "👩‍👩‍👧F"],
    ["e\u0301lan vital", "E\u0301V"],
    ["ana 👍🏽", "A👍🏽"],
  ])("initials of %j are %j", (name, want) => {
    expect(initials(name)).toBe(want);
  });

  it.each([
    [32, 12],
    [34, 12],
    [30, 11],
    [38, 14],
    [40, 14],
    [56, 20],
    [64, 23],
  ])("font size at %i px is %i px", (size, want) => {
    expect(avatarFontSize(size)).toBe(want);
  });

  it("shows the picture when given, the initials otherwise", () => {
    const { container } = render(
      <>
        <Avatar name="Ana" src="https://x/a.png" size={40} />
        <Avatar name="Ana Lima" />
      </>,
    );
    const img = container.querySelector("img.avatar") as HTMLImageElement;
    expect(img.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(img.style.width).toBe("40px");
    expect(img.style.fontSize).toBe("14px");
    const ini = container.querySelector(".avatar.avatar-ini") as HTMLElement;
    expect(ini.textContent).toBe("AL");
    expect(ini.style.fontSize).toBe("12px");
  });
  it("draws a picture that fails to load as the plain round background, without initials or a broken mark", () => {
    const { container, rerender } = render(<Avatar name="Ana Lima" src="https://x/gone.png" size={40} />);
    fireEvent.error(container.querySelector("img.avatar")!);
    expect(container.querySelector("img")).toBeNull();
    const plain = container.querySelector(".avatar") as HTMLElement;
    expect(plain.className).toBe("avatar");
    expect(plain.textContent).toBe("");
    expect(plain.style.width).toBe("40px");
    // A new address is tried again.
    rerender(<Avatar name="Ana Lima" src="https://x/new.png" size={40} />);
    expect(container.querySelector("img.avatar")!.getAttribute("src")).toBe("https://x/new.png");
  });

  it.each([
    ["failed before it was on the page", false, "span"],
    ["loaded without a size of its own", true, "img"],
  ])("looks again at a picture that %s", async (_, decodes, want) => {
    // What the browser says of a picture that is done: complete, no pixels, and whether it decodes.
    const proto = HTMLImageElement.prototype;
    vi.spyOn(proto, "complete", "get").mockReturnValue(true);
    vi.spyOn(proto, "naturalWidth", "get").mockReturnValue(0);
    const decode = vi.fn(() => (decodes ? Promise.resolve() : Promise.reject(new DOMException("broken", "EncodingError"))));
    Object.defineProperty(proto, "decode", { value: decode, configurable: true });
    try {
      const { container } = render(<Avatar name="Ana" src="https://x/early.png" />);
      await act(async () => {});
      expect(decode).toHaveBeenCalled();
      expect(container.querySelector(".avatar")!.tagName.toLowerCase()).toBe(want);
    } finally {
      delete (proto as { decode?: unknown }).decode;
      vi.restoreAllMocks();
    }
  });
});

describe("components", () => {
  it("draws the screen icon for kick", () => {
    const a = render(<PlatformGlyph platform="kick" size={11} />).container.innerHTML;
    const b = render(<IconScreen size={11} />).container.innerHTML;
    expect(a).toBe(b);
  });

  it("account line links to the channel page with the YouTube path rule", () => {
    const id = "UC" + "b".repeat(22);
    const { container } = render(<AccountLine acc={{ platform: "youtube", slug: id }} />);
    const a = container.querySelector("a")!;
    expect(a.className).toBe("acc-line plat-hover-youtube");
    expect(a.getAttribute("href")).toBe(`https://www.youtube.com/channel/${id}`);
    expect(a.getAttribute("rel")).toContain("noreferrer");
    expect(a.textContent).toContain(`youtube.com/channel/${id}`);
  });

  it.each([
    ["its own https address", "https://www.twitch.tv/ana_live", "https://www.twitch.tv/ana_live"],
    ["a script address", "javascript:alert(document.cookie)", "https://www.twitch.tv/ana"],
    ["no address", undefined, "https://www.twitch.tv/ana"],
  ])("account line links to %s", (_, url, want) => {
    const { container } = render(<AccountLine acc={{ platform: "twitch", slug: "ana", url }} />);
    expect(container.querySelector("a")!.getAttribute("href")).toBe(want);
  });

  it("password eye never submits, stays out of the tab order and keeps the value", () => {
    const submit = vi.fn((e: Event) => e.preventDefault());
    const { container } = render(
      <form onSubmit={(e) => submit(e.nativeEvent)}>
        <PasswordInput defaultValue="secret" id="pw" />
      </form>,
    );
    const input = container.querySelector("input")!;
    const eye = screen.getByRole("button", { name: "mostrar" });
    expect(eye.getAttribute("type")).toBe("button");
    expect(eye.tabIndex).toBe(-1);
    fireEvent.click(eye);
    expect(submit).not.toHaveBeenCalled();
    expect(input.type).toBe("text");
    expect(input.value).toBe("secret");
    fireEvent.click(screen.getByRole("button", { name: "ocultar" }));
    expect(input.type).toBe("password");
  });

  it("switch row toggles from anywhere on the row unless disabled", () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<SwitchRow label="L" hint="H" checked={false} onChange={onChange} />);
    fireEvent.click(container.querySelector(".switch-label")!);
    expect(onChange).toHaveBeenCalledTimes(1);
    rerender(<SwitchRow label="L" checked={false} onChange={onChange} disabled />);
    expect(container.querySelector("label")!.className).toBe("switch-row is-disabled");
    expect(container.querySelector(".muted")).toBeNull();
    fireEvent.click(container.querySelector(".switch-label")!);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("language flags mark exactly the current language and switch on click", () => {
    localStorage.setItem("vn_lang", "es");
    const { container } = render(
      <TextProvider>
        <LanguageFlags />
      </TextProvider>,
    );
    const on = () => [...container.querySelectorAll(".flag-btn.on")].map((b) => b.getAttribute("title"));
    expect(on()).toEqual(["Español"]);
    fireEvent.click(screen.getByTitle("English"));
    expect(on()).toEqual(["English"]);
  });

  it("draws the English flag for any other code", () => {
    const fr = render(<FlagIcon code="fr" />).container.innerHTML;
    const en = render(<FlagIcon code="en" />).container.innerHTML;
    expect(fr).toBe(en);
    expect(fr).toContain('aria-label="English"');
  });
});
