import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import { generateApiTypes, readSurface } from "../../scripts/generate-api-types.js";

const generatedDir = fileURLToPath(new URL("./generated/", import.meta.url));

describe("the generated mirror of the back end's surface", () => {
  it("is what the generator writes from surface.json (run scripts/update-surface)", async () => {
    const expected = await generateApiTypes(readSurface());
    const present = readdirSync(generatedDir).sort();
    expect(present).toEqual(Object.keys(expected).sort());
    for (const [name, text] of Object.entries(expected)) {
      expect(readFileSync(generatedDir + name, "utf8"), name).toBe(text);
    }
    // The generator formats every file it writes: seconds when the machine
    // is busy.
  }, 30_000);
});
