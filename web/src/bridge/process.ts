// The process plugin's page API. Loaded on demand with import().
import { invoke, isInsideHost, NotInHostError } from "./core";

/** Ends the program and starts it again. */
export async function relaunch(): Promise<void> {
  if (!isInsideHost()) throw new NotInHostError("plugin:process|restart");
  await invoke("plugin:process|restart");
}

/** Ends the program with the exit code. */
export async function exit(code = 0): Promise<void> {
  if (!isInsideHost()) throw new NotInHostError("plugin:process|exit");
  await invoke("plugin:process|exit", { code });
}
