// The window shell's window and web-view page API: secondary windows by label. Loaded on demand with import().
import { invoke, isInsideHost, NotInHostError } from "./core";
import { once, type UnlistenFn } from "./event";

export interface WebviewWindowOptions {
  url: string;
  title?: string;
  width?: number;
  height?: number;
  resizable?: boolean;
  focus?: boolean;
}

/** The host event sent when a window is gone; its payload is the window's label. */
export const WINDOW_DESTROYED_EVENT = "window-destroyed";

function guard(what: string): void {
  if (!isInsideHost()) throw new NotInHostError(what);
}

/** A top-level window of the host, known by its label. */
export class WebviewWindow {
  constructor(readonly label: string) {}

  /** Closes the window; resolves once it is gone. */
  async close(): Promise<void> {
    guard("plugin:window|close");
    await invoke("plugin:window|close", { label: this.label });
  }

  async setFocus(): Promise<void> {
    guard("plugin:window|set_focus");
    await invoke("plugin:window|set_focus", { label: this.label });
  }

  /** Runs the handler once when this window is destroyed. */
  async onceDestroyed(handler: () => void): Promise<UnlistenFn> {
    let stop: UnlistenFn = () => {};
    const own = async () => {
      stop = await once<string>(WINDOW_DESTROYED_EVENT, (label) => {
        if (label === this.label) handler();
        else void own();
      });
    };
    await own();
    return () => stop();
  }
}

/** Creates a top-level window with a web view showing options.url. */
export async function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<WebviewWindow> {
  guard("plugin:webview|create_webview_window");
  await invoke("plugin:webview|create_webview_window", { options: { label, ...options } });
  return new WebviewWindow(label);
}

/** Every top-level window of the host. */
export async function getAllWindows(): Promise<WebviewWindow[]> {
  guard("plugin:window|get_all_windows");
  const labels = await invoke<string[]>("plugin:window|get_all_windows");
  return (labels ?? []).map((l) => new WebviewWindow(l));
}

/** The window with this label, or null. */
export async function getWindow(label: string): Promise<WebviewWindow | null> {
  const all = await getAllWindows();
  return all.find((w) => w.label === label) ?? null;
}
