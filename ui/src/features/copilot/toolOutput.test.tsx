import { describe, expect, it } from "vitest";

import { toolItem } from "./testRecords";
import { toolOutputText } from "./ToolCard";

describe("a failed tool call's card", () => {
  it.each([
    [
      "an error the interface knows, with its detail and no code marks",
      "error",
      "mongo.unreachable: No suitable servers found (`serverSelectionTimeoutMS` expired)",
      "Could not reach the MongoDB server (server selection timed out): No suitable servers found (serverSelectionTimeoutMS expired)",
    ],
    [
      "an error with parameters",
      "error",
      "ai.http (provider=Ollama, status=500): boom",
      "Ollama answered HTTP 500: boom",
    ],
    ["a code the interface does not know", "error", "tool.weird: `x`", "tool.weird: `x`"],
    [
      "a plain sentence",
      "error",
      "Connection 'x' is not open; call list_connections.",
      "Connection 'x' is not open; call list_connections.",
    ],
    ["a result, whatever it looks like", "done", "mongo.unreachable: `kept`", "mongo.unreachable: `kept`"],
  ] as const)("shows %s", (_, status, output, shown) => {
    expect(toolOutputText(toolItem({ status, output }))).toBe(shown);
  });
});
