import { vi } from "vitest";

// A worker and an event stream that never say anything, for tests of the shell's own behaviour.
class Quiet {
  onmessage = null;
  onerror = null;
  onopen = null;
  postMessage() {}
  terminate() {}
  close() {}
}

export function quietWorkersAndStreams() {
  vi.stubGlobal("Worker", Quiet);
  vi.stubGlobal("EventSource", Quiet);
}
