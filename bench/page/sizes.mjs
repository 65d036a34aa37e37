// Builds the page into a temporary folder and prints the sizes of its files, raw and Brotli-compressed,
// beside the reference figures of the shipped page.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const out = mkdtempSync(path.join(tmpdir(), "vn-sizes-"));

try {
  const r = spawnSync("npx", ["vite", "build", "--outDir", out, "--emptyOutDir", "--logLevel", "warn"], { cwd: web, stdio: "inherit" });
  if (r.status !== 0) process.exit(r.status ?? 1);

  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = path.join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else files.push(p);
    }
  };
  walk(out);

  // Images are stored as they are (one uncompressed meta-block, 4 bytes of framing); text is compressed.
  const sizes = files.map((p) => {
    const data = readFileSync(p);
    const rel = "/" + path.relative(out, p).split(path.sep).join("/");
    const br = rel.endsWith(".png")
      ? data.length + 4
      : brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length } }).length;
    return { rel, raw: data.length, br };
  });

  const main = sizes.find((s) => /^\/assets\/index-[\w-]{8}\.js$/.test(s.rel));
  const css = sizes.find((s) => /^\/assets\/index-[\w-]{8}\.css$/.test(s.rel));
  const sum = (k) => sizes.reduce((a, s) => a + s[k], 0);
  const fmt = (n) => (n === null ? "-" : n.toLocaleString("en-US")).padStart(9);
  const row = (label, raw, br, refRaw, refBr) =>
    console.log(`${label.padEnd(34)} ${fmt(raw)} ${fmt(br)}   ${fmt(refRaw)} ${fmt(refBr)}`);

  console.log(`${"".padEnd(34)} ${"raw".padStart(9)} ${"brotli".padStart(9)}   ${"ref raw".padStart(9)} ${"ref br".padStart(9)}`);
  for (const s of sizes.sort((a, b) => b.raw - a.raw)) row(s.rel, s.raw, s.br, null, null);
  row("main script", main?.raw ?? 0, main?.br ?? 0, 339_829, null);
  row("style sheet", css?.raw ?? 0, css?.br ?? 0, 32_497, null);
  row(`all files (${sizes.length})`, sum("raw"), sum("br"), 474_449, 186_636);

  // Goal: the main script stays within 90% of the shipped page's.
  const MAIN_GOAL = 305_846;
  const mainRaw = main?.raw ?? Infinity;
  console.log(`main script goal: at most ${MAIN_GOAL.toLocaleString("en-US")} bytes: ${mainRaw <= MAIN_GOAL ? "met" : "MISSED"}`);
  if (mainRaw > MAIN_GOAL) process.exitCode = 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
