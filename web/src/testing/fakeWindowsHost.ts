// A host bridge with top-level windows by label, for tests of the sign-in window: a duplicate label is
// refused, and closing a window sends `window-destroyed` before the close answers, as the host does.
import type { HostBridge } from "../bridge/core";

export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

export function fakeWindowsHost() {
  const windows: string[] = ["main"];
  const urls = new Map<string, string>();
  const calls: HostCall[] = [];
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  const refuse: Record<string, string> = {};
  let next = 1;

  const emit = (event: string, payload: unknown) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
  };
  const destroy = (label: string) => {
    const i = windows.indexOf(label);
    if (i < 0) return false;
    windows.splice(i, 1);
    urls.delete(label);
    emit("window-destroyed", label);
    return true;
  };

  const host: HostBridge = {
    async invoke(command, args) {
      calls.push({ command, args });
      if (refuse[command] !== undefined) throw refuse[command];
      if (command === "plugin:window|get_all_windows") return [...windows];
      if (command === "plugin:webview|create_webview_window") {
        const o = args.options as { label: string; url: string };
        if (windows.includes(o.label)) throw `a webview with label \`${o.label}\` already exists`;
        windows.push(o.label);
        urls.set(o.label, o.url);
        return null;
      }
      if (command === "plugin:window|close") {
        const label = String(args.label);
        if (!destroy(label)) throw `window not found: ${label}`;
        return null;
      }
      return null;
    },
    listen(event, handler) {
      const id = next++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(_event, id) {
      listeners.delete(id);
    },
  };

  return {
    host,
    calls,
    windows,
    urls,
    /** Makes a command fail with the host's text. */
    refuse(command: string, text: string) {
      refuse[command] = text;
    },
    /** The member closes a window. */
    userClose: (label: string) => destroy(label),
    commands: () => calls.map((c) => c.command),
    closes: () => calls.filter((c) => c.command === "plugin:window|close").map((c) => String(c.args.label)),
    creates: () =>
      calls
        .filter((c) => c.command === "plugin:webview|create_webview_window")
        .map((c) => c.args.options as Record<string, unknown>),
  };
}
