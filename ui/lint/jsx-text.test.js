import { local } from "./jsx-text.js";
import { tester } from "./rule-tester.js";

const literal = (text) => [{ messageId: "literal", data: { text } }];

tester.run("jsx-text", local.rules["jsx-text"], {
  valid: [
    'const a = <b>{t("key")}</b>;',
    "const a = <span>{count} · {size}</span>;",
    "const a = <span>TTL {seconds}s</span>;",
    "const a = <span>{value} ms</span>;",
    'const a = <Field label="Extended JSON" />;',
    "const a = <span>mongosh · MongoDB · v{version}</span>;",
    "const a = <input placeholder=\"{ locale: 'pt' }\" />;",
    'const a = <i className="icon-big" data-testid="row" />;',
  ],
  invalid: [
    { code: "const a = <b>Filter</b>;", errors: literal("Filter") },
    { code: 'const a = <Field label="Auth source" />;', errors: literal("Auth source") },
    { code: 'const a = <b title={"Namespace"} />;', errors: literal("Namespace") },
    { code: "const a = <b aria-label={`${n} type`} />;", errors: literal("type") },
    { code: 'const a = <>{"Pipeline"}</>;', errors: literal("Pipeline") },
    // A kept term inside a word does not excuse it: the unit "s" is not "sparse".
    { code: "const a = <b>sparse</b>;", errors: literal("sparse") },
    { code: "const a = <b>JSON files</b>;", errors: literal("JSON files") },
  ],
});
