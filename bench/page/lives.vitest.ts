// Vitest settings for the Lives page benchmark: the page's own sources and packages, React's production build.
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../web");
const pkg = (name: string) => path.join(web, "node_modules", name);

export default {
  root: web,
  resolve: { alias: { react: pkg("react"), "react-dom": pkg("react-dom"), "@testing-library/react": pkg("@testing-library/react") } },
  test: {
    environment: "jsdom",
    include: [path.join(here, process.env.VN_BENCH_FILE ?? "lives.bench.tsx")],
    testTimeout: 600_000,
    fileParallelism: false,
    execArgv: process.env.VN_BENCH_PROFILE ? ["--cpu-prof", `--cpu-prof-dir=${process.env.VN_BENCH_PROFILE}`] : [],
  },
};
