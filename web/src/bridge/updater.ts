// The updater plugin's page API: check for a newer version, then download and install it with progress.
// Loaded on demand with import().
import { invoke, isInsideHost, listen, NotInHostError } from "./core";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** What the host answers to a check that found an update. */
interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

let channelSeq = 0;

export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | undefined;
  readonly body: string | undefined;
  readonly rawJson: Record<string, unknown>;
  private readonly rid: number;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.date = meta.date ?? undefined;
    this.body = meta.body ?? undefined;
    this.rawJson = meta.rawJson;
  }

  /** Downloads the update and installs it; download events go to onEvent while it runs. */
  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    if (!isInsideHost()) throw new NotInHostError("plugin:updater|download_and_install");
    // The host sends the download events as a host event of its own name for this one call.
    const channel = `updater-download-${this.rid}-${++channelSeq}`;
    const stop = listen<DownloadEvent>(channel, (e) => onEvent?.(e));
    try {
      await invoke("plugin:updater|download_and_install", { rid: this.rid, channel });
    } finally {
      stop();
    }
  }
}

/** Asks the update server for a newer version: the update, or null when there is none. */
export async function check(): Promise<Update | null> {
  if (!isInsideHost()) throw new NotInHostError("plugin:updater|check");
  const meta = await invoke<UpdateMetadata | null>("plugin:updater|check");
  return meta ? new Update(meta) : null;
}
