import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";

import type { SchemaSample } from "../../api";
import { installFakeBridge } from "../../api/fakeBridge";
import { learnedFieldNames } from "../../components/editor/fieldNames";
import { useAppStore } from "../../state/app";
import { SchemaView } from "./SchemaView";
import { fieldInfo, typeInfo } from "./testRecords";

const ns = { connId: "c1", db: "shop", coll: "people" };

const type = typeInfo;
const field = fieldInfo;

const sample: SchemaSample = {
  sampleCount: 10,
  elapsedMs: 12,
  fields: [
    field("name", [
      type("String", 0.6, { samples: ["Ana"], distinctCount: 2000, distinctOverflow: true }),
      type("Null", 0.4),
    ]),
    field("age", [type("Int32", 1, { samples: [{ $numberInt: "42" }], min: { $numberInt: "1" }, max: 90 })]),
    field("address", [type("Document", 1)], [field("address.city", [type("String", 1, { samples: ["NY"] })])]),
    field(
      "items",
      [type("Array", 1, { avgArrayLength: 2.25, maxArrayLength: 5 })],
      [],
      field("items", [type("Document", 1)], [field("items.sku", [type("String", 1)])]),
    ),
  ],
};

beforeEach(() => useAppStore.setState({ filterRequest: null }));

describe("schema view", () => {
  it("starts empty, analyses with the filter and sample size, and learns the field paths", async () => {
    const fake = installFakeBridge();
    fake.on("analyze_schema", () => sample);
    render(<SchemaView tabId="t1" ns={ns} />);
    const user = userEvent.setup();
    expect(screen.getByText("Analyze the collection schema")).toBeInTheDocument();
    await user.selectOptions(screen.getByRole("combobox"), "100");
    await user.click(screen.getByRole("textbox"));
    await user.paste("{ age: { $gt: 1 } }");
    await user.keyboard("{Enter}");
    expect(await screen.findByTestId("schema-summary")).toHaveTextContent("10 documents sampled · 4 top-level fields");
    expect(fake.callsOf("analyze_schema")).toEqual([{ ...ns, filter: "{ age: { $gt: 1 } }", sampleSize: 100 }]);
    expect(learnedFieldNames("shop.people")).toEqual(expect.arrayContaining(["address.city", "age"]));

    const [name, age] = screen.getAllByTestId("schema-field");
    expect(name).toHaveTextContent("String 60.0%");
    expect(name).toHaveTextContent("> 2,000 distinct values");
    await user.click(within(name!).getByRole("button", { name: /Null/ }));
    expect(name).toHaveTextContent("4 occurrences as Null");
    expect(age).toHaveTextContent("min 1 · max 90");
    expect(screen.getByText(/avg length 2.3/)).toBeInTheDocument();
  });

  it("turns an example value into a filter for the Documents sub-tab", async () => {
    const fake = installFakeBridge();
    fake.on("analyze_schema", () => sample);
    render(<SchemaView tabId="t1" ns={ns} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Analyze schema" }));
    await user.click(await screen.findByRole("button", { name: "address" }));
    await user.click(screen.getByRole("button", { name: /NY/ }));
    expect(useAppStore.getState().filterRequest).toMatchObject({ tabId: "t1", filter: '{ "address.city": "NY" }' });
    await user.click(screen.getByRole("button", { name: "42" }));
    expect(useAppStore.getState().filterRequest).toMatchObject({ filter: "{ age: 42 }" });
    await user.click(screen.getByRole("button", { name: "items" }));
    expect(screen.getByText("[].sku")).toBeInTheDocument();
  });

  it("shows a failure above the older result", async () => {
    const fake = installFakeBridge();
    let fail = false;
    fake.on("analyze_schema", () => {
      if (fail) throw { code: "parse.unexpected", message: "Unexpected token at line 1, column 3" };
      return sample;
    });
    render(<SchemaView tabId="t1" ns={ns} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Analyze schema" }));
    await screen.findByTestId("schema-summary");
    fail = true;
    await user.click(screen.getByRole("button", { name: "Analyze schema" }));
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    expect(screen.getByTestId("schema-summary")).toBeInTheDocument();
  });
});
