// A desktop host stand-in for page tests: records every command and lets the test decide when, and how,
// the commands it holds are answered.
export interface HostCall {
  command: string;
  args: Record<string, unknown>;
}

interface Held extends HostCall {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export interface FakeHost {
  calls: HostCall[];
  /** Commands whose answers wait for `answer`; all others succeed at once. */
  hold(...commands: string[]): void;
  /** Answers the oldest held call of a command (for a slug, when given): success, or a failure text. */
  answer(command: string, opts?: { slug?: string; fail?: string }): Promise<void>;
  /** Fails every later call of a command at once. */
  refuse(command: string, text: string): void;
  /** The calls so far as "command slug" lines (slug when there is one), then forgets them. */
  take(): string[];
  remove(): void;
}

export function installFakeHost(): FakeHost {
  const calls: HostCall[] = [];
  const held: Held[] = [];
  const holding = new Set<string>();
  const refusing = new Map<string, string>();
  window.__VANTREL__ = {
    invoke(command, args) {
      calls.push({ command, args });
      const refusal = refusing.get(command);
      if (refusal !== undefined) return Promise.reject(refusal);
      if (!holding.has(command)) return Promise.resolve(null);
      return new Promise((resolve, reject) => held.push({ command, args, resolve, reject }));
    },
    listen: () => 0,
    unlisten: () => {},
  };
  return {
    calls,
    hold: (...commands) => commands.forEach((c) => holding.add(c)),
    async answer(command, { slug, fail } = {}) {
      const i = held.findIndex((h) => h.command === command && (slug === undefined || h.args.slug === slug));
      if (i < 0) throw new Error(`no held ${command} ${slug ?? ""}`);
      const [h] = held.splice(i, 1);
      if (fail === undefined) h.resolve(null);
      else h.reject(fail);
      // Let the page's handlers of the answer run.
      for (let n = 0; n < 5; n++) await Promise.resolve();
    },
    refuse: (command, text) => void refusing.set(command, text),
    take() {
      const out = calls.map((c) => (typeof c.args.slug === "string" ? `${c.command} ${c.args.slug}` : c.command));
      calls.length = 0;
      return out;
    },
    remove() {
      delete window.__VANTREL__;
    },
  };
}
