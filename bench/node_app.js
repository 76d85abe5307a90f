// The benchmarks' stand-in for a real Node.js application: lints a small
// text with ESLint's whole engine, which loads a few hundred modules.
const { ESLint } = require("eslint");

const eslint = new ESLint({
  useEslintrc: false,
  overrideConfig: { parserOptions: { ecmaVersion: 2022 }, rules: { semi: "error", "no-unused-vars": "error" } },
});
eslint.lintText("var a = 1\nlet b = 2;\n").then((results) => {
  console.log(`${results[0].messages.length} problems`);
});
