// The Lives page under load: a snapshot of 50 channels with one viewer count changed, against 5 channels,
// and the live-view rectangle computation for 50 boxes against 5. Runs the measurement in Vitest (jsdom)
// with React's production build; exits non-zero when a goal is missed.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../web");
const r = spawnSync("npx", ["vitest", "run", "--config", path.join(here, "lives.vitest.ts"), "--silent=false", "--reporter=dot", ...process.argv.slice(2)], {
  cwd: web,
  stdio: "inherit",
  env: { ...process.env, NODE_ENV: "production" },
});
process.exit(r.status ?? 1);
