import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";
export default [
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: { babelrc: false, configFile: false, presets: ["@babel/preset-typescript", ["@babel/preset-react", { runtime: "automatic" }]] },
      },
    },
    plugins: { "react-hooks": reactHooks },
    rules: { "react-hooks/rules-of-hooks": "error", "react-hooks/exhaustive-deps": "error" },
  },
  {
    // Features reach the host through the typed wrappers in bridge/, never by a command or event name.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/bridge/**", "src/testing/**", "src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            { group: ["**/bridge/core"], importNames: ["invoke", "listen"], message: "Call the typed wrapper in bridge/ instead." },
            { group: ["**/bridge/event"], importNames: ["listen", "once"], message: "Call the typed wrapper in bridge/ instead." },
          ],
        },
      ],
    },
  },
];
