// The React hooks rules and the recommended JavaScript and TypeScript checks; formatting is
// left to the code's own style.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // Views render; stores talk to the backend.
    files: ["src/views/**", "src/components/**", "src/frame/**", "src/actions/**"],
    rules: {
      "no-restricted-imports": ["error", {
        patterns: [{ group: ["**/shell", "**/shell/*"], importNames: ["invoke"],
                     message: "Call the backend from a store action." }],
      }],
    },
  },
);
