// The RuleTester the local rules' tests share: vitest's test functions, and
// the parser that reads TypeScript and JSX as the interface's lint does.
import babelParser from "@babel/eslint-parser";
import { RuleTester } from "eslint";
import { describe, it } from "vitest";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

export const tester = new RuleTester({
  languageOptions: {
    parser: babelParser,
    parserOptions: {
      requireConfigFile: false,
      babelOptions: { babelrc: false, configFile: false, parserOpts: { plugins: ["jsx", "typescript"] } },
    },
  },
});
